#include "vornel/ir/analyzer_readers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::ir::analyzer {
namespace {

using base::xml::Element;
using models::FormatProperties;
using models::OJson;

const std::string kW = std::string(W);

// A body fragment parsed inside a w:document with Word's namespaces.
struct Body {
  explicit Body(std::string_view body_xml) : doc(base::xml::Document::parse(testing::document_xml(body_xml))) {}
  Element body() const { return doc.root().child(W, "body"); }
  // The first w:<local> at any depth of the body.
  Element first(std::string_view local) const {
    auto found = body().descendants(W, local);
    return found.empty() ? Element() : found.front();
  }
  std::vector<Element> paragraphs() const { return body().children(W, "p"); }
  base::xml::Document doc;
};

FormatProperties ppr(std::string_view inner) {
  Body b("<w:p><w:pPr>" + std::string(inner) + "</w:pPr></w:p>");
  return parse_ppr_format(b.first("pPr"));
}

FormatProperties rpr(std::string_view inner) {
  Body b("<w:p><w:r><w:rPr>" + std::string(inner) + "</w:rPr></w:r></w:p>");
  return parse_rpr_format(b.first("rPr"));
}

std::string bundle(const std::string& kind, const std::string& inner) {
  return "<ns0:" + kind + " xmlns:ns0=\"" + kW + "\">" + inner + "</ns0:" + kind + ">";
}

// --- numbers -------------------------------------------------------------

TEST(AnalyzerReaders, twips_reads_integers_only) {
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> rows[] = {
      {"420", 420}, {" 420 ", 420}, {"-210", -210}, {"+5", 5},          {"420.0", std::nullopt},
      {"", std::nullopt}, {"abc", std::nullopt}, {"1e3", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(twips(text), expected) << text.value_or("<absent>");
}

// --- paragraph and run properties ---------------------------------------

TEST(AnalyzerReaders, ppr_absent_or_empty_is_empty_record) {
  EXPECT_TRUE(parse_ppr_format(Element()).empty());
  EXPECT_TRUE(parse_rpr_format(Element()).empty());
  EXPECT_TRUE(ppr("").empty());
  EXPECT_TRUE(rpr("").empty());
}

TEST(AnalyzerReaders, ppr_on_off_rule) {
  const std::pair<std::string, std::optional<bool>> rows[] = {
      {"<w:keepNext/>", true},          {R"(<w:keepNext w:val="none"/>)", true},
      {R"(<w:keepNext w:val="off"/>)", false}, {R"(<w:keepNext w:val="0"/>)", false},
      {R"(<w:keepNext w:val="False"/>)", true}, {"<w:keepLines/>", std::nullopt},
  };
  for (const auto& [xml, expected] : rows) EXPECT_EQ(ppr(xml).keep_next, expected) << xml;
}

TEST(AnalyzerReaders, ppr_spacing_and_line) {
  auto fp = ppr(R"(<w:spacing w:line="360" w:lineRule="auto" w:beforeLines="50" w:afterLines="x"/>)");
  EXPECT_EQ(fp.line, 360);
  EXPECT_EQ(fp.line_rule, "auto");
  EXPECT_EQ(fp.line_spacing, 1.5);
  EXPECT_EQ(fp.spacing_before_lines, 0.5);
  EXPECT_EQ(fp.spacing_after_lines, std::nullopt);
  EXPECT_EQ(fp.ppr_extra_xml, std::nullopt);

  EXPECT_EQ(ppr(R"(<w:spacing w:line="250" w:lineRule="auto"/>)").line_spacing, 1.0417);
  auto no_rule = ppr(R"(<w:spacing w:line="360"/>)");
  EXPECT_EQ(no_rule.line, 360);
  EXPECT_EQ(no_rule.line_rule, std::nullopt);
  EXPECT_EQ(no_rule.line_spacing, std::nullopt);
  EXPECT_EQ(ppr(R"(<w:spacing w:line="240" w:lineRule="exact"/>)").line_spacing, std::nullopt);
  EXPECT_EQ(ppr(R"(<w:spacing w:line="0" w:lineRule="auto"/>)").line_spacing, std::nullopt);
  EXPECT_EQ(ppr(R"(<w:spacing w:beforeLines="150"/>)").spacing_before_lines, 1.5);
  // Autospacing has no typed field and travels in the bundle.
  EXPECT_EQ(ppr(R"(<w:spacing w:before="100" w:beforeAutospacing="1"/>)").ppr_extra_xml,
            bundle("pPr", R"(<ns0:spacing ns0:beforeAutospacing="1" />)"));
}

TEST(AnalyzerReaders, ppr_indents_tabs_frames_outline) {
  auto ind = ppr(R"(<w:ind w:firstLineChars="200" w:firstLine="420" w:left=" 420 " w:right="-210" w:hanging="420.0"/>)");
  EXPECT_EQ(ind.ind_first_line_chars, 200);
  EXPECT_EQ(ind.ind_first_line, 420);
  EXPECT_EQ(ind.ind_left, 420);
  EXPECT_EQ(ind.ind_right, -210);
  EXPECT_EQ(ind.ind_hanging, std::nullopt);  // not an integer: skipped, never a failure

  auto start = ppr(R"(<w:ind w:start="420"/>)");
  EXPECT_EQ(start.ind_left, std::nullopt);
  EXPECT_EQ(start.ppr_extra_xml, bundle("pPr", R"(<ns0:ind ns0:start="420" />)"));

  auto tabs = ppr(R"(<w:tabs><w:tab w:val="clear" w:pos="420"/><w:tab w:val="right" w:pos="8306"/></w:tabs>)");
  EXPECT_EQ(tabs.tab_pos, 420);
  EXPECT_EQ(tabs.ppr_extra_xml,
            bundle("pPr", R"(<ns0:tabs><ns0:tab ns0:pos="420" ns0:val="clear" /><ns0:tab ns0:pos="8306" ns0:val="right" /></ns0:tabs>)"));

  auto drop = ppr(R"(<w:framePr w:dropCap="drop" w:lines="3" w:wrap="around"/>)");
  EXPECT_EQ(drop.drop_cap, "drop");
  EXPECT_EQ(drop.drop_cap_lines, 3);
  EXPECT_EQ(drop.ppr_extra_xml, std::nullopt);
  EXPECT_EQ(ppr(R"(<w:framePr w:dropCap="drop"/>)").drop_cap_lines, std::nullopt);
  auto frame = ppr(R"(<w:framePr w:dropCap="" w:lines="3"/>)");
  EXPECT_EQ(frame.drop_cap, std::nullopt);
  EXPECT_EQ(frame.drop_cap_lines, std::nullopt);

  EXPECT_EQ(ppr(R"(<w:outlineLvl w:val="1"/>)").outline_lvl, 1);
  EXPECT_EQ(ppr(R"(<w:outlineLvl w:val="x"/>)").outline_lvl, std::nullopt);
  EXPECT_EQ(ppr("<w:outlineLvl/>").outline_lvl, std::nullopt);
  EXPECT_EQ(ppr(R"(<w:jc w:val="both"/>)").jc, "both");
}

// A bottom border switched off (nil/none) is no border: reading it as one
// made a paragraph that cancels its style's rule look ruled.
TEST(AnalyzerReaders, ppr_bottom_border_off_is_no_border) {
  const std::pair<std::string, std::optional<bool>> rows[] = {
      {R"(<w:pBdr><w:bottom w:val="single" w:sz="6"/></w:pBdr>)", true},
      {R"(<w:pBdr><w:bottom w:val="nil"/></w:pBdr>)", false},
      {R"(<w:pBdr><w:bottom w:val="none"/></w:pBdr>)", false},
      {R"(<w:pBdr><w:top w:val="single"/></w:pBdr>)", std::nullopt},
  };
  for (const auto& [xml, expected] : rows) EXPECT_EQ(ppr(xml).p_bdr_bottom, expected) << xml;
}

TEST(AnalyzerReaders, rpr_fields) {
  const std::pair<std::string, std::optional<bool>> bold_rows[] = {
      {"<w:b/>", true},
      {R"(<w:b w:val="0"/>)", false},
      {R"(<w:b w:val="false"/>)", false},
      {R"(<w:b w:val="off"/>)", false},
      {R"(<w:b w:val="none"/>)", false},
      {R"(<w:b w:val="False"/>)", true},
      {"<w:i/>", std::nullopt},
  };
  for (const auto& [xml, expected] : bold_rows) EXPECT_EQ(rpr(xml).bold, expected) << xml;

  const std::pair<std::string, std::optional<double>> size_rows[] = {
      {R"(<w:sz w:val="21"/>)", 10.5},       {R"(<w:sz w:val="24"/>)", 12.0},
      {R"(<w:sz w:val="0"/>)", 0.0},         {R"(<w:sz w:val="21.5"/>)", std::nullopt},
      {"<w:sz/>", std::nullopt},             {R"(<w:sz w:val=""/>)", std::nullopt},
  };
  for (const auto& [xml, expected] : size_rows) EXPECT_EQ(rpr(xml).font_size_pt, expected) << xml;

  EXPECT_EQ(rpr("<w:u/>").underline, "single");
  EXPECT_EQ(rpr(R"(<w:u w:val="none"/>)").underline, "none");
  auto u = rpr(R"(<w:u w:val="single" w:color="FF0000"/>)");
  EXPECT_EQ(u.underline, "single");
  EXPECT_EQ(u.rpr_extra_xml, bundle("rPr", R"(<ns0:u ns0:color="FF0000" />)"));

  auto fonts = rpr(R"(<w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman"/><w:color w:val="auto"/>)");
  EXPECT_EQ(fonts.font_ascii, "Times New Roman");
  EXPECT_EQ(fonts.font_east_asia, "宋体");
  EXPECT_EQ(fonts.color, "auto");

  auto theme = rpr(R"(<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia"/>)");
  EXPECT_EQ(theme.font_ascii, std::nullopt);
  EXPECT_EQ(theme.font_east_asia, std::nullopt);
  EXPECT_EQ(theme.rpr_extra_xml,
            bundle("rPr", R"(<ns0:rFonts ns0:asciiTheme="minorHAnsi" ns0:eastAsiaTheme="minorEastAsia" />)"));
  // Paragraph fields are never set by the run reader.
  EXPECT_EQ(rpr(R"(<w:spacing w:val="20"/>)").spacing_before, std::nullopt);
}

// Readings are kept per thread by the element's content: the same set in
// another tree reads alike, while an edit, another namespace or the other
// reader gives its own reading.
TEST(AnalyzerReaders, kept_readings_follow_content) {
  Body b(R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:sz w:val="24"/></w:rPr></w:r></w:p>)"
         R"(<w:p><w:r><w:rPr><x:sz xmlns:x="urn:other" x:val="24"/></w:rPr></w:r></w:p>)");
  const auto rprs = b.body().descendants(W, "rPr");
  ASSERT_EQ(rprs.size(), 2u);
  EXPECT_EQ(parse_rpr_format(rprs[0]).font_size_pt, 12.0);
  EXPECT_EQ(rpr(R"(<w:sz w:val="24"/>)").font_size_pt, 12.0);
  EXPECT_EQ(parse_rpr_format(rprs[1]).font_size_pt, std::nullopt);

  rprs[0].child(W, "sz").set(W, "val", "28");
  EXPECT_EQ(parse_rpr_format(rprs[0]).font_size_pt, 14.0);

  const Element ppr_elem = b.first("pPr");
  EXPECT_EQ(parse_ppr_format(ppr_elem).jc, "center");
  EXPECT_EQ(parse_rpr_format(ppr_elem).jc, std::nullopt);  // the run reader reads no paragraph fields
}

// --- overlay -------------------------------------------------------------

TEST(AnalyzerReaders, merge_format_overlays_and_merges_bundles) {
  FormatProperties base;
  base.bold = true;
  base.font_size_pt = 12.0;
  base.ppr_extra_xml = bundle("pPr", R"(<ns0:ind ns0:leftChars="200" />)");
  base.rpr_extra_xml = bundle("rPr", "<ns0:bCs />");
  FormatProperties extra;
  extra.bold = false;
  extra.jc = "center";
  extra.ppr_extra_xml = bundle("pPr", R"(<ns0:shd ns0:fill="FF0000" />)");

  FormatProperties& result = merge_format(base, extra);
  EXPECT_EQ(&result, &base);
  EXPECT_EQ(base.bold, false);
  EXPECT_EQ(base.font_size_pt, 12.0);
  EXPECT_EQ(base.jc, "center");
  EXPECT_EQ(base.ppr_extra_xml, bundle("pPr", R"(<ns0:shd ns0:fill="FF0000" /><ns0:ind ns0:leftChars="200" />)"));
  EXPECT_EQ(base.rpr_extra_xml, bundle("rPr", "<ns0:bCs />"));  // untouched by a paragraph bundle

  FormatProperties empty_base;
  merge_format(empty_base, extra);
  EXPECT_EQ(empty_base.ppr_extra_xml, extra.ppr_extra_xml);
  FormatProperties copy = base;
  merge_format(base, FormatProperties{});
  EXPECT_EQ(base, copy);

  // Every typed field is carried over, whatever its type.
  FormatProperties full;
  for (const models::FormatField& field : FormatProperties::fields()) {
    if (field.name == "ppr_extra_xml" || field.name == "rpr_extra_xml") continue;
    switch (field.type) {
      case models::FieldType::Text: full.set(field.name, models::FieldValue(std::string("v"))); break;
      case models::FieldType::Integer: full.set(field.name, models::FieldValue(std::int64_t{7})); break;
      case models::FieldType::Real: full.set(field.name, models::FieldValue(1.5)); break;
      case models::FieldType::Flag: full.set(field.name, models::FieldValue(false)); break;
    }
  }
  FormatProperties target;
  target.ppr_extra_xml = bundle("pPr", R"(<ns0:ind ns0:leftChars="200" />)");
  merge_format(target, full);
  for (const models::FormatField& field : FormatProperties::fields()) {
    if (field.name == "ppr_extra_xml") continue;
    EXPECT_EQ(target.get(field.name), full.get(field.name)) << field.name;
  }
  EXPECT_EQ(target.ppr_extra_xml, bundle("pPr", R"(<ns0:ind ns0:leftChars="200" />)"));
}

// --- styles and defaults ---------------------------------------------------

TEST(AnalyzerReaders, styles_and_doc_defaults) {
  const std::string xml = testing::styles_xml(
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体"/><w:sz w:val="21"/><w:b w:val="0"/></w:rPr></w:rPrDefault>)"
      R"(<w:pPrDefault><w:pPr><w:jc w:val="both"/></w:pPr></w:pPrDefault></w:docDefaults>)"
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:styleId="h1" w:default="on"><w:basedOn w:val="a"/><w:next w:val="a"/><w:hidden/>)"
      R"(<w:pPr><w:jc w:val="center"/></w:pPr><w:rPr><w:sz w:val="32"/></w:rPr></w:style>)"
      R"(<w:style w:type="character" w:styleId=""><w:name w:val="skipped"/></w:style>)"
      R"(<w:style w:type="character" w:styleId="a"><w:hidden w:val="0"/></w:style>)");
  auto styles = parse_styles(xml);
  ASSERT_EQ(styles.size(), 3u);
  EXPECT_EQ(styles[0].node_id, "style:a");
  EXPECT_EQ(styles[0].name, "Normal");
  EXPECT_TRUE(styles[0].is_default);
  EXPECT_TRUE(styles[0].style_format.empty());
  EXPECT_EQ(styles[1].style_type, "paragraph");
  EXPECT_EQ(styles[1].name, "h1");  // no w:name: named by its id
  EXPECT_EQ(styles[1].based_on, "a");
  EXPECT_EQ(styles[1].next, "a");
  EXPECT_TRUE(styles[1].hidden);
  EXPECT_FALSE(styles[1].is_default);  // "on" is not a default marker
  EXPECT_EQ(styles[1].style_format.jc, "center");
  EXPECT_EQ(styles[1].style_format.font_size_pt, 16.0);
  EXPECT_EQ(styles[2].style_type, "character");
  EXPECT_FALSE(styles[2].hidden);

  EXPECT_EQ(parse_doc_defaults(xml), OJson::parse(R"({"font_east_asia":"宋体","font_size_pt":10.5,"bold":false})"));
  EXPECT_EQ(parse_doc_defaults(testing::styles_xml("<w:docDefaults><w:pPrDefault/></w:docDefaults>")), OJson::object());
  EXPECT_EQ(parse_doc_defaults(testing::styles_xml(
                "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\"/><w:kern w:val=\"2\"/>"
                "</w:rPr></w:rPrDefault></w:docDefaults>"))
                .size(),
            1u);
  EXPECT_THROW((void)parse_styles(""), base::xml::ParseError);
}

// The outline level a paragraph style inherits and the caption style are
// found along basedOn; the default paragraph style stands in for a paragraph
// without a known style.
TEST(AnalyzerReaders, style_role_map_follows_the_chain) {
  const auto styles = parse_styles(testing::styles_xml(
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="n"><w:name w:val="Normal"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="base"><w:name w:val="章基"/><w:basedOn w:val="n"/>)"
      R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="chap"><w:name w:val="章"/><w:basedOn w:val="base"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="plain"><w:name w:val="章正文"/><w:basedOn w:val="chap"/>)"
      R"(<w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="cap"><w:name w:val="Caption"/><w:basedOn w:val="n"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="figcap"><w:name w:val="图标题"/><w:basedOn w:val="cap"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="loop1"><w:name w:val="x"/><w:basedOn w:val="loop2"/></w:style>)"
      R"(<w:style w:type="paragraph" w:styleId="loop2"><w:name w:val="y"/><w:basedOn w:val="loop1"/></w:style>)"
      R"(<w:style w:type="character" w:styleId="chr"><w:name w:val="caption"/><w:basedOn w:val="base"/></w:style>)"));
  const StyleRoleMap map = style_role_map(styles);
  struct Row {
    std::optional<std::string> id;
    std::optional<std::int64_t> outline;
    bool caption;
  };
  const std::vector<Row> rows = {
      {"base", 0, false},        {"chap", 0, false},   {"plain", 9, false},  // the nearest value wins
      {"cap", std::nullopt, true}, {"figcap", std::nullopt, true},
      {"loop1", std::nullopt, false},                                       // a cycle ends the chain
      {"chr", std::nullopt, false},                                         // not a paragraph style
      {"missing", std::nullopt, false}, {std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    const StyleRoleFacts facts = style_role_facts(map, row.id);
    EXPECT_EQ(facts.outline_lvl, row.outline) << row.id.value_or("(none)");
    EXPECT_EQ(facts.caption, row.caption) << row.id.value_or("(none)");
  }
  EXPECT_FALSE(map.contains("chr"));

  // A default paragraph style that carries an outline level passes it on to
  // paragraphs without a style; no default style gives empty facts.
  const auto with_outline_default = parse_styles(testing::styles_xml(
      R"(<w:style w:type="paragraph" w:default="1" w:styleId="n"><w:name w:val="Normal"/>)"
      R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"));
  EXPECT_EQ(style_role_facts(style_role_map(with_outline_default), std::nullopt).outline_lvl, 1);
  EXPECT_EQ(style_role_facts(style_role_map({}), "n").outline_lvl, std::nullopt);
}

// --- numbering -------------------------------------------------------------

TEST(AnalyzerReaders, numbering_definitions_share_abstract_levels) {
  const std::string xml = "<w:numbering xmlns:w=\"" + kW + "\">" +
                          R"(<w:abstractNum w:abstractNumId="3"><w:multiLevelType w:val="multilevel"/>)"
                          R"(<w:lvl w:ilvl="0"><w:start w:val="0"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/>)"
                          R"(<w:pStyle w:val="h1"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="420"/></w:pPr></w:lvl>)"
                          R"(<w:lvl w:ilvl="007"><w:numFmt/></w:lvl><w:lvl w:ilvl="x"/></w:abstractNum>)"
                          R"(<w:abstractNum w:abstractNumId="bad"><w:lvl/></w:abstractNum>)"
                          R"(<w:num w:numId="5"><w:abstractNumId w:val="3"/></w:num>)"
                          R"(<w:num w:numId="6"><w:abstractNumId w:val="3"/></w:num>)"
                          R"(<w:num w:numId="7"><w:abstractNumId w:val="9"/></w:num>)"
                          R"(<w:num w:numId="8"/><w:num w:numId="?"/>)"
                          R"(<w:num w:numId="9"><w:abstractNumId w:val="x"/></w:num></w:numbering>)";
  auto defs = parse_numbering(xml);
  ASSERT_EQ(defs.size(), 5u);  // the unreadable numId is left out
  EXPECT_EQ(defs[0].node_id, "list_definition:5");
  EXPECT_EQ(defs[0].abstract_num_id, 3);
  ASSERT_EQ(defs[0].levels.size(), 2u);  // the unreadable ilvl is left out
  EXPECT_TRUE(defs[0].multi_level);
  const auto& l0 = defs[0].levels[0];
  EXPECT_EQ(l0.node_id, "list_level:3:0");
  EXPECT_EQ(l0.start, 0);
  EXPECT_EQ(l0.num_fmt, "decimal");
  EXPECT_EQ(l0.lvl_text, "%1.");
  EXPECT_EQ(l0.style_link, "h1");
  EXPECT_EQ(l0.level_extra_xml,
            bundle("lvl", R"(<ns0:lvlJc ns0:val="left" /><ns0:pPr><ns0:ind ns0:left="420" /></ns0:pPr>)"));
  EXPECT_EQ(defs[0].levels[1].node_id, "list_level:3:7");
  EXPECT_EQ(defs[0].levels[1].num_fmt, std::nullopt);
  EXPECT_EQ(defs[1].levels, defs[0].levels);
  EXPECT_EQ(defs[2].abstract_num_id, 9);
  EXPECT_TRUE(defs[2].levels.empty());
  EXPECT_FALSE(defs[2].multi_level);
  EXPECT_EQ(defs[3].abstract_num_id, -1);
  EXPECT_EQ(defs[4].abstract_num_id, std::nullopt);  // unreadable binding: bound to nothing
  EXPECT_TRUE(defs[4].levels.empty());
}

// --- sections --------------------------------------------------------------

TEST(AnalyzerReaders, sectpr_fields_and_references) {
  Body b(R"(<w:sectPr><w:headerReference w:type="first" r:id="rId8"/><w:footerReference r:id="rId9"/>)"
         R"(<w:headerReference w:type="even"/><w:type w:val="oddPage"/>)"
         R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:bottom="x" w:gutter="0"/>)"
         R"(<w:cols w:num="0" w:equalWidth="off" w:sep="yes"><w:col w:w="100"/></w:cols>)"
         R"(<w:pgNumType w:fmt="upperRoman"/><w:docGrid w:linePitch="312"/></w:sectPr>)");
  RelMap rels{{"rId8", "header1.xml"}, {"rId9", "/word/footer2.xml"}};
  auto s = parse_sectpr(b.first("sectPr"), 4, &rels);
  EXPECT_EQ(s.node_id, "section:4");
  EXPECT_EQ(s.index, 4);
  EXPECT_EQ(s.break_type, "oddPage");
  EXPECT_EQ(s.page_size, OJson::parse(R"({"w":11906,"h":16838})"));
  EXPECT_EQ(s.margins, OJson::parse(R"({"top":1440,"gutter":0})"));
  EXPECT_EQ(s.columns->dump(),
            R"({"num":1,"space":null,"equal_width":false,"separator":false,"widths":[{"w":100,"space":null}]})");
  EXPECT_EQ(s.pg_num_type, OJson::parse(R"({"fmt":"upperRoman"})"));
  ASSERT_EQ(s.header_footers.size(), 3u);
  EXPECT_EQ(s.header_footers[0].dump(), R"({"kind":"header","ref_type":"first","rel_id":"rId8","part":"word/header1.xml"})");
  EXPECT_EQ(s.header_footers[1].dump(), R"({"kind":"footer","ref_type":"default","rel_id":"rId9","part":"word/footer2.xml"})");
  EXPECT_EQ(s.header_footers[2].dump(), R"({"kind":"header","ref_type":"even","rel_id":null,"part":null})");
  EXPECT_EQ(s.section_extra_xml,
            bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11906" /><ns0:docGrid ns0:linePitch="312" />)"));

  Body empty("<w:sectPr/>");
  auto e = parse_sectpr(empty.first("sectPr"), 0);
  EXPECT_EQ(e.page_size, std::nullopt);
  EXPECT_EQ(e.columns, std::nullopt);
  EXPECT_TRUE(e.header_footers.empty());
  EXPECT_EQ(e.section_extra_xml, std::nullopt);
}

