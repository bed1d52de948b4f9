// Writer handlers over style definitions: fonts, size, bold, alignment,
// spacing and indents of one style, the Latin font of the body style, and
// heading numbering taken out of styles and headings.
#include "vornel/engine/writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "base/regex.hpp"
#include "vornel/tools/ooxml_order.hpp"

namespace vornel::engine::writer {

namespace {

using tools::ooxml_order::PPR_SEQ;
constexpr std::string_view STYLES = "word/styles.xml";

bool has_key(const OJson& params, std::string_view key) { return params.is_object() && params.contains(key); }

// Present and not null.
const OJson* value_of(const OJson& params, std::string_view key) { return first_param(params, {key}); }

// The first w:style with exactly that id; null when none (or a non-text id).
Element find_style(Element styles_root, const OJson& style_id) {
  if (!style_id.is_string()) return {};
  const auto& id = style_id.get_ref<const std::string&>();
  for (Element style : styles_root.children(W, "style")) {
    if (style.get(W, "styleId") == id) return style;
  }
  return {};
}

// The style's w:pPr or w:rPr, created at its place among the style's
// children when missing: a pPr before the first rPr or table property, an
// rPr before the first table property.
Element style_props(Element style, std::string_view local) {
  if (Element found = style.child(W, local)) return found;
  static constexpr std::array<std::string_view, 5> AFTER_PPR = {"rPr", "tblPr", "trPr", "tcPr", "tblStylePr"};
  const auto after = local == "pPr" ? std::span<const std::string_view>(AFTER_PPR)
                                    : std::span<const std::string_view>(AFTER_PPR).subspan(1);
  Element fresh = style.document()->make(W, local);
  for (Element child : style.children()) {
    if (child.ns() == W && std::find(after.begin(), after.end(), child.local()) != after.end()) {
      style.insert_before(child, fresh);
      return fresh;
    }
  }
  style.append(fresh);
  return fresh;
}

// A new child of that name in place of the old one, at its schema position.
Element fresh_ppr_child(Element ppr, std::string_view local) {
  if (Element old = ppr.child(W, local)) old.remove();
  Element fresh = ppr.document()->make(W, local);
  tools::ooxml_order::insert_ordered(ppr, fresh, PPR_SEQ);
  return fresh;
}
Element fresh_rpr_child(Element rpr, std::string_view local) {
  if (Element old = rpr.child(W, local)) old.remove();
  Element fresh = rpr.document()->make(W, local);
  insert_in_rpr(rpr, fresh);
  return fresh;
}

void set_style(PackageContext& package, OJson& params) {
  const OJson& style_id = required_param(params, "style_id");
  auto doc = package.parse(STYLES);
  Element style = find_style(doc.root(), style_id);
  if (style) {
    const auto any = [&](std::initializer_list<std::string_view> keys) {
      return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return has_key(params, k); });
    };
    // 1. Run properties.
    if (any({"font_eastAsia", "font_ascii", "font_hAnsi", "font_size_pt", "bold"})) {
      Element rpr = style_props(style, "rPr");
      if (any({"font_eastAsia", "font_ascii", "font_hAnsi"})) {
        Element fonts = ensure_rfonts(rpr);
        const OJson* ascii = value_of(params, "font_ascii");
        const OJson* h_ansi = value_of(params, "font_hAnsi");
        const OJson* east_asia = value_of(params, "font_eastAsia");
        if (ascii) set_font_slot(fonts, "ascii", to_text(*ascii));
        if (h_ansi || ascii) set_font_slot(fonts, "hAnsi", to_text(h_ansi ? *h_ansi : *ascii));
        if (east_asia) set_font_slot(fonts, "eastAsia", to_text(*east_asia));
      }
      if (const OJson* pt = value_of(params, "font_size_pt")) {
        const std::string val = half_points_text(*pt);
        fresh_rpr_child(rpr, "sz").set(W, "val", val);
        fresh_rpr_child(rpr, "szCs").set(W, "val", val);
      }
      if (const OJson* bold = value_of(params, "bold")) {
        // An explicit off, so that a bold base style does not show through.
        Element b = fresh_rpr_child(rpr, "b");
        if (!truthy(*bold)) b.set(W, "val", "0");
      }
    }
    // 2. Paragraph properties.
    if (any({"alignment", "before_lines", "after_lines", "before_twips", "after_twips", "line", "lineRule",
             "ind_first_line_chars"})) {
      Element ppr = style_props(style, "pPr");
      if (const OJson* jc = value_of(params, "alignment")) fresh_ppr_child(ppr, "jc").set(W, "val", to_text(*jc));
      if (const OJson* chars = value_of(params, "ind_first_line_chars")) {
        fresh_ppr_child(ppr, "ind").set(W, "firstLineChars", std::to_string(to_int(*chars)));
      }
      if (any({"before_lines", "after_lines", "before_twips", "after_twips", "line", "lineRule"})) {
        if (Element old = ppr.child(W, "spacing")) old.remove();
        std::vector<std::pair<std::string_view, std::string>> attrs;
        for (const auto& [key, attr] : std::array<std::pair<std::string_view, std::string_view>, 5>{
                 {{"before_lines", "beforeLines"}, {"after_lines", "afterLines"}, {"before_twips", "before"},
                  {"after_twips", "after"}, {"line", "line"}}}) {
          if (const OJson* v = value_of(params, key)) attrs.emplace_back(attr, std::to_string(to_int(*v)));
        }
        if (const OJson* rule = value_of(params, "lineRule")) attrs.emplace_back("lineRule", to_text(*rule));
        if (!attrs.empty()) {
          Element spacing = fresh_ppr_child(ppr, "spacing");
          for (const auto& [attr, val] : attrs) spacing.set(W, attr, val);
        }
      }
    }
    // 3. Indents, only when there is a value to write.
    std::vector<std::pair<std::string_view, std::string>> indents;
    for (const auto& [key, attr] : std::array<std::pair<std::string_view, std::string_view>, 3>{
             {{"left_indent", "left"}, {"right_indent", "right"}, {"first_line_indent", "firstLine"}}}) {
      if (const OJson* v = value_of(params, key)) indents.emplace_back(attr, std::to_string(to_int(*v)));
    }
    if (!indents.empty()) {
      Element ind = fresh_ppr_child(style_props(style, "pPr"), "ind");
      for (const auto& [attr, val] : indents) ind.set(W, attr, val);
    }
  }
  package.write_xml(STYLES, doc);
}

