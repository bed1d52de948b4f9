#include "vornel/pipeline/format_compiler_structure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/transaction/executor.hpp"

namespace vornel::pipeline::format_compiler::detail {
namespace {

using actions::registry::ActionRegistry;
using actions::registry::ActionSpec;
using testing::document_xml;
using testing::para;
namespace na = actions::new_actions;

const std::string SECT = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";

std::string thesis_body() {
  return para("摘要") + para("ABSTRACT") + para("目录") + para("第1章绪论") + para("正文一段") + para("第2章方法") +
         para("参考文献") + para("致谢") + SECT;
}

std::vector<std::string> names_of(const std::vector<std::pair<std::string, OJson>>& steps) {
  std::vector<std::string> out;
  for (const auto& [name, _] : steps) out.push_back(name);
  return out;
}

// Adds one empty paragraph to the main part.
OJson touch(const fs::path& path) {
  base::xml::Document doc = na::read_part(path, "word/document.xml");
  doc.root().child(base::xml::ns::W, "body").insert_new(0, base::xml::ns::W, "p");
  na::write_part(path, "word/document.xml", doc.root());
  return OJson{{"changed", true}};
}

ActionSpec spec_named(const std::string& name) {
  ActionSpec s;
  s.name = name;
  return s;
}

// A run whose main transaction has applied one action to a copy of a small
// thesis-like document, with a registry the test fills.
struct RunFixture : ::testing::Test {
  base::files::TempDir dir;
  ActionRegistry registry;
  StructureServices services;
  CompileRun run;

  void SetUp() override { build(thesis_body()); }

  void build(const std::string& body) {
    registry = ActionRegistry();
    registry.register_action(spec_named("main_touch"), [](const fs::path& p, const OJson&) {
      return std::optional<OJson>(touch(p));
    });
    run = CompileRun();
    run.input_path = testing::make_docx(dir.path() / "in.docx", {{"word/document.xml", document_xml(body)}});
    run.prepared_source = run.input_path;
    run.spec_source_type = "uploaded_template_docx";
    run.spec_source = "";
    run.workdir = dir.path() / "work";
    run.registry = &registry;
    run.structure_services = &services;
    planner::models::RepairPlan plan;
    plan.plan_id = "plan-1";
    plan.actions.push_back({"main_touch"});
    run.result.plan = plan;
    run.result.transaction =
        transaction::executor::TransactionExecutor(registry, run.workdir).execute(plan, run.input_path);
    ASSERT_EQ(run.result.transaction->status, "applied");
  }

  [[nodiscard]] fs::path product() const { return *run.result.transaction->output_path; }
  [[nodiscard]] OJson journal() const { return base::json::load_file(*run.result.transaction->journal_path); }
  [[nodiscard]] const OJson& art(const char* key) const { return run.result.artifacts.at(key); }

  void add_action(const std::string& name, actions::registry::ActionHandler handler,
                  actions::registry::ActionVerifier verifier = {}) {
    registry.register_action(spec_named(name), std::move(handler), std::move(verifier));
  }

  void roll_back() {
    run.result.transaction->status = "rolled_back";
    run.result.transaction->action_results = {
        OJson{{"status", "ok"}, {"action", "a"}, {"index", 0}, {"error", nullptr}},
        OJson{{"status", "failed"}, {"action", "set_style"}, {"index", 1}, {"error", "E 出错"}},
        OJson{{"status", "failed"}, {"action", "b"}, {"index", 2}, {"error", "later"}}};
  }
};

// ---- role boundaries and section count -------------------------------------

TEST(StructureReaders, role_boundaries_of_a_thesis) {
  base::files::TempDir dir;
  const auto path = testing::make_docx(dir.path() / "t.docx", {{"word/document.xml", document_xml(thesis_body())}});
  const OJson want = OJson::parse(R"([
    {"heading":"摘要","role":"front"},{"heading":"ABSTRACT","role":"front"},{"heading":"目录","role":"front"},
    {"heading":"第1章绪论","role":"body"},{"heading":"参考文献","role":"back"},{"heading":"致谢","role":"back"}])");
  EXPECT_EQ(detect_role_boundaries(path), want);
}

TEST(StructureReaders, role_boundaries_edge_texts) {
  const std::string forty(37, 'x');  // "第1章" + 37 letters = 40 characters
  struct Row {
    std::string body;
    std::vector<std::string> headings;
  };
  const std::vector<Row> rows = {
      {para("摘\u3000要"), {"摘要"}},
      {para("摘要……………1") + para("摘要"), {"摘要"}},
      {para("摘要") + para("参考文献 14") + para("摘 要"), {"摘要"}},
      {para("abstract") + para("Abstract"), {"Abstract"}},
      {para("第1章" + forty), {"第1章" + forty}},
      {para("第1章" + forty + "x"), {}},
      {para("第十一章 结论"), {"第十一章结论"}},
      {para("第百章"), {}},
      {"<w:tbl><w:tr><w:tc>" + para("致谢") + "</w:tc></w:tr></w:tbl>", {"致谢"}},
  };
  base::files::TempDir dir;
  for (const auto& row : rows) {
    const auto path = testing::make_docx(dir.path() / "t.docx", {{"word/document.xml", document_xml(row.body)}});
    std::vector<std::string> got;
    for (const auto& b : detect_role_boundaries(path)) got.push_back(b.at("heading").get<std::string>());
    EXPECT_EQ(got, row.headings) << row.body;
  }
  base::files::atomic_write(dir.path() / "bad.docx", "not a zip");
  EXPECT_TRUE(detect_role_boundaries(dir.path() / "bad.docx").empty());
}

TEST(StructureReaders, section_count_as_the_engine_counts_sections) {
  base::files::TempDir dir;
  // A tracked change's old section properties end no section.
  const std::string changed =
      R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:sectPrChange w:id="1" w:author="a"><w:sectPr/></w:sectPrChange></w:sectPr>)";
  const auto path = testing::make_docx(dir.path() / "t.docx",
                                       {{"word/document.xml", document_xml(para("a", SECT) + para("b") + changed)}});
  EXPECT_EQ(doc_section_count(path), 2);
  base::files::atomic_write(dir.path() / "bad.docx", "not a zip");
  EXPECT_ANY_THROW((void)doc_section_count(dir.path() / "bad.docx"));
}