TEST(AnalyzerReaders, resolve_rel_target_cases) {
  RelMap rels{{"a", "header1.xml"}, {"b", "/word/header1.xml"}, {"c", "word/footer2.xml"}, {"d", ""},
              {"e", "../media/x.xml"}};
  const std::pair<std::optional<std::string>, std::optional<std::string>> rows[] = {
      {"a", "word/header1.xml"}, {"b", "word/header1.xml"}, {"c", "word/footer2.xml"},
      {"d", std::nullopt},       {"e", "word/../media/x.xml"}, {"zz", std::nullopt},
      {std::nullopt, std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [rid, expected] : rows) EXPECT_EQ(resolve_rel_target(&rels, rid), expected) << rid.value_or("<absent>");
  RelMap none;
  EXPECT_EQ(resolve_rel_target(&none, "a"), std::nullopt);
  EXPECT_EQ(resolve_rel_target(nullptr, "a"), std::nullopt);
}

// --- drawings --------------------------------------------------------------

std::string drawing(const std::string& container, const std::string& extent = R"(cx="5400000" cy="3600000")",
                    const std::string& doc_pr = R"(<wp:docPr id="3" name="Picture 3"/>)",
                    const std::string& blip = R"(<a:blip r:embed="rId9"/>)") {
  return "<w:p><w:r><w:drawing><wp:" + container + "><wp:extent " + extent + "/>" + doc_pr +
         "<a:graphic><a:graphicData><pic:pic><pic:blipFill>" + blip +
         "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:" + container + "></w:drawing></w:r></w:p>";
}

TEST(AnalyzerReaders, drawing_records) {
  Body inl(drawing("inline"));
  EXPECT_EQ(parse_drawing(inl.first("drawing"))->dump(),
            R"({"wrap":"inline","extent":{"cx":5400000,"cy":3600000},"docpr_id":"3","name":"Picture 3","embed":"rId9"})");
  Body anchor(drawing("anchor"));
  EXPECT_EQ((*parse_drawing(anchor.first("drawing")))["wrap"], "float");

  Body odd(drawing("inline", R"(cx="12.5" cy="7")", "<wp:docPr/>", R"(<a:blip r:link="rId2"/>)"));
  EXPECT_EQ(parse_drawing(odd.first("drawing"))->dump(),
            R"({"wrap":"inline","extent":{"cx":null,"cy":7},"docpr_id":null,"name":null,"embed":null})");
  Body shape(drawing("anchor", "", "", ""));
  auto record = *parse_drawing(shape.first("drawing"));
  EXPECT_FALSE(record.contains("docpr_id"));
  EXPECT_FALSE(record.contains("embed"));

  Body nothing("<w:p><w:r><w:drawing><w:foo/></w:drawing></w:r></w:p>");
  EXPECT_EQ(parse_drawing(nothing.first("drawing")), std::nullopt);

  // An inline picture inside a floating text box wins over the outer anchor.
  Body nested(R"(<w:p><w:r><w:drawing><wp:anchor><wp:docPr id="1" name="Box"/><a:graphic><w:txbxContent>)" +
              drawing("inline") + "</w:txbxContent></a:graphic></wp:anchor></w:drawing></w:r></w:p>");
  auto outer = *parse_drawing(nested.first("drawing"));
  EXPECT_EQ(outer["wrap"], "inline");
  EXPECT_EQ(outer["name"], "Picture 3");
}

// --- tables ----------------------------------------------------------------

std::string cell(const std::string& text, const std::string& tcpr = "") {
  return "<w:tc>" + (tcpr.empty() ? "" : "<w:tcPr>" + tcpr + "</w:tcPr>") + "<w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:tc>";
}

TEST(AnalyzerReaders, table_structure) {
  Body b(R"(<w:tbl><w:tblPr><w:tblStyle w:val="a"/><w:jc w:val="center"/><w:tblLayout w:type="fixed"/></w:tblPr>)"
         R"(<w:tblGrid><w:gridCol w:w="2880"/><w:gridCol w:w="1.5"/><w:gridCol/></w:tblGrid>)"
         R"(<w:tr><w:trPr><w:tblHeader/></w:trPr>)" +
         cell("A") + cell("B", R"(<w:vMerge w:val="restart"/>)") + cell("C") +
         R"(</w:tr><w:tr><w:trPr><w:tblHeader w:val="0"/></w:trPr>)" + cell("D") + cell("", "<w:vMerge/>") +
         cell("E") + "</w:tr><w:tr><w:trPr><w:tblHeader w:val=\"true\"/></w:trPr>" + cell("F") + "</w:tr></w:tbl>");
  auto t = parse_table(b.first("tbl"), 0);
  EXPECT_EQ(t.index, 0);
  EXPECT_EQ(t.row_count, 3);
  EXPECT_EQ(t.grid_widths, std::vector<std::int64_t>{2880});
  EXPECT_EQ(t.col_count, 1);
  EXPECT_EQ(t.alignment, "center");
  EXPECT_EQ(t.layout, "fixed");
  EXPECT_EQ(t.tblpr_extra_xml, bundle("tblPr", R"(<ns0:tblLayout ns0:type="fixed" />)"));
  // w:val="0" switches the header repeat off: that row is no header row.
  EXPECT_EQ(t.header_rows, (std::vector<std::int64_t>{0, 2}));
  ASSERT_EQ(t.merged_cells.size(), 2u);
  EXPECT_EQ(t.merged_cells[0].dump(), R"({"row":0,"col":1,"type":"restart"})");
  EXPECT_EQ(t.merged_cells[1].dump(), R"({"row":1,"col":1,"type":"continue"})");
  EXPECT_EQ(t.content_hash, selectors::stable_hash("ABCDEF", 16));
  EXPECT_EQ(t.node_id, selectors::build_node_id(DOCUMENT_PART, "table", "table", selectors::stable_hash("tbl:0", 16),
                                                std::nullopt));
  EXPECT_TRUE(t.node_id.starts_with("table:table:"));

  Body bare("<w:tbl><w:tr>" + cell("x") + cell("y") + "</w:tr><w:tr>" + cell("1") + cell("2") + cell("3") + cell("4") +
            "</w:tr><w:tr/></w:tbl>");
  auto u = parse_table(bare.first("tbl"), 7);
  EXPECT_EQ(u.col_count, 4);
  EXPECT_EQ(u.alignment, std::nullopt);
  EXPECT_EQ(u.tblpr_extra_xml, std::nullopt);
  EXPECT_TRUE(u.header_rows.empty());
  Body empty("<w:tbl/>");
  auto e = parse_table(empty.first("tbl"), 7);
  EXPECT_EQ(e.col_count, 0);
  EXPECT_EQ(e.node_id, u.node_id);  // the id follows the index alone
  EXPECT_EQ(e.content_hash, selectors::stable_hash("", 16));
}

// --- complex fields ----------------------------------------------------------

std::string fld(const std::string& type) { return R"(<w:fldChar w:fldCharType=")" + type + R"("/>)"; }
std::string instr(const std::string& text) { return R"(<w:instrText xml:space="preserve">)" + text + "</w:instrText>"; }
std::string t(const std::string& text) { return R"(<w:t xml:space="preserve">)" + text + "</w:t>"; }
std::string run(const std::string& inner) { return "<w:r>" + inner + "</w:r>"; }
std::string p(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }

std::vector<models::FieldNode> track(const std::string& body_xml) {
  Body b(body_xml);
  FieldTracker tracker;
  for (Element para : b.paragraphs()) tracker.feed_paragraph(para);
  return tracker.finish();
}

TEST(AnalyzerReaders, field_type_from_instr_cases) {
  using Result = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(field_type_from_instr(""), Result("UNKNOWN", {}));
  EXPECT_EQ(field_type_from_instr(" \u3000 "), Result("UNKNOWN", {}));
  EXPECT_EQ(field_type_from_instr("page \\* MERGEFORMAT"), Result("PAGE", {"\\*", "MERGEFORMAT"}));
  EXPECT_EQ(field_type_from_instr("ref _Ref1 \\h"), Result("REF", {"_Ref1", "\\h"}));
  EXPECT_EQ(field_type_from_instr("HYPERLINK \"a b\""), Result("HYPERLINK", {"\"a", "b\""}));
}

// Word's caption feature writes SEQ fields split over runs, after a STYLEREF
// chapter number, as simple fields, or in the text box that holds a caption.
TEST(AnalyzerReaders, seq_field_identifier_cases) {
  struct Row {
    const char* name;
    std::string para;
    std::optional<std::string> expected;
  };
  const std::string styleref = run(fld("begin")) + run(instr(" STYLEREF 1 \\s ")) + run(fld("separate")) +
                               run(t("二")) + run(fld("end"));
  const std::vector<Row> rows = {
      {"none", p(run(t("图 1 结构"))), std::nullopt},
      {"split over runs after a chapter number",
       p(run(t("图 ")) + styleref + run(t("-")) + run(fld("begin")) + run(instr(" SE")) + run(instr("Q 图")) +
         run(instr(" \\* ARABIC \\s 1 ")) + run(fld("separate")) + run(t("1")) + run(fld("end"))),
       "图"},
      {"simple field", p(R"(<w:fldSimple w:instr=" SEQ Table \* ARABIC ">)" + run(t("1")) + "</w:fldSimple>"),
       "Table"},
      {"no identifier", p(run(fld("begin") + instr("SEQ") + fld("end"))), ""},
      {"result text is no instruction", p(run(fld("begin") + instr("REF x") + fld("separate") + t("SEQ 图") + fld("end"))),
       std::nullopt},
      {"in a text box",
       p(run("<w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
             p(run(fld("begin") + instr(" SEQ Figure ") + fld("end"))) +
             "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>")),
       "Figure"},
      {"only in a fallback copy",
       p(run("<mc:AlternateContent><mc:Choice Requires=\"wps\"/><mc:Fallback>" +
             p(run(fld("begin") + instr(" SEQ Figure ") + fld("end"))) + "</mc:Fallback></mc:AlternateContent>")),
       std::nullopt},
  };
  for (const Row& row : rows) {
    Body b(row.para);
    EXPECT_EQ(seq_field_identifier(b.paragraphs().front()), row.expected) << row.name;
  }
  EXPECT_EQ(seq_field_identifier(Element()), std::nullopt);
}

// A run holding a whole field (as the engine's cross-reference writers
// produce) must be followed child by child.
TEST(AnalyzerReaders, field_tracker_whole_field_in_one_run) {
  const std::string whole = run(fld("begin") + instr(" REF _Ref1 \\h ") + fld("separate") + t("图 1") + fld("end"));
  auto fields = track(p(whole) + p(run(fld("begin") + instr("PAGE") + fld("separate") + t("3") + fld("end"))));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].node_id, "field:0:0");
  EXPECT_EQ(fields[0].field_type, "REF");
  EXPECT_EQ(fields[0].targets, (std::vector<std::string>{"_Ref1", "\\h"}));
  EXPECT_EQ(fields[0].instruction, "REF _Ref1 \\h");
  EXPECT_EQ(fields[0].result, "图 1");
  EXPECT_TRUE(fields[0].complete);
  EXPECT_EQ(fields[1].node_id, "field:1:0");

  // The same field over five runs and two paragraphs gives the same record.
  auto spread = track(p(run(fld("begin")) + run(instr(" REF _Ref1 \\h ")) + run(fld("separate"))) +
                      p(run(t("图 1")) + run(fld("end"))));
  ASSERT_EQ(spread.size(), 1u);
  EXPECT_EQ(spread[0], fields[0]);
}

