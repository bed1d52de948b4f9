#include "vornel/ir/ooxml_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "base/xml.hpp"

namespace vornel::ir::ooxml_format {
namespace {

const std::string kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string kDecl = "xmlns:ns0=\"" + kW + "\"";

// Parses a container written with the w: prefix and keeps its document alive.
struct Xml {
  explicit Xml(const std::string& inner, const std::string& root = "pPr", const std::string& extra_ns = "")
      : doc(base::xml::Document::parse("<w:" + root + " xmlns:w=\"" + kW + "\"" + extra_ns + ">" + inner + "</w:" +
                                       root + ">")) {}
  base::xml::Element el() const { return doc.root(); }
  base::xml::Document doc;
};

// Expected bundle text with root `kind` in namespace W (ns0).
std::string bundle(const std::string& kind, const std::string& inner, const std::string& more_decls = "") {
  return "<ns0:" + kind + " " + kDecl + more_decls + ">" + inner + "</ns0:" + kind + ">";
}

struct ExtraCase {
  const char* name;
  const char* kind;
  std::string source;
  std::optional<std::string> expected;
};

TEST(OoxmlFormat, extra_bundle_cases) {
  const ExtraCase cases[] = {
      {"fully modelled children leave nothing", "pPr", R"(<w:jc w:val="center"/><w:keepNext/>)", std::nullopt},
      {"ind keeps only unmodelled attributes", "pPr",
       R"(<w:ind w:left="420" w:leftChars="200" w:firstLine="420"/>)",
       bundle("pPr", R"(<ns0:ind ns0:leftChars="200" />)")},
      {"rFonts keeps hAnsi only", "rPr", R"(<w:rFonts w:ascii="Times" w:eastAsia="宋体" w:hAnsi="Arial"/>)",
       bundle("rPr", R"(<ns0:rFonts ns0:hAnsi="Arial" />)")},
      {"paragraph identity never enters", "pPr",
       R"(<w:pStyle w:val="a"/><w:numPr><w:ilvl w:val="0"/></w:numPr><w:framePr w:dropCap="drop"/><w:sectPr/>)",
       std::nullopt},
      {"run marks never enter", "rPr",
       R"(<w:rStyle w:val="c"/><w:vertAlign w:val="superscript"/><w:vanish/><w:ins w:id="1"/><w:del w:id="2"/>)",
       std::nullopt},
      {"paragraph mark rPr kept whole in run order", "pPr",
       R"(<w:rPr><w:sz w:val="24"/><w:b/><w:rFonts w:ascii="A"/></w:rPr>)",
       bundle("pPr", R"(<ns0:rPr><ns0:rFonts ns0:ascii="A" /><ns0:b /><ns0:sz ns0:val="24" /></ns0:rPr>)")},
      {"run character spacing kept whole", "rPr", R"(<w:spacing w:val="20"/><w:sz w:val="24"/>)",
       bundle("rPr", R"(<ns0:spacing ns0:val="20" />)")},
      {"children in paragraph order, unlisted last", "pPr",
       R"(<w:ind w:leftChars="100"/><w:zzz/><w:textAlignment w:val="center"/><w:tabs><w:tab w:val="left" w:pos="1"/></w:tabs>)",
       bundle("pPr", R"(<ns0:tabs><ns0:tab ns0:pos="1" ns0:val="left" /></ns0:tabs><ns0:ind ns0:leftChars="100" />)"
                     R"(<ns0:textAlignment ns0:val="center" /><ns0:zzz />)")},
      {"underline keeps its colour", "rPr", R"(<w:u w:val="single" w:color="FF0000"/>)",
       bundle("rPr", R"(<ns0:u ns0:color="FF0000" />)")},
  };
  for (const auto& c : cases) {
    Xml xml(c.source, c.kind);
    EXPECT_EQ(extract_extra_bundle(xml.el(), c.kind), c.expected) << c.name;
  }
}

TEST(OoxmlFormat, canonical_text_attribute_order_prefixes_and_escapes) {
  const std::string w14 = "http://schemas.microsoft.com/office/word/2010/wordml";
  Xml xml(R"(<w:shd w:val="clear" w:fill="FF0000" w14:x="1" plain="2"/>)", "pPr", " xmlns:w14=\"" + w14 + "\"");
  // Unqualified attributes first, then by "{uri}local": w14's URI sorts before w's.
  EXPECT_EQ(extract_extra_bundle(xml.el(), "pPr"),
            bundle("pPr", R"(<ns0:shd plain="2" ns1:x="1" ns0:fill="FF0000" ns0:val="clear" />)",
                   " xmlns:ns1=\"" + w14 + "\""));

  Xml escapes(R"(<w:foo w:val="a&amp;b&lt;&quot;c&quot;&gt;&#9;&#10;&#13;">x &amp; &lt;y&gt; "q"</w:foo>)");
  EXPECT_EQ(extract_extra_bundle(escapes.el(), "pPr"),
            bundle("pPr", R"(<ns0:foo ns0:val="a&amp;b&lt;&quot;c&quot;&gt;&#09;&#10;&#13;">x &amp; &lt;y&gt; "q"</ns0:foo>)"));

  Xml space(R"(<w:foo xml:space="preserve">  a <w:bar/> b </w:foo>)");
  EXPECT_EQ(extract_extra_bundle(space.el(), "pPr"),
            bundle("pPr", R"(<ns0:foo xml:space="preserve">  a <ns0:bar /> b </ns0:foo>)"));
}

TEST(OoxmlFormat, canonical_text_declarations_sorted_as_text) {
  std::string inner;
  std::string decls;
  for (int i = 0; i <= 10; ++i) {
    inner += "<x" + std::to_string(i) + ":e xmlns:x" + std::to_string(i) + "=\"urn:n" + std::to_string(i) + "\"/>";
  }
  // Prefixes number in meeting order (ns1 = urn:n0 ... ns11 = urn:n10) but
  // stand on the root sorted as text: ns0, ns1, ns10, ns11, ns2, ...
  std::string expected_decls = " xmlns:ns1=\"urn:n0\" xmlns:ns10=\"urn:n9\" xmlns:ns11=\"urn:n10\"";
  for (int i = 2; i <= 9; ++i) expected_decls += " xmlns:ns" + std::to_string(i) + "=\"urn:n" + std::to_string(i - 1) + "\"";
  std::string expected_inner;
  for (int i = 0; i <= 10; ++i) expected_inner += "<ns" + std::to_string(i + 1) + ":e />";
  Xml xml(inner);
  EXPECT_EQ(extract_extra_bundle(xml.el(), "pPr"), bundle("pPr", expected_inner, expected_decls));
}

TEST(OoxmlFormat, bundle_kinds_and_absent_containers) {
  EXPECT_EQ(extract_extra_bundle(base::xml::Element(), "bogus"), std::nullopt);
  EXPECT_EQ(extract_structure_bundle(base::xml::Element(), "bogus"), std::nullopt);
  Xml xml(R"(<w:shd w:val="clear"/>)");
  try {
    (void)extract_extra_bundle(xml.el(), "ppr");
    FAIL() << "kind ppr accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported format bundle kind: ppr");
  }
  try {
    (void)extract_structure_bundle(xml.el(), "pPr");
    FAIL() << "kind pPr accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported structure bundle kind: pPr");
  }
}

// What the paragraph writer leaves of a bundle: no theme fonts, and on a
// pPr's mark no marker formatting (the mark's rPr gone when only markers
// were in it); text that is no XML stays as written.
TEST(OoxmlFormat, extra_bundle_as_written_cases) {
  const std::string w = "<w:rPr xmlns:w=\"" + kW + "\">";
  EXPECT_EQ(extra_bundle_as_written(w + R"(<w:rFonts w:asciiTheme="minorHAnsi" w:cs="Arial"/><w:kern w:val="2"/></w:rPr>)",
                                    "rPr"),
            bundle("rPr", R"(<ns0:rFonts ns0:cs="Arial" /><ns0:kern ns0:val="2" />)"));
  EXPECT_EQ(extra_bundle_as_written(w + R"(<w:rFonts w:eastAsiaTheme="minorEastAsia"/></w:rPr>)", "rPr"), std::nullopt);
  const std::string p = "<w:pPr xmlns:w=\"" + kW + "\">";
  EXPECT_EQ(extra_bundle_as_written(p + R"(<w:rPr><w:color w:val="FF0000"/><w:u w:val="single"/></w:rPr></w:pPr>)", "pPr"),
            std::nullopt);
  EXPECT_EQ(extra_bundle_as_written(p + R"(<w:rPr><w:shd w:val="clear"/><w:kern w:val="2"/></w:rPr></w:pPr>)", "pPr"),
            bundle("pPr", R"(<ns0:rPr><ns0:kern ns0:val="2" /></ns0:rPr>)"));
  EXPECT_EQ(extra_bundle_as_written("<not xml", "rPr"), "<not xml");
  EXPECT_THROW((void)extra_bundle_as_written(w + "</w:rPr>", "sectPr"), std::invalid_argument);
}

TEST(OoxmlFormat, structure_bundle_keeps_portable_children_only) {
  Xml sect(R"(<w:headerReference w:type="default"/><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440"/>)"
           R"(<w:cols w:space="425"/><w:docGrid w:type="lines" w:linePitch="312"/>)",
           "sectPr");
  EXPECT_EQ(extract_structure_bundle(sect.el(), "sectPr"),
            bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11906" /><ns0:docGrid ns0:linePitch="312" ns0:type="lines" />)"));

