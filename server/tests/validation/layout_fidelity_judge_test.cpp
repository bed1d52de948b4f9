#include "vornel/validation/layout_fidelity.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::validation::layout_fidelity {
namespace {

using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::para;
using vornel::testing::styles_xml;

// A paragraph whose one run carries a size in half-points.
std::string sized(std::string_view text, int half_points, std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  out += "<w:r><w:rPr><w:sz w:val=\"" + std::to_string(half_points) + "\"/></w:rPr><w:t>" + std::string(text) +
         "</w:t></w:r></w:p>";
  return out;
}

// `n` body paragraphs of one size.
std::string body_run(int n, int half_points, std::string_view ppr = "") {
  std::string out;
  for (int i = 0; i < n; ++i) out += sized("这是一段普通的正文内容" + std::to_string(i), half_points, ppr);
  return out;
}

Json rule(std::string_view role, Json expected) {
  Json r = Json::object();
  r["selector"] = Json{{"semantic_role", role}};
  r["expected"] = std::move(expected);
  return r;
}

Json spec_of(std::vector<Json> rules, Json structure = Json::object()) {
  Json s = Json::object();
  s["structure"] = std::move(structure);
  s["rules"] = Json(std::move(rules));
  return s;
}

const LayoutItem* find_row(const LayoutReport& report, std::string_view name) {
  for (const auto& item : report.items) {
    if (item.name() == name) return &item;
  }
  return nullptr;
}

std::vector<std::string> names_in(const LayoutReport& report, std::string_view category) {
  std::vector<std::string> out;
  for (const auto& item : report.items) {
    if (item.category() == category) out.push_back(item.name());
  }
  return out;
}

class LayoutJudge : public ::testing::Test {
 protected:
  base::files::TempDir dir{"vornel-judge-"};

  std::filesystem::path docx(const std::string& name, std::string_view body, std::string_view styles = "",
                             vornel::testing::Parts extra = {}) {
    vornel::testing::Parts parts = {{"word/document.xml", document_xml(body)},
                                    {"word/styles.xml", styles_xml(styles)}};
    for (auto& p : extra) parts.push_back(std::move(p));
    return make_docx(dir.path() / name, parts);
  }

  LayoutReport judge(const std::filesystem::path& prod, const std::filesystem::path& tpl, Json spec,
                     std::optional<std::filesystem::path> src = std::nullopt) {
    EvaluateOptions options;
    options.spec = SpecInput(std::move(spec));
    options.source = std::move(src);
    return evaluate_layout_fidelity(prod, tpl, options);
  }
};

// --- the expectation spec ---

TEST(LayoutSpecIntake, FirstWellFormedRulePerRoleWins) {
  Json selector_without_role = Json::object();
  selector_without_role["selector"] = Json{{"scope", "body"}};
  selector_without_role["expected"] = Json{{"jc", "both"}};
  const Json spec = spec_of({
      "not a rule",
      rule("heading1", true),                      // expected not a map: skipped
      rule("body", Json{{"font_size_pt", 12}}),
      rule("body", Json{{"font_size_pt", 14}}),    // second of its role
      rule("", Json{{"jc", "center"}}),            // empty role
      selector_without_role,
      rule("heading1", Json{{"font_size_pt", 16}}),
  });
  SpecParts parts = _spec_parts(spec);
  ASSERT_EQ(parts.rules.size(), 2u);
  EXPECT_EQ(parts.rules.at("body").dump(), R"({"font_size_pt":12})");
  EXPECT_EQ(parts.rules.at("heading1").dump(), R"({"font_size_pt":16})");
  EXPECT_EQ(parts.structure.dump(), "{}");

  // Missing structure, empty map, and a copy that leaves the spec alone.
  Json bare = Json::object();
  bare["rules"] = Json::array({rule("body", Json{{"jc", "both"}})});
  SpecParts from_bare = _spec_parts(bare);
  EXPECT_TRUE(from_bare.structure.is_object() && from_bare.structure.empty());
  from_bare.rules.at("body")["jc"] = "center";
  EXPECT_EQ(bare["rules"][0]["expected"]["jc"], "both");
  SpecParts empty = _spec_parts(Json::object());
  EXPECT_TRUE(empty.rules.empty());
  EXPECT_TRUE(empty.structure.empty());
}

TEST(LayoutSpecIntake, CompiledSpecRecordReadsItsFields) {
  spec::models::FormatSpec spec;
  spec.structure = Json{{"front", {{"has_page", true}}}};
  spec::models::FormatRule no_role;
  no_role.selector = Json{{"scope", "body"}};
  no_role.expected = Json{{"jc", "both"}};
  spec::models::FormatRule bad;
  bad.selector = Json{{"semantic_role", "body"}};
  bad.expected = Json::array();
  spec::models::FormatRule good;
  good.selector = Json{{"semantic_role", "body"}};
  good.expected = Json{{"font_size_pt", 12}};
  spec.rules = {no_role, bad, good};
  SpecParts parts = _spec_parts(SpecInput(spec));
  EXPECT_EQ(parts.structure.dump(), R"({"front":{"has_page":true}})");
  ASSERT_EQ(parts.rules.size(), 1u);
  EXPECT_EQ(parts.rules.at("body").dump(), R"({"font_size_pt":12})");
}

// --- the frame ---

TEST_F(LayoutJudge, LoadErrorsEndTheEvaluationProductFirst) {
  auto tpl = docx("t.docx", body_run(5, 24));
  EXPECT_THROW((void)judge(dir.path() / "nope.docx", dir.path() / "nope2.docx", Json::object()), FileNotFoundError);
  try {
    (void)judge(dir.path() / "gone.docx", tpl, Json::object());
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find("gone.docx"), std::string::npos);
  }
  EXPECT_THROW((void)judge(tpl, tpl, Json::object(), dir.path() / "src.docx"), FileNotFoundError);
}

