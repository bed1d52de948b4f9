#include "vornel/ir/analyzer_roles.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/zip.hpp"
#include "base/xml.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/analyzer_readers.hpp"

namespace vornel::ir::analyzer {
namespace {

using base::xml::Document;
using base::xml::Element;
using std::nullopt;
using Opt = std::optional<std::string>;

constexpr const char* W_DECL = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// A w:pPr parsed on its own (so it belongs to no document tree).
Document ppr_doc(const std::string& inner) {
  return Document::parse(std::string("<w:pPr ") + W_DECL + ">" + inner + "</w:pPr>");
}

// A whole main document part with `body` inside w:body.
Document word_doc(const std::string& body) { return Document::parse(testing::document_xml(body)); }

// ===================================================================
// Heading number and shape tests
// ===================================================================

TEST(analyzer_roles_headings, numeric_and_chinese_numbers_table) {
  struct Row {
    const char* text;
    Opt numeric;
    Opt cn;       // without the chapter tier
    Opt cn_tier;  // with it
  };
  const std::vector<Row> rows = {
      {"1.1 概述", "heading2", nullopt, nullopt},
      {"1.1概述", "heading2", nullopt, nullopt},
      {"1.1.1 方法", "heading3", nullopt, nullopt},
      {"1.1.1.1 细节", "heading3", nullopt, nullopt},
      {"4.4.1 付款方式为：", nullopt, nullopt, nullopt},  // the strict gate refuses the colon
      {"1.2 材料、方法", nullopt, nullopt, nullopt},
      {"第3章 模型、算法", "heading1", nullopt, nullopt},
      {"第一章绪论", nullopt, nullopt, nullopt},
      {"第一章", "heading1", nullopt, nullopt},
      {"1 绪论", "heading1", nullopt, nullopt},
      {"1  绪论", nullopt, nullopt, nullopt},
      {"2. Method", "heading1", nullopt, nullopt},
      {"2. Set", nullopt, nullopt, nullopt},
      {"II. RELATED WORK", "heading1", nullopt, nullopt},
      {"A. Dataset", "heading2", nullopt, nullopt},
      {"P. Q. Name", nullopt, nullopt, nullopt},
      {"2.3 实验 2", nullopt, nullopt, nullopt},
      {"绪论……1", nullopt, nullopt, nullopt},
      {"第一章 绪论 1", nullopt, nullopt, nullopt},
      {"一、调查背景", nullopt, "heading1", nullopt},
      {"（一）调查对象", nullopt, "heading2", "heading2"},
      {"1、调查方法", nullopt, "heading3", "heading3"},
      {"①样本选择", nullopt, "heading3", "heading3"},
      {"三、报名方式：", nullopt, nullopt, nullopt},
      {"四、报名时间、地点和方式", nullopt, "heading1", nullopt},
      {"一、项目名称：某某工程", nullopt, nullopt, nullopt},
      {"1、Method", nullopt, nullopt, nullopt},
      {"一、Method", nullopt, "heading1", nullopt},
      {"（1）", nullopt, nullopt, nullopt},
      {"  1.2 实验方法  ", "heading2", nullopt, nullopt},
      // First characters the patterns accept beyond ASCII digits.
      {"１.１ 概述", "heading2", nullopt, nullopt},
      {"(一)调查对象", nullopt, "heading2", "heading2"},
      {"⑩样本选择", nullopt, "heading3", "heading3"},
      {"十、附则", nullopt, "heading1", nullopt},
      {"概述 1.1", nullopt, nullopt, nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_numeric_heading(r.text), r.numeric) << r.text;
    EXPECT_EQ(is_cn_numbered_heading(r.text), r.cn) << r.text;
    EXPECT_EQ(is_cn_numbered_heading(r.text, true), r.cn_tier) << r.text;
  }
}

TEST(analyzer_roles_headings, gates_count_characters_not_bytes) {
  // 40 CJK characters are 120 bytes: judged on their shape; 41 are refused.
  std::string forty = "1.1 ";
  for (int i = 0; i < 36; ++i) forty += "研";
  ASSERT_EQ(base::text::cp_len(forty), 40u);
  EXPECT_TRUE(looks_like_heading_shape(forty));
  EXPECT_EQ(is_numeric_heading(forty), "heading2");
  const std::string forty_one = forty + "究";
  EXPECT_FALSE(looks_like_heading_shape(forty_one));
  EXPECT_FALSE(looks_like_numbered_heading(forty_one));
  EXPECT_EQ(is_numeric_heading(forty_one), nullopt);

  EXPECT_TRUE(looks_like_numbered_heading("（1）"));
  EXPECT_TRUE(looks_like_numbered_heading("第3章 模型、算法"));
  EXPECT_FALSE(looks_like_heading_shape("第3章 模型、算法"));
  EXPECT_FALSE(looks_like_numbered_heading("绪论..........3"));
  EXPECT_FALSE(looks_like_numbered_heading("项目名称：工程"));
}

// ===================================================================
// Chapter tier and chapter-level titles
// ===================================================================

TEST(analyzer_roles_titles, chapter_title_core_and_keys) {
  struct Row {
    const char* text;
    Opt core;
    Opt key;
  };
  const std::vector<Row> rows = {
      {"摘 要", "摘要", "摘要"},
      {"目\u3000录", "目录", "目录"},
      {"□致谢", "致谢", "致谢"},
      {"Abstract", "ABSTRACT", "ABSTRACT"},
      {"A B S T R A C T", "ABSTRACT", "ABSTRACT"},
      {"Abstract（Times New Roman 三号加粗，居中）", "ABSTRACT", "ABSTRACT"},
      {"学位论文原创性声明", "原创性声明", "声明"},
      {"独创性声明", "独创性声明", "声明"},
      {"郑重声明", "郑重声明", "声明"},
      {"学位论文版权使用授权书", "版权使用授权书", "版权使用授权书"},
      {"关于论文使用授权的声明", nullopt, nullopt},
      {"Acknowledgements", nullopt, nullopt},
      {"摘要：", nullopt, nullopt},
      {"学位论文", nullopt, nullopt},
      {"", nullopt, nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(chapter_title_core(r.text), r.core) << r.text;
    EXPECT_EQ(heading_title_key(r.text), r.key) << r.text;
  }
}

// The back-matter and chapter-title tests of one text share its measure,
// in which □ counts for the back-matter test only.
TEST(analyzer_roles_titles, boxes_count_for_one_test_only) {
  std::string boxed = "致";
  for (int i = 0; i < 20; ++i) boxed += "□";
  boxed += "谢";
  EXPECT_EQ(back_heading_role(boxed), nullopt);
  EXPECT_EQ(chapter_title_core(boxed), "致谢");
  EXPECT_EQ(chapter_title_core(" " + boxed + "\u3000"), "致谢");
  EXPECT_EQ(back_heading_role(boxed), nullopt);
  EXPECT_EQ(chapter_title_core(boxed + "一"), nullopt);
}

TEST(analyzer_roles_titles, top_tier_and_trailing_notes) {
  EXPECT_TRUE(is_top_tier_text("第一章 绪论"));
  EXPECT_TRUE(is_top_tier_text("参考文献"));
  EXPECT_FALSE(is_top_tier_text("一、总则"));
  EXPECT_FALSE(is_top_tier_text(" \u3000 "));

  EXPECT_EQ(strip_trailing_annotation("致谢 (小二号黑体) （居中）"), "致谢");
  EXPECT_EQ(strip_trailing_annotation("结论（"), "结论（");
  EXPECT_EQ(strip_trailing_annotation("（说明）"), "");
  EXPECT_EQ(strip_trailing_annotation("标题（注（甲））"), "标题（注（甲））");
  std::string inner40(40, 'x');
  EXPECT_EQ(strip_trailing_annotation("结论(" + inner40 + ")"), "结论");
  EXPECT_EQ(strip_trailing_annotation("结论(" + inner40 + "x)"), "结论(" + inner40 + "x)");
  // A paragraph of tens of thousands of notes once took minutes: every note
  // removed meant a search and a copy of the whole text.
  std::string notes;
  for (int i = 0; i < 50000; ++i) notes += i % 2 == 0 ? "(a) " : "（乙）\u3000";
  EXPECT_EQ(strip_trailing_annotation("结论 " + notes), "结论");
  EXPECT_EQ(strip_trailing_annotation(notes), "");
  EXPECT_FALSE(is_chapter_title_text("正文" + notes));
}

TEST(analyzer_roles_titles, heading_rule_applies_by_title_key) {
  const nlohmann::json none;
  const nlohmann::json abstract_rule = {{"semantic_role", "heading1"}, {"title_key", "摘要"}};
  const nlohmann::json ordinary = {{"semantic_role", "heading1"}};
  const nlohmann::json skip = {{"semantic_role", "heading1"}, {"skip_title_keys", {"结论"}}};
  EXPECT_TRUE(heading_rule_applies(abstract_rule, "body", "摘要"));
  EXPECT_TRUE(heading_rule_applies(none, nullopt, "摘要"));
  EXPECT_TRUE(heading_rule_applies(abstract_rule, "heading1", "摘 要"));
  EXPECT_FALSE(heading_rule_applies(abstract_rule, "heading1", "第一章 绪论"));
  EXPECT_TRUE(heading_rule_applies(ordinary, "heading1", "第一章 绪论"));
  EXPECT_TRUE(heading_rule_applies(ordinary, "heading1", "结论"));
  EXPECT_FALSE(heading_rule_applies(ordinary, "heading1", "摘要"));
  EXPECT_FALSE(heading_rule_applies(skip, "heading1", "结论"));
  const nlohmann::ordered_json null_key = {{"title_key", nullptr}};
  EXPECT_TRUE(heading_rule_applies(null_key, "heading1", "结论"));
}

TEST(analyzer_roles_tier, only_direct_body_paragraphs_are_evidence) {
  const std::string heading = testing::para("第一章 绪论");
  const Document in_cell = word_doc("<w:tbl><w:tr><w:tc>" + heading + "</w:tc></w:tr></w:tbl>");
  const Document in_sdt = word_doc("<w:sdt><w:sdtContent>" + heading + "</w:sdtContent></w:sdt>");
  const Document direct = word_doc(testing::para("前言") + heading);
  EXPECT_FALSE(scan_chapter_tier(in_cell.root()));
  EXPECT_FALSE(scan_chapter_tier(in_sdt.root()));
  EXPECT_TRUE(scan_chapter_tier(direct.root()));
  EXPECT_TRUE(scan_chapter_tier(doc_body(direct.root())));  // the body itself as root

  struct Row {
    const char* text;
    bool tier;
  };
  for (const Row& r : std::vector<Row>{{"第1章 概述 1", false},
                                       {"第 12 章 总结", true},
                                       {"第一百零一章 附则", true},
                                       {"第１章 概述", false},
                                       {"第二章 本章介绍方法，并给出结论", false}}) {
    EXPECT_EQ(scan_chapter_tier(word_doc(testing::para(r.text)).root()), r.tier) << r.text;
  }
}

TEST(analyzer_roles_tier, element_reaches_its_document_or_gives_false) {
  const Document doc = word_doc(testing::para("第一章 绪论", "<w:jc w:val=\"center\"/>"));
  const Element ppr = doc_body(doc.root()).child(W, "p").child(W, "pPr");
  ASSERT_TRUE(ppr);
  EXPECT_TRUE(chapter_tier(ppr));
  EXPECT_FALSE(chapter_tier(Element()));
  const Document detached = ppr_doc("<w:jc w:val=\"center\"/>");
  EXPECT_FALSE(chapter_tier(detached.root()));
}

TEST(analyzer_roles_tier, edited_and_reparsed_trees_are_judged_afresh) {
  Document doc = word_doc(testing::para("前言"));
  Element body = doc_body(doc.root());
  EXPECT_FALSE(chapter_tier_for_root(doc.root()));

  EXPECT_FALSE(chapter_tier(body));  // now kept with the tree

  // A paragraph added after a first scan counts on the next ask, also where
  // the tier is kept with the tree.
  Element p = body.append_new(W, "p");
  p.append_new(W, "r").append_new(W, "t").set_text("第一章 总则");
  EXPECT_TRUE(chapter_tier_for_root(doc.root()));
  EXPECT_TRUE(chapter_tier(p));
  EXPECT_TRUE(chapter_tier(body));

  // Text changed in place counts too.
  p.child(W, "r").child(W, "t").set_text("总则");
  EXPECT_FALSE(chapter_tier_for_root(doc.root()));
  EXPECT_FALSE(chapter_tier(p));

  // So does a paragraph taken away.
  p.child(W, "r").child(W, "t").set_text("第一章 总则");
  EXPECT_TRUE(chapter_tier(body));
  p.remove();
  EXPECT_FALSE(chapter_tier(body));

  // Trees of the same shape parsed one after another (their nodes may take
  // the freed nodes' memory) each get their own answer.
  for (int i = 0; i < 4; ++i) {
    const bool chaptered = i % 2 == 0;
    const Document next = word_doc(testing::para(chaptered ? "第一章 总则" : "一、总则"));
    EXPECT_EQ(chapter_tier_for_root(next.root()), chaptered) << i;
    EXPECT_EQ(chapter_tier(next.root()), chaptered) << i;
  }
}

TEST(analyzer_roles_tier, first_text_spread_over_runs_and_wrappers) {
  // The chapter number may open in a later run, behind empty or blank text,
  // or inside a hyperlink or tracked insertion.
  const Document doc = word_doc(
      R"(<w:p><w:r><w:t xml:space="preserve">  </w:t></w:r><w:ins w:id="1" w:author="a"><w:r><w:t>第</w:t></w:r></w:ins>)"
      R"(<w:hyperlink w:anchor="x"><w:r><w:t>二章 方法</w:t></w:r></w:hyperlink></w:p>)");
  EXPECT_TRUE(scan_chapter_tier(doc.root()));
}

// ===================================================================
// Back-matter roles
// ===================================================================

TEST(analyzer_roles_back, back_heading_role_table) {
  struct Row {
    const char* text;
    Opt role;
  };
  const std::vector<Row> rows = {
      {"参 考 文 献", "refs_heading"},
      {"References", "refs_heading"},
      {"REFERENCES:", "refs_heading"},
      {"[1] 参考文献", "refs_heading"},
      {"参考文献（按顺序）", nullopt},
      {"Bibliography", nullopt},
      {"致谢（小二号黑体）", "ack_heading"},
      {"ACKNOWLEDGMENT", "ack_heading"},
      {"Acknowledgements", nullopt},
      {"作者简介", "bio_heading"},
      {"Background", "bio_heading"},
      {"附录", "appendix_heading"},
      {"附 录", "appendix_heading"},
      {"附录A", "appendix_heading"},
      {"附录 A", "appendix_heading"},
      {"Appendix A", "appendix_heading"},
      {"APPENDIX", "appendix_heading"},
      {"附录A 实验数据", "appendix_heading"},
      {"附录一 程序清单", "appendix_heading"},
      {"附录A 是本文的补充", nullopt},
      {"附录A 数据，说明", nullopt},
      {"附录A：数据", nullopt},
      {"Appendix A: Data", nullopt},
      {"", nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(back_heading_role(r.text), r.role) << r.text;
}

TEST(analyzer_roles_back, caption_instruction_notes_are_removed) {
  EXPECT_EQ(strip_caption_instruction("表1 实验数据 *五号宋体"), "表1 实验数据");
  EXPECT_EQ(strip_caption_instruction("图2 系统结构（黑体，小五）"), "图2 系统结构");
  EXPECT_EQ(strip_caption_instruction("图3 结构 (a)"), "图3 结构 (a)");
  EXPECT_EQ(strip_caption_instruction("*五号宋体"), "");
}

std::vector<models::ParagraphNode> paragraphs_of(const std::vector<std::pair<std::string, Opt>>& rows) {
  std::vector<models::ParagraphNode> out;
  for (const auto& [text, role] : rows) {
    models::ParagraphNode p;
    p.text = text;
    p.semantic_role = role;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Opt> roles_of(const std::vector<models::ParagraphNode>& paragraphs) {
  std::vector<Opt> out;
  for (const auto& p : paragraphs) out.push_back(p.semantic_role);
  return out;
}

TEST(analyzer_roles_back, appendix_zone_runs_to_the_next_other_paragraph) {
  auto paras = paragraphs_of({{"附录A 实验数据", "appendix_heading"},
                              {"定理1 …", "body"},
                              {"", "body"},
                              {"x = y + 1", "equation_display"},
                              {"证明 …", "body"},
                              {"结论", "heading1"},
                              {"正文", "body"}});
  assign_back_roles(paras);
  EXPECT_EQ(roles_of(paras), (std::vector<Opt>{"appendix_heading", "appendix_body", "body", "appendix_body",
                                               "appendix_body", "heading1", "body"}));

  auto before = paragraphs_of({{"正文", "body"}, {"附录", "appendix_heading"}, {"说明", nullopt}});
  assign_back_roles(before);
  EXPECT_EQ(roles_of(before), (std::vector<Opt>{"body", "appendix_heading", nullopt}));
  std::vector<models::ParagraphNode> none;
  assign_back_roles(none);
}

// ===================================================================
// Plain-text formulas
// ===================================================================

TEST(analyzer_roles_formula, plain_formula_table) {
  struct Row {
    std::string text;
    bool formula;
  };
  const std::vector<Row> rows = {
      {"E = mc²", true},
      {"a = b", true},
      {"α", true},
      {"R = B log₂(1 + S/N)   (1)", true},
      {"ab = cdefghijk", false},  // density about 0.07
      {"y = x + 1 to 10", false},  // pseudo-code keyword
      {"1: x = y + 1", false},
      {"STEP 2: x ← x + 1", false},
      {"其中 x = y + 1", false},
      {"设函数 f(x) = 0", false},  // three ideographs
      {"x = y + 1。", false},
      {"x = y + 1;", false},
      {"x²", false},  // no strong sign
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(looks_like_plain_formula(r.text), r.formula) << r.text;

  // 120 characters are judged, 121 are not.
  std::string line = "a=b";
  while (base::text::cp_len(line) < 120) line += "+c";
  line.resize(120);
  ASSERT_EQ(base::text::cp_len(line), 120u);
  EXPECT_TRUE(looks_like_plain_formula(line));
  EXPECT_FALSE(looks_like_plain_formula(line + "d"));
}

// ===================================================================
// Paragraph role classification
// ===================================================================

// Flags set by name (an aggregate initialiser would have to name them all).
ParagraphFlags flags_with(const std::function<void(ParagraphFlags&)>& set) {
  ParagraphFlags f;
  set(f);
  return f;
}

struct ClassifyRow {
  const char* name;
  std::string ppr;  // inner XML of w:pPr; "-" for no w:pPr
  Opt style;
  std::string text;
  ParagraphFlags flags;
  bool has_drawing = false;
  bool in_table = false;
  bool numpr = false;
  std::string expected;
};

std::string classify_row(const ClassifyRow& r) {
  if (r.ppr == "-") {
    return classify_paragraph_role(Element(), r.style, r.has_drawing, r.in_table, r.numpr, r.text, r.flags);
  }
  const Document doc = ppr_doc(r.ppr);
  return classify_paragraph_role(doc.root(), r.style, r.has_drawing, r.in_table, r.numpr, r.text, r.flags);
}

TEST(analyzer_roles_classify, decision_order_table) {
  const std::string outline0 = R"(<w:outlineLvl w:val="0"/>)";
  const ParagraphFlags tiered = flags_with([](ParagraphFlags& f) { f.chapter_tier = true; });
  const std::vector<ClassifyRow> rows = {
      {"empty", "-", nullopt, "", {}, false, false, false, "body"},
      {"back heading before heading style", "", "heading 1", "参考文献", {}, false, false, false, "refs_heading"},
      {"numbering depth wins", outline0, "Normal", "1.2 实验方法", {}, false, false, false, "heading2"},
      {"heading style keeps its level", outline0, "heading 1", "1.2 实验方法", {}, false, false, false, "heading1"},
      {"outline 9 gives no level", R"(<w:outlineLvl w:val="9"/>)", "heading 2", "方法", {}, false, false, false,
       "body"},
      {"outline x gives no level", R"(<w:outlineLvl w:val="x"/>)", "heading 2", "方法", {}, false, false, false,
       "body"},
      {"outline without val", "<w:outlineLvl/>", "heading 2", "方法", {}, false, false, false, "body"},
      {"style heading 7", "", "Heading 7", "细节", {}, false, false, false, "heading7"},
      {"style heading 0", "", "heading 0", "细节", {}, false, false, false, "heading"},
      {"tier withdraws outline 0", outline0, "Normal", "2 总体要求", tiered, false, false, false, "heading2"},
      {"tier keeps heading style", outline0, "heading 1", "2 总体要求", tiered, false, false, false, "heading1"},
      {"tier: 一、 is a clause", "-", nullopt, "一、项目概况", tiered, false, false, false, "body"},
      {"no tier: 一、 is a heading", "-", nullopt, "一、项目概况", {}, false, false, false, "heading1"},
      {"heading style in a table", "", "heading 2", "方法", {}, false, true, false, "heading2"},
      {"drawing in a table", "-", nullopt, "", {}, true, true, false, "table_cell"},
      {"equation object with number", "-", nullopt, "(2.1)", flags_with([](ParagraphFlags& f) { f.has_equation_ole = true; }), false, false, false,
       "equation_display"},
      {"equation object in a sentence", "-", nullopt, "如公式所示的能量关系", flags_with([](ParagraphFlags& f) { f.has_equation_ole = true; }), false,
       false, false, "body"},
      {"right-justified number", R"(<w:jc w:val="right"/>)", nullopt, "（3）", {}, false, false, false,
       "equation_display"},
      {"centred number", R"(<w:jc w:val="center"/>)", nullopt, "（3）", {}, false, false, false, "body"},
      {"math block", "-", nullopt, "x", flags_with([](ParagraphFlags& f) { f.has_omath_para = true; }), false, false, false, "equation_display"},
      {"inline math alone", "-", nullopt, " ", flags_with([](ParagraphFlags& f) { f.has_omath = true; }), false, false, false, "equation_display"},
      {"drop cap", R"(<w:framePr w:dropCap="drop" w:lines="3"/>)", nullopt, "春", {}, false, false, false,
       "drop_cap"},
      {"frame without drop cap", R"(<w:framePr w:lines="3"/>)", nullopt, "春", {}, false, false, false, "body"},
      {"list item", "-", nullopt, "第一项内容", {}, false, false, true, "list_item"},
      {"bare abstract title", "-", nullopt, "摘 要", {}, false, false, false, "heading1"},
      {"ABSTRACT title", "-", nullopt, "ABSTRACT", {}, false, false, false, "heading1"},
      {"abstract line", "-", nullopt, "摘要：本文研究排版规则", {}, false, false, false, "abstract"},
      {"Abstracts of talks", "-", nullopt, "Abstracts of talks", {}, false, false, false, "body"},
      {"keywords", "-", nullopt, "关键词：格式；排版", {}, false, false, false, "keywords"},
      {"classification", "-", nullopt, "中图分类号：TP391", {}, false, false, false, "classification"},
      {"reference", "-", nullopt, "[3] Anon. A study of layout. Journal, 2020.", {}, false, false, false,
       "refs_item"},
      {"biography", "-", nullopt, "AuthorX received the degree in 2001", {}, false, false, false, "bio_body"},
      {"authors label", "-", nullopt, "Authors: A, B", {}, false, false, false, "authors"},
      {"title style", "", "Title", "一种新的方法", {}, false, false, false, "article_title"},
      {"caption sentence", "-", nullopt, "图1为系统总体结构", {}, false, false, false, "body"},
      {"figure caption", "-", nullopt, "图1 系统总体结构", {}, false, false, false, "caption_figure"},
      {"spaced caption sentence", "-", nullopt, "图 1 为系统总体结构", {}, false, false, false, "caption_figure"},
      {"English table caption", "-", nullopt, "Table 2. Results", {}, false, false, false, "caption_table"},
      {"Table2 without space", "-", nullopt, "Table2 Results", {}, false, false, false, "caption"},
      {"Fig.3", "-", nullopt, "Fig.3 Flow chart", {}, false, false, false, "caption_figure"},
      {"equation caption", "-", nullopt, "公式 (1) 能量守恒", {}, false, false, false, "caption"},
      {"table caption with comma", "-", nullopt, "表 2 实验数据，单位为秒", {}, false, false, false,
       "caption_table"},
      {"generic caption with comma", "-", nullopt, "公式 (1) 能量守恒，质量守恒", {}, false, false, false, "body"},
      {"caption with font note", "-", nullopt, "表1 实验数据 *五号宋体", {}, false, false, false, "caption_table"},
      {"short equation caption", "-", nullopt, "式(2) 动量守恒", {}, false, false, false, "caption"},
      {"keywords after wide space", "-", nullopt, "\u3000关键词：格式", {}, false, false, false, "keywords"},
      {"classification after space", "-", nullopt, " 中图法分类号：TP391", {}, false, false, false, "classification"},
      {"caption named later", "-", nullopt, "如图1所示为系统总体结构", {}, false, false, false, "body"},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_row(r), r.expected) << r.name;
}

// Levels a paragraph inherits from its style chain and captions made by
// Word's caption feature, as Word shows them.
TEST(analyzer_roles_classify, style_chain_levels_and_caption_fields) {
  const auto chain = [](std::int64_t outline, bool tier = false) {
    return flags_with([=](ParagraphFlags& f) {
      f.style_outline_lvl = outline;
      f.chapter_tier = tier;
    });
  };
  const auto caption = [](std::optional<std::string> seq, bool style = true) {
    return flags_with([=](ParagraphFlags& f) {
      f.caption_style = style;
      f.seq_identifier = seq;
    });
  };
  const std::vector<ClassifyRow> rows = {
      {"chain level 0", "-", "章", "绪论（修改这里）", chain(0), false, false, false, "heading1"},
      {"chain level 1", "", "节", "这是一个节标题", chain(1), false, false, false, "heading2"},
      {"chain level 6 is none", "-", "节", "这是一个节标题", chain(6), false, false, false, "body"},
      {"own outline 9 wins", R"(<w:outlineLvl w:val="9"/>)", "章", "绪论", chain(0), false, false, false, "body"},
      {"heading name keeps its level", "", "heading 3", "方法", chain(0), false, false, false, "heading3"},
      {"numbering depth still wins", "-", "章", "1.2 实验方法", chain(0), false, false, false, "heading2"},
      // Under 第X章 chapters a level the style carries stands like a heading
      // style name; a level on the paragraph alone does not.
      {"tier keeps the chain level", "-", "章", "研究内容", chain(0, true), false, false, false, "heading1"},
      {"tier withdraws own level", R"(<w:outlineLvl w:val="0"/>)", "Normal", "研究内容",
       flags_with([](ParagraphFlags& f) { f.chapter_tier = true; }), false, false, false, "body"},
      {"Chinese numeral caption", "-", "图标题", "图 二-1 显示所有空白字符", caption("图"), false, false, false,
       "caption_figure"},
      {"table by identifier", "-", "表标题", "表格 一 数据", caption("Table"), false, false, false, "caption_table"},
      {"figure by label", "-", "caption", "Figure 二 Layout", caption(""), false, false, false, "caption_figure"},
      {"equation caption", "-", "caption", "式 1 能量守恒", caption("Equation"), false, false, false, "caption"},
      {"caption sentence with a field", "-", "caption", "图3为系统结构框图", caption("图"), false, false, false,
       "caption_figure"},
      {"caption anchoring its figure", "-", "caption", "图 1 曲线", caption("图"), true, false, false,
       "caption_figure"},
      {"caption style without a field", "-", "caption", "图 二-1 显示所有空白字符", caption(std::nullopt), false, false,
       false, "body"},
      {"field without the caption style", "-", "Normal", "图 二-1 显示所有空白字符", caption("图", false), false, false,
       false, "body"},
      {"caption field in a table cell", "-", "caption", "图 二-1", caption("图"), false, true, false, "table_cell"},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_row(r), r.expected) << r.name;

  const Document doc = ppr_doc(R"(<w:outlineLvl w:val="9"/>)");
  EXPECT_EQ(heading_level(Element(), "章", 0), 1);
  EXPECT_EQ(heading_level(doc.root(), "章", 0), std::nullopt);
  EXPECT_EQ(heading_level(Element(), "Heading 2", 0), 2);
  EXPECT_EQ(heading_level(Element(), "章", -1), 0);
  EXPECT_EQ(heading_level(Element(), "章"), std::nullopt);
}

TEST(analyzer_roles_classify, caption_kind_of_label_table) {
  const std::vector<std::pair<std::string, Opt>> rows = {
      {"图", "caption_figure"},  {"图表", "caption_figure"}, {"Figure", "caption_figure"},
      {"FIG", "caption_figure"}, {"Fig.", "caption_figure"},  {"表", "caption_table"},
      {"table", "caption_table"}, {"Table2", "caption_table"}, {"Figures", nullopt},
      {"Equation", nullopt},     {"式", nullopt},               {"", nullopt},
  };
  for (const auto& [label, expected] : rows) EXPECT_EQ(caption_kind_of_label(label), expected) << label;
}

TEST(analyzer_roles_classify, tier_is_derived_from_the_paragraphs_document) {
  const Document doc = word_doc(testing::para("第一章 总则") + testing::para("一、项目概况", "<w:jc w:val=\"left\"/>"));
  const Element ppr = doc_body(doc.root()).children(W, "p")[1].child(W, "pPr");
  EXPECT_EQ(classify_paragraph_role(ppr, nullopt, false, false, false, "一、项目概况"), "body");
  EXPECT_EQ(classify_paragraph_role(ppr, nullopt, false, false, false, "一、项目概况", flags_with([](ParagraphFlags& f) { f.chapter_tier = false; })),
            "heading1");
}

TEST(analyzer_roles_classify, hyperlink_needs_contents_evidence) {
  const ParagraphFlags link = flags_with([](ParagraphFlags& f) { f.in_hyperlink = true; });
  const std::vector<ClassifyRow> rows = {
      {"keywords with a link", "-", nullopt, "关键词：格式；排版", link, false, false, false, "keywords"},
      {"abstract with a link", "-", nullopt, "Abstract—This paper studies layout.", link, false, false, false,
       "abstract"},
      {"toc style", "", "toc 1", "第一章 绪论", link, false, false, false, "toc_entry"},
      {"leader and page", "-", nullopt, "第一章 绪论……1", link, false, false, false, "toc_entry"},
      {"page number read without its tab", "-", nullopt, "1.1 研究背景3", link, false, false, false, "toc_entry"},
      {"anchor passed by the reader", "-", nullopt, "研究背景", flags_with([](ParagraphFlags& f) { f.in_hyperlink = true; f.toc_anchor = true; }), false,
       false, false, "toc_entry"},
      // Body text and references only carry a link: they keep their roles.
      {"body text with a link", "-", nullopt, "更多信息请访问学校官方网站。", link, false, false, false, "body"},
      {"reference with a DOI", "-", nullopt, "[1] Zhang S. Deep layout. J. AI, 2020. doi:10.1000/182", link,
       false, false, false, "refs_item"},
      {"heading with a link", "", "heading 1", "研究背景", link, false, false, false, "heading1"},
  };
  for (const auto& r : rows) EXPECT_EQ(classify_row(r), r.expected) << r.name;
}

TEST(analyzer_roles_classify, toc_anchor_is_read_from_the_paragraph) {
  const Document doc = word_doc(
      R"(<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:hyperlink w:anchor="_Toc123456"><w:r><w:t>研究背景</w:t></w:r></w:hyperlink></w:p>)"
      R"(<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:hyperlink r:id="rId9"><w:r><w:t>研究背景</w:t></w:r></w:hyperlink></w:p>)");
  const auto paras = doc_body(doc.root()).children(W, "p");
  EXPECT_TRUE(has_toc_anchor(paras[0]));
  EXPECT_FALSE(has_toc_anchor(paras[1]));
  // Field codes, complex or simple, wherever they sit in the paragraph.
  const Document fields = word_doc(
      R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
      R"(<w:r><w:instrText xml:space="preserve"> PAGEREF _Toc42 \h </w:instrText></w:r></w:p>)"
      R"(<w:p><w:hyperlink r:id="rId9"><w:fldSimple w:instr="HYPERLINK \l &quot;_Toc7&quot;"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:hyperlink></w:p>)"
      R"(<w:p><w:r><w:instrText> PAGE </w:instrText></w:r><w:fldSimple w:instr="PAGEREF _Ref1 \h"/></w:p>)");
  const auto field_paras = doc_body(fields.root()).children(W, "p");
  EXPECT_TRUE(has_toc_anchor(field_paras[0]));
  EXPECT_TRUE(has_toc_anchor(field_paras[1]));
  EXPECT_FALSE(has_toc_anchor(field_paras[2]));
  // The hyperlink half alone, for paragraphs without field codes.
  EXPECT_TRUE(has_toc_hyperlink_anchor(paras[0]));
  EXPECT_FALSE(has_toc_hyperlink_anchor(field_paras[0]));
  const ParagraphFlags link = flags_with([](ParagraphFlags& f) { f.in_hyperlink = true; });
  EXPECT_EQ(classify_paragraph_role(paras[0].child(W, "pPr"), nullopt, false, false, false, "研究背景", link),
            "toc_entry");
  EXPECT_EQ(classify_paragraph_role(paras[1].child(W, "pPr"), nullopt, false, false, false, "研究背景", link), "body");
}

// ===================================================================
// Cover and author line tests
// ===================================================================

TEST(analyzer_roles_cover, line_tests_table) {
  struct Row {
    std::string text;
    bool body_text;
    bool authorish;
    bool cover_title;
  };
  const std::vector<Row> rows = {
      {"张三，李四，王五", false, true, false},
      {"研究结果表明该方法有效。", true, false, false},
      {"作者：张三", false, true, false},
      {"指导教师 王五", false, true, false},
      {"张三", false, true, false},
      {"张三1)", false, false, true},
      {"张", false, false, false},
      {"张三1, 李四2, 王五1,2", false, true, true},  // ASCII commas are no title marks
      {"Zhang San, Li Si", false, true, true},
      {"基于深度学习的图像识别研究", false, false, true},
      {"Deep Learning for Image Recognition", false, false, true},
      {"二○二四年五月", false, false, false},
      {"2024年5月", false, false, false},
      {"学号：A123", false, true, false},
      {"毕 业 论 文", false, false, false},
      {"注：本页由学院填写", false, false, false},
      {"作者名1) 作者名2),3) *字体为3号仿宋_GB2312", false, true, false},
      {"", false, false, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(looks_like_body_text(r.text), r.body_text) << r.text;
    EXPECT_EQ(is_authorish_line(r.text), r.authorish) << r.text;
    EXPECT_EQ(looks_like_cover_title(r.text), r.cover_title) << r.text;
  }
  // Long lines: a list of short names is no body text, one long word makes it so.
  const std::string names = "Alexander Smith, Benjamin Jones, Christopher Brown, Daniel Wilson";
  EXPECT_FALSE(looks_like_body_text(names));
  EXPECT_TRUE(looks_like_body_text(names + " Internationalisation"));
  EXPECT_FALSE(looks_like_cover_title("题" + std::string(40, 'a')));
}

TEST(analyzer_roles_cover, ascii_dominance_and_cover_header) {
  EXPECT_TRUE(ascii_dominant("Hello World"));
  EXPECT_FALSE(ascii_dominant("Hi there"));
  EXPECT_FALSE(ascii_dominant("ABC 2024 – 2025 DEF"));
  EXPECT_FALSE(ascii_dominant("Ｆｕｌｌｗｉｄｔｈ letters"));

  EXPECT_TRUE(is_cover_header_line("毕业设计（论文）", {"基于深度学习的图像识别研究"}));
  EXPECT_FALSE(is_cover_header_line("毕业设计（论文）", {"二○二四年五月"}));
  EXPECT_FALSE(is_cover_header_line("毕业设计(论文)", {"基于深度学习的图像识别研究"}));
}

TEST(analyzer_roles_cover, fix_ups_stop_at_the_front_stop_word) {
  auto paras = paragraphs_of({{"毕业设计（论文）", "article_title"},
                              {"基于深度学习的图像识别研究", "authors"},
                              {"张三", "authors"},
                              {"二○二四年五月", "authors_en"},
                              {"摘要", "authors"},
                              {"二○二四年六月", "authors"}});
  fix_cover_misassigned_authors(paragraph_refs(paras));
  EXPECT_EQ(roles_of(paras),
            (std::vector<Opt>{"body", "article_title", "authors", "body", "authors", "authors"}));
}

// ===================================================================
// Front-matter role machine
// ===================================================================

struct FrontRow {
  FrontRow(std::string text, Opt role, std::string style_id = "", std::optional<double> size = nullopt,
           Opt jc = nullopt)
      : text(std::move(text)), role(std::move(role)), style_id(std::move(style_id)), size(size), jc(std::move(jc)) {}
  std::string text;
  Opt role;
  std::string style_id;
  std::optional<double> size;
  Opt jc;
};

std::vector<models::ParagraphNode> front_paragraphs(const std::vector<FrontRow>& rows) {
  std::vector<models::ParagraphNode> out;
  for (const auto& r : rows) {
    models::ParagraphNode p;
    p.text = r.text;
    p.semantic_role = r.role;
    if (!r.style_id.empty()) p.style_id = r.style_id;
    p.direct_format.font_size_pt = r.size;
    p.direct_format.jc = r.jc;
    out.push_back(std::move(p));
  }
  return out;
}

TEST(analyzer_roles_front, journal_front_matter) {
  auto paras = front_paragraphs({
      {"基于深度学习的图像识别研究", "body"},
      {"张三1, 李四2", "body"},
      {"某某大学计算机学院，北京", "body"},
      {"摘要：本文提出一种方法", "abstract"},
      {"关键词：图像识别；深度学习", "keywords"},
      {"Research on Image Recognition Based on Deep Learning", "body"},
      {"ZHANG San, LI Si", "body"},
      {"Abstract: This paper proposes a method", "abstract"},
      {"Key words: image recognition; deep learning", "keywords"},
      {"1 引言", "heading1", "Heading1"},
      {"张三1, 李四2", "body"},
      {"摘要：正文中的一句", "abstract"},
  });
  const StyleNameMap names = {{"Heading1", "heading 1"}};
  assign_front_roles(paras, &names);
  EXPECT_EQ(roles_of(paras), (std::vector<Opt>{"article_title", "authors", "affiliation", "abstract", "keywords",
                                               "article_title_en", "authors_en", "abstract_en", "keywords_en",
                                               "heading1", "body", "abstract"}));
}

TEST(analyzer_roles_front, chinese_thesis_front_matter) {
  // Roles as the classifier gives them, in a chapter-tiered thesis.
  auto paras = front_paragraphs({
      {"本科毕业设计（论文）", "body", "", 22.0, "center"},
      {"基于深度学习的图像识别研究", "body", "", 18.0, "center"},
      {"学    院：计算机学院", "body"},
      {"学生姓名：张三", "body"},
      {"指导教师：李四 教授", "body"},
      {"二○二四年五月", "body"},
      {"摘  要", "heading1"},
      {"本文研究了图像识别问题。", "body"},
      {"关键词：图像识别；深度学习", "keywords"},
      {"ABSTRACT", "heading1"},
      {"This thesis studies image recognition.", "body"},
      {"Key words: image recognition; deep learning", "keywords"},
      {"目  录", "heading1"},
      {"第一章 绪论……1", "toc_entry", "TOC1"},
      {"第一章 绪论", "heading1", "Heading1"},
      {"1.1 研究背景", "heading2"},
  });
  const StyleNameMap names = {{"Heading1", "heading 1"}, {"TOC1", "toc 1"}};
  assign_front_roles(paras, &names);
  EXPECT_EQ(roles_of(paras),
            (std::vector<Opt>{"body", "article_title", "affiliation", "body", "body", "body", "heading1", "body",
                              "keywords", "heading1", "body", "keywords", "heading1", "toc_entry", "heading1",
                              "heading2"}));

  // The cover zone is a thesis cover, not a journal article head.
  std::vector<Opt> cover;
  for (std::size_t i = 0; i < 6; ++i) cover.push_back(paras[i].semantic_role);
  EXPECT_FALSE(zone_is_article_head(cover));
}

TEST(analyzer_roles_front, machine_steps) {
  {
    // A classifier heading without heading style or shape is treated as body.
    FrontRoleAssigner box;
    EXPECT_EQ(box.feed("基于图像的缺陷检测方法", "Normal", "heading1"), "article_title");
    EXPECT_EQ(box.feed("", "Normal", "heading1"), "body");
    EXPECT_FALSE(box.seen_heading);
    EXPECT_EQ(box.feed("概述", "标题 1", "heading1"), "heading1");
    EXPECT_TRUE(box.seen_heading);
    EXPECT_EQ(box.feed("摘要：x", "", "abstract"), "abstract");  // finished: unchanged
  }
  {
    FrontRoleAssigner box;
    EXPECT_EQ(box.feed("Replace this line with your title", "", "body"), "body");
    EXPECT_EQ(box.phase, "title");
    EXPECT_EQ(box.feed("某某大学学报", "", "body"), "affiliation");
    EXPECT_EQ(box.phase, "affil");
    EXPECT_EQ(box.feed("一种方法", "", "body"), "body");
  }
  {
    FrontRoleAssigner box;
    EXPECT_EQ(box.feed("甲", "", "authors"), "authors");
    EXPECT_EQ(box.feed("乙", "", "authors"), "authors_en");
    EXPECT_EQ(box.feed("丙", "", "authors"), "authors_en");
    EXPECT_EQ(box.feed("单位：某研究院", "", "body"), "body");
    EXPECT_EQ(box.feed("作者：张三", "", "body"), "authors_en");
  }
  {
    // After the keywords: an English title up to 180 characters.
    std::string title = "Layout";
    while (title.size() < 180) title += " Layout";
    title.resize(180);
    FrontRoleAssigner box;
    box.feed("关键词：x", "", "keywords");
    EXPECT_EQ(box.feed(title + "s", "", "body"), "body");
    EXPECT_EQ(box.feed(title, "", "body"), "article_title_en");
    EXPECT_EQ(box.phase, "authors");
  }
}

// An unnumbered first heading ends the front zone when its style backs it:
// a heading style name, or a template's own style whose chain carries the
// outline level.
TEST(analyzer_roles_front, style_outline_backs_a_heading) {
  FrontRoleAssigner by_chain;
  EXPECT_EQ(by_chain.feed("研究背景", "章", "heading1", true), "heading1");
  EXPECT_TRUE(by_chain.seen_heading);
  FrontRoleAssigner unbacked;
  EXPECT_EQ(unbacked.feed("研究背景", "章", "heading1"), "article_title");  // taken for the title
  EXPECT_FALSE(unbacked.seen_heading);

  const auto styles = parse_styles(testing::styles_xml(
      R"(<w:style w:type="paragraph" w:styleId="zh"><w:name w:val="章"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"));
  const StyleRoleMap roles = style_role_map(styles);
  const StyleNameMap names = {{"zh", "章"}};
  std::vector<models::ParagraphNode> paras(2);
  paras[0].text = "研究背景";
  paras[0].style_id = "zh";
  paras[0].semantic_role = "heading1";
  paras[1].text = "正文。";
  paras[1].semantic_role = "body";
  auto without = paras;
  assign_front_roles(paras, &names, &roles);
  EXPECT_EQ(paras[0].semantic_role, "heading1");
  assign_front_roles(without, &names);
  EXPECT_EQ(without[0].semantic_role, "article_title");
}

TEST(analyzer_roles_front, pass_runs_only_with_heading_or_title_block) {
  auto plain = front_paragraphs({{"这是一份普通的报告正文。", nullopt}, {"第二段。", ""}});
  assign_front_roles(plain);
  EXPECT_EQ(roles_of(plain), (std::vector<Opt>{nullopt, ""}));

  auto titled = front_paragraphs({{"年度工作报告", nullopt, "", 17.5},
                                  {"本年度完成了三项工作。", nullopt, "", 10.0},
                                  {"第一项是调研。", nullopt, "", 12.0},
                                  {"第二项是试点。", nullopt, "", 14.0},
                                  {"第三项是推广。", nullopt, "", 16.0}});
  EXPECT_EQ(median_font_size_pt(paragraph_refs(titled)), 14.0);
  assign_front_roles(titled);
  EXPECT_EQ(titled[0].semantic_role, "article_title");
  EXPECT_EQ(titled[4].semantic_role, "body");

  titled[0].direct_format.font_size_pt = 17.0;
  EXPECT_FALSE(looks_like_title_block(paragraph_refs(titled)));
  titled[0].direct_format.jc = "center";
  EXPECT_TRUE(looks_like_title_block(paragraph_refs(titled)));
  titled[0].text = "年度工作报告。";
  EXPECT_FALSE(looks_like_title_block(paragraph_refs(titled)));
  std::vector<models::ParagraphNode> none;
  EXPECT_EQ(median_font_size_pt(paragraph_refs(none)), nullopt);
}

TEST(analyzer_roles_front, article_head_zone_table) {
  struct Row {
    std::vector<Opt> roles;
    bool head;
  };
  const std::vector<Row> rows = {
      {{}, false},
      {{"article_title"}, false},
      {{"authors", "abstract"}, true},
      {{"authors", "article_title", "abstract"}, true},
      {{"article_title", "authors", "heading1", "drop_cap", "heading2"}, true},
      {{"article_title", "authors", "heading1", "body"}, false},
      {{"authors", "article_title", "heading1"}, false},
      {{"article_title", "article_title_en", "heading1"}, true},
      {{"article_title", "authors", nullopt, "heading1"}, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(zone_is_article_head(rows[i].roles), rows[i].head) << i;
}

TEST(analyzer_roles_front, front_label_runs) {
  for (const char* t : {"摘 要：", "KEY WORDS", "Key word", "Index Terms—", "中图分类号：", "摘要*字体为黑体", "Keywords"}) {
    EXPECT_TRUE(is_front_label_run(t)) << t;
  }
  for (const char* t : {"Keyword", "摘要：本文提出", " \u3000", ""}) EXPECT_FALSE(is_front_label_run(t)) << t;
}

// ===================================================================
// Real documents
// ===================================================================

// Every role function over the body of every sample document: none may
// throw, crash or hang, whatever the text (long lines, odd Unicode, fields).
TEST(analyzer_roles_corpus, every_document_gets_roles) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "sample corpus not present";
  std::size_t classified = 0;
  for (const auto& path : docs) {
    std::optional<Document> doc;
    try {
      const auto archive = base::zip::Archive::open(path);
      const auto xml = archive.read("word/document.xml");
      if (!xml) continue;
      doc.emplace(Document::parse(*xml, path.string()));
    } catch (const std::exception&) {
      continue;  // a broken package is the package reader's business
    }
    const Element body = doc_body(doc->root());
    if (!body) continue;
    const bool tier = chapter_tier_for_root(doc->root());
    std::vector<models::ParagraphNode> paras;
    for (const Element& p : body.children(W, "p")) {
      std::string txt;
      for (const Element& t : p.descendants_local("t")) txt += t.text();
      const Element ppr = p.child(W, "pPr");
      std::optional<std::string> style;
      if (ppr && ppr.child(W, "pStyle")) style = ppr.child(W, "pStyle").get(W, "val");
      ParagraphFlags flags;
      flags.in_hyperlink = static_cast<bool>(p.child(W, "hyperlink"));
      flags.has_omath_para = !p.descendants(M, "oMathPara").empty();
      flags.has_omath = !p.descendants(M, "oMath").empty();
      flags.chapter_tier = tier;
      EXPECT_NO_THROW({
        models::ParagraphNode node;
        node.text = txt;
        node.style_id = style;
        node.semantic_role = classify_paragraph_role(ppr, style, !p.descendants(W, "drawing").empty(), false,
                                                     ppr && ppr.child(W, "numPr"), txt, flags);
        if (ppr) {
          // The tier derived from the paragraph's own tree agrees with the scan.
          ParagraphFlags derived = flags;
          derived.chapter_tier.reset();
          EXPECT_EQ(node.semantic_role, classify_paragraph_role(ppr, style, !p.descendants(W, "drawing").empty(),
                                                                false, static_cast<bool>(ppr.child(W, "numPr")), txt, derived))
              << path << ": " << txt;
        }
        paras.push_back(std::move(node));
        ++classified;
      }) << path;
    }
    EXPECT_NO_THROW({
      assign_front_roles(paras);
      assign_back_roles(paras);
    }) << path;
  }
  EXPECT_GT(classified, 1000u);
}

}  // namespace
}  // namespace vornel::ir::analyzer
