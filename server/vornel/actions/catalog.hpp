// The one list of document actions: every action's risk, category, exposure
// to the agent and the module that performs it; the registry every consumer
// builds from it; and the expert operation tool's description and schema.
// Actions whose module has not landed stay in the tables, unbound, and are
// named with the subsystem they wait for.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornel/actions/registry.hpp"

namespace vornel::actions::catalog {

using registry::ActionHandler;
using registry::ActionRegistry;
using registry::ActionVerifier;
using registry::OJson;
using registry::RiskLevel;

// The catalogue cannot become a registry: an action without risk level, or
// an action module that binds only part of its actions.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A writer action: its risk and the subsystem that builds its handler.
struct WriterRow {
  const char* name;
  RiskLevel risk;
  int subsystem;
};
// An action of the four action tables.
struct TableRow {
  const char* name;
  RiskLevel risk;
  const char* category;
  const char* module;    // the action module that performs it
  const char* handler;   // the function's name in that module
  const char* verifier;  // the verifier's name in that module
  int subsystem;         // the subsystem that builds the module's share
};

// The 41 writer actions, in ascending order of name.
[[nodiscard]] const std::vector<WriterRow>& writer_rows();
// The four tables (90, 8, 2 and 4 rows), each in ascending order of name.
[[nodiscard]] const std::vector<TableRow>& new_action_rows();
[[nodiscard]] const std::vector<TableRow>& style_action_rows();
[[nodiscard]] const std::vector<TableRow>& list_action_rows();
[[nodiscard]] const std::vector<TableRow>& header_footer_action_rows();

using NameSet = std::set<std::string, std::less<>>;
// The writer actions by risk (17, 18 and 6 names).
[[nodiscard]] const NameSet& R1_ACTIONS();
[[nodiscard]] const NameSet& R2_ACTIONS();
[[nodiscard]] const NameSet& R3_ACTIONS();
// The 48 actions offered to the agent, whatever their risk.
[[nodiscard]] const NameSet& AGENT_EXPOSED();
// Actions whose effect may change the document's text (one of them,
// apply_continuation_splits, is run by the compiler itself).
[[nodiscard]] const NameSet& CONTENT_CHANGE_ACTIONS();
// The paragraph selector as the agent sees it.
[[nodiscard]] const OJson& SELECTOR_SCHEMA();
// Parameter schemas by action (set_paragraph_format only).
[[nodiscard]] const std::map<std::string, OJson, std::less<>>& PARAMS_SCHEMAS();
// One line of Chinese text per action, in the table's order (51 entries).
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& ACTION_DESCRIPTIONS();
// The risk of every catalogue action (145 names).
[[nodiscard]] const std::map<std::string, RiskLevel, std::less<>>& RISK_MAP();
// The two rules appended to the operation tool's description.
[[nodiscard]] const std::vector<std::string>& FIXED_RULES();

// The functions that perform and check each action, filled by one
// registration function per action module.
class Bindings {
 public:
  struct Bound {
    ActionHandler handler;
    ActionVerifier verifier;  // empty: the action has no check
  };
  // A writer action (any name: one without risk level fails the build).
  void bind_writer(std::string_view action, ActionHandler handler, ActionVerifier verifier = {});
  // An action of the four tables. Throws CatalogError for a name no table
  // gives, or one bound twice.
  void bind(std::string_view action, ActionHandler handler, ActionVerifier verifier);
  [[nodiscard]] const Bound* writer(std::string_view action) const;
  [[nodiscard]] const Bound* table(std::string_view action) const;
  // Bound writer action names, ascending.
  [[nodiscard]] std::vector<std::string> writer_names() const;

 private:
  std::map<std::string, Bound, std::less<>> writer_;
  std::map<std::string, Bound, std::less<>> table_;
};

// The engine's bindings: the writer's handler table and the fixer's checks,
// then every landed action module's registration function, from one list.
// Built once, read-only afterwards.
[[nodiscard]] const Bindings& bindings();

// A new registry of every bound action (writer actions first, then the four
// tables, each in ascending order of name). Throws CatalogError for writer
// actions without risk ("actions without risk classification (update
// catalog): ['a', 'b']") or a subsystem whose actions are bound only in part,
// and registry::DuplicateActionError for a name given twice.
[[nodiscard]] ActionRegistry build_catalog_registry();
[[nodiscard]] ActionRegistry build_catalog_registry(const Bindings& bindings);

// Catalogue actions not bound in this build, with the subsystem each waits
// for, in ascending order of name.
[[nodiscard]] std::vector<std::pair<std::string, int>> unbound_actions();
[[nodiscard]] std::vector<std::pair<std::string, int>> unbound_actions(const Bindings& bindings);

// {"total", "exposed", "consistent", "missing_handler", "missing_verifier",
// "unbound"} of a freshly built registry; "unbound" lists {"action",
// "subsystem"} records.
[[nodiscard]] OJson catalog_consistency_report();
[[nodiscard]] OJson catalog_consistency_report(const Bindings& bindings);

// The expert operation tool's description (header, one line per exposed
// action, the two fixed rules) and its parameter schema; a registry is built
// when none is given.
[[nodiscard]] std::string build_apply_operations_description(const ActionRegistry* reg = nullptr);
[[nodiscard]] OJson build_apply_operations_schema(const ActionRegistry* reg = nullptr);

namespace detail {
// The category of a writer action, from its name.
[[nodiscard]] std::string category_of(std::string_view action);
}  // namespace detail

}  // namespace vornel::actions::catalog
