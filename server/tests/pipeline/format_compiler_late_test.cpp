#include "vornel/pipeline/format_compiler_late.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/pipeline/format_compiler.hpp"
#include "vornel/validation/layout_fidelity.hpp"

namespace vornel::pipeline::format_compiler::detail {
namespace {

using spec::models::FormatRule;
using spec::models::FormatSpec;
using testing::document_xml;
using testing::make_docx;
using testing::para;

// --- fixtures ---

// A body paragraph with its own run size (half-points) and paragraph properties.
std::string sized(const std::string& text, int half_points, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:rPr><w:sz w:val=\"" +
         std::to_string(half_points) + "\"/></w:rPr><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string body_text(int i) { return "这是用于测量模板正文版式的第" + std::to_string(i) + "段示例文字，内容完整。"; }

FormatRule rule(const std::string& id, const std::string& role, OJson expected) {
  FormatRule r;
  r.rule_id = id;
  r.selector = OJson{{"semantic_role", role}};
  r.expected = std::move(expected);
  return r;
}

// A run over a product whose transaction is applied and journalled, with
// every late operation replaced by a stand-in the test fills.
struct RunFixture {
  base::files::TempDir dir{"vornel-late-"};
  LateServices services;
  CompileRun run;
  fs::path product;
  fs::path journal;

  explicit RunFixture(const std::string& body_xml = para("正文")) {
    product = make_docx(dir.path() / "tx_000000000000-candidate.docx", {{"word/document.xml", document_xml(body_xml)}});
    journal = dir.path() / "tx_000000000000-journal.json";
    run.workdir = dir.path();
    run.input_path = make_docx(dir.path() / "thesis.docx", {{"word/document.xml", document_xml(body_xml)}});
    run.prepared_source = run.input_path;
    transaction::executor::TransactionResult tx;
    tx.transaction_id = "tx_000000000000";
    tx.status = "applied";
    tx.output_path = product.string();
    tx.journal_path = journal.string();
    run.result.transaction = tx;
    run.late_services = &services;
  }

  // The journal's stage rows: "action" of each.
  [[nodiscard]] std::vector<std::string> journal_stages() const {
    std::vector<std::string> out;
    const auto text = base::files::try_read_file(journal);
    if (!text) return out;
    const OJson parsed = OJson::parse(*text);
    for (const auto& row : parsed["actions"]) out.push_back(row["action"].get<std::string>());
    return out;
  }
};

// --- body line spacing from the template ---

TEST(TemplateBodyLine, body_paragraphs_inheriting_their_spacing_outvote_directly_set_lines) {
  base::files::TempDir dir;
  // Six body paragraphs take 1.5-line spacing from their style; two set
  // 300/auto directly. The judge's fact is 360/auto.
  std::string body;
  for (int i = 0; i < 6; ++i) body += para(body_text(i), "<w:pStyle w:val=\"Body\"/>");
  for (int i = 6; i < 8; ++i) body += para(body_text(i), "<w:spacing w:line=\"300\" w:lineRule=\"auto\"/>");
  const auto tpl = make_docx(
      dir.path() / "tpl.docx",
      {{"word/document.xml", document_xml(body)},
       {"word/styles.xml", testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"Body\"><w:name w:val=\"Body "
                                               "Text\"/><w:pPr><w:spacing w:line=\"360\" "
                                               "w:lineRule=\"auto\"/></w:pPr></w:style>")}});

  FormatSpec spec;
  spec.rules.push_back(rule("rule:tpl.body", "body", {{"line", 300}, {"line_rule", "auto"}, {"line_spacing", 1.25}}));
  const OJson report = _align_body_line_with_template(spec, tpl);
  EXPECT_EQ(report["applied"], true) << report.dump();
  EXPECT_EQ(report["before"], "300/auto");
  EXPECT_EQ(report["after"], "360/auto");
  EXPECT_EQ(report["n"], 6);
  EXPECT_EQ(report["set"], 8);
  EXPECT_EQ(report["source"], "正文段落");
  const OJson& expected = spec.rules[0].expected;
  EXPECT_EQ(expected["line"], 360);
  EXPECT_EQ(expected["line_rule"], "auto");
  EXPECT_FALSE(expected.contains("line_spacing"));
  EXPECT_EQ(spec.structure["body_line_source"]["aligned"], report);

  // A rule without a line reads None/None before.
  FormatSpec bare;
  bare.rules.push_back(rule("rule:tpl.body", "body", {{"line_spacing", 1.25}}));
  EXPECT_EQ(_align_body_line_with_template(bare, tpl)["before"], "None/None");
  EXPECT_FALSE(bare.rules[0].expected.contains("line_spacing"));
}

TEST(TemplateBodyLine, no_spacing_missing_rule_and_unreadable_template_change_nothing) {
  base::files::TempDir dir;
  std::string body;
  for (int i = 0; i < 6; ++i) body += para(body_text(i));
  const auto tpl = make_docx(dir.path() / "tpl.docx", {{"word/document.xml", document_xml(body)}});
  const OJson before{{"line", 300}, {"line_rule", "auto"}, {"line_spacing", 1.25}};

  FormatSpec spec;
  spec.rules.push_back(rule("rule:tpl.body", "body", before));
  OJson report = _align_body_line_with_template(spec, tpl);
  EXPECT_EQ(report,
            (OJson{{"applied", false}, {"reason", "模板正文段落未设行距（判定层按默认样式/无值处理，不改 spec）"}}));
  EXPECT_EQ(spec.rules[0].expected, before);

  FormatSpec no_body;
  no_body.rules.push_back(rule("rule:tpl.heading1", "heading1", {{"font_size_pt", 16}}));
  const std::string missing = "spec 无 rule:tpl.body（模板没有正文样本规则）";
  std::string styled;
  for (int i = 0; i < 6; ++i) styled += para(body_text(i), "<w:spacing w:line=\"360\" w:lineRule=\"auto\"/>");
  const auto spaced = make_docx(dir.path() / "spaced.docx", {{"word/document.xml", document_xml(styled)}});
  EXPECT_EQ(_align_body_line_with_template(no_body, spaced)["reason"], missing);
  EXPECT_EQ(_align_body_size_with_template(no_body, spaced)["reason"], missing);

  const fs::path broken = dir.path() / "broken.docx";
  std::ofstream(broken) << "not a zip";
  report = _align_body_line_with_template(spec, broken);
  EXPECT_EQ(report["applied"], false);
  ASSERT_TRUE(report.contains("error"));
  EXPECT_LE(base::text::cp_len(report["error"].get<std::string>()), 200u);
  EXPECT_NE(report["error"].get<std::string>().find(": "), std::string::npos);
  EXPECT_EQ(spec.rules[0].expected, before);
}

// --- body size from the template ---

TEST(TemplateBodySize, judge_expectation_decides_the_body_size) {
  struct Case {
    std::vector<std::pair<int, int>> sizes;  // (half-points, paragraphs)
    OJson after;                             // null: no change
    OJson candidates;
  };
  const Case cases[] = {
      {{{24, 4}}, nullptr, nullptr},                                      // four samples: too few
      {{{24, 7}, {21, 3}}, 12.0, OJson::array({12.0})},                   // one peak
      {{{24, 5}, {21, 4}, {28, 1}}, 12.0, OJson::array({12.0, 10.5})},    // two peaks together
      {{{24, 3}, {21, 2}, {28, 2}, {18, 2}, {32, 1}}, nullptr, nullptr},  // scattered
  };
  base::files::TempDir dir;
  int k = 0;
  for (const auto& c : cases) {
    std::string body;
    int i = 0;
    for (const auto& [hp, count] : c.sizes) {
      for (int j = 0; j < count; ++j) body += sized(body_text(i++), hp);
    }
    const auto tpl =
        make_docx(dir.path() / ("t" + std::to_string(k++) + ".docx"), {{"word/document.xml", document_xml(body)}});
    FormatSpec spec;
    spec.rules.push_back(rule("rule:tpl.body", "body", {{"font_size_pt", 14.0}}));
    const OJson report = _align_body_size_with_template(spec, tpl);
    if (c.after.is_null()) {
      EXPECT_EQ(report["applied"], false) << report.dump();
      EXPECT_EQ(report["reason"], "模板正文样本不足/分布过散（判定层退回注解或 N-A），不改 spec，保留 decompiler 取值");
      EXPECT_EQ(spec.rules[0].expected["font_size_pt"], 14.0);
    } else {
      EXPECT_EQ(report["applied"], true) << report.dump();
      EXPECT_EQ(report["before"], 14.0);
      EXPECT_EQ(report["after"], c.after);
      EXPECT_EQ(report["candidates"], c.candidates);
      EXPECT_EQ(spec.rules[0].expected["font_size_pt"], c.after);
      EXPECT_EQ(spec.structure["body_size_source"]["aligned"], report);
    }
  }
}

TEST(TemplateBodySize, derived_rules_follow_only_while_they_share_the_old_size) {
  base::files::TempDir dir;
  std::string body;
  for (int i = 0; i < 8; ++i) body += sized(body_text(i), 24);
  const auto tpl = make_docx(dir.path() / "tpl.docx", {{"word/document.xml", document_xml(body)}});
  FormatSpec spec;
  spec.rules.push_back(rule("rule:tpl.body", "body", {{"font_size_pt", 14.0}}));
  spec.rules.push_back(rule("rule:tpl.appendix_body", "appendix_body", {{"font_size_pt", "14"}}));
  spec.rules.push_back(rule("rule:tpl.bio_body", "bio_body", {{"font_size_pt", 10.5}}));
  const OJson report = _align_body_size_with_template(spec, tpl);
  EXPECT_EQ(report["propagated"], OJson::array({"appendix_body"}));
  EXPECT_EQ(report["share"], 1.0);
  EXPECT_EQ(spec.rules[1].expected["font_size_pt"], 12.0);
  EXPECT_EQ(spec.rules[2].expected["font_size_pt"], 10.5);

  // A body rule without a size: the derived rules are left alone.
  FormatSpec unsized;
  unsized.rules.push_back(rule("rule:tpl.body", "body", OJson::object()));
  unsized.rules.push_back(rule("rule:tpl.appendix_body", "appendix_body", {{"font_size_pt", 14.0}}));
  EXPECT_EQ(_align_body_size_with_template(unsized, tpl)["propagated"], OJson::array());
  EXPECT_EQ(unsized.rules[1].expected["font_size_pt"], 14.0);
}

TEST(TemplateBodySize, sizes_compare_within_a_hundredth_of_a_point) {
  const std::tuple<OJson, OJson, bool> rows[] = {
      {10.5, "10.50", true}, {10.5, 10.52, false}, {nullptr, 10.5, false}, {12, 12.0, true}, {"abc", 12, false},
  };
  for (const auto& [a, b, want] : rows) EXPECT_EQ(_pt_same(a, b), want) << a.dump() << " " << b.dump();
}

TEST(TemplateBodyAlignment, the_stage_records_applied_reports_and_failures_only_for_template_sources) {
  base::files::TempDir dir;
  std::string body;
  for (int i = 0; i < 8; ++i) body += sized(body_text(i), 24, "<w:spacing w:line=\"360\" w:lineRule=\"auto\"/>");
  const auto tpl = make_docx(dir.path() / "tpl.docx", {{"word/document.xml", document_xml(body)}});

  CompileRun run;
  run.spec_source_type = "uploaded_template_docx";
  run.spec_source = tpl.string();
  run.result.spec = FormatSpec{};
  run.result.spec->rules.push_back(rule("rule:tpl.body", "body", {{"font_size_pt", 14.0}}));
  align_body_line_spacing(run);
  align_body_size(run);
  EXPECT_EQ(run.result.artifacts["body_line_aligned"]["after"], "360/auto");
  EXPECT_EQ(run.result.artifacts["body_size_aligned"]["after"], 12.0);

  // A no-change report is not stored; a body rule that is no map is a failure.
  CompileRun bare = run;
  bare.result.artifacts = OJson::object();
  bare.result.spec->rules[0].rule_id = "rule:tpl.other";
  align_body_size(bare);
  EXPECT_FALSE(bare.result.artifacts.contains("body_size_aligned"));
  bare.result.spec->rules[0].rule_id = "rule:tpl.body";
  bare.result.spec->rules[0].expected = OJson::array();
  align_body_size(bare);
  EXPECT_EQ(bare.result.artifacts["body_size_aligned"]["applied"], false);
  EXPECT_TRUE(bare.result.artifacts["body_size_aligned"].contains("error"));

  // A built-in pack or an empty source never triggers the alignment.
  for (const auto& [type, source] :
       {std::pair<std::string, std::string>{"built_in_spec", tpl.string()}, {"uploaded_template_docx", ""}}) {
    CompileRun pack = run;
    pack.result.artifacts = OJson::object();
    pack.spec_source_type = type;
    pack.spec_source = source;
    align_body_line_spacing(pack);
    align_body_size(pack);
    EXPECT_EQ(pack.result.artifacts, OJson::object()) << type;
  }
}

// --- template furniture and the print version ---

TEST(TemplateFurniture, only_an_existing_docx_template_is_inherited_and_the_edit_is_journalled) {
  RunFixture f;
  std::vector<std::pair<fs::path, bool>> calls;
  f.services.inherit_template_headers = [&](const fs::path& product, const fs::path&,
                                            const std::optional<validation::renderers::RenderCallback>&, bool gate) {
    calls.emplace_back(product, gate);
    return OJson{{"inherited", 1}, {"parts", OJson::array()}, {"skipped", nullptr}};
  };
  // A pack id, a missing file, a .doc: no step, no artifact.
  const auto doc = make_docx(f.dir.path() / "old.doc", {});
  for (const std::string& source :
       std::vector<std::string>{"thesis_pack", (f.dir.path() / "none.docx").string(), doc.string()}) {
    f.run.spec_source = source;
    apply_template_furniture(f.run);
    EXPECT_FALSE(f.run.result.artifacts.contains("template_furniture")) << source;
  }
  // A template written in capitals still counts.
  f.run.spec_source = make_docx(f.dir.path() / "TEMPLATE.DOCX", {}).string();
  apply_template_furniture(f.run);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, f.product);
  EXPECT_TRUE(calls[0].second);
  EXPECT_EQ(f.run.result.artifacts["template_furniture"]["inherited"], 1);
  EXPECT_EQ(f.journal_stages(), std::vector<std::string>{"template_furniture"});
  EXPECT_EQ(f.run.validation_target, f.product);

