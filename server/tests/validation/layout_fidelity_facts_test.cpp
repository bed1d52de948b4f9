#include "vornel/validation/layout_fidelity.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::validation::layout_fidelity {
namespace {

using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::para;
using vornel::testing::styles_xml;

constexpr std::string_view WNS = base::xml::ns::W;

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// --- heading expectations ---

HeadingSample hs(std::string text, std::optional<double> sz = std::nullopt,
                 std::optional<std::string> east_asia = std::nullopt, std::optional<std::string> jc = std::nullopt) {
  HeadingSample s;
  s.text = std::move(text);
  s.props.sz = sz;
  s.props.east_asia = std::move(east_asia);
  s.props.jc = std::move(jc);
  return s;
}

std::vector<HeadingSample> named(std::initializer_list<const char*> texts) {
  std::vector<HeadingSample> out;
  for (const char* t : texts) out.push_back(hs(t));
  return out;
}

// Template and product with the same texts, the template's at these sizes.
std::pair<std::vector<HeadingSample>, std::vector<HeadingSample>> paired_sizes(const std::vector<double>& sizes) {
  std::vector<HeadingSample> tpl;
  std::vector<HeadingSample> prod;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string text = "第" + std::to_string(i + 1) + "章 标题";
    tpl.push_back(hs(text, sizes[i]));
    prod.push_back(hs(text, 12.0));
  }
  return {tpl, prod};
}

TEST(HeadingExpectations, TextNormalisationRemovesOnlyWhiteSpace) {
  for (const char* sep : {"\u3000", " ", "\t", "\u00a0"}) {
    EXPECT_EQ(_norm_heading_text(std::string("第二章") + sep + "总体设计"), "第二章总体设计") << sep;
  }
  EXPECT_EQ(_norm_heading_text("第二章\u200b总体设计"), "第二章\u200b总体设计");
}

TEST(HeadingExpectations, OverlapAndComparableRows) {
  EXPECT_EQ(_heading_overlap(named({"甲"}), {}), (std::pair<int, double>{0, 0.0}));
  EXPECT_EQ(_heading_overlap({}, named({"甲", "乙", "丙"})), (std::pair<int, double>{0, 0.0}));
  EXPECT_EQ(_heading_overlap(named({"1 甲"}), named({"1 甲", "1甲", "乙", "丙"})), (std::pair<int, double>{2, 0.5}));

  // Exactly half: nothing narrowed, no note.
  auto half = _comparable_heading_rows(named({"甲", "乙"}), named({"甲", "乙", "丙", "丁"}));
  EXPECT_FALSE(half.narrowed);
  EXPECT_EQ(half.rows.size(), 4u);
  EXPECT_EQ(half.note, "");
  // Every product heading matched.
  auto all = _comparable_heading_rows(named({"甲", "乙"}), named({"乙", "甲", "甲"}));
  EXPECT_FALSE(all.narrowed);
  EXPECT_EQ(all.note, "；可比样本 3 段（与模板同级同文，覆盖该级全部样本）");
  // One of four: narrowed to it.
  auto one = _comparable_heading_rows(named({"甲"}), named({"乙", "甲", "丙", "丁"}));
  EXPECT_TRUE(one.narrowed);
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.rows[0].text, "甲");
  EXPECT_EQ(one.dropped, 3);
  EXPECT_EQ(one.note,
            "；可比样本 1 段（与模板同级同文）；该级共 4 段，未参与 3 段（模板同级无同文对应，属标题级别结构差异，见 "
            "VLI-0021）");
  // None matched, or no template side: the whole level, no note.
  for (const auto& tpl : {named({"戊"}), named({})}) {
    auto none = _comparable_heading_rows(tpl, named({"甲", "乙"}));
    EXPECT_FALSE(none.narrowed);
    EXPECT_EQ(none.rows.size(), 2u);
    EXPECT_EQ(none.dropped, 0);
    EXPECT_EQ(none.note, "");
  }
}

TEST(HeadingExpectations, SameTextPairsTakeTheFirstTemplateHeading) {
  std::vector<HeadingSample> tpl = {hs("甲", 16.0), hs("甲 ", 18.0), hs("乙", 14.0)};
  auto pairs = _same_text_pairs(tpl, {hs("乙"), hs("甲"), hs("丙"), hs("甲")});
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first.text, "乙");
  EXPECT_EQ(pairs[0].second.props.sz, 14.0);
  EXPECT_EQ(pairs[1].second.props.sz, 16.0);
  EXPECT_EQ(pairs[2].second.props.sz, 16.0);
}

