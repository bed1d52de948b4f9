// Reads one .docx into a DocumentIR: the package, styles, numbering, headers
// and footers, sections, the body's paragraphs and tables with complex-field
// and table-of-contents tracking, the paragraph roles and the content hashes
// that delivery compares. The module's front door: its readers, role tests
// and shared vocabulary live in the three headers included below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/ir/analyzer_readers.hpp"
#include "vornel/ir/analyzer_roles.hpp"
#include "vornel/ir/analyzer_vocab.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::ir::analyzer {

// ===================================================================
// Document analysis
// ===================================================================

// The main document part has no w:body. Message "missing w:body in document.xml".
class MissingBodyError : public std::invalid_argument {
 public:
  MissingBodyError() : std::invalid_argument("missing w:body in document.xml") {}
};

// Counts one analysis reads at most, each sized for a 2,000-page thesis
// (about 50 paragraphs, 200 runs and 50 fields a page, and a few hundred
// sections with their own headers and footers). A package over one is
// refused with package::ContentLimitError before the records are built,
// as one over package::MAX_XML_NODES is before its part is parsed.
// Paragraphs read into records: the body's and every header's and footer's.
inline constexpr std::size_t MAX_PARAGRAPHS = 100'000;
// Run records of the body's paragraphs.
inline constexpr std::size_t MAX_RUNS = 400'000;
// Complex fields of the body.
inline constexpr std::size_t MAX_FIELDS = 100'000;
// Header and footer parts ("word/header*.xml", "word/footer*.xml") together.
inline constexpr std::size_t MAX_HEADER_FOOTER_PARTS = 1'000;

// Metadata key of the second content digest. "content_hash" covers the body
// paragraphs only, as stored hashes have always done; "content_hash_full"
// covers the same paragraphs plus the text of body tables and of block-level
// content controls and custom XML, so text lost from a table is caught too.
// Both are 40 lower-case hex digits of SHA-1.
inline constexpr std::string_view CONTENT_HASH_FULL_KEY = "content_hash_full";

// The analysed document. `include_render` is accepted for callers that pass
// it and changes nothing. The metadata holds, in this order, "part_name",
// "content_hash", "chapter_tier" and "content_hash_full"; the diagnostics only
// "BROKEN_FIELD" warnings. Throws package::InvalidPackageError when the file
// is no readable ZIP package, a member is damaged or over the size caps, or
// word/document.xml is missing; base::xml::ParseError (naming the part) when
// a part read is not well-formed XML; package::ContentLimitError when the
// package holds more than the caps above allow; MissingBodyError without a w:body;
// base::regex::MatchLimitError should a text defeat a pattern's step limit.
// There is never a partial result.
[[nodiscard]] models::DocumentIR analyze_document(const std::filesystem::path& path, bool include_render = false);

// ===================================================================
// Content hashes
// ===================================================================

// SHA-1 (40 lower-case hex digits) of the normalised texts of the paragraphs
// that carry what the author wrote, joined without separator: contents
// entries and their title, template notes and format instructions, TOC-styled
// and empty paragraphs are left out, reference numbers in the reference list
// dropped and front-matter labels written one way. The digest of the empty
// text for an empty list.
[[nodiscard]] std::string normalized_content_hash(std::span<const models::ParagraphNode> paragraphs);

// The "content_hash_full" digest: the paragraphs of normalized_content_hash,
// in body order, with the text of every body table and of every block-level
// content control or custom XML element (contents controls excepted) inserted
// where it stands. `paragraphs` are the records of `body`'s direct w:p
// children, in order. Paragraphs inside tables and controls are judged by
// their text and style alone (template notes, format instructions, TOC-styled
// and _Toc-linked paragraphs left out). Equals normalized_content_hash when
// the body has neither.
[[nodiscard]] std::string full_content_hash(base::xml::Element body, std::span<const models::ParagraphNode> paragraphs);

// ===================================================================
// Header and footer paragraphs
// ===================================================================

// The header ("header") or footer ("footer") parts of an open package, each
// described paragraph by paragraph: first the parts with text records, then
// (footers only) the parts with page-number-only records; parts without
// records are left out. Every "word/<prefix>*.xml" entry is read, in
// ascending name order. Throws base::xml::ParseError for a part that is not
// XML, the ZIP layer's error for a damaged member, and
// package::ContentLimitError for more than MAX_HEADER_FOOTER_PARTS parts,
// MAX_PARAGRAPHS paragraphs or MAX_XML_NODES nodes.
[[nodiscard]] std::pair<models::HfRecordMap, models::HfRecordMap> part_formats(const base::zip::Archive& archive,
                                                                               std::string_view prefix);
// The run signature of one header or footer paragraph: "TEXT", "TAB", "BR",
// "{PAGE}" (a page, page-count or page-reference instruction) or "INSTR" per
// run child, over every run at any depth; empty when it has none.
[[nodiscard]] std::vector<std::string> hf_run_sig(base::xml::Element paragraph);
// The paragraph's text laid out in rows (split at breaks) of cells (split at
// tabs), white space removed and empty cells and rows dropped; empty when the
// paragraph has no text.
[[nodiscard]] std::vector<std::vector<std::string>> hf_tab_segments(base::xml::Element paragraph);