// ---- template structure ----------------------------------------------------

// The section decision: a fake plan service that plans `planned` sections
// and reports `real` when applied for real.
struct SectionCase {
  const char* name;
  std::string body;
  int template_sections;
  bool service;
  std::int64_t planned;
  OJson real;
  bool want_real_call;
  OJson want_plan;         // the section_plan record (subset checked)
  bool want_skeleton_step;
  OJson want_skeleton;     // the section_skeleton record, null when absent
};

TEST_F(RunFixture, section_plan_or_skeleton) {
  const OJson reason = "骨架切得不少于计划（角色标题优先）";
  const OJson six = OJson::parse(R"(["摘要","ABSTRACT","目录","第1章绪论","参考文献","致谢"])");
  const std::vector<SectionCase> cases = {
      // Six boundaries cut seven sections; a plan of seven is no better.
      {"equal counts prefer the skeleton", thesis_body(), 3, true, 7, nullptr, false,
       {{"sections_planned", 7}, {"skipped", "prefer-skeleton"}}, true,
       {{"boundaries", six}, {"template_sections", 3}}},
      {"a plan that cuts more is applied", thesis_body(), 3, true, 8,
       {{"changed", true}, {"sections_planned", 8}}, true, {{"changed", true}}, false, nullptr},
      {"under two boundaries the plan always applies", para("摘要") + para("正文") + SECT, 3, true, 0,
       {{"changed", false}, {"skipped", "no-change-point"}, {"sections_planned", 1}}, true,
       {{"skipped", "no-change-point"}}, false, nullptr},
      {"a skipped plan leaves room for the skeleton", thesis_body(), 3, true, 9,
       {{"changed", false}, {"skipped", "keep-existing"}, {"sections_planned", 9}}, true,
       {{"skipped", "keep-existing"}}, true, {{"boundaries", six}, {"template_sections", 3}}},
      {"preferred skeleton but a two-section document", para("摘要", SECT) + thesis_body(), 3, true, 2, nullptr,
       false, {{"skipped", "prefer-skeleton"}}, false,
       {{"boundaries", six}, {"template_sections", 3}, {"reason", reason}}},
      {"preferred skeleton but a two-section template", thesis_body(), 2, true, 2, nullptr, false,
       {{"skipped", "prefer-skeleton"}}, false, {{"boundaries", six}, {"template_sections", 2}, {"reason", reason}}},
      {"no plan service still gives the skeleton", thesis_body(), 3, false, 0, nullptr, false,
       {{"error", "apply_section_plan: not available"}}, true, {{"boundaries", six}, {"template_sections", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.body);
    spec::models::FormatSpec spec;
    spec.structure["sections"] = OJson::array();
    for (int i = 0; i < c.template_sections; ++i) spec.structure["sections"].push_back(OJson::object());
    run.result.spec = spec;
    int real_calls = 0;
    services = StructureServices();
    if (c.service) {
      services.apply_section_plan = [&](const fs::path&, const fs::path&, bool dry_run) {
        if (!dry_run) ++real_calls;
        return dry_run ? OJson{{"changed", false}, {"sections_planned", c.planned}} : c.real;
      };
    }
    apply_template_structure(run);
    EXPECT_EQ(real_calls, c.want_real_call ? 1 : 0);
    for (auto it = c.want_plan.begin(); it != c.want_plan.end(); ++it) {
      EXPECT_EQ(art("section_plan").value(it.key(), OJson()), it.value()) << it.key();
    }
    const auto steps = names_of(run.structural_steps);
    EXPECT_EQ(steps.front(), "strip_instruction_paragraphs");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "build_section_skeleton"), c.want_skeleton_step ? 1 : 0);
    if (c.want_skeleton.is_null()) {
      EXPECT_FALSE(run.result.artifacts.contains("section_skeleton"));
    } else {
      EXPECT_EQ(art("section_skeleton"), c.want_skeleton);
    }
  }
}

TEST_F(RunFixture, styles_title_page_and_footer_size) {
  services.ensure_title_pg_flag = [](const fs::path& p, const OJson& params) {
    EXPECT_TRUE(params.empty());
    return touch(p);
  };
  services.footer_page_size_pt = [](const fs::path&) { return std::optional<double>(10.5); };
  // wire_template_styles is missing from this build.
  run.spec_source = (dir.path() / "tpl.DOCX").string();
  apply_template_structure(run);
  EXPECT_EQ(art("named_styles"), OJson::parse(R"({"_errors":["wire_template_styles: not available"]})"));
  EXPECT_EQ(art("title_pg"), (OJson{{"changed", true}}));
  EXPECT_EQ(art("footer_page_size").at("size_pt"), 10.5);
  ASSERT_TRUE(run.template_footer_size_pt.has_value());
  // The title-page edit went through the transaction's journal.
  const OJson rows = journal().at("actions");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("action"), "ensure_title_pg_flag");
  EXPECT_EQ(rows[1].at("phase"), "stage");
  EXPECT_NE(rows[1].at("before_hash"), rows[1].at("after_hash"));

  // An empty source measures nothing.
  build(thesis_body());
  apply_template_structure(run);
  EXPECT_EQ(art("footer_page_size"), OJson::parse(R"({"template":"","size_pt":null})"));
}

