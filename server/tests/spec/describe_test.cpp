#include "vornel/spec/describe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "vornel/suggest/proposals.hpp"

namespace {

namespace ds = vornel::spec::describe;
namespace c = vornel::spec::compilers;
namespace models = vornel::spec::models;
namespace fs = std::filesystem;
using base::json::OJson;

TEST(spec_describe, phrases_for_each_property_kind) {
  struct Case {
    const char* expected;
    const char* line;
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"jc": "both", "font_size_pt": 12, "font_east_asia": "宋体"})", "中文字体 宋体、字号 12 磅、两端对齐"},
      {R"({"font_ascii": "Times New Roman", "font_size_pt": 10.5})", "西文字体 Times New Roman、字号 10.5 磅"},
      {R"({"font_size_pt": "小四"})", "font_size_pt 小四"},
      {R"({"font_size_pt": 0.00001})", "字号 1e-05 磅"},
      {R"({"bold": false, "italic": true})", "不加粗、斜体"},
      {R"({"bold": null, "italic": 0})", "不斜体"},
      {R"({"first_line_chars": 200})", "首行缩进 2 字符"},
      {R"({"first_line_twips": "480", "left_twips": -30})", "首行缩进 24 磅、左缩进 -2 磅"},
      {R"({"first_line_twips": "480.5"})", "first_line_twips 480.5"},
      {R"({"first_line_twips": 490.7})", "首行缩进 24 磅"},
      {R"({"jc": "distribute"})", "对齐 distribute"},
      {R"({"jc": "center"})", "居中"},
      {R"({"line_twips": 360})", "行距 360 twips"},
      {R"({"before_twips": "240", "after_twips": 120})", "段前 12 磅、段后 6 磅"},
      {R"({"outline_lvl": 0, "p_style": "Heading1", "vert_align": "superscript", "line_rule": "exact"})",
       "大纲层级 0、段落样式 Heading1、上下标 superscript、行距规则 exact"},
      {R"({"line": 1.5, "zz": null, "bold": true, "ratio": 12.0, "flag": true})", "加粗、line 1.5、ratio 12.0、flag True"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ds::describe_expected(OJson::parse(c.expected)), c.line) << c.expected;
  }
}

TEST(spec_describe, target_names_and_sources) {
  models::FormatSpec spec{.spec_id = "spec:t", .name = "t", .domain = "thesis", .source_type = "built_in_spec"};
  spec.rules.push_back({.rule_id = "a", .selector = OJson::object(), .expected = OJson::object()});
  spec.rules.push_back({.rule_id = "b", .selector = {{"semantic_role", "body"}, {"title_key", "摘要"}},
                        .expected = {{"bold", true}}});
  spec.rules.push_back({.rule_id = "c", .selector = {{"semantic_role", "heading1"}}, .expected = nullptr});
  spec.rules.push_back({.rule_id = "d", .selector = {{"semantic_role", "caption"}}});
  spec.rules[1].provenance = models::SpecProvenance{.source = "template_ooxml"};
  spec.rules[2].provenance = models::SpecProvenance{.source = "llm_guess"};
  EXPECT_EQ(ds::describe_spec_rules(spec).dump(),
            OJson::parse(R"([
              {"rule_id":"a","human_role":"整篇","human":"（无格式属性）","expected":{},"provenance_source":""},
              {"rule_id":"b","human_role":"正文（摘要）","human":"加粗","expected":{"bold":true},"provenance_source":"模板导出"},
              {"rule_id":"c","human_role":"heading1","human":"（无格式属性）","expected":null,"provenance_source":"llm_guess"},
              {"rule_id":"d","human_role":"图表题注","human":"（无格式属性）","expected":{},"provenance_source":""}
            ])").dump());
}

TEST(spec_describe, pack_ids_outside_the_user_packs_are_refused) {
  const std::string withdrawn = "内置模板已下架，请上传自己的模板文件（或选择「我的模板」）查看规则。";
  for (const char* id : {"thesis", "", "USER:abcdef123456"}) {
    EXPECT_EQ(ds::describe_pack_rules(id)["error"], withdrawn) << id;
  }
  EXPECT_EQ(ds::describe_pack_rules("user:abcdef123456")["error"], "用户模板不存在: user:abcdef123456");
  EXPECT_EQ(ds::describe_pack_rules("user:../../etc")["error"], "用户模板不存在: user:../../etc");
}

TEST(spec_describe, template_detail_counts_overrides_or_names_the_error) {
  base::files::TempDir dir;
  const fs::path docx = dir.path() / "t.docx";
  base::files::atomic_write(docx, "PK");
  const fs::path rules_dir = dir.path() / "rules";
  fs::create_directories(rules_dir);
  // The override replaces the template's body rule as a whole, selector too.
  base::files::atomic_write(rules_dir / "spec:thesis-tpl-t_overrides.json",
                            R"([{"rule_id": "rule:tpl.body", "expected": {"jc": "both"}}, {"rule_id": "x"}])");

  c::CompilerServices services;
  services.decompile_template = [](const fs::path&, const std::string& domain) {
    models::FormatSpec spec{.spec_id = "spec:" + domain + "-tpl-t", .name = "t", .domain = domain,
                            .source_type = "uploaded_template_docx"};
    spec.rules.push_back({.rule_id = "rule:tpl.body", .selector = {{"semantic_role", "body"}},
                          .expected = {{"font_size_pt", 12}}});
    return spec;
  };
  services.extract_annotations = [](const std::string&) { return OJson::array(); };
  services.merge_annotations = [](models::FormatSpec&, const OJson&) { return OJson::array(); };
  services.annotation_summary = [](const OJson&) { return OJson::object(); };
  services.merge_spec_overrides = [&](models::FormatSpec* spec, std::vector<std::string>* problems) {
    return vornel::suggest::proposals::detail::merge_spec_overrides_in(rules_dir, spec, problems);
  };
  c::CompileOptions options;
  options.services = &services;
  const OJson detail = ds::detail::describe_template("user:abcdef123456", docx, options, rules_dir);
  EXPECT_EQ(detail.dump(),
            OJson::parse(R"({"pack_id":"user:abcdef123456","spec_id":"spec:thesis-tpl-t","rules":[
              {"rule_id":"rule:tpl.body","human_role":"整篇","human":"两端对齐","expected":{"jc":"both"},"provenance_source":""},
              {"rule_id":"x","human_role":"整篇","human":"（无格式属性）","expected":{},"provenance_source":""}],
              "user_overrides_count":2})").dump());

  const c::CompilerServices none;
  c::CompileOptions without;
  without.services = &none;
  const OJson failed = ds::detail::describe_template("user:abcdef123456", docx, without, rules_dir);
  EXPECT_EQ(failed["error"].get<std::string>().rfind("ServiceUnavailableError: template decompiler", 0), 0u);
}

}  // namespace
