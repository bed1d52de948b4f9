#include "vornel/pipeline/print_finalizer.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/pipeline/print_validator.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::pipeline::print_finalizer {
namespace {

using testing::document_xml;
using testing::para;
namespace xml = base::xml;
using base::json::OJson;

const std::string PG = R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)";

std::string brk(const std::string& text, const std::string& extra = "") {
  return para(text, "<w:sectPr>" + extra + PG + "</w:sectPr>");
}

std::vector<std::string> start_texts(const std::string& body) {
  auto doc = xml::Document::parse(document_xml(body));
  std::vector<std::string> out;
  for (Element p : section_start_paragraphs(doc.root())) out.push_back(text_of(p));
  return out;
}

TEST(PrintStarts, start_rules) {
  // A table first: its first cell's paragraph starts the cover, even empty.
  EXPECT_EQ(start_texts("<w:tbl><w:tr><w:tc>" + para("") + para("封面") + "</w:tc></w:tr></w:tbl>" + brk("") +
                        para("摘要") + "<w:sectPr/>"),
            (std::vector<std::string>{"", "摘要"}));
  // A section of empty paragraphs shares the next section's start; an empty
  // last section has none.
  EXPECT_EQ(start_texts(para("封面") + brk("") + para(" ") + brk("") + para("\u3000") + para("正文") + brk("") + para("") +
                        "<w:sectPr/>"),
            (std::vector<std::string>{"封面", "正文", "正文"}));
  // A break paragraph with text and nothing before it in its section starts it.
  EXPECT_EQ(start_texts(para("封面") + brk("") + brk("独自一节") + para("下一节") + "<w:sectPr/>"),
            (std::vector<std::string>{"封面", "独自一节", "下一节"}));
  // A zero-width space is visible content; a VML picture alone is not.
  EXPECT_EQ(start_texts(para("A") + brk("") + R"(<w:p><w:r><w:pict/></w:r></w:p>)" + para("\u200B") + "<w:sectPr/>"),
            (std::vector<std::string>{"A", "\u200B"}));
}

TEST(PrintNumbering, sectpr_child_order) {
  auto place = [](const std::string& inner, const char* local) {
    auto doc = xml::Document::parse(std::string(R"(<w:sectPr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)") + inner + "</w:sectPr>");
    Element child = doc.root().append_new(xml::ns::W, local);
    child.remove();
    insert_sectpr_child(doc.root(), child);
    std::string names;
    for (Element c : doc.root().children()) names += std::string(c.local()) + " ";
    return names;
  };
  EXPECT_EQ(place("<w:headerReference/><w:pgSz/><w:pgMar/><w:cols/><w:docGrid/>", "pgNumType"),
            "headerReference pgSz pgMar pgNumType cols docGrid ");
  EXPECT_EQ(place("<w:headerReference/><w:pgSz/><w:pgMar/><w:cols/><w:docGrid/>", "titlePg"),
            "headerReference pgSz pgMar cols titlePg docGrid ");
  EXPECT_EQ(place("<w:pgSz/><w:pgMar/><w:sectPrChange/>", "pgNumType"), "pgSz pgMar sectPrChange pgNumType ");
  EXPECT_EQ(place("<w:docGrid/><w:pgSz/>", "pgNumType"), "pgNumType docGrid pgSz ");
}

class PrintPackage : public ::testing::Test {
 protected:
  fs::path write(const std::string& body, const std::string& name = "doc.docx") {
    return testing::make_docx(dir_.path() / name, {{"word/document.xml", document_xml(body)}});
  }
  std::string main_part(const fs::path& p) { return *base::zip::Archive::open(p).read("word/document.xml"); }
  base::files::TempDir dir_;
};

const std::string HDR = R"(<w:headerReference w:type="default" r:id="rId9"/>)";

