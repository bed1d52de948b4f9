#include "vornel/validation/layout_fidelity.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::validation::layout_fidelity {
namespace {

LayoutItem row(std::string verdict, std::string note = {}) {
  return LayoutItem("项", nullptr, nullptr, std::move(verdict), std::string(CATEGORY_BODY), std::move(note));
}

TEST(LayoutReportFigures, CountsScoreAndExitCodeFollowTheRows) {
  struct Case {
    std::vector<std::string> verdicts;
    std::int64_t passed, failed, na, judged;
    double score;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, 0, 0.0, 0},
      {{"N-A", "N-A"}, 0, 0, 2, 0, 0.0, 0},
      {{"PASS", "PASS", "FAIL", "N-A"}, 2, 1, 1, 3, 0.6667, 1},
      {{"PASS", "PASS"}, 2, 0, 0, 2, 1.0, 0},
      // A verdict outside the vocabulary counts as judged but neither way.
      {{"PASS", "NA"}, 1, 0, 0, 2, 0.5, 0},
  };
  for (const auto& c : cases) {
    LayoutReport report{"p.docx", "t.docx", {}, std::nullopt};
    for (const auto& v : c.verdicts) report.items.push_back(row(v));
    EXPECT_EQ(report.passed(), c.passed);
    EXPECT_EQ(report.failed(), c.failed);
    EXPECT_EQ(report.not_applicable(), c.na);
    EXPECT_EQ(report.total(), static_cast<std::int64_t>(c.verdicts.size()));
    EXPECT_EQ(report.judged(), c.judged);
    EXPECT_DOUBLE_EQ(report.score(), c.score);
    EXPECT_EQ(report.exit_code(), c.exit_code);
    Json figures = score_items(report.items);
    EXPECT_EQ(figures.dump(), Json({{"passed", c.passed},
                                    {"failed", c.failed},
                                    {"not_applicable", c.na},
                                    {"total", static_cast<std::int64_t>(c.verdicts.size())},
                                    {"judged", c.judged},
                                    {"score", c.score}})
                                  .dump());
  }
}

TEST(LayoutReportFigures, ScoreRoundsHalfToEvenAndTracksAppends) {
  LayoutReport report{"p", "t", {}, std::nullopt};
  report.items.push_back(row("PASS"));
  for (int i = 0; i < 31; ++i) report.items.push_back(row("FAIL"));
  EXPECT_DOUBLE_EQ(report.score(), 0.0312);  // 1/32 = 0.03125
  report.items.clear();
  for (int i = 0; i < 3; ++i) report.items.push_back(row("PASS"));
  for (int i = 0; i < 29; ++i) report.items.push_back(row("FAIL"));
  EXPECT_DOUBLE_EQ(report.score(), 0.0938);  // 3/32 = 0.09375
  report.items.push_back(row("PASS"));
  EXPECT_EQ(report.total(), 33);
}

TEST(LayoutReportMaps, KeyOrderNoteAndSource) {
  LayoutItem plain("正文字号", 12.0, 10.5, "FAIL", std::string(CATEGORY_BODY));
  EXPECT_EQ(plain.as_dict().dump(),
            R"({"name":"正文字号","expected":12.0,"actual":10.5,"verdict":"FAIL","category":"正文"})");
  LayoutItem noted("x", nullptr, nullptr, "N-A", "", "模板无样本");
  EXPECT_EQ(noted.as_dict().dump(),
            R"({"name":"x","expected":null,"actual":null,"verdict":"N-A","category":"","note":"模板无样本"})");

  LayoutReport report{"/a/p.docx", "/a/t.docx", {}, std::nullopt};
  EXPECT_EQ(report.as_dict().dump(),
            R"({"product":"/a/p.docx","template":"/a/t.docx","source":null,"passed":0,"failed":0,)"
            R"("not_applicable":0,"total":0,"judged":0,"score":0.0,"exit_code":0,"items":[]})");
  report.source = "/a/s.docx";
  report.items.push_back(plain);
  Json map = report.as_dict();
  EXPECT_EQ(map["source"], "/a/s.docx");
  EXPECT_EQ(map["items"][0].dump(), plain.as_dict().dump());
}

TEST(LayoutReportTable, ShowRules) {
  EXPECT_EQ(_show(nullptr), "None");
  EXPECT_EQ(_show(Json::array()), "");
  EXPECT_EQ(_show(Json::object()), "{}");
  EXPECT_EQ(_show(Json::array({Json::array({12.0, 10.5}), 14.0})), "12.0 或 10.5 或 14.0");
  Json map = Json::object();
  map["top"] = 1440;
  map["font"] = "宋体";
  map["on"] = true;
  EXPECT_EQ(_show(map), "{top=1440, font=宋体, on=True}");
  EXPECT_EQ(_show(false), "False");
  EXPECT_EQ(_show("居中"), "居中");
}

