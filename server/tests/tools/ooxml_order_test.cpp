#include "vornel/tools/ooxml_order.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace {

namespace order = vornel::tools::ooxml_order;
using base::xml::Document;
using base::xml::Element;

constexpr const char* WNS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Parses `inner` wrapped in a root element that declares w:, a: and m:.
Document parse_in_root(const std::string& inner) {
  return Document::parse(std::string("<root ") + WNS +
                         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
                         " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\">" +
                         inner + "</root>");
}

// The root's inner XML, namespace declarations of the children dropped so
// expectations stay readable.
std::string inner(const Document& doc) {
  std::string out;
  for (Element child : doc.root().children()) out += base::xml::to_string(child);
  std::string decl = std::string(" ") + WNS;
  for (auto pos = out.find(decl); pos != std::string::npos; pos = out.find(decl)) out.erase(pos, decl.size());
  return out;
}

std::vector<std::string> child_names(Element e) {
  std::vector<std::string> names;
  for (Element c : e.children()) names.emplace_back(c.local());
  return names;
}

// --- canonicalize_element ---------------------------------------------------

TEST(ooxml_order_canonicalize, element_reorders_known_children_and_keeps_unknown_last) {
  struct Case {
    const char* name;
    std::string xml;
    order::Seq seq;
    int changed;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "<w:rPr/>", order::RPR_SEQ, 0, "<w:rPr/>"},
      {"one child", "<w:rPr><w:sz w:val=\"24\"/></w:rPr>", order::RPR_SEQ, 0, "<w:rPr><w:sz w:val=\"24\"/></w:rPr>"},
      {"comment goes last", "<w:rPr><w:sz w:val=\"24\"/><!--c--><w:b/></w:rPr>", order::RPR_SEQ, 1,
       "<w:rPr><w:b/><w:sz w:val=\"24\"/><!--c--></w:rPr>"},
      {"same names keep their order", "<w:pPr><w:shd w:val=\"a\"/><w:pStyle w:val=\"s\"/><w:shd w:val=\"b\"/></w:pPr>",
       order::PPR_SEQ, 1, "<w:pPr><w:pStyle w:val=\"s\"/><w:shd w:val=\"a\"/><w:shd w:val=\"b\"/></w:pPr>"},
      {"unknown keep relative order", "<w:trPr><w:del/><w:cantSplit/><w:ins/><w:trPrChange/><w:cnfStyle/></w:trPr>",
       order::TRPR_SEQ, 1, "<w:trPr><w:cnfStyle/><w:cantSplit/><w:del/><w:ins/><w:trPrChange/></w:trPr>"},
      {"already canonical", "<w:tblPr><w:tblStyle w:val=\"t\"/><w:tblW w:w=\"0\"/><w:tblLook/></w:tblPr>",
       order::TBLPR_SEQ, 0, "<w:tblPr><w:tblStyle w:val=\"t\"/><w:tblW w:w=\"0\"/><w:tblLook/></w:tblPr>"},
      {"text travels with its node", "<w:rPr>lead<w:sz/>one<w:b/>two</w:rPr>", order::RPR_SEQ, 1,
       "<w:rPr>lead<w:b/>two<w:sz/>one</w:rPr>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_in_root(c.xml);
    Element e = doc.root().first_child();
    EXPECT_EQ(order::canonicalize_element(e, c.seq), c.changed);
    EXPECT_EQ(inner(doc), c.want);
    EXPECT_EQ(order::canonicalize_element(e, c.seq), 0) << "second pass must change nothing";
  }
}

// --- insert_ordered ---------------------------------------------------------

