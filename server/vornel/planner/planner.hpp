// The repair planner: turns the linter's findings on one analysed document
// into a deterministic repair plan of named document actions, within the
// caller's risk ceiling. Works on records only; never opens the document.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornel/ir/models.hpp"
#include "vornel/lint/engine.hpp"
#include "vornel/planner/models.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::planner::planner {

using OJson = base::json::OJson;
using models::RepairAction;
using models::RepairPlan;

// The caller's limits for one planning call.
struct PlanningPolicy {
  std::string max_risk = "R2";  // findings of a higher risk code are skipped and counted
  bool preserve_content = true;  // adds the invariant "content_hash_preserved"
  std::vector<std::string> require_preview_for{"R2", "R3"};  // carried for callers
};

// Risk codes that count as automatically fixable.
inline constexpr std::array<std::string_view, 2> AUTO_FIX_RISKS = {"R1", "R2"};

// The plan for `violations` of `ir` under `spec` and `policy`: findings of
// one role, cover-anchor or whole-scope rule become one batch action, others
// one action per rule and node; equal actions merge. `affected_parts` lists
// the parts the planned actions write, in order of first appearance. Throws
// std::invalid_argument when a list id or level of a numbering rule is no
// whole number.
[[nodiscard]] RepairPlan plan_format_repairs(const ir::models::DocumentIR& ir, const spec::models::FormatSpec& spec,
                                             const std::vector<lint::engine::Violation>& violations,
                                             const PlanningPolicy& policy = {});

namespace detail {

// The group key of a finding: (rule id, "*role*") for a rule-wide rule,
// else (rule id, node id).
[[nodiscard]] std::pair<std::string, std::string> violation_key(const lint::engine::Violation& v,
                                                                const std::vector<std::string>& role_rules);
// The text that tells two actions' parameters apart: keys sorted at every
// level, non-ASCII written as itself, 1 and 1.0 and true kept apart.
[[nodiscard]] std::string canonical_params(const OJson& params);
// The package parts an action of the plan writes.
[[nodiscard]] std::vector<std::string> parts_written(const RepairAction& action, const ir::models::DocumentIR& ir);

}  // namespace detail

}  // namespace vornel::planner::planner