  // A failure is recorded with its message and the product is left as it was.
  const auto bytes = base::files::read_file(f.product);
  f.services.inherit_template_headers = [&](const fs::path& product, const fs::path&,
                                            const std::optional<validation::renderers::RenderCallback>&,
                                            bool) -> OJson {
    std::ofstream(product, std::ios::binary) << "half written";
    throw std::runtime_error("header render failed");
  };
  apply_template_furniture(f.run);
  EXPECT_EQ(f.run.result.artifacts["template_furniture"], (OJson{{"error", "header render failed"}}));
  EXPECT_EQ(base::files::read_file(f.product), bytes);
}

TEST(PrintVersion, derived_from_the_product_under_the_prepared_source_name) {
  RunFixture f;
  f.run.prepared_source = f.dir.path() / "thesis-fonts.docx";
  f.run.options.libreoffice_path = std::nullopt;
  f.run.options.force_odd_from_section = 3;
  std::vector<std::tuple<fs::path, fs::path, std::string, int>> calls;
  f.services.apply_print_layout = [&](const fs::path& in, const fs::path& out, const std::string& lo, int odd,
                                      const ir::models::DocumentIR*) {
    calls.emplace_back(in, out, lo, odd);
    fs::copy_file(in, out, fs::copy_options::overwrite_existing);
    return OJson::object();
  };
  make_print_version(f.run);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(f.run.result.artifacts.contains("print_output"));

  f.run.options.print_mode = true;
  make_print_version(f.run);
  const fs::path print = f.dir.path() / "thesis-fonts-print.docx";
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(f.product, print, std::string(), 3));
  EXPECT_EQ(f.run.validation_target, print);
  EXPECT_EQ(f.run.result.artifacts["print_output"], print.string());