TEST_F(RunFixture, rolled_back_run_skips_the_stages_and_reports_the_first_failure) {
  bool called = false;
  services.ensure_title_pg_flag = [&](const fs::path& p, const OJson&) { return called = true, touch(p); };
  services.bind_caption_objects = [&](const fs::path& p, const OJson&) { return called = true, touch(p); };
  services.mark_continued_tables = [&](const fs::path& p, const OJson&) { return called = true, touch(p); };
  run.structural_failures.push_back(OJson::object());
  roll_back();
  apply_template_structure(run);
  run_structural_stage(run);
  run_post_structural_stages(run);
  report_rolled_back(run);
  EXPECT_FALSE(called);
  EXPECT_TRUE(run.structural_failures.empty());
  EXPECT_TRUE(run.structural_steps.empty());
  EXPECT_TRUE(run.result.artifacts.empty());
  ASSERT_TRUE(run.result.validation.has_value());
  EXPECT_EQ(run.result.validation->level, "FAILED");
  EXPECT_FALSE(run.result.validation->passed);
  EXPECT_EQ(run.result.validation->input_path, run.prepared_source.string());
  EXPECT_EQ(run.result.validation->hard_errors,
            std::vector<std::string>{"transaction rolled back：set_style（#1）：E 出错"});

  run.result.transaction->action_results = {OJson{{"status", "ok"}, {"action", "a"}, {"index", 0}}};
  report_rolled_back(run);
  EXPECT_EQ(run.result.validation->hard_errors, std::vector<std::string>{"transaction rolled back"});
  // A long reason is cut to 300 characters after the prefix's own text.
  run.result.transaction->action_results = {
      OJson{{"status", "failed"}, {"action", "x"}, {"index", 3}, {"skipped", std::string(400, 'z')}}};
  report_rolled_back(run);
  EXPECT_EQ(run.result.validation->hard_errors[0], "transaction rolled back：x（#3）：" + std::string(294, 'z'));
}

// ---- structural step list --------------------------------------------------

TEST(StructuralHelpers, footer_page_number_props) {
  const OJson parts = OJson::parse(R"([
    {"kind":"header","paragraphs":[{"run_sig":["PAGE"],"jc":"left"}]},
    {"kind":"footer","paragraphs":[{"run_sig":["text"],"jc":"right"}]},
    {"kind":"footer","paragraphs":[{"run_sig":["x"]},{"run_sig":["fld","PAGE"],"jc":"center","font_ascii":"Times New Roman","font_eastasia":null},{"run_sig":["PAGE"],"jc":"right"}]}])");
  EXPECT_EQ(footer_page_number_props(parts, std::nullopt), OJson::parse(R"({"jc":"center","font_ascii":"Times New Roman"})"));
  EXPECT_EQ(footer_page_number_props(parts, 9.0).at("font_size_pt"), 9.0);
  EXPECT_EQ(footer_page_number_props(nullptr, std::nullopt), OJson::object());
  EXPECT_EQ(footer_page_number_props(OJson::array(), 10.5), OJson::parse(R"({"font_size_pt":10.5})"));
}

TEST(StructuralHelpers, template_footer_size_is_the_judges_page_paragraph_size) {
  base::files::TempDir dir;
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>)"
      R"(</Relationships>)";
  const auto footer = [](const std::string& sz) {
    return std::string("<w:ftr ") + testing::WORD_NAMESPACES +
           R"(><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:fldSimple w:instr=" PAGE "><w:r><w:rPr>)" + sz +
           R"(</w:rPr><w:t>1</w:t></w:r></w:fldSimple></w:p></w:ftr>)";
  };
  const std::string body = para("正文") + R"(<w:sectPr><w:footerReference w:type="default" r:id="rId9"/></w:sectPr>)";
  const auto tpl = testing::make_docx(dir.path() / "tpl.docx", {{"word/document.xml", document_xml(body)},
                                                                {"word/_rels/document.xml.rels", rels},
                                                                {"word/footer1.xml", footer(R"(<w:sz w:val="21"/>)")}});
  const StructureServices engine = engine_structure_services(nullptr);
  EXPECT_EQ(template_footer_page_size_pt(engine, tpl.string()), 10.5);
  // No size evidence, another file type, an unreadable file: no size at all.
  const auto plain = testing::make_docx(dir.path() / "plain.docx", {{"word/document.xml", document_xml(body)},
                                                                    {"word/_rels/document.xml.rels", rels},
                                                                    {"word/footer1.xml", footer("")}});
  EXPECT_EQ(template_footer_page_size_pt(engine, plain.string()), std::nullopt);
  EXPECT_EQ(template_footer_page_size_pt(engine, (dir.path() / "tpl.pdf").string()), std::nullopt);
  base::files::atomic_write(dir.path() / "bad.docx", "not a zip");
  EXPECT_EQ(template_footer_page_size_pt(engine, (dir.path() / "bad.docx").string()), std::nullopt);
}

