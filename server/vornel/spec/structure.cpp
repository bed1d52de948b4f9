#include "vornel/spec/structure.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::spec::structure {

namespace text = base::text;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;

std::optional<std::string> attr(Element e, std::string_view local) {
  if (!e) return std::nullopt;
  return e.get(W, local);
}

bool empty_attr(const std::optional<std::string>& v) { return !v || v->empty(); }

std::string excerpt(std::string_view t) { return text::cp_prefix(t, 40); }

void provenance(OJson& out, std::string line) { out["provenance"].push_back(std::move(line)); }

}  // namespace

// ===================================================================
// Patterns
// ===================================================================

namespace detail {

std::optional<std::string> nonempty_attr(Element e, std::string_view local) {
  if (!e) return std::nullopt;
  auto v = e.get(W, local);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> int_text(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string s = text::strip(*v);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return std::nullopt;
  for (std::size_t j = i; j < s.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
  }
  try {
    return std::stoll(s);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Regex& CHAPTER_RE() {
  static const Regex re(R"(^(?:第[一二三四五六七八九十百\d]+[章节]|[\d]{1,2}\s+[\u4e00-\u9fff]))");
  return re;
}
const Regex& H_NUM_RE() {
  static const Regex re(R"(^\d+[.．]\d+)");
  return re;
}
const Regex& FIG_EN_RE() {
  static const Regex re(R"(^Fig(?:ure)?\.?\s*\d)", base::regex::IGNORECASE);
  return re;
}
const Regex& TBL_EN_RE() {
  static const Regex re(R"(^Table\s+\d)", base::regex::IGNORECASE);
  return re;
}
const Regex& EQ_NUM_RE() {
  static const Regex re(R"(^[（(]\s*\d+\s*[)）]$)");
  return re;
}
const Regex& EQ_OLE_RE() {
  static const Regex re(R"(^(Equation|MathType))", base::regex::IGNORECASE);
  return re;
}
const std::vector<EqSizeLabel>& EQ_SIZE_LABELS() {
  static const Regex full(R"((?:标准|正文|公式)\s*[:：]\s*([0-9]+(?:\.[0-9]+)?)\s*磅)");
  static const Regex script(R"((?<!次)\s*下标\s*/\s*上标\s*[:：]\s*([0-9]+(?:\.[0-9]+)?)\s*磅)");
  static const Regex sub(R"(次下标\s*/\s*上标\s*[:：]\s*([0-9]+(?:\.[0-9]+)?)\s*磅)");
  static const std::vector<EqSizeLabel> labels = {
      {"font_size_pt", &full}, {"script_size_pt", &script}, {"sub_script_size_pt", &sub}};
  return labels;
}
const Regex& COVER_LABEL_RE() {
  static const Regex re("^(?:" + std::string(COVER_LABELS) + ")$");
  return re;
}
const Regex& COVER_SLOT_RE() {
  static const Regex re("^(" + std::string(COVER_LABELS) + R"()\s*[:：])");
  return re;
}
const Regex& EQ_NUM_ARABIC() {
  static const Regex re(R"(公式[^。；\n]{0,24}阿拉伯[^。；\n]{0,16}编号)");
  return re;
}
const Regex& TABLE_ROMAN() {
  static const Regex re(
      R"((?:表格?|tables?)[^。；.\n]{0,40}(?:罗马数字|roman numerals?)|(?:罗马数字|roman numerals?)[^。；.\n]{0,24}(?:表格?|tables?))",
      base::regex::IGNORECASE);
  return re;
}
const Regex& ANCHOR_TOKEN_RE() {
  static const Regex re(R"(^[\s\d.、．第]*([A-Za-z]{3,}|[\u4e00-\u9fff]{1,12}))");
  return re;
}
const Regex& ANN_START_RE() {
  static const Regex re(R"(字体|置于此处|本模板|样本|请用|\*[^*]{3,}\*)");
  return re;
}

OJson initial_record() {
  OJson out = OJson::object();
  out["toc"] = OJson::object();
  out["caption"] = OJson::object();
  out["refs"] = OJson::object();
  out["sections"] = OJson::array();
  out["header_format"] = OJson::object();
  out["identity_headers"] = OJson::array();
  out["body_headers"] = OJson::object();
  out["front"] = OJson::object({{"has_visible_header", false}, {"has_page", false}});
  out["front_cols"] = OJson::object();
  out["body_cols"] = OJson::object();
  out["body_cols_source"] = OJson::object();
  out["body_section_anchor"] = "";
  out["body_section_anchor_kind"] = "";
  out["front_tokens"] = OJson::array();
  out["section_plan"] = OJson::array();
  out["equation"] = OJson::object();
  out["figure_width"] = OJson::object();
  out["table_width"] = OJson::object();
  out["table_cells"] = OJson::object();
  out["table_borders"] = OJson::object();
  out["drop_cap_layout"] = OJson::object();
  out["footnote"] = OJson::object();
  out["even_and_odd"] = false;
  out["provenance"] = OJson::array();
  return out;
}

std::vector<Element> body_paragraphs(Element body) {
  if (!body) return {};
  return body.descendants(W, "p");
}

void fill_toc(const std::vector<Element>& paras, OJson& out) {
  // 1. Level formats from the note that names every chapter's size.
  for (Element p : paras) {
    const std::string t = ptxt(p);
    if (!text::contains(t, "各章") || !text::contains(t, "号")) continue;
    std::string head = t;
    std::string rest;
    if (auto at = t.find("其余"); at != std::string::npos) {
      head = t.substr(0, at);
      rest = t.substr(at + std::string_view("其余").size());
    }
    const OJson l1 = decompiler::parse_annotation_props(head);
    const OJson l23 = rest.empty() ? OJson::object() : decompiler::parse_annotation_props(rest);
    if (!l1.empty()) {
      out["toc"]["1"] = l1;
      provenance(out, "toc.l1 from annotation: " + excerpt(t));
    }
    if (!l23.empty()) {
      out["toc"]["2"] = l23;
      out["toc"]["3"] = l23;
      provenance(out, "toc.l2 from annotation: " + excerpt(t));
    }
    break;
  }
  // 2. A TOC field, when no note spoke.
  if (out["toc"].empty()) {
    for (Element p : paras) {
      std::string instr;
      for (Element it : p.descendants(W, "instrText")) instr += it.text();
      if (text::starts_with(text::upper(text::strip(instr)), "TOC")) {
        out["toc"]["present"] = true;
        provenance(out, "toc.present from TOC field");
        break;
      }
    }
  }
  // 3. The title's note, in one of the two lines under the contents heading.
  static const Regex BLANKS("[□\u25a1\u25a0\\s\u3000]+");
  static const Regex NOTE(R"([（(]([^）)]+)[）)])");
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const std::string t = BLANKS.sub("", ptxt(paras[i]));
    if (t != "目录" && t != "目次") continue;
    for (std::size_t j = i + 1; j < paras.size() && j <= i + 2; ++j) {
      const std::string note = ptxt(paras[j]);
      auto m = NOTE.fullmatch(note);
      if (!m) continue;
      const OJson props = decompiler::parse_annotation_props(m->group(1));
      if (props.empty()) continue;
      out["toc_title"] = props;
      provenance(out, "toc.title from annotation: " + excerpt(m->group(1)));
      break;
    }
    break;
  }
}

void fill_section_break_words(const std::vector<Element>& paras, OJson& out) {
  static const std::array<std::string_view, 7> MARKS = {"。", "，", "；", "？", "！", "、", "："};
  std::set<std::string> words;
  Element prev;
  for (Element p : paras) {
    bool new_page = false;
    Element ppr = p.child(W, "pPr");
    if (ppr && ppr.child(W, "pageBreakBefore")) {
      new_page = true;
    } else if (prev) {
      for (Element br : prev.descendants(W, "br")) {
        if (attr(br, "type") == std::optional<std::string>("page")) {
          new_page = true;
          break;
        }
      }
      if (!new_page) {
        Element prev_ppr = prev.child(W, "pPr");
        if (Element sect = prev_ppr ? prev_ppr.child(W, "sectPr") : Element{}) {
          Element type = sect.child(W, "type");
          new_page = !type || attr(type, "val") != std::optional<std::string>("continuous");
        }
      }
    }
    if (new_page) {
      const std::string n = norm(ptxt(p));
      const bool marked =
          std::any_of(MARKS.begin(), MARKS.end(), [&](std::string_view m) { return text::contains(n, m); });
      if (!n.empty() && text::cp_len(n) <= 25 && !marked) words.insert(n);
    }
    prev = p;
  }
  out["section_break_words"] = OJson(std::vector<std::string>(words.begin(), words.end()));
}

}  // namespace detail

// ===================================================================
// Shared text helpers
// ===================================================================

std::string ptxt(Element p) {
  if (!p) return {};
  std::string joined;
  for (Element t : p.descendants(W, "t")) joined += t.text();
  return text::strip(joined);
}

std::string norm(std::string_view t) {
  static const Regex re("[\\s\u3000\u25a1]+");
  return re.sub("", t);
}

// ===================================================================
// Sections
// ===================================================================

OJson sect_cols(Element sp) {
  OJson out = OJson::object();
  out["cols_num"] = 1;
  out["cols_space"] = nullptr;
  out["cols_equal"] = true;
  out["col_widths"] = OJson::array();
  out["page_content"] = nullptr;
  out["pg_w"] = nullptr;
  out["pg_h"] = nullptr;
  out["sect_type"] = nullptr;
  out["pg_mar"] = OJson::object();
  if (!sp) return out;
  Element pg_sz = sp.child(W, "pgSz");
  Element pg_mar = sp.child(W, "pgMar");
  if (Element type = sp.child(W, "type")) {
    if (auto v = attr(type, "val"); v && !v->empty()) out["sect_type"] = *v;
  }
  // 4. The page block: the first value that is no whole number ends it.
  auto zero_or = [](const std::optional<std::string>& v) -> std::optional<std::int64_t> {
    if (empty_attr(v)) return 0;
    return detail::int_text(v);
  };
  [&] {
    if (pg_sz) {
      auto w = zero_or(attr(pg_sz, "w"));
      if (!w) return;
      out["pg_w"] = *w == 0 ? OJson(nullptr) : OJson(*w);
      auto h = zero_or(attr(pg_sz, "h"));
      if (!h) return;
      out["pg_h"] = *h == 0 ? OJson(nullptr) : OJson(*h);
    }
    if (pg_mar) {
      out["pg_mar"] = OJson::object();
      for (std::string_view name : {"top", "right", "bottom", "left", "header", "footer", "gutter"}) {
        auto v = attr(pg_mar, name);
        if (!v) continue;
        auto n = detail::int_text(v);
        if (!n) return;
        out["pg_mar"][std::string(name)] = *n;
      }
    }
    if (pg_sz && pg_mar) {
      auto w = zero_or(attr(pg_sz, "w"));
      auto l = zero_or(attr(pg_mar, "left"));
      auto r = zero_or(attr(pg_mar, "right"));
      if (!w || !l || !r) return;
      out["page_content"] = *w - *l - *r;
    }
  }();
  Element cols = sp.child(W, "cols");
  if (!cols) return out;
  auto num_attr = attr(cols, "num");
  const std::int64_t num = empty_attr(num_attr) ? 1 : detail::int_text(num_attr).value_or(1);
  out["cols_num"] = num;
  if (auto space = attr(cols, "space"); !empty_attr(space)) {
    if (auto n = detail::int_text(space)) out["cols_space"] = *n;
  }
  out["cols_equal"] = attr(cols, "equalWidth") != std::optional<std::string>("0");
  std::vector<std::int64_t> widths;
  std::vector<std::int64_t> spaces;
  for (Element col : cols.children(W, "col")) {
    if (auto w = zero_or(attr(col, "w"))) widths.push_back(*w);
    if (auto s = attr(col, "space"); !empty_attr(s)) {
      if (auto n = detail::int_text(s)) spaces.push_back(*n);
    }
  }
  if (!spaces.empty()) {
    out["cols_space"] = spaces.front();
    out["col_spaces"] = spaces;
  }
  if (widths.empty() && out["page_content"].is_number() && out["page_content"].get<std::int64_t>() != 0 && num >= 1) {
    const std::int64_t gap = out["cols_space"].is_number() ? out["cols_space"].get<std::int64_t>() : 0;
    const std::int64_t available = out["page_content"].get<std::int64_t>() - gap * (num - 1);
    std::int64_t each = available / num;
    if ((available % num != 0) && ((available < 0) != (num < 0))) --each;
    widths.assign(static_cast<std::size_t>(num), std::max<std::int64_t>(1, each));
  }
  out["col_widths"] = widths;
  return out;
}

std::vector<Element> section_marks(Element body) {
  std::vector<Element> marks;
  if (!body) return marks;
  auto own_mark = [&](Element p) {
    Element ppr = p.child(W, "pPr");
    if (Element sect = ppr ? ppr.child(W, "sectPr") : Element{}) marks.push_back(sect);
  };
  for (Element child : body.children()) {
    if (child.is(W, "p")) {
      own_mark(child);
    } else if (!child.is(W, "tbl") && !child.is(W, "sectPr")) {
      for (Element p : child.descendants(W, "p")) own_mark(p);
    }
  }
  for (Element sect : body.children(W, "sectPr")) marks.push_back(sect);
  return marks;
}

std::vector<std::string> section_start_texts(Element body) {
  std::vector<std::string> starts;
  std::string current;
  bool seen = false;
  auto flush = [&] {
    starts.push_back(current);
    current.clear();
    seen = false;
  };
  auto consider = [&](Element p) {
    if (seen) return;
    std::string t = ptxt(p);
    if (t.empty()) return;
    current = std::move(t);
    seen = true;
  };
  auto marks_section = [](Element p) {
    Element ppr = p.child(W, "pPr");
    return ppr && ppr.child(W, "sectPr");
  };
  if (!body) return starts;
  for (Element child : body.children()) {
    if (child.is(W, "sectPr")) {
      flush();
    } else if (child.is(W, "p")) {
      consider(child);
      if (marks_section(child)) flush();
    } else if (child.is(W, "tbl")) {
      for (Element p : child.descendants(W, "p")) consider(p);
    } else {
      for (Element p : child.descendants(W, "p")) {
        consider(p);
        if (marks_section(p)) flush();
      }
    }
  }
  return starts;
}

// ===================================================================
// Structural parameters
// ===================================================================

OJson pt_to_sz(const OJson& pt) {
  if (pt.is_null()) return nullptr;
  double v = 0;
  if (pt.is_number()) {
    v = pt.get<double>();
  } else if (pt.is_string()) {
    auto parsed = base::py::parse_float(pt.get<std::string>());
    if (!parsed) throw std::invalid_argument("could not convert string to float: " + pt.get<std::string>());
    v = *parsed;
  } else {
    throw std::invalid_argument("font size is not a number");
  }
  return std::to_string(base::py::round_int(v * 2));
}

OJson structural_params(const models::FormatSpec& spec) {
  using base::py::truthy;
  const OJson st = spec.structure.is_object() ? spec.structure : OJson::object();
  auto get = [&](std::string_view key) -> OJson {
    auto it = st.find(key);
    return it == st.end() ? OJson(nullptr) : *it;
  };
  auto map_or_empty = [&](std::string_view key) {
    OJson v = get(key);
    return truthy(v) && v.is_object() ? v : OJson::object();
  };
  auto list_or_empty = [&](std::string_view key) {
    OJson v = get(key);
    return truthy(v) && v.is_array() ? v : OJson::array();
  };
  // 2. The header overlay and the body's East Asian font.
  OJson overlay = OJson::object();
  OJson body_ea = nullptr;
  for (const auto& rule : spec.rules) {
    const OJson sel = rule.selector.is_object() ? rule.selector : OJson::object();
    const OJson exp = rule.expected.is_object() ? rule.expected : OJson::object();
    if (sel.value("scope", OJson()) == OJson("header_all")) overlay = exp;
    if (sel.value("semantic_role", OJson()) == OJson("body")) body_ea = exp.value("font_east_asia", OJson());
  }
  // 3-5. The caption formats, completed from the rules.
  OJson caption = map_or_empty("caption");
  if (!caption.empty() && !truthy(caption.value("figure_east_asia", OJson())) && truthy(body_ea)) {
    caption["figure_east_asia"] = body_ea;
  }
  for (const auto& rule : spec.rules) {
    const OJson sel = rule.selector.is_object() ? rule.selector : OJson::object();
    const OJson exp = rule.expected.is_object() ? rule.expected : OJson::object();
    const OJson role = sel.value("semantic_role", OJson());
    auto val = [&](const char* k) { return exp.value(k, OJson()); };
    // A size that reads as no number speaks for nothing: that key is
    // skipped, the rest of the parameters stand.
    auto sz = [&]() -> std::optional<OJson> {
      try {
        return pt_to_sz(val("font_size_pt"));
      } catch (const std::invalid_argument&) {
        return std::nullopt;
      }
    };
    if (role == OJson("caption_table")) {
      if (truthy(val("jc"))) caption["table_jc"] = val("jc");
      if (truthy(val("font_size_pt"))) {
        if (auto v = sz()) caption["table_sz"] = *v;
      }
      if (truthy(val("font_east_asia"))) caption["table_east_asia"] = val("font_east_asia");
    } else if (role == OJson("caption_figure")) {
      if (truthy(val("jc"))) caption["figure_jc"] = val("jc");
      if (truthy(val("font_size_pt")) && !truthy(caption.value("figure_sz", OJson()))) {
        if (auto v = sz()) caption["figure_sz"] = *v;
      }
    }
  }
  // 6. The header format: the template's parts, the header rule over them.
  OJson header = OJson::object();
  const OJson st_header = map_or_empty("header_format");
  if (!overlay.empty() || !st_header.empty()) {
    header = st_header;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) header[it.key()] = *it;
  }
  // 7-8. The record.
  OJson slots = OJson::array();
  for (const auto& pair : list_or_empty("hf_bound_slots")) slots.push_back(pair.is_array() ? pair : OJson::array({pair}));
  OJson out = OJson::object();
  out["toc"] = map_or_empty("toc");
  out["toc_title"] = map_or_empty("toc_title");
  out["caption"] = std::move(caption);
  out["footnote"] = map_or_empty("footnote");
  out["footnote_restart"] = truthy(get("footnote_restart")) ? get("footnote_restart") : OJson(nullptr);
  out["refs"] = map_or_empty("refs");
  out["sections"] = list_or_empty("sections");
  out["header_format"] = std::move(header);
  out["header_footer_parts"] = list_or_empty("header_footer_parts");
  out["hf_bound_slots"] = std::move(slots);
  out["identity_headers"] = list_or_empty("identity_headers");
  out["body_headers"] = map_or_empty("body_headers");
  out["front"] = map_or_empty("front");
  out["front_cols"] = map_or_empty("front_cols");
  out["body_cols"] = map_or_empty("body_cols");
  out["body_cols_source"] = map_or_empty("body_cols_source");
  out["body_section_anchor"] = truthy(get("body_section_anchor")) ? get("body_section_anchor") : OJson("");
  out["body_section_anchor_kind"] =
      truthy(get("body_section_anchor_kind")) ? get("body_section_anchor_kind") : OJson("");
  out["front_tokens"] = list_or_empty("front_tokens");
  out["section_plan"] = list_or_empty("section_plan");
  out["equation"] = map_or_empty("equation");
  out["cover"] = map_or_empty("cover");
  out["figure_width"] = map_or_empty("figure_width");
  out["table_width"] = map_or_empty("table_width");
  out["table_cells"] = map_or_empty("table_cells");
  out["table_borders"] = map_or_empty("table_borders");
  out["drop_cap_layout"] = map_or_empty("drop_cap_layout");
  out["even_and_odd"] = truthy(get("even_and_odd"));
  out["front_matter_roman"] = truthy(get("front_matter_roman"));
  out["provenance"] = list_or_empty("provenance");
  if (st.contains("section_break_words")) out["section_break_words"] = list_or_empty("section_break_words");
  return out;
}

// ===================================================================
// The driver
// ===================================================================

OJson extract_template_structure(const std::filesystem::path& tpl) {
  OJson out = detail::initial_record();
  // 2-3. The package, read once; anything unreadable leaves the initial record.
  std::optional<base::xml::Document> doc;
  try {
    auto archive = base::zip::Archive::open(tpl);
    auto document = archive.read("word/document.xml");
    if (!document) return out;
    doc = base::xml::Document::parse(*document, "word/document.xml");
    std::optional<base::xml::Document> settings;
    if (archive.contains("word/settings.xml")) {
      settings = base::xml::Document::parse(archive.read("word/settings.xml").value_or(""), "word/settings.xml");
    }
    // A malformed header or relationships part costs the header vocabulary
    // only: the rest of the template still speaks.
    OJson vocab = out;
    try {
      detail::fill_header_vocab(archive, doc->root(), vocab);
      out = std::move(vocab);
    } catch (const std::exception& e) {
      provenance(out, std::string("header vocabulary not read: ") + e.what());
    }
    if (settings) out["even_and_odd"] = static_cast<bool>(settings->root().child(W, "evenAndOddHeaders"));
  } catch (const std::exception&) {
    return out;
  }
  // 4. The body and its paragraphs.
  Element body = doc->root().child(W, "body");
  const auto paras = detail::body_paragraphs(body);
  // 5-7. Table of contents.
  detail::fill_toc(paras, out);
  // 8. Caption formats.
  detail::fill_captions(paras, out);
  // 9. Bilingual captions, equations, cover slots.
  detail::fill_bilingual_captions(paras, out);
  detail::fill_equation_layout(paras, out);
  detail::fill_equation_from_annotation(paras, out);
  detail::fill_cover_slots(paras, out);
  // 10. Reference list format.
  detail::fill_refs(paras, out);
  // 11-12. Sections.
  bool roman = false;
  if (body) {
    const auto starts = section_start_texts(body);
    std::size_t i = 0;
    for (Element sp : section_marks(body)) {
      OJson rec = OJson::object();
      Element pg = sp.child(W, "pgNumType");
      auto fmt = attr(pg, "fmt");
      auto start = attr(pg, "start");
      rec["index"] = i;
      rec["fmt"] = fmt ? OJson(*fmt) : OJson(nullptr);
      rec["start"] = start ? OJson(*start) : OJson(nullptr);
      rec["start_text"] = i < starts.size() ? starts[i] : std::string();
      const OJson layout = sect_cols(sp);
      for (auto it = layout.begin(); it != layout.end(); ++it) rec[it.key()] = *it;
      if (fmt && text::contains(text::lower(*fmt), "roman")) roman = true;
      out["sections"].push_back(std::move(rec));
      ++i;
    }
  }
  out["front_matter_roman"] = roman;
  // 13. Column models and object widths.
  detail::fill_column_object_widths(doc->root(), out);
  // 14-15. Table text, table borders, drop cap.
  detail::fill_table_cells(doc->root(), paras, out);
  detail::fill_table_borders(doc->root(), out);
  detail::fill_drop_cap_layout(doc->root(), out);
  // 16. Chapters that start a new page.
  detail::fill_section_break_words(paras, out);
  // 17. Footnote format.
  out["footnote"] = detail::extract_footnote_format(tpl);
  // 18-19. Numbering notes and the header format.
  detail::numbering_notes(paras, out);
  if (OJson header = detail::header_format_from_parts(tpl); !header.empty()) {
    out["header_format"] = std::move(header);
    provenance(out, "header_format from template header parts");
  }
  // 20. The footnote restart note.
  static const Regex EACH_PAGE(R"(每\s*页)");
  static const Regex RESTART(R"(从\s*1\s*开始|重新编号|重新编|从\s*1\s*编)");
  for (Element p : paras) {
    const std::string t = ptxt(p);
    if (text::contains(t, "脚注") && EACH_PAGE.contains(t) && RESTART.contains(t)) {
      out["footnote_restart"] = "eachPage";
      provenance(out, "footnote numRestart=eachPage from annotation");
      break;
    }
  }
  return out;
}

}  // namespace vornel::spec::structure
