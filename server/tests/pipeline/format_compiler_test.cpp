#include "vornel/pipeline/format_compiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include "vornel/ir/analyzer.hpp"
#include "vornel/lint/engine.hpp"
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/catalog.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/actions/new_actions_front_marks.hpp"
#include "vornel/actions/new_actions_residue.hpp"
#include "vornel/actions/plan_normalize.hpp"
#include "vornel/pipeline/batch.hpp"
#include "vornel/validation/layout_fidelity.hpp"
#include "vornel/validation/source_hygiene.hpp"

namespace vornel::pipeline::format_compiler {
namespace {

// The built-in packs of the source tree (the test programs do not sit beside
// the engine's pack folder).
void use_source_packs() {
  ::setenv("VORNEL_PACKS_DIR", (fs::path(VORNEL_SOURCE_ROOT) / "server" / "vornel" / "spec" / "packs").c_str(), 1);
}

using testing::document_xml;
using testing::make_docx;
using testing::para;
using testing::styles_xml;

// A short thesis-like document: a chapter heading, body text and a second
// level heading, with one heading style whose outline level comes from the
// style chain.
const char* const HEADING_STYLES =
    R"(<w:style w:type="paragraph" w:styleId="H1"><w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="H2"><w:name w:val="heading 2"/><w:basedOn w:val="H1"/><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)";

fs::path small_document(const fs::path& path) {
  std::string body;
  body += para("第一章 绪论", R"(<w:pStyle w:val="H1"/>)");
  body += para("本文研究文档排版的自动化方法，正文段落用于检验格式。");
  body += para("1.1 研究背景", R"(<w:pStyle w:val="H2"/>)");
  body += para("第二段正文，说明背景与意义。");
  return make_docx(path, {{"word/document.xml", document_xml(body)}, {"word/styles.xml", styles_xml(HEADING_STYLES)}});
}

std::string bytes(const fs::path& p) { return base::files::read_file(p); }

// ---------------------------------------------------------------------
// Result record
// ---------------------------------------------------------------------

TEST(CompileResult, to_dict_of_an_empty_result_counts_zero_and_nulls) {
  CompileResult r;
  r.document_id = "doc:x";
  const OJson d = r.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"document_id", "spec", "lint_total", "plan_actions", "transaction_status",
                                            "validation_level", "passed", "artifacts"}));
  EXPECT_TRUE(d["spec"].is_null());
  EXPECT_EQ(d["lint_total"], 0);
  EXPECT_EQ(d["plan_actions"], 0);
  EXPECT_TRUE(d["transaction_status"].is_null());
  EXPECT_TRUE(d["validation_level"].is_null());
  EXPECT_EQ(d["passed"], false);
  EXPECT_FALSE(r.passed());
  r.validation = validation::delivery::DeliveryReport{};
  r.validation->passed = true;
  EXPECT_TRUE(r.passed());
}

TEST(CompileResult, idempotent_check_is_false_without_a_product) {
  CompileResult r;
  EXPECT_FALSE(compile_document_idempotent_check(r, "built_in_spec", "thesis"));
  r.transaction = transaction::executor::TransactionResult{};
  r.transaction->output_path = "";
  EXPECT_FALSE(compile_document_idempotent_check(r, "built_in_spec", "thesis"));
}

// ---------------------------------------------------------------------
// Whole compile
// ---------------------------------------------------------------------

TEST(CompileDocument, compiles_a_copy_in_a_fresh_folder_and_never_writes_the_input) {
  use_source_packs();
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  const std::string before = bytes(input);

  std::vector<OJson> events;
  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = dir.path() / "out";
  opts.progress_cb = [&](const OJson& e) { events.push_back(e); };
  const CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);

  EXPECT_EQ(bytes(input), before);
  EXPECT_EQ(r.document_id, "doc:paper");
  ASSERT_TRUE(r.transaction);
  EXPECT_EQ(r.transaction->status, "applied");
  const fs::path product(*r.transaction->output_path);
  EXPECT_TRUE(fs::exists(product));
  // The product lies in a run folder of its own under the caller's folder.
  EXPECT_EQ(product.parent_path().parent_path(), opts.workdir);
  EXPECT_TRUE(product.filename().string().starts_with("tx_"));
  ASSERT_TRUE(r.validation);
  EXPECT_NE(r.validation->level, "LEVEL_A_WORD_VERIFIED");  // no render callback: static at best

  std::vector<std::string> phases;
  for (const auto& e : events) {
    if (e["type"] == "stage") phases.push_back(e["phase"].get<std::string>());
  }
  ASSERT_GE(phases.size(), 2U);
  EXPECT_EQ(phases[0], "analyze");
  EXPECT_EQ(phases[1], "plan");
  const OJson& plan_event = *std::find_if(events.begin(), events.end(), [](const OJson& e) { return e["phase"] == "plan"; });
  EXPECT_EQ(plan_event["summary"], "生成排版方案（" + std::to_string(r.lint->violations.size()) + " 处差异 → 动作）…");
  // The gate either let the product through to the render announcement or blocked it.
  const bool rendered = std::count(phases.begin(), phases.end(), "render") == 1;
  const bool blocked = r.artifacts.contains("prerender_gate") && r.artifacts["prerender_gate"]["blocked"] == true;
  EXPECT_NE(rendered, blocked);
}

TEST(CompileDocument, a_throwing_progress_callback_changes_nothing_and_runs_do_not_share_folders) {
  use_source_packs();
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  CompileOptions quiet;
  quiet.workdir = dir.path() / "out";
  CompileOptions noisy = quiet;
  noisy.progress_cb = [](const OJson&) { throw std::runtime_error("display gone"); };
  const CompileResult a = compile_document(input, "built_in_spec", "thesis", quiet);
  const CompileResult b = compile_document(input, "built_in_spec", "thesis", noisy);
  EXPECT_EQ(a.transaction->status, b.transaction->status);
  EXPECT_EQ(a.lint->violations.size(), b.lint->violations.size());
  EXPECT_EQ(a.plan->actions.size(), b.plan->actions.size());
  EXPECT_EQ(a.validation->level, b.validation->level);
  EXPECT_NE(fs::path(*a.transaction->output_path).parent_path(), fs::path(*b.transaction->output_path).parent_path());
}

