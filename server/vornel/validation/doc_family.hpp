// Which family a template belongs to (thesis, journal article, other), read
// from the structure of its body text alone, and whether that family gets
// continued tables headed "续表".
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vornel::validation::doc_family {

inline constexpr std::string_view CONTINUED_LABEL = "续表";
inline constexpr std::array<std::string_view, 2> CONTINUED_FAMILIES = {"thesis", "journal"};

// The body text of the template: the text of every w:p of the main part,
// joined with "\n"; empty when the package cannot be read.
[[nodiscard]] std::string template_text(const std::filesystem::path& template_path);
// "thesis" (contents title and abstract heading), "journal" (abstract and
// keyword headings without contents) or "other"; "other" for a missing file,
// another file type or an unreadable package.
[[nodiscard]] std::string detect_doc_family(const std::filesystem::path& template_path);
// "续表" for thesis and journal templates, else empty.
[[nodiscard]] std::string continued_label_for(const std::filesystem::path& template_path);

}  // namespace vornel::validation::doc_family
