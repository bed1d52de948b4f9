#include "vornel/spec/decompiler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/ir/analyzer_roles.hpp"

namespace vornel::spec::decompiler {

namespace text = base::text;
using base::regex::Regex;

namespace {

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Word writes list items as "(a)", "1." or "（3）" on lines of their own.
const Regex& SHORT_MARKER_RE() {
  static const Regex re(R"(^[（(\[]?[a-z0-9.]{1,5}[）)\]]?$)");
  return re;
}

constexpr std::array<std::string_view, 4> LABEL_ENDINGS = {"示例:", "示例：", "说明:", "说明："};

}  // namespace

// ===================================================================
// Region and anchor words
// ===================================================================

bool is_anchor_word(std::string_view word) { return in_list(ANCHOR_WORDS, word); }
bool is_exact_anchor_norm(std::string_view norm) { return in_list(EXACT_ANCHOR_NORMS, norm); }
bool is_front_cover_role(std::string_view role) { return in_list(FRONT_COVER_ROLES, role); }

// ===================================================================
// Patterns
// ===================================================================

const Regex& CHAPTER_RE() {
  static const Regex re(R"(^(第[一二三四五六七八九十百\d]+[章节]|[\d]{1,2}(?:[.．]\d{1,2}){0,2}\s*[\u4e00-\u9fff]))");
  return re;
}

const Regex& DATE_RE() {
  static const Regex re(R"(^[二〇○零一二三四五六七八九〇\d]{2,4}\s*年\s*[\d一二三四五六七八九十]{1,2}\s*月)");
  return re;
}

const Regex& NUM_LIST_MARK_RE() {
  static const Regex re(R"(^\s*\d+\s*[.、)）])");
  return re;
}

const Regex& TOC_DOTS_RE() {
  static const Regex re(R"([…\.]{4,})");
  return re;
}

const Regex& PLACEHOLDER_RE() {
  static const Regex re(R"(^[\s…\.。·□○●]+$)");
  return re;
}

const Regex& REF_RE() {
  static const Regex re(R"(^\[\d+\])");
  return re;
}

const Regex& KW_RE() {
  static const Regex re(R"(^(关键词|Key\s*words))", base::regex::IGNORECASE);
  return re;
}

const Regex& ANNOTATION_RE() {
  static const Regex re(
      R"(^[（(][^）)]{0,80}(黑体|宋体|仿宋|楷体|Times|号|磅|加粗|居中|行距|间距|字符|粗体|段前|段后)[^）)]{0,80}[）)]$)");
  return re;
}

const Regex& LABEL_RE() {
  static const Regex re(R"((示例|说明|举例)\s*[:：]\s*$)");
  return re;
}

const Regex& FIELD_SPLIT() {
  static const Regex re(R"([：:])");
  return re;
}

// ===================================================================
// Cover field names
// ===================================================================

std::string_view field_canon(std::string_view name) {
  if (name.empty()) return {};
  for (const FieldAliasGroup& group : FIELD_ALIAS_GROUPS) {
    if (name == group.canonical) return group.canonical;
    if (in_list(group.aliases, name)) return group.canonical;
  }
  return {};
}

// ===================================================================
// Text predicates
// ===================================================================

std::string norm_text(std::string_view t) {
  static const Regex& marks = base::regex::cached(R"([\s□○●·.。…]+)");
  if (t.empty()) return {};
  return marks.sub("", t);
}

double cjk_ratio(std::string_view t) {
  if (t.empty()) return 0.0;
  std::size_t cjk = 0;
  std::size_t visible = 0;
  for (char32_t cp : text::to_u32(t)) {
    if (text::is_space(cp)) continue;
    ++visible;
    if (cp >= 0x4E00 && cp <= 0x9FFF) ++cjk;
  }
  return static_cast<double>(cjk) / static_cast<double>(std::max<std::size_t>(visible, 1));
}

bool is_sentence_like(std::string_view text_in) {
  const std::string s = text::strip(text_in);
  if (s.empty()) return false;
  const auto last = text::cp_at(s, -1);
  if (last && text::contains(SENTENCE_MARKS, text::to_utf8(*last))) return true;
  return text::contains(s, "。");
}

bool is_chapter_anchor(std::string_view text_in) {
  const std::string s = text::strip(text_in);
  const std::string n = norm_text(s);
  if (n.empty() || text::cp_len(n) > 24 || !CHAPTER_RE().match(n)) return false;
  if (is_sentence_like(s)) return false;
  // Contracts and official documents number their clauses "1.一次性付款，…";
  // such rows are no chapter titles and would drag the cover deep into the text.
  static const Regex& clause_marks = base::regex::cached(R"([，,：:；;])");
  if (NUM_LIST_MARK_RE().match(s) && clause_marks.contains(s)) return false;
  return true;
}

bool cover_like_text(std::string_view t, std::string_view role) {
  const std::string s = text::strip(t);
  if (s.empty()) return true;
  if (!role.empty() && is_front_cover_role(role)) return true;
  if (DATE_RE().match(s)) return true;
  return text::cp_len(norm_text(s)) <= 24;
}

bool is_annotation(std::string_view text_in) {
  const std::string t = text::strip(text_in);
  return !t.empty() && ANNOTATION_RE().match(t).has_value();
}

bool is_label(std::string_view text_in) {
  const std::string t = text::strip(text_in);
  return !t.empty() && LABEL_RE().contains(t);
}

std::optional<std::string> role_hint_from_annotation(std::string_view text_in) {
  const std::string t = text::strip(text::strip(text_in), "（()）");
  if (t.empty()) return std::nullopt;
  // Checked first: the bilingual title words also hold the English ones.
  if (text::contains(t, "中英文题名") || text::contains(t, "中英文标题")) return "article_title";
  for (const AnnotationRoleHint& row : ANNOT_ROLE_HINTS) {
    for (std::string_view word : row.words) {
      if (!word.empty() && text::contains(t, word)) return std::string(row.role);
    }
  }
  return std::nullopt;
}

bool is_template_instruction(std::string_view text_in) {
  static const Regex& field_label = base::regex::cached(
      R"(^(?:关键词|关键字|摘\s*要|ABSTRACT|Abstract|中图|分类号|DOI|收稿|基金|作者简介|通信作者|题目|题名|作者|单位|学号|姓名|专业|导师|日期|Title|KEYWORDS))");
  static const Regex& note_ending = base::regex::cached(R"((?:示例|范例|说明|格式|样张|模板)$)");
  static const Regex& note_opening = base::regex::cached(R"(^(?:注|备注|说明))");
  const std::string t = text::rstrip(text::strip(text_in), ":：");
  if (t.empty() || text::cp_len(t) > 16) return false;
  if (field_label.match(t)) return false;
  return note_ending.contains(t) || note_opening.match(t).has_value();
}

bool is_toc_line(std::string_view text_in) { return TOC_DOTS_RE().contains(text_in); }

bool is_ref_entry(std::string_view text_in) { return REF_RE().match(text::strip(text_in)).has_value(); }

bool is_keywords(std::string_view text_in) { return KW_RE().match(text::strip(text_in)).has_value(); }

bool exclude_from_stats(std::string_view text_in) {
  const std::string t = text::strip(text_in);
  if (t.empty() || PLACEHOLDER_RE().match(t)) return true;
  if (is_annotation(t) || is_label(t) || is_toc_line(t) || is_ref_entry(t) || is_keywords(t)) return true;
  const std::string n = norm_text(t);
  if (text::cp_len(n) > 6) return false;
  if (SHORT_MARKER_RE().match(n)) return true;
  return std::any_of(LABEL_ENDINGS.begin(), LABEL_ENDINGS.end(),
                     [&](std::string_view ending) { return text::ends_with(n, ending); });
}

bool is_anchor(std::string_view text_in, std::string_view role, std::string_view jc) {
  const std::string n = norm_text(text_in);
  if (n.empty() || text::cp_len(n) > 16) return false;
  const std::string upper = text::upper(n);
  for (std::string_view word : ANCHOR_WORDS) {
    if (upper == text::upper(word)) return true;
  }
  return CHAPTER_RE().match(n) && (jc == "center" || role == "heading1");
}

bool chapterish_text(std::string_view n) {
  if (n.empty()) return false;
  if (CHAPTER_RE().match(n)) return true;
  if (ir::analyzer::is_chapter_title_text(n)) return true;
  if (ir::analyzer::is_numeric_heading(n)) return true;
  return ir::analyzer::is_cn_numbered_heading(n).has_value();
}

std::string field_name(std::string_view text_in) {
  static const Regex& blanks = base::regex::cached(R"([\s\u3000])");
  const std::string t = blanks.sub("", text_in);
  const auto colon = FIELD_SPLIT().search(t);
  if (!colon) return {};
  std::string head = t.substr(0, colon->start());
  if (head.empty() || text::cp_len(head) > 12) return {};
  return head;
}

std::string canon_field(std::string_view name) {
  static const Regex& separators = base::regex::cached(R"([\s\u3000、，,·])");
  std::string k = separators.sub("", name);
  const std::string_view canonical = field_canon(k);
  if (!canonical.empty()) return std::string(canonical);
  return k;
}

bool field_match(std::string_view field, std::string_view anchor) {
  if (field == anchor) return true;
  if (field.empty() || anchor.empty()) return false;
  return canon_field(field) == canon_field(anchor);
}

// ===================================================================
// Cover region of an analysed document
// ===================================================================

std::size_t cover_like_prefix(std::span<const ir::models::ParagraphNode> paragraphs) {
  std::size_t count = 0;
  for (const ir::models::ParagraphNode& p : paragraphs) {
    if (!cover_like_text(p.text, p.semantic_role.value_or(""))) break;
    ++count;
  }
  return count;
}

std::size_t find_cover_end(const ir::models::DocumentIR& ir) {
  const auto& paragraphs = ir.paragraphs;
  const std::size_t front = cover_like_prefix(paragraphs);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const ir::models::ParagraphNode& p = paragraphs[i];
    const std::string n = norm_text(p.text);
    const std::string role = p.semantic_role.value_or("");
    bool anchor = is_chapter_anchor(p.text);
    // A heading style left on a school name or title line does not end the
    // cover; only a heading whose text reads like a chapter does.
    anchor = anchor || (!n.empty() && text::starts_with(role, "heading") && text::cp_len(n) <= 24 &&
                        chapterish_text(n) && !is_sentence_like(p.text));
    anchor = anchor || is_anchor(p.text, role, p.direct_format.jc.value_or(""));
    // The cover never reaches past its cover-like lines; a document with no
    // anchor anywhere (a contract, an official letter) has no cover at all,
    // so its title lines stay under the role rules. The writer draws the
    // same line on the raw part.
    if (anchor) return std::min(i, front);
  }
  return 0;
}

