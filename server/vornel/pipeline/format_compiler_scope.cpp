// What the paragraph-format actions of a plan may touch: outline levels only
// on heading roles, the body rule never on paragraphs the layout judge takes
// for headings; and the bounded second formatting pass on the product.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_extras.hpp"
#include "vornel/actions/new_actions_locate.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/planner/planner.hpp"
#include "vornel/validation/layout_fidelity.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

namespace lf = validation::layout_fidelity;
namespace na = actions::new_actions;

// Roles that may carry an outline level: a value on any other role (a cover
// line, an affiliation) would make the table of contents list it.
constexpr std::array<std::string_view, 8> OUTLINE_ROLES = {"heading1",    "heading2",         "heading3",
                                                           "heading4",    "refs_heading",     "ack_heading",
                                                           "appendix_heading", "bio_heading"};
constexpr std::int64_t OUTLINE_LEVEL_MAX = 8;

// What the conformance pass may write: spacing, indents and fonts, never
// outline levels, keep or break settings, emphasis or raw extras.
constexpr std::array<std::string_view, 12> SAFE_PROPS = {
    "ind_first_line_chars", "line_rule",    "spacing_before", "ind_left", "font_east_asia", "line_spacing",
    "font_ascii",           "spacing_after", "font_size_pt",  "ind_right", "line",          "ind_first_line"};
// Roles whose alignment the conformance pass may also set.
constexpr std::array<std::string_view, 13> JC_FRONT_ROLES = {
    "article_title", "article_title_en", "authors",           "authors_en",   "affiliation",
    "affiliation_en", "abstract",        "abstract_en",       "abstract_title", "abstract_title_en",
    "keywords",      "keywords_en",      "toc_title"};
constexpr std::size_t CONFORMANCE_LIMIT = 40;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::string role_of_entry(const OJson& entry) {
  const auto params = entry.find("params");
  if (params == entry.end() || !params->is_object()) return {};
  const auto selector = params->find("selector");
  if (selector == params->end() || !selector->is_object()) return {};
  const auto role = selector->find("semantic_role");
  if (role == selector->end() || role->is_null()) return {};
  return base::py::str(*role);
}

bool is_paragraph_format(const OJson& entry) {
  const auto action = entry.find("action");
  return action != entry.end() && !action->is_null() && base::py::str(*action) == "set_paragraph_format";
}

}  // namespace

OJson drop_non_heading_outline_levels(OJson& actions) {
  OJson kept = OJson::array();
  std::int64_t dropped = 0;
  std::set<std::string> roles;
  for (auto& entry : actions) {
    if (!entry.is_object() || !is_paragraph_format(entry)) {
      kept.push_back(std::move(entry));
      continue;
    }
    OJson* props = nullptr;
    if (auto params = entry.find("params"); params != entry.end() && params->is_object()) {
      if (auto p = params->find("properties"); p != params->end() && p->is_object()) props = &*p;
    }
    const std::string role = role_of_entry(entry);
    if (props == nullptr || !props->contains("outline_lvl") || role.empty() || in(OUTLINE_ROLES, role)) {
      kept.push_back(std::move(entry));
      continue;
    }
    props->erase("outline_lvl");
    ++dropped;
    roles.insert(role);
    if (!props->empty()) kept.push_back(std::move(entry));
  }
  actions = std::move(kept);
  OJson report = OJson::object();
  report["dropped"] = dropped;
  report["roles"] = OJson::array();
  for (const auto& r : roles) report["roles"].push_back(r);
  return report;
}

std::set<int> heading_levels_in_plan(const OJson& actions) {
  std::set<int> out;
  for (const auto& entry : actions) {
    if (!entry.is_object() || !is_paragraph_format(entry)) continue;
    const std::string role = role_of_entry(entry);
    if (role.size() == 8 && role.starts_with("heading") && role[7] >= '0' && role[7] <= '9') {
      out.insert(role[7] - '0');
    }
  }
  return out;
}

std::optional<std::int64_t> outline_level_of(base::xml::Element p, lf::Styles& styles) {
  try {
    return lf::_int(lf::_val(lf::_ppr_chain(p, styles), {"outlineLvl"}));
  } catch (...) {
    return std::nullopt;
  }
}

OJson body_targets_without_outline(const fs::path& doc_path, const OJson& selector,
                                   const std::optional<std::set<int>>& heading_levels) {
  const base::xml::Document doc = na::read_part(doc_path, "word/document.xml");
  const na::StylesMap styles_map = na::read_styles_map(doc_path);
  const ir::analyzer::StyleRoleMap style_roles = na::read_style_roles(doc_path);
  const OJson sel = selector.is_object() ? selector : OJson::object();
  const std::vector<base::xml::Element> targets = na::locate_paragraphs(doc.root(), sel, &styles_map, &style_roles);

  std::optional<base::xml::Document> styles_doc;
  try {
    styles_doc = na::read_part(doc_path, "word/styles.xml");
  } catch (const std::exception&) {
    // Without styles only the paragraphs' own levels count.
  }
  lf::Styles styles(styles_doc ? styles_doc->root() : base::xml::Element());

  std::vector<base::xml::Element> kept;
  std::int64_t dropped = 0;
  for (const auto& p : targets) {
    const auto level = outline_level_of(p, styles);
    const bool heading = level && *level >= 0 && *level <= OUTLINE_LEVEL_MAX;
    // Only levels a heading rule of the plan writes are taken from the body
    // rule; with no heading rule for a level the body rule is its only writer.
    if (heading && (!heading_levels || heading_levels->contains(static_cast<int>(*level) + 1))) {
      ++dropped;
      continue;
    }
    kept.push_back(p);
  }
  OJson out = OJson::object();
  out["captured"] = na::capture_resolved_paragraphs(doc.root(), kept);
  out["kept"] = static_cast<std::int64_t>(kept.size());
  out["dropped_outline"] = dropped;
  return out;
}

