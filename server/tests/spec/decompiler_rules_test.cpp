#include "vornel/spec/decompiler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/spec/compilers.hpp"
#include "vornel/spec/describe.hpp"
#include "vornel/spec/requirements.hpp"

namespace vornel::spec::decompiler {
namespace {

namespace fs = std::filesystem;
using base::json::OJson;
using ir::models::DocumentIR;
using ir::models::ParagraphNode;

ParagraphNode para(std::string text, std::optional<std::string> role = std::nullopt) {
  ParagraphNode p;
  p.text = std::move(text);
  p.semantic_role = std::move(role);
  return p;
}

// Everything a format specification holds, as one comparable text.
OJson spec_json(const models::FormatSpec& spec) {
  OJson rules = OJson::array();
  for (const auto& r : spec.rules) {
    OJson prov = nullptr;
    if (r.provenance) prov = OJson::array({r.provenance->source, r.provenance->detail});
    rules.push_back({{"id", r.rule_id},
                     {"selector", r.selector},
                     {"expected", r.expected},
                     {"severity", r.severity},
                     {"risk", r.risk_ceiling},
                     {"confidence", r.confidence},
                     {"provenance", prov}});
  }
  return {{"spec_id", spec.spec_id},       {"name", spec.name},
          {"rules", rules},                {"residuals", spec.example_residuals},
          {"structure", spec.structure},   {"roman", spec.delivery_policy.front_matter_roman}};
}

// =================================================================
// Expected values
// =================================================================

TEST(DecompilerExpected, votes_thresholds_and_pairs) {
  auto samples = [](std::initializer_list<const char*> items) {
    std::vector<OJson> out;
    for (const char* s : items) out.push_back(OJson::parse(s));
    return out;
  };
  const std::vector<std::string> keys = {"line", "line_rule", "jc", "ind_left", "ind_hanging", "keep_next"};
  EXPECT_TRUE(expected_from({}, keys).empty());
  EXPECT_EQ(expected_from(samples({R"({"line":360,"keep_next":true,"jc":"center"})",
                                   R"({"line":460,"keep_next":true,"jc":"center"})",
                                   R"({"line":360,"keep_next":true,"jc":"both"})",
                                   R"({"line":460,"keep_next":true,"jc":"center"})",
                                   R"({"keep_next":true,"jc":"both"})"}),
                          keys)
                .dump(),
            R"({"jc":"center"})");
  // A hanging-indent pair needs only 0.4.
  EXPECT_EQ(expected_from(samples({R"({"ind_left":420,"ind_hanging":420})", R"({"ind_left":420,"ind_hanging":420})",
                                   R"({"ind_left":0,"ind_hanging":0})", R"({"ind_left":0,"ind_hanging":0})"}),
                          keys)
                .dump(),
            R"({"ind_left":420,"ind_hanging":420})");
  EXPECT_EQ(expected_from(samples({R"({"ind_left":420,"ind_hanging":0})", R"({"ind_left":420,"ind_hanging":0})",
                                   R"({"ind_left":420,"ind_hanging":0})", R"({"ind_left":420,"ind_hanging":0})"}),
                          keys)
                .dump(),
            R"({"ind_left":420,"ind_hanging":0})");
}

TEST(DecompilerExpected, heading_size_cases) {
  auto sizes = [](std::vector<std::pair<double, int>> counts) {
    std::vector<OJson> out;
    for (auto [v, n] : counts) {
      for (int i = 0; i < n; ++i) out.emplace_back(v);
    }
    return out;
  };
  EXPECT_EQ(heading_size(sizes({{12, 1}, {10.5, 1}})), 12.0);
  EXPECT_EQ(heading_size(sizes({{15.5, 23}, {12, 23}, {17.5, 2}, {15, 3}, {16, 1}})), 15.5);
  EXPECT_EQ(heading_size(sizes({{36, 1}, {16, 4}, {15, 4}, {14, 3}})), 16.0);
  EXPECT_EQ(heading_size(sizes({{18, 1}, {16, 2}, {15, 2}, {14, 2}, {12, 2}, {10.5, 2}})), 18.0);
  EXPECT_EQ(heading_size({OJson(nullptr), OJson(0)}), 0.0);
  EXPECT_EQ(heading_size({OJson("16"), OJson(16), OJson(16.004)}), 16.0);
  EXPECT_THROW((void)heading_size({OJson("big")}), std::invalid_argument);
}

TEST(DecompilerExpected, common_structure_bundle_cases) {
  const std::string ns = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  const std::string a = "<w:sectPr" + ns + R"(><w:pgSz w:w="11906"/><w:cols w:space="425"/></w:sectPr>)";
  const std::string b = "<w:sectPr" + ns + R"(><w:pgSz w:w="11906"/><w:cols w:space="400"/></w:sectPr>)";
  EXPECT_FALSE(common_structure_bundle({}, "sectPr"));
  EXPECT_FALSE(common_structure_bundle({a, std::nullopt}, "sectPr"));
  auto common = common_structure_bundle({a, b}, "sectPr");
  ASSERT_TRUE(common);
  EXPECT_NE(common->find("pgSz"), std::string::npos);
  EXPECT_EQ(common->find("cols"), std::string::npos);
  EXPECT_EQ(common_structure_bundle({a, a}, "sectPr"), common_structure_bundle({a}, "sectPr"));
  const std::string c = "<w:sectPr" + ns + R"(><w:titlePg/></w:sectPr>)";
  EXPECT_FALSE(common_structure_bundle({a, c}, "sectPr"));
}

// =================================================================
// Residuals and header/footer parts
// =================================================================

TEST(DecompilerResiduals, blocks_markers_and_zone_end) {
  DocumentIR ir;
  ir.paragraphs = {para("正文开头的示例文字不算"),
                   para("封面示例："),
                   para("基于深度学习的图像识别研究", "article_title"),
                   para("（黑体二号，居中）"),
                   para("计 算 机 学 院"),
                   para("软件工程专业"),
                   para(""),
                   para("本人签名：　　　日期："),
                   para("三号"),
                   para(""),
                   para("基于深度学习的图像识别研究"),
                   para("第一章 绪论", "heading1"),
                   para("这里是模板自己的正文，不是示例")};
  EXPECT_EQ(extract_example_residuals(ir),
            (std::vector<std::string>{"基于深度学习的图像识别研究", "计算机学院软件工程专业"}));
  EXPECT_EQ(norm_residual("第 1 章　绪论（示例）。"), "第1章绪论(示例).");
  EXPECT_EQ(norm_residual("□□□"), "");
  EXPECT_TRUE(field_name_ok("专 业 名 称：计算机"));
  EXPECT_FALSE(field_name_ok("：计算机"));
}

TEST(DecompilerHeaderFooter, part_records_and_sizes) {
  DocumentIR ir;
  ir::models::StyleNode def;
  def.style_id = "Normal";
  def.is_default = true;
  def.style_format.font_size_pt = 9.0;
  ir.styles.push_back(def);
  ir::models::SectionNode s1, s2;
  s1.header_footers = {OJson{{"kind", "header"}, {"ref_type", "first"}, {"part", "word/header1.xml"}},
                       OJson{{"kind", "footer"}, {"ref_type", "default"}, {"part", "word/footer1.xml"}},
                       OJson{{"kind", "header"}, {"ref_type", "default"}, {"part", "word/header2.xml"}}};
  s2.header_footers = {OJson{{"kind", "header"}, {"ref_type", "default"}, {"part", "word/header1.xml"}}};
  ir.sections = {s1, s2};
  ir::models::HfParagraphRecord h;
  h.text = "厦门大学 本科毕业论文";
  h.fp.jc = "center";
  ir.headers["word/header1.xml"] = {h};
  ir::models::HfParagraphRecord blank;
  blank.text = "  ";
  ir.headers["word/header2.xml"] = {blank};
  ir::models::HfParagraphRecord page;
  page.page_only = true;
  page.fp.jc = "center";
  ir.footers_page = ir::models::HfRecordMap{{"word/footer1.xml", {page}}};
  const OJson parts = header_footer_part_formats(ir);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["ref_type"], "first");
  EXPECT_EQ(parts[0]["text_core"], "厦门大学本科毕业论文");
  EXPECT_EQ(parts[0]["paragraphs"][0].dump(),
            R"({"text_core":"厦门大学本科毕业论文","run_sig":[],"tab_segments":[],"tpl_pstyle":null,"jc":"center","font_size_pt":9.0})");
  EXPECT_EQ(parts[1]["page_para"].dump(), R"({"jc":"center","tpl_pstyle":null,"page_only":true,"font_size_pt":9.0})");
  EXPECT_EQ(text_core("a b\u3000c\t"), "abc");
}

// =================================================================
// The driver
// =================================================================

fs::path thesis_fixture(const fs::path& dir) {
  const std::string styles = R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="Times New Roman"/><w:sz w:val="24"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:line="400" w:lineRule="exact"/></w:pPr></w:pPrDefault></w:docDefaults>
<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>
<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/><w:pPr><w:jc w:val="center"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)";
  std::string body;
  body += testing::para("封面示例：");
  body += testing::para("某某大学本科毕业论文");
  body += testing::para("第一章 绪论", R"(<w:pStyle w:val="1"/>)");
  for (int i = 0; i < 4; ++i) {
    body += testing::para("本章介绍研究背景、研究意义以及论文的主要结构安排，共分为五个部分进行叙述。",
                          R"(<w:ind w:firstLineChars="200" w:firstLine="480"/><w:jc w:val="both"/>)");
  }
  body += testing::para("第二章 方法", R"(<w:pStyle w:val="1"/>)");
  body += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/><w:pgNumType w:fmt="upperRoman"/></w:sectPr>)";
  return testing::make_docx(dir / "某某大学本科毕业论文模板（示例用途的一个很长很长的文件名称）.docx",
                            {{"word/styles.xml", testing::styles_xml(styles)},
                             {"word/document.xml", testing::document_xml(body)}});
}