  // The print layout failing ends the compile.
  f.services.apply_print_layout = [](const fs::path&, const fs::path&, const std::string&, int,
                                     const ir::models::DocumentIR*) -> OJson { throw std::runtime_error("soffice"); };
  EXPECT_THROW(make_print_version(f.run), std::runtime_error);
}

// --- final passes ---

TEST(FinalPasses, heading_alignment_from_plain_heading_rules) {
  FormatSpec spec;
  spec.rules.push_back(rule("rule:tpl.heading1", "heading1", {{"jc", "center"}}));
  spec.rules.push_back(rule("rule:tpl.heading1.title.cn", "heading1", {{"jc", "left"}}));
  spec.rules.push_back(rule("rule:tpl.headingX", "headingX", {{"jc", "right"}}));
  spec.rules.push_back(rule("rule:tpl.heading2", "heading2", {{"jc", ""}}));
  spec.rules.push_back(rule("rule:tpl.heading3.cn", "heading3", {{"jc", "both"}}));
  spec.rules.push_back(rule("rule:tpl.body", "body", {{"jc", "both"}}));
  EXPECT_EQ(_spec_heading_jc(&spec), (std::map<int, std::string>{{1, "center"}, {3, "both"}}));
  EXPECT_TRUE(_spec_heading_jc(nullptr).empty());
}

struct FinalFixture : RunFixture {
  std::vector<std::string> ran;
  OJson replayed;

  FinalFixture() {
    services.align_section_geometry = [this](const fs::path&, const fs::path&) {
      ran.push_back("geometry");
      return OJson{{"changed", false}};
    };
    services.apply_section_plan = [this](const fs::path&, const fs::path&) {
      ran.push_back("plan");
      return OJson{{"changed", false}};
    };
    services.fit_tables_to_page = [this](const fs::path&) {
      ran.push_back("tables");
      return OJson{{"changed", false}, {"tables", 0}};
    };
    services.align_headings_to_template = [this](const fs::path&, const fs::path&,
                                                 const std::optional<std::map<int, std::string>>& jc) {
      ran.push_back(jc ? "parity+jc" : "parity");
      return OJson{{"applied", false}};
    };
    services.body_targets_without_outline = [](const fs::path&, const OJson& selector) {
      return OJson{{"captured", OJson::array({{{"fingerprint", "f"}, {"occurrence", 0}, {"index", 1}}})},
                   {"kept", selector.value("semantic_role", "") == "body" ? 1 : 0},
                   {"dropped_outline", 2}};
    };
    services.set_paragraph_format = [this](const fs::path&, OJson& params) {
      replayed = params;
      return OJson{{"changed", true}, {"paragraphs", 1}};
    };
    planner::models::RepairPlan plan;
    planner::models::RepairAction heading;
    heading.action = "set_paragraph_format";
    heading.params = {{"selector", {{"semantic_role", "heading1"}}}, {"properties", {{"jc", "center"}}}};
    planner::models::RepairAction body;
    body.action = "set_paragraph_format";
    body.params = {{"selector", {{"semantic_role", "body"}}},
                   {"properties", {{"font_size_pt", 12.0}}},
                   {"_resolved_paragraphs", OJson::array({{{"fingerprint", "old"}}})},
                   {"_private", true}};
    plan.actions = {heading, body};
    run.result.plan = plan;
    run.result.spec = FormatSpec{};
    run.result.artifacts["body_size_aligned"] = OJson{{"applied", true}};
  }
};

