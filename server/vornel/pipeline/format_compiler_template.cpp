// The compiler's template-driven stages: the specification's body line
// spacing and size anchored to what the layout judge measures on the
// template, the template's header bands, and the print version; plus the
// bindings of the operations the late stages call.
#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "base/py.hpp"
#include "base/text.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/actions/new_actions_paragraph.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/pipeline/format_compiler_late.hpp"
#include "vornel/pipeline/print_layout.hpp"
#include "vornel/transaction/executor.hpp"
#include "vornel/validation/layout_fidelity.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace lf = validation::layout_fidelity;
using spec::models::FormatRule;
using spec::models::FormatSpec;

namespace {

constexpr std::string_view BODY_RULE_ID = "rule:tpl.body";
constexpr std::string_view NO_BODY_RULE = "spec 无 rule:tpl.body（模板没有正文样本规则）";
constexpr std::string_view NO_LINE_REASON = "模板正文段落未设行距（判定层按默认样式/无值处理，不改 spec）";
constexpr std::string_view NO_SIZE_REASON =
    "模板正文样本不足/分布过散（判定层退回注解或 N-A），不改 spec，保留 decompiler 取值";

// A catalogue action's bound handler, or an empty function.
actions::registry::ActionHandler catalog_handler(std::string_view name) {
  const auto* bound = actions::catalog::bindings().table(name);
  if (bound == nullptr) return {};
  return bound->handler;
}

// The body rule's expected map; the alignment cannot work on anything else.
OJson& expected_map(FormatRule& rule) {
  if (!rule.expected.is_object()) throw std::invalid_argument("body rule expected is not a map");
  return rule.expected;
}

// Records a copy of the report under structure[key]["aligned"]; the report
// stands whatever happens here.
void record_source(FormatSpec& spec, std::string_view key, const OJson& report) {
  try {
    if (!spec.structure.is_object()) return;
    auto& entry = spec.structure[std::string(key)];
    if (entry.is_null()) entry = OJson::object();
    if (entry.is_object()) entry["aligned"] = report;
  } catch (const std::exception&) {
  }
}

// The template path of a run's alignment, when the alignment applies: a
// template source with a non-empty source that compiled to a spec.
std::optional<fs::path> alignment_template(const CompileRun& run) {
  if (run.spec_source_type == "built_in_spec" || run.spec_source.empty() || !run.result.spec) return std::nullopt;
  return run.template_path.value_or(fs::path(run.spec_source));
}

void run_alignment(CompileRun& run, std::string_view key, OJson (*align)(FormatSpec&, const fs::path&)) {
  const auto tpl = alignment_template(run);
  if (!tpl) return;
  try {
    OJson report = align(*run.result.spec, *tpl);
    if (base::py::truthy(report.value("applied", OJson(false)))) run.result.artifacts[std::string(key)] = report;
  } catch (const std::exception& e) {
    run.result.artifacts[std::string(key)] = OJson{{"applied", false}, {"error", std::string(e.what())}};
  }
}

}  // namespace

// --- bindings ---

const LateServices& engine_late_services() {
  static const LateServices services = [] {
    LateServices s;
    s.apply_print_layout = [](const fs::path& in, const fs::path& out, const std::string& lo, int force_odd,
                              const ir::models::DocumentIR* ir) {
      return print_layout::apply_print_layout(in, out, lo, force_odd, ir);
    };
    s.set_paragraph_format = [](const fs::path& path, OJson& params) {
      return actions::new_actions::set_paragraph_format(path, params);
    };
    // The strict roster: no heading levels, so every paragraph with an
    // outline level is left out.
    s.body_targets_without_outline = [](const fs::path& path, const OJson& selector) {
      return body_targets_without_outline(path, selector);
    };
    // Catalogue actions come in through whatever handler their module bound.
    s.build_cover_from_template = catalog_handler("build_cover_from_template");
    s.repair_package_invariants = catalog_handler("repair_package_invariants");
    s.fit_tables_to_page_action = catalog_handler("fit_tables_to_page");
    // Not landed yet: template header bands (header furniture), section
    // geometry and planning, the table-fit module, heading parity and the
    // cover guards (their subsystems), and the cover module's zone map.
    return s;
  }();
  return services;
}

const LateServices& services_of(const CompileRun& run) {
  return run.late_services != nullptr ? *run.late_services : engine_late_services();
}

