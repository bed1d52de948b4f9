// The structural repairs: whole-part fixes (headers and footers, contents,
// footnotes, captions, tables, equations, sections) that lint and planning
// cannot see paragraph by paragraph. They run as a second plan on the
// product, in the main transaction's journal, and their summary feeds the
// content-change authorisation and the delivery gate.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/pipeline/format_compiler_structure.hpp"
#include "vornel/planner/models.hpp"
#include "vornel/transaction/executor.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

using planner::models::RepairAction;
using planner::models::RepairPlan;

constexpr std::string_view STRUCTURAL_SOURCE = "结构修复段（compile 显式）";

// The value of `key`, or null when absent.
OJson value_of(const OJson& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? OJson() : *it;
}

// The value when truthy, else `fallback`.
OJson or_empty(const OJson& params, std::string_view key, OJson fallback) {
  OJson v = value_of(params, key);
  return base::py::truthy(v) ? v : std::move(fallback);
}

bool nonempty_record(const OJson& v) { return v.is_object() && !v.empty(); }

// The first rule governing `role`; null when none does.
const spec::models::FormatRule* first_rule_for(const spec::models::FormatSpec* spec, std::string_view role) {
  if (spec == nullptr) return nullptr;
  for (const auto& rule : spec->rules) {
    const OJson r = value_of(rule.selector, "semantic_role");
    if (r.is_string() && r.get<std::string>() == role) return &rule;
  }
  return nullptr;
}

}  // namespace

// ---- template helpers ------------------------------------------------------

OJson footer_page_number_props(const OJson& hf_parts, std::optional<double> template_size_pt) {
  OJson out = OJson::object();
  if (hf_parts.is_array()) {
    for (const OJson& part : hf_parts) {
      if (!part.is_object()) continue;
      const OJson kind = value_of(part, "kind");
      if (!kind.is_string() || kind.get<std::string>() != "footer") continue;
      const OJson paragraphs = value_of(part, "paragraphs");
      if (paragraphs.is_array()) {
        for (const OJson& para : paragraphs) {
          const OJson sig = value_of(para, "run_sig");
          std::vector<std::string> texts;
          if (sig.is_array()) {
            for (const OJson& s : sig) texts.push_back(base::py::str(s));
          }
          if (!base::text::contains(base::text::join(texts, " "), "PAGE")) continue;
          for (const char* key : {"jc", "font_ascii", "font_eastasia"}) {
            const OJson v = value_of(para, key);
            if (!v.is_null()) out[key] = v;
          }
          break;
        }
      }
      if (!out.empty()) break;
    }
  }
  // The size comes only from the measured template footer; no constant
  // stands in for a size the template does not show.
  if (template_size_pt) out["font_size_pt"] = *template_size_pt;
  return out;
}

