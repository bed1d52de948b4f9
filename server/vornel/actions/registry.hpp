// The contract of a document action (a handler that edits one .docx in place
// and a verifier that reads it afterwards) and the registry that keeps every
// action's catalogue entry with its handler and verifier: risk checks, fix-plan
// validation, the agent's tool schema and the Markdown catalogue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::actions::registry {

using OJson = base::json::OJson;

// The IR schema version the catalogue names; the IR's own constant.
inline constexpr std::string_view IR_SCHEMA_VERSION = ir::models::IR_SCHEMA_VERSION;

// Run-time risk of an action, least dangerous first; R3 marks destructive
// actions.
enum class RiskLevel { R0, R1, R2, R3 };
// Order of development of an action, P0 first.
enum class ImplementationPriority { P0, P1, P2 };

// "R0".."R3".
[[nodiscard]] std::string_view to_string(RiskLevel risk);
// "P0".."P2".
[[nodiscard]] std::string_view to_string(ImplementationPriority priority);
// The risk named by its value text; empty optional for any other text.
[[nodiscard]] std::optional<RiskLevel> risk_from_string(std::string_view text);

// The parameter record of one step. Keys beginning with "_" are added by the
// engine (such as "_resolved_paragraphs"), never by plans.
using ActionParams = OJson;
// The result record of a handler: "changed", "ok"/"error" for a refusal,
// "skipped"/"reason" codes, "message", "applied", "errors", "warnings",
// "failed", plus counters and detail lists of the action's own.
using ActionResult = OJson;

// Edits the .docx at the path in place and returns its result record, or
// nothing. Holds nothing open between calls. Refusals are results, never
// exceptions.
using ActionHandler = std::function<std::optional<ActionResult>(const std::filesystem::path&, const ActionParams&)>;
// Reads the .docx after the handler ran: true when it now satisfies what the
// parameters asked for (also when it holds none of the objects addressed).
using ActionVerifier = std::function<bool(const std::filesystem::path&, const ActionParams&)>;

// True when a result reports a failure: "ok" is false or "error" holds a
// non-empty text. Every caller treats such a result as a failed step, whatever
// the verifier says. False for a result that is absent or not a record.
[[nodiscard]] bool is_failure(const std::optional<ActionResult>& result);

// The kind of an error for result texts ("<kind>: <message>"): the
// exception's class name without its namespace ("ParseError", "NotAZipError").
[[nodiscard]] std::string error_kind(const std::exception& error);

// The full catalogue entry of one action.
struct ActionSpec {
  std::string name;  // snake_case; the key of entry, handler and verifier
  std::int64_t version = 0;
  std::string category;
  std::string scope;
  RiskLevel risk = RiskLevel::R1;
  bool exposed_to_agent = true;  // offered to the agent whatever its risk
  bool idempotent = true;
  ImplementationPriority priority = ImplementationPriority::P1;
  std::optional<OJson> selector_schema;
  std::optional<OJson> params_schema;  // its "required" list is enforced by validate_plan
  std::vector<std::string> preconditions;
  std::vector<std::string> mutates_parts;
  std::vector<std::string> invariants;
  bool content_change = false;
  std::optional<std::string> verifier;  // the verifier's name, shown by document()
  std::string rollback_strategy = "restore_part";
  std::optional<std::string> deprecated_by;
  std::string description;
};

// One step of a fix plan: the name of a registered action and its
// parameters. Either may be missing before validation.
struct FixPlanEntry {
  std::optional<std::string> action;
  std::optional<OJson> params;
};

// A plan step from its JSON record: a string "action" is taken as it is,
// another non-null value by its Python text form; "params" is kept when
// present and not null. A step that is not a record gives an empty entry.
[[nodiscard]] FixPlanEntry fix_plan_entry_from_json(const OJson& step);
// The step as {"action": ..., "params": ...}, leaving out what is missing.
[[nodiscard]] OJson to_json(const FixPlanEntry& entry);

// Action names that break the registry's rules; all four lists empty means
// consistent.
struct RegistryConsistencyReport {
  std::vector<std::string> missing_handler;
  std::vector<std::string> missing_verifier;
  std::vector<std::string> duplicate_names;
  std::vector<std::string> unknown_verifiers;

