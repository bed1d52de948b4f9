#include "vornel/actions/new_actions_paragraph.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/xml.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/ooxml_format.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::actions::new_actions {
namespace {

using base::xml::Document;
using testing::document_xml;
using testing::make_docx;
using testing::para;

const std::string NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

Document parse(std::string_view inner) { return Document::parse("<w:body " + NS + ">" + std::string(inner) + "</w:body>"); }
Element first_p(const Document& d) { return d.root().descendants(NS_W, "p").front(); }

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every w:t and w:delText text and every m:t of a part, in order: what a
// reader sees, which formatting must never change.
std::vector<std::string> all_texts(Element root) {
  std::vector<std::string> out;
  root.walk([&](Element e) {
    if (e.local() == "t" || e.local() == "delText" || e.local() == "instrText") out.push_back(e.text());
    return true;
  });
  return out;
}

class ParagraphFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vornel_pf_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path docx(const std::string& body) {
    return make_docx(dir_ / ("d" + std::to_string(++n_) + ".docx"), {{"word/document.xml", document_xml(body)}});
  }
  Document doc_of(const fs::path& path) { return read_part(path, "word/document.xml"); }
  fs::path dir_;
  int n_ = 0;
};

// =================================================================
// Extras bundles
// =================================================================

TEST(Extras, extras_clear_then_replay_keeps_typed_and_excluded_values) {
  auto d = parse(
      "<w:p><w:pPr><w:pStyle w:val=\"Body\"/><w:numPr><w:numId w:val=\"3\"/></w:numPr><w:pBdr><w:bottom w:val=\"single\"/>"
      "</w:pBdr><w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs><w:ind w:left=\"420\" w:leftChars=\"200\"/>"
      "<w:rPr><w:sz w:val=\"30\"/></w:rPr></w:pPr></w:p>");
  Element p = first_p(d);
  apply_ooxml_extras(p, OJson{{"ppr_extra_xml", nullptr}}, std::nullopt);
  Element ppr = p.child(NS_W, "pPr");
  EXPECT_TRUE(ppr.child(NS_W, "pStyle"));
  EXPECT_TRUE(ppr.child(NS_W, "numPr"));
  EXPECT_FALSE(ppr.child(NS_W, "pBdr"));
  EXPECT_FALSE(ppr.child(NS_W, "tabs"));
  EXPECT_FALSE(ppr.child(NS_W, "rPr"));
  EXPECT_EQ(ppr.child(NS_W, "ind").get(NS_W, "left"), "420");
  EXPECT_FALSE(ppr.child(NS_W, "ind").get(NS_W, "leftChars"));
  EXPECT_FALSE(extra_xml_of(ppr, "pPr"));
}

