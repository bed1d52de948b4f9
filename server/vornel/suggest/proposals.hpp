// The user's override rules: rule patches the user confirmed for one format
// spec, stored under that spec's id in the data directory's "rules" folder and laid
// over every compiled spec of that id, so a confirmed correction applies
// from the next compile on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::suggest::proposals {

namespace fs = std::filesystem;
using base::json::OJson;

// The override folder: "rules" under the data directory, fixed on first use;
// never created by reading.
[[nodiscard]] const fs::path& RULES_DIR();

// The override rules stored for `spec_id` (JSON objects with a non-empty
// "rule_id"), in file order; empty when there are none, when the file is
// missing, unreadable or not a JSON list, and for an id with nothing left
// once slashes and surrounding white space are removed. Never throws.
[[nodiscard]] std::vector<OJson> load_overrides(std::string_view spec_id);

// Upserts the override rules of `spec->spec_id` into `spec->rules` in place
// (same rule_id: replaced at its position; new: appended). Returns `spec`
// when at least one rule was placed; null for a null spec, an empty spec id,
// no overrides or a failed merge. Overrides that could not be used (a damaged
// file, an entry that is no rule) are described in `problems` when given.
// Never throws.
spec::models::FormatSpec* merge_spec_overrides(spec::models::FormatSpec* spec,
                                               std::vector<std::string>* problems = nullptr);

namespace detail {

// The overrides file of `spec_id` in `rules_dir`: the id with every slash and
// backslash removed and surrounding white space stripped, followed by
// "_overrides.json"; empty when nothing is left (or the id holds a NUL).
[[nodiscard]] std::optional<fs::path> rules_file(const fs::path& rules_dir, std::string_view spec_id);
// load_overrides over `rules_dir`; why the file was not usable goes to
// `problems` when given (a missing file is no problem).
[[nodiscard]] std::vector<OJson> load_overrides_in(const fs::path& rules_dir, std::string_view spec_id,
                                                   std::vector<std::string>* problems = nullptr);
// merge_spec_overrides over `rules_dir`.
spec::models::FormatSpec* merge_spec_overrides_in(const fs::path& rules_dir, spec::models::FormatSpec* spec,
                                                  std::vector<std::string>* problems = nullptr);
// The rule an override entry stands for; empty when the entry cannot be one
// (rule_id not a text, selector or expected not a mapping, a text field that
// is not a text).
[[nodiscard]] std::optional<spec::models::FormatRule> rule_from_override(const OJson& entry);

}  // namespace detail

}  // namespace vornel::suggest::proposals
