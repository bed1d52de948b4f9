// The whole-document compiler: one deterministic run from a user's document
// and one format source (built-in pack, specification .docx or template
// .docx) to a delivered product and its grade. The user's file is only read;
// every change is made on copies in the run's working directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/actions/registry.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/lint/engine.hpp"
#include "vornel/planner/models.hpp"
#include "vornel/spec/models.hpp"
#include "vornel/transaction/executor.hpp"
#include "vornel/validation/delivery.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::layout_fidelity {
class Styles;
}  // namespace vornel::validation::layout_fidelity

namespace vornel::pipeline::format_compiler {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// What one compile returns; filled stage by stage.
struct CompileResult {
  std::string document_id;  // "doc:" + stem of the prepared source
  std::optional<spec::models::FormatSpec> spec{};
  std::optional<ir::models::DocumentIR> ir{};
  std::optional<lint::engine::LintResult> lint{};
  std::optional<planner::models::RepairPlan> plan{};  // as planned, before the scope filters
  std::optional<transaction::executor::TransactionResult> transaction{};
  std::optional<validation::delivery::DeliveryReport> validation{};
  OJson artifacts = OJson::object();  // stage records by key

  // True only when a delivery report is set and passed.
  [[nodiscard]] bool passed() const { return validation.has_value() && validation->passed; }
  // {document_id, spec, lint_total, plan_actions, transaction_status,
  // validation_level, passed, artifacts}.
  [[nodiscard]] OJson to_dict() const;
};

// Receives {"type": "stage", "phase", "summary"} and the executor's
// {"type": "action", ...} records; whatever it throws is ignored.
using ProgressCallback = std::function<void(const OJson&)>;

// Everything of a compile after its first three arguments, with their
// defaults.
struct CompileOptions {
  std::string domain = "general";
  fs::path workdir = ".";
  std::string max_risk = "R2";
  bool preserve_content = true;
  std::optional<validation::renderers::RenderCallback> word_render_callback{};
  bool print_mode = false;
  std::optional<std::string> libreoffice_path{};
  std::int64_t force_odd_from_section = 1;
  bool clean_example_residuals = true;
  bool repair_section_headers = true;
  bool format_captions = true;
  bool format_table_cells = true;
  bool normalize_footer_parts = true;
  bool format_toc_entries = true;
  ProgressCallback progress_cb{};
  std::optional<OJson> capability_config{};
};

// Formats `input_path` to the format source (`spec_source_type` is
// "built_in_spec", "specification_docx" or "uploaded_template_docx";
// `spec_source` a pack id or a template path). Failures of the core steps
// (preparation, analysis, spec compilation, lint, planning, the main
// transaction) reach the caller; a rolled-back transaction does not: the
// result then carries a FAILED report.
[[nodiscard]] CompileResult compile_document(const fs::path& input_path, std::string_view spec_source_type,
                                             std::string_view spec_source, const CompileOptions& options = {});

// True when compiling the result's product again to the same source plans no
// action; false without a transaction or product.
[[nodiscard]] bool compile_document_idempotent_check(const CompileResult& result, std::string_view spec_source_type,
                                                     std::string_view spec_source);

namespace detail {

struct StructureServices;
struct LateServices;

// The state of one run that the stages share. Each stage's file adds the
// fields it owns in its own block below.
struct CompileRun {
  // --- set by the entry and the preparation ---
  fs::path input_path;  // the user's file; never written
  std::string spec_source_type;
  std::string spec_source;
  CompileOptions options;
  fs::path workdir;
  fs::path prepared_source;  // the normalised copy, or the user's own file
  CompileResult result;
  // Template path for template sources with a non-empty source; none for
  // built-in packs.
  std::optional<fs::path> template_path{};
  const actions::registry::ActionRegistry* registry = nullptr;
  // Content-changing actions this run has authorised (for the delivery gate).
  std::vector<std::string> authorized_content_actions{};
  std::vector<std::string> spec_health_warnings{};
  std::optional<std::string> mass_deletion_warning{};
  // The registry `registry` points into; shared so the run record can move.
  std::shared_ptr<const actions::registry::ActionRegistry> registry_storage{};
  // Heading numbers n whose "heading<n>" rule the first plan sets; the
  // conformance pass narrows its body actions with the same set.
  std::set<int> plan_heading_levels{};
  // The plan the main transaction ran: the planner's plan after parameter
  // normalisation and the two scope filters.
  std::optional<planner::models::RepairPlan> executed_plan{};

  // --- set by the main transaction ---
  // The product: the transaction's candidate.
  [[nodiscard]] std::optional<fs::path> output_path() const;
  [[nodiscard]] bool applied() const;
  // The document the late stages and the delivery gate work on: the print
  // version in print mode once it exists, else the product.
  std::optional<fs::path> validation_target{};

  // --- set by the post-transaction stages ---

  // Template structure, structural stage and post-structural stages
  // (format_compiler_structure.hpp):
  // the structural actions' parameters derived from the specification;
  OJson structural_params = OJson::object();
  // the template footer's page-number size in points, none without evidence;
  std::optional<double> template_footer_size_pt{};
  // the structural steps in run order (action name, params);
  std::vector<std::pair<std::string, OJson>> structural_steps{};
  // failed rows of the structural plan (handler or verifier failures);
  std::vector<OJson> structural_failures{};
  // structural steps left out because no handler is registered for them
  // (each name once);
  std::vector<std::string> structural_unavailable{};
  // the services those stages call; null means the engine's own.
  const StructureServices* structure_services = nullptr;

  // --- template, cover and final stages ---
  // The operations those stages call; null: the engine's own
  // (engine_late_services). Tests put stand-ins here.
  const LateServices* late_services = nullptr;

