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

// --- header and footer facts ---

struct HfPart {
  std::string name;  // word/header1.xml, ...
  std::string inner;  // paragraphs of the part
  bool bound = true;  // referenced by the document's section
};

// An in-memory package whose one section references the bound parts.
LoadedPackage hf_pkg(const std::vector<HfPart>& parts, std::string_view styles_inner = "",
                     std::string_view extra_refs = "") {
  LoadedPackage pkg;
  std::string refs;
  int n = 0;
  for (const auto& part : parts) {
    const bool header = part.name.find("header") != std::string::npos;
    const std::string id = "rId" + std::to_string(++n);
    const std::string root = header ? "w:hdr" : "w:ftr";
    pkg.hf_parts.emplace(part.name, base::xml::Document::parse("<" + root + " " +
                                                                std::string(vornel::testing::WORD_NAMESPACES) +
                                                                ">" + part.inner + "</" + root + ">"));
    pkg.hf_kind[part.name] = header ? "header" : "footer";
    pkg.hf_rels[id] = part.name;
    if (part.bound) {
      refs += std::string("<w:") + (header ? "headerReference" : "footerReference") + " w:type=\"default\" r:id=\"" +
              id + "\"/>";
    }
  }
  pkg.document_part = base::xml::Document::parse(document_xml(para("正文") + sect(refs + std::string(extra_refs))));
  pkg.styles_part = base::xml::Document::parse(styles_xml(styles_inner));
  return pkg;
}

// A complex field: the run holding its code, then the run showing `digits`.
std::string complex_field(std::string_view instr, std::string_view code_rpr = "", std::string_view digit_rpr = "",
                          std::string_view digits = "1") {
  auto rpr = [](std::string_view inner) { return inner.empty() ? std::string() : "<w:rPr>" + std::string(inner) + "</w:rPr>"; };
  return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r>)" + rpr(code_rpr) + "<w:instrText xml:space=\"preserve\">" +
         std::string(instr) + R"(</w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r>)" +
         rpr(digit_rpr) + "<w:t>" + std::string(digits) + R"(</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
}

const std::string FOOTER_STYLE =
    R"(<w:style w:type="paragraph" w:styleId="Footer"><w:rPr><w:sz w:val="21"/></w:rPr></w:style>)";
std::string styled(std::string_view runs, std::string_view style = "Footer") {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" + std::string(runs) + "</w:p>";
}

base::xml::Element first_p(const base::xml::Document& doc) { return doc.root().descendants(WNS, "p").at(0); }

TEST(HeaderFooterFacts, PageInstructions) {
  struct Case {
    std::string instr;
    bool page;
  };
  const std::vector<Case> cases = {{" PAGE ", true},     {"PAGE \\* MERGEFORMAT", true}, {"PAGE", true},
                                   {"PAGEREF _Toc1 \\h", false}, {"NUMPAGES", false}, {" page ", false},
                                   {"PAGE_1", false},   {"PAGES", false}};
  for (const auto& c : cases) {
    auto complex = hf_pkg({{"word/footer1.xml", styled(complex_field(c.instr))}});
    auto simple = hf_pkg({{"word/footer1.xml",
                           "<w:p><w:fldSimple w:instr=\"" + c.instr + "\"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>"}});
    EXPECT_EQ(_hf_stats(complex, "footer").has_page, c.page) << c.instr;
    EXPECT_EQ(_hf_stats(simple, "footer").has_page, c.page) << c.instr;
    EXPECT_EQ(_page_runs(first_p(complex.hf_parts.begin()->second)).size(), c.page ? 1u : 0u) << c.instr;
    // A simple field: its run, then the field itself.
    EXPECT_EQ(_page_runs(first_p(simple.hf_parts.begin()->second)).size(), c.page ? 2u : 0u) << c.instr;
  }
}

