// Paragraph roles: the text and shape tests that decide what a paragraph is
// (heading of which level, caption, equation, contents entry, front-matter or
// back-matter part), the chapter tier of a document, and the passes that fix
// the front-matter and back-matter roles over a whole paragraph list. The
// analyzer calls them while reading a document; actions, linter and
// validator call them on single paragraphs of documents they edit.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/xml.hpp"
#include "vornel/ir/analyzer_vocab.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::ir::analyzer {

// ===================================================================
// Role vocabulary tables
// ===================================================================

// The eleven front-matter roles.
inline constexpr std::array<std::string_view, 11> FRONT_ROLES = {
    "article_title", "article_title_en", "authors",    "authors_en",  "affiliation",   "affiliation_en",
    "abstract",      "abstract_en",      "keywords",   "keywords_en", "classification"};
// The front roles other than "article_title": evidence of a journal article head.
inline constexpr std::array<std::string_view, 10> ARTICLE_HEAD_STRONG = {
    "article_title_en", "authors",  "authors_en",  "affiliation",   "affiliation_en",
    "abstract",         "abstract_en", "keywords", "keywords_en", "classification"};
// Chapter-level title words; each is also the key its title matches under
// (declarations aside, see heading_title_key).
inline constexpr std::array<std::string_view, 23> CHAPTER_TITLE_WORDS = {
    "摘要",     "ABSTRACT", "目录",     "原创性声明", "学位论文原创性声明", "版权使用授权书",
    "学位论文版权使用授权书", "任务书", "开题报告", "指导教师意见", "评阅意见", "答辩委员会",
    "答辩记录", "符号说明", "术语表",   "前言",       "引言",               "结论",
    "参考文献", "致谢",     "附录",     "索引",       "后记"};
// The title words that structurally are chapters (an ordinary heading rule
// still governs them).
inline constexpr std::array<std::string_view, 8> CHAPTER_CLASS_TITLE_WORDS = {
    "致谢", "引言", "参考文献", "后记", "结论", "附录", "索引", "前言"};
// Normalised short back-matter headings and their roles (English keys lower-case).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> BACK_HEADING_NORM = {{
    {"参考文献", "refs_heading"},
    {"references", "refs_heading"},
    {"致谢", "ack_heading"},
    {"acknowledgment", "ack_heading"},
    {"acknowledgement", "ack_heading"},
    {"作者简介", "bio_heading"},
    {"background", "bio_heading"},
}};
// Titles at which a document's front zone ends.
inline constexpr std::array<std::string_view, 7> FRONT_STOP_WORDS = {"摘要", "ABSTRACT", "目录", "目次",
                                                                    "致谢", "谢辞", "参考文献"};
// Longest stripped text, in characters, taken for a heading without a style.
inline constexpr std::size_t MAX_INFERRED_HEADING_CHARS = 40;

// Front-matter fields that open with a label (摘要：, Key words:): the run
// formatting that stands for such a paragraph is read after the label.
inline constexpr std::array<std::string_view, 5> FRONT_LABEL_ROLES = {"abstract", "abstract_en", "keywords",
                                                                     "keywords_en", "classification"};
[[nodiscard]] bool is_front_label_role(std::string_view role);

// True when `role` is one of FRONT_ROLES / ARTICLE_HEAD_STRONG.
[[nodiscard]] bool is_front_role(std::string_view role);
[[nodiscard]] bool is_article_head_strong(std::string_view role);
// True when `word` is one of CHAPTER_TITLE_WORDS / CHAPTER_CLASS_TITLE_WORDS.
[[nodiscard]] bool is_chapter_title_word(std::string_view word);
[[nodiscard]] bool is_chapter_class_title_word(std::string_view word);

// ===================================================================
// Heading number and shape tests (text only; every test strips first)
// ===================================================================

