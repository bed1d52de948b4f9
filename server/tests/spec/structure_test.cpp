#include "vornel/spec/structure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::spec::structure {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view W = base::xml::ns::W;

base::xml::Document parse_w(const std::string& inner, const char* root = "w:body") {
  return base::xml::Document::parse(std::string("<") + root + " xmlns:w=\"" + std::string(W) + "\">" + inner + "</" +
                                    root + ">");
}

TEST(StructurePatterns, constants_match_their_lines) {
  using namespace detail;
  for (const char* s : {"第二十一章", "第1章", "1 绪论", "12\u3000结论", "１ 绪论"}) EXPECT_TRUE(CHAPTER_RE().match(s)) << s;
  for (const char* s : {"1绪论", "123 结论", "第一篇"}) EXPECT_FALSE(CHAPTER_RE().match(s)) << s;
  EXPECT_TRUE(H_NUM_RE().match("2．1"));
  EXPECT_FALSE(H_NUM_RE().match("21."));
  EXPECT_TRUE(FIG_EN_RE().match("fig.3"));
  EXPECT_FALSE(FIG_EN_RE().match("Figures 3"));
  EXPECT_FALSE(TBL_EN_RE().match("Table2"));
  EXPECT_TRUE(EQ_NUM_RE().match("(3)\n"));
  EXPECT_FALSE(EQ_NUM_RE().match("(3.1)"));
  EXPECT_EQ(EQ_SIZE_LABELS()[0].pattern->search("标准：10.5 磅；下标/上标：5.8磅")->group(1), "10.5");
  EXPECT_EQ(EQ_SIZE_LABELS()[1].pattern->search("标准：10.5 磅；下标/上标：5.8磅")->group(1), "5.8");
  EXPECT_FALSE(EQ_SIZE_LABELS()[1].pattern->search("次下标/上标：4.5磅"));
  EXPECT_EQ(COVER_SLOT_RE().match("专业名称：计算机")->group(1), "专业名称");
  EXPECT_FALSE(COVER_SLOT_RE().match("日期"));
  EXPECT_TRUE(COVER_LABEL_RE().match("日期"));
  EXPECT_TRUE(EQ_NUM_ARABIC().search("公式采用阿拉伯数字连续编号"));
  EXPECT_FALSE(EQ_NUM_ARABIC().search("公式按章编号。阿拉伯编号"));
  EXPECT_TRUE(TABLE_ROMAN().search("Tables are numbered with Roman numerals"));
  EXPECT_FALSE(TABLE_ROMAN().search("tables. Roman numerals"));
  EXPECT_EQ(ANCHOR_TOKEN_RE().match("第3章结论")->group(1), "章结论");
  EXPECT_FALSE(ANCHOR_TOKEN_RE().match("12345"));
  EXPECT_TRUE(ANN_START_RE().search("请用宋体五号"));
  EXPECT_FALSE(ANN_START_RE().search("*ab*"));
}

TEST(StructureSections, sect_cols_cases) {
  auto cols = [](const std::string& inner) {
    auto doc = parse_w(inner, "w:sectPr");
    return sect_cols(doc.root()).dump();
  };
  EXPECT_EQ(cols(""),
            R"({"cols_num":1,"cols_space":null,"cols_equal":true,"col_widths":[],"page_content":null,"pg_w":null,"pg_h":null,"sect_type":null,"pg_mar":{}})");
  const std::string page =
      R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>)";
  EXPECT_EQ(cols(page + R"(<w:cols w:num="2" w:space="425"/>)"),
            R"({"cols_num":2,"cols_space":425,"cols_equal":true,"col_widths":[3940,3940],"page_content":8306,"pg_w":11906,"pg_h":16838,"sect_type":null,"pg_mar":{"top":1440,"right":1800,"bottom":1440,"left":1800,"header":851,"footer":992,"gutter":0}})");
  EXPECT_NE(cols(page + R"(<w:cols w:space="425"/>)").find(R"("col_widths":[8306])"), std::string::npos);
  EXPECT_NE(cols(R"(<w:cols w:num="3" w:equalWidth="0"><w:col w:w="2000" w:space="300"/><w:col w:w="3000" w:space="400"/><w:col w:w="2500"/></w:cols>)")
                .find(R"("cols_space":300,"cols_equal":false,"col_widths":[2000,3000,2500])"),
            std::string::npos);
  EXPECT_NE(cols(R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:left="abc"/>)")
                .find(R"("page_content":null,"pg_w":11906,"pg_h":16838,"sect_type":null,"pg_mar":{"top":1440})"),
            std::string::npos);
  EXPECT_NE(cols(R"(<w:pgSz/><w:pgMar w:left="1800" w:right="1800"/><w:cols w:num="2"/>)").find(R"("col_widths":[1,1],"page_content":-3600)"),
            std::string::npos);
  EXPECT_NE(cols(R"(<w:type w:val="continuous"/>)").find(R"("sect_type":"continuous")"), std::string::npos);
}