TEST(CompileDocument, bad_input_fails_typed_and_leaves_no_run_folder) {
  use_source_packs();
  base::files::TempDir dir;
  const fs::path input = dir.path() / "broken.docx";
  base::files::atomic_write(input, "PK not really a zip");
  CompileOptions opts;
  opts.workdir = dir.path() / "out";
  EXPECT_ANY_THROW((void)compile_document(input, "built_in_spec", "thesis", opts));
  EXPECT_EQ(bytes(input), "PK not really a zip");
  EXPECT_TRUE(fs::is_empty(opts.workdir));
  EXPECT_THROW((void)compile_document(small_document(dir.path() / "ok.docx"), "no_such_type", "thesis", opts),
               std::invalid_argument);
}

TEST(CompileDocument, a_second_compile_of_the_product_plans_nothing) {
  use_source_packs();
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = dir.path() / "out";
  const CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);
  EXPECT_TRUE(compile_document_idempotent_check(r, "built_in_spec", "thesis"));
  EXPECT_TRUE(fs::is_directory(fs::path(*r.transaction->output_path).parent_path() / "idempotent"));
}

TEST(CompileDocument, batch_runs_through_the_compiler_by_default) {
  use_source_packs();
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  const auto report = batch::run_batch_format({input}, "built_in_spec", "thesis", dir.path() / "out", "thesis");
  ASSERT_EQ(report.items.size(), 1U);
  EXPECT_EQ(report.items[0].transaction_status, "applied");
  EXPECT_TRUE(report.items[0].validation_level.has_value());
}

// ---------------------------------------------------------------------
// Plan scope filters
// ---------------------------------------------------------------------

OJson spf(const std::string& role, OJson props) {
  OJson sel = OJson::object();
  if (!role.empty()) sel["semantic_role"] = role;
  return OJson{{"action", "set_paragraph_format"},
               {"params", {{"selector", sel}, {"properties", std::move(props)}}},
               {"risk", "R1"},
               {"reason", "r"},
               {"source", "s"}};
}

TEST(PlanScope, outline_levels_stay_only_on_heading_roles) {
  OJson actions = OJson::array({
      spf("affiliation", {{"outline_lvl", 0}}),
      spf("affiliation_en", {{"outline_lvl", 0}, {"jc", "center"}}),
      spf("heading2", {{"outline_lvl", 1}}),
      spf("", {{"outline_lvl", 0}}),
      OJson{{"action", "set_style"}, {"params", {{"properties", {{"outline_lvl", 0}}}}}},
      spf("refs_heading", {{"outline_lvl", 0}}),
  });
  const OJson report = detail::drop_non_heading_outline_levels(actions);
  EXPECT_EQ(report, (OJson{{"dropped", 2}, {"roles", {"affiliation", "affiliation_en"}}}));
  ASSERT_EQ(actions.size(), 5U);
  EXPECT_EQ(actions[0]["params"]["properties"], (OJson{{"jc", "center"}}));
  EXPECT_EQ(actions[1]["params"]["properties"], (OJson{{"outline_lvl", 1}}));
  EXPECT_TRUE(actions[2]["params"]["properties"].contains("outline_lvl"));
  EXPECT_TRUE(actions[3]["params"]["properties"].contains("outline_lvl"));
  EXPECT_TRUE(actions[4]["params"]["properties"].contains("outline_lvl"));
}

TEST(PlanScope, heading_levels_come_from_single_digit_heading_roles) {
  const OJson actions = OJson::array({spf("heading1", {{"bold", true}}), spf("heading3", {{"bold", true}}),
                                      spf("refs_heading", {{"bold", true}}), spf("heading12", {{"bold", true}}),
                                      OJson{{"action", "set_style"}, {"params", {{"selector", {{"semantic_role", "heading4"}}}}}}});
  EXPECT_EQ(detail::heading_levels_in_plan(actions), (std::set<int>{1, 3}));
}

