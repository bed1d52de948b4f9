#include "vornel/pipeline/format_compiler.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/text.hpp"
#include "vornel/actions/catalog.hpp"

namespace vornel::pipeline::format_compiler {

OJson CompileResult::to_dict() const {
  OJson out = OJson::object();
  out["document_id"] = document_id;
  out["spec"] = spec ? spec->to_dict() : OJson(nullptr);
  out["lint_total"] = static_cast<std::int64_t>(lint ? lint->violations.size() : 0);
  out["plan_actions"] = static_cast<std::int64_t>(plan ? plan->actions.size() : 0);
  out["transaction_status"] = transaction ? OJson(transaction->status) : OJson(nullptr);
  out["validation_level"] = validation ? OJson(validation->level) : OJson(nullptr);
  out["passed"] = passed();
  out["artifacts"] = artifacts;
  return out;
}

namespace detail {

std::optional<fs::path> CompileRun::output_path() const {
  if (!result.transaction || !result.transaction->output_path || result.transaction->output_path->empty()) {
    return std::nullopt;
  }
  return fs::path(*result.transaction->output_path);
}

bool CompileRun::applied() const { return result.transaction && result.transaction->status == "applied"; }

void CompileRun::progress(const OJson& event) const {
  if (!options.progress_cb) return;
  // A caller's display must never break the run it displays.
  try {
    options.progress_cb(event);
  } catch (...) {
  }
}

void CompileRun::stage(std::string_view phase, std::string_view summary) const {
  OJson event = OJson::object();
  event["type"] = "stage";
  event["phase"] = std::string(phase);
  event["summary"] = std::string(summary);
  progress(event);
}

fs::path target_for_validation(const CompileRun& run) {
  if (run.validation_target) return *run.validation_target;
  if (const auto out = run.output_path()) return *out;
  throw std::logic_error("compile run has no product yet");
}

const actions::registry::ActionRegistry& run_registry(CompileRun& run) {
  if (run.registry == nullptr) {
    run.registry_storage =
        std::make_shared<const actions::registry::ActionRegistry>(actions::catalog::build_catalog_registry());
    run.registry = run.registry_storage.get();
  }
  return *run.registry;
}

std::string error_text(const std::exception& e, std::size_t limit) { return base::text::cp_prefix(e.what(), limit); }

}  // namespace detail

namespace {

// Stages 9 to 13 run on an applied transaction only; a structural plan that
// rolls the transaction back sends the run to the failure report instead.
void run_late_stages(detail::CompileRun& run) {
  using namespace detail;
  if (run.applied()) apply_template_structure(run);
  if (run.applied()) run_structural_stage(run);
  if (run.applied()) run_post_structural_stages(run);
  if (!run.applied()) {
    report_rolled_back(run);
    return;
  }
  apply_template_furniture(run);
  rebuild_cover(run);
  run_conformance_pass(run);
  // The final passes edit the product before it is graded, so the file that
  // is delivered is the one the gate saw; the print version is derived from
  // the finished product and is what the gate grades in print mode.
  run_final_passes(run);
  make_print_version(run);
  run_delivery_gate(run);
}

}  // namespace

CompileResult compile_document(const fs::path& input_path, std::string_view spec_source_type,
                               std::string_view spec_source, const CompileOptions& options) {
  detail::CompileRun run;
  run.input_path = input_path;
  run.spec_source_type = std::string(spec_source_type);
  run.spec_source = std::string(spec_source);
  run.options = options;
  try {
    detail::prepare_source(run);
    detail::analyze_source(run);
    detail::compile_specification(run);
    detail::lint_and_plan(run);
    detail::run_main_transaction(run);
  } catch (...) {
    // Nothing of a run that failed before its transaction is worth keeping:
    // its folder holds at most copies of the user's own file.
    if (!run.result.transaction && !run.workdir.empty()) {
      std::error_code ec;
      fs::remove_all(run.workdir, ec);
    }
    throw;
  }
  detail::clean_example_residuals(run);
  run_late_stages(run);
  detail::write_final_summary(run);
  return std::move(run.result);
}

bool compile_document_idempotent_check(const CompileResult& result, std::string_view spec_source_type,
                                       std::string_view spec_source) {
  if (!result.transaction || !result.transaction->output_path || result.transaction->output_path->empty()) {
    return false;
  }
  const fs::path product(*result.transaction->output_path);
  CompileOptions options;
  options.domain = result.spec ? result.spec->domain : std::string("general");
  options.workdir = product.parent_path() / "idempotent";
  options.max_risk = "R2";
  const CompileResult second = compile_document(product, spec_source_type, spec_source, options);
  return second.plan.has_value() && second.plan->actions.empty();
}

}  // namespace vornel::pipeline::format_compiler
