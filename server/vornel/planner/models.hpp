// The repair plan records: one typed document action with its parameters,
// risk and provenance, and the ordered plan of such actions with its
// bookkeeping. Plain data that serialises to JSON and runs later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vornel::planner::models {

using OJson = base::json::OJson;

// Schema version of the IR a plan is made for.
inline constexpr std::string_view IR_SCHEMA_VERSION = "3.2";

// One document action of a plan.
struct RepairAction {
  std::string action;  // a registered action name
  OJson params = OJson::object();
  std::string risk = "R1";  // "R0" .. "R3"
  std::string verifier{};   // not serialised
  std::string reason{};     // ids of the findings it repairs, joined with ","
  std::string source{};     // where the requirement comes from

  // {"action", "params", "risk", "reason", "source"}.
  [[nodiscard]] OJson to_dict() const;
};

// An ordered, deterministic repair plan.
struct RepairPlan {
  std::string plan_id;
  std::string schema_version = std::string(IR_SCHEMA_VERSION);
  std::vector<RepairAction> actions{};
  std::vector<std::string> affected_nodes{};  // "*role*" for rule-wide groups
  std::vector<std::string> affected_parts{};
  std::vector<std::int64_t> affected_pages_estimate{};
  std::vector<std::string> preconditions{};
  std::vector<std::string> invariants{};
  std::int64_t skipped_risks = 0;
  std::int64_t source_violation_count = 0;  // not serialised

  // Actions whose risk is exactly "R1" / "R2" / "R3".
  [[nodiscard]] std::int64_t safe_count() const;
  [[nodiscard]] std::int64_t structural_count() const;
  [[nodiscard]] std::int64_t destructive_count() const;
  // {"plan_id", "schema_version", "actions", "safe_count", "structural_count",
  // "destructive_count", "affected_nodes", "affected_parts",
  // "affected_pages_estimate", "preconditions", "invariants", "skipped_risks"}.
  [[nodiscard]] OJson to_dict() const;
};

}  // namespace vornel::planner::models