OJson filter_body_plan(OJson& actions, const fs::path& doc_path, const std::optional<std::set<int>>& heading_levels) {
  OJson* body = nullptr;
  for (auto& entry : actions) {
    if (entry.is_object() && is_paragraph_format(entry) && role_of_entry(entry) == "body") {
      body = &entry;
      break;
    }
  }
  if (body == nullptr) return OJson{{"applied", false}};
  OJson& params = (*body)["params"];
  const OJson selector = params.is_object() ? params.value("selector", OJson::object()) : OJson::object();
  OJson targets = body_targets_without_outline(doc_path, selector, heading_levels);
  OJson report = OJson::object();
  report["applied"] = true;
  report["kept"] = targets["kept"];
  report["dropped_outline"] = targets["dropped_outline"];
  if (targets["kept"].get<std::int64_t>() == 0) {
    report["skipped"] = "过滤后无正文段，保留原动作";
    return report;
  }
  if (!params.is_object()) params = OJson::object();
  params["_resolved_paragraphs"] = std::move(targets["captured"]);
  return report;
}

OJson conformance_pass_on(CompileRun& run, const planner::models::RepairPlan& planned, std::size_t checked) {
  const fs::path target = target_for_validation(run);
  std::vector<planner::models::RepairAction> kept;
  std::optional<OJson> body_scope;
  for (const auto& a : planned.actions) {
    if (a.action != "set_paragraph_format") continue;
    const OJson entry{{"action", a.action}, {"params", a.params}};
    const std::string role = role_of_entry(entry);
    if (role.empty()) continue;
    const bool jc_ok = in(OUTLINE_ROLES, role) || in(JC_FRONT_ROLES, role);
    OJson props = OJson::object();
    if (const auto it = a.params.find("properties"); it != a.params.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        if (in(SAFE_PROPS, name) || (jc_ok && name == "jc")) props[name] = value;
      }
    }
    if (props.empty()) continue;
    OJson params = OJson::object();
    params["selector"] = a.params.value("selector", OJson::object());
    params["properties"] = std::move(props);
    if (role == "body") {
      try {
        OJson targets = body_targets_without_outline(target, params["selector"], run.plan_heading_levels);
        body_scope = OJson{{"kept", targets["kept"]}, {"dropped_outline", targets["dropped_outline"]}};
        if (targets["kept"].get<std::int64_t>() != 0) params["_resolved_paragraphs"] = std::move(targets["captured"]);
      } catch (const std::exception& e) {
        body_scope = OJson{{"error", error_text(e)}};
      }
    }
    planner::models::RepairAction out;
    out.action = a.action;
    out.params = std::move(params);
    out.risk = a.risk;
    out.reason = a.reason;
    out.source = a.source;
    kept.push_back(std::move(out));
  }

  OJson record = OJson::object();
  record["checked"] = static_cast<std::int64_t>(checked);
  record["planned"] = static_cast<std::int64_t>(kept.size());
  if (body_scope) record["body_scope"] = *body_scope;
  if (kept.empty()) return record;
  if (kept.size() > CONFORMANCE_LIMIT) {
    record["skipped"] = "段落级动作 " + std::to_string(kept.size()) + " 条，超过单次补齐上限 40";
    return record;
  }

  planner::models::RepairPlan conformance;
  conformance.plan_id = (run.result.plan ? run.result.plan->plan_id : std::string("plan")) + "#conformance";
  conformance.actions = std::move(kept);
  const auto& tx = *run.result.transaction;
  transaction::executor::TransactionExecutor executor(run_registry(run), run.workdir);
  auto post = executor.execute_post_actions(conformance, run.prepared_source, tx.transaction_id, target,
                                            fs::path(tx.backup_path.value_or("")),
                                            fs::path(tx.journal_path.value_or("")));
  const std::string status = post.status;
  run.result.transaction = std::move(post);
  if (run.validation_target) run.validation_target = fs::path(*run.result.transaction->output_path);
  const auto after =
      lint::engine::lint_format(ir::analyzer::analyze_document(target_for_validation(run)), *run.result.spec);
  record["status"] = status;
  record["remaining"] = static_cast<std::int64_t>(after.violations.size());
  return record;
}

void run_conformance_pass(CompileRun& run) {
  try {
    const auto& spec = *run.result.spec;
    const auto ir = ir::analyzer::analyze_document(target_for_validation(run));
    const auto lint = lint::engine::lint_format(ir, spec);
    // Fixed limits: this pass only completes what the first pass began, so
    // it never asks for more than the engine's default ceiling.
    planner::planner::PlanningPolicy policy;
    policy.max_risk = "R2";
    policy.preserve_content = true;
    const auto plan = planner::planner::plan_format_repairs(ir, spec, lint.violations, policy);
    run.result.artifacts["conformance"] = conformance_pass_on(run, plan, lint.violations.size());
  } catch (const std::exception& e) {
    run.result.artifacts["conformance"] = OJson{{"error", error_text(e)}};
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
