#include "vornel/engine/fixer.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::engine::fixer {
namespace {

using testing::document_xml;
using testing::make_docx;
using testing::para;

class Fixer : public ::testing::Test {
 protected:
  fs::path docx(const std::string& body, testing::Parts extra = {}) {
    extra.emplace_back("word/document.xml", document_xml(body));
    return make_docx(dir_.path() / ("d" + std::to_string(++n_) + ".docx"), extra);
  }
  base::files::TempDir dir_{"vornel-fixer-"};
  int n_ = 0;
};

TEST_F(Fixer, diagnose_empty_plan_and_summary) {
  const fs::path path = docx(para("a"));
  const auto none = diagnose(OJson::array(), path);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(summary(none), OJson::parse(R"({"total":0,"passed":true,"by_code":{},
                                            "by_severity":{"error":0,"warning":0,"info":0}})"));
}

TEST_F(Fixer, diagnose_unknown_action_and_text_forms) {
  const fs::path path = docx(para("a"));
  const auto found = diagnose(OJson::parse(R"([{"params": {}}, {"action": "no_such"}])"), path);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, "UNKNOWN_ACTION");
  EXPECT_EQ(found[0].severity, "warning");
  EXPECT_EQ(found[0].detail, "未知 action 类型: ，无法验证");
  EXPECT_EQ(found[1].action_index, 1);
  EXPECT_TRUE(found[0].suggestion.ends_with("']"));
  EXPECT_EQ(found[1].text(), "[warning] #1 UNKNOWN_ACTION: 未知 action 类型: no_such，无法验证");
  FixerDiagnostic bare = detail::finding("X_Y", 3, "info", "");
  EXPECT_EQ(bare.text(), "[info] #3 X_Y: ");
  EXPECT_EQ(bare.to_dict().dump(),
            R"({"code":"X_Y","action_index":3,"severity":"info","detail":"","expected":null,"actual":null,"suggestion":""})");
  const OJson s = summary(found);
  EXPECT_EQ(s["passed"], false);
  EXPECT_EQ(s["by_severity"]["error"], 0);
  EXPECT_EQ(s["by_severity"]["warning"], 2);
  EXPECT_THROW((void)diagnose(OJson::array({1}), path), std::invalid_argument);
}

TEST_F(Fixer, unchecked_actions_are_never_a_pass) {
  const fs::path path = docx(para("a"));
  const auto found = diagnose(OJson::parse(R"([{"action": "insert_toc", "params": {}}])"), path);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, NOT_VERIFIED);
  EXPECT_EQ(found[0].severity, UNVERIFIED);
  EXPECT_EQ(step_outcome(found), StepOutcome::unverified);
  EXPECT_FALSE(step_passed(found));
  const OJson s = summary(found);
  EXPECT_EQ(s["passed"], false);
  EXPECT_EQ(s["by_severity"].dump(), R"({"error":0,"warning":0,"info":0,"unverified":1})");
  // Warnings alone do not fail a step; an error does.
  EXPECT_TRUE(step_passed({detail::finding("W", 0, WARNING, "")}));
  EXPECT_FALSE(step_passed({detail::finding("W", 0, UNVERIFIED, ""), detail::finding("E", 0, ERROR, "")}));
  EXPECT_EQ(step_outcome({detail::finding("W", 0, UNVERIFIED, ""), detail::finding("E", 0, ERROR, "")}),
            StepOutcome::failed);
}

TEST_F(Fixer, part_reader_reads_each_part_once_and_errors_do_not_cache) {
  const fs::path path = docx(para("a"));
  PartReader get_xml(path);
  Element a = get_xml("word/document.xml");
  Element b = get_xml("word/document.xml");
  EXPECT_EQ(a, b);
  EXPECT_EQ(get_xml.reads(), 1);
  EXPECT_THROW(get_xml("word/header1.xml"), std::runtime_error);
  EXPECT_THROW(get_xml("word/header1.xml"), std::runtime_error);
  EXPECT_EQ(read_text(a), "a");
}


