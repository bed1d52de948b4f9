#include "vornel/spec/requirements.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::spec::requirements {
namespace {

using base::json::OJson;

TEST(Requirements, sentences_categories_and_tests) {
  EXPECT_EQ(classify("页眉采用宋体五号"), "页眉页脚页码");
  EXPECT_EQ(classify("Tables should be centered"), "其他");
  EXPECT_FALSE(is_requirement("正文宋体"));
  EXPECT_FALSE(is_requirement("TABLE II"));
  EXPECT_FALSE(is_requirement("Fig. 3"));
  EXPECT_TRUE(is_requirement("正文采用宋体小四号"));

  base::files::TempDir dir;
  std::string body;
  body += testing::para("*正文采用宋体小四号*");
  body += testing::para("*四字注释* 正文一律采用宋体小四号字，行距为固定值20磅");
  body += testing::para("页眉采用宋体五号，奇偶页页眉不同");
  body += testing::para("图1 系统结构");
  body += R"(<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  body += testing::para("参考文献");
  const auto tpl = testing::make_docx(dir.path() / "r.docx", {{"word/document.xml", testing::document_xml(body)}});
  const auto units = extract_requirements(tpl);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].text, "正文采用宋体小四号");
  EXPECT_EQ(units[0].kind, "annotation");
  EXPECT_EQ(units[0].cat, "正文");
  EXPECT_EQ(units[1].cat, "页眉页脚页码");
  EXPECT_EQ(units[1].idx, 2);

  models::FormatSpec spec;
  const OJson evidence = spec_evidence(spec, tpl);
  EXPECT_EQ(evidence.size(), 13u);
  EXPECT_EQ(evidence["正文"].dump(), R"([false,""])");
  const OJson gaps = mechanism_gaps(tpl, spec);
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0]["category"], "机制：奇偶页页眉不同");
  const OJson structure = structure_gaps(tpl, spec);
  ASSERT_EQ(structure.size(), 3u);
  EXPECT_EQ(structure[0]["why"], "模板里有 1 个表格，但表线样式没给具体值");
  const OJson list = unparsed_requirements(tpl, spec);
  // 正文, 页眉页脚页码, the mechanism, then 表格 and 参考文献 (the table caption gap shares nothing listed).
  EXPECT_EQ(list.size(), 6u);
  EXPECT_TRUE(unparsed_requirements(tpl, spec, 0).empty());
  spec.rules.push_back({.rule_id = "rule:tpl.body", .selector = {{"semantic_role", "body"}}});
  const OJson covered = unparsed_requirements(tpl, spec);
  for (const auto& r : covered) EXPECT_NE(r["category"], "正文");
  EXPECT_TRUE(extract_requirements(tpl).size() == 2u);
  EXPECT_THROW((void)extract_requirements(dir.path() / "none.docx"), std::exception);
  EXPECT_TRUE(mechanism_gaps(dir.path() / "none.docx", spec).empty());
}

TEST(Requirements, warning_text_worked_example) {
  const OJson list = OJson::parse(R"([
    {"category":"正文","count":3,"samples":["正文采用宋体小四号"],"why":"模板没给可解析的样例/数值"},
    {"category":"表格","count":1,"samples":[],"why":"模板里有 2 个表格，但表线样式没给具体值","advice":"表线用哪种、线宽多少","no_value":true}])");
  EXPECT_EQ(warning_text(list),
            "模板里有 2 类要求还没有自动落实：正文（3 条）——「正文采用宋体小四号」（模板没给可解析的样例/数值）；表格——模板里有 2 个表格，但表线样式没给具体值（告诉我表线用哪种、线宽多少）。这些地方模板没给数值，我没有自行编造。");
  EXPECT_EQ(warning_text(OJson::array()), nullptr);
  EXPECT_EQ(warning_text(OJson::parse(R"([{"category":"其他","count":1,"samples":[""]}])")),
            "模板里有 1 类要求还没有自动落实：其他（1 条）。成品可能和模板不完全一致，建议人工核对一下。");
}

}  // namespace
}  // namespace vornel::spec::requirements
