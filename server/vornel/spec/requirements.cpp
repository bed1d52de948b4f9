#include "vornel/spec/requirements.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::requirements {

namespace text = base::text;
namespace py = base::py;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;
constexpr auto CI = base::regex::IGNORECASE;

const Regex& REQ_HINT() {
  static const Regex re(
      R"(字体|字号|加粗|斜体|行距|段距|行间距|缩进|居中|对齐|页边距|边距|页眉|页脚|页码|目录|摘要|关键词|参考文献|文献|题注|图题|表题|图\s*\d|表\s*\d|表格|三线表|公式|分栏|双栏|栏宽|脚注|尾注|封面|标题|正文|单倍|磅|号字|font|typeface|point|bold|italic|spacing|indent|margin|centered|justif|header|footer|page number|abstract|keyword|reference|caption|table|figure|equation|column|footnote|heading|body text)",
      CI);
  return re;
}
const Regex& REQ_VERB() {
  static const Regex re(
      R"(应|须|需|要|请|采用|使用|不得|不宜|统一|保持|设置|尺寸|字号|字体|磅|居中|对齐|缩进|行距|边距|分栏|按|为|\b(shall|should|must|use|used|set|format|formatted|type|typeface|font|size|bold|italic|centered|justified|indent|spacing|margin|column|numbered)\b)",
      CI);
  return re;
}
const Regex& SAMPLE_LABEL() {
  static const Regex re(R"(^(TABLE|FIGURE|FIG\.?|EQ\.?)\s*[IVXLC\d\.]*$)", CI);
  return re;
}

struct Category {
  std::string_view name;
  Regex re;
};

const std::vector<Category>& CATEGORY_RULES() {
  static const std::vector<Category> rows = [] {
    std::vector<Category> r;
    r.push_back({"页边距", Regex("页边距|边距|margin", CI)});
    r.push_back({"页眉页脚页码", Regex("页眉|页脚|页码|header|footer|page number", CI)});
    r.push_back({"目录", Regex("目录|table of contents", CI)});
    r.push_back({"摘要关键词", Regex(R"(摘要|关键词|abstract|key\s*words?)", CI)});
    r.push_back({"参考文献", Regex("参考文献|文献|reference|citation", CI)});
    r.push_back({"题注图表", Regex(R"(题注|图题|表题|caption|图\s*\d|表\s*\d)", CI)});
    r.push_back({"表格", Regex(R"(表格|三线表|\btable\b)", CI)});
    r.push_back({"公式", Regex("公式|equation|math", CI)});
    r.push_back({"分栏", Regex("分栏|双栏|栏宽|column", CI)});
    r.push_back({"脚注", Regex("脚注|尾注|footnote|endnote", CI)});
    r.push_back({"封面", Regex("封面|cover", CI)});
    r.push_back({"标题", Regex("标题|heading|section title", CI)});
    r.push_back({"正文", Regex("正文|body text|字体|字号|font|typeface|point|bold|italic|spacing|indent|justif|居中|对齐|行距|段距|缩进", CI)});
    return r;
  }();
  return rows;
}

std::optional<base::xml::Document> read_part(const std::filesystem::path& tpl, std::string_view name) {
  auto z = base::zip::Archive::open(tpl);
  auto bytes = z.read(name);
  if (!bytes) throw std::runtime_error("no " + std::string(name) + " in " + tpl.string());
  return base::xml::Document::parse(*bytes, name);
}

std::string cut(std::string_view t, std::size_t n) { return text::cp_prefix(t, n); }

bool present(const OJson& v) { return py::truthy(v); }

OJson at(const OJson& m, std::string_view key) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(key);
  return it == m.end() ? OJson(nullptr) : *it;
}

}  // namespace

// ===================================================================
// Requirement sentences
// ===================================================================

std::string classify(std::string_view t) {
  for (const auto& row : CATEGORY_RULES()) {
    if (row.re.contains(t)) return std::string(row.name);
  }
  return "其他";
}

