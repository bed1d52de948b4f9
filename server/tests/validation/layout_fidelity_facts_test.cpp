#include "vornel/validation/layout_fidelity.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/text.hpp"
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

// --- section margins, texts and roles ---

// A package built in memory from body XML (no path, so no cover zone).
LoadedPackage pkg_of(std::string_view body) {
  LoadedPackage pkg;
  pkg.document_part = base::xml::Document::parse(document_xml(body));
  return pkg;
}

std::string sect(std::string_view inner = "") { return "<w:sectPr>" + std::string(inner) + "</w:sectPr>"; }
std::string mar(int top, int right, int bottom, int left) {
  return "<w:pgMar w:top=\"" + std::to_string(top) + "\" w:right=\"" + std::to_string(right) + "\" w:bottom=\"" +
         std::to_string(bottom) + "\" w:left=\"" + std::to_string(left) + "\"/>";
}
// A paragraph that ends a section whose properties are `inner`.
std::string brk(std::string_view text, std::string_view inner = "") { return para(text, sect(inner)); }

TEST(SectionFacts, NoSectionsAtAll) {
  auto pkg = pkg_of(para("正文"));
  EXPECT_TRUE(_sections(pkg).empty());
  EXPECT_TRUE(_section_margins(pkg).empty());
  ASSERT_TRUE(_section_texts(pkg));
  EXPECT_TRUE(_section_texts(pkg)->empty());
  ASSERT_TRUE(_section_role_seq(pkg));
  EXPECT_TRUE(_section_role_seq(pkg)->empty());
  EXPECT_EQ(_sect_props(pkg), Json::object());

  LoadedPackage bodiless;
  bodiless.document_part = base::xml::Document::parse(
      std::string("<w:document xmlns:w=\"") + std::string(WNS) + "\"/>");
  EXPECT_FALSE(_section_texts(bodiless));
  EXPECT_FALSE(_section_role_seq(bodiless));
}

TEST(SectionFacts, MarginsTextsAndTheirNotes) {
  auto pkg = pkg_of(brk("封面") + brk("摘要") + para("第一章 绪论") + sect(mar(1440, 1800, 1440, 1800)));
  auto margins = _section_margins(pkg);
  ASSERT_EQ(margins.size(), 3u);
  EXPECT_TRUE(margins[0].empty());
  EXPECT_EQ(_margin_seq_txt(margins), "—/—/—/— ×2；1440/1800/1440/1800");
  EXPECT_EQ(_margin_txt(_margin_sig(margins[2])), "1440/1800/1440/1800");
  EXPECT_EQ(_margin_seq_txt({}), "");
  // The paragraph carrying the mark belongs to the section it closes.
  auto texts = _section_texts(pkg);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::vector<std::string>>{{"封面"}, {"摘要"}, {"第一章 绪论"}}));
  auto roles = _section_role_seq(pkg);
  ASSERT_TRUE(roles);
  EXPECT_EQ(*roles, (std::vector<RoleSet>{{"cover"}, {"abstract"}, {"body"}}));

  std::vector<MarginRecord> runs(8, MarginRecord{{"top", 1417}, {"right", 1701}, {"bottom", 1134}, {"left", 1701}});
  runs.push_back({{"top", 1440}, {"right", 1800}, {"bottom", 1440}, {"left", 1800}});
  EXPECT_EQ(_margin_seq_txt(runs), "1417/1701/1134/1701 ×8；1440/1800/1440/1800");

  EXPECT_EQ(_idx_ranges({3, 4, 5, 6, 7}), "3~7");
  EXPECT_EQ(_idx_ranges({0, 2}), "0、2");
  EXPECT_EQ(_idx_ranges({0, 1, 2, 5, 7, 8}), "0~2、5、7~8");
  EXPECT_EQ(_idx_ranges({7, 8}), "7~8");
  EXPECT_EQ(_idx_ranges({}), "");
}

