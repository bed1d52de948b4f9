#include "vornel/spec/annotations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::spec::annotations {
namespace {

namespace fs = std::filesystem;

TEST(Annotations, parse_cases) {
  struct Case {
    const char* text;
    const char* dict;  // as_dict, or "" for none
  };
  const Case cases[] = {
      {"一级标题三号黑体居中加粗，上下各空一行",
       R"({"text":"一级标题三号黑体居中加粗，上下各空一行","role":"heading1","size_pt":16.0,"font_ea":"黑体","font_latin":null,"bold":true,"jc":"center","indent2":false,"line":null,"line_rule":null,"where":"textbox"})"},
      {"正文: 中文为五号宋体，英文Times New Roman，首行缩进2字符，行距固定值20磅",
       R"({"text":"正文: 中文为五号宋体，英文Times New Roman，首行缩进2字符，行距固定值20磅","role":"body","size_pt":10.5,"font_ea":"宋体","font_latin":"Times New Roman","bold":null,"jc":null,"indent2":true,"line":400,"line_rule":"exact","where":"textbox"})"},
      {"第一章 绪论", ""},
      {"1.1 研究背景", ""},
      {"Chapter 1 Introduction", ""},
      {"作者姓名：四号仿宋居中", ""},
      {"小4号宋体", ""},
      {"Times New Roman 加粗", ""},
      {"空一行空一行", ""},
  };
  for (const auto& c : cases) {
    auto a = parse_annotation(c.text);
    if (*c.dict == 0) {
      EXPECT_FALSE(a) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(a->as_dict().dump(), base::json::OJson::parse(c.dict).dump());
    }
  }
  const std::pair<const char*, const char*> roles[] = {
      {"1.1 二级标题 四号黑体 首行缩进", "heading2"}, {"2.1.3 三级标题 小四号黑体，首行缩进", "heading3"},
      {"1 正文 宋体 首行缩进", "heading1"},           {"页码：五号宋体", "header_footer"},
      {"正文小4号宋体", "body"},                      {"参考文献居中，三号黑体", "refs_heading"},
      {"参考文献标题居中，三号黑体", "title"},        {"英文题目：Times New Roman 三号加粗", "title_en"},
      {"标题“标题 2”：四号黑体", "heading2"},        {"标题“2”：四号黑体", "heading1"},
  };
  for (const auto& [t, role] : roles) {
    auto a = parse_annotation(t);
    ASSERT_TRUE(a) << t;
    EXPECT_EQ(a->role.value_or(""), role) << t;
  }
  auto abs = parse_annotation("摘要正文：小四号宋体，1.5倍行距");
  EXPECT_EQ(abs->role_hits, 2);
  EXPECT_EQ(*abs->line, 360);
  auto label = parse_annotation("关键词：黑体，加黑");
  EXPECT_TRUE(label->label_only);
  EXPECT_FALSE(parse_annotation("关键词内容：五号宋体")->label_only);
  EXPECT_EQ(parse_annotation("（1）正文：宋体")->role_pos, 3);
  EXPECT_EQ(*parse_annotation("正文：五号宋体，右对齐，两端对齐")->jc, "right");
  auto blank = parse_annotation("单倍行距 固定值20磅");
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank->line, 240);
  // A number after 固定值 is a line spacing, never the size.
  EXPECT_FALSE(blank->size_pt);
  EXPECT_EQ(*parse_annotation("四号黑体居中")->size_pt, 14.0);
  EXPECT_EQ(detail::normalize_digit_hao("小4号 4号 14号"), "小四 四号 14号");
}

fs::path commented_template(const fs::path& dir) {
  const std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  std::string body;
  body += R"(<w:p><w:commentRangeStart w:id="7"/><w:r><w:t>样例</w:t></w:r></w:p>)";
  body += R"(<w:p><w:r><w:t>一级标题三号黑体居中加粗</w:t></w:r></w:p>)";
  body += R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>正文小四宋体，首行缩进2字符</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
  body += R"(<w:p><w:r><w:txbxContent><w:p><w:r><w:t>一级标题三号黑体居中加粗</w:t></w:r></w:p></w:txbxContent></w:r></w:p>)";
  const std::string comments = "<w:comments " + w +
                               R"(><w:comment w:id="7"><w:p><w:r><w:t>格式要求：（1）一级标题三号黑体；（2）正文小四宋体</w:t></w:r></w:p></w:comment></w:comments>)";
  return testing::make_docx(dir / "c.docx", {{"word/comments.xml", comments},
                                             {"word/document.xml", testing::document_xml(body)}});
}