bool is_requirement(std::string_view text_in) {
  const std::string t = text::strip(text_in);
  if (text::cp_len(t) < 6) return false;
  if (SAMPLE_LABEL().match(t)) return false;
  return REQ_VERB().contains(t);
}

std::vector<RequirementUnit> extract_requirements(const std::filesystem::path& tpl) {
  static const Regex NOTE(R"(\*([^*]{3,200})\*)");
  auto doc = read_part(tpl, "word/document.xml");
  Element body = doc->root().child(W, "body");
  if (!body) throw std::runtime_error("no w:body in " + tpl.string());
  std::vector<RequirementUnit> units;
  std::int64_t idx = 0;
  for (Element p : body.descendants(W, "p")) {
    const std::int64_t i = idx++;
    const std::string t = structure::ptxt(p);
    if (t.empty()) continue;
    const auto notes = NOTE.finditer(t);
    if (!notes.empty()) {
      for (const auto& m : notes) {
        const std::string note = text::strip(m.group(1));
        if (REQ_HINT().contains(note) && is_requirement(note)) units.push_back({i, note, classify(note), "annotation"});
      }
      continue;
    }
    if (REQ_HINT().contains(t) && text::cp_len(t) <= 400 && is_requirement(t)) {
      units.push_back({i, t, classify(t), "prose"});
    }
  }
  return units;
}

std::set<std::string> style_ids(const std::filesystem::path& tpl) {
  std::set<std::string> ids;
  try {
    auto doc = read_part(tpl, "word/styles.xml");
    for (Element s : doc->root().descendants(W, "style")) ids.insert(s.get(W, "styleId").value_or(""));
  } catch (const std::exception&) {
    return {};
  }
  return ids;
}