TEST(LayoutReportTable, EmptyAndFilledReports) {
  LayoutReport empty{"C:\\out\\p.docx", "/tpl/t.docx", {}, std::string()};
  EXPECT_EQ(format_table(empty),
            "产物: p.docx\n模板: t.docx\n\n  （没有可机器核对的项——模板是散文式规范）");

  LayoutReport report{"p.docx", "t.docx", {}, std::string("/src/s.docx")};
  report.items.emplace_back("一级标题字号", 16.0, 16.0, "PASS", std::string(CATEGORY_TITLES));
  report.items.emplace_back("正文字号", 12.0, 10.5, "FAIL", std::string(CATEGORY_BODY));
  report.items.emplace_back("页边距", nullptr, nullptr, "N-A", std::string(CATEGORY_MARGIN), "模板无分节");
  report.items.emplace_back("目录域", true, true, "PASS", std::string(CATEGORY_TOC));
  EXPECT_EQ(format_table(report),
            "产物: p.docx\n模板: t.docx\n源文档: s.docx\n\n"
            "  [PASS] 一级标题字号  模板=16.0  产物=16.0\n"
            "  [FAIL] 正文字号    模板=12.0  产物=10.5\n"
            "  [N-A ] 页边距     模板=None  产物=None\n"
            "         \u2514 模板无分节\n"
            "  [PASS] 目录域     模板=True  产物=True\n"
            "\n2/3 通过（共 4 项，N-A 1 项，FAIL 1 项）  正确率=66.67%");
}

TEST(LayoutPatterns, PartNamesAndTocInstructions) {
  EXPECT_TRUE(is_header_part_name("word/header.xml"));
  EXPECT_TRUE(is_header_part_name("word/header12.xml"));
  EXPECT_FALSE(is_header_part_name("word/_rels/header1.xml.rels"));
  EXPECT_FALSE(is_header_part_name("word/Header1.xml"));
  EXPECT_FALSE(is_header_part_name("word/header1.xml\n"));
  EXPECT_TRUE(is_footer_part_name("word/footer3.xml"));
  EXPECT_FALSE(is_footer_part_name("word/header3.xml"));
  EXPECT_TRUE(is_toc_instruction(R"( TOC \o "1-3" \h \z \u )"));
  EXPECT_FALSE(is_toc_instruction(" toc \\o "));
  EXPECT_FALSE(is_toc_instruction(" PAGEREF _Toc123456 \\h "));
  EXPECT_EQ(W, "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}");
}

// --- reading a package and the style cascade ---

using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::para;
using vornel::testing::styles_xml;

constexpr std::string_view WNS = base::xml::ns::W;

class LayoutPackage : public ::testing::Test {
 protected:
  base::files::TempDir dir{"vornel-layout-"};
};

TEST_F(LayoutPackage, LoadErrorsNameThePath) {
  auto missing = dir.path() / "missing.docx";
  try {
    (void)_load_docx(missing);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "文件不存在：" + missing.string());
  }
  EXPECT_THROW((void)_load_docx(dir.path()), FileNotFoundError);
  auto no_main = make_docx(dir.path() / "nomain.docx", {{"word/other.xml", "<x/>"}}, false);
  try {
    (void)_load_docx(no_main);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "不是合法的 docx（缺 word/document.xml）：" + no_main.string());
  }
  auto not_zip = dir.path() / "plain.docx";
  base::files::atomic_write(not_zip, "not a zip");
  EXPECT_ANY_THROW((void)_load_docx(not_zip));
}

TEST_F(LayoutPackage, HeaderFooterPartsInNameOrderAndMainPartByRelationship) {
  const std::string hdr = std::string("<w:hdr xmlns:w=\"") + std::string(WNS) + "\"/>";
  const std::string ftr = std::string("<w:ftr xmlns:w=\"") + std::string(WNS) + "\"/>";
  auto path = make_docx(dir.path() / "hf.docx", {{"word/header2.xml", hdr},
                                                  {"word/header10.xml", hdr},
                                                  {"word/footer1.xml", ftr},
                                                  {"word/header.xml", hdr},
                                                  {"word/Header1.xml", hdr},
                                                  {"word/header1.xml.bak", hdr}});
  auto pkg = _load_docx(path);
  std::vector<std::string> names;
  for (const auto& [name, doc] : pkg.hf_parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"word/footer1.xml", "word/header.xml", "word/header10.xml",
                                             "word/header2.xml"}));
  EXPECT_EQ(pkg.hf_kind.at("word/footer1.xml"), "footer");
  EXPECT_TRUE(pkg.styles());

  // A main part stored under another name, found through _rels/.rels.
  const std::string root_rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document2.xml"/>)"
      R"(</Relationships>)";
  const std::string doc_rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rIdH" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="hdrA.xml"/>)"
      R"(</Relationships>)";
  auto moved = make_docx(dir.path() / "moved.docx",
                         {{"[Content_Types].xml",
                           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
                          {"_rels/.rels", root_rels},
                          {"word/document2.xml", document_xml(para("正文"))},
                          {"word/_rels/document2.xml.rels", doc_rels},
                          {"word/hdrA.xml", hdr}},
                         false);
  auto pkg2 = _load_docx(moved);
  EXPECT_EQ(pkg2.main_part, "word/document2.xml");
  EXPECT_FALSE(pkg2.styles());
  EXPECT_EQ(pkg2.hf_rels.at("rIdH"), "word/hdrA.xml");
  EXPECT_EQ(pkg2.hf_kind.at("word/hdrA.xml"), "header");
  EXPECT_EQ(pkg2.hf_parts.count("word/hdrA.xml"), 1u);
}

// A parsed document and styles part for cascade checks.
struct Cascade {
  base::xml::Document doc;
  base::xml::Document sty;
  Styles styles;
  Cascade(std::string_view body, std::string_view style_inner)
      : doc(base::xml::Document::parse(document_xml(body))),
        sty(base::xml::Document::parse(styles_xml(style_inner))),
        styles(sty.root()) {}
  base::xml::Element p(std::size_t i) { return doc.root().descendants(WNS, "p").at(i); }
};

