#include "vornel/validation/pdf_backend.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "pdf_fixture.hpp"

namespace vornel::validation::pdf_backend {
namespace {

using vornel::testing::PdfForm;
using vornel::testing::PdfPage;
using vornel::testing::write_pdf;

TEST(PdfBackendFrame, TopLeftConversionAndTextNormalisation) {
  EXPECT_EQ(to_top_left({0, 842, 595, 842}, 72, 700, 300, 720), (Box{72, 122, 300, 142}));
  EXPECT_EQ(to_top_left({10, 832, 575, 812}, 72, 700, 300, 720), (Box{62, 112, 290, 132}));
  EXPECT_EQ(norm_text(std::string("a\r\nb\rc\0d", 9)), "a\nb\nc" "d");
  EXPECT_EQ(norm_text("\n\r"), "\n\n");
  EXPECT_EQ(norm_text(" \tx "), " \tx ");
  EXPECT_EQ(norm_text(""), "");
}

TEST(PdfBackendLines, MergeRulesFromOverlap) {
  struct Case {
    std::vector<TextRect> rects;
    std::vector<Line> expected;
  };
  std::vector<Case> cases = {
      // Overlap 10 against half of the shorter height 5: one line.
      {{{100, 100, 150, 112, "Hello "}, {150, 101, 200, 111, "world"}}, {{100, 100, 200, 112, "Hello world"}}},
      // A superscript overlapping 3 of 3.5 needed: two lines, higher first.
      {{{100, 100, 150, 112, "base"}, {150, 96, 156, 103, "2"}},
       {{150, 96, 156, 103, "2"}, {100, 100, 150, 112, "base"}}},
      // Exactly half joins.
      {{{0, 0, 10, 10, "a"}, {20, 5, 30, 15, "b"}}, {{0, 0, 30, 15, "ab"}}},
      // Touching boxes do not.
      {{{0, 100, 10, 110, "a"}, {0, 110, 10, 120, "b"}}, {{0, 100, 10, 110, "a"}, {0, 110, 10, 120, "b"}}},
      // Zero height never joins.
      {{{0, 100, 10, 110, "a"}, {20, 105, 30, 105, "z"}}, {{0, 100, 10, 110, "a"}, {20, 105, 30, 105, "z"}}},
      // Parts joined by x, line text normalised.
      {{{200, 0, 210, 10, "b"}, {100, 0, 110, 10, "a\r\n"}}, {{100, 0, 210, 10, "a\nb"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_lines(c.rects), c.expected);
}

class PdfFiles : public ::testing::Test {
 protected:
  base::files::TempDir dir{"vornel-pdf-test-"};
  std::filesystem::path path(const char* name) { return dir.path() / name; }
};

TEST_F(PdfFiles, PageCountAndOpenFailures) {
  auto pdf = write_pdf(path("twelve.pdf"), std::vector<PdfPage>(12));
  EXPECT_EQ(page_count(pdf), 12);
  EXPECT_THROW((void)page_count(path("missing.pdf")), PdfNotFoundError);
  base::files::atomic_write(path("junk.pdf"), "this is no pdf at all");
  try {
    (void)page_count(path("junk.pdf"));
    FAIL() << "no error";
  } catch (const PdfLoadError& e) {
    EXPECT_STREQ(e.what(), "Failed to load document (PDFium: Data format error).");
  }
  // The lock is free again after a failure, and re-entrant for its holder.
  std::lock_guard hold(pdf_lock());
  EXPECT_EQ(page_count(pdf), 12);
}

TEST_F(PdfFiles, ImageBoxesThroughFormsAndText) {
  PdfPage page;
  page.content =
      "BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n"
      "q 200 0 0 200 100 200 cm /Im1 Do Q\n"
      "/Fm1 Do\n"
      "q 10 0 0 10 -20 830 cm /Im1 Do Q\n";
  std::vector<PdfForm> forms = {{"Fm1", "2 0 0 2 10 20", "q 50 0 0 25 0 0 cm /Im1 Do Q"}};
  auto pdf = write_pdf(path("page.pdf"), {page}, forms);
  auto pages = read_pages(pdf, {.text = true, .lines = true, .images = true});
  ASSERT_EQ(pages.size(), 1u);
  const auto& p = pages[0];
  EXPECT_DOUBLE_EQ(p.width, 595);
  EXPECT_DOUBLE_EQ(p.height, 842);
  ASSERT_EQ(p.images.size(), 3u);
  EXPECT_EQ(p.images[0], (Box{100, 442, 300, 642}));
  EXPECT_EQ(p.images[1], (Box{10, 772, 110, 822}));
  EXPECT_EQ(p.images[2], (Box{-20, 2, -10, 12}));
  EXPECT_NE(p.text.find("Hello"), std::string::npos);
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(p.lines[0].text, "Hello");
  EXPECT_LT(p.lines[0].y0, 122);
  EXPECT_GT(p.lines[0].y1, 110);

  // Without switches nothing but the size is filled.
  auto bare = read_pages(pdf, {.text = false});
  EXPECT_TRUE(bare[0].text.empty());
  EXPECT_TRUE(bare[0].images.empty());
}

TEST_F(PdfFiles, NestedFormMatricesApplyInnermostFirst) {
  PdfPage page;
  page.content = "/Outer Do";
  std::vector<PdfForm> forms = {{"Outer", "1 0 0 1 100 100", "/Inner Do"},
                                {"Inner", "2 0 0 2 0 0", "q 10 0 0 10 0 0 cm /Im1 Do Q"}};
  auto pdf = write_pdf(path("nested.pdf"), {page}, forms);
  auto pages = read_pages(pdf, {.text = false, .images = true});
  ASSERT_EQ(pages[0].images.size(), 1u);
  EXPECT_EQ(pages[0].images[0], (Box{100, 842 - 120, 120, 842 - 100}));
}

TEST_F(PdfFiles, PageSelectionAndCropBox) {
  std::vector<PdfPage> three(3);
  three[1].crop_box = "10 20 585 832";
  auto pdf = write_pdf(path("three.pdf"), three);
  auto pages = read_pages(pdf, {.pages = std::vector<int>{5, 0, 99, 0, -1}});
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].index, 0);
  EXPECT_EQ(pages[1].index, 0);
  EXPECT_TRUE(read_pages(pdf, {.pages = std::vector<int>{}}).empty());
  auto cropped = read_pages(pdf, {.pages = std::vector<int>{1}});
  EXPECT_DOUBLE_EQ(cropped[0].width, 575);
  EXPECT_DOUBLE_EQ(cropped[0].height, 812);
}

TEST_F(PdfFiles, RasterSizesAndWhitePages) {
  auto pdf = write_pdf(path("sizes.pdf"), {PdfPage{595, 842, ""}, PdfPage{612, 792, ""}});
  auto a4 = render_rgb(pdf, 0, 110 / 72.0);
  EXPECT_EQ(a4.width, 910);
  EXPECT_EQ(a4.height, 1287);
  EXPECT_EQ(a4.data.size(), 910u * 1287 * 3);
  EXPECT_EQ(a4.data.find_first_not_of('\xff'), std::string::npos);
  auto letter = render_rgb(pdf, 1, 110 / 72.0);
  EXPECT_EQ(letter.width, 935);
  EXPECT_EQ(letter.height, 1210);
  EXPECT_EQ(render_rgb(pdf, 0, 1.0).width, 595);
  EXPECT_THROW((void)render_rgb(pdf, -1, 1.0), std::out_of_range);
  EXPECT_THROW((void)render_rgb(pdf, 2, 1.0), std::out_of_range);
}

TEST_F(PdfFiles, ImagesAreDrawn) {
  PdfPage page{100, 100, "q 100 0 0 100 0 0 cm /Im1 Do Q"};
  auto pdf = write_pdf(path("red.pdf"), {page});
  auto img = render_rgb(pdf, 0, 1.0);
  ASSERT_EQ(img.data.size(), 100u * 100 * 3);
  std::size_t mid = (50 * 100 + 50) * 3;
  EXPECT_EQ(static_cast<unsigned char>(img.data[mid]), 255);
  EXPECT_EQ(static_cast<unsigned char>(img.data[mid + 1]), 0);
}

TEST_F(PdfFiles, PngFilesInRequestedOrder) {
  auto pdf = write_pdf(path("three.pdf"), std::vector<PdfPage>(3, PdfPage{72, 72, ""}));
  auto out = dir.path() / "out";
  auto written = render_png_pages(pdf, out, 72, std::vector<int>{2, 0, 7});
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].filename(), "page_3.png");
  EXPECT_EQ(written[1].filename(), "page_1.png");
  auto all = render_png_pages(pdf, out, 72);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_TRUE(render_png_pages(pdf, out, 72, std::vector<int>{}).empty());
  EXPECT_THROW((void)render_png_pages(path("none.pdf"), dir.path() / "made", 72, std::vector<int>{}),
               PdfNotFoundError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "made"));
}

