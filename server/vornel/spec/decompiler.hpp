// The template decompiler's vocabulary and its text tests: the words and line
// shapes that open and close a document's regions (cover, front matter, back
// matter), the cover-field alias table, and the predicates over plain text
// that tell cover lines, anchors, labels and format notes apart. Every
// predicate takes plain text, treats no text as empty text and never throws;
// the action runtime, the linter and the delivery checks share them so that
// every reader draws the cover boundary the same way.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::decompiler {

// ===================================================================
// Region and anchor words
// ===================================================================

// Titles that open the front matter after the cover.
inline constexpr std::array<std::string_view, 5> COVER_START_WORDS = {"ABSTRACT", "Abstract", "摘要", "目录", "目次"};
// Titles that open the back matter.
inline constexpr std::array<std::string_view, 6> BACK_MATTER_WORDS = {"致谢", "参考文献", "结语",
                                                                      "谢辞", "结论",     "附录"};
// Fixed titles that end the cover (compared in upper case).
inline constexpr std::array<std::string_view, 14> ANCHOR_WORDS = {"目录",     "目次", "致谢", "引言",    "参考文献",
                                                                  "Abstract", "结语", "绪论", "谢辞",    "摘要",
                                                                  "结论",     "附录", "前言", "ABSTRACT"};
// The norm_text forms of 毕业设计（论文）, 毕业设计(论文) and every anchor word.
// None of them holds a character norm_text removes, so they stand as written.
inline constexpr std::array<std::string_view, 16> EXACT_ANCHOR_NORMS = {"毕业设计（论文）",
                                                                        "毕业设计(论文)",
                                                                        "目录",
                                                                        "目次",
                                                                        "致谢",
                                                                        "引言",
                                                                        "参考文献",
                                                                        "Abstract",
                                                                        "结语",
                                                                        "绪论",
                                                                        "谢辞",
                                                                        "摘要",
                                                                        "结论",
                                                                        "附录",
                                                                        "前言",
                                                                        "ABSTRACT"};
// Roles that belong to the cover or front matter however long the line is.
inline constexpr std::array<std::string_view, 15> FRONT_COVER_ROLES = {
    "article_title", "article_title_en", "title_en", "authors",     "authors_en",
    "affiliation",   "affiliation_en",   "abstract", "abstract_en", "keywords",
    "keywords_en",   "classification",   "toc",      "declaration", "ack_heading"};
// Characters that make a text read as a sentence.
inline constexpr std::string_view SENTENCE_MARKS = "。；！？.;!?";

// Which role the sample lines above a format note belong to, by the words the
// note names; the rows are tried in order and the first hit wins.
struct AnnotationRoleHint {
  std::array<std::string_view, 5> words;  // unused slots are empty
  std::string_view role;
};
inline constexpr std::array<AnnotationRoleHint, 8> ANNOT_ROLE_HINTS = {{
    {{"英文题名", "英文标题"}, "article_title_en"},
    {{"英文作者", "英文姓名"}, "authors_en"},
    {{"中英文题名", "中英文标题", "题名", "题目", "标题"}, "article_title"},
    {{"作者", "姓名"}, "authors"},
    {{"单位", "学院", "学校", "机构"}, "affiliation"},
    {{"摘要"}, "abstract"},
    {{"关键词", "关键字"}, "keywords"},
    {{"分类号"}, "classification"},
}};

// True when `word` is one of ANCHOR_WORDS / EXACT_ANCHOR_NORMS / FRONT_COVER_ROLES.
[[nodiscard]] bool is_anchor_word(std::string_view word);
[[nodiscard]] bool is_exact_anchor_norm(std::string_view norm);
[[nodiscard]] bool is_front_cover_role(std::string_view role);

// ===================================================================
// Line-shape and note patterns (compiled once, on first use)
// ===================================================================

