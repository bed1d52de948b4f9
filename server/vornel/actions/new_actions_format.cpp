#include "vornel/actions/new_actions_format.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::actions::new_actions {

namespace {

namespace xns = base::xml::ns;
using base::regex::IGNORECASE;

constexpr std::string_view STYLES_PART = "word/styles.xml";
constexpr std::string_view CONTENT_TYPES_PART = "[Content_Types].xml";
constexpr std::string_view DOCUMENT_RELS_PART = "word/_rels/document.xml.rels";
constexpr std::string_view STYLES_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml";
constexpr std::string_view RELS_CONTENT_TYPE = "application/vnd.openxmlformats-package.relationships+xml";
constexpr std::string_view STYLES_REL_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// Theme attributes of w:rFonts: Word shows the theme font over a named one.
constexpr std::array<std::string_view, 4> THEME_FONT_ATTRS = {"asciiTheme", "hAnsiTheme", "eastAsiaTheme", "cstheme"};

// A label word at the start of a stripped run text.
constexpr std::string_view LABEL_PAT =
    "^(摘\\s*要|摘要|关键词|Abstract|Key(?:\\s+words?|words)|Index\\s*Terms?|中图法分类号|中图分类号)";
// The label to cut off the start of an unstripped run text: the word, white
// space, one colon.
constexpr std::string_view SPLIT_PAT =
    "^((?:摘\\s*要|摘要|关键词|Abstract|Key(?:\\s+words?|words)|Index\\s*Terms?|中图法分类号|中图分类号)\\s*[:：]?)";
constexpr std::string_view CORE_PAT = "[\\s:：]+";

// --- small tree helpers ---

bool has_ancestor(Element e, std::string_view ns, std::string_view local) {
  for (Element a = e.parent(); a; a = a.parent()) {
    if (a.is(ns, local)) return true;
  }
  return false;
}

// The run's w:rPr; created as its first child when missing.
Element ensure_rpr(Element run) {
  Element rpr = run.child(NS_W, "rPr");
  if (rpr) return rpr;
  return run.insert_new(0, NS_W, "rPr");
}

// The w:rPr child of that name; created at its schema place when missing.
Element ensure_rpr_child(Element rpr, std::string_view local) {
  Element el = rpr.child(NS_W, local);
  if (el) return el;
  el = rpr.document()->make(NS_W, local);
  rpr_insert_ordered(rpr, el);
  return el;
}

// The value text of a parameter as Python's str() gives it.
std::string value_text(const OJson& value) { return value.is_string() ? value.get<std::string>() : base::py::str(value); }

// A parameter that is present and truthy.
const OJson* given(const OJson& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  if (it == params.end() || !base::py::truthy(*it)) return nullptr;
  return &*it;
}

// A parameter that is present and not null.
const OJson* not_null(const OJson& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(std::string(key));
  if (it == params.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string label_text_of(const OJson& properties) {
  const OJson* v = not_null(properties, "label_text");
  return v == nullptr ? std::string() : value_text(*v);
}

bool contains_element(const std::vector<Element>& list, Element e) {
  return std::find(list.begin(), list.end(), e) != list.end();
}

// --- document defaults: package edits ---

// Sets a w: attribute; true when its value changed.
bool set_w_attr(Element el, std::string_view local, std::string_view value) {
  if (el.get(NS_W, local) == std::optional<std::string>(std::string(value))) return false;
  el.set(NS_W, local, value);
  return true;
}

// The direct child of that name; created (at `index`, or last) when missing.
Element ensure_child(Element parent, std::string_view local, std::optional<std::size_t> index, bool& changed) {
  Element el = parent.child(NS_W, local);
  if (el) return el;
  changed = true;
  return index ? parent.insert_new(*index, NS_W, local) : parent.append_new(NS_W, local);
}

// Part name a relationship of word/document.xml points at ("styles.xml" ->
// "word/styles.xml", "/word/styles.xml" -> "word/styles.xml"), lower-cased
// since part names compare without case.
std::string resolve_document_target(std::string_view target) {
  std::vector<std::string> segments;
  std::string_view rest = target;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
  } else {
    segments.emplace_back("word");
  }
  for (const auto& seg : base::text::split(rest, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  return base::text::ascii_lower(base::text::join(segments, "/"));
}

// The styles relationship of the main document; null when there is none.
Element styles_relationship(Element rels_root) {
  for (Element rel : rels_root.children(xns::PKG_REL, "Relationship")) {
    if (rel.get("Type").value_or("") == STYLES_REL_TYPE) return rel;
  }
  return {};
}

// The content-type entry that names the styles part; null when none.
Element styles_override(Element types_root) {
  for (Element o : types_root.children(xns::CT, "Override")) {
    if (base::text::ascii_lower(o.get("PartName").value_or("")) == "/word/styles.xml") return o;
  }
  return {};
}

// Adds what Word needs to find a styles part: its relationship from the main
// document and its content type. Returns the parts changed; `rels` is created
// when the package has no relationships for the main document.
struct Registration {
  bool types_changed = false;
  bool rels_changed = false;
};
Registration register_styles_part(Element types_root, base::xml::Document& rels) {
  Registration out;
  Element rels_root = rels.root();
  if (!styles_relationship(rels_root)) {
    std::set<std::string> ids;
    for (Element rel : rels_root.children(xns::PKG_REL, "Relationship")) ids.insert(rel.get("Id").value_or(""));
    std::size_t n = ids.size() + 1;
    while (ids.count("rId" + std::to_string(n)) != 0) ++n;
    Element rel = rels_root.append_new(xns::PKG_REL, "Relationship");
    rel.set("Id", "rId" + std::to_string(n));
    rel.set("Type", STYLES_REL_TYPE);
    rel.set("Target", "styles.xml");
    out.rels_changed = true;
  }
  if (!types_root) return out;
  Element over = styles_override(types_root);
  if (!over) {
    over = types_root.append_new(xns::CT, "Override");
    over.set("PartName", "/word/styles.xml");
    out.types_changed = true;
  }
  if (over.get("ContentType").value_or("") != STYLES_CONTENT_TYPE) {
    over.set("ContentType", STYLES_CONTENT_TYPE);
    out.types_changed = true;
  }
  bool rels_default = false;
  for (Element d : types_root.children(xns::CT, "Default")) {
    if (base::text::ascii_lower(d.get("Extension").value_or("")) == "rels") rels_default = true;
  }
  if (!rels_default) {
    Element d = types_root.append_new(xns::CT, "Default");
    d.set("Extension", "rels");
    d.set("ContentType", RELS_CONTENT_TYPE);
    out.types_changed = true;
  }
  return out;
}

// True when the package registers word/styles.xml so that Word reads it.
bool styles_part_registered(const fs::path& path) {
  const auto rels = read_part(path, DOCUMENT_RELS_PART);
  Element rel = styles_relationship(rels.root());
  if (!rel || resolve_document_target(rel.get("Target").value_or("")) != STYLES_PART) return false;
  const auto types = read_part(path, CONTENT_TYPES_PART);
  Element over = styles_override(types.root());
  return over && over.get("ContentType").value_or("") == STYLES_CONTENT_TYPE;
}

// Replaces or adds several parts in one rewrite of the package, each XML
// part in schema order and with the standalone declaration, through the same
// atomic replace as write_part.
void write_parts(const fs::path& path, const std::vector<std::pair<std::string, base::xml::Document*>>& parts) {
  std::map<std::string, std::string, std::less<>> data;
  for (const auto& [name, doc] : parts) {
    if (base::text::ends_with(name, ".xml")) (void)tools::ooxml_order::canonicalize_root(doc->root());
    doc->set_standalone(true);
    data[name] = doc->serialize();
  }
  const auto archive = base::zip::Archive::open(path);
  if (::access(path.c_str(), W_OK) != 0) {
    throw base::files::FileError("package is not writable: " + path.string());
  }
  base::zip::Writer writer;
  std::set<std::string_view> seen;
  for (const auto& entry : archive.entries()) {
    if (!seen.insert(entry.name).second) continue;
    const base::zip::Entry& last = *archive.find(entry.name);
    auto it = data.find(entry.name);
    if (it != data.end()) {
      writer.replace(last, it->second);
    } else {
      writer.copy(archive, last);
    }
  }
  for (const auto& [name, bytes] : data) {
    if (!writer.contains(name)) write_part_zipped(writer, name, bytes);
  }
  writer.write_to(path);
}

// The default run properties of a styles tree; null when any level is
// missing.
Element default_rpr(Element styles_root) {
  Element dd = styles_root.child(NS_W, "docDefaults");
  Element rd = dd ? dd.child(NS_W, "rPrDefault") : Element();
  return rd ? rd.child(NS_W, "rPr") : Element();
}

// --- label runs ---

std::string core_of(std::string_view s) { return base::regex::cached(CORE_PAT).sub("", s); }

bool has_direct(Element r, std::initializer_list<std::string_view> locals) {
  for (Element c : r.children()) {
    if (c.ns() != NS_W) continue;
    for (auto name : locals) {
      if (c.local() == name) return true;
    }
  }
  return false;
}

void set_t_text(Element t, std::string_view text) {
  t.set_text(text);
  // Word drops leading and trailing blanks of a w:t that does not keep them.
  if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) t.set(xns::XML, "space", "preserve");
}

// The label runs whose text may be rewritten: the leading label runs that
// stand next to each other (nothing with text between them) and hold label
// text alone. Empty when the first label run also holds content.
std::vector<Element> rewritable_label_group(const std::vector<Element>& label_runs,
                                            const std::vector<Element>& content_runs) {
  std::vector<Element> group;
  for (std::size_t i = 0; i < label_runs.size(); ++i) {
    Element r = label_runs[i];
    if (i > 0) {
      // Only runs that follow the previous one directly, with nothing that
      // shows text between them, belong to the label.
      bool adjacent = false;
      for (Element e = group.back().next(); e; e = e.next()) {
        if (e == r) {
          adjacent = true;
          break;
        }
        if (e.is(NS_W, "r") || !text_of(e).empty()) break;
      }
      if (!adjacent) break;
    }
    // A run that is also content would lose its content to the rewrite.
    if (contains_element(content_runs, r)) return {};
    group.push_back(r);
  }
  return group;
}

// --- run semantics ---

// Direct children that make a text-less run something other than an empty
// one: pictures, tabs, breaks, fields, symbols and note references.
bool is_object_run(Element r) {
  return has_direct(r, {"drawing", "pict", "object", "tab", "ptab", "fldChar", "instrText", "delInstrText", "br", "cr",
                        "sym", "footnoteReference", "endnoteReference", "commentReference", "separator",
                        "continuationSeparator"});
}

// What stands in for the text of a text-less run when runs are matched: the
// names of its children other than w:rPr.
std::string run_kinds(Element r) {
  std::string out;
  for (Element c : r.children()) {
    if (c.is(NS_W, "rPr")) continue;
    out += std::string(c.local()) + ",";
  }
  return out;
}

using RunGroups = std::map<std::pair<std::string, std::string>, std::vector<Element>>;

std::pair<std::string, std::string> run_key(Element r) {
  std::string text = text_of(r);
  std::string kinds = text.empty() ? run_kinds(r) : std::string();
  return {std::move(text), std::move(kinds)};
}

RunGroups group_runs(Element p) {
  RunGroups groups;
  for (Element r : p.descendants(NS_W, "r")) groups[run_key(r)].push_back(r);
  return groups;
}

// A new run after `after` with a copy of `like`'s rPr and one w:t.
Element text_run_after(Element after, Element like, std::string_view text) {
  Element nr = after.document()->make(NS_W, "r");
  if (Element rpr = like.child(NS_W, "rPr")) nr.append(rpr.clone());
  set_t_text(nr.append_new(NS_W, "t"), text);
  after.parent().insert_after(after, nr);
  return nr;
}

// Splits `key` off the first run holding it within a longer text (one w:t
// with text and nothing but rPr besides it); the run holding just `key`, or
// null when no run qualifies.
Element split_off_text(Element p, const std::string& key) {
  for (Element r : p.descendants(NS_W, "r")) {
    const std::string text = text_of(r);
    if (text == key || !base::text::contains(text, key)) continue;
    const auto ts = r.descendants(NS_W, "t");
    if (ts.size() != 1 || !ts[0].has_text() || ts[0].parent() != r) continue;
    bool plain = true;
    for (Element c : r.children()) {
      if (!c.is(NS_W, "rPr") && !c.is(NS_W, "t")) plain = false;
    }
    if (!plain) continue;
    const std::size_t pos = text.find(key);
    const std::string before = text.substr(0, pos);
    const std::string after = text.substr(pos + key.size());
    Element target = r;
    if (before.empty()) {
      set_t_text(ts[0], key);
    } else {
      set_t_text(ts[0], before);
      target = text_run_after(r, r, key);
    }
    if (!after.empty()) (void)text_run_after(target, r, after);
    return target;
  }
  return {};
}


// --- label runs: the phases ---

struct LabelRuns {
  std::vector<Element> label;
  std::vector<Element> content;  // a label run that also holds content is in both
};

// The direct runs sorted by the label words, a label that shares a run with
// content split off into a run of its own before it.
LabelRuns sort_label_runs(Element p) {
  const auto& label_pat = base::regex::cached(LABEL_PAT, IGNORECASE);
  const auto& label_only_pat = base::regex::cached(LABEL_RUN_RE, IGNORECASE);
  LabelRuns out;
  for (Element r : p.children(NS_W, "r")) {
    const std::string stripped = base::text::strip(text_of(r));
    const auto m = label_pat.match(stripped);
    if (!m) {
      // A colon anywhere after a label belongs to it.
      const bool colon = stripped == ":" || stripped == "：";
      (colon && !out.label.empty() ? out.label : out.content).push_back(r);
      continue;
    }
    if (Element nr = split_label_run(r)) {
      p.insert_before(r, nr);
      out.label.push_back(nr);
      const std::string rest = base::text::strip(text_of(r));
      (!rest.empty() && label_only_pat.match(rest) ? out.label : out.content).push_back(r);
      continue;
    }
    // Not splittable: a label run, and a content run too when content
    // follows the label in it.
    out.label.push_back(r);
    if (!base::text::strip(std::string_view(stripped).substr(m->end()), " :：").empty()) out.content.push_back(r);
  }
  return out;
}

// A label the word list does not know, or one spread over runs: the leading
// direct runs whose texts, without white space and colons, make up the
// template's label exactly. Leaves `runs` as it is when there are none.
void find_label_by_wording(Element p, const std::string& core_want, LabelRuns& runs) {
  if (core_want.empty()) return;
  const auto all = p.children(NS_W, "r");
  std::vector<Element> buffer;
  std::string acc;
  for (Element r : all) {
    buffer.push_back(r);
    acc += text_of(r);
    const std::string cur = core_of(acc);
    if (cur == core_want) {
      runs.label = buffer;
      runs.content.clear();
      for (Element c : all) {
        if (!contains_element(buffer, c)) runs.content.push_back(c);
      }
      return;
    }
    if (!cur.empty() && !base::text::starts_with(core_want, cur)) return;
  }
}

// The label_* keys on the label runs, by the run writer's rules so that an
// off toggle becomes on and theme fonts give way; the label's Latin font
// fills the high-ANSI slot too and its size the complex-script size.
void format_label_runs(Element p, const OJson& props, const std::vector<Element>& label_runs) {
  // The label size is read for a label run only: a paragraph without a label
  // is formatted even when the template's label size is no number.
  if (label_runs.empty()) return;
  OJson label_props = OJson::object();
  const OJson* east_asia = given(props, "label_font_east_asia");
  const OJson* ascii = given(props, "label_font_ascii");
  const OJson* size = not_null(props, "label_font_size_pt");
  if (east_asia != nullptr) label_props["font_east_asia"] = *east_asia;
  if (ascii != nullptr) label_props["font_ascii"] = *ascii;
  if (size != nullptr) label_props["font_size_pt"] = *size;
  if (const OJson* v = not_null(props, "label_bold")) label_props["bold"] = *v;
  if (const OJson* v = not_null(props, "label_italic")) label_props["italic"] = *v;
  const std::optional<std::string> half = size != nullptr ? std::optional(half_points(*size, true)) : std::nullopt;
  for (Element r : label_runs) (void)ensure_rpr(r);
  set_run_properties(p, label_props, label_runs);
  for (Element r : label_runs) {
    if (in_math_or_object(r)) continue;
    Element rpr = ensure_rpr(r);
    if (ascii != nullptr) ensure_rpr_child(rpr, "rFonts").set(NS_W, "hAnsi", value_text(*ascii));
    if (half) ensure_rpr_child(rpr, "szCs").set(NS_W, "val", *half);
  }
}

// Brings the label to the template's wording when the two are close. Only
// runs that hold the label alone and stand together at its start are
// written, so no content text is lost.
void rewrite_label_text(const LabelRuns& runs, const std::string& label_text) {
  const auto group = rewritable_label_group(runs.label, runs.content);
  std::string have;
  for (Element r : group) have += text_of(r);
  if (!label_core_close(core_of(have), core_of(label_text))) return;
  // The first run of the group that has a w:t takes the text; runs before it
  // hold no text.
  bool written = false;
  for (Element r : group) {
    auto ts = r.descendants(NS_W, "t");
    if (ts.empty()) continue;
    if (written) {
      for (Element t : ts) t.set_text("");
      continue;
    }
    ts.front().set_text(label_text);
    if (base::text::contains(label_text, " ")) ts.front().set(xns::XML, "space", "preserve");
    for (std::size_t i = 1; i < ts.size(); ++i) ts[i].set_text("");
    written = true;
  }
}

// A tab run formatted like the label after it, in place of a blank
// separator run; nothing when a tab already follows.
void add_tab_after_label(Element p, Element last) {
  Element following = last.next();
  if (following && following.child(NS_W, "tab")) return;
  Element tab_run = p.document()->make(NS_W, "r");
  if (Element rpr = last.child(NS_W, "rPr")) tab_run.append(rpr.clone());
  tab_run.append_new(NS_W, "tab");
  last.parent().insert_after(last, tab_run);
  Element after = tab_run.next();
  if (after && after.is(NS_W, "r") && is_blank_run(after)) after.remove();
}
}  // namespace

// ===================================================================
// Font sizes
// ===================================================================

std::string half_points(double points) {
  // Word keeps sizes as half-points in a signed 32-bit field; anything beyond
  // that (or not finite) is a bad parameter, not a size to write.
  if (!std::isfinite(points) || std::fabs(points) > 1e6) {
    throw std::invalid_argument("font size out of range: " + base::py::repr_float(points));
  }
  return std::to_string(base::py::round_int(points * 2));
}

std::string half_points(const OJson& value, bool text_allowed) {
  if (value.is_number()) return half_points(value.get<double>());
  if (value.is_string() && text_allowed) {
    if (auto number = base::py::parse_float(value.get<std::string>())) return half_points(*number);
  }
  throw std::invalid_argument("font size is not a number: " + base::py::repr(value));
}

// ===================================================================
// Document defaults
// ===================================================================

OJson set_doc_defaults(const fs::path& target_path, const OJson& params) {
  // 1. Values first, so that a bad size stops the action before any write.
  const OJson* east_asia = given(params, "font_east_asia");
  const OJson* ascii = given(params, "font_ascii");
  std::optional<std::string> size;
  if (const OJson* v = not_null(params, "font_size_pt")) size = half_points(*v, false);

  // 2. The styles part, or a minimal one when the package has none.
  const auto names = part_names(target_path);
  const bool has_styles = std::find(names.begin(), names.end(), STYLES_PART) != names.end();
  base::xml::Document styles = has_styles ? read_part(target_path, STYLES_PART)
                                          : base::xml::Document::create_default_ns(NS_W, "styles");
  bool changed = !has_styles;

  // 3. w:docDefaults / w:rPrDefault / w:rPr, each created first where missing.
  Element dd = ensure_child(styles.root(), "docDefaults", 0, changed);
  Element rd = ensure_child(dd, "rPrDefault", 0, changed);
  Element rpr = ensure_child(rd, "rPr", std::nullopt, changed);

  // 4. Fonts. A theme attribute would outrank the named font, so the one of
  // each slot written goes.
  if (east_asia != nullptr || ascii != nullptr) {
    Element fonts = rpr.child(NS_W, "rFonts");
    if (!fonts) {
      fonts = styles.make(NS_W, "rFonts");
      rpr_insert_ordered(rpr, fonts);
      changed = true;
    }
    if (east_asia != nullptr) {
      changed |= set_w_attr(fonts, "eastAsia", value_text(*east_asia));
      changed |= fonts.remove_attr(NS_W, "eastAsiaTheme");
    }
    if (ascii != nullptr) {
      const std::string name = value_text(*ascii);
      changed |= set_w_attr(fonts, "ascii", name);
      changed |= set_w_attr(fonts, "hAnsi", name);
      changed |= fonts.remove_attr(NS_W, "asciiTheme");
      changed |= fonts.remove_attr(NS_W, "hAnsiTheme");
    }
  }

  // 5. Size in half-points.
  if (size) {
    for (std::string_view local : {"sz", "szCs"}) {
      Element el = rpr.child(NS_W, local);
      if (!el) {
        el = styles.make(NS_W, local);
        rpr_insert_ordered(rpr, el);
        changed = true;
      }
      changed |= set_w_attr(el, "val", *size);
    }
  }

  // 6. Word ignores a styles part without relationship and content type, so a
  // package that lacks them gets them.
  const bool has_types = std::find(names.begin(), names.end(), CONTENT_TYPES_PART) != names.end();
  const bool has_rels = std::find(names.begin(), names.end(), DOCUMENT_RELS_PART) != names.end();
  base::xml::Document types = has_types ? read_part(target_path, CONTENT_TYPES_PART) : base::xml::Document();
  base::xml::Document rels = has_rels ? read_part(target_path, DOCUMENT_RELS_PART)
                                      : base::xml::Document::create_default_ns(xns::PKG_REL, "Relationships");
  const Registration reg = register_styles_part(has_types ? types.root() : Element(), rels);

  // 7. One rewrite for everything that changed; none when nothing did.
  std::vector<std::pair<std::string, base::xml::Document*>> parts;
  if (changed) parts.emplace_back(STYLES_PART, &styles);
  if (reg.types_changed) parts.emplace_back(CONTENT_TYPES_PART, &types);
  if (reg.rels_changed) parts.emplace_back(DOCUMENT_RELS_PART, &rels);
  if (parts.empty()) return OJson{{"changed", false}};
  write_parts(target_path, parts);
  return OJson{{"changed", true}};
}

bool verify_doc_defaults(const fs::path& target_path, const OJson& params) {
  try {
    const auto styles = read_part(target_path, STYLES_PART);
    Element rpr = default_rpr(styles.root());
    if (!rpr) return false;
    Element fonts = rpr.child(NS_W, "rFonts");
    if (const OJson* v = given(params, "font_east_asia")) {
      if (!fonts || fonts.get(NS_W, "eastAsia") != value_text(*v) || fonts.get(NS_W, "eastAsiaTheme")) return false;
    }
    if (const OJson* v = given(params, "font_ascii")) {
      if (!fonts || fonts.get(NS_W, "ascii") != value_text(*v) || fonts.get(NS_W, "asciiTheme")) return false;
    }
    if (const OJson* v = not_null(params, "font_size_pt")) {
      Element sz = rpr.child(NS_W, "sz");
      if (!sz || sz.get(NS_W, "val") != half_points(*v, false)) return false;
    }
    return styles_part_registered(target_path);
  } catch (const std::exception&) {
    return false;
  }
}

// ===================================================================
// Run property writer
// ===================================================================

void set_run_properties(Element p, const OJson& properties, const std::optional<std::vector<Element>>& target_runs) {
  if (!properties.is_object()) return;
  // 1. The runs, collected once before anything is written.
  const std::vector<Element> runs = target_runs ? *target_runs : p.children(NS_W, "r");
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    // 2. Only the keys this writer knows, with a value.
    const OJson& value = it.value();
    if (value.is_null()) continue;
    const auto entry = std::find_if(RPR_MAP.begin(), RPR_MAP.end(), [&](const RprMapEntry& e) { return e.key == it.key(); });
    if (entry == RPR_MAP.end()) continue;
    std::optional<std::string> text;
    for (Element r : runs) {
      // 3. Equations and embedded objects keep their own formatting.
      if (in_math_or_object(r)) continue;
      Element rpr = ensure_rpr(r);
      // 4. Toggles: true is the bare element, false w:val "0", anything
      // else writes nothing.
      if (entry->attribute.empty()) {
        if (!value.is_boolean()) continue;
        Element el = ensure_rpr_child(rpr, entry->element);
        if (value.get<bool>()) {
          el.remove_attr(NS_W, "val");
        } else {
          el.set(NS_W, "val", "0");
        }
        continue;
      }
      // 5. Value keys.
      if (!text) text = entry->key == "font_size_pt" ? half_points(value, true) : value_text(value);
      Element el = ensure_rpr_child(rpr, entry->element);
      el.set(NS_W, entry->attribute, *text);
      if (entry->element == "rFonts") {
        for (auto theme : THEME_FONT_ATTRS) el.remove_attr(NS_W, theme);
      }
    }
  }
}

// ===================================================================
// Label runs
// ===================================================================

Element split_label_run(Element r, std::string_view w_ns) {
  // 1. The run's text.
  const auto ts = r.descendants(w_ns, "t");
  std::string text;
  for (Element t : ts) text += t.text();
  // 2-3. A label at the very start, with something after it.
  const auto m = base::regex::cached(SPLIT_PAT, IGNORECASE).match(text);
  if (!m) return {};
  const std::string label = m->group(1);
  if (text.size() <= label.size()) return {};
  // 4. The run's own first w:t must hold the whole label (a w:t of a text
  // box anchored in the run is not the run's text to cut).
  Element first = ts.front();
  const std::string first_text = first.text();
  if (first.parent() != r || !base::text::starts_with(first_text, label)) return {};
  first.set_text(first_text.substr(label.size()));
  // 5-6. The label run: the run properties as they stand, then the label.
  Element nr = r.document()->make(w_ns, "r");
  for (Element c : r.children(w_ns, "rPr")) nr.append(c.clone());
  Element t = nr.append_new(w_ns, "t");
  t.set_text(label);
  if (label.front() == ' ' || label.back() == ' ') t.set(xns::XML, "space", "preserve");
  return nr;
}

bool label_core_close(std::string_view a, std::string_view b) {
  const std::u32string x = base::text::to_u32(base::text::casefold(a));
  const std::u32string y = base::text::to_u32(base::text::casefold(b));
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  if (x.size() < 2 || y.size() < 2) return false;
  const std::u32string& longer = x.size() >= y.size() ? x : y;
  const std::u32string& shorter = x.size() >= y.size() ? y : x;
  if (longer.size() - shorter.size() > 1) return false;
  if (longer.size() == shorter.size()) {
    std::size_t diff = 0;
    for (std::size_t i = 0; i < x.size(); ++i) diff += x[i] != y[i] ? 1 : 0;
    return diff <= 1;
  }
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (longer.substr(0, i) + longer.substr(i + 1) == shorter) return true;
  }
  return false;
}