TEST(HeadingExpectations, DistributionText) {
  std::vector<HeadingSample> none = {hs("a"), hs("b")};
  EXPECT_EQ(_dist_txt(none, "east_asia"), "无可测值");
  std::vector<HeadingSample> fonts;
  for (int i = 0; i < 5; ++i) fonts.push_back(hs("x", std::nullopt, "黑体"));
  fonts.push_back(hs("x", std::nullopt, "宋体"));
  fonts.push_back(hs("x", std::nullopt, "宋体"));
  fonts.push_back(hs("x", std::nullopt, "仿宋"));
  EXPECT_EQ(_dist_txt(fonts, "east_asia"), "黑体×5、宋体×2、仿宋×1");
  fonts.push_back(hs("x", std::nullopt, "楷体"));
  EXPECT_EQ(_dist_txt(fonts, "east_asia"), "黑体×5、宋体×2、仿宋×1 等 4 种");
  // Alignment: unset counts as start.
  std::vector<HeadingSample> jcs = {hs("a"), hs("b", std::nullopt, std::nullopt, "left"),
                                    hs("c", std::nullopt, std::nullopt, "center")};
  EXPECT_EQ(_dist_txt(jcs, "jc", true), "start×2、center×1");
  EXPECT_EQ(_dist_txt(jcs, "jc"), "left×1、center×1");
}

TEST(HeadingExpectations, PropertyVerdicts) {
  auto na = _heading_prop("font_east_asia", "黑体", nullptr, 0, true, 3);
  EXPECT_EQ(na.first, "N-A");
  EXPECT_EQ(na.second, "；可比样本 3 段均无可测中文字体（不退回全量样本，VLI-0025 A3）");
  EXPECT_EQ(_heading_prop("font_size_pt", 16.0, nullptr, 0, false, 3).first, "FAIL");
  EXPECT_EQ(_heading_prop("font_size_pt", Json::array({16.0, 22.0}), 22.0, 2, false, 2, std::vector<double>{16.0, 22.0}),
            (std::pair<std::string, std::string>{"PASS", ""}));
  EXPECT_EQ(_heading_prop("font_size_pt", 16.0, 16.5, 2, false, 2).first, "PASS");
  EXPECT_EQ(_heading_prop("font_size_pt", 16.0, 16.6, 2, false, 2).first, "FAIL");
  EXPECT_EQ(_heading_prop("jc", "start", "start", 2, false, 2).first, "PASS");
  EXPECT_EQ(_heading_prop("font_east_asia", nullptr, "黑体", 2, false, 2).first, "FAIL");
  // A size that is no number never passes and never throws.
  EXPECT_EQ(_heading_prop("font_size_pt", "大", 16.0, 2, false, 2).first, "FAIL");
}

TEST(HeadingExpectations, SameTextExpectationOfSizes) {
  struct Case {
    std::vector<double> sizes;
    Json expected;
    std::string note_end;
  };
  const std::vector<Case> cases = {
      {{16, 16, 16, 16, 16, 16, 16, 16, 22, 22}, 16.0, "最高频 80% ≥60% 取众数，VLI-0039）"},
      {{16, 16, 16, 16, 16, 16, 16, 16, 16, 16}, 16.0, "直接证据不受样本下限约束，VLI-0025）"},
      {{16, 16, 16, 14, 14, 18, 12}, Json::array({16.0, 14.0}), "（产物落在任一即 PASS，地板同 VLI-0022）"},
      {{10, 12, 14, 16, 18}, nullptr, "前二高频 10.0pt×1、12.0pt×1（合计 40%）"},
  };
  for (const auto& c : cases) {
    auto [tpl, prod] = paired_sizes(c.sizes);
    auto got = _same_text_expectation("font_size_pt", "sz", tpl, "pt");
    EXPECT_EQ(got.expected, c.expected) << got.note;
    EXPECT_TRUE(ends_with(got.note, c.note_end)) << got.note;
    EXPECT_EQ(got.candidates.has_value(), c.expected.is_array());
  }
  auto [tpl, prod] = paired_sizes({16, 16, 16, 16, 16, 16, 16, 16, 22, 22});
  EXPECT_EQ(_same_text_expectation("font_size_pt", "sz", tpl, "pt").note,
            "期望取模板实测 16.0pt（8/10，80%）（与产物同级同文成对 10 段；模板同文 10 段字号 16.0pt×8、22.0pt×2，最高频 "
            "80% ≥60% 取众数，VLI-0039）");
  auto [tpl7, prod7] = paired_sizes({16, 16, 16, 14, 14, 18, 12});
  EXPECT_EQ(_same_text_expectation("font_size_pt", "sz", tpl7, "pt").note,
            "模板同文 7 段字号不统一（16.0pt×3、14.0pt×2、18.0pt×1、12.0pt×1）；最高频 43% <60% 无单一主峰，前二高频 "
            "16.0pt×3、14.0pt×2（合计 71%） ≥60% → 期望取双峰区间 16.0pt / 14.0pt（产物落在任一即 PASS，地板同 "
            "VLI-0022）");
}