TEST(ooxml_order_insert, ordered_places_new_child_by_table_position) {
  struct Case {
    const char* name;
    std::string xml;
    order::Seq seq;
    std::string local;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"jc between spacing and rPr",
       "<w:pPr><w:pStyle/><w:spacing/><w:rPr/></w:pPr>",
       order::PPR_SEQ,
       "jc",
       {"pStyle", "spacing", "jc", "rPr"}},
      {"b behind an rPrChange",
       "<w:rPr><w:rFonts/><w:rPrChange/></w:rPr>",
       order::RPR_SEQ,
       "b",
       {"rFonts", "rPrChange", "b"}},
      {"unknown name appended", "<w:pPr><w:jc/><w:rPr/></w:pPr>", order::PPR_SEQ, "foo", {"jc", "rPr", "foo"}},
      {"second b after the first", "<w:rPr><w:b w:val=\"old\"/><w:sz/></w:rPr>", order::RPR_SEQ, "b", {"b", "b", "sz"}},
      {"empty parent", "<w:pPr/>", order::PPR_SEQ, "keepNext", {"keepNext"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_in_root(c.xml);
    Element parent = doc.root().first_child();
    Element el = doc.make(base::xml::ns::W, c.local);
    order::insert_ordered(parent, el, c.seq);
    EXPECT_EQ(child_names(parent), c.want);
  }
  // The existing b stays first; the new one goes behind it.
  auto doc = parse_in_root("<w:rPr><w:b w:val=\"old\"/><w:sz/></w:rPr>");
  Element parent = doc.root().first_child();
  order::insert_ordered(parent, doc.make(base::xml::ns::W, "b"), order::RPR_SEQ);
  EXPECT_EQ(parent.children()[0].get(base::xml::ns::W, "val"), "old");
}

// --- pPr position, root canonicalisation and the checker --------------------

TEST(ooxml_order_canonicalize, ppr_moves_to_front_of_paragraph_only) {
  auto doc = parse_in_root("<w:p>lead<w:r><w:t>x</w:t></w:r><w:pPr><w:jc/><w:pStyle/></w:pPr>tail</w:p>");
  Element p = doc.root().first_child();
  Element ppr = p.child(base::xml::ns::W, "pPr");

  auto found = order::violations(doc.root());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["tag"], "pPr");
  EXPECT_EQ(found[0]["got"], base::json::OJson::parse(R"(["jc", "pStyle"])"));
  EXPECT_EQ(found[0]["want_prefix"], base::json::OJson::parse(R"(["pStyle", "jc"])"));
  EXPECT_EQ(found[1]["tag"], "pPr_position");
  EXPECT_EQ(found[1]["got"], "index=1");
  EXPECT_FALSE(found[1].contains("want_prefix"));

  EXPECT_EQ(order::canonicalize_ppr_position(ppr), 1);
  EXPECT_EQ(order::canonicalize_ppr_position(ppr), 0);
  EXPECT_EQ(inner(doc), "<w:p>lead<w:pPr><w:jc/><w:pStyle/></w:pPr>tail<w:r><w:t>x</w:t></w:r></w:p>");

  // A style's paragraph properties are reordered but never moved.
  auto styles = parse_in_root("<w:style><w:name/><w:pPr><w:jc/><w:keepNext/></w:pPr></w:style>");
  Element style_ppr = styles.root().first_child().child(base::xml::ns::W, "pPr");
  EXPECT_EQ(order::canonicalize_ppr_position(style_ppr), 0);
  auto counts = order::canonicalize_root(styles.root());
  EXPECT_EQ(counts.dump(), R"({"reordered":1,"moved_ppr":0})");
  EXPECT_EQ(child_names(style_ppr), (std::vector<std::string>{"keepNext", "jc"}));
}

TEST(ooxml_order_canonicalize, root_treats_nested_property_elements_and_is_idempotent) {
  auto doc = parse_in_root(
      "<w:p><w:r/><w:pPr><w:rPr><w:sz/><w:b/></w:rPr><w:jc/>"
      "<w:pPrChange><w:pPr><w:ind/><w:spacing/></w:pPr></w:pPrChange></w:pPr></w:p>"
      "<w:tbl><w:tblPr><w:tblLook/><w:tblW/></w:tblPr><w:tr><w:trPr><w:jc/><w:cantSplit/></w:trPr></w:tr></w:tbl>");
  auto counts = order::canonicalize_root(doc.root());
  EXPECT_EQ(counts.dump(), R"({"reordered":5,"moved_ppr":1})");
  EXPECT_TRUE(order::violations(doc.root()).empty());
  const std::string once = inner(doc);
  EXPECT_EQ(order::canonicalize_root(doc.root()).dump(), R"({"reordered":0,"moved_ppr":0})");
  EXPECT_EQ(inner(doc), once);
}