bool is_blank_run(Element r) {
  if (has_direct(r, {"drawing", "object", "tab", "br", "fldChar", "instrText", "noBreakHyphen"})) return false;
  const auto ts = r.descendants(NS_W, "t");
  if (ts.empty()) return false;
  return std::all_of(ts.begin(), ts.end(), [](Element t) { return base::text::strip(t.text()).empty(); });
}

void set_keywords_run_properties(Element p, const OJson& properties) {
  const OJson props = properties.is_object() ? properties : OJson::object();
  // 1. Label and content runs by the label words, splitting a label off
  // its content.
  if (p.children(NS_W, "r").empty()) return;
  LabelRuns runs = sort_label_runs(p);
  // 2. Else by the template's wording, over whole runs.
  const std::string label_text = label_text_of(props);
  if (runs.label.empty()) find_label_by_wording(p, core_of(label_text), runs);
  // 3. Content format: every key but the label keys, content runs only.
  OJson content_props = OJson::object();
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (!base::text::starts_with(it.key(), "label_")) content_props[it.key()] = it.value();
  }
  set_run_properties(p, content_props, runs.content);
  // 4. Label format after it, so a run that is both shows the label's.
  format_label_runs(p, props, runs.label);
  // 5. The template's wording.
  if (base::py::truthy(props.value("label_text", OJson())) && !runs.label.empty()) {
    rewrite_label_text(runs, label_text);
  }
  // 6. A tab after the label. A label that shares its run with content gets
  // none: the tab would land after the content.
  const bool want_tab = base::py::truthy(props.value("tab_pos", OJson())) ||
                        base::py::truthy(props.value("label_after_tab", OJson()));
  if (want_tab && !runs.label.empty() && !contains_element(runs.content, runs.label.back())) {
    add_tab_after_label(p, runs.label.back());
  }
}

