#include "vornel/planner/planner.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/py.hpp"
#include "base/text.hpp"

namespace vornel::planner::planner {

namespace {

using lint::engine::Violation;
using spec::models::FormatRule;

const OJson& get(const OJson& map, std::string_view key) {
  static const OJson null_json = nullptr;
  if (!map.is_object()) return null_json;
  const auto it = map.find(key);
  return it == map.end() ? null_json : *it;
}

bool has_key(const OJson& map, std::string_view key) { return map.is_object() && map.contains(key); }

bool scope_is(const OJson& sel, std::string_view scope) {
  const OJson& v = get(sel, "scope");
  return v.is_string() && v.get<std::string>() == scope;
}

std::int64_t int_of(const OJson& v, std::string_view what) {
  if (const auto n = base::py::to_int(v)) return *n;
  throw std::invalid_argument("invalid literal for int() with base 10: " + base::py::repr(v) + " (" +
                              std::string(what) + ")");
}

bool is_role_rule(const FormatRule* rule) {
  if (rule == nullptr || !rule->selector.is_object()) return false;
  const OJson& sel = rule->selector;
  if (has_key(sel, "semantic_role") || has_key(sel, "cover_anchor")) return true;
  return scope_is(sel, "section_all") || scope_is(sel, "header_all") || scope_is(sel, "footer_all") ||
         scope_is(sel, "table_all");
}

// Copies the selector's entries under `keys` that it has, in that order.
OJson pick(const OJson& sel, std::initializer_list<std::string_view> keys) {
  OJson out = OJson::object();
  for (std::string_view k : keys) {
    if (has_key(sel, k)) out[std::string(k)] = sel.at(std::string(k));
  }
  return out;
}

// The list level's params: ids first, then the expected entries.
OJson list_level_params(std::int64_t aid, std::int64_t ilvl, const OJson& expected) {
  OJson params = {{"abstract_num_id", aid}, {"ilvl", ilvl}};
  for (const auto& [k, v] : expected.items()) params[k] = v;
  return params;
}

std::optional<RepairAction> build_action(const spec::models::FormatSpec& spec, const std::vector<const Violation*>& group) {
  const Violation& first = *group.front();
  const FormatRule* rule = spec.rule_by_id(first.rule_id);
  const OJson sel = rule != nullptr && rule->selector.is_object() ? rule->selector : OJson::object();

  RepairAction action;
  action.risk = first.risk;
  for (const Violation* v : group) action.reason += (action.reason.empty() ? "" : ",") + v->violation_id;
  if (rule != nullptr && rule->provenance && !rule->provenance->detail.empty()) {
    action.source = rule->provenance->detail;
  } else {
    action.source = "规范规则:" + first.rule_id;
  }

  if (first.rule_id == "rule:tpl.package.docpr_duplicate") {
    action.action = "repair_package_invariants";
    action.params = {{"mode", "docpr"}};
    action.source = "包级不变量（§7.1 P0）：wp:docPr id 必须包级唯一";
    return action;
  }

  OJson expected = OJson::object();
  for (const Violation* v : group) {
    if (!v->expected.is_object() || !v->expected.contains("property")) continue;
    expected[base::py::str(v->expected.at("property"))] = get(v->expected, "value");
  }
  if (expected.empty()) return std::nullopt;

  if (scope_is(sel, "document_default")) {
    action.action = "set_doc_defaults";
    action.params = expected;
  } else if (has_key(sel, "style_id")) {
    action.action = "create_or_update_style";
    action.params = {{"style_id", sel.at("style_id")}, {"properties", expected}};
  } else if (has_key(sel, "abstract_num_id")) {
    action.action = "set_list_level_format";
    const std::int64_t level = has_key(sel, "level") ? int_of(sel.at("level"), "level") : 0;
    action.params = list_level_params(int_of(sel.at("abstract_num_id"), "abstract_num_id"), level, expected);
  } else if (scope_is(sel, "numbering_role")) {
    const std::vector<std::string> parts = base::text::split(first.node_id, ":", 2);
    if (parts.size() < 3) return std::nullopt;
    action.action = "set_list_level_format";
    action.params = list_level_params(int_of(parts[1], "abstract_num_id"), int_of(parts[2], "ilvl"), expected);
  } else if (has_key(sel, "semantic_role")) {
    action.action = "set_paragraph_format";
    OJson props = expected;
    // Body text is justified, never centred or right-aligned as a whole.
    const OJson& jc = get(props, "jc");
    if (get(sel, "semantic_role") == "body" && jc.is_string() &&
        (jc == "center" || jc == "right" || jc == "end")) {
      props["jc"] = "both";
    }
    action.params = {{"selector", pick(sel, {"semantic_role", "title_key", "skip_title_keys"})},
                     {"properties", props}};
  } else if (has_key(sel, "cover_anchor")) {
    action.action = "set_paragraph_format";
    action.params = {{"selector", pick(sel, {"cover_anchor", "match", "norm"})}, {"properties", expected}};
  } else if (scope_is(sel, "header_all")) {
    action.action = "format_headers";
    action.params = {{"properties", expected}};
  } else if (scope_is(sel, "footer_all")) {
    action.action = "format_footers";
    action.params = {{"properties", expected}};
  } else if (scope_is(sel, "table_all")) {
    action.action = "set_table_alignment";
    action.params = {{"properties", expected}};
  } else if (scope_is(sel, "section_all")) {
    action.action = "set_page_margins_all";
    action.params = {{"properties", expected}};
  } else {
    return std::nullopt;
  }
  return action;
}

// Appends `addition` to `kept` with `sep` unless it is empty or already there.
void merge_text(std::string& kept, const std::string& addition, std::string_view sep) {
  if (addition.empty() || base::text::contains(kept, addition)) return;
  kept = kept.empty() ? addition : kept + std::string(sep) + addition;
}

}  // namespace

namespace detail {

std::pair<std::string, std::string> violation_key(const Violation& v, const std::vector<std::string>& role_rules) {
  if (std::find(role_rules.begin(), role_rules.end(), v.rule_id) != role_rules.end()) return {v.rule_id, "*role*"};
  return {v.rule_id, v.node_id};
}

std::string canonical_params(const OJson& params) {
  base::json::DumpOptions options;
  options.sort_keys = true;
  options.ensure_ascii = false;
  return base::json::dumps(params, options);
}

std::vector<std::string> parts_written(const RepairAction& action, const ir::models::DocumentIR& ir) {
  const std::string& a = action.action;
  if (a == "set_doc_defaults" || a == "create_or_update_style") return {"word/styles.xml"};
  if (a == "set_list_level_format") return {"word/numbering.xml"};
  if (a == "repair_package_invariants") return {"word/document.xml", "[Content_Types].xml"};
  const auto keys = [](const ir::models::HfRecordMap& parts) {
    std::vector<std::string> out;
    for (const auto& [name, records] : parts) out.push_back(name);
    return out;
  };
  if (a == "format_headers") return keys(ir.headers);
  if (a == "format_footers") return keys(ir.footers);
  return {"word/document.xml"};
}

}  // namespace detail

RepairPlan plan_format_repairs(const ir::models::DocumentIR& ir, const spec::models::FormatSpec& spec,
                               const std::vector<Violation>& violations, const PlanningPolicy& policy) {
  // 1-3. The plan and its fixed conditions.
  RepairPlan plan;
  plan.plan_id = "plan:" + ir.document_id;
  plan.source_violation_count = static_cast<std::int64_t>(violations.size());
  if (policy.preserve_content) plan.invariants.push_back("content_hash_preserved");
  plan.preconditions.push_back("document_openable");

  // 4. Rules whose findings become one batch action.
  std::vector<std::string> role_rules;
  for (const Violation& v : violations) {
    if (std::find(role_rules.begin(), role_rules.end(), v.rule_id) != role_rules.end()) continue;
    if (is_role_rule(spec.rule_by_id(v.rule_id))) role_rules.push_back(v.rule_id);
  }

  // 5. Groups in order of first appearance.
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<const Violation*>>> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> group_index;
  for (const Violation& v : violations) {
    if (v.risk > policy.max_risk) {
      ++plan.skipped_risks;
      continue;
    }
    if (!v.auto_fixable) continue;
    auto key = detail::violation_key(v, role_rules);
    const auto [it, fresh] = group_index.emplace(key, groups.size());
    if (fresh) groups.push_back({std::move(key), {}});
    groups[it->second].second.push_back(&v);
  }

  // 6. One action per group at most.
  std::vector<RepairAction> built;
  for (const auto& [key, members] : groups) {
    std::optional<RepairAction> action = build_action(spec, members);
    if (!action) continue;
    built.push_back(std::move(*action));
    plan.affected_nodes.push_back(key.second);
  }

  // 7. Equal actions merge into the first.
  std::map<std::pair<std::string, std::string>, std::size_t> kept_index;
  for (RepairAction& action : built) {
    auto identity = std::make_pair(action.action, detail::canonical_params(action.params));
    const auto it = kept_index.find(identity);
    if (it == kept_index.end()) {
      kept_index.emplace(std::move(identity), plan.actions.size());
      plan.actions.push_back(std::move(action));
      continue;
    }
    RepairAction& kept = plan.actions[it->second];
    merge_text(kept.reason, action.reason, ",");
    merge_text(kept.source, action.source, "；");
  }

  // 8. The parts the actions write, each once.
  for (const RepairAction& action : plan.actions) {
    for (std::string& part : detail::parts_written(action, ir)) {
      if (std::find(plan.affected_parts.begin(), plan.affected_parts.end(), part) == plan.affected_parts.end()) {
        plan.affected_parts.push_back(std::move(part));
      }
    }
  }
  return plan;
}

}  // namespace vornel::planner::planner
