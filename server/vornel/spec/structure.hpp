// What a template shows about its document structure, read into one record:
// table of contents, captions, reference list, sections with their page
// numbering and columns, headers, widths, table cells and borders, drop
// cap, footnotes and the chapters that start a new page. Values come only
// from the template's own OOXML and the notes its authors wrote into it;
// where the template says nothing the record keeps its empty value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/xml.hpp"

namespace vornel::spec::structure {

using base::json::OJson;

// The structure record of a template .docx: the 24 keys of the initial
// record, filled by every reader that finds something. A package that
// cannot be opened, or has no main document part, gives the initial record.
[[nodiscard]] OJson extract_template_structure(const std::filesystem::path& tpl);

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

// The trimmed join of a paragraph's w:t texts.
[[nodiscard]] std::string ptxt(base::xml::Element p);
// The text with every white-space character and □ removed.
[[nodiscard]] std::string norm(std::string_view t);

namespace detail {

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

inline constexpr int EMU_PER_TWIP = 635;
inline constexpr double BODY_COLS_DECOR_SHARE = 0.05;
inline constexpr double BODY_COLS_BODY_SHARE = 0.5;

}  // namespace detail

}  // namespace vornel::spec::structure