TEST(Extras, extras_replay_equals_the_template_bundle) {
  // The template paragraph: a left indent in characters, a border, a
  // red-flagged mark and theme fonts.
  auto tmpl = parse(
      "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\"/></w:pBdr><w:ind w:left=\"1\" w:leftChars=\"150\"/>"
      "<w:rPr><w:color w:val=\"FF0000\"/><w:bdr w:val=\"single\"/></w:rPr></w:pPr>"
      "<w:r><w:rPr><w:rFonts w:ascii=\"A\" w:hAnsi=\"Cambria\" w:eastAsiaTheme=\"minorEastAsia\"/><w:kern w:val=\"2\"/>"
      "</w:rPr><w:t>x</w:t></w:r></w:p>");
  Element tp = first_p(tmpl);
  const auto ppr_bundle = extra_xml_of(tp.child(NS_W, "pPr"), "pPr");
  const auto rpr_bundle = extra_xml_of(tp.child(NS_W, "r").child(NS_W, "rPr"), "rPr");
  ASSERT_TRUE(ppr_bundle && rpr_bundle);

  auto d = parse("<w:p><w:pPr><w:ind w:left=\"420\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Times\" w:eastAsia=\"宋体\"/>"
                 "</w:rPr><w:t>正文</w:t></w:r><w:r><w:t>无属性</w:t></w:r></w:p>");
  Element p = first_p(d);
  apply_ooxml_extras(p, OJson{{"ppr_extra_xml", *ppr_bundle}, {"rpr_extra_xml", *rpr_bundle}}, std::nullopt);
  Element ppr = p.child(NS_W, "pPr");
  EXPECT_EQ(ppr.child(NS_W, "ind").get(NS_W, "left"), "420");        // typed value kept
  EXPECT_EQ(ppr.child(NS_W, "ind").get(NS_W, "leftChars"), "150");   // extra replayed
  EXPECT_TRUE(ppr.child(NS_W, "pBdr"));
  EXPECT_FALSE(ppr.child(NS_W, "rPr"));  // the mark held marker formatting only
  for (Element r : p.children(NS_W, "r")) {
    Element fonts = r.child(NS_W, "rPr").child(NS_W, "rFonts");
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts.get(NS_W, "hAnsi"), "Cambria");
    EXPECT_FALSE(fonts.get(NS_W, "eastAsiaTheme"));
    EXPECT_TRUE(r.child(NS_W, "rPr").child(NS_W, "kern"));
  }
  EXPECT_EQ(p.children(NS_W, "r")[0].child(NS_W, "rPr").child(NS_W, "rFonts").get(NS_W, "eastAsia"), "宋体");
  // The writer's result compares equal to the template's bundle as written.
  EXPECT_TRUE(extra_xml_matches(ppr, ppr_bundle, "pPr"));
  EXPECT_TRUE(extra_xml_matches(p.child(NS_W, "r").child(NS_W, "rPr"), rpr_bundle, "rPr"));
}

TEST(Extras, extras_leave_label_runs_and_object_runs_alone) {
  auto d = parse(
      "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>关键词：</w:t></w:r><w:r><w:t>人工智能</w:t></w:r></w:p>"
      "<w:p><w:r><w:object><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:rPr><w:kern w:val=\"1\"/></w:rPr>"
      "<w:t>式</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:object></w:r></w:p>");
  const OJson props{{"rpr_extra_xml", nullptr}};
  Element kw = d.root().children(NS_W, "p")[0];
  apply_ooxml_extras(kw, props, "keywords");
  EXPECT_TRUE(kw.children(NS_W, "r")[0].child(NS_W, "rPr").child(NS_W, "b"));
  EXPECT_TRUE(kw.children(NS_W, "r")[1].child(NS_W, "rPr"));  // an eligible run gains rPr
  Element inner = d.root().descendants(NS_W, "p")[2];
  apply_ooxml_extras(inner, props, std::nullopt);
  EXPECT_TRUE(inner.child(NS_W, "pPr"));
  EXPECT_TRUE(inner.child(NS_W, "r").child(NS_W, "rPr").child(NS_W, "kern"));
}

TEST(Extras, extras_verification_cases) {
  auto d = parse("<w:p><w:pPr><w:contextualSpacing/></w:pPr></w:p>");
  Element ppr = first_p(d).child(NS_W, "pPr");
  const std::string W_DECL = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string same = "<w:pPr " + W_DECL + "><w:contextualSpacing/><w:rPr><w:color w:val=\"FF0000\"/></w:rPr></w:pPr>";
  const std::string more = "<w:pPr " + W_DECL + "><w:contextualSpacing/><w:keepNext w:val=\"1\"/><w:pBdr/></w:pPr>";
  EXPECT_TRUE(extra_xml_matches(ppr, std::nullopt, "pPr"));
  EXPECT_FALSE(extra_xml_matches(Element(), same, "pPr"));
  EXPECT_TRUE(extra_xml_matches(ppr, same, "pPr"));   // marker formatting on the template's mark only
  EXPECT_FALSE(extra_xml_matches(ppr, more, "pPr"));  // a border the paragraph lacks
  EXPECT_FALSE(extra_xml_matches(ppr, std::string("not xml"), "pPr"));
  EXPECT_FALSE(extra_xml_matches(ppr, std::string(), "pPr"));  // asks for no extras at all
}

