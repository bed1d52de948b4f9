#include <gtest/gtest.h>

#include "tests/engine/writer_test_util.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using test::Fixture;
using testing::para;

std::string t(std::string_view text) { return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>"; }

// The w:t texts of every paragraph, "|" between elements, "/" between paragraphs.
std::string texts(const Fixture& f) {
  auto doc = base::xml::Document::parse(f.document());
  std::string out;
  for (Element p : doc.root().child(W, "body").children(W, "p")) {
    for (Element x : p.descendants(W, "t")) out += x.text() + "|";
    out += "/";
  }
  return out;
}

TEST(WriterText, clean_heading_text_removes_toc_residue_only) {
  const std::string heading =
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>"
      "<w:hyperlink w:anchor=\"_Toc12\"><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \\l "
      "\"_Toc12\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + t("\u3000第一章\u3000\u3000绪论") +
      "<w:r><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGEREF _Toc12 \\h "
      "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + t("12") +
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:hyperlink></w:p>";
  const std::string toc_entry = "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" + t("第一章 绪论") + "</w:p>";
  const std::string number_tab = "<w:p>" + t("1.1") + "<w:r><w:tab/></w:r>" + t("研究  背景 ") + "</w:p>";
  const std::string open_field = "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>" + t("  x") + "</w:p>";
  Fixture f(toc_entry + heading + number_tab + open_field);
  f.run("clean_heading_text", {{"para_index", 1}, {"text_snippet", "第一章 绪论"}});
  const std::string doc = f.document();
  EXPECT_EQ(doc.find("_Toc"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs>"), std::string::npos);
  EXPECT_EQ(texts(f), "第一章 绪论|/第一章 绪论|/1.1|研究  背景 |/  x|/") << doc;

  // A tab between number and title is no residue; blanks are still tidied.
  f.run("clean_heading_text", {{"para_index", 2}});
  EXPECT_EQ(texts(f), "第一章 绪论|/第一章 绪论|/1.1|研究 背景|/  x|/");
  // An unclosed field: untouched. A snippet that matches nothing: nothing.
  const std::string bytes = base::files::read_file(f.path);
  f.run("clean_heading_text", {{"para_index", 3}});
  f.run("clean_heading_text", {{"para_index", 2}, {"text_snippet", "不存在"}});
  f.run("clean_heading_text", OJson::object());
  EXPECT_EQ(base::files::read_file(f.path), bytes);
}

TEST(WriterText, clean_heading_text_never_falls_back_to_a_toc_entry) {
  const std::string toc_entry = "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" + t(" 第二章  方法") + "</w:p>";
  Fixture f(toc_entry + para("正文"));
  const std::string bytes = base::files::read_file(f.path);
  f.run("clean_heading_text", {{"para_index", 1}, {"text_snippet", "第二章方法"}});
  EXPECT_EQ(base::files::read_file(f.path), bytes);
}

TEST(WriterText, cjk_spacing_cases) {
  struct Case {
    std::string body;
    std::string want;
    int edits;
  };
  const std::vector<Case> cases = {
      {"<w:p>" + t("字段 student_no 和 department 字段") + "</w:p>", "字段student_no和department字段|/", 1},
      {"<w:p>" + t("第 3 章") + t("见表 A1 数据") + "</w:p>", "第 3 章|见表A1 数据|/", 1},
      {"<w:p>" + t("中  文  字") + "</w:p>", "中 文  字|/", 1},
      {"<w:p>" + t("中文 ") + t(" English") + "</w:p>", "中文|English|/", 2},
      {"<w:p>" + t("中文") + t(" ") + t("English") + "</w:p>", "中文||English|/", 1},
      {"<w:p>" + t("调用 ") + t("API") + t(" 接口") + "</w:p>", "调用|API|接口|/", 2},
      // Latin against Latin, digits or punctuation keeps its space across runs.
      {"<w:p>" + t("Hello, ") + t("world") + "</w:p>", "Hello, |world|/", 0},
      {"<w:p>" + t("1. ") + t("Introduction") + "</w:p>", "1. |Introduction|/", 0},
      {"<w:p>" + t("see ") + t("(Fig. 1)") + "</w:p>", "see |(Fig. 1)|/", 0},
      {"<w:p>" + t("Figure ") + t("1") + "</w:p>", "Figure |1|/", 0},
      {"<w:p>" + t("1.1") + t(" 研究") + "</w:p>", "1.1| 研究|/", 0},
  };
  for (const auto& c : cases) {
    Fixture f(c.body);
    const OJson done = f.run("normalize_cjk_spacing", OJson::object());
    EXPECT_EQ(texts(f), c.want) << c.body;
    EXPECT_EQ(done["_changed"], c.edits) << c.body;
  }
}

}  // namespace
}  // namespace vornel::engine::writer