TEST(StructuralHelpers, front_mark_roles_only_for_docx_sources) {
  int calls = 0;
  StructureServices s;
  s.front_mark_roles_in_document = [&](const fs::path&) {
    ++calls;
    return std::vector<std::string>{"author"};
  };
  struct Row {
    const char* type;
    const char* source;
    bool asks;
  };
  const Row rows[] = {{"uploaded_template_docx", "/t/tpl", true},
                      {"built_in_spec", "/t/TPL.DOCX", true},
                      {"built_in_spec", "thesis_pack", false},
                      {"uploaded_template_docx", "", false}};
  for (const auto& r : rows) {
    calls = 0;
    const auto roles = template_front_mark_roles(s, r.type, r.source);
    EXPECT_EQ(calls, r.asks ? 1 : 0) << r.type << " " << r.source;
    EXPECT_EQ(roles.size(), r.asks ? 1u : 0u);
  }
  s.front_mark_roles_in_document = [](const fs::path&) -> std::vector<std::string> { throw std::runtime_error("x"); };
  EXPECT_TRUE(template_front_mark_roles(s, "uploaded_template_docx", "a.docx").empty());
  s.footer_page_size_pt = [](const fs::path&) -> std::optional<double> { throw std::runtime_error("x"); };
  EXPECT_FALSE(template_footer_page_size_pt(s, "a.docx").has_value());
}

TEST(StructuralHelpers, step_list_with_every_switch_off) {
  CompileRun run;
  StructureServices none;
  run.structure_services = &none;
  run.options.repair_section_headers = false;
  run.options.format_captions = false;
  run.options.format_table_cells = false;
  run.options.normalize_footer_parts = false;
  run.options.format_toc_entries = false;
  run.structural_steps = {{"strip_instruction_paragraphs", OJson::object()}};
  append_structural_steps(run);
  const std::vector<std::string> want = {
      "strip_instruction_paragraphs", "ensure_footer_parts", "ensure_heading_outline",
      "remove_blank_lines_before_headings", "insert_equation_chapter_breaks", "ensure_section_page_breaks",
      "ensure_update_fields", "create_caption_cross_refs", "toggle_tex_equations", "normalize_equation_paragraphs",
      "fit_media_to_page", "normalize_figure_block", "normalize_cjk_punctuation", "refresh_page_fields",
      "polish_toc_entries", "split_section_parts", "strip_cover_header_text", "normalize_front_matter",
      "reconcile_numbering_refs", "suppress_duplicate_heading_numbers", "clear_table_cell_outline",
      "ensure_toc_section_break"};
  EXPECT_EQ(names_of(run.structural_steps), want);
  EXPECT_EQ(run.structural_steps[1].second,
            OJson::parse(R"({"format":"{PAGE}","alignment":"center","skip_first":true})"));
  EXPECT_EQ(run.structural_steps[9].second, OJson::object());

  // A measured footer size reaches the footer steps, and only it.
  run.structural_steps = {};
  run.template_footer_size_pt = 10.5;
  append_structural_steps(run);
  EXPECT_EQ(run.structural_steps[0].second.at("size_pt"), 10.5);
  const auto footers = std::find_if(run.structural_steps.begin(), run.structural_steps.end(),
                                    [](const auto& s) { return s.first == "format_footers"; });
  ASSERT_NE(footers, run.structural_steps.end());
  EXPECT_EQ(footers->second, OJson::parse(R"({"properties":{"font_size_pt":10.5}})"));
}

TEST(StructuralHelpers, step_list_conditions) {
  CompileRun run;
  StructureServices none;
  run.structure_services = &none;
  run.spec_source = "/t/tpl.docx";
  run.structural_params = OJson::parse(R"({
    "toc":{"levels":3},"caption":{"table_number_style":"roman"},"hf_bound_slots":[["default","rId1"],["even","rId2"]],
    "header_footer_parts":[{"kind":"footer","paragraphs":[]}],"equation":{"font_size_pt":10.5},
    "section_break_words":[],"front_matter_roman":null})");
  spec::models::FormatSpec spec;
  spec::models::FormatRule eq, cap1, cap2;
  eq.selector = {{"semantic_role", "equation_display"}};
  cap1.selector = cap2.selector = {{"semantic_role", "drop_cap"}};
  cap1.expected = {{"drop_cap", true}, {"lines", 2}};
  cap2.expected = {{"drop_cap", true}, {"lines", 3}};
  spec.rules = {eq, cap1, cap2};
  run.result.spec = spec;
  append_structural_steps(run);
  const auto names = names_of(run.structural_steps);
  const auto count = [&](const char* n) { return std::count(names.begin(), names.end(), n); };
  const auto params = [&](const char* n) {
    return std::find_if(run.structural_steps.begin(), run.structural_steps.end(),
                        [&](const auto& s) { return s.first == n; })->second;
  };
  EXPECT_EQ(count("format_toc_entries"), 2);
  EXPECT_EQ(count("ensure_toc_tab_stops"), 2);
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("ensure_toc_tab_stops"), at("insert_toc_if_missing"));
  EXPECT_EQ(names[at("insert_toc_if_missing") + 1], "format_toc_entries");
  EXPECT_EQ(count("apply_template_header_footer"), 3);
  EXPECT_EQ(count("set_table_caption_numbering"), 1);
  EXPECT_EQ(count("set_even_odd_headers_flag"), 1);
  EXPECT_EQ(count("fit_tables_to_page"), 2);
  EXPECT_EQ(params("repair_section_references").at("front_matter_roman"), false);
  EXPECT_EQ(params("ensure_section_page_breaks"), OJson::parse(R"({"section_break_words":[]})"));
  EXPECT_EQ(params("toggle_tex_equations"), OJson::parse(R"({"font_size_pt":10.5})"));
  EXPECT_EQ(params("normalize_equation_paragraphs").at("number_tab"), true);
  EXPECT_EQ(params("apply_drop_cap").at("properties").at("lines"), 2);
  EXPECT_EQ(params("reconcile_numbering_refs"), OJson::parse(R"({"template":"/t/tpl.docx"})"));

  // Arabic table numbers and a first-page slot add neither step; a drop-cap
  // rule that says no adds no drop cap.
  run.structural_params["caption"] = {{"table_number_style", "arabic"}};
  run.structural_params["hf_bound_slots"] = OJson::array({"first"});
  run.result.spec->rules = {cap2};
  run.result.spec->rules[0].expected["drop_cap"] = false;
  run.structural_steps.clear();
  append_structural_steps(run);
  const auto again = names_of(run.structural_steps);
  for (const char* n : {"set_table_caption_numbering", "set_even_odd_headers_flag", "apply_drop_cap"}) {
    EXPECT_EQ(std::count(again.begin(), again.end(), n), 0) << n;
  }
}