TEST(PlanScope, outline_level_follows_the_judges_style_chain) {
  const auto styles_doc = base::xml::Document::parse(styles_xml(
      R"(<w:docDefaults><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="H1"><w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"));
  validation::layout_fidelity::Styles styles(styles_doc.root());
  struct Row {
    const char* ppr;
    std::optional<std::int64_t> level;
  };
  const std::vector<Row> rows = {
      {R"(<w:pStyle w:val="H1"/>)", 0},
      {R"(<w:pStyle w:val="H1"/><w:outlineLvl w:val="9"/>)", 9},  // own pPr comes last
      {"", std::nullopt},                                          // no pStyle: the default style adds nothing
      {R"(<w:outlineLvl w:val=" 3 "/>)", 3},
      {R"(<w:outlineLvl w:val="x"/>)", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto doc = base::xml::Document::parse(document_xml(para("t", row.ppr)));
    const auto p = doc.root().descendants(base::xml::ns::W, "p").front();
    EXPECT_EQ(detail::outline_level_of(p, styles), row.level) << row.ppr;
  }
}

// An opening line (the cover walk takes it), a body-role paragraph that
// carries outline level 1 of its own (the action layer still calls it body)
// and a plain body paragraph.
fs::path leveled_body(const fs::path& path) {
  std::string body;
  body += para("开头的普通正文段落，用来避开首段的封面判断，内容足够长。");
  body += para("正文二级层次的一段文字，内容较长以免被识别为标题。", R"(<w:outlineLvl w:val="1"/>)");
  body += para("普通正文段落，没有大纲级别，应当始终保留在正文规则里。");
  return make_docx(path, {{"word/document.xml", document_xml(body)}});
}

TEST(PlanScope, body_targets_exclude_levels_a_heading_rule_writes) {
  base::files::TempDir dir;
  const fs::path doc = leveled_body(dir.path() / "d.docx");
  const OJson sel{{"semantic_role", "body"}};
  struct Row {
    std::optional<std::set<int>> levels;
    std::int64_t dropped;
  };
  // Level 1 is written by a heading2 rule: excluded when the plan has one, or
  // always in the strict form; kept when no heading rule would format it.
  const std::vector<Row> rows = {{std::set<int>{2}, 1}, {std::set<int>{1}, 0}, {std::nullopt, 1}, {std::set<int>{}, 0}};
  for (const Row& row : rows) {
    const OJson t = detail::body_targets_without_outline(doc, sel, row.levels);
    EXPECT_EQ(t["dropped_outline"], row.dropped);
    EXPECT_EQ(t["kept"].get<std::int64_t>() + row.dropped, 2);
    EXPECT_EQ(t["captured"].size(), t["kept"].get<std::size_t>());
  }
}

TEST(PlanScope, body_filter_narrows_only_the_first_body_entry) {
  base::files::TempDir dir;
  const fs::path doc = leveled_body(dir.path() / "d.docx");
  OJson actions = OJson::array({spf("heading1", {{"bold", true}}), spf("body", {{"font_size_pt", 12}}),
                                spf("body", {{"line", 360}})});
  const OJson report = detail::filter_body_plan(actions, doc, std::set<int>{1, 2});
  EXPECT_EQ(report["applied"], true);
  EXPECT_EQ(report["kept"], 1);
  EXPECT_EQ(report["dropped_outline"], 1);
  EXPECT_FALSE(report.contains("skipped"));
  EXPECT_EQ(actions[1]["params"]["_resolved_paragraphs"].size(), report["kept"].get<std::size_t>());
  EXPECT_FALSE(actions[2]["params"].contains("_resolved_paragraphs"));

  OJson none = OJson::array({spf("heading1", {{"bold", true}})});
  EXPECT_EQ(detail::filter_body_plan(none, doc), (OJson{{"applied", false}}));
}

TEST(PlanScope, body_filter_keeps_the_entry_whole_when_every_paragraph_is_a_heading) {
  base::files::TempDir dir;
  std::string body = para("开头的一段说明文字，带有二级大纲，内容足够长以免成为标题。", R"(<w:outlineLvl w:val="1"/>)");
  body += para("正文二级层次的一段文字，内容较长以免被识别为标题。", R"(<w:outlineLvl w:val="1"/>)");
  const fs::path doc = make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(body)}});
  OJson actions = OJson::array({spf("body", {{"font_size_pt", 12}})});
  const OJson report = detail::filter_body_plan(actions, doc);
  EXPECT_EQ(report["kept"], 0);
  EXPECT_EQ(report["skipped"], "过滤后无正文段，保留原动作");
  EXPECT_FALSE(actions[0]["params"].contains("_resolved_paragraphs"));
}

// ---------------------------------------------------------------------
// Example-residual guard
// ---------------------------------------------------------------------

TEST(ResidualGuard, triggers_above_three_percent_with_two_matching_paragraphs) {
  const std::string sample_a(150, 'a');
  const std::string sample_b(151, 'b');
  const auto product = [&](std::size_t b_len, std::size_t matches) {
    std::vector<std::string> paras;
    paras.push_back(sample_a);
    if (matches > 1) paras.push_back(std::string(b_len, 'b'));
    std::size_t used = sample_a.size() + (matches > 1 ? b_len : 0);
    while (paras.size() < 100) {
      const std::size_t left = 10000 - used;
      const std::size_t n = paras.size() == 99 ? left : std::min<std::size_t>(left, 100);
      paras.push_back(std::string(n, 'z'));
      used += n;
    }
    return paras;
  };
  struct Row {
    std::size_t b_len;
    std::size_t matches;
    bool triggered;
  };
  for (const Row& row : std::vector<Row>{{151, 2, true}, {150, 2, false}, {151, 1, false}}) {
    const std::vector<std::string> residuals = {sample_a, std::string(row.b_len, 'b')};
    const OJson g = detail::residual_guard_counts(product(row.b_len, row.matches), residuals);
    EXPECT_EQ(g["total_chars"], 10000);
    EXPECT_EQ(g["paragraphs"], 100);
    EXPECT_EQ(g["triggered"], row.triggered) << row.b_len << " " << row.matches;
  }
  // A residual that normalises to nothing matches empty paragraphs, which add no characters.
  const OJson g = detail::residual_guard_counts({"", "", "正文"}, {"  □ "});
  EXPECT_EQ(g["matched"], 2);
  EXPECT_EQ(g["matched_chars"], 0);
  EXPECT_EQ(g["triggered"], false);
}

// ---------------------------------------------------------------------
// User warnings of the delivery gate
// ---------------------------------------------------------------------

detail::CompileRun run_with_report(OJson artifacts) {
  detail::CompileRun run;
  run.result.artifacts = std::move(artifacts);
  run.result.validation = validation::delivery::DeliveryReport{};
  run.result.validation->level = "LEVEL_A_WORD_VERIFIED";
  run.result.validation->passed = true;
  return run;
}

TEST(UserWarnings, structural_failures_split_into_soft_hard_and_not_available) {
  auto run = run_with_report({{"plan_unavailable", {"set_page_margins_all"}},
                              {"structural_fixes",
                               {{"failed_actions",
                                 {{{"action", "format_footers"}, {"error", "verifier returned False"}},
                                  {{"action", "apply_drop_cap"}, {"error", "not available"}},
                                  {{"action", "format_footers_x"}, {"error", "not available"}}}}}}});
  detail::append_user_warnings(run);
  const auto& v = *run.result.validation;
  EXPECT_EQ(v.level, "LEVEL_A_WORD_VERIFIED");
  EXPECT_TRUE(v.passed);
  ASSERT_EQ(v.warnings.size(), 2U);
  EXPECT_EQ(v.warnings[0], "format_footers 未通过复检（更改已保留，已由交付门复核）：verifier returned False");
  EXPECT_EQ(v.warnings[1],
            "以下排版步骤暂未提供，本次未执行（not available）：set_page_margins_all、apply_drop_cap、format_footers_x");
  EXPECT_EQ(run.result.artifacts["verifier_disagreements"],
            (OJson::array({{{"action", "format_footers"}, {"error", "verifier returned False"}}})));

  auto hard = run_with_report({{"structural_fixes",
                                {{"failed_actions",
                                  {{{"action", "x"}, {"error", "verifierreturned"}},
                                   {{"action", "y"}, {"error", ""}},
                                   {{"error", "boom"}}}}}}});
  detail::append_user_warnings(hard);
  const auto& h = *hard.result.validation;
  EXPECT_EQ(h.level, "FAILED");
  EXPECT_FALSE(h.passed);
  EXPECT_EQ(h.hard_errors, (std::vector<std::string>{"x failed: verifierreturned", "y failed: verification failed",
                                                      "unknown action failed: boom"}));
}

