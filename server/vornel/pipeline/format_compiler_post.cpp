// After the structural repairs: which content changes of the run count as
// authorised, the stages that touch tables, references, the contents title
// and leftover embeddings, and the FAILED report of a rolled-back run.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/pipeline/format_compiler_structure.hpp"
#include "vornel/validation/delivery.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

// Result keys that show an action really changed the document's content.
constexpr std::array<std::string_view, 7> CHANGE_KEYS = {
    "changed", "converted", "added", "numbered", "renumbered", "display_converted", "inline_converted"};

OJson value_of(const OJson& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? OJson() : *it;
}

std::int64_t count_of(const OJson& record, std::string_view key) {
  const OJson v = value_of(record, key);
  if (!base::py::truthy(v)) return 0;
  return base::py::to_int(v).value_or(0);
}

void dedupe_keep_first(std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (auto& n : names) {
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  names = std::move(out);
}

bool renderer_at_hand(const CompileRun& run) {
  const auto& o = run.options;
  return (o.word_render_callback.has_value() && static_cast<bool>(*o.word_render_callback)) ||
         (o.libreoffice_path.has_value() && !o.libreoffice_path->empty()) || o.print_mode;
}

// The label for the continuation splits: the specification's own, else the
// one the template's document family implies.
std::string split_label(const CompileRun& run, const StructureServices& svc) {
  std::string label = spec_continued_label(run);
  if (!label.empty() || !svc.continued_label_for) return label;
  try {
    return svc.continued_label_for(fs::path(run.spec_source));
  } catch (const std::exception&) {
    return {};
  }
}

void run_continuation_splits(CompileRun& run, const StructureServices& svc, const fs::path& product) {
  OJson& art = run.result.artifacts;
  if (!renderer_at_hand(run)) return;
  const std::string label = split_label(run, svc);
  if (label.empty()) return;
  try {
    if (!svc.apply_continuation_splits) throw ServiceUnavailable("apply_continuation_splits");
    const OJson record = run_product_stage(run, "apply_continuation_splits",
                                           [&] { return svc.apply_continuation_splits(product, label); });
    art["continued_split"] = record;
    if (!art.contains("structural_fixes") || !art["structural_fixes"].is_object()) {
      art["structural_fixes"] = OJson::object();
    }
    const std::int64_t split = count_of(record, "tables_split");
    art["structural_fixes"]["apply_continuation_splits"] = {
        {"changed", base::py::truthy(value_of(record, "changed")) || split != 0}, {"split_count", split}};
  } catch (const std::exception& e) {
    art["continued_split"] = {{"error", e.what()}};
  }
}

}  // namespace

std::string spec_continued_label(const CompileRun& run) {
  if (!run.result.spec) return {};
  const OJson v = value_of(run.result.spec->structure, "table_continued_label");
  return v.is_string() ? v.get<std::string>() : std::string();
}

void authorize_content_changes(CompileRun& run) {
  const OJson summary = value_of(run.result.artifacts, "structural_fixes");
  // The catalogue's set is ordered by name, which is code-point order here.
  for (const std::string& name : actions::catalog::CONTENT_CHANGE_ACTIONS()) {
    const OJson entry = value_of(summary, name);
    const bool changed = std::any_of(CHANGE_KEYS.begin(), CHANGE_KEYS.end(),
                                     [&](std::string_view key) { return base::py::truthy(value_of(entry, key)); });
    if (changed) run.authorized_content_actions.push_back(name);
  }
  const OJson tex = value_of(summary, "toggle_tex_equations");
  if (count_of(tex, "display_converted") + count_of(tex, "inline_converted") != 0) {
    run.authorized_content_actions.emplace_back("toggle_tex_equations");
  }
  dedupe_keep_first(run.authorized_content_actions);
}

void run_post_structural_stages(CompileRun& run) {
  authorize_content_changes(run);
  const auto product = run.output_path();
  if (!run.applied() || !product) return;
  (void)run_registry(run);
  const StructureServices svc = structure_services_of(run);
  OJson& art = run.result.artifacts;

  // Each stage edits the product in place, journalled, and records its own
  // failure without stopping the others.
  const auto stage = [&](const char* key, const char* action, const DocService& fn, const OJson& params) {
    try {
      if (!fn) throw ServiceUnavailable(action);
      art[key] = run_product_stage(run, action, [&] { return fn(*product, params); });
    } catch (const std::exception& e) {
      art[key] = {{"error", e.what()}};
    }
  };
  stage("continued_tables", "mark_continued_tables", svc.mark_continued_tables,
        {{"label", spec_continued_label(run)}});
  stage("toc_title_style", "style_toc_title", svc.style_toc_title, OJson::object());
  // Report only: the section and clause mentions are listed, never linked.
  stage("section_refs", "link_section_references", svc.link_section_references, {{"apply", false}});
  stage("data_table_align", "align_data_table_columns", svc.align_data_table_columns, OJson::object());
  stage("chapter_refs", "link_chapter_references", svc.link_chapter_references, {{"apply", true}});
  stage("final_table_fit", "fit_tables_to_page", svc.fit_tables_to_page, OJson::object());
  run_continuation_splits(run, svc, *product);
  stage("package_cleanup", "drop_orphan_embeddings",
        svc.drop_orphan_embeddings ? DocService([&](const fs::path& p, const OJson&) { return svc.drop_orphan_embeddings(p); })
                                   : DocService(),
        OJson::object());

  // Splits the action reverted, and a failed split, authorise nothing.
  const OJson split = value_of(art, "continued_split");
  if (base::py::truthy(value_of(split, "changed")) || count_of(split, "tables_split") != 0) {
    run.authorized_content_actions.emplace_back("apply_continuation_splits");
    dedupe_keep_first(run.authorized_content_actions);
  }
}

void report_rolled_back(CompileRun& run) {
  if (run.applied()) return;
  std::string reason;
  if (run.result.transaction) {
    for (const OJson& row : run.result.transaction->action_results) {
      if (base::py::str(value_of(row, "status")) == "ok") continue;
      const OJson error = value_of(row, "error");
      const OJson skipped = value_of(row, "skipped");
      reason = base::py::str(value_of(row, "action")) + "（#" + base::py::str(value_of(row, "index")) + "）：";
      if (base::py::truthy(error)) {
        reason += base::py::str(error);
      } else if (base::py::truthy(skipped)) {
        reason += base::py::str(skipped);
      }
      reason = base::text::cp_prefix(reason, 300);
      break;
    }
  }
  validation::delivery::DeliveryReport report;
  report.input_path = (run.prepared_source.empty() ? run.input_path : run.prepared_source).string();
  report.level = "FAILED";
  report.passed = false;
  report.hard_errors = {reason.empty() ? std::string("transaction rolled back")
                                       : "transaction rolled back：" + reason};
  run.result.validation = std::move(report);
}

}  // namespace vornel::pipeline::format_compiler::detail