TEST_F(Fixer, verifier_table_covers_every_writer_action) {
  ASSERT_EQ(verifiers().size(), VERIFIER_NAMES.size());
  for (std::size_t i = 0; i < VERIFIER_NAMES.size(); ++i) EXPECT_EQ(verifiers()[i].first, VERIFIER_NAMES[i]);
}

// The codes (and details) a plan's findings carry, "-" between entries.
std::vector<std::string> codes(const std::vector<FixerDiagnostic>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(std::to_string(f.action_index) + ":" + f.code);
  return out;
}

const std::string SECT = "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:header=\"851\"/>";

// =================================================================
// Headers and footers
// =================================================================

TEST_F(Fixer, header_clearing_and_section_headers) {
  // Two sections; the old properties of a tracked change are no section.
  const fs::path path = docx(
      "<w:p><w:pPr><w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId9\"/>" + SECT +
      "<w:sectPrChange w:id=\"1\"><w:sectPr/></w:sectPrChange></w:sectPr></w:pPr></w:p>"
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rId8\"/>" + SECT + "</w:sectPr>");
  const OJson plan = OJson::parse(R"([
    {"action": "clear_section_headers", "params": {"section_index": 1}},
    {"action": "clear_section_headers", "params": {"section_index": 2}},
    {"action": "clear_section_footers", "params": {"section_index": "0"}},
    {"action": "clear_section_headers", "params": {"section_index": 0}},
    {"action": "create_section_headers", "params": {"section_headers": [{"sectpr_index": 0}, {"section_index": 1}, 5, {"sectpr_index": 1}]}},
    {"action": "create_section_headers", "params": {}}
  ])");
  PartReader reader(path);
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:HEADER_STILL_REFERENCED", "1:SECTION_INDEX_OUT_OF_RANGE",
                                                   "2:SECTION_INDEX_OUT_OF_RANGE", "4:SECTION_HEADER_MISSING",
                                                   "4:SECTION_INDEX_OUT_OF_RANGE", "5:SECTION_HEADERS_EMPTY"}));
  EXPECT_EQ(found[0].detail, "第 1 节仍有 1 个 headerReference");
  EXPECT_EQ(found[1].detail, "节序号 2 不存在（文档共 2 节）");
  EXPECT_EQ(found[1].expected, OJson("0..1"));
  EXPECT_EQ(found[2].detail, "节序号 '0' 不存在（文档共 2 节）");
  EXPECT_EQ(found[4].detail, "节序号 None 不存在（文档共 2 节）");
}

TEST_F(Fixer, header_border_scan) {
  const std::string hdr = std::string("<w:hdr ") + testing::WORD_NAMESPACES + ">";
  auto border = [](std::string_view val) {
    return "<w:pPr><w:pBdr><w:bottom" + (val.empty() ? std::string() : " w:val=\"" + std::string(val) + "\"") +
           "/></w:pBdr></w:pPr>";
  };
  const fs::path path = docx(para("a"), {{"word/header1.xml", hdr + "<w:p>" + border("none") + "<w:r><w:t>页眉</w:t></w:r></w:p>"
                                                                 "<w:p>" + border("nil") + "<w:r><w:t>页眉</w:t></w:r></w:p>"
                                                                 "<w:p>" + border("") + "<w:r><w:t>有线</w:t></w:r></w:p>"
                                                                 "<w:p>" + border("single") + "</w:p><w:p/></w:hdr>"},
                                         {"word/header2.xml", "<w:hdr"}});
  const OJson plan = OJson::parse(R"([
    {"action": "format_headers", "params": {"properties": {"p_bdr_bottom": true}}},
    {"action": "format_headers", "params": {"properties": {"p_bdr_bottom": null}}},
    {"action": "format_headers", "params": {"properties": {"jc": "center"}}},
    {"action": "format_footers", "params": {"properties": {"p_bdr_bottom": true}}}
  ])");
  const auto found = diagnose(plan, path);
  // none and nil are no border; a bottom without w:val is one.
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:HF_BORDER_MISSING", "0:HF_BORDER_MISSING", "0:HF_PARTS_UNREADABLE",
                                                   "1:HF_BORDER_STILL_PRESENT", "1:HF_BORDER_STILL_PRESENT",
                                                   "1:HF_PARTS_UNREADABLE"}));
  EXPECT_EQ(found[0].detail, "word/header1.xml 的段落没有下边框");
  EXPECT_TRUE(found[2].detail.starts_with("读取 header 部件失败: "));
}