// Role suggested by an Arabic, chapter (第…章), Roman or letter number:
// "heading1", "heading2" or "heading3"; empty when the text is no such heading
// (contents lines, clauses, sentences, field lines included).
[[nodiscard]] std::optional<std::string> is_numeric_heading(std::string_view text);
// Role suggested by a Chinese enumeration (一、 （一） 1、 ①); empty when none.
// In a chapter-tiered document 一、… items are clauses, so they give nothing.
[[nodiscard]] std::optional<std::string> is_cn_numbered_heading(std::string_view text, bool chapter_tier = false);
// Relaxed shape gate: at most 40 characters, no page tail or dot leader, no
// sentence mark, not a field line, no colon at the end.
[[nodiscard]] bool looks_like_numbered_heading(std::string_view text);
// Strict shape gate for multi-level numbers: no inner full-width mark at all.
[[nodiscard]] bool looks_like_heading_shape(std::string_view text);

// ===================================================================
// Chapter tier and chapter-level titles
// ===================================================================

// The w:body of a document root (or the body itself); null when there is none.
[[nodiscard]] base::xml::Element doc_body(base::xml::Element root);
// True when a paragraph directly in the body opens with 第…章 and has heading
// shape (contents lines and paragraphs inside tables are no evidence).
[[nodiscard]] bool scan_chapter_tier(base::xml::Element root);
// The tier of a whole tree, scanned afresh on each call; the scan dismisses
// most paragraphs by their first character. Callers that classify many
// paragraphs of one tree compute it once and pass it down.
[[nodiscard]] bool chapter_tier_for_root(base::xml::Element root);
// Tier of the document that holds `element` (any element of a parsed
// word/document.xml tree); false for a detached element or fragment. Worked
// out once per tree and kept with the tree until the tree is edited through
// its handles, so classifying every paragraph of a document without passing
// the tier scans the body once, not once per paragraph.
[[nodiscard]] bool chapter_tier(base::xml::Element element);
// True when the text itself may be a level-1 heading of a chapter-tiered
// document: 第…章, or a chapter-level title.
[[nodiscard]] bool is_top_tier_text(std::string_view text);
// The trimmed text without its trailing bracketed notes (several in a row).
[[nodiscard]] std::string strip_trailing_annotation(std::string_view text);
// The normalised chapter-level title word of the text ("摘 要" -> "摘要",
// "Abstract" -> "ABSTRACT"); empty when the text is no such title.
[[nodiscard]] std::optional<std::string> chapter_title_core(std::string_view text);
// True when chapter_title_core finds a word.
[[nodiscard]] bool is_chapter_title_text(std::string_view text);
// Match key of an unnumbered chapter-level title (every declaration gives
// "声明"); empty when the text is no such title.
[[nodiscard]] std::optional<std::string> heading_title_key(std::string_view text);
// True when a heading rule with this selector (keys "title_key",
// "skip_title_keys"; null = no selector) governs a paragraph of this role and
// text; always true for roles that are no heading.
[[nodiscard]] bool heading_rule_applies(const nlohmann::json& selector, std::optional<std::string_view> role,
                                        std::string_view text);
[[nodiscard]] bool heading_rule_applies(const nlohmann::ordered_json& selector, std::optional<std::string_view> role,
                                        std::string_view text);

// ===================================================================
// Back-matter roles
// ===================================================================

// "refs_heading", "ack_heading", "bio_heading" or "appendix_heading" for a
// short back-matter heading; empty otherwise.
[[nodiscard]] std::optional<std::string> back_heading_role(std::string_view text);
// The stripped text without the typeface or size notes templates write into
// captions and headings ("表1 数据 *五号宋体" -> "表1 数据"); may be empty.
[[nodiscard]] std::string strip_caption_instruction(std::string_view text);

// ===================================================================
// Plain-text formula detection
// ===================================================================

// True when the text is a display formula typed as plain text (not prose,
// pseudo-code, a caption or a sentence).
[[nodiscard]] bool looks_like_plain_formula(std::string_view text);

// ===================================================================
// Paragraph role classification
// ===================================================================