TEST(StructuralHelpers, summary_keeps_the_largest_header_footer_counts) {
  OJson summary = OJson::object();
  merge_summary_entry(summary, "apply_template_header_footer", {{"parts_created", 0}, {"changed", false}});
  merge_summary_entry(summary, "apply_template_header_footer", {{"parts_created", 2}, {"changed", true}});
  merge_summary_entry(summary, "apply_template_header_footer", {{"parts_created", 1}, {"refs_bound", "n/a"}});
  EXPECT_EQ(summary.at("apply_template_header_footer"),
            OJson::parse(R"({"parts_created":2,"changed":false,"refs_bound":"n/a","parts_formatted":0})"));
}

// ---- the structural plan ---------------------------------------------------

TEST_F(RunFixture, structural_plan_runs_in_the_transaction) {
  int header_runs = 0;
  add_action("strip_instruction_paragraphs", [](const fs::path&, const OJson&) { return std::optional<OJson>(); });
  add_action("apply_template_header_footer", [&](const fs::path&, const OJson&) {
    static const int created[] = {0, 2, 1};
    return std::optional<OJson>(OJson{{"changed", true}, {"parts_created", created[header_runs++]}});
  });
  // Its change stays undone, the failure is recorded and the plan goes on.
  add_action(
      "ensure_heading_outline", [](const fs::path& p, const OJson&) { return std::optional<OJson>(touch(p)); },
      [](const fs::path&, const OJson&) { return false; });
  add_action("ensure_toc_section_break", [](const fs::path&, const OJson&) -> std::optional<OJson> {
    throw std::runtime_error("boom");
  });
  bool bound = false;
  services.bind_caption_objects = [&](const fs::path&, const OJson& params) {
    bound = params == OJson{{"apply", true}};
    return OJson{{"changed", false}};
  };
  services.extract_caption_textboxes = [](const fs::path& p, const OJson&) { return touch(p); };
  run.structural_params = OJson::parse(R"({"header_footer_parts":[{"kind":"header","paragraphs":[]}]})");
  run.structural_steps = {{"strip_instruction_paragraphs", OJson::object()}};
  // A main-plan row that kept its handler's record.
  OJson main_journal = journal();
  main_journal["actions"][0]["info"] = {{"changed", true}, {"paragraphs", 1}};
  base::files::atomic_write(*run.result.transaction->journal_path, main_journal.dump());
  run_structural_stage(run);

  const auto& tx = *run.result.transaction;
  EXPECT_EQ(tx.status, "applied");
  EXPECT_EQ(header_runs, 3);
  const OJson& summary = art("structural_fixes");
  EXPECT_EQ(summary.at("strip_instruction_paragraphs"), (OJson{{"changed", true}}));
  EXPECT_EQ(summary.at("apply_template_header_footer").at("parts_created"), 2);
  // The main plan's actions are summarised too.
  EXPECT_EQ(summary.at("main_touch"), (OJson{{"changed", true}, {"paragraphs", 1}}));
  // Handler and verifier failures are the rows the delivery gate grades.
  ASSERT_EQ(run.structural_failures.size(), 2u);
  EXPECT_EQ(run.structural_failures[0].at("action"), "ensure_heading_outline");
  EXPECT_EQ(run.structural_failures[0].at("error"), "verifier returned False");
  EXPECT_EQ(run.structural_failures[1].at("action"), "ensure_toc_section_break");
  // Steps without a handler are reported, never run and never graded.
  const OJson failed = summary.at("failed_actions");
  std::set<std::string> unavailable;
  for (const auto& row : failed) {
    if (row.at("error") == NOT_AVAILABLE) unavailable.insert(row.at("action").get<std::string>());
  }
  EXPECT_EQ(unavailable, std::set<std::string>(run.structural_unavailable.begin(), run.structural_unavailable.end()));
  EXPECT_TRUE(unavailable.count("ensure_footer_parts"));
  EXPECT_FALSE(unavailable.count("apply_template_header_footer"));
  // Rows continue the main transaction's journal.
  const OJson rows = journal().at("actions");
  EXPECT_EQ(rows[0].at("action"), "main_touch");
  EXPECT_EQ(rows[1].at("action"), "extract_caption_textboxes");
  EXPECT_EQ(rows[2].at("action"), "strip_instruction_paragraphs");
  EXPECT_EQ(rows[2].at("phase"), "structural");
  EXPECT_EQ(rows[2].at("index"), 2);
  EXPECT_EQ(journal().at("status"), "applied");
  EXPECT_TRUE(run.result.artifacts.contains("caption_extraction"));
  EXPECT_EQ(run.authorized_content_actions, std::vector<std::string>{"extract_textbox_captions"});
  EXPECT_TRUE(bound);
  EXPECT_EQ(art("caption_binding"), (OJson{{"changed", false}}));
}

