#include "vornel/actions/new_actions_extras.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::actions::new_actions {

namespace {

namespace fmt = ir::ooxml_format;
namespace xns = base::xml::ns;
using base::regex::IGNORECASE;

struct KindTables {
  const fmt::NameSet* excluded;
  const fmt::ModeledAttrs* modeled;
  bool ppr;
};

// The tables of "pPr"; every other kind reads those of "rPr", as the writer
// has always done.
KindTables tables_of(std::string_view kind) {
  if (kind == "pPr") return {&fmt::PPR_EXCLUDED, &fmt::PPR_MODELED_ATTRS, true};
  return {&fmt::RPR_EXCLUDED, &fmt::RPR_MODELED_ATTRS, false};
}

void insert_ordered(Element container, Element el, const KindTables& t) {
  if (t.ppr) {
    ppr_insert_ordered(container, el);
  } else {
    rpr_insert_ordered(container, el);
  }
}

// The bundle text of a properties value: absent for null, the text itself
// for a text; anything else is no bundle.
std::optional<std::string> bundle_text(const OJson& value, std::string_view key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw std::invalid_argument(std::string(key) + " is not XML text: " + base::py::repr(value));
  }
  return value.get<std::string>();
}

// The wrapper of a bundle text, or nothing for an absent or empty text.
std::optional<base::xml::Document> parse_bundle(const std::optional<std::string>& text, std::string_view kind) {
  if (!text || text->empty()) return std::nullopt;
  base::xml::Document doc = base::xml::Document::parse(*text, "format bundle");
  strip_marker_from_extra(doc.root(), kind);
  return doc;
}

void replay(Element container, const std::optional<base::xml::Document>& wrapper, std::string_view kind) {
  clear_extra_properties(container, kind);
  if (!wrapper) return;
  for (Element child : wrapper->root().children()) merge_extra_child(container, child, kind);
}

}  // namespace

// ===================================================================
// Value conversions
// ===================================================================

std::optional<std::int64_t> int_of(const OJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(v));
  }
  if (value.is_string()) return base::py::parse_int(value.get<std::string>());
  return std::nullopt;
}

std::optional<double> number_of(const OJson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return base::py::parse_float(value.get<std::string>());
  return std::nullopt;
}

// ===================================================================
// Extras bundles
// ===================================================================

PreparedExtras prepare_extras(const OJson& properties) {
  PreparedExtras out;
  if (!properties.is_object()) return out;
  if (auto it = properties.find("ppr_extra_xml"); it != properties.end()) {
    out.has_ppr = true;
    out.ppr = parse_bundle(bundle_text(*it, "ppr_extra_xml"), "pPr");
  }
  if (auto it = properties.find("rpr_extra_xml"); it != properties.end()) {
    out.has_rpr = true;
    out.rpr = parse_bundle(bundle_text(*it, "rpr_extra_xml"), "rPr");
  }
  return out;
}

void apply_ooxml_extras(Element p, const OJson& properties, std::optional<std::string_view> role) {
  apply_ooxml_extras(p, prepare_extras(properties), role);
}

void apply_ooxml_extras(Element p, const PreparedExtras& extras, std::optional<std::string_view> role) {
  // 1. Every formatted paragraph has its own properties first.
  Element ppr = p.child(NS_W, "pPr");
  if (!ppr) ppr = p.insert_new(0, NS_W, "pPr");
  // 2. Paragraph extras; the mark's run properties lose theme fonts and
  // marker formatting, whatever wrote them.
  if (extras.has_ppr) {
    replay(ppr, extras.ppr, "pPr");
    if (Element mark = ppr.child(NS_W, "rPr")) {
      strip_font_theme_attrs(mark);
      (void)strip_marker_rpr(mark);
    }
  }
  // 3-5. Run extras on the paragraph's own runs.
  if (!extras.has_rpr) return;
  const bool label_paragraph = role && is_label_role(*role);
  const auto& label_re = base::regex::cached(LABEL_RUN_RE, IGNORECASE);
  for (Element r : p.children(NS_W, "r")) {
    if (label_paragraph && label_re.match(base::text::strip(text_of(r)))) continue;
    if (in_math_or_object(r)) continue;
    Element rpr = r.child(NS_W, "rPr");
    if (!rpr) rpr = r.insert_new(0, NS_W, "rPr");
    replay(rpr, extras.rpr, "rPr");
    strip_font_theme_attrs(rpr);
  }
}

void apply_extra_xml(Element container, const std::optional<std::string>& bundle, std::string_view kind) {
  // Parsed before the clear, so a bundle that is not XML changes nothing.
  const auto wrapper = parse_bundle(bundle, kind);
  replay(container, wrapper, kind);
}

void clear_extra_properties(Element container, std::string_view kind) {
  const KindTables t = tables_of(kind);
  for (Element child : container.children()) {
    const std::string_view local = child.local();
    if (t.excluded->contains(local)) continue;
    auto modeled = t.modeled->find(local);
    if (modeled == t.modeled->end()) {
      child.remove();
      continue;
    }
    for (const auto& attr : child.attributes()) {
      if (!modeled->second.contains(attr.local)) (void)child.remove_attr(attr.ns, attr.local);
    }
    for (Element sub : child.children()) sub.remove();
  }
}

void merge_extra_child(Element container, Element child, std::string_view kind) {
  const KindTables t = tables_of(kind);
  const std::string_view local = child.local();
  if (t.excluded->contains(local)) return;
  base::xml::Document* doc = container.document();
  if (!t.modeled->contains(local)) {
    insert_ordered(container, doc->import(child), t);
    return;
  }
  Element target = same_name_child(container, local);
  if (!target) {
    target = doc->make(child.ns(), local);
    insert_ordered(container, target, t);
  }
  for (const auto& attr : child.attributes()) target.set(attr.ns, attr.local, attr.value);
  for (Element sub : child.children()) {
    if (Element old = same_tag_child(target, sub)) old.remove();
    target.append(doc->import(sub));
  }
}

std::optional<std::string> extra_xml_of(Element container, std::string_view kind) {
  if (!container) return std::nullopt;
  return fmt::extract_extra_bundle(container, kind);
}

bool extra_xml_matches(Element actual, const std::optional<std::string>& expected, std::string_view kind) {
  if (!expected) return true;
  if (!actual) return false;
  const std::optional<std::string> have = extra_xml_of(actual, kind);
  // An empty expectation is what the writer turns into "no extras at all".
  if (expected->empty()) return !have;
  return have == fmt::extra_bundle_as_written(*expected, kind);
}

std::optional<std::string> structure_xml_of(Element container, std::string_view kind) {
  if (!container) return std::nullopt;
  return fmt::extract_structure_bundle(container, kind);
}

void apply_structure_xml(Element container, const std::optional<std::string>& bundle, std::string_view kind) {
  (void)kind;  // the bundle's own children say what is replaced
  if (!bundle || bundle->empty()) return;
  base::xml::Document doc = base::xml::Document::parse(*bundle, "structure bundle");
  std::set<std::string, std::less<>> names;
  for (Element c : doc.root().children()) names.emplace(c.local());
  for (Element c : container.children()) {
    if (names.contains(c.local())) c.remove();
  }
  base::xml::Document* target = container.document();
  for (Element c : doc.root().children()) container.append(target->import(c));
}

// ===================================================================
// Stable paragraph identity
// ===================================================================

namespace {

// Front-matter labels in one canonical form each, so that "摘 要：" and
// "摘要:" or "KEY WORDS" and "Keywords—" name the same paragraph.
struct LabelCanon {
  std::string_view pattern;
  std::string_view token;
};
constexpr std::array<LabelCanon, 4> LABEL_CANON = {{
    {"^(?:摘\\s*要|摘要)[:：—–-]?", "<abstract-cn>"},
    {"^(?:关键词|Key(?:\\s+words?|words)|Index\\s*Terms?)[:：—–-]?", "<keywords>"},
    {"^Abstract[:：—–-]?", "<abstract-en>"},
    {"^(?:中图法?分类号)[:：—–-]?", "<classification>"},
}};

std::string canonical_labels(std::string text) {
  // Every label starts with one of these; most paragraphs need no regex.
  if (text.empty()) return text;
  const unsigned char c = static_cast<unsigned char>(text.front());
  const bool latin = c == 'A' || c == 'a' || c == 'K' || c == 'k' || c == 'I' || c == 'i';
  if (!latin && !base::text::starts_with(text, "摘") && !base::text::starts_with(text, "关") &&
      !base::text::starts_with(text, "中")) {
    return text;
  }
  for (const auto& canon : LABEL_CANON) text = base::regex::cached(canon.pattern, IGNORECASE).sub(canon.token, text, 1);
  return text;
}

bool has_table_ancestor(Element p) {
  for (Element a = p.parent(); a; a = a.parent()) {
    if (a.is(NS_W, "tbl")) return true;
  }
  return false;
}

bool has_drawing(Element p) {
  bool found = false;
  p.walk([&](Element e) {
    if (found) return false;
    if (e.is(NS_W, "drawing")) found = true;
    return !found;
  });
  return found;
}

// Walks every w:p under `root` with its position and occurrence.
template <typename F>
void walk_identities(Element root, F&& visit) {
  std::map<std::string, std::int64_t, std::less<>> counts;
  std::int64_t position = 0;
  for (Element p : root.descendants(NS_W, "p")) {
    std::string fp = stable_paragraph_fingerprint(p);
    const std::int64_t occurrence = counts[fp]++;
    visit(p, fp, occurrence, position);
    ++position;
  }
}

}  // namespace

std::string stable_paragraph_fingerprint(Element p) {
  std::string joined = canonical_labels(ir::selectors::normalize_text(text_of(p)));
  joined += '|';
  joined += paragraph_style_id(p);
  joined += has_drawing(p) ? "|1" : "|0";
  joined += has_table_ancestor(p) ? "|1" : "|0";
  return base::hash::sha1_hex(joined).substr(0, 20);
}

OJson capture_resolved_paragraphs(Element root, const std::vector<Element>& selected) {
  OJson out = OJson::array();
  if (selected.empty()) return out;
  std::unordered_set<const void*> wanted;
  for (Element e : selected) wanted.insert(e.raw());
  walk_identities(root, [&](Element p, const std::string& fp, std::int64_t occurrence, std::int64_t position) {
    if (!wanted.contains(p.raw())) return;
    OJson record = OJson::object();
    record["fingerprint"] = fp;
    record["occurrence"] = occurrence;
    record["index"] = position;
    out.push_back(std::move(record));
  });
  return out;
}

std::vector<Element> resolve_captured_paragraphs(Element root, const OJson& captured) {
  std::vector<Element> out;
  if (captured.is_null()) return out;
  if (!captured.is_array()) {
    throw std::invalid_argument("captured paragraphs are not a list: " + base::py::repr(captured));
  }
  if (captured.empty()) return out;
  // 1-3. What the records ask for.
  std::set<std::pair<std::string, std::int64_t>> pairs;
  std::set<std::int64_t> positions;
  bool by_fingerprint = false;
  for (const OJson& record : captured) {
    if (!record.is_object()) {
      throw std::invalid_argument("captured paragraph record is not a map: " + base::py::repr(record));
    }
    std::int64_t occurrence = 0;
    if (auto it = record.find("occurrence"); it != record.end()) {
      auto v = int_of(*it);
      if (!v) throw std::invalid_argument("captured occurrence is not an integer: " + base::py::repr(*it));
      occurrence = *v;
    }
    auto fp = record.find("fingerprint");
    if (fp != record.end() && !fp->is_null()) {
      by_fingerprint = true;
      pairs.emplace(fp->is_string() ? fp->get<std::string>() : base::py::str(*fp), occurrence);
    }
    if (auto it = record.find("index"); it != record.end() && !it->is_null()) {
      auto v = int_of(*it);
      if (!v) throw std::invalid_argument("captured index is not an integer: " + base::py::repr(*it));
      positions.insert(*v);
    }
  }
  // 4-7. One walk, counted exactly as the capture counted.
  walk_identities(root, [&](Element p, const std::string& fp, std::int64_t occurrence, std::int64_t position) {
    const bool taken = by_fingerprint ? pairs.contains({fp, occurrence}) : positions.contains(position);
    if (taken) out.push_back(p);
  });
  return out;
}

}  // namespace vornel::actions::new_actions