// The facts of a paragraph beyond its properties, style, text and the three
// structural flags; every flag defaults to false. Set the fields by name on a
// default-constructed value.
struct ParagraphFlags {
  bool in_hyperlink = false;      // a w:hyperlink among the paragraph's children
  bool has_omath_para = false;    // an m:oMathPara below the paragraph
  bool has_omath = false;         // an m:oMath below the paragraph
  bool has_equation_ole = false;  // an embedded equation object
  // The document's chapter tier; empty = derived from the tree that holds ppr.
  std::optional<bool> chapter_tier;
  // The paragraph points at a contents bookmark (_Toc anchor or PAGEREF
  // field); empty = looked up from the paragraph that holds ppr.
  std::optional<bool> toc_anchor;
  // The outline value the paragraph's style chain sets (StyleRoleFacts);
  // read only when the paragraph's own w:pPr has no w:outlineLvl.
  std::optional<std::int64_t> style_outline_lvl;
  // Word's caption style is in the paragraph's style chain.
  bool caption_style = false;
  // Identifier of the paragraph's first SEQ field ("" when it names none);
  // empty = the paragraph holds no SEQ field.
  std::optional<std::string> seq_identifier;
};

// The heading level claimed by the paragraph's own outline level (0..5 ->
// 1..6); without an outline element, by a "heading N" style name, else by the
// outline value its style chain sets (`style_outline_lvl`), as Word shows it;
// empty when none. Values 6..9 give no level.
[[nodiscard]] std::optional<std::int64_t> heading_level(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                                                        std::optional<std::int64_t> style_outline_lvl = std::nullopt);
// The claimed level, except that a chapter-tiered document withdraws a level
// 1 that neither a heading style name, the style chain's outline level nor a
// top-tier text backs; empty when none.
[[nodiscard]] std::optional<std::int64_t> trusted_heading_level(base::xml::Element ppr,
                                                       std::optional<std::string_view> pstyle_name,
                                                       std::string_view text, bool chapter_tier,
                                                       std::optional<std::int64_t> style_outline_lvl = std::nullopt);
// True when an outline value makes a heading level (below 6); false when
// empty.
[[nodiscard]] bool is_heading_outline(std::optional<std::int64_t> outline_lvl);
// The caption kind a caption label or SEQ identifier names: "caption_figure"
// for 图 (图表 too) / Figure / Fig, "caption_table" for 表 / Table (Latin
// words in any case, followed by no other letter); empty for anything else.
[[nodiscard]] std::optional<std::string> caption_kind_of_label(std::string_view label);
// True when the paragraph (a w:p) holds a direct hyperlink to a _Toc
// bookmark or a PAGEREF/HYPERLINK field aimed at one.
[[nodiscard]] bool has_toc_anchor(base::xml::Element para);
// has_toc_anchor for a paragraph known to hold no field code (no
// w:instrText, no w:fldSimple): only its hyperlinks are looked at.
[[nodiscard]] bool has_toc_hyperlink_anchor(base::xml::Element para);
// The semantic role of one paragraph from its own evidence; always a role
// ("body" when nothing else applies). `ppr` may be null.
[[nodiscard]] std::string classify_paragraph_role(base::xml::Element ppr, std::optional<std::string_view> pstyle_name,
                                                  bool has_drawing, bool in_table, bool numpr, std::string_view text,
                                                  const ParagraphFlags& flags = {});

// ===================================================================
// Cover and author line tests
// ===================================================================

// The line reads as body text (sentence marks, a numbered heading, long words)
// once template notes are removed.
[[nodiscard]] bool looks_like_body_text(std::string_view t);
// The line is English by its letters: at least 8 ASCII letters making at
// least 60% of the non-space characters.
[[nodiscard]] bool ascii_dominant(std::string_view t);
// The line has the shape of an author line: a label, or a list of names.
[[nodiscard]] bool is_authorish_line(std::string_view t);
// The line has the shape of a cover title: 4-40 characters, no punctuation,
// no date, label or template note, not letter-spaced.
[[nodiscard]] bool looks_like_cover_title(std::string_view t);
// The line is a cover header such as 毕业设计（论文） followed by a longer
// title among `following` (trimmed non-empty texts of the next paragraphs).
[[nodiscard]] bool is_cover_header_line(std::string_view t, const std::vector<std::string>& following);

// ===================================================================
// Front-matter role machine and the passes over a paragraph list
// ===================================================================

