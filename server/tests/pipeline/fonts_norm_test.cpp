#include "vornel/pipeline/fonts_norm.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/pipeline/latex_scripts.hpp"

namespace vornel::pipeline::fonts_norm {
namespace {

using testing::document_xml;
using testing::make_docx;

const std::string W_NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string run_with_fonts(std::string_view attrs) {
  return "<w:p><w:r><w:rPr><w:rFonts " + std::string(attrs) + "/></w:rPr><w:t>字</w:t></w:r></w:p>";
}

TEST(FontsNorm, part_selection) {
  EXPECT_EQ(font_parts({"word/footnotes.xml", "word/header2.xml", "word/styles.xml", "word/footer.xml",
                        "word/numbering.xml", "word/document2.xml", "word/document.xml", "word/header1a.xml"}),
            (std::vector<std::string>{"word/header2.xml", "word/styles.xml", "word/footer.xml", "word/document.xml"}));
}

TEST(FontsNorm, copy_rewrites_dirty_parts_and_counts_each_value) {
  base::files::TempDir dir;
  const std::string body = run_with_fonts("w:eastAsia=\"宋体;SimSun\" w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\"") +
                           run_with_fonts("w:eastAsia=\"\" w:asciiTheme=\"minorHAnsi\"") +
                           run_with_fonts("w:ascii=\"Noto Sans Mono\" w:eastAsia=\"黑体，Arial\"");
  const std::string bad_header = "<w:hdr " + W_NS + "><w:p>";
  base::zip::Writer w;
  w.add("[Content_Types].xml", "<Types/>");
  w.add("word/document.xml", document_xml(body));
  w.add("word/media/image1.png", std::string(100, 'x'), base::zip::Method::Stored);
  w.add("word/header1.xml", bad_header);
  const fs::path src = dir.path() / "thesis.docx";
  w.write_to(src);
  const std::string before = base::files::read_file(src);
  fs::create_directories(dir.path() / "work");
  base::files::atomic_write(dir.path() / "work" / "thesis-fonts.docx", "stale");

  const auto [out, stats] = normalize_fonts_in_copy(src, dir.path() / "work");
  EXPECT_EQ(out, dir.path() / "work" / "thesis-fonts.docx");
  EXPECT_EQ(stats.dump(), R"({"changed":true,"fonts_fixed":5,"files":["word/document.xml"]})");
  EXPECT_EQ(base::files::read_file(src), before);
  const auto archive = base::zip::Archive::open(out);
  const std::string doc = *archive.read("word/document.xml");
  EXPECT_NE(doc.find("w:eastAsia=\"宋体\" w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\""), std::string::npos);
  EXPECT_NE(doc.find("w:eastAsia=\"\" w:asciiTheme=\"minorHAnsi\""), std::string::npos);
  EXPECT_NE(doc.find("w:ascii=\"Courier New\" w:eastAsia=\"黑体;Arial\""), std::string::npos);
  EXPECT_EQ(*archive.read("word/header1.xml"), bad_header);
  EXPECT_EQ(archive.find("word/media/image1.png")->method, 0);

  // Second pass on the product: nothing left, file untouched.
  const auto mtime = fs::last_write_time(out);
  EXPECT_EQ(normalize_fonts_in_place(out).dump(), R"({"changed":false,"fonts_fixed":0})");
  EXPECT_EQ(fs::last_write_time(out), mtime);
  // A clean source returns itself and leaves no copy.
  const auto [same, none] = normalize_fonts_in_copy(out, dir.path() / "work2");
  EXPECT_EQ(same, out);
  EXPECT_EQ(none.dump(), R"({"changed":false,"fonts_fixed":0,"files":[]})");
  EXPECT_TRUE(fs::is_empty(dir.path() / "work2"));
}

TEST(FontsNorm, in_place_counts_and_rewrites) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "p.docx", {{"word/document.xml", document_xml(run_with_fonts("w:cs=\" Arial \""))}});
  EXPECT_EQ(normalize_fonts_in_place(path).dump(), R"({"changed":true,"fonts_fixed":1})");
  EXPECT_NE(base::zip::Archive::open(path).read("word/document.xml")->find("w:cs=\"Arial\""), std::string::npos);
  EXPECT_THROW((void)normalize_fonts_in_place(dir.path() / "missing.docx"), std::exception);
}

}  // namespace
}  // namespace vornel::pipeline::fonts_norm

namespace vornel::pipeline {
namespace {

// Both source normalisers on a sample of real documents: each gives a
// readable package or a typed package error, and never touches the source.
TEST(SourceNormalizers, corpus_sample) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  base::files::TempDir dir;
  for (std::size_t i = 0; i < docs.size(); i += 9) {
    const auto& doc = docs[i];
    SCOPED_TRACE(doc.string());
    const std::string before = base::files::read_file(doc);
    try {
      const auto work = dir.path() / std::to_string(i);
      auto [scripts_out, scripts] = latex_scripts::normalize_latex_scripts_in_copy(doc, work);
      auto [fonts_out, fonts] = fonts_norm::normalize_fonts_in_copy(scripts_out, work);
      const auto archive = base::zip::Archive::open(fonts_out);
      if (auto main = archive.read("word/document.xml")) (void)base::xml::Document::parse(*main);
    } catch (const engine::writer::BadZipFile&) {
    } catch (const engine::writer::FileNotFoundError&) {
    }
    EXPECT_EQ(base::files::read_file(doc), before);
  }
}

}  // namespace
}  // namespace vornel::pipeline
