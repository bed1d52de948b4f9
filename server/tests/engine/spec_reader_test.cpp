#include "vornel/engine/spec_reader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace {

namespace sr = vornel::engine::spec_reader;
namespace d = vornel::engine::spec_reader::detail;
using base::json::OJson;
using base::xml::Document;
using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::styles_xml;

const std::string WNS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A w:style holding the given pPr and rPr inner XML.
Document style_doc(const std::string& ppr, const std::string& rpr) {
  std::string xml = "<w:style " + WNS + ">";
  if (!ppr.empty()) xml += "<w:pPr>" + ppr + "</w:pPr>";
  if (!rpr.empty()) xml += "<w:rPr>" + rpr + "</w:rPr>";
  return Document::parse(xml + "</w:style>");
}

OJson read(const std::string& ppr, const std::string& rpr, d::Warnings& warnings) {
  Document doc = style_doc(ppr, rpr);
  return d::read_format(doc.root().child(sr::W, "pPr"), doc.root().child(sr::W, "rPr"), warnings);
}

OJson read(const std::string& ppr, const std::string& rpr) {
  d::Warnings warnings;
  return read(ppr, rpr, warnings);
}

std::string hdr(const std::string& inner, const char* root = "hdr") {
  return std::string("<w:") + root + " " + WNS + ">" + inner + "</w:" + root + ">";
}

std::string rels(const std::vector<std::pair<std::string, std::string>>& id_target) {
  std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : id_target) xml += "<Relationship Id=\"" + id + "\" Target=\"" + target + "\"/>";
  return xml + "</Relationships>";
}

struct TempDocx {
  base::files::TempDir dir;
  std::filesystem::path make(const vornel::testing::Parts& parts, bool defaults = true) {
    return make_docx(dir.path() / "t.docx", parts, defaults);
  }
};

// ---------------------------------------------------------------------------
// One format
// ---------------------------------------------------------------------------