TEST_F(LayoutJudge, ReportIdentityAndCategoryOrder) {
  auto prod = docx("p.docx", body_run(6, 24));
  auto tpl = docx("t.docx", body_run(6, 24));
  LayoutReport report = judge(prod, tpl, Json::object());
  EXPECT_EQ(report.product, prod.string());
  EXPECT_EQ(report.template_path, tpl.string());
  EXPECT_FALSE(report.source.has_value());
  // Categories never interleave and come in their fixed order.
  const std::vector<std::string_view> order = {CATEGORY_TITLES, CATEGORY_BODY, CATEGORY_MARGIN, CATEGORY_TOC,
                                               CATEGORY_HF,     CATEGORY_CAPTION, CATEGORY_SECTION};
  std::size_t at = 0;
  for (const auto& item : report.items) {
    while (at < order.size() && order[at] != item.category()) ++at;
    ASSERT_LT(at, order.size()) << item.name();
  }
  auto src = docx("s.docx", body_run(6, 24));
  EXPECT_EQ(judge(prod, tpl, Json::object(), src).source, src.string());
}

// --- heading items ---

// A heading paragraph of an outline level (0 = first level) and a size.
std::string head(std::string_view text, int outline, int half_points = 32) {
  return sized(text, half_points, "<w:outlineLvl w:val=\"" + std::to_string(outline) + "\"/>");
}

