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
// "noto sans". Fixed-pitch and Japanese, Korean and traditional-Chinese
// clones map to a Windows font of their own kind: a code listing set in
// Arial loses its columns, and Japanese text set in Arial has no glyphs.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 29> FONT_ALIASES = {{
    {"liberation serif", "Times New Roman"},
    {"liberation sans", "Arial"},
    {"liberation mono", "Courier New"},
    {"noto sans mono", "Courier New"},
    {"noto serif sc", "宋体"},
    {"noto serif cjk sc", "宋体"},
    {"noto serif cjk jp", "MS Mincho"},
    {"noto serif jp", "MS Mincho"},
    {"noto serif cjk kr", "Batang"},
    {"noto serif kr", "Batang"},
    {"noto serif cjk tc", "PMingLiU"},
    {"noto serif tc", "PMingLiU"},
    {"noto serif", "宋体"},
    {"noto sans sc", "黑体"},
    {"noto sans cjk sc", "黑体"},
    {"noto sans cjk jp", "MS Gothic"},
    {"noto sans jp", "MS Gothic"},
    {"noto sans cjk kr", "Malgun Gothic"},
    {"noto sans kr", "Malgun Gothic"},
    {"noto sans cjk tc", "Microsoft JhengHei"},
    {"noto sans tc", "Microsoft JhengHei"},
    {"noto sans", "Arial"},
    {"source han serif sc", "宋体"},
    {"source han serif cjk sc", "宋体"},
    {"source han sans sc", "黑体"},
    {"source han sans cjk sc", "黑体"},
    {"source han sans jp", "MS Gothic"},
    {"source han sans kr", "Malgun Gothic"},
    {"source code pro", "Courier New"},
}};

// Whether a font is fixed-pitch (a code font): the common Windows, macOS
// and open-source code fonts, and any family with the word "Mono" in its
// name ("DejaVu Sans Mono"; not "Monotype Corsiva"); any letter case. False
// for an empty name.
[[nodiscard]] bool is_monospace_font(std::string_view name);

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
