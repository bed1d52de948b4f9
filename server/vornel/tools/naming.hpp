// One name per delivered product, used alike for the stored file, the
// download and the product list: the cleaned document name, "-", a stamp
// MMDD-HHMMSS and the extension. Cleaning drops everything the system itself
// added on the way (upload prefixes, earlier stamps, clash counters, internal
// wrapper names), so a product's name never grows with each round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornel::tools::naming {

// Default length limit of a document name in file names, in code points.
inline constexpr std::size_t MAX_BASE = 40;
// Product name when nothing but an internal name is left.
inline constexpr std::string_view FALLBACK_NAME = "文档排版结果";
// strftime format of the stamp (local time).
inline constexpr std::string_view STAMP_FORMAT = "%m%d-%H%M%S";

// The cleaned document name of a path, file name or stem, cut to `limit`
// code points (nullopt or 0: no cut); empty when only internal wrapper names
// were left, and the caller should try another hint.
[[nodiscard]] std::string clean_stem(std::string_view stem, std::optional<std::size_t> limit = MAX_BASE);

// The product file name for a document hint: name, "-", stamp of `ts`
// (seconds since the epoch; nullopt or 0 means now) and `ext` (with or
// without its dot); the name is "文档排版结果" when the hint cleans to nothing.
[[nodiscard]] std::string deliver_name(std::string_view doc_hint, std::string_view ext = ".docx",
                                       std::optional<std::int64_t> ts = std::nullopt);

// Reserves a free name for `filename` in `directory` and returns its path:
// `filename` itself when free, else the first free "-2", "-3", ... before the
// extension. The name is taken by creating an empty file exclusively, so two
// deliveries at the same moment never get the same path; the caller then
// writes the product over it. Throws std::filesystem::filesystem_error when
// the folder cannot be written.
[[nodiscard]] std::filesystem::path unique_in(const std::filesystem::path& directory, std::string_view filename);

// The name a list or title shows for a product file name or path: the
// document name without stamp and extension, never cut; `fallback` when
// nothing is left.
[[nodiscard]] std::string display_name(std::string_view product, std::string_view fallback = FALLBACK_NAME);

}  // namespace vornel::tools::naming