TEST_F(Fixer, page_number_fields) {
  const std::string ftr = std::string("<w:ftr ") + testing::WORD_NAMESPACES + ">";
  auto field = [](std::string_view instr) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> " + std::string(instr) +
           " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  const fs::path path = docx(
      para("a"), {{"word/footer1.xml", ftr + "<w:p><w:r><w:t>第</w:t></w:r>" + field("PAGE \\* Arabic") + "<w:r><w:t>页</w:t></w:r></w:p></w:ftr>"},
                  {"word/footer2.xml", ftr + "<w:p>" + field("NUMPAGES") + "</w:p></w:ftr>"},
                  {"word/footer3.xml", ftr + "<w:p><w:fldSimple w:instr=\" page \"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p></w:ftr>"},
                  {"word/footer4.xml", ftr + "<w:p><w:r><w:t>无域</w:t></w:r></w:p></w:ftr>"}});
  const OJson plan = OJson::parse(R"([
    {"action": "add_page_number", "params": {"footer_path": "word/footer1.xml", "format": "第{PAGE}页"}},
    {"action": "add_page_number", "params": {"footer_path": "word/footer2.xml"}},
    {"action": "add_page_number", "params": {"footer_path": "word/footer3.xml", "format": "- {PAGE} -"}},
    {"action": "add_page_number", "params": {"footer_path": "word/footer4.xml"}},
    {"action": "add_page_number", "params": {"footer_path": "word/footer1.xml", "format": "Page {PAGE} of {PAGE}x"}},
    {"action": "add_page_number", "params": {"format": "{PAGE}"}},
    {"action": "add_page_number", "params": {"footer_path": "word/footer1.xml", "format": 3}}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"1:MISSING_PAGE_NUMBER", "2:MISSING_PAGE_NUMBER", "3:MISSING_PAGE_NUMBER",
                                                   "4:MISSING_PAGE_NUMBER", "5:VERIFY_ERROR", "6:VERIFY_ERROR"}));
  EXPECT_EQ(found[0].detail, "word/footer2.xml 中无 PAGE 指令");  // NUMPAGES is no page number
  EXPECT_EQ(found[0].actual, OJson::array({" NUMPAGES "}));
  EXPECT_EQ(found[1].severity, "warning");  // the field is there, the dashes are not
  EXPECT_EQ(found[1].detail, "word/footer3.xml 缺少页码前缀 '- '");
  EXPECT_EQ(found[2].detail, "word/footer4.xml 中无 fldChar（页码域）");
  EXPECT_EQ(found[3].detail, "word/footer1.xml 缺少页码前缀 'Page '");
}

TEST_F(Fixer, header_text_and_fonts) {
  const std::string hdr = std::string("<w:hdr ") + testing::WORD_NAMESPACES + ">";
  const fs::path path = docx(
      para("a"), {{"word/header1.xml", hdr + "<w:p><w:pPr><w:rPr><w:sz w:val=\"21\"/></w:rPr></w:pPr><w:r><w:rPr>"
                                             "<w:rFonts w:ascii=\"Arial\" w:eastAsia=\"宋体\"/></w:rPr><w:t>学位论文</w:t></w:r></w:p></w:hdr>"},
                  {"word/header2.xml", hdr + "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:sz w:val=\"20\"/></w:rPr>"
                                             "<w:t>x</w:t></w:r></w:p></w:hdr>"},
                  {"word/header3.xml", hdr + "<w:p/></w:hdr>"}});
  const OJson plan = OJson::parse(R"([
    {"action": "set_header_text", "params": {"header_path": "word/header1.xml", "text": "学位"}},
    {"action": "set_header_text", "params": {"header_path": "word/header1.xml", "text": "本科"}},
    {"action": "set_header_text", "params": {"header_path": "word/header9.xml"}},
    {"action": "set_header_font", "params": {"header_path": "word/header1.xml", "font_ascii": "Arial"}},
    {"action": "set_header_font", "params": {"header_path": "word/header2.xml", "font_ascii": "Arial", "font_eastAsia": "黑体", "font_size": "21"}},
    {"action": "set_header_font", "params": {"header_path": "word/header3.xml", "font_size": "21"}}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"1:HEADER_TEXT_MISMATCH", "2:HEADER_FILE_MISSING",
                                                   "3:HEADER_FONT_MISMATCH", "4:HEADER_FONT_MISMATCH",
                                                   "4:HEADER_FONT_MISMATCH"}));
  EXPECT_EQ(found[0].detail, "header 文字不匹配: 期望 '本科' 不在 '学位论文'");
  EXPECT_EQ(found[2].detail, "word/header1.xml 中无 rFonts 元素");  // the paragraph mark's rPr comes first
  EXPECT_EQ(found[3].detail, "word/header2.xml eastAsia 期望=黑体 实际=None");
  EXPECT_EQ(found[4].severity, "warning");
  EXPECT_EQ(found[4].detail, "word/header2.xml sz 期望=21 实际=20");
}

