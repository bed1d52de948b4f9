#include "vornel/validation/providers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/tools/export_pdf.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/preview.hpp"

namespace vornel::validation::providers {
namespace {

using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::para;

class ProviderEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1);
    ::unsetenv("VORNEL_RENDER_PROVIDER");
    ::unsetenv("VORNEL_OFFICECLI");
  }
  void TearDown() override {
    ::unsetenv("VORNEL_SKIP_WORD_RENDER");
    ::unsetenv("VORNEL_RENDER_PROVIDER");
  }
  base::files::TempDir dir{"vornel-providers-"};
};

TEST_F(ProviderEnv, ResolutionFollowsSettingEnvironmentAndChain) {
  EXPECT_EQ(list_providers(), (std::vector<std::string>{"word_com", "officecli", "libreoffice", "ooxml_static"}));
  std::string lo_or_static = lo_available().first ? "libreoffice" : "ooxml_static";
  EXPECT_EQ(resolve_provider(), lo_or_static);
  EXPECT_EQ(resolve_provider("auto"), lo_or_static);
  EXPECT_EQ(resolve_provider("off"), "none");
  EXPECT_EQ(resolve_provider("word_com"), "none");
  EXPECT_EQ(resolve_provider(" ooxml_static"), "none");
  EXPECT_EQ(resolve_provider("OOXML_STATIC"), "none");
  OJson cfg = OJson::parse(R"({"render_provider":"ooxml_static"})");
  EXPECT_EQ(resolve_provider("none", &cfg), "ooxml_static");
  ::setenv("VORNEL_RENDER_PROVIDER", "ooxml_static", 1);
  EXPECT_EQ(resolve_provider("word_com"), "ooxml_static");
  OJson empty_cfg = OJson::parse(R"({"render_provider":""})");
  EXPECT_EQ(resolve_provider("none", &empty_cfg), "ooxml_static");
  OJson word_cfg = OJson::parse(R"({"render_provider":"word_com"})");
  EXPECT_EQ(resolve_provider("auto", &word_cfg), "none");
}

TEST_F(ProviderEnv, RenderResultsFromRawMaps) {
  auto none = render_with_provider("none", "x.docx");
  EXPECT_EQ(none.renderer, "none");
  EXPECT_EQ(none.reason, "static-only");
  EXPECT_FALSE(none.bbox_overflow.has_value());
  EXPECT_THROW((void)render_with_provider("off", "x.docx"), std::runtime_error);
  register_provider("fake_test", [] { return std::pair<bool, std::string>{true, ""}; },
                    [](const std::string&, int timeout) {
                      return OJson::parse(R"({"pages":"3","sections":null,"pdf_path":"/x.pdf"})");
                    });
  auto r = render_with_provider("fake_test", "x.docx");
  EXPECT_EQ(r.renderer, "fake_test");
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(r.sections, 0);
  EXPECT_EQ(r.pdf_path, "/x.pdf");
  EXPECT_FALSE(r.bbox_overflow.has_value());
}

TEST_F(ProviderEnv, StaticCountsParseTheMainPart) {
  struct Case {
    int paragraphs;
    std::string tail;
    long long pages;
    long long sections;
  };
  // A section mark inside w:sectPrChange and a w:pPr are no section and no
  // paragraph: the main part is parsed, not searched as text.
  std::string sect_para =
      "<w:p><w:pPr><w:sectPr><w:sectPrChange w:id=\"1\"><w:sectPr/></w:sectPrChange></w:sectPr></w:pPr></w:p>";
  std::vector<Case> cases = {{0, "<w:sectPr/>", 1, 1},  {40, "<w:sectPr/>", 1, 1}, {41, "", 2, 1},
                             {80, sect_para + "<w:sectPr/>", 3, 2}};
  int n = 0;
  for (const auto& c : cases) {
    std::string xml;
    for (int i = 0; i < c.paragraphs; ++i) xml += para("p");
    auto path = make_docx(dir.path() / ("s" + std::to_string(n++) + ".docx"),
                          {{"word/document.xml", document_xml(xml + c.tail)}});
    auto r = render_with_provider("ooxml_static", path.string());
    EXPECT_EQ(r.pages, c.pages) << c.paragraphs;
    EXPECT_EQ(r.sections, c.sections) << c.paragraphs;
    EXPECT_EQ(r.reason, "STATIC");
    ASSERT_TRUE(r.bbox_overflow.has_value());
    EXPECT_TRUE(r.bbox_overflow->empty());
  }
  base::files::atomic_write(dir.path() / "junk.docx", "not a zip");
  auto junk = render_with_provider("ooxml_static", (dir.path() / "junk.docx").string());
  EXPECT_EQ(junk.pages, 0);
  EXPECT_EQ(junk.sections, 0);
  EXPECT_EQ(sections_count(dir.path() / "junk.docx"), 0);
}

