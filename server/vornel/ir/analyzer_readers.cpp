#include "vornel/ir/analyzer_readers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml_memo.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::ir::analyzer {

using base::xml::Element;
using models::FormatProperties;
using models::OJson;

namespace {

// The first w:<local> child; null when `el` is null or has none, so lookups
// chain safely through missing elements.
Element sub(Element el, std::string_view local) { return el ? el.child(W, local) : Element(); }

std::optional<std::string> attr(Element el, std::string_view local) {
  if (!el) return std::nullopt;
  return el.get(W, local);
}

// Paragraph on/off rule: a missing element is absent; no val, or any val but
// "0", "false" and "off" (compared exactly), is on.
std::optional<bool> paragraph_onoff(Element el) {
  if (!el) return std::nullopt;
  return ooxml_format::on_off(el.get(W, "val"), true);
}

// Run on/off rule: as the paragraph rule, and "none" is off as well (Word
// writes w:b w:val="none" in some converted documents).
std::optional<bool> run_onoff(Element el) {
  if (!el) return std::nullopt;
  auto val = el.get(W, "val");
  return val != "none" && ooxml_format::on_off(val, true);
}

std::optional<std::int64_t> int_attr(Element el, std::string_view local) { return twips(attr(el, local)); }

// A decimal attribute (fractions allowed); empty optional when missing, not a
// number, or not finite.
std::optional<double> real_attr(Element el, std::string_view local) {
  auto text = attr(el, local);
  if (!text) return std::nullopt;
  auto value = base::py::parse_float(*text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The first element named {ns}local at or below `elem`, in document order;
// null when none.
Element first_at_or_below(Element elem, std::string_view ns, std::string_view local) {
  if (!elem) return {};
  if (elem.is(ns, local)) return elem;
  Element found;
  elem.walk([&](Element e) {
    if (found) return false;
    if (e.is(ns, local)) {
      found = e;
      return false;
    }
    return true;
  });
  return found;
}

// The first w: child of each of `names`, found in one pass over the
// children: property elements are read a dozen names at a time, and a
// search per name walks the children a dozen times.
template <std::size_t N>
std::array<Element, N> first_children(Element parent, const std::array<std::string_view, N>& names) {
  std::array<Element, N> found{};
  for (Element c = parent.first_child(); c; c = c.next()) {
    const std::string_view name = c.local();
    for (std::size_t k = 0; k < N; ++k) {
      if (names[k] != name) continue;
      if (!found[k] && c.ns() == W) found[k] = c;
      break;
    }
  }
  return found;
}

OJson opt_json(const std::optional<std::int64_t>& v) { return v ? OJson(*v) : OJson(nullptr); }
OJson opt_json(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

const base::regex::Regex& toc_instruction_re() {
  static const base::regex::Regex re(R"(^TOC(?:\s|$))");
  return re;
}

const base::regex::Regex& toc_anchor_field_re() {
  static const base::regex::Regex re(R"(^(?:PAGEREF|HYPERLINK)\s+(?:\\L\s+)?["']?_TOC)", base::regex::IGNORECASE);
  return re;
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------

std::optional<std::int64_t> twips(std::string_view value) { return base::py::parse_int(value); }

std::optional<std::int64_t> twips(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return twips(std::string_view(*value));
}

// ---------------------------------------------------------------------------
// Paragraph and run properties
// ---------------------------------------------------------------------------

namespace {

FormatProperties read_ppr_format(Element ppr) {
  FormatProperties fp;
  fp.ppr_extra_xml = ooxml_format::extract_extra_bundle(ppr, "pPr");

  enum { JC, IND, TABS, PBDR, SPACING, KEEP_NEXT, KEEP_LINES, WIDOW, PAGE_BREAK, SNAP, OUTLINE, FRAME };
  static constexpr std::array<std::string_view, 12> names = {
      "jc",           "ind",        "tabs",       "pBdr",     "spacing",  "keepNext",
      "keepLines",    "widowControl", "pageBreakBefore", "snapToGrid", "outlineLvl", "framePr"};
  const auto c = first_children(ppr, names);

  if (Element jc = c[JC]) fp.jc = attr(jc, "val");

  if (Element ind = c[IND]) {
    fp.ind_first_line = int_attr(ind, "firstLine");
    fp.ind_first_line_chars = int_attr(ind, "firstLineChars");
    fp.ind_left = int_attr(ind, "left");
    fp.ind_right = int_attr(ind, "right");
    fp.ind_hanging = int_attr(ind, "hanging");
  }

  if (Element tab = sub(c[TABS], "tab")) {
    auto pos = attr(tab, "pos");
    if (pos && !pos->empty()) fp.tab_pos = twips(pos);
  }

  // A bottom border whose val is nil or none states that there is no border:
  // a paragraph that switches off its style's rule must not read as ruled.
  if (Element bottom = sub(c[PBDR], "bottom")) {
    auto val = attr(bottom, "val");
    fp.p_bdr_bottom = !(val && (*val == "nil" || *val == "none"));
  }

  if (Element spacing = c[SPACING]) {
    fp.spacing_before = int_attr(spacing, "before");
    fp.spacing_after = int_attr(spacing, "after");
    if (auto lines = real_attr(spacing, "beforeLines")) fp.spacing_before_lines = *lines / 100.0;
    if (auto lines = real_attr(spacing, "afterLines")) fp.spacing_after_lines = *lines / 100.0;
    fp.line = int_attr(spacing, "line");
    auto rule = attr(spacing, "lineRule");
    fp.line_rule = rule;
    if (fp.line && *fp.line != 0 && rule && *rule == "auto") {
      fp.line_spacing = base::py::round(static_cast<double>(*fp.line) / 240.0, 4);
    }
  }

  fp.keep_next = paragraph_onoff(c[KEEP_NEXT]);
  fp.keep_lines = paragraph_onoff(c[KEEP_LINES]);
  fp.widow_control = paragraph_onoff(c[WIDOW]);
  fp.page_break_before = paragraph_onoff(c[PAGE_BREAK]);
  fp.snap_to_grid = paragraph_onoff(c[SNAP]);

  if (Element outline = c[OUTLINE]) fp.outline_lvl = int_attr(outline, "val");

  if (Element frame = c[FRAME]) {
    auto drop = attr(frame, "dropCap");
    if (drop && !drop->empty()) {
      fp.drop_cap = drop;
      auto lines = int_attr(frame, "lines");
      if (lines && *lines != 0) fp.drop_cap_lines = lines;
    }
  }
  return fp;
}

FormatProperties read_rpr_format(Element rpr) {
  FormatProperties fp;
  fp.rpr_extra_xml = ooxml_format::extract_extra_bundle(rpr, "rPr");

  enum { FONTS, SZ, B, I, SMALL_CAPS, U, COLOR };
  static constexpr std::array<std::string_view, 7> names = {"rFonts", "sz", "b", "i", "smallCaps", "u", "color"};
  const auto c = first_children(rpr, names);

  if (Element fonts = c[FONTS]) {
    fp.font_east_asia = attr(fonts, "eastAsia");
    fp.font_ascii = attr(fonts, "ascii");
  }
  if (Element sz = c[SZ]) {
    auto val = attr(sz, "val");
    if (val && !val->empty()) {
      if (auto half_points = twips(val)) fp.font_size_pt = static_cast<double>(*half_points) / 2.0;
    }
  }
  fp.bold = run_onoff(c[B]);
  fp.italic = run_onoff(c[I]);
  fp.small_caps = run_onoff(c[SMALL_CAPS]);
  if (Element u = c[U]) {
    auto val = attr(u, "val");
    fp.underline = (val && !val->empty()) ? *val : std::string("single");
  }
  if (Element color = c[COLOR]) fp.color = attr(color, "val");
  return fp;
}

}  // namespace

// A reading is a function of the element's content alone, so readings are
// kept by that content.
FormatProperties parse_ppr_format(Element ppr) {
  if (!ppr) return {};
  return base::xml::memo_by_content({"pPr"}, ppr, [&] { return read_ppr_format(ppr); });
}

FormatProperties parse_rpr_format(Element rpr) {
  if (!rpr) return {};
  return base::xml::memo_by_content({"rPr"}, rpr, [&] { return read_rpr_format(rpr); });
}

FormatProperties& merge_format(FormatProperties& base, const FormatProperties& extra) {
  base.overlay_typed(extra);
  if (extra.ppr_extra_xml) {
    base.ppr_extra_xml = ooxml_format::merge_extra_bundles(base.ppr_extra_xml, extra.ppr_extra_xml, "pPr");
  }
  if (extra.rpr_extra_xml) {
    base.rpr_extra_xml = ooxml_format::merge_extra_bundles(base.rpr_extra_xml, extra.rpr_extra_xml, "rPr");
  }
  return base;
}

// ---------------------------------------------------------------------------
// Styles and document defaults
// ---------------------------------------------------------------------------

std::vector<models::StyleNode> parse_styles(std::string_view styles_xml, const RelMap& /*rel_map*/) {
  const base::xml::Document doc = base::xml::Document::parse(styles_xml, STYLES_PART);
  return parse_styles(doc.root());
}

std::vector<models::StyleNode> parse_styles(Element root) {
  std::vector<models::StyleNode> styles;
  if (!root) return styles;
  for (Element style : root.children(W, "style")) {
    auto style_id = attr(style, "styleId");
    if (!style_id || style_id->empty()) continue;
    models::StyleNode node("style:" + *style_id);
    node.style_id = *style_id;
    node.style_type = attr(style, "type").value_or("paragraph");
    if (Element name = style.child(W, "name")) {
      node.name = attr(name, "val");
    } else {
      node.name = *style_id;
    }
    if (Element based_on = style.child(W, "basedOn")) node.based_on = attr(based_on, "val");
    if (Element next = style.child(W, "next")) node.next = attr(next, "val");
    if (Element link = style.child(W, "link")) node.link = attr(link, "val");
    node.hidden = paragraph_onoff(style.child(W, "hidden")).value_or(false);
    auto is_default = attr(style, "default");
    node.is_default = is_default && (*is_default == "1" || *is_default == "true");
    merge_format(node.style_format, parse_ppr_format(style.child(W, "pPr")));
    merge_format(node.style_format, parse_rpr_format(style.child(W, "rPr")));
    styles.push_back(std::move(node));
  }
  return styles;
}

StyleRoleMap style_role_map(const std::vector<models::StyleNode>& styles) {
  std::unordered_map<std::string_view, const models::StyleNode*> by_id;
  const models::StyleNode* default_style = nullptr;
  for (const models::StyleNode& style : styles) {
    if (style.style_type != "paragraph") continue;
    // A later definition of the same id replaces an earlier one, as in Word.
    by_id[style.style_id] = &style;
    if (style.is_default && default_style == nullptr) default_style = &style;
  }
  const auto chain_facts = [&](const models::StyleNode* style) {
    StyleRoleFacts facts;
    bool outline_seen = false;
    std::set<std::string_view> seen;
    for (; style != nullptr && seen.insert(style->style_id).second;) {
      // Word stores its built-in caption style under this English name
      // whatever the language it shows.
      if (style->name && base::text::ascii_lower(*style->name) == "caption") facts.caption = true;
      if (!outline_seen && style->style_format.outline_lvl) {
        outline_seen = true;
        facts.outline_lvl = style->style_format.outline_lvl;
      }
      if (!style->based_on) break;
      const auto it = by_id.find(*style->based_on);
      style = it == by_id.end() ? nullptr : it->second;
    }
    return facts;
  };
  StyleRoleMap map;
  for (const auto& [id, style] : by_id) map[std::string(id)] = chain_facts(style);
  map[""] = default_style != nullptr ? chain_facts(default_style) : StyleRoleFacts{};
  return map;
}

StyleRoleFacts style_role_facts(const StyleRoleMap& map, const std::optional<std::string>& style_id) {
  if (style_id && !style_id->empty()) {
    if (const auto it = map.find(*style_id); it != map.end()) return it->second;
  }
  const auto it = map.find("");
  return it == map.end() ? StyleRoleFacts{} : it->second;
}

OJson parse_doc_defaults(std::string_view styles_xml) {
  const base::xml::Document doc = base::xml::Document::parse(styles_xml, STYLES_PART);
  return parse_doc_defaults(doc.root());
}

OJson parse_doc_defaults(Element root) {
  Element rpr = sub(sub(sub(root, "docDefaults"), "rPrDefault"), "rPr");
  if (!rpr) return OJson::object();
  return parse_rpr_format(rpr).to_json();
}

// ---------------------------------------------------------------------------
// Numbering
// ---------------------------------------------------------------------------

namespace {

// The level records of one w:abstractNum; a level whose ilvl is not an
// integer cannot be addressed by any paragraph and is left out.
std::vector<models::ListLevelNode> read_levels(Element abstract_num, std::int64_t abstract_id) {
  std::vector<models::ListLevelNode> levels;
  for (Element lvl : abstract_num.children(W, "lvl")) {
    std::int64_t level = 0;
    if (auto ilvl = attr(lvl, "ilvl")) {
      auto parsed = twips(ilvl);
      if (!parsed) continue;
      level = *parsed;
    }
    models::ListLevelNode node("list_level:" + std::to_string(abstract_id) + ":" + std::to_string(level));
    node.level = level;
    if (Element fmt = lvl.child(W, "numFmt")) node.num_fmt = attr(fmt, "val");
    if (Element text = lvl.child(W, "lvlText")) node.lvl_text = attr(text, "val");
    if (Element start = lvl.child(W, "start")) node.start = int_attr(start, "val");
    if (Element pstyle = lvl.child(W, "pStyle")) node.style_link = attr(pstyle, "val");
    node.level_extra_xml = ooxml_format::extract_structure_bundle(lvl, "lvl");
    levels.push_back(std::move(node));
  }
  return levels;
}

}  // namespace

std::vector<models::ListDefinitionNode> parse_numbering(std::string_view numbering_xml) {
  base::xml::Document doc = base::xml::Document::parse(numbering_xml, NUMBERING_PART);
  Element root = doc.root();

  std::map<std::int64_t, std::vector<models::ListLevelNode>> abstracts;
  for (Element abstract_num : root.children(W, "abstractNum")) {
    std::int64_t abstract_id = -1;
    if (auto id = attr(abstract_num, "abstractNumId")) {
      auto parsed = twips(id);
      if (!parsed) continue;  // no w:num can bind to an unreadable id
      abstract_id = *parsed;
    }
    abstracts[abstract_id] = read_levels(abstract_num, abstract_id);
  }

  std::vector<models::ListDefinitionNode> definitions;
  for (Element num : root.children(W, "num")) {
    std::int64_t num_id = -1;
    if (auto id = attr(num, "numId")) {
      auto parsed = twips(id);
      if (!parsed) continue;  // no paragraph can name it
      num_id = *parsed;
    }
    models::ListDefinitionNode def("list_definition:" + std::to_string(num_id));
    def.num_id = num_id;
    if (Element binding = num.child(W, "abstractNumId")) {
      def.abstract_num_id = int_attr(binding, "val");  // unreadable: bound to nothing
    } else {
      def.abstract_num_id = -1;
    }
    if (def.abstract_num_id) {
      auto it = abstracts.find(*def.abstract_num_id);
      if (it != abstracts.end()) def.levels = it->second;
    }
    def.multi_level = def.levels.size() > 1;
    definitions.push_back(std::move(def));
  }
  return definitions;
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------

std::optional<std::string> resolve_rel_target(const RelMap* rel_map, const std::optional<std::string>& rid) {
  if (!rel_map || rel_map->empty() || !rid || rid->empty()) return std::nullopt;
  auto it = rel_map->find(*rid);
  if (it == rel_map->end() || it->second.empty()) return std::nullopt;
  std::string_view target = it->second;
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  if (target.starts_with("word/")) return std::string(target);
  return "word/" + std::string(target);
}

models::SectionNode parse_sectpr(Element sectpr, std::int64_t index, const RelMap* rel_map) {
  models::SectionNode node("section:" + std::to_string(index));
  node.index = index;
  node.section_extra_xml = ooxml_format::extract_structure_bundle(sectpr, "sectPr");
  if (!sectpr) return node;

  if (Element type = sectpr.child(W, "type")) node.break_type = attr(type, "val");

  if (Element pg_sz = sectpr.child(W, "pgSz")) {
    OJson size = OJson::object();
    if (auto w = int_attr(pg_sz, "w")) size["w"] = *w;
    if (auto h = int_attr(pg_sz, "h")) size["h"] = *h;
    if (auto orient = attr(pg_sz, "orient")) size["orient"] = *orient;
    node.page_size = std::move(size);
  }

  if (Element pg_mar = sectpr.child(W, "pgMar")) {
    OJson margins = OJson::object();
    for (std::string_view key : {"top", "bottom", "left", "right", "header", "footer", "gutter"}) {
      if (auto v = int_attr(pg_mar, key)) margins[std::string(key)] = *v;
    }
    node.margins = std::move(margins);
  }

  if (Element cols = sectpr.child(W, "cols")) {
    OJson columns = OJson::object();
    auto num = int_attr(cols, "num");
    columns["num"] = (num && *num != 0) ? *num : 1;
    columns["space"] = opt_json(int_attr(cols, "space"));
    auto equal = attr(cols, "equalWidth");
    columns["equal_width"] = ooxml_format::on_off(equal, true);
    auto sep = attr(cols, "sep");
    columns["separator"] = sep && (*sep == "1" || *sep == "true" || *sep == "on");
    OJson widths = OJson::array();
    for (Element col : cols.children(W, "col")) {
      widths.push_back(OJson{{"w", opt_json(int_attr(col, "w"))}, {"space", opt_json(int_attr(col, "space"))}});
    }
    columns["widths"] = std::move(widths);
    node.columns = std::move(columns);
  }

  if (Element pg_num = sectpr.child(W, "pgNumType")) {
    OJson pg = OJson::object();
    if (auto fmt = attr(pg_num, "fmt")) pg["fmt"] = *fmt;
    if (auto start = int_attr(pg_num, "start")) pg["start"] = *start;
    node.pg_num_type = std::move(pg);
  }

  for (Element child : sectpr.children()) {
    if (child.ns() != W) continue;
    std::string_view local = child.local();
    if (local != "headerReference" && local != "footerReference") continue;
    auto ref_type = attr(child, "type");
    auto rel_id = child.get(R, "id");
    OJson entry = OJson::object();
    entry["kind"] = local == "headerReference" ? "header" : "footer";
    entry["ref_type"] = (ref_type && !ref_type->empty()) ? *ref_type : std::string("default");
    entry["rel_id"] = opt_json(rel_id);
    entry["part"] = opt_json(resolve_rel_target(rel_map, rel_id));
    node.header_footers.push_back(std::move(entry));
  }
  return node;
}

// ---------------------------------------------------------------------------
// Drawings
// ---------------------------------------------------------------------------

std::optional<OJson> parse_drawing(Element elem, const RelMap& rel_map) {
  // Every inline below the element wins over an anchor, even an earlier one.
  if (Element inline_el = first_at_or_below(elem, WP, "inline")) {
    return extract_drawing_common(inline_el, "inline", rel_map);
  }
  if (Element anchor = first_at_or_below(elem, WP, "anchor")) {
    return extract_drawing_common(anchor, "float", rel_map);
  }
  return std::nullopt;
}

OJson extract_drawing_common(Element container, std::string_view wrap, const RelMap& /*rel_map*/) {
  OJson record = OJson::object();
  record["wrap"] = std::string(wrap);
  if (!container) return record;
  if (Element extent = container.child(WP, "extent")) {
    record["extent"] = OJson{{"cx", opt_json(twips(extent.get("cx")))}, {"cy", opt_json(twips(extent.get("cy")))}};
  }
  if (Element doc_pr = container.child(WP, "docPr")) {
    record["docpr_id"] = opt_json(doc_pr.get("id"));
    record["name"] = opt_json(doc_pr.get("name"));
  }
  Element blip;
  container.walk([&](Element e) {
    if (blip) return false;
    if (e.is(A, "blip")) {
      blip = e;
      return false;
    }
    return true;
  });
  if (blip) record["embed"] = opt_json(blip.get(R, "embed"));
  return record;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

models::TableNode parse_table(Element tbl, std::int64_t index) {
  std::string fingerprint = selectors::stable_hash("tbl:" + std::to_string(index), 16);
  models::TableNode node(selectors::build_node_id(DOCUMENT_PART, "table", "table", fingerprint, std::nullopt));
  node.index = index;
  if (!tbl) return node;

  // 1. Table properties.
  Element tbl_pr = tbl.child(W, "tblPr");
  if (tbl_pr) {
    if (Element jc = tbl_pr.child(W, "jc")) node.alignment = attr(jc, "val");
    if (Element layout = tbl_pr.child(W, "tblLayout")) node.layout = attr(layout, "type");
  }
  node.tblpr_extra_xml = ooxml_format::extract_structure_bundle(tbl_pr, "tblPr");

  // 2. Grid; a width that is no integer is left out.
  Element grid = sub(tbl, "tblGrid");
  for (Element col : grid ? grid.children(W, "gridCol") : std::vector<Element>{}) {
    if (auto w = int_attr(col, "w")) node.grid_widths.push_back(*w);
  }

  // 3-4. Rows, header rows, vertical merges; without a grid the widest row
  // gives the column count.
  std::vector<Element> rows = tbl.children(W, "tr");
  node.row_count = static_cast<std::int64_t>(rows.size());
  node.col_count = static_cast<std::int64_t>(node.grid_widths.size());
  const bool count_cells = node.col_count == 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // tblHeader is an on/off property: w:val="0" (or false/off) states that
    // the row does not repeat.
    if (paragraph_onoff(sub(sub(rows[r], "trPr"), "tblHeader")).value_or(false)) {
      node.header_rows.push_back(static_cast<std::int64_t>(r));
    }
    std::vector<Element> cells = rows[r].children(W, "tc");
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (Element v_merge = sub(sub(cells[c], "tcPr"), "vMerge")) {
        auto val = attr(v_merge, "val");
        OJson merged = OJson::object();
        merged["row"] = static_cast<std::int64_t>(r);
        merged["col"] = static_cast<std::int64_t>(c);
        merged["type"] = (val && !val->empty()) ? *val : std::string("continue");
        node.merged_cells.push_back(std::move(merged));
      }
    }
    if (count_cells) node.col_count = std::max<std::int64_t>(node.col_count, static_cast<std::int64_t>(cells.size()));
  }

  // 7. Content hash over every text element of the subtree (w:t, m:t, a:t).
  std::string text;
  auto add_text = [&](Element e) {
    if (e.local() == "t") text += e.text();
  };
  add_text(tbl);
  tbl.walk([&](Element e) {
    add_text(e);
    return true;
  });
  node.content_hash = selectors::stable_hash(text, 16);
  return node;
}

// ---------------------------------------------------------------------------
// Complex fields
// ---------------------------------------------------------------------------

std::pair<std::string, std::vector<std::string>> field_type_from_instr(std::string_view instr) {
  std::vector<std::string> words = base::text::split_ws(instr);
  if (words.empty()) return {"UNKNOWN", {}};
  std::string type = base::text::upper(words.front());
  words.erase(words.begin());
  return {std::move(type), std::move(words)};
}

std::vector<Element> paragraph_runs(Element paragraph) {
  std::vector<Element> runs;
  if (!paragraph) return runs;
  paragraph.walk([&](Element e) {
    if (e.is(W, "r")) {
      runs.push_back(e);
      return false;  // a run's drawings and text boxes are stories of their own
    }
    // The fallback repeats the choice's content for older readers.
    if (e.is(base::xml::ns::MC, "Fallback")) return false;
    if (e.is(W, "pPr")) return false;
    return true;
  });
  return runs;
}

std::optional<std::string> seq_field_identifier(Element paragraph) {
  if (!paragraph) return std::nullopt;
  // Instructions of the fields begun so far, in order; pieces of one
  // instruction are concatenated, as Word reads them.
  std::vector<std::string> instructions;
  std::vector<std::pair<std::size_t, bool>> open;  // (instruction, past its separate mark)
  paragraph.walk([&](Element e) {
    if (e.is(base::xml::ns::MC, "Fallback")) return false;
    if (e.ns() != W) return true;
    const std::string_view name = e.local();
    if (name == "fldChar") {
      const std::string type = attr(e, "fldCharType").value_or("");
      if (type == "begin") {
        instructions.emplace_back();
        open.emplace_back(instructions.size() - 1, false);
      } else if (type == "separate" && !open.empty()) {
        open.back().second = true;
      } else if (type == "end" && !open.empty()) {
        open.pop_back();
      }
    } else if (name == "instrText") {
      if (!open.empty() && !open.back().second) instructions[open.back().first] += e.text();
    } else if (name == "fldSimple") {
      instructions.push_back(attr(e, "instr").value_or(""));
    }
    return true;
  });
  for (const std::string& instruction : instructions) {
    auto [type, words] = field_type_from_instr(instruction);
    if (type != "SEQ") continue;
    return words.empty() ? std::string() : words.front();
  }
  return std::nullopt;
}

void FieldTracker::feed(Element run) {
  if (!run) return;
  for (Element child = run.first_child(); child; child = child.next()) {
    if (child.ns() != W) continue;
    std::string_view local = child.local();
    if (local == "fldChar") {
      auto type = attr(child, "fldCharType");
      if (!type) continue;
      if (*type == "begin") {
        OpenField field;
        field.node = models::FieldNode("field:" + std::to_string(fields_.size()) + ":" + std::to_string(open_.size()));
        field.node.field_type = "UNKNOWN";
        field.node.complete = false;
        open_.push_back(std::move(field));
      } else if (*type == "separate") {
        if (!open_.empty()) open_.back().result_parts.clear();
      } else if (*type == "end") {
        if (open_.empty()) continue;
        OpenField field = std::move(open_.back());
        open_.pop_back();
        close(field, true);
      }
    } else if (local == "instrText") {
      if (open_.empty()) continue;  // text outside any field is not kept
      std::string text = child.text();
      if (!text.empty()) open_.back().instr_parts.push_back(std::move(text));
    } else if (local == "t") {
      if (open_.empty()) continue;
      std::string text = child.text();
      if (!text.empty()) open_.back().result_parts.push_back(std::move(text));
    } else if (local == "tab") {
      if (!open_.empty()) open_.back().result_parts.emplace_back("\t");
    }
  }
}

void FieldTracker::feed_paragraph(Element paragraph) { feed_runs(paragraph_runs(paragraph)); }

void FieldTracker::feed_runs(const std::vector<Element>& runs) {
  for (Element run : runs) feed(run);
}

void FieldTracker::close(OpenField& field, bool ended) {
  std::string instruction = base::text::strip(base::text::join(field.instr_parts, " "));
  auto [type, targets] = field_type_from_instr(instruction);
  field.node.field_type = std::move(type);
  field.node.targets = std::move(targets);
  field.node.instruction = std::move(instruction);
  if (ended) {
    std::string result;
    for (const std::string& part : field.result_parts) result += part;
    field.node.result = std::move(result);
    field.node.complete = true;
  }
  fields_.push_back(std::move(field.node));
}

std::vector<models::FieldNode>& FieldTracker::finish() {
  for (OpenField& field : open_) close(field, false);
  open_.clear();
  return fields_;
}

// ---------------------------------------------------------------------------
// Table-of-contents regions
// ---------------------------------------------------------------------------

bool is_toc_instruction(std::string_view instruction) {
  std::string instr = base::text::upper(base::text::strip(instruction));
  return toc_instruction_re().match(instr).has_value() && !base::text::contains(instr, "PAGEREF");
}

bool is_toc_anchor_instruction(std::string_view instruction) {
  return toc_anchor_field_re().match(base::text::strip(instruction)).has_value();
}

bool TocTracker::in_toc_result() const { return toc_results_open_ > 0; }

void TocTracker::touch(std::size_t index) {
  if (!pending_.empty() && pending_.back() == index) return;
  if (!entries_.empty() && entries_.back() == index) return;
  pending_.push_back(index);
}

void TocTracker::on_fld_char(std::string_view type) {
  if (type == "begin") {
    open_.emplace_back();
  } else if (type == "separate") {
    if (open_.empty() || open_.back().separated) return;
    // The instruction is complete at the (first) separate mark, so a TOC
    // instruction split over several instrText elements is still recognised.
    OpenField& field = open_.back();
    field.separated = true;
    field.is_toc = is_toc_instruction(field.instruction);
    if (field.is_toc) ++toc_results_open_;
  } else if (type == "end") {
    if (open_.empty()) return;
    const bool was_in_result = in_toc_result();
    if (open_.back().is_toc && open_.back().separated) --toc_results_open_;
    open_.pop_back();
    if (was_in_result && !in_toc_result()) {
      entries_.insert(entries_.end(), pending_.begin(), pending_.end());
      pending_.clear();
    }
  }
}

void TocTracker::on_instr_text(std::string_view text, std::size_t index) {
  if (open_.empty()) return;
  OpenField& field = open_.back();
  field.instruction += text;
  // A _Toc anchor shows in the first words of its instruction: an instruction
  // grown past that without one is not tested again, so a field split into
  // thousands of instrText pieces is read in linear time.
  constexpr std::size_t anchor_window = 1024;
  if (field.anchor_seen || field.instruction.size() - text.size() > anchor_window) return;
  if (is_toc_anchor_instruction(field.instruction)) {
    field.anchor_seen = true;
    anchors_.insert(index);
  }
}

void TocTracker::feed_paragraph(Element paragraph, std::size_t index) {
  if (!paragraph) return;
  feed_paragraph(index, paragraph_runs(paragraph), paragraph.descendants(W, "fldSimple"));
}

void TocTracker::feed_paragraph(std::size_t index, const std::vector<Element>& runs,
                                const std::vector<Element>& simple_fields) {
  if (in_toc_result()) touch(index);
  for (Element run : runs) {
    for (Element child = run.first_child(); child; child = child.next()) {
      if (child.is(W, "fldChar")) {
        if (auto type = attr(child, "fldCharType")) on_fld_char(*type);
      } else if (child.is(W, "instrText")) {
        on_instr_text(child.text(), index);
      } else {
        continue;
      }
      if (in_toc_result()) touch(index);
    }
  }
  for (Element simple : simple_fields) {
    std::string instr = base::text::strip(attr(simple, "instr").value_or(""));
    if (!instr.empty() && is_toc_anchor_instruction(instr)) anchors_.insert(index);
  }
}

void TocTracker::finish() {
  open_.clear();
  toc_results_open_ = 0;
  pending_.clear();
}

}  // namespace vornel::ir::analyzer