TEST_F(LayoutJudge, HeadingLevelsWithoutRuleGiveOneSizeRowEach) {
  auto doc = docx("p.docx", head("第1章 绪论", 0) + body_run(5, 24));
  LayoutReport report = judge(doc, doc, Json::object());
  EXPECT_EQ(names_in(report, CATEGORY_TITLES),
            (std::vector<std::string>{"一级标题字号(pt)", "二级标题字号(pt)", "三级标题字号(pt)"}));
  const LayoutItem* row = find_row(report, "三级标题字号(pt)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_EQ(row->note(), "模板 spec 无 heading3 规则，无法判定");
}

TEST_F(LayoutJudge, HeadingSizeFromTheTemplateModeWithItsNote) {
  std::string tpl_body = head("第1章 绪论", 0);
  for (int i = 2; i <= 6; ++i) tpl_body += head("第" + std::to_string(i) + "章 其他内容", 0);
  auto tpl = docx("t.docx", tpl_body + body_run(5, 24));
  // Two outline paragraphs without a heading number are left out.
  auto prod = docx("p.docx", head("第1章 绪论", 0, 32) + head("引言部分", 0) + head("背景说明", 0) + body_run(5, 24));
  auto src = docx("s.docx", head("第1章 绪论", 0, 28) + body_run(5, 24));
  LayoutReport report = judge(prod, tpl, spec_of({rule("heading1", Json{{"font_size_pt", 12}})}), src);
  const LayoutItem* row = find_row(report, "一级标题字号(pt)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), 16.0);
  EXPECT_EQ(row->actual(), 16.0);
  EXPECT_EQ(row->note(),
            "编号一级标题样本 1 个（首个「第1章 绪论」）；排除 非编号行 2；可比样本 1 段（与模板同级同文，覆盖该级全部样本），"
            "字号众数 1/1；期望取模板实测 16.0pt（6/6，100%）；源 1 个编号一级标题");
  // Only the size is ruled: one row for the level; levels 2 and 3 have no rule.
  EXPECT_EQ(names_in(report, CATEGORY_TITLES),
            (std::vector<std::string>{"一级标题字号(pt)", "二级标题字号(pt)", "三级标题字号(pt)"}));
}

TEST_F(LayoutJudge, HeadingApplicabilityComesFromTheSource) {
  const Json rule2 = Json{{"font_size_pt", 14}, {"font_east_asia", ""}, {"jc", "left"}};
  const Json spec = spec_of({rule("heading2", rule2)});
  auto with_level = docx("src.docx", head("1.1 研究背景", 1, 28) + body_run(5, 24));
  auto without_level = docx("plain.docx", body_run(6, 24));

  // Source has the level, product lost it: every ruled property fails.
  LayoutReport lost = judge(without_level, with_level, spec, with_level);
  EXPECT_EQ(names_in(lost, CATEGORY_TITLES)[1], "二级标题字号(pt)");
  const LayoutItem* size = find_row(lost, "二级标题字号(pt)");
  EXPECT_EQ(size->verdict(), "FAIL");
  EXPECT_EQ(size->expected(), 14.0);
  EXPECT_EQ(size->actual(), "无编号该级标题样本");
  EXPECT_EQ(size->note(), "源文档有编号二级标题（1 个），产物排除后无样本 → 迁移丢失");
  const LayoutItem* font = find_row(lost, "二级标题中文字体");
  ASSERT_NE(font, nullptr);  // an empty font rule still gives its row here
  EXPECT_EQ(find_row(lost, "二级标题对齐(jc)")->expected(), "start");

  // Source without the level: not applicable, the product's mode shown.
  LayoutReport na = judge(with_level, with_level, spec, without_level);
  size = find_row(na, "二级标题字号(pt)");
  EXPECT_EQ(size->verdict(), "N-A");
  EXPECT_EQ(size->actual(), 14.0);
  EXPECT_EQ(size->note().rfind("源文档无编号二级标题，无法比较（编号样本 0；排除：无；VLI-0012 A7）", 0), 0u);

  // No source and no product headings: nothing is guessed.
  LayoutReport unknown = judge(without_level, with_level, spec);
  size = find_row(unknown, "二级标题字号(pt)");
  EXPECT_EQ(size->verdict(), "N-A");
  EXPECT_EQ(size->actual(), "无编号该级标题样本");
  EXPECT_EQ(size->note().rfind("未提供源文档，且产物无编号该级标题（排除：", 0), 0u);

  // Judged: the empty font rule gives no font row.
  LayoutReport judged = judge(with_level, with_level, spec, with_level);
  EXPECT_EQ(find_row(judged, "二级标题中文字体"), nullptr);
  EXPECT_NE(find_row(judged, "二级标题对齐(jc)"), nullptr);
}

// Mostly headings the template does not have: the level is measured on the
// few it has, and never falls back to all of them.
TEST_F(LayoutJudge, HeadingLevelNarrowedToTheTemplatesTexts) {
  const Json spec = spec_of({rule("heading1", Json{{"font_size_pt", 16}, {"jc", "center"}})});
  auto tpl = docx("t.docx", head("第1章 绪论", 0) + head("第2章 方法", 0) + body_run(5, 24));
  auto prod = docx("p.docx", head("第1章 绪论", 0, 32) + head("第5章 甲", 0, 24) + head("第6章 乙", 0, 24) +
                                 body_run(5, 24));
  LayoutReport report = judge(prod, tpl, spec);
  const LayoutItem* size = find_row(report, "一级标题字号(pt)");
  EXPECT_EQ(size->verdict(), "PASS");
  EXPECT_EQ(size->actual(), 16.0);
  EXPECT_EQ(size->note().rfind("编号一级标题样本 3 个（首个「第1章 绪论」）；排除 无；可比样本 1 段（与模板同级同文）；该级共 3 段，"
                               "未参与 2 段（模板同级无同文对应，属标题级别结构差异，见 VLI-0021），字号众数 1/1；"
                               "模板同文仅 1 段（须 ≥2）；",
                               0),
            0u)
      << size->note();

  // The comparable heading sets no size: N-A, while alignment is still judged.
  auto unsized = docx("u.docx", para("第1章 绪论", R"(<w:outlineLvl w:val="0"/>)") + head("第5章 甲", 0, 24) +
                                    head("第6章 乙", 0, 24) + body_run(5, 24));
  LayoutReport na = judge(unsized, tpl, spec);
  size = find_row(na, "一级标题字号(pt)");
  EXPECT_EQ(size->verdict(), "N-A");
  EXPECT_TRUE(size->expected().is_null());
  EXPECT_NE(size->note().find("；可比样本 1 段均无可测字号（不退回全量样本，VLI-0025 A3）"), std::string::npos);
  EXPECT_EQ(find_row(na, "一级标题对齐(jc)")->verdict(), "FAIL");
}

// A heading rule size that reads as no number leaves its row N-A.
TEST_F(LayoutJudge, HeadingRuleSizeThatIsNoNumberGivesNotApplicable) {
  const Json spec = spec_of({rule("heading1", Json{{"font_size_pt", "三号"}})});
  auto src = docx("src.docx", head("第1章 绪论", 0) + body_run(5, 24));
  auto bare = docx("bare.docx", body_run(6, 24));
  LayoutReport lost = judge(bare, bare, spec, src);
  const LayoutItem* row = find_row(lost, "一级标题字号(pt)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_NE(row->note().find("不是数值"), std::string::npos) << row->note();
  // Judged with the rule as the only source of the expectation.
  LayoutReport judged = judge(src, bare, spec, src);
  row = find_row(judged, "一级标题字号(pt)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_TRUE(row->expected().is_null());
  EXPECT_NE(row->note().find("不是数值"), std::string::npos) << row->note();
}

// A heading held in a text box is one heading, though the document stores
// the box twice (DrawingML and its VML fallback).
TEST_F(LayoutJudge, HeadingInATextBoxWithItsFallbackCountsOnce) {
  const std::string inner = "<w:txbxContent>" + head("第2章 方法", 0) + "</w:txbxContent>";
  const std::string box = "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline>"
                          "<a:graphic><a:graphicData><wps:wsp><wps:txbx>" + inner +
                          "</wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice>"
                          "<mc:Fallback><w:pict><v:shape><v:textbox>" + inner +
                          "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
  auto doc = docx("box.docx", head("第1章 绪论", 0) + box + body_run(5, 24));
  auto heads = heading_samples_by_level(_load_docx(doc)).first;
  ASSERT_EQ(heads[1].size(), 2u);
  EXPECT_EQ(heads[1][1].text, "第2章 方法");
}

// --- body text ---

TEST_F(LayoutJudge, BodySizeTakesTheTemplatePeaksBeforeTheSpec) {
  const Json spec = spec_of({rule("body", Json{{"font_size_pt", 10}})});
  // Two peaks in the template (7 and 6 of 13): either candidate passes.
  auto tpl = docx("t.docx", body_run(7, 32) + body_run(6, 28));
  struct Case {
    int half_points;
    std::string_view verdict;
  };
  for (const auto& c : std::vector<Case>{{29, "PASS"}, {30, "FAIL"}, {32, "PASS"}}) {
    auto prod = docx("p" + std::to_string(c.half_points) + ".docx", body_run(5, c.half_points));
    LayoutReport report = judge(prod, tpl, spec);
    const LayoutItem* row = find_row(report, "正文主字号(pt)");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->verdict(), c.verdict) << c.half_points;
    EXPECT_EQ(row->expected().dump(), "[16.0,14.0]");
    EXPECT_NE(row->note().find("期望取双峰区间 16.0pt/14.0pt"), std::string::npos) << row->note();
  }

  // Scattered: N-A, the spec is not consulted.
  auto scattered = docx("s.docx", body_run(4, 24) + body_run(3, 21) + body_run(3, 28) + body_run(3, 32));
  auto prod = docx("p.docx", body_run(5, 24));
  LayoutReport scattered_report = judge(prod, scattered, spec);
  const LayoutItem* row = find_row(scattered_report, "正文主字号(pt)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_TRUE(row->expected().is_null());
  EXPECT_EQ(row->actual(), 12.0);

  // Too few template samples: the spec's size, and the note says so.
  auto thin = docx("thin.docx", body_run(3, 24));
  LayoutReport thin_report = judge(prod, thin, spec_of({rule("body", Json{{"font_size_pt", 12}})}));
  row = find_row(thin_report, "正文主字号(pt)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), 12.0);
  EXPECT_NE(row->note().find("期望来自规范注解（非模板实测）12pt："), std::string::npos) << row->note();
}

TEST_F(LayoutJudge, BodyPoolOfFourIsNotJudged) {
  const Json spec = spec_of({rule("body", Json{{"font_size_pt", 12},
                                               {"font_east_asia", "宋体"},
                                               {"ind_first_line_chars", 200},
                                               {"jc", "both"}})});
  auto tpl = docx("t.docx", body_run(6, 24));
  for (int n : {4, 5}) {
    auto prod = docx("p" + std::to_string(n) + ".docx", body_run(n, 24));
    LayoutReport report = judge(prod, tpl, spec);
    EXPECT_EQ(names_in(report, CATEGORY_BODY),
              (std::vector<std::string>{"正文主字号(pt)", "正文中文字体", "正文首行缩进(字符)",
                                        "正文行距(line/lineRule)", "正文对齐(jc)"}));
    for (std::string_view name : {"正文主字号(pt)", "正文中文字体", "正文首行缩进(字符)", "正文对齐(jc)"}) {
      const LayoutItem* row = find_row(report, name);
      ASSERT_NE(row, nullptr);
      if (n == 4) {
        EXPECT_EQ(row->verdict(), "N-A") << name;
        EXPECT_NE(row->note().find("产物正文段落 4 个（<5 实测不可用）→ N-A"), std::string::npos) << name;
      } else {
        EXPECT_NE(row->verdict(), "N-A") << name;
      }
    }
  }
}

TEST_F(LayoutJudge, BodyIndentFontAndAlignment) {
  const std::string ppr = R"(<w:ind w:firstLineChars="200"/>)";
  auto tpl = docx("t.docx", body_run(6, 24));
  // 480 twentieths at 12 pt is two characters too; no alignment set counts as start.
  auto prod = docx("p.docx", body_run(3, 24, ppr) + body_run(3, 24, R"(<w:ind w:firstLine="480"/>)"),
                   R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体"/></w:rPr></w:rPrDefault></w:docDefaults>)");
  LayoutReport report = judge(prod, tpl, spec_of({rule("body", Json{{"font_east_asia", "宋体"},
                                                                    {"ind_first_line_chars", 200},
                                                                    {"jc", "left"}})}));
  const LayoutItem* ind = find_row(report, "正文首行缩进(字符)");
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->verdict(), "PASS");
  EXPECT_EQ(ind->expected(), 2.0);
  EXPECT_EQ(ind->note(), "firstLineChars/100 众数 6/6；容差 ±0.01 字符");
  EXPECT_EQ(find_row(report, "正文中文字体")->verdict(), "PASS");
  const LayoutItem* jc = find_row(report, "正文对齐(jc)");
  EXPECT_EQ(jc->verdict(), "PASS");
  EXPECT_EQ(jc->expected(), "start");
  // An empty spec font gives no row at all.
  report = judge(prod, tpl, spec_of({rule("body", Json{{"font_east_asia", ""}})}));
  EXPECT_EQ(find_row(report, "正文中文字体"), nullptr);
}

// A spec value that is no number leaves its row N-A instead of ending the check.
TEST_F(LayoutJudge, BodySpecValuesThatAreNoNumberGiveNotApplicableRows) {
  auto thin = docx("t.docx", body_run(2, 24));
  auto prod = docx("p.docx", body_run(6, 24));
  LayoutReport report =
      judge(prod, thin, spec_of({rule("body", Json{{"font_size_pt", "小四"}, {"ind_first_line_chars", "两字"}})}));
  const LayoutItem* size = find_row(report, "正文主字号(pt)");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->verdict(), "N-A");
  EXPECT_NE(size->note().find("规范 body.font_size_pt 不是数值（小四）"), std::string::npos) << size->note();
  const LayoutItem* ind = find_row(report, "正文首行缩进(字符)");
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->verdict(), "N-A");
  EXPECT_NE(ind->note().find("不是数值（两字）"), std::string::npos);
  // A number written as text still reads.
  report = judge(prod, thin, spec_of({rule("body", Json{{"font_size_pt", "12"}})}));
  EXPECT_EQ(find_row(report, "正文主字号(pt)")->verdict(), "PASS");
}

TEST_F(LayoutJudge, BodyLineSpacingFromTheTemplateOnly) {
  const std::string default_style =
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:pPr><w:spacing w:line="360"/></w:pPr></w:style>)";
  auto tpl = docx("t.docx", body_run(6, 24), default_style);
  auto prod_same = docx("p1.docx", body_run(6, 24, R"(<w:spacing w:line="360" w:lineRule="auto"/>)"));
  auto prod_unset = docx("p2.docx", body_run(6, 24));
  auto prod_small = docx("p3.docx", body_run(4, 24));
  const Json spec = Json::object();

  LayoutReport same = judge(prod_same, tpl, spec);
  const LayoutItem* row = find_row(same, "正文行距(line/lineRule)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), "360/auto（1.50 倍行距）（期望取自模板默认段落样式）");

  LayoutReport unset = judge(prod_unset, tpl, spec);
  row = find_row(unset, "正文行距(line/lineRule)");
  EXPECT_EQ(row->verdict(), "FAIL");
  EXPECT_EQ(row->actual(), "未设（正文 6 段）");
  LayoutReport small = judge(prod_small, tpl, spec);
  EXPECT_EQ(find_row(small, "正文行距(line/lineRule)")->verdict(), "N-A");

  // A template without any line value has no expectation.
  auto bare = docx("bare.docx", body_run(6, 24));
  LayoutReport against_bare = judge(prod_same, bare, spec);
  row = find_row(against_bare, "正文行距(line/lineRule)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_EQ(row->note().rfind("模板正文未设固定行距（模板正文 6 段", 0), 0u);
}

// --- margins ---

// A w:sectPr with margins "top/right/bottom/left" (none when empty) and a column count.
std::string sect(std::string_view margins, int cols = 0) {
  std::string out = "<w:sectPr>";
  if (!margins.empty()) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : margins) {
      if (c == '/') {
        v.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    v.push_back(cur);
    out += "<w:pgMar w:top=\"" + v[0] + "\" w:right=\"" + v[1] + "\" w:bottom=\"" + v[2] + "\" w:left=\"" + v[3] +
           "\"/>";
  }
  if (cols > 0) out += "<w:cols w:num=\"" + std::to_string(cols) + "\"/>";
  return out + "</w:sectPr>";
}

// A paragraph that ends a section.
std::string sect_break(std::string_view text, std::string_view sectpr) {
  return "<w:p><w:pPr>" + std::string(sectpr) + "</w:pPr><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

constexpr std::string_view A4 = "1440/1800/1440/1800";

TEST_F(LayoutJudge, MarginsPairedByIndexWithTheTolerance) {
  auto tpl = docx("t.docx", sect_break("封面内容", sect(A4)) + body_run(5, 24) + sect(A4));
  struct Case {
    std::string second;
    std::string_view verdict;
  };
  for (const auto& c : std::vector<Case>{{"1440/1800/1440/1820", "PASS"}, {"1440/1800/1440/1821", "FAIL"}}) {
    auto prod = docx("p.docx", sect_break("封面内容", sect(A4)) + body_run(5, 24) + sect(c.second));
    LayoutReport report = judge(prod, tpl, Json::object());
    const LayoutItem* row = find_row(report, "页边距(top/right/bottom/left)");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->verdict(), c.verdict);
    EXPECT_EQ(row->expected(), "2 节：1440/1800/1440/1800 ×2");
    if (c.verdict == "PASS") {
      EXPECT_EQ(row->note(), "按索引逐节对齐比前 2 节（模板 2 节 / 产物 2 节），容差 ±20 twips");
    } else {
      EXPECT_EQ(row->note(), "按索引逐节对齐比前 2 节（模板 2 节 / 产物 2 节），容差 ±20 twips；"
                             "超差节 1（1 节）：节1 模板 1440/1800/1440/1800 vs 产物 1440/1800/1440/1821");
    }
  }
  // A template without any w:pgMar gives no expectation, whatever the product holds.
  auto bare = docx("bare.docx", body_run(5, 24) + sect(""));
  LayoutReport na = judge(tpl, bare, Json::object());
  const LayoutItem* row = find_row(na, "页边距(top/right/bottom/left)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_EQ(row->note(), "模板无 sectPr/pgMar——无期望值，不判");
}

TEST_F(LayoutJudge, MarginsOfAProductWithoutSectionsFail) {
  std::string body;
  for (int i = 0; i < 3; ++i) body += sect_break("内容" + std::to_string(i), sect(A4));
  auto tpl = docx("t.docx", body + body_run(5, 24) + sect(A4));
  auto prod = docx("p.docx", body_run(5, 24));
  LayoutReport report = judge(prod, tpl, Json::object());
  const LayoutItem* row = find_row(report, "页边距(top/right/bottom/left)");
  EXPECT_EQ(row->verdict(), "FAIL");
  EXPECT_EQ(row->actual(), "无 sectPr/pgMar");
  EXPECT_EQ(row->note(),
            "按索引逐节对齐比前 0 节（模板 4 节 / 产物 0 节），容差 ±20 twips；两侧节数不同（4 vs 0）："
            "角色识别失败（只在 0 个模板节上认出可比角色） → 退回逐节索引口径；"
            "多出的节没有同序号可比，节骨架本身是信息项（见「分节数(sectPr)」），此处只比对齐得到的节；"
            "产物没有任何 sectPr → 拿不到 pgMar，判 FAIL");
}

TEST_F(LayoutJudge, MarginsPairedByRoleWhenTheCountsDiffer) {
  const std::string cover = "1417/1701/1134/1701";
  auto tpl = docx("t.docx", sect_break("某某大学本科毕业论文", sect(cover)) + sect_break("摘要", sect(A4)) +
                                sect_break("目录", sect(A4)) + head("第1章 绪论", 0) + body_run(5, 24) + sect(A4));
  auto prod = docx("p.docx", sect_break("某某大学本科毕业论文", sect(cover)) + sect_break("原创性声明", sect(cover)) +
                                 sect_break("摘要", sect(A4)) + sect_break("目录", sect(A4)) + head("第1章 绪论", 0) +
                                 body_run(5, 24) + sect(A4));
  LayoutReport report = judge(prod, tpl, Json::object());
  const LayoutItem* row = find_row(report, "页边距(top/right/bottom/left)");
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), "4 节：1417/1701/1134/1701；1440/1800/1440/1800 ×3");
  EXPECT_EQ(row->note(),
            "两侧节数不同（4 vs 5）→ 按角色配对，容差 ±20 twips；配对（产物节→模板节）：节0(封面)→模板节0(封面)、"
            "节1(声明)→模板节0(封面)、节2(摘要)→模板节1(摘要)、节3(目录)→模板节2(目录)、节4(正文)→模板节3(正文)");
}

// --- sections and columns ---

TEST_F(LayoutJudge, SectionCountJudgedOnlyAgainstASingleSectionTemplate) {
  auto single = docx("single.docx", body_run(5, 24) + sect(A4));
  auto three = docx("three.docx", sect_break("甲", sect(A4)) + sect_break("乙", sect(A4)) + body_run(5, 24) + sect(A4));
  LayoutReport pass = judge(single, single, Json::object(), three);
  const LayoutItem* row = find_row(pass, "分节数(sectPr)");
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), 1);
  EXPECT_EQ(row->note(), "模板单节（无 cols/pgMar/pgSz/页码体系变化点）→ 产物必须 1 节（VLI-0034 A5：单节模板一律不切，多切=发明结构）；"
                         "源=3 模板=1 产物=1");
  LayoutReport split = judge(three, single, Json::object());
  EXPECT_EQ(find_row(split, "分节数(sectPr)")->verdict(), "FAIL");
  EXPECT_EQ(find_row(split, "分节数(sectPr)")->actual(), 3);
  LayoutReport info = judge(single, three, Json::object());
  row = find_row(info, "分节数(sectPr)");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_EQ(row->note().rfind("信息项，不参与打分：源=?（未提供源文档） 模板=3 产物=1；", 0), 0u);
}

TEST_F(LayoutJudge, BodyColumnsCompareTheBodySectionOfEachSide) {
  auto tpl = docx("t.docx", sect_break("封面", sect(A4)) + sect_break("摘要", sect(A4)) + body_run(6, 24) +
                                sect_break("正文末段", sect(A4, 2)) + sect_break("附言", sect(A4)));
  auto prod = docx("p.docx", sect_break("封面", sect(A4)) + body_run(6, 24) + sect(A4, 2));
  LayoutReport report = judge(prod, tpl, Json::object());
  const LayoutItem* row = find_row(report, "正文分栏数");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->verdict(), "PASS");
  EXPECT_EQ(row->expected(), "2");
  EXPECT_NE(row->note().find("；节数不同（4 vs 2）→ 取末节对比；正文节一致（前序节不同不影响正文分栏）"),
            std::string::npos)
      << row->note();
  EXPECT_EQ(row->note().rfind("逐节 cols/@w:num：模板 [1,1,2,1]（4 节） 产物 [1,2]（2 节）；", 0), 0u) << row->note();

  auto bare = docx("bare.docx", body_run(5, 24));
  LayoutReport na = judge(prod, bare, Json::object());
  row = find_row(na, "正文分栏数");
  EXPECT_EQ(row->verdict(), "N-A");
  EXPECT_EQ(row->actual(), "2");
  EXPECT_EQ(row->note().rfind("模板没有任何 w:sectPr → 无期望值；逐节 cols/@w:num：模板 []（0 节）", 0), 0u);
  EXPECT_EQ(find_row(na, "分节数(sectPr)")->verdict(), "N-A");
}

// Without a spec the template's own is compiled; a given empty map is used
// as it is.
TEST_F(LayoutJudge, SpecCompiledFromTheTemplateOnlyWhenNoneIsGiven) {
  auto tpl = docx("t.docx", head("第1章 绪论", 0) + body_run(8, 24) + head("第2章 方法", 0) + body_run(8, 24) + sect(A4));
  LayoutReport compiled = evaluate_layout_fidelity(tpl, tpl);
  LayoutReport given = judge(tpl, tpl, Json::object());
  EXPECT_EQ(compiled.failed(), 0);
  EXPECT_EQ(find_row(given, "正文主字号(pt)")->note(), "模板 spec 无 body.font_size_pt");
  // The template is read before anything is compiled from it.
  EXPECT_THROW((void)evaluate_layout_fidelity(tpl, dir.path() / "missing.docx"), FileNotFoundError);
}

// --- the TOC field ---

TEST_F(LayoutJudge, TocFieldIsMigratedNeverGenerated) {
  const std::string toc = R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> TOC \o "1-3" \h </w:instrText></w:r>)"
                          R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>目录</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)";
  const std::string lower = R"(<w:p><w:fldSimple w:instr=" toc \o "><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>)";
  auto with = docx("with.docx", toc + body_run(5, 24));
  auto without = docx("without.docx", lower + body_run(5, 24));
  struct Case {
    std::filesystem::path prod;
    std::optional<std::filesystem::path> src;
    std::string_view verdict;
    Json expected;
    std::string actual;
  };
  const std::vector<Case> cases = {
      {with, with, "PASS", "存在（源文档有 1 处，须迁移）", "存在（1 处）"},
      {without, with, "FAIL", "存在（源文档有 1 处，须迁移）", "未找到"},
      {without, without, "PASS", "0 个（源无目录域，不许生成）", "未找到"},
      {with, without, "FAIL", "0 个（源无目录域，不许生成）", "存在（1 处）"},
      {with, std::nullopt, "N-A", nullptr, "存在（1 处）"},
  };
  for (const auto& c : cases) {
    LayoutReport report = judge(c.prod, with, Json::object(), c.src);
    const LayoutItem* row = find_row(report, "目录域(TOC)");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->verdict(), c.verdict);
    EXPECT_EQ(row->expected(), c.expected);
    EXPECT_EQ(row->actual(), c.actual);
  }
  LayoutReport lost = judge(without, without, Json::object(), with);
  const LayoutItem* row = find_row(lost, "目录域(TOC)");
  EXPECT_EQ(row->note(), R"(迁移语义：源文档有目录域（首条 TOC \o "1-3" \h），产物缺目录域 → 必须 FAIL)");
}