// A chapter or section number line: 第…章 / 第…节, or one to three dotted
// numbers of one or two digits, optional white space, a CJK ideograph.
[[nodiscard]] const base::regex::Regex& CHAPTER_RE();
// A date line: a year of 2-4 Arabic or Chinese numerals, 年, a month, 月.
[[nodiscard]] const base::regex::Regex& DATE_RE();
// A line opening like an Arabic-numbered list item ("1.", "2、", "3)").
[[nodiscard]] const base::regex::Regex& NUM_LIST_MARK_RE();
// A contents dot leader: four or more "…" or "." in a row (use search).
[[nodiscard]] const base::regex::Regex& TOC_DOTS_RE();
// A line made only of white space, ellipses, dots, 。, ·, □, ○ or ●.
[[nodiscard]] const base::regex::Regex& PLACEHOLDER_RE();
// A numbered reference entry such as "[12] …".
[[nodiscard]] const base::regex::Regex& REF_RE();
// A keywords label line (关键词, Key words; any case).
[[nodiscard]] const base::regex::Regex& KW_RE();
// A whole line in brackets that names a font, size, bold, centring or spacing.
[[nodiscard]] const base::regex::Regex& ANNOTATION_RE();
// A line ending with 示例, 说明 or 举例 and a colon (use search).
[[nodiscard]] const base::regex::Regex& LABEL_RE();
// The separator between a cover field's label and its value (："  or ":").
[[nodiscard]] const base::regex::Regex& FIELD_SPLIT();

// ===================================================================
// Cover field names
// ===================================================================

// One alias group: the canonical field name first, then its aliases.
struct FieldAliasGroup {
  std::string_view canonical;
  std::array<std::string_view, 8> aliases;  // unused slots are empty
};
// The eight cover-field alias groups; no name occurs in two groups.
inline constexpr std::array<FieldAliasGroup, 8> FIELD_ALIAS_GROUPS = {{
    {"指导教师",
     {"指导老师", "导师姓名", "导师", "导师姓名职称", "指导教师姓名职称", "导师姓名及职称", "指导教师姓名及职称",
      "指导单位"}},
    {"专业名称", {"专业"}},
    {"学生姓名", {"姓名"}},
    {"学生学号", {"学号"}},
    {"培养单位", {"单位"}},
    {"申请学位", {"学位"}},
    {"研究方向", {"方向"}},
    {"完成日期", {"日期"}},
}};
// The canonical name of a group member (the canonical name itself included);
// empty view when the name belongs to no group.
[[nodiscard]] std::string_view field_canon(std::string_view name);

// ===================================================================
// Text predicates
// ===================================================================

// The anchor normalisation: every run of white space and of □ ○ ● · . 。 …
// removed; nothing else changes.
[[nodiscard]] std::string norm_text(std::string_view t);
// Share of CJK ideographs (U+4E00..U+9FFF) among the non-white-space
// characters; 0.0 for an empty or all-space text.
[[nodiscard]] double cjk_ratio(std::string_view t);
// True when the trimmed text ends with a sentence mark or holds 。; false
// for an empty text.
[[nodiscard]] bool is_sentence_like(std::string_view text);
// True when the text is a chapter-number line that can end the cover: at most
// 24 normalised characters opening with CHAPTER_RE, not a sentence, and not
// a numbered clause with a comma, colon or semicolon.
[[nodiscard]] bool is_chapter_anchor(std::string_view text);
// True when a paragraph with this text and role may belong to the cover:
// blank, a role of FRONT_COVER_ROLES, a date line, or at most 24 normalised
// characters.
[[nodiscard]] bool cover_like_text(std::string_view t, std::string_view role = "");
// True when the trimmed line is one bracketed format note.
[[nodiscard]] bool is_annotation(std::string_view text);
// True when the trimmed line ends with an example or explanation label and a colon.
[[nodiscard]] bool is_label(std::string_view text);
// The role a format note hints at for the sample lines above it
// (「（作者姓名：宋体四号）」 gives "authors"); empty when it names no role.
[[nodiscard]] std::optional<std::string> role_hint_from_annotation(std::string_view text);
// True when the line is the template author's instruction to whoever fills
// the template in (「封面示例：」, 「注：本页不编页码」), not content: at most
// 16 characters without trailing colons, not opening with a field label.
[[nodiscard]] bool is_template_instruction(std::string_view text);
// True when the (untrimmed) text holds a contents dot leader.
[[nodiscard]] bool is_toc_line(std::string_view text);
// True when the trimmed text is a numbered reference entry / a keywords line.
[[nodiscard]] bool is_ref_entry(std::string_view text);
[[nodiscard]] bool is_keywords(std::string_view text);
// True when the line must stay out of format statistics: blank or
// placeholder, a note, label, contents line, reference entry or keywords
// line, or a short list marker or label ending of at most 6 characters.
[[nodiscard]] bool exclude_from_stats(std::string_view text);
// True when the text is a structural anchor that ends the cover: at most 16
// normalised characters that are an anchor word (any case), or a chapter
// number line that is centred (jc "center") or has role "heading1".
[[nodiscard]] bool is_anchor(std::string_view text, std::string_view role = "", std::string_view jc = "");
// True when already normalised text reads chapter-like by itself: a chapter
// number line, a chapter-level title word, a numbered or a Chinese-numbered
// heading. No style counts.
[[nodiscard]] bool chapterish_text(std::string_view n);
// The field label of a cover line: the text before the first colon with white
// space removed, when that is 1 to 12 characters; empty otherwise.
[[nodiscard]] std::string field_name(std::string_view text);
// The canonical field name: white space, 、，,· removed, then the alias
// group's canonical name, or the cleaned name when it has no group.
[[nodiscard]] std::string canon_field(std::string_view name);
// True when two field names are equal, or both non-empty with equal
// canonical names.
[[nodiscard]] bool field_match(std::string_view field, std::string_view anchor);

