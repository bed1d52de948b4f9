#include "vornel/enforce/pdf_reader.hpp"

#include "base/text.hpp"
#include "vornel/validation/pdf_backend.hpp"

namespace vornel::enforce::pdf_reader {

namespace text = base::text;

std::string normalize(std::string_view s) { return text::remove_ws(s); }

bool line_shows_heading(std::string_view line, std::string_view heading) {
  const std::u32string want = text::to_u32(normalize(heading));
  const std::u32string raw = text::to_u32(line);
  std::size_t i = 0, k = 0;
  while (i < raw.size() && text::is_space(raw[i])) ++i;
  for (; k < want.size(); ++i) {
    if (i >= raw.size()) return false;
    if (text::is_space(raw[i])) continue;
    if (raw[i] != want[k]) return false;
    ++k;
  }
  if (i >= raw.size() || text::is_space(raw[i])) return true;
  // The heading must end where a word ends: 结论 is not 结论与展望.
  const char32_t next = raw[i];
  return !(text::is_cjk(next) || text::is_alnum(next));
}

std::vector<std::optional<int>> get_section_start_pages(const std::filesystem::path& pdf_path,
                                                        const std::vector<std::string>& sections) {
  std::vector<std::optional<int>> out;
  if (sections.empty()) return out;
  validation::pdf_backend::ReadOptions options;
  options.text = false;
  options.lines = true;
  const auto pages = validation::pdf_backend::read_pages(pdf_path, options);
  for (const auto& heading : sections) {
    std::optional<int> found;
    for (auto page = pages.rbegin(); page != pages.rend() && !found; ++page) {
      for (const auto& line : page->lines) {
        if (line.y0 <= 50 || line.y0 > 200) continue;
        if (line_shows_heading(line.text, heading)) {
          found = page->index + 1;
          break;
        }
      }
    }
    out.push_back(found);
  }
  return out;
}

}  // namespace vornel::enforce::pdf_reader
