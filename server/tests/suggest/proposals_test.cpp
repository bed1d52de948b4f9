#include "vornel/suggest/proposals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"

namespace {

namespace p = vornel::suggest::proposals::detail;
namespace models = vornel::spec::models;
using base::json::OJson;

struct Rules {
  base::files::TempDir dir;
  void write(const std::string& spec_id, const std::string& text) {
    base::files::atomic_write(*p::rules_file(dir.path(), spec_id), text);
  }
};

models::FormatSpec three_rules() {
  models::FormatSpec spec{.spec_id = "spec:thesis-x", .name = "x", .domain = "thesis", .source_type = "built_in_spec"};
  for (const char* id : {"r1", "r2", "r3"}) {
    models::FormatRule rule{.rule_id = id, .selector = {{"semantic_role", "body"}}};
    rule.provenance = models::SpecProvenance{.source = "template_ooxml"};
    rule.confidence = 0.5;
    spec.rules.push_back(rule);
  }
  return spec;
}

TEST(suggest_overrides, file_name_drops_slashes_and_refuses_empty_ids) {
  const std::filesystem::path dir = "/data/rules";
  EXPECT_EQ(p::rules_file(dir, " spec:a/b\\c "), dir / "spec:abc_overrides.json");
  EXPECT_EQ(p::rules_file(dir, "spec:a/bc"), p::rules_file(dir, "spec:ab\\c"));
  EXPECT_EQ(p::rules_file(dir, "../.."), dir / "...._overrides.json");
  EXPECT_FALSE(p::rules_file(dir, " /\\ "));
  EXPECT_FALSE(p::rules_file(dir, ""));
  EXPECT_FALSE(p::rules_file(dir, std::string("a\0b", 3)));
}

TEST(suggest_overrides, load_keeps_objects_with_a_rule_id) {
  Rules rules;
  EXPECT_TRUE(p::load_overrides_in(rules.dir.path(), "spec:none").empty());
  rules.write("spec:a", R"(["text", {"expected": {}}, {"rule_id": ""}, {"rule_id": "r1"}, {"rule_id": "r2", "x": 1}])");
  const auto loaded = p::load_overrides_in(rules.dir.path(), "spec:a");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].dump(), R"({"rule_id":"r2","x":1})");

  struct Case {
    const char* text;
    const char* problem_start;
  };
  const Case damaged[] = {{R"({"rule_id": "r1"})", "user overrides file is not a list"},
                          {"[{", "user overrides not read"},
                          {"\xEF\xBB\xBF[]", "user overrides not read"}};
  for (const auto& c : damaged) {
    rules.write("spec:b", c.text);
    std::vector<std::string> problems;
    EXPECT_TRUE(p::load_overrides_in(rules.dir.path(), "spec:b", &problems).empty()) << c.text;
    ASSERT_EQ(problems.size(), 1u) << c.text;
    EXPECT_EQ(problems[0].rfind(c.problem_start, 0), 0u) << problems[0];
  }
}

TEST(suggest_overrides, merge_replaces_in_place_and_appends_new_ids) {
  Rules rules;
  rules.write("spec:thesis-x", R"([
    {"rule_id": "r3", "expected": {"bold": true}, "severity": "", "auto_fix": null},
    {"rule_id": "new", "selector": {"scope": "document_default"}},
    {"rule_id": "new", "severity": "warning"},
    {"rule_id": "bad", "selector": ["body"]}
  ])");
  models::FormatSpec spec = three_rules();
  std::vector<std::string> problems;
  EXPECT_EQ(p::merge_spec_overrides_in(rules.dir.path(), &spec, &problems), &spec);
  ASSERT_EQ(spec.rules.size(), 4u);
  const auto& replaced = spec.rules[2];
  EXPECT_EQ(replaced.rule_id, "r3");
  EXPECT_EQ(replaced.selector.dump(), "{}");
  EXPECT_EQ(replaced.expected.dump(), R"({"bold":true})");
  EXPECT_EQ(replaced.severity, "error");
  EXPECT_FALSE(replaced.auto_fix);
  EXPECT_FALSE(replaced.provenance);
  EXPECT_EQ(replaced.confidence, 1.0);
  // The second "new" replaces the first one appended.
  EXPECT_EQ(spec.rules[3].rule_id, "new");
  EXPECT_EQ(spec.rules[3].severity, "warning");
  EXPECT_TRUE(spec.rules[3].auto_fix);
  EXPECT_EQ(spec.rules[3].selector.dump(), "{}");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("user override skipped, not a rule: ", 0), 0u);
}

TEST(suggest_overrides, merge_without_overrides_gives_null_and_changes_nothing) {
  Rules rules;
  EXPECT_EQ(p::merge_spec_overrides_in(rules.dir.path(), nullptr), nullptr);
  models::FormatSpec spec = three_rules();
  EXPECT_EQ(p::merge_spec_overrides_in(rules.dir.path(), &spec), nullptr);
  spec.spec_id.clear();
  rules.write("x", R"([{"rule_id": "r1"}])");
  EXPECT_EQ(p::merge_spec_overrides_in(rules.dir.path(), &spec), nullptr);
  EXPECT_EQ(spec.rules.size(), 3u);
  EXPECT_EQ(spec.rules[0].confidence, 0.5);
}

}  // namespace