TEST(spec_reader_format, properties_read_as_written) {
  struct Case {
    const char* ppr;
    const char* rpr;
    const char* expected;
  };
  const Case cases[] = {
      {R"(<w:spacing w:line="360"/>)", "", R"({"line":360,"lineRule":null})"},
      {R"(<w:spacing w:lineRule="exact"/>)", "", "{}"},
      {R"(<w:spacing w:before="0" w:after=""/>)", "", R"({"before_twips":0})"},
      {R"(<w:spacing w:beforeLines="50" w:afterLines="100"/>)", "", R"({"before_lines":0.5,"after_lines":1.0})"},
      {R"(<w:jc/><w:ind w:firstLine="480" w:left="-20"/><w:outlineLvl w:val="1"/>)", "",
       R"({"alignment":"left","first_line_indent":480,"left_indent":-20,"outline_level":1})"},
      {"", R"(<w:rFonts w:eastAsia="黑体" w:ascii="" w:hAnsi="Arial"/><w:sz w:val="21"/>)",
       R"({"font_east":"黑体","font_hAnsi":"Arial","font_size_pt":10.5})"},
      {"", R"(<w:b/><w:i w:val="off"/><w:color w:val="AUTO"/>)", R"({"bold":true,"italic":false})"},
      {"", R"(<w:b w:val="0"/><w:i w:val="false"/><w:color w:val="FF0000"/>)",
       R"({"bold":false,"italic":false,"color":"FF0000"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.ppr, c.rpr).dump(), OJson::parse(c.expected).dump()) << c.ppr << c.rpr;
  }
}

// One damaged number used to end the whole template read; now only that
// value is lost and the read says which.
TEST(spec_reader_format, bad_number_skips_only_that_value_with_a_warning) {
  d::Warnings warnings;
  warnings.part = "word/styles.xml";
  const OJson fmt = read(R"(<w:spacing w:before="abc" w:after="120" w:line="x2" w:lineRule="auto"/>)",
                         R"(<w:sz/><w:b/>)", warnings);
  EXPECT_EQ(fmt.dump(), R"({"after_twips":120,"bold":true})");
  ASSERT_EQ(warnings.items.size(), 3u);
  EXPECT_EQ(warnings.items[0], "word/styles.xml: w:spacing w:before is not a whole number ('abc'), skipped");
  EXPECT_EQ(warnings.items[2], "word/styles.xml: w:sz without w:val, skipped");
}

// ---------------------------------------------------------------------------
// Table-of-contents styles
// ---------------------------------------------------------------------------

TEST(spec_reader_toc, levels_by_id_then_name_with_inheritance) {
  const std::string styles = styles_xml(
      R"(<w:style w:type="paragraph" w:styleId="10"><w:name w:val="toc 1"/><w:basedOn w:val="Base"/>)"
      R"(<w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="Base"><w:rPr><w:b/><w:sz w:val="28"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="toc1"><w:name w:val="Toc 1"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="TOC2"><w:name w:val="whatever"/><w:basedOn w:val="Missing"/>)"
      R"(<w:pPr><w:ind w:left="420"/></w:pPr></w:style>)");
  d::Warnings warnings;
  const OJson toc = d::parse_toc_styles(styles, warnings);
  EXPECT_EQ(toc.dump(),
            R"({"TOC1":{"font_size_pt":12.0,"bold":true},"TOC2":{"left_indent":420},)"
            R"("_basedOn":{"TOC1":"Base","TOC2":"Missing"}})");
  EXPECT_TRUE(warnings.items.empty());
  EXPECT_EQ(d::parse_toc_styles(styles_xml(), warnings).dump(), "{}");
}

TEST(spec_reader_toc, chain_stops_at_cycles_and_after_ten_ancestors) {
  // A and B based on each other: each merged once.
  std::string cyc = R"(<w:style w:styleId="TOC1"><w:basedOn w:val="A"/></w:style>)"
                    R"(<w:style w:styleId="A"><w:basedOn w:val="B"/><w:rPr><w:sz w:val="20"/></w:rPr></w:style>)"
                    R"(<w:style w:styleId="B"><w:basedOn w:val="A"/><w:rPr><w:b/></w:rPr></w:style>)";
  d::Warnings warnings;
  EXPECT_EQ(d::parse_toc_styles(styles_xml(cyc), warnings)["TOC1"].dump(), R"({"font_size_pt":10.0,"bold":true})");

  // S1..S12 above TOC1; each Sk sets only the property named by its index
  // through an indent; the 11th and 12th must not contribute.
  std::string chain = R"(<w:style w:styleId="TOC1"><w:basedOn w:val="S1"/></w:style>)";
  for (int k = 1; k <= 12; ++k) {
    chain += "<w:style w:styleId=\"S" + std::to_string(k) + "\">";
    if (k < 12) chain += "<w:basedOn w:val=\"S" + std::to_string(k + 1) + "\"/>";
    if (k == 10) chain += R"(<w:pPr><w:ind w:left="100"/></w:pPr>)";
    if (k == 11) chain += R"(<w:pPr><w:ind w:right="100"/></w:pPr>)";
    if (k == 12) chain += R"(<w:rPr><w:b/></w:rPr>)";
    chain += "</w:style>";
  }
  EXPECT_EQ(d::parse_toc_styles(styles_xml(chain), warnings)["TOC1"].dump(), R"({"left_indent":100})");
}

// ---------------------------------------------------------------------------
// Headings and body
// ---------------------------------------------------------------------------

TEST(spec_reader_headings, styles_by_outline_level_then_name_then_id) {
  Document styles = Document::parse(styles_xml(
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="自定义"/><w:rPr><w:sz w:val="32"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="x"><w:name w:val="标题 2"/><w:rPr><w:sz w:val="30"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="y"><w:name w:val="Heading 3"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"
      R"(<w:rPr><w:b/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="3"><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)"));
  OJson rules = OJson::object();
  d::Warnings warnings;
  d::extract_heading_from_styles(styles.root(), rules, warnings);
  // h1 from id "1", completed by the outline-level style; h2 by name; h3 by id.
  EXPECT_EQ(rules.dump(),
            R"({"h1":{"font_size_pt":16.0,"outline_level":0,"bold":true},"h2":{"font_size_pt":15.0},"h3":{"font_size_pt":12.0}})");
}

TEST(spec_reader_headings, document_samples_pick_largest_font_and_first_spacing) {
  auto p = [](const std::string& ppr, const std::string& rpr) {
    return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:rPr>" + rpr + "</w:rPr><w:t>x</w:t></w:r></w:p>";
  };
  const std::string body =
      // level 0: 16 pt with spacing first, then two 22 pt; a 楷体 note at 26 pt.
      p(R"(<w:outlineLvl w:val="0"/><w:spacing w:before="240"/>)", R"(<w:sz w:val="32"/>)") +
      p(R"(<w:outlineLvl w:val="0"/><w:spacing w:before="100" w:after="60"/>)", R"(<w:sz w:val="52"/><w:rFonts w:eastAsia="楷体_GB2312"/>)") +
      p(R"(<w:outlineLvl w:val="0"/><w:jc w:val="center"/>)", R"(<w:sz w:val="44"/><w:rFonts w:eastAsia="黑体"/>)") +
      p(R"(<w:outlineLvl w:val="0"/>)", R"(<w:sz w:val="44"/><w:rFonts w:eastAsia="宋体"/>)") +
      // level 1: a contents line at 12 pt, and a real heading at 14 pt.
      p(R"(<w:outlineLvl w:val="1"/><w:jc w:val="distribute"/>)", R"(<w:sz w:val="24"/><w:rFonts w:ascii="宋体"/>)") +
      p(R"(<w:outlineLvl w:val="1"/>)", R"(<w:sz w:val="28"/>)") +
      // level 2: only 楷体 notes, the largest is taken all the same.
      p(R"(<w:outlineLvl w:val="2"/><w:spacing w:line="300"/>)", R"(<w:sz w:val="20"/><w:rFonts w:eastAsia="楷体"/>)") +
      p(R"(<w:outlineLvl w:val="2"/><w:spacing w:line="400"/>)", R"(<w:sz w:val="24"/><w:rFonts w:eastAsia="楷体"/>)") +
      // a heading through its style alone, and a level outside 0-2.
      p(R"(<w:pStyle w:val="1"/>)", R"(<w:sz w:val="99"/>)") + p(R"(<w:outlineLvl w:val="5"/>)", "");
  Document doc = Document::parse(document_xml(body));
  OJson rules = {{"h1", {{"font_size_pt", 16.0}, {"font_ascii", "Times"}}}, {"h3", OJson::object()}};
  d::Warnings warnings;
  d::extract_heading_from_document(doc.root(), rules, warnings);
  EXPECT_EQ(rules["h1"].dump(),
            R"({"font_size_pt":22.0,"font_ascii":"Times","alignment":"center","outline_level":0,"font_east":"黑体",)"
            R"("before_twips":240,"after_twips":60})");
  EXPECT_EQ(rules["h2"].dump(), R"({"outline_level":1,"font_size_pt":14.0})");
  // An entry that exists (here empty) takes only non-null values.
  EXPECT_EQ(rules["h3"].dump(), R"({"line":400,"outline_level":2,"font_east":"楷体","font_size_pt":12.0})");
}

TEST(spec_reader_headings, empty_heading_style_without_samples_is_removed) {
  Document styles = Document::parse(styles_xml(R"(<w:style w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>)"));
  Document doc = Document::parse(document_xml(vornel::testing::para("x")));
  OJson rules = OJson::object();
  d::Warnings warnings;
  d::extract_heading_from_styles(styles.root(), rules, warnings);
  EXPECT_TRUE(rules.contains("h1"));
  d::extract_heading_from_document(doc.root(), rules, warnings);
  EXPECT_FALSE(rules.contains("h1"));
}

TEST(spec_reader_body, default_style_then_normal_then_document_defaults) {
  const std::string defaults = R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="21"/></w:rPr></w:rPrDefault></w:docDefaults>)";
  struct Case {
    std::string styles;
    const char* expected;
  };
  const Case cases[] = {
      {defaults + R"(<w:style w:type="character" w:default="1" w:styleId="DefChar"><w:rPr><w:b/></w:rPr></w:style>)"
                  R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)",
       R"({"body":{"font_size_pt":12.0},"body_style_id":"a"})"},
      // Word also writes the flag as "true": the same default style.
      {R"(<w:style w:type="paragraph" w:styleId="Normal"><w:rPr><w:sz w:val="22"/></w:rPr></w:style>)"
       R"(<w:style w:type="paragraph" w:default="true"><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)",
       R"({"body":{"font_size_pt":12.0},"body_style_id":"Normal"})"},
      {R"(<w:style w:type="paragraph" w:default="0" w:styleId="a"/>)"
       R"(<w:style w:type="paragraph" w:styleId="Normal"><w:rPr><w:sz w:val="22"/></w:rPr></w:style>)",
       R"({"body":{"font_size_pt":11.0},"body_style_id":"Normal"})"},
      {defaults, R"({"body":{"font_size_pt":10.5}})"},
      {"", "{}"},
  };
  for (const auto& c : cases) {
    Document styles = Document::parse(styles_xml(c.styles));
    OJson rules = OJson::object();
    d::Warnings warnings;
    d::extract_body_from_styles(styles.root(), rules, warnings);
    EXPECT_EQ(rules.dump(), OJson::parse(c.expected).dump()) << c.styles;
  }
}

