// The compiler's template, cover and final stages in detail: the operations
// of other subsystems they call (bound in one place, replaceable in tests)
// and the helpers their tests exercise directly.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/actions/registry.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/spec/models.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::pipeline::format_compiler::detail {

// The operations of other subsystems that the template, cover and final
// stages call. An empty member is an operation that has not landed in this
// build: the stage that needs it records {"skipped": "not available",
// "service": <name>} under its artifact key and the compile goes on.
struct LateServices {
  using PathOp = std::function<OJson(const fs::path&)>;
  using TwoPathOp = std::function<OJson(const fs::path&, const fs::path&)>;

  // Template header bands: (product, template, render_fn, gate).
  std::function<OJson(const fs::path&, const fs::path&, const std::optional<validation::renderers::RenderCallback>&,
                      bool)>
      inherit_template_headers;
  // The print layout: (input, output, libreoffice_path, force_odd_from_section, ir).
  std::function<OJson(const fs::path&, const fs::path&, const std::string&, int, const ir::models::DocumentIR*)>
      apply_print_layout;

  // Final passes: (product, template).
  TwoPathOp align_section_geometry;
  TwoPathOp apply_section_plan;  // not a dry run
  // Table widths into the text width (the table-fit module's).
  PathOp fit_tables_to_page;
  // (product, template, heading level -> alignment; none when empty).
  std::function<OJson(const fs::path&, const fs::path&, const std::optional<std::map<int, std::string>>&)>
      align_headings_to_template;
  // {"captured", "kept", "dropped_outline"} of the selector's paragraphs
  // without an outline level (strict form: no heading levels).
  std::function<OJson(const fs::path&, const OJson&)> body_targets_without_outline;
  // The paragraph-format action; may store its capture into the params.
  std::function<OJson(const fs::path&, OJson&)> set_paragraph_format;

  // Cover: the template-cover builder (path, params) and the target's zone
  // map ({"cover": [start, end], "statement": [...]}, positions among the
  // body's children).
  actions::registry::ActionHandler build_cover_from_template;
  PathOp cover_target_map;
  // Cover guards.
  std::function<std::vector<std::string>(const fs::path&)> snapshot_cover_ppr;
  std::function<OJson(const fs::path&, const std::vector<std::string>&)> restore_cover_ppr;
  TwoPathOp restore_cover_from_source;  // (target, source)
  PathOp sanitize_heading_outline;
  PathOp relax_cell_nowrap;                 // minimum 20 characters
  TwoPathOp strip_invented_outline_levels;  // (target, source)
  actions::registry::ActionHandler repair_package_invariants;
  // The action that caps tables at their section's text width.
  actions::registry::ActionHandler fit_tables_to_page_action;
};

// The engine's bindings: what has landed, each operation by its module, the
// catalogue actions through their bound handlers.
[[nodiscard]] const LateServices& engine_late_services();
// The run's stand-ins, else the engine's bindings.
[[nodiscard]] const LateServices& services_of(const CompileRun& run);
// Names of the operations empty in `services`, in declaration order.
[[nodiscard]] std::vector<std::string> unavailable_services(const LateServices& services);

// The artifact of a stage whose operation has not landed.
[[nodiscard]] OJson not_available(std::string_view service);
// The product (the current transaction's candidate); none without one.
[[nodiscard]] std::optional<fs::path> product_of(const CompileRun& run);
// Runs `edit` on `target` as a journalled stage of the run's transaction
// when the target is the transaction's candidate and a journal is known;
// otherwise just runs it. Failures of `edit` pass through (the candidate is
// then as it was before the edit).
OJson journalled(const CompileRun& run, const fs::path& target, std::string_view stage,
                 const std::function<OJson()>& edit);
// "<ErrorKind>: <message>", cut to `limit` characters (no cut when 0).
[[nodiscard]] std::string failure_text(const std::exception& error, std::size_t limit = 0);

// --- body line spacing and size from the template ---

// The judge's body line fact of the template: {"line", "line_rule", "n",
// "set", "total", "source"}; none when the template body sets no spacing.
[[nodiscard]] std::optional<OJson> _template_body_line_fact(const fs::path& template_path);
// Re-anchors the body rule's line and line rule; the report says what moved
// or why nothing did.
[[nodiscard]] OJson _align_body_line_with_template(spec::models::FormatSpec& spec, const fs::path& template_path);
// The judge's body size expectation of the template: {"size", "candidates",
// "n", "total", "share", "source"}; none when the judge gives no usable one.
[[nodiscard]] std::optional<OJson> _template_body_size_fact(const fs::path& template_path,
                                                            const OJson& spec_pt = nullptr);
// True when both sizes are given, numeric and within `tol` points.
[[nodiscard]] bool _pt_same(const OJson& a, const OJson& b, double tol = 0.01);
// Re-anchors the body rule's size (and derived appendix/biography body rules
// that still shared it); the report says what moved or why nothing did.
[[nodiscard]] OJson _align_body_size_with_template(spec::models::FormatSpec& spec, const fs::path& template_path);

// --- final passes ---

// Heading level -> alignment from the template heading rules (title rules
// and ids without a numeric level left out); empty when none or on error.
[[nodiscard]] std::map<int, std::string> _spec_heading_jc(const spec::models::FormatSpec* spec);

// --- the automatic cover ---

// Slot key -> value read from the document's cover lines; empty when the
// main part cannot be read.
[[nodiscard]] OJson _extract_cover_slots(const fs::path& source_path);
// Labels (or their aliases) that have no value on the document's first 80
// text lines; every label when the main part cannot be read.
[[nodiscard]] std::vector<std::string> _cover_slots_missing(const fs::path& source_path,
                                                            const std::vector<std::string>& labels);
// [0, position of the first paragraph carrying a section break] among the
// body's children; none without one or when unreadable.
[[nodiscard]] std::optional<std::pair<std::int64_t, std::int64_t>> _front_cover_range(const fs::path& docx_path);
// True when a table lies among the body's children at positions start..end
// (both included); false when unreadable.
[[nodiscard]] bool _cover_range_has_table(const fs::path& docx_path, std::pair<std::int64_t, std::int64_t> range);
// True when the range ends within the document's cover (the cover boundary
// the linter and the judge use); false without a cover or when unreadable.
[[nodiscard]] bool _cover_range_within_cover(const fs::path& docx_path, std::pair<std::int64_t, std::int64_t> range);
// Template slot labels that are still sample text ("XXX", "请输入…").
[[nodiscard]] std::vector<std::string> _placeholder_labels(const std::vector<std::string>& labels);
// The slot key the cover builder fills for a template slot label ("专业" ->
// "专业名称", "论文题目" -> "题目", "Title" -> "英文题目"); none for a label
// it has no key for ("学院").
[[nodiscard]] std::optional<std::string> _slot_key_of(std::string_view label);
// Template slot labels the rebuild cannot fill: no slot key, or no value for
// that key among `slots`.
[[nodiscard]] std::vector<std::string> _unmapped_slot_labels(const std::vector<std::string>& labels,
                                                             const OJson& slots);

}  // namespace vornel::pipeline::format_compiler::detail
