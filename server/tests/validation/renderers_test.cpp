#include "vornel/validation/renderers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/files.hpp"
#include "pdf_fixture.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::validation::renderers {
namespace {

TEST(WordOutputParsing, BookmarkLines) {
  auto r = parse_bookmark_output(
      "BM _Toc1 page=9 adj=5\r\nBM fig1 page=3 adj=iii\nBM bad page=x adj=2\nBM _Toc1 page=10 adj=6\nPAGES=12\nOK\n");
  EXPECT_EQ(r["bookmarks"], OJson::parse(R"({"_Toc1":10,"fig1":3})"));
  EXPECT_EQ(r["toc_bookmarks"], OJson::parse(R"({"_Toc1":10})"));
  EXPECT_EQ(r["toc_bookmarks_adj"], OJson::parse(R"({"_Toc1":6})"));
  EXPECT_EQ(r["adjusted_bookmarks"], OJson::parse(R"({"_Toc1":6})"));
  EXPECT_EQ(r["pages"], 12);
  auto empty = parse_bookmark_output("PAGES=abc\nOK");
  EXPECT_TRUE(empty["bookmarks"].empty());
  EXPECT_EQ(empty["pages"], 0);
  EXPECT_THROW((void)parse_bookmark_output("ERR: cannot open"), RendererUnavailableError);
}

TEST(WordOutputParsing, TableLines) {
  auto rows = parse_table_row_output("TABLES=2\nTABLE 1 ROWS 1,1,2\nTABLE 2 ROWS 3, x ,4\nTABLE 3 COLS 1\nPAGES=4\n");
  EXPECT_EQ(rows["tables"], OJson::parse(R"([{"index":1,"row_pages":[1,1,2]},{"index":2,"row_pages":[3,4]}])"));
  EXPECT_EQ(rows["pages"], 4);

  auto pages = parse_table_pages_output(
      "TABLES=5\nTABLE 2 cells=12 first_page=3 last_page=4 v_first=72 v_last=700.5\n"
      "TABLE 3 cells=4 first_page=1 last_page=1 v_first=10 junk\n"
      "TABLE 4 cells=4 first_page=1 last_page=1 v_first=72,5 v_last=1\n"
      "TABLE 5 cells= first_page=1\n"
      "TABLE 6 cells=2 first_page=2 last_page=2 v_first=1 v_last=\n"
      "PAGES=7\nPAGES=abc\nOK\n");
  ASSERT_EQ(pages["tables"].size(), 3u);
  EXPECT_EQ(pages["tables"][0],
            OJson::parse(R"({"index":2,"cells":12,"first_page":3,"last_page":4,"v_first":72.0,"v_last":700.5})"));
  EXPECT_EQ(pages["tables"][1]["v_last"], 0.0);
  EXPECT_EQ(pages["tables"][2]["index"], 6);
  EXPECT_EQ(pages["pages"], 0);
  EXPECT_THROW((void)parse_table_pages_output("TABLES=0\n"), RendererUnavailableError);
  EXPECT_EQ(parse_table_pages_output("TABLES=0\nPAGES=3\nOK")["tables"].size(), 0u);
}

TEST(WordOutputParsing, PagerefAndSections) {
  auto r = parse_pageref_output(
      "PAGEREF\tPAGEREF _Toc1 \\h\t5\npageref\tx\t1\nPAGEREF\tpageref _Toc1 \\h\t7\n"
      "PAGEREF\tPAGEREF _Toc2\t3\tiii \nPAGEREF\tPAGEREF\t9\nCOUNT:4\nOK\n");
  EXPECT_EQ(r, OJson::parse(R"({"_Toc1":"7","_Toc2":"3\tiii"})"));
  EXPECT_EQ(extract_word_info("SECTIONS:3\r\nOK\r\n")["sections"], 3);
  EXPECT_EQ(extract_word_info("  SECTIONS: 12  ")["sections"], 12);
  EXPECT_EQ(extract_word_info("SECTIONS:2\nSECTIONS:x\nSECTIONS:5\nsections:9")["sections"], 5);
  EXPECT_TRUE(extract_word_info("nothing")["sections"].is_null());
  EXPECT_EQ(extract_word_info("SECTIONS:", 4)["sections"], 4);
}

TEST(WordAutomationLock, WaitsAndTimesOut) {
  base::files::TempDir runtime("vornel-lock-");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  {
    WordComGuard held(1);
    std::string message;
    std::thread other([&] {
      try {
        WordComGuard second(0.2);
      } catch (const RenderFailedError& e) {
        message = e.what();
      }
    });
    other.join();
    EXPECT_EQ(message, "Word 渲染排队超时（进程内有未结束的渲染）");
  }
  // Another holder of the lock file (another engine process).
  int fd = ::open(word_lock_file().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  try {
    WordComGuard blocked(0);
    FAIL() << "lock taken twice";
  } catch (const RenderFailedError& e) {
    EXPECT_STREQ(e.what(), "Word 渲染等待跨进程锁超时");
  }
  ::close(fd);
  // Released on every path: work that throws leaves both locks free.
  EXPECT_THROW(
      {
        WordComGuard g(1);
        throw std::runtime_error("work failed");
      },
      std::runtime_error);
  WordComGuard again(0);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(WordAvailability, UnavailableHereFallsThrough) {
  ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1);
  EXPECT_FALSE(word_render_available());
  EXPECT_FALSE(build_word_render_callback().has_value());
  ::unsetenv("VORNEL_SKIP_WORD_RENDER");
  // No PowerShell on this machine: the probe fails and says so.
  ::setenv("PATH", "/nonexistent", 1);
  reset_availability_cache();
  EXPECT_FALSE(word_render_available());
  base::files::TempDir dir("vornel-word-");
  auto doc = dir.path() / "a.docx";
  base::files::atomic_write(doc, "x");
  try {
    (void)render_with_word(dir.path() / "missing.docx");
    FAIL();
  } catch (const RenderFailedError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("文档不存在: ", 0), 0u);
  }
  EXPECT_THROW((void)render_with_word(doc), RendererUnavailableError);
  if (!providers::lo_available().first) { EXPECT_THROW((void)count_doc_pages(doc), RendererUnavailableError); }
  EXPECT_THROW((void)collect_pageref_results(doc), RendererUnavailableError);
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  EXPECT_EQ(error_kind(RenderFailedError("x")), "RenderFailedError");
  EXPECT_EQ(error_kind(std::runtime_error("x")), "RuntimeError");
  EXPECT_EQ(kind_detail(ScriptRunError("boom")), "ScriptRunError: boom");
}

TEST(RenderPdfPath, LongPathsGoToTheTemporaryFolder) {
  std::string folder = "/tmp/" + std::string(249 - 5 - 1 - std::string("d.render.pdf").size(), 'a');
  auto regular = render_pdf_path(folder + "/d.docx");
  EXPECT_EQ(regular.string().size(), 249u);
  EXPECT_EQ(regular, std::filesystem::path(folder + "/d.render.pdf"));
  auto moved = render_pdf_path(folder + "a/d.docx");
  EXPECT_EQ(moved.parent_path().filename(), "vornel-render");
  EXPECT_EQ(moved.filename().string().size(), 10u + std::string(".render.pdf").size());
  EXPECT_EQ(moved, render_pdf_path(folder + "a/d.docx"));
  EXPECT_NE(moved, render_pdf_path(folder + "b/d.docx"));
}

TEST(AnalyzePdf, OverflowTolerancesAndOrder) {
  using vornel::testing::PdfPage;
  base::files::TempDir dir("vornel-analyze-");
  PdfPage inside{595, 842, "q 595 0 0 842 0 0 cm /Im1 Do Q"};
  // Text running 20 pt past the right edge, then an image 2 pt past the bottom.
  PdfPage over{595, 842, "BT /F1 24 Tf 560 400 Td (WWWW) Tj ET q 100 0 0 100 100 -2 cm /Im1 Do Q"};
  PdfPage slight{595, 842, "q 100 0 0 100 -0.5 0 cm /Im1 Do Q"};
  auto pdf = vornel::testing::write_pdf(dir.path() / "a.pdf", {inside, over, slight});
  auto r = analyze_pdf(pdf);
  EXPECT_EQ(r["pages"], 3);
  ASSERT_EQ(r["bbox_overflow"].size(), 2u);
  EXPECT_EQ(r["bbox_overflow"][0]["page"], 2);
  EXPECT_EQ(r["bbox_overflow"][0]["kind"], "image");
  EXPECT_EQ(r["bbox_overflow"][0]["bbox"], OJson::parse("[100.0, 744.0, 200.0, 844.0]"));
  EXPECT_EQ(r["bbox_overflow"][0]["page_size"], OJson::parse("[595.0, 842.0]"));
  EXPECT_EQ(r["bbox_overflow"][1]["kind"], "text_block");
}

TEST(TablePagination, CorrectsTwoPageFormTablesAndRechecks) {
  int probes = 0;
  std::vector<int> kept;
  TablePaginationServices s;
  s.probe = [&](const std::string&) {
    ++probes;
    if (probes == 1)
      return OJson::parse(R"({"tables":[{"index":1,"first_page":3,"last_page":4},{"index":2,"first_page":3,"last_page":5},
        {"index":3,"first_page":5,"last_page":6},{"index":4,"first_page":6,"last_page":7}],"pages":9})");
    return OJson::parse(R"({"tables":[{"index":1,"first_page":3,"last_page":3},{"index":3,"first_page":5,"last_page":6}],"pages":9})");
  };
  s.form_flags = [](const std::string&) { return std::vector<bool>{true, true, false}; };
  s.keep_together = [&](const std::string&, int idx) {
    kept.push_back(idx);
    return OJson::parse(R"({"changed":true})");
  };
  std::vector<std::string> warnings;
  auto r = table_pagination_pass("p.docx", warnings, s);
  EXPECT_EQ(kept, std::vector<int>{0});
  EXPECT_EQ(r["corrected"], OJson::parse("[1]"));
  EXPECT_EQ(r["pages"], 9);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(warnings, std::vector<std::string>{"table pagination: 纠偏后仍有表跨页（表 3）"});

  s.probe = [](const std::string&) -> OJson { throw RendererUnavailableError("powershell 不可用"); };
  warnings.clear();
  r = table_pagination_pass("p.docx", warnings, s);
  EXPECT_EQ(r["checked"], false);
  EXPECT_FALSE(r.contains("pages"));
  EXPECT_EQ(warnings, std::vector<std::string>{"table pagination probe unavailable: powershell 不可用"});
  s.probe = [](const std::string&) -> OJson { throw ScriptRunError("boom"); };
  warnings.clear();
  (void)table_pagination_pass("p.docx", warnings, s);
  EXPECT_EQ(warnings, std::vector<std::string>{"table pagination probe failed: ScriptRunError: boom"});
}

