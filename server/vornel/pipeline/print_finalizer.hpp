// The print version of a formatted document: front matter numbered in Roman
// numerals apart from the body, title-page flags at the boundary, and every
// section after the cover forced onto an odd physical page. Parity is never
// guessed from the markup: a marked copy is rendered, each section's start
// page read from the PDF, and blank pages inserted until a render shows none
// is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::pipeline::print_finalizer {

namespace fs = std::filesystem;
using OJson = base::json::OJson;
using base::xml::Element;

inline constexpr std::string_view MARKER_PREFIX = "VORNELSEC";
inline constexpr int MAX_PASSES = 12;

// The finalizer's refusals and failures (messages as the user sees them).
class PrintLayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// {"success", "output", "section_pages" {index: page}, "passes", "logs"}.
// The print copy is built in a private folder and moved to output_docx only
// when every section starts where it must; input_docx is never changed.
[[nodiscard]] OJson enforce_print_layout(const fs::path& input_docx, const fs::path& output_docx,
                                         const std::string& libreoffice_path, int force_odd_from_section = 1,
                                         std::optional<int> body_start = std::nullopt);

// ---- sections and blank pages ------------------------------------------------------

// Every w:t below the element, joined.
[[nodiscard]] std::string text_of(Element p);
[[nodiscard]] Element first_paragraph(Element node);
// The first paragraph when it has visible text or an inline picture.
[[nodiscard]] Element meaningful_paragraph(Element node);
// The start paragraph of every section of the body, cover first; a section
// without visible content shares the next one's start.
[[nodiscard]] std::vector<Element> section_start_paragraphs(Element root);
// The sections' properties, counted the engine's one way.
[[nodiscard]] std::vector<Element> section_properties(Element root);
// Writes src with word/document.xml replaced to dst (src may be dst), every
// other member byte for byte, through a unique temporary sibling.
void zip_replace_docx(const fs::path& src, const fs::path& dst, std::string_view document_xml);
// One page-break paragraph before the start of each listed section.
// PrintLayoutError "目标 section 起始段不存在，拒绝猜测分页位置" for an index
// without start paragraph; the file is then unchanged.
void insert_blank_before_sections(const fs::path& docx, const std::vector<int>& section_indices);

// ---- numbering and title pages -------------------------------------------------------

// Puts child into sect at its schema place; existing children never move.
void insert_sectpr_child(Element sect, Element child);
// The first section after the cover whose start reads 第N章 and that starts a
// new page; empty when there is none.
[[nodiscard]] std::optional<int> find_body_start_by_regex(const std::vector<Element>& starts,
                                                          const std::vector<Element>& sects);
void normalize_print_page_numbering(const fs::path& docx, std::optional<int> body_start = std::nullopt);
void add_front_title_page_flags(const fs::path& docx, std::optional<int> body_start = std::nullopt);

// ---- markers and rendering -------------------------------------------------------------

// Copies src to marked with one invisible marker at each section start;
// returns the number of markers.
int add_markers(const fs::path& src, const fs::path& marked);
void remove_markers(const fs::path& src, const fs::path& cleaned);
// The PDF of docx in workdir, rendered by LibreOffice (Word is not available
// on this platform).
[[nodiscard]] fs::path render_pdf(const fs::path& docx, const std::string& libreoffice_path, const fs::path& workdir);
// Marker number -> 1-based physical page; PrintLayoutError naming the first
// eight markers that the PDF lacks.
[[nodiscard]] std::map<int, int> marker_pages(const fs::path& pdf, int marker_count);

}  // namespace vornel::pipeline::print_finalizer