std::vector<std::string> unavailable_services(const LateServices& s) {
  std::vector<std::string> out;
  const auto note = [&out](bool bound, const char* name) {
    if (!bound) out.emplace_back(name);
  };
  note(static_cast<bool>(s.inherit_template_headers), "inherit_template_headers");
  note(static_cast<bool>(s.apply_print_layout), "apply_print_layout");
  note(static_cast<bool>(s.align_section_geometry), "align_section_geometry");
  note(static_cast<bool>(s.apply_section_plan), "apply_section_plan");
  note(static_cast<bool>(s.fit_tables_to_page), "fit_tables_to_page");
  note(static_cast<bool>(s.align_headings_to_template), "align_headings_to_template");
  note(static_cast<bool>(s.body_targets_without_outline), "body_targets_without_outline");
  note(static_cast<bool>(s.set_paragraph_format), "set_paragraph_format");
  note(static_cast<bool>(s.build_cover_from_template), "build_cover_from_template");
  note(static_cast<bool>(s.cover_target_map), "cover_target_map");
  note(static_cast<bool>(s.snapshot_cover_ppr), "snapshot_cover_ppr");
  note(static_cast<bool>(s.restore_cover_ppr), "restore_cover_ppr");
  note(static_cast<bool>(s.restore_cover_from_source), "restore_cover_from_source");
  note(static_cast<bool>(s.sanitize_heading_outline), "sanitize_heading_outline");
  note(static_cast<bool>(s.relax_cell_nowrap), "relax_cell_nowrap");
  note(static_cast<bool>(s.strip_invented_outline_levels), "strip_invented_outline_levels");
  note(static_cast<bool>(s.repair_package_invariants), "repair_package_invariants");
  note(static_cast<bool>(s.fit_tables_to_page_action), "fit_tables_to_page_action");
  return out;
}

OJson not_available(std::string_view service) {
  return OJson{{"skipped", "not available"}, {"service", std::string(service)}};
}

std::optional<fs::path> product_of(const CompileRun& run) {
  if (!run.result.transaction || !run.result.transaction->output_path) return std::nullopt;
  if (run.result.transaction->output_path->empty()) return std::nullopt;
  return fs::path(*run.result.transaction->output_path);
}

OJson journalled(const CompileRun& run, const fs::path& target, std::string_view stage,
                 const std::function<OJson()>& edit) {
  const auto& tx = run.result.transaction;
  const auto product = product_of(run);
  if (tx && tx->journal_path && !tx->journal_path->empty() && product && *product == target) {
    return transaction::executor::run_journalled_stage(*tx->journal_path, target, stage, edit);
  }
  return edit();
}

std::string failure_text(const std::exception& error, std::size_t limit) {
  std::string text = actions::registry::error_kind(error) + ": " + error.what();
  return limit == 0 ? text : base::text::cp_prefix(text, limit);
}

// --- body line spacing ---

std::optional<OJson> _template_body_line_fact(const fs::path& template_path) {
  const auto doc = lf::_load_docx(template_path);
  const auto fact = lf::line_spacing_fact(doc);
  if (!fact.line) return std::nullopt;
  const std::string rule = fact.rule.value_or("");
  return OJson{{"line", *fact.line},  {"line_rule", rule.empty() ? std::string("auto") : rule},
               {"n", fact.n},         {"set", fact.set},
               {"total", fact.total}, {"source", fact.source}};
}

OJson _align_body_line_with_template(FormatSpec& spec, const fs::path& template_path) {
  OJson report{{"applied", false}};
  std::optional<OJson> fact;
  try {
    fact = _template_body_line_fact(template_path);
  } catch (const std::exception& e) {
    report["error"] = failure_text(e, 200);
    return report;
  }
  if (!fact) {
    report["reason"] = NO_LINE_REASON;
    return report;
  }
  FormatRule* rule = spec.rule_by_id(BODY_RULE_ID);
  if (rule == nullptr) {
    report["reason"] = NO_BODY_RULE;
    return report;
  }
  OJson& expected = expected_map(*rule);
  const std::string before =
      base::py::str(expected.value("line", OJson())) + "/" + base::py::str(expected.value("line_rule", OJson()));
  expected["line"] = (*fact)["line"];
  expected["line_rule"] = (*fact)["line_rule"];
  expected.erase("line_spacing");
  report["applied"] = true;
  report["before"] = before;
  report["after"] = base::py::str((*fact)["line"]) + "/" + base::py::str((*fact)["line_rule"]);
  for (const char* key : {"n", "set", "total", "source"}) report[key] = (*fact)[key];
  record_source(spec, "body_line_source", report);
  return report;
}

// --- body size ---

std::optional<OJson> _template_body_size_fact(const fs::path& template_path, const OJson& spec_pt) {
  const auto doc = lf::_load_docx(template_path);
  const auto rows = lf::document_paragraphs(doc);
  // Form labels stay in: this is the sampling of the judge's main body size item.
  const auto samples = lf::body_text_paragraphs(rows, false);
  const auto mode = lf::_template_mode(samples, "sz");
  if (mode.total < lf::TEMPLATE_MODE_MIN_SAMPLES) return std::nullopt;
  const auto expectation = lf::_body_size_expectation(samples, spec_pt);
  if (expectation.forced == lf::NA || !expectation.candidates || expectation.candidates->empty()) {
    return std::nullopt;
  }
  OJson candidates = OJson::array();
  for (const double c : *expectation.candidates) candidates.push_back(c);
  return OJson{{"size", expectation.candidates->front()},
               {"candidates", candidates},
               {"n", mode.n},
               {"total", mode.total},
               {"share", mode.share},
               {"source", expectation.src}};
}