// Bookmark pages from LibreOffice's layout: a cover page, an odd-page
// section start (LibreOffice inserts a blank page 2, which counts as a
// physical page) and page numbering restarting at 1 in that section.
TEST(LibreOfficePageProbe, PhysicalAndDisplayedBookmarkPages) {
  if (!providers::lo_available().first) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir dir("vornel-lo-probe-");
  std::string body =
      vornel::testing::para("封面") + "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:pPr></w:p>" +
      "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"_Toc1\"/><w:r><w:t>第一章</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
      "<w:sectPr><w:type w:val=\"oddPage\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgNumType w:start=\"1\"/></w:sectPr>";
  auto doc = vornel::testing::make_docx(dir.path() / "d.docx", {{"word/document.xml", vornel::testing::document_xml(body)}});
  auto before = base::files::read_file(doc);
  ::setenv("PATH", "/usr/bin:/bin", 1);  // no PowerShell: the LibreOffice road
  auto r = probe_bookmark_pages(doc, 120);
  EXPECT_EQ(r["toc_bookmarks"], OJson::parse(R"({"_Toc1":3})"));
  EXPECT_EQ(r["toc_bookmarks_adj"], OJson::parse(R"({"_Toc1":1})"));
  EXPECT_EQ(r["pages"], 3);
  EXPECT_EQ(base::files::read_file(doc), before);
}