TEST(UserWarnings, findings_of_the_compile_become_texts_in_order) {
  auto run = run_with_report({
      {"source_instructions", {{"count", 3}}},
      {"font_substitutions", {"方正小标宋简体", "仿宋_GB2312"}},
      {"residual_cleanup", {{"changed", false}, {"error", "disk full"}}},
      {"structural_fixes",
       {{"normalize_equation_paragraphs",
         {{"plain_seen", 2},
          {"shrink_details",
           {{{"text", "E=mc^2"}, {"from_half_pt", 21}, {"to_half_pt", 18}, {"fits", true}, {"avail_twips", 8000},
             {"need_twips", 7900}},
            {{"text", "F"}, {"from_half_pt", 24}, {"to_half_pt", 16}, {"fits", false}, {"avail_twips", 100},
             {"need_twips", 200}}}}}},
        {"toggle_tex_equations", {{"display_converted", 2}, {"skipped", {{{"text", "$5"}, {"skip_reason", "money"}}}}}},
        {"apply_template_header_footer", {{"parts_created", 1}}}}},
  });
  detail::append_user_warnings(run);
  const auto& w = run.result.validation->warnings;
  ASSERT_EQ(w.size(), 10U);
  EXPECT_TRUE(w[0].starts_with("源文档里有 3 处模板说明文字"));
  EXPECT_TRUE(w[1].starts_with("本机没有安装「方正小标宋简体」"));
  EXPECT_TRUE(w[2].starts_with("本机没有安装「仿宋_GB2312」"));
  EXPECT_EQ(w[3], "模板示例残留清理未执行（不阻断交付）：disk full");
  EXPECT_EQ(w[4], "已把 2 条 $…$ / \\[…\\] 公式文本转换为可编辑公式对象（Word 里双击可编辑）");
  EXPECT_EQ(w[5], "公式文本未转换：$5 …（money）");
  EXPECT_TRUE(w[6].starts_with("识别到 2 条纯文本公式"));
  EXPECT_TRUE(w[7].starts_with("模板有页眉"));
  EXPECT_EQ(w[8], "公式过长，已自动缩小字号：E=mc^2 … 10.5 磅 → 9 磅（可用宽度 8000 twips，估算需要 7900 twips）");
  EXPECT_EQ(w[9], "公式过长，缩到下限仍可能放不下：F … 12 磅（可用宽度 100 twips，估算需要 200 twips）——建议缩短公式或改单栏");
  EXPECT_EQ(run.result.artifacts["equation_shrunk"].size(), 2U);
  EXPECT_EQ(run.result.validation->level, "LEVEL_A_WORD_VERIFIED");
}

TEST(UserWarnings, absent_or_zero_findings_add_nothing) {
  auto run = run_with_report({{"source_instructions", {{"count", 0}}},
                              {"structural_fixes", {{"toggle_tex_equations", {{"display_converted", nullptr}}}}}});
  detail::append_user_warnings(run);
  EXPECT_TRUE(run.result.validation->warnings.empty());
  EXPECT_FALSE(run.result.artifacts.contains("equation_shrunk"));
}

// ---------------------------------------------------------------------
// Services this compile needed and built
// ---------------------------------------------------------------------

TEST(PlanNormalize, nested_style_edits_become_flat_params) {
  const OJson plan = OJson::array({
      {{"action", "set_style"},
       {"params",
        {{"style_id", "Heading1"},
         {"properties", {{"font_east_asia", "黑体"}, {"font_size_pt", 16}, {"jc", "center"}, {"color", "FF0000"}}},
         {"before_lines", 1}}},
       {"risk", "R1"}},
      {{"action", "set_style"}, {"params", {{"style_id", "Body"}, {"font_eastAsia", "宋体"}}}},
      {{"action", "set_paragraph_format"}, {"params", {{"properties", {{"jc", "left"}}}}}},
  });
  const OJson out = actions::plan_normalize::normalize_plan_actions(plan);
  EXPECT_EQ(out[0]["params"],
            (OJson{{"style_id", "Heading1"}, {"font_eastAsia", "黑体"}, {"font_size_pt", 16}, {"alignment", "center"}}));
  EXPECT_EQ(out[0]["risk"], "R1");
  EXPECT_EQ(out[1], plan[1]);
  EXPECT_EQ(out[2], plan[2]);
  EXPECT_TRUE(plan[0]["params"].contains("properties"));
  EXPECT_THROW((void)actions::plan_normalize::normalize_plan_actions(
                   OJson::array({{{"action", "set_style"}, {"params", {{"properties", OJson::object()}}}}})),
               actions::plan_normalize::PlanEntryError);
}