// ===================================================================
// Cover region of an analysed document
// ===================================================================

// How many paragraphs from the start are cover-like without a break (text
// and role of each, as cover_like_text judges them); 0 for none.
[[nodiscard]] std::size_t cover_like_prefix(std::span<const ir::models::ParagraphNode> paragraphs);
// The cover boundary: paragraphs before the returned index form the cover;
// 0 when the document has none. The first anchor (a chapter-number line, a
// heading with chapter-like text, an anchor word) ends the cover, and never
// later than the cover-like prefix; a document with no anchor anywhere has
// no cover. Counts the IR's paragraphs (the body's own), as the writer's
// boundary on the raw part does.
[[nodiscard]] std::size_t find_cover_end(const ir::models::DocumentIR& ir);

// The paragraphs a cover anchor selector ({"cover_anchor", "match" "title",
// "date", "prefix" or exact, "norm"}) names, in document order, looked for
// among the cover and the 8 paragraphs after it; title and date lines only
// inside the cover. Empty when none match.
[[nodiscard]] std::vector<const ir::models::ParagraphNode*> match_cover_paragraphs(
    const ir::models::DocumentIR& ir, const base::json::OJson& rule_selector);
// The cover anchor rules derived from a template: always none. A cover is
// not formatted by copying the template's cover line by line; the cover
// pages get their section-level guarantees from the front-matter structure.
[[nodiscard]] std::vector<models::FormatRule> cover_anchor_rules(const ir::models::DocumentIR& ir,
                                                                 std::size_t cover_end, std::string_view tpl_name);

// ===================================================================
// Page margins
// ===================================================================

// The page-margin keys of w:pgMar, in the order rules list them.
inline constexpr std::array<std::string_view, 7> MARGIN_KEYS = {"top",    "bottom", "left",  "right",
                                                                "header", "footer", "gutter"};
// Two margins (twips) agree when they differ by at most this much.
inline constexpr std::int64_t MARGIN_TOL = 3;

// A margin value, in a document or a rule, that reads as no whole number.
class MarginValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The margins every section with margins agrees on within MARGIN_TOL, each
// the midpoint of its range rounded down, in MARGIN_KEYS order; a key some
// section lacks is left out. Empty when no section has margins. Throws
// MarginValueError for a margin that is no whole number.
[[nodiscard]] base::json::OJson unanimous_margins(const ir::models::DocumentIR& ir);
// The keys of `expected` (section_extra_xml aside), in its order, that the
// section margins `actual` lack or miss by more than MARGIN_TOL, each mapped
// to its expected value; empty when the margins conform. Throws
// MarginValueError when a compared value is no whole number.
[[nodiscard]] base::json::OJson margins_diff(const base::json::OJson& actual, const base::json::OJson& expected);

}  // namespace vornel::spec::decompiler

#include "vornel/spec/decompiler_samples.hpp"
#include "vornel/spec/decompiler_rules.hpp"