std::vector<std::string> ids(const Chain& chain) {
  std::vector<std::string> out;
  for (auto e : chain) out.push_back(*e.get(WNS, "styleId"));
  return out;
}

TEST(LayoutCascade, StyleChainsFollowBasedOnAndStopAtLoopsAndGaps) {
  Cascade c("", R"(<w:style w:type="paragraph" w:styleId="A"><w:basedOn w:val="B"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="B"><w:basedOn w:val="A"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="C"><w:basedOn w:val="Gone"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="D"><w:name w:val="first"/></w:style>)"
                R"(<w:style w:type="paragraph" w:styleId="D"><w:name w:val="second"/></w:style>)");
  EXPECT_EQ(ids(c.styles.chain("A")), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ids(c.styles.chain("B")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ids(c.styles.chain("C")), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(c.styles.chain("Nope").empty());
  EXPECT_TRUE(c.styles.chain(std::string()).empty());
  EXPECT_TRUE(c.styles.chain(std::nullopt).empty());
  ASSERT_EQ(c.styles.chain("D").size(), 1u);
  EXPECT_EQ(c.styles.chain("D")[0].child(WNS, "name").get(WNS, "val"), "second");
}

TEST(LayoutCascade, EffectivePropertiesTakeTheStrongestSetting) {
  const std::string styles_inner =
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="Times"/><w:sz w:val="21"/></w:rPr></w:rPrDefault>)"
      R"(<w:pPrDefault><w:pPr><w:jc w:val="both"/></w:pPr></w:pPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:styleId="Body"><w:pPr><w:spacing w:line="360"/><w:ind w:firstLine="420"/></w:pPr>)"
      R"(<w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="H1"><w:pPr><w:outlineLvl w:val="0"/><w:spacing w:line="400" w:lineRule="exact"/></w:pPr></w:style>)";
  const std::string body =
      // 0: style only
      R"(<w:p><w:pPr><w:pStyle w:val="Body"/></w:pPr><w:r><w:t>正文</w:t></w:r></w:p>)"
      // 1: own spacing with only w:after and own ind with only w:left hide the style's
      R"(<w:p><w:pPr><w:pStyle w:val="Body"/><w:spacing w:after="120"/><w:ind w:left="10"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>)"
      // 2: no pPr, no run size: document defaults only
      R"(<w:p><w:r><w:t>y</w:t></w:r></w:p>)"
      // 3: tab-only first run, text run with its own size and ascii-only fonts; mark rPr outranks style
      R"(<w:p><w:pPr><w:pStyle w:val="Body"/><w:rPr><w:sz w:val="28"/><w:rFonts w:eastAsia="黑体"/></w:rPr></w:pPr>)"
      R"(<w:r><w:rPr><w:sz w:val="0"/></w:rPr><w:t>)" "　" R"(</w:t><w:tab/></w:r>)"
      R"(<w:r><w:rPr><w:sz w:val="32"/><w:rFonts w:ascii="Arial"/></w:rPr><w:t>z</w:t></w:r></w:p>)"
      // 4: empty paragraph: the mark's rPr counts
      R"(<w:p><w:pPr><w:pStyle w:val="Body"/><w:rPr><w:sz w:val="28"/></w:rPr></w:pPr></w:p>)"
      // 5: heading with an exact rule; size 0 is absent
      R"(<w:p><w:pPr><w:pStyle w:val="H1"/><w:rPr><w:sz w:val="0"/></w:rPr></w:pPr><w:r><w:t>第一章</w:t></w:r></w:p>)";
  Cascade c(body, styles_inner);
  EXPECT_EQ(effective_props(c.p(0), c.styles).as_dict().dump(),
            R"({"style_id":"Body","sz":12.0,"east_asia":"宋体","ascii":"Times","jc":"both","outline_lvl":null,)"
            R"("first_line_chars":null,"first_line":420,"line":360,"line_rule":"auto"})");
  auto p1 = effective_props(c.p(1), c.styles);
  EXPECT_FALSE(p1.line);
  EXPECT_FALSE(p1.line_rule);
  EXPECT_FALSE(p1.first_line);
  auto p2 = effective_props(c.p(2), c.styles);
  EXPECT_EQ(p2.sz, 10.5);
  EXPECT_FALSE(p2.style_id);
  EXPECT_EQ(p2.jc, "both");
  auto p3 = effective_props(c.p(3), c.styles);
  EXPECT_EQ(p3.sz, 16.0);
  EXPECT_EQ(p3.east_asia, "黑体");
  EXPECT_EQ(p3.ascii, "Arial");
  EXPECT_EQ(effective_props(c.p(4), c.styles).sz, 14.0);
  auto p5 = effective_props(c.p(5), c.styles);
  EXPECT_FALSE(p5.sz);
  EXPECT_EQ(p5.outline_lvl, "0");
  EXPECT_EQ(p5.line, 400);
  EXPECT_EQ(p5.line_rule, "exact");

  // Without a styles part only direct formatting counts.
  Styles none{base::xml::Element()};
  auto bare = effective_props(c.p(0), none);
  EXPECT_FALSE(bare.sz);
  EXPECT_FALSE(bare.jc);
  EXPECT_EQ(bare.style_id, "Body");
}

TEST(LayoutCascade, IntegersAndText) {
  EXPECT_EQ(_int(std::optional<std::string>(" 240 ")), 240);
  EXPECT_EQ(_int(std::optional<std::string>("-120")), -120);
  for (const char* bad : {"", "12.5", "auto", "240.0"}) EXPECT_FALSE(_int(std::optional<std::string>(bad))) << bad;
  EXPECT_FALSE(_int(Json(12.0)));
  EXPECT_EQ(_int(Json(7)), 7);
  EXPECT_FALSE(_int(std::optional<std::string>()));

  auto doc = base::xml::Document::parse(document_xml(
      R"(<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>框内</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">  </w:t></w:r></w:p>)"));
  auto ps = doc.root().child(WNS, "body").children(WNS, "p");
  EXPECT_TRUE(_has_text(ps[0]));
  EXPECT_FALSE(_has_text(ps[1]));
  EXPECT_FALSE(_first_text_run(ps[1]));
}

// --- the body walk, the text flow and tables of contents ---

std::vector<std::string> texts(const std::vector<ParagraphRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(flow_text(row.p));
  return out;
}

TEST_F(LayoutPackage, BodyWalkDropsTablesTextBoxesAndTheCover) {
  const std::string tbl = R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>格</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
  const std::string boxed =
      R"(<w:p><w:r><w:t>锚</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><w:txbxContent>)"
      R"(<w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>)"
      R"(<w:txbxContent><w:p><w:r><w:t>框</w:t></w:r></w:p></w:txbxContent></v:textbox></w:pict></mc:Fallback>)"
      R"(</mc:AlternateContent></w:r></w:p>)";
  const std::string sdt = R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>控件</w:t></w:r></w:p></w:sdtContent></w:sdt>)";
  // No cover anchor: everything outside tables and boxes is a row.
  auto plain = make_docx(dir.path() / "plain.docx",
                         {{"word/document.xml", document_xml(para("甲") + tbl + boxed + sdt + para("乙"))}});
  auto pkg = _load_docx(plain);
  EXPECT_EQ(cover_end_of(pkg), 0u);
  EXPECT_EQ(texts(document_paragraphs(pkg)), (std::vector<std::string>{"甲", "锚", "控件", "乙"}));

  // A cover ended by the contents anchor: its three cover lines go, the table
  // and box paragraphs do not count towards them.
  auto covered = make_docx(
      dir.path() / "cover.docx",
      {{"word/document.xml", document_xml(para("某某大学") + tbl + para("学位论文") + boxed + para("目录") +
                                          para("第一章 绪论") + para("正文内容"))}});
  auto pkg2 = _load_docx(covered);
  std::size_t end = cover_end_of(pkg2);
  ASSERT_GT(end, 0u);
  auto rows = document_paragraphs(pkg2);
  std::vector<std::string> all = {"某某大学", "学位论文", "锚", "目录", "第一章 绪论", "正文内容"};
  EXPECT_EQ(texts(rows), std::vector<std::string>(all.begin() + static_cast<long>(end), all.end()));

  // A hand-built package without a path keeps every paragraph.
  LoadedPackage bare;
  bare.document_part = base::xml::Document::parse(document_xml(para("目录") + para("第一章 绪论")));
  EXPECT_EQ(document_paragraphs(bare).size(), 2u);
  LoadedPackage nobody;
  nobody.document_part = base::xml::Document::parse(std::string("<w:document xmlns:w=\"") + std::string(WNS) + "\"/>");
  EXPECT_TRUE(document_paragraphs(nobody).empty());
}

TEST(LayoutFlow, FormLabels) {
  EXPECT_TRUE(_is_form_label("学生姓名:"));
  EXPECT_TRUE(_is_form_label("学院 （系）:"));
  EXPECT_TRUE(_is_form_label("导师：\u3000 "));
  EXPECT_TRUE(_is_form_label(std::string(23, 'x') + "："));
  EXPECT_FALSE(_is_form_label(std::string(24, 'x') + "："));
  EXPECT_FALSE(_is_form_label("姓名：张三"));
  EXPECT_FALSE(_is_form_label(""));
}

TEST(LayoutFlow, TextBlocksGraphicsAndKeepNext) {
  auto doc = base::xml::Document::parse(document_xml(
      R"(<w:sdt><w:sdtContent><w:p><w:pPr><w:keepNext w:val="0"/></w:pPr><w:r><w:drawing/></w:r></w:p></w:sdtContent></w:sdt>)"
      R"(<w:ins><w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:t>图1 示意</w:t></w:r><w:r><w:tab/><w:t>甲</w:t></w:r></w:p></w:ins>)"
      R"(<w:bookmarkStart w:id="1" w:name="x"/>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:pict/></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:pPr><w:keepNext w:val="off"/></w:pPr><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>框内</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>)"));
  auto blocks = flow_blocks(doc.root());
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2].local(), "tbl");
  EXPECT_TRUE(has_graphic(blocks[0]));
  EXPECT_FALSE(has_graphic(blocks[2]));
  EXPECT_FALSE(has_graphic(base::xml::Element()));
  EXPECT_FALSE(has_keep_next(blocks[0]));  // w:val="0" switches it off
  EXPECT_TRUE(has_keep_next(blocks[1]));
  EXPECT_FALSE(has_keep_next(blocks[3]));
  EXPECT_EQ(flow_text(blocks[1]), "图1 示意甲");
  EXPECT_EQ(flow_text(blocks[3]), "");
  auto inner = blocks[3].descendants(WNS, "p").at(0);
  EXPECT_EQ(flow_text(inner), "框内");
  EXPECT_TRUE(_inside_graphic(inner));
  EXPECT_FALSE(_inside_graphic(blocks[3]));
}

