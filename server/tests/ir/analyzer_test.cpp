#include "vornel/ir/analyzer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/regex.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/package.hpp"
#include "vornel/ir/selectors.hpp"

namespace vornel::ir::analyzer {
namespace {

namespace fs = std::filesystem;
using models::DocumentIR;
using models::ParagraphNode;
using testing::document_xml;
using testing::make_docx;
using testing::para;
using testing::styles_xml;

// --- WordprocessingML snippets ---

std::string run(const std::string& text, const std::string& rpr = "") {
  std::string out = "<w:r>";
  if (!rpr.empty()) out += "<w:rPr>" + rpr + "</w:rPr>";
  return out + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string fld(const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; }
std::string instr(const std::string& text) {
  return "<w:r><w:instrText xml:space=\"preserve\">" + text + "</w:instrText></w:r>";
}
// A whole field in one run, as the engine's cross-reference writers emit it.
std::string field_in_one_run(const std::string& instruction, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText xml:space=\"preserve\">" + instruction +
         "</w:instrText><w:fldChar w:fldCharType=\"separate\"/><w:t>" + result +
         "</w:t><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
std::string p(const std::string& inner, const std::string& ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + ppr + "</w:pPr>";
  return out + inner + "</w:p>";
}
std::string style(const std::string& id) { return "<w:pStyle w:val=\"" + id + "\"/>"; }
std::string inline_drawing(const std::string& embed) {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"120\" cy=\"45\"/><wp:docPr id=\"7\" name=\"Picture\"/>"
         "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" +
         embed + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
std::string table(const std::string& cell_text) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
         "</w:tblGrid><w:tr><w:tc>" +
         para(cell_text) + "</w:tc></w:tr></w:tbl>";
}
std::string sect_pr() { return "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr>"; }

const std::string kHeadingStyles =
    "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"2\"><w:name w:val=\"heading 2\"/>"
    "<w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"TOC1\"><w:name w:val=\"toc 1\"/></w:style>";

std::vector<std::string> roles_of(const DocumentIR& ir) {
  std::vector<std::string> roles;
  for (const ParagraphNode& node : ir.paragraphs) roles.push_back(node.semantic_role.value_or(""));
  return roles;
}

std::string sha1(const std::string& s) { return base::hash::sha1_hex(s); }

class analyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornel_analyzer_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }

  // Analyses a package whose body is `body` (plus any other parts).
  DocumentIR analyze_body(const std::string& body, testing::Parts parts = {}) {
    parts.emplace_back("word/document.xml", document_xml(body));
    return analyze_document(make_docx(path("doc.docx"), parts));
  }

  fs::path dir_;
};

// ===================================================================
// Driver: failures
// ===================================================================

TEST_F(analyzer, driver_refuses_unreadable_packages) {
  const fs::path not_zip = path("not_zip.docx");
  { std::ofstream(not_zip) << "this is no zip archive"; }
  EXPECT_THROW((void)analyze_document(not_zip), package::InvalidPackageError);
  EXPECT_THROW((void)analyze_document(path("missing.docx")), package::InvalidPackageError);

  const std::string whole = testing::make_docx_bytes({});
  const fs::path truncated = path("truncated.docx");
  { std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 2); }
  EXPECT_THROW((void)analyze_document(truncated), package::InvalidPackageError);

  // Every part but the main document.
  base::zip::Writer writer;
  writer.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  writer.add("word/styles.xml", styles_xml());
  writer.write_to(path("no_document.docx"));
  try {
    (void)analyze_document(path("no_document.docx"));
    FAIL() << "expected InvalidPackageError";
  } catch (const package::InvalidPackageError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("not a valid zip package: ")) << e.what();
    EXPECT_NE(std::string(e.what()).find("word/document.xml"), std::string::npos) << e.what();
  }
}

TEST_F(analyzer, driver_refuses_damaged_members) {
  // A member whose data fails its CRC is damage to the container itself.
  base::zip::testing::RawWriter raw;
  const std::string bytes = testing::make_docx_bytes({});
  const auto archive = base::zip::Archive::from_bytes(bytes);
  for (const auto& entry : archive.entries()) {
    raw.add(entry.name, archive.read(entry), base::zip::Method::Deflated);
    if (entry.name == "word/document.xml") raw.declare(std::nullopt, 0x12345678u);
  }
  raw.write_to(path("crc.docx"));
  EXPECT_THROW((void)analyze_document(path("crc.docx")), package::InvalidPackageError);
}