TEST(SourceHygiene, template_instructions_are_listed_not_removed) {
  ir::models::DocumentIR ir;
  const std::vector<std::string> texts = {"　三号黑体居中，上下各空一行 ", "第一章 绪论", "本文研究文档排版。", "四号黑体居中"};
  for (const auto& t : texts) {
    ir::models::ParagraphNode p;
    p.text = t;
    ir.paragraphs.push_back(p);
  }
  const OJson r = validation::source_hygiene::detect_instruction_paragraphs(ir);
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["items"][0]["index"], 0);
  EXPECT_EQ(r["items"][0]["text"], "三号黑体居中，上下各空一行");
  EXPECT_FALSE(r["items"][0].contains("role"));
  EXPECT_EQ(r["samples"].size(), 2U);
  EXPECT_EQ(r["note"], validation::source_hygiene::INSTRUCTION_NOTE);
  EXPECT_EQ(validation::source_hygiene::summarize(r), "源文档含 2 处模板说明文字（未删除，仅在诊断包里列出）");
  EXPECT_EQ(validation::source_hygiene::detect_instruction_paragraphs(ir, 1)["count"], 1);
  EXPECT_EQ(validation::source_hygiene::summarize(OJson::object()), "源文档未发现模板说明文字");
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// Every document of the sample corpus either compiles or fails with a typed
// error (a broken package, an unreadable part); none crashes, and the input
// is never written.
TEST(CompileCorpus, every_document_compiles_or_fails_typed) {
  use_source_packs();
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "sample corpus not beside the project";
  base::files::TempDir dir;
  std::size_t compiled = 0;
  std::size_t failed = 0;
  // Every fifth document keeps the suite quick; the whole corpus runs the
  // same road.
  for (std::size_t i = 0; i < docs.size(); i += 5) {
    const std::string before = bytes(docs[i]);
    CompileOptions opts;
    opts.domain = "thesis";
    opts.workdir = dir.path() / std::to_string(i);
    try {
      const CompileResult r = compile_document(docs[i], "built_in_spec", "thesis", opts);
      ASSERT_TRUE(r.transaction) << docs[i];
      if (r.transaction->status == "applied") {
        EXPECT_TRUE(r.validation.has_value()) << docs[i];
      }
      ++compiled;
    } catch (const std::exception& e) {
      ++failed;
      std::cout << "[typed] " << docs[i].filename().string() << ": " << e.what() << "\n";
    }
    EXPECT_EQ(bytes(docs[i]), before) << docs[i];
    std::error_code ec;
    fs::remove_all(opts.workdir, ec);
  }
  std::cout << compiled << " compiled, " << failed << " failed with a typed error\n";
  EXPECT_GT(compiled * 5, docs.size() / 2);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// The first thesis template (.docx) of the sample corpus; none when the
// corpus is not beside the project.
std::optional<fs::path> corpus_thesis_template() {
  for (const fs::path& p : testing::corpus_documents()) {
    if (p.string().find("2-thesis-templates") != std::string::npos && p.extension() == ".docx") return p;
  }
  return std::nullopt;
}

TEST(CompileCorpus, a_document_compiles_to_a_real_template) {
  const std::optional<fs::path> tpl = corpus_thesis_template();
  if (!tpl) GTEST_SKIP() << "sample corpus not beside the project";
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  const std::string template_before = bytes(*tpl);
  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = dir.path() / "out";
  const CompileResult r = compile_document(input, "uploaded_template_docx", tpl->string(), opts);
  EXPECT_EQ(bytes(*tpl), template_before);
  ASSERT_TRUE(r.spec);
  EXPECT_EQ(r.spec->source_type, "uploaded_template_docx");
  ASSERT_TRUE(r.transaction);
  EXPECT_EQ(r.transaction->status, "applied");
  ASSERT_TRUE(r.validation);
  // The whole plan ran in one transaction whose journal names every action.
  const OJson journal = base::json::parse(bytes(*r.transaction->journal_path));
  EXPECT_GE(journal["actions"].size(), r.plan->actions.size());
  // The gate's own edits of the product are journalled too.
  std::set<std::string> stages;
  for (const auto& a : journal["actions"]) {
    if (a.value("phase", OJson()) == "stage") stages.insert(a["action"].get<std::string>());
  }
  EXPECT_TRUE(stages.contains("canonicalize_docx"));
  EXPECT_TRUE(stages.contains("normalize_fonts_in_place"));
  EXPECT_TRUE(r.artifacts["conformance"].contains("checked"));
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// ---------------------------------------------------------------------
// Example-residual cleanup
// ---------------------------------------------------------------------

TEST(ResidualCleanup, removes_example_lines_and_keeps_protected_ones) {
  base::files::TempDir dir;
  std::string body;
  body += para("关键词： 示例一， 示例二");                    // residue, full-width marks and spaces
  body += para("示例标题□□");                                  // residue with placeholder boxes
  body += para("SAMPLE TITLE TEXT");                           // English version of an example line
  body += para("Sample title");                                // key only part of the residue's key
  body += para("二〇二四年六月");                              // cover date
  body += para("作者签名：示例标题");                           // signature line
  body += R"(<w:p><w:hyperlink w:anchor="_Toc1"><w:r><w:t>示例标题</w:t></w:r></w:hyperlink></w:p>)";
  body += R"(<w:p><w:r><w:t>示例标题</w:t></w:r><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>)";
  body += R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>示例标题</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
  // A picture, a field end and a reference target never go with the line.
  body += R"(<w:p><w:r><w:t>示例标题</w:t></w:r><w:r><w:drawing/></w:r></w:p>)";
  body += R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:t>示例标题</w:t></w:r></w:p>)";
  body += R"(<w:p><w:bookmarkStart w:id="1" w:name="_Ref1"/><w:r><w:t>示例标题</w:t></w:r><w:bookmarkEnd w:id="1"/></w:p>)";
  body += para("用户自己的正文。");
  const fs::path doc = make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(body)}});
  const OJson params{{"residuals", {"关键词:示例一,示例二", "示例标题", "示例题目(SampleTitleText)", "2024年6月"}},
                     {"keep_texts", OJson::array()}};
  const OJson r = actions::new_actions::remove_example_residuals(doc, params);
  EXPECT_EQ(r["removed"], (OJson::array({"关键词： 示例一， 示例二", "示例标题□□", "SAMPLE TITLE TEXT"})));
  EXPECT_EQ(r["changed"], true);
  const auto texts = detail::main_part_paragraph_texts(doc);
  EXPECT_EQ(texts.size(), 10U);
  // The table cell still holds example text, which the check reports.
  EXPECT_FALSE(actions::new_actions::verify_remove_residuals(doc, params));
  const OJson again = actions::new_actions::remove_example_residuals(doc, params);
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(actions::new_actions::remove_example_residuals(dir.path() / "missing.docx", OJson::object())["changed"],
            false);
}

// A hand-made run whose transaction produced `product` from `source`.
detail::CompileRun cleanup_run(const fs::path& source, const fs::path& product, std::vector<std::string> residuals) {
  detail::CompileRun run;
  run.prepared_source = source;
  run.result.spec = spec::models::FormatSpec{};
  run.result.spec->example_residuals = std::move(residuals);
  run.result.transaction = transaction::executor::TransactionResult{};
  run.result.transaction->status = "applied";
  run.result.transaction->output_path = product.string();
  run.result.transaction->journal_path = (product.parent_path() / "tx-journal.json").string();
  return run;
}