  Xml refs_only(R"(<w:pgMar w:top="1440"/><w:headerReference w:type="default"/>)", "sectPr");
  EXPECT_EQ(extract_structure_bundle(refs_only.el(), "sectPr"), std::nullopt);

  Xml lvl(R"(<w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/><w:legacy w:legacy="1"/>)"
          R"(<w:lvlJc w:val="left"/><w:pPr><w:ind w:left="420"/></w:pPr><w:rPr><w:b/></w:rPr>)",
          "lvl", " w:ilvl=\"0\"");
  EXPECT_EQ(extract_structure_bundle(lvl.el(), "lvl"),
            bundle("lvl", R"(<ns0:lvlJc ns0:val="left" /><ns0:pPr><ns0:ind ns0:left="420" /></ns0:pPr>)"
                          R"(<ns0:rPr><ns0:b /></ns0:rPr><ns0:legacy ns0:legacy="1" />)"));

  Xml tbl(R"(<w:tblStyle w:val="a"/><w:jc w:val="center"/><w:tblLayout w:type="fixed"/><w:tblW w:w="0"/>)", "tblPr");
  EXPECT_EQ(extract_structure_bundle(tbl.el(), "tblPr"), bundle("tblPr", R"(<ns0:tblLayout ns0:type="fixed" />)"));
  // Asked again (from the thread's memo this time) the answer stands;
  // content that differs in one value gives its own bundle.
  EXPECT_EQ(extract_structure_bundle(tbl.el(), "tblPr"), bundle("tblPr", R"(<ns0:tblLayout ns0:type="fixed" />)"));
  Xml tbl_auto(R"(<w:tblStyle w:val="a"/><w:jc w:val="center"/><w:tblLayout w:type="autofit"/><w:tblW w:w="0"/>)",
               "tblPr");
  EXPECT_EQ(extract_structure_bundle(tbl_auto.el(), "tblPr"), bundle("tblPr", R"(<ns0:tblLayout ns0:type="autofit" />)"));
  EXPECT_EQ(extract_structure_bundle(refs_only.el(), "sectPr"), std::nullopt);
}

TEST(OoxmlFormat, containment) {
  const std::string a = bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11906" /><ns0:docGrid ns0:linePitch="312" />)");
  const std::string pg = bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11906" />)");
  // Another prefix and attribute order in the text is the same content.
  const std::string pg_w = "<w:sectPr xmlns:w=\"" + kW + "\"><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>";
  struct Row {
    std::optional<std::string> actual, expected;
    bool result;
  } rows[] = {
      {std::nullopt, std::nullopt, true},
      {a, std::string(), true},
      {std::nullopt, pg, false},
      {std::string(), pg, false},
      {a, bundle("sectPr", ""), true},  // root without children
      {a, pg, true},
      {a, pg_w, true},
      {pg, a, false},
      {a, bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11907" />)"), false},
      {bundle("sectPr", R"(<ns0:pgSz ns0:h="16838" ns0:w="11906" ns0:orient="portrait" />)"), pg, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(structure_bundle_contains(row.actual, row.expected), row.result)
        << row.actual.value_or("<absent>") << " ⊇ " << row.expected.value_or("<absent>");
  }
  EXPECT_THROW((void)structure_bundle_contains(std::string("<broken"), pg), base::xml::ParseError);
}

