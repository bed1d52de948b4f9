#include "vornel/actions/package_cleanup.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::actions::package_cleanup {
namespace {

namespace fs = std::filesystem;
namespace zip = base::zip;
using testing::document_xml;
using testing::make_docx;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string REL_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string rels(const std::string& inner) {
  return DECL + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + inner +
         "</Relationships>";
}

std::string rel(const std::string& id, const std::string& target, const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + REL_TYPE + "oleObject\" Target=\"" + target + "\"" + extra +
         "/>";
}

// A paragraph holding an embedded object whose r:id is `id`.
std::string object_para(const std::string& id) {
  return "<w:p><w:r><w:object><o:OLEObject r:id=\"" + id + "\"/></w:object></w:r></w:p>";
}

std::string content_types(const std::string& overrides) {
  return DECL +
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>" +
         overrides + "</Types>";
}

std::string ole_override(const std::string& name) {
  return "<Override PartName=\"/" + name + "\" ContentType=\"application/vnd.openxmlformats-officedocument.oleObject\"/>";
}

std::string result_text(const OJson& r) { return r.dump(); }

TEST(cleanup_drop, nothing_to_drop_leaves_file_untouched) {
  struct Row {
    std::string name;
    testing::Parts parts;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"no embeddings", {}, R"({"removed_parts":0,"removed_rels":0,"kept":0,"bytes_saved":0,"changed":false,"errors":[]})"},
      {"all referenced",
       {{"word/document.xml", document_xml(object_para("rId5"))},
        {"word/_rels/document.xml.rels", rels(rel("rId5", "embeddings/oleObject1.bin"))},
        {"word/embeddings/oleObject1.bin", "OLE"}},
       R"({"removed_parts":0,"removed_rels":0,"kept":1,"bytes_saved":0,"changed":false,"errors":[]})"},
      // The Id is referenced only from a header part: it still counts.
      {"referenced from a header",
       {{"word/header1.xml", "<w:hdr " + std::string(testing::WORD_NAMESPACES) + ">" + object_para("rId5") + "</w:hdr>"},
        {"word/_rels/document.xml.rels", rels(rel("rId5", "embeddings/oleObject1.bin"))},
        {"word/embeddings/oleObject1.bin", "OLE"}},
       R"({"removed_parts":0,"removed_rels":0,"kept":1,"bytes_saved":0,"changed":false,"errors":[]})"},
      {"external and unlinked parts",
       {{"word/_rels/document.xml.rels",
         rels(rel("rId7", "embeddings/x.bin", " TargetMode=\"EXTERNAL\"") + rel("rId8", "media/image1.png"))},
        {"word/embeddings/lonely.bin", "OLE"},
        {"word/media/image1.png", "PNG"}},
       R"({"removed_parts":0,"removed_rels":0,"kept":0,"bytes_saved":0,"changed":false,"errors":[]})"},
  };
  for (const auto& row : rows) {
    base::files::TempDir dir;
    const fs::path path = make_docx(dir.path() / "a.docx", row.parts);
    const std::string before = base::files::read_file(path);
    EXPECT_EQ(result_text(drop_orphan_embeddings(path)), row.expected) << row.name;
    EXPECT_EQ(base::files::read_file(path), before) << row.name;
  }
}

