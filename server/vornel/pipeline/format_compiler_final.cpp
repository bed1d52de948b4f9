// The compiler's closing block: section geometry, section plan, table widths,
// heading parity and a replay of the body formatting on the product (before
// the delivery gate grades it), then the result's summary fields and the
// late warnings.
#include <algorithm>
#include <system_error>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/pipeline/format_compiler_late.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

constexpr std::string_view REPLAY_EMPTY = "重放集为空（按角色解析出的段落全带大纲级别）";

// Why the template cannot serve the final passes (a pack id, an empty
// source, a missing file); empty when it can. Checked before a pass so that
// nothing is journalled for a pass that cannot run.
std::string template_problem(const CompileRun& run) {
  if (run.spec_source.empty()) return "template path is empty";
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(run.spec_source), ec)) return "template not found: " + run.spec_source;
  return {};
}

// One guarded pass: its record, or {"errors": [the failure text]}.
void guarded_pass(CompileRun& run, const fs::path& product, std::string_view key, bool bound, std::string_view service,
                  const std::string& problem, const std::function<OJson()>& edit) {
  auto& slot = run.result.artifacts[std::string(key)];
  if (!bound) {
    slot = not_available(service);
    return;
  }
  if (!problem.empty()) {
    slot = OJson{{"errors", OJson::array({problem})}};
    return;
  }
  try {
    slot = journalled(run, product, key, edit);
  } catch (const std::exception& e) {
    slot = OJson{{"errors", OJson::array({std::string(e.what())})}};
  }
}

// The first "set_paragraph_format" action of the plan that formats the body role.
const planner::models::RepairAction* body_action(const planner::models::RepairPlan& plan) {
  for (const auto& action : plan.actions) {
    if (action.action != "set_paragraph_format") continue;
    if (!action.params.is_object()) continue;
    const OJson selector = action.params.value("selector", OJson());
    if (!selector.is_object()) continue;
    const OJson role = selector.value("semantic_role", OJson());
    if (role.is_string() && role.get<std::string>() == "body") return &action;
  }
  return nullptr;
}

// Replays the body action on the paragraphs of the body role that carry no
// outline level: a heading the role chain took for body text keeps its own
// format.
OJson replay_body_format(const CompileRun& run, const LateServices& services, const fs::path& product,
                         const planner::models::RepairAction& action) {
  OJson params = OJson::object();
  for (const auto& [key, value] : action.params.items()) {
    // Captures of the transaction and private markers are not replayed.
    if (!base::text::starts_with(key, "_")) params[key] = value;
  }
  const OJson selector =
      params.contains("selector") && params["selector"].is_object() ? params["selector"] : OJson::object();
  const OJson roster = services.body_targets_without_outline(product, selector);
  const OJson kept = roster.value("kept", OJson(0));
  const OJson dropped = roster.value("dropped_outline", OJson(0));
  if (base::py::to_int(kept).value_or(0) == 0) {
    return OJson{
        {"ok", true}, {"changed", false}, {"skipped", REPLAY_EMPTY}, {"kept", kept}, {"dropped_outline", dropped}};
  }
  params["_resolved_paragraphs"] = roster.value("captured", OJson::array());
  OJson result =
      journalled(run, product, "body_format_reassert", [&] { return services.set_paragraph_format(product, params); });
  if (result.is_object()) {
    if (!result.contains("kept")) result["kept"] = kept;
    if (!result.contains("dropped_outline")) result["dropped_outline"] = dropped;
  }
  return result;
}

}  // namespace