TEST(HeaderFooterFacts, PageParagraphSizeAndItsEvidence) {
  struct Case {
    std::string paragraph;
    std::string styles;
    std::optional<double> size;
    std::string how;
  };
  const std::vector<Case> cases = {
      // The field-code run inherits the style's size; the digits' own size is not asked.
      {styled(complex_field(" PAGE ", "", "<w:sz w:val=\"18\"/>")), FOOTER_STYLE, 10.5, "PAGE run"},
      // Nothing on the code run's chain: the first text run is the digits.
      {styled(complex_field(" PAGE ", "", "<w:sz w:val=\"18\"/>"), "Plain"), "", 9.0, "同段文字 run"},
      // A text run without a size comes first: only that one is asked.
      {"<w:p><w:r><w:t>第</w:t></w:r>" + complex_field(" PAGE ", "", "<w:sz w:val=\"18\"/>") + "</w:p>", "",
       std::nullopt, ""},
      {R"(<w:p><w:fldSimple w:instr=" PAGE "><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>1</w:t></w:r></w:fldSimple></w:p>)",
       "", 9.0, "PAGE run"},
      // Unusable sizes on both runs hide the style's size for them, not for the paragraph.
      {styled(complex_field(" PAGE ", "<w:sz w:val=\"0\"/>", "<w:sz w:val=\"0\"/>")), FOOTER_STYLE, 10.5,
       "段落标记/样式"},
  };
  for (const auto& c : cases) {
    auto doc = base::xml::Document::parse(std::string("<w:ftr ") + vornel::testing::WORD_NAMESPACES + ">" + c.paragraph +
                                          "</w:ftr>");
    auto sty = base::xml::Document::parse(styles_xml(c.styles));
    Styles styles(sty.root());
    auto got = _page_para_size(first_p(doc), styles);
    EXPECT_EQ(got.first, c.size) << c.paragraph;
    EXPECT_EQ(got.second, c.how) << c.paragraph;
  }
}

TEST(HeaderFooterFacts, ModesOverReferencedParts) {
  auto page = [](int half) {
    return "<w:p>" + complex_field(" PAGE ", "<w:sz w:val=\"" + std::to_string(half) + "\"/>") + "</w:p>";
  };
  auto three = hf_pkg({{"word/header1.xml", page(18)}, {"word/header2.xml", page(21)}, {"word/header3.xml", page(18)}});
  EXPECT_EQ(_hf_page_size(three, "header").as_dict().dump(),
            R"({"size":9.0,"size_n":2,"size_total":3,"how":"PAGE run 3"})");
  // Part-name order decides a tie: header10 comes before header2.
  auto two = hf_pkg({{"word/header2.xml", page(18)}, {"word/header10.xml", page(21)}});
  auto tie = _hf_page_size(two, "header");
  EXPECT_EQ(tie.size, 10.5);
  EXPECT_EQ(tie.size_n, 1);
  // Any kind but "header" means footers.
  EXPECT_EQ(_hf_page_size(three, "footer").size_total, 0);

  // Text without a PAGE field: no PAGE size, but the written sizes and text.
  auto text = hf_pkg({{"word/header1.xml", R"(<w:p><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t> 某某大学 </w:t></w:r></w:p>)"},
                      {"word/header2.xml", R"(<w:p><w:r><w:t xml:space="preserve">   </w:t></w:r></w:p>)"},
                      {"word/header3.xml", R"(<w:p><w:r><w:rPr><w:sz w:val="21"/></w:rPr><w:t>学位论文</w:t></w:r></w:p>)"}});
  EXPECT_EQ(_hf_page_size(text, "header").as_dict().dump(), R"({"size":null,"size_n":0,"size_total":0,"how":""})");
  EXPECT_EQ(_hf_stats(text, "header").as_dict().dump(),
            R"({"parts":3,"size":9.0,"size_n":1,"size_total":2,"has_page":false,"has_text":true,"text":"某某大学 / 学位论文"})");
  auto longer = hf_pkg({{"word/footer1.xml", para(std::string(30, 'a'))}, {"word/footer2.xml", para(std::string(30, 'b'))}});
  EXPECT_EQ(_hf_stats(longer, "footer").text, std::string(30, 'a') + " / " + std::string(7, 'b'));
}