TEST(SectionFacts, MarginTolerance) {
  MarginRecord tpl{{"top", 1440}, {"right", 1440}, {"bottom", 1440}, {"left", 1440}};
  MarginRecord same = tpl;
  same["top"] = 1460;
  EXPECT_FALSE(_margin_diff(tpl, same));
  same["top"] = 1461;
  EXPECT_TRUE(_margin_diff(tpl, same));
  same["top"] = std::nullopt;
  EXPECT_TRUE(_margin_diff(tpl, same));
  EXPECT_TRUE(_margin_diff(tpl, {}));
  EXPECT_TRUE(_margin_diff({}, {}));
  // A side that is not a whole number reads as missing.
  auto pkg = pkg_of(para("x") + sect(R"(<w:pgMar w:top="1440.5" w:right="1800" w:bottom="-20" w:left=" 90 "/>)"));
  EXPECT_EQ(_margin_txt(_margin_sig(_section_margins(pkg)[0])), "—/1800/-20/90");
}

TEST(SectionFacts, TrackedChangesAndTextBoxesCountOnce) {
  // The old properties kept in a tracked change are no section of their own,
  // and the texts still line up with the sections.
  const std::string tracked = sect(mar(1, 2, 3, 4) + "<w:sectPrChange w:id=\"1\" w:author=\"a\" w:date=\"2024-01-01T00:00:00Z\">" +
                                   sect(mar(5, 6, 7, 8)) + "</w:sectPrChange>");
  auto pkg = pkg_of(brk("摘要") + para("正文") + tracked);
  EXPECT_EQ(_sections(pkg).size(), 2u);
  EXPECT_EQ(_section_margins(pkg).size(), 2u);
  ASSERT_TRUE(_section_role_seq(pkg));
  EXPECT_EQ(_section_role_seq(pkg)->size(), 2u);

  // A text box: its paragraph counts once, not again in the anchor's text
  // nor in the VML copy.
  const std::string boxed =
      R"(<w:p><w:r><w:t>锚</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><w:txbxContent>)"
      R"(<w:p><w:r><w:t>摘要</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>)"
      R"(<w:txbxContent><w:p><w:r><w:t>摘要</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback>)"
      R"(</mc:AlternateContent></w:r></w:p>)";
  auto box = pkg_of(boxed + sect());
  EXPECT_EQ(*_section_texts(box), (std::vector<std::vector<std::string>>{{"锚", "摘要"}}));
}