TEST(PdfBackendPng, ExactBytesAndShortBuffers) {
  std::string rgb("\xff\x00\x00\x00\xff\x00", 6);
  std::string png = png_bytes(2, 1, rgb);
  EXPECT_EQ(png.substr(0, 16), std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16));
  EXPECT_EQ(png.substr(16, 13), std::string("\x00\x00\x00\x02\x00\x00\x00\x01\x08\x02\x00\x00\x00", 13));
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
  // The IDAT stream is the zlib stream of the filtered row.
  std::uint32_t len = (static_cast<unsigned char>(png[33]) << 24) | (static_cast<unsigned char>(png[34]) << 16) |
                      (static_cast<unsigned char>(png[35]) << 8) | static_cast<unsigned char>(png[36]);
  EXPECT_EQ(png.size(), 57u + len);
  EXPECT_EQ(png.substr(37, 4), "IDAT");
  std::string inflated = base::zip::inflate_raw(png.substr(41 + 2, len - 6), 100);
  EXPECT_EQ(inflated, std::string("\x00\xff\x00\x00\x00\xff\x00", 7));
  // A buffer shorter than the image is refused, never read past.
  EXPECT_THROW((void)png_bytes(2, 2, rgb), std::invalid_argument);
}

TEST(PdfBackendPng, ContactSheetLayout) {
  base::files::TempDir dir("vornel-sheet-");
  RgbImage a{100, 50, std::string(100 * 50 * 3, '\x00')};
  RgbImage b{80, 70, std::string(80 * 70 * 3, '\x00')};
  compose_contact_sheet({a, b}, dir.path() / "s.png");
  std::string png = base::files::read_file(dir.path() / "s.png");
  auto u32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(u32(16), 252u);
  EXPECT_EQ(u32(20), 118u);
  compose_contact_sheet({a, b}, dir.path() / "g0.png", 0);
  std::string g0 = base::files::read_file(dir.path() / "g0.png");
  png = g0;
  EXPECT_EQ(u32(16), 180u);
  EXPECT_EQ(u32(20), 70u);
  compose_contact_sheet({}, dir.path() / "none.png");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.png"));
}