// ---------------------------------------------------------------------------
// Headers, footers and sections
// ---------------------------------------------------------------------------

TEST(spec_reader_header, part_choice_prefers_the_default_reference) {
  const std::map<std::string, std::string> parts = {
      {"word/header1.xml", ""}, {"word/header10.xml", ""}, {"word/header2.xml", ""}, {"word/header3.xml", ""}};
  const std::string rel = rels({{"rId1", "header1.xml"}, {"rId2", "header2.xml"}, {"rId3", "header3.xml"}});
  auto doc = [](const std::string& sects) { return document_xml(sects); };
  struct Case {
    std::string doc;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // even, default, first in one section: the default one.
      {doc(R"(<w:sectPr><w:headerReference w:type="even" r:id="rId1"/><w:headerReference w:type="default" r:id="rId2"/>)"
           R"(<w:headerReference w:type="first" r:id="rId3"/></w:sectPr>)"),
       "word/header2.xml"},
      // A cover section with only a first-page header, then the default one.
      {doc(R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="first" r:id="rId3"/></w:sectPr></w:pPr></w:p>)"
           R"(<w:sectPr><w:headerReference w:type="default" r:id="rId2"/></w:sectPr>)"),
       "word/header2.xml"},
      // No default anywhere: the first reference.
      {doc(R"(<w:p><w:pPr><w:sectPr/></w:pPr></w:p><w:sectPr><w:headerReference w:type="even" r:id="rId3"/></w:sectPr>)"),
       "word/header3.xml"},
      // An unknown relationship id: the smallest name in code-point order.
      {doc(R"(<w:sectPr><w:headerReference w:type="default" r:id="rId9"/></w:sectPr>)"), "word/header1.xml"},
      {doc("<w:sectPr/>"), "word/header1.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d::resolve_part_file(c.doc, rel, "headerReference", parts), c.expected) << c.doc;
  }
  EXPECT_EQ(d::resolve_part_file(std::nullopt, rel, "headerReference", {{"word/header2.xml", ""}, {"word/header10.xml", ""}}),
            "word/header10.xml");
  EXPECT_EQ(d::resolve_part_file(std::nullopt, rel, "headerReference", {}), std::nullopt);
}

