#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

// The XML of one style after an action, from styles.xml.
std::string style_xml(const Fixture& f, std::string_view id) {
  auto doc = base::xml::Document::parse(f.part("word/styles.xml"));
  for (Element s : doc.root().children(W, "style")) {
    if (s.get(W, "styleId") == std::string(id)) {
      std::string out;
      for (Element c : s.children()) out += base::xml::to_string(c);
      const std::string decl = " xmlns:w=\"" + std::string(W) + "\"";
      for (auto pos = out.find(decl); pos != std::string::npos; pos = out.find(decl)) out.erase(pos, decl.size());
      return out;
    }
  }
  return "<none>";
}

struct StyleCase {
  std::string style;  // inner XML of the style with id "S"
  OJson params;       // style_id added
  std::string want;   // inner XML afterwards
};

TEST(WriterStyles, set_style_cases) {
  const std::vector<StyleCase> cases = {
      {"<w:name w:val=\"x\"/>", OJson::object(), "<w:name w:val=\"x\"/>"},
      {"<w:rPr><w:color/><w:lang/></w:rPr>", {{"font_size_pt", 10.5}},
       "<w:rPr><w:color/><w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/><w:lang/></w:rPr>"},
      {"<w:rPr/>", {{"font_size_pt", 7.25}}, "<w:rPr><w:sz w:val=\"14\"/><w:szCs w:val=\"14\"/></w:rPr>"},
      // An explicit off keeps a bold base style from showing through.
      {"<w:rPr><w:rFonts/><w:b/></w:rPr>", {{"bold", false}}, "<w:rPr><w:rFonts/><w:b w:val=\"0\"/></w:rPr>"},
      {"<w:rPr><w:rFonts/><w:b w:val=\"0\"/><w:i/></w:rPr>", {{"bold", true}}, "<w:rPr><w:rFonts/><w:b/><w:i/></w:rPr>"},
      // Written slots lose their theme; other slots stay.
      {"<w:rPr><w:rStyle/><w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsia=\"宋体\" w:eastAsiaTheme=\"minorEastAsia\"/></w:rPr>",
       {{"font_ascii", "Times New Roman"}},
       "<w:rPr><w:rStyle/><w:rFonts w:eastAsia=\"宋体\" w:eastAsiaTheme=\"minorEastAsia\" w:ascii=\"Times New Roman\" "
       "w:hAnsi=\"Times New Roman\"/></w:rPr>"},
      {"<w:pPr><w:spacing w:before=\"1\" w:after=\"2\"/></w:pPr>", {{"line", 360}, {"lineRule", "auto"}},
       "<w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/></w:pPr>"},
      {"<w:pPr><w:spacing w:before=\"1\"/></w:pPr>", {{"before_lines", nullptr}}, "<w:pPr/>"},
      {"<w:pPr><w:jc w:val=\"left\"/></w:pPr>", {{"ind_first_line_chars", 200}, {"first_line_indent", 0}},
       "<w:pPr><w:ind w:firstLine=\"0\"/><w:jc w:val=\"left\"/></w:pPr>"},
      {"<w:name w:val=\"x\"/>", {{"left_indent", nullptr}}, "<w:name w:val=\"x\"/>"},
      {"<w:name w:val=\"x\"/><w:tblPr/>", {{"font_eastAsia", "黑体"}, {"alignment", "center"}},
       "<w:name w:val=\"x\"/><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:rFonts w:eastAsia=\"黑体\"/></w:rPr><w:tblPr/>"},
      {"<w:pPr/>", {{"before_twips", "120"}, {"after_twips", 60.7}},
       "<w:pPr><w:spacing w:before=\"120\" w:after=\"60\"/></w:pPr>"},
  };
  for (const auto& c : cases) {
    Fixture f(para("x"), {{"word/styles.xml", testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"S\">" + c.style +
                                                                  "</w:style><w:style w:styleId=\"S\"><w:rPr/></w:style>")}});
    OJson params = c.params;
    params["style_id"] = "S";
    f.run("set_style", params);
    EXPECT_EQ(style_xml(f, "S"), c.want) << c.params.dump();
    // Only the first style of that id is edited.
    EXPECT_EQ(count(f.part("word/styles.xml"), "<w:rPr/></w:style>"), 1u) << c.params.dump();
  }
  Fixture f(para("x"), {{"word/styles.xml", testing::styles_xml("<w:style w:styleId=\"Normal\"/>")}});
  try {
    f.run("set_style", {{"font_ascii", "A"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_EQ(failure_suggestion("set_style", e).rfind("样式 ID", 0), 0u);
  }
  EXPECT_THROW(f.run("set_style", {{"style_id", "Normal"}, {"line", "1.5"}}), ValueError);
}

TEST(WriterStyles, set_body_font_ascii_keeps_other_slots) {
  const std::string styles = testing::styles_xml(
      "<w:style w:styleId=\"a\"><w:rPr><w:rFonts w:hAnsi=\"Arial\" w:eastAsia=\"宋体\" w:asciiTheme=\"minorHAnsi\"/></w:rPr></w:style>"
      "<w:style w:styleId=\"b\"><w:rPr><w:rFonts w:hAnsi=\"\"/></w:rPr></w:style>"
      "<w:style w:styleId=\"c\"><w:pPr/></w:style>");
  Fixture f(para("x"), {{"word/styles.xml", styles}});
  for (const char* id : {"a", "b", "c", "missing"}) f.run("set_body_font_ascii", {{"style_id", id}, {"font_ascii", "TNR"}});
  EXPECT_EQ(style_xml(f, "a"), "<w:rPr><w:rFonts w:hAnsi=\"Arial\" w:eastAsia=\"宋体\" w:ascii=\"TNR\"/></w:rPr>");
  EXPECT_EQ(style_xml(f, "b"), "<w:rPr><w:rFonts w:hAnsi=\"TNR\" w:ascii=\"TNR\"/></w:rPr>");
  EXPECT_EQ(style_xml(f, "c"), "<w:pPr/><w:rPr><w:rFonts w:ascii=\"TNR\" w:hAnsi=\"TNR\"/></w:rPr>");
}

TEST(WriterStyles, strip_style_numbering_only_touches_headings) {
  const std::string styles = testing::styles_xml(
      "<w:style w:styleId=\"1\"><w:name w:val=\"heading 1\"/><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"H2\"><w:name w:val=\"My Heading\"/><w:basedOn w:val=\"1\"/><w:pPr><w:numPr/></w:pPr></w:style>"
      "<w:style w:styleId=\"List\"><w:name w:val=\"List Bullet\"/><w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style>");
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"1\"/><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r><w:t>1 绪论</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:outlineLvl w:val=\"1\"/><w:numPr/><w:pPrChange><w:pPr><w:numPr/></w:pPr></w:pPrChange></w:pPr></w:p>"
      "<w:p><w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr><w:r><w:t>[1] 文献</w:t></w:r></w:p>";
  Fixture f(body, {{"word/styles.xml", styles}});
  f.run("strip_style_numbering", OJson::object());
  EXPECT_EQ(style_xml(f, "1"), "<w:name w:val=\"heading 1\"/><w:pPr/>");
  EXPECT_EQ(style_xml(f, "H2"), "<w:name w:val=\"My Heading\"/><w:basedOn w:val=\"1\"/><w:pPr/>");
  EXPECT_NE(style_xml(f, "List").find("<w:numId w:val=\"5\"/>"), std::string::npos);
  const std::string doc = f.document();
  EXPECT_EQ(count(doc, "<w:numPr"), 2u);  // the revision's and the reference list's
  EXPECT_NE(doc.find("<w:pPrChange><w:pPr><w:numPr/></w:pPr></w:pPrChange>"), std::string::npos);
  EXPECT_NE(doc.find("<w:numId w:val=\"7\"/>"), std::string::npos);
  EXPECT_NE(doc.find("1 绪论"), std::string::npos);
}

}  // namespace
}  // namespace vornel::engine::writer