TEST(AnalyzerReaders, field_tracker_instruction_and_result_pieces) {
  auto fields = track(p(run(fld("begin")) + run(instr("PAGEREF _Toc1 ")) + run(instr("\\h ")) + run(t("stale")) +
                        run(fld("separate")) + run(t("1") + "<w:tab/><w:br/>" + t("2")) + run(fld("end")) +
                        run(fld("begin") + instr("SEQ") + "<w:delInstrText>X</w:delInstrText>" + fld("end"))));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].instruction, "PAGEREF _Toc1  \\h");
  EXPECT_EQ(fields[0].field_type, "PAGEREF");
  EXPECT_EQ(fields[0].result, "1\t2");  // text before the separate is dropped
  EXPECT_EQ(fields[1].instruction, "SEQ");
  EXPECT_EQ(fields[1].result, "");  // no separate: empty result, still complete
  EXPECT_TRUE(fields[1].complete);

  // Ends, separates and text outside any field change nothing.
  EXPECT_TRUE(track(p(run(fld("end") + fld("separate") + instr("X") + t("y")))).empty());
}

TEST(AnalyzerReaders, field_tracker_nested_and_unterminated) {
  auto nested = track(p(run(fld("begin") + instr("IF ")) + run(fld("begin") + instr("PAGE") + fld("separate") + t("9") +
                                                                fld("end")) +
                        run(instr(" = 1") + fld("separate") + t("yes") + fld("end")) +
                        run(fld("begin") + instr("NUMPAGES") + fld("end"))));
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0].node_id, "field:0:1");  // the inner field ends first
  EXPECT_EQ(nested[0].result, "9");
  EXPECT_EQ(nested[1].node_id, "field:0:0");
  EXPECT_EQ(nested[1].instruction, "IF   = 1");  // pieces joined with one space
  EXPECT_EQ(nested[1].result, "yes");
  EXPECT_EQ(nested[2].node_id, "field:2:0");

  Body b(p(run(fld("begin") + instr("TOC \\o")) + run(fld("separate"))) +
         p(run(fld("begin") + instr("PAGEREF _Toc2")) + run(fld("separate") + t("1") + fld("end"))) +
         p(run(fld("begin") + instr("HYPERLINK x"))));
  FieldTracker tracker;
  for (Element para : b.paragraphs()) tracker.feed_paragraph(para);
  EXPECT_EQ(tracker.open_count(), 2u);
  auto& fields = tracker.finish();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].field_type, "PAGEREF");
  EXPECT_TRUE(fields[0].complete);
  // Unterminated fields come last, outermost first, typed but without result.
  EXPECT_EQ(fields[1].node_id, "field:0:0");
  EXPECT_EQ(fields[1].field_type, "TOC");
  EXPECT_EQ(fields[1].targets, std::vector<std::string>{"\\o"});
  EXPECT_EQ(fields[1].result, std::nullopt);
  EXPECT_FALSE(fields[1].complete);
  EXPECT_EQ(fields[2].node_id, "field:1:1");
  EXPECT_EQ(&tracker.finish(), &fields);
  EXPECT_EQ(tracker.finish().size(), 3u);
}