TEST(cleanup_drop, orphans_go_with_relationship_and_content_type) {
  base::files::TempDir dir;
  const fs::path path = make_docx(
      dir.path() / "a.docx",
      {{"[Content_Types].xml",
        content_types(ole_override("word/embeddings/oleObject1.bin") + ole_override("word/embeddings/oleObject2.bin"))},
       {"word/document.xml", document_xml(object_para("rId5"))},
       {"word/_rels/document.xml.rels",
        rels(rel("rId5", "embeddings/oleObject1.bin") + rel("rId6", "embeddings/oleObject2.bin") +
             rel("", "embeddings/oleObject3.bin") + rel("rId9", "embeddings/gone.bin"))},
       {"word/embeddings/oleObject1.bin", "keep"},
       {"word/embeddings/oleObject2.bin", std::string(40, 'x')},
       {"word/embeddings/oleObject3.bin", std::string(10, 'y')},
       {"word/media/image9.png", "PNG"}});
  const auto before = zip::Archive::open(path);

  EXPECT_EQ(result_text(drop_orphan_embeddings(path)),
            R"({"removed_parts":3,"removed_rels":3,"kept":1,"bytes_saved":50,"changed":true,"errors":[]})");
  const auto after = zip::Archive::open(path);
  EXPECT_EQ(after.names(),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                                      "word/_rels/document.xml.rels", "word/embeddings/oleObject1.bin",
                                      "word/media/image9.png"}));
  EXPECT_EQ(*after.read("word/_rels/document.xml.rels"), rels(rel("rId5", "embeddings/oleObject1.bin")));
  EXPECT_EQ(*after.read("[Content_Types].xml"), content_types(ole_override("word/embeddings/oleObject1.bin")));
  // Untouched members are copied byte for byte.
  for (const char* name : {"word/document.xml", "word/embeddings/oleObject1.bin", "word/media/image9.png"}) {
    EXPECT_EQ(after.raw_data(*after.find(name)), before.raw_data(*before.find(name))) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

  // Cleaning the output again changes nothing.
  EXPECT_EQ(result_text(drop_orphan_embeddings(path)),
            R"({"removed_parts":0,"removed_rels":0,"kept":1,"bytes_saved":0,"changed":false,"errors":[]})");
}

// A part that another, kept relationship still targets used to be removed,
// leaving that relationship dangling.
TEST(cleanup_drop, part_still_targeted_is_kept) {
  base::files::TempDir dir;
  const fs::path path = make_docx(
      dir.path() / "a.docx",
      {{"word/document.xml", document_xml(object_para("rId5"))},
       {"word/_rels/document.xml.rels",
        rels(rel("rId5", "embeddings/shared.bin") + rel("rId6", "./embeddings/../embeddings/shared.bin"))},
       {"word/embeddings/shared.bin", "OLE"}});
  EXPECT_EQ(result_text(drop_orphan_embeddings(path)),
            R"({"removed_parts":0,"removed_rels":1,"kept":1,"bytes_saved":0,"changed":true,"errors":[]})");
  const auto after = zip::Archive::open(path);
  EXPECT_TRUE(after.contains("word/embeddings/shared.bin"));
  EXPECT_EQ(*after.read("word/_rels/document.xml.rels"), rels(rel("rId5", "embeddings/shared.bin")));
  EXPECT_TRUE(dangling_relationship_ids(path).empty());
}

// An XML part that does not parse hides its references: dropping on its
// account could remove an object it still shows.
TEST(cleanup_drop, unreadable_parts_abort_without_change) {
  struct Row {
    std::string name;
    testing::Parts parts;
    std::string error_start;
  };
  const std::vector<Row> rows = {
      {"broken header", {{"word/header1.xml", "<w:hdr><w:p>"}}, "ParseError: "},
      {"broken relationships", {{"word/_rels/header1.xml.rels", "<Relationships"}}, "ParseError: "},
  };
  for (const auto& row : rows) {
    base::files::TempDir dir;
    testing::Parts parts = {{"word/_rels/document.xml.rels", rels(rel("rId6", "embeddings/oleObject1.bin"))},
                            {"word/embeddings/oleObject1.bin", "OLE"}};
    parts.insert(parts.end(), row.parts.begin(), row.parts.end());
    const fs::path path = make_docx(dir.path() / "a.docx", parts);
    const std::string before = base::files::read_file(path);
    const OJson result = drop_orphan_embeddings(path);
    EXPECT_FALSE(result["changed"].get<bool>()) << row.name;
    EXPECT_EQ(result["removed_parts"], 0) << row.name;
    ASSERT_EQ(result["errors"].size(), 1u) << row.name;
    EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with(row.error_start)) << result["errors"][0];
    EXPECT_EQ(base::files::read_file(path), before) << row.name;
  }

  base::files::TempDir dir;
  base::files::atomic_write(dir.path() / "plain.docx", "not a zip");
  const OJson result = drop_orphan_embeddings(dir.path() / "plain.docx");
  EXPECT_EQ(result["changed"], false);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with("NotAZipError: "));
  EXPECT_EQ(base::files::read_file(dir.path() / "plain.docx"), "not a zip");
}

