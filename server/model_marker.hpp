// Context markers at the end of model names ("deepseek-flash[1M]"): the
// marker states the context window of a call and is never part of the name
// sent to a vendor. Stored and shown names are base names; windows live apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace model_marker {

// (base name, window). A name without a valid marker, or one that is only a
// marker, comes back trimmed with no window.
[[nodiscard]] std::pair<std::string, std::optional<std::int64_t>> split_model_marker(std::string_view name);

// The name without its last trailing bracket group (valid marker or not), trimmed.
[[nodiscard]] std::string strip_any_marker(std::string_view name);

// Base names in first-seen order, and the widest non-zero window per base.
// Items are JSON values: falsy ones count as empty text, other non-texts by
// their text form.
[[nodiscard]] std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> normalize_models(
    const nlohmann::ordered_json& models);

}  // namespace model_marker
