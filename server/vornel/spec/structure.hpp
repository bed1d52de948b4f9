// What a template shows about its document structure, read into one record:
// table of contents, captions, reference list, sections with their page
// numbering and columns, headers, widths, table cells and borders, drop
// cap, footnotes and the chapters that start a new page. Values come only
// from the template's own OOXML and the notes its authors wrote into it;
// where the template says nothing the record keeps its empty value.
#pragma once

#include <algorithm>
#include <optional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::structure {

using base::json::OJson;

// The structure record of a template .docx: the 24 keys of the initial
// record, filled by every reader that finds something. A package that
// cannot be opened, or has no main document part, gives the initial record.
[[nodiscard]] OJson extract_template_structure(const std::filesystem::path& tpl);

// The parameters of the structural actions: the structure record's values
// (copies, or as stored where the actions share them) with the caption and
// header formats completed from the spec's rules; empty values where the
// template says nothing. Always the thirty keys, plus section_break_words
// when the record has it. A caption rule's size that is no number is
// skipped; never throws for a spec.
[[nodiscard]] OJson structural_params(const models::FormatSpec& spec);
// A size in points as OOXML half-point text (10.5 -> "21"); null for null.
// Throws std::invalid_argument for a text that is no number.
[[nodiscard]] OJson pt_to_sz(const OJson& pt);

// The layout of one section: cols_num, cols_space, cols_equal, col_widths,
// page_content, pg_w, pg_h, sect_type, pg_mar[, col_spaces]. Never throws.
[[nodiscard]] OJson sect_cols(base::xml::Element sp);

// The section marks of a body in document order: the w:sectPr of each
// paragraph's own w:pPr (paragraphs in tables close no section), then the
// body's own w:sectPr last; properties kept under w:sectPrChange are none.
[[nodiscard]] std::vector<base::xml::Element> section_marks(base::xml::Element body);

// The start text of every section of the body (the first paragraph of the
// section with text), one per section mark in document order.
[[nodiscard]] std::vector<std::string> section_start_texts(base::xml::Element body);

// A short normalised token of a heading-like text (its first Latin word of
// three or more letters, lower-cased, or its first run of up to twelve CJK
// ideographs, leading numbering and inner spacing skipped); "" for none.
// A token is its own token.
[[nodiscard]] std::string anchor_token(std::string_view text);

// The trimmed join of a paragraph's w:t texts.
[[nodiscard]] std::string ptxt(base::xml::Element p);
// The text with every white-space character and □ removed.
[[nodiscard]] std::string norm(std::string_view t);

namespace detail {

// The most frequent value of a list, the first met winning a tie (as
// Counter.most_common does); empty for an empty list.
template <typename T>
[[nodiscard]] std::optional<T> most_frequent(const std::vector<T>& values) {
  std::vector<std::pair<T, std::size_t>> counts;
  for (const auto& v : values) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
    if (it == counts.end()) counts.emplace_back(v, 1);
    else ++it->second;
  }
  if (counts.empty()) return std::nullopt;
  const auto* best = &counts.front();
  for (const auto& c : counts) {
    if (c.second > best->second) best = &c;
  }
  return best->first;
}

// The value of a w: attribute; empty for a null element and for a missing
// or empty value.
[[nodiscard]] std::optional<std::string> nonempty_attr(base::xml::Element e, std::string_view local);
// A whole number as the template writes it: blanks around, an optional
// sign, ASCII digits; empty for anything else, absent text included.
[[nodiscard]] std::optional<std::int64_t> int_text(const std::optional<std::string>& v);

// The fresh initial record (nested values new on every call).
[[nodiscard]] OJson initial_record();

// Every w:p below the body at any depth, in document order.
[[nodiscard]] std::vector<base::xml::Element> body_paragraphs(base::xml::Element body);

// TOC level formats, TOC field presence and TOC title format.
void fill_toc(const std::vector<base::xml::Element>& paras, OJson& out);
// The normalised texts of short headings that start on a new page, sorted.
void fill_section_break_words(const std::vector<base::xml::Element>& paras, OJson& out);

// The module's patterns.
[[nodiscard]] const base::regex::Regex& CHAPTER_RE();
[[nodiscard]] const base::regex::Regex& H_NUM_RE();
[[nodiscard]] const base::regex::Regex& FIG_EN_RE();
[[nodiscard]] const base::regex::Regex& TBL_EN_RE();
[[nodiscard]] const base::regex::Regex& EQ_NUM_RE();
[[nodiscard]] const base::regex::Regex& EQ_OLE_RE();
// The three equation size labels: (record key, pattern with the size in group 1).
struct EqSizeLabel {
  std::string_view key;
  const base::regex::Regex* pattern;
};
[[nodiscard]] const std::vector<EqSizeLabel>& EQ_SIZE_LABELS();
inline constexpr std::string_view COVER_LABELS =
    "题目|论文题目|专业|专业名称|学院|系别|学生姓名|姓名|学号|学生学号|指导教师|教师|日期|年月日|班级|学位|作者|"
    "学制|研究方向";
[[nodiscard]] const base::regex::Regex& COVER_LABEL_RE();
[[nodiscard]] const base::regex::Regex& COVER_SLOT_RE();
[[nodiscard]] const base::regex::Regex& EQ_NUM_ARABIC();
[[nodiscard]] const base::regex::Regex& TABLE_ROMAN();
[[nodiscard]] const base::regex::Regex& ANCHOR_TOKEN_RE();
[[nodiscard]] const base::regex::Regex& ANN_START_RE();