std::optional<double> template_footer_page_size_pt(const StructureServices& services, std::string_view spec_source) {
  if (spec_source.empty() || !base::text::ends_with(base::text::lower(spec_source), ".docx")) return std::nullopt;
  if (!services.footer_page_size_pt) return std::nullopt;
  try {
    return services.footer_page_size_pt(fs::path(std::string(spec_source)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> template_front_mark_roles(const StructureServices& services,
                                                   std::string_view spec_source_type, std::string_view spec_source) {
  if (spec_source.empty()) return {};
  // Built-in packs have no sample paragraphs, so no marks are invented for them.
  const bool docx = base::text::contains(base::text::lower(spec_source_type), "docx") ||
                    base::text::ends_with(base::text::lower(spec_source), ".docx");
  if (!docx || !services.front_mark_roles_in_document) return {};
  try {
    return services.front_mark_roles_in_document(fs::path(std::string(spec_source)));
  } catch (const std::exception&) {
    return {};
  }
}

// ---- the list of steps -----------------------------------------------------

void append_structural_steps(CompileRun& run) {
  const OJson& sp = run.structural_params;
  const CompileOptions& opt = run.options;
  const spec::models::FormatSpec* spec = run.result.spec ? &*run.result.spec : nullptr;
  auto& steps = run.structural_steps;
  const auto add = [&steps](std::string name, OJson params = OJson::object()) {
    steps.emplace_back(std::move(name), std::move(params));
  };

  const OJson hf_parts = or_empty(sp, "header_footer_parts", OJson::array());
  const OJson slots = or_empty(sp, "hf_bound_slots", OJson::array());
  const OJson toc = or_empty(sp, "toc", OJson::object());
  const bool toc_on = opt.format_toc_entries && nonempty_record(toc);
  const auto front_roles = template_front_mark_roles(structure_services_of(run), run.spec_source_type, run.spec_source);
  const bool display_equation_rule = first_rule_for(spec, "equation_display") != nullptr;
  OJson drop_cap = OJson::object();
  if (const auto* rule = first_rule_for(spec, "drop_cap"); rule != nullptr && rule->expected.is_object()) {
    drop_cap = rule->expected;
  }
  bool even_slots = false;
  for (const OJson& slot : slots) even_slots = even_slots || base::text::contains(base::py::str(slot), "even");
  const OJson footer_props = footer_page_number_props(hf_parts, run.template_footer_size_pt);
  const OJson caption = or_empty(sp, "caption", OJson::object());
  const OJson equation = or_empty(sp, "equation", OJson::object());
  const auto header_footer_step = [&] {
    if (!hf_parts.empty()) {
      add("apply_template_header_footer",
          {{"template_parts", hf_parts}, {"template_slots", slots}, {"create_missing", true}});
    }
  };
  const auto toc_steps = [&] {
    if (!toc_on) return;
    add("format_toc_entries", {{"toc", toc}});
    add("ensure_toc_tab_stops", {{"toc", toc}});
  };

  if (opt.normalize_footer_parts) add("normalize_footer_parts");
  header_footer_step();
  {
    OJson p = {{"format", "{PAGE}"}, {"alignment", "center"}, {"skip_first", true}};
    if (run.template_footer_size_pt) p["size_pt"] = *run.template_footer_size_pt;
    add("ensure_footer_parts", std::move(p));
  }
  if (opt.repair_section_headers) {
    const OJson roman = value_of(sp, "front_matter_roman");
    add("repair_section_references", {{"header_format", or_empty(sp, "header_format", OJson::object())},
                                      {"sections", or_empty(sp, "sections", OJson::array())},
                                      {"front_matter_roman", roman.is_null() ? OJson(false) : roman},
                                      {"identity_headers", or_empty(sp, "identity_headers", OJson::array())},
                                      {"body_headers", or_empty(sp, "body_headers", OJson::object())}});
  }
  toc_steps();
  if (const OJson fn = value_of(sp, "footnote"); nonempty_record(fn)) add("format_footnotes", {{"footnote", fn}});
  if (const OJson restart = value_of(sp, "footnote_restart"); base::py::truthy(restart)) {
    add("set_footnote_numbering", {{"restart", restart}});
  }
  add("ensure_heading_outline");
  if (!front_roles.empty()) add("superscript_front_marks", {{"roles", front_roles}});
  add("remove_blank_lines_before_headings");
  if (toc_on) {
    add("insert_toc_if_missing",
        {{"enabled", true}, {"toc", toc}, {"toc_title", or_empty(sp, "toc_title", OJson::object())}});
  }
  toc_steps();
  add("insert_equation_chapter_breaks");
  if (toc_on) {
    add("update_toc_entries");
    add("ensure_toc_field");
  }
  {
    OJson p = OJson::object();
    if (const OJson words = value_of(sp, "section_break_words"); !words.is_null()) p["section_break_words"] = words;
    add("ensure_section_page_breaks", std::move(p));
  }
  header_footer_step();
  add("ensure_update_fields");
  if (opt.format_captions) {
    add("format_caption_fonts", {{"caption", caption}, {"equation", equation}});
    add("format_caption_numbers", {{"caption", caption}});
    const OJson style = value_of(caption, "table_number_style");
    if (style.is_string() && style.get<std::string>() == "roman") add("set_table_caption_numbering", {{"style", "roman"}});
    add("normalize_table_caption_block");
  }
  add("create_caption_cross_refs");
  if (const OJson refs = value_of(sp, "refs"); nonempty_record(refs)) add("format_references", {{"refs", refs}});
  if (opt.format_table_cells) {
    add("apply_section_columns", {{"body_cols", or_empty(sp, "body_cols", OJson::object())},
                                  {"front_cols", or_empty(sp, "front_cols", OJson::object())},
                                  {"identity_headers", or_empty(sp, "identity_headers", OJson::array())},
                                  {"body_section_anchor", or_empty(sp, "body_section_anchor", "")},
                                  {"body_section_anchor_kind", or_empty(sp, "body_section_anchor_kind", "")},
                                  {"front_tokens", or_empty(sp, "front_tokens", OJson::array())},
                                  {"section_plan", or_empty(sp, "section_plan", OJson::array())}});
    add("fit_tables_to_page");
    add("fit_tables_to_page");
    add("normalize_table_widths", {{"table_width", or_empty(sp, "table_width", OJson::object())}});
    add("format_table_cells", {{"table_cells", or_empty(sp, "table_cells", OJson::object())}});
    add("apply_table_borders", {{"table_borders", or_empty(sp, "table_borders", OJson::object())}});
    add("keep_table_together");
    add("center_form_table_cells");
  }
  {
    OJson p = OJson::object();
    if (const OJson size = value_of(equation, "font_size_pt"); base::py::truthy(size)) p["font_size_pt"] = size;
    add("toggle_tex_equations", std::move(p));
  }
  if (display_equation_rule) {
    add("normalize_equation_paragraphs", {{"center", false},
                                          {"fonts", false},
                                          {"line_spacing", false},
                                          {"fit_width", false},
                                          {"number_tab", true}});
  } else {
    add("normalize_equation_paragraphs");
  }
  if (base::py::truthy(value_of(drop_cap, "drop_cap"))) {
    add("apply_drop_cap", {{"properties", drop_cap}, {"layout", or_empty(sp, "drop_cap_layout", OJson::object())}});
  }
  add("fit_media_to_page");
  add("normalize_figure_block", {{"figure_width", or_empty(sp, "figure_width", OJson::object())}});
  add("normalize_cjk_punctuation");
  add("refresh_page_fields");
  add("polish_toc_entries");
  header_footer_step();
  add("split_section_parts");
  add("strip_cover_header_text");
  add("normalize_front_matter");
  if (!footer_props.empty()) add("format_footers", {{"properties", footer_props}});
  if (even_slots) add("set_even_odd_headers_flag", {{"enabled", true}});
  add("reconcile_numbering_refs", {{"template", run.spec_source}});
  add("suppress_duplicate_heading_numbers");
  add("clear_table_cell_outline");
  add("ensure_toc_section_break");
}

// ---- the summary -----------------------------------------------------------

void merge_summary_entry(OJson& summary, const std::string& action, const OJson& info) {
  const auto it = summary.find(action);
  if (it == summary.end()) {
    summary[action] = info;
    return;
  }
  if (!it->is_object() || !info.is_object()) return;
  // Three runs of the header/footer step report the largest counts any reached.
  OJson merged = *it;
  for (const char* key : {"parts_created", "refs_bound", "parts_formatted"}) {
    const OJson a = value_of(*it, key);
    const OJson b = value_of(info, key);
    const auto ia = base::py::truthy(a) ? base::py::to_int(a) : std::optional<std::int64_t>(0);
    const auto ib = base::py::truthy(b) ? base::py::to_int(b) : std::optional<std::int64_t>(0);
    if (ia && ib) {
      merged[key] = std::max(*ia, *ib);
    } else {
      merged[key] = info.contains(key) ? b : a;
    }
  }
  *it = std::move(merged);
}

// ---- the stage -------------------------------------------------------------

void run_structural_stage(CompileRun& run) {
  (void)run_registry(run);
  const StructureServices svc = structure_services_of(run);
  OJson& art = run.result.artifacts;

  if (run.applied() && run.output_path()) {
    const fs::path product = *run.output_path();
    append_structural_steps(run);

    // Captions in text boxes first, so that the caption steps see them.
    if (run.options.format_captions) {
      try {
        if (!svc.extract_caption_textboxes) throw ServiceUnavailable("extract_caption_textboxes");
        const OJson record = run_product_stage(run, "extract_caption_textboxes", [&] {
          return svc.extract_caption_textboxes(product, OJson{{"apply", true}});
        });
        art["caption_extraction"] = record;
        if (record.is_object() && base::py::truthy(value_of(record, "changed"))) {
          run.authorized_content_actions.emplace_back("extract_textbox_captions");
        }
      } catch (const std::exception& e) {
        art["caption_extraction"] = {{"error", e.what()}};
      }
    }

    // The plan: steps without a handler in this build are reported, not run,
    // so a missing action never rolls back the user's whole transaction.
    const auto& registry = run_registry(run);
    const auto main_tx = *run.result.transaction;
    RepairPlan post_plan;
    post_plan.plan_id = (run.result.plan ? run.result.plan->plan_id : std::string()) + "#structural";
    run.structural_unavailable.clear();
    for (const auto& [name, params] : run.structural_steps) {
      if (!registry.handler(name)) {
        auto& missing = run.structural_unavailable;
        if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
        continue;
      }
      RepairAction action;
      action.action = name;
      action.params = params;
      action.risk = "R1";
      action.source = std::string(STRUCTURAL_SOURCE);
      post_plan.actions.push_back(std::move(action));
    }
    const fs::path journal_path(main_tx.journal_path.value_or(""));
    const fs::path workdir = run.workdir.empty() ? product.parent_path() : run.workdir;
    const fs::path source = run.prepared_source.empty() ? run.input_path : run.prepared_source;
    transaction::executor::TransactionExecutor executor(registry, workdir);
    const auto post_result = executor.execute_post_actions(post_plan, source, main_tx.transaction_id, product,
                                                           fs::path(main_tx.backup_path.value_or("")), journal_path);
    run.result.transaction = post_result;

    // The summary: this plan's results, then the main plan's journal rows.
    OJson summary = OJson::object();
    for (const OJson& row : post_result.action_results) {
      OJson info = value_of(row, "info");
      if (!base::py::truthy(info)) info = {{"changed", true}};
      merge_summary_entry(summary, base::py::str(value_of(row, "action")), info);
    }
    const OJson journal = base::json::parse(base::files::read_file(journal_path));
    const OJson rows = value_of(journal, "actions");
    std::vector<OJson> failed;
    if (rows.is_array()) {
      for (const OJson& row : rows) {
        // Stages that edit the product directly keep their outcome in their
        // own artifacts; this summary is the plans' actions.
        const OJson phase = value_of(row, "phase");
        if (phase.is_string() && phase.get<std::string>() == "stage") continue;
        const OJson action = value_of(row, "action");
        const std::string name = action.is_string() ? action.get<std::string>() : std::string();
        const OJson info = value_of(row, "info");
        if (!name.empty() && !summary.contains(name) && !info.is_null()) summary[name] = info;
        const OJson status = value_of(row, "status");
        if (status.is_string() && status.get<std::string>() == "failed") failed.push_back(row);
      }
    }
    OJson failed_actions = OJson::array();
    for (const OJson& row : failed) {
      const OJson error = value_of(row, "error");
      failed_actions.push_back({{"action", value_of(row, "action")}, {"error", error}});
    }
    // A step the build cannot run yet is reported as failed, but it is no
    // failure of the document: it stays out of the rows the delivery gate
    // grades.
    for (const auto& name : run.structural_unavailable) {
      failed_actions.push_back({{"action", name}, {"error", NOT_AVAILABLE}});
    }
    if (!failed.empty()) run.structural_failures = std::move(failed);
    if (!failed_actions.empty()) summary["failed_actions"] = std::move(failed_actions);
    art["structural_fixes"] = std::move(summary);
  }

  // Caption binding, also when the stage above had nothing to run.
  if (run.applied() && run.output_path() && run.options.format_captions) {
    const fs::path product = *run.output_path();
    try {
      if (!svc.bind_caption_objects) throw ServiceUnavailable("bind_caption_objects");
      art["caption_binding"] = run_product_stage(
          run, "bind_caption_objects", [&] { return svc.bind_caption_objects(product, OJson{{"apply", true}}); });
    } catch (const std::exception& e) {
      art["caption_binding"] = {{"error", e.what()}};
    }
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