// =================================================================
// Styles, sections, spacing, lists
// =================================================================

TEST_F(Fixer, style_and_body_font_checks) {
  const fs::path path = docx(para("a"), {{"word/styles.xml", testing::styles_xml(
      "<w:style w:styleId=\"Body\"><w:rPr><w:rFonts w:ascii=\"Times\" w:eastAsia=\"宋体\"/><w:b w:val=\"0\"/>"
      "<w:sz w:val=\"21\"/></w:rPr></w:style><w:style w:styleId=\"Body\"><w:rPr><w:b/></w:rPr></w:style>"
      "<w:style w:styleId=\"Bare\"/>")}});
  const OJson plan = OJson::parse(R"([
    {"action": "set_style", "params": {"style_id": "Body", "font_ascii": "Times", "font_size_pt": 10.5, "bold": false}},
    {"action": "set_style", "params": {"style_id": "Body", "bold": true, "font_hAnsi": "X"}},
    {"action": "set_style", "params": {"style_id": "Nope"}},
    {"action": "set_style", "params": {"style_id": "Bare", "font_eastAsia": "黑体", "font_size_pt": 12}},
    {"action": "set_body_font_ascii", "params": {"style_id": "Nope", "font_ascii": "Times"}},
    {"action": "set_body_font_ascii", "params": {"style_id": "Bare", "font_ascii": "Times"}},
    {"action": "set_body_font_ascii", "params": {"style_id": "Body"}}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"1:STYLE_NOT_APPLIED", "2:STYLE_NOT_APPLIED", "3:STYLE_NOT_APPLIED",
                                                   "4:STYLE_NOT_APPLIED", "5:STYLE_NOT_APPLIED", "6:VERIFY_ERROR"}));
  // w:b w:val="0" is not bold.
  EXPECT_EQ(found[0].detail, "样式 'Body' bold 期望=True 实际=False");
  EXPECT_EQ(found[1].severity, "warning");
  EXPECT_EQ(found[2].detail, "样式 'Bare' eastAsia 期望=黑体 实际=None");
  EXPECT_EQ(found[3].severity, "error");
}