TEST(Annotations, extraction_order_units_and_summary) {
  base::files::TempDir dir;
  const auto list = extract_annotations(commented_template(dir.path()));
  std::vector<std::string> got;
  for (const auto& a : list) got.push_back(a.where + ":" + a.text + "@" + std::to_string(a.anchor_idx));
  // Parts in archive order (the document before the comments here); text
  // boxes first; the body copy of the box's text gives nothing more.
  EXPECT_EQ(got, (std::vector<std::string>{"textbox:一级标题三号黑体居中加粗@-1", "table:正文小四宋体，首行缩进2字符@-1",
                                           "comment:（1）一级标题三号黑体；@0", "comment:（2）正文小四宋体@0"}));
  EXPECT_EQ(annotation_summary(list).dump(), R"({"total":4,"by_role":{"heading1":2,"body":2},"unmapped":[]})");
  EXPECT_TRUE(extract_annotations(dir.path() / "missing.docx").empty());
}

models::FormatSpec spec_with(std::initializer_list<std::pair<const char*, const char*>> rules) {
  models::FormatSpec spec;
  for (const auto& [id, expected] : rules) spec.rules.push_back({.rule_id = id, .expected = base::json::OJson::parse(expected)});
  return spec;
}

TEST(Annotations, merge_policy_votes_and_groups) {
  auto spec = spec_with({{"rule:tpl.body", R"({"font_size_pt":10.5})"},
                         {"rule:tpl.heading1", R"({"font_size_pt":10.5})"},
                         {"rule:tpl.header_format", R"({"font_size_pt":9.0})"},
                         {"rule:tpl.footer_format", R"({"font_size_pt":9.0})"},
                         {"rule:tpl.title", R"({"font_size_pt":12.0,"font_east_asia":"仿宋_GB2312"})"}});
  std::vector<Annotation> list;
  for (const char* t : {"正文：小四宋体，1.5倍行距", "一级标题三号黑体居中", "页眉：小五号宋体，居中", "页码：五号宋体",
                        "题目：三号黑体", "题目：二号黑体", "题目：三号黑体"}) {
    list.push_back(*parse_annotation(t));
  }
  const auto applied = merge_annotations(spec, list);
  EXPECT_EQ(spec.rule_by_id("rule:tpl.body")->expected.dump(),
            R"({"font_size_pt":10.5,"font_east_asia":"宋体","line":360,"line_rule":"auto"})");
  EXPECT_EQ(spec.rule_by_id("rule:tpl.heading1")->expected["font_size_pt"], 16.0);
  // The header/footer instructions go to their own rules by their own words.
  EXPECT_EQ(spec.rule_by_id("rule:tpl.header_format")->expected["font_size_pt"], 9.0);
  EXPECT_EQ(spec.rule_by_id("rule:tpl.header_format")->expected["jc"], "center");
  EXPECT_EQ(spec.rule_by_id("rule:tpl.footer_format")->expected["font_size_pt"], 10.5);
  EXPECT_EQ(spec.rule_by_id("rule:tpl.title")->expected["font_size_pt"], 16.0);
  const auto& conflicts = spec.structure["annotation_conflicts"];
  std::vector<std::string> reasons;
  for (const auto& c : conflicts) reasons.push_back(c["reason"].get<std::string>());
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), "注解组内 字号 多数 16.0（2/3 票），少数派 [22.0] 已记冲突"),
            reasons.end());
  EXPECT_EQ(applied.size(), 5u);

  // A value that cannot be compared leaves that group's rule as sampled.
  auto bad = spec_with({{"rule:tpl.body", R"({"font_size_pt":"五号"})"}, {"rule:tpl.heading1", R"({"font_size_pt":10.5})"}});
  const auto none = merge_annotations(bad, {*parse_annotation("一级标题三号黑体居中")});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(bad.rule_by_id("rule:tpl.heading1")->expected.dump(), R"({"font_size_pt":10.5})");
  EXPECT_EQ(bad.structure["annotation_conflicts"][0]["reason"].get<std::string>().rfind("注解组无法合并", 0), 0u);
}

}  // namespace
}  // namespace vornel::spec::annotations
