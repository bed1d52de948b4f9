#include "vornel/ir/package.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::ir::package {
namespace {

namespace fs = std::filesystem;
using base::zip::testing::RawWriter;
using testing::make_docx;

class package_gate : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vornel_package_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }

  fs::path dir_;
};

constexpr const char* kRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string rels(const std::string& inner) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") + kRelsNs + "\">" + inner +
         "</Relationships>";
}

std::string rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"t\" Target=\"" + target + "\"" + extra + "/>";
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(package_gate, minimal_document_is_valid) {
  const auto health = inspect_package(make_docx(path("ok.docx"), {}));
  EXPECT_TRUE(health.valid);
  EXPECT_TRUE(health.errors.empty());
  EXPECT_TRUE(health.missing_referenced_parts.empty());
  EXPECT_EQ(health.relationships.at("rId1"), "word/styles.xml");  // the document's rId1 replaces the root one
  EXPECT_EQ(health.to_dict().dump(),
            R"({"valid":true,"errors":[],"duplicate_entries":[],"missing_referenced_parts":[],"part_count":5})");
}

TEST_F(package_gate, duplicate_entries) {
  RawWriter w;
  w.add("[Content_Types].xml", "<Types/>")
      .add("_rels/.rels", rels(rel("rId1", "word/document.xml")))
      .add("word/document.xml", "<a/>")
      .add("word/styles.xml", "<a/>")
      .add("word/document.xml", "<b/>")
      .add("word/document.xml", "<c/>");
  w.write_to(path("dup.docx"));
  const auto health = inspect_package(path("dup.docx"));
  EXPECT_FALSE(health.valid);
  EXPECT_EQ(health.duplicate_entries, (std::vector<std::string>{"word/document.xml", "word/document.xml"}));
  EXPECT_EQ(health.errors, (std::vector<std::string>{"duplicate zip entry: word/document.xml",
                                                     "duplicate zip entry: word/document.xml"}));
  EXPECT_EQ(health.to_dict()["part_count"], 6);
}

TEST_F(package_gate, cp437_and_utf8_names) {
  RawWriter w;
  w.add("word/m\x81sik.png", "x")                      // CP437 0x81 is ü
      .add("word/\xc3\xa9t\xc3\xa9.png", "x", base::zip::Method::Stored, 0x0800);  // UTF-8 flagged
  w.write_to(path("names.docx"));
  const auto health = inspect_package(path("names.docx"));
  EXPECT_EQ(health.parts, (std::vector<std::string>{"word/müsik.png", "word/été.png"}));
  EXPECT_FALSE(health.valid);  // and the four required parts are missing
  EXPECT_TRUE(contains(health.errors, "missing required part: word/styles.xml"));
  EXPECT_TRUE(contains(health.errors, "missing or malformed _rels/.rels"));
}

TEST_F(package_gate, missing_parts) {
  // No root relationships: the part is missing and cannot be read.
  testing::Parts parts = {{"[Content_Types].xml", "<Types/>"},
                          {"word/document.xml", testing::document_xml("")},
                          {"word/styles.xml", testing::styles_xml()}};
  const auto no_root = inspect_package(make_docx(path("noroot.docx"), parts, false));
  EXPECT_EQ(no_root.errors,
            (std::vector<std::string>{"missing required part: _rels/.rels", "missing or malformed _rels/.rels"}));

  // No document relationships: no defect at all.
  parts.push_back({"_rels/.rels", rels(rel("rId1", "word/document.xml"))});
  const auto no_doc_rels = inspect_package(make_docx(path("nodocrels.docx"), parts, false));
  EXPECT_TRUE(no_doc_rels.valid);
  EXPECT_TRUE(no_doc_rels.missing_referenced_parts.empty());

  // Malformed relationship parts are defects of their own.
  const auto malformed = inspect_package(make_docx(
      path("malformed.docx"), {{"_rels/.rels", "<Relationships"}, {"word/_rels/document.xml.rels", "<<"}}));
  EXPECT_EQ(malformed.errors, (std::vector<std::string>{"missing or malformed _rels/.rels",
                                                        "malformed word/_rels/document.xml.rels"}));
}

