#include "vornel/pipeline/print_layout.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/pipeline/print_finalizer.hpp"
#include "vornel/validation/providers.hpp"
#include "vornel/pipeline/print_validator.hpp"
#include "base/text.hpp"

namespace vornel::pipeline::print_layout {
namespace {

using testing::document_xml;
using testing::para;
namespace xml = base::xml;

TEST(PrintLayout, chapter_like_titles) {
  const std::pair<const char*, bool> rows[] = {
      {"第 1 章", true},     {"第十二章", true},     {"第1节", false},   {"1 绪论", true},  {"1绪论", false},
      {"1.1\u3000研究背景", true}, {" 2、 方法", true}, {"3．结论", true}, {"１ 绪论", true}, {"2024年", false},
      {"1.5", false},        {"", false}};
  for (const auto& [t, want] : rows) EXPECT_EQ(looks_like_chapter(t), want) << t;
}

const std::string PG = R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)";

std::string brk(const std::string& text, const std::string& refs) { return para(text, "<w:sectPr>" + refs + PG + "</w:sectPr>"); }

ir::models::ParagraphNode heading(const std::string& t, std::optional<std::int64_t> level) {
  ir::models::ParagraphNode p;
  p.text = t;
  p.heading_level = level;
  p.is_heading = level.has_value();
  return p;
}

TEST(PrintLayout, body_start_from_headings) {
  base::files::TempDir dir;
  const auto path = testing::make_docx(dir.path() / "t.docx", {{"word/document.xml",
      document_xml(brk("封面", "") + brk("摘要", "") + para("") + brk("第一章  绪论", "") + para("一段题记") + para("1.1 研究背景") + "<w:sectPr/>")}});
  ir::models::DocumentIR ir;
  ir.paragraphs = {heading("封面", std::nullopt), heading("摘要", 1), heading("第一章 绪论", 1)};
  EXPECT_EQ(find_body_start_section(path, &ir), 2);
  // Only a numbered level-2 heading: the section that holds it.
  ir.paragraphs = {heading("摘要", std::nullopt), heading("1.1 研究背景", 2)};
  EXPECT_EQ(find_body_start_section(path, &ir), 3);
  // No headings at all: the first chapter-like section start after the cover.
  ir.paragraphs = {};
  EXPECT_EQ(find_body_start_section(path, &ir), 2);
}

std::string hf(const char* root, const std::string& inner) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:)") + root + " " + testing::WORD_NAMESPACES +
         ">" + inner + "</w:" + root + ">";
}

const std::string PAGE_FIELD =
    R"(<w:p><w:r><w:t>第</w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>页</w:t></w:r></w:p>)";

TEST(PrintLayout, header_alignment_policy) {
  base::files::TempDir dir;
  auto hdr = [&](int n) { return std::string(R"(<w:headerReference w:type="default" r:id="rIdH)") + std::to_string(n) + "\"/>"; };
  const std::string F1 = R"(<w:footerReference w:type="default" r:id="rIdF1"/>)";
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rIdH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/><Relationship Id="rIdH2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header2.xml"/><Relationship Id="rIdH3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="/word/header3.xml"/><Relationship Id="rIdF1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/></Relationships>)";
  const auto path = testing::make_docx(
      dir.path() / "print.docx",
      {{"word/document.xml", document_xml(brk("学位论文原创性声明", hdr(1) + F1) + para("摘 要") + para("正文") +
                                          brk("ABSTRACT", hdr(2)) + para("第1章 绪论") + "<w:sectPr>" + hdr(3) + F1 + PG + "</w:sectPr>")},
       {"word/_rels/document.xml.rels", rels},
       {"word/settings.xml", hf("settings", "<w:evenAndOddHeaders/>")},
       {"word/header1.xml", hf("hdr", para("某某大学", "<w:pStyle w:val=\"Header\"/><w:pBdr><w:bottom w:val=\"single\"/></w:pBdr>"))},
       {"word/header2.xml", hf("hdr", para("旧页眉", "<w:jc w:val=\"center\"/>"))},
       {"word/header3.xml", hf("hdr", para("正文页眉"))},
       {"word/footer1.xml", hf("ftr", PAGE_FIELD)}});
  const OJson result = align_abstract_headers(path, 2);
  EXPECT_EQ(result["changed"], true);

  const auto archive = base::zip::Archive::open(path);
  auto part = [&](const std::string& name) { return xml::Document::parse(*archive.read(name), name); };
  auto text = [&](const std::string& name) { return print_finalizer::text_of(part(name).root()); };
  auto doc = part("word/document.xml");
  const auto sects = print_finalizer::section_properties(doc.root());
  ASSERT_EQ(sects.size(), 3u);
  auto rels_doc = part("word/_rels/document.xml.rels");
  auto target = [&](Element sp, const char* tag, const char* type) -> std::string {
    for (Element r : sp.children(xml::ns::W, tag)) {
      if (r.get(xml::ns::W, "type") != type) continue;
      const auto id = r.get(xml::ns::R, "id").value_or("");
      for (Element rel : rels_doc.root().children()) {
        if (rel.get("Id") == id) {
          const std::string t = rel.get("Target").value_or("");
          return t.front() == '/' ? t.substr(1) : "word/" + t;
        }
      }
    }
    return {};
  };
  // Cover: header emptied with its underline; its footer loses the page
  // number on a clone, and the body keeps its page numbers.
  EXPECT_EQ(text("word/header1.xml"), "");
  EXPECT_EQ(xml::to_string(part("word/header1.xml").root()).find("pBdr"), std::string::npos);
  const std::string cover_footer = target(sects[0], "footerReference", "default");
  EXPECT_NE(cover_footer, "word/footer1.xml");
  EXPECT_EQ(text(cover_footer), "第页");
  EXPECT_EQ(text("word/footer1.xml"), "第1页");
  EXPECT_EQ(target(sects[0], "headerReference", "even"), "");
  // Abstract: 摘要 on odd pages, ABSTRACT on even ones.
  EXPECT_EQ(text(target(sects[1], "headerReference", "default")), "摘要");
  EXPECT_NE(xml::to_string(part("word/header2.xml").root()).find(R"(<w:jc w:val="center"/>)"), std::string::npos);
  EXPECT_EQ(text(target(sects[1], "headerReference", "even")), "ABSTRACT");
  // Body: its even header and footer are clones of its own parts.
  const std::string even_h = target(sects[2], "headerReference", "even");
  EXPECT_NE(even_h, "word/header3.xml");
  EXPECT_EQ(text(even_h), "正文页眉");
  const std::string even_f = target(sects[2], "footerReference", "even");
  EXPECT_FALSE(even_f.empty());
  EXPECT_EQ(text(even_f), "第1页");
  EXPECT_NE(archive.read("[Content_Types].xml")->find(even_f.substr(4)), std::string::npos);
}

