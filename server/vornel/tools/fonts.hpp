// Font names as Word on Windows knows them: maps the open-source clone
// families that templates edited under LibreOffice carry back to the common
// Windows fonts, and cleans compound font fields ("宋体;SimSun"). Pure
// functions over constant tables.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace vornel::tools::fonts {

// Lower-case clone family -> Windows font, in match order: the prefix rule
// takes the first alias that matches, so "noto sans cjk sc" must come before
// "noto sans".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> FONT_ALIASES = {{
    {"liberation serif", "Times New Roman"},
    {"liberation sans", "Arial"},
    {"liberation mono", "Courier New"},
    {"noto serif sc", "宋体"},
    {"noto serif cjk sc", "宋体"},
    {"noto serif", "宋体"},
    {"noto sans sc", "黑体"},
    {"noto sans cjk sc", "黑体"},
    {"noto sans", "Arial"},
    {"source han serif sc", "宋体"},
    {"source han serif cjk sc", "宋体"},
    {"source han sans sc", "黑体"},
    {"source han sans cjk sc", "黑体"},
}};

// Keys of a rule's expected values that hold font names.
inline constexpr std::array<std::string_view, 4> FONT_FIELDS = {"font_east_asia", "font_ascii", "label_font_east_asia",
                                                                "label_font_ascii"};

// The Windows name of one font name: a listed clone (exactly or by prefix,
// any letter case) maps to its replacement, any other name comes back
// trimmed; empty for an empty, blank or absent name.
[[nodiscard]] std::string normalize_font(std::optional<std::string_view> name);

// A compound field ("宋体;SimSun", "黑体，Arial") with each name normalised
// and later names of an already seen font dropped, joined with ";"; empty
// for an empty or absent field; a field of separators only comes back
// trimmed.
[[nodiscard]] std::string normalize_font_field(std::optional<std::string_view> value);

// Normalises the FONT_FIELDS entries holding non-empty text, in place.
// Returns true when any value changed (trimming alone counts).
bool normalize_font_fields(base::json::OJson& expected);
bool normalize_font_fields(base::json::Json& expected);

namespace detail {
// Name of the equivalence class of a font name (SimSun and 宋体 are one
// class); names outside the table form a class of their lower-cased form.
[[nodiscard]] std::string equivalence(std::string_view name);
}  // namespace detail

}  // namespace vornel::tools::fonts
