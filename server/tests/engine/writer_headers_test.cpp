#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

const std::string NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string hdr(std::string_view inner) { return "<w:hdr " + NS + ">" + std::string(inner) + "</w:hdr>"; }

TEST(WriterHeaders, set_header_font_rewrites_every_run_property_set) {
  const std::string header = hdr(
      "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>"
      "<w:r><w:rPr><w:b/><w:rFonts w:asciiTheme=\"minorHAnsi\" w:ascii=\"X\"/><w:color/><w:sz w:val=\"30\"/>"
      "<w:rPrChange w:id=\"1\"><w:rPr><w:rFonts w:ascii=\"Old\"/></w:rPr></w:rPrChange></w:rPr><w:t>页眉</w:t></w:r>"
      "<w:r><w:t>bare</w:t></w:r></w:p>");
  Fixture f(para("x"), {{"word/header1.xml", header}});
  const OJson params = {{"header_path", "word/header1.xml"}, {"font_ascii", "Times New Roman"},
                        {"font_eastAsia", "黑体"}, {"font_size", "18"}};
  f.run("set_header_font", params);
  const std::string once = f.part("word/header1.xml");
  EXPECT_NE(once.find("<w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"黑体\"/>"
                      "<w:b/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/></w:rPr></w:pPr>"),
            std::string::npos)
      << once;
  EXPECT_NE(once.find("<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"黑体\"/><w:b/>"
                      "<w:color/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/><w:rPrChange"),
            std::string::npos)
      << once;
  // The revision's old properties stay; a run without properties stays bare.
  EXPECT_NE(once.find("<w:rPrChange w:id=\"1\"><w:rPr><w:rFonts w:ascii=\"Old\"/></w:rPr></w:rPrChange>"), std::string::npos);
  EXPECT_NE(once.find("<w:r><w:t>bare</w:t></w:r>"), std::string::npos);
  f.run("set_header_font", params);
  EXPECT_EQ(f.part("word/header1.xml"), once);
  try {
    f.run("set_header_font", {{"header_path", "word/header1.xml"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'font_ascii'");
  }
  try {
    f.run("set_header_font", {{"header_path", "word/header9.xml"}, {"font_ascii", "A"}, {"font_eastAsia", "B"}, {"font_size", "1"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(failure_suggestion("set_header_font", e).rfind("文档 XML 结构异常", 0), 0u);
  }
}

TEST(WriterHeaders, add_page_number_templates) {
  struct Case {
    std::string format;
    std::string runs;  // r = text run, F = the five field runs
  };
  const std::vector<Case> cases = {
      {"第{PAGE}页", "r(第)Fr(页)"}, {"{PAGE}", "F"}, {"{PAGE}{PAGE}", "FF"},
      {"— {PAGE} —", "r(— )Fr( —)"}, {"{page}", "r({page})"}, {"", ""},
      {"{PAGE}/{NUMPAGES}", "Fr(/{NUMPAGES})"},
  };
  for (const auto& c : cases) {
    const std::string footer = "<w:ftr " + NS + "><w:p/><w:tbl/><w:sdt/></w:ftr>";
    Fixture f(para("x"), {{"word/footer1.xml", footer}});
    f.run("add_page_number", {{"footer_path", "word/footer1.xml"}, {"format", c.format}});
    auto doc = base::xml::Document::parse(f.part("word/footer1.xml"));
    ASSERT_EQ(doc.root().children().size(), 1u);
    Element p = doc.root().first_child();
    EXPECT_EQ(base::xml::to_string(p.child(W, "pPr")).find("<w:jc w:val=\"right\"/>") != std::string::npos, true);
    std::string shape;
    for (Element r : p.children(W, "r")) {
      if (Element fc = r.child(W, "fldChar"); fc && fc.get(W, "fldCharType") == "begin") shape += "F";
      if (!r.child(W, "rPr") || r.child(W, "fldChar") || r.child(W, "instrText")) continue;
      if (r.child(W, "t").text() == "1" && !r.child(W, "rPr").child(W, "rFonts")) continue;  // field result
      shape += "r(" + r.child(W, "t").text() + ")";
    }
    EXPECT_EQ(shape, c.runs) << c.format;
  }
  Fixture f(para("x"), {{"word/footer1.xml", "<w:ftr " + NS + "/>"}});
  f.run("add_page_number", {{"footer_path", "word/footer1.xml"}, {"format", "第{PAGE}页"}, {"alignment", "center"}});
  const std::string xml = f.part("word/footer1.xml");
  EXPECT_NE(xml.find("<w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"宋体\"/><w:sz w:val=\"18\"/>"
                     "<w:szCs w:val=\"18\"/></w:rPr><w:t xml:space=\"preserve\">第</w:t></w:r>"
                     "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE "
                     "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:rPr><w:sz "
                     "w:val=\"18\"/></w:rPr><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<w:jc w:val=\"center\"/>"), std::string::npos);
}

TEST(WriterHeaders, set_header_text_replaces_everything_and_refuses_bad_text) {
  Fixture f(para("x"), {{"word/header1.xml", hdr("<w:p><w:r><w:t>旧</w:t></w:r></w:p><w:tbl/>")}});
  f.run("set_header_text", {{"header_path", "word/header1.xml"}, {"text", "A & <B>"}});
  const std::string xml = f.part("word/header1.xml");
  EXPECT_NE(xml.find("<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>"
                     "<w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\" w:ascii=\"Times New "
                     "Roman\" w:hAnsi=\"Times New Roman\"/><w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/></w:rPr>"
                     "<w:t xml:space=\"preserve\">A &amp; &lt;B&gt;</w:t></w:r></w:p></w:hdr>"),
            std::string::npos)
      << xml;
  const std::string before = base::files::read_file(f.path);
  EXPECT_THROW(f.run("set_header_text", {{"header_path", "word/header1.xml"}, {"text", "bad\x0b"}}), std::invalid_argument);
  EXPECT_EQ(base::files::read_file(f.path), before);
}

const std::string RELS12 =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId12\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" "
    "Target=\"footer1.xml\"/>"
    "<Relationship Id=\"rIdX\" Type=\"x\" Target=\"x.xml\"/></Relationships>";

TEST(WriterHeaders, create_section_headers_shares_parts_by_text) {
  const std::string body =
      "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"first\" r:id=\"rId3\"/><w:footerReference w:type=\"default\" "
      "r:id=\"rId12\"/><w:pgSz/><w:titlePg/></w:sectPr></w:pPr><w:r><w:t>第一章 绪论</w:t></w:r></w:p>" +
      para("正文") +
      "<w:p><w:pPr><w:sectPr><w:footerReference w:type=\"first\" r:id=\"rId12\"/><w:pgSz/><w:titlePg/></w:sectPr></w:pPr></w:p>" +
      para("后") + "<w:sectPr><w:pgSz/></w:sectPr>";
  const std::string settings = "<w:settings " + NS + "><w:zoom/><w:defaultTabStop/><w:characterSpacingControl/></w:settings>";
  Fixture f(body, {{"word/_rels/document.xml.rels", RELS12}, {"word/settings.xml", settings},
                   {"word/header21.xml", hdr("")}});
  f.run("create_section_headers",
        {{"section_headers",
          {{{"sectpr_index", 0}, {"default_text", "摘要"}},
           {{"section_index", 1}, {"default_text", "摘要"}},
           {{"sectpr_index", -1}, {"default_text", "目录"}, {"even_text", "Contents"}},
           {{"sectpr_index", 3}, {"default_text", "越界"}},
           {{"sectpr_index", 0}, {"default_text", ""}}}}});
  const std::string doc = f.document();
  // Section 0: its mark moved out of the text paragraph; old header
  // references and titlePg gone; footer kept.
  // With even pages switched on, sections without an even text show their
  // default header on even pages.
  EXPECT_NE(doc.find("<w:r><w:t>第一章 绪论</w:t></w:r></w:p><w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" "
                     "r:id=\"rId13\"/><w:headerReference w:type=\"even\" r:id=\"rId13\"/><w:footerReference "
                     "w:type=\"default\" r:id=\"rId12\"/><w:pgSz/></w:sectPr>"),
            std::string::npos)
      << doc;
  // Section 1 keeps its first-page layout (first-page footer) and shows the new header there too.
  EXPECT_NE(doc.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId13\"/><w:headerReference w:type=\"even\" "
                     "r:id=\"rId13\"/><w:headerReference w:type=\"first\" r:id=\"rId13\"/><w:footerReference w:type=\"first\" r:id=\"rId12\"/><w:pgSz/><w:titlePg/>"),
            std::string::npos)
      << doc;
  // The last section: default and even parts; even pages switched on in the settings.
  EXPECT_NE(doc.find("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId14\"/><w:headerReference w:type=\"even\" "
                     "r:id=\"rId15\"/><w:pgSz/></w:sectPr></w:body>"),
            std::string::npos)
      << doc;
  EXPECT_TRUE(f.has("word/header22.xml"));  // header21.xml was taken
  EXPECT_TRUE(f.has("word/header24.xml"));
  EXPECT_FALSE(f.has("word/header25.xml"));
  EXPECT_NE(f.part("word/header23.xml").find(">目录</w:t>"), std::string::npos);
  EXPECT_NE(f.part("word/header24.xml").find(">Contents</w:t>"), std::string::npos);
  EXPECT_EQ(count(f.part("[Content_Types].xml"), "header+xml"), 3u);
  EXPECT_NE(f.part("word/settings.xml").find("<w:defaultTabStop/><w:evenAndOddHeaders/><w:characterSpacingControl/>"),
            std::string::npos);
  EXPECT_EQ(doc.find("evenAndOddHeaders"), std::string::npos);

  // A text XML cannot carry refuses the whole step before anything is written.
  const std::string before = base::files::read_file(f.path);
  EXPECT_THROW(f.run("create_section_headers",
                     {{"section_headers", {{{"sectpr_index", 0}, {"default_text", "ok"}}, {{"sectpr_index", 1}, {"default_text", "\x01"}}}}}),
               std::invalid_argument);
  EXPECT_EQ(base::files::read_file(f.path), before);
  EXPECT_THROW(f.run("create_section_headers", {{"section_headers", {{{"default_text", "x"}}}}}), KeyError);
}

}  // namespace
}  // namespace vornel::engine::writer