TEST(DecompilerDriver, fixture_template_gives_role_and_scope_rules) {
  base::files::TempDir dir;
  const auto tpl = thesis_fixture(dir.path());
  const auto spec = decompile_template(tpl);
  const std::string stem = tpl.stem().string();
  EXPECT_EQ(spec.spec_id, "spec:thesis-tpl-" + base::text::cp_prefix(stem, 28));
  EXPECT_EQ(spec.name, stem + "（语义反编译）");
  EXPECT_EQ(spec.source_type, "uploaded_template_docx");
  EXPECT_EQ(spec.source_artifact_id, tpl.string());
  EXPECT_TRUE(spec.delivery_policy.front_matter_roman);
  const auto* dd = spec.rule_by_id("rule:tpl.document_default");
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(dd->expected.dump(), R"({"font_east_asia":"宋体","font_ascii":"Times New Roman","font_size_pt":12.0})");
  const auto* body = spec.rule_by_id("rule:tpl.body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->expected["ind_first_line_chars"], 200);
  EXPECT_EQ(body->expected["jc"], "both");
  // The paragraph defaults' exact 20 pt is the body's spacing, not single.
  EXPECT_EQ(body->expected["line"], 400);
  EXPECT_EQ(body->expected["line_rule"], "exact");
  EXPECT_EQ(body->expected["font_size_pt"], 12.0);
  EXPECT_EQ(body->severity, "error");
  const auto* h1 = spec.rule_by_id("rule:tpl.heading1");
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->expected["font_size_pt"], 16.0);
  EXPECT_EQ(h1->expected["font_east_asia"], "黑体");
  EXPECT_EQ(h1->expected["outline_lvl"], 0);
  EXPECT_NE(spec.rule_by_id("rule:tpl.appendix_body"), nullptr);
  EXPECT_NE(spec.rule_by_id("rule:tpl.bio_body"), nullptr);
  const auto* page = spec.rule_by_id("rule:tpl.page_setup");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->expected["top"], 1440);
  EXPECT_EQ(spec.example_residuals, std::vector<std::string>{"某某大学本科毕业论文"});
  EXPECT_EQ(spec.structure["sections"][0]["fmt"], "upperRoman");
  EXPECT_TRUE(spec.structure["body_size_source"].contains("applied"));
  // Deterministic, and a path given as text is the same template.
  EXPECT_EQ(spec_json(spec).dump(), spec_json(decompile_template(fs::path(tpl.string()))).dump());
  try {
    (void)decompile_template(dir.path() / "none.docx");
    FAIL();
  } catch (const TemplateNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "template not found: " + (dir.path() / "none.docx").string());
  }
}