TEST(spec_reader_header, first_paragraph_format) {
  d::Warnings warnings;
  const std::string ruled = hdr(
      R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="single" w:sz="6" w:color="auto"/><w:top w:val="nil"/></w:pBdr>)"
      R"(<w:jc w:val="center"/></w:pPr><w:r><w:t>x</w:t></w:r>)"
      R"(<w:r><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="21"/></w:rPr></w:r>)"
      R"(<w:r><w:rPr><w:rFonts w:eastAsia="黑体" w:ascii="Arial"/><w:b/><w:sz w:val="30"/></w:rPr></w:r></w:p>)"
      R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr></w:p>)");
  EXPECT_EQ(d::parse_header_footer_xml(ruled, warnings).dump(),
            R"({"alignment":"center","borders":{"bottom":{"val":"single","sz":6,"color":"auto"}},)"
            R"("font_east":"宋体","font_size_pt":10.5,"font_ascii":"Arial","bold":true})");
  const std::string nil_border =
      hdr(R"(<w:p><w:pPr><w:pBdr><w:bottom w:val="nil" w:sz="6"/></w:pBdr></w:pPr></w:p>)");
  EXPECT_EQ(d::parse_header_footer_xml(nil_border, warnings).dump(), "{}");
  const std::string bold_off = hdr(R"(<w:p><w:r><w:rPr><w:b w:val="off"/></w:rPr></w:r><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>)");
  EXPECT_EQ(d::parse_header_footer_xml(bold_off, warnings).dump(), R"({"bold":false})");
  EXPECT_EQ(d::parse_header_footer_xml(hdr("<w:tbl/>"), warnings).dump(), "{}");
  EXPECT_TRUE(warnings.items.empty());
}