TEST(ooxml_order_canonicalize, other_namespaces_are_neither_reordered_nor_reported) {
  auto doc = parse_in_root("<a:pPr><a:spcBef/><a:lnSpc/></a:pPr><m:r><m:rPr><m:sty/><w:b/></m:rPr></m:r>");
  const std::string before = inner(doc);
  EXPECT_TRUE(order::violations(doc.root()).empty());
  EXPECT_EQ(order::canonicalize_root(doc.root()).dump(), R"({"reordered":0,"moved_ppr":0})");
  EXPECT_EQ(inner(doc), before);
}

// Word refuses a paragraph mark whose tracked-change marker follows its run
// properties; the schema puts ins/del/moveFrom/moveTo first there.
TEST(ooxml_order_canonicalize, tracked_paragraph_mark_keeps_change_markers_first) {
  auto doc = parse_in_root(
      "<w:p><w:pPr><w:rPr><w:b/><w:ins w:id=\"1\"/><w:rPrChange><w:rPr><w:sz/><w:del w:id=\"2\"/>"
      "</w:rPr></w:rPrChange></w:rPr></w:pPr><w:r><w:rPr><w:rPrChange/><w:b/></w:rPr></w:r></w:p>");
  Element p = doc.root().first_child();
  Element mark = p.child(base::xml::ns::W, "pPr").child(base::xml::ns::W, "rPr");
  Element old_mark = mark.child(base::xml::ns::W, "rPrChange").child(base::xml::ns::W, "rPr");
  Element run_rpr = p.child(base::xml::ns::W, "r").child(base::xml::ns::W, "rPr");

  ASSERT_TRUE(order::seq_for(mark).has_value());
  EXPECT_EQ(order::seq_for(mark)->front(), "ins");
  EXPECT_EQ(order::seq_for(old_mark)->front(), "ins");
  EXPECT_EQ(order::seq_for(run_rpr)->front(), "rStyle");

  auto found = order::violations(doc.root());
  // The mark and its old properties; the run's rPrChange is unknown to the
  // table and so never reported.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["got"], base::json::OJson::parse(R"(["b", "ins", "rPrChange"])"));
  EXPECT_EQ(found[0]["want_prefix"], base::json::OJson::parse(R"(["ins", "b"])"));

  order::canonicalize_root(doc.root());
  EXPECT_EQ(child_names(mark), (std::vector<std::string>{"ins", "b", "rPrChange"}));
  EXPECT_EQ(child_names(old_mark), (std::vector<std::string>{"del", "sz"}));
  EXPECT_EQ(child_names(run_rpr), (std::vector<std::string>{"b", "rPrChange"}));
  EXPECT_TRUE(order::violations(doc.root()).empty());

  // A writer inserting into a paragraph mark binds the mark's table.
  order::insert_ordered(mark, doc.make(base::xml::ns::W, "moveTo"), *order::seq_for(mark));
  EXPECT_EQ(child_names(mark), (std::vector<std::string>{"ins", "moveTo", "b", "rPrChange"}));
}

// --- canonicalize_docx -------------------------------------------------------

class OoxmlOrderDocx : public ::testing::Test {
 protected:
  base::files::TempDir dir{"ooxml-order-"};
  std::filesystem::path path = dir.path() / "doc.docx";
};

TEST_F(OoxmlOrderDocx, compliant_package_is_left_byte_identical) {
  vornel::testing::make_docx(
      path,
      {{"word/document.xml", vornel::testing::document_xml(vornel::testing::para("正文", "<w:jc w:val=\"both\"/>"))},
       {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8)}});
  const std::string before = base::files::read_file(path);
  EXPECT_TRUE(order::canonicalize_docx(path).empty());
  EXPECT_EQ(base::files::read_file(path), before);
}

