#include "vornel/validation/preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "pdf_fixture.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::preview {
namespace {

class Preview : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1); }
  void TearDown() override {
    ::unsetenv("VORNEL_SKIP_WORD_RENDER");
    ::unsetenv("VORNEL_OFFICECLI");
    ::unsetenv("VORNEL_PREVIEW_CACHE_DIR");
  }
  base::files::TempDir dir{"vornel-preview-"};
};

TEST_F(Preview, PdfDocumentsRenderOnceAndReuseByContent) {
  auto pdf = vornel::testing::write_pdf(dir.path() / "a.pdf", std::vector<vornel::testing::PdfPage>(3, {72, 72, "", ""}));
  auto cache = dir.path() / "cache";
  std::vector<OJson> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = render_pages_cached(pdf, cache); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r["renderer"], "pdf");
    EXPECT_EQ(r["page_count"], 3);
    EXPECT_EQ(r["pages"], results[0]["pages"]);
  }
  // One entry folder, nothing left from staging.
  int folders = 0;
  for (const auto& e : fs::directory_iterator(cache)) folders += e.is_directory();
  EXPECT_EQ(folders, 1);
  // A copy under another name is the same entry.
  fs::copy_file(pdf, dir.path() / "b.pdf");
  EXPECT_EQ(render_pages_cached(dir.path() / "b.pdf", cache)["cache_key"], results[0]["cache_key"]);
  // A missing page makes the entry render again.
  fs::path entry = results[0]["out_dir"].get<std::string>();
  fs::remove(entry / "page_2.png");
  auto again = render_pages_cached(pdf, cache);
  EXPECT_TRUE(fs::exists(entry / "page_2.png"));
  base::files::atomic_write(entry / "manifest.json", "{not json");
  EXPECT_EQ(render_pages_cached(pdf, cache)["page_count"], 3);
  try {
    (void)render_pages_cached(dir.path() / "missing.docx", cache);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("文档不存在: ", 0), 0u);
  }
}

TEST_F(Preview, RenderPdfReusedOnlyForTheSameContent) {
  auto doc = vornel::testing::make_docx(dir.path() / "d.docx", {});
  auto render_pdf = renderers::render_pdf_path(doc);
  vornel::testing::write_pdf(render_pdf, std::vector<vornel::testing::PdfPage>(2, {72, 72, "", ""}));
  base::files::atomic_write(render_pdf_stamp(render_pdf), sha1_file(doc));
  auto r = render_pages_cached(doc, dir.path() / "cache");
  EXPECT_EQ(r["renderer"], "word");
  EXPECT_EQ(r["page_count"], 2);
  // A stamp of other content: the PDF is not this document's.
  auto other = vornel::testing::make_docx(dir.path() / "e.docx", {{"word/document.xml", vornel::testing::document_xml(vornel::testing::para("x"))}});
  auto other_pdf = renderers::render_pdf_path(other);
  vornel::testing::write_pdf(other_pdf, std::vector<vornel::testing::PdfPage>(5, {72, 72, "", ""}));
  base::files::atomic_write(render_pdf_stamp(other_pdf), sha1_file(doc));
  ::setenv("PATH", "/nonexistent", 1);
  ::setenv("VORNEL_OFFICECLI", "/nonexistent/officecli", 1);
  try {
    auto stale = render_pages_cached(other, dir.path() / "cache");
    EXPECT_NE(stale["page_count"], 5);
  } catch (const std::exception&) {
    // No renderer at all on this machine: the stale PDF was still refused.
  }
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
}

TEST_F(Preview, DefaultCacheIsPrivate) {
  ::setenv("VORNEL_PREVIEW_CACHE_DIR", (dir.path() / "root").c_str(), 1);
  EXPECT_EQ(default_cache_root(), dir.path() / "root");
  ::unsetenv("VORNEL_PREVIEW_CACHE_DIR");
  EXPECT_NE(default_cache_root().filename().string().find(std::to_string(::getuid())), std::string::npos);
  ::setenv("VORNEL_PREVIEW_CACHE_DIR", (dir.path() / "root").c_str(), 1);
  auto pdf = vornel::testing::write_pdf(dir.path() / "a.pdf", {{72, 72, "", ""}});
  (void)render_pages_cached(pdf);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "root").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A stand-in previewer: writes page k of a three-page document and wraps
// around to page 1 past the end, as the real one does.
TEST_F(Preview, OfficePreviewerStopsAtTheWrapAround) {
  auto fake = dir.path() / "officecli";
  std::ofstream(fake) << "#!/bin/sh\n"
                         "if [ \"$1\" = close ]; then echo closed >> \"" << (dir.path() / "log").string() << "\"; exit 0; fi\n"
                         "page=$5; [ \"$page\" -gt 3 ] && page=1\n"
                         "printf 'PNG page %s' \"$page\" > \"$7\"\n";
  fs::permissions(fake, fs::perms::owner_all);
  ::setenv("VORNEL_OFFICECLI", fake.c_str(), 1);
  EXPECT_TRUE(officecli_available());
  auto out = dir.path() / "out";
  fs::create_directories(out);
  base::files::atomic_write(out / "page_9.png", "stale");
  base::files::atomic_write(out / "manifest.json", "{}");
  EXPECT_EQ(render_pages_officecli("doc.docx", out, 10), 3);
  EXPECT_TRUE(fs::exists(out / "page_3.png"));
  EXPECT_FALSE(fs::exists(out / "page_4.png"));
  EXPECT_FALSE(fs::exists(out / "page_9.png"));
  EXPECT_TRUE(fs::exists(out / "manifest.json"));
  EXPECT_EQ(base::files::read_file(dir.path() / "log"), "closed\n");
  // A failing previewer leaves no page behind.
  std::ofstream(fake) << "#!/bin/sh\n[ \"$1\" = close ] && exit 0\n[ \"$5\" -ge 2 ] && exit 3\nprintf x > \"$7\"\n";
  EXPECT_THROW((void)render_pages_officecli("doc.docx", out, 10), proc_track::ProcessExitError);
  EXPECT_FALSE(fs::exists(out / "page_1.png"));
}

}  // namespace
}  // namespace vornel::validation::preview