// --- headers and footers ---

constexpr std::string_view REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A header or footer part whose one paragraph holds `inner`.
std::string hf_part(std::string_view root, std::string_view inner) {
  return "<w:" + std::string(root) + " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         "<w:p>" + std::string(inner) + "</w:p></w:" + std::string(root) + ">";
}
// A PAGE field whose run carries a size in half-points.
std::string page_field(int half_points) {
  return "<w:fldSimple w:instr=\" PAGE \"><w:r><w:rPr><w:sz w:val=\"" + std::to_string(half_points) +
         "\"/></w:rPr><w:t>1</w:t></w:r></w:fldSimple>";
}
std::string text_run(std::string_view text, int half_points) {
  return "<w:r><w:rPr><w:sz w:val=\"" + std::to_string(half_points) + "\"/></w:rPr><w:t>" + std::string(text) +
         "</w:t></w:r>";
}

struct Furniture {
  std::string header;  // inner XML of the header paragraph; no part when empty
  std::string footer;
  bool referenced = true;  // whether the body's section names the parts
};

class LayoutJudgeFurniture : public LayoutJudge {
 protected:
  std::filesystem::path hf_docx(const std::string& name, const Furniture& f) {
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"" + std::string(REL_NS) + "/styles\" Target=\"styles.xml\"/>";
    std::string refs;
    vornel::testing::Parts extra;
    if (!f.header.empty()) {
      rels += "<Relationship Id=\"rIdH\" Type=\"" + std::string(REL_NS) + "/header\" Target=\"header1.xml\"/>";
      refs += R"(<w:headerReference w:type="default" r:id="rIdH"/>)";
      extra.emplace_back("word/header1.xml", hf_part("hdr", f.header));
    }
    if (!f.footer.empty()) {
      rels += "<Relationship Id=\"rIdF\" Type=\"" + std::string(REL_NS) + "/footer\" Target=\"footer1.xml\"/>";
      refs += R"(<w:footerReference w:type="default" r:id="rIdF"/>)";
      extra.emplace_back("word/footer1.xml", hf_part("ftr", f.footer));
    }
    extra.emplace_back("word/_rels/document.xml.rels", rels + "</Relationships>");
    return docx(name, body_run(5, 24) + "<w:sectPr>" + (f.referenced ? refs : "") + "</w:sectPr>", "", extra);
  }
};