TEST_F(PrintPackage, numbering_and_title_pages) {
  const auto path = write(brk("封面") + brk("摘要", HDR) + brk("目录", HDR + R"(<w:pgNumType w:fmt="decimal" w:start="5" w:chapStyle="1"/>)") +
                          brk("第 1 章 绪论", HDR + R"(<w:pgNumType w:start="3"/>)") + para("正文") + "<w:sectPr>" + HDR + PG + "</w:sectPr>");
  normalize_print_page_numbering(path);
  add_front_title_page_flags(path);
  auto doc = xml::Document::parse(main_part(path));
  const auto sects = section_properties(doc.root());
  ASSERT_EQ(sects.size(), 5u);
  EXPECT_FALSE(sects[0].child(xml::ns::W, "pgNumType"));
  EXPECT_FALSE(sects[0].child(xml::ns::W, "titlePg"));
  const Element pg1 = sects[1].child(xml::ns::W, "pgNumType");
  EXPECT_EQ(pg1.get(xml::ns::W, "fmt"), "upperRoman");
  EXPECT_EQ(pg1.get(xml::ns::W, "start"), "1");
  const Element pg2 = sects[2].child(xml::ns::W, "pgNumType");
  EXPECT_EQ(pg2.get(xml::ns::W, "fmt"), "upperRoman");
  EXPECT_FALSE(pg2.get(xml::ns::W, "start"));
  EXPECT_EQ(pg2.get(xml::ns::W, "chapStyle"), "1");
  EXPECT_FALSE(sects[3].child(xml::ns::W, "pgNumType"));
  for (int i : {1, 2, 3}) EXPECT_TRUE(sects[static_cast<std::size_t>(i)].child(xml::ns::W, "titlePg")) << i;
  EXPECT_FALSE(sects[4].child(xml::ns::W, "titlePg"));

  const auto none = write(brk("封面") + para("正文") + "<w:sectPr/>", "none.docx");
  const std::string before = base::files::read_file(none);
  try {
    normalize_print_page_numbering(none);
    FAIL();
  } catch (const PrintLayoutError& e) {
    EXPECT_STREQ(e.what(), "未找到正文第一个章节，拒绝猜测打印页码分界");
  }
  EXPECT_EQ(base::files::read_file(none), before);
}

TEST_F(PrintPackage, body_start_by_heading) {
  auto doc = xml::Document::parse(document_xml(brk("第1章 不算（封面）") + brk("附录A", "<w:type w:val=\"nextPage\"/>") +
                                               brk("第十二章", "<w:type w:val=\"continuous\"/>") +
                                               brk("第１章 绪论", "<w:type w:val=\"oddPage\"/>") + para("x") + "<w:sectPr/>"));
  EXPECT_EQ(find_body_start_by_regex(section_start_paragraphs(doc.root()), section_properties(doc.root())), 3);
}

TEST_F(PrintPackage, blank_pages_and_markers) {
  const auto path = write(brk("封面") + brk("摘要") + "<w:tbl><w:tr><w:tc>" + para("表里开头") + "</w:tc></w:tr></w:tbl>" +
                          brk("") + brk("第1章") + para("正文") + "<w:sectPr/>");
  insert_blank_before_sections(path, {3, 1, 3, 2});
  auto doc = xml::Document::parse(main_part(path));
  const auto body_children = doc.root().child(xml::ns::W, "body").children();
  // 封面, [break], 摘要, [break before the table], table, "", [break], 第1章, ...
  std::vector<std::string> shape;
  for (Element c : body_children) {
    if (c.local() == "tbl") shape.push_back("table");
    else if (c.local() == "p") shape.push_back(c.descendants(xml::ns::W, "br").empty() ? text_of(c) : "<break>");
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"封面", "<break>", "摘要", "<break>", "table", "", "<break>", "第1章", "正文"}));
  // Starts keep their indices after the insertion.
  std::vector<std::string> starts;
  for (Element p : section_start_paragraphs(doc.root())) starts.push_back(text_of(p));
  EXPECT_EQ(starts, (std::vector<std::string>{"封面", "摘要", "表里开头", "第1章", "正文"}));
  const std::string before = base::files::read_file(path);
  EXPECT_THROW(insert_blank_before_sections(path, {9}), PrintLayoutError);
  EXPECT_EQ(base::files::read_file(path), before);

  const fs::path marked = dir_.path() / "marked.docx", cleaned = dir_.path() / "cleaned.docx";
  EXPECT_EQ(add_markers(path, marked), 5);
  const std::string m = main_part(marked);
  EXPECT_NE(m.find("VORNELSEC0000"), std::string::npos);
  EXPECT_NE(m.find("VORNELSEC0004"), std::string::npos);
  remove_markers(marked, cleaned);
  EXPECT_EQ(main_part(cleaned).find("VORNELSEC"), std::string::npos);
  EXPECT_EQ(main_part(path).find("VORNELSEC"), std::string::npos);
}

