#include "vornel/engine/spec_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/ir/ooxml_format.hpp"

namespace vornel::engine::spec_reader {

namespace fs = std::filesystem;
using base::xml::Document;
using base::xml::Element;
using ir::ooxml_format::on_off;

namespace detail {

void Warnings::add(std::string_view what) {
  items.push_back(part.empty() ? std::string(what) : part + ": " + std::string(what));
}

}  // namespace detail

namespace {

using detail::Warnings;

std::optional<std::string> attr(Element el, std::string_view local) {
  if (!el) return std::nullopt;
  return el.get(W, local);
}

// An attribute that is present and not empty.
std::optional<std::string> filled(Element el, std::string_view local) {
  auto v = attr(el, local);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// The attribute as a whole number; empty when absent. A value that is no
// number is skipped with a warning: one odd attribute must not lose the
// template.
std::optional<std::int64_t> int_value(Element el, std::string_view local, const std::optional<std::string>& value,
                                      Warnings& warnings) {
  if (!value) return std::nullopt;
  if (auto n = base::py::parse_int(*value)) return n;
  warnings.add("w:" + std::string(el.local()) + " w:" + std::string(local) + " is not a whole number (" +
               base::py::repr_str(*value) + "), skipped");
  return std::nullopt;
}

// The attribute as a whole number when present and not empty.
std::optional<std::int64_t> int_attr(Element el, std::string_view local, Warnings& warnings) {
  return int_value(el, local, filled(el, local), warnings);
}

// An attribute the element must carry to mean anything (w:sz, w:outlineLvl):
// a missing value is reported like a bad one.
std::optional<std::int64_t> required_int(Element el, std::string_view local, Warnings& warnings) {
  auto v = attr(el, local);
  if (!v) {
    warnings.add("w:" + std::string(el.local()) + " without w:" + std::string(local) + ", skipped");
    return std::nullopt;
  }
  return int_value(el, local, v, warnings);
}

std::optional<std::string_view> outline_key(std::int64_t level) {
  for (const auto& [lvl, key] : OUTLINE_TO_KEY) {
    if (lvl == level) return key;
  }
  return std::nullopt;
}

std::optional<std::string_view> heading_key_by_name(std::string_view lowered) {
  for (const auto& [name, key] : HEADING_STYLE_NAMES) {
    if (name == lowered) return key;
  }
  return std::nullopt;
}

std::optional<int> toc_level(std::string_view name) {
  for (const auto& [id, level] : TOC_STYLE_IDS) {
    if (id == name) return level;
  }
  return std::nullopt;
}

// The value of a direct child's w:val; empty text when either is missing.
std::string child_val(Element parent, std::string_view local) {
  return attr(parent.child(W, local), "val").value_or("");
}

bool has_value(const OJson& mapping, std::string_view key) {
  auto it = mapping.find(std::string(key));
  return it != mapping.end() && !it->is_null();
}

// Adds each non-null value of `from` whose key `into` lacks.
void fill_gaps(OJson& into, const OJson& from) {
  for (const auto& [key, value] : from.items()) {
    if (!value.is_null() && !into.contains(key)) into[key] = value;
  }
}

// Parses one part, naming it in the parser's error.
Document parse_part(std::string_view bytes, std::string_view name) { return Document::parse(bytes, name); }

}  // namespace

namespace detail {

// ---------------------------------------------------------------------------
// One format
// ---------------------------------------------------------------------------

OJson read_format(Element ppr, Element rpr, Warnings& warnings) {
  OJson fmt = OJson::object();
  if (ppr) {
    if (Element jc = ppr.child(W, "jc")) fmt["alignment"] = attr(jc, "val").value_or("left");
    if (Element spacing = ppr.child(W, "spacing")) {
      if (auto v = int_attr(spacing, "before", warnings)) fmt["before_twips"] = *v;
      if (auto v = int_attr(spacing, "after", warnings)) fmt["after_twips"] = *v;
      if (auto v = int_attr(spacing, "beforeLines", warnings)) fmt["before_lines"] = static_cast<double>(*v) / 100.0;
      if (auto v = int_attr(spacing, "afterLines", warnings)) fmt["after_lines"] = static_cast<double>(*v) / 100.0;
      // The line value means nothing without its rule, so the two travel
      // together, the rule null when Word leaves it to its default.
      if (auto v = int_attr(spacing, "line", warnings)) {
        fmt["line"] = *v;
        auto rule = attr(spacing, "lineRule");
        fmt["lineRule"] = rule ? OJson(*rule) : OJson(nullptr);
      }
    }
    if (Element ind = ppr.child(W, "ind")) {
      if (auto v = int_attr(ind, "firstLine", warnings)) fmt["first_line_indent"] = *v;
      if (auto v = int_attr(ind, "left", warnings)) fmt["left_indent"] = *v;
      if (auto v = int_attr(ind, "right", warnings)) fmt["right_indent"] = *v;
    }
    if (Element outline = ppr.child(W, "outlineLvl")) {
      if (auto v = required_int(outline, "val", warnings)) fmt["outline_level"] = *v;
    }
  }
  if (rpr) {
    if (Element fonts = rpr.child(W, "rFonts")) {
      if (auto v = filled(fonts, "eastAsia")) fmt["font_east"] = *v;
      if (auto v = filled(fonts, "ascii")) fmt["font_ascii"] = *v;
      if (auto v = filled(fonts, "hAnsi")) fmt["font_hAnsi"] = *v;
    }
    if (Element sz = rpr.child(W, "sz")) {
      if (auto v = required_int(sz, "val", warnings)) fmt["font_size_pt"] = static_cast<double>(*v) / 2.0;
    }
    if (Element b = rpr.child(W, "b")) fmt["bold"] = on_off(attr(b, "val"), true);
    if (Element i = rpr.child(W, "i")) fmt["italic"] = on_off(attr(i, "val"), true);
    if (Element color = rpr.child(W, "color")) {
      auto v = filled(color, "val");
      if (v && base::text::ascii_lower(*v) != "auto") fmt["color"] = *v;
    }
  }
  return fmt;
}

// ---------------------------------------------------------------------------
// Table-of-contents styles
// ---------------------------------------------------------------------------

OJson merge_style_chain(const std::string& style_id, const std::map<std::string, Element>& style_map,
                        const OJson& leaf_fmt, Warnings& warnings) {
  OJson merged = leaf_fmt;
  std::set<std::string> visited = {style_id};
  std::string current = style_id;
  for (int step = 0; step < 10; ++step) {
    auto it = style_map.find(current);
    if (it == style_map.end()) break;
    Element based_on = it->second.child(W, "basedOn");
    if (!based_on) break;
    auto parent = filled(based_on, "val");
    if (!parent || visited.count(*parent)) break;
    visited.insert(*parent);
    auto pit = style_map.find(*parent);
    if (pit == style_map.end()) break;
    const OJson parent_fmt = read_format(pit->second.child(W, "pPr"), pit->second.child(W, "rPr"), warnings);
    // A key the nearer style holds wins, even a null lineRule.
    for (const auto& [key, value] : parent_fmt.items()) {
      if (!merged.contains(key)) merged[key] = value;
    }
    current = *parent;
  }
  return merged;
}

OJson parse_toc_styles(std::string_view styles_xml, Warnings& warnings) {
  Document doc = parse_part(styles_xml, "word/styles.xml");
  const std::vector<Element> styles = doc.root().descendants(W, "style");
  std::map<std::string, Element> style_map;
  for (Element style : styles) {
    if (auto id = filled(style, "styleId")) style_map[*id] = style;
  }

  OJson result = OJson::object();
  OJson parents = OJson::object();
  for (Element style : styles) {
    const std::string id = attr(style, "styleId").value_or("");
    const std::string name = child_val(style, "name");
    // The id decides first: a style whose id says TOC2 is level 2 whatever
    // its (possibly translated) name says.
    auto level = toc_level(id);
    if (!level) level = toc_level(name);
    if (!level) continue;
    const std::string key = "TOC" + std::to_string(*level);
    const OJson fmt = read_format(style.child(W, "pPr"), style.child(W, "rPr"), warnings);
    if (auto parent = filled(style.child(W, "basedOn"), "val")) parents[key] = *parent;
    result[key] = merge_style_chain(id, style_map, fmt, warnings);
  }
  if (!parents.empty()) result["_basedOn"] = parents;
  return result;
}

// ---------------------------------------------------------------------------
// Headings and body
// ---------------------------------------------------------------------------

void extract_heading_from_styles(Element styles_root, OJson& rules, Warnings& warnings) {
  for (Element style : styles_root.descendants(W, "style")) {
    const std::string style_id = attr(style, "styleId").value_or("");
    Element ppr = style.child(W, "pPr");
    Element rpr = style.child(W, "rPr");

    // An outline level 0-2 decides over the name; the id serves where the
    // name is missing or localised beyond the table.
    std::optional<std::string_view> key;
    if (Element outline = ppr ? ppr.child(W, "outlineLvl") : Element()) {
      if (auto level = required_int(outline, "val", warnings)) key = outline_key(*level);
    }
    if (!key) key = heading_key_by_name(base::text::lower(child_val(style, "name")));
    if (!key) key = heading_key_by_name(base::text::lower(style_id));
    if (!key) continue;

    OJson fmt = read_format(ppr, rpr, warnings);
    const std::string k(*key);
    if (!rules.contains(k) || rules[k].empty()) {
      rules[k] = std::move(fmt);
    } else {
      fill_gaps(rules[k], fmt);
    }
  }
}

void extract_body_from_styles(Element styles_root, OJson& rules, Warnings& warnings) {
  const std::vector<Element> styles = styles_root.descendants(W, "style");
  auto take = [&](Element style, std::string style_id) {
    rules["body"] = read_format(style.child(W, "pPr"), style.child(W, "rPr"), warnings);
    rules["body_style_id"] = std::move(style_id);
  };

  // Word writes the default flag as "1" but also "true" or "on"; all mean on.
  for (Element style : styles) {
    auto is_default = attr(style, "default");
    if (attr(style, "type") == "paragraph" && is_default && on_off(is_default, false)) {
      auto id = filled(style, "styleId");
      take(style, id ? *id : "Normal");
      return;
    }
  }
  for (Element style : styles) {
    if (attr(style, "styleId") == "Normal" && attr(style, "type") == "paragraph") {
      take(style, "Normal");
      return;
    }
  }
  if (rules.contains("body")) return;
  Element defaults = styles_root.child(W, "docDefaults");
  Element rpr_default = defaults ? defaults.child(W, "rPrDefault") : Element();
  Element rpr = rpr_default ? rpr_default.child(W, "rPr") : Element();
  if (rpr) rules["body"] = read_format(Element(), rpr, warnings);
}

std::optional<std::size_t> pick_best_format(std::vector<OJson>& fmts) {
  if (fmts.empty()) return std::nullopt;
  auto text_of = [](const OJson& fmt, const char* key) {
    auto it = fmt.find(key);
    if (it == fmt.end() || !it->is_string()) return std::string();
    return base::text::lower(it->get<std::string>());
  };
  auto size_of = [](const OJson& fmt) {
    auto it = fmt.find("font_size_pt");
    return it != fmt.end() && it->is_number() ? it->get<double>() : 0.0;
  };

  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < fmts.size(); ++i) {
    const std::string east = text_of(fmts[i], "font_east");
    const std::string ascii = text_of(fmts[i], "font_ascii");
    const double size = size_of(fmts[i]);
    const std::string align = fmts[i].contains("alignment") && fmts[i]["alignment"].is_string()
                                  ? fmts[i]["alignment"].get<std::string>()
                                  : std::string();
    // Templates write their instructions to the author in 楷体: such a
    // paragraph shows how to fill in, not how a heading looks.
    if (base::text::contains(east, "楷体") || base::text::contains(ascii, "楷体")) continue;
    // A small distributed 宋体 line without an East Asian font is a contents
    // entry that carries the heading's outline level.
    if (east.empty() && !ascii.empty() && base::text::contains(ascii, "宋体") && align == "distribute" && size <= 12)
      continue;
    candidates.push_back(i);
  }
  auto larger = [&](std::size_t a, std::size_t b) { return size_of(fmts[a]) > size_of(fmts[b]); };
  if (candidates.empty()) {
    // Every sample was dropped: take them all, and let the spacing pick walk
    // them in the same largest-first order.
    std::stable_sort(fmts.begin(), fmts.end(),
                     [&](const OJson& a, const OJson& b) { return size_of(a) > size_of(b); });
    return 0;
  }
  std::stable_sort(candidates.begin(), candidates.end(), larger);
  return candidates.front();
}

std::optional<OJson> pick_best_spacing(const std::vector<OJson>& fmts) {
  OJson spacing = OJson::object();
  for (std::string_view key : SPACING_KEYS) {
    for (const OJson& fmt : fmts) {
      if (has_value(fmt, key)) {
        spacing[std::string(key)] = fmt[std::string(key)];
        break;
      }
    }
  }
  if (spacing.empty()) return std::nullopt;
  return spacing;
}

void extract_heading_from_document(Element doc_root, OJson& rules, Warnings& warnings) {
  // Samples per outline level, levels in order of first appearance.
  std::vector<std::pair<std::int64_t, std::vector<OJson>>> level_formats;
  for (Element p : doc_root.descendants(W, "p")) {
    Element ppr = p.child(W, "pPr");
    Element outline = ppr ? ppr.child(W, "outlineLvl") : Element();
    if (!outline) continue;
    // Only a paragraph's own outline level makes it a sample: one that is a
    // heading through its style alone is already in the style's entry.
    auto level = required_int(outline, "val", warnings);
    if (!level || !outline_key(*level)) continue;
    Element rpr;
    for (Element r : p.descendants(W, "r")) {
      if ((rpr = r.child(W, "rPr"))) break;
    }
    auto it = std::find_if(level_formats.begin(), level_formats.end(),
                           [&](const auto& entry) { return entry.first == *level; });
    if (it == level_formats.end()) {
      level_formats.emplace_back(*level, std::vector<OJson>{});
      it = std::prev(level_formats.end());
    }
    it->second.push_back(read_format(ppr, rpr, warnings));
  }

  for (auto& [level, fmts] : level_formats) {
    const std::string key(*outline_key(level));
    const auto font_index = pick_best_format(fmts);
    const auto spacing = pick_best_spacing(fmts);
    OJson merged = OJson::object();
    if (font_index) merged = fmts[*font_index];
    if (spacing) merged.update(*spacing);
    if (merged.empty()) continue;
    if (!rules.contains(key)) {
      rules[key] = std::move(merged);
      continue;
    }
    // What the template's own headings show beats what their style says.
    for (const auto& [k, v] : merged.items()) {
      if (!v.is_null()) rules[key][k] = v;
    }
  }

  for (const char* key : {"h1", "h2", "h3"}) {
    if (rules.contains(key) && rules[key].empty()) rules.erase(key);
  }
}

// ---------------------------------------------------------------------------
// Headers, footers and sections
// ---------------------------------------------------------------------------

std::optional<std::string> resolve_part_file(const std::optional<std::string>& doc_xml,
                                             const std::optional<std::string>& rels_xml, std::string_view ref_tag,
                                             const std::map<std::string, std::string>& part_xmls) {
  auto smallest = [&]() -> std::optional<std::string> {
    if (part_xmls.empty()) return std::nullopt;
    return part_xmls.begin()->first;  // std::map orders UTF-8 names by code point
  };
  if (!doc_xml) return smallest();

  // The default reference is the one every ordinary page shows, so it speaks
  // for the template; a section with only a first-page or even-page one
  // (often the cover) is the fallback.
  Document doc = parse_part(*doc_xml, "word/document.xml");
  Element chosen;
  Element first_found;
  for (Element sect : doc.root().descendants(W, "sectPr")) {
    for (Element ref : sect.children(W, ref_tag)) {
      if (!first_found) first_found = ref;
      const auto type = attr(ref, "type");
      if (!type || *type == "default") {
        chosen = ref;
        break;
      }
    }
    if (chosen) break;
  }
  if (!chosen) chosen = first_found;
  if (!chosen) return smallest();
  const auto rid = chosen.get(R, "id");
  if (!rid || !rels_xml) return smallest();

  Document rels = parse_part(*rels_xml, "word/_rels/document.xml.rels");
  for (Element rel : rels.root().children()) {
    if (rel.get("Id") == *rid) return "word/" + rel.get("Target").value_or("");
  }
  return smallest();
}

OJson parse_header_footer_xml(std::string_view xml_bytes, Warnings& warnings) {
  Document doc = parse_part(xml_bytes, warnings.part);
  OJson fmt = OJson::object();
  const std::vector<Element> paragraphs = doc.root().descendants(W, "p");
  if (paragraphs.empty()) return fmt;
  Element p = paragraphs.front();

  if (Element ppr = p.child(W, "pPr")) {
    if (Element jc = ppr.child(W, "jc")) {
      auto v = attr(jc, "val");
      fmt["alignment"] = v ? OJson(*v) : OJson(nullptr);
    }
    if (Element pbdr = ppr.child(W, "pBdr")) {
      OJson borders = OJson::object();
      for (const char* side : {"top", "bottom", "left", "right"}) {
        Element edge = pbdr.child(W, side);
        if (!edge) continue;
        const std::string style = attr(edge, "val").value_or("nil");
        if (style == "nil" || style == "none" || style.empty()) continue;
        const auto sz = int_value(edge, "sz", attr(edge, "sz"), warnings);
        borders[side] = OJson{{"val", style}, {"sz", sz.value_or(0)}, {"color", attr(edge, "color").value_or("auto")}};
      }
      if (!borders.empty()) fmt["borders"] = borders;
    }
  }

  // Each property comes from the first run that states it.
  for (Element r : p.descendants(W, "r")) {
    Element rpr = r.child(W, "rPr");
    if (!rpr) continue;
    if (Element fonts = rpr.child(W, "rFonts")) {
      if (!fmt.contains("font_east")) {
        if (auto v = filled(fonts, "eastAsia")) fmt["font_east"] = *v;
      }
      if (!fmt.contains("font_ascii")) {
        if (auto v = filled(fonts, "ascii")) fmt["font_ascii"] = *v;
      }
    }
    if (Element sz = rpr.child(W, "sz"); sz && !fmt.contains("font_size_pt")) {
      if (auto v = required_int(sz, "val", warnings)) fmt["font_size_pt"] = static_cast<double>(*v) / 2.0;
    }
    if (Element b = rpr.child(W, "b"); b && !fmt.contains("bold")) fmt["bold"] = on_off(attr(b, "val"), true);
  }
  return fmt;
}

void collect_footer_items(Element element, std::vector<FooterItem>& items) {
  auto visit = [&](Element el) {
    const std::string_view name = el.local();
    if (name == "t") {
      items.emplace_back("text", el.text());
      return false;
    }
    if (name == "fldChar") {
      const auto type = attr(el, "fldCharType");
      if (type == "begin") items.emplace_back("field_begin", "");
      if (type == "separate") items.emplace_back("field_separate", "");
      if (type == "end") items.emplace_back("field_end", "");
      return false;
    }
    if (name == "instrText") {
      items.emplace_back("instrText", el.text());
      return false;
    }
    return true;
  };
  if (!element || !visit(element)) return;
  element.walk(visit);
}

std::optional<std::string> detect_page_number_format(std::string_view footer_xml) {
  Document doc = parse_part(footer_xml, "footer");
  std::vector<FooterItem> items;
  collect_footer_items(doc.root(), items);
  if (items.empty()) return std::nullopt;

  // The page field becomes one marker; its instructions and the digits Word
  // cached as its result never reach the pattern.
  static const std::string PAGE = "{PAGE}";
  std::vector<std::string> sequence;
  for (std::size_t i = 0; i < items.size();) {
    const auto& [kind, value] = items[i];
    if (kind == "field_begin") {
      bool has_page = false;
      std::size_t j = i + 1;
      for (; j < items.size(); ++j) {
        if (items[j].first == "instrText" && base::text::contains(base::text::upper(items[j].second), "PAGE")) {
          has_page = true;
        } else if (items[j].first == "field_end") {
          break;
        }
      }
      if (has_page) sequence.push_back(PAGE);
      i = j + 1;
      continue;
    }
    if (kind == "text") {
      std::string trimmed = base::text::strip(value);
      if (!trimmed.empty()) sequence.push_back(std::move(trimmed));
    }
    ++i;
  }

  auto first = std::find(sequence.begin(), sequence.end(), PAGE);
  if (first == sequence.end()) return std::nullopt;
  auto last = std::find(sequence.rbegin(), sequence.rend(), PAGE).base() - 1;
  const std::vector<std::string> before_items(sequence.begin(), first);
  const std::vector<std::string> after_items(last + 1, sequence.end());
  auto concat = [](auto begin, auto end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += *it;
    return base::text::strip(out);
  };
  std::string before_text = concat(before_items.begin(), before_items.end());
  std::string after_text = concat(after_items.begin(), after_items.end());

  // "第", "页" then the field: the closing word belongs after the number.
  if (!before_text.empty() && after_text.empty() && before_items.size() >= 2) {
    std::string potential_after = base::text::strip(before_items.back());
    std::string potential_before = concat(before_items.begin(), before_items.end() - 1);
    static const std::array<std::string_view, 5> CLOSERS = {"页", "）", ")", ".", "】"};
    if (std::find(CLOSERS.begin(), CLOSERS.end(), potential_after) != CLOSERS.end()) {
      before_text = std::move(potential_before);
      after_text = std::move(potential_after);
    }
  }
  return before_text + PAGE + after_text;
}

std::optional<OJson> extract_header_format(const std::optional<std::string>& doc_xml,
                                           const std::optional<std::string>& rels_xml,
                                           const std::map<std::string, std::string>& header_xmls,
                                           Warnings& warnings) {
  auto name = resolve_part_file(doc_xml, rels_xml, "headerReference", header_xmls);
  if (!name) return std::nullopt;
  auto it = header_xmls.find(*name);
  if (it == header_xmls.end()) return std::nullopt;
  warnings.part = *name;
  return parse_header_footer_xml(it->second, warnings);
}

std::optional<OJson> extract_footer_format(const std::optional<std::string>& doc_xml,
                                           const std::optional<std::string>& rels_xml,
                                           const std::map<std::string, std::string>& footer_xmls,
                                           Warnings& warnings) {
  auto name = resolve_part_file(doc_xml, rels_xml, "footerReference", footer_xmls);
  if (!name) return std::nullopt;
  auto it = footer_xmls.find(*name);
  if (it == footer_xmls.end()) return std::nullopt;
  warnings.part = *name;
  OJson fmt = parse_header_footer_xml(it->second, warnings);
  if (auto pattern = detect_page_number_format(it->second)) fmt["page_number_format"] = *pattern;
  return fmt;
}

void extract_section_info(Element doc_root, OJson& rules, Warnings& warnings) {
  const std::vector<Element> sections = doc_root.descendants(W, "sectPr");
  if (sections.empty()) return;
  Element sect = sections.front();

  if (Element type = sect.child(W, "type")) {
    auto v = attr(type, "val");
    rules["section_break"] = v ? OJson(*v) : OJson(nullptr);
  } else {
    rules["section_break"] = "nextPage";
  }

  if (Element margins = sect.child(W, "pgMar")) {
    OJson page = OJson::object();
    for (const char* side : {"top", "bottom", "left", "right", "header", "footer"}) {
      if (auto v = int_value(margins, side, attr(margins, side), warnings)) page[side] = *v;
    }
    if (!page.empty()) rules["page"] = page;
  }
  if (Element size = sect.child(W, "pgSz")) {
    OJson page = rules.contains("page") ? rules["page"] : OJson::object();
    if (auto v = int_attr(size, "w", warnings)) page["width"] = *v;
    if (auto v = int_attr(size, "h", warnings)) page["height"] = *v;
    if (!page.empty()) rules["page"] = page;
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------

OJson read_spec_v2(const fs::path& spec_path, std::vector<std::string>* warnings_out) {
  using namespace detail;
  OJson rules = OJson::object();
  std::error_code ec;
  if (spec_path.empty() || !fs::exists(spec_path, ec)) return rules;

  // 1. Every part this reader needs, read whole; the package is not touched
  //    again.
  const base::zip::Archive archive = base::zip::Archive::open(spec_path);
  const std::optional<std::string> styles_xml = archive.read("word/styles.xml");
  const std::optional<std::string> doc_xml = archive.read("word/document.xml");
  const std::optional<std::string> rels_xml = archive.read("word/_rels/document.xml.rels");
  std::map<std::string, std::string> header_xmls;
  std::map<std::string, std::string> footer_xmls;
  for (const base::zip::Entry& entry : archive.entries()) {
    const std::string& name = entry.name;
    if (!base::text::ends_with(name, ".xml")) continue;
    if (base::text::starts_with(name, "word/header")) {
      header_xmls[name] = archive.read(entry);
    } else if (base::text::starts_with(name, "word/footer")) {
      footer_xmls[name] = archive.read(entry);
    }
  }

  Warnings warnings;
  // 2. Headings and body from the styles, then the template's own headings
  //    over them, and the first section.
  if (styles_xml) {
    warnings.part = "word/styles.xml";
    Document styles = parse_part(*styles_xml, warnings.part);
    extract_heading_from_styles(styles.root(), rules, warnings);
    extract_body_from_styles(styles.root(), rules, warnings);
  }
  if (doc_xml) {
    warnings.part = "word/document.xml";
    Document doc = parse_part(*doc_xml, warnings.part);
    extract_heading_from_document(doc.root(), rules, warnings);
    extract_section_info(doc.root(), rules, warnings);
  }

  // 3. Header and footer, each only when the document can point at one.
  std::optional<OJson> header;
  std::optional<OJson> footer;
  if (rels_xml && !header_xmls.empty()) header = extract_header_format(doc_xml, rels_xml, header_xmls, warnings);
  if (rels_xml && !footer_xmls.empty()) footer = extract_footer_format(doc_xml, rels_xml, footer_xmls, warnings);
  rules["header_format"] = header ? *header : OJson(nullptr);
  rules["footer_format"] = footer ? *footer : OJson(nullptr);

  // 4. Table-of-contents styles.
  warnings.part = "word/styles.xml";
  rules["toc_styles"] = styles_xml ? parse_toc_styles(*styles_xml, warnings) : OJson::object();

  // The styles part is read by two passes; report each skipped value once.
  std::vector<std::string> unique;
  for (auto& item : warnings.items) {
    if (std::find(unique.begin(), unique.end(), item) == unique.end()) unique.push_back(std::move(item));
  }
  warnings.items = std::move(unique);
  if (!warnings.items.empty()) {
    std::clog << "[spec_reader] " << spec_path.string() << ": skipped " << warnings.items.size()
              << " unreadable value(s), first: " << warnings.items.front() << '\n';
  }
  if (warnings_out) {
    warnings_out->insert(warnings_out->end(), warnings.items.begin(), warnings.items.end());
  }
  return rules;
}

}  // namespace vornel::engine::spec_reader