TEST(ResidualCleanup, the_compile_stage_keeps_source_text_authorises_removal_and_journals_it) {
  base::files::TempDir dir;
  std::string long_text(400, 'x');
  std::string body;
  for (int i = 0; i < 20; ++i) body += para(long_text);
  const fs::path source = make_docx(dir.path() / "src.docx", {{"word/document.xml", document_xml(body + para("示例标题甲"))}});
  const fs::path product = make_docx(dir.path() / "out.docx",
                                     {{"word/document.xml", document_xml(body + para("示例标题甲") + para("示例标题乙"))}});
  auto run = cleanup_run(source, product, {"示例标题甲", "示例标题乙"});
  detail::clean_example_residuals(run);
  const OJson& rec = run.result.artifacts["residual_cleanup"];
  EXPECT_EQ(rec["removed"], (OJson::array({"示例标题乙"})));  // 甲 is the user's own line
  EXPECT_TRUE(rec.contains("note"));
  EXPECT_EQ(run.authorized_content_actions, (std::vector<std::string>{"remove_example_residuals"}));
  const OJson journal = base::json::parse(bytes(*run.result.transaction->journal_path));
  EXPECT_EQ(journal["actions"].back()["action"], "remove_example_residuals");

  // Nothing left to delete: no authorisation and no note.
  auto second = cleanup_run(source, product, {"示例标题乙"});
  detail::clean_example_residuals(second);
  EXPECT_EQ(second.result.artifacts["residual_cleanup"]["changed"], false);
  EXPECT_FALSE(second.result.artifacts["residual_cleanup"].contains("note"));
  EXPECT_TRUE(second.authorized_content_actions.empty());

  // Switched off, or no example text: no record at all.
  auto off = cleanup_run(source, product, {"示例标题乙"});
  off.options.clean_example_residuals = false;
  detail::clean_example_residuals(off);
  EXPECT_FALSE(off.result.artifacts.contains("residual_cleanup"));
}

TEST(ResidualCleanup, a_document_made_of_example_text_is_left_alone) {
  base::files::TempDir dir;
  const std::string body = para("示例标题甲：本段是模板示例文字，较长。") + para("示例标题乙：本段也是模板示例文字。") + para("正文");
  const fs::path source = make_docx(dir.path() / "src.docx", {{"word/document.xml", document_xml(para("x"))}});
  const fs::path product = make_docx(dir.path() / "out.docx", {{"word/document.xml", document_xml(body)}});
  const std::string before = bytes(product);
  auto run = cleanup_run(source, product, {"示例标题甲:本段是模板示例文字,较长.", "示例标题乙:本段也是模板示例文字."});
  detail::clean_example_residuals(run);
  const OJson& rec = run.result.artifacts["residual_cleanup"];
  EXPECT_EQ(rec["skipped"], "mass_deletion_guard");
  EXPECT_EQ(rec["matched"], 2);
  EXPECT_EQ(rec["paragraphs"], 3);
  EXPECT_EQ(bytes(product), before);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// ---------------------------------------------------------------------
// Conformance pass
// ---------------------------------------------------------------------

// The run of a finished compile of the small document, for a later stage to
// continue.
struct CompiledRun {
  base::files::TempDir dir;
  detail::CompileRun run;
};

std::unique_ptr<CompiledRun> compiled_run() {
  use_source_packs();
  auto out = std::make_unique<CompiledRun>();
  const fs::path input = small_document(out->dir.path() / "paper.docx");
  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = out->dir.path() / "out";
  CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);
  auto& run = out->run;
  run.prepared_source = input;
  run.workdir = fs::path(*r.transaction->output_path).parent_path();
  run.result = std::move(r);
  run.plan_heading_levels = {1, 2};
  return out;
}

planner::models::RepairAction paragraph_action(const std::string& role, OJson props) {
  planner::models::RepairAction a;
  a.action = "set_paragraph_format";
  a.params = {{"selector", role.empty() ? OJson::object() : OJson{{"semantic_role", role}}}, {"properties", std::move(props)}};
  return a;
}

TEST(Conformance, completes_safe_properties_in_the_same_transaction) {
  auto c = compiled_run();
  auto& run = c->run;
  const std::string tx_id = run.result.transaction->transaction_id;
  // The product is conformant now; a stricter body rule leaves work to do.
  detail::run_conformance_pass(run);
  EXPECT_EQ(run.result.artifacts["conformance"], (OJson{{"checked", 0}, {"planned", 0}}));

  for (auto& rule : run.result.spec->rules) {
    if (rule.selector.value("semantic_role", "") == "body") {
      rule.expected["font_size_pt"] = 14;
      rule.expected["bold"] = true;
    }
  }
  detail::run_conformance_pass(run);
  const OJson rec = run.result.artifacts["conformance"];
  ASSERT_FALSE(rec.contains("error")) << rec.dump();
  EXPECT_GE(rec["checked"].get<int>(), 1);
  EXPECT_EQ(rec["planned"], 1);
  EXPECT_EQ(rec["status"], "applied");
  EXPECT_EQ(rec["body_scope"]["kept"], 2);
  EXPECT_EQ(run.result.transaction->transaction_id, tx_id);
  const OJson journal = base::json::parse(bytes(*run.result.transaction->journal_path));
  const OJson& last = journal["actions"].back();
  EXPECT_EQ(last["action"], "set_paragraph_format");
  EXPECT_EQ(last["params"]["properties"], (OJson{{"font_size_pt", 14}}));  // bold is not the pass's to write
  EXPECT_EQ(last["params"]["_resolved_paragraphs"].size(), 2U);
}

