#include "vornel/ir/complex_objects.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/package.hpp"

namespace vornel::ir::complex_objects {
namespace {

namespace fs = std::filesystem;
using testing::document_xml;

const char* const kNotesNs = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string footnotes_xml(const std::string& inner) {
  return std::string("<w:footnotes ") + kNotesNs + ">" + inner + "</w:footnotes>";
}
std::string endnotes_xml(const std::string& inner) {
  return std::string("<w:endnotes ") + kNotesNs + ">" + inner + "</w:endnotes>";
}
std::string fn_ref(const std::string& id) {
  return "<w:p><w:r><w:footnoteReference w:id=\"" + id + "\"/></w:r></w:p>";
}

class complex_objects_scan : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornel_complex_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path docx(const testing::Parts& parts) {
    return testing::make_docx(dir_ / ("d" + std::to_string(++n_) + ".docx"), parts);
  }

  fs::path dir_;
  int n_ = 0;
};

TEST_F(complex_objects_scan, clean_document) {
  const auto doc = docx({{"word/document.xml", document_xml(testing::para("正文"))}});
  EXPECT_EQ(analyze_complex_objects(doc).dump(),
            R"({"footnotes":{"part_exists":false,"defined":0,"refs":0,"missing_refs":[]},)"
            R"("endnotes":{"part_exists":false,"defined":0,"refs":0,"missing_refs":[]},)"
            R"("revisions":{"tracked_changes":0,"has_tracked_changes":false},)"
            R"("comments":{"comment_refs":0,"has_comments":false},)"
            R"("bookmarks":{"pairs":0,"broken":[]},"issues":[]})");
  EXPECT_TRUE(complex_object_gate_errors(doc).empty());
  EXPECT_TRUE(complex_object_gate_warnings(doc).empty());
}

TEST_F(complex_objects_scan, footnote_references) {
  const auto doc = docx({{"word/document.xml", document_xml(fn_ref("1") + fn_ref("2") + fn_ref("2") + fn_ref("0") +
                                                             "<w:p><w:r><w:footnoteReference w:id=\"-1\"/></w:r></w:p>")},
                         {"word/footnotes.xml",
                          footnotes_xml("<w:footnote w:type=\"separator\" w:id=\"-1\"/>"
                                        "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"/>"
                                        "<w:footnote w:id=\"1\"><w:p/></w:footnote>")}});
  const auto inv = analyze_complex_objects(doc);
  // The separator with id 0 resolves reference 0; a negative reference id is
  // no reference at all.
  EXPECT_EQ(inv["footnotes"].dump(), R"({"part_exists":true,"defined":3,"refs":4,"missing_refs":[2,2]})");
  EXPECT_EQ(inv["issues"].dump(),
            R"(["脚注引用缺失: 2 处 footnoteReference 指向不存在的脚注定义（Word 可能报损坏）"])");
  EXPECT_EQ(complex_object_gate_errors(doc),
            (std::vector<std::string>{"footnote reference integrity failed: 2 missing"}));
}

// References to notes in a package without a notes part point nowhere: Word
// reports the file as damaged, so the gate must block it.
TEST_F(complex_objects_scan, note_references_without_notes_part) {
  const auto doc = docx({{"word/document.xml",
                          document_xml(fn_ref("1") + fn_ref("2") +
                                       "<w:p><w:r><w:endnoteReference w:id=\"5\"/></w:r></w:p>")}});
  const auto inv = analyze_complex_objects(doc);
  EXPECT_EQ(inv["footnotes"].dump(), R"({"part_exists":false,"defined":0,"refs":2,"missing_refs":[1,2]})");
  EXPECT_EQ(inv["endnotes"].dump(), R"({"part_exists":false,"defined":0,"refs":1,"missing_refs":[5]})");
  EXPECT_EQ(inv["issues"].size(), 2u);
  EXPECT_EQ(inv["issues"][1], "尾注引用缺失: 1 处 endnoteReference 指向不存在的尾注定义");
  EXPECT_EQ(complex_object_gate_errors(doc),
            (std::vector<std::string>{"footnote reference integrity failed: 2 missing",
                                      "endnote reference integrity failed: 1 missing"}));
}

TEST_F(complex_objects_scan, endnotes_resolved) {
  const auto doc = docx({{"word/document.xml", document_xml("<w:p><w:r><w:endnoteReference w:id=\"007\"/></w:r></w:p>")},
                         {"word/endnotes.xml", endnotes_xml("<w:endnote w:id=\"7\"><w:p/></w:endnote>")}});
  EXPECT_EQ(analyze_complex_objects(doc)["endnotes"].dump(),
            R"({"part_exists":true,"defined":1,"refs":1,"missing_refs":[]})");
  EXPECT_TRUE(complex_object_gate_errors(doc).empty());
}

TEST_F(complex_objects_scan, revisions_and_comments) {
  const auto body =
      "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\" w:author=\"a\"/></w:rPr></w:pPr>"
      "<w:ins w:id=\"2\"><w:r><w:t>x</w:t></w:r></w:ins>"
      "<w:del w:id=\"3\"><w:r><w:delText>y</w:delText></w:r></w:del>"
      "<w:moveFromRangeStart w:id=\"4\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
      "<w:tbl><w:tblPr><w:tblBorders><w:insideH w:val=\"single\"/></w:tblBorders></w:tblPr></w:tbl>";
  const auto doc = docx({{"word/document.xml", document_xml(body)}});
  const auto inv = analyze_complex_objects(doc);
  EXPECT_EQ(inv["revisions"].dump(), R"({"tracked_changes":3,"has_tracked_changes":true})");
  EXPECT_EQ(inv["comments"].dump(), R"({"comment_refs":1,"has_comments":true})");
  ASSERT_EQ(inv["issues"].size(), 1u);  // comments add no issue
  EXPECT_EQ(inv["issues"][0],
            "检测到 3 处修订标记（tracked changes）——排版前建议先接受/拒绝全部修订，否则格式修改会与修订叠加");
  EXPECT_EQ(complex_object_gate_warnings(doc),
            (std::vector<std::string>{"document contains 3 tracked changes; 建议排版前接受全部修订",
                                      "document contains 1 comment references; 批注内容不影响排版，交付时请复核"}));
  EXPECT_TRUE(complex_object_gate_errors(doc).empty());
}

TEST_F(complex_objects_scan, bookmarks) {
  const auto body =
      "<w:p><w:bookmarkStart w:id=\"3\" w:name=\"X\"/><w:bookmarkStart w:id=\"4\"/>"
      "<w:bookmarkStart w:id=\"5\" w:name=\"\"/><w:bookmarkStart w:id=\"6\" w:name=\"ok\"/>"
      "<w:bookmarkStart w:name=\"noid\"/><w:bookmarkStart w:id=\"07\" w:name=\"zero\"/>"
      "<w:bookmarkEnd w:id=\"6\"/><w:bookmarkEnd w:id=\"7\"/><w:bookmarkEnd w:id=\"99\"/></w:p>";
  const auto doc = docx({{"word/document.xml", document_xml(body)}});
  const auto inv = analyze_complex_objects(doc);
  EXPECT_EQ(inv["bookmarks"].dump(), R"({"pairs":5,"broken":["X","id4","","zero"]})");
  EXPECT_EQ(inv["issues"].dump(), R"(["书签未闭合: 4 个 bookmarkStart 无对应 bookmarkEnd"])");
  EXPECT_EQ(complex_object_gate_warnings(doc), (std::vector<std::string>{"bookmark integrity: 4 broken bookmarks"}));
}

TEST_F(complex_objects_scan, unreadable_packages) {
  const auto no_document = testing::make_docx(dir_ / "nodoc.docx", {{"word/styles.xml", testing::styles_xml()}}, false);
  const auto not_zip = dir_ / "text.docx";
  std::ofstream(not_zip) << "plain text";
  for (const auto& p : {no_document, not_zip}) {
    EXPECT_THROW((void)analyze_complex_objects(p), package::InvalidPackageError) << p;
    EXPECT_THROW((void)complex_object_gate_errors(p), package::InvalidPackageError) << p;
    EXPECT_THROW((void)complex_object_gate_warnings(p), package::InvalidPackageError) << p;
  }
}

// Every real document gives an inventory or a typed error.
TEST(complex_objects_corpus, every_document_gives_a_result_or_typed_error) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "no corpus";
  std::size_t checked = 0;
  for (const auto& doc : docs) {
    try {
      const auto inv = analyze_complex_objects(doc);
      const auto errors = complex_object_gate_errors(doc);
      EXPECT_EQ(errors.empty(), inv["footnotes"]["missing_refs"].empty() && inv["endnotes"]["missing_refs"].empty())
          << doc;
      ++checked;
    } catch (const package::InvalidPackageError&) {
    } catch (const base::zip::ZipError&) {
    }
  }
  EXPECT_GT(checked, docs.size() / 2);
}

}  // namespace
}  // namespace vornel::ir::complex_objects