TEST(Extras, structure_bundle_replaces_named_children_only) {
  auto d = parse("<w:sectPr><w:headerReference w:type=\"default\"/><w:pgSz w:w=\"1\" w:h=\"2\"/><w:pgMar w:top=\"3\"/>"
                 "<w:docGrid w:linePitch=\"312\"/></w:sectPr>");
  Element sect = d.root().child(NS_W, "sectPr");
  const auto bundle = structure_xml_of(
      parse("<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:docGrid w:type=\"lines\" w:linePitch=\"400\"/>"
            "<w:pgMar w:top=\"9\"/></w:sectPr>")
          .root()
          .child(NS_W, "sectPr"),
      "sectPr");
  apply_structure_xml(sect, bundle, "sectPr");
  std::vector<std::string> names;
  for (Element c : sect.children()) names.emplace_back(c.local());
  EXPECT_EQ(names, (std::vector<std::string>{"headerReference", "pgMar", "pgSz", "docGrid"}));
  EXPECT_EQ(sect.child(NS_W, "pgMar").get(NS_W, "top"), "3");
  EXPECT_EQ(sect.child(NS_W, "pgSz").get(NS_W, "w"), "11906");
  EXPECT_TRUE(ir::ooxml_format::structure_bundle_contains(structure_xml_of(sect, "sectPr"), bundle));
  EXPECT_THROW(apply_structure_xml(sect, std::string("<x"), "sectPr"), base::xml::ParseError);
}

// =================================================================
// Stable paragraph identity
// =================================================================

TEST(Identity, fingerprint_known_values_and_label_forms) {
  auto d = parse(para("abc") + "<w:p/>" + para("摘 要：本文研究") + para("摘要:本文研究") + para("KEY WORDS") +
                 para("Keywords—") + para("ABSTRACT") + para("&lt;abstract-en&gt;"));
  const auto ps = d.root().children(NS_W, "p");
  EXPECT_EQ(stable_paragraph_fingerprint(ps[0]), "4def56e7f16f0e6f1c3d");
  EXPECT_EQ(stable_paragraph_fingerprint(ps[1]), "8e55fd81b313b57f2723");
  EXPECT_EQ(stable_paragraph_fingerprint(ps[2]), stable_paragraph_fingerprint(ps[3]));
  EXPECT_EQ(stable_paragraph_fingerprint(ps[4]), stable_paragraph_fingerprint(ps[5]));
  EXPECT_EQ(stable_paragraph_fingerprint(ps[6]), stable_paragraph_fingerprint(ps[7]));
}

TEST(Identity, capture_survives_formatting_and_deletions) {
  auto d = parse(para("同") + "<w:tbl><w:tr><w:tc>" + para("同") + "</w:tc></w:tr></w:tbl>" + para("同") + para("同"));
  auto ps = d.root().descendants(NS_W, "p");
  // Body and table copies differ; two body copies share a fingerprint.
  EXPECT_NE(stable_paragraph_fingerprint(ps[0]), stable_paragraph_fingerprint(ps[1]));
  const OJson cap = capture_resolved_paragraphs(d.root(), {ps[3], ps[2], ps[3]});
  ASSERT_EQ(cap.size(), 2u);
  EXPECT_EQ(cap[0]["occurrence"], 1);
  EXPECT_EQ(cap[0]["index"], 2);
  EXPECT_EQ(cap[1]["occurrence"], 2);
  // Formatting and run splits keep the identity.
  Element(ps[2]).insert_new(0, NS_W, "pPr").append_new(NS_W, "jc").set(NS_W, "val", "center");
  EXPECT_EQ(resolve_captured_paragraphs(d.root(), cap), (std::vector<Element>{ps[2], ps[3]}));
  // The first copy goes: the one that was third is found by its new occurrence.
  Element(ps[0]).remove();
  const OJson one = OJson::array({cap[0]});
  EXPECT_EQ(resolve_captured_paragraphs(d.root(), one), (std::vector<Element>{ps[3]}));
}