TEST(DecompilerDriver, toc_notes_never_give_two_rules_of_one_id) {
  DocumentIR ir;
  (void)ir;
  base::files::TempDir dir;
  std::string body;
  body += testing::para("目录");
  for (int i = 0; i < 3; ++i) body += testing::para("第一章 绪论", R"(<w:pStyle w:val="toc1"/>)");
  body += testing::para("（目录各章标题黑体小四号，其余宋体小四号）");
  const auto tpl = testing::make_docx(
      dir.path() / "t.docx",
      {{"word/styles.xml",
        testing::styles_xml(R"(<w:style w:type="paragraph" w:styleId="toc1"><w:name w:val="toc 1"/></w:style>)")},
       {"word/document.xml", testing::document_xml(body)}});
  const auto spec = decompile_template(tpl);
  std::map<std::string, int> ids;
  for (const auto& r : spec.rules) ++ids[r.rule_id];
  for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << id;
  const auto* toc1 = spec.rule_by_id("rule:tpl.toc1");
  ASSERT_NE(toc1, nullptr);
  EXPECT_EQ(toc1->expected["font_east_asia"], "黑体");
  ASSERT_NE(spec.rule_by_id("rule:tpl.toc2"), nullptr);
  EXPECT_EQ(spec.rule_by_id("rule:tpl.toc2")->provenance->source, "written_standard");
}