TEST_F(analyzer, driver_reports_malformed_parts_with_their_name) {
  struct Case {
    std::string part;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {"word/document.xml", "<w:document><w:body><w:p></w:body>"},
      {"word/styles.xml", "<w:styles"},
      {"word/numbering.xml", "<w:numbering><oops></w:numbering>"},
      {"word/footer1.xml", "<w:ftr xmlns:w=\"urn:x\"><w:p></w:ftr>"},
      {"word/_rels/document.xml.rels", "<Relationships"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    try {
      (void)analyze_document(make_docx(path("bad.docx"), {{c.part, c.xml}}));
      ADD_FAILURE() << "expected ParseError";
    } catch (const base::xml::ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
    }
  }
  // An entity declaration is refused rather than expanded.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
      "<w:p><w:r><w:t>&b;</w:t></w:r></w:p></w:body></w:document>";
  EXPECT_THROW((void)analyze_document(make_docx(path("bomb.docx"), {{"word/document.xml", bomb}})),
               base::xml::ParseError);
}

// The test package with `parts` laid over the defaults, every member stored,
// so the ZIP layer's ratio cap lets highly repetitive parts through.
fs::path make_stored_docx(const fs::path& target, const testing::Parts& parts) {
  const auto defaults = base::zip::Archive::from_bytes(testing::make_docx_bytes({}));
  base::zip::Writer writer;
  for (const auto& entry : defaults.entries()) {
    const bool replaced =
        std::any_of(parts.begin(), parts.end(), [&](const auto& part) { return part.first == entry.name; });
    if (!replaced) writer.add(entry.name, defaults.read(entry), base::zip::Method::Stored);
  }
  for (const auto& [name, data] : parts) writer.add(name, data, base::zip::Method::Stored);
  writer.write_to(target);
  return target;
}

// Packages far smaller than the ZIP caps that would make one analysis build
// millions of records: each is refused with the typed limit error before
// its records are built.
TEST_F(analyzer, driver_refuses_crafted_counts_before_building_records) {
  std::string empty_paragraphs;
  for (int i = 0; i < 150'000; ++i) empty_paragraphs += "<w:p/>";
  std::string runs;
  for (std::size_t i = 0; i <= MAX_RUNS; ++i) runs += "<w:r><w:tab/></w:r>";
  std::string fields;
  for (std::size_t i = 0; i <= MAX_FIELDS; ++i) fields += fld("begin");
  testing::Parts headers;
  for (int i = 1; i <= 1'500; ++i) {
    headers.emplace_back("word/header" + std::to_string(i) + ".xml",
                         std::string("<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">") +
                             para("页眉 " + std::to_string(i)) + "</w:hdr>");
  }
  struct Case {
    std::string name;
    testing::Parts parts;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"paragraphs", {{"word/document.xml", document_xml(empty_paragraphs)}}, "word/document.xml: more paragraphs"},
      {"runs", {{"word/document.xml", document_xml(p(runs))}}, "word/document.xml: more runs"},
      {"fields", {{"word/document.xml", document_xml(p(fields))}}, "word/document.xml: more fields"},
      {"headers", headers, "headers.docx: more header and footer parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)analyze_document(make_stored_docx(path(c.name + ".docx"), c.parts));
      ADD_FAILURE() << "expected ContentLimitError";
    } catch (const package::ContentLimitError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

// A part with more XML nodes than the cap is refused on its bytes, before
// it is parsed; the nodes of all parts read count together.
TEST_F(analyzer, driver_refuses_parts_over_the_node_cap_unparsed) {
  std::string body;
  body.reserve(4 * package::MAX_XML_NODES);
  for (std::size_t i = 0; i <= package::MAX_XML_NODES / 2; ++i) body += "<a/>";
  std::string header = "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  for (std::size_t i = 0; i <= package::MAX_XML_NODES / 2; ++i) header += "<b/>";
  header += "</w:hdr>";
  make_stored_docx(path("nodes.docx"),
                   {{"word/document.xml", document_xml(para("正文") + "<w:customXml>" + body + "</w:customXml>")},
                    {"word/header1.xml", header}});
  try {
    (void)analyze_document(path("nodes.docx"));
    FAIL() << "expected ContentLimitError";
  } catch (const package::ContentLimitError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("word/header1.xml: more XML nodes")) << e.what();
  }

  EXPECT_EQ(package::xml_node_count("<?xml version=\"1.0\"?><!-- c --><a x=\"1\" y='2'><b/>t=u</a>"), 6u);
  EXPECT_EQ(package::xml_node_count(""), 0u);
  // Text is skipped a word at a time: markup at every offset from a word's
  // edge, a closing tag split across words and a final lone '<' still count.
  for (std::size_t pad = 0; pad < 17; ++pad) {
    const std::string text(pad, 't');
    EXPECT_EQ(package::xml_node_count(text + "<a k=\"v\">" + text + "</a>" + text), 2u) << pad;
    EXPECT_EQ(package::xml_node_count(text + "<"), 0u) << pad;
    EXPECT_EQ(package::xml_node_count(text + "=" + text + "<b/>"), 2u) << pad;
  }
}

TEST_F(analyzer, driver_refuses_a_document_without_body) {
  const std::string no_body = std::string("<w:document ") + testing::WORD_NAMESPACES + "/>";
  try {
    (void)analyze_document(make_docx(path("nobody.docx"), {{"word/document.xml", no_body}}));
    FAIL() << "expected MissingBodyError";
  } catch (const MissingBodyError& e) {
    EXPECT_STREQ(e.what(), "missing w:body in document.xml");
  }
}

// ===================================================================
// Driver: what the IR holds
// ===================================================================

TEST_F(analyzer, driver_identity_metadata_and_package) {
  const fs::path file = make_docx(path("报告.终稿.docx"), {{"word/document.xml", document_xml(para("正文一段。"))}});
  const DocumentIR ir = analyze_document(file);
  EXPECT_EQ(ir.document_id, "doc:报告.终稿");
  EXPECT_EQ(ir.schema_version, "3.2");
  ASSERT_TRUE(ir.metadata);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ir.metadata->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"part_name", "content_hash", "chapter_tier", "content_hash_full"}));
  EXPECT_EQ((*ir.metadata)["part_name"], "word/document.xml");
  EXPECT_EQ((*ir.metadata)["content_hash"], normalized_content_hash(ir.paragraphs));
  EXPECT_EQ((*ir.metadata)["content_hash"], sha1("正文一段。"));
  EXPECT_EQ((*ir.metadata)["content_hash_full"], (*ir.metadata)["content_hash"]);
  EXPECT_EQ((*ir.metadata)["chapter_tier"], false);
  ASSERT_TRUE(ir.package);
  EXPECT_EQ((*ir.package)["valid"], true);
  ASSERT_TRUE(ir.font_table);
  EXPECT_TRUE(ir.font_table->contains("doc_defaults"));
  EXPECT_TRUE(ir.diagnostics.empty());
  EXPECT_FALSE(ir.render_map);

  const DocumentIR rendered = analyze_document(file, /*include_render=*/true);
  EXPECT_TRUE(rendered == ir);
  EXPECT_EQ(rendered.metadata, ir.metadata);
}

TEST_F(analyzer, driver_without_optional_parts) {
  // Only the parts Word cannot do without.
  base::zip::Writer writer;
  writer.add("word/document.xml", document_xml(para("只有正文")));
  writer.write_to(path("bare.docx"));
  const DocumentIR ir = analyze_document(path("bare.docx"));
  EXPECT_TRUE(ir.styles.empty());
  EXPECT_FALSE(ir.font_table);
  EXPECT_TRUE(ir.numbering.empty());
  EXPECT_EQ((*ir.package)["valid"], false);  // required parts are missing: recorded, not fatal
  ASSERT_EQ(ir.paragraphs.size(), 1u);
  EXPECT_EQ(ir.paragraphs[0].text, "只有正文");
}

TEST_F(analyzer, driver_analyses_a_package_with_duplicate_entries) {
  base::zip::testing::RawWriter raw;
  const auto archive = base::zip::Archive::from_bytes(testing::make_docx_bytes({}));
  for (const auto& entry : archive.entries()) raw.add(entry.name, archive.read(entry));
  raw.add("word/styles.xml", styles_xml());
  raw.write_to(path("dup.docx"));
  const DocumentIR ir = analyze_document(path("dup.docx"));
  EXPECT_EQ((*ir.package)["valid"], false);
  EXPECT_EQ((*ir.package)["duplicate_entries"], models::OJson::array({"word/styles.xml"}));
  EXPECT_EQ(ir.paragraphs.size(), 1u);
}

// Section marks count where a paragraph's own properties give them, in
// tables and text boxes too; marks inside other paragraph properties (a
// tracked change's old properties) and second marks do not.
TEST_F(analyzer, driver_section_marks_wherever_paragraphs_sit) {
  const auto mark = [](int width) {
    return "<w:sectPr><w:pgSz w:w=\"" + std::to_string(width) + "\" w:h=\"16838\"/></w:sectPr>";
  };
  const std::string text_box = "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" +
                               p(run("框"), mark(1002)) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
  const std::string changed = "<w:pPrChange w:id=\"1\" w:author=\"a\"><w:pPr>" + mark(9999) + "</w:pPr></w:pPrChange>";
  const std::string body =
      p(run("一"), mark(1001)) + p(text_box) +
      "<w:tbl><w:tr><w:tc>" + p(run("格"), mark(1003) + mark(9998)) + "</w:tc></w:tr></w:tbl>" +
      p(run("改"), changed) + p(run("尾"), mark(1004)) + mark(1005);
  const DocumentIR ir = analyze_body(body);
  std::vector<std::int64_t> widths;
  for (const auto& section : ir.sections) widths.push_back((*section.page_size)["w"].get<std::int64_t>());
  EXPECT_EQ(widths, (std::vector<std::int64_t>{1001, 1002, 1003, 1004, 1005}));
}

TEST_F(analyzer, driver_sections_blocks_and_figures) {
  const std::string in_cell_break =
      "<w:tbl><w:tr><w:tc><w:p><w:pPr>" + sect_pr() + "</w:pPr></w:p></w:tc></w:tr></w:tbl>";
  const DocumentIR ir = analyze_body(p(inline_drawing("rId5"), "<w:sectPr/>") +  // one figure, a section break
                                     table("甲") + p(run("无图")) + in_cell_break +
                                     p(inline_drawing("rId6") + inline_drawing("rId7")) + sect_pr());

  ASSERT_EQ(ir.sections.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ir.sections[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(ir.sections[i].node_id, "section:" + std::to_string(i));
  }

  ASSERT_EQ(ir.paragraphs.size(), 3u);
  ASSERT_EQ(ir.tables.size(), 2u);
  EXPECT_EQ(ir.tables[0].index, 0);
  EXPECT_EQ(ir.tables[1].index, 1);
  using models::BlockKind;
  const std::vector<models::BlockRef> expected = {{BlockKind::Paragraph, 0},
                                                  {BlockKind::Table, 0},
                                                  {BlockKind::Paragraph, 1},
                                                  {BlockKind::Table, 1},
                                                  {BlockKind::Paragraph, 2}};
  EXPECT_EQ(ir.blocks, expected);

  ASSERT_EQ(ir.figures.size(), 3u);
  EXPECT_EQ(ir.figures[0].index, 0);
  EXPECT_EQ(ir.figures[1].index, 1);
  EXPECT_EQ(ir.figures[2].index, 2);
  EXPECT_EQ(ir.figures[2].media_rel, "rId7");
  EXPECT_EQ(ir.figures[0].content_hash, sha1("rId5|{'cx': 120, 'cy': 45}").substr(0, 16));
  EXPECT_EQ(ir.paragraphs[0].semantic_role, "figure_para");
}

// A block-level content control is no body paragraph (its text only enters
// the full hash), and a contents control enters neither hash.
TEST_F(analyzer, driver_skips_block_content_controls) {
  const std::string toc_control =
      "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/><w:docPartUnique/>"
      "</w:docPartObj></w:sdtPr><w:sdtContent>" +
      para("目录") + para("第一章 绪论\t1", style("TOC1")) + "</w:sdtContent></w:sdt>";
  const DocumentIR ir = analyze_body(toc_control + para("正文。"));
  ASSERT_EQ(ir.paragraphs.size(), 1u);
  EXPECT_EQ(ir.blocks.size(), 1u);
  EXPECT_EQ((*ir.metadata)["content_hash"], sha1("正文。"));
  EXPECT_EQ((*ir.metadata)["content_hash_full"], sha1("正文。"));
}

// ===================================================================
// Driver: complex fields and contents
// ===================================================================

// A live contents field: begin, instruction and separate in the first entry,
// end in the last; each entry holds a PAGEREF field, written either over four
// runs inside a hyperlink or as one whole-field run.
std::string live_toc(bool whole_field_runs) {
  const auto entry = [&](const std::string& title, const std::string& page, const std::string& bookmark) {
    const std::string pageref = "PAGEREF " + bookmark + " \\h";
    const std::string ref = whole_field_runs ? field_in_one_run(pageref, page)
                                             : fld("begin") + instr(pageref) + fld("separate") + run(page) + fld("end");
    return "<w:hyperlink w:anchor=\"" + bookmark + "\" w:history=\"1\">" + run(title) + "<w:r><w:tab/></w:r>" + ref +
           "</w:hyperlink>";
  };
  return p(fld("begin") + instr(" TOC \\o \"1-3\" \\h \\z \\u ") + fld("separate") +
               entry("第一章 绪论", "1", "_Toc101"),
           style("TOC1")) +
         p(entry("1.1 研究背景", "2", "_Toc102"), style("TOC1")) +
         p(entry("第二章 方法", "5", "_Toc103") + fld("end"), style("TOC1"));
}

TEST_F(analyzer, driver_marks_live_contents_and_ends_at_the_field_end) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole-field runs" : "split runs");
    const DocumentIR ir = analyze_body(
        para("目录") + live_toc(whole) + para("第一章 绪论", style("1")) + para("这是正文的第一段，讨论研究背景。"),
        {{"word/styles.xml", styles_xml(kHeadingStyles)}});
    const auto roles = roles_of(ir);
    ASSERT_EQ(roles.size(), 6u);
    EXPECT_EQ(roles[1], "toc_entry");
    EXPECT_EQ(roles[2], "toc_entry");
    EXPECT_EQ(roles[3], "toc_entry");
    EXPECT_EQ(roles[4], "heading1");
    EXPECT_NE(roles[5], "toc_entry");
    // The contents and their title (a chapter-level title, so a heading)
    // leave the hash; the chapter and the body stay in it.
    EXPECT_TRUE(roles[0].starts_with("heading")) << roles[0];
    EXPECT_EQ((*ir.metadata)["content_hash"], sha1("第一章绪论这是正文的第一段，讨论研究背景。"));
    EXPECT_TRUE(ir.diagnostics.empty());
    // The contents field and its three page references, all complete.
    ASSERT_EQ(ir.fields.size(), 4u);
    EXPECT_EQ(ir.fields.back().field_type, "TOC");
    for (const auto& field : ir.fields) EXPECT_TRUE(field.complete) << field.node_id;
  }
}