TEST_F(RunFixture, caption_steps_follow_the_switch) {
  run.options.format_captions = false;
  services.bind_caption_objects = [](const fs::path& p, const OJson&) { return touch(p); };
  run_structural_stage(run);
  EXPECT_FALSE(run.result.artifacts.contains("caption_binding"));
  EXPECT_FALSE(run.result.artifacts.contains("caption_extraction"));
  // Without the services, the switch on records why nothing happened.
  build(thesis_body());
  services = StructureServices();
  run_structural_stage(run);
  EXPECT_EQ(art("caption_extraction"), OJson::parse(R"({"error":"extract_caption_textboxes: not available"})"));
  EXPECT_EQ(art("caption_binding"), OJson::parse(R"({"error":"bind_caption_objects: not available"})"));
}

// The structural steps this build reports as not available are exactly the
// catalogue's unbound actions among them. The list below shows which steps
// still wait for their action; it may only shrink.
TEST(StructuralCatalog, unavailable_steps_agree_with_the_unbound_list) {
  const std::set<std::string> waiting = {
      "apply_table_borders", "apply_template_header_footer", "build_section_skeleton", "center_form_table_cells",
      "clear_table_cell_outline", "create_caption_cross_refs", "ensure_footer_parts", "ensure_heading_outline",
      "ensure_section_page_breaks", "ensure_toc_field", "ensure_toc_section_break", "ensure_toc_tab_stops",
      "ensure_update_fields", "fit_media_to_page", "fit_tables_to_page", "format_caption_fonts",
      "format_caption_numbers", "format_footers", "format_footnotes", "format_references", "format_table_cells",
      "format_toc_entries", "insert_equation_chapter_breaks", "insert_toc_if_missing", "keep_table_together",
      "normalize_cjk_punctuation", "normalize_equation_paragraphs", "normalize_figure_block",
      "normalize_footer_parts", "normalize_front_matter", "normalize_table_caption_block", "normalize_table_widths",
      "polish_toc_entries", "reconcile_numbering_refs", "refresh_page_fields", "remove_blank_lines_before_headings",
      "repair_section_references", "set_even_odd_headers_flag", "set_footnote_numbering",
      "set_table_caption_numbering", "split_section_parts", "strip_cover_header_text", "strip_instruction_paragraphs",
      "superscript_front_marks", "suppress_duplicate_heading_numbers", "toggle_tex_equations", "update_toc_entries",
      "apply_drop_cap", "apply_section_columns"};

  base::files::TempDir dir;
  const ActionRegistry registry = actions::catalog::build_catalog_registry();
  StructureServices services;
  services.front_mark_roles_in_document = [](const fs::path&) { return std::vector<std::string>{"author"}; };
  CompileRun run;
  run.input_path = testing::make_docx(dir.path() / "in.docx", {{"word/document.xml", document_xml(thesis_body())}});
  run.workdir = dir.path() / "work";
  run.registry = &registry;
  run.structure_services = &services;
  run.spec_source = "tpl.docx";
  run.template_footer_size_pt = 10.5;
  planner::models::RepairPlan plan;
  run.result.transaction = transaction::executor::TransactionExecutor(registry, run.workdir).execute(plan, run.input_path);
  // Every conditional step present.
  run.structural_params = OJson::parse(R"({
    "toc":{"levels":3},"caption":{"table_number_style":"roman"},"hf_bound_slots":["even"],"footnote":{"sz":18},
    "footnote_restart":"eachPage","refs":{"line":240},"header_footer_parts":[{"kind":"header","paragraphs":[]}]})");
  spec::models::FormatSpec spec;
  spec::models::FormatRule cap;
  cap.selector = {{"semantic_role", "drop_cap"}};
  cap.expected = {{"drop_cap", true}};
  spec.rules = {cap};
  run.result.spec = spec;
  run.structural_steps = {{"strip_instruction_paragraphs", OJson::object()},
                          {"build_section_skeleton", OJson{{"boundaries", OJson::array()}}}};
  run_structural_stage(run);

  std::set<std::string> steps;
  for (const auto& [name, _] : run.structural_steps) steps.insert(name);
  ASSERT_EQ(steps.size(), 49u);
  std::set<std::string> unbound_steps;
  for (const auto& [name, _] : actions::catalog::unbound_actions()) {
    if (steps.count(name)) unbound_steps.insert(name);
  }
  std::set<std::string> reported;
  for (const auto& row : run.result.artifacts.at("structural_fixes").at("failed_actions")) {
    if (row.at("error") == NOT_AVAILABLE) reported.insert(row.at("action").get<std::string>());
  }
  EXPECT_EQ(reported, unbound_steps);
  // A step the list runs twice or three times is reported once.
  EXPECT_EQ(run.result.artifacts.at("structural_fixes").at("failed_actions").size(), reported.size());
  EXPECT_EQ(run.result.transaction->status, "applied");
  for (const auto& name : reported) EXPECT_TRUE(waiting.count(name)) << name << " newly waits for its action";
  std::string still;
  for (const auto& name : reported) still += name + " ";
  RecordProperty("structural_steps_not_available", still);
}

// ---- authorisation and post-structural stages ------------------------------