TEST_F(LayoutJudgeFurniture, FooterPageNumberJudgedByItsPageParagraph) {
  auto tpl = hf_docx("t.docx", {"", page_field(18)});
  auto same = hf_docx("p1.docx", {"", page_field(18)});
  LayoutReport report = judge(same, tpl, Json::object());
  EXPECT_EQ(names_in(report, CATEGORY_HF), (std::vector<std::string>{"页脚引用(footerReference)", "页码域(PAGE)",
                                                                     "页眉字号(pt)", "页脚页码字号(pt)"}));
  const LayoutItem* refs = find_row(report, "页脚引用(footerReference)");
  EXPECT_EQ(refs->verdict(), "PASS");
  EXPECT_EQ(refs->actual(), "1/1 节（1 处），含 PAGE 域");
  const LayoutItem* page = find_row(report, "页码域(PAGE)");
  EXPECT_EQ(page->verdict(), "PASS");
  EXPECT_EQ(page->expected(), "存在（模板页码在页脚）");
  EXPECT_EQ(page->actual(), "页脚");
  const LayoutItem* hdr = find_row(report, "页眉字号(pt)");
  EXPECT_EQ(hdr->verdict(), "N-A");
  EXPECT_EQ(hdr->actual(), "无该部件");
  const LayoutItem* size = find_row(report, "页脚页码字号(pt)");
  EXPECT_EQ(size->verdict(), "PASS");
  EXPECT_EQ(size->expected(), 9.0);
  EXPECT_EQ(size->note(), "期望取模板页脚 PAGE 段落有效字号 1/1（出处：PAGE run 1）；产物 1/1（出处：PAGE run 1）；容差 ±0.1 "
                          "pt；口径：页脚 PAGE 段落有效字号（样式链），页脚文字字号不参与（VLI-0064）");

  auto bigger = hf_docx("p2.docx", {"", page_field(21)});
  LayoutReport fail = judge(bigger, tpl, Json::object());
  EXPECT_EQ(find_row(fail, "页脚页码字号(pt)")->verdict(), "FAIL");

  auto none = hf_docx("p3.docx", {"", ""});
  LayoutReport lost = judge(none, tpl, Json::object());
  EXPECT_EQ(find_row(lost, "页脚引用(footerReference)")->verdict(), "FAIL");
  EXPECT_EQ(find_row(lost, "页脚引用(footerReference)")->actual(), "0/1 节（0 处），无 PAGE 域");
  EXPECT_EQ(find_row(lost, "页码域(PAGE)")->verdict(), "FAIL");
  EXPECT_EQ(find_row(lost, "页脚页码字号(pt)")->actual(), "无页脚部件");
}

TEST_F(LayoutJudgeFurniture, PageFieldInEitherSlotAndFromTheSpec) {
  auto tpl_header = hf_docx("t.docx", {page_field(18), ""});
  auto prod_footer = hf_docx("p.docx", {"", page_field(18)});
  LayoutReport report = judge(prod_footer, tpl_header, Json::object());
  const LayoutItem* page = find_row(report, "页码域(PAGE)");
  EXPECT_EQ(page->verdict(), "PASS");
  EXPECT_EQ(page->expected(), "存在（模板页码在页眉）");
  EXPECT_EQ(find_row(report, "页眉字号(pt)")->actual(), "无页眉部件");
  EXPECT_EQ(find_row(report, "页脚引用(footerReference)")->note(), "模板无页脚部件 → 无期望值，不判页脚引用（VLI-0012 A2）");

  auto tpl_none = hf_docx("t2.docx", {"", ""});
  Json structure = {{"header_footer_parts", Json::array({{{"paragraphs", Json::array({{{"run_sig", {" {page} "}}}})}}})}};
  LayoutReport declared = judge(prod_footer, tpl_none, spec_of({}, structure));
  page = find_row(declared, "页码域(PAGE)");
  EXPECT_EQ(page->verdict(), "PASS");
  EXPECT_EQ(page->expected(), "存在（spec 声明 PAGE 域）");
  LayoutReport silent = judge(prod_footer, tpl_none, Json::object());
  EXPECT_EQ(find_row(silent, "页码域(PAGE)")->verdict(), "N-A");
}

