// Checks of the style, body font, section, margin, paragraph spacing and list
// numbering steps.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/engine/fixer.hpp"
#include "vornel/engine/writer_frame.hpp"
#include "vornel/ir/ooxml_format.hpp"

namespace vornel::engine::fixer::detail {

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr std::string_view DOCUMENT_PART = "word/document.xml";
constexpr std::string_view STYLES_PART = "word/styles.xml";

// The first w:style with that id; null when none (an id that is no text
// never matches).
Element find_style(Element styles_root, const OJson& style_id) {
  if (!style_id.is_string()) return {};
  for (Element s : styles_root.children(W, "style")) {
    if (s.get(W, "styleId") == style_id.get<std::string>()) return s;
  }
  return {};
}

std::optional<std::string> attr_of(Element el, std::string_view attr) {
  return el ? el.get(W, attr) : std::nullopt;
}

// An attribute equals a parameter only when the parameter is that very text.
bool same(const std::optional<std::string>& attr, const OJson& want) {
  return want.is_string() && attr == want.get<std::string>();
}

void set_actual(FixerDiagnostic& f, const std::optional<std::string>& attr) {
  if (attr) f.actual = OJson(*attr);
}

// A list position: a whole number (or its text); negative counts from the
// end. Empty when at or past the end; throws below minus the count or for
// anything that is no whole number.
std::optional<Element> pick(const std::vector<Element>& list, const OJson& index) {
  if (index.is_number_float() && index.get<double>() != static_cast<double>(static_cast<std::int64_t>(index.get<double>()))) {
    throw std::invalid_argument("index is not an integer: " + base::py::repr(index));
  }
  return writer::element_at(list, writer::to_int(index));
}

std::string whole_text(const OJson& value) { return std::to_string(writer::to_int(value)); }

Findings body_font_ascii(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& style_id = required(params, "style_id");
  const OJson& font_ascii = required(params, "font_ascii");
  const Element style = find_style(get_xml(STYLES_PART), style_id);
  const std::string id = shown(style_id);
  if (!style) {
    auto f = finding("STYLE_NOT_APPLIED", idx, ERROR, "未找到样式 '" + id + "'",
                     "样式 ID '" + id + "' 在 styles.xml 中不存在。请确认目标文档使用了该样式，或更换为正确的样式 ID（如 body 常用 'a8' 或 'Normal'）。");
    f.expected = font_ascii;
    f.actual = "样式不存在";
    return {f};
  }
  const Element rpr = style.child(W, "rPr");
  if (!rpr) {
    auto f = finding("STYLE_NOT_APPLIED", idx, ERROR, "样式 '" + id + "' 无 rPr 元素",
                     "样式 '" + id + "' 缺少 run properties。请检查 styles.xml 中该样式是否被损坏，或在 Word 中重新保存文档。");
    f.expected = OJson{{"ascii", font_ascii}};
    return {f};
  }
  const auto have = attr_of(rpr.child(W, "rFonts"), "ascii");
  if (same(have, font_ascii)) return {};
  auto f = finding("STYLE_NOT_APPLIED", idx, ERROR, "样式 '" + id + "' ascii 期望=" + shown(font_ascii) + " 实际=" + shown(have),
                   "样式 '" + id + "' 西文字体未生效。请确认 set_body_font_ascii action 的 font_ascii 参数正确，或手动在 Word 样式面板中修改。");
  f.expected = font_ascii;
  set_actual(f, have);
  return {f};
}

Findings style(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& style_id = required(params, "style_id");
  const Element st = find_style(get_xml(STYLES_PART), style_id);
  const std::string id = shown(style_id);
  if (!st) {
    auto f = finding("STYLE_NOT_APPLIED", idx, WARNING, "未找到样式 '" + id + "'",
                     "样式 ID '" + id + "' 在 styles.xml 中不存在。请确认该样式 ID 在目标文档的 styles.xml 中已定义，或重新运行 DocDiscover 刷新样式映射。");
    f.expected = style_id;
    f.actual = "样式不存在";
    return {f};
  }
  const Element rpr = st.child(W, "rPr");
  const Element fonts = rpr ? rpr.child(W, "rFonts") : Element();
  Findings out;
  if (const OJson* want = given_param(params, "font_ascii")) {
    const auto have = attr_of(fonts, "ascii");
    if (!same(have, *want)) {
      auto f = finding("STYLE_NOT_APPLIED", idx, ERROR, "样式 '" + id + "' ascii 期望=" + shown(*want) + " 实际=" + shown(have),
                       "样式 '" + id + "' 西文字体未生效。请检查 styles.xml 中该样式的 w:rFonts/@w:ascii 是否正确，或重新运行 set_style action。");
      f.expected = *want;
      set_actual(f, have);
      out.push_back(f);
    }
  }
  if (const OJson* want = given_param(params, "font_eastAsia")) {
    const auto have = attr_of(fonts, "eastAsia");
    if (!same(have, *want)) {
      auto f = finding("STYLE_NOT_APPLIED", idx, ERROR,
                       "样式 '" + id + "' eastAsia 期望=" + shown(*want) + " 实际=" + shown(have),
                       "样式 '" + id + "' 中文字体未生效。请检查 styles.xml 中该样式的 w:rFonts/@w:eastAsia 是否正确，或重新运行 set_style action。");
      f.expected = *want;
      set_actual(f, have);
      out.push_back(f);
    }
  }
  if (const OJson* want = given_param(params, "font_size_pt"); want != nullptr && rpr) {
    const std::string expected = std::to_string(static_cast<std::int64_t>(writer::to_float(*want) * 2));
    const auto have = attr_of(rpr.child(W, "sz"), "val");
    if (have != expected) {
      auto f = finding("STYLE_NOT_APPLIED", idx, WARNING, "样式 '" + id + "' sz 期望=" + expected + " 实际=" + shown(have),
                       "样式 '" + id + "' 字号未生效。请确认 font_size_pt 参数值正确（单位：磅），或手动在 Word 样式面板中调整字号。");
      f.expected = expected;
      set_actual(f, have);
      out.push_back(f);
    }
  }
  if (const OJson* want = given_param(params, "bold")) {
    // Bold by Word's on/off rule: w:b w:val="0" is not bold.
    const Element b = rpr ? rpr.child(W, "b") : Element();
    const bool is_bold = b && ir::ooxml_format::on_off(b.get(W, "val"), true);
    std::optional<bool> wanted;
    if (want->is_boolean()) wanted = want->get<bool>();
    if (want->is_number_integer() && (want->get<std::int64_t>() == 0 || want->get<std::int64_t>() == 1)) {
      wanted = want->get<std::int64_t>() == 1;
    }
    if (wanted != is_bold) {
      auto f = finding("STYLE_NOT_APPLIED", idx, WARNING,
                       "样式 '" + id + "' bold 期望=" + shown(*want) + " 实际=" + (is_bold ? "True" : "False"),
                       "样式 '" + id + "' 加粗属性未生效。请确认 bold 参数是否正确，或手动在 Word 样式面板中设置。");
      f.expected = *want;
      f.actual = is_bold;
      out.push_back(f);
    }
  }
  return out;
}

Findings remove_extra_sectpr(const fs::path&, const OJson&, PartReader& get_xml, std::int64_t idx) {
  const Element body = get_xml(DOCUMENT_PART).child(W, "body");
  if (!body) return {};
  Findings out;
  int count = 0;
  for (Element p : body.children(W, "p")) {
    const Element ppr = p.child(W, "pPr");
    const Element sect = ppr ? ppr.child(W, "sectPr") : Element();
    if (!sect) continue;
    ++count;
    if (attr_of(sect.child(W, "type"), "val").value_or("") != "oddPage") continue;
    auto f = finding("EXTRA_ODDPAGE_SECTPR", idx, ERROR, "段落内仍有 oddPage sectPr (第 " + std::to_string(count) + " 个嵌入)",
                     "oddPage 分节符未被清除。请重新运行 remove_extra_sectpr action，或在 Word 中手动删除该分节符（布局→分隔符→下一页）。");
    f.expected = "已删除";
    f.actual = "oddPage sectPr 残留";
    out.push_back(f);
  }
  if (count > 0 && out.empty()) {
    auto f = finding("EXTRA_ODDPAGE_SECTPR", idx, WARNING, "仍有 " + std::to_string(count) + " 个嵌入 sectPr 未删除",
                     "仍有 " + std::to_string(count) + " 个嵌入段落内的 sectPr 残留。这些分节符可能导致页面布局异常，请在 Word 中手动检查并删除多余分节符。");
    f.expected = 0;
    f.actual = count;
    out.push_back(f);
  }
  return out;
}

Findings insert_section_break(const fs::path&, const OJson&, PartReader& get_xml, std::int64_t idx) {
  Element root;
  try {
    root = get_xml(DOCUMENT_PART);
  } catch (const std::exception& e) {
    return {finding("DOC_UNREADABLE", idx, ERROR, std::string("无法读取 document.xml: ") + e.what())};
  }
  Findings out;
  const auto secs = sections(root);
  for (std::size_t i = 0; i < secs.size(); ++i) {
    std::vector<std::string> missing;
    if (!secs[i].child(W, "pgSz")) missing.emplace_back("pgSz");
    if (!secs[i].child(W, "pgMar")) missing.emplace_back("pgMar");
    if (missing.empty()) continue;
    out.push_back(finding("SECTION_LAYOUT_INCOMPLETE", idx, ERROR,
                          "第 " + std::to_string(i) + " 节缺少 " + base::text::join(missing, "/") + "：分节后版式会跳变",
                          "新节必须复制上一节的 pgSz/pgMar/cols/docGrid 与 header/footer 引用"));
  }
  return out;
}

Findings sectpr_type(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& index = required(params, "section_index");
  const OJson& val = required(params, "val");
  const auto secs = sections(get_xml(DOCUMENT_PART));
  const std::string n = std::to_string(secs.size());
  const auto sect = pick(secs, index);
  if (!sect) {
    auto f = finding("SECTPR_INDEX_OUT_OF_RANGE", idx, ERROR, "section_index=" + shown(index) + " 超出范围 (共 " + n + " 个 sectPr)",
                     "文档只有 " + n + " 个节，section_index 应为 0~" + std::to_string(static_cast<long long>(secs.size()) - 1) +
                         "。请重新运行 DocDiscover 刷新节计数。");
    f.expected = val;
    return {f};
  }
  // A section without w:type starts on a new page: that is Word's default.
  const std::string have = attr_of(sect->child(W, "type"), "val").value_or("nextPage");
  if (same(have, val)) return {};
  auto f = finding("SECTPR_TYPE_MISMATCH", idx, ERROR,
                   "sectPr[" + shown(index) + "] type 期望=" + shown(val) + " 实际=" + have,
                   "节类型未生效。请手动检查 Word 的「页面布局→分隔符」，或重新运行 Writer 的 set_sectpr_type action。");
  f.expected = val;
  f.actual = have;
  return {f};
}

Findings page_margins(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& index = required(params, "section_index");
  const auto secs = sections(get_xml(DOCUMENT_PART));
  const std::string n = std::to_string(secs.size());
  const auto sect = pick(secs, index);
  const std::string i = shown(index);
  const std::string i1 = index.is_number() ? std::to_string(writer::to_int(index) + 1) : i;
  if (!sect) {
    return {finding("PAGE_MARGINS_MISMATCH", idx, ERROR, "section_index " + i + " 超出范围 (共 " + n + " 个 sectPr)",
                    "节索引 " + i + " 超出文档范围。请重新运行 DocDiscover 刷新节计数，确认 fix_plan 中的索引与实际文档一致。")};
  }
  const Element mar = sect->child(W, "pgMar");
  if (!mar) {
    return {finding("PAGE_MARGINS_MISMATCH", idx, ERROR, "sectPr[" + i + "] 中无 pgMar 元素",
                    "第 " + i1 + " 节缺少页边距（pgMar）设置。请运行 set_page_margins action 写入页边距，或在 Word 的「布局→页边距」中设置。")};
  }
  Findings out;
  for (std::string_view key : {"top", "bottom", "left", "right", "header", "footer"}) {
    const OJson* v = given_param(params, key);
    if (v == nullptr) continue;
    const std::string want = whole_text(*v);
    const auto have = mar.get(W, key);
    if (have == want) continue;
    auto f = finding("PAGE_MARGINS_MISMATCH", idx, WARNING,
                     "sectPr[" + i + "] " + std::string(key) + " 期望=" + want + " 实际=" + shown(have),
                     "第 " + i1 + " 节的 " + std::string(key) + " 页边距未生效（期望=" + want + " twips，实际=" + shown(have) +
                         " twips）。请确认 set_page_margins action 参数正确，或手动在 Word 中调整。");
    f.expected = want;
    set_actual(f, have);
    out.push_back(f);
  }
  return out;
}

Findings paragraph_spacing(const fs::path&, const OJson& params, PartReader& get_xml, std::int64_t idx) {
  const OJson& index = required(params, "para_index");
  const Element root = get_xml(DOCUMENT_PART);
  if (!root.child(W, "body")) {
    return {finding("PARA_SPACING_MISMATCH", idx, ERROR, "document.xml 中无 body 元素",
                    "document.xml 结构异常。请检查文档是否损坏，或在 Word 中重新保存。")};
  }
  const auto paragraphs = writer::body_paragraphs(root);
  const std::string i = shown(index);
  const auto p = pick(paragraphs, index);
  if (!p) {
    return {finding("PARA_SPACING_MISMATCH", idx, ERROR,
                    "paragraph index " + i + " 超出范围 (共 " + std::to_string(paragraphs.size()) + " 段)",
                    "段落索引 " + i + " 超出文档范围。请重新运行 DocDiscover 刷新段落计数，确认 fix_plan 中的索引与实际文档一致。")};
  }
  const Element ppr = p->child(W, "pPr");
  if (!ppr) {
    return {finding("PARA_SPACING_MISMATCH", idx, ERROR, "段落 " + i + " 无 pPr 元素",
                    "段落 " + i + " 缺少段落属性（pPr）。该段落可能为空或结构异常，请在 Word 中检查。")};
  }
  const Element spacing = ppr.child(W, "spacing");
  if (!spacing) {
    return {finding("PARA_SPACING_MISMATCH", idx, ERROR, "段落 " + i + " 无 spacing 元素（未设置间距）",
                    "段落 " + i + " 未设置间距属性。请确认 set_paragraph_spacing action 已正确执行，或手动在 Word 段落设置中调整间距。")};
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> ROWS = {{
      {"before_twips", "before"}, {"after_twips", "after"}, {"before_lines", "beforeLines"},
      {"after_lines", "afterLines"}, {"line", "line"}, {"lineRule", "lineRule"}}};
  Findings out;
  for (const auto& [param, attr] : ROWS) {
    const OJson* v = given_param(params, param);
    if (v == nullptr) continue;
    const OJson want = attr == "lineRule" ? *v : OJson(whole_text(*v));
    const auto have = spacing.get(W, attr);
    if (same(have, want)) continue;
    auto f = finding("PARA_SPACING_MISMATCH", idx, WARNING,
                     "段落 " + i + " " + std::string(attr) + " 期望=" + shown(want) + " 实际=" + shown(have),
                     "段落 " + i + " 的 " + std::string(attr) + " 间距属性未生效（期望=" + shown(want) + "，实际=" +
                         shown(have) + "）。请确认 set_paragraph_spacing action 参数正确，或手动在 Word 中调整。");
    f.expected = want;
    set_actual(f, have);
    out.push_back(f);
  }
  return out;
}

Findings list_numbering(const fs::path&, const OJson&, PartReader& get_xml, std::int64_t idx) {
  const Element root = get_xml(DOCUMENT_PART);
  if (!root.child(W, "body")) return {};
  std::vector<std::pair<std::string, std::set<std::string>>> groups;
  for (Element p : writer::body_paragraphs(root)) {
    const Element ppr = p.child(W, "pPr");
    const Element num = ppr ? ppr.child(W, "numPr") : Element();
    const Element num_id = num ? num.child(W, "numId") : Element();
    if (!num_id) continue;
    const std::string id = num_id.get(W, "val").value_or("0");
    const std::string level = attr_of(num.child(W, "ilvl"), "val").value_or("0");
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == id; });
    if (it == groups.end()) it = groups.insert(groups.end(), {id, {}});
    it->second.insert(level);
  }
  Findings out;
  for (const auto& [id, levels] : groups) {
    if (levels.size() < 2) continue;
    std::string list = "[";
    for (const auto& l : levels) list += (list.size() > 1 ? ", '" : "'") + l + "'";
    list += "]";
    auto f = finding("LIST_NUMBERING_INCONSISTENT", idx, WARNING, "numId=" + id + " 存在不一致的 ilvl: " + list,
                     "列表 numId=" + id + " 的缩进级别（ilvl）不一致。请重新运行 normalize_list_numbering action 统一列表编号层级，或手动在 Word 中调整列表缩进。");
    f.expected = "统一的 ilvl";
    f.actual = "多个 ilvl: " + list;
    out.push_back(f);
  }
  return out;
}

}  // namespace

void register_style_verifiers(VerifierTable& table) {
  put(table, "set_body_font_ascii", body_font_ascii);
  put(table, "set_style", style);
  put(table, "remove_extra_sectpr", remove_extra_sectpr);
  put(table, "insert_section_break", insert_section_break);
  put(table, "set_sectpr_type", sectpr_type);
  put(table, "set_page_margins", page_margins);
  put(table, "set_paragraph_spacing", paragraph_spacing);
  put(table, "normalize_list_numbering", list_numbering);
}

}  // namespace vornel::engine::fixer::detail
