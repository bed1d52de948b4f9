#include "vornel/validation/layout_fidelity.hpp"

#include <gtest/gtest.h>

namespace vornel::validation::layout_fidelity {
namespace {

LayoutItem row(std::string verdict, std::string note = {}) {
  return LayoutItem("项", nullptr, nullptr, std::move(verdict), std::string(CATEGORY_BODY), std::move(note));
}

TEST(LayoutReportFigures, CountsScoreAndExitCodeFollowTheRows) {
  struct Case {
    std::vector<std::string> verdicts;
    std::int64_t passed, failed, na, judged;
    double score;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, 0, 0.0, 0},
      {{"N-A", "N-A"}, 0, 0, 2, 0, 0.0, 0},
      {{"PASS", "PASS", "FAIL", "N-A"}, 2, 1, 1, 3, 0.6667, 1},
      {{"PASS", "PASS"}, 2, 0, 0, 2, 1.0, 0},
      // A verdict outside the vocabulary counts as judged but neither way.
      {{"PASS", "NA"}, 1, 0, 0, 2, 0.5, 0},
  };
  for (const auto& c : cases) {
    LayoutReport report{"p.docx", "t.docx", {}, std::nullopt};
    for (const auto& v : c.verdicts) report.items.push_back(row(v));
    EXPECT_EQ(report.passed(), c.passed);
    EXPECT_EQ(report.failed(), c.failed);
    EXPECT_EQ(report.not_applicable(), c.na);
    EXPECT_EQ(report.total(), static_cast<std::int64_t>(c.verdicts.size()));
    EXPECT_EQ(report.judged(), c.judged);
    EXPECT_DOUBLE_EQ(report.score(), c.score);
    EXPECT_EQ(report.exit_code(), c.exit_code);
    Json figures = score_items(report.items);
    EXPECT_EQ(figures.dump(), Json({{"passed", c.passed},
                                    {"failed", c.failed},
                                    {"not_applicable", c.na},
                                    {"total", static_cast<std::int64_t>(c.verdicts.size())},
                                    {"judged", c.judged},
                                    {"score", c.score}})
                                  .dump());
  }
}

TEST(LayoutReportFigures, ScoreRoundsHalfToEvenAndTracksAppends) {
  LayoutReport report{"p", "t", {}, std::nullopt};
  report.items.push_back(row("PASS"));
  for (int i = 0; i < 31; ++i) report.items.push_back(row("FAIL"));
  EXPECT_DOUBLE_EQ(report.score(), 0.0312);  // 1/32 = 0.03125
  report.items.clear();
  for (int i = 0; i < 3; ++i) report.items.push_back(row("PASS"));
  for (int i = 0; i < 29; ++i) report.items.push_back(row("FAIL"));
  EXPECT_DOUBLE_EQ(report.score(), 0.0938);  // 3/32 = 0.09375
  report.items.push_back(row("PASS"));
  EXPECT_EQ(report.total(), 33);
}

TEST(LayoutReportMaps, KeyOrderNoteAndSource) {
  LayoutItem plain("正文字号", 12.0, 10.5, "FAIL", std::string(CATEGORY_BODY));
  EXPECT_EQ(plain.as_dict().dump(),
            R"({"name":"正文字号","expected":12.0,"actual":10.5,"verdict":"FAIL","category":"正文"})");
  LayoutItem noted("x", nullptr, nullptr, "N-A", "", "模板无样本");
  EXPECT_EQ(noted.as_dict().dump(),
            R"({"name":"x","expected":null,"actual":null,"verdict":"N-A","category":"","note":"模板无样本"})");

  LayoutReport report{"/a/p.docx", "/a/t.docx", {}, std::nullopt};
  EXPECT_EQ(report.as_dict().dump(),
            R"({"product":"/a/p.docx","template":"/a/t.docx","source":null,"passed":0,"failed":0,)"
            R"("not_applicable":0,"total":0,"judged":0,"score":0.0,"exit_code":0,"items":[]})");
  report.source = "/a/s.docx";
  report.items.push_back(plain);
  Json map = report.as_dict();
  EXPECT_EQ(map["source"], "/a/s.docx");
  EXPECT_EQ(map["items"][0].dump(), plain.as_dict().dump());
}

TEST(LayoutReportTable, ShowRules) {
  EXPECT_EQ(_show(nullptr), "None");
  EXPECT_EQ(_show(Json::array()), "");
  EXPECT_EQ(_show(Json::object()), "{}");
  EXPECT_EQ(_show(Json::array({Json::array({12.0, 10.5}), 14.0})), "12.0 或 10.5 或 14.0");
  Json map = Json::object();
  map["top"] = 1440;
  map["font"] = "宋体";
  map["on"] = true;
  EXPECT_EQ(_show(map), "{top=1440, font=宋体, on=True}");
  EXPECT_EQ(_show(false), "False");
  EXPECT_EQ(_show("居中"), "居中");
}

TEST(LayoutReportTable, EmptyAndFilledReports) {
  LayoutReport empty{"C:\\out\\p.docx", "/tpl/t.docx", {}, std::string()};
  EXPECT_EQ(format_table(empty),
            "产物: p.docx\n模板: t.docx\n\n  （没有可机器核对的项——模板是散文式规范）");

  LayoutReport report{"p.docx", "t.docx", {}, std::string("/src/s.docx")};
  report.items.emplace_back("一级标题字号", 16.0, 16.0, "PASS", std::string(CATEGORY_TITLES));
  report.items.emplace_back("正文字号", 12.0, 10.5, "FAIL", std::string(CATEGORY_BODY));
  report.items.emplace_back("页边距", nullptr, nullptr, "N-A", std::string(CATEGORY_MARGIN), "模板无分节");
  report.items.emplace_back("目录域", true, true, "PASS", std::string(CATEGORY_TOC));
  EXPECT_EQ(format_table(report),
            "产物: p.docx\n模板: t.docx\n源文档: s.docx\n\n"
            "  [PASS] 一级标题字号  模板=16.0  产物=16.0\n"
            "  [FAIL] 正文字号    模板=12.0  产物=10.5\n"
            "  [N-A ] 页边距     模板=None  产物=None\n"
            "         \u2514 模板无分节\n"
            "  [PASS] 目录域     模板=True  产物=True\n"
            "\n2/3 通过（共 4 项，N-A 1 项，FAIL 1 项）  正确率=66.67%");
}

TEST(LayoutPatterns, PartNamesAndTocInstructions) {
  EXPECT_TRUE(is_header_part_name("word/header.xml"));
  EXPECT_TRUE(is_header_part_name("word/header12.xml"));
  EXPECT_FALSE(is_header_part_name("word/_rels/header1.xml.rels"));
  EXPECT_FALSE(is_header_part_name("word/Header1.xml"));
  EXPECT_FALSE(is_header_part_name("word/header1.xml\n"));
  EXPECT_TRUE(is_footer_part_name("word/footer3.xml"));
  EXPECT_FALSE(is_footer_part_name("word/header3.xml"));
  EXPECT_TRUE(is_toc_instruction(R"( TOC \o "1-3" \h \z \u )"));
  EXPECT_FALSE(is_toc_instruction(" toc \\o "));
  EXPECT_FALSE(is_toc_instruction(" PAGEREF _Toc123456 \\h "));
  EXPECT_EQ(W, "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}");
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