// A field whose markers sit partly inside a hyperlink or a tracked insertion
// stays balanced, so it cannot close some other field in its place.
TEST(AnalyzerReaders, field_tracker_follows_runs_in_hyperlinks_and_insertions) {
  auto fields = track(p(run(fld("begin") + instr("REF _Ref2 \\h")) + run(fld("separate")) +
                        R"(<w:hyperlink w:anchor="_Ref2">)" + run(t("表 2")) + run(fld("end")) + "</w:hyperlink>" +
                        R"(<w:ins w:id="1">)" + run(fld("begin") + instr("PAGE")) + "</w:ins>" +
                        run(fld("separate") + t("4")) + R"(<w:ins w:id="2">)" + run(fld("end")) + "</w:ins>"));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].field_type, "REF");
  EXPECT_EQ(fields[0].result, "表 2");
  EXPECT_EQ(fields[1].field_type, "PAGE");
  EXPECT_EQ(fields[1].result, "4");
  EXPECT_TRUE(fields[1].complete);
}

// --- table-of-contents regions -------------------------------------------

struct TocResult {
  std::vector<std::size_t> entries;
  std::set<std::size_t> anchors;
};

TocResult toc(const std::string& body_xml) {
  Body b(body_xml);
  TocTracker tracker;
  auto paragraphs = b.paragraphs();
  for (std::size_t i = 0; i < paragraphs.size(); ++i) tracker.feed_paragraph(paragraphs[i], i);
  tracker.finish();
  return {tracker.toc_entry_indexes(), tracker.pageref_toc_paras()};
}