TEST(StructureSections, start_texts_and_marks) {
  auto doc = parse_w(
      R"(<w:p><w:r><w:t>  </w:t></w:r></w:p><w:p><w:r><w:t>封面</w:t></w:r><w:pPr><w:sectPr/></w:pPr></w:p>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>表内</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:pPr><w:sectPr><w:sectPrChange><w:sectPr/></w:sectPrChange></w:sectPr></w:pPr></w:p>)"
      R"(<w:sdt><w:sdtContent><w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>控件</w:t></w:r></w:p></w:sdtContent></w:sdt>)"
      R"(<w:sectPr/>)");
  EXPECT_EQ(section_start_texts(doc.root()), (std::vector<std::string>{"封面", "表内", "控件", ""}));
  EXPECT_EQ(section_marks(doc.root()).size(), 4u);
  EXPECT_EQ(norm("第一章\u3000绪论□\t"), "第一章绪论");
}

TEST(StructureSections, section_break_words) {
  auto doc = parse_w(
      R"(<w:p><w:pPr><w:pageBreakBefore w:val="0"/></w:pPr><w:r><w:t>摘 要</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:br w:type="page"/><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>摘□□要</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:br w:type="column"/></w:r></w:p><w:p><w:r><w:t>不算</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:sectPr><w:type w:val="continuous"/></w:sectPr></w:pPr></w:p><w:p><w:r><w:t>也不算</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:sectPr/></w:pPr></w:p><w:p><w:r><w:t>第一章：绪论</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p><w:p><w:r><w:t>1. Introduction</w:t></w:r></w:p>)");
  base::json::OJson out = base::json::OJson::object();
  detail::fill_section_break_words(detail::body_paragraphs(doc.root()), out);
  EXPECT_EQ(out["section_break_words"].dump(), R"(["1.Introduction","摘要"])");
}

