#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::count;
using test::Fixture;
using testing::para;

std::string cell(std::string_view text, std::string_view tcpr = "") {
  std::string out = "<w:tc>";
  if (!tcpr.empty()) out += "<w:tcPr>" + std::string(tcpr) + "</w:tcPr>";
  return out + "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:tc>";
}
std::string row(const std::string& cells, std::string_view trpr = "") {
  return "<w:tr>" + (trpr.empty() ? std::string() : "<w:trPr>" + std::string(trpr) + "</w:trPr>") + cells + "</w:tr>";
}
std::string table(const std::string& rows, std::string_view tblpr = "", std::string_view grid = "") {
  return "<w:tbl>" + (tblpr.empty() ? std::string() : "<w:tblPr>" + std::string(tblpr) + "</w:tblPr>") +
         std::string(grid) + rows + "</w:tbl>";
}

// The table's XML after an action (the second body table when asked).
std::string table_xml(const Fixture& f, std::size_t which = 0) {
  auto doc = base::xml::Document::parse(f.document());
  return base::xml::to_string(table_list(doc.root()).at(which));
}

TEST(WriterTables, header_repeat_rows_and_alignment_in_schema_order) {
  const std::string nested = table(row(cell("n")));
  const std::string t = table(row("<w:tc><w:tcPr><w:tcW w:w=\"1\"/><w:vAlign w:val=\"top\"/><w:hideMark/></w:tcPr>" + nested +
                                      "<w:p/></w:tc>" + cell("b"),
                                  "<w:trHeight w:val=\"1\"/><w:tblHeader w:val=\"0\"/><w:jc/>") +
                              row(cell("c") + cell("d", "<w:tcW/><w:hideMark/>"), "<w:jc/><w:trPrChange/>"));
  Fixture f(para("x") + t + table(row(cell("second"))));
  f.run("set_tbl_header_repeat", {{"tbl_index", 0}});
  f.run("set_tr_cant_split", {{"tbl_index", 0}});
  const OJson done = f.run("set_tbl_cell_valign", {{"tbl_index", 0}});
  EXPECT_EQ(done["_affected"], 4);  // the nested table's cell is its own table's
  const std::string xml = table_xml(f);
  EXPECT_NE(xml.find("<w:trPr><w:trHeight w:val=\"1\"/><w:tblHeader/><w:jc/></w:trPr>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:trPr><w:cantSplit w:val=\"true\"/><w:jc/><w:trPrChange/></w:trPr>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:tcW w:w=\"1\"/><w:vAlign w:val=\"center\"/><w:hideMark/>"), std::string::npos);
  EXPECT_NE(xml.find("<w:tcW/><w:vAlign w:val=\"center\"/><w:hideMark/>"), std::string::npos);
  EXPECT_EQ(count(xml, "cantSplit"), 1u);
  EXPECT_EQ(count(xml, "vAlign"), 4u);
  EXPECT_EQ(table_xml(f, 1).find("tblHeader"), std::string::npos);

  EXPECT_THROW(f.run("set_tbl_cell_valign", {{"tbl_index", 0}, {"valign", "Center"}}), ValueError);
  const std::string bytes = base::files::read_file(f.path);
  f.run("set_tbl_header_repeat", {{"tbl_index", 2}});
  EXPECT_EQ(base::files::read_file(f.path), bytes);
  EXPECT_THROW(f.run("set_tbl_header_repeat", {{"tbl_index", -3}}), IndexError);
}

TEST(WriterTables, fonts_keep_what_they_are_not_asked_to_change) {
  const std::string t = table(row(cell("头")) + row(cell("体", "")) + row(cell("标", ""), "<w:tblHeader w:val=\"0\"/>"));
  const std::string with_props =
      table(row("<w:tc><w:p><w:pPr><w:rPr><w:sz w:val=\"9\"/></w:rPr></w:pPr><w:r><w:rPr><w:rStyle/><w:rFonts w:cs=\"Arial\" "
                "w:hint=\"eastAsia\" w:asciiTheme=\"minorHAnsi\"/><w:b w:val=\"0\"/><w:color/><w:sz w:val=\"30\"/>"
                "</w:rPr><w:t>x</w:t></w:r></w:p></w:tc>"));
  Fixture f(with_props + t);
  f.run("set_tbl_header_font", {{"tbl_index", 0}, {"font_size_pt", 7.25}});
  const std::string xml = table_xml(f);
  EXPECT_NE(xml.find("<w:rPr><w:rStyle/><w:rFonts w:cs=\"Arial\" w:hint=\"eastAsia\" w:ascii=\"Times New Roman\" "
                     "w:hAnsi=\"Times New Roman\" w:eastAsia=\"黑体\"/><w:b/><w:color/><w:spacing w:val=\"0\"/>"
                     "<w:sz w:val=\"14\"/><w:szCs w:val=\"14\"/></w:rPr>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<w:pPr><w:rPr><w:sz w:val=\"9\"/></w:rPr></w:pPr>"), std::string::npos);

  f.run("set_tbl_body_font", {{"tbl_index", 1}});
  const std::string body = table_xml(f, 1);
  EXPECT_EQ(count(body, "w:eastAsia=\"宋体\""), 2u) << body;  // the marked row is left
  f.run("set_tbl_font", {{"tbl_index", 1}, {"font_eastAsia", "楷体"}, {"skip_header", true}});
  EXPECT_EQ(count(table_xml(f, 1), "楷体"), 2u);
  const std::string bytes = base::files::read_file(f.path);
  f.run("set_tbl_font", {{"tbl_index", 1}, {"font_eastAsia", ""}, {"font_size_pt", 0}});
  EXPECT_EQ(base::files::read_file(f.path), bytes);
}