TEST(PostStages, authorisation_from_the_structural_summary) {
  struct Row {
    const char* summary;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const std::vector<Row> rows = {
      {R"({"format_references":{"changed":true}})", {"format_references"}, {"format_references"}},
      {R"({"toggle_tex_equations":{"display_converted":0,"inline_converted":2}})", {}, {"toggle_tex_equations"}},
      {R"({"toggle_tex_equations":{"display_converted":0}})", {}, {}},
      {R"({"renumber_caption_numbers":{"renumbered":3},"normalize_cjk_punctuation":{"changed":false,"converted":[]},
           "generate_equation_numbers":{"numbered":1},"set_paragraph_format":{"changed":true}})",
       {"remove_example_residuals"},
       {"remove_example_residuals", "generate_equation_numbers", "renumber_caption_numbers"}},
      {"{}", {"x", "x"}, {"x"}},
  };
  for (const auto& r : rows) {
    CompileRun run;
    run.result.artifacts["structural_fixes"] = OJson::parse(r.summary);
    run.authorized_content_actions = r.before;
    authorize_content_changes(run);
    EXPECT_EQ(run.authorized_content_actions, r.after) << r.summary;
  }
}

struct PostFixture : RunFixture {
  std::vector<std::pair<std::string, OJson>> calls;
  OJson split_result = OJson{{"changed", true}, {"tables_split", 2}};

  DocService recorder(const std::string& name) {
    return [this, name](const fs::path& p, const OJson& params) {
      calls.emplace_back(name, params);
      return touch(p);
    };
  }
  void fill_services() {
    services.mark_continued_tables = recorder("mark_continued_tables");
    services.style_toc_title = recorder("style_toc_title");
    services.link_section_references = recorder("link_section_references");
    services.align_data_table_columns = recorder("align_data_table_columns");
    services.link_chapter_references = recorder("link_chapter_references");
    services.fit_tables_to_page = recorder("fit_tables_to_page");
    services.apply_continuation_splits = [this](const fs::path&, const std::string& label) {
      calls.emplace_back("apply_continuation_splits", label);
      if (split_result.is_string()) throw std::runtime_error(split_result.get<std::string>());
      return split_result;
    };
    services.drop_orphan_embeddings = [](const fs::path&) { return OJson{{"changed", false}}; };
    services.continued_label_for = [](const fs::path&) { return std::string("续表"); };
  }
};

TEST_F(PostFixture, stages_run_in_order_and_are_journalled) {
  fill_services();
  run.options.print_mode = true;
  run_post_structural_stages(run);
  std::vector<std::string> order;
  for (const auto& [name, _] : calls) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"mark_continued_tables", "style_toc_title", "link_section_references",
                                             "align_data_table_columns", "link_chapter_references",
                                             "fit_tables_to_page", "apply_continuation_splits"}));
  // The spec has no label: the labels stage gets none, the splits the
  // family's own.
  EXPECT_EQ(calls[0].second, (OJson{{"label", ""}}));
  EXPECT_EQ(calls[2].second, (OJson{{"apply", false}}));
  EXPECT_EQ(calls[4].second, (OJson{{"apply", true}}));
  EXPECT_EQ(calls[6].second, "续表");
  EXPECT_EQ(art("continued_split"), split_result);
  EXPECT_EQ(art("structural_fixes").at("apply_continuation_splits"),
            OJson::parse(R"({"changed":true,"split_count":2})"));
  EXPECT_EQ(run.authorized_content_actions, std::vector<std::string>{"apply_continuation_splits"});
  EXPECT_EQ(art("package_cleanup"), (OJson{{"changed", false}}));
  const OJson rows = journal().at("actions");
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1].at("action"), "mark_continued_tables");
  EXPECT_EQ(rows[8].at("action"), "drop_orphan_embeddings");
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].at("phase"), "stage");
}