TEST(StructureDriver, record_toc_sections_and_bad_packages) {
  base::files::TempDir dir;
  base::files::atomic_write(dir.path() / "bad.docx", "not a zip");
  const auto initial = extract_template_structure(dir.path() / "bad.docx");
  EXPECT_EQ(initial.size(), 24u);
  EXPECT_EQ(initial.dump(), detail::initial_record().dump());

  std::string body;
  body += testing::para("目 录");
  body += testing::para("（黑体三号，居中）");
  body += testing::para("目录各章标题用黑体小四号，其余用宋体五号");
  body += testing::para("脚注每页从1开始编号");
  body += R"(<w:sectPr><w:pgNumType w:fmt="lowerRoman" w:start="1"/></w:sectPr>)";
  const auto tpl = testing::make_docx(
      dir.path() / "t.docx",
      {{"word/document.xml", testing::document_xml(body)},
       {"word/settings.xml",
        std::string("<w:settings xmlns:w=\"") + std::string(W) + "\"><w:evenAndOddHeaders w:val=\"0\"/></w:settings>"}});
  const auto out = extract_template_structure(tpl);
  EXPECT_EQ(out["toc"]["1"].dump(), R"({"font_size_pt":12.0,"font_east_asia":"黑体"})");
  EXPECT_EQ(out["toc"]["2"], out["toc"]["3"]);
  EXPECT_EQ(out["toc_title"].dump(), R"({"font_size_pt":16.0,"font_east_asia":"黑体","jc":"center"})");
  EXPECT_TRUE(out["even_and_odd"].get<bool>());
  EXPECT_TRUE(out["front_matter_roman"].get<bool>());
  EXPECT_EQ(out["sections"][0]["start"], "1");
  EXPECT_EQ(out["sections"][0]["start_text"], "目 录");
  EXPECT_EQ(out["footnote_restart"], "eachPage");
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

TEST(StructureTokens, anchor_and_plan_tokens) {
  const std::array<std::array<const char*, 3>, 14> rows = {{
      {"第一章 绪论", "一章绪论", "一章绪论"},
      {"第 三 章", "三章", "三章"},
      {"第 1 章 绪论", "章绪论", "章绪论"},
      {"第1章", "章", ""},
      {"第X章", "第", ""},
      {"1 引言", "引言", "引言"},
      {"1.1 研究背景", "研究背景", "研究背景"},
      {"２ 方法", "方法", "方法"},
      {"摘 要", "摘要", "摘要"},
      {"ABSTRACT", "abstract", "abstract"},
      {"Appendix A", "appendix", "appendix"},
      {"Abc", "abc", ""},
      {"一、概述", "一", ""},
      {"(一) 概述", "", ""},
  }};
  for (const auto& [t, anchor, plan] : rows) {
    EXPECT_EQ(anchor_token(t), anchor) << t;
    EXPECT_EQ(detail::plan_token(t), plan) << t;
    EXPECT_EQ(anchor_token(anchor_token(t)), anchor_token(t)) << t;
  }
  EXPECT_EQ(detail::plan_token("请用宋体五号的绪论"), "");
  EXPECT_EQ(detail::median({0.3, 0.4, 0.5, 0.6}), 0.5);
  EXPECT_TRUE(detail::clustered({0.45, 0.5, 0.6}));
  EXPECT_FALSE(detail::clustered({0.3, 0.5}));
  EXPECT_FALSE(detail::clustered({}));
}

TEST(StructureTokens, section_plan_and_body_model) {
  OJson out = {{"sections", OJson::array()}, {"provenance", OJson::array()}};
  int i = 0;
  for (auto [cols, start] : std::vector<std::pair<int, const char*>>{
           {1, "封面"}, {1, ""}, {2, "请用宋体（本模板说明）"}, {2, "x"}, {1, "附录"}, {2, "本模板样本"}}) {
    out["sections"].push_back({{"index", i++}, {"cols_num", cols}, {"start_text", start}});
  }
  detail::fill_section_plan(out);
  const OJson& plan = out["section_plan"];
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[1]["kind"], "first_heading");
  EXPECT_EQ(plan[2]["token"], "附录");
  EXPECT_EQ(plan[3]["kind"], "skip");
  EXPECT_EQ(out["provenance"].back(), "section_plan 4 col-changes");

  OJson sects = OJson::array({{{"index", 0}, {"cols_num", 1}}, {{"index", 1}, {"cols_num", 2}}, {{"index", 2}, {"cols_num", 1}}});
  auto [pick, source] = detail::resolve_body_cols(sects, &sects[1], {20, 3, 177});
  EXPECT_EQ(source.dump(),
            R"({"index":2,"paras":177,"share":0.885,"cols_num":1,"rule":"coverage","decor_index":1,"decor_share":0.015})");
  auto [pick2, source2] = detail::resolve_body_cols(sects, nullptr, {20, 3, 177});
  EXPECT_EQ(source2["rule"], "last_section");
  auto [pick3, source3] = detail::resolve_body_cols(sects, &sects[1], {20, 3});
  EXPECT_EQ(source3["rule"], "first_multi_col");
}