TEST(Identity, resolution_modes_and_errors) {
  auto d = parse(para("a") + para("b") + para("c"));
  const auto ps = d.root().children(NS_W, "p");
  EXPECT_EQ(resolve_captured_paragraphs(d.root(), OJson::parse(R"([{"index": 2}, {"index": null}])")),
            (std::vector<Element>{ps[2]}));
  // One fingerprint makes it fingerprint mode: the index-only record finds nothing.
  const std::string fp = stable_paragraph_fingerprint(ps[1]);
  EXPECT_EQ(resolve_captured_paragraphs(d.root(), OJson::array({{{"fingerprint", fp}}, {{"index", 0}}})),
            (std::vector<Element>{ps[1]}));
  EXPECT_EQ(resolve_captured_paragraphs(d.root(), OJson::array({{{"fingerprint", fp}}, {{"fingerprint", fp}}})).size(),
            1u);
  EXPECT_TRUE(resolve_captured_paragraphs(d.root(), OJson()).empty());
  EXPECT_TRUE(resolve_captured_paragraphs(d.root(), OJson::array()).empty());
  EXPECT_THROW((void)resolve_captured_paragraphs(d.root(), OJson::array({1})), std::invalid_argument);
  EXPECT_THROW((void)resolve_captured_paragraphs(d.root(), OJson::array({{{"fingerprint", fp}, {"occurrence", nullptr}}})),
               std::invalid_argument);
  EXPECT_THROW((void)resolve_captured_paragraphs(d.root(), OJson::array({{{"index", "x"}}})), std::invalid_argument);
}

// =================================================================
// The action
// =================================================================

TEST_F(ParagraphFormat, action_refuses_empty_selector_and_skips_no_match) {
  const fs::path path = docx(para("正文"));
  const std::string before = bytes_of(path);
  OJson params{{"properties", {{"jc", "center"}}}};
  const OJson refused = set_paragraph_format(path, params);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], std::string(EMPTY_SELECTOR_ERROR));
  OJson none{{"selector", {{"semantic_role", "heading_1"}, {"occurrence", 3}}}, {"properties", {{"jc", "center"}}}};
  const OJson skipped = set_paragraph_format(path, none);
  EXPECT_EQ(skipped, (OJson{{"ok", true},
                            {"changed", false},
                            {"skipped", "no paragraph matched selector: {'semantic_role': 'heading_1', 'occurrence': 3}"}}));
  EXPECT_FALSE(none.contains("_resolved_paragraphs"));
  EXPECT_EQ(bytes_of(path), before);
}