TEST(WriterTables, borders_schemes) {
  const std::string t = table(row(cell("a", "<w:vAlign/>") + cell("b")) +
                                  row(cell("c", "<w:tcW w:w=\"3000\" w:type=\"dxa\"/><w:tcBorders/>") +
                                      cell("d", "<w:tcW w:w=\"2000\" w:type=\"dxa\"/>")) +
                                  row(cell("e", "<w:tcBorders/>"), "<w:tblHeader/>"),
                              "<w:tblW/><w:tblLayout/><w:tblLook/>");
  {
    Fixture f(t);
    f.run("set_tbl_borders", {{"tbl_index", 0}});
    const std::string once = table_xml(f);
    EXPECT_NE(once.find("<w:tblW/><w:tblBorders><w:top w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"000000\"/>"
                        "<w:bottom w:val=\"single\" w:sz=\"12\" w:space=\"0\" w:color=\"000000\"/><w:left w:val=\"none\""),
              std::string::npos)
        << once;
    EXPECT_NE(once.find("<w:tcBorders><w:bottom w:val=\"single\" w:sz=\"6\" w:space=\"0\" w:color=\"000000\"/></w:tcBorders>"
                        "<w:vAlign/>"),
              std::string::npos);
    EXPECT_EQ(count(once, "<w:tcBorders/>"), 1u);  // the data row lost its borders, the header row kept its
    f.run("set_tbl_borders", {{"tbl_index", 0}});
    EXPECT_EQ(table_xml(f), once);
    EXPECT_THROW(f.run("set_tbl_borders", {{"tbl_index", 0}, {"style", "Three_line"}}), ValueError);
    EXPECT_EQ(table_xml(f), once);
  }
  {
    Fixture f(t);
    f.run("set_tbl_borders", {{"tbl_index", 0}, {"style", "solid"}});
    const std::string xml = table_xml(f);
    EXPECT_EQ(count(xml, "w:w=\"3000\" w:type=\"dxa\""), 3u) << xml;  // reference widths by position
    EXPECT_EQ(count(xml, "w:w=\"2000\" w:type=\"dxa\""), 2u);
    EXPECT_EQ(count(xml, "<w:tcBorders><w:top"), 5u);
  }
  {
    // Spanned cells take their widths from the grid.
    const std::string spanned = table(row(cell("a", "<w:gridSpan w:val=\"2\"/>") + cell("b")) +
                                          row(cell("c", "<w:tcW w:w=\"50\" w:type=\"pct\"/>") + cell("d") + cell("e")),
                                      "", "<w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>");
    Fixture f(spanned);
    f.run("set_tbl_borders", {{"tbl_index", 0}, {"style", "solid"}});
    const std::string xml = table_xml(f);
    EXPECT_NE(xml.find("<w:tcW w:w=\"3000\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<w:tcW w:w=\"1000\" w:type=\"dxa\"/>"), std::string::npos);
  }
}

TEST(WriterTables, widths_grid_and_merged_cells) {
  const std::string t = table(row(cell("a") + cell("b") + cell("cd", "<w:gridSpan w:val=\"2\"/><w:vAlign/>")) +
                                  row(cell("e", "<w:tcW w:w=\"0\"/>") + cell("f") + cell("g", "<w:vMerge w:val=\"restart\"/>") +
                                      cell("h")),
                              "<w:tblW/>", "<w:tblGrid><w:gridCol w:w=\"10\"/><w:gridCol/></w:tblGrid>");
  {
    Fixture f(t);
    const OJson done = f.run("set_tbl_col_widths", {{"tbl_index", 0}, {"widths", {2400, 3600.9, "auto", 1800}}});
    EXPECT_EQ(done["_widths_applied"], OJson({2400, 3600.9, "auto", 1800}));
    const std::string xml = table_xml(f);
    EXPECT_NE(xml.find("</w:tblPr><w:tblGrid><w:gridCol w:w=\"2400\"/><w:gridCol w:w=\"3600\"/><w:gridCol w:w=\"1600\"/>"
                       "<w:gridCol w:w=\"1800\"/></w:tblGrid>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<w:tcW w:w=\"3400\" w:type=\"dxa\"/><w:gridSpan"), std::string::npos);
    EXPECT_THROW(f.run("set_tbl_col_widths", {{"tbl_index", 0}, {"widths", {1, 2, 3}}}), ValueError);
  }
  {
    Fixture f(table(row(cell("a", "<w:tcW w:w=\"4001\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>") +
                        cell("b", "<w:tcW w:w=\"0\"/>") + cell("c", "<w:tcW w:w=\"50\" w:type=\"pct\"/>")) +
                    row(cell("d", "<w:tcW w:w=\"7\"/>")),
                    "", "<w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol w:w=\"900\"/></w:tblGrid>"));
    const OJson done = f.run("normalize_tbl_grid", {{"tbl_index", 0}});
    EXPECT_EQ(done["_grid_cols"], 4);
    EXPECT_EQ(done["_grid_widths"], OJson({"2000", "2001", "900", "1600"}));
    EXPECT_EQ(table_xml(f).find("tcW"), std::string::npos);
  }
  {
    Fixture f(t);
    OJson params = {{"tbl_index", 0}};
    try {
      run_direct(f.path, "split_merged_cells", params);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("检测到 2 处合并单元格（1 处水平 gridSpan + 1 处垂直 vMerge）", 0), 0u) << e.what();
    }
    EXPECT_EQ(params["_merged"].dump(),
              R"([{"row":0,"col":2,"span":2,"type":"gridSpan","cell_text":"cd"},{"row":1,"col":2,"type":"vMerge","val":"restart","cell_text":"g"}])");
  }
}

}  // namespace
}  // namespace vornel::engine::writer