bool _pt_same(const OJson& a, const OJson& b, double tol) {
  const auto as_float = [](const OJson& v) -> std::optional<double> {
    if (v.is_number() || v.is_boolean()) return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
    if (v.is_string()) return base::py::parse_float(v.get<std::string>());
    return std::nullopt;
  };
  const auto x = as_float(a);
  const auto y = as_float(b);
  if (!x || !y) return false;
  return std::abs(*x - *y) <= tol;
}

OJson _align_body_size_with_template(FormatSpec& spec, const fs::path& template_path) {
  OJson report{{"applied", false}};
  FormatRule* rule = spec.rule_by_id(BODY_RULE_ID);
  if (rule == nullptr) {
    report["reason"] = NO_BODY_RULE;
    return report;
  }
  OJson& expected = expected_map(*rule);
  const OJson before = expected.value("font_size_pt", OJson());
  std::optional<OJson> fact;
  try {
    fact = _template_body_size_fact(template_path, before);
  } catch (const std::exception& e) {
    report["error"] = failure_text(e, 200);
    return report;
  }
  if (!fact) {
    report["reason"] = NO_SIZE_REASON;
    return report;
  }
  const OJson after = (*fact)["size"];
  expected["font_size_pt"] = after;
  // Appendix and biography body rules the decompiler copied from the body
  // rule follow it while they still carry its old size.
  std::vector<std::string> propagated;
  for (auto& other : spec.rules) {
    if (&other == rule) continue;
    const OJson role = other.selector.is_object() ? other.selector.value("semantic_role", OJson()) : OJson();
    const std::string role_text = role.is_null() ? std::string() : base::py::str(role);
    if (role_text != "appendix_body" && role_text != "bio_body") continue;
    if (!other.expected.is_object() || !_pt_same(other.expected.value("font_size_pt", OJson()), before)) continue;
    other.expected["font_size_pt"] = after;
    propagated.push_back(role_text);
  }
  std::sort(propagated.begin(), propagated.end());
  report["applied"] = true;
  report["before"] = before;
  report["after"] = after;
  report["candidates"] = (*fact)["candidates"];
  report["n"] = (*fact)["n"];
  report["total"] = (*fact)["total"];
  report["share"] = base::py::round((*fact)["share"].get<double>(), 3);
  report["source"] = (*fact)["source"];
  report["propagated"] = propagated;
  record_source(spec, "body_size_source", report);
  return report;
}

void align_body_line_spacing(CompileRun& run) {
  run_alignment(run, "body_line_aligned", &_align_body_line_with_template);
}

void align_body_size(CompileRun& run) { run_alignment(run, "body_size_aligned", &_align_body_size_with_template); }

// --- template furniture and the print version ---

void apply_template_furniture(CompileRun& run) {
  const auto product = product_of(run);
  if (!product) return;
  if (!run.validation_target) run.validation_target = *product;
  if (run.spec_source.empty()) return;
  const fs::path tpl(run.spec_source);
  std::error_code ec;
  if (base::text::lower(tpl.extension().string()) != ".docx" || !fs::is_regular_file(tpl, ec)) return;
  const auto& services = services_of(run);
  if (!services.inherit_template_headers) {
    run.result.artifacts["template_furniture"] = not_available("inherit_template_headers");
    return;
  }
  const fs::path target = *run.validation_target;
  try {
    run.result.artifacts["template_furniture"] = journalled(run, target, "template_furniture", [&] {
      return services.inherit_template_headers(target, tpl, run.options.word_render_callback, true);
    });
  } catch (const std::exception& e) {
    run.result.artifacts["template_furniture"] = OJson{{"error", std::string(e.what())}};
  }
}

void make_print_version(CompileRun& run) {
  if (!run.options.print_mode) return;
  const auto product = product_of(run);
  if (!product) return;
  const auto& services = services_of(run);
  if (!services.apply_print_layout) throw std::logic_error("print layout not available");
  const fs::path source = run.prepared_source.empty() ? run.input_path : run.prepared_source;
  const fs::path folder = run.workdir.empty() ? product->parent_path() : run.workdir;
  const fs::path print_path = folder / (source.stem().string() + "-print.docx");
  const std::string lo = run.options.libreoffice_path.value_or("");
  const ir::models::DocumentIR* ir = run.result.ir ? &*run.result.ir : nullptr;
  // The print version is a copy of the finished product; the product itself
  // is left as it is.
  (void)services.apply_print_layout(*product, print_path, lo, static_cast<int>(run.options.force_odd_from_section), ir);
  run.validation_target = print_path;
  run.result.artifacts["print_output"] = print_path.string();
}

}  // namespace vornel::pipeline::format_compiler::detail
