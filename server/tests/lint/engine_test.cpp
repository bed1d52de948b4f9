#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/docx_builder.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/lint/engine.hpp"
#include "vornel/spec/compilers.hpp"

namespace vornel::lint::engine {
namespace {

namespace fs = std::filesystem;
using ir::models::DocumentIR;
using ir::models::ParagraphNode;
using ir::models::RunNode;
using spec::models::FormatRule;
using spec::models::FormatSpec;

const std::string W_NS = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
std::string bundle(const std::string& kind, const std::string& inner) {
  return "<w:" + kind + W_NS + ">" + inner + "</w:" + kind + ">";
}

const std::string BODY_60 =
    "本文针对复杂场景下的图像识别问题提出了一种新的方法并在多个公开数据集上进行了实验验证，"
    "实验结果表明该方法优于现有方法并具有较好的泛化能力";

ParagraphNode paragraph(std::string id, std::string text, std::string role = "body") {
  ParagraphNode p(std::move(id));
  p.text = std::move(text);
  p.semantic_role = std::move(role);
  return p;
}

RunNode run(std::string text, bool bold = false, bool tab = false) {
  RunNode r;
  r.text = std::move(text);
  if (bold) r.direct_format.bold = true;
  r.has_tab = tab;
  return r;
}

FormatRule rule(std::string id, OJson selector, OJson expected, std::string severity = "error") {
  FormatRule r;
  r.rule_id = std::move(id);
  r.selector = std::move(selector);
  r.expected = std::move(expected);
  r.severity = std::move(severity);
  return r;
}

std::vector<std::string> node_ids(const LintResult& result) {
  std::vector<std::string> out;
  for (const Violation& v : result.violations) out.push_back(v.node_id);
  return out;
}

// =================================================================
// Records and vocabulary
// =================================================================

TEST(LintRecords, counts_and_dict_forms) {
  LintResult empty;
  EXPECT_EQ(empty.to_dict().dump(), R"({"total":0,"counts":{"error":0,"warning":0,"info":0},"violations":[]})");
  LintResult r;
  for (const char* s : {"warning", "error", "fatal", "warning"}) {
    Violation v{"v", "r", "n", OJson::object(), OJson::object(), "spec"};
    v.severity = s;
    r.violations.push_back(v);
  }
  EXPECT_EQ(r.counts().dump(), R"({"error":1,"warning":2,"info":0,"fatal":1})");
  Violation v{"v:0", "rule:a", "p1", {{"property", "jc"}, {"value", "center"}}, OJson::object(), "spec"};
  v.detail = "not serialised";
  EXPECT_EQ(v.to_dict().dump(),
            R"({"violation_id":"v:0","rule_id":"rule:a","node_id":"p1","page":null,)"
            R"("expected":{"property":"jc","value":"center"},"actual":{},"source":"spec","severity":"error",)"
            R"("auto_fixable":true,"risk":"R2"})");
}

TEST(LintVocabulary, props_alias_and_expected_forms) {
  ir::models::FormatProperties fp;
  fp.bold = false;
  fp.ind_left = 0;
  EXPECT_EQ(props_to_dict(fp).dump(), R"({"bold":false,"ind_left":0})");
  const OJson actual = {{"ind_first_line_chars", 200}};
  EXPECT_EQ(actual_prop(actual, "first_line_indent_chars"), 200);
  EXPECT_EQ(actual_prop(actual, "ind_first_line_chars"), 200);
  EXPECT_TRUE(actual_prop(actual, "jc").is_null());
  EXPECT_EQ(expected_with_prop("jc", nullptr).dump(), R"({"property":"jc","value":null})");
}

TEST(LintVocabulary, label_run_cases) {
  struct Case {
    const char* name;
    std::vector<RunNode> runs;
    OJson expected;
    OJson actual;  // the label keys of the result
  };
  const Case cases[] = {
      {"exact label", {run("摘要", true), run("正文")}, {{"label_text", "摘要"}, {"label_bold", true}},
       {{"label_text", "摘要"}, {"label_bold", true}}},
      {"label with a colon", {run("摘要：", true), run("正文")}, {{"label_text", "摘要"}, {"label_bold", true}},
       {{"label_bold", true}}},
      {"label after an empty run", {run(""), run(" Abstract ", true), run("text")},
       {{"label_text", "Abstract"}, {"label_bold", true}}, {{"label_text", "Abstract"}, {"label_bold", true}}},
      {"no run matches: the first serves", {run("正文", true), run("", false, true)},
       {{"label_text", "摘要"}, {"label_bold", true}, {"label_after_tab", true}},
       {{"label_bold", true}, {"label_after_tab", true}}},
      {"empty label text", {run("x", true)}, {{"label_text", ""}, {"label_bold", nullptr}}, {{"label_bold", true}}},
      {"no runs", {}, {{"label_bold", true}}, OJson::object()},
      {"label run last", {run("摘要")}, {{"label_text", "摘要"}, {"label_after_tab", true}},
       {{"label_text", "摘要"}, {"label_after_tab", false}}},
      {"only label_after_tab", {run("摘要"), run("", false, true)}, {{"label_after_tab", true}}, OJson::object()},
      {"first of two matches", {run("摘要", true), run("摘要")}, {{"label_text", "摘要"}, {"label_bold", true}},
       {{"label_text", "摘要"}, {"label_bold", true}}},
      {"unset label field", {run("摘要")}, {{"label_italic", true}}, {{"label_italic", nullptr}}},
  };
  for (const Case& c : cases) {
    ParagraphNode p = paragraph("p", "");
    p.direct_format.jc = "center";
    p.runs = c.runs;
    OJson want = {{"jc", "center"}};
    for (const auto& [k, v] : c.actual.items()) want[k] = v;
    EXPECT_EQ(paragraph_actual(p, c.expected).dump(), want.dump()) << c.name;
  }
}

// =================================================================
// Linter
// =================================================================

TEST(Linter, built_in_checks_ids_and_severity_floor) {
  DocumentIR ir;
  ir.paragraphs = {paragraph("p0", "学 号：□□□（示例）"), paragraph("p1", "   "), paragraph("p2", "结论如下；")};
  for (int i : {2, 4, 7}) {
    ir::models::FigureNode f("fig" + std::to_string(i));
    f.index = i;
    f.docpr_id = "5";
    ir.figures.push_back(f);
  }
  ir::models::FigureNode blank("blank");
  blank.docpr_id = "";
  ir.figures.push_back(blank);
  FormatSpec spec;
  spec.example_residuals = {"学号:(示例)", "结论如下;", ""};
  spec.rules = {rule("r:warn", {{"style_id", "Missing"}}, {{"bold", true}}, "warning"),
                rule("r:odd", {{"style_id", "Missing"}}, {{"italic", true}}, "fatal"),
                rule("r:err", {{"style_id", "Missing"}}, {{"jc", "center"}, {"line", 360}})};

  const LintResult all = lint_format(ir, spec);
  ASSERT_EQ(all.violations.size(), 8u);
  EXPECT_EQ(all.violations[0].violation_id, "content_residual:0");
  EXPECT_EQ(all.violations[0].actual.dump(), R"({"content":"学 号：□□□（示例）"})");
  EXPECT_EQ(all.violations[1].violation_id, "content_residual:2");
  EXPECT_EQ(all.violations[2].node_id, "fig4");
  EXPECT_EQ(all.violations[3].actual.dump(), R"({"docpr_id":"5","duplicate_of":"figure[2]"})");
  EXPECT_EQ(all.violations[4].violation_id, "v:4");
  EXPECT_EQ(all.violations[4].node_id, "style:Missing");
  EXPECT_TRUE(all.violations[4].actual["value"].is_null());
  EXPECT_EQ(all.violations[7].violation_id, "v:7");

  // The floor drops rules only; an unknown floor ranks 1.
  EXPECT_EQ(lint_format(ir, spec, "error").violations.size(), 6u);
  EXPECT_EQ(lint_format(ir, spec, "warning").violations.size(), 7u);
  EXPECT_EQ(lint_format(ir, spec, "fatal").violations.size(), 8u);
}

TEST(Linter, selector_kinds_and_node_ids) {
  DocumentIR ir;
  ir.document_id = "";
  ir.font_table = OJson{{"doc_defaults", {{"font_size_pt", 12}}}};
  ir::models::StyleNode style("style:Body");
  style.style_id = "Body";
  style.style_format.ind_first_line_chars = 200;
  ir.styles.push_back(style);
  ir::models::ListDefinitionNode def("num:1");
  def.num_id = 1;
  def.abstract_num_id = 3;
  ir::models::ListLevelNode lvl;
  lvl.level = 1;
  lvl.num_fmt = "decimal";
  def.levels.push_back(lvl);
  ir.numbering = {def, def};
  ir.numbering[1].num_id = 2;
  for (int i = 0; i < 3; ++i) {
    ParagraphNode p = paragraph("li" + std::to_string(i), "条目", "list_item");
    p.list_binding = OJson{{"num_id", i == 2 ? 0 : 1 + i}, {"ilvl", 1}};
    ir.paragraphs.push_back(p);
  }
  ir.headers["word/header1.xml"] = {ir::models::HfParagraphRecord{}, ir::models::HfParagraphRecord{}};
  ir.headers["word/header2.xml"] = {ir::models::HfParagraphRecord{}};
  ir::models::TableNode t1("tbl:0"), t2("tbl:1");
  t2.alignment = "center";
  t2.tblpr_extra_xml = bundle("tblPr", "<w:tblBorders/><w:tblLayout w:type=\"fixed\"/>");
  ir.tables = {t1, t2};
  FormatSpec spec;
  spec.rules = {
      rule("defaults", {{"scope", "document_default"}, {"style_id", "x"}},
           {{"font_size_pt", 12.0}, {"first_line_indent_chars", 200}}),
      rule("style", {{"style_id", "Body"}, {"semantic_role", "body"}},
           {{"first_line_indent_chars", 200}, {"bold", true}}),
      rule("numdef", {{"abstract_num_id", "3"}, {"level", 1}}, {{"num_fmt", "decimal"}, {"lvl_text", "%2."}}),
      rule("numrole", {{"scope", "numbering_role"}, {"numbering_role", "list_item"}, {"level", 1}},
           {{"num_fmt", "bullet"}}),
      rule("header", {{"scope", "header_all"}}, {{"jc", "center"}}),
      rule("table", {{"scope", "table_all"}},
           {{"jc", "center"}, {"tblpr_extra_xml", bundle("tblPr", "<w:tblBorders/>")}}),
      rule("ignored", {{"semantic_role", "body"}, {"scope", "elsewhere"}}, {{"jc", "center"}}),
  };
  const LintResult result = lint_format(ir, spec);
  EXPECT_EQ(node_ids(result), (std::vector<std::string>{"document", "style:Body", "list_level:3:1", "list_level:3:1",
                                                        "list_level:3:1", "header:word/header1.xml:0",
                                                        "header:word/header1.xml:1", "header:word/header2.xml:0",
                                                        "tbl:0", "tbl:0"}));
  EXPECT_EQ(result.violations[0].expected["property"], "first_line_indent_chars");  // no alias for defaults
  EXPECT_EQ(result.violations[1].expected["property"], "bold");
  EXPECT_EQ(result.violations[4].actual["value"], "decimal");
}

TEST(Linter, role_rules_respect_the_cover_and_blank_paragraphs) {
  DocumentIR ir;
  for (const char* t : {"某某大学", "本科毕业论文", "张三"}) ir.paragraphs.push_back(paragraph("c", t, "body"));
  ir.paragraphs.push_back(paragraph("abs_cover", "摘要短", "abstract"));
  ir.paragraphs.push_back(paragraph("anchor", "摘要", "abstract"));
  ir.paragraphs.push_back(paragraph("abs_body", BODY_60, "abstract"));
  ir.paragraphs.push_back(paragraph("blank", "", "abstract"));
  ir.paragraphs.push_back(paragraph("ch", "第一章 绪论", "heading1"));
  FormatSpec spec;
  spec.rules = {rule("abs", {{"semantic_role", "abstract"}}, {{"font_size_pt", 12}, {"jc", "both"}})};
  const LintResult result = lint_format(ir, spec);
  // The cover ends at 摘要 (index 4); the blank paragraph is judged on jc only.
  EXPECT_EQ(node_ids(result), (std::vector<std::string>{"anchor", "anchor", "abs_body", "abs_body", "blank"}));
  EXPECT_EQ(result.violations.back().expected["property"], "jc");
}

// A keywords paragraph whose every run is label ("关键词：" then "摘要") has
// no content run: the label's size is not held against the content size.
// An extras bundle asks only what the paragraph writer can leave: theme
// fonts and marker formatting are never written.
TEST(Linter, label_only_fields_and_theme_fonts_in_bundles) {
  DocumentIR ir;
  const auto label_para = [](std::string id, std::vector<RunNode> runs) {
    ParagraphNode p = paragraph(std::move(id), "", "keywords");
    for (auto& r : runs) {
      r.direct_format.font_size_pt = 14.0;
      p.text += r.text;
    }
    p.runs = std::move(runs);
    p.direct_format.font_size_pt = 14.0;
    p.direct_format.jc = "both";
    return p;
  };
  ir.paragraphs.push_back(label_para("all_label", {run("关键词："), run("摘要")}));
  ir.paragraphs.push_back(label_para("colon_apart", {run("Key words"), run(":"), run(" *")}));
  ir.paragraphs.push_back(label_para("with_content", {run("关键词："), run("图像识别")}));
  ParagraphNode body = paragraph("body", "摘要");
  body.runs = {run("摘要")};
  body.direct_format.font_size_pt = 14.0;
  ir.paragraphs.push_back(body);

  const std::string kept = "<w:kern w:val=\"2\"/><w:lang w:val=\"en-US\"/>";
  const std::string themed = "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\"/>" + kept;
  ParagraphNode heading = paragraph("heading", "摘要", "heading1");
  heading.runs = {run("摘要")};
  heading.direct_format.rpr_extra_xml = ir::ooxml_format::extra_bundle_as_written(bundle("rPr", kept), "rPr");
  heading.direct_format.ppr_extra_xml =
      ir::ooxml_format::extra_bundle_as_written(bundle("pPr", "<w:rPr><w:kern w:val=\"2\"/></w:rPr>"), "pPr");
  ir.paragraphs.push_back(heading);

  FormatSpec spec;
  spec.rules = {
      rule("kw", {{"semantic_role", "keywords"}}, {{"font_size_pt", 10.5}, {"jc", "left"}}),
      rule("body", {{"semantic_role", "body"}}, {{"font_size_pt", 10.5}}),
      rule("h_themed", {{"semantic_role", "heading1"}, {"title_key", "摘要"}},
           {{"rpr_extra_xml", bundle("rPr", themed)},
            {"ppr_extra_xml", bundle("pPr", "<w:rPr><w:color w:val=\"FF0000\"/><w:kern w:val=\"2\"/></w:rPr>")}}),
      rule("h_other", {{"semantic_role", "heading1"}, {"title_key", "摘要"}}, {{"rpr_extra_xml", bundle("rPr", "<w:kern w:val=\"4\"/>")}}),
  };
  const LintResult result = lint_format(ir, spec);
  // Label-only fields are judged on jc alone; content and other roles in full.
  EXPECT_EQ(node_ids(result), (std::vector<std::string>{"all_label", "colon_apart", "with_content", "with_content",
                                                        "body", "heading"}));
  EXPECT_EQ(result.violations[0].expected["property"], "jc");
  EXPECT_EQ(result.violations[1].expected["property"], "jc");
  EXPECT_EQ(result.violations[2].expected["property"], "font_size_pt");
  EXPECT_EQ(result.violations.back().expected["value"], bundle("rPr", "<w:kern w:val=\"4\"/>"));
}

TEST(Linter, sections_margins_tolerance_and_bundle_order) {
  DocumentIR ir;
  for (int top : {1442, 1444}) {
    ir::models::SectionNode s("sec:" + std::to_string(top));
    s.margins = OJson{{"top", top}};
    s.section_extra_xml = bundle("sectPr", "<w:cols w:space=\"425\"/>");
    ir.sections.push_back(s);
  }
  ir.sections.push_back(ir::models::SectionNode("sec:none"));
  FormatSpec spec;
  spec.rules = {rule("page", {{"scope", "section_all"}},
                     {{"section_extra_xml", bundle("sectPr", "<w:cols w:space=\"720\"/>")}, {"top", 1440}})};
  ASSERT_EQ(lint_format(ir, spec).violations.size(), 5u);
  const LintResult result = lint_format(ir, spec);
  EXPECT_EQ(node_ids(result),
            (std::vector<std::string>{"sec:1442", "sec:1444", "sec:1444", "sec:none", "sec:none"}));
  EXPECT_EQ(result.violations[1].expected["property"], "top");
  EXPECT_EQ(result.violations[1].actual["value"], 1444);
  EXPECT_EQ(result.violations[2].expected["property"], "section_extra_xml");
  EXPECT_TRUE(result.violations[3].actual["value"].is_null());
}

TEST(Linter, a_rule_that_cannot_be_judged_becomes_one_finding) {
  DocumentIR ir;
  ir::models::SectionNode s("sec");
  s.margins = OJson{{"top", "wide"}};
  ir.sections.push_back(s);
  ir.tables.push_back(ir::models::TableNode("tbl"));
  FormatSpec spec;
  spec.rules = {rule("numdef", {{"abstract_num_id", "three"}}, {{"num_fmt", "decimal"}}),
                rule("page", {{"scope", "section_all"}}, {{"left", 1800}, {"top", 1440}}),
                rule("table", {{"scope", "table_all"}}, {{"jc", "center"}})};
  const LintResult result = lint_format(ir, spec);
  ASSERT_EQ(result.violations.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(result.violations[i].node_id, "spec");
    EXPECT_EQ(result.violations[i].severity, "warning");
    EXPECT_FALSE(result.violations[i].auto_fixable);
  }
  EXPECT_EQ(result.violations[1].rule_id, "page");
  EXPECT_EQ(result.violations[2].violation_id, "v:2");
  EXPECT_EQ(result.violations[2].node_id, "tbl");
}

TEST(Linter, built_in_packs_on_real_documents) {
  const std::vector<fs::path> documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  const fs::path packs = fs::path(VORNEL_SOURCE_ROOT) / "server/vornel/spec/packs";
  spec::compilers::CompileOptions options;
  options.allow_pack_path = true;
  const spec::compilers::CompilerServices none;
  options.services = &none;
  std::vector<FormatSpec> specs;
  for (const char* pack : {"thesis", "gov", "tech"}) {
    specs.push_back(*spec::compilers::compile_format_spec("built_in_spec",
                                                          (packs / (std::string(pack) + "_pack.json")).string(), pack,
                                                          options)
                         .spec);
  }
  std::size_t linted = 0;
  for (std::size_t d = 0; d < documents.size(); d += 7) {
    DocumentIR ir;
    try {
      ir = ir::analyzer::analyze_document(documents[d]);
    } catch (const std::exception&) {
      continue;  // documents the analyzer refuses never reach the linter
    }
    const FormatSpec& spec = specs[d % specs.size()];
    const LintResult result = lint_format(ir, spec);
    for (std::size_t i = 0; i < result.violations.size(); ++i) {
      const Violation& v = result.violations[i];
      if (v.rule_id.starts_with("rule:tpl.")) continue;
      EXPECT_EQ(v.violation_id, "v:" + std::to_string(i)) << documents[d];
      EXPECT_NE(v.node_id, "spec") << documents[d] << " " << v.detail;
    }
    ++linted;
  }
  EXPECT_GT(linted, 0u);
}

}  // namespace
}  // namespace vornel::lint::engine
