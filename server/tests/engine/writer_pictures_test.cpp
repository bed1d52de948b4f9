#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

const std::string GRAPHIC =
    "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic/>"
    "</a:graphicData></a:graphic>";

std::string inline_pic(int id = 1) {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><wp:docPr id=\"" + std::to_string(id) +
         "\" name=\"p\"/>" + GRAPHIC + "</wp:inline></w:drawing></w:r>";
}
std::string anchor_pic(std::string_view attrs, std::string_view wrap = "<wp:wrapSquare/>", std::string_view cy = "1000000") {
  return "<w:r><w:drawing><wp:anchor distL=\"114300\" " + std::string(attrs) + "><wp:simplePos/><wp:positionH/>" +
         "<wp:extent cx=\"5\" cy=\"" + std::string(cy) + "\"/><wp:effectExtent/>" + std::string(wrap) +
         "<wp:docPr id=\"7\" name=\"a\"/><wp:cNvGraphicFramePr/>" + GRAPHIC + "</wp:anchor></w:drawing></w:r>";
}

TEST(WriterPictures, image_and_caption_layout) {
  const std::string body =
      "<w:p><w:pPr><w:spacing w:before=\"1\" w:line=\"300\" w:lineRule=\"exact\"/><w:ind w:left=\"5\"/><w:keepNext/>"
      "</w:pPr>" + inline_pic() + "</w:p>" + para("图 3-2 结构") +
      "<w:p>" + inline_pic(2) + "</w:p><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + para("图1 说明") +
      // A floating text box beside text does not make a picture paragraph.
      "<w:p><w:r><w:t>正文</w:t></w:r>" + anchor_pic("behindDoc=\"0\"") + "</w:p>" + para("如图1所示");
  Fixture f(body);
  const OJson done = f.run("normalize_image_paragraphs", OJson::object());
  EXPECT_EQ(done["_changed"], 2);
  const std::string doc = f.document();
  EXPECT_NE(doc.find("<w:pPr><w:keepNext/><w:keepLines/><w:spacing w:line=\"240\" w:lineRule=\"atLeast\"/>"
                     "<w:ind w:firstLine=\"0\" w:firstLineChars=\"0\"/><w:jc w:val=\"center\"/></w:pPr>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<w:pPr><w:keepLines/><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">图 3-2"),
            std::string::npos);
  EXPECT_EQ(count(doc, "<w:keepNext/>"), 1u);  // the bookmark parts the second picture from its caption
  EXPECT_EQ(count(doc, "<w:jc w:val=\"center\"/>"), 3u);
}

TEST(WriterPictures, protect_image_para_finds_its_paragraph) {
  const std::string body = para("甲") + "<w:p>" + inline_pic(9) + "</w:p>" + para("乙 丙");
  {
    Fixture f(body);
    const std::string before = f.document();
    f.run("protect_image_para", {{"para_index", 1}});
    EXPECT_EQ(f.document(), before);
    f.run("protect_image_para", {{"para_index", 0}, {"docpr_id", "9"}, {"center", true}, {"keepNext", false}});
    EXPECT_NE(f.document().find("<w:p><w:pPr><w:keepLines/><w:spacing"), std::string::npos);
    EXPECT_EQ(f.document().find("keepNext"), std::string::npos);
  }
  {
    Fixture f(body);
    f.run("protect_image_para", {{"para_index", 0}, {"text_snippet", "乙丙"}, {"keepLines", true}});
    EXPECT_NE(f.document().find("<w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">乙 丙"), std::string::npos);
    const std::string bytes = base::files::read_file(f.path);
    f.run("protect_image_para", {{"para_index", 0}, {"text_snippet", "乙 丙"}, {"keepLines", true}});
    f.run("protect_image_para", {{"idx", 3}, {"keepLines", true}});
    EXPECT_EQ(base::files::read_file(f.path), bytes);
  }
}

TEST(WriterPictures, floating_pictures_made_inline) {
  const std::string header = "<w:hdr " + std::string(testing::WORD_NAMESPACES) + "><w:p><w:r><w:t>页眉</w:t></w:r>" +
                             anchor_pic("") + "</w:p></w:hdr>";
  const std::string body =
      "<w:p><w:pPr><w:spacing w:line=\"400\" w:lineRule=\"exact\"/></w:pPr><w:r><w:t>文字</w:t></w:r>" +
      anchor_pic("distB=\"9\"") + anchor_pic("", "<wp:wrapSquare/>", "200000") + "</w:p>" +
      "<w:p>" + anchor_pic("behindDoc=\"1\"") + "</w:p>" +
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" + anchor_pic("") + "<w:r><w:t>x</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  Fixture f(body, {{"word/header1.xml", header}});
  const OJson done = f.run("set_images_inline", OJson::object());
  EXPECT_EQ(done["_changed"], 3);
  const std::string doc = f.document();
  EXPECT_EQ(count(doc, "<wp:anchor"), 1u);  // the picture behind the text stays
  EXPECT_NE(doc.find("<wp:inline distT=\"0\" distB=\"9\" distL=\"114300\" distR=\"0\"><wp:extent cx=\"5\" cy=\"1000000\"/>"
                     "<wp:effectExtent/><wp:docPr id=\"7\" name=\"a\"/><a:graphic>"),
            std::string::npos)
      << doc;
  // Both pictures left the text paragraph, in their own order, and the
  // exact line that would clip the first became automatic.
  const auto first = doc.find("cy=\"1000000\"");
  const auto second = doc.find("cy=\"200000\"");
  EXPECT_LT(first, second);
  EXPECT_NE(doc.find("<w:spacing w:line=\"400\" w:lineRule=\"auto\"/></w:pPr><w:r><w:t>文字</w:t></w:r></w:p><w:p><w:pPr>"
                     "<w:keepLines/><w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing>"),
            std::string::npos)
      << doc;
  // The picture inside a field stays where it is.
  EXPECT_NE(doc.find("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:drawing><wp:inline"), std::string::npos);
  EXPECT_NE(f.part("word/header1.xml").find("wp:anchor"), std::string::npos);
  f.run("set_images_inline", {{"include_headers", true}});
  EXPECT_EQ(f.part("word/header1.xml").find("wp:anchor"), std::string::npos);
}

}  // namespace
}  // namespace vornel::engine::writer

namespace vornel::engine::writer {
namespace {

std::string ole(std::string_view progid, std::string_view rid, std::string_view style, std::string_view dxa = "") {
  return "<w:object" + std::string(dxa) + "><v:shape style=\"" + std::string(style) + "\"><v:imagedata r:id=\"" +
         std::string(rid) + "\"/></v:shape><o:OLEObject ProgID=\"" + std::string(progid) + "\" r:id=\"rId20\"/></w:object>";
}

TEST(WriterPictures, ole_objects_become_fresh_inline_pictures) {
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId9\" Type=\"i\" Target=\"media/image1.wmf\"/>"
      "<Relationship Id=\"rId8\" Type=\"i\" Target=\"/word/media/x.wmf\"/></Relationships>";
  const std::string header = "<w:hdr " + std::string(testing::WORD_NAMESPACES) +
                             "><w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"41\" name=\"logo\"/></wp:anchor></w:drawing>"
                             "</w:r></w:p></w:hdr>";
  const std::string body =
      "<w:p><w:r><w:rPr><w:b/></w:rPr>" + ole("Visio.Drawing.11", "rId9", "width:414.75pt;height:51pt") + "</w:r></w:p>" +
      "<w:p>" + ole("Package", "rId9", "width:0.375pt", " w:dxaOrig=\"2268\" w:dyaOrig=\"1134\"") + "</w:p>" +
      "<w:p><w:r>" + ole("Equation.DSMT4", "rId9", "width:10pt;height:10pt") + "</w:r></w:p>" +
      "<w:p><w:r>" + ole("Package", "rId8", "") + "</w:r></w:p>";
  test::Fixture f(body, {{"word/_rels/document.xml.rels", rels}, {"word/header1.xml", header}});
  f.run("convert_ole_to_image", OJson::object());
  const std::string doc = f.document();
  EXPECT_EQ(test::count(doc, "<w:object"), 2u);  // the equation and the unresolved one
  EXPECT_NE(doc.find("<w:r><w:rPr><w:b/></w:rPr><w:drawing><wp:inline"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<wp:extent cx=\"5267325\" cy=\"647700\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<wp:extent cx=\"4762\" cy=\"720090\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<wp:docPr id=\"42\" name=\"图片 42\"/>"), std::string::npos);  // above the header's 41
  EXPECT_NE(doc.find("<wp:docPr id=\"43\""), std::string::npos);
  EXPECT_NE(doc.find("r:embed=\"rId9\""), std::string::npos);
  f.run("convert_ole_to_image", {{"include_equations", true}});
  EXPECT_EQ(test::count(f.document(), "<w:object"), 1u);
}

}  // namespace
}  // namespace vornel::engine::writer
