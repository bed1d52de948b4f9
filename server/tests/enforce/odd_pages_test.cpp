#include "vornel/enforce/odd_pages.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/enforce/config.hpp"
#include "vornel/enforce/pdf_reader.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::enforce {
namespace {

using testing::document_xml;
using testing::para;
namespace fs = std::filesystem;

TEST(EnforceConfig, defaults) {
  config::EnforceConfig a("soffice", "in.docx", "out.docx"), b("soffice", "in.docx", "out.docx");
  a.odd_page_sections.push_back("摘要");
  EXPECT_TRUE(b.odd_page_sections.empty());
  EXPECT_EQ(b.pg_mar_top, "1418");
  EXPECT_EQ(b.pg_mar_footer, "567");
  EXPECT_EQ(b.body_pg_num_fmt, "decimal");
  EXPECT_FALSE(b.has_body_header_config());
  b.body_header_rId_odd = "rId1";
  EXPECT_FALSE(b.has_body_header_config());
  b.body_footer_rId = "rId2";
  EXPECT_TRUE(b.has_body_header_config());
}

TEST(EnforcePdfReader, headings_in_lines) {
  const std::tuple<const char*, const char*, bool> rows[] = {
      {"第1章绪论", "第1章 绪论", true}, {"目录", "目\u3000录", true},       {"结论与展望", "结论", false},
      {"见附录A", "附录", false},        {"附录A 程序清单", "附录A", true}, {"ABSTRACT", "Abstract", false},
      {"结论。", "结论", true},          {"  致  谢", "致谢", true},        {"1绪论", "1绪论", true}};
  for (const auto& [line, heading, want] : rows) EXPECT_EQ(pdf_reader::line_shows_heading(line, heading), want) << line;
  EXPECT_TRUE(pdf_reader::get_section_start_pages("/nonexistent.pdf", {}).empty());
}

// A cover, an abstract and a chapter, one page each: both named sections
// start on even pages; a blank page goes before each and a second render
// confirms the odd starts.
TEST(EnforceOddPages, two_passes_through_libreoffice) {
  const auto soffice = validation::providers::find_soffice();
  if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir dir;
  const std::string pg = R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)";
  const auto src = testing::make_docx(
      dir.path() / "work.docx",
      {{"word/document.xml", document_xml(para("封面", "<w:sectPr>" + pg + "</w:sectPr>") + para("摘 要") +
                                          para("", "<w:sectPr>" + pg + "</w:sectPr>") + para("1绪论") + para("正文") +
                                          "<w:sectPr>" + pg + "</w:sectPr>")}});
  const std::string original = base::files::read_file(src);
  config::EnforceConfig cfg(*soffice, src, dir.path() / "work_odd.docx");
  cfg.odd_page_sections = {"摘要", "1绪论"};
  EXPECT_EQ(odd_pages::enforce_odd_pages(cfg), dir.path() / "work_odd.docx");
  EXPECT_EQ(base::files::read_file(src), original);
  const fs::path pdf = odd_pages::convert_to_pdf(cfg.docx_output, dir.path() / "check.pdf", *soffice);
  EXPECT_EQ(pdf_reader::get_section_start_pages(pdf, cfg.odd_page_sections),
            (std::vector<std::optional<int>>{3, 5}));
  // Nothing of the run is left beside the input.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename() == "work.docx" || e.path().filename() == "work_odd.docx" ||
                e.path().filename() == "check.pdf")
        << e.path();
  }
}

}  // namespace
}  // namespace vornel::enforce