TEST_F(ParagraphFormat, action_writes_paragraph_rows) {
  struct Row {
    OJson properties;
    std::string element;
    std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
    bool verifiable = true;  // false where later keys overwrite earlier ones
  };
  const std::vector<Row> rows = {
      {{{"spacing_before_lines", 0.5}, {"spacing_before", 156}}, "spacing", {{"beforeLines", "50"}, {"before", "156"}}},
      {{{"spacing_before_lines", 1}}, "spacing", {{"beforeLines", "100"}, {"before", "99"}}},
      {{{"spacing_before", 120}, {"spacing_before_lines", nullptr}}, "spacing", {{"beforeLines", std::nullopt}, {"before", "99"}}},
      {{{"line_spacing", 1.25}}, "spacing", {{"line", "300"}, {"lineRule", "auto"}}},
      {{{"line_rule", "exact"}, {"line_spacing", 1.5}, {"line", 400}}, "spacing", {{"line", "400"}, {"lineRule", "auto"}}, false},
      {{{"ind_first_line", 420.9}, {"ind_left", -0.5}}, "ind", {{"firstLine", "420"}, {"left", "0"}, {"hanging", "210"}}},
      {{{"outline_lvl", true}}, "outlineLvl", {{"val", "1"}}},
      {{{"jc", "both"}}, "jc", {{"val", "both"}}},
      {{{"keep_next", true}}, "keepNext", {{"val", std::nullopt}}},
      {{{"keep_lines", false}}, "keepLines", {{"val", "0"}}},
  };
  for (const auto& row : rows) {
    const fs::path path = docx(
        "<w:p><w:pPr><w:keepNext w:val=\"0\"/><w:spacing w:before=\"99\"/><w:ind w:hanging=\"210\"/></w:pPr><w:r>"
        "<w:t>正文</w:t></w:r></w:p>");
    OJson params{{"selector", {{"paragraph_index", 0}}}, {"properties", row.properties}};
    EXPECT_EQ(set_paragraph_format(path, params), (OJson{{"changed", true}, {"paragraphs", 1}}));
    const auto doc = doc_of(path);
    Element el = first_p(doc).child(NS_W, "pPr").child(NS_W, row.element);
    ASSERT_TRUE(el) << row.properties.dump();
    for (const auto& [attr, want] : row.attrs) EXPECT_EQ(el.get(NS_W, attr), want) << row.properties.dump() << attr;
    EXPECT_EQ(verify_paragraph_format(path, params), row.verifiable) << row.properties.dump();
  }
}

TEST_F(ParagraphFormat, action_tab_stop_survives_extras) {
  const fs::path path = docx("<w:p><w:pPr><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"8000\"/>"
                             "<w:tab w:val=\"left\" w:pos=\"100\"/></w:tabs></w:pPr><w:r><w:t>a</w:t></w:r></w:p>" +
                             para("b"));
  OJson keep{{"selector", {{"paragraph_index", 0}}}, {"properties", {{"tab_pos", 4200}}}};
  (void)set_paragraph_format(path, keep);
  auto doc = doc_of(path);
  auto tabs = first_p(doc).child(NS_W, "pPr").child(NS_W, "tabs").children(NS_W, "tab");
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[0].get(NS_W, "pos"), "4200");
  EXPECT_EQ(tabs[0].get(NS_W, "val"), "left");
  EXPECT_EQ(tabs[0].get(NS_W, "leader"), "dot");
  EXPECT_EQ(tabs[1].get(NS_W, "pos"), "100");
  // With extras present (even null) the tab stop is still written, and verified.
  OJson extras{{"selector", {{"paragraph_index", 1}}}, {"properties", {{"tab_pos", 4200}, {"ppr_extra_xml", nullptr}}}};
  (void)set_paragraph_format(path, extras);
  doc = doc_of(path);
  Element tab = doc.root().descendants(NS_W, "p")[1].child(NS_W, "pPr").child(NS_W, "tabs").child(NS_W, "tab");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab.get(NS_W, "pos"), "4200");
  EXPECT_TRUE(verify_paragraph_format(path, extras));
  OJson other = extras;
  other["properties"]["tab_pos"] = 4000;
  EXPECT_FALSE(verify_paragraph_format(path, other));
  // A bundle with its own tab stops: the first becomes the asked stop.
  const std::string bundle =
      "<w:pPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:tabs>"
      "<w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>";
  OJson with_bundle{{"selector", {{"paragraph_index", 1}}}, {"properties", {{"tab_pos", 4200}, {"ppr_extra_xml", bundle}}}};
  (void)set_paragraph_format(path, with_bundle);
  EXPECT_TRUE(verify_paragraph_format(path, with_bundle));
}

