#include "vornel/actions/plan_normalize.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace vornel::actions::plan_normalize {

namespace {

// The writer's style action names its keys differently from the format
// record; only these six have a flat counterpart.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> OLD_STYLE_MAP = {{
    {"font_east_asia", "font_eastAsia"},
    {"font_ascii", "font_ascii"},
    {"font_size_pt", "font_size_pt"},
    {"bold", "bold"},
    {"italic", "italic"},
    {"jc", "alignment"},
}};

}  // namespace

OJson translate_set_style_params(const OJson& params) {
  if (!params.is_object() || !params.contains("style_id")) {
    throw PlanEntryError("set_style params without 'style_id'");
  }
  OJson out = OJson::object();
  out["style_id"] = params["style_id"];
  const auto it = params.find("properties");
  if (it == params.end() || it->is_null()) return out;
  if (!it->is_object()) throw PlanEntryError("set_style 'properties' is not a record");
  for (const auto& [name, value] : it->items()) {
    for (const auto& [nested, flat] : OLD_STYLE_MAP) {
      if (name == nested) {
        out[std::string(flat)] = value;
        break;
      }
    }
  }
  return out;
}

OJson normalize_plan_actions(const OJson& entries) {
  OJson out = OJson::array();
  if (entries.is_null()) return out;
  for (const auto& entry : entries) {
    if (!entry.is_object()) throw PlanEntryError("plan entry is not a record");
    OJson copy = entry;
    const auto action = copy.find("action");
    const auto params = copy.find("params");
    if (action != copy.end() && action->is_string() && *action == "set_style" && params != copy.end() &&
        params->is_object() && !params->empty() && params->contains("properties")) {
      *params = translate_set_style_params(*params);
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace vornel::actions::plan_normalize
