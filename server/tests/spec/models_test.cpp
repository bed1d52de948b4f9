#include "vornel/spec/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace models = vornel::spec::models;

TEST(spec_models, provenance_priority_goes_by_member_name) {
  struct Case {
    std::string source;
    int want;
  };
  const std::vector<Case> cases = {
      {"user_confirmed", 5},
      {"written_standard", 4},
      {"template_ooxml", 3},
      {"sample_paragraph", 2},
      {"inferred", 1},
      {"Template_OOXML", 1},
      {"3", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ((models::SpecProvenance{.source = c.source}).priority(), c.want);
  }
}

TEST(spec_models, rule_by_id_finds_the_first_exact_match) {
  models::FormatSpec spec{.spec_id = "spec:x", .name = "x", .domain = "thesis", .source_type = "built_in_spec"};
  EXPECT_EQ(spec.rule_by_id("rule:a"), nullptr);
  spec.rules.push_back({.rule_id = "rule:a", .expected = {{"jc", "center"}}});
  spec.rules.push_back({.rule_id = "rule:a", .expected = {{"jc", "left"}}});
  ASSERT_NE(spec.rule_by_id("rule:a"), nullptr);
  EXPECT_EQ(spec.rule_by_id("rule:a")->expected["jc"], "center");
  EXPECT_EQ(spec.rule_by_id("RULE:A"), nullptr);
  const auto& frozen = spec;
  EXPECT_EQ(frozen.rule_by_id("rule:a"), &spec.rules[0]);
}

TEST(spec_models, to_dict_is_a_six_key_summary) {
  models::FormatSpec spec{
      .spec_id = "spec:thesis-thesis_pack", .name = "学位论文", .domain = "thesis", .source_type = "built_in_spec"};
  EXPECT_EQ(spec.to_dict().dump(), R"({"schema_version":"3.2","spec_id":"spec:thesis-thesis_pack","name":"学位论文",)"
                                   R"("domain":"thesis","source_type":"built_in_spec","rule_count":0})");
  spec.rules.push_back({.rule_id = "rule:a"});
  EXPECT_EQ(spec.to_dict()["rule_count"], 1);
}

TEST(spec_models, defaults_are_fresh_per_record) {
  models::FormatRule rule{
      .rule_id = "rule:a", .selector = {{"semantic_role", "body"}}, .expected = {{"font_size_pt", 12}}};
  EXPECT_EQ(rule.severity, "error");
  EXPECT_TRUE(rule.auto_fix);
  EXPECT_EQ(rule.fix_strategy, "direct");
  EXPECT_EQ(rule.risk_ceiling, "R2");
  EXPECT_FALSE(rule.provenance);
  EXPECT_EQ(rule.confidence, 1.0);

  models::FormatSpec a{.spec_id = "a", .name = "a", .domain = "thesis", .source_type = "built_in_spec"};
  models::FormatSpec b{.spec_id = "b", .name = "b", .domain = "thesis", .source_type = "built_in_spec"};
  EXPECT_EQ(a.schema_version, "3.2");
  EXPECT_FALSE(a.source_artifact_id);
  EXPECT_EQ(a.rendering_policy.renderer, "word_preferred");
  EXPECT_TRUE(a.rendering_policy.profiles.empty());
  EXPECT_FALSE(a.delivery_policy.odd_page_chapters || a.delivery_policy.blank_page_between_chapters ||
               a.delivery_policy.front_matter_roman);
  EXPECT_TRUE(a.delivery_policy.keep_header_footer);
  EXPECT_EQ(a.delivery_policy.max_auto_risk, "R2");
  EXPECT_TRUE(a.structure.is_object() && a.structure.empty());

  a.rules.push_back(rule);
  a.example_residuals.push_back("示例");
  a.structure["k"] = 1;
  a.delivery_policy.front_matter_roman = true;
  EXPECT_TRUE(b.rules.empty());
  EXPECT_TRUE(b.example_residuals.empty());
  EXPECT_TRUE(b.structure.empty());
  EXPECT_FALSE(b.delivery_policy.front_matter_roman);
}

}  // namespace