// The contents field's end mark inside a tracked insertion: the region still
// ends there and the body after it keeps counting in the content hash.
TEST_F(analyzer, driver_contents_end_inside_tracked_insertion) {
  const std::string ins_end =
      "<w:ins w:id=\"1\" w:author=\"a\" w:date=\"2024-01-01T00:00:00Z\">" + fld("end") + "</w:ins>";
  const std::string body = p(fld("begin") + instr("TOC \\o") + fld("separate") + run("第一章 绪论\t1")) +
                           p(run("第二章 方法\t5") + ins_end) + para("正文第一段，不是目录。") +
                           para("正文第二段，也不是目录。");
  const DocumentIR ir = analyze_body(body);
  const auto roles = roles_of(ir);
  EXPECT_EQ(roles[0], "toc_entry");
  EXPECT_EQ(roles[1], "toc_entry");
  EXPECT_NE(roles[2], "toc_entry");
  EXPECT_NE(roles[3], "toc_entry");
  EXPECT_EQ((*ir.metadata)["content_hash"], sha1("正文第一段，不是目录。正文第二段，也不是目录。"));
  EXPECT_TRUE(ir.diagnostics.empty());
}

// A contents field that never ends cannot say where the contents stop: it
// marks nothing, rather than hiding the rest of the document from the check.
TEST_F(analyzer, driver_unclosed_contents_field_hides_nothing) {
  const std::string body =
      p(fld("begin") + instr("TOC \\o") + fld("separate") + run("第一章 绪论\t1")) + para("正文第一段，不是目录。");
  const DocumentIR ir = analyze_body(body);
  EXPECT_NE(ir.paragraphs[1].semantic_role, "toc_entry");
  EXPECT_EQ((*ir.metadata)["content_hash"], sha1("第一章绪论1正文第一段，不是目录。"));
  ASSERT_EQ(ir.diagnostics.size(), 1u);
  const models::OJson expected = {
      {"level", "warning"}, {"code", "BROKEN_FIELD"}, {"node_id", "field:0:0"}, {"detail", "unclosed fldChar begin"}};
  EXPECT_EQ(ir.diagnostics[0], expected);
}