TEST(HeaderFooterFacts, PartsNoSectionBindsDoNotCount) {
  auto stray = hf_pkg({{"word/footer1.xml", "<w:p>" + complex_field(" PAGE ", "<w:sz w:val=\"18\"/>") + "</w:p>", false},
                       {"word/footer2.xml", para("bound"), true}});
  auto st = _hf_stats(stray, "footer");
  EXPECT_EQ(st.parts, 1);
  EXPECT_FALSE(st.has_page);
  EXPECT_EQ(st.text, "bound");
  EXPECT_EQ(_hf_page_size(stray, "footer").size_total, 0);
  auto none = hf_pkg({{"word/header1.xml", para("x"), false}});
  EXPECT_EQ(_hf_stats(none, "header").as_dict().dump(),
            R"({"parts":0,"size":null,"size_n":0,"size_total":0,"has_page":false,"has_text":false,"text":""})");
  EXPECT_EQ(_hf_size_actual(_hf_stats(none, "header")), "无该部件");

  // Through the package reader: the relationship decides, not the name.
  base::files::TempDir dir{"vornel-layout-"};
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="pageno.xml"/>)"
      R"(</Relationships>)";
  const std::string ftr = std::string("<w:ftr ") + vornel::testing::WORD_NAMESPACES + ">" +
                          "<w:p>" + complex_field(" PAGE ", "<w:sz w:val=\"21\"/>") + "</w:p></w:ftr>";
  auto path = make_docx(dir.path() / "f.docx",
                        {{"word/document.xml", document_xml(para("正文") + sect(R"(<w:footerReference w:type="default" r:id="rIdF"/>)"))},
                         {"word/_rels/document.xml.rels", rels},
                         {"word/pageno.xml", ftr},
                         {"word/footer1.xml", ftr}});
  auto loaded = _load_docx(path);
  auto parts = _hf_referenced_parts(loaded, "footer");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].first, "word/pageno.xml");
  EXPECT_EQ(_hf_page_size(loaded, "footer").size, 10.5);
}

TEST(HeaderFooterFacts, ATextBoxPageFieldCountsOnce) {
  // Word's framed page numbers: the field sits in a text box whose VML copy
  // repeats it; the anchoring paragraph is no PAGE paragraph of its own.
  const std::string box = "<w:p><w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
                          "<w:drawing><w:txbxContent><w:p>" + complex_field(" PAGE ", "<w:sz w:val=\"18\"/>") +
                          "</w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p>" +
                          complex_field(" PAGE ", "<w:sz w:val=\"18\"/>") +
                          "</w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
  auto pkg = hf_pkg({{"word/footer1.xml", box}}, FOOTER_STYLE);
  EXPECT_EQ(_hf_page_size(pkg, "footer").as_dict().dump(), R"({"size":9.0,"size_n":1,"size_total":1,"how":"PAGE run 1"})");
  EXPECT_EQ(_hf_stats(pkg, "footer").size_total, 1);
}

TEST(HeaderFooterFacts, ReferencesAndMeasuredValues) {
  const std::string two = R"(<w:footerReference w:type="default" r:id="a"/><w:footerReference w:type="first" r:id="a"/>)";
  auto pkg = pkg_of(brk("一", two) + brk("二", two) + para("三") + sect(two + R"(<w:headerReference w:type="default" r:id="h"/>)"));
  EXPECT_EQ(_hf_refs(pkg, "footer"), 6);
  EXPECT_EQ(_hf_refs(pkg, "header"), 1);
  EXPECT_EQ(_hf_refs(pkg_of(para("x")), "footer"), 0);

  HfStats st;
  EXPECT_EQ(_hf_size_actual(st), "无该部件");
  st.parts = 2;
  EXPECT_EQ(_hf_size_actual(st), "无 w:sz");
  st.size = 10.5;
  EXPECT_EQ(_hf_size_actual(st), 10.5);
  EXPECT_EQ(_hf_size_actual(HfPageSize{}), "无 w:sz");
  EXPECT_EQ(_hf_size_actual(Json{{"size", nullptr}}), "无 w:sz");
  EXPECT_EQ(_hf_size_actual(Json{{"parts", 0}, {"size", 9.0}}), "无该部件");
  EXPECT_EQ(_hf_size_actual(Json{{"parts", 1}, {"size", 9.0}}), 9.0);
}

TEST(HeaderFooterFacts, SpecDeclaresAPageField) {
  auto with_tokens = [](Json tokens) {
    return Json{{"header_footer_parts",
                 Json::array({Json{{"kind", "footer"}, {"paragraphs", Json::array({Json{{"run_sig", tokens}}})}}})}};
  };
  EXPECT_TRUE(_spec_has_page(with_tokens(Json::array({"TEXT", "{PAGE}"}))));
  EXPECT_TRUE(_spec_has_page(with_tokens(Json::array({" {\tpage} "}))));
  EXPECT_FALSE(_spec_has_page(with_tokens(Json::array({"{NUMPAGES}", "TAB"}))));
  EXPECT_FALSE(_spec_has_page(Json{{"header_footer_parts", Json::array({1, "x", Json{{"paragraphs", "bad"}}})}}));
  EXPECT_TRUE(_spec_has_page(Json{{"front", Json{{"has_page", true}}}}));
  EXPECT_FALSE(_spec_has_page(Json{{"front", Json{{"has_page", false}}}}));
  EXPECT_FALSE(_spec_has_page(Json{{"front", true}}));
  EXPECT_FALSE(_spec_has_page(Json::array({Json{{"front", Json{{"has_page", true}}}}})));
  EXPECT_FALSE(_spec_has_page(nullptr));
}

