#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

TEST(WriterBlocks, red_header_is_replaced_not_stacked) {
  Fixture f("<w:tbl/>" + para("正文") + "<w:sectPr/>");
  const OJson params = {{"org_name", "某某市人民政府"}, {"doc_number", "某政发〔2024〕1号"}, {"font_eastAsia", "方正小标宋简体"}};
  f.run("insert_red_header", params);
  const std::string once = f.document();
  EXPECT_NE(once.find("<w:body><w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"12\" w:space=\"4\" w:color=\"FF0000\"/>"
                      "</w:pBdr><w:spacing w:before=\"0\" w:after=\"0\"/><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr>"
                      "<w:rFonts w:eastAsia=\"方正小标宋简体\"/><w:color w:val=\"FF0000\"/><w:sz w:val=\"84\"/>"
                      "<w:szCs w:val=\"84\"/></w:rPr><w:t xml:space=\"preserve\">某某市人民政府</w:t></w:r></w:p>"),
            std::string::npos)
      << once;
  EXPECT_NE(once.find("<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"方正小标宋简体\"/>"),
            std::string::npos);
  EXPECT_NE(once.find("号</w:t></w:r></w:p><w:tbl/>"), std::string::npos);
  f.run("insert_red_header", params);
  EXPECT_EQ(f.document(), once);
  EXPECT_EQ(count(once, "FF0000"), 3u);
  try {
    f.run("insert_red_header", {{"doc_number", "x"}});
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'org_name'");
  }
}

TEST(WriterBlocks, code_block_shading_and_fonts) {
  const std::string code = "<w:p><w:pPr><w:pBdr/><w:shd w:val=\"solid\" w:fill=\"000000\"/><w:spacing/></w:pPr>"
                           "<w:r><w:rPr><w:rStyle/></w:rPr><w:t>int x;</w:t></w:r>"
                           "<w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\" w:asciiTheme=\"minorHAnsi\"/></w:rPr><w:t>y</w:t></w:r></w:p>";
  Fixture f(para("a") + "<w:tbl/>" + code);
  f.run("set_code_block_style", {{"paragraph_indices", {1, 1, 2, 5}}});
  const std::string doc = f.document();
  EXPECT_NE(doc.find("<w:pPr><w:pBdr/><w:shd w:val=\"clear\" w:fill=\"F5F5F5\"/><w:spacing/></w:pPr>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:rStyle/><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:rFonts w:eastAsia=\"宋体\" w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/>"), std::string::npos);
  EXPECT_EQ(count(doc, "<w:shd"), 1u);
  EXPECT_THROW(f.run("set_code_block_style", {{"paragraph_indices", {-3}}}), IndexError);
  EXPECT_THROW(f.run("set_code_block_style", {{"paragraph_indices", {"0"}}}), TypeError);
}

}  // namespace
}  // namespace vornel::engine::writer
