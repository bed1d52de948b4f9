#include "vornel/spec/health.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace models = vornel::spec::models;
using vornel::spec::health::spec_health_warnings;
using Warnings = std::vector<std::string>;

const std::string ABSTRACT = "正文取值来自摘要样本（模板无独立正文），版式按摘要正文推导";
const std::string NO_SAMPLES = "正文规则无模板样本（取值来自注解或默认值），版式可信度低";
const std::string MISSING_ALL = "正文规则缺字段：font_size_pt、font_east_asia、line（该属性沿用源文档）";

const base::json::OJson FULL =
    base::json::OJson::parse(R"({"font_size_pt": 12, "font_east_asia": "宋体", "line": 360})");

models::FormatSpec spec_with_body(const std::string& detail, base::json::OJson expected = FULL) {
  models::FormatSpec spec{
      .spec_id = "spec:t", .name = "t", .domain = "thesis", .source_type = "uploaded_template_docx"};
  models::FormatRule body{
      .rule_id = "rule:tpl.body", .selector = {{"semantic_role", "body"}}, .expected = std::move(expected)};
  body.provenance = models::SpecProvenance{.source = "template_ooxml", .detail = detail};
  spec.rules.push_back(body);
  return spec;
}

TEST(spec_health, missing_spec_or_body_rule_gives_one_warning) {
  EXPECT_EQ(spec_health_warnings(nullptr), Warnings{"模板规范缺失（spec=None），全部按源文档格式交付"});
  models::FormatSpec spec{
      .spec_id = "spec:t", .name = "t", .domain = "thesis", .source_type = "uploaded_template_docx"};
  const Warnings no_body = {"模板未解析出正文规则：正文将沿用源文档格式（样板可能只含封面/表格）"};
  EXPECT_EQ(spec_health_warnings(&spec), no_body);
  spec.rules.push_back({.rule_id = "rule:tpl.heading1"});
  EXPECT_EQ(spec_health_warnings(&spec), no_body);
}

TEST(spec_health, body_rule_evidence_checks) {
  struct Case {
    const char* name;
    std::string detail;
    base::json::OJson expected;
    Warnings want;
  };
  const std::vector<Case> cases = {
      {"healthy", "pool=body n=5", FULL, {}},
      {"no samples", "n=0", FULL, {NO_SAMPLES}},
      {"few samples after abstract", "n=2 from=abstract_body", FULL, {ABSTRACT, "正文规则样本仅 2 条，取值稳定性低"}},
      {"three is enough", "n=3", FULL, {}},
      {"no count token", "n=x samples", FULL, {}},
      {"count anywhere in the text", "src=tpl;n=1", FULL, {"正文规则样本仅 1 条，取值稳定性低"}},
      {"empty expected", "n=5", base::json::OJson::object(), {MISSING_ALL}},
      {"null is missing, zero is not",
       "n=5",
       base::json::OJson::parse(R"({"font_size_pt": 0, "font_east_asia": null, "line": false})"),
       {"正文规则缺字段：font_east_asia（该属性沿用源文档）"}},
      {"only east asian font present",
       "",
       base::json::OJson::parse(R"({"font_east_asia": "宋体"})"),
       {"正文规则缺字段：font_size_pt、line（该属性沿用源文档）"}},
      {"all three together", "n=0 from=abstract_body", base::json::OJson(), {ABSTRACT, NO_SAMPLES, MISSING_ALL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = spec_with_body(c.detail, c.expected);
    EXPECT_EQ(spec_health_warnings(&spec), c.want);
  }
}

TEST(spec_health, only_the_first_body_rule_counts) {
  auto spec = spec_with_body("n=5");
  spec.rules.push_back(spec_with_body("n=0", base::json::OJson::object()).rules[0]);
  EXPECT_TRUE(spec_health_warnings(&spec).empty());

  auto bare = spec_with_body("");
  bare.rules[0].provenance.reset();
  EXPECT_TRUE(spec_health_warnings(&bare).empty());
}

}  // namespace
