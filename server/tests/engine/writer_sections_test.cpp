#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

const std::string RELS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/>"
    "<Relationship Id=\"rId8\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
    "Target=\"footer1.xml\"/>"
    "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
    "Target=\"footer2.xml\"/>"
    "</Relationships>";

std::string break_para(std::string_view sectpr_inner) {
  return "<w:p><w:pPr><w:sectPr>" + std::string(sectpr_inner) + "</w:sectPr></w:pPr></w:p>";
}
std::string body_sectpr(std::string_view inner) { return "<w:sectPr>" + std::string(inner) + "</w:sectPr>"; }

TEST(WriterSections, section_type_and_page_number_type) {
  Fixture f(para("a") + break_para("<w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:pgSz/><w:pgMar/><w:docGrid/>") +
            para("b") + body_sectpr("<w:type w:val=\"continuous\" w:x=\"1\"/><w:pgSz/><w:pgMar/><w:cols/><w:docGrid/>"));
  f.run("set_sectpr_type", {{"section_index", 0}, {"val", "oddPage"}});
  EXPECT_NE(f.document().find("r:id=\"rId7\"/><w:type w:val=\"oddPage\"/><w:pgSz/>"), std::string::npos);
  f.run("set_sectpr_type", {{"section_index", -1}, {"val", "nextPage"}});
  EXPECT_NE(f.document().find("<w:type w:val=\"nextPage\" w:x=\"1\"/>"), std::string::npos);
  f.run("set_page_number_type", {{"section_index", 1}, {"fmt", "upperRoman"}, {"start", 1}});
  EXPECT_NE(f.document().find("<w:pgMar/><w:pgNumType w:fmt=\"upperRoman\" w:start=\"1\"/><w:cols/>"), std::string::npos);
  f.run("set_page_number_type", {{"section_index", 1}, {"fmt", "decimal"}, {"start", nullptr}});
  EXPECT_NE(f.document().find("<w:pgNumType w:fmt=\"decimal\" w:start=\"1\"/>"), std::string::npos);

  // Past the end: nothing written. Below minus the count: index error.
  const std::string before = f.document();
  f.run("set_sectpr_type", {{"section_index", 2}, {"val", "oddPage"}});
  EXPECT_EQ(f.document(), before);
  EXPECT_THROW(f.run("set_sectpr_type", {{"section_index", -3}, {"val", "oddPage"}}), IndexError);
  try {
    f.run("set_sectpr_type", {{"val", "oddPage"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'section_index'");
  }
}

TEST(WriterSections, remove_extra_sectpr_counts_like_the_engine) {
  const std::string body = para("a") + break_para("<w:type/>") + para("b") + break_para("<w:type/>") +
                           "<w:tbl><w:tr><w:tc>" + break_para("<w:cols/>") + "</w:tc></w:tr></w:tbl>" +
                           break_para("<w:pgSz/>") + body_sectpr("<w:pgMar/>");
  {
    Fixture f(body);
    f.run("remove_extra_sectpr", {{"section_index", 1}});
    const std::string doc = f.document();
    EXPECT_EQ(count(doc, "<w:sectPr>"), 4u);
    EXPECT_EQ(count(doc, "<w:type/>"), 1u);
  }
  {
    Fixture f(body);
    f.run("remove_extra_sectpr", OJson::object());
    const std::string doc = f.document();
    // The table cell's mark and the body's own properties stay.
    EXPECT_EQ(count(doc, "<w:sectPr>"), 2u);
    EXPECT_NE(doc.find("<w:sectPr><w:cols/></w:sectPr>"), std::string::npos);
    EXPECT_NE(doc.find("<w:sectPr><w:pgMar/></w:sectPr>"), std::string::npos);
  }
}

TEST(WriterSections, insert_section_break_before_a_heading) {
  const std::string heading = "<w:p><w:r><w:t>第一章</w:t></w:r><w:r><w:t>\u3000</w:t></w:r><w:r><w:t>绪论</w:t></w:r></w:p>";
  // The heading's own section ends in a mark after it: that mark is copied.
  Fixture f(para("封面") + heading + para("正文") +
            break_para("<w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:pgSz w:w=\"1\"/>") + para("后") +
            body_sectpr("<w:pgSz w:w=\"2\"/>"));
  f.run("insert_section_break", {{"heading_text", "第一章 绪论"}});
  std::string doc = f.document();
  EXPECT_NE(doc.find("<w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:type "
                     "w:val=\"nextPage\"/><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr></w:p><w:p><w:r><w:t>第一章"),
            std::string::npos)
      << doc;
  // A break already stands before the heading: nothing more.
  f.run("insert_section_break", {{"heading_text", "第一章绪论"}});
  EXPECT_EQ(f.document(), doc);
  // No match, and a heading that opens the body: nothing.
  f.run("insert_section_break", {{"heading_text", "第一章 绪论（续）"}});
  f.run("insert_section_break", {{"heading_text", "封面"}});
  EXPECT_EQ(f.document(), doc);

  // Without any section properties the break gets A4 only.
  Fixture g(para("x") + para("结论"));
  g.run("insert_section_break", {{"heading_text", "结论"}});
  EXPECT_NE(g.document().find("<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>"),
            std::string::npos)
      << g.document();
}

TEST(WriterSections, clearing_references_keeps_the_other_sections_as_they_were) {
  const std::string body =
      para("封面") + break_para("<w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:footerReference w:type=\"default\" r:id=\"rId8\"/>") +
      para("摘要") + break_para("<w:pgSz/>") + para("正文") + body_sectpr("<w:pgSz/>");
  Fixture f(body, {{"word/_rels/document.xml.rels", RELS}});
  // Section 1 inherited section 0's parts: it now shows an empty header,
  // and section 2, which inherited through it, keeps section 0's header.
  f.run("clear_section_headers", {{"section_index", 1}});
  const std::string doc = f.document();
  EXPECT_NE(doc.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId10\"/><w:pgSz/></w:sectPr></w:pPr>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:pgSz/></w:sectPr></w:body>"),
            std::string::npos)
      << doc;
  EXPECT_TRUE(f.has("word/header2.xml"));  // header1.xml is named by the relationships
  EXPECT_NE(f.part("[Content_Types].xml").find("/word/header2.xml"), std::string::npos);
  EXPECT_NE(f.part("word/_rels/document.xml.rels").find("Target=\"header2.xml\""), std::string::npos);

  // Clearing the first section's footer: nothing before it, so no empty
  // part; the next section takes the footer it showed.
  f.run("clear_section_footers", {{"section_index", 0}});
  const std::string doc2 = f.document();
  EXPECT_EQ(count(doc2, "rId8"), 1u);
  EXPECT_FALSE(f.has("word/footer3.xml"));
  EXPECT_NE(doc2.find("<w:footerReference w:type=\"default\" r:id=\"rId8\"/><w:pgSz/>"), std::string::npos);
}

TEST(WriterSections, add_footer_reference_binds_what_the_section_showed) {
  const std::string body = para("a") + break_para("<w:footerReference w:type=\"default\" r:id=\"rId9\"/>") + para("b") +
                           body_sectpr("<w:headerReference w:type=\"default\" r:id=\"rId7\"/><w:titlePg/>");
  {
    Fixture f(body, {{"word/_rels/document.xml.rels", RELS}});
    f.run("add_footer_reference", {{"section_index", 1}});
    EXPECT_NE(f.document().find("r:id=\"rId7\"/><w:footerReference w:type=\"default\" r:id=\"rId9\"/><w:titlePg/>"),
              std::string::npos)
        << f.document();
    // Already has a footer: nothing changes.
    const std::string before = f.document();
    f.run("add_footer_reference", {{"section_index", 1}, {"remove_title_pg", true}});
    EXPECT_EQ(f.document(), before);
  }
  {
    Fixture f(body, {{"word/_rels/document.xml.rels", RELS}});
    f.run("add_footer_reference", {{"section_index", 1}, {"footer_path", "word/footer1.xml"}, {"remove_title_pg", true}});
    EXPECT_NE(f.document().find("<w:footerReference w:type=\"default\" r:id=\"rId8\"/></w:sectPr></w:body>"),
              std::string::npos);
  }
  {
    // No footer anywhere: nothing to bind.
    Fixture f(para("a") + body_sectpr(""));
    f.run("add_footer_reference", {{"section_index", 0}});
    EXPECT_EQ(f.document().find("footerReference"), std::string::npos);
    EXPECT_THROW(f.run("add_footer_reference", {{"section_index", 0}, {"footer_path", "word/footer7.xml"}}), KeyError);
  }
}

}  // namespace
}  // namespace vornel::engine::writer