  // Sends a progress record; a throwing callback is ignored.
  void progress(const OJson& event) const;
  void stage(std::string_view phase, std::string_view summary) const;
};

// ---------------------------------------------------------------------
// The stages, in run order, by the source file that holds them. Each takes
// the run, records its artifacts under its own keys and, where the run
// says it is guarded, catches its own failures.
// ---------------------------------------------------------------------

// format_compiler_prepare.cpp: preparation, analysis, specification, lint,
// planning, the main transaction and the example-residual cleanup.
void prepare_source(CompileRun& run);
void analyze_source(CompileRun& run);
void compile_specification(CompileRun& run);
void lint_and_plan(CompileRun& run);
void run_main_transaction(CompileRun& run);
void clean_example_residuals(CompileRun& run);

// The texts of every paragraph of the package's main part, at any depth
// (table cells and text boxes too), in document order.
[[nodiscard]] std::vector<std::string> main_part_paragraph_texts(const fs::path& docx);
// The mass-deletion guard over a product's paragraph texts: {"matched",
// "paragraphs", "matched_chars", "total_chars", "triggered"}; it triggers
// when at least two paragraphs holding more than 3 % of the characters
// repeat the template's example text (the document then reads as a
// specification of its own, not a filled-in template).
[[nodiscard]] OJson residual_guard_counts(const std::vector<std::string>& paragraphs,
                                          const std::vector<std::string>& residuals);

// format_compiler_scope.cpp: outline-level and body-scope filters of the
// plan, and the bounded conformance pass.
void run_conformance_pass(CompileRun& run);
// The part of the conformance pass after planning: keeps the role-addressed
// paragraph actions of `planned` with their whitelisted properties, narrows
// body actions, and runs at most 40 of them on the product within the run's
// transaction. Returns the "conformance" record ({"checked", "planned",
// "body_scope"?, then "status"/"remaining" or "skipped"}); throws what the
// executor or the re-lint throws.
[[nodiscard]] OJson conformance_pass_on(CompileRun& run, const planner::models::RepairPlan& planned,
                                        std::size_t checked);

// Removes "outline_lvl" from the set_paragraph_format entries of `actions`
// whose role may not carry one, dropping entries left with nothing to set.
// Returns {"dropped", "roles"}.
OJson drop_non_heading_outline_levels(OJson& actions);
// The n of every set_paragraph_format entry whose role is "heading<n>" with
// one digit.
[[nodiscard]] std::set<int> heading_levels_in_plan(const OJson& actions);
// The paragraph's effective outline level along its style chain (the layout
// judge's resolver); none when it has none or anything fails.
[[nodiscard]] std::optional<std::int64_t> outline_level_of(base::xml::Element p,
                                                         validation::layout_fidelity::Styles& styles);
// The paragraphs of `doc_path` that `selector` designates, without those
// carrying an outline level 0..8 (only levels whose heading the plan formats,
// when `heading_levels` is given): {"captured", "kept", "dropped_outline"}.
[[nodiscard]] OJson body_targets_without_outline(const fs::path& doc_path, const OJson& selector,
                                                 const std::optional<std::set<int>>& heading_levels = std::nullopt);
// Narrows the first body entry of `actions` to its paragraphs in `doc_path`:
// {"applied", "kept", "dropped_outline", "skipped"?}.
OJson filter_body_plan(OJson& actions, const fs::path& doc_path,
                       const std::optional<std::set<int>>& heading_levels = std::nullopt);

// The run's action registry, built on first use.
[[nodiscard]] const actions::registry::ActionRegistry& run_registry(CompileRun& run);
// The product the late stages and the delivery gate work on.
[[nodiscard]] fs::path target_for_validation(const CompileRun& run);
// The text of an exception for an artifact: its first 200 characters.
[[nodiscard]] std::string error_text(const std::exception& e, std::size_t limit = 200);

// format_compiler_template.cpp: the specification's body line spacing and
// size anchored to the template's measured body paragraphs.
void align_body_line_spacing(CompileRun& run);
void align_body_size(CompileRun& run);

// format_compiler_structure.cpp: template styles, title page and section
// plan; format_compiler_structural.cpp: the structural stage;
// format_compiler_post.cpp: the post-structural stages and the report of a
// rolled-back run (helpers in format_compiler_structure.hpp).
void apply_template_structure(CompileRun& run);
void run_structural_stage(CompileRun& run);
void run_post_structural_stages(CompileRun& run);
void report_rolled_back(CompileRun& run);

// format_compiler_template.cpp: template furniture, and the print version
// derived from the finished product (in print mode, after every edit and
// before the delivery gate, which then grades it);
// format_compiler_cover.cpp: the automatic cover rebuild and its guards.
void apply_template_furniture(CompileRun& run);
void make_print_version(CompileRun& run);
void rebuild_cover(CompileRun& run);

// format_compiler_delivery.cpp: front marks, the structure gate, cover page
// units, font names, canonical order, the final delivery validation and the
// user warnings.
void run_delivery_gate(CompileRun& run);
// The gate's user warnings (instruction text, substituted fonts, structural
// failures, residual cleanup, equations, template headers) appended to the
// run's validation, whose level hard structural failures force to FAILED.
void append_user_warnings(CompileRun& run);

// format_compiler_final.cpp: final geometry, table fit, heading parity and
// body replay on the product (before the delivery gate, so the delivered
// file is the graded one), then the final summary.
void run_final_passes(CompileRun& run);
void write_final_summary(CompileRun& run);

}  // namespace detail

}  // namespace vornel::pipeline::format_compiler