std::vector<const ir::models::ParagraphNode*> match_cover_paragraphs(const ir::models::DocumentIR& ir,
                                                                     const base::json::OJson& rule_selector) {
  const auto value = [&](std::string_view key) -> std::string {
    if (!rule_selector.is_object()) return {};
    const auto it = rule_selector.find(key);
    if (it == rule_selector.end() || !it->is_string()) return {};
    return it->get<std::string>();
  };
  const std::string kind = value("match");
  const std::string anchor = text::strip(value("cover_anchor"));
  const std::string norm = text::strip(value("norm"));
  const std::size_t cover_end = find_cover_end(ir);
  const std::size_t limit = std::min(ir.paragraphs.size(), cover_end + 8);

  std::vector<const ir::models::ParagraphNode*> out;
  for (std::size_t i = 0; i < limit; ++i) {
    const ir::models::ParagraphNode& p = ir.paragraphs[i];
    const std::string t = text::strip(p.text);
    if (t.empty()) continue;
    const std::string n = norm_text(t);
    const bool in_cover = i < cover_end;
    bool hit = false;
    if (kind == "title") {
      if (is_exact_anchor_norm(n)) continue;
      const std::size_t len = text::cp_len(n);
      hit = in_cover && cjk_ratio(t) >= 0.5 && len >= 8 && len <= 30 && field_name(t).empty() &&
            !CHAPTER_RE().match(n) && !DATE_RE().match(t);
    } else if (kind == "date") {
      hit = in_cover && DATE_RE().match(t);
    } else if (kind == "prefix") {
      hit = !anchor.empty() && field_match(field_name(t), anchor);
    } else {
      // A line of dots or placeholder boxes normalises to nothing; it must
      // not pass as equal to a selector that carries no norm.
      hit = !n.empty() && (n == norm || n == anchor || (!anchor.empty() && field_name(t) == anchor));
    }
    if (hit) out.push_back(&p);
  }
  return out;
}