TEST_F(OoxmlOrderDocx, misordered_part_is_rewritten_and_other_members_keep_their_bytes) {
  const std::string bad_doc = vornel::testing::document_xml(
      "<w:p><w:pPr><w:jc w:val=\"center\"/><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>标题</w:t></w:r></w:p>");
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  vornel::testing::make_docx(path, {{"word/document.xml", bad_doc}, {"word/media/image1.png", png}});
  auto original = base::zip::Archive::open(path);

  auto changed = order::canonicalize_docx(path);
  EXPECT_EQ(changed.dump(), R"({"word/document.xml":{"reordered":1,"moved_ppr":0}})");

  auto fixed = base::zip::Archive::open(path);
  EXPECT_EQ(fixed.names(), original.names());
  for (const auto& entry : original.entries()) {
    if (entry.name == "word/document.xml") continue;
    EXPECT_EQ(fixed.read(entry.name), original.read(entry.name)) << entry.name;
  }
  auto doc = Document::parse(*fixed.read("word/document.xml"));
  EXPECT_TRUE(doc.standalone());
  EXPECT_TRUE(order::violations(doc.root()).empty());
  EXPECT_EQ(fixed.find("word/document.xml")->method, static_cast<std::uint16_t>(base::zip::Method::Deflated));
  EXPECT_TRUE(order::canonicalize_docx(path).empty());
}

TEST_F(OoxmlOrderDocx, malformed_part_is_copied_while_others_are_fixed) {
  const std::string broken = "<w:hdr><unclosed>";
  vornel::testing::make_docx(
      path, {{"word/header1.xml", broken},
             {"word/styles.xml", vornel::testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"a\">"
                                                             "<w:rPr><w:sz w:val=\"24\"/><w:b/></w:rPr></w:style>")}});
  auto changed = order::canonicalize_docx(path);
  EXPECT_EQ(changed.dump(), R"({"word/styles.xml":{"reordered":1,"moved_ppr":0}})");
  auto fixed = base::zip::Archive::open(path);
  EXPECT_EQ(fixed.read("word/header1.xml"), broken);
}

TEST_F(OoxmlOrderDocx, unreadable_package_fails_and_stays_unchanged) {
  base::files::atomic_write(path, "not a zip at all");
  EXPECT_THROW((void)order::canonicalize_docx(path), base::zip::ZipError);
  EXPECT_EQ(base::files::read_file(path), "not a zip at all");
  EXPECT_THROW((void)order::canonicalize_docx(dir.path() / "missing.docx"), base::zip::ZipError);

  // A package with a duplicated member cannot be rewritten faithfully.
  const std::string misordered = vornel::testing::document_xml("<w:p><w:pPr><w:jc/><w:pStyle/></w:pPr></w:p>");
  base::zip::testing::RawWriter raw;
  raw.add("word/document.xml", misordered).add("word/document.xml", misordered);
  raw.write_to(path);
  const std::string before = base::files::read_file(path);
  EXPECT_THROW((void)order::canonicalize_docx(path), base::zip::ZipError);
  EXPECT_EQ(base::files::read_file(path), before);
}

// Every real document either canonicalises to a compliant, stable package or
// fails with a typed error; the corpus itself is never touched (copies only).
TEST_F(OoxmlOrderDocx, corpus_documents_canonicalise_to_a_fixed_point) {
  auto docs = vornel::testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t rewritten = 0;
  std::size_t refused = 0;
  for (const auto& source : docs) {
    SCOPED_TRACE(source.string());
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    try {
      if (!order::canonicalize_docx(path).empty()) ++rewritten;
    } catch (const base::zip::ZipError&) {
      ++refused;  // not a readable package: a typed error is the expected answer
      continue;
    }
    EXPECT_TRUE(order::canonicalize_docx(path).empty()) << "second pass changed the package";
    auto archive = base::zip::Archive::open(path);
    if (auto xml = archive.read("word/document.xml")) {
      try {
        auto doc = Document::parse(*xml);
        EXPECT_TRUE(order::violations(doc.root()).empty());
      } catch (const base::xml::ParseError&) {
      }
    }
  }
  std::cout << "corpus: " << docs.size() << " documents, " << rewritten << " rewritten, " << refused << " refused\n";
  EXPECT_LT(refused, docs.size());
}

}  // namespace