// The paragraphs of one document, in document order; the passes rewrite
// their semantic_role in place and read nothing else but text, style_id and
// direct_format.
using ParagraphRefs = std::span<models::ParagraphNode* const>;

// Pointers to the paragraphs of any container of ParagraphNode values or
// pointers (raw, unique or shared), in order.
template <class Range>
[[nodiscard]] std::vector<models::ParagraphNode*> paragraph_refs(Range& paragraphs) {
  std::vector<models::ParagraphNode*> refs;
  for (auto& p : paragraphs) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(p)>, models::ParagraphNode>) {
      refs.push_back(&p);
    } else {
      refs.push_back(&*p);
    }
  }
  return refs;
}

// One front-matter walk over one document: feed the paragraphs in document
// order, each once; each call returns the paragraph's final role.
class FrontRoleAssigner {
 public:
  // Returns the final role of a paragraph with this text, style name (or
  // style id, or empty) and classifier role; updates the machine.
  // `style_outline`: the paragraph's style chain carries a heading outline
  // level (is_heading_outline).
  std::string feed(std::string_view text, std::optional<std::string_view> pstyle_name,
                   std::optional<std::string_view> role, bool style_outline = false);
  // Moves the phase on after a paragraph received `role`.
  void advance(std::string_view role);

  bool seen_heading = false;
  std::string phase = "title";  // "title", "authors", "affil", "keywords", "en_title"
  bool seen_abstract = false;
  bool seen_keywords = false;
  bool seen_authors = false;
  bool seen_affiliation = false;
};

// True when the roles of a cover zone's non-empty paragraphs (in order; an
// empty optional counts as "") make a journal article head; false for none.
[[nodiscard]] bool zone_is_article_head(const std::vector<std::optional<std::string>>& roles);
// True when the text is only the label of a front-matter field (摘要：,
// Abstract—, Index Terms, 中图分类号 ...).
[[nodiscard]] bool is_front_label_run(std::string_view text);
// True when a run of a front-matter field holds only part of its label: the
// label itself, a colon on its own after it, or a lone * note mark. The
// first run that is none of these is the field's content.
[[nodiscard]] bool is_front_label_part(std::string_view text);
// Median of the direct font sizes of the non-empty paragraphs (the upper
// middle one for an even count); empty when none has a size.
[[nodiscard]] std::optional<double> median_font_size_pt(ParagraphRefs paragraphs);
// True when the first non-empty paragraph looks like a title: 4-40
// characters, no 。 or ； at the end, and centred or at least 1.25x the median size.
[[nodiscard]] bool looks_like_title_block(ParagraphRefs paragraphs);
// The front-matter pass: runs one machine over the whole list when the
// document has a heading or a title block, then the cover fix-ups.
// `style_roles` tells which styles carry a heading outline level.
void assign_front_roles(ParagraphRefs paragraphs, const StyleNameMap* style_name_by_id = nullptr,
                        const StyleRoleMap* style_roles = nullptr);
// The cover fix-ups after the machine: cover header back to body, author roles
// on dates and notes removed, title-shaped author lines made titles; stops at
// the first heading or front-matter stop word.
void fix_cover_misassigned_authors(ParagraphRefs paragraphs);
// The back-matter pass: body and equation paragraphs after an appendix
// heading become "appendix_body" until the next other non-empty paragraph.
void assign_back_roles(ParagraphRefs paragraphs);

// Container forms of the passes, for a DocumentIR's paragraph list.
template <class Range>
  requires(!std::convertible_to<Range&, ParagraphRefs>)
void assign_front_roles(Range& paragraphs, const StyleNameMap* style_name_by_id = nullptr,
                        const StyleRoleMap* style_roles = nullptr) {
  auto refs = paragraph_refs(paragraphs);
  assign_front_roles(ParagraphRefs(refs), style_name_by_id, style_roles);
}
template <class Range>
  requires(!std::convertible_to<Range&, ParagraphRefs>)
void assign_back_roles(Range& paragraphs) {
  auto refs = paragraph_refs(paragraphs);
  assign_back_roles(ParagraphRefs(refs));
}

}  // namespace vornel::ir::analyzer
