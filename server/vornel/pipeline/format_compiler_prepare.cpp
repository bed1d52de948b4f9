// The first stages of a compile: the working copy, its analysis, the format
// specification, lint and plan, the main transaction, and the removal of the
// template's example text from the product.
#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_residue.hpp"
#include "vornel/actions/plan_normalize.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/pipeline/fonts_norm.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/pipeline/latex_scripts.hpp"
#include "vornel/pipeline/text_split.hpp"
#include "vornel/planner/planner.hpp"
#include "vornel/spec/compilers.hpp"
#include "vornel/spec/decompiler_rules.hpp"
#include "vornel/spec/health.hpp"
#include "vornel/validation/source_hygiene.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

namespace xml = base::xml;

constexpr const char* RESIDUAL_NOTE =
    "§10.1 内容变化例外：ActionSpec 声明 + 用户授权（模板示例残留清理，2026-08-16 拍板）";

// A folder of its own under the caller's output folder, so two compiles of
// one document never overwrite each other's copies or print versions.
fs::path fresh_run_folder(const fs::path& parent) {
  fs::create_directories(parent);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = parent / ("compile_" + base::files::random_hex(6));
    if (fs::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot create a run folder under " + parent.string());
}

bool changed(const OJson& stats) {
  const auto it = stats.find("changed");
  return it != stats.end() && base::py::truthy(*it);
}

planner::models::RepairAction action_from_record(const OJson& record) {
  planner::models::RepairAction a;
  const auto text = [&](const char* key) {
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? std::string() : base::py::str(*it);
  };
  a.action = text("action");
  if (const auto it = record.find("params"); it != record.end() && it->is_object()) a.params = *it;
  if (const auto it = record.find("risk"); it != record.end() && it->is_string()) a.risk = it->get<std::string>();
  a.reason = text("reason");
  a.source = text("source");
  return a;
}

}  // namespace

// Paragraph texts of a package's main part, every w:p at any depth (table
// cells and text boxes too), in document order.
std::vector<std::string> main_part_paragraph_texts(const fs::path& docx) {
  const xml::Document doc = actions::new_actions::read_part(docx, "word/document.xml");
  std::vector<std::string> out;
  for (const auto& p : doc.root().descendants(xml::ns::W, "p")) out.push_back(actions::new_actions::text_of(p));
  return out;
}

OJson residual_guard_counts(const std::vector<std::string>& paragraphs, const std::vector<std::string>& residuals) {
  std::set<std::string, std::less<>> wanted;
  for (const auto& r : residuals) wanted.insert(spec::decompiler::norm_residual(r));
  std::int64_t matched = 0;
  std::int64_t matched_chars = 0;
  std::int64_t total_chars = 0;
  for (const auto& text : paragraphs) {
    const auto len = static_cast<std::int64_t>(base::text::cp_len(text));
    total_chars += len;
    if (wanted.contains(spec::decompiler::norm_residual(text))) {
      ++matched;
      matched_chars += len;
    }
  }
  OJson out = OJson::object();
  out["matched"] = matched;
  out["paragraphs"] = static_cast<std::int64_t>(paragraphs.size());
  out["matched_chars"] = matched_chars;
  out["total_chars"] = total_chars;
  const bool triggered = !paragraphs.empty() && matched >= 2 && total_chars > 0 &&
                         static_cast<double>(matched_chars) / static_cast<double>(total_chars) > 0.03;
  out["triggered"] = triggered;
  return out;
}