// ===================================================================
// PAGEREF target
// ===================================================================

std::optional<std::string> para_pageref_target(Element p) {
  // Word splits instructions anywhere, even inside the bookmark name, so the
  // pieces are joined before the search.
  std::string instruction;
  for (Element e : p.descendants(NS_W, "instrText")) instruction += e.text();
  const auto m = base::regex::cached(TOC_PAGEREF_RE).search(instruction);
  if (!m) return std::nullopt;
  return m->group(1);
}

// ===================================================================
// Paragraph-format tests
// ===================================================================

bool is_label_role(std::string_view role) {
  return std::find(LABEL_ROLES.begin(), LABEL_ROLES.end(), role) != LABEL_ROLES.end();
}

bool is_label_only_text(std::string_view text) {
  return base::regex::cached(VERIFY_LABEL_ONLY_RE, IGNORECASE).match(base::text::strip(text)).has_value();
}

Element same_name_child(Element container, std::string_view local) {
  for (Element c : container.children()) {
    if (c.local() == local) return c;
  }
  return {};
}

Element same_tag_child(Element elem, Element sub) {
  for (Element c : elem.children()) {
    if (c.local() == sub.local() && c.ns() == sub.ns()) return c;
  }
  return {};
}

bool in_table(Element p) { return has_ancestor(p, NS_W, "tbl"); }