  [[nodiscard]] bool consistent() const {
    return missing_handler.empty() && missing_verifier.empty() && duplicate_names.empty() &&
           unknown_verifiers.empty();
  }
};

// A second registration under a name already present. Message
// "duplicate action registration: <name>".
class DuplicateActionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The answer of policy_check: allowed, or refused with the reason text.
struct PolicyDecision {
  bool allowed = false;
  std::string reason;
};

// Catalogue entries with their handlers and verifiers, by action name.
// Filled once by the catalogue's registration functions (one per action
// module, each `register_..._actions(ActionRegistry&)`), then only read.
// Entries are never removed or replaced.
class ActionRegistry {
 public:
  // Stores the entry, then the handler and verifier when given (non-empty).
  // Throws DuplicateActionError, changing nothing, when the name is taken.
  // (`register` is a reserved word in C++.)
  void register_action(ActionSpec spec, ActionHandler handler = {}, ActionVerifier verifier = {});

  // The entry of that name; null when there is none.
  [[nodiscard]] const ActionSpec* get(std::string_view name) const;
  // Every entry in ascending order of name (code point by code point).
  [[nodiscard]] std::vector<ActionSpec> all() const;
  // The entries of all() marked exposed to the agent, in the same order.
  [[nodiscard]] std::vector<ActionSpec> exposed() const;
  // The handler of that name; an empty function when there is none.
  [[nodiscard]] ActionHandler handler(std::string_view name) const;
  // The verifier of that name; an empty function when there is none.
  [[nodiscard]] ActionVerifier verifier(std::string_view name) const;

  // Names with an entry but no handler, or no verifier, in registration
  // order; the duplicate and unknown-verifier lists are always empty, as
  // registration refuses both.
  [[nodiscard]] RegistryConsistencyReport consistency_report() const;
  // Allowed when the action is known and its risk is at most the ceiling;
  // refused with "UNKNOWN_ACTION: <name>" or "<name> requires user
  // authorization (risk=Rn, ceiling=Rm)".
  [[nodiscard]] PolicyDecision policy_check(std::string_view action_name, RiskLevel max_risk) const;
  // The plan's errors in step order ("step[i] ..."); empty when it is valid.
  [[nodiscard]] std::vector<std::string> validate_plan(std::span<const FixPlanEntry> plan, RiskLevel max_risk) const;
  // The agent's function-tool schema "apply_format_plan" with one
  // alternative per exposed entry.
  [[nodiscard]] OJson agent_schema() const;
  // The Markdown catalogue, ending with a line feed.
  [[nodiscard]] std::string document() const;

 private:
  std::vector<ActionSpec> entries_;  // registration order
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, ActionHandler, std::less<>> handlers_;
  std::map<std::string, ActionVerifier, std::less<>> verifiers_;
};

// --- adapters for the writer's older handlers and verifiers ---

// An older handler: returns any JSON value (a record, a count, null).
using LegacyHandler = std::function<OJson(const std::filesystem::path&, const ActionParams&)>;
// An older verifier: returns a list of findings, each a record that may carry
// a "severity" ("error" means the action failed; none counts as "warning").
using LegacyVerifier = std::function<OJson(const std::filesystem::path&, const ActionParams&)>;

// Wraps an older handler into the contract. The result is {"ok": true}
// unless the older result is a record that says otherwise: its "ok", "error",
// "skipped" and "reason" are passed through, and a non-empty "error" without
// "ok" makes "ok" false. An exception of the older handler becomes
// {"ok": false, "error": "<kind>: <message>"}; nothing is thrown.
[[nodiscard]] ActionHandler adapt_legacy_handler(LegacyHandler legacy);
// Wraps an older verifier: true when no finding has severity "error"; null
// counts as no findings; any other value that is not a list is false.
// Exceptions of the older verifier pass to the caller, which words them.
[[nodiscard]] ActionVerifier adapt_legacy_verifier(LegacyVerifier legacy);

}  // namespace vornel::actions::registry