TEST(cleanup_resolve, targets_against_source_folder) {
  struct Row {
    std::string rels_part;
    std::string target;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"word/_rels/document.xml.rels", "embeddings/a.bin", "word/embeddings/a.bin"},
      {"word/_rels/document.xml.rels", "./media//b.png", "word/media/b.png"},
      {"word/_rels/document.xml.rels", "../customXml/item1.xml", "customXml/item1.xml"},
      {"_rels/.rels", "word/document.xml", "word/document.xml"},
      {"_rels/.rels", "../x.xml", "../x.xml"},
      {"word/_rels/document.xml.rels", "/word/embeddings/c.bin", "/word/embeddings/c.bin"},
  };
  for (const auto& row : rows) EXPECT_EQ(detail::resolve(row.rels_part, row.target), row.expected) << row.target;
}

TEST(cleanup_dangling, referenced_missing_targets_only) {
  base::files::TempDir dir;
  const fs::path path = make_docx(
      dir.path() / "a.docx",
      {{"word/document.xml", document_xml(object_para("rId9") + object_para("rId3") + object_para("rId4"))},
       {"word/_rels/document.xml.rels",
        rels(rel("rId9", "embeddings/oleObject3.bin") + rel("rId8", "embeddings/unreferenced.bin") +
             rel("rId3", "http://example.com/x", " TargetMode=\"External\"") +
             rel("rId4", "/word/embeddings/present.bin"))},
       {"word/embeddings/present.bin", "OLE"}});
  EXPECT_EQ(dangling_relationship_ids(path),
            (std::vector<std::string>{"word/_rels/document.xml.rels:rId9->word/embeddings/oleObject3.bin"}));
  EXPECT_TRUE(dangling_relationship_ids(dir.path() / "missing.docx").empty());
}

// A real Word file whose embedded Visio drawing was taken out of the text:
// its package part and relationship go, the preview picture stays.
TEST(cleanup_corpus, removed_object_leaves_no_orphan) {
  const fs::path corpus = testing::corpus_dir();
  const fs::path source = corpus / "1-docx-robustness/4teamwork+docxcompose/tests/docs/embedded_visio.docx";
  if (corpus.empty() || !fs::exists(source)) GTEST_SKIP() << "corpus not present";
  base::files::TempDir dir;
  const fs::path path = dir.path() / "visio.docx";
  fs::copy_file(source, path);
  const std::string document = *zip::Archive::open(path).read("word/document.xml");
  EXPECT_EQ(result_text(drop_orphan_embeddings(path)),
            R"({"removed_parts":0,"removed_rels":0,"kept":1,"bytes_saved":0,"changed":false,"errors":[]})");

  auto doc = base::xml::Document::parse(document);
  for (auto object : doc.root().descendants(base::xml::ns::W, "object")) object.remove();
  zip::Writer writer;
  const auto original = zip::Archive::open(path);
  for (const auto& entry : original.entries()) {
    if (entry.name == "word/document.xml") {
      writer.replace(entry, doc.serialize());
    } else {
      writer.copy(original, entry);
    }
  }
  writer.write_to(path);

  const OJson result = drop_orphan_embeddings(path);
  EXPECT_EQ(result["removed_parts"], 1);
  EXPECT_EQ(result["removed_rels"], 1);
  EXPECT_EQ(result["changed"], true);
  const auto after = zip::Archive::open(path);
  EXPECT_FALSE(after.contains("word/embeddings/Microsoft_Visio-Zeichnung.vsdx"));
  EXPECT_TRUE(after.contains("word/media/image1.emf"));
  EXPECT_EQ(after.read("word/_rels/document.xml.rels")->find("rId5"), std::string::npos);
  EXPECT_TRUE(dangling_relationship_ids(path).empty());
}

TEST(cleanup_corpus, real_documents_never_fail_hard) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  base::files::TempDir dir;
  int changed = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const fs::path copy = dir.path() / "doc.docx";
    fs::copy_file(documents[i], copy, fs::copy_options::overwrite_existing);
    const OJson result = drop_orphan_embeddings(copy);
    if (result["changed"].get<bool>()) {
      ++changed;
      // Whatever was dropped, no referenced relationship lost its part.
      const auto before = dangling_relationship_ids(documents[i]);
      EXPECT_EQ(dangling_relationship_ids(copy), before) << documents[i];
    }
  }
  RecordProperty("cleaned", changed);
}

}  // namespace
}  // namespace vornel::actions::package_cleanup