TEST(StructureFills, captions_equations_notes_and_slots) {
  auto doc = parse_w(
      R"(<w:p><w:r><w:t>图2-1 系统结构</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii="Arial"/></w:rPr><w:t>Figure</w:t></w:r><w:r><w:rPr><w:rFonts w:ascii="Times New Roman"/><w:sz w:val="21"/></w:rPr><w:t> 2-1 System</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>表1 参数</w:t></w:r></w:p><w:p><w:r><w:t>Table1 Parameters</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>公式尺寸：标准：10.5 磅；下标/上标：5.8 磅；次下标/上标：4.5 磅</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>公式采用阿拉伯数字连续编号，表格编号采用罗马数字</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>专 业 名 称：计算机</w:t></w:r></w:p><w:p><w:r><w:t>学号</w:t></w:r></w:p><w:p><w:r><w:t>作者签名：</w:t></w:r></w:p>)");
  const auto paras = detail::body_paragraphs(doc.root());
  OJson out = detail::initial_record();
  detail::fill_bilingual_captions(paras, out);
  EXPECT_EQ(out["caption"].dump(),
            R"({"figure_en_jc":"center","figure_en_sz":"21","figure_en_ascii":"Times New Roman","bilingual":true})");
  detail::fill_equation_layout(paras, out);
  EXPECT_TRUE(out["equation"].empty());
  detail::fill_equation_from_annotation(paras, out);
  EXPECT_EQ(out["equation"].dump(),
            R"({"font_size_pt":10.5,"script_size_pt":5.8,"sub_script_size_pt":4.5,"source":"annotation","protect":true})");
  detail::numbering_notes(paras, out);
  EXPECT_EQ(out["equation"]["numbering"], "arabic");
  EXPECT_EQ(out["caption"]["table_number_style"], "roman");
  detail::fill_cover_slots(paras, out);
  EXPECT_EQ(out["cover"].dump(), R"({"slots":["专业名称","学号"],"source":"template_labels"})");
  EXPECT_EQ(out["provenance"][1], "equation sizes from annotation: font_size_pt=10.5, script_size_pt=5.8, sub_script_size_pt=4.5");

  auto eq = parse_w(
      R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r><w:t>(1)</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:object><o:OLEObject xmlns:o="urn:schemas-microsoft-com:office:office" ProgID="Equation.DSMT4"/></w:object><w:t>(2)</w:t></w:r></w:p>)");
  OJson eq_out = detail::initial_record();
  detail::fill_equation_layout(detail::body_paragraphs(eq.root()), eq_out);
  EXPECT_EQ(eq_out["equation"].dump(), R"({"jc":"center"})");
}

TEST(StructureFills, header_format_votes) {
  base::files::TempDir dir;
  auto header = [](const std::string& inner) {
    return std::string("<w:hdr xmlns:w=\"") + std::string(W) + "\">" + inner + "</w:hdr>";
  };
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="r2" Type="x/header" Target="header2.xml"/><Relationship Id="r10" Type="x/header" Target="/word/header10.xml"/>)"
      R"(<Relationship Id="r3" Type="x/header" Target="header3.xml"/></Relationships>)";
  const std::string sect =
      R"(<w:sectPr xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:headerReference w:type="default" r:id="r2"/><w:headerReference w:type="even" r:id="r10"/><w:headerReference w:type="first" r:id="r3"/></w:sectPr>)";
  const auto tpl = testing::make_docx(
      dir.path() / "h.docx",
      {{"word/document.xml", testing::document_xml(testing::para("x") + sect)},
       {"word/_rels/document.xml.rels", rels},
       {"word/header2.xml", header(R"(<w:p><w:pPr><w:pBdr><w:top w:val="single"/></w:pBdr></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia="黑体"/><w:sz w:val="21"/></w:rPr><w:t>页眉</w:t></w:r></w:p>)")},
       {"word/header10.xml", header(R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single"/></w:pBdr></w:pPr><w:r><w:t> </w:t></w:r><w:r><w:rPr><w:rFonts w:eastAsia="宋体"/><w:b/><w:sz w:val="10.5"/></w:rPr><w:t>页眉</w:t></w:r></w:p>)")},
       {"word/header4.xml", header(R"(<w:p><w:r><w:rPr><w:rFonts w:eastAsia="楷体"/></w:rPr><w:t>不绑定</w:t></w:r></w:p><w:p><w:r><w:rPr><w:rFonts w:eastAsia="楷体"/></w:rPr><w:t>不绑定</w:t></w:r></w:p>)")},
       {"word/header3.xml", "<w:hdr"}});
  // header10 sorts first and wins the ties; the unbound header4 casts no
  // vote; a top border alone is no rule underneath.
  EXPECT_EQ(detail::header_format_from_parts(tpl).dump(),
            R"({"font_east_asia":"宋体","font_size_pt":10.5,"bold":true,"p_bdr_bottom":true})");
  EXPECT_TRUE(detail::header_format_from_parts(dir.path() / "none.docx").empty());
  const auto counts = detail::section_para_counts(
      parse_w(R"(<w:p/><w:p><w:pPr><w:sectPr/></w:pPr></w:p><w:tbl><w:tr><w:tc><w:p><w:pPr><w:sectPr/></w:pPr></w:p></w:tc></w:tr></w:tbl><w:p/><w:sectPr/>)")
          .root());
  EXPECT_EQ(counts, (std::vector<std::int64_t>{2, 2}));
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