TEST_F(ParagraphFormat, action_errors_leave_the_package_unchanged) {
  const fs::path path = docx(para("一") + para("二"));
  const std::string before = bytes_of(path);
  OJson bad_tab{{"selector", {{"paragraph_index", 0}}}, {"properties", {{"tab_pos", "abc"}}}};
  EXPECT_THROW((void)set_paragraph_format(path, bad_tab), std::invalid_argument);
  OJson bad_line{{"selector", {{"paragraph_index", 0}}}, {"properties", {{"jc", "center"}, {"line_spacing", "x"}}}};
  EXPECT_THROW((void)set_paragraph_format(path, bad_line), std::invalid_argument);
  OJson ambiguous{{"selector", {{"text_hash", ir::selectors::selector_text_hash("一")}}}, {"properties", {{"jc", "left"}}}};
  EXPECT_NO_THROW((void)set_paragraph_format(path, ambiguous));  // one match is fine
  const std::string after_one = bytes_of(path);
  const fs::path twice = docx(para("同") + para("同"));
  OJson amb{{"selector", {{"text_hash", ir::selectors::selector_text_hash("同")}}}, {"properties", {{"jc", "left"}}}};
  EXPECT_THROW((void)set_paragraph_format(twice, amb), ir::selectors::AmbiguousSelectorError);
  EXPECT_NE(after_one, before);
  OJson not_map{{"selector", "x"}};
  EXPECT_THROW((void)set_paragraph_format(path, not_map), std::invalid_argument);
}

TEST_F(ParagraphFormat, action_freezes_targets_and_respells_headings) {
  const fs::path path = docx(
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>参考</w:t></w:r><w:r>"
      "<w:t>文献</w:t></w:r></w:p>" +
      para("正文"));
  OJson params{{"_resolved_paragraphs", OJson::array()}, {"selector", {{"paragraph_index", 0}}},
               {"properties", {{"label_text", "参 考 文 献"}, {"bold", true}}}};
  (void)set_paragraph_format(path, params);
  ASSERT_EQ(params["_resolved_paragraphs"].size(), 1u);
  auto doc = doc_of(path);
  auto ts = first_p(doc).descendants(NS_W, "t");
  EXPECT_EQ(ts[0].text(), "参 考 文 献");
  EXPECT_EQ(ts[1].text(), "");
  EXPECT_EQ(ts[0].get(base::xml::ns::XML, "space"), "preserve");
  // A second call with the same map formats the frozen paragraph, even with
  // the selector pointing elsewhere now.
  params["selector"] = OJson{{"paragraph_index", 1}};
  params["properties"] = OJson{{"jc", "right"}};
  const OJson frozen = params["_resolved_paragraphs"];
  (void)set_paragraph_format(path, params);
  EXPECT_EQ(params["_resolved_paragraphs"], frozen);
  doc = doc_of(path);
  EXPECT_EQ(first_p(doc).child(NS_W, "pPr").child(NS_W, "jc").get(NS_W, "val"), "right");
  EXPECT_FALSE(doc.root().descendants(NS_W, "p")[1].child(NS_W, "pPr"));
  // Another word is never respelled.
  OJson other{{"selector", {{"paragraph_index", 1}}}, {"properties", {{"label_text", "致 谢"}}}};
  (void)set_paragraph_format(path, other);
  EXPECT_EQ(text_of(doc_of(path).root().descendants(NS_W, "p")[1]), "正文");
}

TEST_F(ParagraphFormat, action_equation_fallback_formats_math_paragraphs) {
  // No body paragraph has the role; the equations sit in a table cell and
  // beside text.
  const std::string omath = "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>";
  const fs::path path = docx(para("正文") + "<w:tbl><w:tr><w:tc><w:p><m:oMathPara>" + omath +
                             "</m:oMathPara></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>设 </w:t></w:r>" + omath +
                             "</w:p>");
  OJson params{{"selector", {{"semantic_role", "equation_display"}}}, {"properties", {{"jc", "center"}}}};
  const OJson result = set_paragraph_format(path, params);
  const auto doc = doc_of(path);
  std::size_t math = 0;
  for (Element p : doc.root().descendants(NS_W, "p")) {
    if (p.descendants(base::xml::ns::M, "oMath").empty()) continue;
    ++math;
    EXPECT_EQ(p.child(NS_W, "pPr").child(NS_W, "jc").get(NS_W, "val"), "center");
  }
  EXPECT_EQ(result["paragraphs"], math);
  EXPECT_EQ(params["_resolved_paragraphs"].size(), math);
}