// The compiler's entry, once through LibreOffice.
TEST(PrintLayout, print_copy_through_libreoffice) {
  const auto soffice = validation::providers::find_soffice();
  if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
  base::files::TempDir dir;
  const auto src = testing::make_docx(dir.path() / "thesis.docx",
                                      {{"word/document.xml", document_xml(brk("封面", "") + brk("摘要", "") + para("第1章 绪论") +
                                                                          "<w:sectPr>" + PG + "</w:sectPr>")}});
  ir::models::DocumentIR ir;
  ir.paragraphs = {heading("摘要", 1), heading("第1章 绪论", 1)};
  const OJson result = apply_print_layout(src, dir.path() / "thesis-print.docx", soffice->string(), 1, &ir);
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["section_pages"], OJson({{"0", 1}, {"1", 3}, {"2", 5}})) << result.dump();
  EXPECT_TRUE(result.contains("header_align"));
}

TEST(PrintLayout, no_body_changes_nothing) {
  base::files::TempDir dir;
  const auto path = testing::make_docx(dir.path() / "n.docx",
                                       {{"word/document.xml", R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)"}});
  const std::string before = base::files::read_file(path);
  EXPECT_EQ(align_abstract_headers(path, std::nullopt), OJson({{"changed", false}, {"sections", 0}}));
  EXPECT_EQ(base::files::read_file(path), before);
}

}  // namespace
}  // namespace vornel::pipeline::print_layout

namespace vornel::pipeline::print_layout {
namespace {

std::string visible_text(const fs::path& docx) {
  const auto archive = base::zip::Archive::open(docx);
  const auto doc = xml::Document::parse(*archive.read("word/document.xml"));
  std::string all;
  for (char32_t c : base::text::to_u32(print_finalizer::text_of(doc.root()))) {
    if (!base::text::is_space(c)) all += base::text::to_utf8(c);
  }
  return all;
}

// Print mode on the corpus thesis templates: every chapter starts on an odd
// page of a fresh render, the text is unchanged, a second run changes nothing.
TEST(PrintLayoutCorpus, thesis_templates_print_with_odd_starts) {
  const auto corpus = testing::corpus_dir();
  const auto soffice = validation::providers::find_soffice();
  if (corpus.empty() || !soffice) GTEST_SKIP() << "needs the sample corpus and LibreOffice";
  base::files::TempDir dir;
  const std::vector<fs::path> templates = {
      corpus / "2-thesis-templates/CoolTowel+XMU_ThesisTemplate/厦门大学本科生毕业论文模板（2019）.docx",
      corpus / "2-thesis-templates/Gnomeek+GDUT-UndergraduateThesis/UndergraduateThesisWordTemplate.dotx"};
  int n = 0;
  for (const auto& t : templates) {
    const fs::path src = dir.path() / ("t" + std::to_string(++n) + ".docx");
    fs::copy_file(t, src);
    const fs::path out = dir.path() / ("t" + std::to_string(n) + "-print.docx");
    const OJson result = apply_print_layout(src, out, soffice->string());
    EXPECT_EQ(visible_text(out), visible_text(src)) << t;
    std::map<int, int> pages;
    for (const auto& [k, v] : result["section_pages"].items()) pages[std::stoi(k)] = v.get<int>();
    for (const auto& d : print_validator::validate_print_output(out, src, soffice->string())) {
      EXPECT_NE(d.code, "SECTION_NOT_ODD_PAGE") << t << ": " << d.detail;
    }
    const OJson again = print_finalizer::enforce_print_layout(out, dir.path() / ("again" + std::to_string(n) + ".docx"),
                                                              soffice->string(), 1, find_body_start_section(out));
    EXPECT_EQ(again["passes"], 1) << t << again.dump();
  }
}

}  // namespace
}  // namespace vornel::pipeline::print_layout