TEST(SectionFacts, RolesOfSingleTexts) {
  struct Case {
    std::string text;
    RoleSet roles;
  };
  const std::vector<Case> cases = {
      {"摘 要", {"abstract"}},
      {"ABSTRACT", {"abstract_en"}},
      {"Acknowledgments", {"acknowledgements"}},
      {"ACKNOWLEDGEMENTS", {"acknowledgements"}},
      {"ABSTRACT：", {}},
      {"□□目　录□□", {"toc"}},
      {"第一章 绪论", {"body"}},
      {"1.1 研究背景", {"body"}},
      {"1 绪论 1", {}},
      {"参考文献59", {}},
      {"附录A", {"appendix"}},
      {"附录：关于某某问题的补充", {}},
      {"附件2：", {"attachment"}},
      {"附件\t2", {}},
      // A cover's date line is no numbered heading.
      {"2024年5月", {}},
      {"2024 年 5 月 20 日", {}},
      {std::string(41, 'x'), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(_section_roles({c.text}), c.roles) << c.text;
}

TEST(SectionFacts, TocReductionAndCoverDefault) {
  std::vector<std::string> toc = {"目录", "参考文献", "致谢"};
  EXPECT_EQ(_section_roles(toc), (RoleSet{"toc"}));
  while (toc.size() < 81) toc.push_back("1." + std::to_string(toc.size()) + " 条目\t" + std::to_string(toc.size()));
  EXPECT_EQ(_section_roles(toc), (RoleSet{"acknowledgements", "references"}));

  EXPECT_EQ(_section_roles({"摘要", "本科毕业设计（论文）"}, true), (RoleSet{"abstract", "cover"}));
  EXPECT_EQ(_section_roles({"摘要"}, true), (RoleSet{"abstract"}));
  EXPECT_EQ(_section_roles({}, true), (RoleSet{"cover"}));
  // A cover with its date line is still just the cover.
  EXPECT_EQ(_section_roles({"某某大学", "学位论文", "2024年5月"}, true), (RoleSet{"cover"}));

  EXPECT_EQ(_role_txt({}), "");
  EXPECT_EQ(_role_txt({"cover"}), "(封面)");
  EXPECT_EQ(_role_txt({"body", "toc"}), "(正文/目录)");
  EXPECT_EQ(_role_txt({"other"}), "(other)");
}

TEST(SectionFacts, LastSectionProperties) {
  auto pkg = pkg_of(para("x") + sect(R"(<w:pgSz w:w="11906" w:h="16838"/>)"
                                     R"(<w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>)"
                                     R"(<w:cols w:num="" w:space="425"/>)"));
  EXPECT_EQ(_sect_props(pkg).dump(),
            R"({"pg_mar":{"top":1440,"right":1800,"bottom":1440,"left":1800,"header":851,"footer":992,"gutter":0},)"
            R"("pg_sz":{"w":11906,"h":16838},"cols":{"num":"1","space":"425"}})");
}

// --- section pairing and column facts ---

std::vector<SectionPair> pairs_of(std::initializer_list<SectionPair> list) { return list; }

TEST(SectionPairing, IndexModes) {
  auto eq = _pair_margin_sections({{"cover"}, {"body"}}, {{"toc"}, {"cover"}});
  EXPECT_EQ(eq.pairs, pairs_of({{0, 0}, {1, 1}}));
  EXPECT_EQ(eq.mode, "index");
  EXPECT_EQ(eq.note, "两侧节数相同");
  auto none = _pair_margin_sections({}, {});
  EXPECT_TRUE(none.pairs.empty());
  EXPECT_EQ(none.mode, "index");

  auto one_side = _pair_margin_sections({}, {{"cover"}});
  EXPECT_TRUE(one_side.pairs.empty());
  EXPECT_EQ(one_side.mode, "index-fallback");
  EXPECT_EQ(one_side.note, "角色识别失败（只在 0 个模板节上认出可比角色）");

  auto cover_only = _pair_margin_sections({{"cover"}, {}, {}}, {{"cover"}, {}, {}, {}, {}});
  EXPECT_EQ(cover_only.mode, "index-fallback");
  EXPECT_EQ(cover_only.pairs, pairs_of({{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(cover_only.note, "角色识别失败（只在 1 个模板节上认出可比角色）");
}

TEST(SectionPairing, ByRole) {
  std::vector<RoleSet> tpl = {{"cover"}, {"abstract"}, {"abstract_en"}, {"toc"}, {"body"}};
  std::vector<RoleSet> prod = {{"cover"}, {"declaration"}, {"abstract"}, {"abstract_en"}, {"toc"}, {"body"}};
  auto got = _pair_margin_sections(tpl, prod);
  EXPECT_EQ(got.mode, "role");
  EXPECT_EQ(got.pairs, pairs_of({{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}}));
  EXPECT_EQ(got.note, "");
  EXPECT_TRUE(base::text::starts_with(_margin_pair_txt(got.pairs, prod, tpl),
                                      "节0(封面)→模板节0(封面)、节1(声明)→模板节0(封面)"));

  auto split = _pair_margin_sections({{"cover"}, {"toc"}, {"body"}, {"references"}},
                                     {{"cover"}, {"toc"}, {"body"}, {"body"}, {"body"}});
  EXPECT_EQ(split.pairs, pairs_of({{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}}));
  EXPECT_EQ(split.note, "模板节3(参考文献)未被配对（产物无同角色节）");

  // A section without a role before the first matched one takes section 0.
  auto lead = _pair_margin_sections({{"cover"}, {"body"}}, {{}, {"cover"}, {"body"}});
  EXPECT_EQ(lead.pairs, pairs_of({{0, 0}, {1, 0}, {2, 1}}));
  EXPECT_TRUE(base::text::starts_with(_margin_pair_txt(lead.pairs, std::vector<RoleSet>{{}, {"cover"}, {"body"}},
                                                       std::vector<RoleSet>{{"cover"}, {"body"}}),
                                      "节0→模板节0(封面)"));

  // A role met again after a later one goes back to its first section.
  auto back = _pair_margin_sections({{"cover"}, {"abstract"}, {"body"}, {"appendix"}},
                                    {{"cover"}, {"abstract"}, {"body"}, {"appendix"}, {"abstract"}});
  EXPECT_EQ(back.pairs.back(), (SectionPair{4, 1}));
}

TEST(SectionPairing, ModalMarginsComeFirst) {
  MarginRecord a{{"top", 1440}, {"right", 1800}, {"bottom", 1440}, {"left", 1800}};
  MarginRecord b{{"top", 1000}, {"right", 1000}, {"bottom", 1000}, {"left", 1000}};
  std::vector<RoleSet> tpl = {{"cover"}, {"body"}, {"body"}, {"body"}};
  std::vector<RoleSet> prod = {{"cover"}, {"body"}, {"body"}};
  auto modal = _pair_margin_sections(tpl, prod, std::vector<MarginRecord>{{}, a, b, a});
  EXPECT_EQ(modal.pairs, pairs_of({{0, 0}, {1, 1}, {2, 3}}));
  EXPECT_EQ(modal.note, "模板节2(正文)未被配对（产物无同角色节）");
  auto plain = _pair_margin_sections(tpl, prod);
  EXPECT_EQ(plain.pairs, pairs_of({{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(plain.note, "模板节3(正文)未被配对（产物无同角色节）");
}

TEST(SectionPairing, Texts) {
  std::vector<SectionPair> many;
  for (int i = 0; i < 14; ++i) many.emplace_back(i, i);
  const std::string txt = _margin_pair_txt(many);
  EXPECT_TRUE(base::text::starts_with(txt, "节0→模板节0、节1→模板节1"));
  EXPECT_TRUE(ends_with(txt, "节11→模板节11…（共 14 节）"));

  EXPECT_EQ(_seq_txt({"1", "2", "1"}), "[1,2,1]");
  std::vector<std::string> seq;
  for (int i = 0; i < 14; ++i) seq.push_back(std::to_string(i));
  EXPECT_EQ(_seq_txt(seq), "[0,1,2,3,4,5,…,8,9,10,11,12,13]");
}

TEST(SectionPairing, BodyColumnsFollowTheText) {
  // Single-column cover, a two-column middle holding the text, a short close.
  auto pkg = pkg_of(brk("封面", "<w:cols w:num=\"1\"/>") + para("甲") + para("乙") +
                    brk("丙", "<w:cols w:num=\"2\" w:space=\"425\"/>") + para("致谢") + sect("<w:cols w:num=\"\"/>"));
  auto fact = _section_cols_fact(pkg);
  EXPECT_EQ(fact.seq, (std::vector<std::string>{"1", "2", "1"}));
  EXPECT_EQ(fact.n, 3);
  EXPECT_EQ(fact.num, "2");
  EXPECT_EQ(fact.body_idx, 1);
  EXPECT_EQ(fact.how, "正文节=第2节（全文档段量最大 3 段）");

  // Equal volumes: the later section.
  auto tie = _section_cols_fact(pkg_of(brk("甲") + para("乙") + sect()));
  EXPECT_EQ(tie.body_idx, 1);

  auto empty = _section_cols_fact(pkg_of(brk("") + sect("<w:cols w:num=\"3\"/>")));
  EXPECT_EQ(empty.body_idx, 1);
  EXPECT_EQ(empty.num, "3");
  EXPECT_EQ(empty.how, "取末节（段树不可配/全空文档）");

  auto none = _section_cols_fact(pkg_of(para("x")));
  EXPECT_EQ(none.as_dict().dump(), R"({"seq":[],"n":0,"num":null,"body_idx":null,"how":"无节"})");
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