bool fingerprint_mode(const OJson& captured) {
  if (!captured.is_array()) return false;
  return std::any_of(captured.begin(), captured.end(), [](const OJson& record) {
    return record.is_object() && record.contains("fingerprint") && !record["fingerprint"].is_null();
  });
}

bool in_math_or_object(Element run) {
  for (Element a = run.parent(); a; a = a.parent()) {
    if (a.is(xns::M, "oMath") || a.is(xns::M, "oMathPara")) return true;
    const std::string_view local = a.local();
    if (base::text::ends_with(local, "object") || base::text::ends_with(local, "OLEObject")) return true;
  }
  return false;
}

Element content_run_for_verify(Element p, std::string_view role) {
  const auto runs = p.children(NS_W, "r");
  if (runs.empty()) return {};
  if (is_label_role(role)) {
    for (Element r : runs) {
      const std::string s = base::text::strip(text_of(r));
      // A colon in a run of its own goes with the label before it, and the
      // action formats it so.
      if (s == ":" || s == "：") continue;
      if (!s.empty() && !is_label_only_text(s)) return r;
    }
    // Every run is label ("关键词：" then "摘要"): the action gave none of
    // them the content format, so there is no content run to read.
    return {};
  }
  return runs.front();
}

Element label_run_for_verify(Element p) {
  for (Element r : p.children(NS_W, "r")) {
    if (is_label_only_text(text_of(r))) return r;
  }
  return {};
}