TEST(PdfBackendThreads, ParallelReadersSerialiseSafely) {
  base::files::TempDir dir("vornel-pdf-threads-");
  auto pdf = write_pdf(dir.path() / "t.pdf", std::vector<PdfPage>(4, PdfPage{200, 200, "BT /F1 12 Tf 10 10 Td (x) Tj ET"}));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (read_pages(pdf, {.lines = true}).size() == 4 && render_rgb(pdf, k % 4, 0.5).width == 100) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
}

}  // namespace
}  // namespace vornel::validation::pdf_backend

namespace vornel::validation::pdf_backend {
namespace {

// Damaged PDFs (cut short at many places, bytes overwritten) are read or
// refused with a typed error; never a crash, and the lock is free after.
TEST(PdfBackendDamage, TruncatedAndCorruptedFilesFailTyped) {
  base::files::TempDir dir("vornel-pdf-damage-");
  PdfPage page{200, 200, "BT /F1 12 Tf 10 100 Td (Hello) Tj ET q 50 0 0 50 20 20 cm /Im1 Do Q /Fm1 Do"};
  std::string good = vornel::testing::make_pdf({page, page}, {{"Fm1", "1 0 0 1 5 5", "q 10 0 0 10 0 0 cm /Im1 Do Q"}});
  auto attempt = [&](const std::string& bytes, const std::string& name) {
    auto path = dir.path() / name;
    base::files::atomic_write(path, bytes);
    try {
      (void)read_pages(path, {.text = true, .lines = true, .images = true});
      (void)render_rgb(path, 0, 0.5);
    } catch (const PdfLoadError&) {
    } catch (const PdfPageError&) {
    } catch (const std::out_of_range&) {
    }
  };
  for (std::size_t cut = 0; cut < good.size(); cut += good.size() / 23 + 1)
    attempt(good.substr(0, cut), "cut" + std::to_string(cut) + ".pdf");
  for (std::size_t at = 9; at < good.size(); at += good.size() / 31 + 1) {
    std::string bad = good;
    for (std::size_t k = at; k < std::min(bad.size(), at + 8); ++k) bad[k] = static_cast<char>(0xA5 ^ k);
    attempt(bad, "flip" + std::to_string(at) + ".pdf");
  }
  EXPECT_TRUE(pdf_lock().try_lock());
  pdf_lock().unlock();
}

}  // namespace
}  // namespace vornel::validation::pdf_backend
