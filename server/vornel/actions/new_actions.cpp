#include "vornel/actions/new_actions.hpp"

#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/ir/analyzer_readers.hpp"
#include "vornel/ir/analyzer_roles.hpp"

namespace vornel::actions::new_actions {

namespace {

constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

bool is_text_node(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// The main-namespace local name of a child node; empty for elements of other
// namespaces, comments and processing instructions.
std::string_view w_local(const xmlNode* n) {
  if (n->type != XML_ELEMENT_NODE || n->name == nullptr || n->ns == nullptr || n->ns->href == nullptr) return {};
  if (std::string_view(reinterpret_cast<const char*>(n->ns->href)) != NS_W) return {};
  return reinterpret_cast<const char*>(n->name);
}

// The bytes a part is written with: the declaration Word writes, then the
// root element. A root that is not its document's root is written with the
// namespace declarations it borrows from its ancestors.
std::string serialize_part(Element root) {
  base::xml::Document* doc = root.document();
  if (doc != nullptr && doc->root() == root) {
    doc->set_standalone(true);
    return doc->serialize();
  }
  return std::string(XML_DECLARATION) + base::xml::to_string(root);
}

// Entries to carry into a rewrite: one per distinct name, at the position of
// its first occurrence, holding the copy a read by name returns.
std::vector<const base::zip::Entry*> distinct_entries(const base::zip::Archive& archive) {
  std::vector<const base::zip::Entry*> out;
  std::set<std::string_view> seen;
  for (const auto& entry : archive.entries()) {
    if (!seen.insert(entry.name).second) continue;
    out.push_back(archive.find(entry.name));
  }
  return out;
}

// --- page fields ---

// One complex field met while walking a part.
struct ScannedField {
  std::string instruction;     // instrText pieces joined
  bool separated = false;      // its result has begun
  std::vector<Element> texts;  // the w:t of its own result (not of nested fields)
};

bool is_page_instruction(std::string_view instruction) {
  const std::string upper = base::text::upper(instruction);
  return base::text::contains(upper, "PAGE") && !base::text::contains(upper, "PAGEREF");
}

std::string instruction_kind(std::string_view instruction) {
  auto words = base::text::split_ws(base::text::upper(instruction));
  return words.empty() ? std::string() : words.front();
}

// The page fields of a part, in the order they begin. Fields are followed
// with a stack, so a field nested in a page field's result (or a page field
// nested in another field) keeps each field's texts apart.
std::vector<ScannedField> scan_page_fields(Element root) {
  std::vector<ScannedField> fields;
  std::vector<std::size_t> open;
  auto visit = [&](Element e) {
    const std::string_view local = e.local();
    if (local == "fldChar") {
      const auto type = e.get(NS_W, "fldCharType").value_or("");
      if (type == "begin") {
        open.push_back(fields.size());
        fields.emplace_back();
      } else if (type == "separate" && !open.empty()) {
        fields[open.back()].separated = true;
      } else if (type == "end" && !open.empty()) {
        open.pop_back();
      }
    } else if (local == "instrText") {
      if (!open.empty() && !fields[open.back()].separated) fields[open.back()].instruction += e.text();
    } else if (local == "t") {
      if (!open.empty() && fields[open.back()].separated) fields[open.back()].texts.push_back(e);
    }
    return true;
  };
  visit(root);
  root.walk(visit);
  std::vector<ScannedField> page;
  for (auto& field : fields) {
    if (is_page_instruction(field.instruction)) page.push_back(std::move(field));
  }
  return page;
}

bool is_page_result_part(std::string_view name) {
  return name == "word/document.xml" || base::text::starts_with(name, "word/header") ||
         base::text::starts_with(name, "word/footer");
}

// Sets the texts of one field to the collected ones; returns the number of
// w:t elements changed.
int merge_field(const ScannedField& field, const PageFieldResult& collected) {
  int applied = 0;
  auto set = [&](Element t, const std::string& text) {
    if (t.text() == text) return;
    t.set_text(text);
    ++applied;
  };
  if (field.texts.size() == collected.texts.size()) {
    for (std::size_t i = 0; i < field.texts.size(); ++i) set(field.texts[i], collected.texts[i]);
    return applied;
  }
  // Word split or joined the result runs: the number goes whole into the
  // first text so that no digit of it is lost or left behind.
  if (field.texts.empty()) return 0;
  std::string whole;
  for (const auto& text : collected.texts) whole += text;
  set(field.texts.front(), whole);
  for (std::size_t i = 1; i < field.texts.size(); ++i) set(field.texts[i], "");
  return applied;
}

}  // namespace

// ===================================================================
// Package part I/O
// ===================================================================

std::vector<std::string> part_names(const fs::path& path) { return base::zip::Archive::open(path).names(); }

base::xml::Document read_part(const fs::path& path, std::string_view part) {
  const auto archive = base::zip::Archive::open(path);
  auto bytes = archive.read(part);
  if (!bytes) {
    throw PartNotFoundError("no part named '" + std::string(part) + "' in " + path.string());
  }
  return base::xml::Document::parse(*bytes, part);
}

void write_part(const fs::path& path, std::string_view part, Element root) {
  // 1. Schema order; relationship parts are written as they are.
  if (base::text::ends_with(part, ".xml")) (void)tools::ooxml_order::canonicalize_root(root);
  // 2. Serialise.
  const std::string data = serialize_part(root);
  // 3. The target must be a package we may replace, before anything is written.
  const auto archive = base::zip::Archive::open(path);
  if (::access(path.c_str(), W_OK) != 0) {
    throw base::files::FileError("package is not writable: " + path.string());
  }
  // 4. Copy every member, replacing the part; untouched members keep their
  // stored bytes.
  base::zip::Writer writer;
  bool written = false;
  for (const base::zip::Entry* entry : distinct_entries(archive)) {
    if (entry->name == part) {
      writer.replace(*entry, data);
      written = true;
    } else {
      writer.copy(archive, *entry);
    }
  }
  if (!written) write_part_zipped(writer, part, data);
  // 5. Unique temporary sibling, renamed over the target.
  writer.write_to(path);
}

void write_part_zipped(base::zip::Writer& zout, std::string_view part_name, std::string_view data) {
  zout.add(part_name, data, base::zip::Method::Deflated, base::zip::DosTime{});
}

// ===================================================================
// Schema child order
// ===================================================================

std::optional<Seq> ct_order(std::string_view tag) {
  for (const auto& entry : CT_ORDER) {
    if (entry.tag == tag) return entry.order;
  }
  return std::nullopt;
}

std::string_view localname(std::string_view tag) {
  auto pos = tag.find('}');
  return pos == std::string_view::npos ? tag : tag.substr(pos + 1);
}

void insert_by_seq(Element parent, Element el, Seq seq) { tools::ooxml_order::insert_ordered(parent, el, seq); }
void ppr_insert_ordered(Element ppr, Element el) { insert_by_seq(ppr, el, PPR_SEQ); }
void rpr_insert_ordered(Element rpr, Element el) { insert_by_seq(rpr, el, RPR_SEQ); }
void tblpr_insert_ordered(Element tblpr, Element el) { insert_by_seq(tblpr, el, TBLPR_SEQ); }

int normalize_child_order(Element elem, Seq order) {
  xmlNode* node = elem.raw();
  if (node == nullptr) return 0;
  // Each child node with the text that follows it; leading text stays put.
  struct Group {
    std::vector<xmlNode*> nodes;
    std::size_t key;
    std::size_t index;
  };
  std::vector<Group> groups;
  for (xmlNode* n = node->children; n != nullptr; n = n->next) {
    if (is_text_node(n)) {
      if (!groups.empty()) groups.back().nodes.push_back(n);
      continue;
    }
    const std::size_t index = groups.size();
    std::size_t key = order.size() + index;
    if (auto local = w_local(n); !local.empty()) {
      auto it = std::find(order.begin(), order.end(), local);
      if (it != order.end()) key = static_cast<std::size_t>(it - order.begin());
    }
    groups.push_back(Group{{n}, key, index});
  }
  std::vector<std::size_t> sorted(groups.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](std::size_t a, std::size_t b) { return groups[a].key < groups[b].key; });
  if (std::is_sorted(sorted.begin(), sorted.end())) return 0;
  for (const auto& g : groups) {
    for (xmlNode* n : g.nodes) xmlUnlinkNode(n);
  }
  for (std::size_t i : sorted) {
    for (xmlNode* n : groups[i].nodes) xmlAddChild(node, n);
  }
  return 1;
}

// ===================================================================
// Paragraph text and style helpers
// ===================================================================

std::string text_of(Element elem) {
  if (!elem) return {};
  std::string out;
  if (elem.is(NS_W, "t")) out += elem.text();
  for (Element t : elem.descendants(NS_W, "t")) out += t.text();
  return out;
}

std::string para_full_text(Element p) { return base::text::strip(text_of(p)); }

std::string norm_ws(std::string_view s) {
  static const base::regex::Regex& blanks = base::regex::cached("[\\s\u3000\u25a1]+");
  if (s.empty()) return {};
  return blanks.sub("", s);
}

StylesMap read_styles_map(const fs::path& path) {
  StylesMap map;
  base::xml::Document doc;
  try {
    doc = read_part(path, "word/styles.xml");
  } catch (const std::exception&) {
    return map;
  }
  const Element root = doc.root();
  if (!root || !base::text::ends_with(root.tag(), "styles")) return map;
  for (Element style : root.children(NS_W, "style")) {
    const auto id = style.get(NS_W, "styleId");
    if (!id || id->empty()) continue;
    const Element name = style.child(NS_W, "name");
    map[*id] = ir::analyzer::style_role_name(*id, name ? name.get(NS_W, "val") : std::nullopt);
  }
  return map;
}

ir::analyzer::StyleRoleMap read_style_roles(const fs::path& path) {
  try {
    const auto archive = base::zip::Archive::open(path);
    const auto xml = archive.read("word/styles.xml");
    if (!xml) return {};
    return ir::analyzer::style_role_map(ir::analyzer::parse_styles(*xml));
  } catch (const std::exception&) {
    return {};
  }
}

std::string role_of(Element ppr, bool has_drawing, bool numpr, std::string_view pstyle_name) {
  return ir::analyzer::classify_paragraph_role(ppr, pstyle_name, has_drawing, false, numpr, "");
}

std::string paragraph_style_id(Element p) {
  const Element ppr = p.child(NS_W, "pPr");
  if (!ppr) return {};
  const Element pstyle = ppr.child(NS_W, "pStyle");
  if (!pstyle) return {};
  return pstyle.get(NS_W, "val").value_or("");
}

std::string paragraph_style_name(Element p, const StylesMap* styles_map) {
  std::string id = paragraph_style_id(p);
  if (styles_map == nullptr) return id;
  // A style id the styles part does not define names no style, as in the
  // analyzer (Word falls back to the default paragraph style).
  auto it = styles_map->find(id);
  if (it == styles_map->end()) return {};
  return it->second;
}

std::vector<Element> scan_paragraphs(Element body) {
  std::vector<Element> out;
  if (!body) return out;
  body.walk([&](Element e) {
    // Paragraphs of DrawingML shapes and text boxes are no body text; their
    // VML fallback copies are.
    if (e.is(NS_W, "drawing")) return false;
    if (e.is(NS_W, "p")) out.push_back(e);
    return true;
  });
  return out;
}

// ===================================================================
// Package snapshot and page-number carry-over
// ===================================================================

PackageSnapshot snapshot_package(const fs::path& path) {
  const auto archive = base::zip::Archive::open(path);
  PackageSnapshot snapshot;
  for (const base::zip::Entry* entry : distinct_entries(archive)) {
    snapshot.emplace_back(entry->name, archive.read(*entry));
  }
  return snapshot;
}

void restore_package(const fs::path& path, const PackageSnapshot& snapshot) {
  base::zip::Writer writer;
  for (const auto& [name, data] : snapshot) write_part_zipped(writer, name, data);
  writer.write_to(path);
}

PageResults collect_domain_results(const PackageSnapshot& pkg) {
  PageResults out;
  for (const auto& [name, data] : pkg) {
    if (!is_page_result_part(name)) continue;
    base::xml::Document doc;
    try {
      doc = base::xml::Document::parse(data, name);
    } catch (const base::xml::ParseError&) {
      continue;
    }
    auto fields = scan_page_fields(doc.root());
    if (fields.empty()) continue;
    std::vector<PageFieldResult> results;
    for (const auto& field : fields) {
      PageFieldResult result{instruction_kind(field.instruction), {}};
      for (Element t : field.texts) result.texts.push_back(t.text());
      results.push_back(std::move(result));
    }
    out.emplace_back(name, std::move(results));
  }
  return out;
}

PageMergeReport apply_domain_results(const fs::path& path, const PageResults& collected) {
  PageMergeReport report;
  for (const auto& [part, results] : collected) {
    base::xml::Document doc;
    try {
      doc = read_part(path, part);
    } catch (const std::exception&) {
      report.skipped_parts.push_back(part);
      continue;
    }
    // A part whose fields do not pair up one to one (Word added, dropped or
    // converted a field) is left as restored: a number in the wrong field is
    // worse than an old one.
    const auto fields = scan_page_fields(doc.root());
    bool same = fields.size() == results.size();
    for (std::size_t i = 0; same && i < fields.size(); ++i) {
      same = instruction_kind(fields[i].instruction) == results[i].kind;
    }
    if (!same) {
      report.skipped_parts.push_back(part);
      continue;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) report.applied += merge_field(fields[i], results[i]);
    write_part(path, part, doc.root());
  }
  return report;
}

// ===================================================================
// Table and section locators
// ===================================================================

namespace {

std::vector<Element> pick(std::vector<Element> all, std::int64_t index, std::string_view none,
                          std::string_view key) {
  if (all.empty()) throw InvalidArgumentError(std::string(none));
  if (index < 0) return all;
  if (static_cast<std::uint64_t>(index) >= all.size()) {
    throw InvalidArgumentError(std::string(key) + " " + std::to_string(index) + " out of range (" +
                               std::to_string(all.size()) + ")");
  }
  return {all[static_cast<std::size_t>(index)]};
}

}  // namespace

std::vector<Element> locate_tables(Element root, std::int64_t table_index) {
  std::vector<Element> tables;
  if (const Element body = root.child(NS_W, "body")) tables = body.children(NS_W, "tbl");
  return pick(std::move(tables), table_index, "no tables found", "table_index");
}

std::vector<Element> sectpr_by_index(Element root, std::int64_t section_index) {
  std::vector<Element> sections;
  if (const Element body = root.child(NS_W, "body")) {
    for (Element p : body.descendants(NS_W, "p")) {
      const Element ppr = p.child(NS_W, "pPr");
      if (!ppr) continue;
      if (const Element sectpr = ppr.child(NS_W, "sectPr")) sections.push_back(sectpr);
    }
    for (Element sectpr : body.children(NS_W, "sectPr")) sections.push_back(sectpr);
  }
  return pick(std::move(sections), section_index, "no sectPr found", "section_index");
}

std::int64_t index_param(const OJson& params, std::string_view key) {
  if (!params.is_object()) return -1;
  auto it = params.find(std::string(key));
  if (it == params.end() || it->is_null()) return -1;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(value);
  } else if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    const double value = it->get<double>();
    if (std::isfinite(value) && std::fabs(value) < 9.2e18) return static_cast<std::int64_t>(std::trunc(value));
  } else if (it->is_string()) {
    if (auto parsed = base::py::parse_int(it->get<std::string>())) return *parsed;
  }
  throw InvalidArgumentError(std::string(key) + " is not an integer: " + base::py::repr(*it));
}

}  // namespace vornel::actions::new_actions