// Every thesis template of the corpus gives a deterministic spec with body,
// heading, page setup and header/footer rules, and the compiler's template
// road answers with it.
TEST(DecompilerDriver, corpus_thesis_templates) {
  const fs::path dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "2-thesis-templates")) {
    const auto ext = entry.path().extension().string();
    if (ext != ".docx" && ext != ".dotx") continue;
    ++seen;
    SCOPED_TRACE(entry.path().string());
    const auto spec = decompile_template(entry.path());
    if (const char* out = std::getenv("VORNEL_DUMP_SPEC")) {
      base::files::atomic_write(fs::path(out) / (entry.path().stem().string() + ".json"), spec_json(spec).dump(1));
    }
    EXPECT_EQ(spec_json(spec).dump(), spec_json(decompile_template(entry.path())).dump());
    EXPECT_NE(spec.rule_by_id("rule:tpl.body"), nullptr);
    EXPECT_NE(spec.rule_by_id("rule:tpl.heading1"), nullptr);
    EXPECT_NE(spec.rule_by_id("rule:tpl.page_setup"), nullptr);
    const auto compiled = compilers::compile_format_spec("uploaded_template_docx", entry.path().string(), "thesis");
    ASSERT_TRUE(compiled.spec);
    EXPECT_EQ(compiled.rule_count, static_cast<std::int64_t>(spec.rules.size()));
    EXPECT_GT(compiled.rule_count, 5);
    // The requirements the template states in words and no value carries.
    const auto unparsed = requirements::unparsed_requirements(entry.path(), *compiled.spec);
    EXPECT_LE(unparsed.size(), 6u);
    if (!unparsed.empty()) { EXPECT_TRUE(requirements::warning_text(unparsed).is_string()); }
  }
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vornel::spec::decompiler