// Targets resolve against their source part as OPC says, so valid links are
// not reported as missing parts.
TEST_F(package_gate, relationship_targets) {
  const auto doc = make_docx(
      path("rels.docx"),
      {{"customXml/item1.xml", "<x/>"},
       {"word/media/my image.png", "x"},
       {"_rels/.rels", rels(rel("rId1", "/word/document.xml") + rel("rId2", "") + rel("rId3", "./docProps/core.xml") +
                            rel("rId4", "http://example.com/x"))},
       {"word/_rels/document.xml.rels",
        rels(rel("rId1", "styles.xml") + rel("rId2", "../customXml/item1.xml") + rel("rId3", "media/image1.png") +
             rel("rId4", "/word/styles.xml") + rel("rId5", "https://example.com") +
             rel("rId6", "mailto:a@b.c", " TargetMode=\"External\"") + rel("rId7", "file:///C:/x.docx", " TargetMode=\"External\"") +
             rel("rId8", "media/my%20image.png") + rel("rId9", "styles.xml#top") + rel("rId10", "mailto:a@b.c") +
             rel("rId11", "./media/../../word/document.xml"))}});
  const auto health = inspect_package(doc);
  EXPECT_TRUE(health.valid);
  EXPECT_EQ(health.missing_referenced_parts,
            (std::vector<std::string>{"docProps/core.xml", "word/media/image1.png", "word/mailto:a@b.c"}));
  EXPECT_EQ(health.relationships.at("rId1"), "word/styles.xml");
  EXPECT_EQ(health.relationships.at("rId2"), "customXml/item1.xml");
  EXPECT_EQ(health.relationships.at("rId4"), "word/styles.xml");
  EXPECT_EQ(health.relationships.at("rId8"), "word/media/my image.png");
  EXPECT_EQ(health.relationships.at("rId11"), "word/document.xml");
  EXPECT_FALSE(health.relationships.contains("rId5"));
  EXPECT_FALSE(health.relationships.contains("rId6"));
}

TEST(package_resolve_target, table) {
  struct Row {
    const char* dir;
    const char* target;
    const char* want;
  };
  const Row rows[] = {
      {"word/", "styles.xml", "word/styles.xml"},
      {"word/", "", "word/"},
      {"word/", "/customXml/a.xml", "customXml/a.xml"},
      {"word/", "../../../x.xml", "x.xml"},
      {"word/", "sub/./a/../b.xml", "word/sub/b.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"word/", "a%zz.xml", "word/a%zz.xml"},
  };
  for (const auto& row : rows) EXPECT_EQ(detail::resolve_target(row.dir, row.target), row.want) << row.target;
}

TEST_F(package_gate, not_a_zip) {
  {
    std::ofstream(path("text.docx")) << "this is no zip archive";
  }
  RawWriter w;
  w.add("word/document.xml", std::string(4000, 'x'));
  {
    std::ofstream out(path("cut.docx"), std::ios::binary);
    out << w.truncated(w.bytes().size() - 10);
  }
  for (const auto& p : {path("text.docx"), path("cut.docx"), path("absent.docx"), dir_}) {
    SCOPED_TRACE(p.string());
    try {
      (void)inspect_package(p);
      FAIL() << "no error";
    } catch (const InvalidPackageError& e) {
      const std::string want = "not a valid zip package: " + p.string() + " (";
      EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
      EXPECT_THROW(std::rethrow_if_nested(e), base::zip::ZipError);
    }
  }
}

TEST(package_content_text, entities_and_spaces) {
  const std::string xml =
      "<w:body><w:p><w:r><w:t xml:space=\"preserve\"> a &amp;lt; b </w:t><w:t/><w:t>&quot;c&apos;&#x41;</w:t>"
      "<m:t>math</m:t><w:tab/><w:t>d&gt;</w:t></w:r></w:p></w:body>";
  EXPECT_EQ(content_text(xml), " a < b \"c'&#x41;d>");
  EXPECT_EQ(content_text("<w:body/>"), "");
  EXPECT_EQ(content_hash("<w:body/>"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(content_hash("<w:t>a&lt;b &amp;x</w:t>"), "a2f4ed53d2d661b2f6cc58332e6ab9fdb3ce00c7");
}

// Every real document gives a health record or the typed error.
TEST(package_gate_corpus, every_document_gives_a_result_or_typed_error) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "no corpus";
  std::size_t checked = 0;
  for (const auto& doc : docs) {
    try {
      const auto health = inspect_package(doc);
      EXPECT_EQ(health.valid, health.errors.empty() && health.duplicate_entries.empty()) << doc;
      ++checked;
    } catch (const InvalidPackageError&) {
    } catch (const base::zip::ZipError&) {
    }
  }
  EXPECT_GT(checked, docs.size() / 2);
}

}  // namespace
}  // namespace vornel::ir::package
