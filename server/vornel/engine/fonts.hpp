// Which font families are installed on this machine, read-only. Callers use
// the answer to switch to an approximate font and tell the user, instead of
// leaving the substitution to the renderer. An absent answer means "cannot
// tell" and must never be read as "not installed".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vornel::engine::fonts {

using FontNames = std::unordered_set<std::string>;

// The installed font names (every family name in every language, full names
// and PostScript names), probed once per process; null when nothing can be
// told (the font configuration fails to load or lists nothing). The same set
// is returned until reset_cache.
[[nodiscard]] std::shared_ptr<const FontNames> installed_font_names();

// Whether the font is installed; compared exactly after cleaning (simsun is
// not SimSun). Empty optional for an absent or empty name, or when the
// installed set cannot be told.
[[nodiscard]] std::optional<bool> font_available(std::optional<std::string_view> name);

// Forgets the probe so the next call probes again (tests, font changes).
void reset_cache();

namespace detail {

// A font name as the probe stores it: every leading "@" (the vertical
// variant of a family) removed, then white space trimmed.
[[nodiscard]] std::string clean(std::string_view name);

// One probe of the installed fonts: the raw names, or empty optional when
// the source failed.
using FontSource = std::function<std::optional<std::vector<std::string>>()>;

// Replaces the probe; an empty function restores the fontconfig probe.
// Call reset_cache afterwards so the next lookup uses it.
void set_font_source(FontSource source);

// Every family (all languages), full and PostScript name fontconfig lists;
// empty optional when fontconfig cannot load its configuration.
[[nodiscard]] std::optional<std::vector<std::string>> enum_names_fontconfig();

}  // namespace detail

}  // namespace vornel::engine::fonts