RunSemantics snapshot_run_semantics(Element p) {
  RunSemantics out;
  std::map<std::pair<std::string, std::string>, std::size_t> seen;
  for (Element r : p.descendants(NS_W, "r")) {
    // Every run counts for the positions, so that the restore finds each run
    // again among the runs of the same text.
    auto key = run_key(r);
    const std::size_t occurrence = seen[key]++;
    Element rpr = r.child(NS_W, "rPr");
    if (!rpr) continue;
    std::vector<Element> kept;
    for (Element c : rpr.children()) {
      if (std::find(RUN_SEMANTIC_TAGS.begin(), RUN_SEMANTIC_TAGS.end(), c.local()) != RUN_SEMANTIC_TAGS.end()) {
        kept.push_back(c.clone());
      }
    }
    if (kept.empty()) continue;
    out.push_back({std::move(key.first), std::move(key.second), occurrence, std::move(kept)});
  }
  return out;
}

int restore_run_semantics(Element p, const RunSemantics& snapshot) {
  int restored = 0;
  if (snapshot.empty()) return restored;  // most paragraphs: nothing was recorded
  RunGroups groups = group_runs(p);
  for (const auto& entry : snapshot) {
    Element target;
    const auto& group = groups[{entry.text, entry.kinds}];
    if (entry.occurrence < group.size()) target = group[entry.occurrence];
    if (entry.text.empty()) {
      // A text-less entry says little about which run it was; it never goes
      // onto a picture, tab or field run, which would turn hidden or raised.
      if (!target || is_object_run(target)) continue;
    } else if (group.empty()) {
      // The text was merged into a longer run: give it a run of its own.
      // While some run still holds exactly the text, a missing position is
      // no sign of a merge, and splitting another run would be a guess.
      target = split_off_text(p, entry.text);
      if (target) groups = group_runs(p);
    }
    if (!target) continue;
    Element rpr = ensure_rpr(target);
    for (Element c : entry.children) {
      // A run that kept the property was not rewritten; leave it as it is.
      if (same_name_child(rpr, c.local())) continue;
      rpr_insert_ordered(rpr, c.clone());
      ++restored;
    }
  }
  return restored;
}

}  // namespace vornel::actions::new_actions