void prepare_source(CompileRun& run) {
  run.workdir = fresh_run_folder(run.options.workdir);
  auto [latex_path, latex_stats] = latex_scripts::normalize_latex_scripts_in_copy(run.input_path, run.workdir);
  auto [text_path, text_stats] = text_split::normalize_text_structure_in_copy(latex_path, run.workdir);
  fs::path prepared = text_path;
  OJson font_stats = OJson{{"changed", false}};
  try {
    auto [font_path, stats] = fonts_norm::normalize_fonts_in_copy(text_path, run.workdir);
    prepared = font_path;
    font_stats = std::move(stats);
  } catch (const std::exception&) {
    // Font names are cosmetic; a copy that cannot be normalised is used as it is.
  }
  run.prepared_source = prepared;
  run.result.document_id = "doc:" + prepared.stem().string();
  if (changed(latex_stats)) run.result.artifacts["latex_scripts"] = latex_stats;
  if (changed(font_stats)) run.result.artifacts["fonts_normalized"] = font_stats;
  if (changed(text_stats)) run.result.artifacts["text_structure"] = text_stats;
}

void analyze_source(CompileRun& run) {
  run.result.ir = ir::analyzer::analyze_document(run.prepared_source);
  try {
    const OJson found = validation::source_hygiene::detect_instruction_paragraphs(*run.result.ir);
    if (base::py::to_int(found["count"]).value_or(0) != 0) {
      OJson items = OJson::array();
      for (const auto& item : found["items"]) {
        if (items.size() >= 50) break;
        items.push_back(item);
      }
      OJson record = OJson::object();
      record["count"] = found["count"];
      record["samples"] = found["samples"];
      record["items"] = std::move(items);
      record["note"] = found["note"];
      run.result.artifacts["source_instructions"] = std::move(record);
    }
  } catch (const std::exception&) {
    // Only a hint for the user; the compile does not depend on it.
  }
  run.stage("analyze", "解析文档结构与模板规范…");
}

void compile_specification(CompileRun& run) {
  auto compiled = spec::compilers::compile_format_spec(run.spec_source_type, run.spec_source, run.options.domain);
  if (!compiled.spec) throw std::runtime_error("spec compiler returned no specification");
  run.result.spec = std::move(*compiled.spec);
  if (run.spec_source_type != "built_in_spec" && !run.spec_source.empty()) {
    run.template_path = fs::path(run.spec_source);
    // Each alignment is worth having on its own; a failure of one leaves the
    // specification's own value in place.
    const auto guarded = [&](const char* key, void (*align)(CompileRun&)) {
      try {
        align(run);
      } catch (const std::exception& e) {
        run.result.artifacts[key] = OJson{{"applied", false}, {"error", error_text(e)}};
      }
    };
    guarded("body_line_aligned", &align_body_line_spacing);
    guarded("body_size_aligned", &align_body_size);
  }
  try {
    run.spec_health_warnings = spec::health::spec_health_warnings(&*run.result.spec);
    if (!run.spec_health_warnings.empty()) {
      OJson list = OJson::array();
      for (const auto& w : run.spec_health_warnings) list.push_back(w);
      run.result.artifacts["spec_health"] = std::move(list);
    }
  } catch (const std::exception&) {
    run.spec_health_warnings.clear();
  }
  if (compiled.unresolved.is_array() && !compiled.unresolved.empty()) {
    run.result.artifacts["spec_unresolved"] = compiled.unresolved;
  }
}