TEST(LibreOfficePageProbe, TablePagesAndRowPages) {
  if (!providers::lo_available().first) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir dir("vornel-lo-probe-");
  auto row = [](int i) {
    return "<w:tr><w:tc><w:p><w:r><w:t>row " + std::to_string(i) + "</w:t></w:r></w:p></w:tc>"
           "<w:tc><w:p><w:r><w:t>value</w:t></w:r></w:p></w:tc></w:tr>";
  };
  std::string long_table = "<w:tbl>";
  for (int i = 0; i < 60; ++i) long_table += row(i);
  long_table += "</w:tbl>";
  std::string body = vornel::testing::para("表格") + long_table + vornel::testing::para("后文") + "<w:tbl>" + row(0) +
                     "</w:tbl>" + vornel::testing::para("") + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  auto doc = vornel::testing::make_docx(dir.path() / "t.docx", {{"word/document.xml", vornel::testing::document_xml(body)}});
  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto tables = probe_table_pages(doc, 120);
  ASSERT_EQ(tables["tables"].size(), 2u);
  EXPECT_EQ(tables["tables"][0]["cells"], 120);
  EXPECT_EQ(tables["tables"][0]["first_page"], 1);
  EXPECT_EQ(tables["tables"][0]["last_page"], 2);
  EXPECT_EQ(tables["tables"][1]["first_page"], tables["tables"][1]["last_page"]);
  EXPECT_EQ(tables["pages"], 2);
  EXPECT_EQ(count_doc_pages(doc, 120), 2);
  auto rows = probe_table_row_pages(doc, 120);
  ASSERT_EQ(rows["tables"].size(), 2u);
  const auto& pages = rows["tables"][0]["row_pages"];
  ASSERT_EQ(pages.size(), 60u);
  EXPECT_EQ(pages.front(), 1);
  EXPECT_EQ(pages.back(), 2);
}

}  // namespace
}  // namespace vornel::validation::renderers
