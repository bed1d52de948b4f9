// The built-in table of language-model vendors (presets) in the order the
// settings page offers them, and the id of the default vendor. The table is
// fixed at build time and holds no key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace providers {

inline constexpr const char* DEFAULT_PROVIDER_ID = "deepseek";

struct Preset {
  std::string id;
  std::string name;
  std::string base_url;
  std::string default_model;
  std::optional<std::string> api_mode;  // only the Anthropic preset names one
  bool openai_compatible = true;
  std::string region;
  std::optional<bool> recommended_overseas;
  std::string note;
};

// The eleven presets in drop-down order.
[[nodiscard]] const std::vector<Preset>& PROVIDERS();

// The preset whose id equals `provider_id` exactly, or null.
[[nodiscard]] const Preset* get_provider(std::string_view provider_id);

// A new list of nine-field public records, in table order.
[[nodiscard]] nlohmann::ordered_json public_providers();

}  // namespace providers