TEST(spec_reader_footer, page_number_patterns) {
  auto t = [](const std::string& s) { return "<w:r><w:t xml:space=\"preserve\">" + s + "</w:t></w:r>"; };
  auto field = [&](const std::string& instr, const std::string& shown = "7") {
    return R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> )" + instr +
           R"( </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)" + t(shown) +
           R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  };
  auto ftr = [](const std::string& runs) { return hdr("<w:p>" + runs + "</w:p>", "ftr"); };
  struct Case {
    std::string xml;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {ftr(t("第 ") + field("PAGE") + t(" 页")), "第{PAGE}页"},
      {ftr(t("- ") + field("PAGE") + t(" -")), "-{PAGE}-"},
      {ftr(t("— ") + field("PAGE") + t(" —")), "—{PAGE}—"},
      {ftr(field("PAGE")), "{PAGE}"},
      {ftr(t("第") + field("PAGE") + t("页 共") + field("NUMPAGES") + t("页")), "第{PAGE}页"},
      {ftr(t("第") + t("页") + field("PAGE")), "第{PAGE}页"},
      {ftr(t("Page ") + field("PAGE")), "Page{PAGE}"},
      {ftr(R"(<w:fldSimple w:instr=" PAGE ">)" + t("3") + "</w:fldSimple>"), std::nullopt},
      {ftr(field("DATE \\@ yyyy", "2024") + t(" ") + field("page")), "{PAGE}"},
      {ftr(t("版权所有")), std::nullopt},
      {hdr("<!-- note --><w:p>" + t("第") + field("PAGE") + t("页") + "</w:p>", "ftr"), "第{PAGE}页"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::detect_page_number_format(c.xml), c.expected) << c.xml;
}

TEST(spec_reader_section, first_section_break_and_page) {
  struct Case {
    std::string body;
    const char* expected;
  };
  const Case cases[] = {
      {R"(<w:p><w:pPr><w:sectPr><w:type w:val="oddPage"/><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:pPr></w:p>)"
       R"(<w:p><w:pPr><w:sectPr><w:type w:val="continuous"/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgMar w:top="1"/></w:sectPr>)",
       R"({"section_break":"oddPage","page":{"width":11906,"height":16838}})"},
      {R"(<w:sectPr><w:type/><w:pgMar w:top="1440" w:bottom="1440" w:left="1800" w:right="1800" w:header="851" )"
       R"(w:footer="992" w:gutter="0"/><w:pgSz w:w="11906" w:h=""/></w:sectPr>)",
       R"({"section_break":null,"page":{"top":1440,"bottom":1440,"left":1800,"right":1800,"header":851,"footer":992,"width":11906}})"},
      {"<w:sectPr/>", R"({"section_break":"nextPage"})"},
      {vornel::testing::para("x"), "{}"},
  };
  for (const auto& c : cases) {
    Document doc = Document::parse(document_xml(c.body));
    OJson rules = OJson::object();
    d::Warnings warnings;
    d::extract_section_info(doc.root(), rules, warnings);
    EXPECT_EQ(rules.dump(), OJson::parse(c.expected).dump()) << c.body;
  }
}

// ---------------------------------------------------------------------------
// The whole read
// ---------------------------------------------------------------------------

TEST(spec_reader_read, missing_or_empty_path_gives_empty_mapping) {
  EXPECT_EQ(sr::read_spec_v2("").dump(), "{}");
  EXPECT_EQ(sr::read_spec_v2("/nonexistent/t.docx").dump(), "{}");
}