// One contents line as Word writes it: a hyperlink holding the text and a
// whole PAGEREF field, here each field in a single run.
std::string toc_line(const std::string& text, const std::string& bookmark) {
  return R"(<w:hyperlink w:anchor=")" + bookmark + R"(">)" + run(t(text)) +
         run(fld("begin") + instr(" PAGEREF " + bookmark + " \\h ") + fld("separate") + t("1") + fld("end")) +
         "</w:hyperlink>";
}

TEST(AnalyzerReaders, toc_region_ends_at_its_own_field_end) {
  const std::string body = p(run(t("目录"))) +                                                              // 0
                           p(run(fld("begin") + instr(" toc \\o \"1-3\" \\h ") + fld("separate")) +          // 1
                             toc_line("第一章 绪论", "_Toc100")) +
                           p(toc_line("第二章 方法", "_Toc101")) +                                            // 2
                           p(toc_line("第三章 结论", "_Toc102") + run(fld("end"))) +                          // 3
                           p(run(t("第一章 绪论"))) +                                                         // 4
                           p(run(fld("begin") + instr("PAGE") + fld("separate") + t("2") + fld("end")));      // 5
  auto result = toc(body);
  EXPECT_EQ(result.entries, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(result.anchors, (std::set<std::size_t>{1, 2, 3}));
}

TEST(AnalyzerReaders, toc_region_cases) {
  // A contents field that never ends marks nothing rather than the rest of
  // the document.
  EXPECT_TRUE(toc(p(run(fld("begin") + instr("TOC \\o") + fld("separate")) + run(t("a"))) + p(run(t("b")))).entries.empty());
  // A whole contents field in one paragraph marks that paragraph.
  EXPECT_EQ(toc(p(run(t("x"))) + p(run(fld("begin") + instr("TOC") + fld("separate") + t("entry") + fld("end"))) +
                p(run(t("after"))))
                .entries,
            std::vector<std::size_t>{1});
  // TOCX, a TOC instruction naming PAGEREF, and fields before the separate
  // open no region.
  EXPECT_TRUE(toc(p(run(fld("begin") + instr("TOCX") + fld("separate"))) + p(run(fld("end")))).entries.empty());
  EXPECT_TRUE(toc(p(run(fld("begin") + instr("TOC PAGEREF") + fld("separate"))) + p(run(fld("end")))).entries.empty());
  // Word joins instrText pieces without separators, so "TO" + "C \o" is a TOC.
  EXPECT_EQ(toc(p(run(fld("begin") + instr("TO")) + run(instr("C \\o")) + run(fld("separate"))) + p(run(fld("end"))))
                .entries,
            (std::vector<std::size_t>{0, 1}));
  // A nested field left open inside the contents keeps the region open until
  // the body ends, so nothing is marked.
  EXPECT_TRUE(toc(p(run(fld("begin") + instr("TOC") + fld("separate"))) + p(run(fld("begin") + instr("PAGEREF _Toc1"))) +
                  p(run(fld("end"))) + p(run(t("body"))))
                  .entries.empty());
  // A simple field anchors outside any complex field; it never opens a region.
  auto simple = toc(p(R"(<w:fldSimple w:instr=" PAGEREF _Toc5 \h "><w:r><w:t>3</w:t></w:r></w:fldSimple>)") +
                    p(R"(<w:fldSimple w:instr="TOC \o"><w:r><w:t>x</w:t></w:r></w:fldSimple>)") + p(run(t("y"))));
  EXPECT_EQ(simple.anchors, std::set<std::size_t>{0});
  EXPECT_TRUE(simple.entries.empty());
}

// An instruction cut into tens of thousands of instrText pieces, and a deep
// stack of contents fields, once took the tracker quadratic time (minutes for
// a few megabytes). They are still read the same way.
TEST(AnalyzerReaders, toc_tracker_many_instruction_pieces_and_deep_nesting) {
  std::string pieces;
  for (int i = 0; i < 30000; ++i) pieces += run(instr(i == 0 ? "TOC \\o \"1-3\" " : "\\h "));
  auto split = toc(p(run(fld("begin")) + pieces + run(fld("separate"))) + p(run(t("entry"))) + p(run(fld("end"))) +
                   p(run(t("after"))));
  EXPECT_EQ(split.entries, (std::vector<std::size_t>{0, 1, 2}));

  std::string anchor = run(fld("begin")) + run(instr("PAGEREF")) + run(instr(" _Toc7")) + run(instr(" \\h"));
  for (int i = 0; i < 30000; ++i) anchor += run(instr(" "));
  EXPECT_EQ(toc(p(anchor + run(fld("end")))).anchors, std::set<std::size_t>{0});

  std::string nested;
  for (int i = 0; i < 20000; ++i) nested += run(fld("begin") + instr("TOC") + fld("separate"));
  std::string ends;
  for (int i = 0; i < 20000; ++i) ends += run(fld("end"));
  EXPECT_EQ(toc(p(nested) + p(run(t("entry"))) + p(ends) + p(run(t("after")))).entries,
            (std::vector<std::size_t>{0, 1, 2}));
}

TEST(AnalyzerReaders, toc_instruction_predicates) {
  EXPECT_TRUE(is_toc_instruction(" toc \\o \"1-3\" "));
  EXPECT_TRUE(is_toc_instruction("TOC"));
  EXPECT_FALSE(is_toc_instruction("TOCX"));
  EXPECT_FALSE(is_toc_instruction("TOC \\h PAGEREF"));
  EXPECT_TRUE(is_toc_anchor_instruction(" PAGEREF _Toc123 \\h "));
  EXPECT_TRUE(is_toc_anchor_instruction("hyperlink \\l \"_toc9\""));
  EXPECT_FALSE(is_toc_anchor_instruction("PAGEREF _Ref1"));
  EXPECT_FALSE(is_toc_anchor_instruction("REF _Toc1"));
}

// --- real documents --------------------------------------------------------

// Every reader over every body of the sample corpus: each document is read or
// refused with a typed package or XML error, never a crash.
// Every reader over every sample document: typed errors only, and each
// gives what its contract says: one style record per identified w:style, no
// list definition beyond the w:num elements, a table record per body table
// with its own rows and index, one field record per field begin mark fed
// (closed or open), and contents entries in ascending order among the body
// paragraphs.
TEST(AnalyzerReaders, corpus_documents_read_to_their_contracts) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "sample corpus not present";
  std::size_t documents = 0;
  for (const auto& path : docs) {
    SCOPED_TRACE(path.string());
    try {
      const auto archive = base::zip::Archive::open(path);
      if (auto styles = archive.read("word/styles.xml")) {
        const std::string text = base::text::decode_utf8_lossy(*styles);
        const auto records = parse_styles(text);
        (void)parse_doc_defaults(text);
        std::vector<std::string> ids;
        const auto styles_doc = base::xml::Document::parse(text);
        for (Element style : styles_doc.root().children(W, "style")) {
          const auto id = style.get(W, "styleId");
          if (id && !id->empty()) ids.push_back(*id);
        }
        ASSERT_EQ(records.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(records[i].node_id, "style:" + ids[i]);
      }
      if (auto numbering = archive.read("word/numbering.xml")) {
        const std::string text = base::text::decode_utf8_lossy(*numbering);
        const auto numbering_doc = base::xml::Document::parse(text);
        EXPECT_LE(parse_numbering(text).size(), numbering_doc.root().children(W, "num").size());
      }
      auto main = archive.read("word/document.xml");
      if (!main) continue;
      const auto doc = base::xml::Document::parse(base::text::decode_utf8_lossy(*main));
      const Element body = doc.root().child(W, "body");
      if (!body) continue;
      FieldTracker fields;
      TocTracker toc;
      std::size_t paragraph_index = 0;
      std::size_t begin_marks = 0;
      std::int64_t table_index = 0;
      for (Element child : body.children()) {
        if (child.is(W, "p")) {
          (void)parse_ppr_format(child.child(W, "pPr"));
          for (Element r : paragraph_runs(child)) {
            (void)parse_rpr_format(r.child(W, "rPr"));
            for (Element mark : r.children(W, "fldChar")) begin_marks += mark.get(W, "fldCharType") == "begin";
          }
          for (Element d : child.descendants(W, "drawing")) (void)parse_drawing(d);
          fields.feed_paragraph(child);
          toc.feed_paragraph(child, paragraph_index++);
        } else if (child.is(W, "tbl")) {
          const models::TableNode table = parse_table(child, table_index);
          EXPECT_EQ(table.index, table_index);
          EXPECT_EQ(table.row_count, static_cast<std::int64_t>(child.children(W, "tr").size()));
          ++table_index;
        }
      }
      RelMap rels{{"rId1", "header1.xml"}};
      for (Element sect : body.descendants(W, "sectPr")) (void)parse_sectpr(sect, 0, &rels);
      EXPECT_EQ(fields.finish().size(), begin_marks);
      toc.finish();
      const auto& entries = toc.toc_entry_indexes();
      EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
      if (!entries.empty()) { EXPECT_LT(entries.back(), paragraph_index); }
      ++documents;
    } catch (const base::zip::ZipError&) {
    } catch (const base::xml::ParseError&) {
    }
  }
  EXPECT_GT(documents, 250u);
}

}  // namespace
}  // namespace vornel::ir::analyzer