// The stricter token kept in the section plan: four or more letters or two
// to six ideographs, never of instruction text; "" otherwise.
[[nodiscard]] std::string plan_token(std::string_view raw);
// The column-count change points of the sections, with their tokens.
void fill_section_plan(OJson& out);
// The upper median; the values all within `tol` of it (false when empty).
[[nodiscard]] double median(std::vector<double> xs);
[[nodiscard]] bool clustered(const std::vector<double>& xs, double tol = 0.12);

// Alignment, first direct size and fonts written on one paragraph ({"jc",
// "sz", "ascii", "east_asia"}, text as written).
[[nodiscard]] OJson para_jc_sz_font(base::xml::Element p);
// English caption lines right after Chinese ones: their formats and "bilingual".
void fill_bilingual_captions(const std::vector<base::xml::Element>& paras, OJson& out);
// The alignment of display equations from the template's equation samples.
void fill_equation_layout(const std::vector<base::xml::Element>& paras, OJson& out);
// Equation sizes from the author's note, when no sample gave a layout.
void fill_equation_from_annotation(const std::vector<base::xml::Element>& paras, OJson& out);
// Arabic consecutive equation numbers and Roman table numbers stated in words.
void numbering_notes(const std::vector<base::xml::Element>& paras, OJson& out);
// The majority run and paragraph format of the template's header parts; empty
// for an unreadable package or no voting paragraph.
[[nodiscard]] OJson header_format_from_parts(const std::filesystem::path& tpl);
// The cover labels the first 80 paragraphs show (at least two, else nothing).
void fill_cover_slots(const std::vector<base::xml::Element>& paras, OJson& out);

// Paragraphs per section, split as the section start texts are.
[[nodiscard]] std::vector<std::int64_t> section_para_counts(base::xml::Element body);
// The section whose columns model the body, and why: {"index", "paras",
// "share", "cols_num", "rule"[, "decor_index", "decor_share"]}.
[[nodiscard]] std::pair<OJson, OJson> resolve_body_cols(const OJson& sects, const OJson* two,
                                                        const std::vector<std::int64_t>& counts);
[[nodiscard]] OJson body_cols_source(const OJson& pick, const std::vector<std::int64_t>& counts, std::int64_t total,
                                     std::string_view rule);

// Style id -> style name of the package's styles.xml (the id for a style
// without a name); empty when the part is missing or malformed.
[[nodiscard]] std::map<std::string, std::string> style_names(const base::zip::Archive& z);
// True when the paragraph is a contents entry: a "toc N" style or a
// PAGEREF/TOC field.
[[nodiscard]] bool is_toc_entry_para(base::xml::Element p, const std::map<std::string, std::string>& names);
// The header vocabulary: identity_headers, body_headers, hf_bound_slots and
// front. Throws base::xml::ParseError for a malformed relationships or
// header/footer part.
void fill_header_vocab(const base::zip::Archive& z, base::xml::Element doc, OJson& out);

// Caption formats from the template's caption paragraphs, replacing `caption`.
void fill_captions(const std::vector<base::xml::Element>& paras, OJson& out);
// Reference list format: first numbered entry, unnumbered samples, last note.
void fill_refs(const std::vector<base::xml::Element>& paras, OJson& out);
// Fonts and size of the paragraph's first run that states any of them.
[[nodiscard]] OJson run_props(base::xml::Element p);
// Takes a long, punctuated paragraph as a reference sample into `refs`.
void maybe_ref_sample(base::xml::Element p, std::string_view text, OJson& out);

// Front and body column models, the body's anchor, front tokens, the
// section plan and the figure and table width ratios.
void fill_column_object_widths(base::xml::Element doc, OJson& out);

// Size and fonts of table text: the "表内容" note's size first, then the
// most frequent direct run formatting of the example tables.
void fill_table_cells(base::xml::Element doc, const std::vector<base::xml::Element>& paras, OJson& out);
// One border edge {"val", "sz", "color"}; null for none, "nil" or "none".
[[nodiscard]] OJson tbl_edge(base::xml::Element borders, std::string_view name);
// The border pattern (three-line or solid) the template's tables vote for.
void fill_table_borders(base::xml::Element doc, OJson& out);
// The note-text format of footnotes and endnotes: the notes' own direct
// formatting, else the note-text styles; empty when neither says anything.
[[nodiscard]] OJson extract_footnote_format(const std::filesystem::path& tpl);
// The frame, run properties, borders and alignment of the first drop-cap paragraph.
void fill_drop_cap_layout(base::xml::Element doc, OJson& out);

// Small scan expressions.
[[nodiscard]] std::string wt_text(base::xml::Element e);
[[nodiscard]] std::string field_instruction(base::xml::Element p);
[[nodiscard]] const OJson* first_multi_col_section(const OJson& sections);
[[nodiscard]] std::int64_t grid_col_width(base::xml::Element grid_col);
[[nodiscard]] bool has_clause_mark(std::string_view t);
[[nodiscard]] bool has_ref_punct(std::string_view t);
[[nodiscard]] base::xml::Element first_visible_run(base::xml::Element root);
[[nodiscard]] bool prefix_match(std::string_view a, std::string_view b);
[[nodiscard]] bool matches_identity(std::string_view s, const std::vector<std::string>& id_norms);
[[nodiscard]] bool ascii_cjk_font(std::string_view asc);
// A section record's column count: cols_num, 1 when missing, null or 0.
[[nodiscard]] std::int64_t cols_of(const OJson& section);

inline constexpr int EMU_PER_TWIP = 635;
inline constexpr double BODY_COLS_DECOR_SHARE = 0.05;
inline constexpr double BODY_COLS_BODY_SHARE = 0.5;

}  // namespace detail

}  // namespace vornel::spec::structure
