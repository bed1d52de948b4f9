#include "vornel/actions/registry.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/py.hpp"

namespace vornel::actions::registry {

namespace {

constexpr std::string_view NO_NAME = "None";

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string error_kind(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

std::string_view to_string(RiskLevel risk) {
  switch (risk) {
    case RiskLevel::R0: return "R0";
    case RiskLevel::R1: return "R1";
    case RiskLevel::R2: return "R2";
    case RiskLevel::R3: return "R3";
  }
  return "R1";
}

std::string_view to_string(ImplementationPriority priority) {
  switch (priority) {
    case ImplementationPriority::P0: return "P0";
    case ImplementationPriority::P1: return "P1";
    case ImplementationPriority::P2: return "P2";
  }
  return "P1";
}

std::optional<RiskLevel> risk_from_string(std::string_view text) {
  for (auto risk : {RiskLevel::R0, RiskLevel::R1, RiskLevel::R2, RiskLevel::R3}) {
    if (to_string(risk) == text) return risk;
  }
  return std::nullopt;
}

bool is_failure(const std::optional<ActionResult>& result) {
  if (!result || !result->is_object()) return false;
  auto ok = result->find("ok");
  if (ok != result->end() && ok->is_boolean() && !ok->get<bool>()) return true;
  auto error = result->find("error");
  return error != result->end() && base::py::truthy(*error);
}

FixPlanEntry fix_plan_entry_from_json(const OJson& step) {
  FixPlanEntry entry;
  if (!step.is_object()) return entry;
  if (auto it = step.find("action"); it != step.end() && !it->is_null()) {
    entry.action = it->is_string() ? it->get<std::string>() : base::py::str(*it);
  }
  if (auto it = step.find("params"); it != step.end() && !it->is_null()) entry.params = *it;
  return entry;
}

OJson to_json(const FixPlanEntry& entry) {
  OJson out = OJson::object();
  if (entry.action) out["action"] = *entry.action;
  if (entry.params) out["params"] = *entry.params;
  return out;
}

// --- registry ---

void ActionRegistry::register_action(ActionSpec spec, ActionHandler handler, ActionVerifier verifier) {
  if (index_.contains(spec.name)) {
    throw DuplicateActionError("duplicate action registration: " + spec.name);
  }
  std::string name = spec.name;
  index_.emplace(name, entries_.size());
  entries_.push_back(std::move(spec));
  if (handler) handlers_.emplace(name, std::move(handler));
  if (verifier) verifiers_.emplace(name, std::move(verifier));
}

const ActionSpec* ActionRegistry::get(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::vector<ActionSpec> ActionRegistry::all() const {
  // index_ is ordered by name, bytewise; for UTF-8 that is code point order.
  std::vector<ActionSpec> out;
  out.reserve(entries_.size());
  for (const auto& [name, i] : index_) out.push_back(entries_[i]);
  return out;
}

std::vector<ActionSpec> ActionRegistry::exposed() const {
  std::vector<ActionSpec> out;
  for (auto& spec : all()) {
    if (spec.exposed_to_agent) out.push_back(std::move(spec));
  }
  return out;
}

ActionHandler ActionRegistry::handler(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? ActionHandler{} : it->second;
}

ActionVerifier ActionRegistry::verifier(std::string_view name) const {
  auto it = verifiers_.find(name);
  return it == verifiers_.end() ? ActionVerifier{} : it->second;
}

RegistryConsistencyReport ActionRegistry::consistency_report() const {
  RegistryConsistencyReport report;
  for (const auto& spec : entries_) {
    if (!handlers_.contains(spec.name)) report.missing_handler.push_back(spec.name);
    if (!verifiers_.contains(spec.name)) report.missing_verifier.push_back(spec.name);
  }
  return report;
}

PolicyDecision ActionRegistry::policy_check(std::string_view action_name, RiskLevel max_risk) const {
  const ActionSpec* spec = get(action_name);
  if (spec == nullptr) return {false, "UNKNOWN_ACTION: " + std::string(action_name)};
  if (spec->risk > max_risk) {
    return {false, std::string(action_name) + " requires user authorization (risk=" +
                       std::string(to_string(spec->risk)) + ", ceiling=" + std::string(to_string(max_risk)) + ")"};
  }
  return {true, ""};
}

std::vector<std::string> ActionRegistry::validate_plan(std::span<const FixPlanEntry> plan, RiskLevel max_risk) const {
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const FixPlanEntry& step = plan[i];
    const std::string prefix = "step[" + std::to_string(i) + "] ";
    const ActionSpec* spec = step.action ? get(*step.action) : nullptr;
    if (spec == nullptr) {
      errors.push_back(prefix + "UNKNOWN_ACTION: " + (step.action ? *step.action : std::string(NO_NAME)));
      continue;
    }
    if (auto decision = policy_check(spec->name, max_risk); !decision.allowed) {
      errors.push_back(prefix + decision.reason);
    }
    if (!spec->params_schema || !spec->params_schema->is_object() || spec->params_schema->empty()) continue;
    auto required = spec->params_schema->find("required");
    if (required == spec->params_schema->end() || !required->is_array()) continue;
    const OJson no_params = OJson::object();
    const OJson& params = (step.params && step.params->is_object()) ? *step.params : no_params;
    for (const auto& key : *required) {
      const std::string name = key.is_string() ? key.get<std::string>() : base::py::str(key);
      if (!params.contains(name)) errors.push_back(prefix + spec->name + " missing required param: " + name);
    }
  }
  return errors;
}

OJson ActionRegistry::agent_schema() const {
  OJson alternatives = OJson::array();
  for (const auto& spec : exposed()) {
    OJson params;
    if (spec.params_schema && spec.params_schema->is_object() && !spec.params_schema->empty()) {
      params = *spec.params_schema;
    } else {
      params = OJson::object();
      params["type"] = "object";
      params["properties"] = OJson::object();
    }
    OJson action = OJson::object();
    action["type"] = "string";
    action["enum"] = OJson::array({spec.name});
    OJson properties = OJson::object();
    properties["action"] = std::move(action);
    properties["params"] = std::move(params);
    OJson alternative = OJson::object();
    alternative["type"] = "object";
    alternative["properties"] = std::move(properties);
    alternative["required"] = OJson::array({"action", "params"});
    alternatives.push_back(std::move(alternative));
  }

  OJson items = OJson::object();
  items["anyOf"] = std::move(alternatives);
  OJson actions = OJson::object();
  actions["type"] = "array";
  actions["items"] = std::move(items);
  OJson plan_id = OJson::object();
  plan_id["type"] = "string";
  OJson properties = OJson::object();
  properties["plan_id"] = std::move(plan_id);
  properties["actions"] = std::move(actions);

  OJson schema = OJson::object();
  schema["name"] = "apply_format_plan";
  schema["description"] = "Apply a validated, deterministic format repair plan.";
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = OJson::array({"actions"});
  return schema;
}

std::string ActionRegistry::document() const {
  std::string out = "# 沃内尔 (Vornel) Action Registry\n\nschema_version: ";
  out += IR_SCHEMA_VERSION;
  out += "\n\n| action | risk | priority | scope | idempotent | exposed | verifier |\n";
  out += "|---|---|---|---|---|---|---|\n";
  for (const auto& spec : all()) {
    const std::string verifier = (spec.verifier && !spec.verifier->empty()) ? *spec.verifier : "-";
    out += "| " + spec.name + " | " + std::string(to_string(spec.risk)) + " | " +
           std::string(to_string(spec.priority)) + " | " + spec.scope + " | " +
           std::string(yes_no(spec.idempotent)) + " | " + std::string(yes_no(spec.exposed_to_agent)) + " | " +
           verifier + " |\n";
  }
  return out;
}

// --- adapters ---

ActionHandler adapt_legacy_handler(LegacyHandler legacy) {
  return [legacy = std::move(legacy)](const std::filesystem::path& path,
                                      const ActionParams& params) -> std::optional<ActionResult> {
    ActionResult result = OJson::object();
    result["ok"] = true;
    OJson raw;
    try {
      raw = legacy(path, params);
    } catch (const std::exception& e) {
      result["ok"] = false;
      result["error"] = error_kind(e) + ": " + e.what();
      return result;
    }
    if (!raw.is_object()) return result;
    // A refusal of the older handler must stay a refusal: callers read these.
    for (const char* key : {"ok", "error", "skipped", "reason"}) {
      if (auto it = raw.find(key); it != raw.end()) result[key] = *it;
    }
    if (auto error = raw.find("error"); !raw.contains("ok") && error != raw.end() && base::py::truthy(*error)) {
      result["ok"] = false;
    }
    return result;
  };
}

ActionVerifier adapt_legacy_verifier(LegacyVerifier legacy) {
  return [legacy = std::move(legacy)](const std::filesystem::path& path, const ActionParams& params) {
    const OJson findings = legacy(path, params);
    if (findings.is_null()) return true;
    if (!findings.is_array()) return false;
    return std::none_of(findings.begin(), findings.end(), [](const OJson& finding) {
      if (!finding.is_object()) return false;
      auto severity = finding.find("severity");
      return severity != finding.end() && severity->is_string() && severity->get<std::string>() == "error";
    });
  };
}

}  // namespace vornel::actions::registry
