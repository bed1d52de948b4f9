#include "vornel/steps/base.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::steps::base {
namespace {

// A step that returns fixed entries, or fails.
class Fixed : public PipelineStep {
 public:
  explicit Fixed(std::vector<OJson> entries, bool fail = false) : entries_(std::move(entries)), fail_(fail) {}
  std::vector<OJson> run(const fs::path&, const OJson&) const override {
    if (fail_) throw std::runtime_error("part missing");
    return entries_;
  }

 private:
  std::vector<OJson> entries_;
  bool fail_;
};

OJson entry(const char* action) { return OJson{{"action", action}, {"params", OJson::object()}}; }

TEST(StepsBase, reconciler_joins_entries_in_step_order) {
  EXPECT_EQ(Reconciler({}).reconcile("x.docx", OJson::object()), OJson::array());
  const Reconciler r({std::make_shared<Fixed>(std::vector<OJson>{entry("a"), entry("b")}),
                      std::make_shared<Fixed>(std::vector<OJson>{}),
                      std::make_shared<Fixed>(std::vector<OJson>{entry("c")})});
  OJson first = r.reconcile("x.docx", OJson::object());
  EXPECT_EQ(first.dump(), R"([{"action":"a","params":{}},{"action":"b","params":{}},{"action":"c","params":{}}])");
  first[0]["params"]["k"] = 1;
  EXPECT_EQ(r.reconcile("x.docx", OJson::object())[0]["params"], OJson::object());
  const Reconciler failing({std::make_shared<Fixed>(std::vector<OJson>{entry("a")}),
                            std::make_shared<Fixed>(std::vector<OJson>{}, true)});
  EXPECT_THROW((void)failing.reconcile("x.docx", OJson::object()), std::runtime_error);
}

TEST(StepsBase, heading_patterns) {
  const ::base::regex::Regex thesis{std::string(THESIS_H1)};
  for (const char* yes : {"摘 要", "ABSTRACT", "1绪论", "参考 文献", "附录A"}) EXPECT_TRUE(thesis.match(yes)) << yes;
  for (const char* no : {"1 绪论", "Abstract", "正文"}) EXPECT_FALSE(thesis.match(no)) << no;
  EXPECT_TRUE(::base::regex::Regex(std::string(GOV_H1)).match("三、工作安排"));
  EXPECT_FALSE(::base::regex::Regex(std::string(GOV_H1)).match("（三）工作安排"));
  const ::base::regex::Regex tech{std::string(TECH_H1)};
  for (const char* yes : {"## Usage", "1. Install", "Overview"}) EXPECT_TRUE(tech.match(yes)) << yes;
  EXPECT_FALSE(tech.match("install"));
}

std::string dump(const std::vector<OJson>& entries) {
  std::string out;
  for (const auto& e : entries) out += e.dump() + "\n";
  return out;
}

TEST(StepsBase, shared_steps_plan_from_the_document) {
  ::base::files::TempDir dir;
  const std::string styles = testing::styles_xml(
      "<w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>");
  const std::string body = testing::para("a") +
                           "<w:p><w:pPr><w:sectPr><w:type w:val=\"nextPage\"/></w:sectPr></w:pPr></w:p>" +
                           "<w:p><w:pPr><w:sectPr><w:type w:val=\"continuous\"/></w:sectPr></w:pPr></w:p>" +
                           "<w:sectPr><w:type/></w:sectPr>";
  const fs::path doc = testing::make_docx(dir.path() / "a.docx", {{"word/document.xml", testing::document_xml(body)},
                                                                  {"word/styles.xml", styles},
                                                                  {"word/header2.xml", "<x/>"},
                                                                  {"word/_rels/header2.xml.rels", "<x/>"}});
  const OJson spec = {{"h1", {{"font_east", "黑体"}, {"bold", nullptr}}},
                      {"h2", {{"font_east", "黑体"}}},
                      {"body", {{"font_size_pt", 10.5}, {"bold", true}}}};
  EXPECT_EQ(dump(StyleStep().run(doc, spec)),
            "{\"action\":\"set_style\",\"params\":{\"style_id\":\"Heading1\",\"font_eastAsia\":\"黑体\",\"bold\":null}}\n"
            "{\"action\":\"set_style\",\"params\":{\"style_id\":\"a\",\"font_size_pt\":10.5}}\n");
  EXPECT_EQ(dump(SectionBreakStep().run(doc, OJson::object())),
            "{\"action\":\"set_sectpr_type\",\"params\":{\"section_index\":1,\"val\":\"nextPage\"}}\n"
            "{\"action\":\"set_sectpr_type\",\"params\":{\"section_index\":2,\"val\":\"nextPage\"}}\n");
  EXPECT_EQ(dump(HeaderFontStep().run(doc, OJson::object())),
            "{\"action\":\"set_header_font\",\"params\":{\"header_path\":\"word/header2.xml\",\"font_ascii\":\"Times New "
            "Roman\",\"font_eastAsia\":\"宋体\",\"font_size\":\"18\"}}\n");
  EXPECT_THROW((void)HeaderFontStep().run(doc, OJson{{"body", nullptr}}), std::invalid_argument);
  EXPECT_EQ(FooterLinkStep().run(doc, OJson::object()).size(), 2u);
  const fs::path one = testing::make_docx(dir.path() / "b.docx", {{"word/document.xml", testing::document_xml("<w:sectPr/>")}});
  EXPECT_EQ(FooterLinkStep().run(one, OJson::object()).size(), 1u);
}

}  // namespace
}  // namespace vornel::steps::base