// --- caption binding ---

const std::string PICTURE = "<w:r><w:drawing/></w:r>";
std::string pic(bool keep) {
  return std::string("<w:p>") + (keep ? "<w:pPr><w:keepNext/></w:pPr>" : "") + PICTURE + "</w:p>";
}
const std::string TABLE = R"(<w:tbl><w:tr><w:tc><w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:t>格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";

TEST(CaptionBinding, FigureCaptionsLookAtThePictureAbove) {
  auto bound = caption_binding_stats(pkg_of(pic(true) + para("图1 系统结构")));
  EXPECT_EQ(bound.figure.pass, 1);
  EXPECT_EQ(_caption_verdict(bound.figure), "PASS");
  EXPECT_EQ(_caption_verdict(bound.table), "N-A");

  const std::string long_caption = "图2 " + std::string(40, 'x');
  auto loose = caption_binding_stats(
      pkg_of(pic(true) + para("图1 甲") + pic(false) + para(long_caption, "<w:keepNext/>")));
  EXPECT_EQ(loose.figure.pass, 1);
  EXPECT_EQ(loose.figure.fail, 1);
  EXPECT_EQ(loose.figure.fails, (std::vector<std::string>{base::text::cp_prefix(long_caption, 36)}));
  EXPECT_EQ(_caption_verdict(loose.figure), "FAIL");
  // keepNext switched off is not set.
  auto off = caption_binding_stats(pkg_of("<w:p><w:pPr><w:keepNext w:val=\"false\"/></w:pPr>" + PICTURE + "</w:p>" + para("图1 甲")));
  EXPECT_EQ(off.figure.fail, 1);

  auto na = caption_binding_stats(pkg_of(para("图1 首") + pic(true) + para("") + para("图2 空") + para("正文") +
                                         para("图3 他") + TABLE + para("图4 表") + pic(true) + para("图5 一") +
                                         para("图6 二")));
  EXPECT_EQ(na.figure.pass, 1);
  EXPECT_EQ(na.figure.na, 5);
  EXPECT_EQ(na.figure.total, 6);
  EXPECT_EQ(na.as_dict()["figure"]["na_reasons"].dump(), R"({"无":1,"空段":1,"他段":2,"表格":1})");
}

TEST(CaptionBinding, TableCaptionsCarryTheBindingThemselves) {
  auto bound = caption_binding_stats(pkg_of(para("表1 参数", "<w:keepNext/>") + TABLE));
  EXPECT_EQ(bound.table.pass, 1);
  // keepNext inside the table does not help the caption.
  auto loose = caption_binding_stats(pkg_of(para("表1 参数") + TABLE));
  EXPECT_EQ(loose.table.fail, 1);
  auto na = caption_binding_stats(pkg_of(para("表1 图") + pic(true) + para("表2 空") + para("") + para("表3 末")));
  EXPECT_EQ(na.as_dict()["table"].dump(),
            R"({"pass":0,"fail":0,"na":3,"fails":[],"na_reasons":{"图对象段":1,"空段":1,"无":1},"total":3})");
  EXPECT_EQ(_caption_verdict(na.table), "N-A");
}