TEST_F(PrintPackage, validator_static_checks) {
  using print_validator::validate_print_output;
  auto codes = [](const std::vector<print_validator::FixerDiagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.code);
    return out;
  };
  EXPECT_EQ(codes(validate_print_output(dir_.path() / "missing.docx")), std::vector<std::string>{"MISSING_PRINT_OUTPUT"});
  base::files::atomic_write(dir_.path() / "text.docx", "not a zip");
  EXPECT_EQ(codes(validate_print_output(dir_.path() / "text.docx")), std::vector<std::string>{"UNREADABLE_PRINT_OUTPUT"});
  const auto no_body = testing::make_docx(dir_.path() / "nobody.docx",
                                          {{"word/document.xml", R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)"}});
  EXPECT_EQ(codes(validate_print_output(no_body)), std::vector<std::string>{"MISSING_DOCUMENT_BODY"});

  const std::string anchored = R"(<w:p><w:r><w:drawing><wp:anchor><wp:docPr id="1" name="a"/></wp:anchor></w:drawing></w:r></w:p>)";
  const std::string inline_pic = R"(<w:p><w:pPr><w:keepLines w:val="0"/></w:pPr><w:r><w:drawing><wp:inline><wp:docPr id="1" name="b"/></wp:inline></w:drawing></w:r></w:p>)";
  const auto path = write(anchored + inline_pic + para("\u3000第 一 章 绪论") + para("（1）甲", "<w:rPr><w:b w:val=\"0\"/></w:rPr>") +
                          "<w:sdt><w:sdtContent>" + para(" 第1章 目录里") + "</w:sdtContent></w:sdt><w:sectPr/>");
  const auto ds = validate_print_output(path, dir_.path() / "absent.docx", "", std::map<int, int>{{0, 2}, {1, 3}, {2, 6}});
  EXPECT_EQ(codes(ds), (std::vector<std::string>{"IMAGE_NOT_INLINE", "DUPLICATE_DOCPR_ID", "IMAGE_PPR_NOT_FIRST",
                                                 "HEADING_NOT_CLEAN", "NUMERIC_ITEM_BOLD", "SECTION_NOT_ODD_PAGE"}));
  EXPECT_EQ(ds[0].detail, "图片结构异常: drawing=2, inline=1, anchor=1");
  EXPECT_EQ(ds[1].detail, "docPr id 重复: ['1']");
  EXPECT_EQ(ds[3].detail, "章节标题仍含前导空白或域: '\\u3000第 一 章 绪论'");
  EXPECT_EQ(ds[5].detail, "section 起始页仍为偶数: {2: 6}");
}

// One real finalisation through LibreOffice: a cover, a one-page abstract, a
// chapter title page and its text; every section after the cover is pushed
// onto an odd page and a fresh render of the product confirms it.
TEST_F(PrintPackage, odd_starts_in_libreoffice) {
  const auto soffice = validation::providers::find_soffice();
  if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
  const auto src = write(brk("封面") + brk("摘要", HDR.substr(0, 0)) + brk("第1章 绪论", "<w:type w:val=\"nextPage\"/>") +
                             para("正文") + "<w:sectPr><w:type w:val=\"nextPage\"/>" + PG + "</w:sectPr>",
                         "thesis.docx");
  const std::string original = base::files::read_file(src);
  const fs::path out = dir_.path() / "out" / "thesis-print.docx";
  const OJson result = enforce_print_layout(src, out, soffice->string());
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["passes"], 2) << result.dump();
  EXPECT_EQ(result["section_pages"], OJson({{"0", 1}, {"1", 3}, {"2", 5}, {"3", 7}})) << result.dump();
  EXPECT_EQ(result["logs"][0], "pass=1 sections=4 starts=0:1,1:2,2:3,3:4 needs_blank=[1, 2, 3]");
  EXPECT_EQ(base::files::read_file(src), original);
  EXPECT_EQ(main_part(out).find("VORNELSEC"), std::string::npos);
  const auto ds = print_validator::validate_print_output(out, src, soffice->string());
  for (const auto& d : ds) ADD_FAILURE() << d.code << " " << d.detail;

  // The same document once more changes nothing.
  const fs::path again = dir_.path() / "out" / "again.docx";
  const OJson second = enforce_print_layout(out, again, soffice->string(), 1, 2);
  EXPECT_EQ(second["passes"], 1);
}

}  // namespace
}  // namespace vornel::pipeline::print_finalizer
