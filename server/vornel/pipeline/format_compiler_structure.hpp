// The compiler's stages between the main transaction and the template
// furniture: template styles, title page and section structure; the fixed
// list of structural repairs run as a second plan in the same transaction;
// the authorisation of content changes and the post-structural stages; the
// FAILED report of a rolled-back run. The services they call are gathered in
// one record so that a build without some of them still compiles documents
// (the stage then records that the service is not available).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vornel/actions/registry.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::pipeline::format_compiler::detail {

// The reason recorded for a step or service this build has no handler for.
inline constexpr std::string_view NOT_AVAILABLE = "not available";

// A service the stage needs is missing from this build; its guard records
// "<service>: not available" in the stage's artifact.
class ServiceUnavailable : public std::runtime_error {
 public:
  explicit ServiceUnavailable(std::string_view service)
      : std::runtime_error(std::string(service) + ": " + std::string(NOT_AVAILABLE)) {}
};

// An edit of the product at a path with a parameter record; returns the
// action's result record.
using DocService = std::function<OJson(const fs::path&, const OJson&)>;

// What these stages call on other subsystems. An empty member is a service
// this build does not have.
struct StructureServices {
  // Clones the template's named styles into the product (target, template, spec).
  std::function<OJson(const fs::path&, const fs::path&, const spec::models::FormatSpec*)> wire_template_styles;
  DocService ensure_title_pg_flag;
  // The template's section plan for the product (document, template, dry run).
  std::function<OJson(const fs::path&, const fs::path&, bool)> apply_section_plan;
  // The template footer's page-number size in points; none without evidence.
  std::function<std::optional<double>(const fs::path&)> footer_page_size_pt;
  // Front-matter roles whose numbering marks are superscript in the template.
  std::function<std::vector<std::string>(const fs::path&)> front_mark_roles_in_document;
  DocService extract_caption_textboxes;
  DocService bind_caption_objects;
  DocService mark_continued_tables;
  DocService style_toc_title;
  DocService link_section_references;
  DocService align_data_table_columns;
  DocService link_chapter_references;
  DocService fit_tables_to_page;
  // Splits tables that run over a page into continued tables (path, label).
  std::function<OJson(const fs::path&, const std::string&)> apply_continuation_splits;
  std::function<OJson(const fs::path&)> drop_orphan_embeddings;
  // "续表" for thesis and journal templates, else empty.
  std::function<std::string(const fs::path&)> continued_label_for;
};

// The engine's services: those built into the engine, and the catalogue
// actions among them through the handlers `registry` has (none when null).
[[nodiscard]] StructureServices engine_structure_services(const actions::registry::ActionRegistry* registry);

// The run's services: its own record when set, else the engine's.
[[nodiscard]] StructureServices structure_services_of(const CompileRun& run);

// Runs an edit of the product as a journalled stage of the run's transaction
// (directly when the transaction keeps no journal) and returns its record.
// An edit that throws leaves the product as it was and rethrows.
OJson run_product_stage(const CompileRun& run, std::string_view stage, const std::function<OJson()>& edit);

// ---- template structure ----------------------------------------------------

// The headings at which a section may start, in document order: records
// {"heading": text without white space, "role": "front" | "body" | "back"}.
// Only the first chapter heading counts; a text is taken once; texts longer
// than 40 characters or ending in a digit (contents lines) never count.
// Empty for an unreadable package.
[[nodiscard]] OJson detect_role_boundaries(const fs::path& path);
// The number of sections of the main part, counted as the engine counts
// them (paragraph marks' and the body's own w:sectPr; nothing under
// w:sectPrChange). Throws when the package or its main part cannot be read.
[[nodiscard]] std::int64_t doc_section_count(const fs::path& path);

// ---- structural stage ------------------------------------------------------

// The footer page-number properties: jc and fonts of the first footer
// paragraph whose run signatures mention PAGE, and font_size_pt only from
// the measured template size; empty when neither gives anything.
[[nodiscard]] OJson footer_page_number_props(const OJson& hf_parts, std::optional<double> template_size_pt);
// The template footer's page-number size for a .docx source; none otherwise
// or when it cannot be measured. Never throws.
[[nodiscard]] std::optional<double> template_footer_page_size_pt(const StructureServices& services,
                                                                 std::string_view spec_source);
// The template's superscript front-mark roles for .docx sources; empty for
// built-in packs and on any failure. Never throws.
[[nodiscard]] std::vector<std::string> template_front_mark_roles(const StructureServices& services,
                                                                 std::string_view spec_source_type,
                                                                 std::string_view spec_source);
// Appends the structural steps after those the template-structure stage
// started, in their fixed order, by the run's switches and parameters.
void append_structural_steps(CompileRun& run);
// Folds one result record of an action into the structural summary: the
// first record stays, except that the header/footer counters keep the
// largest value any run reached.
void merge_summary_entry(OJson& summary, const std::string& action, const OJson& info);

// ---- post-structural stages ------------------------------------------------

// Appends to the run's authorised content changes the content-changing
// actions the structural summary shows as having changed something, then
// removes repeats keeping the first of each.
void authorize_content_changes(CompileRun& run);
// The specification's continued-table label; empty when it has none.
[[nodiscard]] std::string spec_continued_label(const CompileRun& run);

}  // namespace vornel::pipeline::format_compiler::detail