TEST(FinalPasses, a_pack_source_fails_the_template_passes_while_tables_and_the_replay_run) {
  FinalFixture f;
  f.run.spec_source = "thesis_pack";
  run_final_passes(f.run);
  auto& a = f.run.result.artifacts;
  for (const char* key : {"section_geometry", "section_plan_final", "heading_parity"}) {
    EXPECT_EQ(a[key]["errors"], OJson::array({"template not found: thesis_pack"})) << key;
  }
  EXPECT_EQ(f.ran, std::vector<std::string>{"tables"});
  EXPECT_EQ(a["table_fit"]["tables"], 0);
  // The replay takes a fresh capture and drops the engine's private keys.
  EXPECT_EQ(f.replayed["_resolved_paragraphs"][0]["fingerprint"], "f");
  EXPECT_FALSE(f.replayed.contains("_private"));
  EXPECT_EQ(f.replayed["properties"]["font_size_pt"], 12.0);
  EXPECT_EQ(a["body_format_reassert"],
            (OJson{{"changed", true}, {"paragraphs", 1}, {"kept", 1}, {"dropped_outline", 2}}));
  EXPECT_EQ(f.journal_stages(), (std::vector<std::string>{"table_fit", "body_format_reassert"}));
}

TEST(FinalPasses, template_passes_run_in_order_with_the_spec_alignment) {
  FinalFixture f;
  f.run.spec_source = make_docx(f.dir.path() / "tpl.docx", {}).string();
  f.run.result.spec->rules.push_back(rule("rule:tpl.heading1", "heading1", {{"jc", "center"}}));
  run_final_passes(f.run);
  EXPECT_EQ(f.ran, (std::vector<std::string>{"geometry", "plan", "tables", "parity+jc"}));
  EXPECT_EQ(f.journal_stages(), (std::vector<std::string>{"section_geometry", "section_plan_final", "table_fit",
                                                          "heading_parity", "body_format_reassert"}));

  // A failing pass is recorded whole and the next one runs.
  FinalFixture g;
  g.run.spec_source = f.run.spec_source;
  g.services.align_section_geometry = [](const fs::path&, const fs::path&) -> OJson {
    throw std::runtime_error(std::string(300, 'x'));
  };
  run_final_passes(g.run);
  EXPECT_EQ(g.run.result.artifacts["section_geometry"]["errors"][0].get<std::string>().size(), 300u);
  EXPECT_EQ(g.ran, (std::vector<std::string>{"plan", "tables", "parity"}));
}

TEST(FinalPasses, the_replay_runs_only_after_the_size_alignment_and_skips_an_empty_roster) {
  {
    FinalFixture f;
    f.run.result.artifacts.erase("body_size_aligned");
    run_final_passes(f.run);
    EXPECT_FALSE(f.run.result.artifacts.contains("body_format_reassert"));
  }
  {
    FinalFixture f;
    f.run.result.plan->actions.pop_back();  // no body action
    run_final_passes(f.run);
    EXPECT_FALSE(f.run.result.artifacts.contains("body_format_reassert"));
  }
  {
    FinalFixture f;
    f.services.body_targets_without_outline = [](const fs::path&, const OJson&) {
      return OJson{{"captured", OJson::array()}, {"kept", 0}, {"dropped_outline", 5}};
    };
    run_final_passes(f.run);
    EXPECT_EQ(f.run.result.artifacts["body_format_reassert"],
              (OJson{{"ok", true},
                     {"changed", false},
                     {"skipped", "重放集为空（按角色解析出的段落全带大纲级别）"},
                     {"kept", 0},
                     {"dropped_outline", 5}}));
    EXPECT_TRUE(f.replayed.is_null());
  }
  {
    FinalFixture f;
    f.services.set_paragraph_format = [](const fs::path&, OJson&) -> OJson {
      throw std::runtime_error(std::string(250, 'y'));
    };
    run_final_passes(f.run);
    const OJson& r = f.run.result.artifacts["body_format_reassert"];
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"].get<std::string>().size(), 200u);
  }
  {
    // A rolled-back transaction: no pass at all.
    FinalFixture f;
    f.run.result.transaction->status = "rolled_back";
    run_final_passes(f.run);
    EXPECT_TRUE(f.ran.empty());
    EXPECT_FALSE(f.run.result.artifacts.contains("table_fit"));
  }
}

TEST(FinalSummary, counts_paths_and_late_warnings_once) {
  RunFixture f;
  f.run.result.transaction->status = "rolled_back";
  validation::delivery::DeliveryReport report;
  report.warnings = {"模板缺少正文样本"};
  f.run.result.validation = report;
  f.run.result.artifacts["spec_health"] = OJson::array({"模板缺少正文样本", "标题层级不完整"});
  f.run.result.artifacts["residual_cleanup"] =
      OJson{{"skipped", "mass_deletion_guard"}, {"matched", 30}, {"paragraphs", 40}};
  write_final_summary(f.run);
  const auto& a = f.run.result.artifacts;
  EXPECT_EQ(a["output_path"], f.product.string());
  EXPECT_EQ(a["journal_path"], f.journal.string());
  EXPECT_EQ(a["violations"], 0);
  EXPECT_EQ(a["plan_actions"], 0);
  EXPECT_EQ(
      f.run.result.validation->warnings,
      (std::vector<std::string>{"模板缺少正文样本",
                                "文档疑似规范/说明文件：30 段模板示例文字未自动删除（占全文 30/40 段），如需清理请确认",
                                "标题层级不完整"}));
  // Without a report the summary fields are still written.
  RunFixture g;
  g.run.result.lint = lint::engine::LintResult{};
  g.run.result.lint->violations.resize(3);
  write_final_summary(g.run);
  EXPECT_EQ(g.run.result.artifacts["violations"], 3);
}

// --- the automatic cover ---

const std::string SECT = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";