// One real LibreOffice road: render through the provider, export a PDF and
// serve previews twice with one render. Kept in one test so CI starts
// LibreOffice as few times as possible.
TEST_F(ProviderEnv, LibreOfficeRendersExportsAndPreviews) {
  if (!lo_available().first) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir tmp("vornel-lo-home-");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string body = para("第一页 宋体 text") + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" + para("page two") +
                     "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  auto doc = make_docx(dir.path() / "user file's.docx", {{"word/document.xml", document_xml(body)}});
  auto before = base::files::read_file(doc);

  auto r = render_with_provider("libreoffice", doc.string(), 120);
  EXPECT_EQ(r.renderer, "libreoffice");
  EXPECT_EQ(r.pages, 2);
  EXPECT_EQ(r.sections, 0);
  EXPECT_TRUE(r.pdf_path.empty());
  ASSERT_TRUE(r.bbox_overflow.has_value());
  EXPECT_TRUE(r.bbox_overflow->empty());
  // Nothing was left beside the user's file, and the file is unchanged.
  int beside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) beside += e.is_regular_file();
  EXPECT_EQ(beside, 1);
  EXPECT_EQ(base::files::read_file(doc), before);
  int leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    leftovers += e.path().filename().string().rfind("vornel-lo-", 0) == 0;
  EXPECT_EQ(leftovers, 0);

  auto exported = tools::export_pdf::export_pdf(doc, dir.path() / "out");
  EXPECT_EQ(exported["renderer"], "libreoffice");
  EXPECT_TRUE(exported["pages"].is_null());
  EXPECT_EQ(exported["name"], "user file's.pdf");
  EXPECT_EQ(pdf_backend::page_count(exported["pdf"].get<std::string>()), 2);

  auto cache = dir.path() / "cache";
  auto first = preview::render_pages_cached(doc, cache, 120);
  EXPECT_EQ(first["renderer"], "libreoffice");
  EXPECT_EQ(first["page_count"], 2);
  auto copy = dir.path() / "copy.docx";
  std::filesystem::copy_file(doc, copy);
  auto manifest_time = std::filesystem::last_write_time(std::filesystem::path(first["out_dir"]) / "manifest.json");
  auto second = preview::render_pages_cached(copy, cache, 120);
  EXPECT_EQ(second["cache_key"], first["cache_key"]);
  EXPECT_EQ(second["pages"], first["pages"]);
  EXPECT_EQ(std::filesystem::last_write_time(std::filesystem::path(second["out_dir"]) / "manifest.json"),
            manifest_time);
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vornel::validation::providers

namespace vornel::validation::providers {
namespace {

// By hand only (VORNEL_LO_SWEEP_STEP=n): the LibreOffice render of every
// n-th corpus document gives a result or a typed error within its time-out.
TEST(ProviderCorpus, LibreOfficeRenderSweep) {
  const char* step_env = std::getenv("VORNEL_LO_SWEEP_STEP");
  auto docs = vornel::testing::corpus_documents();
  if (!step_env || docs.empty() || !lo_available().first) GTEST_SKIP() << "set VORNEL_LO_SWEEP_STEP to run";
  std::size_t step = std::max(1, std::atoi(step_env));
  int rendered = 0;
  int failed = 0;
  for (std::size_t i = 0; i < docs.size(); i += step) {
    try {
      auto r = render_with_provider("libreoffice", docs[i].string(), 120);
      EXPECT_GE(r.pages, 1) << docs[i];
      ++rendered;
    } catch (const std::exception& e) {
      ++failed;
      std::cerr << docs[i] << ": " << e.what() << "\n";
    }
  }
  std::cerr << rendered << " rendered, " << failed << " failed\n";
  EXPECT_GT(rendered, 0);
}

}  // namespace
}  // namespace vornel::validation::providers
