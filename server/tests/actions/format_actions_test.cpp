#include "vornel/actions/new_actions_format.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::actions::new_actions {
namespace {

namespace zip = base::zip;
using base::xml::Document;
using testing::document_xml;
using testing::make_docx;
using testing::para;
using testing::styles_xml;

const std::string NS_DECLS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:x=\"urn:example:other\"";

// A parsed w:p holding `inner`.
Document para_doc(std::string_view inner) { return Document::parse("<w:p " + NS_DECLS + ">" + std::string(inner) + "</w:p>"); }

// The XML inside an element's own tags.
std::string inner_xml(Element e) {
  const std::string s = base::xml::to_string(e);
  const auto open = s.find('>');
  const auto close = s.rfind("</");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return s.substr(open + 1, close - open - 1);
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vornel_format_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Every member but `changed` is carried over byte for byte with its entry
// metadata, in the same order.
void expect_others_identical(const fs::path& before, const fs::path& after, const std::set<std::string>& changed) {
  const auto a = zip::Archive::open(before);
  const auto b = zip::Archive::open(after);
  std::vector<std::string> names_a;
  std::vector<std::string> names_b = b.names();
  for (const auto& e : a.entries()) names_a.push_back(e.name);
  // Members added by the action come last.
  names_b.resize(std::min(names_b.size(), names_a.size()));
  EXPECT_EQ(names_a, names_b);
  for (const auto& ea : a.entries()) {
    const zip::Entry* eb = b.find(ea.name);
    ASSERT_NE(eb, nullptr) << ea.name;
    EXPECT_EQ(ea.method, eb->method) << ea.name;
    EXPECT_EQ(ea.mtime.date, eb->mtime.date) << ea.name;
    EXPECT_EQ(ea.mtime.time, eb->mtime.time) << ea.name;
    EXPECT_EQ(ea.external_attr, eb->external_attr) << ea.name;
    if (changed.count(ea.name) != 0) continue;
    EXPECT_EQ(a.raw_data(ea), b.raw_data(*eb)) << ea.name;
    EXPECT_EQ(ea.crc32, eb->crc32) << ea.name;
  }
}

// The package opens, and every XML part of it parses.
void expect_package_reopens(const fs::path& path) {
  const auto archive = zip::Archive::open(path);
  for (const auto& e : archive.entries()) {
    if (!base::text::ends_with(e.name, ".xml") && !base::text::ends_with(e.name, ".rels")) continue;
    EXPECT_NO_THROW((void)Document::parse(archive.read(e), e.name)) << e.name;
  }
}

// =================================================================
// Document defaults
// =================================================================

class DocDefaults : public TempDir {
 protected:
  // A Word-like package: members dated, an image stored uncompressed.
  fs::path package(std::string_view styles_inner) {
    const zip::DosTime when{0x6000, 0x5a31};
    const auto full = testing::make_docx_bytes({{"word/styles.xml", styles_xml(styles_inner)}});
    const auto src = zip::Archive::from_bytes(full);
    zip::Writer w;
    for (const auto& e : src.entries()) w.add(e.name, src.read(e), zip::Method::Deflated, when);
    w.add("word/media/image1.png", std::string(300, '\x89'), zip::Method::Stored, when);
    const fs::path path = dir_ / "thesis.docx";
    w.write_to(path);
    return path;
  }

  Element rpr_default(const Document& styles) {
    return styles.root().child(NS_W, "docDefaults").child(NS_W, "rPrDefault").child(NS_W, "rPr");
  }
};

TEST_F(DocDefaults, doc_defaults_write_leaves_other_members_identical) {
  const fs::path path = package("<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault></w:docDefaults>");
  const fs::path before = dir_ / "before.docx";
  fs::copy_file(path, before);

  const OJson result = set_doc_defaults(path, {{"font_east_asia", "宋体"}, {"font_size_pt", 12}});
  EXPECT_EQ(result, OJson({{"changed", true}}));
  expect_others_identical(before, path, {"word/styles.xml"});
  EXPECT_TRUE(verify_doc_defaults(path, {{"font_east_asia", "宋体"}, {"font_size_pt", 12}}));
  EXPECT_FALSE(fs::exists(dir_ / "thesis.tmp.docx"));
}

TEST_F(DocDefaults, doc_defaults_half_points_tie_to_even) {
  const std::vector<std::pair<double, std::string>> rows = {
      {10.5, "21"}, {10.25, "20"}, {10.75, "22"}, {12, "24"}, {7.5, "15"}, {0, "0"}};
  for (const auto& [points, want] : rows) {
    const fs::path path = package("");
    (void)set_doc_defaults(path, {{"font_size_pt", points}});
    const auto styles = read_part(path, "word/styles.xml");
    Element rpr = rpr_default(styles);
    EXPECT_EQ(rpr.child(NS_W, "sz").get(NS_W, "val"), want) << points;
    EXPECT_EQ(rpr.child(NS_W, "szCs").get(NS_W, "val"), want) << points;
    EXPECT_TRUE(verify_doc_defaults(path, {{"font_size_pt", points}})) << points;
    fs::remove(path);
  }
}

TEST_F(DocDefaults, doc_defaults_missing_styles_part_is_created_and_registered) {
  // A package without styles part, content type or relationship for it.
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
      "Target=\"settings.xml\"/></Relationships>";
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  const fs::path path = make_docx(dir_ / "bare.docx",
                                  {{"[Content_Types].xml", types},
                                   {"_rels/.rels", root_rels},
                                   {"word/document.xml", document_xml(para("正文"))},
                                   {"word/_rels/document.xml.rels", rels}},
                                  false);
  const OJson params = {{"font_east_asia", "宋体"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 10.5}};
  EXPECT_FALSE(verify_doc_defaults(path, params));

  EXPECT_EQ(set_doc_defaults(path, params), OJson({{"changed", true}}));

  const auto archive = zip::Archive::open(path);
  const zip::Entry* styles_entry = archive.find("word/styles.xml");
  ASSERT_NE(styles_entry, nullptr);
  EXPECT_EQ(styles_entry->method, static_cast<std::uint16_t>(zip::Method::Deflated));
  EXPECT_EQ(styles_entry->mtime.date, 0x21);
  EXPECT_EQ(styles_entry->mtime.time, 0);
  EXPECT_TRUE(base::text::starts_with(*archive.read("word/styles.xml"),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
  const auto styles = read_part(path, "word/styles.xml");
  // The new part declares the main namespace as its default one.
  EXPECT_EQ(inner_xml(styles.root()),
            "<docDefaults><rPrDefault><rPr><rFonts w:eastAsia=\"宋体\" w:ascii=\"Times New Roman\" "
            "w:hAnsi=\"Times New Roman\"/><sz w:val=\"21\"/><szCs w:val=\"21\"/></rPr></rPrDefault>"
            "</docDefaults>");
  // Word reads the styles part only through its relationship and content type.
  const std::string new_rels = base::xml::to_string(read_part(path, "word/_rels/document.xml.rels").root());
  EXPECT_NE(new_rels.find("<Relationship Id=\"rId2\" "
                          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                          "Target=\"styles.xml\"/>"),
            std::string::npos)
      << new_rels;
  const std::string new_types = base::xml::to_string(read_part(path, "[Content_Types].xml").root());
  EXPECT_NE(new_types.find("<Override PartName=\"/word/styles.xml\" "
                           "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"),
            std::string::npos)
      << new_types;
  EXPECT_TRUE(verify_doc_defaults(path, params));
  // Nothing left to do the second time.
  const std::string bytes = file_bytes(path);
  EXPECT_EQ(set_doc_defaults(path, params), OJson({{"changed", false}}));
  EXPECT_EQ(file_bytes(path), bytes);
}

TEST_F(DocDefaults, doc_defaults_unregistered_styles_part_fails_verify_until_registered) {
  // An earlier writer added a styles part without telling the package.
  const fs::path path = make_docx(
      dir_ / "orphan.docx",
      {{"word/styles.xml", styles_xml("<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr>"
                                      "</w:rPrDefault></w:docDefaults>")},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"}});
  EXPECT_FALSE(verify_doc_defaults(path, {{"font_size_pt", 12}}));
  EXPECT_EQ(set_doc_defaults(path, {{"font_size_pt", 12}}), OJson({{"changed", true}}));
  EXPECT_TRUE(verify_doc_defaults(path, {{"font_size_pt", 12}}));
}

TEST_F(DocDefaults, doc_defaults_theme_attribute_of_each_written_slot_goes) {
  const fs::path path = package(
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" "
      "w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\" w:cs=\"Arial\"/></w:rPr></w:rPrDefault></w:docDefaults>");
  // The theme font outranks the named one, so the verifier does not accept it.
  EXPECT_FALSE(verify_doc_defaults(path, {{"font_east_asia", "宋体"}}));
  (void)set_doc_defaults(path, {{"font_east_asia", "宋体"}});
  {
    const auto styles = read_part(path, "word/styles.xml");
    EXPECT_EQ(inner_xml(rpr_default(styles)),
              "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\" "
              "w:cs=\"Arial\" w:eastAsia=\"宋体\"/>");
  }
  EXPECT_TRUE(verify_doc_defaults(path, {{"font_east_asia", "宋体"}}));
  (void)set_doc_defaults(path, {{"font_ascii", "Times New Roman"}});
  const auto styles = read_part(path, "word/styles.xml");
  EXPECT_EQ(inner_xml(rpr_default(styles)),
            "<w:rFonts w:cstheme=\"minorBidi\" w:cs=\"Arial\" w:eastAsia=\"宋体\" w:ascii=\"Times New Roman\" "
            "w:hAnsi=\"Times New Roman\"/>");
}

TEST_F(DocDefaults, doc_defaults_structure_created_in_place) {
  struct Row {
    std::string styles;
    std::string want_children;  // local names of w:styles' children
  };
  const std::vector<Row> rows = {
      {"<w:latentStyles/><w:style w:styleId=\"a\"/>", "docDefaults,latentStyles,style,"},
      {"<w:docDefaults><w:pPrDefault/></w:docDefaults>", "docDefaults,"},
  };
  for (const auto& row : rows) {
    const fs::path path = package(row.styles);
    // None of the three keys: the structure still comes, and is reported.
    EXPECT_EQ(set_doc_defaults(path, {{"jc", "center"}}), OJson({{"changed", true}}));
    const auto styles = read_part(path, "word/styles.xml");
    std::string names;
    for (Element c : styles.root().children()) names += std::string(c.local()) + ",";
    EXPECT_EQ(names, row.want_children);
    Element dd = styles.root().child(NS_W, "docDefaults");
    EXPECT_EQ(dd.first_child().local(), "rPrDefault");
    EXPECT_TRUE(verify_doc_defaults(path, OJson::object()));
    EXPECT_EQ(set_doc_defaults(path, {{"jc", "center"}}), OJson({{"changed", false}}));
    fs::remove(path);
  }
}

TEST_F(DocDefaults, doc_defaults_size_that_is_no_number_stops_before_any_write) {
  const fs::path path = make_docx(dir_ / "nostyles.docx", {{"word/document.xml", document_xml(para("x"))}}, true);
  // Drop the styles part so that a half-done action would show.
  {
    const auto src = zip::Archive::open(path);
    zip::Writer w;
    for (const auto& e : src.entries()) {
      if (e.name != "word/styles.xml") w.copy(src, e);
    }
    w.write_to(path);
  }
  const std::string bytes = file_bytes(path);
  EXPECT_THROW((void)set_doc_defaults(path, {{"font_east_asia", "宋体"}, {"font_size_pt", "12"}}),
               std::invalid_argument);
  EXPECT_EQ(file_bytes(path), bytes);
  EXPECT_FALSE(verify_doc_defaults(path, {{"font_size_pt", "12"}}));
}

TEST_F(DocDefaults, doc_defaults_verifier_compares_exact_texts) {
  const fs::path path = package(
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:eastAsia=\"宋体\"/><w:sz w:val=\"24\"/>"
      "<w:szCs w:val=\"28\"/></w:rPr></w:rPrDefault></w:docDefaults>");
  EXPECT_TRUE(verify_doc_defaults(path, {{"font_size_pt", 12}, {"font_east_asia", "宋体"}, {"font_ascii", ""}}));
  EXPECT_FALSE(verify_doc_defaults(path, {{"font_size_pt", 12.5}}));
  EXPECT_FALSE(verify_doc_defaults(path, {{"font_ascii", "arial"}}));
  EXPECT_FALSE(verify_doc_defaults(dir_ / "missing.docx", {{"font_size_pt", 12}}));
}

// =================================================================
// Run property writer
// =================================================================

struct RunRow {
  std::string name;
  std::string runs;
  OJson props;
  std::string want;
};

TEST(RunWriter, run_writer_values_toggles_and_fonts) {
  const std::vector<RunRow> rows = {
      {"east asian slot drops every theme attribute",
       "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:asciiTheme=\"minorHAnsi\" "
       "w:hAnsiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" w:cstheme=\"minorBidi\"/></w:rPr>"
       "<w:t>a</w:t></w:r>",
       {{"font_east_asia", "宋体"}},
       "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"宋体\"/></w:rPr><w:t>a</w:t></w:r>"},
      {"latin slot leaves hAnsi",
       "<w:r><w:rPr><w:rFonts w:hAnsi=\"Arial\" w:eastAsiaTheme=\"minorEastAsia\"/></w:rPr><w:t>a</w:t></w:r>",
       {{"font_ascii", "Times New Roman"}},
       "<w:r><w:rPr><w:rFonts w:hAnsi=\"Arial\" w:ascii=\"Times New Roman\"/></w:rPr><w:t>a</w:t></w:r>"},
      {"bold on over an off toggle", "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>a</w:t></w:r>", {{"bold", true}},
       "<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r>"},
      {"bold off at its schema place", "<w:r><w:rPr><w:rFonts w:ascii=\"A\"/><w:i/></w:rPr><w:t>a</w:t></w:r>",
       {{"bold", false}}, "<w:r><w:rPr><w:rFonts w:ascii=\"A\"/><w:b w:val=\"0\"/><w:i/></w:rPr><w:t>a</w:t></w:r>"},
      {"bold as a number writes nothing but the rPr", "<w:r><w:t>a</w:t></w:r>", {{"bold", 1}},
       "<w:r><w:rPr/><w:t>a</w:t></w:r>"},
      {"size keeps szCs", "<w:r><w:rPr><w:szCs w:val=\"30\"/></w:rPr><w:t>a</w:t></w:r>", {{"font_size_pt", 10.25}},
       "<w:r><w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"30\"/></w:rPr><w:t>a</w:t></w:r>"},
      {"size as text", "<w:r><w:t>a</w:t></w:r>", {{"font_size_pt", "10.5"}},
       "<w:r><w:rPr><w:sz w:val=\"21\"/></w:rPr><w:t>a</w:t></w:r>"},
      {"null value and paragraph keys ignored", "<w:r><w:rPr><w:u w:val=\"single\"/></w:rPr><w:t>a</w:t></w:r>",
       {{"underline", nullptr}, {"jc", "center"}, {"color", "FF0000"}},
       "<w:r><w:rPr><w:color w:val=\"FF0000\"/><w:u w:val=\"single\"/></w:rPr><w:t>a</w:t></w:r>"},
  };
  for (const auto& row : rows) {
    auto doc = para_doc(row.runs);
    set_run_properties(doc.root(), row.props);
    EXPECT_EQ(inner_xml(doc.root()), row.want) << row.name;
    // Applying the same map again changes nothing.
    set_run_properties(doc.root(), row.props);
    EXPECT_EQ(inner_xml(doc.root()), row.want) << row.name << " (twice)";
  }
}

TEST(RunWriter, run_writer_half_points_tie_to_even) {
  const std::vector<std::pair<OJson, std::string>> rows = {
      {12, "24"}, {10.5, "21"}, {"10.5", "21"}, {10.25, "20"}, {10.75, "22"}, {7.5, "15"}, {7.25, "14"}, {7.75, "16"}};
  for (const auto& [value, want] : rows) EXPECT_EQ(half_points(value, true), want) << value.dump();
  EXPECT_THROW((void)half_points(OJson("12"), false), std::invalid_argument);
  EXPECT_THROW((void)half_points(OJson(true), true), std::invalid_argument);
  // Sizes no document can hold are refused as bad parameters, not overflow.
  for (double bad : {1e300, -1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW((void)half_points(OJson(bad), true), std::invalid_argument) << bad;
  }
  EXPECT_THROW((void)half_points(OJson("large"), true), std::invalid_argument);
}

TEST(RunWriter, run_writer_chooses_runs) {
  const std::string body =
      "<w:r><w:t>direct</w:t></w:r>"
      "<w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
      "<m:oMath><w:r><w:t>x</w:t></w:r></m:oMath>";
  {
    auto doc = para_doc(body);
    set_run_properties(doc.root(), {{"bold", true}});
    EXPECT_EQ(inner_xml(doc.root()),
              "<w:r><w:rPr><w:b/></w:rPr><w:t>direct</w:t></w:r><w:hyperlink><w:r><w:t>link</w:t></w:r>"
              "</w:hyperlink><m:oMath><w:r><w:t>x</w:t></w:r></m:oMath>");
  }
  {
    auto doc = para_doc(body);
    set_run_properties(doc.root(), {{"bold", true}}, std::vector<Element>{});
    EXPECT_EQ(inner_xml(doc.root()), body);
    // An explicit list reaches the hyperlink run, never the equation's.
    set_run_properties(doc.root(), {{"bold", true}}, doc.root().descendants(NS_W, "r"));
    EXPECT_EQ(inner_xml(doc.root()),
              "<w:r><w:rPr><w:b/></w:rPr><w:t>direct</w:t></w:r><w:hyperlink><w:r><w:rPr><w:b/></w:rPr>"
              "<w:t>link</w:t></w:r></w:hyperlink><m:oMath><w:r><w:t>x</w:t></w:r></m:oMath>");
  }
  {
    // A paragraph in the text box of an embedded object.
    auto doc = Document::parse("<w:object " + NS_DECLS + "><v:shape><v:textbox><w:txbxContent><w:p>"
                               "<w:r><w:t>in box</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:object>");
    Element p = doc.root().descendants(NS_W, "p").front();
    set_run_properties(p, {{"bold", true}, {"font_size_pt", 12}});
    EXPECT_EQ(inner_xml(p), "<w:r><w:t>in box</w:t></w:r>");
  }
  {
    auto doc = para_doc("<w:r><w:t>a</w:t></w:r>");
    EXPECT_THROW(set_run_properties(doc.root(), {{"font_size_pt", "big"}}), std::invalid_argument);
  }
}

// =================================================================
// Label runs
// =================================================================

TEST(LabelRuns, label_runs_split_and_format) {
  const OJson props = {{"label_font_east_asia", "黑体"},
                       {"label_bold", true},
                       {"font_east_asia", "宋体"},
                       {"bold", false}};
  const std::vector<RunRow> rows = {
      {"label and content in one w:t", "<w:r><w:t>关键词：A；B</w:t></w:r>", props,
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"黑体\"/><w:b/></w:rPr><w:t>关键词：</w:t></w:r>"
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"宋体\"/><w:b w:val=\"0\"/></w:rPr><w:t>A；B</w:t></w:r>"},
      {"content keeps its leading space and w:t attributes", "<w:r><w:t xml:space=\"preserve\">Keywords: deep</w:t></w:r>",
       OJson::object(),
       "<w:r><w:rPr/><w:t>Keywords:</w:t></w:r><w:r><w:t xml:space=\"preserve\"> deep</w:t></w:r>"},
      {"label keeps two ASCII spaces", "<w:r><w:t xml:space=\"preserve\">摘要  本文</w:t></w:r>", OJson::object(),
       "<w:r><w:rPr/><w:t xml:space=\"preserve\">摘要  </w:t></w:r><w:r><w:t xml:space=\"preserve\">本文</w:t></w:r>"},
      {"an off bold becomes bold, theme fonts give way",
       "<w:r><w:rPr><w:rFonts w:eastAsiaTheme=\"minorEastAsia\"/><w:b w:val=\"0\"/></w:rPr><w:t>摘要：</w:t></w:r>"
       "<w:r><w:t>本文</w:t></w:r>",
       {{"label_font_east_asia", "黑体"}, {"label_font_ascii", "Arial"}, {"label_bold", true},
        {"label_font_size_pt", 7.25}},
       "<w:r><w:rPr><w:rFonts w:eastAsia=\"黑体\" w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:b/><w:sz w:val=\"14\"/>"
       "<w:szCs w:val=\"14\"/></w:rPr><w:t>摘要：</w:t></w:r><w:r><w:t>本文</w:t></w:r>"},
      {"label bold off is written off", "<w:r><w:rPr><w:b/></w:rPr><w:t>摘要</w:t></w:r>", {{"label_bold", false}},
       "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>摘要</w:t></w:r>"},
      {"a singular Keyword is no label", "<w:r><w:t>Keyword: x</w:t></w:r>", {{"label_bold", true}},
       "<w:r><w:t>Keyword: x</w:t></w:r>"},
      {"the label spread over runs, found by the template's wording",
       "<w:r><w:t>摘</w:t></w:r><w:r><w:t>要：</w:t></w:r><w:r><w:t>本文</w:t></w:r>",
       {{"label_text", "摘要："}, {"label_bold", true}},
       "<w:r><w:rPr><w:b/></w:rPr><w:t>摘要：</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t/></w:r>"
       "<w:r><w:t>本文</w:t></w:r>"},
      {"one character closer to the template", "<w:r><w:t>中图分类号：TP391</w:t></w:r>",
       {{"label_text", "中图法分类号："}},
       "<w:r><w:rPr/><w:t>中图法分类号：</w:t></w:r><w:r><w:t>TP391</w:t></w:r>"},
      {"never across languages", "<w:r><w:t>摘要：</w:t></w:r>", {{"label_text", "Abstract:"}},
       "<w:r><w:rPr/><w:t>摘要：</w:t></w:r>"},
      {"a tab after the label takes the blank separator's place",
       "<w:r><w:t>关键词：</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t>A</w:t></w:r>",
       {{"label_after_tab", true}, {"label_bold", true}},
       "<w:r><w:rPr><w:b/></w:rPr><w:t>关键词：</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:tab/></w:r>"
       "<w:r><w:t>A</w:t></w:r>"},
  };
  for (const auto& row : rows) {
    auto doc = para_doc(row.runs);
    set_keywords_run_properties(doc.root(), row.props);
    EXPECT_EQ(inner_xml(doc.root()), row.want) << row.name;
    // A second run finds the label in its own run and changes nothing more.
    set_keywords_run_properties(doc.root(), row.props);
    EXPECT_EQ(inner_xml(doc.root()), row.want) << row.name << " (twice)";
  }
}

TEST(LabelRuns, label_rewrite_never_removes_content_text) {
  const std::vector<RunRow> rows = {
      {"label and content in a run that cannot be split",
       "<w:r><w:t xml:space=\"preserve\"> 摘要：本</w:t></w:r>", {{"label_text", "摘 要："}},
       "<w:r><w:rPr/><w:t xml:space=\"preserve\"> 摘要：本</w:t></w:r>"},
      {"a colon run apart from the label keeps its colon",
       "<w:r><w:t>摘要</w:t></w:r><w:r><w:t>本文</w:t></w:r><w:r><w:t>：</w:t></w:r>", {{"label_text", "摘 要："}},
       "<w:r><w:rPr/><w:t xml:space=\"preserve\">摘 要：</w:t></w:r><w:r><w:t>本文</w:t></w:r>"
       "<w:r><w:rPr/><w:t>：</w:t></w:r>"},
      {"a text-less first label run does not swallow the label",
       "<w:r><w:rPr><w:i/></w:rPr></w:r><w:r><w:t>摘</w:t></w:r><w:r><w:t>要：</w:t></w:r><w:r><w:t>本文</w:t></w:r>",
       {{"label_text", "摘要："}},
       "<w:r><w:rPr><w:i/></w:rPr></w:r><w:r><w:rPr/><w:t>摘要：</w:t></w:r><w:r><w:rPr/><w:t/></w:r>"
       "<w:r><w:t>本文</w:t></w:r>"},
  };
  for (const auto& row : rows) {
    auto doc = para_doc(row.runs);
    set_keywords_run_properties(doc.root(), row.props);
    EXPECT_EQ(inner_xml(doc.root()), row.want) << row.name;
  }
}

TEST(LabelRuns, label_core_close_cases) {
  const std::vector<std::tuple<std::string, std::string, bool>> rows = {
      {"摘要", "摘要", true},         {"KEYWORDS", "Keywords", true}, {"中图分类号", "中图法分类号", true},
      {"摘要", "Abstract", false},   {"", "", false},                {"a", "b", false},
      {"Keywords", "Keyword", true}, {"abcd", "abdc", false},        {"abc", "abcde", false}};
  for (const auto& [a, b, want] : rows) EXPECT_EQ(label_core_close(a, b), want) << a << " / " << b;
}

TEST(LabelRuns, label_size_that_is_no_number_fails_only_with_a_label) {
  const OJson props = {{"label_font_size_pt", "小四"}, {"bold", true}};
  auto no_label = para_doc("<w:r><w:t>本文研究图像识别</w:t></w:r>");
  EXPECT_NO_THROW(set_keywords_run_properties(no_label.root(), props));
  EXPECT_EQ(inner_xml(no_label.root()), "<w:r><w:rPr><w:b/></w:rPr><w:t>本文研究图像识别</w:t></w:r>");
  auto labelled = para_doc("<w:r><w:t>摘要：本文</w:t></w:r>");
  EXPECT_THROW(set_keywords_run_properties(labelled.root(), props), std::invalid_argument);
}

TEST(LabelRuns, label_blank_run_and_unsplittable_runs) {
  auto doc = para_doc(
      "<w:r><w:t xml:space=\"preserve\">　 </w:t></w:r><w:r><w:tab/><w:t> </w:t></w:r><w:r/>"
      "<w:r><w:t>摘</w:t><w:t>要：本文</w:t></w:r><w:r><w:t>摘要</w:t></w:r>"
      "<w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>摘要：框中</w:t></w:r></w:p></w:txbxContent>"
      "</v:textbox></v:shape></w:pict></w:r>");
  const auto runs = doc.root().children(NS_W, "r");
  EXPECT_TRUE(is_blank_run(runs[0]));
  EXPECT_FALSE(is_blank_run(runs[1]));
  EXPECT_FALSE(is_blank_run(runs[2]));
  EXPECT_FALSE(split_label_run(runs[3]));  // the label lies across two w:t
  EXPECT_FALSE(split_label_run(runs[4]));  // nothing but the label
  EXPECT_FALSE(split_label_run(runs[5]));  // the text of a text box anchored in the run
  EXPECT_EQ(text_of(runs[5]), "摘要：框中");
  EXPECT_EQ(inner_xml(runs[3]), "<w:t>摘</w:t><w:t>要：本文</w:t>");
}

// =================================================================
// PAGEREF target
// =================================================================

TEST(PagerefTarget, pageref_target_from_split_instructions) {
  auto instr = [](std::initializer_list<std::string_view> pieces) {
    std::string xml;
    for (auto piece : pieces) xml += "<w:r><w:instrText xml:space=\"preserve\">" + std::string(piece) + "</w:instrText></w:r>";
    return xml;
  };
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {instr({" PAGE", "REF _Toc42 \\h "}), "_Toc42"},
      {instr({" PAGEREF _To", "c42 \\h "}), "_Toc42"},
      {instr({" HYPERLINK \\l \"_Toc1\" ", " PAGEREF _Toc7 \\h ", " PAGEREF _Toc8 \\h "}), "_Toc7"},
      {instr({" PAGE "}), std::nullopt},
      {instr({""}), std::nullopt},
      {"<w:r><w:t>no field</w:t></w:r>", std::nullopt},
      {instr({" pageref _Toc1 "}), std::nullopt},
      {"<w:fldSimple w:instr=\" PAGEREF _Toc1 \"><w:r><w:t>3</w:t></w:r></w:fldSimple>", std::nullopt},
      {instr({" PAGEREF   "}), std::nullopt},
      {instr({"PAGEREF _Toc42\\h"}), "_Toc42\\h"},
      {"<w:hyperlink>" + instr({" PAGEREF \"_Toc9\" "}) + "</w:hyperlink>", "\"_Toc9\""},
  };
  for (const auto& [xml, want] : rows) {
    auto doc = para_doc(xml);
    EXPECT_EQ(para_pageref_target(doc.root()), want) << xml;
  }
}

// =================================================================
// Paragraph-format tests
// =================================================================

TEST(ParagraphTests, paragraph_tests_lookups_and_contexts) {
  auto doc = Document::parse(
      "<w:body " + NS_DECLS + "><w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p>"
      "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
      "</v:textbox></v:shape></w:pict></w:r><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:t>beside</w:t></w:r>"
      "</w:p></w:body>");
  const auto ps = doc.root().descendants(NS_W, "p");
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_TRUE(in_table(ps[0]));
  EXPECT_FALSE(in_table(ps[2]));  // the text box's paragraph, anchored outside any table
  EXPECT_FALSE(in_table(ps[1]));
  EXPECT_FALSE(in_math_or_object(ps[1].children(NS_W, "r").back()));

  auto rpr = Document::parse("<w:rPr " + NS_DECLS + "><x:b x:val=\"1\"/><w:b/></w:rPr>");
  auto extra = Document::parse("<w:rFonts " + NS_DECLS + "><x:sub/></w:rFonts>");
  EXPECT_EQ(same_name_child(rpr.root(), "b"), rpr.root().first_child());
  EXPECT_FALSE(same_name_child(rpr.root(), "i"));
  EXPECT_FALSE(same_tag_child(rpr.root(), Document::parse("<w:sub " + NS_DECLS + "/>").root()));
  EXPECT_EQ(same_tag_child(extra.root(), extra.root().first_child()), extra.root().first_child());

  const std::vector<std::pair<OJson, bool>> captured = {
      {OJson::array({{{"index", 0}}, {{"index", 1}, {"fingerprint", "ab"}}}), true},
      {OJson::array({{{"index", 0}, {"fingerprint", nullptr}}}), false},
      {OJson::array(), false},
      {OJson(), false}};
  for (const auto& [records, want] : captured) EXPECT_EQ(fingerprint_mode(records), want) << records.dump();
}

TEST(ParagraphTests, paragraph_tests_verifier_runs) {
  auto doc = para_doc(
      "<w:r><w:t xml:space=\"preserve\">  </w:t></w:r><w:r><w:t>Key</w:t><w:t>words:</w:t></w:r>"
      "<w:r><w:t>deep learning</w:t></w:r>");
  const auto runs = doc.root().children(NS_W, "r");
  EXPECT_EQ(content_run_for_verify(doc.root(), "keywords_en"), runs[2]);
  EXPECT_EQ(content_run_for_verify(doc.root(), "body"), runs[0]);
  EXPECT_EQ(label_run_for_verify(doc.root()), runs[1]);
  EXPECT_TRUE(is_label_only_text(" KEYWORDS： "));
  EXPECT_FALSE(is_label_only_text("Keyword:"));
  auto empty = para_doc("<w:pPr/>");
  EXPECT_FALSE(content_run_for_verify(empty.root(), "abstract"));
  // Content that is itself a label word leaves no content run.
  auto all_label = para_doc("<w:r><w:t>关键词：</w:t></w:r><w:r><w:t>摘要</w:t></w:r>");
  EXPECT_FALSE(content_run_for_verify(all_label.root(), "keywords"));
  EXPECT_TRUE(content_run_for_verify(all_label.root(), "body"));
}

TEST(RunSemantics, run_semantics_restored_by_position) {
  // x², then a plain 2: only the raised one gets its superscript back.
  auto doc = para_doc(
      "<w:r><w:t>x</w:t></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>2</w:t></w:r>"
      "<w:r><w:t>+y</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>2</w:t></w:r>");
  const RunSemantics snap = snapshot_run_semantics(doc.root());
  ASSERT_EQ(snap.size(), 1u);
  const std::string before = inner_xml(doc.root());
  // Nothing was lost yet: nothing to restore.
  EXPECT_EQ(restore_run_semantics(doc.root(), snap), 0);
  EXPECT_EQ(inner_xml(doc.root()), before);
  // A reformatting that rebuilt the run properties.
  for (Element v : doc.root().descendants(NS_W, "vertAlign")) v.remove();
  EXPECT_EQ(restore_run_semantics(doc.root(), snap), 1);
  EXPECT_EQ(inner_xml(doc.root()), before);
}

TEST(RunSemantics, run_semantics_textless_entry_spares_object_runs) {
  auto doc = para_doc(
      "<w:r><w:rPr><w:vanish/></w:rPr></w:r><w:r><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
      "<w:r><w:drawing/></w:r><w:r><w:t>text</w:t></w:r>");
  const RunSemantics snap = snapshot_run_semantics(doc.root());
  ASSERT_EQ(snap.size(), 1u);
  doc.root().first_child().remove();
  const std::string after_rewrite = inner_xml(doc.root());
  EXPECT_EQ(restore_run_semantics(doc.root(), snap), 0);
  EXPECT_EQ(inner_xml(doc.root()), after_rewrite);
}

TEST(RunSemantics, run_semantics_merged_text_split_off) {
  auto doc = para_doc(
      "<w:r><w:rPr><w:b/></w:rPr><w:t>E=mc</w:t></w:r><w:r><w:rPr><w:b/><w:vertAlign w:val=\"superscript\"/></w:rPr>"
      "<w:t>2</w:t></w:r>");
  const RunSemantics snap = snapshot_run_semantics(doc.root());
  // A rewrite merged both runs into one.
  auto runs = doc.root().children(NS_W, "r");
  runs[0].child(NS_W, "t").set_text("E=mc2 ");
  runs[1].remove();
  EXPECT_EQ(restore_run_semantics(doc.root(), snap), 1);
  EXPECT_EQ(inner_xml(doc.root()),
            "<w:r><w:rPr><w:b/></w:rPr><w:t>E=mc</w:t></w:r><w:r><w:rPr><w:b/><w:vertAlign w:val=\"superscript\"/>"
            "</w:rPr><w:t>2</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> </w:t></w:r>");
}

TEST(RunSemantics, run_semantics_no_split_while_the_text_stands_alone) {
  auto doc = para_doc(
      "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>2</w:t></w:r>"
      "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>2</w:t></w:r><w:r><w:t>年</w:t></w:r>");
  const RunSemantics snap = snapshot_run_semantics(doc.root());
  ASSERT_EQ(snap.size(), 2u);
  // The rewrite kept one raised 2 (without its property) and joined the
  // other into the year.
  auto runs = doc.root().children(NS_W, "r");
  runs[0].child(NS_W, "rPr").remove();
  runs[1].remove();
  runs[2].child(NS_W, "t").set_text("2020年");
  EXPECT_EQ(restore_run_semantics(doc.root(), snap), 1);
  EXPECT_EQ(inner_xml(doc.root()),
            "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>2</w:t></w:r><w:r><w:t>2020年</w:t></w:r>");
}

// =================================================================
// A real thesis
// =================================================================

class RealDocuments : public TempDir {};

TEST_F(RealDocuments, thesis_defaults_and_run_writes_keep_the_package_whole) {
  const fs::path dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  std::vector<fs::path> theses;
  for (const auto& doc : testing::corpus_documents()) {
    if (doc.string().find("2-thesis-templates") != std::string::npos && doc.extension() == ".docx") theses.push_back(doc);
  }
  if (theses.empty()) GTEST_SKIP() << "no thesis template in the corpus";
  for (const auto& thesis : theses) {
    SCOPED_TRACE(thesis.string());
    const fs::path work = dir_ / "work.docx";
    const fs::path before = dir_ / "before.docx";
    fs::copy_file(thesis, work, fs::copy_options::overwrite_existing);
    fs::copy_file(thesis, before, fs::copy_options::overwrite_existing);

    const OJson defaults = {{"font_east_asia", "宋体"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 10.5}};
    (void)set_doc_defaults(work, defaults);
    EXPECT_TRUE(verify_doc_defaults(work, defaults));
    expect_others_identical(before, work, {"word/styles.xml"});

    fs::copy_file(work, before, fs::copy_options::overwrite_existing);
    auto document = read_part(work, "word/document.xml");
    const OJson props = {{"font_east_asia", "黑体"}, {"font_ascii", "Arial"}, {"font_size_pt", 12}, {"bold", true}};
    int paragraphs = 0;
    for (Element p : scan_paragraphs(document.root().child(NS_W, "body"))) {
      set_run_properties(p, props);
      ++paragraphs;
    }
    EXPECT_GT(paragraphs, 0);
    write_part(work, "word/document.xml", document.root());
    expect_package_reopens(work);
    expect_others_identical(before, work, {"word/document.xml"});
    const auto again = read_part(work, "word/document.xml");
    for (Element r : again.root().child(NS_W, "body").children(NS_W, "p")) {
      for (Element run : r.children(NS_W, "r")) {
        Element fonts = run.child(NS_W, "rPr").child(NS_W, "rFonts");
        ASSERT_TRUE(fonts);
        EXPECT_EQ(fonts.get(NS_W, "eastAsia"), "黑体");
        EXPECT_FALSE(fonts.get(NS_W, "eastAsiaTheme"));
      }
    }
  }
}

// Every road of this module on every sample document: it works, or the
// package is refused with a typed error.
TEST_F(RealDocuments, format_actions_corpus_documents_work_or_fail_typed) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  const OJson label_props = {{"label_font_east_asia", "黑体"}, {"label_bold", true}, {"label_text", "关键词："},
                             {"label_after_tab", true}, {"font_east_asia", "宋体"}, {"font_size_pt", 10.5}};
  int worked = 0;
  for (const auto& path : documents) {
    SCOPED_TRACE(path.string());
    const fs::path work = dir_ / "work.docx";
    fs::copy_file(path, work, fs::copy_options::overwrite_existing);
    try {
      const OJson params = {{"font_east_asia", "宋体"}, {"font_ascii", "Times New Roman"}, {"font_size_pt", 12}};
      (void)set_doc_defaults(work, params);
      EXPECT_TRUE(verify_doc_defaults(work, params));
      auto document = read_part(work, "word/document.xml");
      for (Element p : document.root().descendants(NS_W, "p")) {
        const RunSemantics snap = snapshot_run_semantics(p);
        set_keywords_run_properties(p, label_props);
        (void)restore_run_semantics(p, snap);
        (void)para_pageref_target(p);
        (void)content_run_for_verify(p, "keywords");
      }
      write_part(work, "word/document.xml", document.root());
      expect_package_reopens(work);
      ++worked;
    } catch (const base::zip::ZipError&) {
    } catch (const base::xml::ParseError&) {
    } catch (const PartNotFoundError&) {
    }
  }
  EXPECT_GT(worked, 0);
}

}  // namespace
}  // namespace vornel::actions::new_actions