TEST(CaptionBinding, CaptionTextsAndEmbeddedCaptions) {
  struct Case {
    std::string text;
    bool caption;
  };
  const std::vector<Case> cases = {{"图1 a", true},   {"图 1 a", true},   {"图\u30001 a", true}, {"图一 a", true},
                                   {"图十二 a", true}, {"表3-1 a", true},  {"  图1 a", true},    {"图表1 a", false},
                                   {"附图1 a", false}, {"表A a", false},   {"图\uff11 a", false}};
  for (const auto& c : cases) {
    auto got = caption_binding_stats(pkg_of(pic(true) + para(c.text) + TABLE));
    EXPECT_EQ(got.figure.total + got.table.total, c.caption ? 1 : 0) << c.text;
  }
  // A paragraph with a picture and a caption text is a caption whose object
  // is still the block before it.
  auto both = caption_binding_stats(pkg_of(para("正文") + "<w:p>" + PICTURE + "<w:r><w:t>图2 甲</w:t></w:r></w:p>"));
  EXPECT_EQ(both.figure.na, 1);
  EXPECT_EQ(both.figure.na_reasons[0].first, "他段");

  // A caption in a text box of the picture's drawing (and its VML copy) is
  // one embedded caption, never judged.
  const std::string boxed =
      R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><w:txbxContent>)"
      R"(<w:p><w:r><w:t>图1 框内</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>)"
      R"(<w:txbxContent><w:p><w:r><w:t>图1 框内</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback>)"
      R"(</mc:AlternateContent></w:r></w:p>)";
  auto embedded = caption_binding_stats(pkg_of(boxed + "<w:tbl><w:tr><w:tc>" + para("表1 格内") + "</w:tc></w:tr></w:tbl>"));
  EXPECT_EQ(embedded.as_dict()["embedded"].dump(), R"({"figure":1,"table":0})");
  EXPECT_EQ(embedded.figure.total, 0);
  EXPECT_EQ(embedded.table.total, 0);
  EXPECT_EQ(_caption_verdict(embedded.figure), "N-A");

  CaptionKindStats mixed;
  mixed.pass = 3;
  mixed.fail = 1;
  EXPECT_EQ(_caption_verdict(mixed), "FAIL");
  CaptionKindStats only_na;
  only_na.na = 2;
  EXPECT_EQ(_caption_verdict(only_na), "N-A");
  EXPECT_EQ(_na_reason({}), "无");
}

// --- every fact on real documents ---

// Each real document that loads yields every fact without an error, and its
// section texts always line up with its sections.
TEST(LayoutFactsCorpus, EveryFactOnEveryDocument) {
  auto docs = vornel::testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t measured = 0;
  for (const auto& path : docs) {
    std::optional<LoadedPackage> loaded;
    try {
      loaded = _load_docx(path);
    } catch (const std::exception&) {
      continue;  // a damaged package is refused by the reader with its own error
    }
    const LoadedPackage& pkg = *loaded;
    const auto sections = _sections(pkg);
    const auto margins = _section_margins(pkg);
    ASSERT_EQ(margins.size(), sections.size()) << path;
    (void)_margin_seq_txt(margins);
    (void)_sect_props(pkg);
    if (_section_texts(pkg)) {
      EXPECT_TRUE(_section_role_seq(pkg)) << path;
    }
    auto roles = _section_role_seq(pkg).value_or(std::vector<RoleSet>{});
    auto pairing = _pair_margin_sections(roles, std::vector<RoleSet>(roles.begin(), roles.begin() + (roles.size() / 2)),
                                         margins);
    (void)_margin_pair_txt(pairing.pairs, roles, roles);
    auto cols = _section_cols_fact(pkg);
    EXPECT_EQ(cols.n, static_cast<int>(sections.size())) << path;

    for (const char* kind : {"header", "footer"}) {
      auto st = _hf_stats(pkg, kind);
      EXPECT_LE(st.parts, static_cast<int>(pkg.hf_parts.size())) << path;
      (void)_hf_size_actual(st);
      (void)_hf_page_size(pkg, kind);
      (void)_hf_refs(pkg, kind);
    }
    auto captions = caption_binding_stats(pkg);
    (void)_caption_verdict(captions.figure);

    auto [levels, excluded] = heading_samples_by_level(pkg);
    for (const auto& [level, samples] : levels) {
      auto cmp = _comparable_heading_rows(samples, samples);
      EXPECT_FALSE(cmp.narrowed) << path;
      for (const auto& [key, field] : _HEAD_PROP_FIELD) {
        auto exp = _heading_expectation(Json{{key, "16"}}, key, samples, samples, "一级标题",
                                        key == "font_size_pt" ? "pt" : "");
        (void)_heading_prop(key, exp.expected, nullptr, 0, cmp.narrowed, static_cast<int>(cmp.rows.size()),
                            exp.candidates);
      }
    }
    ++measured;
  }
  EXPECT_GT(measured, docs.size() / 2);
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
