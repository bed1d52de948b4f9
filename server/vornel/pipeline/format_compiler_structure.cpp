// Template styles, title page and section structure of the product after the
// main transaction; the services the structure stages share.
#include "vornel/pipeline/format_compiler_structure.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/actions/package_cleanup.hpp"
#include "vornel/spec/structure.hpp"
#include "vornel/transaction/executor.hpp"
#include "vornel/validation/doc_family.hpp"
#include "vornel/validation/layout_fidelity.hpp"

namespace vornel::pipeline::format_compiler::detail {

namespace {

namespace xml = base::xml;

constexpr std::string_view DOCUMENT_PART = "word/document.xml";

// Exact heading texts that open a front-matter or back-matter section.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> ROLE_HEADINGS = {{
    {"原创性声明", "front"},
    {"郑重声明", "front"},
    {"学位论文原创性声明", "front"},
    {"摘要", "front"},
    {"Abstract", "front"},
    {"ABSTRACT", "front"},
    {"目录", "front"},
    {"参考文献", "back"},
    {"References", "back"},
    {"REFERENCES", "back"},
    {"致谢", "back"},
    {"附录", "back"},
}};

const base::regex::Regex& chapter_re() {
  static const base::regex::Regex re("^第\\s*[0-9一二三四五六七八九十]+\\s*章");
  return re;
}

std::string_view role_of(std::string_view text) {
  for (const auto& [heading, role] : ROLE_HEADINGS) {
    if (heading == text) return role;
  }
  return {};
}

xml::Document read_main_part(const fs::path& path) {
  const auto archive = base::zip::Archive::open(path);
  const auto bytes = archive.read(DOCUMENT_PART);
  if (!bytes) throw std::runtime_error("word/document.xml missing");
  return xml::Document::parse(*bytes, DOCUMENT_PART);
}

std::int64_t int_or_zero(const OJson& record, std::string_view key) {
  if (!record.is_object()) return 0;
  const auto it = record.find(key);
  if (it == record.end()) return 0;
  return base::py::to_int(*it).value_or(0);
}

bool truthy_key(const OJson& record, std::string_view key) {
  if (!record.is_object()) return false;
  const auto it = record.find(key);
  return it != record.end() && base::py::truthy(*it);
}

OJson headings_of(const OJson& boundaries) {
  OJson out = OJson::array();
  for (const auto& b : boundaries) out.push_back(b.value("heading", ""));
  return out;
}

std::int64_t template_section_count(const CompileRun& run) {
  const auto it = run.structural_params.find("sections");
  if (it == run.structural_params.end() || !it->is_array()) return 0;
  return static_cast<std::int64_t>(it->size());
}

}  // namespace

// ---- services --------------------------------------------------------------

StructureServices engine_structure_services(const actions::registry::ActionRegistry* registry) {
  StructureServices s;
  const auto action = [registry](std::string_view name) -> DocService {
    if (registry == nullptr) return {};
    actions::registry::ActionHandler handler = registry->handler(name);
    if (!handler) return {};
    return [handler = std::move(handler)](const fs::path& path, const OJson& params) {
      const auto out = handler(path, params);
      return out ? *out : OJson::object();
    };
  };
  s.ensure_title_pg_flag = action("ensure_title_pg_flag");
  s.mark_continued_tables = action("mark_continued_tables");
  s.align_data_table_columns = action("align_data_table_columns");
  s.link_chapter_references = action("link_chapter_references");
  s.fit_tables_to_page = action("fit_tables_to_page");
  // The footer size is measured the way the delivery judge measures it
  // later, so the product is given the size the judge will expect.
  s.footer_page_size_pt = [](const fs::path& tpl) -> std::optional<double> {
    namespace lf = validation::layout_fidelity;
    return lf::_hf_page_size(lf::_load_docx(tpl), "footer").size;
  };
  s.drop_orphan_embeddings = [](const fs::path& path) { return actions::package_cleanup::drop_orphan_embeddings(path); };
  s.continued_label_for = [](const fs::path& path) { return validation::doc_family::continued_label_for(path); };
  return s;
}

StructureServices structure_services_of(const CompileRun& run) {
  if (run.structure_services != nullptr) return *run.structure_services;
  return engine_structure_services(run.registry);
}

OJson run_product_stage(const CompileRun& run, std::string_view stage, const std::function<OJson()>& edit) {
  const auto product = run.output_path();
  const auto& tx = run.result.transaction;
  if (!product || !tx || !tx->journal_path || tx->journal_path->empty()) return edit();
  return transaction::executor::run_journalled_stage(*tx->journal_path, *product, stage, edit);
}

// ---- readers ---------------------------------------------------------------