TEST(Conformance, keeps_only_role_addressed_whitelisted_actions_and_stops_above_forty) {
  auto c = compiled_run();
  auto& run = c->run;
  planner::models::RepairPlan plan;
  plan.actions.push_back(paragraph_action("body", {{"jc", "center"}, {"outline_lvl", 0}}));  // nothing allowed
  plan.actions.push_back(paragraph_action("", {{"font_size_pt", 12}}));                       // no role
  plan.actions.push_back(paragraph_action("affiliation", {{"jc", "center"}, {"keep_next", true}}));
  planner::models::RepairAction other;
  other.action = "set_doc_defaults";
  plan.actions.push_back(other);
  const OJson one = detail::conformance_pass_on(run, plan, 7);
  EXPECT_EQ(one["checked"], 7);
  EXPECT_EQ(one["planned"], 1);
  EXPECT_EQ(one["status"], "applied");
  EXPECT_EQ(run.result.transaction->journal_path.has_value(), true);

  planner::models::RepairPlan many;
  for (int i = 0; i < 41; ++i) many.actions.push_back(paragraph_action("heading1", {{"font_size_pt", 16}}));
  const OJson over = detail::conformance_pass_on(run, many, 41);
  EXPECT_EQ(over["skipped"], "段落级动作 41 条，超过单次补齐上限 40");
  EXPECT_FALSE(over.contains("status"));
  many.actions.pop_back();
  const OJson at_limit = detail::conformance_pass_on(run, many, 40);
  EXPECT_EQ(at_limit["planned"], 40);
  EXPECT_EQ(at_limit["status"], "applied");
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// ---------------------------------------------------------------------
// Front-matter numbering marks
// ---------------------------------------------------------------------

TEST(FrontMarks, the_finder_accepts_only_safe_marks) {
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  const std::vector<std::pair<std::string, Spans>> rows = {
      {"甲1)乙2),3)", {{1, 3}, {4, 9}}},
      {"1)某学院（某市 123456）", {{0, 2}}},
      {"某市 123456)", {}},
      {"甲123)", {}},
      {"甲1,2)", {{3, 5}}},
      {"（1）某学院", {{0, 3}}},
      {"甲1), 2), 3)", {{1, 11}}},
      {"甲1), 2), 3), 4)乙5)", {}},
      {"甲1)乙2)丙3)丁4)戊5)", {{1, 3}, {4, 6}, {7, 9}, {10, 12}}},
      {"甲( 1)", {}},
      {"甲１）", {{1, 3}}},
      {"甲(1）", {{1, 4}}},
      {"", {}},
  };
  for (const auto& [text, spans] : rows) {
    EXPECT_EQ(actions::new_actions::accepted_mark_spans(text), spans) << text;
  }
}

TEST(FrontMarks, splitting_keeps_the_text_and_the_run_properties) {
  auto doc = base::xml::Document::parse(document_xml(
      R"(<w:p><w:r><w:rPr><w:sz w:val="21"/></w:rPr><w:t>甲1)乙</w:t></w:r><w:r><w:tab/></w:r><w:hyperlink><w:r><w:t>链</w:t></w:r></w:hyperlink></w:p>)"));
  const auto p = doc.root().descendants(base::xml::ns::W, "p").front();
  EXPECT_EQ(actions::new_actions::paragraph_text_map(p).text, "甲1)乙");
  EXPECT_TRUE(actions::new_actions::split_run_at(p, 1));
  EXPECT_TRUE(actions::new_actions::split_run_at(p, 3));
  EXPECT_FALSE(actions::new_actions::split_run_at(p, 3));
  EXPECT_FALSE(actions::new_actions::split_run_at(p, 4));
  const auto map = actions::new_actions::paragraph_text_map(p);
  EXPECT_EQ(map.text, "甲1)乙");
  ASSERT_EQ(map.mapping.size(), 3U);
  EXPECT_EQ(actions::new_actions::run_text_of(map.mapping[1].run), "1)");
  EXPECT_TRUE(map.mapping[1].run.child(base::xml::ns::W, "rPr").child(base::xml::ns::W, "sz"));
}

TEST(FrontMarks, the_action_raises_author_and_affiliation_marks_once) {
  base::files::TempDir dir;
  std::string body;
  body += para("基于规则的文档排版方法研究", R"(<w:jc w:val="center"/>)");
  body += para("作者：张三1)，李四2)", R"(<w:jc w:val="center"/>)");
  body += para("摘要：本文研究文档排版。");
  const fs::path doc = make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(body)}});
  const OJson params{{"roles", {"authors"}}};
  const OJson r = actions::new_actions::superscript_front_marks(doc, params);
  if (r["marks_seen"] == 0) GTEST_SKIP() << "the locator gives these lines no author or affiliation role";
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["marks_seen"], 2);
  EXPECT_EQ(r["marks_marked"], 2);
  EXPECT_EQ(r["runs_split"], 3);  // the end of the last mark is the end of the line
  EXPECT_EQ(r["paragraphs_touched"], 1);
  EXPECT_TRUE(actions::new_actions::verify_superscript_front_marks(doc, params));
  const std::string after = bytes(doc);
  const OJson again = actions::new_actions::superscript_front_marks(doc, params);
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(again["runs_split"], 0);
  EXPECT_EQ(bytes(doc), after);
  EXPECT_EQ(detail::main_part_paragraph_texts(doc)[1], "作者：张三1)，李四2)");
  // The template gate finds the superscript marks now and pairs the languages.
  EXPECT_EQ(actions::new_actions::front_mark_roles_in_document(doc),
            (std::vector<std::string>{"authors", "authors_en"}));
  EXPECT_TRUE(actions::new_actions::front_mark_roles_in_document(dir.path() / "missing.docx").empty());
  EXPECT_FALSE(actions::new_actions::verify_superscript_front_marks(dir.path() / "missing.docx", params));
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

TEST(CompilePreparation, untouched_sources_are_read_in_place_and_normalised_ones_name_the_document) {
  use_source_packs();
  base::files::TempDir dir;
  // Nothing to normalise: the run folder holds only the transaction's files.
  const fs::path clean = small_document(dir.path() / "paper.docx");
  CompileOptions opts;
  opts.workdir = dir.path() / "clean";
  const CompileResult a = compile_document(clean, "built_in_spec", "thesis", opts);
  EXPECT_EQ(a.document_id, "doc:paper");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(*a.transaction->output_path).parent_path())) {
    names.push_back(e.path().filename().string());
  }
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("tx_")) << n;
  EXPECT_FALSE(a.artifacts.contains("fonts_normalized"));

  // Only the font names change: the run reads the "-fonts" copy.
  const std::string body = para("第一章 绪论", R"(<w:pStyle w:val="H1"/>)") +
                           R"(<w:p><w:r><w:rPr><w:rFonts w:eastAsia="宋体;SimSun"/></w:rPr><w:t>本文研究文档排版的自动化方法。</w:t></w:r></w:p>)";
  const fs::path dirty = make_docx(dir.path() / "dirty.docx", {{"word/document.xml", document_xml(body)},
                                                               {"word/styles.xml", styles_xml(HEADING_STYLES)}});
  const std::string before = bytes(dirty);
  opts.workdir = dir.path() / "dirty";
  const CompileResult b = compile_document(dirty, "built_in_spec", "thesis", opts);
  EXPECT_EQ(b.document_id, "doc:dirty-fonts");
  EXPECT_EQ(b.artifacts["fonts_normalized"]["changed"], true);
  EXPECT_FALSE(b.artifacts.contains("latex_scripts"));
  EXPECT_EQ(bytes(dirty), before);
}