bool has_toc_field(const std::filesystem::path& tpl) {
  try {
    auto doc = read_part(tpl, "word/document.xml");
    for (Element it : doc->root().descendants(W, "instrText")) {
      const std::string up = text::upper(text::strip(it.text()));
      if (text::starts_with(up, "PAGEREF") || text::starts_with(up, "TOC")) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

// ===================================================================
// Evidence and gaps
// ===================================================================

OJson spec_evidence(const models::FormatSpec& spec, const std::filesystem::path& tpl) {
  const OJson st = present(spec.structure) && spec.structure.is_object() ? spec.structure : OJson::object();
  std::set<std::string> roles;
  for (const auto& r : spec.rules) {
    const OJson role = at(r.selector, "semantic_role");
    if (present(role)) roles.insert(role.is_string() ? role.get<std::string>() : py::str(role));
  }
  const auto ids = style_ids(tpl);
  const OJson sections = present(at(st, "sections")) ? at(st, "sections") : OJson::array();
  auto any_section = [&](const std::function<bool(const OJson&)>& test) {
    return std::any_of(sections.begin(), sections.end(), test);
  };
  OJson out = OJson::object();
  auto mark = [&](const char* cat, bool ok, const char* src) { out[cat] = OJson::array({ok, ok ? src : ""}); };
  mark("页边距", any_section([](const OJson& s) { return present(at(s, "pg_mar")); }), "structure.sections.pg_mar");
  mark("页眉页脚页码",
       present(at(st, "header_format")) || present(at(st, "header_footer_parts")) ||
           any_section([](const OJson& s) { return present(at(s, "fmt")); }) || present(at(st, "front_matter_roman")),
       "structure.header_format/header_footer_parts/sections.fmt");
  mark("目录", present(at(st, "toc")) || present(at(st, "toc_title")) || has_toc_field(tpl),
       "structure.toc/toc_title 或 TOC 域");
  mark("摘要关键词",
       roles.count("abstract") || roles.count("abstract_en") || roles.count("keywords") || roles.count("keywords_en"),
       "rules.abstract/keywords");
  mark("参考文献", present(at(st, "refs")) || roles.count("refs") || roles.count("refs_item") || roles.count("refs_heading"),
       "structure.refs / rules.refs*");
  mark("题注图表", present(at(st, "caption")), "structure.caption");
  mark("表格", present(at(st, "table_cells")) || present(at(st, "table_width")) || present(at(st, "table_borders")),
       "structure.table_*");
  mark("公式", present(at(st, "equation")), "structure.equation");
  mark("分栏",
       present(at(st, "body_cols")) || any_section([](const OJson& s) {
         const OJson n = at(s, "cols_num");
         if (!present(n)) return false;
         if (!n.is_number()) throw std::invalid_argument("cols_num is not a whole number: " + py::repr(n));
         return static_cast<std::int64_t>(n.get<double>()) > 1;
       }),
       "structure.body_cols");
  mark("脚注", present(at(st, "footnote")), "structure.footnote");
  mark("封面", present(at(st, "cover")), "structure.cover");
  mark("标题",
       std::any_of(roles.begin(), roles.end(), [](const std::string& r) { return text::contains(r, "heading"); }) ||
           std::any_of(ids.begin(), ids.end(), [](const std::string& s) { return text::starts_with(text::lower(s), "heading"); }),
       "rules.heading*");
  mark("正文", roles.count("body") > 0, "rules.body");
  return out;
}

namespace {

struct Mechanism {
  std::string_view name;
  Regex re;
};

const std::vector<Mechanism>& MECHANISMS() {
  static const std::vector<Mechanism> rows = [] {
    std::vector<Mechanism> r;
    r.push_back({"脚注每页重编号", Regex(R"((每\s*页[^。；]{0,16}脚注)|(脚注[^。；]{0,16}每\s*页))")});
    r.push_back({"奇偶页页眉不同", Regex("奇[数偶]页|even and odd|odd and even", CI)});
    r.push_back({"首页页眉不同", Regex("首页不同|首页页眉|title page|first page (?:header|different)", CI)});
    r.push_back({"页码接续/分节重编", Regex("页码(?:接续|连续)|接上页|continued page numbering", CI)});
    r.push_back({"双语题注", Regex("双语题注|中英文题注|bilingual caption", CI)});
    return r;
  }();
  return rows;
}

bool mech_ok(std::string_view name, const OJson& st) {
  auto slot = [&](const char* a, const char* b) {
    const OJson slots = present(at(st, "hf_bound_slots")) ? at(st, "hf_bound_slots") : OJson::array();
    for (const auto& s : slots) {
      if (s.is_array() && s.size() >= 2 && s[0] == a && s[1] == b) return true;
    }
    return false;
  };
  if (name == "脚注每页重编号") return at(st, "footnote_restart") == OJson("eachPage");
  if (name == "奇偶页页眉不同") return slot("header", "even");
  if (name == "首页页眉不同") return slot("header", "first");
  if (name == "页码接续/分节重编") {
    const OJson sections = present(at(st, "sections")) ? at(st, "sections") : OJson::array();
    for (const auto& s : sections) {
      if (present(at(s, "fmt"))) return true;
    }
    for (const auto& s : sections) {
      if (present(at(s, "pg_num"))) return true;
    }
    return false;
  }
  if (name == "双语题注") return present(at(at(st, "caption"), "bilingual"));
  return true;
}

}  // namespace

OJson mechanism_gaps(const std::filesystem::path& tpl, const models::FormatSpec& spec) {
  OJson out = OJson::array();
  std::vector<RequirementUnit> units;
  try {
    units = extract_requirements(tpl);
  } catch (const std::exception&) {
    return out;
  }
  const OJson st = spec.structure.is_object() ? spec.structure : OJson::object();
  for (const auto& m : MECHANISMS()) {
    std::vector<std::string> hits;
    for (const auto& u : units) {
      if (m.re.contains(u.text)) hits.push_back(u.text);
    }
    if (hits.empty() || mech_ok(m.name, st)) continue;
    OJson samples = OJson::array();
    for (std::size_t i = 0; i < hits.size() && i < 2; ++i) samples.push_back(cut(hits[i], 160));
    out.push_back(OJson{{"category", "机制：" + std::string(m.name)}, {"count", hits.size()}, {"samples", samples}});
  }
  return out;
}

OJson structure_gaps(const std::filesystem::path& tpl, const models::FormatSpec& spec) {
  const OJson st = spec.structure.is_object() ? spec.structure : OJson::object();
  std::int64_t tables = 0, figures = 0, equations = 0;
  bool refs = false;
  try {
    auto doc = read_part(tpl, "word/document.xml");
    const Element root = doc->root();
    tables = static_cast<std::int64_t>(root.descendants(W, "tbl").size());
    figures = static_cast<std::int64_t>(root.descendants(W, "drawing").size() + root.descendants(W, "pict").size());
    equations = static_cast<std::int64_t>(root.descendants(W, "object").size());
    for (Element p : root.descendants(W, "p")) {
      const std::string t = text::strip(structure::detail::wt_text(p));
      if (t == "参考文献" || t == "References" || t == "REFERENCES" || t == "参 考 文 献") {
        refs = true;
        break;
      }
    }
  } catch (const std::exception&) {
  }
  const OJson cap = present(at(st, "caption")) ? at(st, "caption") : OJson::object();
  OJson out = OJson::array();
  auto add = [&](const char* cat, std::string why, const char* advice) {
    out.push_back(OJson{{"category", cat}, {"count", 1}, {"samples", OJson::array()}, {"why", why}, {"advice", advice},
                        {"no_value", true}});
  };
  if (tables > 0 && !present(at(st, "table_borders"))) {
    add("表格", "模板里有 " + std::to_string(tables) + " 个表格，但表线样式没给具体值", "表线用哪种、线宽多少");
  }
  if (tables > 0 && !present(at(cap, "table_sz"))) add("题注图表", "模板里有表格，但表题字号没给具体值", "表题几号字、是否加粗");
  if (figures > 0 && !present(at(cap, "figure_sz")) && !present(at(st, "figure_width"))) {
    add("题注图表", "模板里有 " + std::to_string(figures) + " 个图，但图题字号/图宽没给具体值", "图题几号字、图占栏宽多少");
  }
  if (refs && !present(at(st, "refs"))) {
    add("参考文献", "模板有参考文献章节，但字号/行距/编号方式没给具体值", "几号字、什么行距、是否要 [1] 编号");
  }
  if (equations > 0 && !present(at(st, "equation"))) {
    add("公式", "模板里有 " + std::to_string(equations) + " 个公式对象，但字号/编号方式没给具体值",
        "公式几号字、编号靠右还是居中");
  }
  return out;
}

// ===================================================================
// The list and the warning
// ===================================================================

namespace {

std::string why_unresolved(std::string_view sample) {
  static const std::array<std::string_view, 21> HINTS = {"定义", "缩写", "引用", "符号", "单位", "作者", "写作",
                                                         "表述", "拼写", "不要", "应当", "请", "avoid", "use the",
                                                         "abbreviat", "italicize", "define", "should", "spell",
                                                         "write", "refer to"};
  const std::string folded = text::casefold(sample);
  for (auto h : HINTS) {
    if (text::contains(folded, text::casefold(h))) return "模板只写了写作要求，没有版式数值；内容要你自己写";
  }
  return "模板没给可解析的样例/数值";
}

}  // namespace

OJson unparsed_requirements(const std::filesystem::path& tpl, const models::FormatSpec& spec, std::size_t max_items) {
  std::vector<RequirementUnit> units;
  try {
    units = extract_requirements(tpl);
  } catch (const std::exception&) {
    units.clear();
  }
  const OJson evidence = spec_evidence(spec, tpl);
  std::vector<std::pair<std::string, std::vector<std::string>>> cats;
  for (const auto& u : units) {
    if (u.cat == "其他") continue;
    if (evidence.contains(u.cat) && evidence[u.cat][0].get<bool>()) continue;
    auto it = std::find_if(cats.begin(), cats.end(), [&](const auto& c) { return c.first == u.cat; });
    if (it == cats.end()) {
      cats.emplace_back(u.cat, std::vector<std::string>{});
      it = std::prev(cats.end());
    }
    it->second.push_back(cut(u.text, 160));
  }
  std::vector<OJson> records;
  for (const auto& [cat, texts] : cats) {
    OJson samples = OJson::array();
    for (std::size_t i = 0; i < texts.size() && i < 2; ++i) samples.push_back(texts[i]);
    records.push_back(OJson{{"category", cat}, {"count", texts.size()}, {"samples", samples}, {"why", why_unresolved(texts.front())}});
  }
  const OJson st = spec.structure.is_object() ? spec.structure : OJson::object();
  const OJson unsupported = present(at(st, "unsupported_requirements")) ? at(st, "unsupported_requirements") : OJson::array();
  for (const auto& e : unsupported) {
    if (!e.is_object()) throw std::invalid_argument("an unsupported requirement is not a record");
    const OJson c = at(e, "category");
    const OJson t = at(e, "text");
    records.push_back(OJson{{"category", present(c) ? (c.is_string() ? c.get<std::string>() : py::str(c)) : "其他"},
                            {"count", 1},
                            {"samples", OJson::array({present(t) ? cut(t.is_string() ? t.get<std::string>() : py::str(t), 160) : ""})},
                            {"reason", at(e, "reason")}});
  }
  for (const auto& g : mechanism_gaps(tpl, spec)) records.push_back(g);
  std::set<std::string> seen;
  for (const auto& r : records) seen.insert(r["category"].get<std::string>());
  for (const auto& g : structure_gaps(tpl, spec)) {
    const std::string cat = g["category"].get<std::string>();
    if (seen.count(cat)) continue;
    seen.insert(cat);
    records.push_back(g);
  }
  std::stable_sort(records.begin(), records.end(), [](const OJson& a, const OJson& b) {
    return a["count"].get<std::int64_t>() > b["count"].get<std::int64_t>();
  });
  OJson out = OJson::array();
  for (std::size_t i = 0; i < records.size() && i < max_items; ++i) out.push_back(records[i]);
  return out;
}

OJson warning_text(const OJson& unparsed) {
  if (!present(unparsed) || !unparsed.is_array()) return nullptr;
  std::vector<std::string> segments;
  bool no_value = false;
  auto plain = [](const OJson& v) { return v.is_string() ? v.get<std::string>() : py::str(v); };
  for (const auto& r : unparsed) {
    const OJson samples = at(r, "samples");
    const std::string sample = present(samples) && samples.is_array() ? plain(samples[0]) : std::string();
    std::string why;
    if (present(at(r, "why"))) {
      why = plain(at(r, "why"));
    } else if (present(at(r, "reason"))) {
      why = plain(at(r, "reason"));
    }
    const std::string cat = plain(at(r, "category"));
    std::string seg;
    if (!sample.empty()) {
      seg = cat + "（" + plain(at(r, "count")) + " 条）——「" + cut(sample, 70) + "」";
      if (!why.empty()) seg += "（" + why + "）";
    } else if (!why.empty()) {
      seg = cat + "——" + why;
    } else {
      seg = cat + "（" + plain(at(r, "count")) + " 条）";
    }
    if (present(at(r, "advice"))) seg += "（告诉我" + plain(at(r, "advice")) + "）";
    segments.push_back(std::move(seg));
    no_value = no_value || present(at(r, "no_value"));
  }
  const std::string tail = no_value ? "。这些地方模板没给数值，我没有自行编造。" : "。成品可能和模板不完全一致，建议人工核对一下。";
  return "模板里有 " + std::to_string(unparsed.size()) + " 类要求还没有自动落实：" + text::join(segments, "；") + tail;
}

}  // namespace vornel::spec::requirements