TEST_F(PostFixture, continuation_split_outcomes) {
  struct Row {
    const char* name;
    bool renderer;
    OJson result;
    bool artifact;
    OJson summary;
    bool authorised;
  };
  const std::vector<Row> rows = {
      {"no renderer, no split", false, OJson{{"changed", true}, {"tables_split", 1}}, false, nullptr, false},
      {"reverted split", true, OJson{{"changed", false}, {"tables_split", 0}, {"skipped", "no improvement after split"}},
       true, OJson{{"changed", false}, {"split_count", 0}}, false},
      {"failed split", true, "Word 忙", true, nullptr, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    build(thesis_body());
    calls.clear();
    fill_services();
    split_result = r.result;
    if (r.renderer) run.options.libreoffice_path = "/opt/soffice";
    run_post_structural_stages(run);
    EXPECT_EQ(run.result.artifacts.contains("continued_split"), r.artifact);
    const OJson summary = run.result.artifacts.value("structural_fixes", OJson::object());
    EXPECT_EQ(summary.value("apply_continuation_splits", OJson()), r.summary);
    EXPECT_EQ(!run.authorized_content_actions.empty(), r.authorised);
  }
  EXPECT_EQ(art("continued_split"), OJson::parse(R"({"error":"Word 忙"})"));
  // The failed split is journalled as failed, the product as it was before it.
  const OJson journal_rows = journal().at("actions");
  const auto split = std::find_if(journal_rows.begin(), journal_rows.end(),
                                  [](const OJson& r) { return r.at("action") == "apply_continuation_splits"; });
  ASSERT_NE(split, journal_rows.end());
  EXPECT_EQ(split->at("status"), "failed");
  EXPECT_EQ(split->at("before_hash"), split->at("after_hash"));
}

TEST_F(PostFixture, failures_and_missing_services_are_recorded_per_stage) {
  fill_services();
  services.style_toc_title = [](const fs::path& p, const OJson&) -> OJson {
    (void)touch(p);
    throw std::runtime_error("no toc");
  };
  services.link_chapter_references = {};
  const std::string before = base::files::read_file(product());
  run_post_structural_stages(run);
  EXPECT_EQ(art("toc_title_style"), OJson::parse(R"({"error":"no toc"})"));
  EXPECT_EQ(art("chapter_refs"), OJson::parse(R"({"error":"link_chapter_references: not available"})"));
  // The stages after a failure still ran.
  EXPECT_TRUE(run.result.artifacts.contains("final_table_fit"));
  EXPECT_FALSE(run.result.artifacts.contains("continued_split"));
  const OJson rows = journal().at("actions");
  const auto failed = std::find_if(rows.begin(), rows.end(), [](const OJson& r) { return r.at("status") == "failed"; });
  ASSERT_NE(failed, rows.end());
  EXPECT_EQ(failed->at("action"), "style_toc_title");
  EXPECT_EQ(failed->at("before_hash"), failed->at("after_hash"));
  EXPECT_NE(base::files::read_file(product()), before);
}

TEST_F(RunFixture, engine_services_run_the_post_stages_on_a_real_document) {
  // Real cleanup and family lookup; catalogue actions not bound in this
  // build are recorded, never crash.
  const ActionRegistry catalog = actions::catalog::build_catalog_registry();
  run.registry = &catalog;
  run.structure_services = nullptr;
  run.options.print_mode = true;
  run_post_structural_stages(run);
  EXPECT_EQ(art("package_cleanup").at("changed"), false);
  for (const char* key : {"continued_tables", "toc_title_style", "section_refs", "data_table_align", "chapter_refs",
                          "final_table_fit"}) {
    EXPECT_TRUE(run.result.artifacts.contains(key)) << key;
  }
  EXPECT_FALSE(run.result.artifacts.contains("continued_split"));  // no template: no label
}


// ---- through the compile ---------------------------------------------------

TEST(CompileStructure, compile_runs_the_structure_stages_to_a_graded_product) {
  base::files::TempDir dir;
  const std::string body = para("摘要") + para("本文研究排版。") + para("目录") + para("第1章绪论") +
                           para("正文第一段，内容足够长，不会被当作封面处理，也不会被删掉。") + para("第2章方法") +
                           para("正文第二段，说明方法。") + para("参考文献") + para("[1] 作者. 题名[J]. 期刊, 2020.") +
                           para("致谢") + para("感谢。") + SECT;
  const fs::path input = testing::make_docx(dir.path() / "论文.docx", {{"word/document.xml", document_xml(body)}});
  const std::string before = base::files::read_file(input);
  CompileOptions options;
  options.workdir = dir.path() / "out";
  // The document is its own template: the main plan has nothing to do that
  // this build cannot, and the later stages still run.
  const fs::path tpl = dir.path() / "模板.docx";
  fs::copy_file(input, tpl);
  const CompileResult result = compile_document(input, "uploaded_template_docx", tpl.string(), options);

  EXPECT_EQ(base::files::read_file(input), before);
  ASSERT_TRUE(result.transaction.has_value());
  ASSERT_EQ(result.transaction->status, "applied") << result.validation->hard_errors.at(0);
  const OJson& art = result.artifacts;
  for (const char* key : {"named_styles", "title_pg", "footer_page_size", "section_plan", "structural_fixes",
                          "caption_extraction", "caption_binding", "continued_tables", "toc_title_style",
                          "section_refs", "data_table_align", "chapter_refs", "final_table_fit", "package_cleanup"}) {
    EXPECT_TRUE(art.contains(key)) << key;
  }
  EXPECT_EQ(art.at("footer_page_size").at("template"), tpl.string());
  // Steps this build cannot run are warnings, never a failed delivery.
  ASSERT_TRUE(result.validation.has_value());
  for (const auto& e : result.validation->hard_errors) EXPECT_EQ(e.find("not available"), std::string::npos) << e;
  // Every stage that touched the product left a row in the journal.
  const OJson journal = base::json::load_file(*result.transaction->journal_path);
  std::set<std::string> stages;
  for (const auto& row : journal.at("actions")) stages.insert(row.at("action").get<std::string>());
  EXPECT_TRUE(stages.count("drop_orphan_embeddings"));
}


// Every document of the shared corpus: the readers answer or fail with a
// typed error, and the stages run on a copy without touching the original.
TEST(CompileStructure, corpus_documents_pass_the_structure_stages) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  const ActionRegistry registry = actions::catalog::build_catalog_registry();
  std::size_t staged = 0;
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc.string());
    (void)detect_role_boundaries(doc);
    try {
      EXPECT_GE(doc_section_count(doc), 0);
    } catch (const std::exception&) {
      // An unreadable package is reported to the caller, never a crash.
    }
    base::files::TempDir dir;
    CompileRun run;
    run.input_path = doc;
    run.workdir = dir.path();
    run.registry = &registry;
    run.spec_source = doc.string();
    run.spec_source_type = "uploaded_template_docx";
    run.options.print_mode = true;
    planner::models::RepairPlan plan;
    try {
      run.result.transaction = transaction::executor::TransactionExecutor(registry, dir.path()).execute(plan, doc);
    } catch (const std::exception&) {
      continue;  // not a package the engine can copy and hash
    }
    const std::string before = base::files::read_file(doc);
    apply_template_structure(run);
    run_structural_stage(run);
    run_post_structural_stages(run);
    EXPECT_EQ(run.result.transaction->status, "applied");
    EXPECT_TRUE(run.result.artifacts.contains("structural_fixes"));
    EXPECT_EQ(base::files::read_file(doc), before);
    ++staged;
  }
  EXPECT_GT(staged, 0u);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail
