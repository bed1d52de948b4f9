#include "vornel/actions/new_actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/py.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/analyzer.hpp"

namespace vornel::actions::new_actions {
namespace {

namespace zip = base::zip;
using testing::document_xml;
using testing::make_docx;
using testing::para;

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string W_DECL = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::set<std::string> folder_listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Local names of an element's children, in order.
std::vector<std::string> child_names(Element e) {
  std::vector<std::string> out;
  for (Element c : e.children()) out.emplace_back(c.local());
  return out;
}

// A parsed fragment whose root is the container under test.
base::xml::Document fragment(std::string_view xml) { return base::xml::Document::parse(xml); }

// =================================================================
// Package part I/O
// =================================================================

// A package with an image stored uncompressed and members dated and
// flagged as a real Word file has them.
fs::path word_like_package(const fs::path& dir) {
  const zip::DosTime when{0x6000, 0x5a31};
  zip::Writer w;
  w.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>",
        zip::Method::Deflated, when);
  w.add("word/document.xml", document_xml(para("正文")), zip::Method::Deflated, when);
  w.add("word/media/image1.png", std::string(300, '\x89'), zip::Method::Stored, when);
  w.add("word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
        zip::Method::Deflated, when);
  const fs::path path = dir / "thesis.docx";
  w.write_to(path);
  return path;
}

TEST(part_io_write, replace_leaves_other_members_byte_identical) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path());
  // A user's own file with the name an older design used as scratch space.
  base::files::atomic_write(dir.path() / "thesis.tmp.docx", "mine");
  const auto before = zip::Archive::open(path);

  auto doc = read_part(path, "word/document.xml");
  doc.root().child(NS_W, "body").child(NS_W, "p").append_new(NS_W, "r").append_new(NS_W, "t").set_text("加");
  write_part(path, "word/document.xml", doc.root());

  const auto after = zip::Archive::open(path);
  ASSERT_EQ(after.names(), before.names());
  for (std::size_t i = 0; i < before.entries().size(); ++i) {
    const auto& old_entry = before.entries()[i];
    const auto& new_entry = after.entries()[i];
    EXPECT_EQ(new_entry.method, old_entry.method) << old_entry.name;
    EXPECT_EQ(new_entry.mtime.date, old_entry.mtime.date) << old_entry.name;
    EXPECT_EQ(new_entry.mtime.time, old_entry.mtime.time) << old_entry.name;
    EXPECT_EQ(new_entry.external_attr, old_entry.external_attr) << old_entry.name;
    if (old_entry.name == "word/document.xml") continue;
    EXPECT_EQ(after.raw_data(new_entry), before.raw_data(old_entry)) << old_entry.name;
  }
  EXPECT_EQ(after.find("word/media/image1.png")->method, 0);
  const std::string written = *after.read("word/document.xml");
  EXPECT_TRUE(written.starts_with(DECL));
  EXPECT_NE(written.find("加"), std::string::npos);
  // No scratch file left behind, and the user's file untouched.
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"thesis.docx", "thesis.tmp.docx"}));
  EXPECT_EQ(base::files::read_file(dir.path() / "thesis.tmp.docx"), "mine");
}

TEST(part_io_write, new_part_goes_last_deflated_at_the_zip_epoch) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path());
  auto footer = fragment("<w:ftr " + W_DECL + "><w:p/></w:ftr>");
  write_part(path, "word/footer1.xml", footer.root());

  const auto archive = zip::Archive::open(path);
  const auto& last = archive.entries().back();
  EXPECT_EQ(last.name, "word/footer1.xml");
  EXPECT_EQ(last.method, 8);
  EXPECT_EQ(last.mtime.date, 0x21);
  EXPECT_EQ(last.mtime.time, 0);
  EXPECT_EQ(last.external_attr, 0u);
  EXPECT_EQ(*archive.read("word/footer1.xml"), DECL + "<w:ftr " + W_DECL + "><w:p/></w:ftr>");
  EXPECT_EQ(part_names(path).size(), 5u);
}

TEST(part_io_write, xml_parts_leave_in_schema_order_rels_as_they_are) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path());
  auto doc = fragment(document_xml(
      "<w:p><w:r><w:t>x</w:t></w:r><w:pPr><w:rPr><w:b/></w:rPr><w:jc w:val=\"center\"/><w:keepNext/></w:pPr></w:p>"));
  write_part(path, "word/document.xml", doc.root());
  // The caller's tree is in order after the call, and so is the part.
  const Element p = doc.root().child(NS_W, "body").child(NS_W, "p");
  EXPECT_EQ(child_names(p), (std::vector<std::string>{"pPr", "r"}));
  EXPECT_EQ(child_names(p.child(NS_W, "pPr")), (std::vector<std::string>{"keepNext", "jc", "rPr"}));
  auto reread = read_part(path, "word/document.xml");
  const Element p2 = reread.root().child(NS_W, "body").child(NS_W, "p");
  EXPECT_EQ(child_names(p2.child(NS_W, "pPr")), (std::vector<std::string>{"keepNext", "jc", "rPr"}));

  // A relationship part is never reordered, but gains the declaration.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId2\" Type=\"t\" Target=\"b.xml\"/><Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\"/>"
      "</Relationships>";
  auto rels_doc = fragment("<?xml version=\"1.0\"?>" + rels);
  write_part(path, "word/_rels/document.xml.rels", rels_doc.root());
  EXPECT_EQ(*zip::Archive::open(path).read("word/_rels/document.xml.rels"), DECL + rels);
}

TEST(part_io_read, missing_and_malformed_parts) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "a.docx", {{"word/bad.xml", "<w:p>"}});
  EXPECT_THROW((void)read_part(path, "word/footer9.xml"), PartNotFoundError);
  EXPECT_THROW((void)read_part(path, "word/bad.xml"), base::xml::ParseError);
  EXPECT_THROW((void)read_part(dir.path() / "none.docx", "word/document.xml"), zip::ZipError);
  EXPECT_EQ(read_part(path.string(), "word/document.xml").root().local(), "document");
}

TEST(part_io_write, unusable_target_fails_before_any_file_is_made) {
  base::files::TempDir dir;
  auto doc = fragment(document_xml(para("x")));
  EXPECT_THROW(write_part(dir.path() / "missing.docx", "word/document.xml", doc.root()), zip::ZipError);
  base::files::atomic_write(dir.path() / "not.docx", "plain text");
  EXPECT_THROW(write_part(dir.path() / "not.docx", "word/document.xml", doc.root()), zip::ZipError);
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"not.docx"}));
}

TEST(part_io_write, read_only_target_is_refused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write read-only files";
  base::files::TempDir dir;
  auto doc = fragment(document_xml(para("x")));
  const fs::path path = make_docx(dir.path() / "ro.docx", {});
  ::chmod(path.c_str(), 0444);
  const std::string before = base::files::read_file(path);
  EXPECT_THROW(write_part(path, "word/document.xml", doc.root()), base::files::FileError);
  EXPECT_EQ(base::files::read_file(path), before);
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"ro.docx"}));
}

TEST(part_io_write, duplicate_members_written_once) {
  base::files::TempDir dir;
  zip::testing::RawWriter raw;
  raw.add("word/document.xml", document_xml(para("old")))
      .add("word/styles.xml", "<a/>")
      .add("word/document.xml", document_xml(para("new")));
  const fs::path path = dir.path() / "dup.docx";
  raw.write_to(path);
  auto styles = fragment("<b/>");
  write_part(path, "word/styles.xml", styles.root());
  const auto archive = zip::Archive::open(path);
  EXPECT_EQ(archive.names(), (std::vector<std::string>{"word/document.xml", "word/styles.xml"}));
  EXPECT_NE(archive.read("word/document.xml")->find("new"), std::string::npos);
}

// =================================================================
// Schema child order
// =================================================================

TEST(schema_order_lists, bound_not_copied) {
  EXPECT_EQ(PPR_SEQ.data(), tools::ooxml_order::PPR_SEQ.data());
  EXPECT_EQ(RPR_SEQ.data(), tools::ooxml_order::RPR_SEQ.data());
  EXPECT_EQ(CT_TBLPR_ORDER.data(), tools::ooxml_order::TBLPR_SEQ.data());
  EXPECT_EQ(CT_TBLPR_ORDER.size(), 15u);
  EXPECT_EQ(CT_TRPR_ORDER.data(), tools::ooxml_order::TRPR_SEQ.data());
  EXPECT_EQ(ct_order(std::string(W) + "sectPr")->size(), 21u);
  EXPECT_FALSE(ct_order("sectPr"));
  EXPECT_EQ(localname(std::string(W) + "jc"), "jc");
  EXPECT_EQ(localname("jc"), "jc");
}

TEST(schema_order_insert, lands_at_schema_place) {
  struct Row {
    std::string container;
    std::string insert;  // local name of the new element (w: unless prefixed)
    int which;           // 0 pPr, 1 tblPr
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"<w:pPr " + W_DECL + "><w:pStyle/><w:spacing/><w:rPr/></w:pPr>", "jc", 0,
       {"pStyle", "spacing", "jc", "rPr"}},
      {"<w:pPr " + W_DECL + "/>", "jc", 0, {"jc"}},
      {"<w:pPr " + W_DECL + "><w:jc/><w:rPr/></w:pPr>", "unknownThing", 0, {"jc", "rPr", "unknownThing"}},
      {"<w:pPr " + W_DECL + " xmlns:x=\"urn:x\"><x:foreign/></w:pPr>", "keepNext", 0, {"foreign", "keepNext"}},
      {"<w:tblPr " + W_DECL + "><w:shd w:val=\"old\"/><w:tblLayout/></w:tblPr>", "shd", 1,
       {"shd", "shd", "tblLayout"}},
      {"<w:tblPr " + W_DECL + "><w:tblLook/></w:tblPr>", "tblCaption", 1, {"tblLook", "tblCaption"}},
  };
  for (const auto& row : rows) {
    auto doc = fragment(row.container);
    const Element el = doc.make(NS_W, row.insert);
    if (row.which == 0) {
      ppr_insert_ordered(doc.root(), el);
    } else {
      tblpr_insert_ordered(doc.root(), el);
    }
    EXPECT_EQ(child_names(doc.root()), row.expected) << row.container;
  }
  // The second shd follows the first.
  auto doc = fragment("<w:tblPr " + W_DECL + "><w:shd w:val=\"old\"/><w:tblLayout/></w:tblPr>");
  tblpr_insert_ordered(doc.root(), doc.make(NS_W, "shd"));
  EXPECT_EQ(doc.root().children()[0].get(NS_W, "val"), "old");
}

TEST(schema_order_normalize, reorders_by_qualified_tag) {
  struct Row {
    std::string container;
    Seq order;
    int changed;
    std::string expected;
  };
  const std::string X = " xmlns:x=\"urn:x\"";
  const std::vector<Row> rows = {
      {"<w:pPr " + W_DECL + X + "><w:rPr/><w:jc/><x:jc/><w:keepNext/><w:spacing/></w:pPr>", CT_PPR_ORDER, 1,
       "<w:pPr " + W_DECL + X + "><w:keepNext/><w:spacing/><w:jc/><w:rPr/><x:jc/></w:pPr>"},
      {"<w:pPr " + W_DECL + "><w:keepNext/><w:jc/></w:pPr>", CT_PPR_ORDER, 0,
       "<w:pPr " + W_DECL + "><w:keepNext/><w:jc/></w:pPr>"},
      {"<w:pPr " + W_DECL + "><!--c--><w:jc w:val=\"a\"/> <w:keepNext/><w:jc w:val=\"b\"/></w:pPr>", CT_PPR_ORDER, 1,
       "<w:pPr " + W_DECL + "><w:keepNext/><w:jc w:val=\"a\"/> <w:jc w:val=\"b\"/><!--c--></w:pPr>"},
      {"<w:sectPr " + W_DECL + "><w:footerReference/><w:pgSz/><w:headerReference/></w:sectPr>", CT_SECTPR_ORDER, 1,
       "<w:sectPr " + W_DECL + "><w:headerReference/><w:footerReference/><w:pgSz/></w:sectPr>"},
      {"<w:tblPr " + W_DECL + "><w:tblCaption/><w:tblLook/><w:tblW/></w:tblPr>", CT_TBLPR_ORDER, 1,
       "<w:tblPr " + W_DECL + "><w:tblW/><w:tblLook/><w:tblCaption/></w:tblPr>"},
  };
  for (const auto& row : rows) {
    auto doc = fragment(row.container);
    EXPECT_EQ(normalize_child_order(doc.root(), row.order), row.changed) << row.container;
    EXPECT_EQ(base::xml::to_string(doc.root()), row.expected);
  }
}

// =================================================================
// Paragraph text and style helpers
// =================================================================

// A paragraph anchoring a text box stored as DrawingML with its VML
// fallback, each holding a paragraph "框".
const std::string TEXT_BOX_PARA =
    "<w:p><w:r><w:t>锚</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor>"
    "<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p>"
    "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
    "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p>"
    "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";

TEST(text_helpers, text_of_and_trimming) {
  auto doc = fragment(document_xml(
      TEXT_BOX_PARA +
      "<w:p><w:del><w:r><w:delText>删</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText><w:tab/></w:r>"
      "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">\u3000 摘 要 \u00a0</w:t></w:r></w:p>"));
  const auto paras = doc.root().child(NS_W, "body").children(NS_W, "p");
  EXPECT_EQ(text_of(paras[0]), "锚框框");
  EXPECT_EQ(text_of(paras[1]), "");
  EXPECT_EQ(para_full_text(paras[2]), "摘 要");
  EXPECT_EQ(text_of(paras[2].descendants(NS_W, "t")[0]), "\u3000 摘 要 \u00a0");
  EXPECT_EQ(norm_ws("摘\u25a1\u25a1要"), "摘要");
  EXPECT_EQ(norm_ws("目\t录\n\u3000"), "目录");
  EXPECT_EQ(norm_ws(""), "");
}

TEST(text_helpers, scan_order_leaves_out_drawing_text_boxes) {
  auto doc = fragment(document_xml(
      para("一") + TEXT_BOX_PARA +
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtContent>" + para("控") + "</w:sdtContent></w:sdt>"
      "<w:sectPr/>"));
  std::vector<std::string> texts;
  for (Element p : scan_paragraphs(doc.root().child(NS_W, "body"))) texts.push_back(text_of(p));
  // The anchoring paragraph, then the VML copy of the box; not the DrawingML one.
  EXPECT_EQ(texts, (std::vector<std::string>{"一", "锚框框", "框", "格", "控"}));
}

TEST(text_helpers, styles_map_and_style_names) {
  base::files::TempDir dir;
  const std::string styles = testing::styles_xml(
      "<w:style w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
      "<w:style w:styleId=\"Empty\"><w:name w:val=\"\"/></w:style>"
      "<w:style w:styleId=\"NoName\"/>"
      "<w:style><w:name w:val=\"no id\"/></w:style>"
      "<w:style w:styleId=\"Twice\"><w:name w:val=\"first\"/></w:style>"
      "<w:style w:styleId=\"Twice\"><w:name w:val=\"second\"/></w:style>");
  const fs::path path = make_docx(dir.path() / "s.docx", {{"word/styles.xml", styles}});
  const StylesMap map = read_styles_map(path);
  // A style without a usable name goes by its id, as in the analyzer.
  EXPECT_EQ(map, (StylesMap{{"1", "heading 1"}, {"Empty", "Empty"}, {"NoName", "NoName"}, {"Twice", "second"}}));

  const fs::path without = make_docx(dir.path() / "n.docx",
                                     {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml("")}},
                                     false);
  EXPECT_TRUE(read_styles_map(without).empty());
  EXPECT_TRUE(read_styles_map(dir.path() / "absent.docx").empty());

  auto doc = fragment(document_xml(para("第一章 绪论", "<w:pStyle w:val=\"1\"/>") + para("x") +
                                   para("y", "<w:pStyle w:val=\"Heading9\"/>")));
  const auto paras = doc.root().child(NS_W, "body").children(NS_W, "p");
  EXPECT_EQ(paragraph_style_id(paras[0]), "1");
  EXPECT_EQ(paragraph_style_name(paras[0], &map), "heading 1");
  EXPECT_EQ(paragraph_style_name(paras[0], nullptr), "1");
  EXPECT_EQ(paragraph_style_name(paras[1], &map), "");
  EXPECT_EQ(paragraph_style_name(paras[2], &map), "");  // an id the styles part does not define
  EXPECT_EQ(paragraph_style_name(paras[2], nullptr), "Heading9");
  EXPECT_EQ(role_of(paras[0].child(NS_W, "pPr"), false, false, "heading 1"), "heading1");
}

// =================================================================
// Package snapshot and page-number carry-over
// =================================================================

// A footer paragraph holding complex fields given as (instruction, result
// runs) pairs.
std::string footer_xml(const std::vector<std::pair<std::string, std::vector<std::string>>>& fields) {
  std::string body;
  for (const auto& [instr, results] : fields) {
    body += "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> " + instr +
            " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
    for (const auto& text : results) body += "<w:r><w:t>" + text + "</w:t></w:r>";
    body += "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  }
  return "<w:ftr " + std::string(testing::WORD_NAMESPACES) + "><w:p>" + body + "</w:p></w:ftr>";
}

std::vector<std::string> footer_texts(const fs::path& path, const std::string& part = "word/footer1.xml") {
  auto doc = read_part(path, part);
  std::vector<std::string> out;
  for (Element t : doc.root().descendants(NS_W, "t")) out.push_back(t.text());
  return out;
}

// Runs the caller's sequence around a Word run that saved `word_version`.
PageMergeReport carry_over(const fs::path& path, const testing::Parts& word_version) {
  const auto before = snapshot_package(path);
  make_docx(path, word_version);  // what Word leaves behind
  const auto collected = collect_domain_results(snapshot_package(path));
  restore_package(path, before);
  return apply_domain_results(path, collected);
}

TEST(package_snapshot, restore_is_whole_and_compressed) {
  base::files::TempDir dir;
  const fs::path path = word_like_package(dir.path());
  const auto snapshot = snapshot_package(path);
  make_docx(path, {{"word/settings.xml", "<w:settings " + W_DECL + "/>"}});
  restore_package(path, snapshot);

  const auto archive = zip::Archive::open(path);
  std::vector<std::string> names;
  for (const auto& [name, data] : snapshot) names.push_back(name);
  EXPECT_EQ(archive.names(), names);
  for (const auto& entry : archive.entries()) {
    EXPECT_EQ(entry.method, 8) << entry.name;
    EXPECT_EQ(entry.mtime.date, 0x21) << entry.name;
  }
  EXPECT_EQ(*archive.read("word/media/image1.png"), std::string(300, '\x89'));
  EXPECT_EQ(folder_listing(dir.path()), (std::set<std::string>{"thesis.docx"}));
}

TEST(package_snapshot, page_numbers_carried_over_other_fields_kept) {
  base::files::TempDir dir;
  const std::string doc_before = document_xml(
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGEREF _Toc1 \\h</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  std::string doc_after = doc_before;
  doc_after.replace(doc_after.find("<w:t>3</w:t>"), 12, "<w:t>9</w:t>");
  const fs::path path =
      make_docx(dir.path() / "t.docx", {{"word/document.xml", doc_before},
                                        {"word/footer1.xml", footer_xml({{"PAGE", {"1"}}, {"NUMPAGES", {"1", "0"}}})}});

  const auto report = carry_over(path, {{"word/document.xml", doc_after},
                                        {"word/footer1.xml", footer_xml({{"PAGE", {"7"}}, {"NUMPAGES", {"4", "2"}}})},
                                        {"word/settings.xml", "<w:settings " + W_DECL + "/>"}});
  EXPECT_EQ(report.applied, 3);
  EXPECT_TRUE(report.skipped_parts.empty());
  EXPECT_EQ(footer_texts(path), (std::vector<std::string>{"7", "4", "2"}));
  // The PAGEREF result and the package's other members are as before Word.
  EXPECT_EQ(footer_texts(path, "word/document.xml"), (std::vector<std::string>{"3"}));
  EXPECT_FALSE(zip::Archive::open(path).contains("word/settings.xml"));

  // A second merge of the same results changes nothing.
  const auto collected = collect_domain_results(snapshot_package(path));
  EXPECT_EQ(apply_domain_results(path, collected).applied, 0);
}

// Merging by position alone put the page count into the page number when
// Word's fields did not line up with the restored ones.
TEST(package_snapshot, fields_that_do_not_pair_up_are_left_alone) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> restored;
    std::vector<std::pair<std::string, std::vector<std::string>>> word;
    std::vector<std::string> expected;
    bool skipped;
  };
  const std::vector<Row> rows = {
      {"count differs", {{"PAGE", {"1"}}, {"NUMPAGES", {"1"}}}, {{"NUMPAGES", {"9"}}}, {"1", "1"}, true},
      {"kinds swapped", {{"PAGE", {"1"}}, {"NUMPAGES", {"1"}}}, {{"NUMPAGES", {"9"}}, {"PAGE", {"3"}}}, {"1", "1"},
       true},
      {"result rejoined", {{"PAGE", {"1"}}}, {{"PAGE", {"1", "2"}}}, {"12"}, false},
      {"result split", {{"PAGE", {"1", "x"}}}, {{"PAGE", {"12"}}}, {"12", ""}, false},
      {"lower-case instruction", {{"page \\* MERGEFORMAT", {"1"}}}, {{"Page", {"5"}}}, {"5"}, false},
  };
  for (const auto& row : rows) {
    base::files::TempDir dir;
    const fs::path path = make_docx(dir.path() / "f.docx", {{"word/footer1.xml", footer_xml(row.restored)}});
    const auto report = carry_over(path, {{"word/footer1.xml", footer_xml(row.word)}});
    EXPECT_EQ(footer_texts(path), row.expected) << row.name;
    EXPECT_EQ(!report.skipped_parts.empty(), row.skipped) << row.name;
  }
}

TEST(package_snapshot, collection_scope) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "c.docx",
                                  {{"word/footer2.xml", footer_xml({{"PAGEREF _Toc2", {"4"}}})},
                                   {"word/header1.xml", footer_xml({{"SECTIONPAGES", {"2"}}})},
                                   {"word/footnotes.xml", footer_xml({{"PAGE", {"2"}}})},
                                   {"word/footer3.xml", "<broken"}});
  const auto collected = collect_domain_results(snapshot_package(path));
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_EQ(collected[0].first, "word/header1.xml");
  EXPECT_EQ(collected[0].second[0].kind, "SECTIONPAGES");

  // A collected part missing from the package is skipped; the rest merge.
  PageResults results = {{"word/footer9.xml", {{"PAGE", {"5"}}}}, {"word/header1.xml", {{"SECTIONPAGES", {"8"}}}}};
  const auto report = apply_domain_results(path, results);
  EXPECT_EQ(report.applied, 1);
  EXPECT_EQ(report.skipped_parts, (std::vector<std::string>{"word/footer9.xml"}));
  EXPECT_EQ(footer_texts(path, "word/header1.xml"), (std::vector<std::string>{"8"}));
}

// =================================================================
// Table and section locators
// =================================================================

const std::string SECT_CHANGE =
    "<w:sectPr><w:pgSz w:w=\"11906\"/><w:sectPrChange w:id=\"1\"><w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>"
    "</w:sectPrChange></w:sectPr>";

// Body: a table with a nested table, a section break with a tracked change,
// a paragraph anchoring a text box that holds a table (drawing and VML copy),
// a table in a content control, a second body table, a section break inside
// a table cell, and the closing section properties.
std::string locator_body() {
  const std::string cell_table = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>内</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  std::string box = TEXT_BOX_PARA;
  for (std::size_t pos = 0; (pos = box.find("<w:txbxContent>", pos)) != std::string::npos; pos += 15) {
    box.insert(pos + 15, cell_table);
  }
  return "<w:tbl><w:tblPr><w:tblCaption w:val=\"T0\"/></w:tblPr><w:tr><w:tc>" + cell_table +
         "<w:p/></w:tc></w:tr></w:tbl>" + "<w:p><w:pPr>" + SECT_CHANGE + "</w:pPr></w:p>" + box +
         "<w:sdt><w:sdtContent>" + cell_table + "</w:sdtContent></w:sdt>" +
         "<w:tbl><w:tblPr><w:tblCaption w:val=\"T1\"/></w:tblPr><w:tr><w:tc><w:p><w:pPr><w:sectPr><w:pgSz "
         "w:w=\"1\"/></w:sectPr></w:pPr></w:p></w:tc></w:tr></w:tbl>" +
         "<w:sectPr><w:pgSz w:w=\"2\"/></w:sectPr>";
}

TEST(locators_tables, count_as_the_ir_does) {
  auto doc = fragment(document_xml(locator_body()));
  const Element root = doc.root();
  const auto all = locate_tables(root, -1);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(locate_tables(root, -7), all);
  // Index 1 is the second body table, not the table nested in the first.
  const auto second = locate_tables(root, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].child(NS_W, "tblPr").child(NS_W, "tblCaption").get(NS_W, "val"), "T1");

  struct Row {
    std::string body;
    std::int64_t index;
    std::string message;
  };
  const std::vector<Row> rows = {
      {locator_body(), 2, "table_index 2 out of range (2)"},
      {para("x"), -1, "no tables found"},
      {para("x"), 0, "no tables found"},
  };
  for (const auto& row : rows) {
    auto d = fragment(document_xml(row.body));
    try {
      (void)locate_tables(d.root(), row.index);
      ADD_FAILURE() << row.message;
    } catch (const InvalidArgumentError& e) {
      EXPECT_EQ(e.what(), row.message);
    }
  }
}

TEST(locators_sections, count_as_the_ir_does) {
  auto doc = fragment(document_xml(locator_body()));
  const Element root = doc.root();
  const auto all = sectpr_by_index(root, -1);
  ASSERT_EQ(all.size(), 3u);
  std::vector<std::string> widths;
  for (Element s : all) widths.push_back(s.child(NS_W, "pgSz").get(NS_W, "w").value_or(""));
  // The old properties inside sectPrChange are no section of their own.
  EXPECT_EQ(widths, (std::vector<std::string>{"11906", "1", "2"}));
  EXPECT_EQ(sectpr_by_index(root, 2)[0].parent().local(), "body");

  auto one = fragment(document_xml(para("x") + "<w:sectPr/>"));
  EXPECT_EQ(sectpr_by_index(one.root(), 0).size(), 1u);
  try {
    (void)sectpr_by_index(one.root(), 1);
    ADD_FAILURE();
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "section_index 1 out of range (1)");
  }
  auto none = fragment(document_xml(para("x")));
  EXPECT_THROW((void)sectpr_by_index(none.root(), -1), InvalidArgumentError);
}

// The locators hand out the objects the analysed document numbers: an index
// taken from the IR addresses the same table or section here.
TEST(locators_ir, same_objects_as_the_analyzer) {
  base::files::TempDir dir;
  const fs::path path = make_docx(dir.path() / "l.docx", {{"word/document.xml", document_xml(locator_body())}});
  const auto ir = ir::analyzer::analyze_document(path);
  auto doc = read_part(path, "word/document.xml");

  const auto tables = locate_tables(doc.root(), -1);
  ASSERT_EQ(tables.size(), ir.tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::string text;
    for (Element t : tables[i].descendants_local("t")) text += t.text();
    EXPECT_EQ(base::hash::sha1_hex(text).substr(0, 16), ir.tables[i].content_hash) << i;
  }
  const auto sections = sectpr_by_index(doc.root(), -1);
  ASSERT_EQ(sections.size(), ir.sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto width = sections[i].child(NS_W, "pgSz").get(NS_W, "w");
    ASSERT_TRUE(ir.sections[i].page_size) << i;
    EXPECT_EQ(base::py::str((*ir.sections[i].page_size)["w"]), width.value_or("")) << i;
  }
}

TEST(locators_index_param, reads_like_int) {
  struct Row {
    OJson params;
    std::int64_t expected;
  };
  const std::vector<Row> rows = {
      {OJson::object(), -1}, {{{"table_index", nullptr}}, -1}, {{{"table_index", 2}}, 2},
      {{{"table_index", 2.9}}, 2}, {{{"table_index", -1.5}}, -1}, {{{"table_index", " 3 "}}, 3},
  };
  for (const auto& row : rows) EXPECT_EQ(index_param(row.params, "table_index"), row.expected) << row.params.dump();
  EXPECT_THROW((void)index_param({{"table_index", "first"}}, "table_index"), InvalidArgumentError);
  EXPECT_THROW((void)index_param({{"table_index", OJson::array()}}, "table_index"), InvalidArgumentError);
  EXPECT_THROW((void)index_param({{"table_index", 18446744073709551615ull}}, "table_index"), InvalidArgumentError);
}

// Every road of the runtime on every real document: it works or fails with
// a typed error, and a part write keeps the package readable.
TEST(runtime_corpus, real_documents) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  base::files::TempDir dir;
  for (const auto& source : documents) {
    const fs::path path = dir.path() / "doc.docx";
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    try {
      const auto snapshot = snapshot_package(path);
      (void)collect_domain_results(snapshot);
      (void)read_styles_map(path);
      auto doc = read_part(path, "word/document.xml");
      const Element root = doc.root();
      (void)scan_paragraphs(root.child(NS_W, "body"));
      for (auto locate : {+[](Element r) { return locate_tables(r, -1); },
                          +[](Element r) { return sectpr_by_index(r, -1); }}) {
        try {
          (void)locate(root);
        } catch (const InvalidArgumentError&) {
        }
      }
      write_part(path, "word/document.xml", root);
      EXPECT_EQ(part_names(path).size(), snapshot.size()) << source;
      (void)read_part(path, "word/document.xml");
    } catch (const zip::ZipError&) {
    } catch (const base::xml::ParseError&) {
    } catch (const PartNotFoundError&) {
    }
  }
}

}  // namespace
}  // namespace vornel::actions::new_actions
