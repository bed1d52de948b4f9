// Where each named chapter starts in a rendered PDF: the heading is sought in
// the band below the running head (top edge more than 50 pt and at most
// 200 pt below the page top), from the last page to the first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::enforce::pdf_reader {

// The text without any whitespace.
[[nodiscard]] std::string normalize(std::string_view text);
// True when a rendered line shows the heading: the line equals it or begins
// with it and the heading ends at a word boundary ("结论与展望" and "见附录A"
// are not the headings 结论 and 附录).
[[nodiscard]] bool line_shows_heading(std::string_view line, std::string_view heading);
// One 1-based physical page per heading, in order; empty where not found.
[[nodiscard]] std::vector<std::optional<int>> get_section_start_pages(const std::filesystem::path& pdf_path,
                                                                      const std::vector<std::string>& sections);

}  // namespace vornel::enforce::pdf_reader
