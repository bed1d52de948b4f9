#include "vornel/spec/annotations.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/spec/structure.hpp"

namespace vornel::spec::annotations {

namespace text = base::text;
namespace py = base::py;
using base::regex::Regex;
using base::xml::Element;

namespace {

constexpr std::string_view W = base::xml::ns::W;

template <typename T>
OJson opt(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

// A number a pattern's \d matched (any decimal digits) as a real.
std::optional<double> number_of(std::string_view s) { return py::parse_float(text::nfkc(s)); }

std::size_t cp_pos(std::string_view s, std::size_t byte) { return text::cp_index(s, byte); }

const Regex& HEADING_PREFIX() {
  static const Regex re(
      R"(^\s*[（(]?[①-⑳]?[）)]?\s*(\d+(?:\.\d+)*[\s.．、]|第[一二三四五六七八九十百]+[章节]|[一二三四五六七八九十]+、|Chapter\s+\d))");
  return re;
}
const Regex& ROLE_START() {
  static const Regex re(
      R"(^\s*[（(]?[①-⑳\d]*[）)]?\s*(正文|摘要|题目|中文题目|英文题目|一级标题|二级标题|三级标题|四级标题|第[一二三四]级标题|关键词|关键字|参考文献|图题|表题|图表题注|题注|页眉|页脚|页码|注[:：]|题目|标题))");
  return re;
}
const Regex& DESCRIBE() {
  static const Regex re(
      R"((空一行|首行缩进|缩进\s*(二|两|2)\s*个?\s*字?符?|单倍行距|固定值|行距|页边距|段前|段后|字体为|加黑|一律用大写|大写字母))");
  return re;
}
const Regex& SIZE_OR_FONT() {
  static const Regex re(R"((号(宋体|黑体|仿宋|楷体|隶书)|宋体|黑体|仿宋|楷体|Times New Roman|\d+\s*(磅|pt)))");
  return re;
}
const Regex& LABEL_QUOTED() {
  static const Regex re(R"([“「『"]?(关键词|关键字|Key\s*words?)[”」』"]?[:：])");
  return re;
}
const Regex& INDENT2() {
  static const Regex re(R"(缩进\s*(二|两|2)\s*个?\s*字?符?)");
  return re;
}

struct RolePattern {
  Regex re;
  std::string_view role;
};

const std::vector<RolePattern>& ROLE_PATTERNS() {
  static const std::vector<RolePattern> rows = [] {
    std::vector<RolePattern> r;
    r.push_back({Regex("(英文题目|英文标题|英文论文题目)"), "title_en"});
    r.push_back({Regex("(中文题目|论文题目|毕业设计（论文）题目|题目)"), "title"});
    r.push_back({Regex("(一级标题|章标题|章名|第[一二三四五六七八九十]+章)"), "heading1"});
    r.push_back({Regex("(二级标题)"), "heading2"});
    r.push_back({Regex("(三级标题|四级标题|第三级|第四级|三级和四级)"), "heading3"});
    r.push_back({Regex("(关键词|关键字|keywords)", base::regex::IGNORECASE), "keywords"});
    r.push_back({Regex("(英文作者|英文姓名)"), "authors_en"});
    r.push_back({Regex("(作者|姓名)"), "authors"});
    r.push_back({Regex("(单位|学院|学校|机构)"), "affiliation"});
    r.push_back({Regex("(参考文献|文献著录)[^,。；]{0,12}(居中|标题)"), "refs_heading"});
    r.push_back({Regex("(参考文献|文献著录)"), "references"});
    r.push_back({Regex("(表题|图题|图表题注|题注|表名|图名|表标题|图标题)"), "caption"});
    r.push_back({Regex("(页眉|页脚|页码)"), "header_footer"});
    r.push_back({Regex(R"((摘要正文|abstract\s*body))", base::regex::IGNORECASE), "abstract_body"});
    r.push_back({Regex("(摘要|abstract)", base::regex::IGNORECASE), "abstract_body"});
    r.push_back({Regex("(正文|论文正文|内容)"), "body"});
    return r;
  }();
  return rows;
}

}  // namespace

// ===================================================================
// Records and tables
// ===================================================================

OJson Annotation::as_dict() const {
  OJson d = OJson::object();
  d["text"] = text;
  d["role"] = opt(role);
  d["size_pt"] = opt(size_pt);
  d["font_ea"] = opt(font_ea);
  d["font_latin"] = opt(font_latin);
  d["bold"] = opt(bold);
  d["jc"] = opt(jc);
  d["indent2"] = indent2;
  d["line"] = opt(line);
  d["line_rule"] = opt(line_rule);
  d["where"] = where;
  return d;
}

OJson Annotation::to_json() const {
  OJson d = as_dict();
  d["role_pos"] = role_pos;
  d["label_only"] = label_only;
  d["anchor_idx"] = anchor_idx;
  d["role_hits"] = role_hits;
  return d;
}

Annotation Annotation::from_json(const OJson& j) {
  Annotation a;
  if (!j.is_object()) return a;
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    return (it != j.end() && it->is_string()) ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  auto integer = [&](const char* k) -> std::optional<std::int64_t> {
    auto it = j.find(k);
    return (it != j.end() && it->is_number_integer()) ? std::optional<std::int64_t>(it->get<std::int64_t>())
                                                      : std::nullopt;
  };
  a.text = str("text").value_or("");
  a.role = str("role");
  if (auto it = j.find("size_pt"); it != j.end() && it->is_number()) a.size_pt = it->get<double>();
  a.font_ea = str("font_ea");
  a.font_latin = str("font_latin");
  if (auto it = j.find("bold"); it != j.end() && it->is_boolean()) a.bold = it->get<bool>();
  a.jc = str("jc");
  if (auto it = j.find("indent2"); it != j.end() && it->is_boolean()) a.indent2 = it->get<bool>();
  a.line = integer("line");
  a.line_rule = str("line_rule");
  a.where = str("where").value_or("textbox");
  a.role_pos = integer("role_pos").value_or(-1);
  if (auto it = j.find("label_only"); it != j.end() && it->is_boolean()) a.label_only = it->get<bool>();
  a.anchor_idx = integer("anchor_idx").value_or(-1);
  a.role_hits = integer("role_hits").value_or(0);
  return a;
}

const std::vector<std::string_view>& role_to_rule_suffix(std::string_view role) {
  static const std::map<std::string_view, std::vector<std::string_view>, std::less<>> table = {
      {"title", {"title", "cover_title", "article_title"}},
      {"title_en", {"title_en", "title", "article_title_en"}},
      {"authors", {"authors"}},
      {"authors_en", {"authors_en"}},
      {"affiliation", {"affiliation"}},
      {"heading1", {"heading1"}},
      {"heading2", {"heading2"}},
      {"heading3", {"heading3", "heading4"}},
      {"body", {"body"}},
      {"keywords", {"keywords", "keywords_en"}},
      {"caption", {"caption_table", "caption_figure", "caption"}},
      {"references", {"references", "refs_item"}},
      {"refs_heading", {"refs_heading"}},
      {"header_footer", {"header", "footer", "footer_format", "header_format"}},
      {"abstract_body", {}},
      // The groups a header/footer or caption instruction is split into by
      // its own words.
      {"header", {"header", "header_format"}},
      {"footer", {"footer", "footer_format"}},
      {"caption_table", {"caption_table", "caption"}},
      {"caption_figure", {"caption_figure", "caption"}},
  };
  static const std::vector<std::string_view> none;
  auto it = table.find(role);
  return it == table.end() ? none : it->second;
}

// ===================================================================
// Instruction test and parser
// ===================================================================

bool is_instruction(std::string_view text_in) {
  static const Regex TABLE_NOTE(R"((下页接写|表头应重复|续表\s*[xX]{1,2}))");
  static const Regex BLANK_LINES(R"(\s*(空[一两二]?行[，,。；;、]?\s*)+)");
  static const Regex SHORT_LABEL(R"([一-鿿A-Za-z\s，,、。；;（）()]{4,20})");
  const std::string t = text::strip(text_in);
  if (t.empty()) return false;
  if (HEADING_PREFIX().match(t) && !DESCRIBE().contains(t)) return false;
  if (ROLE_START().match(t) && (SIZE_OR_FONT().contains(t) || DESCRIBE().contains(t))) return true;
  if (TABLE_NOTE.contains(t)) return true;
  if (BLANK_LINES.fullmatch(t)) return true;
  if (DESCRIBE().contains(t) && SIZE_OR_FONT().contains(t)) return true;
  return text::cp_len(t) <= 20 && SIZE_OR_FONT().contains(t) && SHORT_LABEL.fullmatch(t).has_value();
}

namespace detail {

std::string normalize_digit_hao(std::string_view text_in) {
  static const Regex XIAO(R"(小\s*([1-6])\s*号)");
  static const Regex PLAIN(R"((?<![0-9小])([1-6])\s*号)");
  static const std::array<std::string_view, 7> CN = {"一", "二", "三", "四", "五", "六", "七"};
  const std::string a = XIAO.sub([](const base::regex::Match& m) {
    return "小" + std::string(CN[static_cast<std::size_t>(m.group(1)[0] - '1')]);
  }, text_in);
  return PLAIN.sub([](const base::regex::Match& m) {
    return std::string(CN[static_cast<std::size_t>(m.group(1)[0] - '1')]) + "号";
  }, a);
}

std::optional<double> pick_size(std::string_view text_in) {
  static const Regex POINTS(R"((\d+(?:\.\d+)?)\s*(?:磅|pt))", base::regex::IGNORECASE);
  static const Regex SPACING_BEFORE(R"((固定值|行距|倍)\s*$)");
  const std::string n = normalize_digit_hao(text_in);
  std::size_t best = std::string::npos;
  double pt = 0;
  for (const auto& [name, points] : SIZE_MAP) {
    if (auto at = n.find(name); at != std::string::npos && at < best) {
      best = at;
      pt = points;
    }
  }
  if (best != std::string::npos) return pt;
  // A number right after 固定值, 行距 or 倍 is a line spacing, never a size.
  for (const auto& m : POINTS.finditer(n)) {
    if (SPACING_BEFORE.contains(std::string_view(n).substr(0, m.start(0)))) continue;
    return number_of(m.group(1));
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::string>> pick_fonts(std::string_view text_in) {
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  for (auto f : FONT_EA) {
    if (text::contains(text_in, f)) {
      out.first = std::string(f);
      break;
    }
  }
  const std::string lower = text::lower(text_in);
  for (auto f : FONT_LATIN) {
    if (text::contains(lower, text::lower(f))) {
      out.second = std::string(f);
      break;
    }
  }
  return out;
}

std::pair<std::optional<std::int64_t>, std::optional<std::string>> pick_line(std::string_view text_in) {
  static const Regex TIMES(R"((\d(?:\.\d+)?)\s*倍行距)");
  static const Regex FIXED(R"(固定值\s*(\d+(?:\.\d+)?)\s*(?:磅|pt)?)");
  if (text::contains(text_in, "单倍")) return {240, "auto"};
  if (auto m = TIMES.search(text_in)) {
    if (auto v = number_of(m->group(1))) return {py::round_int(*v * 240), "auto"};
  }
  if (auto m = FIXED.search(text_in)) {
    if (auto v = number_of(m->group(1))) return {py::round_int(*v * 20), "exact"};
  }
  return {std::nullopt, std::nullopt};
}

std::string group_role(const Annotation& a) {
  const std::string role = a.role.value_or("");
  if (role == "header_footer") {
    if (text::contains(a.text, "页眉")) return "header";
    if (text::contains(a.text, "页脚") || text::contains(a.text, "页码")) return "footer";
  } else if (role == "caption") {
    const bool fig = text::contains(a.text, "图题") || text::contains(a.text, "图名") || text::contains(a.text, "图标题");
    const bool tbl = text::contains(a.text, "表题") || text::contains(a.text, "表名") || text::contains(a.text, "表标题");
    if (fig && !tbl) return "caption_figure";
    if (tbl && !fig) return "caption_table";
  }
  return role;
}

}  // namespace detail

std::optional<Annotation> parse_annotation(std::string_view text_in, std::string_view where) {
  static const Regex CHAPTER_NUM(R"(^\s*第\s*[一二三四五六七八九十\d]+\s*章)");
  static const Regex DOTTED(R"(^\s*(\d+(?:\.\d+)+))");
  static const Regex BARE(R"(^\s*\d+\s+\S)");
  static const Regex QUOTED_STYLE(R"(^\s*标题\s*[“"'])");
  static const Regex STYLE_LEVEL(R"(标题\s*([1-4]))");
  static const Regex TITLE_WORD(R"((?<!一级)(?<!二级)(?<!三级)(?<!四级)(?<!副)(题目|标题))");
  static const Regex BODY_START(R"(^(正文|摘要正文))");
  static const Regex EN_TITLE(R"(\s*(英文|English|Title))", base::regex::IGNORECASE);
  const std::string t = text::strip(text_in);
  if (t.empty() || !is_instruction(t)) return std::nullopt;
  Annotation a;
  a.text = text::cp_prefix(t, 160);
  a.where = std::string(where);
  a.label_only = LABEL_QUOTED().contains(t) && !text::contains(t, "内容");
  a.size_pt = detail::pick_size(t);
  std::tie(a.font_ea, a.font_latin) = detail::pick_fonts(t);
  if (text::contains(t, "加粗") || text::contains(t, "加黑")) a.bold = true;
  if (text::contains(t, "居中")) {
    a.jc = "center";
  } else if (text::contains(t, "右对齐") || text::contains(t, "靠右")) {
    a.jc = "right";
  } else if (text::contains(t, "两端")) {
    a.jc = "both";
  }
  a.indent2 = INDENT2().contains(t);
  std::tie(a.line, a.line_rule) = detail::pick_line(t);

  auto fixed_role = [&](std::string role) {
    a.role = std::move(role);
    a.role_pos = 0;
    a.role_hits = 1;
  };
  if (CHAPTER_NUM.match(t)) {
    fixed_role("heading1");
  } else if (auto m = DOTTED.match(t)) {
    fixed_role(text::split(m->group(1), ".").size() >= 3 ? "heading3" : "heading2");
  } else if (BARE.match(t)) {
    fixed_role("heading1");
  }
  if (!a.role && QUOTED_STYLE.match(t)) {
    auto m = STYLE_LEVEL.search(t);
    fixed_role(m ? "heading" + m->group(1) : "heading1");
  }
  if (!a.role) {
    const std::string head = text::cp_prefix(t, 20);
    if (TITLE_WORD.contains(head) && !BODY_START.match(t)) fixed_role(EN_TITLE.match(head) ? "title_en" : "title");
  }
  if (!a.role) {
    std::optional<std::size_t> best;
    std::string_view best_role;
    std::set<std::string_view> hits;
    for (const auto& row : ROLE_PATTERNS()) {
      auto m = row.re.search(t);
      if (!m) continue;
      hits.insert(row.role);
      if (!best || m->start(0) < *best) {
        best = m->start(0);
        best_role = row.role;
      }
    }
    if (best) {
      a.role = std::string(best_role);
      a.role_pos = static_cast<std::int64_t>(cp_pos(t, *best));
      a.role_hits = static_cast<std::int64_t>(hits.size());
    }
  }
  if (a.role) return a;
  const bool states = (a.size_pt && *a.size_pt != 0) || a.font_ea || a.jc || a.indent2 || (a.line && *a.line != 0);
  if (states) return a;
  return std::nullopt;
}

// ===================================================================
// Extraction
// ===================================================================

namespace {

bool has_ancestor(Element e, const std::function<bool(Element)>& test) {
  for (Element p = e.parent(); p; p = p.parent()) {
    if (test(p)) return true;
  }
  return false;
}

std::string unit_text(Element p) { return text::strip(structure::detail::wt_text(p)); }

}  // namespace

std::vector<Annotation> extract_annotations(const std::filesystem::path& path) {
  std::vector<Annotation> result;
  std::optional<base::zip::Archive> z;
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return result;
    z.emplace(base::zip::Archive::open(path));
  } catch (const base::zip::ZipError&) {
    return result;
  }
  // The comment anchors: comment id -> index of the first paragraph holding
  // its range start or reference.
  std::unordered_map<std::string, std::int64_t> anchors;
  try {
    if (auto bytes = z->read("word/document.xml")) {
      auto doc = base::xml::Document::parse(*bytes, "word/document.xml");
      std::int64_t i = 0;
      for (Element p : doc.root().descendants(W, "p")) {
        for (const char* local : {"commentRangeStart", "commentReference"}) {
          for (Element c : p.descendants(W, local)) {
            if (auto id = c.get(W, "id")) anchors.emplace(*id, i);
          }
        }
        ++i;
      }
    }
  } catch (const std::exception&) {
    anchors.clear();
  }
  // The parts, all read before any unit is tested; a malformed one is left out.
  std::vector<std::pair<std::string, base::xml::Document>> parts;
  for (const auto& entry : z->entries()) {
    const std::string& name = entry.name;
    if (!text::ends_with(name, ".xml")) continue;
    if (name != "word/document.xml" && !text::starts_with(name, "word/header") &&
        !text::starts_with(name, "word/footer") && name != "word/comments.xml") {
      continue;
    }
    std::string bytes = z->read(entry);
    try {
      parts.emplace_back(name, base::xml::Document::parse(bytes, name));
    } catch (const base::xml::ParseError&) {
      continue;
    }
  }
  std::unordered_set<std::string> seen;
  auto offer = [&](const std::string& unit, std::string_view where, std::int64_t anchor) {
    if (seen.count(unit)) return;
    auto a = parse_annotation(unit, where);
    if (!a) return;
    seen.insert(unit);
    a->anchor_idx = anchor;
    result.push_back(std::move(*a));
  };
  static const Regex MARKER(R"([（(]\s*[0-9①-⑳一二三四五六七八九十]+\s*[)）])");
  static const Regex HEAD_ROLE(R"((题目|标题|摘要|关键词|关键字|作者|姓名|单位|学院|正文|页眉|页脚|页码|参考文献|题注|图题|表题|题名))");
  for (const auto& [name, doc] : parts) {
    if (name == "word/comments.xml") {
      for (Element c : doc.root().descendants(W, "comment")) {
        std::vector<std::string> pieces;
        for (Element p : c.descendants(W, "p")) pieces.push_back(unit_text(p));
        const std::string whole = text::strip(text::join(pieces, " "));
        std::int64_t anchor = -1;
        if (auto id = c.get(W, "id"); id && anchors.count(*id)) anchor = anchors[*id];
        const auto markers = MARKER.finditer(whole);
        const std::string head = markers.empty() ? whole : whole.substr(0, markers.front().start(0));
        std::vector<std::string> units;
        if (!markers.empty() && !HEAD_ROLE.contains(head)) {
          for (std::size_t k = 0; k < markers.size(); ++k) {
            const std::size_t end = k + 1 < markers.size() ? markers[k + 1].start(0) : whole.size();
            const std::string piece = whole.substr(markers[k].end(0), end - markers[k].end(0));
            if (text::strip(piece).empty()) continue;
            units.push_back(text::strip(markers[k].group(0) + piece));
          }
        } else {
          units.push_back(whole);
        }
        for (const auto& u : units) offer(u, "comment", anchor);
      }
      continue;
    }
    const bool hf = text::starts_with(name, "word/header") || text::starts_with(name, "word/footer");
    for (Element box : doc.root().descendants(W, "txbxContent")) {
      for (Element p : box.descendants(W, "p")) offer(unit_text(p), "textbox", -1);
    }
    for (Element p : doc.root().descendants(W, "p")) {
      if (has_ancestor(p, [](Element e) { return e.is(W, "txbxContent") || e.local() == "Fallback"; })) continue;
      const std::string where =
          hf ? "header_footer" : has_ancestor(p, [](Element e) { return e.is(W, "tbl"); }) ? "table" : "body";
      offer(unit_text(p), where, -1);
    }
  }
  return result;
}

OJson annotation_summary(const std::vector<Annotation>& annotations) {
  OJson by_role = OJson::object();
  OJson unmapped = OJson::array();
  for (const auto& a : annotations) {
    const std::string key = (a.role && !a.role->empty()) ? *a.role : "(未映射)";
    by_role[key] = by_role.value(key, 0) + 1;
  }
  for (const auto& a : annotations) {
    if ((!a.role || a.role->empty()) && unmapped.size() < 10) unmapped.push_back(a.text);
  }
  return OJson{{"total", annotations.size()}, {"by_role", by_role}, {"unmapped", unmapped}};
}

// ===================================================================
// Merge
// ===================================================================

namespace {

std::string show(const OJson& v, bool quoted) {
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) return py::repr_float(v.get<double>());
  if (v.is_string()) return quoted ? "'" + v.get<std::string>() + "'" : v.get<std::string>();
  return py::str(v);
}

std::string show_list(const std::vector<OJson>& values) {
  std::vector<std::string> items;
  for (const auto& v : values) items.push_back(show(v, true));
  return "[" + text::join(items, ", ") + "]";
}

OJson prop(const Annotation& a, std::string_view label) {
  if (label == "字号") return opt(a.size_pt);
  if (label == "中文字体") return opt(a.font_ea);
  if (label == "西文字体") return opt(a.font_latin);
  if (label == "加粗") return opt(a.bold);
  if (label == "对齐") return opt(a.jc);
  if (label == "行距") return opt(a.line);
  return nullptr;
}

double as_number(const OJson& v) {
  if (!v.is_number()) throw std::invalid_argument("not a number: " + py::repr(v));
  return v.get<double>();
}

bool same_family(const OJson& a, const OJson& b) {
  if (!a.is_string() || !b.is_string()) return false;
  const std::string x = text::replace(a.get<std::string>(), " ", "");
  const std::string y = text::replace(b.get<std::string>(), " ", "");
  if (x == y) return false;
  if (!text::contains(x, y) && !text::contains(y, x)) return false;
  if (!text::contains(x, "_GB2312") && !text::contains(y, "_GB2312")) return false;
  return text::rstrip(x, "_GB2312") == text::rstrip(y, "_GB2312");
}

bool rule_matches(const models::FormatRule& r, std::string_view suffix) {
  return text::ends_with(r.rule_id, "." + std::string(suffix)) || r.rule_id == "rule:" + std::string(suffix);
}

models::FormatRule* rule_for(std::vector<models::FormatRule>& rules, std::string_view role) {
  for (auto suffix : role_to_rule_suffix(role)) {
    for (auto& r : rules) {
      if (rule_matches(r, suffix)) return &r;
    }
  }
  return nullptr;
}

}  // namespace

OJson merge_annotations(models::FormatSpec& spec, const std::vector<Annotation>& annotations) {
  // Groups by role, in order of first appearance.
  std::vector<std::pair<std::string, std::vector<const Annotation*>>> groups;
  for (const auto& a : annotations) {
    if (!a.role || a.role->empty()) continue;
    const std::string role = detail::group_role(a);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == role; });
    if (it == groups.end()) {
      groups.emplace_back(role, std::vector<const Annotation*>{});
      it = std::prev(groups.end());
    }
    it->second.push_back(&a);
  }
  // Work on a copy of the rules: a group that fails leaves its rule as it
  // was, and the spec changes only once every group has been weighed.
  std::vector<models::FormatRule> rules = spec.rules;
  OJson applied = OJson::array();
  OJson conflicts = OJson::array();
  static const std::set<std::string_view> OVERRIDE_ROLES = {
      "title", "title_en", "authors", "authors_en", "affiliation", "keywords", "references", "header_footer",
      "header", "footer"};
  for (const auto& entry : groups) {
    // Named references, not bindings: clang 14 cannot capture bindings.
    const auto& role = entry.first;
    const auto& group = entry.second;
    models::FormatRule* rule = rule_for(rules, role);
    if (rule == nullptr) continue;
    const std::string first_text = group.front()->text;
    auto conflict = [&](OJson extra) {
      OJson c = {{"role", role}, {"rule_id", rule->rule_id}, {"text", first_text}};
      for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = *it;
      conflicts.push_back(std::move(c));
    };
    OJson group_conflicts = OJson::array();
    const std::size_t conflicts_before = conflicts.size();
    try {
      // 2. Confidence.
      std::size_t qualified = 0;
      for (const auto* a : group) qualified += (a->role_pos <= 3 && a->role_hits <= 1) ? 1 : 0;
      const bool confident = qualified >= 1 && static_cast<double>(qualified) >= static_cast<double>(group.size()) / 2;
      // 3. Label-only groups.
      if (std::all_of(group.begin(), group.end(), [](const Annotation* a) { return a->label_only; })) {
        conflict({{"reason",
                   "标签格式注解（如 “关键词”：黑体）只约束标签 run，整段内容格式未动，待标签级规则位支持"}});
        continue;
      }
      // 4. Snapshot.
      const OJson snapshot = rule->expected.is_object() ? rule->expected : OJson::object();
      OJson working = snapshot;
      OJson withheld = OJson::object();
      std::vector<const Annotation*> anchored;
      for (const auto* a : group) {
        if (a->anchor_idx >= 0) anchored.push_back(a);
      }
      std::stable_sort(anchored.begin(), anchored.end(),
                       [](const Annotation* x, const Annotation* y) { return x->anchor_idx < y->anchor_idx; });
      // 5. Votes.
      auto vote = [&](std::string_view label) -> OJson {
        std::vector<OJson> vals;
        for (const auto* a : group) {
          OJson v = prop(*a, label);
          if (!v.is_null()) vals.push_back(std::move(v));
        }
        if (vals.empty()) return nullptr;
        if (std::all_of(vals.begin(), vals.end(), [&](const OJson& v) { return v == vals.front(); })) return vals.front();
        std::vector<std::pair<OJson, std::size_t>> counts;
        for (const auto& v : vals) {
          auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
          if (it == counts.end()) {
            counts.emplace_back(v, 1);
          } else {
            ++it->second;
          }
        }
        const auto* top = &counts.front();
        for (const auto& c : counts) {
          if (c.second > top->second) top = &c;
        }
        if (top->second * 2 > vals.size()) {
          std::vector<OJson> minority;
          for (const auto& v : vals) {
            if (v != top->first) minority.push_back(v);
          }
          conflict({{"reason", "注解组内 " + std::string(label) + " 多数 " + show(top->first, false) + "（" +
                                   std::to_string(top->second) + "/" + std::to_string(vals.size()) + " 票），少数派 " +
                                   show_list(minority) + " 已记冲突"}});
          return top->first;
        }
        for (const auto* a : anchored) {
          OJson v = prop(*a, label);
          if (v.is_null()) continue;
          conflict({{"reason", "注解组内 " + std::string(label) + " 分歧 " + show_list(vals) + "——早锚优先取 " +
                                   show(v, false) + "（锚段 " + std::to_string(a->anchor_idx) + "）"}});
          return v;
        }
        if (anchored.empty()) {
          conflict({{"reason", "注解组内 " + std::string(label) + " 分歧 " + show_list(vals) +
                                   "——疑似描述不同元素，无多数无锚点，挂起待人工裁定"}});
        }
        return nullptr;
      };
      const OJson size = vote("字号");
      const OJson ea = vote("中文字体");
      const OJson latin = vote("西文字体");
      OJson bold = vote("加粗");
      const OJson jc = vote("对齐");
      const OJson line = vote("行距");
      // 6. Line rule and indentation.
      OJson line_rule = nullptr;
      {
        std::vector<std::pair<std::string, std::size_t>> counts;
        for (const auto* a : group) {
          if (!a->line_rule) continue;
          auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *a->line_rule; });
          if (it == counts.end()) {
            counts.emplace_back(*a->line_rule, 1);
          } else {
            ++it->second;
          }
        }
        if (!counts.empty()) {
          const auto* top = &counts.front();
          for (const auto& c : counts) {
            if (c.second > top->second) top = &c;
          }
          line_rule = top->first;
        }
      }
      std::size_t indents = 0;
      for (const auto* a : group) indents += a->indent2 ? 1 : 0;
      bool want_indent = indents * 2 > group.size();
      // 7. Permissions.
      OJson body_size = nullptr;
      for (const auto& r : rules) {
        if (text::ends_with(r.rule_id, ".body")) {
          if (r.expected.is_object()) body_size = r.expected.value("font_size_pt", OJson());
          break;
        }
      }
      const OJson rule_size = snapshot.value("font_size_pt", OJson());
      const bool fill = confident;
      bool override_ok = false;
      if (OVERRIDE_ROLES.count(role)) {
        override_ok = confident && !size.is_null() && !ea.is_null();
      } else if (role == "heading1") {
        override_ok = confident && !rule_size.is_null() && !body_size.is_null() &&
                      as_number(rule_size) <= as_number(body_size) + 0.1;
      }
      // 8. Adjustments.
      if (role == "body" && bold == OJson(true)) bold = nullptr;
      if (role == "heading1" || role == "heading2") want_indent = false;
      // 9-10. Writes.
      auto set = [&](const std::string& key, const OJson& value) {
        if (value.is_null()) return;
        auto it = snapshot.find(key);
        if (it != snapshot.end() && !it->is_null() && *it != value) {
          if (same_family(*it, value)) return;
          if (override_ok) {
            working[key] = value;
          } else {
            withheld[key] = OJson::array({*it, value});
            working[key] = *it;
          }
          return;
        }
        if (fill) working[key] = value;
      };
      set("font_size_pt", size);
      set("font_east_asia", ea);
      set("font_ascii", latin);
      if (!bold.is_null()) set("bold", bold);
      set("jc", jc);
      const OJson chars = snapshot.value("ind_first_line_chars", OJson());
      if (want_indent && (chars.is_null() || chars == OJson(0)) && fill) {
        working["ind_first_line_chars"] = 200;
        working["ind_first_line"] = 0;
      }
      if (!line.is_null()) {
        set("line", line);
        const OJson existing = snapshot.value("line_rule", OJson());
        if ((existing.is_null() || existing == OJson("")) && fill) {
          working["line_rule"] = line_rule.is_null() ? OJson("auto") : line_rule;
        }
      }
      // 11-12. Change set and recording.
      OJson changed = OJson::object();
      for (auto it = working.begin(); it != working.end(); ++it) {
        const OJson before = snapshot.value(it.key(), OJson());
        if (before != *it) changed[it.key()] = OJson::array({before, *it});
      }
      if (changed.empty()) continue;
      if (!withheld.empty()) {
        conflict({{"would_change", withheld},
                  {"reason", "注解与模板样例不一致（当前策略：正文只补缺、标题仅在不合理时覆盖），待确认"}});
      }
      rule->expected = std::move(working);
      applied.push_back(OJson{{"role", role},
                              {"rule_id", rule->rule_id},
                              {"samples", group.size()},
                              {"text", first_text},
                              {"changed", changed}});
    } catch (const std::exception& e) {
      // This group's values could not be weighed: its rule stays as sampled.
      conflicts.erase(conflicts.begin() + static_cast<std::ptrdiff_t>(conflicts_before), conflicts.end());
      conflict({{"reason", std::string("注解组无法合并（") + e.what() + "），规则保持模板样例值"}});
    }
    (void)group_conflicts;
  }
  spec.rules = std::move(rules);
  if (!conflicts.empty()) {
    if (!spec.structure.is_object()) spec.structure = OJson::object();
    spec.structure["annotation_conflicts"] = std::move(conflicts);
  }
  return applied;
}

}  // namespace vornel::spec::annotations