TEST(StructureSamples, caption_formats_and_bad_spacing) {
  auto doc = parse_w(
      R"(<w:p><w:pPr><w:jc w:val="center"/><w:spacing w:before="156" w:beforeLines="50" w:after="abc"/></w:pPr>)"
      R"(<w:r><w:rPr><w:rFonts w:ascii="宋体"/><w:sz w:val="21"/></w:rPr><w:t>表 </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>1-1</w:t></w:r><w:r><w:t> 实验参数（黑体五号）</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>表1所示结果如下，见附录。</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>图2 </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Model</w:t></w:r><w:r><w:t>Flow</w:t></w:r></w:p>)");
  OJson out = detail::initial_record();
  detail::fill_captions(detail::body_paragraphs(doc.root()), out);
  EXPECT_EQ(out["caption"].dump(),
            R"({"table_east_asia":"黑体","table_sz":"21","table_jc":"center","table_before":156,"table_before_lines":50,"number_bold":true,"latin_bold":false,"table_number_bold":true,"figure_latin_bold":false})");
  EXPECT_EQ(out["provenance"][0].get<std::string>().rfind("caption from template runs: {'table_east_asia': '黑体'", 0), 0u);
  OJson empty = detail::initial_record();
  detail::fill_captions({}, empty);
  EXPECT_EQ(empty["caption"].dump(), R"({"latin_bold":false})");
}

