#include "vornel/spec/decompiler.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornel::spec::decompiler {
namespace {

struct TextCase {
  std::string text;
  bool expected;
};

// =================================================================
// Patterns
// =================================================================

TEST(DecompilerPatterns, chapter_re_lines) {
  const TextCase cases[] = {
      {"1 绪论", true},    {"1.2.3绪论", true},     {"12.1 方法", true}, {"第十二章 结论", true},     {"第3节", true},
      {"1．2 方法", true}, {"1.2.3.4 绪论", false}, {"100 绪论", false}, {"1.1 Introduction", false}, {"绪论", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CHAPTER_RE().match(c.text).has_value(), c.expected) << c.text;
}

TEST(DecompilerPatterns, date_toc_and_list_marks) {
  for (const char* s : {"二〇二四年五月", "二○二四年十二月", "2024 年 5 月", "24年12月"}) {
    EXPECT_TRUE(DATE_RE().match(s)) << s;
  }
  EXPECT_FALSE(DATE_RE().match("2024年"));
  EXPECT_TRUE(TOC_DOTS_RE().contains("绪论…………1"));
  EXPECT_TRUE(TOC_DOTS_RE().contains("绪论....1"));
  EXPECT_FALSE(TOC_DOTS_RE().contains("绪论……1"));
  EXPECT_FALSE(TOC_DOTS_RE().contains("绪论...1"));
  for (const char* s : {" 1、一次性付款", "12) x", "1.1 引言"}) EXPECT_TRUE(NUM_LIST_MARK_RE().match(s)) << s;
  EXPECT_FALSE(NUM_LIST_MARK_RE().match("一、"));
  EXPECT_TRUE(PLACEHOLDER_RE().match("□□□"));
  EXPECT_TRUE(PLACEHOLDER_RE().match("……"));
  EXPECT_TRUE(PLACEHOLDER_RE().match("   "));
  EXPECT_FALSE(PLACEHOLDER_RE().match("a□"));
}

TEST(DecompilerPatterns, anchor_norms_are_their_own_norm_text) {
  for (std::string_view word : EXACT_ANCHOR_NORMS) EXPECT_EQ(norm_text(word), word);
  for (std::string_view word : ANCHOR_WORDS) EXPECT_TRUE(is_exact_anchor_norm(word)) << word;
}

// =================================================================
// Field names
// =================================================================

TEST(DecompilerFields, every_alias_maps_to_its_canonical_name) {
  std::size_t names = 0;
  for (const FieldAliasGroup& group : FIELD_ALIAS_GROUPS) {
    EXPECT_EQ(canon_field(group.canonical), group.canonical);
    ++names;
    for (std::string_view alias : group.aliases) {
      if (alias.empty()) continue;
      EXPECT_EQ(canon_field(alias), group.canonical) << alias;
      ++names;
    }
  }
  EXPECT_EQ(names, 23u);
  EXPECT_EQ(canon_field("导 师"), "指导教师");
  EXPECT_EQ(canon_field("专业、名称"), "专业名称");
  EXPECT_EQ(canon_field("答辩 日期"), "答辩日期");
}

TEST(DecompilerFields, field_name_takes_the_label_before_the_first_colon) {
  EXPECT_EQ(field_name("专 业 名 称：计算机"), "专业名称");
  EXPECT_EQ(field_name("学号:2020:01"), "学号");
  EXPECT_EQ(field_name("没有冒号的行"), "");
  EXPECT_EQ(field_name("：计算机"), "");
  EXPECT_EQ(field_name("一二三四五六七八九十一二：x"), "一二三四五六七八九十一二");
  EXPECT_EQ(field_name("一二三四五六七八九十一二三：x"), "");
  EXPECT_EQ(field_name(""), "");
}

TEST(DecompilerFields, field_match_uses_alias_groups) {
  EXPECT_TRUE(field_match("导 师", "指导教师"));
  EXPECT_TRUE(field_match("专业", "专业名称"));
  EXPECT_FALSE(field_match("学号", "姓名"));
  EXPECT_FALSE(field_match("", "学号"));
  EXPECT_TRUE(field_match("", ""));
}

// =================================================================
// Text predicates
// =================================================================

TEST(DecompilerText, norm_text_and_cjk_ratio) {
  EXPECT_EQ(norm_text(""), "");
  EXPECT_EQ(norm_text("……"), "");
  EXPECT_EQ(norm_text("学 号：□□□□"), "学号：");
  EXPECT_EQ(norm_text("1.1 研究背景"), "11研究背景");
  EXPECT_EQ(norm_text("1．1"), "1．1");
  EXPECT_DOUBLE_EQ(cjk_ratio("绪论"), 1.0);
  EXPECT_DOUBLE_EQ(cjk_ratio("ab 中文"), 0.5);
  EXPECT_DOUBLE_EQ(cjk_ratio("Chapter 1"), 0.0);
  EXPECT_DOUBLE_EQ(cjk_ratio("   "), 0.0);
  EXPECT_DOUBLE_EQ(cjk_ratio(""), 0.0);
}

TEST(DecompilerText, sentence_and_chapter_anchor) {
  EXPECT_TRUE(is_sentence_like("本文研究了图像识别。"));
  EXPECT_TRUE(is_sentence_like("结论如下；"));
  EXPECT_TRUE(is_sentence_like("第一句。第二句"));
  EXPECT_FALSE(is_sentence_like("研究背景"));
  EXPECT_FALSE(is_sentence_like(""));
  const TextCase anchors[] = {
      {"1 绪论", true},
      {"1.1 研究背景", true},
      {"1．1 研究背景", true},
      {"第3章 系统设计、实现", true},
      {"第十二节", true},
      {"2.3.4 实验", false},
      {"12.3 研究", false},
      {"1、引言", false},
      {"1) 总则", false},
      {"1 绪论。", false},
      {"1.一次性付款，首付", false},
      {"2.分期付款：", false},
      {"第一章 " + std::string(30, 'x'), false},
  };
  for (const auto& c : anchors) EXPECT_EQ(is_chapter_anchor(c.text), c.expected) << c.text;
}

TEST(DecompilerText, cover_like_lines) {
  EXPECT_TRUE(cover_like_text(""));
  EXPECT_TRUE(cover_like_text("   "));
  EXPECT_TRUE(cover_like_text("2024年5月" + std::string(40, 'x')));
  EXPECT_TRUE(cover_like_text("二〇二四年五月"));
  EXPECT_TRUE(cover_like_text("2024 年 5 月 20 日"));
  EXPECT_TRUE(cover_like_text(std::string(24, 'x')));
  EXPECT_FALSE(cover_like_text(std::string(25, 'x')));
  EXPECT_TRUE(cover_like_text(std::string(25, 'x'), "abstract"));
  EXPECT_TRUE(cover_like_text(std::string(25, 'x'), "declaration"));
  EXPECT_FALSE(cover_like_text(std::string(25, 'x'), "body"));
}

TEST(DecompilerText, anchors_and_chapterish_text) {
  EXPECT_TRUE(is_anchor("目 录", "body", "left"));
  EXPECT_TRUE(is_anchor("abstract"));
  EXPECT_FALSE(is_anchor("第1章 引言", "body", "left"));
  EXPECT_TRUE(is_anchor("第1章 引言", "body", "center"));
  EXPECT_TRUE(is_anchor("1.1 绪论", "heading1", ""));
  EXPECT_TRUE(is_anchor("第1章 一二三四五六七八九十一二三", "", "center"));     // 16 characters
  EXPECT_FALSE(is_anchor("第1章 一二三四五六七八九十一二三四", "", "center"));  // 17 characters
  EXPECT_FALSE(is_anchor(""));
  EXPECT_TRUE(chapterish_text("摘要"));
  EXPECT_TRUE(chapterish_text("一、研究背景"));
  EXPECT_TRUE(chapterish_text("第一章绪论"));
  EXPECT_FALSE(chapterish_text("基于深度学习的图像识别研究"));
  EXPECT_FALSE(chapterish_text(""));
}

TEST(DecompilerText, notes_labels_and_statistics) {
  for (const char* s : {"（黑体三号，居中）", "(小四号宋体)", "（ 宋体 ）", "（编号）"}) {
    EXPECT_TRUE(is_annotation(s)) << s;
  }
  EXPECT_FALSE(is_annotation("（此处填写题目）"));
  EXPECT_FALSE(is_annotation("（黑体，三号）（居中）"));
  EXPECT_FALSE(is_annotation("  "));
  EXPECT_TRUE(is_annotation("（" + std::string(80, 'x') + "宋体" + std::string(80, 'x') + "）"));
  EXPECT_FALSE(is_annotation("（" + std::string(81, 'x') + "宋体）"));
  EXPECT_TRUE(is_label("封面示例："));
  EXPECT_TRUE(is_label("说明:"));
  EXPECT_TRUE(is_label("举例 ： "));
  EXPECT_FALSE(is_label("示例：内容"));
  const TextCase stats[] = {
      {"[1] 张三. 论文题目", true},
      {"关键词：格式；模板", true},
      {"KEY WORDS: format", true},
      {"……", true},
      {"□□□", true},
      {"第一章 绪论", false},
      {"(a)", true},
      {"1.", true},
      {"（3）", true},
      {"示例：", true},
      {"格式说明：", true},
      {"(A)", false},
      {"一二三四五六七", false},
  };
  for (const auto& c : stats) EXPECT_EQ(exclude_from_stats(c.text), c.expected) << c.text;
}

TEST(DecompilerText, annotation_role_hints) {
  struct Case {
    std::string text;
    std::string expected;  // "" = no hint
  };
  const Case cases[] = {
      {"（2号黑体加粗居中，标题行间距为32磅）", "article_title"},
      {"（论文题目：黑体二号）", "article_title"},
      {"（中英文题名：黑体小二）", "article_title"},
      {"（英文题名：Times New Roman）", "article_title_en"},
      {"（作者姓名：宋体四号）", "authors"},
      {"（学院名称）", "affiliation"},
      {"(摘要正文，宋体小四)", "abstract"},
      {"（关键词3-5个）", "keywords"},
      {"（题目不超过25字，作者单位）", "article_title"},
      {"（小四号宋体）", ""},
      {"（）", ""},
      {"（（））", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(role_hint_from_annotation(c.text).value_or(""), c.expected) << c.text;
}

TEST(DecompilerText, template_instructions) {
  const TextCase cases[] = {
      {"封面示例：", true},
      {"学术声明示例：", true},
      {"本模板说明：", true},
      {"注：本页不编页码", true},
      {"注意事项", true},
      {"说明", true},
      {"摘要示例：", false},
      {"题目格式", false},
      {"abstract示例", true},
      {"封面示例 ：", false},
      {"一二三四五六七八九十一二三四五示例", false},
      {"一二三四五六七八九十一二三四示例：：", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_template_instruction(c.text), c.expected) << c.text;
  EXPECT_TRUE(is_toc_line("摘要……………………I"));
  EXPECT_TRUE(is_toc_line("1.1 引言.....3"));
  EXPECT_FALSE(is_toc_line("见表1...2"));
  EXPECT_FALSE(is_toc_line("……"));
}

// =================================================================
// Cover region of an analysed document
// =================================================================

struct Line {
  std::string text;
  std::string role = "body";
  std::string jc = "";
};

ir::models::DocumentIR ir_of(const std::vector<Line>& lines) {
  ir::models::DocumentIR ir;
  for (const Line& line : lines) {
    ir::models::ParagraphNode p;
    p.text = line.text;
    p.semantic_role = line.role;
    if (!line.jc.empty()) p.direct_format.jc = line.jc;
    ir.paragraphs.push_back(std::move(p));
  }
  return ir;
}

const std::string BODY_60 =
    "本文针对复杂场景下的图像识别问题提出了一种新的方法并在多个公开数据集上进行了实验验证，"
    "实验结果表明该方法优于现有方法并具有较好的泛化能力";

TEST(DecompilerCover, find_cover_end_cases) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::size_t expected;
  };
  const Case cases[] = {
      {"no paragraphs", {}, 0},
      {"opens with a chapter", {{"第一章 绪论"}, {BODY_60}}, 0},
      {"anchor word after a date", {{"某某大学"}, {"论文"}, {"张三"}, {"2024年5月"}, {"摘要"}, {BODY_60}}, 4},
      // Without an anchor anywhere there is no cover (the writer's rule too).
      {"body line without an anchor", {{"某某大学"}, {"论文"}, {"张三"}, {"李四"}, {"王五"}, {BODY_60}, {BODY_60}}, 0},
      {"anchor past the prefix", {{"某某大学"}, {"论文"}, {"张三"}, {BODY_60}, {BODY_60}, {"参考文献"}}, 3},
      {"nothing after the long line", {{"某某大学"}, {"论文"}, {"张三"}, {"李四"}, {"王五"}, {BODY_60}}, 0},
      {"short lines only", {{"某某大学"}, {"论文"}, {"张三"}}, 0},
      {"long abstract keeps the prefix", {{"某某大学"}, {BODY_60, "abstract"}, {"目录"}, {BODY_60}}, 2},
      {"Chinese-numbered heading", {{"某某大学"}, {"一、研究背景", "heading1"}, {BODY_60}, {BODY_60}}, 1},
      {"Chinese-numbered body line", {{"某某大学"}, {"一、研究背景"}, {BODY_60}, {"摘要"}}, 2},
      {"title in a heading style", {{"某某大学"}, {"基于深度学习的图像识别研究", "heading1"}, {BODY_60}, {"摘要"}}, 2},
      {"centred chapter line", {{"某某大学"}, {"第1章 引言。", "body", "center"}, {BODY_60}, {BODY_60}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(find_cover_end(ir_of(c.lines)), c.expected) << c.name;
}

TEST(DecompilerCover, match_cover_paragraphs_kinds_and_window) {
  const std::string title = "基于深度学习的图像识别方法研究";
  std::vector<Line> lines = {{"某某大学"},
                             {"学 位 论 文"},
                             {title},
                             {"专业名称：电子信息"},
                             {"姓 名：张三"},
                             {"二〇二四年五月二十日定稿"},
                             {"摘要"},
                             {title},
                             {BODY_60},
                             {"指导教师：（签名）"},
                             {"专 业：电子信息"},
                             {"……"},
                             {BODY_60},
                             {BODY_60},
                             {"学号：1"}};
  const auto ir = ir_of(lines);
  ASSERT_EQ(find_cover_end(ir), 6u);
  const auto texts = [&](const base::json::OJson& selector) {
    std::string out;
    for (const auto* p : match_cover_paragraphs(ir, selector)) out += (out.empty() ? "" : "|") + p->text;
    return out;
  };
  EXPECT_EQ(texts({{"cover_anchor", "题目"}, {"match", "title"}}), title);
  EXPECT_EQ(texts({{"cover_anchor", "日期"}, {"match", "date"}}), "二〇二四年五月二十日定稿");
  EXPECT_EQ(texts({{"cover_anchor", "导师"}, {"match", "prefix"}}), "指导教师：（签名）");
  EXPECT_EQ(texts({{"cover_anchor", "学号"}, {"match", "prefix"}}),
            "");  // 姓名 is another field; 学号 lies past the window
  EXPECT_EQ(texts({{"cover_anchor", "x"}, {"norm", "学位论文"}}), "学 位 论 文");
  EXPECT_EQ(texts({{"cover_anchor", "专业"}}), "专 业：电子信息");
  EXPECT_EQ(texts({{"cover_anchor", "无此项"}}), "");  // the dots line normalises to nothing

  const auto no_cover = ir_of({{BODY_60}, {"2024年5月"}, {"摘要"}});
  EXPECT_TRUE(match_cover_paragraphs(no_cover, {{"cover_anchor", "日期"}, {"match", "date"}}).empty());
  EXPECT_TRUE(cover_anchor_rules(ir, 6, "template.docx").empty());
}

TEST(DecompilerMargins, unanimous_margins_and_margins_diff) {
  const auto ir_with = [](std::vector<base::json::OJson> margins) {
    ir::models::DocumentIR ir;
    for (auto& m : margins) {
      ir::models::SectionNode s;
      if (!m.is_null()) s.margins = std::move(m);
      ir.sections.push_back(std::move(s));
    }
    return ir;
  };
  using J = base::json::OJson;
  EXPECT_EQ(unanimous_margins(ir_with({})), J::object());
  EXPECT_EQ(unanimous_margins(ir_with({J{{"top", 1440}, {"left", 1800}}})).dump(), R"({"top":1440,"left":1800})");
  EXPECT_EQ(unanimous_margins(ir_with({J{{"top", 1440}}, J{{"top", 1443}}})).dump(), R"({"top":1441})");
  EXPECT_EQ(unanimous_margins(ir_with({J{{"top", 1440}}, J{{"top", 1444}}})), J::object());
  EXPECT_EQ(unanimous_margins(ir_with({J{{"left", 1440}}, J{{"left", 1442}}, J{{"left", 1444}}})), J::object());
  EXPECT_EQ(unanimous_margins(ir_with({J{{"top", 1417}}, J{{"top", 1418}}})).dump(), R"({"top":1417})");
  // A section without margins does not count; one without a gutter drops it.
  EXPECT_EQ(unanimous_margins(ir_with({J{{"top", 1440}, {"gutter", 0}}, nullptr, J{{"top", 1440}}})).dump(),
            R"({"top":1440})");

  const J expected = {{"top", 1440}, {"section_extra_xml", "<w:sectPr/>"}, {"left", "1800"}};
  EXPECT_EQ(margins_diff(J::object(), expected).dump(), R"({"top":1440,"left":"1800"})");
  for (const int top : {1437, 1443}) {
    EXPECT_EQ(margins_diff(J{{"top", top}, {"left", 1800}}, expected), J::object()) << top;
  }
  EXPECT_EQ(margins_diff(J{{"top", 1436}, {"left", 1800.9}}, expected).dump(), R"({"top":1440})");
  EXPECT_EQ(margins_diff(J{{"top", 0}, {"left", 1800}}, expected).dump(), R"({"top":1440})");
  EXPECT_THROW((void)margins_diff(J{{"top", "wide"}}, J{{"top", 1440}}), MarginValueError);
  EXPECT_THROW((void)margins_diff(J{{"top", 1440}}, J{{"top", nullptr}}), MarginValueError);
}

}  // namespace
}  // namespace vornel::spec::decompiler