TEST(spec_reader_read, small_template_gives_every_entry) {
  TempDocx t;
  const std::string styles = styles_xml(
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/>)"
      R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto"/><w:ind w:firstLine="480"/></w:pPr>)"
      R"(<w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体"/><w:sz w:val="24"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:pPr><w:outlineLvl w:val="0"/><w:jc w:val="center"/></w:pPr>)"
      R"(<w:rPr><w:rFonts w:eastAsia="黑体"/><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="TOC1"><w:name w:val="toc 1"/><w:rPr><w:sz w:val="24"/></w:rPr></w:style>)");
  const std::string body =
      vornel::testing::para("第一章 绪论", R"(<w:pStyle w:val="1"/><w:outlineLvl w:val="0"/><w:spacing w:before="480" w:after="240"/>)") +
      vornel::testing::para("正文") +
      R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/><w:footerReference w:type="default" r:id="rIdF"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1701" w:bottom="1417" w:left="1417" w:right="1417" w:header="851" w:footer="992"/></w:sectPr>)";
  const auto path = t.make({
      {"word/styles.xml", styles},
      {"word/document.xml", document_xml(body)},
      {"word/_rels/document.xml.rels", rels({{"rIdH", "header1.xml"}, {"rIdF", "footer1.xml"}})},
      {"word/header1.xml", hdr(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:sz w:val="18"/></w:rPr><w:t>某某大学</w:t></w:r></w:p>)")},
      {"word/footer1.xml",
       hdr(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)",
           "ftr")},
  });
  std::vector<std::string> warnings;
  const OJson rules = sr::read_spec_v2(path, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(rules.dump(),
            OJson::parse(
                R"({"h1":{"alignment":"center","outline_level":0,"font_east":"黑体","font_size_pt":16.0,"bold":true,)"
                R"("before_twips":480,"after_twips":240},)"
                R"("body":{"line":360,"lineRule":"auto","first_line_indent":480,"font_east":"宋体","font_ascii":"Times New Roman","font_size_pt":12.0},)"
                R"("body_style_id":"a","section_break":"nextPage",)"
                R"("page":{"top":1701,"bottom":1417,"left":1417,"right":1417,"header":851,"footer":992,"width":11906,"height":16838},)"
                R"("header_format":{"alignment":"center","font_size_pt":9.0},)"
                R"("footer_format":{"alignment":"center","page_number_format":"{PAGE}"},)"
                R"("toc_styles":{"TOC1":{"font_size_pt":12.0}}})")
                .dump());
}

TEST(spec_reader_read, styles_only_and_headers_without_relationships) {
  TempDocx t;
  const auto path = t.make({{"word/styles.xml", styles_xml(R"(<w:style w:type="paragraph" w:styleId="Normal"/>)")},
                            {"word/header1.xml", hdr("<w:p/>")},
                            {"word/footer1.xml", hdr("<w:p/>", "ftr")}},
                           false);
  EXPECT_EQ(sr::read_spec_v2(path).dump(),
            R"({"body":{},"body_style_id":"Normal","header_format":null,"footer_format":null,"toc_styles":{}})");
}

// A damaged size in a heading style used to fail the whole read.
TEST(spec_reader_read, bad_heading_size_is_skipped_not_fatal) {
  TempDocx t;
  const auto path = t.make({{"word/styles.xml",
                             styles_xml(R"(<w:style w:type="paragraph" w:styleId="1"><w:pPr><w:outlineLvl w:val="zero"/></w:pPr>)"
                                        R"(<w:rPr><w:sz/><w:b/></w:rPr></w:style>)")}});
  std::vector<std::string> warnings;
  const OJson rules = sr::read_spec_v2(path, &warnings);
  EXPECT_EQ(rules["h1"].dump(), R"({"bold":true})");
  EXPECT_EQ(warnings.size(), 2u);
}

TEST(spec_reader_read, unreadable_package_or_part_is_a_typed_error) {
  TempDocx t;
  const auto not_zip = t.dir.path() / "x.docx";
  base::files::atomic_write(not_zip, "not a zip");
  EXPECT_THROW((void)sr::read_spec_v2(not_zip), base::zip::ZipError);
  EXPECT_THROW((void)sr::read_spec_v2(t.dir.path()), base::zip::ZipError);
  const auto bad_xml = t.make({{"word/styles.xml", ""}});
  EXPECT_THROW((void)sr::read_spec_v2(bad_xml), base::xml::ParseError);
}

TEST(spec_reader_read, corpus_templates_and_documents_read_or_fail_typed) {
  const auto docs = vornel::testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus not present";
  int read_ok = 0;
  for (const auto& path : docs) {
    const bool thesis = path.string().find("2-thesis-templates") != std::string::npos;
    try {
      const OJson rules = sr::read_spec_v2(path);
      EXPECT_TRUE(rules.contains("toc_styles")) << path;
      ++read_ok;
      if (thesis) {
        EXPECT_TRUE(rules.contains("body")) << path;
        EXPECT_TRUE(rules.contains("page")) << path;
      }
    } catch (const base::zip::ZipError&) {
      EXPECT_FALSE(thesis) << path;
    } catch (const base::xml::ParseError&) {
      EXPECT_FALSE(thesis) << path;
    }
  }
  EXPECT_GT(read_ok, 0);
}

}  // namespace