TEST(CoverSlots, values_come_from_labelled_cover_lines) {
  base::files::TempDir dir;
  const auto doc = make_docx(
      dir.path() / "src.docx",
      {{"word/document.xml",
        document_xml(para("本科毕业设计（论文）") + para("基于深度学习的图像识别研究") +
                     para("本人承诺，论文内容与主修专业不存在相同情况，导师指导下独立完成。") +
                     para("Research on Image Recognition Based on Deep Learning") + para("专　业：计算机科学与技术") +
                     para("姓  名： 李四") + para("学号:20200101") + para("指导教师及职称：张三 教授") +
                     para("提交日期：2024年5月20日") + para("二〇二四年五月") + para("正文开始"))}});
  const OJson slots = _extract_cover_slots(doc);
  EXPECT_EQ(slots, (OJson{{"专业名称", "计算机科学与技术"},
                          {"学生姓名", "李四"},
                          {"学生学号", "20200101"},
                          {"指导教师", "张三教授"},
                          {"日期", "二〇二四年五月"},
                          {"题目", "基于深度学习的图像识别研究"},
                          {"英文题目", "Research on Image Recognition Based on Deep Learning"}}));

  // A labelled title is the title without its label; a parenthesised line
  // and an English line are never the Chinese title.
  const auto labelled = make_docx(
      dir.path() / "labelled.docx",
      {{"word/document.xml", document_xml(para("（内部资料）请勿外传") + para("Some English banner line here") +
                                          para("某某大学本科毕业论文") + para("论文题目：城市交通流量预测方法"))}});
  EXPECT_EQ(_extract_cover_slots(labelled)["题目"], "城市交通流量预测方法");
  EXPECT_EQ(_extract_cover_slots(dir.path() / "missing.docx"), OJson::object());
}

TEST(CoverSlots, missing_labels_accept_aliases_and_need_a_value) {
  base::files::TempDir dir;
  const auto doc = make_docx(
      dir.path() / "src.docx",
      {{"word/document.xml", document_xml(para("专业：软件工程") + para("导师：") + para("提交日期：2024年5月"))}});
  EXPECT_EQ(_cover_slots_missing(doc, {"专业名称", "指导教师", "日期", "学号"}),
            (std::vector<std::string>{"指导教师", "学号"}));
  EXPECT_EQ(_cover_slots_missing(dir.path() / "missing.docx", {"专业名称"}), std::vector<std::string>{"专业名称"});
  // A label word inside a sentence names no field.
  const auto sentence =
      make_docx(dir.path() / "sentence.docx",
                {{"word/document.xml", document_xml(para("本论文与主修专业不存在相同情况，在导师指导下完成"))}});
  EXPECT_EQ(_cover_slots_missing(sentence, {"专业名称", "指导教师"}),
            (std::vector<std::string>{"专业名称", "指导教师"}));
  EXPECT_EQ(_extract_cover_slots(sentence).value("专业名称", OJson()), OJson());
  // Two labelled fields on one line each give their value.
  const auto two =
      make_docx(dir.path() / "two.docx", {{"word/document.xml", document_xml(para("学院：信息学院 专业：软件工程"))}});
  EXPECT_EQ(_extract_cover_slots(two)["专业名称"], "软件工程");
}

TEST(CoverRange, counted_in_body_children_like_the_range_itself) {
  base::files::TempDir dir;
  const std::string table = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>姓名</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  // Children: p p tbl p(sectPr) p.
  const auto doc =
      make_docx(dir.path() / "d.docx",
                {{"word/document.xml", document_xml(para("a") + para("b") + table + para("c", SECT) + para("d"))}});
  EXPECT_EQ(_front_cover_range(doc), (std::pair<std::int64_t, std::int64_t>{0, 3}));
  EXPECT_TRUE(_cover_range_has_table(doc, {0, 3}));
  EXPECT_TRUE(_cover_range_has_table(doc, {2, 2}));
  // The table sits at child 2: a cover of children 0..1 holds none, although
  // two paragraphs precede it.
  EXPECT_FALSE(_cover_range_has_table(doc, {0, 1}));
  EXPECT_FALSE(_cover_range_has_table(doc, {3, 9}));
  // A table inside a content control counts.
  const auto sdt =
      make_docx(dir.path() / "s.docx", {{"word/document.xml", document_xml(para("a") + "<w:sdt><w:sdtContent>" + table +
                                                                           "</w:sdtContent></w:sdt>" + para("b"))}});
  EXPECT_TRUE(_cover_range_has_table(sdt, {0, 1}));
  EXPECT_FALSE(_front_cover_range(sdt).has_value());
  EXPECT_FALSE(_cover_range_has_table(dir.path() / "missing.docx", {0, 9}));
}

TEST(CoverSlots, placeholder_and_unmapped_labels) {
  EXPECT_EQ(_placeholder_labels({"专业名称", "XXXX大学", "请输入姓名", "××学院", "日期"}),
            (std::vector<std::string>{"XXXX大学", "请输入姓名", "××学院"}));
  const std::pair<const char*, std::optional<std::string>> keys[] = {
      {"专业", "专业名称"},   {"学生姓名", "学生姓名"}, {"导师姓名", "指导教师"}, {"指导教师（签名）", "指导教师"},
      {"提交日期", "日期"},   {"论文题目", "题目"},     {"英文题目", "英文题目"}, {"Title", "英文题目"},
      {"学院", std::nullopt}, {"年级", std::nullopt},
  };
  for (const auto& [label, key] : keys) EXPECT_EQ(_slot_key_of(label), key) << label;
  const OJson slots{{"题目", "基于深度学习的研究"}, {"专业名称", "软件工程"}};
  EXPECT_EQ(_unmapped_slot_labels({"题目", "论文题目", "英文题目", "Title", "专业", "学院"}, slots),
            (std::vector<std::string>{"英文题目", "Title", "学院"}));
}

// A stand-in for the template-cover builder: the template's zones as given,
// and every call recorded.
struct CoverFixture : RunFixture {
  std::vector<OJson> builds;
  OJson zones_found;
  std::vector<std::string> guard_calls;

  explicit CoverFixture(const std::string& body_xml)
      : RunFixture(body_xml),
        zones_found(
            OJson::array({{{"name", "cover"}, {"paragraphs", 8}, {"slots", OJson::array({"专业名称", "学生姓名"})}}})) {
    run.spec_source = make_docx(dir.path() / "template.docx", {}).string();
    services.build_cover_from_template = [this](const fs::path&, const OJson& params) -> std::optional<OJson> {
      builds.push_back(params);
      if (params["apply"] == false) return OJson{{"changed", false}, {"applied", false}, {"zones_found", zones_found}};
      return OJson{{"changed", true}, {"applied", true}};
    };
    services.snapshot_cover_ppr = [this](const fs::path&) {
      guard_calls.push_back("snapshot");
      return std::vector<std::string>{"<w:pPr/>"};
    };
    services.restore_cover_ppr = [this](const fs::path&, const std::vector<std::string>& snaps) {
      guard_calls.push_back("restore_ppr");
      return OJson{{"applied", true}, {"restored", snaps.size()}};
    };
    services.restore_cover_from_source = [this](const fs::path&, const fs::path&) {
      guard_calls.push_back("restore_source");
      return OJson{{"applied", true}, {"reason", "已还原"}};
    };
    services.sanitize_heading_outline = [this](const fs::path&) {
      guard_calls.push_back("sanitize");
      return OJson{{"applied", true}, {"stripped", 0}};
    };
    services.repair_package_invariants = [this](const fs::path&, const OJson&) -> std::optional<OJson> {
      guard_calls.push_back("invariants");
      return OJson{{"changed", false}};
    };
    services.fit_tables_to_page_action = [this](const fs::path&, const OJson&) -> std::optional<OJson> {
      guard_calls.push_back("tables");
      return OJson{{"ok", true}, {"changed", false}};
    };
    services.relax_cell_nowrap = [this](const fs::path&) {
      guard_calls.push_back("nowrap");
      return OJson{{"applied", true}, {"relaxed", 0}};
    };
    services.strip_invented_outline_levels = [this](const fs::path&, const fs::path&) {
      guard_calls.push_back("outline");
      return OJson{{"applied", true}, {"stripped", 0}};
    };
  }