TEST(OoxmlFormat, merge_absent_side_returns_other_unchanged) {
  const std::string raw = "<w:pPr xmlns:w=\"" + kW + "\"><w:tabs/><w:ind w:leftChars=\"1\"/></w:pPr>";
  EXPECT_EQ(merge_extra_bundles(std::nullopt, raw, "pPr"), raw);
  EXPECT_EQ(merge_extra_bundles(std::string(), raw, "pPr"), raw);
  EXPECT_EQ(merge_extra_bundles(raw, std::nullopt, "pPr"), raw);
  EXPECT_EQ(merge_extra_bundles(std::nullopt, std::nullopt, "pPr"), std::nullopt);
}

TEST(OoxmlFormat, merge_cascades_children_and_attributes) {
  const std::string base =
      bundle("pPr", R"(<ns0:ind ns0:leftChars="200" /><ns0:rPr><ns0:rFonts ns0:hAnsi="A" /></ns0:rPr>)");
  const std::string over = "<w:pPr xmlns:w=\"" + kW + "\" w:rootAttr=\"1\"><w:ind w:hangingChars=\"100\"/>" +
                           "<w:rPr><w:sz w:val=\"24\"/><w:rFonts w:hAnsi=\"B\"/></w:rPr></w:pPr>";
  EXPECT_EQ(merge_extra_bundles(base, over, "pPr"),
            bundle("pPr", R"(<ns0:ind ns0:hangingChars="100" ns0:leftChars="200" />)"
                          R"(<ns0:rPr><ns0:rFonts ns0:hAnsi="B" /><ns0:sz ns0:val="24" /></ns0:rPr>)"));

  // Several same-named override children fold into the first one of the result.
  const std::string tabs1 = bundle("pPr", R"(<ns0:tabs><ns0:tab ns0:pos="100" ns0:val="left" /></ns0:tabs>)");
  const std::string tabs2 = bundle(
      "pPr", R"(<ns0:tabs><ns0:tab ns0:pos="200" ns0:val="right" /><ns0:tab ns0:leader="dot" ns0:pos="300" ns0:val="center" /></ns0:tabs>)");
  EXPECT_EQ(merge_extra_bundles(tabs1, tabs2, "pPr"),
            bundle("pPr", R"(<ns0:tabs><ns0:tab ns0:leader="dot" ns0:pos="300" ns0:val="center" /></ns0:tabs>)"));
  const std::string shd = bundle("pPr", R"(<ns0:shd ns0:fill="FF0000" />)");
  EXPECT_EQ(merge_extra_bundles(shd, tabs2, "pPr"),
            bundle("pPr", R"(<ns0:shd ns0:fill="FF0000" /><ns0:tabs><ns0:tab ns0:pos="200" ns0:val="right" />)"
                          R"(<ns0:tab ns0:leader="dot" ns0:pos="300" ns0:val="center" /></ns0:tabs>)"));

  // Unlisted children: base's before override's; root attributes are dropped.
  const std::string zzz = "<w:pPr xmlns:w=\"" + kW + "\" w:x=\"1\"><w:zzz/></w:pPr>";
  const std::string aaa = bundle("pPr", "<ns0:aaa />");
  EXPECT_EQ(merge_extra_bundles(zzz, aaa, "pPr"), bundle("pPr", "<ns0:zzz /><ns0:aaa />"));

  EXPECT_THROW((void)merge_extra_bundles(std::string("<x"), aaa, "pPr"), base::xml::ParseError);
}

}  // namespace
}  // namespace vornel::ir::ooxml_format
