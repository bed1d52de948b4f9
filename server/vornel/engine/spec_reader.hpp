// Reads a template .docx into the flat rules mapping the reconcile pipeline
// and the preview work from: heading levels 1-3 and body formats, header and
// footer formats with the footer's page-number pattern, the first section's
// break kind and page geometry, and the table-of-contents styles. Formatting
// only: the one piece of template wording kept is the text beside the page
// number.
//
// Units are the template's own: lengths in twips as written, font sizes in
// points (half-points / 2), spacing in lines (hundredths / 100), border
// widths in eighths of a point, alignment and styles as written.
//
// A number the template writes badly (an empty w:sz, a letter in a margin)
// costs only that one value: it is skipped and reported as a warning, as the
// analyzer does, so one damaged attribute never loses the whole template. A
// package or part that cannot be read at all still fails the read.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::engine::spec_reader {

using base::json::OJson;

// WordprocessingML main and officeDocument relationships namespaces.
inline constexpr std::string_view W = base::xml::ns::W;
inline constexpr std::string_view R = base::xml::ns::R;

// Lower-cased style name or style id -> heading key.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> HEADING_STYLE_NAMES = {{
    {"heading 1", "h1"}, {"heading1", "h1"}, {"标题 1", "h1"}, {"标题1", "h1"}, {"1", "h1"},
    {"heading 2", "h2"}, {"heading2", "h2"}, {"标题 2", "h2"}, {"标题2", "h2"}, {"2", "h2"},
    {"heading 3", "h3"}, {"heading3", "h3"}, {"标题 3", "h3"}, {"标题3", "h3"}, {"3", "h3"},
}};

// Outline level -> heading key (levels 0-2 only).
inline constexpr std::array<std::pair<int, std::string_view>, 3> OUTLINE_TO_KEY = {{{0, "h1"}, {1, "h2"}, {2, "h3"}}};

// Table-of-contents style id or name, compared exactly -> level.
inline constexpr std::array<std::pair<std::string_view, int>, 9> TOC_STYLE_IDS = {{
    {"TOC1", 1}, {"TOC 1", 1}, {"toc 1", 1},
    {"TOC2", 2}, {"TOC 2", 2}, {"toc 2", 2},
    {"TOC3", 3}, {"TOC 3", 3}, {"toc 3", 3},
}};

// The keys a heading's spacing is picked by, in pick order.
inline constexpr std::array<std::string_view, 7> SPACING_KEYS = {
    "before_twips", "after_twips", "before_lines", "after_lines", "line", "lineRule", "first_line_indent"};

// The template rules mapping of the template at `spec_path`: "h1".."h3",
// "body", "body_style_id", "section_break", "page", "header_format",
// "footer_format", "toc_styles", each as far as the template gives it. An
// empty mapping for an empty path or one that names nothing. Values that are
// not numbers where numbers belong are skipped; their descriptions go to
// `warnings` when given (and to the log). Throws base::zip::ZipError when the
// file is no readable ZIP package and base::xml::ParseError (naming the
// part) when a part it reads is not well-formed XML; never a partial result.
[[nodiscard]] OJson read_spec_v2(const std::filesystem::path& spec_path, std::vector<std::string>* warnings = nullptr);

// The pieces of the reader, open to tests.
namespace detail {

// Values skipped while reading, each as "<part>: <what>".
struct Warnings {
  std::string part;  // the part being read, named in each message
  std::vector<std::string> items;
  void add(std::string_view what);
};


// The format mapping of one w:pPr and one w:rPr (either may be null): only
// the properties present, in table order; empty when neither holds any.
[[nodiscard]] OJson read_format(base::xml::Element ppr, base::xml::Element rpr, Warnings& warnings);
// The "TOC1".."TOC3" formats of a styles part merged with their basedOn
// ancestors, plus "_basedOn" (level -> direct parent id) when any level
// names one; empty when there is no table-of-contents style. Throws
// base::xml::ParseError on malformed bytes.
[[nodiscard]] OJson parse_toc_styles(std::string_view styles_xml, Warnings& warnings);
// `leaf_fmt` completed, key by key, from up to 10 basedOn ancestors of
// `style_id` (the nearest style wins; a cycle stops the walk).
[[nodiscard]] OJson merge_style_chain(const std::string& style_id,
                                      const std::map<std::string, base::xml::Element>& style_map,
                                      const OJson& leaf_fmt, Warnings& warnings);

// Sets or completes "h1".."h3" from the heading styles.
void extract_heading_from_styles(base::xml::Element styles_root, OJson& rules, Warnings& warnings);
// Sets "body" (and "body_style_id" when a style gave it) from the default
// paragraph style, the "Normal" style or the document defaults' run
// properties, in that order.
void extract_body_from_styles(base::xml::Element styles_root, OJson& rules, Warnings& warnings);
// Lays the formats of paragraphs with their own outline level 0-2 over
// "h1".."h3"; removes heading entries left empty.
void extract_heading_from_document(base::xml::Element doc_root, OJson& rules, Warnings& warnings);
// The index in `fmts` of a level's chosen format (the earliest largest
// candidate that is neither an annotation nor a contents entry); empty for an
// empty list. When every format is dropped, `fmts` is sorted largest first.
[[nodiscard]] std::optional<std::size_t> pick_best_format(std::vector<OJson>& fmts);
// The first non-null value of each spacing key over `fmts`; empty when none.
[[nodiscard]] std::optional<OJson> pick_best_spacing(const std::vector<OJson>& fmts);

// The header ("headerReference") or footer ("footerReference") part to read:
// the part of the first section reference of type default, else of the
// first reference of any type; the smallest part name when no reference
// resolves; empty when `part_xmls` is empty.
[[nodiscard]] std::optional<std::string> resolve_part_file(const std::optional<std::string>& doc_xml,
                                                           const std::optional<std::string>& rels_xml,
                                                           std::string_view ref_tag,
                                                           const std::map<std::string, std::string>& part_xmls);
// Format of the chosen header part; empty when no part can be chosen.
[[nodiscard]] std::optional<OJson> extract_header_format(const std::optional<std::string>& doc_xml,
                                                         const std::optional<std::string>& rels_xml,
                                                         const std::map<std::string, std::string>& header_xmls,
                                                         Warnings& warnings);
// Format of the chosen footer part with "page_number_format" when it has a
// page field; empty when no part can be chosen.
[[nodiscard]] std::optional<OJson> extract_footer_format(const std::optional<std::string>& doc_xml,
                                                         const std::optional<std::string>& rels_xml,
                                                         const std::map<std::string, std::string>& footer_xmls,
                                                         Warnings& warnings);
// Direct formatting of a header or footer part's first paragraph
// (alignment, borders, fonts, size, bold); empty when it has none.
[[nodiscard]] OJson parse_header_footer_xml(std::string_view xml_bytes, Warnings& warnings);

// One footer item: kind ("text", "field_begin", "field_separate",
// "field_end", "instrText") and its text.
using FooterItem = std::pair<std::string, std::string>;
// Appends the footer items at and below `element`, in document order.
void collect_footer_items(base::xml::Element element, std::vector<FooterItem>& items);
// The footer's page-number pattern ("第{PAGE}页", "-{PAGE}-"); empty when
// the footer has no page field.
[[nodiscard]] std::optional<std::string> detect_page_number_format(std::string_view footer_xml);
// Writes "section_break" and "page" of the first section into `rules`.
void extract_section_info(base::xml::Element doc_root, OJson& rules, Warnings& warnings);

}  // namespace detail

}  // namespace vornel::engine::spec_reader
