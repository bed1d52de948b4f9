// Plan entries in the form their actions take: a style edit planned in the
// nested form ({"style_id", "properties": {...}}) becomes the style action's
// flat parameters. Plain record transformations; no document is read.
#pragma once

#include <stdexcept>

#include "base/json.hpp"

namespace vornel::actions::plan_normalize {

using OJson = base::json::OJson;

// A plan entry that cannot be translated: not a record, a nested style edit
// without "style_id", or "properties" that is no record.
class PlanEntryError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// New copies of `entries` in order; a "set_style" entry whose params hold
// "properties" gets flat params. The caller's list is not changed. Throws
// PlanEntryError for an entry that cannot be translated.
[[nodiscard]] OJson normalize_plan_actions(const OJson& entries);

// {"style_id", and the flat keys of the known properties}: font_east_asia ->
// font_eastAsia, font_ascii, font_size_pt, bold, italic, jc -> alignment;
// other properties and keys are dropped. Throws PlanEntryError.
[[nodiscard]] OJson translate_set_style_params(const OJson& params);

}  // namespace vornel::actions::plan_normalize
