#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

std::string field(std::string_view instr) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>" + std::string(instr) +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
}
const std::string END = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";

TEST(WriterToc, entry_styles_only_inside_the_toc_field) {
  const std::string body =
      "<w:p>" + field(" TOC \\o \"1-3\" ") + field(" PAGEREF _Toc1 \\h ") + "<w:r><w:t>1</w:t></w:r>" + END + "</w:p>" +
      "<w:p><w:pPr><w:tabs/><w:spacing/></w:pPr><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:instrText> PAGEREF _To</w:instrText></w:r><w:r><w:instrText>c2 \\h</w:instrText></w:r>" +
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + END + "</w:p>" +
      "<w:p><w:pPr><w:pStyle w:val=\"X\"/></w:pPr>" + field(" PAGEREF _Toc3 ") + END + "</w:p>" +
      "<w:p>" + END + "</w:p>" +  // the TOC field ends here
      "<w:p>" + field(" PAGEREF _Toc1 ") + END + "</w:p>";  // a cross-reference after the TOC
  Fixture f(body);
  f.run("set_toc_entry_styles", {{"entries",
                                  {{{"bookmark", "_Toc1"}, {"style", "TOC9"}},
                                   {{"bookmark", "_Toc1"}},
                                   {{"bookmark", "_Toc2"}, {"style", "TOC2"}},
                                   {{"bookmark", "_Toc3"}, {"style", "TOC3"}}}}});
  const std::string doc = f.document();
  EXPECT_EQ(count(doc, "<w:pStyle w:val=\"TOC1\"/>"), 1u) << doc;
  EXPECT_NE(doc.find("<w:pPr><w:pStyle w:val=\"TOC2\"/><w:tabs/><w:spacing/></w:pPr>"), std::string::npos);
  EXPECT_NE(doc.find("<w:pStyle w:val=\"X\"/>"), std::string::npos);
  EXPECT_EQ(doc.find("TOC3\"/>"), std::string::npos);
  // Nothing to do: nothing written.
  const std::string bytes = base::files::read_file(f.path);
  f.run("set_toc_entry_styles", {{"entries", OJson::array()}});
  f.run("set_toc_entry_styles", {{"entries", {{{"bookmark", "_Toc9"}}}}});
  EXPECT_EQ(base::files::read_file(f.path), bytes);
}

TEST(WriterToc, ensure_toc_tabs_adds_a_right_dot_tab_once) {
  const std::string styles = testing::styles_xml(
      "<w:style w:styleId=\"TOC1\"><w:pPr><w:widowControl/><w:spacing/></w:pPr></w:style>"
      "<w:style w:styleId=\"TOC 2\"><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"1\"/></w:tabs></w:pPr></w:style>"
      "<w:style w:styleId=\"TOC3\"><w:rPr/></w:style>"
      "<w:style w:styleId=\"toc1\"/><w:style w:styleId=\"TOC4\"/>"
      "<w:style w:styleId=\"TOC2\"><w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"5\"/></w:tabs></w:pPr></w:style>");
  Fixture f(para("x"), {{"word/styles.xml", styles}});
  f.run("ensure_toc_tabs", {{"pos", 8776.9}});
  const std::string xml = f.part("word/styles.xml");
  const std::string tab = "<w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"8776\"/>";
  EXPECT_NE(xml.find("<w:widowControl/><w:tabs>" + tab + "</w:tabs><w:spacing/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:tab w:val=\"left\" w:pos=\"1\"/>" + tab), std::string::npos);
  EXPECT_NE(xml.find("<w:pPr><w:tabs>" + tab + "</w:tabs></w:pPr><w:rPr/>"), std::string::npos);
  EXPECT_EQ(count(xml, tab), 3u);
  const std::string bytes = base::files::read_file(f.path);
  f.run("ensure_toc_tabs", {{"pos", "8776"}});
  EXPECT_EQ(base::files::read_file(f.path), bytes);
  EXPECT_THROW(f.run("ensure_toc_tabs", {{"pos", nullptr}}), TypeError);
  EXPECT_THROW(f.run("ensure_toc_tabs", {{"pos", "1.5"}}), ValueError);
}

TEST(WriterToc, insert_toc_needs_a_place_and_no_toc) {
  const std::string body = "<w:tbl/>" + para("封面") + para("目录") + para("正文") + "<w:sectPr/>";
  {
    Fixture f(body);
    const std::string bytes = base::files::read_file(f.path);
    f.run("insert_toc", OJson::object());  // never before the cover
    f.run("insert_toc", {{"after_paragraph_index", 3}});
    EXPECT_EQ(base::files::read_file(f.path), bytes);
    EXPECT_THROW(f.run("insert_toc", {{"after_paragraph_index", -4}}), IndexError);
    f.run("insert_toc", {{"after_paragraph_index", 1}});
    const std::string doc = f.document();
    EXPECT_NE(doc.find("目录</w:t></w:r></w:p><w:p><w:pPr><w:spacing w:before=\"120\" w:after=\"120\"/></w:pPr>"
                       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC "
                       "\\o \"1-3\" \\h \\z \\u </w:instrText></w:r>"),
              std::string::npos)
        << doc;
    // Now there is one: a second call does nothing.
    f.run("insert_toc", {{"after_paragraph_index", -1}});
    EXPECT_EQ(f.document(), doc);
  }
  {
    // References to _Toc bookmarks are no TOC.
    Fixture f(para("a") + "<w:p>" + field(" PAGEREF _Toc5 \\h ") + END + "</w:p>");
    f.run("insert_toc", {{"after_paragraph_index", -1}});
    EXPECT_EQ(count(f.document(), " TOC "), 1u);
  }
}

}  // namespace
}  // namespace vornel::engine::writer