TEST(StructureSamples, reference_list_entry_samples_and_note) {
  const std::string entry = "作者甲, 作者乙. 一篇很长的参考文献题名用于测试样本的长度要求[J]. 某某学报, 2020, 12(3): 45-67.";
  auto doc = parse_w(
      R"(<w:p><w:r><w:t>参考文献（黑体三号）</w:t></w:r></w:p><w:p><w:r><w:t>参 考 文 献</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>（五号宋体，行距固定值20磅）</w:t></w:r></w:p><w:p><w:r><w:t>（标题加粗）</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:spacing w:line="360.5" w:lineRule="auto"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia="宋体"/></w:rPr><w:t>)" +
      entry + R"(</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:spacing w:line="300" w:lineRule="auto"/></w:pPr><w:r><w:t>[1] 作者. 题名[J]. 刊名, 2020.</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:spacing w:line="999"/></w:pPr><w:r><w:t>[2] 作者. 题名[J]. 刊名, 2021.</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>致谢</w:t></w:r></w:p><w:p><w:r><w:t>（黑体小二）</w:t></w:r></w:p>)");
  OJson out = detail::initial_record();
  detail::fill_refs(detail::body_paragraphs(doc.root()), out);
  EXPECT_EQ(out["refs"].dump(),
            R"({"line_rule":"exact","font_east_asia":"宋体","numbered":true,"line":400,"ind_first_line_chars":0,"font_size_pt":10.5})");
  EXPECT_EQ(out["provenance"].size(), 3u);
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

std::string hf(const char* root, const std::string& inner) {
  return std::string("<w:") + root + " xmlns:w=\"" + std::string(W) + "\">" + inner + "</w:" + root + ">";
}

fs::path header_template(const fs::path& dir, const std::string& header2) {
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rH1" Type="x/header" Target="header1.xml"/><Relationship Id="rH2" Type="x/header" Target="/word/header2.xml"/>)"
      R"(<Relationship Id="rF1" Type="x/footer" Target="footer1.xml"/></Relationships>)";
  const std::string r = R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::string body;
  body += testing::para("XX大学 硕士学位论文");
  body += "<w:p><w:pPr><w:sectPr" + r + R"(><w:headerReference w:type="default" r:id="rH1"/><w:footerReference w:type="default" r:id="rF1"/></w:sectPr></w:pPr></w:p>)";
  body += testing::para("第一章 绪论");
  body += "<w:sectPr" + r + R"(><w:headerReference w:type="default" r:id="rH2"/><w:headerReference w:type="first" r:id="rH1"/></w:sectPr>)";
  return testing::make_docx(
      dir / "hv.docx",
      {{"word/document.xml", testing::document_xml(body)},
       {"word/_rels/document.xml.rels", rels},
       {"word/header1.xml", hf("hdr", R"(<w:p><w:r><w:rPr><w:rFonts w:ascii="Arial" w:eastAsia="宋体"/></w:rPr><w:t>XX大学硕士学位论文</w:t></w:r></w:p>)")},
       {"word/header2.xml", header2},
       {"word/footer1.xml", hf("ftr", R"(<w:p><w:r><w:instrText> PAGE \* MERGEFORMAT </w:instrText></w:r></w:p>)")}});
}

TEST(StructureHeaders, vocabulary_slots_front_and_a_broken_part) {
  base::files::TempDir dir;
  const auto good = header_template(dir.path(), hf("hdr", R"(<w:p><w:r><w:t>第一章 绪论</w:t></w:r></w:p>)"));
  const OJson out = extract_template_structure(good);
  ASSERT_EQ(out["identity_headers"].size(), 1u);
  EXPECT_EQ(out["identity_headers"][0].dump(),
            R"({"text":"XX大学硕士学位论文","ascii":"Arial","east_asia":"宋体","part":"word/header1.xml","has_page":false})");
  EXPECT_EQ(out["body_headers"]["default"]["part"], "word/header2.xml");
  EXPECT_EQ(out["body_headers"]["even"]["part"], "word/header2.xml");
  EXPECT_EQ(out["hf_bound_slots"].dump(), R"([["header","default"],["footer","default"],["header","first"]])");
  // The cover's first line begins the identity header: no leading section.
  EXPECT_EQ(out["front"].dump(), R"({"has_visible_header":false,"has_page":false})");

  const auto bad = header_template(dir.path(), "<w:hdr");
  const OJson broken = extract_template_structure(bad);
  EXPECT_TRUE(broken["identity_headers"].empty());
  EXPECT_FALSE(broken.contains("hf_bound_slots"));
  EXPECT_EQ(broken["sections"].size(), 2u);  // the rest of the record still stands
  bool noted = false;
  for (const auto& line : broken["provenance"]) noted |= line.get<std::string>().rfind("header vocabulary not read: ", 0) == 0;
  EXPECT_TRUE(noted);
}

TEST(StructureHeaders, toc_entry_test) {
  auto doc = parse_w(
      R"(<w:p><w:pPr><w:pStyle w:val="10"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val="TOC2"/></w:pPr></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="TH"/></w:pPr></w:p><w:p><w:r><w:instrText> TOC \o 1-3</w:instrText></w:r></w:p>)"
      R"(<w:p><w:r><w:instrText>TOCX</w:instrText></w:r></w:p><w:p><w:fldSimple w:instr="PAGEREF _Toc1 \h"/></w:p>)");
  const std::map<std::string, std::string> names = {{"10", "toc 1"}, {"TH", "TOC Heading"}};
  std::vector<bool> got;
  for (auto p : detail::body_paragraphs(doc.root())) got.push_back(detail::is_toc_entry_para(p, names));
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, false, true}));
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