  [[nodiscard]] bool rebuilt() const {
    return std::any_of(builds.begin(), builds.end(), [](const OJson& p) { return p["apply"] == true; });
  }
};

const std::string COVER = para("基于深度学习的图像识别研究") + para("专业：计算机科学与技术") + para("姓名：李四");
// A cover of four lines closed by a section break, then the first chapter.
const std::string COVER_DOC =
    COVER + para("日期：2024年5月", SECT) + para("第一章 绪论") + para("正文第一段，说明研究的背景。");

TEST(CoverRebuild, rebuilds_over_the_first_section_and_keeps_its_paragraph_properties) {
  CoverFixture f(COVER_DOC);
  rebuild_cover(f.run);
  ASSERT_TRUE(f.rebuilt());
  const OJson& params = f.builds.back();
  EXPECT_EQ(params["replace"], (OJson{{"cover", {0, 3}}}));
  EXPECT_EQ(params["zones"], OJson::array({"cover"}));
  EXPECT_EQ(params["force"], true);
  EXPECT_EQ(params["slots"]["学生姓名"], "李四");
  const auto& a = f.run.result.artifacts;
  EXPECT_EQ(a["cover_auto"]["applied"], true);
  EXPECT_EQ(f.guard_calls, (std::vector<std::string>{"snapshot", "sanitize", "restore_ppr", "invariants", "tables",
                                                     "nowrap", "outline"}));
  // Only the rebuilt cover zone's slots must have a slot key: a statement's
  // own field does not hold the cover back.
  CoverFixture g(COVER + para("学院：信息学院") + para("日期：2024年5月", SECT) + para("第一章 绪论") + para("正文。"));
  g.zones_found.push_back({{"name", "statement"}, {"slots", OJson::array({"学院"})}});
  rebuild_cover(g.run);
  EXPECT_EQ(g.run.result.artifacts["cover_auto"]["applied"], true) << g.run.result.artifacts["cover_auto"].dump();
  EXPECT_EQ(f.journal_stages(),
            (std::vector<std::string>{"cover_auto", "heading_sanitize", "cover_restore", "package_invariants",
                                      "cover_table_fit", "cell_nowrap", "outline_invented"}));
}

TEST(CoverRebuild, refusals_keep_the_document_cover) {
  struct Case {
    std::string name;
    std::string body;
    OJson zones;
    OJson target_map;  // null: the stand-in map is not bound
    std::string reason;
  };
  const std::string table = "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>";
  const OJson cover_zone = OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "学生姓名"})}}});
  const Case cases[] = {
      {"slot without value", COVER + para("x", SECT),
       OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "指导教师"})}}}), nullptr, "槽位缺值"},
      {"statement only", COVER + para("x", SECT), OJson::array({{{"name", "statement"}, {"slots", OJson::array()}}}),
       nullptr, "模板无封面区块"},
      {"placeholder slot", COVER + para("x", SECT),
       OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "XXXX学院"})}}}), nullptr,
       "模板封面槽位仍是示例占位文字，暂不自动重建（防模板样例文字外泄）"},
      {"unmapped title", para("Title: Deep Learning") + para("专业：计算机") + para("正文", SECT),
       OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "Title"})}}}), nullptr,
       "封面题目槽位未映射，暂不自动重建（防模板样例文字外泄）"},
      {"slot the builder has no key for", COVER + para("学院：信息学院", SECT) + para("第一章 绪论"),
       OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "学院"})}}}), nullptr,
       "封面槽位未映射，暂不自动重建（防模板样例文字外泄）"},
      {"no cover range", COVER + para("第一章 绪论"), cover_zone, nullptr,
       "未定位到文档原封面区段，不自动重建（防止出现第二个封面）"},
      {"form cover",
       COVER + para("学院：信息学院") + table + para("年级：2020") + para("班级：一班") + para("学号：2020") +
           para("电话：123") + para("日期：2024年5月", SECT) + para("第一章 绪论") + para("正文。"),
       cover_zone, OJson{{"cover", {0, 9}}}, "封面区段含表格（表单式封面），保留源文档原样不重建"},
      {"first section runs past the cover",
       para("第一章 绪论") + para("专业：计算机科学") + para("姓名：李四") + para("本章正文很长的一段内容。", SECT) +
           para("第二章 方法"),
       cover_zone, nullptr, "封面区段越过封面进入正文，不自动重建（防止覆盖正文内容）"},
  };
  for (const auto& c : cases) {
    CoverFixture f(c.body);
    f.zones_found = c.zones;
    if (!c.target_map.is_null()) {
      f.services.cover_target_map = [&c](const fs::path&) { return c.target_map; };
    }
    rebuild_cover(f.run);
    const OJson& decision = f.run.result.artifacts["cover_auto"];
    EXPECT_EQ(decision["applied"], false) << c.name;
    EXPECT_EQ(decision["reason"], c.reason) << c.name;
    EXPECT_FALSE(f.rebuilt()) << c.name;
    // The document's own cover comes back from the source.
    EXPECT_EQ(f.run.result.artifacts["cover_restore"]["reason"], "已还原") << c.name;
  }
  CoverFixture missing(COVER + para("x", SECT));
  missing.zones_found = cases[0].zones;
  rebuild_cover(missing.run);
  EXPECT_EQ(missing.run.result.artifacts["cover_auto"]["missing_slots"], OJson::array({"指导教师"}));
  CoverFixture form(cases[6].body);
  form.services.cover_target_map = [](const fs::path&) { return OJson{{"cover", {0, 9}}}; };
  rebuild_cover(form.run);
  EXPECT_EQ(form.run.result.artifacts["cover_auto"]["range"], OJson::array({0, 9}));
}

