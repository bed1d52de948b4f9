#include "vornel/spec/decompiler_samples.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/ir/analyzer_readers.hpp"
#include "vornel/ir/analyzer_roles.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::spec::decompiler {

namespace text = base::text;
namespace py = base::py;
using base::json::OJson;
using base::regex::Regex;
using ir::models::DocumentIR;
using ir::models::ParagraphNode;

namespace {

constexpr std::string_view W = base::xml::ns::W;

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Word sets compared through upper case, so Abstract and ABSTRACT are one word.
template <typename Range>
bool in_upper_set(const Range& words, std::string_view word) {
  const std::string up = text::upper(word);
  for (std::string_view w : words) {
    if (text::upper(w) == up) return true;
  }
  return false;
}

// Numbers a pattern's \d matched (full-width digits included) as Python's
// float() reads them.
std::optional<double> number_of(std::string_view s) { return py::parse_float(text::nfkc(s)); }
std::optional<std::int64_t> integer_of(std::string_view s) { return py::parse_int(text::nfkc(s)); }

std::string str_of(const OJson& d, std::string_view key) {
  auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool has(const OJson& d, std::string_view key) {
  auto it = d.find(key);
  return it != d.end() && !it->is_null();
}

bool is_true(const OJson& d, std::string_view key) {
  auto it = d.find(key);
  return it != d.end() && it->is_boolean() && it->get<bool>();
}

const OJson* lookup(const StyleMap& map, const std::optional<std::string>& id) {
  if (!id || id->empty()) return nullptr;
  auto it = map.find(*id);
  return it == map.end() ? nullptr : &it->second;
}

// Copies every entry of `layer` whose key `d` does not hold yet.
void fill_missing(OJson& d, const OJson& layer) {
  for (auto it = layer.begin(); it != layer.end(); ++it) {
    if (it->is_null() || has(d, it.key())) continue;
    d[it.key()] = *it;
  }
}

void update(OJson& d, const OJson& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = *it;
}

const Regex& TIMES_RE() {
  static const Regex re(R"(times\s+new\s+roman)", base::regex::IGNORECASE);
  return re;
}

const Regex& STAR_ANNOT_RE() {
  static const Regex re(R"([*＊]([^*＊]{0,80}(?:黑体|宋体|仿宋|楷体|Times|号|磅|加粗|居中)[^*＊]{0,80}))");
  return re;
}

const Regex& FAKE_INDENT_RE() {
  static const Regex re("^[□　\u3000]+");
  return re;
}

const Regex& REF_EXAMPLE_RE() {
  static const Regex re(R"(^[\[［]\s*(编号|序号|\d+)\s*[\]］])");
  return re;
}

std::string style_name_lower(const ir::models::StyleNode& s) { return text::lower(s.name.value_or("")); }

const ir::models::StyleNode* normal_style(const DocumentIR& ir) {
  for (const auto& s : ir.styles) {
    const std::string n = style_name_lower(s);
    if (n == "normal" || n == "正文") return &s;
  }
  return nullptr;
}

}  // namespace

// ===================================================================
// Sample maps
// ===================================================================

std::vector<FpDict>* pool(SampleMap& map, std::string_view key) {
  for (auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

const std::vector<FpDict>* pool(const SampleMap& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<FpDict>& pool_at(SampleMap& map, std::string_view key) {
  if (auto* p = pool(map, key)) return *p;
  map.emplace_back(std::string(key), std::vector<FpDict>{});
  return map.back().second;
}

// ===================================================================
// Tables
// ===================================================================

std::optional<double> cn_size_pt(std::string_view name) {
  for (const auto& [n, pt] : CN_SIZE_PT) {
    if (n == name) return pt;
  }
  return std::nullopt;
}

namespace {

using Keys = std::vector<std::string_view>;

const std::map<std::string_view, Keys>& role_key_table() {
  static const std::map<std::string_view, Keys> table = [] {
    const Keys heading12 = {"font_east_asia", "font_ascii",     "font_size_pt",  "bold",
                            "italic",         "small_caps",     "jc",            "spacing_before",
                            "spacing_after",  "spacing_before_lines", "spacing_after_lines", "line",
                            "line_rule",      "keep_next",      "keep_lines"};
    const Keys toc = {"font_east_asia", "font_ascii", "font_size_pt", "bold", "jc"};
    const Keys title = {"font_east_asia", "font_ascii",     "font_size_pt",  "bold",
                        "italic",         "small_caps",     "jc",            "spacing_before",
                        "spacing_after",  "spacing_before_lines", "spacing_after_lines"};
    const Keys authors = {"font_east_asia", "font_ascii",          "font_size_pt",        "bold",
                          "italic",         "jc",                  "spacing_before",      "spacing_after",
                          "spacing_before_lines", "spacing_after_lines", "line",          "line_rule"};
    const Keys affiliation = {"font_east_asia", "font_ascii", "font_size_pt", "jc", "spacing_before", "spacing_after"};
    std::map<std::string_view, Keys> t;
    t["body"] = {"font_east_asia", "font_ascii",     "font_size_pt",  "jc",   "ind_first_line_chars",
                 "ind_first_line", "spacing_before", "spacing_after", "line", "line_rule"};
    t["equation_display"] = {"jc",          "ind_first_line_chars", "ind_first_line", "ind_left",
                             "ind_right",   "ind_hanging",          "spacing_before", "spacing_after",
                             "line",        "line_rule",            "keep_next",      "keep_lines"};
    t["heading1"] = heading12;
    t["heading2"] = heading12;
    t["heading3"] = {"font_east_asia", "font_ascii", "font_size_pt",  "bold",           "italic",
                     "jc",             "keep_next",  "line",          "line_rule",      "line_spacing",
                     "spacing_before", "spacing_after", "spacing_before_lines", "spacing_after_lines"};
    t["caption"] = {"font_east_asia", "font_ascii",     "font_size_pt",  "bold",
                    "jc",             "keep_lines",     "spacing_before", "spacing_after",
                    "spacing_before_lines", "spacing_after_lines", "line", "line_rule"};
    t["caption_table"] = {"font_east_asia", "font_ascii",    "font_size_pt",         "bold",
                          "small_caps",     "jc",            "spacing_before",       "spacing_after",
                          "spacing_before_lines", "spacing_after_lines"};
    t["caption_figure"] = {"font_east_asia", "font_ascii",    "font_size_pt",         "bold",
                           "jc",             "spacing_before", "spacing_after",       "spacing_before_lines",
                           "spacing_after_lines"};
    t["toc1"] = toc;
    t["toc2"] = toc;
    t["toc3"] = toc;
    t["refs_heading"] = {"font_east_asia", "font_ascii",     "font_size_pt",  "bold",
                         "italic",         "small_caps",     "jc",            "spacing_before",
                         "spacing_after",  "spacing_before_lines", "spacing_after_lines", "line",
                         "line_rule",      "outline_lvl",    "label_text"};
    t["ack_heading"] = {"font_east_asia", "font_ascii",     "font_size_pt",  "bold",
                        "italic",         "small_caps",     "jc",            "spacing_before",
                        "spacing_after",  "spacing_before_lines", "spacing_after_lines", "line",
                        "line_rule",      "label_text"};
    t["appendix_heading"] = {"font_east_asia", "font_ascii", "font_size_pt",  "bold",          "italic",
                             "small_caps",     "jc",         "spacing_before", "spacing_after", "label_text"};
    t["bio_heading"] = {"font_east_asia", "font_ascii", "font_size_pt", "bold", "jc", "label_text"};
    t["refs_item"] = {"font_east_asia", "font_ascii", "font_size_pt", "jc", "line", "line_rule",
                      "ind_left",       "ind_hanging", "ind_first_line_chars"};
    t["appendix_body"] = {"font_east_asia", "font_ascii", "font_size_pt", "jc",
                          "ind_left",       "ind_hanging", "line",        "line_rule"};
    t["bio_body"] = {"font_east_asia", "font_ascii", "font_size_pt", "bold", "jc", "ind_left", "ind_hanging"};
    t["keywords"] = {"font_east_asia",      "font_ascii",       "font_size_pt",       "jc",
                     "ind_first_line",      "ind_first_line_chars", "ind_left",       "ind_hanging",
                     "tab_pos",             "line",             "line_rule",          "label_font_east_asia",
                     "label_font_ascii",    "label_font_size_pt", "label_bold",       "label_italic",
                     "label_text",          "label_after_tab"};
    t["keywords_en"] = {"font_east_asia",     "font_ascii",        "font_size_pt", "bold",
                        "jc",                 "ind_left",          "ind_hanging",  "tab_pos",
                        "label_font_east_asia", "label_font_ascii", "label_font_size_pt", "label_bold",
                        "label_italic",       "label_text",        "label_after_tab"};
    t["article_title"] = title;
    t["article_title_en"] = title;
    t["authors"] = authors;
    t["authors_en"] = authors;
    t["affiliation"] = affiliation;
    t["affiliation_en"] = affiliation;
    t["abstract"] = {"font_east_asia",       "font_ascii",       "font_size_pt",       "bold",
                     "italic",               "jc",               "tab_pos",            "ind_first_line",
                     "ind_first_line_chars", "spacing_before",   "spacing_after",      "line",
                     "line_rule",            "label_font_east_asia", "label_font_ascii", "label_font_size_pt",
                     "label_bold",           "label_italic",     "label_text",         "label_after_tab"};
    t["abstract_en"] = {"font_east_asia",     "font_ascii",       "font_size_pt",       "bold",
                        "italic",             "jc",               "tab_pos",            "label_font_east_asia",
                        "label_font_ascii",   "label_font_size_pt", "label_bold",       "label_italic",
                        "label_text",         "label_after_tab"};
    t["classification"] = {"font_east_asia",      "font_ascii",       "font_size_pt",       "bold",
                           "jc",                  "tab_pos",          "spacing_after",      "spacing_after_lines",
                           "ind_first_line",      "ind_first_line_chars", "label_font_east_asia",
                           "label_font_ascii",    "label_font_size_pt", "label_bold",       "label_text",
                           "label_after_tab"};
    t["figure_para"] = {"jc", "ind_left", "keep_next", "keep_lines"};
    t["drop_cap"] = {"font_east_asia", "font_ascii", "font_size_pt", "small_caps",     "jc",            "line",
                     "line_rule",      "keep_next",  "spacing_before", "spacing_after", "drop_cap", "drop_cap_lines"};
    t["list_item"] = {"font_east_asia", "font_ascii", "font_size_pt", "jc"};
    return t;
  }();
  return table;
}

}  // namespace

const std::vector<std::string_view>& role_keys(std::string_view role) {
  static const Keys none;
  const auto& table = role_key_table();
  auto it = table.find(role);
  return it == table.end() ? none : it->second;
}

bool has_role_keys(std::string_view role) { return !role_keys(role).empty(); }

const Regex& SZ_RE() {
  static const Regex re("(初号|小初|一号|小一|二号|小二|三号|小三|四号|小四|五号|小五|六号|小六|七号)");
  return re;
}

const Regex& SZ_ARABIC_RE() {
  static const Regex re(R"(小([1-7])(?!\d)|([1-7])\s*号)");
  return re;
}

const Regex& PT_RE() {
  static const Regex re(R"((\d+(?:\.\d+)?)\s*磅)");
  return re;
}

const Regex& LINE_PT_RE() {
  static const Regex re(
      // The gap before the number admits no digit of any width, so 「行距固定值２０磅」
      // reads 20 pt, not the last digit alone.
      R"(行(?:间)?距[^，,。；;0-9\d]{0,6}(\d+(?:\.\d+)?)\s*磅|(\d+(?:\.\d+)?)\s*磅[^，,。；;]{0,4}行(?:间)?距)");
  return re;
}

const Regex& FONT_RE() {
  static const Regex re(R"((仿宋_GB2312|楷体_GB2312|黑体|宋体|仿宋|楷体|Times\s+New\s+Roman))",
                        base::regex::IGNORECASE);
  return re;
}

const Regex& INLINE_ANNOT_RE() {
  static const Regex re(R"([（(]([^（）()]{0,40}(?:黑体|宋体|仿宋|楷体|Times|号|磅|加粗|居中|行距|粗体)[^（）()]{0,40})[）)])");
  return re;
}

const Regex& H2_RE() {
  static const Regex re("^\\d+[\\.．]\\d+[\\s□　·]");
  return re;
}

const Regex& H3_RE() {
  static const Regex re("^\\d+[\\.．]\\d+[\\.．]\\d+(?:[\\.．]\\d+)*[\\s□　·]");
  return re;
}

const Regex& EQ_NUMBER_LINE_RE() {
  static const Regex re(R"(^[（(]\s*\d+(?:[.\-–—]\d+)*\s*[)）]$)");
  return re;
}

const Regex& EQ_NUM_ANY_RE() {
  static const Regex re(R"([（(]\s*\d{1,3}(?:\s*[.\-–]\s*\d{1,3})?\s*[)）])");
  return re;
}

const Regex& H_LEVEL_BY_NAME() {
  static const Regex re(R"(^(?:heading\s*(\d)|标题\s*(\d)))", base::regex::IGNORECASE);
  return re;
}

// ===================================================================
// Format notes
// ===================================================================

FpDict parse_annotation_props(std::string_view text_in) {
  FpDict d = FpDict::object();
  const std::string t = text::strip(text_in);
  if (t.empty() || text::cp_len(t) > 400) return d;

  bool has_line = false;
  if (auto m = LINE_PT_RE().search(t)) {
    const std::string num = m->matched(1) ? m->group(1) : m->group(2);
    if (auto pt = number_of(num)) {
      d["line"] = py::round_int(*pt * 20);
      d["line_rule"] = "exact";
      has_line = true;
    }
  }
  if (auto m = SZ_RE().search(t); m && cn_size_pt(m->group(1))) {
    d["font_size_pt"] = *cn_size_pt(m->group(1));
  } else if (auto a = SZ_ARABIC_RE().search(t)) {
    if (a->matched(1)) {
      d["font_size_pt"] = ARABIC_XIAO_PT[static_cast<std::size_t>(a->group(1)[0] - '1')];
    } else {
      d["font_size_pt"] = ARABIC_SIZE_PT[static_cast<std::size_t>(a->group(2)[0] - '1')];
    }
  } else if (!has_line) {
    if (auto p = PT_RE().search(t)) {
      if (auto v = number_of(p->group(1))) d["font_size_pt"] = *v;
    }
  }
  if (auto f = FONT_RE().search(t)) {
    const std::string font = f->group(1);
    if (TIMES_RE().match(font)) {
      d["font_ascii"] = "Times New Roman";
    } else if (text::starts_with(text::lower(font), "仿宋") && text::contains(text::upper(font), "GB")) {
      d["font_east_asia"] = "仿宋_GB2312";
    } else if (text::starts_with(text::lower(font), "楷体") && text::contains(text::upper(font), "GB")) {
      d["font_east_asia"] = "楷体_GB2312";
    } else {
      d["font_east_asia"] = font;
    }
  }
  if (text::contains(t, "加粗") || text::contains(t, "粗体")) d["bold"] = true;
  if (text::contains(t, "居中")) d["jc"] = "center";
  if (text::contains(t, "两端对齐")) d["jc"] = "both";
  return d;
}

std::string extract_inline_annotation(std::string_view text_in) {
  if (auto m = INLINE_ANNOT_RE().search(text_in)) return m->group(1);
  if (auto m = STAR_ANNOT_RE().search(text_in)) return m->group(1);
  return {};
}

void apply_annotation(FpDict& d, const FpDict& props) {
  update(d, props);
  if (has(props, "line")) {
    d.erase("line_spacing");
    if (!has(props, "line_rule")) d.erase("line_rule");
  }
  if (has(props, "line_spacing")) {
    d.erase("line");
    d.erase("line_rule");
  }
}

void apply_star_annotation(std::string_view text_in, FpDict& d) {
  const std::string ann = extract_inline_annotation(text_in);
  FpDict props = ann.empty() ? FpDict::object() : parse_annotation_props(ann);
  if (props.empty()) {
    if (auto star = text_in.find('*'); star != std::string_view::npos) {
      props = parse_annotation_props(text_in.substr(star + 1));
    }
  }
  if (props.empty()) return;
  apply_annotation(d, props);
  if (!str_of(d, "font_ascii").empty() && str_of(d, "label_font_ascii").empty()) {
    d["label_font_ascii"] = d["font_ascii"];
  }
}

// ===================================================================
// Format-property dicts and the vote
// ===================================================================

FpDict fp_dict(const ir::models::FormatProperties* fp) {
  if (fp == nullptr) return FpDict::object();
  FpDict d = fp->to_json();
  if (!d.is_object()) return FpDict::object();
  return d;
}

FpDict merge_fp_dict(const FpDict& base, const FpDict& extra) {
  FpDict out = base.is_object() ? base : FpDict::object();
  if (!extra.is_object()) return out;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it->is_null()) continue;
    const std::string& key = it.key();
    if ((key == "ppr_extra_xml" || key == "rpr_extra_xml") && it->is_string()) {
      std::optional<std::string> prev;
      if (auto p = out.find(key); p != out.end() && p->is_string()) prev = p->get<std::string>();
      auto merged =
          ir::ooxml_format::merge_extra_bundles(prev, it->get<std::string>(), key == "ppr_extra_xml" ? "pPr" : "rPr");
      if (merged) {
        out[key] = *merged;
      } else {
        out.erase(key);
      }
      continue;
    }
    out[key] = *it;
  }
  return out;
}

bool bundle_has_child(const std::optional<std::string>& xml_text, std::string_view local) {
  if (!xml_text || xml_text->empty()) return false;
  try {
    auto doc = base::xml::Document::parse(*xml_text);
    for (auto child : doc.root().children()) {
      if (child.local() == local) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

std::vector<std::string> allowed_keys(std::string_view role) {
  const auto& own = role_keys(role);
  if (own.empty()) return {};
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view k) {
    if (seen.insert(std::string(k)).second) out.emplace_back(k);
  };
  for (auto k : own) add(k);
  for (auto k : PORTABLE_TYPED_KEYS) add(k);
  add("ppr_extra_xml");
  add("rpr_extra_xml");
  return out;
}

namespace {

// Python's equality of plain values: numbers by value (12 == 12.0), flags
// apart from numbers here since no key mixes them.
bool same_value(const OJson& a, const OJson& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

}  // namespace

std::pair<std::optional<OJson>, double> mode_of(const std::vector<std::optional<OJson>>& values, double dominance,
                                                double coverage_min) {
  if (values.empty()) return {std::nullopt, 0.0};
  std::vector<OJson> kept;
  for (const auto& v : values) {
    if (!v || v->is_null()) continue;
    if (v->is_number_float()) {
      kept.emplace_back(py::round(v->get<double>(), 3));
    } else {
      kept.push_back(*v);
    }
  }
  if (kept.empty()) return {std::nullopt, 0.0};
  const double coverage = static_cast<double>(kept.size()) / static_cast<double>(values.size());
  if (coverage < coverage_min) return {std::nullopt, coverage};
  std::vector<std::pair<OJson, std::size_t>> counts;
  for (const auto& v : kept) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return same_value(c.first, v); });
    if (it == counts.end()) {
      counts.emplace_back(v, 1);
    } else {
      ++it->second;
    }
  }
  const auto* best = &counts.front();
  for (const auto& c : counts) {
    if (c.second > best->second) best = &c;
  }
  const double share = static_cast<double>(best->second) / static_cast<double>(kept.size());
  if (share >= dominance) return {best->first, share};
  return {std::nullopt, share};
}

// ===================================================================
// Style cascade
// ===================================================================

StyleMap resolved_style_map(const DocumentIR& ir) {
  std::unordered_map<std::string, FpDict> own;
  std::unordered_map<std::string, std::optional<std::string>> parent;
  std::vector<std::string> order;
  for (const auto& s : ir.styles) {
    if (!own.count(s.style_id)) order.push_back(s.style_id);
    own[s.style_id] = fp_dict(&s.style_format);
    parent[s.style_id] = s.based_on;
  }
  StyleMap resolved;
  for (const auto& id : order) {
    if (id.empty() || resolved.count(id)) continue;
    // Walk up until a resolved style, a style met before in this chain or a
    // missing one; then merge back down, storing each level as it is made.
    std::unordered_set<std::string> visited;
    std::vector<std::string> chain;
    FpDict base = FpDict::object();
    std::optional<std::string> cur = id;
    while (true) {
      if (!cur || cur->empty()) break;
      if (auto it = resolved.find(*cur); it != resolved.end()) {
        base = it->second;
        break;
      }
      if (visited.count(*cur) || !own.count(*cur)) break;
      visited.insert(*cur);
      chain.push_back(*cur);
      cur = parent[*cur];
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      base = merge_fp_dict(base, own[*it]);
      resolved[*it] = base;
    }
  }
  return resolved;
}

FpDict default_para_style_merged(const DocumentIR& ir, const StyleMap& style_by_id) {
  for (const auto& s : ir.styles) {
    if (s.style_type != "paragraph" || !s.is_default) continue;
    auto it = style_by_id.find(s.style_id);
    if (it == style_by_id.end() || !it->second.is_object()) return FpDict::object();
    return it->second;
  }
  return FpDict::object();
}

FpDict label_props_from_para(const ParagraphNode& p, const FpDict& style_extra) {
  FpDict out = FpDict::object();
  std::size_t idx = p.runs.size();
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    if (ir::analyzer::is_front_label_run(p.runs[i].text)) {
      idx = i;
      break;
    }
  }
  if (idx == p.runs.size()) return out;
  const auto& run = p.runs[idx];
  const FpDict rd = fp_dict(&run.direct_format);
  if (auto v = str_of(rd, "font_east_asia"); !v.empty()) out["label_font_east_asia"] = v;
  if (auto v = str_of(rd, "font_ascii"); !v.empty()) out["label_font_ascii"] = v;
  if (has(rd, "font_size_pt")) {
    out["label_font_size_pt"] = rd["font_size_pt"];
  } else if (style_extra.is_object() && has(style_extra, "font_size_pt")) {
    out["label_font_size_pt"] = style_extra["font_size_pt"];
  }
  if (has(rd, "bold")) {
    out["label_bold"] = rd["bold"];
  } else if (style_extra.is_object() && has(style_extra, "bold")) {
    out["label_bold"] = style_extra["bold"];
  }
  if (has(rd, "italic")) out["label_italic"] = rd["italic"];
  if (auto t = text::strip(run.text); !t.empty()) out["label_text"] = t;
  if (idx + 1 < p.runs.size() && p.runs[idx + 1].has_tab) out["label_after_tab"] = true;
  return out;
}

namespace {

std::optional<std::string> read_styles_part(const std::filesystem::path& tpl) {
  try {
    auto archive = base::zip::Archive::open(tpl);
    return archive.read(ir::models::STYLES_PART_NAME);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

base::xml::Element sub(base::xml::Element e, std::string_view local) {
  return e ? e.child(W, local) : base::xml::Element{};
}

// A document-default size that is missing or not positive states nothing.
void drop_unusable_size(FpDict& d) {
  auto it = d.find("font_size_pt");
  if (it != d.end() && (!it->is_number() || it->get<double>() <= 0)) d.erase(it);
}

}  // namespace

std::pair<StyleMap, FpDict> style_effective_map(const std::filesystem::path& tpl) {
  auto bytes = read_styles_part(tpl);
  if (!bytes) return {};
  std::optional<base::xml::Document> doc;
  try {
    doc = base::xml::Document::parse(*bytes, ir::models::STYLES_PART_NAME);
  } catch (const std::exception&) {
    return {};
  }
  struct Raw {
    FpDict d;
    std::optional<std::string> base;
  };
  std::unordered_map<std::string, Raw> raw;
  std::vector<std::string> order;
  for (auto style : doc->root().descendants(W, "style")) {
    if (style.get(W, "type") != std::optional<std::string>("paragraph")) continue;
    auto id = style.get(W, "styleId");
    if (!id || id->empty()) continue;
    ir::models::FormatProperties fp;
    if (auto ppr = style.child(W, "pPr")) fp = ir::analyzer::parse_ppr_format(ppr);
    if (auto rpr = style.child(W, "rPr")) ir::analyzer::merge_format(fp, ir::analyzer::parse_rpr_format(rpr));
    Raw r{fp_dict(&fp), std::nullopt};
    if (auto based = style.child(W, "basedOn")) r.base = based.get(W, "val");
    if (!raw.count(*id)) order.push_back(*id);
    raw[*id] = std::move(r);
  }
  // Word follows basedOn further, but six ancestors are what this cascade
  // reads; keys are replaced whole, the extras bundles included.
  std::function<FpDict(const std::string&, int, std::unordered_set<std::string>&)> resolve =
      [&](const std::string& id, int depth, std::unordered_set<std::string>& visited) -> FpDict {
    auto it = raw.find(id);
    if (visited.count(id) || depth > 6 || it == raw.end()) return FpDict::object();
    visited.insert(id);
    FpDict out = (it->second.base && !it->second.base->empty()) ? resolve(*it->second.base, depth + 1, visited)
                                                                 : FpDict::object();
    update(out, it->second.d);
    return out;
  };
  StyleMap map;
  for (const auto& id : order) {
    std::unordered_set<std::string> visited;
    map[id] = resolve(id, 0, visited);
  }
  FpDict defaults = FpDict::object();
  try {
    defaults = ir::analyzer::parse_doc_defaults(text::decode_utf8_lossy(*bytes));
    if (!defaults.is_object()) defaults = FpDict::object();
    drop_unusable_size(defaults);
    // Templates often keep their spacing in the paragraph defaults; they are
    // the lowest layer Word applies, beneath every style.
    if (auto ppr = sub(sub(sub(doc->root(), "docDefaults"), "pPrDefault"), "pPr")) {
      const ir::models::FormatProperties pfp = ir::analyzer::parse_ppr_format(ppr);
      FpDict pd = fp_dict(&pfp);
      pd.erase("ppr_extra_xml");
      fill_missing(defaults, pd);
    }
  } catch (const std::exception&) {
    defaults = FpDict::object();
  }
  return {std::move(map), std::move(defaults)};
}

FpDict eff(const ParagraphNode& p, const StyleMap& style_map, const FpDict& doc_defaults) {
  FpDict d = fp_dict(&p.direct_format);
  if (const OJson* style = lookup(style_map, p.style_id)) fill_missing(d, *style);
  if (doc_defaults.is_object()) fill_missing(d, doc_defaults);
  return d;
}

FpDict doc_defaults(const std::filesystem::path& tpl) {
  FpDict out = FpDict::object();
  auto bytes = read_styles_part(tpl);
  if (!bytes) return out;
  try {
    auto doc = base::xml::Document::parse(*bytes, ir::models::STYLES_PART_NAME);
    auto rpr = sub(sub(sub(doc.root(), "docDefaults"), "rPrDefault"), "rPr");
    if (!rpr) return out;
    if (auto fonts = rpr.child(W, "rFonts")) {
      if (auto v = fonts.get(W, "eastAsia"); v && !v->empty()) out["font_east_asia"] = *v;
      if (auto v = fonts.get(W, "ascii"); v && !v->empty()) out["font_ascii"] = *v;
    }
    // A size without a value, or one of zero or less, states no size: it
    // must never become a 0-pt rule.
    if (auto sz = rpr.child(W, "sz")) {
      if (auto v = sz.get(W, "val")) {
        if (auto half = py::parse_int(*v); half && *half > 0) out["font_size_pt"] = static_cast<double>(*half) / 2.0;
      }
    }
  } catch (const std::exception&) {
    return FpDict::object();
  }
  return out;
}

FpDict font_baseline(const DocumentIR& ir, const FpDict& dd) {
  const StyleMap map = resolved_style_map(ir);
  FpDict normal = FpDict::object();
  if (const auto* s = normal_style(ir)) {
    if (auto it = map.find(s->style_id); it != map.end()) normal = it->second;
  }
  FpDict out = FpDict::object();
  for (std::string_view key : {"font_ascii", "font_east_asia", "font_size_pt"}) {
    if (has(normal, key)) {
      out[std::string(key)] = normal[std::string(key)];
    } else if (dd.is_object() && has(dd, key)) {
      out[std::string(key)] = dd.at(std::string(key));
    }
  }
  if (!has(out, "font_size_pt")) out["font_size_pt"] = 10.0;
  return out;
}

// ===================================================================
// Sample collection
// ===================================================================

namespace {

constexpr std::array<std::string_view, 13> LABEL_ROLES = {
    "figure_para",  "keywords",         "keywords_en", "abstract",      "abstract_en",
    "classification", "drop_cap",       "refs_heading", "ack_heading",  "appendix_heading",
    "bio_heading",  "appendix_body",    "bio_body"};
constexpr std::array<std::string_view, 12> FRONT_REGION_WORDS = {"摘要", "ABSTRACT", "目录", "目次", "致谢", "谢辞",
                                                                 "参考文献", "附录", "结论", "结语", "引言", "前言"};
constexpr std::array<std::string_view, 4> ABSTRACT_REGION_WORDS = {"摘要", "ABSTRACT", "中文摘要", "英文摘要"};
constexpr std::array<std::string_view, 2> TOC_REGION_WORDS = {"目录", "目次"};

const Regex& TABLE_CAPTION_RE() {
  static const Regex re(R"(^表\s*[\dXx])");
  return re;
}
const Regex& FIGURE_CAPTION_RE() {
  static const Regex re(R"(^图\s*[\dXx])");
  return re;
}

bool contains_heading_ci(std::string_view name) { return text::contains(text::lower(name), "heading"); }

// The sampling walk's pools: samples live once in an arena so that one
// sample standing under a keyed title and its plain role is changed in both
// by a later note.
struct Pools {
  std::vector<FpDict> arena;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>> samples;
  std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>> legacy;

  static std::vector<std::pair<std::size_t, std::size_t>>& at(
      std::vector<std::pair<std::string, std::vector<std::pair<std::size_t, std::size_t>>>>& map,
      std::string_view key) {
    for (auto& [k, v] : map) {
      if (k == key) return v;
    }
    map.emplace_back(std::string(key), std::vector<std::pair<std::size_t, std::size_t>>{});
    return map.back().second;
  }
  std::size_t add(FpDict d) {
    arena.push_back(std::move(d));
    return arena.size() - 1;
  }
};

}  // namespace

CollectedSamples collect_samples(const DocumentIR& ir, const StyleMap& style_map, const FpDict& doc_defaults_in) {
  const FpDict doc_def = doc_defaults_in.is_object() ? doc_defaults_in : FpDict::object();
  const StyleMap style_by_id = resolved_style_map(ir);
  std::unordered_map<std::string, std::string> style_name_by_id;
  for (const auto& s : ir.styles) style_name_by_id[s.style_id] = s.name.value_or("");
  const auto& paras = ir.paragraphs;
  static const FpDict EMPTY = FpDict::object();

  auto style_dict = [&](const ParagraphNode& p) -> const FpDict& {
    const OJson* d = lookup(style_by_id, p.style_id);
    return d ? *d : EMPTY;
  };
  auto style_name = [&](const ParagraphNode& p) -> std::string {
    if (!p.style_id) return {};
    auto it = style_name_by_id.find(*p.style_id);
    return it == style_name_by_id.end() ? std::string() : it->second;
  };
  auto effective = [&](const ParagraphNode& p) { return eff(p, style_map, doc_def); };

  CollectedSamples out;

  // 1. The cover walk. A back-matter title never ends the cover, nor does a
  // heading-styled line that does not read like a chapter (a cover title
  // set in a heading style).
  for (std::size_t i = 0; i < paras.size(); ++i) {
    const auto& p = paras[i];
    const std::string n = norm_text(p.text);
    if (!n.empty() && in_upper_set(BACK_MATTER_WORDS, n)) continue;
    const std::string role = p.semantic_role.value_or("");
    if (!n.empty() && text::starts_with(role, "heading") && !ir::analyzer::is_chapter_title_text(p.text) &&
        chapterish_text(n)) {
      out.cover_end = i;
      break;
    }
    if (n.empty() || text::cp_len(n) > 16) continue;
    if (in_upper_set(COVER_START_WORDS, n)) {
      out.cover_end = i;
      break;
    }
    if (is_anchor(p.text, role, str_of(effective(p), "jc"))) {
      out.cover_end = i;
      break;
    }
  }
  const std::size_t cover_end = out.cover_end;

  // 2. The sampling walk.
  Pools pools;
  std::optional<FpDict> pending;
  std::size_t pending_at = static_cast<std::size_t>(-1);
  FpDict& body_norm = out.body_norm;
  std::optional<std::string> region;
  struct FrontEntry {
    std::size_t index;
    std::size_t sample;
    std::string role;
  };
  std::vector<FrontEntry> front_run;
  auto append = [&](std::string_view key, std::size_t i, std::size_t sample) {
    Pools::at(pools.samples, key).emplace_back(i, sample);
  };

  for (std::size_t i = 0; i < paras.size(); ++i) {
    const auto& p = paras[i];
    if (is_template_instruction(p.text)) continue;

    if (i < cover_end) {
      const std::string role_f = p.semantic_role.value_or("");
      const std::string raw = text::strip(p.text);
      if (is_annotation(raw)) {
        auto hint = role_hint_from_annotation(raw);
        if (hint) {
          for (const auto& fr : front_run) {
            auto& list = Pools::at(pools.samples, fr.role);
            std::erase_if(list, [&](const auto& pr) { return pr.first == fr.index; });
            append(*hint, fr.index, fr.sample);
          }
        }
        front_run.clear();
        continue;
      }
      if (text::starts_with(role_f, "heading")) {
        if (auto tk = ir::analyzer::heading_title_key(raw)) {
          FpDict d = merge_fp_dict(style_dict(p), effective(p));
          if (!d.empty()) append(role_f + "#" + *tk, i, pools.add(std::move(d)));
          front_run.clear();
          continue;
        }
      }
      if (in_list(FRONT_SAMPLE_ROLES, role_f)) {
        FpDict d = effective(p);
        const FpDict& sd = style_dict(p);
        if (!sd.empty()) d = merge_fp_dict(sd, d);
        update(d, label_props_from_para(p, sd));
        apply_star_annotation(raw, d);
        if (!d.empty() && ((role_f != "authors" && role_f != "authors_en") || ir::analyzer::is_authorish_line(raw))) {
          const std::size_t s = pools.add(std::move(d));
          append(role_f, i, s);
          front_run.push_back({i, s, role_f});
        }
        continue;
      }
      if (!raw.empty()) front_run.clear();
      continue;
    }

    // Main region.
    const std::string text = text::strip(p.text);
    const std::string n = norm_text(text);
    const FpDict d0 = effective(p);
    const std::string role_s = p.semantic_role.value_or("");
    const std::string sname = style_name(p);
    const bool anchor_word = !is_toc_line(text) && in_upper_set(ANCHOR_WORDS, n) && text::cp_len(n) <= 16;
    if (anchor_word) {
      region = n;
    } else if (text::starts_with(role_s, "heading") && !n.empty() && text::cp_len(n) <= 20 &&
               !is_sentence_like(text) && !is_toc_line(text)) {
      region.reset();
    } else if (CHAPTER_RE().match(n) && (is_true(d0, "bold") || str_of(d0, "jc") == "center" ||
                                         text::starts_with(role_s, "heading") || contains_heading_ci(sname))) {
      region.reset();
    }
    const bool in_front = region && in_upper_set(FRONT_REGION_WORDS, *region);

    const bool whole_ann = is_annotation(text);
    const std::string inline_txt = whole_ann ? std::string() : extract_inline_annotation(text);
    const FpDict inline_props = inline_txt.empty() ? FpDict::object() : parse_annotation_props(inline_txt);
    const std::string residue = inline_txt.empty() ? text : text::strip(INLINE_ANNOT_RE().sub("", text));

    if (whole_ann || (!inline_props.empty() && residue.empty())) {
      const FpDict props = whole_ann ? parse_annotation_props(text) : inline_props;
      if (props.empty()) continue;
      if (text::contains(text, "正文") && (has(props, "line") || has(props, "line_spacing"))) {
        for (std::string_view k : {"line", "line_rule", "line_spacing"}) {
          if (has(props, k)) body_norm[std::string(k)] = props.at(std::string(k));
        }
      }
      bool taken = false;
      for (auto& [key, list] : pools.samples) {
        if (key == "keywords" || list.empty()) continue;
        if (list.back().first + 1 == i) {
          apply_annotation(pools.arena[list.back().second], props);
          taken = true;
          break;
        }
      }
      if (!taken) {
        pending = props;
        pending_at = i;
      }
      continue;
    }

    if (in_list(LABEL_ROLES, role_s)) {
      if ((role_s == "appendix_body" || role_s == "bio_body") &&
          (text.empty() || !extract_inline_annotation(text).empty())) {
        continue;
      }
      FpDict d = d0;
      const FpDict& sd = style_dict(p);
      if (!sd.empty()) d = merge_fp_dict(sd, d);
      if (!has(d, "font_size_pt")) {
        FpDict def = default_para_style_merged(ir, style_by_id);
        if (has(def, "font_size_pt")) d["font_size_pt"] = def["font_size_pt"];
      }
      update(d, label_props_from_para(p, sd));
      apply_star_annotation(p.text, d);
      std::string raw = text;
      static const Regex STAR_SPLIT("[*＊]");
      if (auto cut = STAR_SPLIT.split(raw, 1); !cut.empty() && cut.front()) raw = text::strip(*cut.front());
      if (!raw.empty() && text::ends_with(role_s, "_heading")) d["label_text"] = raw;
      if (!d.empty()) append(role_s, i, pools.add(std::move(d)));
      continue;
    }

    if (role_s != "refs_item" && role_s != "equation_display" && exclude_from_stats(p.text)) continue;
    if (role_s == "equation_display" && EQ_NUMBER_LINE_RE().match(text)) continue;

    FpDict d = d0;
    std::string role = role_s;
    std::optional<std::pair<std::string, bool>> title_pool;
    if (text::starts_with(role, "heading")) {
      const bool styled = contains_heading_ci(sname);
      if (auto tk = ir::analyzer::heading_title_key(text)) {
        title_pool = std::make_pair(role + "#" + *tk, styled && !ir::analyzer::is_numeric_heading(text));
      }
      const FpDict& sd = style_dict(p);
      if (!sd.empty()) d = merge_fp_dict(sd, d);
    } else if (in_list(FRONT_SAMPLE_ROLES, role)) {
      const FpDict& sd = style_dict(p);
      if (!sd.empty()) d = merge_fp_dict(sd, d);
      update(d, label_props_from_para(p, sd));
      apply_star_annotation(p.text, d);
    } else if (role == "body") {
      const auto* ns = normal_style(ir);
      const FpDict normal_extra = ns ? fp_dict(&ns->style_format) : FpDict::object();
      const FpDict extra = merge_fp_dict(normal_extra, style_dict(p));
      if (!extra.empty()) d = merge_fp_dict(extra, d);
    }
    if (d.empty()) continue;

    if (role.empty() || role == "body") {
      const std::string jc = str_of(d, "jc");
      if (anchor_word) {
        role = "heading1";
      } else if (CHAPTER_RE().match(n) && jc == "center" && is_true(d, "bold")) {
        role = "heading1";
      } else if (CHAPTER_RE().match(n) && region && in_list(TOC_REGION_WORDS, *region)) {
        continue;
      } else if (H3_RE().match(text) && !in_front) {
        role = "heading3";
      } else if (H2_RE().match(text) && !is_toc_line(text) && !in_front) {
        role = "heading2";
      } else if (role == "body" && in_front) {
        if (in_upper_set(ABSTRACT_REGION_WORDS, *region) && text::cp_len(n) >= 8) {
          append("abstract_body", i, pools.add(std::move(d)));
        }
        continue;
      }
    }
    if (role.empty()) continue;
    if (role == "caption") {
      if (TABLE_CAPTION_RE().match(text)) {
        role = "caption_table";
      } else if (FIGURE_CAPTION_RE().match(text)) {
        role = "caption_figure";
      }
    }
    if (!inline_props.empty()) apply_annotation(d, inline_props);
    if (pending && pending_at + 1 == i) {
      apply_annotation(d, *pending);
      pending.reset();
    }
    if (auto lead = FAKE_INDENT_RE().match(p.text); lead && role == "body" && !has(d, "ind_first_line_chars")) {
      const auto chars = static_cast<std::int64_t>(text::cp_len(lead->group(0)));
      if (chars >= 1 && chars <= 4) {
        d["ind_first_line_chars"] = chars * 100;
        double sz = 12.0;
        if (auto it = d.find("font_size_pt"); it != d.end() && it->is_number() && it->get<double>() != 0) {
          sz = it->get<double>();
        }
        if (!has(d, "ind_first_line")) d["ind_first_line"] = py::round_int(sz * 20) * chars;
      }
    }
    const std::size_t s = pools.add(std::move(d));
    if (title_pool) {
      append(title_pool->first, i, s);
      if (title_pool->second) Pools::at(pools.legacy, role).emplace_back(i, s);
    } else {
      append(role, i, s);
    }
  }

  // 3. Finishing.
  for (const auto& [role, list] : pools.legacy) {
    auto& target = Pools::at(pools.samples, role);
    if (target.empty()) target = list;
  }
  if (!body_norm.empty()) {
    for (auto& [key, list] : pools.samples) {
      if (key != "body") continue;
      for (auto& pr : list) apply_annotation(pools.arena[pr.second], body_norm);
    }
  }
  FpDict dd = FpDict::object();
  if (ir.font_table && ir.font_table->is_object()) {
    if (auto it = ir.font_table->find("doc_defaults"); it != ir.font_table->end() && it->is_object()) dd = *it;
  }
  for (auto& [key, list] : pools.samples) {
    std::vector<FpDict> samples;
    samples.reserve(list.size());
    for (const auto& pr : list) {
      FpDict d = pools.arena[pr.second];
      for (std::string_view k : {"font_ascii", "font_east_asia"}) {
        if (has(dd, k) && !has(d, k)) d[std::string(k)] = dd[std::string(k)];
      }
      samples.push_back(std::move(d));
    }
    out.samples.emplace_back(key, std::move(samples));
  }
  return out;
}

// ===================================================================
// Body line spacing and size
// ===================================================================

std::vector<const ParagraphNode*> body_sample_paras(const DocumentIR& ir, std::size_t cover_end) {
  std::vector<const ParagraphNode*> out;
  for (std::size_t i = 0; i < ir.paragraphs.size(); ++i) {
    const auto& p = ir.paragraphs[i];
    if (cover_end != 0 && i < cover_end) continue;
    if (!in_list(BODY_SAMPLE_ROLES, p.semantic_role.value_or(""))) continue;
    if (p.is_heading || p.direct_format.outline_lvl || p.outline_lvl) continue;
    const std::string t = text::strip(p.text);
    if (text::cp_len(t) <= 10) continue;
    if (is_toc_line(p.text) || is_annotation(p.text)) continue;
    if (!extract_inline_annotation(p.text).empty()) continue;
    if (REF_EXAMPLE_RE().match(t)) continue;
    out.push_back(&p);
  }
  return out;
}

std::vector<FpDict> abstract_body_fallback_paras(const DocumentIR& ir) {
  static const Regex WS(R"(\s+)");
  std::vector<FpDict> out;
  for (const auto& p : ir.paragraphs) {
    if (p.semantic_role != std::optional<std::string>("body")) continue;
    if (p.is_heading || p.direct_format.outline_lvl || p.outline_lvl) continue;
    if (text::cp_len(WS.sub("", p.text)) < 8) continue;
    if (is_toc_line(p.text) || is_annotation(p.text) || !extract_inline_annotation(p.text).empty()) continue;
    out.push_back(fp_dict(&p.direct_format));
  }
  return out;
}

namespace {

// One counted key with its count and the count of directly formatted paragraphs.
struct KeyCount {
  OJson key;
  std::string label;
  std::size_t count = 0;
  std::size_t direct = 0;
};

void count_key(std::vector<KeyCount>& counts, const OJson& key, std::string label, bool direct) {
  auto it = std::find_if(counts.begin(), counts.end(), [&](const KeyCount& c) { return c.key == key; });
  if (it == counts.end()) {
    counts.push_back({key, std::move(label), 0, 0});
    it = std::prev(counts.end());
  }
  ++it->count;
  if (direct) ++it->direct;
}

// The candidate with the highest count, then the most direct paragraphs,
// then the first met; every key is a candidate when none passes `ok`.
const KeyCount& choose(const std::vector<KeyCount>& counts, const std::function<bool(const KeyCount&)>& ok) {
  std::vector<const KeyCount*> cands;
  for (const auto& c : counts) {
    if (ok(c)) cands.push_back(&c);
  }
  if (cands.empty()) {
    for (const auto& c : counts) cands.push_back(&c);
  }
  const KeyCount* best = cands.front();
  for (const auto* c : cands) {
    if (c->count > best->count || (c->count == best->count && c->direct > best->direct)) best = c;
  }
  return *best;
}

OJson dist_of(const std::vector<KeyCount>& counts) {
  OJson dist = OJson::object();
  for (const auto& c : counts) dist[c.label] = c.count;
  return dist;
}

}  // namespace

std::optional<OJson> template_body_line(const DocumentIR& ir, std::size_t cover_end, const StyleMap& style_map) {
  std::vector<KeyCount> counts;
  std::size_t total = 0;
  for (const auto* p : body_sample_paras(ir, cover_end)) {
    std::optional<std::int64_t> line = p->direct_format.line;
    std::optional<std::string> rule;
    bool direct = false;
    if (line) {
      direct = true;
      rule = p->direct_format.line_rule;
    } else if (const OJson* style = lookup(style_map, p->style_id)) {
      if (auto it = style->find("line"); it != style->end() && it->is_number()) line = it->get<std::int64_t>();
      if (auto r = str_of(*style, "line_rule"); !r.empty()) rule = r;
    }
    if (!line) continue;
    const std::string r = (rule && !rule->empty()) ? *rule : "auto";
    count_key(counts, OJson::array({*line, r}), std::to_string(*line) + "/" + r, direct);
    ++total;
  }
  if (counts.empty()) return std::nullopt;
  const auto& best = choose(counts, [](const KeyCount& c) { return c.key[0].get<std::int64_t>() <= BODY_LINE_MAX_TWIPS; });
  OJson rec = OJson::object();
  rec["line"] = best.key[0];
  rec["line_rule"] = best.key[1];
  rec["n"] = best.count;
  rec["set"] = total;
  rec["dist"] = dist_of(counts);
  return rec;
}

std::optional<OJson> template_body_size(const DocumentIR& ir, std::size_t cover_end, const StyleMap& style_map) {
  std::vector<KeyCount> counts;
  std::size_t total = 0;
  const auto pool_paras = body_sample_paras(ir, cover_end);
  for (const auto* p : pool_paras) {
    std::optional<double> size = p->direct_format.font_size_pt;
    const bool direct = size.has_value();
    if (!size) {
      if (const OJson* style = lookup(style_map, p->style_id)) {
        if (auto it = style->find("font_size_pt"); it != style->end() && it->is_number()) size = it->get<double>();
      }
    }
    if (!size) continue;
    const double key = py::round(*size, 2);
    count_key(counts, OJson(key), py::repr_float(key) + "pt", direct);
    ++total;
  }
  if (counts.empty()) return std::nullopt;
  const auto& best = choose(counts, [](const KeyCount& c) {
    const double v = c.key.get<double>();
    return v >= BODY_SIZE_MIN_PT && v <= BODY_SIZE_MAX_PT;
  });
  const std::size_t pool_n = pool_paras.size();
  const double coverage = pool_n ? static_cast<double>(total) / static_cast<double>(pool_n) : 0.0;
  OJson rec = OJson::object();
  rec["size"] = best.key;
  rec["n"] = best.count;
  rec["set"] = total;
  rec["pool"] = pool_n;
  rec["coverage"] = py::round(coverage, 3);
  rec["dist"] = dist_of(counts);
  if (coverage < BODY_SIZE_MIN_COVERAGE) {
    rec["size"] = nullptr;
    rec["reason"] = "正文段只有 " + std::to_string(total) + "/" + std::to_string(pool_n) + " 段自己写了字号（" +
                    py::format_f(coverage * 100, 0) + "% < " + py::format_f(BODY_SIZE_MIN_COVERAGE * 100, 0) +
                    "%），字号是继承来的";
  }
  return rec;
}

// ===================================================================
// Style-seeded samples
// ===================================================================

void seed_named_styles(const DocumentIR& ir, SampleMap& para_samples) {
  static const std::array<std::pair<Regex, std::string_view>, 4> rows = {{
      {Regex("^figure caption$", base::regex::IGNORECASE), "caption_figure"},
      {Regex("^(table title|table caption|表名)$", base::regex::IGNORECASE), "caption_table"},
      {Regex("^references$", base::regex::IGNORECASE), "refs_item"},
      {Regex("^authors$", base::regex::IGNORECASE), "authors"},
  }};
  const StyleMap resolved = resolved_style_map(ir);
  for (const auto& s : ir.styles) {
    const std::string name = text::strip(s.name.value_or(""));
    const std::string_view* role = nullptr;
    for (const auto& [re, r] : rows) {
      if (re.match(name)) {
        role = &r;
        break;
      }
    }
    if (role == nullptr) continue;
    FpDict res = FpDict::object();
    if (auto it = resolved.find(s.style_id); it != resolved.end()) res = it->second;
    const FpDict own = fp_dict(&s.style_format);
    FpDict sample = FpDict::object();
    for (auto it = res.begin(); it != res.end(); ++it) {
      if (!it->is_null() && in_list(STYLE_SEED_KEYS, it.key())) sample[it.key()] = *it;
    }
    for (std::string_view k : {"jc", "ind_hanging", "ind_left", "ind_first_line", "ind_first_line_chars"}) {
      if (has(own, k)) sample[std::string(k)] = own.at(std::string(k));
    }
    if (!sample.empty()) pool_at(para_samples, *role).push_back(std::move(sample));
  }
}

SampleMap style_samples(const DocumentIR& ir) {
  SampleMap out;
  const StyleMap resolved = resolved_style_map(ir);
  for (const auto& s : ir.styles) {
    const std::string name = s.name.value_or("");
    const std::string lower = text::lower(name);
    std::string role;
    if (auto m = H_LEVEL_BY_NAME().match(name)) {
      const std::string digit = m->matched(1) ? m->group(1) : m->group(2);
      const auto level = integer_of(digit).value_or(1);
      role = "heading" + std::to_string(std::min<std::int64_t>(3, level));
    } else if (lower == "normal" || lower == "正文" || lower == "text" || lower == "body text") {
      role = "body";
    } else if (lower == "title" || lower == "title1") {
      role = "article_title";
    } else if (text::contains(lower, "caption") || text::contains(name, "题注")) {
      role = "caption";
    } else {
      continue;
    }
    FpDict sample = FpDict::object();
    if (auto it = resolved.find(s.style_id); it != resolved.end() && !it->second.empty()) {
      sample = it->second;
    } else {
      sample = fp_dict(&s.style_format);
    }
    if (!sample.empty()) pool_at(out, role).push_back(std::move(sample));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> equation_number_style(const DocumentIR& ir) {
  static const Regex SEP(R"([.\-–])");
  std::vector<std::string> samples;
  for (const auto& p : ir.paragraphs) {
    if (p.semantic_role != std::optional<std::string>("equation_display")) continue;
    const std::string t = text::strip(p.text);
    if (auto m = EQ_NUM_ANY_RE().search(t)) samples.push_back(m->group(0));
  }
  if (samples.empty()) return std::nullopt;
  bool chapter = false;
  bool full = false;
  for (const auto& s : samples) {
    chapter = chapter || SEP.contains(s);
    full = full || text::starts_with(s, "（");
  }
  return std::make_pair(std::string(chapter ? "(C-N)" : "(N)"), std::string(full ? "（）" : "()"));
}

}  // namespace vornel::spec::decompiler