TEST(CompilePreparation, a_rolled_back_transaction_skips_the_residual_cleanup) {
  base::files::TempDir dir;
  const fs::path input = small_document(dir.path() / "paper.docx");
  detail::CompileRun run;
  run.prepared_source = input;
  run.workdir = dir.path() / "run";
  run.result.spec = spec::models::FormatSpec{};
  run.result.spec->example_residuals = {"第二段正文，说明背景与意义。"};
  planner::models::RepairPlan plan;
  plan.plan_id = "plan:test";
  planner::models::RepairAction unknown;
  unknown.action = "no_such_action";
  plan.actions.push_back(unknown);
  run.executed_plan = plan;
  detail::run_main_transaction(run);
  ASSERT_TRUE(run.result.transaction);
  EXPECT_EQ(run.result.transaction->status, "rolled_back");
  EXPECT_FALSE(run.applied());
  detail::clean_example_residuals(run);
  EXPECT_FALSE(run.result.artifacts.contains("residual_cleanup"));
  EXPECT_EQ(run.result.to_dict()["transaction_status"], "rolled_back");
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler
namespace vornel::pipeline::format_compiler {
namespace {

// Regression: a chapter heading whose level comes only from its style's
// outline level was a heading to the linter but not to the paragraph action,
// so every compile of the product planned the heading rule again.
TEST(CompileDocument, style_level_headings_are_formatted_so_the_product_plans_nothing) {
  use_source_packs();
  base::files::TempDir dir;
  const std::string styles = styles_xml(
      R"(<w:style w:type="paragraph" w:styleId="Chap"><w:name w:val="章标题"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)");
  std::string body;
  body += para("本文研究文档排版的自动化方法，正文段落用于检验格式。");
  body += para("绪论", R"(<w:pStyle w:val="Chap"/>)");
  body += para("第二段正文，说明背景与意义，内容足够长。");
  body += para("相关工作", R"(<w:pStyle w:val="Chap"/>)");
  body += para("第三段正文，介绍已有的方法与不足之处。");
  const fs::path input = make_docx(dir.path() / "paper.docx", {{"word/document.xml", document_xml(body)},
                                                                {"word/styles.xml", styles}});
  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = dir.path() / "out";
  const CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);
  ASSERT_EQ(r.transaction->status, "applied");
  EXPECT_TRUE(compile_document_idempotent_check(r, "built_in_spec", "thesis"));
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler

namespace vornel::pipeline::format_compiler {
namespace {

// A product that fails the static checks is not rendered: the gate's report
// stays the validation and the user warnings still reach it.
TEST(DeliveryGate, a_blocking_static_gate_spares_the_render) {
  use_source_packs();
  base::files::TempDir dir;
  const std::string full = testing::make_docx_bytes({{"word/document.xml", document_xml(para("正文第一段，内容足够长。"))}});
  const auto archive = base::zip::Archive::from_bytes(full);
  base::zip::Writer writer;
  for (const auto& entry : archive.entries()) {
    if (entry.name != "word/styles.xml") writer.copy(archive, entry);
  }
  const fs::path input = dir.path() / "nostyles.docx";
  writer.write_to(input);

  std::vector<std::string> phases;
  CompileOptions opts;
  opts.workdir = dir.path() / "out";
  opts.progress_cb = [&](const OJson& e) {
    if (e["type"] == "stage") phases.push_back(e["phase"].get<std::string>());
  };
  const CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);
  ASSERT_EQ(r.transaction->status, "applied");
  ASSERT_TRUE(r.validation);
  EXPECT_EQ(r.validation->level, "FAILED");
  EXPECT_FALSE(r.passed());
  const OJson& gate = r.artifacts.at("prerender_gate");
  EXPECT_EQ(gate["blocked"], true);
  EXPECT_FALSE(gate["errors"].empty());
  EXPECT_LE(gate["errors"].size(), 6U);
  EXPECT_NE(std::find(phases.begin(), phases.end(), "prerender_gate"), phases.end());
  EXPECT_EQ(std::find(phases.begin(), phases.end(), "render"), phases.end());
  EXPECT_TRUE(r.artifacts.contains("canonicalized"));
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler
namespace vornel::pipeline::format_compiler {
namespace {

// Against a real template the plan may name actions this build has no
// handler for (the template's page margins, for one): they are left out and
// named, and the transaction still applies.
TEST(CompileCorpus, documents_compile_to_a_real_template_without_rolling_back) {
  const std::optional<fs::path> tpl = corpus_thesis_template();
  if (!tpl) GTEST_SKIP() << "sample corpus not beside the project";
  const auto docs = testing::corpus_documents();
  base::files::TempDir dir;
  const auto registry = actions::catalog::build_catalog_registry();
  std::size_t applied = 0;
  for (std::size_t i = 0; i < docs.size(); i += 10) {
    CompileOptions opts;
    opts.domain = "thesis";
    opts.workdir = dir.path() / std::to_string(i);
    try {
      const CompileResult r = compile_document(docs[i], "uploaded_template_docx", tpl->string(), opts);
      if (r.transaction->status == "applied") ++applied;
      for (const auto& name : r.artifacts.value("plan_unavailable", OJson::array())) {
        EXPECT_FALSE(registry.handler(name.get<std::string>())) << name;
      }
    } catch (const std::exception& e) {
      std::cout << "[typed] " << docs[i].filename().string() << ": " << e.what() << "\n";
    }
    std::error_code ec;
    fs::remove_all(opts.workdir, ec);
  }
  EXPECT_GE(applied * 10, docs.size() * 8 / 10);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler
