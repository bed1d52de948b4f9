// Writer handlers over section properties: section start type, page-number
// type, embedded section breaks, a new break before a heading, clearing
// header and footer references, binding a footer.
#include "vornel/engine/writer.hpp"

#include <array>

#include "base/text.hpp"
#include "vornel/ir/package.hpp"

namespace vornel::engine::writer {

namespace {

constexpr std::string_view DOCUMENT = "word/document.xml";
constexpr std::array<std::string_view, 3> REFERENCE_TYPES = {"default", "first", "even"};

std::int64_t section_index_param(const OJson& params) { return to_int(required_param(params, "section_index")); }

// A text parameter that must be text.
std::string text_value(const OJson& value, std::string_view key) {
  if (!value.is_string()) throw TypeError(std::string(key) + " must be text, not " + value.type_name());
  return value.get<std::string>();
}

// The sectPr a section index names in a freshly parsed document; empty
// optional past the end.
std::optional<Element> section_at(base::xml::Document& doc, std::int64_t index) {
  return element_at(section_list(doc.root()), index);
}

// The sectPr's w:type, created at its schema place when missing.
Element type_of(Element sectpr) {
  if (Element type = sectpr.child(W, "type")) return type;
  Element type = sectpr.document()->make(W, "type");
  insert_in_sectpr(sectpr, type);
  return type;
}

std::string reference_type(Element ref) { return ref.get(W, "type").value_or("default"); }

// The reference of that type a sectPr holds itself; null when none.
Element own_reference(Element sectpr, std::string_view kind, std::string_view type) {
  for (Element ref : sectpr.children(W, std::string(kind) + "Reference")) {
    if (reference_type(ref) == type) return ref;
  }
  return {};
}

void set_sectpr_type(PackageContext& package, OJson& params) {
  const std::int64_t index = section_index_param(params);
  const std::string val = text_value(required_param(params, "val"), "val");
  auto doc = package.parse(DOCUMENT);
  const auto sectpr = section_at(doc, index);
  if (!sectpr) return;
  type_of(*sectpr).set(W, "val", val);
  package.write_xml(DOCUMENT, doc);
}

void set_page_number_type(PackageContext& package, OJson& params) {
  const std::int64_t index = section_index_param(params);
  const std::string fmt = text_value(required_param(params, "fmt"), "fmt");
  const OJson* start = first_param(params, {"start"});
  auto doc = package.parse(DOCUMENT);
  const auto sectpr = section_at(doc, index);
  if (!sectpr) return;
  Element pg = sectpr->child(W, "pgNumType");
  if (!pg) {
    pg = doc.make(W, "pgNumType");
    insert_in_sectpr(*sectpr, pg);
  }
  pg.set(W, "fmt", fmt);
  // No start keeps a restart already there.
  if (start != nullptr) pg.set(W, "start", start->is_string() ? start->get<std::string>() : to_text(*start));
  package.write_xml(DOCUMENT, doc);
}

void remove_extra_sectpr(PackageContext& package, OJson& params) {
  const OJson* given = first_param(params, {"section_index"});
  const bool only = given != nullptr;
  const std::int64_t only_index = only ? to_int(*given) : 0;
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) return;
  // Section marks of paragraphs, counted as the engine counts sections; the
  // body's own properties are never a candidate, and a mark in a table
  // cell is never removed (Word keeps no section break there).
  std::int64_t counter = 0;
  for (Element sectpr : section_list(doc.root())) {
    if (sectpr.parent() == body) continue;
    const std::int64_t position = counter++;
    if (only && position != only_index) continue;
    bool in_table = false;
    for (Element up = sectpr.parent(); up && up != body; up = up.parent()) in_table = in_table || up.is(W, "tc");
    if (!in_table) sectpr.remove();
    if (only) break;
  }
  package.write_xml(DOCUMENT, doc);
}

// Text without any white space, for heading comparisons.
std::string without_space(std::string_view text) {
  std::u32string out;
  for (char32_t cp : base::text::to_u32(text)) {
    if (!base::text::is_space(cp)) out.push_back(cp);
  }
  return base::text::to_utf8(out);
}

std::string paragraph_text(Element p) {
  std::string out;
  for (Element t : p.descendants(W, "t")) out += t.text();
  return out;
}

bool holds_section_mark(Element el) {
  if (el.is(W, "p")) return static_cast<bool>(el.child(W, "pPr").child(W, "sectPr"));
  for (Element p : el.descendants(W, "p")) {
    if (p.child(W, "pPr").child(W, "sectPr")) return true;
  }
  return false;
}

// The section mark that ends the section holding `target` (a body child):
// the first one at or after it, else the body's own.
Element section_ending_at(Element body, Element target) {
  for (Element el = target; el; el = el.next()) {
    if (el.is(W, "sectPr")) return el;
    if (!holds_section_mark(el)) continue;
    if (el.is(W, "p")) return el.child(W, "pPr").child(W, "sectPr");
    for (Element p : el.descendants(W, "p")) {
      if (Element sectpr = p.child(W, "pPr").child(W, "sectPr")) return sectpr;
    }
  }
  return body.child(W, "sectPr");
}

void insert_section_break(PackageContext& package, OJson& params) {
  const std::string heading = text_value(required_param(params, "heading_text"), "heading_text");
  auto doc = package.parse(DOCUMENT);
  Element body = doc.root().child(W, "body");
  if (!body) throw ValueError("word/document.xml has no w:body");
  // 1. The first direct body paragraph with that text, white space aside.
  const std::string wanted = without_space(heading);
  Element target;
  for (Element p : body.children(W, "p")) {
    if (without_space(paragraph_text(p)) == wanted) {
      target = p;
      break;
    }
  }
  if (!target) return;
  // 2. Nothing to separate: the heading opens the body, or a section break
  // already stands right before it.
  Element before = target.prev();
  if (!before || holds_section_mark(before)) return;
  // 3. The new section keeps the page setup, headers and footers of the
  // section the heading was in.
  Element sectpr;
  if (Element source = section_ending_at(body, target)) {
    sectpr = source.clone();
    for (Element change : sectpr.children(W, "sectPrChange")) change.remove();
  } else {
    sectpr = doc.make(W, "sectPr");
    Element size = sectpr.append_new(W, "pgSz");
    size.set(W, "w", "11906");
    size.set(W, "h", "16838");
  }
  type_of(sectpr).set(W, "val", "nextPage");
  Element mark = doc.make(W, "p");
  mark.append_new(W, "pPr").append(sectpr);
  body.insert_before(target, mark);
  package.write_xml(DOCUMENT, doc);
}

// Removes the header (or footer) references of section `index` and keeps
// what the other sections show: a type the section inherited from an
// earlier section is bound to an empty part (Word would otherwise show the
// inherited one), and the next section, where it inherited a type from this
// one, gets that reference itself.
void clear_references(PackageContext& package, std::int64_t index, std::string_view kind) {
  auto doc = package.parse(DOCUMENT);
  const auto sections = section_list(doc.root());
  const auto target = element_at(sections, index);
  if (!target) return;
  const std::size_t at = static_cast<std::size_t>(index < 0 ? index + static_cast<std::int64_t>(sections.size()) : index);
  const std::string tag = std::string(kind) + "Reference";

  std::vector<std::string> inherited;  // types an earlier section defines
  std::vector<Element> effective;      // what this section showed, per type
  for (std::string_view type : REFERENCE_TYPES) {
    Element earlier;
    for (std::size_t k = at; k-- > 0;) {
      if ((earlier = own_reference(sections[k], kind, type))) break;
    }
    if (earlier) inherited.emplace_back(type);
    Element own = own_reference(*target, kind, type);
    effective.push_back(own ? own : earlier);
  }
  // Carry forward first, while the references are still in the tree.
  if (at + 1 < sections.size()) {
    Element next = sections[at + 1];
    for (std::size_t t = 0; t < REFERENCE_TYPES.size(); ++t) {
      if (effective[t] && !own_reference(next, kind, REFERENCE_TYPES[t])) insert_in_sectpr(next, effective[t].clone());
    }
  }
  for (Element ref : target->children(W, tag)) ref.remove();
  if (kind == "header") {
    // Never valid inside a sectPr; the setting lives in settings.xml.
    for (Element stray : target->children(W, "evenAndOddHeaders")) stray.remove();
  }
  if (!inherited.empty()) {
    const std::string id = add_header_footer_part(package, kind, empty_header_footer_xml(kind));
    for (const auto& type : inherited) {
      Element ref = doc.make(W, tag);
      ref.set(W, "type", type);
      ref.set(R, "id", id);
      insert_in_sectpr(*target, ref);
    }
  }
  package.write_xml(DOCUMENT, doc);
}

void clear_section_headers(PackageContext& package, OJson& params) {
  clear_references(package, section_index_param(params), "header");
}

void clear_section_footers(PackageContext& package, OJson& params) {
  clear_references(package, section_index_param(params), "footer");
}

// The relationship id of a footer part named by its part name; empty when
// the main part has no relationship to it.
std::string relationship_to(base::xml::Document& rels, std::string_view part) {
  for (Element rel : rels.root().children(base::xml::ns::PKG_REL, "Relationship")) {
    if (rel.get("TargetMode").value_or("") == "External") continue;
    if (ir::package::detail::resolve_target("word/", rel.get("Target").value_or("")) == part) {
      return rel.get("Id").value_or("");
    }
  }
  return {};
}

void add_footer_reference(PackageContext& package, OJson& params) {
  const std::int64_t index = section_index_param(params);
  auto doc = package.parse(DOCUMENT);
  const auto sections = section_list(doc.root());
  const auto target = element_at(sections, index);
  if (!target || target->child(W, "footerReference")) return;
  // 1. The footer to bind: the one named, else the default footer of the
  // nearest earlier section (what the section showed so far), else the
  // first footer relationship of the main part.
  auto rels = package.parse("word/_rels/document.xml.rels");
  std::string id;
  if (const OJson* named = first_param(params, {"footer_path"})) {
    id = relationship_to(rels, to_text(*named));
    if (id.empty()) throw KeyError("footer part not found: " + to_text(*named));
  }
  if (id.empty()) {
    const std::size_t at = static_cast<std::size_t>(std::find(sections.begin(), sections.end(), *target) - sections.begin());
    for (std::size_t k = at; k-- > 0 && id.empty();) {
      if (Element ref = own_reference(sections[k], "footer", "default")) id = ref.get(R, "id").value_or("");
    }
  }
  if (id.empty()) {
    for (Element rel : rels.root().children()) {
      if (rel.get("Type").value_or("").find("footer") == std::string::npos) continue;
      id = rel.get("Id").value_or("");
      break;
    }
  }
  if (id.empty()) return;
  // 2. A first-page layout stays unless the plan asks to drop it.
  if (const OJson* drop = first_param(params, {"remove_title_pg"}); drop && truthy(*drop)) {
    for (Element title : target->children(W, "titlePg")) title.remove();
  }
  Element ref = doc.make(W, "footerReference");
  ref.set(W, "type", "default");
  ref.set(R, "id", id);
  insert_in_sectpr(*target, ref);
  package.write_xml(DOCUMENT, doc);
}

}  // namespace

void register_section_handlers(HandlerTable& table) {
  table.add("set_sectpr_type", set_sectpr_type);
  table.add("set_page_number_type", set_page_number_type);
  table.add("remove_extra_sectpr", remove_extra_sectpr);
  table.add("insert_section_break", insert_section_break);
  table.add("clear_section_headers", clear_section_headers);
  table.add("clear_section_footers", clear_section_footers);
  table.add("add_footer_reference", add_footer_reference);
}

}  // namespace vornel::engine::writer