TEST(LayoutToc, ManualTitles) {
  struct Case {
    const char* text;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {"1.1.\t编写目的\t4", "编写目的"},
      {"1.1. 编写目的\t4", "编写目的"},
      {"第一章 绪论\t1", "绪论"},
      {"（一）研究背景\t\t12", "研究背景"},
      {"2023年工作总结\t5", "年工作总结"},
      {"a\t1\t", std::nullopt},
      {"1.1\t\t4", std::nullopt},
      {"无制表符 4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_manual_toc_title(c.text), c.title) << c.text;
}

TEST(LayoutToc, FieldRangesAndHandTypedEntries) {
  auto r = [](const std::string& inner) { return "<w:r>" + inner + "</w:r>"; };
  auto t = [&](const std::string& text) { return r("<w:t xml:space=\"preserve\">" + text + "</w:t>"); };
  const std::string body =
      // A: begin and a split instruction; B, C: entries with a nested PAGEREF; D: end
      "<w:p>" + r(R"(<w:fldChar w:fldCharType="begin"/>)") + r("<w:instrText>TO</w:instrText>") +
      r(R"(<w:instrText>C \o "1-3"</w:instrText>)") + r(R"(<w:fldChar w:fldCharType="separate"/>)") + "</w:p>" +
      "<w:p>" + t("1.1\t背景\t") + r(R"(<w:fldChar w:fldCharType="begin"/>)") +
      r(R"(<w:instrText> PAGEREF _Toc123 \h </w:instrText>)") + r(R"(<w:fldChar w:fldCharType="end"/>)") +
      t("3") + "</w:p>" + "<w:p>" + t("1.2\t方法\t4") + "</w:p>" + "<w:p>" +
      r(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>" +
      // E: hand-typed entry after the field
      "<w:p>" + t("第二章 结果\t9") + "</w:p>" +
      // F: lower-case toc opens nothing
      "<w:p>" + r(R"(<w:fldChar w:fldCharType="begin"/>)") + r("<w:instrText> toc </w:instrText>") +
      r(R"(<w:fldChar w:fldCharType="end"/>)") + "</w:p>" +
      // G: a simple TOC field
      R"(<w:p><w:fldSimple w:instr=" TOC \o "><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>)" +
      // H: tab elements between runs are no tab characters
      "<w:p>" + t("绪论") + r("<w:tab/>") + t("1") + "</w:p>";
  auto doc = base::xml::Document::parse(document_xml(body));
  auto bodyel = doc.root().child(WNS, "body");
  auto ps = bodyel.children(WNS, "p");
  TocSpans spans = _toc_field_spans(bodyel);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(spans.contains(ps[i].raw())) << i;
  EXPECT_FALSE(spans.contains(ps[4].raw()));
  EXPECT_FALSE(spans.contains(ps[5].raw()));
  EXPECT_FALSE(_in_toc_field(ps[4]));
  EXPECT_TRUE(_in_toc_field(ps[2]));  // found by the walk alone
  EXPECT_TRUE(_in_toc_field(ps[6]));
  EXPECT_FALSE(_is_manual_toc_entry(ps[2]));
  EXPECT_TRUE(_is_manual_toc_entry(ps[4]));
  EXPECT_FALSE(_is_manual_toc_entry(ps[7]));

  std::vector<ParagraphRow> rows;
  Styles none{base::xml::Element()};
  for (auto p : ps) rows.push_back({p, effective_props(p, none)});
  EXPECT_EQ(_manual_toc_titles(rows), (std::set<std::string>{"结果"}));
}

// --- body and heading samples ---

TEST(LayoutSamples, HeadingExclusionsAndCounts) {
  struct Case {
    const char* text;
    std::optional<std::string> kind;
  };
  const std::vector<Case> cases = {
      {"摘要：", "后置节名"},
      {"Appendix A", "后置节名"},
      {"Appendix 1", "非编号行"},
      {"学生姓名:", "表单标签"},
      {"TSINGHUA UNIVERSITY", "封面大写行"},
      {"1 INTRODUCTION", std::nullopt},
      {"ABC", "非编号行"},
      {"第三章 方法", std::nullopt},
      {"1.2.3 细节", std::nullopt},
      {"（一）背景", std::nullopt},
      {"绪论", "非编号行"},
  };
  for (const auto& c : cases) EXPECT_EQ(_heading_exclusion(c.text), c.kind) << c.text;
  EXPECT_TRUE(_is_star_inline_note("1 绪论 *黑体三号*"));
  EXPECT_FALSE(_is_star_inline_note("*黑体三号*"));  // 7 characters
  EXPECT_EQ(_excl_text({}), "无");
  EXPECT_EQ(_excl_text({{"星号内联说明行", 3}}), "无");
  EXPECT_EQ(_excl_text({{"表单标签", 2}, {"表格内", 1}}), "表格内 1、表单标签 2");
}

TEST(LayoutSamples, HeadingSamplesByLevel) {
  const std::string styles_inner =
      R"(<w:style w:type="paragraph" w:styleId="H1"><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:sz w:val="32"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="H3"><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="L9"><w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)";
  const std::string h1 = R"(<w:pPr><w:pStyle w:val="H1"/></w:pPr>)";
  auto hp = [](const std::string& style, const std::string& text) {
    return R"(<w:p><w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr><w:r><w:t xml:space="preserve">)" + text +
           "</w:t></w:r></w:p>";
  };
  const std::string body =
      hp("H1", "第一章 绪论") + hp("H1", "摘要") + hp("H1", "COVER LINE") + hp("L9", "1 九级") +
      hp("H3", "第二章 作为三级") +
      R"(<w:tbl><w:tr><w:tc>)" + hp("H1", "1.1\t表内\t3") + R"(</w:tc></w:tr></w:tbl>)" +
      hp("H1", "1.1\t目录行\t3") + hp("H1", "2 很长的标题" + std::string(50, 'x')) + hp("H1", "") +
      R"(<w:p><w:pPr><w:pStyle w:val="H1"/></w:pPr><w:r><w:drawing><w:txbxContent>)" + hp("H1", "3 框内标题") +
      R"(</w:txbxContent></w:drawing></w:r></w:p>)";
  LoadedPackage pkg;
  pkg.document_part = base::xml::Document::parse(document_xml(body));
  pkg.styles_part = base::xml::Document::parse(styles_xml(styles_inner));
  auto [levels, counter] = heading_samples_by_level(pkg);
  ASSERT_EQ(levels.size(), 3u);
  std::vector<std::string> l1;
  for (const auto& s : levels[1]) l1.push_back(s.text);
  EXPECT_EQ(l1, (std::vector<std::string>{"第一章 绪论", "2 很长的标题" + std::string(33, 'x'), "3 框内标题"}));
  EXPECT_EQ(levels[1][0].props.sz, 16.0);
  EXPECT_TRUE(levels[2].empty());
  ASSERT_EQ(levels[3].size(), 1u);
  EXPECT_EQ(counter, (ExclusionCounter{{"表格内", 1}, {"手写目录条目", 1}, {"后置节名", 1}, {"封面大写行", 1}}));
  EXPECT_EQ(heading_role_counts(pkg), (std::map<int, std::size_t>{{1, 3}, {2, 0}, {3, 1}}));
}

TEST(LayoutSamples, BodySamplesSkipHeadingsContentsReferencesAndCaptions) {
  const std::string styles_inner =
      R"(<w:style w:type="paragraph" w:styleId="TOC1"/><w:style w:type="paragraph" w:styleId="caption"/>)"
      R"(<w:style w:type="paragraph" w:styleId="H"><w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)";
  auto sp = [](const std::string& style, const std::string& text) {
    std::string ppr = style.empty() ? "" : R"(<w:pPr><w:pStyle w:val=")" + style + R"("/></w:pPr>)";
    return "<w:p>" + ppr + R"(<w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
  };
  const std::string body = sp("", "1.1\t研究背景\t3") +   // hand-typed contents line
                           sp("TOC1", "目录条目") + sp("H", "带级别") + sp("", "研究背景") +  // listed title
                           sp("", "正文一") + sp("", "姓名：") + sp("caption", "图1 示意") + sp("", "   ") +
                           sp("", "参考文献") + sp("", "[1] 文献") + sp("", "致谢") + sp("", "正文二");
  auto doc = base::xml::Document::parse(document_xml(body));
  auto sty = base::xml::Document::parse(styles_xml(styles_inner));
  Styles styles(sty.root());
  std::vector<ParagraphRow> rows;
  for (auto p : doc.root().child(WNS, "body").children(WNS, "p")) rows.push_back({p, effective_props(p, styles)});
  auto count = [](const std::vector<EffectiveProps>& v) { return v.size(); };
  // 正文一, 姓名：, 图1 示意, 致谢, 正文二
  EXPECT_EQ(count(body_paragraphs(rows, false)), 5u);
  EXPECT_EQ(count(body_paragraphs(rows)), 4u);
  EXPECT_EQ(count(body_text_paragraphs(rows, false)), 4u);
  EXPECT_TRUE(body_paragraphs({}).empty());
}

// --- template modes and body expectations ---

std::vector<EffectiveProps> sizes(const std::vector<std::pair<double, int>>& runs) {
  std::vector<EffectiveProps> out;
  for (const auto& [size, n] : runs) {
    for (int i = 0; i < n; ++i) {
      EffectiveProps p;
      p.sz = size;
      out.push_back(p);
    }
  }
  return out;
}

TEST(LayoutModes, ModeShareAndTopValues) {
  auto m = _mode({14.0, 12.0, 12.0, 14.0});
  EXPECT_EQ(m.value, 14.0);
  EXPECT_EQ(m.hits, 2);
  EXPECT_EQ(m.valid, 4);
  EXPECT_TRUE(_mode({nullptr, nullptr}).value.is_null());
  EXPECT_EQ(_mode({}).valid, 0);
  EXPECT_TRUE(_template_mode(sizes({{12.0, 3}, {14.0, 2}}), "sz").usable);
  EXPECT_FALSE(_template_mode(sizes({{12.0, 4}}), "sz").usable);

  std::vector<EffectiveProps> aligned(3);
  aligned[1].jc = "left";
  aligned[2].jc = "center";
  auto jm = _template_mode(aligned, "jc", true);
  EXPECT_EQ(jm.value, "start");
  EXPECT_EQ(jm.n, 2);
  auto [top, valid] = _top_values(sizes({{12.0, 1}, {14.0, 2}, {10.5, 2}}), "sz", 2);
  EXPECT_EQ(valid, 5);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].first, 14.0);
  EXPECT_EQ(top[1].first, 10.5);
}

TEST(LayoutModes, BodySizeExpectationCases) {
  auto one = _body_size_expectation(sizes({{12.0, 9}, {10.5, 3}}), 10.5);
  EXPECT_EQ(one.expected, 12.0);
  EXPECT_EQ(one.src, "期望取模板实测 12.0pt（9/12，75%）");
  EXPECT_TRUE(one.forced.empty());

  auto two = _body_size_expectation(sizes({{16.0, 7}, {14.0, 6}, {12.0, 1}}), 12.0);
  EXPECT_EQ(two.candidates, (std::vector<double>{16.0, 14.0}));
  EXPECT_EQ(two.src,
            "模板实测 16.0pt（7/14，50%）无主峰（占比须 ≥60%）；前二高频 16.0pt×7、14.0pt×6（合计 93%）→ "
            "期望取双峰区间 16.0pt/14.0pt（产物落在任一即 PASS，VLI-0022）");
  EXPECT_TRUE(_size_ok_any(*two.candidates, 14.5));
  EXPECT_FALSE(_size_ok_any(*two.candidates, 15.0));

  auto scattered = _body_size_expectation(sizes({{12.0, 4}, {14.0, 3}, {16.0, 3}, {10.5, 3}, {9.0, 2}}), 12.0);
  EXPECT_EQ(scattered.forced, "N-A");
  EXPECT_TRUE(scattered.expected.is_null());
  EXPECT_FALSE(scattered.candidates);
  EXPECT_NE(scattered.src.find("2 个最高频合计 47% <60%"), std::string::npos);

  auto few = _body_size_expectation(sizes({{12.0, 4}}), 12);
  EXPECT_EQ(few.expected, 12.0);
  EXPECT_FALSE(few.candidates);
  EXPECT_EQ(few.src.rfind("期望来自规范注解（非模板实测）12pt：", 0), 0u);
  auto none = _body_size_expectation({}, 12.0);
  EXPECT_EQ(none.src, "期望来自规范注解（非模板实测）12.0pt：模板无可测样本（VLI-0022 A4）");
}

TEST(LayoutModes, TolerancesAlignmentIndentAndTexts) {
  EXPECT_TRUE(_size_ok(12.0, 12.5));
  EXPECT_FALSE(_size_ok(12.0, 13.0));
  EXPECT_FALSE(_size_ok(12.0, std::nullopt));
  EXPECT_FALSE(_size_ok(12.0, 12.5, HF_SIZE_EPS_PT));
  EXPECT_FALSE(_size_ok_any({}, 12.0));
  EXPECT_EQ(_verdict(true), "PASS");
  EXPECT_EQ(_verdict(false), "FAIL");
  EXPECT_EQ(_jc(std::nullopt), "start");
  EXPECT_EQ(_jc(""), "start");
  EXPECT_EQ(_jc("left"), "start");
  EXPECT_EQ(_jc("right"), "end");
  EXPECT_EQ(_jc("center"), "center");

  EffectiveProps p;
  EXPECT_EQ(_indent_chars(p), 0.0);
  p.first_line = 480;
  EXPECT_EQ(_indent_chars(p), 0.0);
  p.sz = 12.0;
  EXPECT_EQ(_indent_chars(p), 2.0);
  p.first_line_chars = 0;
  EXPECT_EQ(_indent_chars(p), 0.0);

  EXPECT_EQ(_sz_dist_txt({EffectiveProps{}}), "无可测字号");
  EXPECT_EQ(_sz_dist_txt(sizes({{10.5, 3}, {12.0, 9}})), "12.0pt×9、10.5pt×3");
  EXPECT_EQ(_measured_txt(TemplateMode{}), "模板实测 无（0/0，0%）");
  EXPECT_EQ(_no_peak_reason(_template_mode(sizes({{12.0, 2}}), "sz"), "pt"),
            "模板实测 12.0pt（2/2，100%）样本不足（须 ≥5 个）");
}

// --- body line spacing ---

LoadedPackage hand_built(const std::string& body, const std::optional<std::string>& styles_inner) {
  LoadedPackage pkg;
  pkg.document_part = base::xml::Document::parse(document_xml(body));
  if (styles_inner) pkg.styles_part = base::xml::Document::parse(styles_xml(*styles_inner));
  return pkg;
}

std::string spaced(const std::string& spacing, const std::string& text = "正文") {
  return "<w:p><w:pPr>" + spacing + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

TEST(LayoutSpacing, ModeOfSetPairsThenDefaultStyle) {
  auto empty = line_spacing_fact(hand_built("", std::nullopt));
  EXPECT_TRUE(empty.dist.empty());
  EXPECT_EQ(empty.source, "无");
  EXPECT_FALSE(empty.line);
  EXPECT_FALSE(empty.rule);

  std::string body;
  for (int i = 0; i < 4; ++i) body += spaced(R"(<w:spacing w:line="360"/>)");
  for (int i = 0; i < 4; ++i) body += spaced(R"(<w:spacing w:line="300" w:lineRule="exact"/>)");
  body += spaced(R"(<w:spacing w:after="120"/>)");
  auto tie = line_spacing_fact(hand_built(body, std::nullopt));
  EXPECT_EQ(tie.source, "正文段落");
  EXPECT_EQ(tie.line, 360);
  EXPECT_EQ(tie.rule, "auto");
  EXPECT_EQ(tie.n, 4);
  EXPECT_EQ(tie.set, 8);
  EXPECT_EQ(tie.total, 9);
  EXPECT_EQ(_line_dist_txt(tie.dist, tie.total), "300/exact×4、360/auto×4、未设×1（正文 9 段）");

  const std::string unset_body = spaced("") + spaced("");
  auto by_default = line_spacing_fact(hand_built(
      unset_body, std::string(R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal0"><w:pPr><w:spacing w:line="360"/></w:pPr></w:style>)")));
  EXPECT_EQ(by_default.source, "默认段落样式");
  EXPECT_EQ(by_default.line, 360);
  EXPECT_EQ(by_default.rule, "auto");
  EXPECT_EQ(by_default.n, 0);
  EXPECT_EQ(by_default.set, 0);
  EXPECT_EQ(by_default.total, 2);

  auto chained = _default_para_style_line(hand_built(
      "", std::string(R"(<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:line="240"/></w:pPr></w:pPrDefault></w:docDefaults>)"
                      R"(<w:style w:type="paragraph" w:styleId="Base"><w:pPr><w:spacing w:line="276"/></w:pPr></w:style>)"
                      R"(<w:style w:type="paragraph" w:default="true" w:styleId="D"><w:basedOn w:val="Base"/><w:pPr><w:spacing w:after="0"/></w:pPr></w:style>)")));
  EXPECT_EQ(chained.first, 276);
  auto normal = _default_para_style_line(hand_built(
      "", std::string(R"(<w:style w:type="paragraph" w:styleId="Normal"><w:pPr><w:spacing w:line="300" w:lineRule="exact"/></w:pPr></w:style>)")));
  EXPECT_EQ(normal.first, 300);
  EXPECT_EQ(normal.second, "exact");
}

TEST(LayoutSpacing, Texts) {
  LineDist five;
  for (int i = 0; i < 5; ++i) five.push_back({{240 + i, "exact"}, 1});
  five.push_back({{std::nullopt, std::nullopt}, 2});
  EXPECT_EQ(_line_dist_txt(five, 7), "240/exact×1、241/exact×1、242/exact×1、243/exact×1、未设×2（正文 7 段）");
  EXPECT_EQ(_line_dist_txt({{{std::nullopt, std::nullopt}, 11}}, 11), "未设 11/11");
  EXPECT_EQ(_line_dist_txt({}, 0), "未设 0/0");
  EXPECT_EQ(_line_dist_txt({{{240, "auto"}, 2}, {{1000, "exact"}, 2}}, 4), "1000/exact×2、240/auto×2（正文 4 段）");
  EXPECT_EQ(_line_value_txt(264, "auto"), "264/auto（1.10 倍行距）");
  EXPECT_EQ(_line_value_txt(240, "exact"), "240/exact");
  EXPECT_FALSE(_line_value_txt(std::nullopt, "auto"));
}

TEST(LayoutFields, InstructionsPerParagraphSplitAtDoubleSpaces) {
  auto instr = [](const std::string& text) {
    return R"(<w:r><w:instrText xml:space="preserve">)" + text + "</w:instrText></w:r>";
  };
  const std::string body =
      "<w:p>" + instr(R"( TOC \o "1-3" \h )") + instr(" ") + instr(R"( PAGEREF _Toc1 \h )") + "</w:p>" +
      R"(<w:p><w:fldSimple w:instr=" PAGE  \* MERGEFORMAT "/></w:p>)" + "<w:p>" + instr("HYPER") + instr("LINK") +
      instr(R"( "x")") + "</w:p>" + R"(<w:p><w:fldSimple w:instr="  "/></w:p><w:p>)" + instr("") + "</w:p>" +
      R"(<w:p><w:r><w:drawing><w:txbxContent><w:p>)" + instr(" TOC \\o ") + R"(</w:p></w:txbxContent></w:drawing></w:r></w:p>)";
  auto doc = base::xml::Document::parse(document_xml(body));
  EXPECT_EQ(_field_instrs(doc.root()),
            (std::vector<std::string>{R"(PAGE  \* MERGEFORMAT)", R"(TOC \o "1-3" \h)", R"(PAGEREF _Toc1 \h)",
                                      R"(HYPERLINK "x")", R"(TOC \o)"}));
  LoadedPackage pkg;
  pkg.document_part = std::move(doc);
  EXPECT_EQ(_toc_instrs(pkg), (std::vector<std::string>{R"(TOC \o "1-3" \h)", R"(TOC \o)"}));
  EXPECT_TRUE(_field_instrs(base::xml::Element()).empty());
}

// Every real document loads and walks, or fails with a typed error.
TEST(LayoutCorpus, EveryDocumentLoadsAndWalks) {
  auto docs = vornel::testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t walked = 0;
  for (const auto& path : docs) {
    try {
      auto pkg = _load_docx(path);
      auto rows = document_paragraphs(pkg);
      (void)_manual_toc_titles(rows);
      (void)body_text_paragraphs(rows, false);
      (void)heading_samples_by_level(pkg);
      (void)line_spacing_fact(pkg);
      (void)_toc_instrs(pkg);
      ++walked;
    } catch (const std::exception&) {
      // A damaged package is refused by the ZIP or XML layer with its own error.
    }
  }
  EXPECT_GT(walked, docs.size() / 2);
}

}  // namespace
}  // namespace vornel::validation::layout_fidelity