TEST(StructureWidths, figure_and_table_ratios_of_a_single_column_template) {
  base::files::TempDir dir;
  const std::string wp = R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";
  std::string body;
  for (int tw : {3738, 4153, 4568, 300}) {
    body += "<w:p><w:r><w:drawing><wp:inline" + wp + "><wp:extent cx=\"" + std::to_string(tw * 635) +
            "\" cy=\"100\"/></wp:inline></w:drawing></w:r></w:p>";
  }
  body += testing::para("1 引言");
  body += R"(<w:tbl><w:tblGrid><w:gridCol w:w="4153"/><w:gridCol w:w="4153"/></w:tblGrid><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)";
  body += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:left="1800" w:right="1800"/></w:sectPr>)";
  const auto tpl = testing::make_docx(dir.path() / "w.docx", {{"word/document.xml", testing::document_xml(body)}});
  const OJson out = extract_template_structure(tpl);
  EXPECT_EQ(out["figure_width"].dump(), R"({"ref":"page","ratio":0.5})");
  EXPECT_EQ(out["table_width"].dump(), R"({"ref":"page","ratio":1.0})");
  EXPECT_EQ(out["body_cols_source"]["rule"], "last_section");
  EXPECT_EQ(out["front_tokens"].dump(), R"(["引言"])");
  bool line = false;
  for (const auto& l : out["provenance"]) line |= l == "body_cols <- section[0] cols=1 6/6 paras (100.0%) rule=last_section";
  EXPECT_TRUE(line) << out["provenance"].dump();
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

TEST(StructureTables, cells_borders_drop_cap_and_footnotes) {
  auto doc = parse_w(
      R"(<w:body><w:p><w:r><w:t>表内容：五号宋体</w:t></w:r></w:p>)"
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single" w:sz="12" w:color="auto"/><w:bottom w:val="single" w:sz="12"/><w:left w:val="nil"/><w:insideH w:val="single" w:sz="6"/></w:tblBorders></w:tblPr>)"
      R"(<w:tr><w:tc><w:tcPr><w:tcBorders><w:bottom w:val="single" w:sz="8"/></w:tcBorders></w:tcPr><w:p><w:r><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体"/><w:szCs w:val="18"/></w:rPr><w:t>数据</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:tbl><w:tblPr><w:tblBorders><w:insideV w:val="single" w:sz="4" w:color="FF0000"/></w:tblBorders></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>（注）</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:tbl><w:tblPr><w:tblBorders><w:top w:val="single"/><w:bottom w:val="single" w:sz="8"/></w:tblBorders></w:tblPr></w:tbl>)"
      R"(<w:p><w:pPr><w:framePr w:dropCap="drop" w:lines="3" w:wrap="around"/><w:textAlignment w:val="baseline"/></w:pPr><w:r><w:rPr><w:sz w:val="96"/></w:rPr><w:t>T</w:t></w:r></w:p></w:body>)",
      "w:document");
  OJson out = detail::initial_record();
  const auto paras = detail::body_paragraphs(doc.root().child(W, "body"));
  detail::fill_table_cells(doc.root(), paras, out);
  EXPECT_EQ(out["table_cells"].dump(), R"({"sz":"21","font_ascii":"Times New Roman","font_east_asia":"宋体"})");
  detail::fill_table_borders(doc.root(), out);
  EXPECT_EQ(out["table_borders"].dump(),
            R"({"style":"three_line","top_sz":"12","bottom_sz":"12","color":"000000","header_sz":"8"})");
  EXPECT_EQ(out["provenance"].back(), "table_borders three_line from 3 template table(s)");
  detail::fill_drop_cap_layout(doc.root(), out);
  EXPECT_EQ(out["drop_cap_layout"]["frame"].dump(), R"({"dropCap":"drop","lines":"3","wrap":"around"})");
  EXPECT_EQ(out["drop_cap_layout"]["text_alignment"], "baseline");
  EXPECT_NE(out["drop_cap_layout"]["run_rpr_xml"].get<std::string>().find("w:sz"), std::string::npos);

  base::files::TempDir dir;
  auto notes = [](const char* root, const char* kind, const std::string& inner) {
    return std::string("<w:") + root + " xmlns:w=\"" + std::string(W) + "\">" + inner + "</w:" + root + ">";
    (void)kind;
  };
  const auto tpl = testing::make_docx(
      dir.path() / "n.docx",
      {{"word/document.xml", testing::document_xml(testing::para("x"))},
       {"word/footnotes.xml",
        notes("footnotes", "footnote",
              R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:rPr><w:sz w:val="40"/></w:rPr></w:r></w:p></w:footnote>)"
              R"(<w:footnote w:id="1"><w:p><w:pPr><w:spacing w:line="240" w:lineRule="auto"/></w:pPr><w:r><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="18"/></w:rPr><w:t>注</w:t></w:r></w:p></w:footnote>)")}});
  EXPECT_EQ(detail::extract_footnote_format(tpl).dump(),
            R"({"footnote":{"font_east_asia":"宋体","font_size_pt":9.0,"line":240,"line_rule":"auto"}})");
  const auto styled = testing::make_docx(
      dir.path() / "s.docx",
      {{"word/styles.xml",
        testing::styles_xml(R"(<w:style w:type="paragraph" w:styleId="a9"><w:name w:val="尾注文本"/><w:rPr><w:sz w:val="21"/></w:rPr></w:style>)")}});
  EXPECT_EQ(detail::extract_footnote_format(styled).dump(), R"({"endnote":{"font_size_pt":10.5}})");
}

}  // namespace
}  // namespace vornel::spec::structure