TEST_F(LayoutJudgeFurniture, TemplateHeaderTextIsNeverAnExpectation) {
  auto tpl = hf_docx("t.docx", {text_run("某某大学本科毕业论文", 28), page_field(18)});
  auto prod = hf_docx("p.docx", {text_run("论文题目", 21), page_field(18)});
  LayoutReport report = judge(prod, tpl, Json::object());
  const LayoutItem* hdr = find_row(report, "页眉字号(pt)");
  EXPECT_EQ(hdr->verdict(), "N-A");
  EXPECT_EQ(hdr->actual(), 10.5);
  EXPECT_EQ(hdr->note(), "模板页眉无 PAGE 域（仅文字：某某大学本科毕业论文）（页眉 w:sz 众数 14.0pt，属模板文字） → 按 " +
                             _HEADER_REDLINE + "，页眉文字字号不迁，没有可继承的基准（缺「模板页眉 PAGE 段落」这类证据）");
}

// Parts no section references are leftovers of editing: they give no
// expectation, whatever their member names say.
TEST_F(LayoutJudgeFurniture, UnreferencedPartsAreNoFooters) {
  Furniture stray{"", page_field(18)};
  stray.referenced = false;
  auto tpl = hf_docx("t.docx", stray);
  auto prod = hf_docx("p.docx", {"", ""});
  LayoutReport report = judge(prod, tpl, Json::object());
  EXPECT_EQ(find_row(report, "页脚引用(footerReference)")->verdict(), "N-A");
  EXPECT_EQ(find_row(report, "页码域(PAGE)")->verdict(), "N-A");
}

// --- caption binding ---

const std::string PICTURE = "<w:r><w:drawing/></w:r>";
const std::string TABLE = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>单元格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";

std::string picture(std::string_view keep = "<w:keepNext/>") {
  return "<w:p><w:pPr>" + std::string(keep) + "</w:pPr>" + PICTURE + "</w:p>";
}

TEST_F(LayoutJudge, CaptionsBoundByPositionAndKeepWithNext) {
  auto tpl = docx("t.docx", body_run(5, 24));
  auto empty = docx("none.docx", body_run(5, 24));
  LayoutReport none = judge(empty, tpl, Json::object());
  const LayoutItem* fig = find_row(none, "图题绑定");
  EXPECT_EQ(fig->verdict(), "N-A");
  EXPECT_TRUE(fig->expected().is_null());
  EXPECT_EQ(fig->actual(), "PASS 0 / FAIL 0 / N-A 0（图题 0 个）");
  EXPECT_EQ(fig->note(), "口径：对象位置定方向（题前图 / 题后表）；无可判定题注：流内图题为 0");
  EXPECT_EQ(find_row(none, "表题绑定")->actual(), "PASS 0 / FAIL 0 / N-A 0（表题 0 个）");

  auto bound = docx("bound.docx", picture() + para("图1 系统结构") + para("") + para("图2 其他") +
                                      para("表1 参数", "<w:keepNext/>") + TABLE + body_run(5, 24));
  LayoutReport ok = judge(bound, tpl, Json::object());
  fig = find_row(ok, "图题绑定");
  EXPECT_EQ(fig->verdict(), "PASS");
  EXPECT_EQ(fig->expected(), "图段带 keepNext 且图紧邻题前");
  EXPECT_EQ(fig->actual(), "PASS 1 / FAIL 0 / N-A 1（图题 2 个）");
  EXPECT_EQ(fig->note(), "口径：对象位置定方向（题前图 / 题后表）；N-A 原因：空段 1");
  EXPECT_EQ(find_row(ok, "表题绑定")->verdict(), "PASS");

  // Keep-with-next written as off does not bind, on the picture or the caption.
  auto off = docx("off.docx", picture(R"(<w:keepNext w:val="0"/>)") + para("图1 系统结构") +
                                  para("表1 参数", R"(<w:keepNext w:val="false"/>)") + TABLE + body_run(5, 24));
  LayoutReport fail = judge(off, tpl, Json::object());
  fig = find_row(fail, "图题绑定");
  EXPECT_EQ(fig->verdict(), "FAIL");
  EXPECT_EQ(fig->note(), "口径：对象位置定方向（题前图 / 题后表）；FAIL 例=图1 系统结构");
  EXPECT_EQ(find_row(fail, "表题绑定")->verdict(), "FAIL");
}

// --- real documents ---

// Every real document judged against itself (as product, template and
// source): a full report with every category, or a typed error for a
// package that cannot be read.
TEST(LayoutJudgeCorpus, RealDocumentsGiveAReportOrATypedError) {
  const auto documents = vornel::testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  int judged = 0;
  for (const auto& doc : documents) {
    try {
      EvaluateOptions options;
      options.spec = SpecInput(Json::object());
      options.source = doc;
      LayoutReport report = evaluate_layout_fidelity(doc, doc, options);
      ++judged;
      for (std::string_view cat : {CATEGORY_TITLES, CATEGORY_BODY, CATEGORY_MARGIN, CATEGORY_TOC, CATEGORY_HF,
                                   CATEGORY_CAPTION, CATEGORY_SECTION}) {
        EXPECT_FALSE(names_in(report, cat).empty()) << doc << " " << cat;
      }
      // A document is its own source: the TOC field is always carried over.
      const LayoutItem* toc = find_row(report, "目录域(TOC)");
      ASSERT_NE(toc, nullptr) << doc;
      EXPECT_EQ(toc->verdict(), "PASS") << doc;
    } catch (const base::zip::ZipError&) {
    } catch (const base::xml::ParseError&) {
    } catch (const std::invalid_argument&) {
    }
  }
  EXPECT_GT(judged, 0);
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