TEST(CoverRebuild, guards_without_a_template_and_after_failures) {
  {
    // A pack source: no decision, the source's cover is restored.
    CoverFixture f(COVER_DOC);
    f.run.spec_source = "thesis_pack";
    rebuild_cover(f.run);
    EXPECT_FALSE(f.run.result.artifacts.contains("cover_auto"));
    EXPECT_TRUE(f.builds.empty());
    EXPECT_EQ(f.guard_calls.at(1), "restore_source");
  }
  {
    // A rebuild whose snapshot failed: no restore, the other guards run.
    CoverFixture f(COVER_DOC);
    f.services.snapshot_cover_ppr = [](const fs::path&) -> std::vector<std::string> {
      throw std::runtime_error("snapshot");
    };
    rebuild_cover(f.run);
    const auto& a = f.run.result.artifacts;
    EXPECT_EQ(a["cover_auto"]["applied"], true);
    EXPECT_FALSE(a.contains("cover_restore"));
    for (const char* key : {"package_invariants", "cover_table_fit", "cell_nowrap", "outline_invented"}) {
      EXPECT_TRUE(a.contains(key)) << key;
    }
  }
  {
    // The heading guard failing stops the block; the outline guard still runs.
    CoverFixture f(COVER_DOC);
    f.services.sanitize_heading_outline = [](const fs::path&) -> OJson { throw std::runtime_error("broken part"); };
    rebuild_cover(f.run);
    const auto& a = f.run.result.artifacts;
    EXPECT_EQ(a["cover_restore"]["applied"], false);
    EXPECT_EQ(a["cover_restore"]["error"], "broken part");
    for (const char* key : {"package_invariants", "cover_table_fit", "cell_nowrap"})
      EXPECT_FALSE(a.contains(key)) << key;
    EXPECT_EQ(a["outline_invented"]["applied"], true);
  }
  {
    // A builder that refuses leaves the cover the document's own.
    CoverFixture f(COVER_DOC);
    f.services.build_cover_from_template = [](const fs::path&, const OJson& params) -> std::optional<OJson> {
      if (params["apply"] == false) {
        return OJson{{"zones_found", OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称"})}}})}};
      }
      return OJson{{"changed", false}, {"error", "模板内未识别到所请求的示例区（封面/声明）"}};
    };
    rebuild_cover(f.run);
    EXPECT_EQ(f.run.result.artifacts["cover_auto"]["applied"], false);
    EXPECT_EQ(f.guard_calls.at(1), "restore_source");
  }
}

// The operations of other subsystems that have not landed yet. Each stage
// that needs one records {"skipped": "not available"}; this list shrinks as
// they land.
TEST(LateServices, operations_not_landed_yet_are_reported_not_available) {
  EXPECT_EQ(unavailable_services(engine_late_services()),
            (std::vector<std::string>{
                "inherit_template_headers", "align_section_geometry", "apply_section_plan", "fit_tables_to_page",
                "align_headings_to_template", "build_cover_from_template", "cover_target_map", "snapshot_cover_ppr",
                "restore_cover_ppr", "restore_cover_from_source", "sanitize_heading_outline", "relax_cell_nowrap",
                "strip_invented_outline_levels", "repair_package_invariants", "fit_tables_to_page_action"}));

  RunFixture f(COVER + para("x", SECT));
  f.run.late_services = nullptr;
  f.run.spec_source = make_docx(f.dir.path() / "template.docx", {}).string();
  const auto bytes = base::files::read_file(f.product);
  apply_template_furniture(f.run);
  rebuild_cover(f.run);
  run_final_passes(f.run);
  const auto& a = f.run.result.artifacts;
  EXPECT_EQ(a["template_furniture"], not_available("inherit_template_headers"));
  EXPECT_EQ(a["cover_auto"]["applied"], false);
  EXPECT_EQ(a["cover_auto"]["skipped"], "not available");
  for (const char* key :
       {"heading_sanitize", "cover_restore", "package_invariants", "cover_table_fit", "cell_nowrap", "outline_invented",
        "section_geometry", "section_plan_final", "table_fit", "heading_parity"}) {
    EXPECT_EQ(a[key]["skipped"], "not available") << key;
  }
  EXPECT_EQ(base::files::read_file(f.product), bytes);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail

namespace vornel::pipeline::format_compiler::detail {
namespace {

// Every road of these stages on every sample document: the helpers answer,
// the alignments report (an unreadable package becomes an error text).
TEST(LateCorpus, cover_helpers_and_template_alignment_on_every_document) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  int aligned = 0;
  for (const auto& path : documents) {
    SCOPED_TRACE(path.string());
    (void)_extract_cover_slots(path);
    (void)_cover_slots_missing(path, {"专业名称", "指导教师", "日期"});
    if (const auto range = _front_cover_range(path)) (void)_cover_range_has_table(path, *range);
    FormatSpec spec;
    spec.rules.push_back(rule("rule:tpl.body", "body", {{"font_size_pt", 12.0}, {"line", 300}, {"line_rule", "auto"}}));
    const OJson line = _align_body_line_with_template(spec, path);
    const OJson size = _align_body_size_with_template(spec, path);
    EXPECT_TRUE(line.contains("applied") && size.contains("applied"));
    if (line["applied"] == true || size["applied"] == true) ++aligned;
  }
  EXPECT_GT(aligned, 0);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail

namespace vornel::pipeline::format_compiler::detail {
namespace {

// A whole compile to a small template: the body rule takes the template's
// measured size and line, the product's body paragraphs carry them after the
// final replay, the heading keeps its own size, and every late artifact is
// there.
TEST(LateCompile, a_template_compile_anchors_and_replays_the_body_format) {
  base::files::TempDir dir;
  const std::string heading_style =
      R"(<w:style w:type="paragraph" w:styleId="H1"><w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"
      R"(<w:rPr><w:sz w:val="32"/></w:rPr></w:style>)";
  std::string tpl_body = para("第一章 绪论", R"(<w:pStyle w:val="H1"/>)");
  for (int i = 0; i < 8; ++i) tpl_body += sized(body_text(i), 24, R"(<w:spacing w:line="360" w:lineRule="auto"/>)");
  const fs::path tpl = make_docx(
      dir.path() / "template.docx",
      {{"word/document.xml", document_xml(tpl_body)}, {"word/styles.xml", testing::styles_xml(heading_style)}});
  std::string src_body = para("第一章 绪论", R"(<w:pStyle w:val="H1"/>)");
  for (int i = 0; i < 6; ++i)
    src_body += sized("本文第" + std::to_string(i) + "段正文，说明研究的背景、方法与结论。", 21);
  const fs::path input = make_docx(
      dir.path() / "paper.docx",
      {{"word/document.xml", document_xml(src_body)}, {"word/styles.xml", testing::styles_xml(heading_style)}});
  const std::string before = base::files::read_file(input);

  CompileOptions opts;
  opts.domain = "thesis";
  opts.workdir = dir.path() / "out";
  const CompileResult r = compile_document(input, "uploaded_template_docx", tpl.string(), opts);
  EXPECT_EQ(base::files::read_file(input), before);
  const OJson& a = r.artifacts;
  ASSERT_TRUE(a.contains("body_size_aligned")) << a.dump(1);
  EXPECT_EQ(a["body_size_aligned"]["after"], 12.0);
  EXPECT_EQ(a["body_line_aligned"]["after"], "360/auto");
  ASSERT_TRUE(r.spec);
  const auto* body_rule = r.spec->rule_by_id("rule:tpl.body");
  ASSERT_NE(body_rule, nullptr);
  EXPECT_EQ(body_rule->expected["font_size_pt"], 12.0);
  EXPECT_EQ(body_rule->expected["line"], 360);
  ASSERT_TRUE(r.transaction);
  ASSERT_EQ(r.transaction->status, "applied");
  for (const char* key : {"output_path", "journal_path", "violations", "plan_actions", "cover_auto", "heading_sanitize",
                          "outline_invented", "section_geometry", "table_fit", "heading_parity"}) {
    EXPECT_TRUE(a.contains(key)) << key;
  }
  EXPECT_EQ(a["output_path"], *r.transaction->output_path);

  // The product as the judge reads it: body paragraphs at the template's size
  // and line, the heading not stamped with body values.
  const auto product = validation::layout_fidelity::_load_docx(*r.transaction->output_path);
  validation::layout_fidelity::Styles styles(product.styles());
  int body = 0;
  for (const auto& p : product.document().descendants(base::xml::ns::W, "p")) {
    const auto props = validation::layout_fidelity::effective_props(p, styles);
    const std::string text = validation::layout_fidelity::flow_text(p);
    if (text.empty()) continue;
    if (text == "第一章 绪论") {
      EXPECT_NE(props.sz, std::optional<double>(12.0));
      continue;
    }
    ++body;
    EXPECT_EQ(props.sz, std::optional<double>(12.0)) << text;
    EXPECT_EQ(props.line, std::optional<std::int64_t>(360)) << text;
  }
  EXPECT_EQ(body, 6);
  if (a.contains("body_format_reassert")) {
    EXPECT_NE(a["body_format_reassert"].value("ok", OJson(true)), false) << a["body_format_reassert"].dump();
  }
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail

namespace vornel::pipeline::format_compiler::detail {
namespace {

// Print mode: the print version is made from the finished product, beside it
// under the prepared source's name, and it is what the delivery gate grades.
TEST(LateCompile, print_mode_grades_a_print_version_made_from_the_finished_product) {
  const fs::path soffice = "/usr/bin/soffice";
  if (!fs::exists(soffice)) GTEST_SKIP() << "LibreOffice not installed";
  ::setenv("VORNEL_PACKS_DIR", (fs::path(VORNEL_SOURCE_ROOT) / "server" / "vornel" / "spec" / "packs").c_str(), 1);
  base::files::TempDir dir;
  const std::string sect = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)";
  const fs::path input =
      make_docx(dir.path() / "thesis.docx",
                {{"word/document.xml", document_xml(para("摘要") + para("本文研究排版。", sect) + para("第一章 绪论") +
                                                    para("正文第一段，说明研究的背景。"))}});
  CompileOptions opts;
  opts.workdir = dir.path() / "out";
  opts.print_mode = true;
  opts.libreoffice_path = soffice.string();
  const CompileResult r = compile_document(input, "built_in_spec", "thesis", opts);
  ASSERT_TRUE(r.transaction);
  ASSERT_EQ(r.transaction->status, "applied");
  const fs::path product(*r.transaction->output_path);
  const fs::path print = product.parent_path() / "thesis-print.docx";
  EXPECT_EQ(r.artifacts["print_output"], print.string());
  EXPECT_TRUE(fs::exists(print));
  EXPECT_TRUE(fs::exists(product));
  ASSERT_TRUE(r.validation);
  EXPECT_EQ(r.validation->input_path, print.string());
  EXPECT_EQ(r.artifacts["output_path"], product.string());
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail

namespace vornel::pipeline::format_compiler::detail {
namespace {

// The cover decision and the body replay on every sample document, with the
// engine's own roster and paragraph action: each works or records why not,
// and the product stays a package that reads.
TEST(LateCorpus, cover_decision_and_body_replay_on_every_document) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  int replayed = 0;
  for (const auto& path : documents) {
    SCOPED_TRACE(path.string());
    RunFixture f;
    fs::copy_file(path, f.product, fs::copy_options::overwrite_existing);
    f.run.prepared_source = path;
    f.run.spec_source = make_docx(f.dir.path() / "template.docx", {}).string();
    const LateServices& engine = engine_late_services();
    f.services.body_targets_without_outline = engine.body_targets_without_outline;
    f.services.set_paragraph_format = engine.set_paragraph_format;
    f.services.build_cover_from_template = [](const fs::path&, const OJson& params) -> std::optional<OJson> {
      if (params["apply"] == true) return OJson{{"changed", false}};
      return OJson{
          {"zones_found", OJson::array({{{"name", "cover"}, {"slots", OJson::array({"专业名称", "学生姓名"})}}})}};
    };
    planner::models::RepairAction body;
    body.action = "set_paragraph_format";
    body.params = {{"selector", {{"semantic_role", "body"}}},
                   {"properties", {{"font_size_pt", 12.0}, {"line", 360}, {"line_rule", "auto"}}}};
    f.run.result.plan = planner::models::RepairPlan{};
    f.run.result.plan->actions = {body};
    f.run.result.spec = FormatSpec{};
    f.run.result.artifacts["body_size_aligned"] = OJson{{"applied", true}};

    rebuild_cover(f.run);
    run_final_passes(f.run);
    const OJson& a = f.run.result.artifacts;
    EXPECT_TRUE(a["cover_auto"].contains("applied"));
    if (!a.contains("body_format_reassert")) continue;
    const OJson& replay = a["body_format_reassert"];
    if (replay.value("ok", OJson(true)) == false) {
      // A refused replay (a package whose main part the action layer cannot
      // read, say) leaves the product exactly as it was.
      EXPECT_EQ(base::files::read_file(f.product), base::files::read_file(path)) << replay.dump();
      continue;
    }
    ++replayed;
    EXPECT_NO_THROW((void)validation::layout_fidelity::_load_docx(f.product));
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace vornel::pipeline::format_compiler::detail