#include "vornel/steps/gov_doc.hpp"

namespace vornel::steps::gov_doc {
namespace {

TEST(StepsGovDoc, page_numbers_and_red_header) {
  ::base::files::TempDir dir;
  const fs::path doc = testing::make_docx(dir.path() / "g.docx", {{"word/footer1.xml", "<x/>"},
                                                                  {"word/_rels/footer1.xml.rels", "<x/>"},
                                                                  {"word/footer2.xml", "<x/>"}});
  const auto pages = CenteredPageNumStep().run(doc, OJson{{"footer_format", {{"alignment", "right"}}}});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]["params"].dump(),
            R"({"footer_path":"word/footer1.xml","format":"— {PAGE} —","alignment":"center","font_eastAsia":"仿宋","font_ascii":"仿宋","font_size":"16"})");
  EXPECT_TRUE(RedHeaderStep().run(doc, OJson::object()).empty());
  const auto red = RedHeaderStep().run(doc, OJson{{"red_header", {{"org_name", "机关"}}}, {"body", {{"font_east", "黑体"}}}});
  ASSERT_EQ(red.size(), 1u);
  EXPECT_EQ(red[0]["params"]["doc_number"], "");
  EXPECT_EQ(red[0]["params"]["font_eastAsia"], "黑体");
  EXPECT_FALSE(red[0]["params"].contains("font_substituted_from"));
}

}  // namespace
}  // namespace vornel::steps::gov_doc

#include "vornel/steps/tech_doc.hpp"

namespace vornel::steps::tech_doc {
namespace {

TEST(StepsTechDoc, code_blocks_and_toc_place) {
  ::base::files::TempDir dir;
  const std::string body = testing::para("说明") + "<w:tbl/>" + testing::para("目 录") + testing::para("第一章") +
                           "<w:p/>" + testing::para("    int x = 1;") +
                           "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Consolas\"/></w:rPr><w:t>y</w:t></w:r></w:p>";
  const fs::path doc = testing::make_docx(dir.path() / "t.docx", {{"word/document.xml", testing::document_xml(body)}});
  const auto code = CodeBlockStep().run(doc, OJson::object());
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0]["params"]["paragraph_indices"], OJson({4, 5}));
  EXPECT_EQ(TocStep().run(doc, OJson::object())[0]["params"]["after_paragraph_index"], 2);
  const fs::path plain = testing::make_docx(dir.path() / "p.docx", {{"word/document.xml", testing::document_xml(testing::para("x"))}});
  EXPECT_TRUE(CodeBlockStep().run(plain, OJson::object()).empty());
  EXPECT_TRUE(TocStep().run(plain, OJson::object())[0]["params"]["after_paragraph_index"].is_null());
}

}  // namespace
}  // namespace vornel::steps::tech_doc