std::map<int, std::string> _spec_heading_jc(const spec::models::FormatSpec* spec) {
  std::map<int, std::string> out;
  if (spec == nullptr) return out;
  try {
    for (const auto& rule : spec->rules) {
      const std::string& id = rule.rule_id;
      if (!base::text::starts_with(id, "rule:tpl.heading") || base::text::contains(id, ".title.")) continue;
      const auto at = id.rfind("heading");
      std::string level_text = id.substr(at + 7);
      level_text = level_text.substr(0, level_text.find('.'));
      const auto level = base::py::parse_int(level_text);
      if (!level) continue;
      const OJson expected = rule.expected.is_object() ? rule.expected : OJson::object();
      const OJson jc = expected.value("jc", OJson());
      if (!base::py::truthy(jc)) continue;
      out[static_cast<int>(*level)] = base::py::str(jc);
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

void run_final_passes(CompileRun& run) {
  if (!run.result.transaction || run.result.transaction->status != "applied") return;
  const auto product = product_of(run);
  if (!product) return;
  const auto& services = services_of(run);

  const std::string problem = template_problem(run);
  const fs::path tpl(run.spec_source);
  guarded_pass(run, *product, "section_geometry", static_cast<bool>(services.align_section_geometry),
               "align_section_geometry", problem, [&] { return services.align_section_geometry(*product, tpl); });
  guarded_pass(run, *product, "section_plan_final", static_cast<bool>(services.apply_section_plan),
               "apply_section_plan", problem, [&] { return services.apply_section_plan(*product, tpl); });
  guarded_pass(run, *product, "table_fit", static_cast<bool>(services.fit_tables_to_page), "fit_tables_to_page", {},
               [&] { return services.fit_tables_to_page(*product); });
  guarded_pass(run, *product, "heading_parity", static_cast<bool>(services.align_headings_to_template),
               "align_headings_to_template", problem, [&] {
                 const auto jc = _spec_heading_jc(run.result.spec ? &*run.result.spec : nullptr);
                 const auto arg = jc.empty() ? std::nullopt : std::optional<std::map<int, std::string>>(jc);
                 return services.align_headings_to_template(*product, tpl, arg);
               });

  // The replay re-asserts the body size the template alignment anchored.
  if (!run.result.plan || !run.result.spec) return;
  const OJson& aligned =
      run.result.artifacts.contains("body_size_aligned") ? run.result.artifacts["body_size_aligned"] : OJson::object();
  if (!aligned.is_object() || !base::py::truthy(aligned.value("applied", OJson(false)))) return;
  try {
    const auto* action = body_action(*run.result.plan);
    if (action == nullptr) return;
    if (!services.body_targets_without_outline) {
      run.result.artifacts["body_format_reassert"] = not_available("body_targets_without_outline");
      return;
    }
    if (!services.set_paragraph_format) {
      run.result.artifacts["body_format_reassert"] = not_available("set_paragraph_format");
      return;
    }
    run.result.artifacts["body_format_reassert"] = replay_body_format(run, services, *product, *action);
  } catch (const std::exception& e) {
    run.result.artifacts["body_format_reassert"] =
        OJson{{"ok", false}, {"error", base::text::cp_prefix(e.what(), 200)}};
  }
}

void write_final_summary(CompileRun& run) {
  auto& artifacts = run.result.artifacts;
  const auto& tx = run.result.transaction;
  artifacts["output_path"] = tx && tx->output_path ? OJson(*tx->output_path) : OJson();
  artifacts["journal_path"] = tx && tx->journal_path ? OJson(*tx->journal_path) : OJson();
  artifacts["violations"] = run.result.lint ? run.result.lint->violations.size() : 0;
  artifacts["plan_actions"] = run.result.plan ? run.result.plan->actions.size() : 0;

  if (!run.result.validation) return;
  auto& warnings = run.result.validation->warnings;
  const auto add_once = [&warnings](const std::string& text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
  };
  // The residual cleanup held back because the document reads like a
  // specification: tell the user what was left.
  try {
    if (run.mass_deletion_warning) {
      add_once(*run.mass_deletion_warning);
    } else if (artifacts.contains("residual_cleanup") && artifacts["residual_cleanup"].is_object()) {
      const OJson& cleanup = artifacts["residual_cleanup"];
      if (cleanup.value("skipped", OJson()) == OJson("mass_deletion_guard")) {
        const std::string matched = base::py::str(cleanup.value("matched", OJson()));
        const std::string paragraphs = base::py::str(cleanup.value("paragraphs", OJson()));
        add_once("文档疑似规范/说明文件：" + matched + " 段模板示例文字未自动删除（占全文 " + matched + "/" +
                 paragraphs + " 段），如需清理请确认");
      }
    }
  } catch (const std::exception&) {
  }
  try {
    if (artifacts.contains("spec_health") && artifacts["spec_health"].is_array()) {
      for (const auto& text : artifacts["spec_health"]) {
        if (text.is_string()) add_once(text.get<std::string>());
      }
    }
    for (const auto& text : run.spec_health_warnings) add_once(text);
  } catch (const std::exception&) {
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