namespace vornel::spec::structure {
namespace {

using base::json::OJson;

TEST(StructureParams, empty_spec_and_rule_completion) {
  models::FormatSpec empty;
  const OJson none = structural_params(empty);
  EXPECT_EQ(none.size(), 30u);
  EXPECT_FALSE(none.contains("section_break_words"));
  EXPECT_EQ(none["footnote_restart"], nullptr);
  EXPECT_EQ(none["body_section_anchor"], "");
  EXPECT_EQ(none["even_and_odd"], false);

  models::FormatSpec spec;
  spec.structure = {{"caption", {{"figure_sz", "21"}, {"table_sz", "21"}}},
                    {"header_format", {{"font_size_pt", 9}, {"jc", "center"}}},
                    {"section_break_words", nullptr},
                    {"hf_bound_slots", OJson::array({OJson::array({"header", "even"})})}};
  spec.rules.push_back({.rule_id = "h", .selector = {{"scope", "header_all"}}, .expected = {{"font_size_pt", 10.5}, {"bold", true}}});
  spec.rules.push_back({.rule_id = "b", .selector = {{"semantic_role", "body"}}, .expected = {{"font_east_asia", "宋体"}}});
  spec.rules.push_back({.rule_id = "f", .selector = {{"semantic_role", "caption_figure"}}, .expected = {{"font_size_pt", 12}}});
  spec.rules.push_back({.rule_id = "t", .selector = {{"semantic_role", "caption_table"}}, .expected = {{"font_size_pt", 12}, {"jc", "center"}}});
  spec.rules.push_back({.rule_id = "t2", .selector = {{"semantic_role", "caption_table"}}, .expected = {{"font_size_pt", "小四"}}});
  const OJson p = structural_params(spec);
  EXPECT_EQ(p["header_format"].dump(), R"({"font_size_pt":10.5,"jc":"center","bold":true})");
  EXPECT_EQ(p["caption"].dump(), R"({"figure_sz":"21","table_sz":"24","figure_east_asia":"宋体","table_jc":"center"})");
  EXPECT_EQ(p["section_break_words"], OJson::array());
  EXPECT_FALSE(spec.structure["caption"].contains("figure_east_asia"));
  EXPECT_EQ(pt_to_sz(10.25), "20");
  EXPECT_EQ(pt_to_sz(10.75), "22");
  EXPECT_EQ(pt_to_sz("7.5"), "15");
  EXPECT_EQ(pt_to_sz(nullptr), nullptr);
  EXPECT_THROW((void)pt_to_sz("big"), std::invalid_argument);
}

}  // namespace
}  // namespace vornel::spec::structure