std::vector<models::FormatRule> cover_anchor_rules(const ir::models::DocumentIR& /*ir*/, std::size_t /*cover_end*/,
                                                   std::string_view /*tpl_name*/) {
  return {};
}

// ===================================================================
// Page margins
// ===================================================================

namespace {

// A margin as Python's int() reads it.
std::int64_t margin_int(const base::json::OJson& v, std::string_view key) {
  if (const auto n = base::py::to_int(v)) return *n;
  throw MarginValueError("margin '" + std::string(key) + "' is no whole number: " + base::py::repr(v));
}

}  // namespace

base::json::OJson unanimous_margins(const ir::models::DocumentIR& ir) {
  std::vector<const base::json::OJson*> maps;
  for (const ir::models::SectionNode& section : ir.sections) {
    if (section.margins && section.margins->is_object() && !section.margins->empty()) maps.push_back(&*section.margins);
  }
  base::json::OJson out = base::json::OJson::object();
  if (maps.empty()) return out;
  for (std::string_view key : MARGIN_KEYS) {
    std::optional<std::int64_t> lo;
    std::optional<std::int64_t> hi;
    bool missing = false;
    for (const base::json::OJson* m : maps) {
      const auto it = m->find(key);
      if (it == m->end() || it->is_null()) {
        missing = true;
        break;
      }
      const std::int64_t v = margin_int(*it, key);
      lo = lo ? std::min(*lo, v) : v;
      hi = hi ? std::max(*hi, v) : v;
    }
    if (missing || !lo) continue;
    if (*hi - *lo <= MARGIN_TOL) {
      // Integer division rounding down, negative sums included.
      const std::int64_t sum = *lo + *hi;
      out[std::string(key)] = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
    }
  }
  return out;
}

base::json::OJson margins_diff(const base::json::OJson& actual, const base::json::OJson& expected) {
  base::json::OJson out = base::json::OJson::object();
  if (!expected.is_object()) return out;
  for (const auto& [key, want] : expected.items()) {
    if (key == "section_extra_xml") continue;
    const base::json::OJson* have = nullptr;
    if (actual.is_object()) {
      const auto it = actual.find(key);
      if (it != actual.end() && !it->is_null()) have = &*it;
    }
    if (have == nullptr) {
      out[key] = want;
      continue;
    }
    const std::int64_t a = margin_int(*have, key);
    const std::int64_t e = margin_int(want, key);
    const std::int64_t diff = a > e ? a - e : e - a;
    if (diff > MARGIN_TOL) out[key] = want;
  }
  return out;
}

}  // namespace vornel::spec::decompiler
