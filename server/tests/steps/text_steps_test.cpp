#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/steps/base.hpp"
#include "vornel/steps/gov_doc.hpp"
#include "vornel/steps/tech_doc.hpp"

namespace vornel::steps {
namespace {

using testing::document_xml;
using testing::para;
using OJson = base::OJson;

const std::string FTR = R"(<w:footerReference w:type="default" r:id="rId9"/>)";
std::string brk(const std::string& text, const std::string& refs = "") { return para(text, "<w:sectPr>" + refs + "</w:sectPr>"); }

class TextSteps : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& body) {
    return testing::make_docx(dir_.path() / "d.docx", {{"word/document.xml", document_xml(body)},
                                                       {"word/footer1.xml", "<w:ftr/>"},
                                                       {"word/_rels/footer1.xml.rels", "<Relationships/>"}});
  }
  ::base::files::TempDir dir_;
};

TEST_F(TextSteps, page_numbers_follow_the_first_chapter) {
  const auto path = write(brk("封 面", FTR) + para("目录") + para("1 绪论 ……… 3") + brk("") + para("1 绪论") + brk("") +
                          para("2 方法") + "<w:sectPr>" + FTR + "</w:sectPr>");
  const OJson spec = {{"footer_format", {{"page_number_format", "第{PAGE}页"}, {"alignment", "center"}}},
                      {"body", {{"font_ascii", "Arial"}, {"font_east", "宋体"}}}};
  const auto plan = base::PageNumberStep().run(path, spec);
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0]["action"], "add_page_number");
  EXPECT_EQ(plan[0]["params"]["footer_path"], "word/footer1.xml");
  EXPECT_EQ(plan[0]["params"]["format"], "第{PAGE}页");
  EXPECT_EQ(plan[0]["params"]["font_eastAsia"], "宋体");
  EXPECT_EQ(plan[0]["params"]["font_size"], "18");
  // 封面 is a heading of the thesis pattern, but it ends section 0 itself, so
  // section 0 is not governed; the contents line ending in a page number is
  // no heading. Governed sections without a footer get one.
  EXPECT_EQ(plan[1], OJson({{"action", "clear_section_footers"}, {"params", {{"section_index", 0}}}}));
  EXPECT_EQ(plan[2], OJson({{"action", "add_footer_reference"}, {"params", {{"section_index", 1}}}}));
  EXPECT_EQ(plan[3], OJson({{"action", "add_footer_reference"}, {"params", {{"section_index", 2}}}}));
}

TEST_F(TextSteps, header_texts_per_section) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"1 绪论", "绪论"}, {"1.1 研究背景", "1.1研究背景"}, {"第一章 绪论", "第一章绪论"},
              {"１绪论", "绪论"},                    {"2024年工作总结", "2024年工作总结"}};
  for (const auto& r : rows) EXPECT_EQ(base::default_normalizer(r.in), r.out) << r.in;

  const auto path = write(para("摘 要") + brk("") + para("1 绪论：研究背景与意义") + brk("") + brk("") +
                          para("2 一个非常非常非常非常长的标题没有任何标点符号在里面") + "<w:sectPr/>");
  const auto plan = base::HeaderTextStep(base::THESIS_H1, {"摘要"}).run(path, OJson::object());
  ASSERT_EQ(plan.size(), 1u);
  const OJson& p = plan[0]["params"];
  EXPECT_EQ(plan[0]["action"], "create_section_headers");
  EXPECT_EQ(p["font_eastAsia"], "宋体");
  ASSERT_EQ(p["section_headers"].size(), 3u);
  EXPECT_EQ(p["section_headers"][0], OJson({{"sectpr_index", 1}, {"default_text", "绪论"}, {"even_text", nullptr}}));
  EXPECT_EQ(p["section_headers"][1]["default_text"], "绪论");
  EXPECT_EQ(p["section_headers"][2]["default_text"], "一个非常非常非常非常长的标");  // 15 characters, then the number goes
  EXPECT_TRUE(base::HeaderTextStep(base::GOV_H1).run(path, OJson::object()).empty());
}

TEST_F(TextSteps, footer_link_keeps_the_headers_of_chapter_sections) {
  const auto path = write(brk("某某大学") + para("1 绪论") + brk("") + "<w:sectPr/>");
  const auto plan = base::FooterLinkStep().run(path, OJson::object());
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0]["params"]["section_index"], 0);
}

TEST_F(TextSteps, tool_compositions) {
  EXPECT_EQ(gov_doc::layout_record("letter")["h1"]["font_size_pt"], 16);
  EXPECT_EQ(gov_doc::layout_record("unknown")["h1"]["font_size_pt"], 22);
  EXPECT_EQ(gov_doc::layout_record()["red_header"], OJson({{"org_name", ""}, {"doc_number", ""}}));
  EXPECT_EQ(tech_doc::layout_record("changelog")["h1"]["font_size_pt"], 14);
  EXPECT_EQ(tech_doc::layout_record("other")["h1"]["font_size_pt"], 18);
  EXPECT_EQ(gov_doc::layout_steps().size(), 7u);
  EXPECT_EQ(tech_doc::layout_steps().size(), 8u);
  // Both lists run over a real document and give one plan.
  const auto path = write(para("一、总体要求") + brk("") + para("二、工作安排") + "<w:sectPr/>");
  const OJson gov = base::Reconciler(gov_doc::layout_steps()).reconcile(path, gov_doc::layout_record("notice", "某局", "某发〔2024〕1号"));
  ASSERT_TRUE(gov.is_array());
  bool header_texts = false;
  for (const auto& e : gov) header_texts = header_texts || e["action"] == "create_section_headers";
  EXPECT_TRUE(header_texts) << gov.dump();
  const OJson tech = base::Reconciler(tech_doc::layout_steps()).reconcile(path, tech_doc::layout_record());
  EXPECT_TRUE(tech.is_array());
}

}  // namespace
}  // namespace vornel::steps

#include <cstdlib>

#include "vornel/engine/writer.hpp"

namespace vornel::steps {
namespace {

// Each tool's step list plans over a real document, the driver applies the
// plan to a copy, and LibreOffice opens the product.
TEST(StepListsOnCorpus, gov_and_tech_plans_apply_and_open) {
  const auto corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the sample corpus is not beside the project";
  const auto src = corpus / "2-thesis-templates/CoolTowel+XMU_ThesisTemplate/厦门大学本科生毕业论文模板（2019）.docx";
  ::base::files::TempDir dir;
  std::vector<std::filesystem::path> products;
  int n = 0;
  for (const auto& [steps, record] : {std::make_pair(gov_doc::layout_steps(), gov_doc::layout_record("notice", "某局", "某发〔2024〕1号")),
                                      std::make_pair(tech_doc::layout_steps(), tech_doc::layout_record("spec"))}) {
    const auto copy = dir.path() / ("p" + std::to_string(++n) + ".docx");
    std::filesystem::copy_file(src, copy);
    OJson plan = base::Reconciler(steps).reconcile(copy, record);
    ASSERT_TRUE(plan.is_array());
    EXPECT_FALSE(plan.empty());
    const auto lines = engine::writer::apply_fixes(plan, copy);
    EXPECT_EQ(lines.size(), plan.size());
    products.push_back(copy);
  }
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return;
  std::string cmd = "cd '" + dir.path().string() + "' && timeout 300 soffice -env:UserInstallation=file://" +
                    (dir.path() / "profile").string() + " --headless --convert-to pdf --outdir out p1.docx p2.docx >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "p1.pdf"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "p2.pdf"));
}

}  // namespace
}  // namespace vornel::steps