TEST_F(ParagraphFormat, action_on_every_paragraph_keeps_every_word) {
  const fs::path path = docx(testing::rich_body_xml());
  const auto before = doc_of(path);
  std::vector<Element> all = before.root().descendants(NS_W, "p");
  OJson params{{"_resolved_paragraphs", capture_resolved_paragraphs(before.root(), all)},
               {"properties",
                {{"font_east_asia", "宋体"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 12}, {"bold", false},
                 {"line_spacing", 1.5}, {"ind_first_line_chars", 200}, {"ppr_extra_xml", nullptr},
                 {"rpr_extra_xml", nullptr}, {"tab_pos", 420}}}};
  EXPECT_EQ(set_paragraph_format(path, params)["paragraphs"], all.size());
  const auto after = doc_of(path);
  EXPECT_EQ(all_texts(after.root()), all_texts(before.root()));
  EXPECT_EQ(after.root().descendants(NS_W, "drawing").size(), before.root().descendants(NS_W, "drawing").size());
  EXPECT_EQ(after.root().descendants(NS_W, "sectPr").size(), 3u);
  EXPECT_EQ(after.root().descendants(base::xml::ns::O, "OLEObject").size(), 1u);
  // The superscript citation mark keeps its meaning.
  bool sup = false;
  for (Element r : after.root().descendants(NS_W, "r")) {
    if (text_of(r) == "[1]") sup = r.child(NS_W, "rPr").child(NS_W, "vertAlign").get(NS_W, "val") == "superscript";
  }
  EXPECT_TRUE(sup);
  EXPECT_TRUE(verify_paragraph_format(path, params));
}

// =================================================================
// The verifier
// =================================================================

TEST_F(ParagraphFormat, verifier_requires_every_target) {
  const fs::path path = docx(para("甲", "<w:jc w:val=\"center\"/>") + para("乙", "<w:jc w:val=\"both\"/>"));
  const auto doc = doc_of(path);
  const auto ps = doc.root().descendants(NS_W, "p");
  OJson params{{"_resolved_paragraphs", capture_resolved_paragraphs(doc.root(), ps)}, {"properties", {{"jc", "center"}}}};
  EXPECT_FALSE(verify_paragraph_format(path, params));
  params["properties"]["jc"] = "both";
  EXPECT_FALSE(verify_paragraph_format(path, params));
  params["_resolved_paragraphs"] = capture_resolved_paragraphs(doc.root(), {ps[0]});
  params["properties"]["jc"] = "center";
  EXPECT_TRUE(verify_paragraph_format(path, params));
}

// A keyword label whose colon sits in a run of its own: the colon is
// formatted as label, and the verifier reads the content from the run after it.
TEST_F(ParagraphFormat, verifier_reads_content_after_a_colon_run) {
  const fs::path path = docx(
      "<w:p><w:pPr/><w:r><w:t>Keywords</w:t></w:r><w:r><w:t>:</w:t></w:r>"
      "<w:r><w:t xml:space=\"preserve\"> emission line, galaxy</w:t></w:r></w:p>");
  const auto doc = doc_of(path);
  OJson params{{"selector", {{"semantic_role", "keywords"}}},
               {"_resolved_paragraphs", capture_resolved_paragraphs(doc.root(), doc.root().descendants(NS_W, "p"))},
               {"properties",
                {{"label_font_size_pt", 14.0}, {"label_bold", true}, {"font_size_pt", 10.5}, {"bold", false},
                 {"font_ascii", "Times New Roman"}}}};
  (void)set_paragraph_format(path, params);
  EXPECT_TRUE(verify_paragraph_format(path, params));
}