void lint_and_plan(CompileRun& run) {
  const auto& ir = *run.result.ir;
  const auto& spec = *run.result.spec;
  run.result.lint = lint::engine::lint_format(ir, spec);
  run.stage("plan", "生成排版方案（" + std::to_string(run.result.lint->violations.size()) + " 处差异 → 动作）…");

  planner::planner::PlanningPolicy policy;
  policy.max_risk = run.options.max_risk;
  policy.preserve_content = run.options.preserve_content;
  run.result.plan = planner::planner::plan_format_repairs(ir, spec, run.result.lint->violations, policy);

  (void)run_registry(run);

  OJson records = OJson::array();
  for (const auto& a : run.result.plan->actions) records.push_back(a.to_dict());
  records = actions::plan_normalize::normalize_plan_actions(records);

  OJson outline_report = drop_non_heading_outline_levels(records);
  if (base::py::to_int(outline_report["dropped"]).value_or(0) != 0) {
    run.result.artifacts["outline_lvl_rejected"] = std::move(outline_report);
  }
  run.plan_heading_levels = heading_levels_in_plan(records);
  try {
    OJson scope = filter_body_plan(records, run.prepared_source, run.plan_heading_levels);
    if (base::py::truthy(scope["applied"])) run.result.artifacts["body_plan_scope"] = std::move(scope);
  } catch (const std::exception& e) {
    run.result.artifacts["body_plan_scope"] = OJson{{"applied", false}, {"error", error_text(e)}};
  }

  std::set<std::string> substituted;
  for (const auto& record : records) {
    if (!record.is_object() || record.value("action", OJson()) != "insert_red_header") continue;
    const auto params = record.find("params");
    if (params == record.end() || !params->is_object()) continue;
    const auto from = params->find("font_substituted_from");
    if (from != params->end() && base::py::truthy(*from)) substituted.insert(base::py::str(*from));
  }
  if (!substituted.empty()) {
    OJson list = OJson::array();
    for (const auto& f : substituted) list.push_back(f);
    run.result.artifacts["font_substitutions"] = std::move(list);
  }

  planner::models::RepairPlan executed;
  executed.plan_id = run.result.plan->plan_id;
  executed.invariants = run.result.plan->invariants;
  executed.preconditions = run.result.plan->preconditions;
  for (const auto& record : records) executed.actions.push_back(action_from_record(record));
  run.executed_plan = std::move(executed);
}

void run_main_transaction(CompileRun& run) {
  transaction::executor::TransactionExecutor executor(run_registry(run), run.workdir);
  run.result.transaction = executor.execute(*run.executed_plan, run.prepared_source, run.options.progress_cb);
  run.authorized_content_actions.clear();
}

void clean_example_residuals(CompileRun& run) {
  if (!run.applied() || !run.options.clean_example_residuals) return;
  const auto& residuals = run.result.spec->example_residuals;
  if (residuals.empty()) return;
  const auto product = run.output_path();
  if (!product) return;

  try {
    OJson guard = residual_guard_counts(main_part_paragraph_texts(*product), residuals);
    if (guard["triggered"].get<bool>()) {
      OJson record = OJson::object();
      record["changed"] = false;
      record["skipped"] = "mass_deletion_guard";
      record["matched"] = guard["matched"];
      record["paragraphs"] = guard["paragraphs"];
      record["matched_chars"] = guard["matched_chars"];
      record["total_chars"] = guard["total_chars"];
      run.result.artifacts["residual_cleanup"] = std::move(record);
      return;
    }
  } catch (const std::exception&) {
    // A guard that cannot count does not stop the cleanup, which keeps every
    // paragraph the source itself holds.
  }

  OJson keep = OJson::array();
  try {
    for (auto& t : main_part_paragraph_texts(run.prepared_source)) keep.push_back(std::move(t));
  } catch (const std::exception&) {
    keep = OJson::array();
  }

  try {
    OJson params = OJson::object();
    OJson list = OJson::array();
    for (const auto& r : residuals) list.push_back(r);
    params["residuals"] = std::move(list);
    params["keep_texts"] = std::move(keep);
    const fs::path journal = run.result.transaction->journal_path.value_or("");
    OJson record = transaction::executor::run_journalled_stage(
        journal, *product, "remove_example_residuals",
        [&] { return actions::new_actions::remove_example_residuals(*product, params); });
    if (!record.is_object()) record = OJson::object();
    if (changed(record)) {
      run.authorized_content_actions.push_back("remove_example_residuals");
      record["note"] = RESIDUAL_NOTE;
    }
    run.result.artifacts["residual_cleanup"] = std::move(record);
  } catch (const std::exception& e) {
    run.result.artifacts["residual_cleanup"] = OJson{{"changed", false}, {"error", std::string(e.what())}};
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
