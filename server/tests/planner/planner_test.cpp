#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vornel/planner/planner.hpp"

namespace vornel::planner::planner {
namespace {

using lint::engine::Violation;
using spec::models::FormatRule;
using spec::models::FormatSpec;

Violation finding(std::string id, std::string rule, std::string node, std::string prop, OJson value,
                  std::string risk = "R2", bool fixable = true) {
  Violation v{std::move(id), std::move(rule), std::move(node), lint::engine::expected_with_prop(prop, value),
              OJson::object(), "spec"};
  v.risk = std::move(risk);
  v.auto_fixable = fixable;
  return v;
}

FormatSpec spec_of(std::vector<std::pair<std::string, OJson>> rules) {
  FormatSpec spec;
  for (auto& [id, sel] : rules) {
    FormatRule r;
    r.rule_id = id;
    r.selector = sel;
    spec.rules.push_back(r);
  }
  return spec;
}

ir::models::DocumentIR doc() {
  ir::models::DocumentIR ir;
  ir.document_id = "doc:thesis";
  ir.headers["word/header2.xml"] = {};
  return ir;
}

TEST(RepairPlanModel, counts_and_dict_forms) {
  models::RepairPlan plan{"plan:x"};
  EXPECT_EQ(plan.to_dict().dump(),
            R"({"plan_id":"plan:x","schema_version":"3.2","actions":[],"safe_count":0,"structural_count":0,)"
            R"("destructive_count":0,"affected_nodes":[],"affected_parts":[],"affected_pages_estimate":[],)"
            R"("preconditions":[],"invariants":[],"skipped_risks":0})");
  for (const char* risk : {"R0", "R1", "R2", "R3", "R2"}) {
    models::RepairAction a{"x", OJson::object(), risk, "verify_x"};
    plan.actions.push_back(a);
  }
  plan.source_violation_count = 4;
  EXPECT_EQ(plan.safe_count(), 1);
  EXPECT_EQ(plan.structural_count(), 2);
  EXPECT_EQ(plan.destructive_count(), 1);
  plan.actions[0].risk = "R1";
  EXPECT_EQ(plan.safe_count(), 2);
  EXPECT_FALSE(plan.to_dict().contains("source_violation_count"));
  EXPECT_EQ(plan.actions[1].to_dict().dump(), R"({"action":"x","params":{},"risk":"R1","reason":"","source":""})");
  EXPECT_TRUE(models::RepairPlan{"other"}.actions.empty());
}

TEST(RepairPlanner, empty_and_policy_filters) {
  const FormatSpec spec = spec_of({{"rule:body", {{"semantic_role", "body"}}}});
  const RepairPlan empty = plan_format_repairs(doc(), spec, {});
  EXPECT_EQ(empty.plan_id, "plan:doc:thesis");
  EXPECT_EQ(empty.preconditions, std::vector<std::string>{"document_openable"});
  EXPECT_EQ(empty.invariants, std::vector<std::string>{"content_hash_preserved"});
  EXPECT_TRUE(empty.affected_parts.empty());
  PlanningPolicy loose;
  loose.preserve_content = false;
  EXPECT_TRUE(plan_format_repairs(doc(), spec, {}, loose).invariants.empty());

  const std::vector<Violation> found = {finding("v:0", "rule:body", "p1", "jc", "both", "R3", false),
                                        finding("v:1", "rule:body", "p2", "jc", "both", "R2", false),
                                        finding("v:2", "rule:body", "p3", "jc", "both", "R2")};
  const RepairPlan plan = plan_format_repairs(doc(), spec, found);
  EXPECT_EQ(plan.skipped_risks, 1);
  EXPECT_EQ(plan.source_violation_count, 3);
  ASSERT_EQ(plan.actions.size(), 1u);
  EXPECT_EQ(plan.actions[0].reason, "v:2");
  PlanningPolicy strict;
  strict.max_risk = "R1";
  EXPECT_EQ(plan_format_repairs(doc(), spec, found, strict).skipped_risks, 3);
}

TEST(RepairPlanner, actions_per_selector_kind) {
  const FormatSpec spec = spec_of({
      {"defaults", {{"scope", "document_default"}}},
      {"style", {{"style_id", "Heading1"}}},
      {"numdef", {{"abstract_num_id", " 3 "}, {"level", "1"}}},
      {"numrole", {{"scope", "numbering_role"}, {"numbering_role", "list_item"}}},
      {"body", {{"semantic_role", "body"}, {"title_key", "致谢"}, {"extra", 1}}},
      {"cover", {{"norm", "学位论文"}, {"cover_anchor", "学位"}, {"match", "prefix"}}},
      {"headers", {{"scope", "header_all"}}},
      {"tables", {{"scope", "table_all"}}},
      {"pages", {{"scope", "section_all"}}},
  });
  const std::vector<Violation> found = {
      finding("v:0", "defaults", "doc", "font_size_pt", 12),
      finding("v:1", "style", "style:Heading1", "bold", true),
      finding("v:2", "numdef", "list_level:3:1", "num_fmt", "decimal"),
      finding("v:3", "numrole", "list_level:3:1", "num_fmt", "decimal"),
      finding("v:4", "numrole", "list_level:bad", "num_fmt", "decimal"),
      finding("v:5", "body", "p1", "jc", "center"),
      finding("v:6", "body", "p2", "font_size_pt", 12),
      finding("v:7", "cover", "p0", "bold", true),
      finding("v:8", "headers", "header:word/header2.xml:0", "jc", "center"),
      finding("v:9", "tables", "tbl:0", "jc", "center"),
      finding("v:10", "pages", "sec:0", "top", 1440),
  };
  const RepairPlan plan = plan_format_repairs(doc(), spec, found);
  std::vector<std::string> forms;
  for (const auto& a : plan.actions) forms.push_back(a.action + " " + a.params.dump());
  EXPECT_EQ(forms, (std::vector<std::string>{
                       R"(set_doc_defaults {"font_size_pt":12})",
                       R"(create_or_update_style {"style_id":"Heading1","properties":{"bold":true}})",
                       R"(set_list_level_format {"abstract_num_id":3,"ilvl":1,"num_fmt":"decimal"})",
                       R"(set_paragraph_format {"selector":{"semantic_role":"body","title_key":"致谢"},)"
                       R"("properties":{"jc":"both","font_size_pt":12}})",
                       R"(set_paragraph_format {"selector":{"cover_anchor":"学位","match":"prefix","norm":"学位论文"},)"
                       R"("properties":{"bold":true}})",
                       R"(format_headers {"properties":{"jc":"center"}})",
                       R"(set_table_alignment {"properties":{"jc":"center"}})",
                       R"(set_page_margins_all {"properties":{"top":1440}})",
                   }));
  // The numbering-definition and numbering-role findings give equal actions.
  EXPECT_EQ(plan.actions[2].reason, "v:2,v:3");
  EXPECT_EQ(plan.affected_nodes, (std::vector<std::string>{"doc", "style:Heading1", "list_level:3:1",
                                                           "list_level:3:1", "*role*", "*role*", "*role*", "*role*",
                                                           "*role*"}));
  // The parts the actions write, not a fixed pair.
  EXPECT_EQ(plan.affected_parts,
            (std::vector<std::string>{"word/styles.xml", "word/numbering.xml", "word/document.xml", "word/header2.xml"}));
}

TEST(RepairPlanner, docpr_findings_merge_and_numbers_stay_apart) {
  const FormatSpec spec = spec_of({{"r", {{"style_id", "S"}}}});
  std::vector<Violation> found;
  for (const char* id : {"a", "b", "c"}) {
    Violation v{std::string("package.docpr_duplicate:") + id, "rule:tpl.package.docpr_duplicate", id,
                OJson{{"docpr_id", "包级唯一"}}, OJson::object(), "x"};
    found.push_back(v);
  }
  const RepairPlan plan = plan_format_repairs(doc(), spec, found);
  ASSERT_EQ(plan.actions.size(), 1u);
  EXPECT_EQ(plan.actions[0].params.dump(), R"({"mode":"docpr"})");
  EXPECT_EQ(plan.actions[0].reason,
            "package.docpr_duplicate:a,package.docpr_duplicate:b,package.docpr_duplicate:c");
  EXPECT_EQ(plan.actions[0].source, "包级不变量（§7.1 P0）：wp:docPr id 必须包级唯一");
  EXPECT_EQ(plan.affected_nodes.size(), 3u);

  EXPECT_NE(detail::canonical_params({{"a", 1}}), detail::canonical_params({{"a", 1.0}}));
  EXPECT_NE(detail::canonical_params({{"a", true}}), detail::canonical_params({{"a", 1}}));
  EXPECT_EQ(detail::canonical_params({{"b", {{"y", 1}, {"x", "中"}}}, {"a", 2}}), R"({"a": 2, "b": {"x": "中", "y": 1}})");

  // A later value of the same property wins; a group without properties gives nothing.
  const FormatSpec s2 = spec_of({{"r", {{"style_id", "S"}}}});
  const RepairPlan p2 = plan_format_repairs(
      doc(), s2, {finding("v:0", "r", "s", "bold", true), finding("v:1", "r", "s", "bold", false)});
  EXPECT_EQ(p2.actions[0].params["properties"].dump(), R"({"bold":false})");
  Violation bare{"v:0", "r", "s", OJson{{"content", "x"}}, OJson::object(), "x"};
  EXPECT_TRUE(plan_format_repairs(doc(), s2, {bare}).actions.empty());
}

}  // namespace
}  // namespace vornel::planner::planner