void set_body_font_ascii(PackageContext& package, OJson& params) {
  const OJson& style_id = required_param(params, "style_id");
  const std::string font = to_text(required_param(params, "font_ascii"));
  auto doc = package.parse(STYLES);
  if (Element style = find_style(doc.root(), style_id)) {
    Element fonts = ensure_rfonts(style_props(style, "rPr"));
    set_font_slot(fonts, "ascii", font);
    if (fonts.get(W, "hAnsi").value_or("").empty()) set_font_slot(fonts, "hAnsi", font);
  }
  package.write_xml(STYLES, doc);
}

// Style ids of heading styles: named "heading 1".."heading 9" (or 标题 N),
// with an outline level of their own, or based on such a style.
std::set<std::string, std::less<>> heading_styles(Element styles_root) {
  static const base::regex::Regex heading_name(R"(^(?:heading|标题)\s*[1-9]$)", base::regex::IGNORECASE);
  std::set<std::string, std::less<>> out;
  std::map<std::string, std::string> based_on;
  for (Element style : styles_root.children(W, "style")) {
    if (style.get(W, "type").value_or("paragraph") != "paragraph") continue;
    const std::string id = style.get(W, "styleId").value_or("");
    const std::string name = style.child(W, "name").get(W, "val").value_or("");
    const auto level = style.child(W, "pPr").child(W, "outlineLvl").get(W, "val");
    const bool outline = level && level != "9";
    if (heading_name.contains(name) || outline) out.insert(id);
    if (auto parent = style.child(W, "basedOn").get(W, "val")) based_on[id] = *parent;
  }
  for (const auto& [id, parent] : based_on) {
    std::string cur = parent;
    for (int depth = 0; depth < 32 && !cur.empty() && !out.count(id); ++depth) {
      if (out.count(cur)) out.insert(id);
      auto it = based_on.find(cur);
      cur = it == based_on.end() ? "" : it->second;
    }
  }
  return out;
}

void strip_style_numbering(PackageContext& package, OJson& /*params*/) {
  // Only heading numbering goes: bullet lists, numbered reference lists and
  // the old properties of tracked changes keep theirs.
  std::set<std::string, std::less<>> headings;
  std::optional<base::xml::Document> styles;
  if (package.contains(STYLES)) {
    styles = package.parse(STYLES);
    headings = heading_styles(styles->root());
    for (Element style : styles->root().children(W, "style")) {
      if (!headings.count(style.get(W, "styleId").value_or(""))) continue;
      for (Element num : style.child(W, "pPr").children(W, "numPr")) num.remove();
    }
  }
  std::optional<base::xml::Document> doc;
  if (package.contains("word/document.xml")) {
    doc = package.parse("word/document.xml");
    for (Element p : doc->root().descendants(W, "p")) {
      Element ppr = p.child(W, "pPr");
      const auto level = ppr.child(W, "outlineLvl").get(W, "val");
      const bool heading = headings.count(ppr.child(W, "pStyle").get(W, "val").value_or("")) || (level && level != "9");
      if (!heading) continue;
      for (Element num : ppr.children(W, "numPr")) num.remove();
    }
  }
  if (styles) package.write_xml(STYLES, *styles);
  if (doc) package.write_xml("word/document.xml", *doc);
}

}  // namespace

void register_style_handlers(HandlerTable& table) {
  table.add("set_body_font_ascii", set_body_font_ascii);
  table.add("set_style", set_style);
  table.add("strip_style_numbering", strip_style_numbering);
}

}  // namespace vornel::engine::writer