// A field whose marks straddle a hyperlink is balanced: no broken-field
// warning, and its instruction is read whole.
TEST_F(analyzer, driver_fields_across_hyperlinks_stay_balanced) {
  const std::string body = p(fld("begin") + instr("HYPERLINK \\l \"x\"") + fld("separate") + "<w:hyperlink>" +
                             run("链接") + fld("end") + "</w:hyperlink>") +
                           para("后文。");
  const DocumentIR ir = analyze_body(body);
  EXPECT_TRUE(ir.diagnostics.empty());
  ASSERT_EQ(ir.fields.size(), 1u);
  EXPECT_TRUE(ir.fields[0].complete);
  EXPECT_EQ(ir.fields[0].field_type, "HYPERLINK");
  EXPECT_EQ(ir.fields[0].result, "链接");
}

TEST_F(analyzer, driver_simple_field_anchor_marks_a_static_entry) {
  // A static contents whose entries keep only simple PAGEREF fields: the
  // region test takes them even where they look like headings.
  const std::string anchored =
      "<w:p><w:fldSimple w:instr=\" PAGEREF _Toc5 \\h \">" + run("第一章 绪论") + "</w:fldSimple></w:p>";
  // The same field deeper down, inside a hyperlink.
  const std::string nested = "<w:p><w:hyperlink w:anchor=\"x\"><w:fldSimple w:instr=\" PAGEREF _Toc6 \\h \">" +
                             run("第二章 方法") + "</w:fldSimple></w:hyperlink></w:p>";
  const DocumentIR ir =
      analyze_body(para("目 录") + anchored + nested + para("本章介绍研究背景与意义，并给出全文结构。"));
  EXPECT_EQ(ir.paragraphs[1].semantic_role, "toc_entry");
  EXPECT_EQ(ir.paragraphs[2].semantic_role, "toc_entry");
  EXPECT_NE(ir.paragraphs[3].semantic_role, "toc_entry");
  EXPECT_NE(ir.paragraphs[0].semantic_role, "toc_entry");
}

// ===================================================================
// Content hashes
// ===================================================================

ParagraphNode node(const std::string& text, const std::string& role = "body",
                   std::optional<std::string> style_id = std::nullopt) {
  ParagraphNode n;
  n.text = text;
  n.semantic_role = role;
  n.style_id = std::move(style_id);
  return n;
}

using Paras = std::vector<ParagraphNode>;