TEST_F(Fixer, section_and_margin_checks) {
  const fs::path path = docx(
      "<w:p><w:pPr><w:sectPr><w:type w:val=\"nextPage\"/>" + SECT + "</w:sectPr></w:pPr></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr><w:type w:val=\"oddPage\"/></w:sectPr></w:pPr></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:pPr><w:sectPr><w:type w:val=\"oddPage\"/><w:pgSz/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgMar/></w:sectPr>");
  const OJson plan = OJson::parse(R"([
    {"action": "remove_extra_sectpr"},
    {"action": "insert_section_break"},
    {"action": "set_sectpr_type", "params": {"section_index": 4, "val": "nextPage"}},
    {"action": "set_sectpr_type", "params": {"section_index": -1, "val": "nextPage"}},
    {"action": "set_sectpr_type", "params": {"section_index": 0, "val": "oddPage"}},
    {"action": "set_page_margins", "params": {"section_index": 0, "top": 1440.9, "header": 851, "footer": 992}},
    {"action": "set_page_margins", "params": {"section_index": 2}},
    {"action": "set_sectpr_type", "params": {"section_index": -9, "val": "nextPage"}}
  ])");
  const auto found = diagnose(plan, path);
  // The section mark in the table is no embedded break of the body; the
  // body's own sectPr without w:type is a next-page section (entry 3).
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:EXTRA_ODDPAGE_SECTPR", "1:SECTION_LAYOUT_INCOMPLETE",
                                                   "1:SECTION_LAYOUT_INCOMPLETE", "1:SECTION_LAYOUT_INCOMPLETE",
                                                   "2:SECTPR_INDEX_OUT_OF_RANGE", "4:SECTPR_TYPE_MISMATCH",
                                                   "5:PAGE_MARGINS_MISMATCH", "6:PAGE_MARGINS_MISMATCH", "7:VERIFY_ERROR"}));
  EXPECT_EQ(found[0].detail, "段落内仍有 oddPage sectPr (第 2 个嵌入)");
  EXPECT_EQ(found[1].detail, "第 1 节缺少 pgSz/pgMar：分节后版式会跳变");
  EXPECT_EQ(found[4].suggestion, "文档只有 4 个节，section_index 应为 0~3。请重新运行 DocDiscover 刷新节计数。");
  EXPECT_EQ(found[6].detail, "sectPr[0] footer 期望=992 实际=None");
  EXPECT_FALSE(found[6].actual);
  EXPECT_EQ(found[7].detail, "sectPr[2] 中无 pgMar 元素");
}

TEST_F(Fixer, spacing_and_list_checks) {
  auto num = [](int id, int lvl) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(lvl) + "\"/><w:numId w:val=\"" + std::to_string(id) +
           "\"/></w:numPr></w:pPr></w:p>";
  };
  const fs::path path = docx(
      "<w:p><w:pPr><w:spacing w:before=\"0\" w:beforeLines=\"0\" w:lineRule=\"auto\"/></w:pPr></w:p><w:p><w:pPr/></w:p>"
      "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>" +
      num(3, 2) + num(3, 10) + num(4, 0) + "<w:p><w:pPr><w:numPr><w:numId w:val=\"4\"/></w:numPr></w:pPr></w:p>");
  const OJson plan = OJson::parse(R"([
    {"action": "set_paragraph_spacing", "params": {"para_index": 0, "before_lines": 0.5, "before_twips": "0", "lineRule": "exact"}},
    {"action": "set_paragraph_spacing", "params": {"para_index": 1}},
    {"action": "set_paragraph_spacing", "params": {"para_index": 2}},
    {"action": "set_paragraph_spacing", "params": {"para_index": 99}},
    {"action": "set_paragraph_spacing", "params": {"idx": 0}},
    {"action": "normalize_list_numbering"}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:PARA_SPACING_MISMATCH", "1:PARA_SPACING_MISMATCH",
                                                   "2:PARA_SPACING_MISMATCH", "3:PARA_SPACING_MISMATCH", "4:VERIFY_ERROR",
                                                   "5:LIST_NUMBERING_INCONSISTENT"}));
  EXPECT_EQ(found[0].detail, "段落 0 lineRule 期望=exact 实际=auto");
  EXPECT_EQ(found[1].detail, "段落 1 无 spacing 元素（未设置间距）");
  EXPECT_EQ(found[2].detail, "段落 2 无 pPr 元素");  // a table-cell paragraph is counted
  EXPECT_EQ(found[5].detail, "numId=3 存在不一致的 ilvl: ['10', '2']");
}

// =================================================================
// Tables and the red header
// =================================================================