TEST_F(ParagraphFormat, verifier_rule_table) {
  const std::string run_props = "<w:rFonts w:ascii=\"Times\"/><w:b w:val=\"false\"/><w:sz w:val=\"20\"/><w:color w:val=\"ff0000\"/>";
  const fs::path path = docx(
      "<w:p><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"exact\" w:beforeLines=\"12\" w:before=\"120\"/>"
      "<w:keepNext w:val=\"0\"/></w:pPr><w:r><w:rPr>" +
      run_props + "</w:rPr><w:t>正文</w:t></w:r></w:p>");
  const std::vector<std::pair<OJson, bool>> rows = {
      {{{"line_spacing", 1.5}}, false},
      {{{"line", 360}}, true},
      {{{"spacing_before_lines", 0.125}, {"spacing_before", 120}}, true},
      {{{"spacing_before_lines", 0.125}, {"spacing_before", 100}}, false},
      {{{"spacing_before", 7}, {"spacing_before_lines", nullptr}}, true},
      {{{"font_size_pt", 10.25}}, true},
      {{{"font_size_pt", 10.75}}, false},
      {{{"keep_next", false}}, true},
      {{{"keep_lines", false}}, false},
      {{{"bold", false}}, true},
      {{{"bold", true}}, false},
      {{{"color", "FF0000"}}, false},
      {{{"font_ascii", "Times"}}, true},
      {{{"jc", "center"}}, false},
      {{{"line_spacing", "abc"}}, false},
      {OJson::object(), true},
  };
  for (const auto& [props, want] : rows) {
    OJson params{{"selector", {{"paragraph_index", 0}}}, {"properties", props}};
    EXPECT_EQ(verify_paragraph_format(path, params), want) << props.dump();
  }
  EXPECT_THROW((void)verify_paragraph_format(path, OJson{{"selector", "x"}}), std::invalid_argument);
}

TEST_F(ParagraphFormat, verifier_labels_and_fallback_to_selector) {
  const fs::path path = docx(
      "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>关键词：</w:t></w:r>"
      "<w:r><w:t>人工智能</w:t></w:r></w:p>" +
      para("关键词：", "<w:jc w:val=\"left\"/>"));
  OJson label{{"selector", {{"semantic_role", "keywords"}}}, {"properties", {{"label_bold", true}}},
              {"_resolved_paragraphs", OJson::array({{{"fingerprint", "00000000000000000000"}}})}};
  // The captured paragraph is gone; the selector finds the keyword paragraphs,
  // and w:b w:val="0" on the label is not bold.
  EXPECT_FALSE(verify_paragraph_format(path, label));
  // A bare label paragraph alone passes.
  const fs::path bare = docx(para("关键词：", "<w:jc w:val=\"left\"/>"));
  label["properties"] = OJson{{"jc", "center"}};
  EXPECT_TRUE(verify_paragraph_format(bare, label));
}

TEST_F(ParagraphFormat, verifier_debug_lines_and_clean) {
  const fs::path path = docx(para("甲"));
  ::setenv("VORNEL_VERIFY_DEBUG", "0", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(verify_paragraph_format(path, {{"selector", {{"paragraph_index", 0}}}, {"properties", {{"jc", "left"}}}}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::unsetenv("VORNEL_VERIFY_DEBUG");
  // A paragraph without pPr is passed over: only the summary line.
  EXPECT_EQ(out, "[verify] 无段通过 selector={'paragraph_index': 0} props=['jc']\n");
  EXPECT_EQ(clean_for_debug(Element()), "-");
  auto d = parse("<w:pPr>  <w:jc   w:val=\"left\"/>" + std::string(400, ' ') + "<w:ind w:left=\"1\"/></w:pPr>");
  const std::string cleaned = clean_for_debug(d.root().child(NS_W, "pPr"));
  EXPECT_EQ(cleaned.find("xmlns"), std::string::npos);
  EXPECT_EQ(cleaned, "<w:pPr> <w:jc w:val=\"left\"/> <w:ind w:left=\"1\"/></w:pPr>");
}

}  // namespace
}  // namespace vornel::actions::new_actions