TEST(analyzer_content_hash, what_it_ignores_and_what_it_keeps) {
  const std::string empty_digest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  EXPECT_EQ(normalized_content_hash(Paras{}), empty_digest);
  EXPECT_EQ(normalized_content_hash(Paras{node(""), node(" \u3000"), node("目录项", "toc_entry")}), empty_digest);

  struct Case {
    const char* what;
    Paras a;
    Paras b;
    bool equal;
  };
  std::string long_note = "【";
  for (int i = 0; i < 119; ++i) long_note += "注";
  long_note += "】";  // 121 characters
  std::string note_ok = "【";
  for (int i = 0; i < 118; ++i) note_ok += "注";
  note_ok += "】";  // 120 characters
  const std::vector<Case> cases = {
      {"spaces anywhere", {node("研究 背景\u00a0与\u3000意义")}, {node("研究背景与意义")}, true},
      {"split paragraph and blank lines",
       {node("第一句。第二句。")},
       {node("第一句。"), node(""), node("第二句。")},
       true},
      {"one character changed", {node("第一句。")}, {node("第二句。")}, false},
      {"reference renumbered",
       {node("参考文献", "refs_heading"), node("[1] 张三. 论文.", "body")},
       {node("参考文献", "refs_heading"), node("[2] 张三. 论文.", "body")},
       true},
      {"bracket number outside references", {node("[1] 张三. 论文.")}, {node("[2] 张三. 论文.")}, false},
      {"full-width bracket number kept",
       {node("参考文献", "refs_heading"), node("［1］张三")},
       {node("参考文献", "refs_heading"), node("［2］张三")},
       false},
      {"heading ends the reference zone",
       {node("参考文献", "refs_heading"), node("致谢", "ack_heading"), node("[1] 感谢")},
       {node("参考文献", "refs_heading"), node("致谢", "ack_heading"), node("[2] 感谢")},
       false},
      {"keyword label punctuation", {node("关键词：A；B", "keywords")}, {node("关键词: A；B", "keywords")}, true},
      {"label only for front roles", {node("关键词：A；B")}, {node("关键词: A；B")}, false},
      {"Key words as Keywords", {node("Key words: a", "keywords_en")}, {node("Keywords a", "keywords_en")}, true},
      {"KEYWORDS is no label", {node("KEYWORDS: a", "keywords_en")}, {node("KEYWORDS a", "keywords_en")}, false},
      {"classification label",
       {node("中图法分类号：TP391", "classification")},
       {node("中图分类号 TP391", "classification")},
       true},
      {"note of 120 characters left out", {node(note_ok), node("正文")}, {node("正文")}, true},
      {"note of 121 characters counts", {node(long_note), node("正文")}, {node("正文")}, false},
      {"asterisk note of 4", {node("*注意*"), node("正文")}, {node("正文")}, true},
      {"asterisk text of 3 counts", {node("*注*"), node("正文")}, {node("正文")}, false},
      {"toc style in any case", {node("绪论 1", "body", "toc2"), node("正文")}, {node("正文")}, true},
      {"contents title before entries",
       {node("目录", "heading1"), node(""), node(""), node("绪论 1", "toc_entry")},
       Paras{},
       true},
      {"heading before body counts", {node("目录", "heading1"), node("正文")}, {node("正文")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(normalized_content_hash(c.a) == normalized_content_hash(c.b), c.equal);
  }
}

TEST(analyzer_content_hash, front_label_is_written_one_way) {
  EXPECT_EQ(normalized_content_hash(Paras{node("摘要：本文", "abstract")}), sha1("摘要本文"));
  EXPECT_EQ(normalized_content_hash(Paras{node("中图法分类号:TP391", "classification")}), sha1("中图分类号TP391"));
}

// Text lost from a table or a content control passes the paragraph hash but
// not the full one.
TEST_F(analyzer, content_hash_full_catches_lost_table_text) {
  const auto hashes = [&](const std::string& cell, const std::string& control) {
    const std::string body =
        para("正文。") + table(cell) + "<w:sdt><w:sdtPr/><w:sdtContent>" + para(control) + "</w:sdtContent></w:sdt>";
    const DocumentIR ir = analyze_body(body);
    return std::pair{(*ir.metadata)["content_hash"].get<std::string>(),
                     (*ir.metadata)["content_hash_full"].get<std::string>()};
  };
  const auto original = hashes("表格中的数据", "控件中的文字");
  const auto lost_cell = hashes("", "控件中的文字");
  const auto lost_control = hashes("表格中的数据", "");
  EXPECT_EQ(original.first, sha1("正文。"));
  EXPECT_EQ(original.second, sha1("正文。表格中的数据控件中的文字"));
  EXPECT_EQ(lost_cell.first, original.first);
  EXPECT_NE(lost_cell.second, original.second);
  EXPECT_NE(lost_control.second, original.second);
  // Formatting and spacing inside the table change nothing.
  EXPECT_EQ(hashes("表格 中的\u3000数据", "控件中的文字").second, original.second);
  // A template note in a cell is no content.
  EXPECT_EQ(hashes("【此处填写数据】", "控件中的文字").second, sha1("正文。控件中的文字"));
}

// ===================================================================
// Header and footer paragraphs
// ===================================================================

std::string footer(const std::string& inner) {
  return std::string("<w:ftr ") + testing::WORD_NAMESPACES + ">" + inner + "</w:ftr>";
}
std::string header(const std::string& inner) {
  return std::string("<w:hdr ") + testing::WORD_NAMESPACES + ">" + inner + "</w:hdr>";
}

TEST_F(analyzer, header_footer_records) {
  const std::string page_field = fld("begin") + instr(" PAGE ") + fld("separate") + run("1") + fld("end");
  const std::string bare_page = fld("begin") + instr(" PAGE ") + fld("end");
  const std::string numpages = fld("begin") + instr("NUMPAGES") + fld("end");
  const DocumentIR ir = analyze_body(
      para("正文"), {{"word/footer1.xml", footer(p(run("第 ") + page_field + run(" 页"), style("Footer")))},
                     {"word/footer2.xml", footer(p(bare_page) + p(numpages) + p(run("  ")))},
                     {"word/header1.xml", header(p(bare_page))},
                     {"word/header2.xml", header(p(run("学位论文")))},
                     {"word/header10.xml", header(p(run("第十")))},
                     {"word/footnotes.xml", footer(p(run("脚注")))},
                     {"word/_rels/footer1.xml.rels", "<Relationships/>"}});

  std::vector<std::string> header_parts;
  for (const auto& [name, records] : ir.headers) header_parts.push_back(name);
  EXPECT_EQ(header_parts, (std::vector<std::string>{"word/header10.xml", "word/header2.xml"}));

  ASSERT_EQ(ir.footers.size(), 1u);
  const auto& rec = ir.footers.at("word/footer1.xml").at(0);
  EXPECT_EQ(rec.text, "第 1 页");
  EXPECT_FALSE(rec.page_only);
  EXPECT_EQ(rec.style_id, "Footer");
  EXPECT_EQ(rec.run_sig, (std::vector<std::string>{"TEXT", "{PAGE}", "TEXT", "TEXT"}));
  EXPECT_EQ(rec.tab_segments, (std::vector<std::vector<std::string>>{{"第1页"}}));

  ASSERT_TRUE(ir.footers_page);
  ASSERT_EQ(ir.footers_page->size(), 1u);
  const auto& page_only = ir.footers_page->at("word/footer2.xml");
  ASSERT_EQ(page_only.size(), 2u);  // PAGE and NUMPAGES; the blank line gives nothing
  EXPECT_TRUE(page_only[0].page_only);
  EXPECT_EQ(page_only[0].text, "");
  EXPECT_EQ(page_only[0].to_json()["page_only"], true);
}

TEST(analyzer_header_footer, tab_segments_and_signature) {
  struct Case {
    const char* what;
    std::string inner;
    std::vector<std::vector<std::string>> rows;
  };
  const std::string tab = "<w:r><w:tab/></w:r>";
  const std::string br = "<w:r><w:br/></w:r>";
  const std::vector<Case> cases = {
      {"rows and cells", run("A") + tab + run("B") + br + run("C"), {{"A", "B"}, {"C"}}},
      {"trailing break adds no row", run("A") + br, {{"A"}}},
      {"tabs only", tab + tab, {}},
      {"leading and double tabs leave no trace", tab + run("中") + tab + tab + run("右"), {{"中", "右"}}},
      {"inner spaces removed", run("学 位\u3000论文"), {{"学位论文"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = base::xml::Document::parse(document_xml(p(c.inner)));
    const auto pel = doc.root().child(W, "body").child(W, "p");
    EXPECT_EQ(hf_tab_segments(pel), c.rows);
  }
  const auto doc = base::xml::Document::parse(document_xml(
      p(run("A") + tab + br + instr("sectionpages") + instr("DATE") + "<w:r><w:delText>x</w:delText></w:r>")));
  EXPECT_EQ(hf_run_sig(doc.root().child(W, "body").child(W, "p")),
            (std::vector<std::string>{"TEXT", "TAB", "BR", "{PAGE}", "INSTR"}));
}

TEST_F(analyzer, header_footer_format_fills_gaps_from_later_runs) {
  const std::string hyperlinked = "<w:hyperlink>" + run("甲", "<w:sz w:val=\"21\"/>") + "</w:hyperlink>";
  const DocumentIR ir = analyze_body(
      para("正文"), {{"word/header1.xml", header(p(run("页眉", "<w:b/>") + run("一", "<w:sz w:val=\"18\"/>") +
                                                       run("二", "<w:sz w:val=\"24\"/><w:i/>"),
                                                   "<w:jc w:val=\"center\"/>") +
                                                 p(hyperlinked, "<w:jc w:val=\"right\"/>"))}});
  const auto& records = ir.headers.at("word/header1.xml");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fp.jc, "center");
  EXPECT_EQ(records[0].fp.bold, true);
  EXPECT_EQ(records[0].fp.font_size_pt, 9.0);  // the earlier of the later runs decides
  EXPECT_EQ(records[0].fp.italic, true);
  EXPECT_EQ(records[1].fp.jc, "right");
  EXPECT_EQ(records[1].fp.font_size_pt, 10.5);
}

// ===================================================================
// Contents region and format instructions
// ===================================================================

TEST(analyzer_toc_region, static_contents) {
  struct Case {
    const char* what;
    Paras paras;
    std::set<std::size_t> anchors;
    std::vector<std::size_t> expected;
  };
  const std::string body = "本章讨论了研究的背景、意义以及国内外研究现状，并给出了本文的结构安排和主要贡献。";
  const std::vector<Case> cases = {
      {"spaced title, entries, body",
       {node("目 录"), node("第一章 绪论……1"), node("1.1 背景\t2"), node(body)},
       {},
       {1, 2}},
      {"English title any case", {node("Table of Contents"), node("Introduction 1")}, {}, {1}},
      {"title with colon is none", {node("目录："), node("绪论 1")}, {}, {}},
      {"title last", {node("正文"), node("目录")}, {}, {}},
      {"blank lines skipped", {node("目录"), node(""), node("绪论 1"), node(" "), node("结论 9")}, {}, {2, 4}},
      {"anchor beats heading shape", {node("目录"), node("第一章 绪论")}, {1}, {1}},
      {"heading role ends", {node("目录"), node("绪论 1", "heading1")}, {}, {}},
      {"stop role ends", {node("目录"), node("摘要 1", "abstract")}, {}, {}},
      {"roman page", {node("目录"), node("摘要 IV"), node("Abstract X")}, {}, {1, 2}},
      {"two short lines: second ends", {node("目录"), node("研究现状"), node("总体设计")}, {}, {1}},
      {"entry reopens the allowance",
       {node("目录"), node("研究现状"), node("方法\t3"), node("总体设计")},
       {},
       {1, 2, 3}},
      {"anchor does not reopen it", {node("目录"), node("研究现状"), node("方法"), node("总体设计")}, {2}, {1, 2}},
      {"chapter-level title ends", {node("目录"), node("研究现状"), node("结论")}, {}, {1}},
      {"short line with full stop ends", {node("目录"), node("本章小结。")}, {}, {}},
      {"title inside a region scans again", {node("目录"), node("目次"), node("绪论 1")}, {}, {1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(toc_region_entry_indexes(c.paras, c.anchors), c.expected);
  }
}

TEST(analyzer_format_instruction, cases) {
  const auto filler = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "甲";
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"typical instruction", "字体：黑体；字号：三号；居中，段前段后各0.5行", true},
      {"19 characters", "字体：宋体磅" + filler(13), false},
      {"133 characters, three terms", "字体：宋体磅" + filler(127), true},
      {"134 characters, three terms", "字体：宋体磅" + filler(128), false},
      {"two terms only", "字体：宋体" + filler(20), false},
      {"no label and no early colon", "这里是说明文字很长的一段" + filler(20) + "字体：宋体磅居中", false},
      {"label further on does not count", filler(10) + "字体黑体宋体磅居中段前段后", false},
      {"term counted once", "字体：宋体宋体宋体宋体磅" + filler(140), false},
      {"Times New Roman needs its spaces", "字体：TimesNewRoman磅" + filler(40), false},
      {"long with six terms and colon", "字体：黑体、宋体、楷体、仿宋、居中、磅" + filler(290), true},
      {"801 characters", "字体：黑体、宋体、楷体、仿宋、居中、磅" + filler(782), false},
      {"body text", "本文研究了图像识别中的若干问题，提出了一种新的方法，实验表明该方法有效。", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_format_instruction_text(c.text), c.expected);
  }
}

// ===================================================================
// Paragraph parse
// ===================================================================

struct Parsed {
  base::xml::Document doc;
  ParsedParagraph result;
};

Parsed parse_one(const std::string& paragraph_xml, const StyleNameMap& names = {}, std::int64_t figure_counter = 0) {
  Parsed out{base::xml::Document::parse(document_xml(paragraph_xml)), {}};
  FieldTracker tracker;
  out.result =
      parse_paragraph(out.doc.root().child(W, "body").child(W, "p"), std::nullopt, names, tracker, figure_counter);
  return out;
}

TEST(analyzer_paragraph, text_runs_and_binding) {
  {
    const auto parsed = parse_one(p("<w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r>"));
    const ParagraphNode& n = parsed.result.paragraph;
    EXPECT_EQ(n.text, "AB");
    ASSERT_EQ(n.runs.size(), 1u);
    EXPECT_EQ(n.runs[0].text, "AB");
    EXPECT_TRUE(n.runs[0].has_tab);
    EXPECT_FALSE(n.style_id);
    EXPECT_FALSE(n.list_binding);
  }
  {
    // Tabs alone make a run; breaks, field marks and deleted text do not.
    const auto parsed = parse_one(p("<w:r><w:tab/></w:r><w:r><w:br/></w:r>" + fld("begin") +
                                    "<w:del><w:r><w:delText>删</w:delText></w:r></w:del>"
                                    "<w:ins><w:r><w:t>插</w:t></w:r></w:ins>" +
                                    fld("end")));
    ASSERT_EQ(parsed.result.paragraph.runs.size(), 1u);
    EXPECT_EQ(parsed.result.paragraph.runs[0].text, "");
    EXPECT_EQ(parsed.result.paragraph.text, "插");
  }
  {
    const auto parsed = parse_one(p(run("x"), "<w:numPr><w:numId w:val=\"3\"/></w:numPr>"));
    EXPECT_EQ(parsed.result.paragraph.list_binding, (models::OJson{{"num_id", 3}, {"ilvl", 0}}));
    EXPECT_EQ(parsed.result.paragraph.semantic_role, "list_item");
    const auto no_val = parse_one(p(run("x"), "<w:numPr><w:ilvl/><w:numId w:val=\"x\"/></w:numPr>"));
    EXPECT_EQ(no_val.result.paragraph.list_binding, (models::OJson{{"num_id", nullptr}, {"ilvl", nullptr}}));
  }
  {
    const auto parsed = parse_one(p("<w:hyperlink w:anchor=\"_Toc1\">" + run("第一章 绪论\t1") + "</w:hyperlink>"));
    EXPECT_EQ(parsed.result.paragraph.text, "第一章 绪论\t1");
    EXPECT_TRUE(parsed.result.paragraph.runs.empty());
    EXPECT_EQ(parsed.result.paragraph.semantic_role, "toc_entry");
  }
  {
    const auto parsed = parse_one(p(run("  A\u3000 B ")));
    EXPECT_EQ(parsed.result.paragraph.text_hash, "AB");
    EXPECT_EQ(parsed.result.paragraph.content_hash, sha1("AB").substr(0, 16));
  }
}

TEST(analyzer_paragraph, ids_depend_on_content_not_position) {
  const auto a = parse_one(p(run("同样的文字"), style("Body")));
  const auto b = parse_one(p(run("同样的 文字"), style("Body")));
  const auto c = parse_one(p(run("同样的文字")));
  EXPECT_EQ(a.result.paragraph.node_id, b.result.paragraph.node_id);
  EXPECT_NE(a.result.paragraph.node_id, c.result.paragraph.node_id);
  EXPECT_TRUE(a.result.paragraph.node_id.starts_with("paragraph:body:"));
  const auto runs = parse_one(p(run("前三十二个字符完全相同的两个运行前三十二个字符完全相同的两个运行甲") +
                                run("前三十二个字符完全相同的两个运行前三十二个字符完全相同的两个运行乙")));
  ASSERT_EQ(runs.result.paragraph.runs.size(), 2u);
  EXPECT_EQ(runs.result.paragraph.runs[0].node_id, runs.result.paragraph.runs[1].node_id);
}

TEST(analyzer_paragraph, figures_and_objects) {
  const auto two = parse_one(p(inline_drawing("rId1") + inline_drawing("rId2")), {}, 4);
  ASSERT_EQ(two.result.figures.size(), 2u);
  EXPECT_EQ(two.result.figures[0].index, 4);
  EXPECT_EQ(two.result.figures[1].index, 5);
  EXPECT_EQ(two.result.figures[0].wrap, "inline");
  EXPECT_EQ(two.result.figures[0].docpr_id, "7");

  const auto empty_drawing = parse_one(p("<w:r><w:drawing/></w:r>" + run("文字")));
  EXPECT_TRUE(empty_drawing.result.figures.empty());
  EXPECT_NE(empty_drawing.result.paragraph.semantic_role, "figure_para");

  const std::string equation =
      "<w:r><w:object><o:OLEObject Type=\"Embed\" ProgID=\"Equation.DSMT4\" r:id=\"rId9\"/></w:object></w:r>";
  const std::string visio =
      "<w:r><w:object><o:OLEObject Type=\"Embed\" ProgID=\"Visio.Drawing.15\" r:id=\"rId9\"/></w:object></w:r>";
  const auto eq = parse_one(p(equation));
  const auto vs = parse_one(p(visio));
  EXPECT_TRUE(has_equation_ole(eq.doc.root()));
  EXPECT_FALSE(has_equation_ole(vs.doc.root()));
  EXPECT_EQ(eq.result.paragraph.semantic_role, "equation_display");
  EXPECT_EQ(vs.result.paragraph.semantic_role, "figure_para");
}

TEST(analyzer_paragraph, format_comes_from_first_content_run) {
  const auto keywords =
      parse_one(p(run("关键词：", "<w:b/>") + run("*", "<w:i/>") + run("图像识别；深度学习", "<w:sz w:val=\"24\"/>")));
  EXPECT_EQ(keywords.result.paragraph.semantic_role, "keywords");
  EXPECT_EQ(keywords.result.paragraph.direct_format.font_size_pt, 12.0);
  EXPECT_FALSE(keywords.result.paragraph.direct_format.bold);

  const StyleNameMap names = {{"2", "heading 2"}};
  const auto heading = parse_one(p(run("1.2", "<w:b/>") + run("研究方法", "<w:sz w:val=\"28\"/>"),
                                   style("2") + "<w:outlineLvl w:val=\"1\"/><w:jc w:val=\"left\"/>"),
                                 names);
  EXPECT_EQ(heading.result.paragraph.heading_level, 2);
  EXPECT_TRUE(heading.result.paragraph.is_heading);
  EXPECT_EQ(heading.result.paragraph.direct_format.font_size_pt, 14.0);
  EXPECT_EQ(heading.result.paragraph.direct_format.jc, "left");
  EXPECT_FALSE(heading.result.paragraph.direct_format.bold);
}

// "Keywords" then ":" in a run of its own: the colon is the label's, so the
// content after it stands for the paragraph, as the keyword writer formats it.
TEST(analyzer_paragraph, label_colon_in_its_own_run_is_not_content) {
  for (const char* colon : {":", "：", " : "}) {
    const auto keywords = parse_one(p(run("Keywords", "<w:sz w:val=\"28\"/>") + run(colon, "<w:sz w:val=\"28\"/>") +
                                      run(" image recognition, deep learning", "<w:sz w:val=\"21\"/>")));
    EXPECT_EQ(keywords.result.paragraph.semantic_role, "keywords") << colon;
    EXPECT_EQ(keywords.result.paragraph.direct_format.font_size_pt, 10.5) << colon;
  }
  EXPECT_TRUE(is_front_label_part("："));
  EXPECT_TRUE(is_front_label_part(" Key words: "));
  EXPECT_FALSE(is_front_label_part(" "));
  EXPECT_FALSE(is_front_label_part("图像识别"));
}

TEST(analyzer_paragraph, text_of_and_local) {
  const auto doc = base::xml::Document::parse(
      document_xml(p(run("a") + "<w:r><w:instrText>PAGE</w:instrText><w:delText>x</w:delText><w:sym/></w:r>" +
                     "<m:oMath><m:r><m:t>y</m:t></m:r></m:oMath>")));
  EXPECT_EQ(text_of(doc.root()), "ay");
  EXPECT_EQ(text_of(base::xml::Element()), "");
  EXPECT_EQ(local("{http://x}p"), "p");
  EXPECT_EQ(local("p"), "p");
}

// ===================================================================
// A Chinese thesis front matter, end to end
// ===================================================================

TEST_F(analyzer, thesis_front_matter_roles) {
  const std::string center = "<w:jc w:val=\"center\"/>";
  const std::string body =
      para("厦门大学", center) + para("本科毕业论文（设计）", center) + para("基于深度学习的图像识别研究", center) +
      para("姓名：张三") + para("学号：20180001") + para("指导教师：李四") + para("二〇二四年五月", center) +
      para("摘  要", style("1")) +
      para("本文研究了图像识别问题。深度学习方法在此领域取得了显著进展，本文在此基础上提出一种新的网络结构。") +
      para("关键词：图像识别；深度学习") + para("Abstract", style("1")) +
      para("This paper studies image recognition. Deep learning methods have made great progress in this field.") +
      para("Key words: image recognition; deep learning") + para("目  录", center) + live_toc(false) +
      para("第一章 绪论", style("1")) + para("图像识别是计算机视觉的重要任务，本章介绍研究背景。") +
      para("1.1 研究背景", style("2")) + para("近年来，深度学习发展迅速。");
  const DocumentIR ir = analyze_body(body, {{"word/styles.xml", styles_xml(kHeadingStyles)}});
  const auto roles = roles_of(ir);
  ASSERT_EQ(roles.size(), 21u);

  EXPECT_EQ((*ir.metadata)["chapter_tier"], true);
  EXPECT_TRUE(roles[7].starts_with("heading")) << roles[7];  // 摘  要
  EXPECT_EQ(roles[9], "keywords");
  EXPECT_TRUE(roles[10].starts_with("heading")) << roles[10];  // Abstract
  EXPECT_TRUE(roles[12].starts_with("keywords")) << roles[12];
  EXPECT_NE(roles[13], "toc_entry");  // the contents title keeps its own role
  EXPECT_EQ(roles[14], "toc_entry");
  EXPECT_EQ(roles[15], "toc_entry");
  EXPECT_EQ(roles[16], "toc_entry");
  EXPECT_EQ(roles[17], "heading1");
  EXPECT_EQ(roles[18], "body");
  EXPECT_EQ(roles[19], "heading2");
  EXPECT_EQ(roles[20], "body");
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_FALSE(roles[i].starts_with("heading")) << i << " " << roles[i];
    EXPECT_NE(roles[i], "toc_entry") << i;
  }

  // What the hash covers: everything but the contents (and its title when
  // that reads as a heading), with the keyword label written one way.
  std::string expected;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i >= 14 && i <= 16) continue;
    if (i == 13 && roles[13].starts_with("heading")) continue;
    std::string t = selectors::normalize_text(ir.paragraphs[i].text);
    if (i == 9) t = "关键词图像识别；深度学习";
    if (i == 12 && roles[12].starts_with("keywords")) t = "Keywordsimagerecognition;deeplearning";
    expected += t;
  }
  EXPECT_EQ((*ir.metadata)["content_hash"], sha1(expected));
}

// ===================================================================
// Real documents
// ===================================================================

TEST(analyzer_corpus, thesis_template_reads) {
  const fs::path dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  const fs::path xmu =
      dir / "2-thesis-templates" / "CoolTowel+XMU_ThesisTemplate" / "厦门大学本科生毕业论文模板（2019）.docx";
  if (!fs::exists(xmu)) GTEST_SKIP() << "template not present";
  const DocumentIR ir = analyze_document(xmu);
  EXPECT_GT(ir.paragraphs.size(), 50u);
  const auto roles = roles_of(ir);
  EXPECT_GT(std::count(roles.begin(), roles.end(), "toc_entry"), 3);
  // Its live contents (Chinese, then English) end where their fields end:
  // the chapters after them are not swallowed.
  EXPECT_LT(std::count(roles.begin(), roles.end(), "toc_entry"), 40);
  EXPECT_TRUE(std::none_of(roles.end() - 40, roles.end(), [](const std::string& r) { return r == "toc_entry"; }));
  EXPECT_NE((*ir.metadata)["content_hash"], (*ir.metadata)["content_hash_full"]);  // it has tables
}

// Every real document reads into an IR or fails with a typed error.
TEST(analyzer_corpus, every_document_reads_or_fails_typed) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  std::size_t read = 0;
  std::map<std::string, int> failures;
  for (const fs::path& file : documents) {
    SCOPED_TRACE(file.string());
    try {
      const DocumentIR ir = analyze_document(file);
      ASSERT_TRUE(ir.metadata);
      EXPECT_EQ((*ir.metadata)["content_hash"].get<std::string>().size(), 40u);
      ++read;
    } catch (const package::InvalidPackageError&) {
      ++failures["package"];
    } catch (const base::xml::ParseError&) {
      ++failures["xml"];
    } catch (const MissingBodyError&) {
      ++failures["body"];
    } catch (const base::regex::MatchLimitError&) {
      ++failures["regex"];
    } catch (const std::exception& e) {
      ADD_FAILURE() << "untyped failure: " << e.what();
    }
  }
  EXPECT_GT(read, documents.size() * 9 / 10);
}

}  // namespace
}  // namespace vornel::ir::analyzer