TEST_F(Fixer, table_checks) {
  const std::string nested = "<w:tbl><w:tr><w:tc><w:tcPr><w:vAlign w:val=\"top\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>";
  const fs::path path = docx(
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2400\"/><w:gridCol w:w=\"1600\"/><w:gridCol w:w=\"1800\"/>"
      "<w:gridCol/></w:tblGrid><w:tr><w:trPr><w:tblHeader w:val=\"0\"/></w:trPr><w:tc><w:p/></w:tc></w:tr>"
      "<w:tr><w:trPr><w:cantSplit w:val=\"false\"/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"1\"/><w:vAlign w:val=\"center\"/></w:tcPr>" +
      nested + "<w:p/></w:tc></w:tr></w:tbl>" +
      "<w:tbl><w:tblPr><w:tblBorders/></w:tblPr><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>");
  const OJson plan = OJson::parse(R"([
    {"action": "set_tbl_col_widths", "params": {"tbl_index": 0, "widths": [2400, "auto", 1800.7, 100]}},
    {"action": "set_tbl_col_widths", "params": {"tbl_index": 2, "widths": [1]}},
    {"action": "set_tbl_header_repeat", "params": {"tbl_index": 2}},
    {"action": "set_tbl_cell_valign", "params": {"tbl_index": 0, "_affected": 4}},
    {"action": "split_merged_cells", "params": {"_merged": [{}, {}, {}]}},
    {"action": "split_merged_cells", "params": {}},
    {"action": "normalize_tbl_grid", "params": {"tbl_index": 0, "_grid_cols": 3}},
    {"action": "normalize_tbl_grid", "params": {"tbl_index": 0}},
    {"action": "set_tbl_header_repeat", "params": {"tbl_index": -1}},
    {"action": "set_tr_cant_split", "params": {"tbl_index": 0}},
    {"action": "set_tbl_borders", "params": {"tbl_index": 0, "style": "none"}},
    {"action": "set_tbl_borders", "params": {"tbl_index": -1}},
    {"action": "set_tbl_col_widths", "params": {"tbl_index": "x"}}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:TBL_COL_WIDTH_MISMATCH", "1:TBL_INDEX_OUT_OF_RANGE",
                                                   "3:CELL_VALIGN_MISMATCH", "4:MERGED_CELLS_FOUND",
                                                   "5:MERGED_CELLS_DETECTION_FAILED", "6:TBL_GRID_COL_COUNT_MISMATCH",
                                                   "7:TCW_NOT_CLEARED", "8:TBL_HEADER_ROW_LEVEL_MISSING",
                                                   "9:CANT_SPLIT_MISSING", "10:TBL_BORDERS_MISSING", "12:VERIFY_ERROR"}));
  EXPECT_EQ(found[0].detail, "列[3] 期望宽度=100 twips 实际=None");
  EXPECT_EQ(found[1].detail, "表格索引 2 越界 (共 2 张表)");
  // The nested cell is counted under its own row and under the outer row.
  EXPECT_EQ(found[2].detail, "2/4 个单元格 vAlign 不是 'center'");
  EXPECT_EQ(found[3].severity, "info");
  EXPECT_EQ(found[3].detail, "检测到 3 处合并单元格（未拆分，需手动处理）");
  EXPECT_EQ(found[6].expected, OJson(0));
  EXPECT_EQ(found[8].detail, "1 行未设置 cantSplit");  // the nested row; w:val "false" counts as set
}

TEST_F(Fixer, red_header_checks) {
  const fs::path path = docx(para("x") + para("y") +
                             "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:color=\"ff0000\"/></w:pBdr></w:pPr><w:r>"
                             "<w:t>某某市人民政府文件</w:t></w:r></w:p>" + para("某政发〔2024〕1号"));
  const OJson plan = OJson::parse(R"([
    {"action": "insert_red_header", "params": {"org_name": "某某市人民政府", "doc_number": "某政发〔2024〕1号"}},
    {"action": "insert_red_header", "params": {"org_name": "某某市人民政府文件下", "doc_number": "2025"}},
    {"action": "insert_red_header", "params": {}}
  ])");
  const auto found = diagnose(plan, path);
  EXPECT_EQ(codes(found), (std::vector<std::string>{"0:RED_HEADER_LINE_MISSING", "1:RED_HEADER_ORG_MISSING",
                                                   "1:RED_HEADER_DOCNUM_MISSING"}));
}

}  // namespace
}  // namespace vornel::engine::fixer