// ===================================================================
// Contents region and format instructions
// ===================================================================

// Titles that open a table of contents, compared without white space and in
// upper case.
inline constexpr std::array<std::string_view, 4> TOC_TITLE_CORES = {"目录", "目次", "CONTENTS", "TABLEOFCONTENTS"};
// Roles that end a contents region (besides every heading role).
inline constexpr std::array<std::string_view, 9> TOC_REGION_STOP_ROLES = {
    "abstract",     "abstract_en", "keywords",    "keywords_en",     "classification",
    "refs_heading", "ack_heading", "bio_heading", "appendix_heading"};
// Terms that templates' format instructions are made of.
inline constexpr std::array<std::string_view, 38> FORMAT_SPEC_TERMS = {
    "字体",     "字号",     "间距",   "行距", "黑体",   "宋体",   "楷体",   "仿宋", "Times New Roman",
    "居中",     "左对齐",   "右对齐", "段前", "段后",   "磅",     "页边距", "页眉", "页脚",
    "首行缩进", "缩进",     "粗体",   "加粗", "下划线", "倍行距", "五号",   "小四", "三号",
    "四号",     "二号",     "小五",   "标题", "装订",   "书脊",   "分类号", "UDC",  "小一",
    "黑体，",   "缩进2字符"};
// Labels a format instruction opens with.
inline constexpr std::array<std::string_view, 20> FORMAT_SPEC_LABELS = {
    "字体", "字号", "间距",       "标题", "页眉", "页脚", "英文题目", "下划线",   "正文",     "封面",
    "存档", "装订", "中图分类号", "书脊", "表",   "图",   "关键词",   "英文摘要", "具体要求", "填写"};

// Indexes of the paragraphs of static contents regions: after each contents
// title (目录, 目次, Contents, Table of Contents), the following paragraphs as
// long as they carry a _Toc anchor (`pageref_toc_paras`), are blank (skipped,
// not returned) or look like contents lines; the title itself is never
// included. Regions follow their titles; an index reached from two titles is
// listed twice. Empty when there is no title.
[[nodiscard]] std::vector<std::size_t> toc_region_entry_indexes(std::span<const models::ParagraphNode> paragraphs,
                                                                const std::set<std::size_t>& pageref_toc_paras);
// True when the text is a template's format instruction (字体：黑体；字号：
// 三号；...) rather than content: 20 to 800 non-space characters, at least
// three format terms, a label at the start or a colon near it, and enough
// terms for its length. Strict on purpose: removing real text is worse than
// keeping an instruction.
[[nodiscard]] bool is_format_instruction_text(std::string_view text);

// ===================================================================
// Paragraph parse
// ===================================================================

// One body paragraph's record and the figure records of its drawings.
struct ParsedParagraph {
  models::ParagraphNode paragraph;
  std::vector<models::FigureNode> figures;  // in document order; empty when none
  std::vector<base::xml::Element> simple_fields;  // w:fldSimple at any depth, in document order
};

// What a caller reading the body in order has already taken of a paragraph.
struct ParagraphPreread {
  std::vector<base::xml::Element> runs;  // its paragraph_runs
  std::size_t recorded_runs = 0;         // direct runs holding text or a tab
};

// Reads one w:p: text, role, heading level, list binding, direct format (the
// paragraph properties with the run formatting of its first content run),
// one RunNode per direct run holding text or a tab, and a FigureNode per
// drawing numbered from `figure_counter`. Feeds the paragraph's runs to
// `field_tracker`. `cell_id` is the enclosing table cell's id, if any.
// `style_roles` carries what the style chain adds to the role (outline level,
// caption style); without it only the style name counts. `preread`, when
// given, is what the caller has already taken of the paragraph.
// Never throws on odd markup: missing pieces stay absent.
[[nodiscard]] ParsedParagraph parse_paragraph(base::xml::Element para, const std::optional<std::string>& cell_id,
                                              const StyleNameMap& style_name_by_id, FieldTracker& field_tracker,
                                              std::int64_t figure_counter, bool chapter_tier = false,
                                              const StyleRoleMap* style_roles = nullptr,
                                              const ParagraphPreread* preread = nullptr);

// The text of every element named "t" (w:t, m:t, a:t) at or below `elem`,
// in document order, without separators; tabs, breaks, symbols, field
// instructions and deleted text add nothing. Empty for a null element.
[[nodiscard]] std::string text_of(base::xml::Element elem);
// The part of a qualified tag after its last "}" (the whole tag without one).
[[nodiscard]] std::string_view local(std::string_view tag);
// True when some element at or below `para` has a ProgID (no namespace)
// naming an Equation or MathType object, in any letter case.
[[nodiscard]] bool has_equation_ole(base::xml::Element para);

}  // namespace vornel::ir::analyzer