TEST(HeadingExpectations, FallbackReasonsInOrder) {
  // Two pairs with two fonts: no single peak, and the fonts never give candidates.
  std::vector<HeadingSample> tpl = {hs("第1章 甲", std::nullopt, "黑体"), hs("第2章 乙", std::nullopt, "宋体")};
  std::vector<HeadingSample> prod = {hs("第1章 甲"), hs("第2章 乙")};
  Json rule = {{"font_east_asia", "黑体"}};
  auto font = _heading_expectation(rule, "font_east_asia", tpl, prod, "一级标题");
  EXPECT_EQ(font.expected, "黑体");
  EXPECT_FALSE(font.candidates);
  EXPECT_EQ(font.note,
            "模板同文 2 段中文字体不统一（黑体×1、宋体×1）；最高频 50% <60% 无单一主峰，前二高频 黑体×1、宋体×1（合计 "
            "100%）；模板实测 黑体（1/2，50%）样本不足（须 ≥5 个）；退回 spec 规则");

  // One pair only, paired template heading without any size.
  auto single = _heading_expectation(Json{{"font_size_pt", "16"}}, "font_size_pt", {hs("第1章 甲")},
                                     {hs("第1章 甲")}, "一级标题", "pt");
  EXPECT_EQ(single.expected, 16.0);
  EXPECT_EQ(single.note, "模板同文仅 1 段（须 ≥2）；模板无编号一级标题样本；退回 spec 规则");

  // Paired template headings without values give the empty distribution.
  auto blank = _same_text_expectation("font_size_pt", "sz", {hs("a"), hs("b")}, "pt");
  EXPECT_TRUE(blank.expected.is_null());
  EXPECT_EQ(blank.note, "模板同文 2 段字号不统一（无可测字号）");
}

TEST(HeadingExpectations, TemplateModeNeedsOverlap) {
  // Five template headings at 16.0, product headings sharing 2 of 5 texts (40%), then 3 of 6 (50%).
  std::vector<HeadingSample> tpl;
  for (int i = 0; i < 5; ++i) tpl.push_back(hs("第" + std::to_string(i) + "章", 16.0));
  std::vector<HeadingSample> prod = {hs("第0章"), hs("甲"), hs("乙"), hs("丙"), hs("丁")};
  // With one pair the same-text source yields nothing; the overlap of 20% blocks the mode.
  auto low = _heading_expectation(Json{{"font_size_pt", 15}}, "font_size_pt", tpl, prod, "一级标题", "pt");
  EXPECT_EQ(low.expected, 15.0);
  EXPECT_EQ(low.note,
            "模板同文仅 1 段（须 ≥2）；模板同级样本 5 个，与产物文本重合 1/5（20%），两侧不是同一批标题（须 ≥50%）；退回 "
            "spec 规则");
  // Two of five pairs (40%): the pairs give 16.0 directly.
  prod[1] = hs("第1章");
  EXPECT_EQ(_heading_expectation(Json::object(), "font_size_pt", tpl, prod, "一级标题", "pt").expected, 16.0);

  // The mode serves when the pairs cannot: their fonts split, the level's do not.
  std::vector<HeadingSample> ftpl = {hs("A", std::nullopt, "黑体"), hs("B", std::nullopt, "宋体"),
                                     hs("C", std::nullopt, "黑体"), hs("D", std::nullopt, "黑体"),
                                     hs("E", std::nullopt, "黑体"), hs("F", std::nullopt, "黑体")};
  std::vector<HeadingSample> fprod = {hs("A"), hs("B"), hs("x"), hs("y")};
  auto mode = _heading_expectation(Json{{"font_east_asia", "楷体"}}, "font_east_asia", ftpl, fprod, "二级标题");
  EXPECT_EQ(mode.expected, "黑体");
  EXPECT_EQ(mode.note, "期望取模板实测 黑体（5/6，83%）");
  // Alignment modes count unset as start.
  std::vector<HeadingSample> jtpl = {hs("A"), hs("B"), hs("C"), hs("D"), hs("E", std::nullopt, std::nullopt, "center")};
  auto jc = _heading_expectation(Json{{"jc", "center"}}, "jc", jtpl, named({"A", "B"}), "三级标题");
  EXPECT_EQ(jc.expected, "start");
}

TEST(HeadingExpectations, SpecSizesAndTheRuleGuard) {
  auto text16 = _heading_expectation(Json{{"font_size_pt", "16"}}, "font_size_pt", {}, named({"甲"}), "一级标题", "pt");
  EXPECT_EQ(text16.expected, 16.0);
  EXPECT_EQ(text16.note, "模板无编号一级标题样本；退回 spec 规则");
  // A size that is no number: null expected with the reason, no exception.
  for (const Json& bad : {Json("三号"), Json(true), Json::array({16})}) {
    auto got = _heading_expectation(Json{{"font_size_pt", bad}}, "font_size_pt", {}, named({"甲"}), "一级标题", "pt");
    EXPECT_TRUE(got.expected.is_null()) << bad.dump();
    EXPECT_TRUE(ends_with(got.note, "不是数值，无法比较")) << got.note;
  }
  // A key the rule lacks has no expectation.
  EXPECT_TRUE(_heading_expectation(Json::object(), "jc", {}, named({"甲"}), "一级标题").expected.is_null());

  for (const Json& raw : {Json(true), Json(12), Json::array({1}), Json(nullptr), Json("x")}) {
    EXPECT_FALSE(_rule_expected(raw)) << raw.dump();
  }
  Json rule = {{"font_size_pt", 16}};
  auto copy = _rule_expected(rule);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, rule);
  (*copy)["jc"] = "center";
  EXPECT_FALSE(rule.contains("jc"));
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
