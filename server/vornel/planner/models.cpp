#include "vornel/planner/models.hpp"

#include <algorithm>

namespace vornel::planner::models {

namespace {

std::int64_t count_risk(const std::vector<RepairAction>& actions, std::string_view risk) {
  return std::count_if(actions.begin(), actions.end(), [&](const RepairAction& a) { return a.risk == risk; });
}

}  // namespace

OJson RepairAction::to_dict() const {
  OJson out = OJson::object();
  out["action"] = action;
  out["params"] = params;
  out["risk"] = risk;
  out["reason"] = reason;
  out["source"] = source;
  return out;
}

std::int64_t RepairPlan::safe_count() const { return count_risk(actions, "R1"); }
std::int64_t RepairPlan::structural_count() const { return count_risk(actions, "R2"); }
std::int64_t RepairPlan::destructive_count() const { return count_risk(actions, "R3"); }

OJson RepairPlan::to_dict() const {
  OJson list = OJson::array();
  for (const RepairAction& a : actions) list.push_back(a.to_dict());
  OJson out = OJson::object();
  out["plan_id"] = plan_id;
  out["schema_version"] = schema_version;
  out["actions"] = std::move(list);
  out["safe_count"] = safe_count();
  out["structural_count"] = structural_count();
  out["destructive_count"] = destructive_count();
  out["affected_nodes"] = affected_nodes;
  out["affected_parts"] = affected_parts;
  out["affected_pages_estimate"] = affected_pages_estimate;
  out["preconditions"] = preconditions;
  out["invariants"] = invariants;
  out["skipped_risks"] = skipped_risks;
  return out;
}

}  // namespace vornel::planner::models