OJson detect_role_boundaries(const fs::path& path) {
  OJson out = OJson::array();
  std::optional<xml::Document> doc;
  try {
    doc.emplace(read_main_part(path));
  } catch (const std::exception&) {
    return out;
  }
  const xml::Element body = doc->root().child(xml::ns::W, "body");
  if (!body) return out;
  std::vector<std::string> seen;
  bool chapter_seen = false;
  for (const xml::Element& p : body.descendants_local("p")) {
    std::string text;
    for (const xml::Element& t : p.descendants(xml::ns::W, "t")) text += t.itertext();
    text = base::text::remove_ws(text);
    // A contents line carries its page number; only real headings count.
    if (text.empty() || base::text::cp_len(text) > 40) continue;
    if (text.back() >= '0' && text.back() <= '9') continue;
    if (!chapter_seen && chapter_re().matches(text)) {
      out.push_back({{"heading", text}, {"role", "body"}});
      chapter_seen = true;
      seen.push_back(text);
      continue;
    }
    const std::string_view role = role_of(text);
    if (role.empty() || std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
    seen.push_back(text);
    out.push_back({{"heading", text}, {"role", role}});
  }
  return out;
}

std::int64_t doc_section_count(const fs::path& path) {
  const xml::Document doc = read_main_part(path);
  const xml::Element body = doc.root().child(xml::ns::W, "body");
  if (!body) return 0;
  // Counted as the engine and the judge count sections: a tracked change's
  // old properties, or a mark inside a table cell, end no section.
  return static_cast<std::int64_t>(spec::structure::section_marks(body).size());
}

// ---- the stage -------------------------------------------------------------

void apply_template_structure(CompileRun& run) {
  (void)run_registry(run);
  const StructureServices svc = structure_services_of(run);
  OJson& art = run.result.artifacts;
  const bool applied = run.applied();
  const auto product = run.output_path();
  const spec::models::FormatSpec* spec = run.result.spec ? &*run.result.spec : nullptr;

  // 1-2. Styles and title-page flags; each guarded on its own.
  if (applied && product) {
    try {
      if (!svc.wire_template_styles) throw ServiceUnavailable("wire_template_styles");
      const fs::path tpl(run.spec_source);
      art["named_styles"] =
          run_product_stage(run, "wire_template_styles", [&] { return svc.wire_template_styles(*product, tpl, spec); });
    } catch (const std::exception& e) {
      art["named_styles"] = {{"_errors", OJson::array({e.what()})}};
    }
    try {
      if (!svc.ensure_title_pg_flag) throw ServiceUnavailable("ensure_title_pg_flag");
      art["title_pg"] = run_product_stage(run, "ensure_title_pg_flag",
                                          [&] { return svc.ensure_title_pg_flag(*product, OJson::object()); });
    } catch (const std::exception& e) {
      art["title_pg"] = {{"error", e.what()}};
    }
  }

  // 3-4.
  run.structural_failures.clear();
  if (!applied || !product) return;

  // 5-7. Parameters from the specification; the list of steps; footer size.
  run.structural_params = spec ? spec::structure::structural_params(*spec) : OJson::object();
  run.structural_steps.clear();
  run.structural_steps.emplace_back("strip_instruction_paragraphs", OJson::object());
  run.template_footer_size_pt = template_footer_page_size_pt(svc, run.spec_source);
  art["footer_page_size"] = {{"template", run.spec_source},
                             {"size_pt", run.template_footer_size_pt ? OJson(*run.template_footer_size_pt) : OJson()}};

  // 8. The template's section plan, or a skeleton cut at the role headings.
  const std::int64_t template_sections = template_section_count(run);
  bool plan_accepted = false;
  try {
    const fs::path tpl(run.spec_source);
    const OJson boundaries = detect_role_boundaries(*product);
    if (!svc.apply_section_plan) throw ServiceUnavailable("apply_section_plan");
    const OJson probe = svc.apply_section_plan(*product, tpl, true);
    const std::int64_t planned = int_or_zero(probe, "sections_planned");
    const auto skeleton_sections = static_cast<std::int64_t>(boundaries.size()) + 1;
    // The skeleton wins whenever it cuts at least as many sections as the
    // template's plan would: the role headings are the document's own
    // evidence of where its parts begin, and a plan that cuts no more gains
    // nothing over them.
    if (boundaries.size() >= 2 && skeleton_sections >= planned) {
      OJson record = probe.is_object() ? probe : OJson::object();
      record["skipped"] = "prefer-skeleton";
      art["section_plan"] = std::move(record);
      art["section_skeleton"] = {{"boundaries", headings_of(boundaries)},
                                 {"template_sections", template_sections},
                                 {"reason", "骨架切得不少于计划（角色标题优先）"}};
    } else {
      const OJson result =
          run_product_stage(run, "apply_section_plan", [&] { return svc.apply_section_plan(*product, tpl, false); });
      art["section_plan"] = result;
      plan_accepted = truthy_key(result, "changed") ||
                      (!truthy_key(result, "errors") && !truthy_key(result, "skipped") &&
                       int_or_zero(result, "sections_planned") >= 2);
    }
  } catch (const std::exception& e) {
    art["section_plan"] = {{"error", e.what()}};
  }

  // 9. The skeleton itself is built by the structural plan.
  if (plan_accepted) return;
  try {
    const std::int64_t doc_sections = doc_section_count(*product);
    if (doc_sections <= 1 && template_sections >= 3) {
      const OJson boundaries = detect_role_boundaries(*product);
      if (boundaries.size() >= 2) {
        run.structural_steps.emplace_back("build_section_skeleton", OJson{{"boundaries", boundaries}});
        art["section_skeleton"] = {{"boundaries", headings_of(boundaries)}, {"template_sections", template_sections}};
      }
    }
  } catch (const std::exception& e) {
    art["section_skeleton"] = {{"error", e.what()}};
  }
}

}  // namespace vornel::pipeline::format_compiler::detail
