#include "vornel/ir/format_cascade.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/xml.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::ir::format_cascade {
namespace {

using models::OJson;
namespace fs = std::filesystem;

fs::path write_docx(const std::string& name, const std::string& body, const std::string& styles) {
  const fs::path dir = fs::path(::testing::TempDir()) / "format_cascade_test";
  fs::create_directories(dir);
  return testing::make_docx(dir / name, {{"word/document.xml", testing::document_xml(body)},
                                         {"word/styles.xml", testing::styles_xml(styles)}});
}

template <typename F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Styles: child -> parent -> base, with document defaults underneath.
const std::string kChainStyles =
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="21"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="120" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:styleId="base"><w:name w:val="Base"/><w:rPr><w:b/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="parent"><w:name w:val="Parent"/><w:basedOn w:val="base"/>)"
    R"(<w:rPr><w:sz w:val="28"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="child"><w:name w:val="Child"/><w:basedOn w:val="parent"/>)"
    R"(<w:pPr><w:spacing w:line="360" w:lineRule="auto"/></w:pPr><w:rPr><w:sz w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="Normal later"/><w:rPr><w:i/></w:rPr></w:style>)";

TEST(FormatCascade, resolve_fields) {
  EXPECT_EQ(resolve_fields(std::nullopt).size(), 21u);
  EXPECT_EQ(resolve_fields(std::vector<std::string>{}).front(), "font_east_asia");
  EXPECT_EQ(resolve_fields(std::vector<std::string>{"font", "font_ascii"}),
            (std::vector<std::string>{"font_east_asia", "font_ascii"}));
  EXPECT_EQ(resolve_fields(std::vector<std::string>{"line_spacing"}),
            (std::vector<std::string>{"line", "line_rule", "line_spacing"}));
  EXPECT_EQ(error_of([] { (void)resolve_fields(std::vector<std::string>{"size", "line"}); }),
            "未知格式属性: line（可选: ['alignment', 'bold', 'color', 'first_line_indent', 'font', 'font_ascii', "
            "'font_east_asia', 'font_size', 'indent', 'italic', 'jc', 'keep_lines', 'keep_next', 'line_spacing', "
            "'outline_lvl', 'page_break_before', 'size', 'spacing', 'underline']）");
  EXPECT_THROW((void)resolve_fields(std::vector<std::string>{"Bold"}), std::invalid_argument);
}

TEST(FormatCascade, explains_style_chain_direct_run_and_grid) {
  const std::string body =
      R"(<w:p><w:pPr><w:pStyle w:val="a"/></w:pPr><w:r><w:t>封面</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="child"/><w:rPr><w:i/></w:rPr></w:pPr>)"
      R"(<w:r><w:rPr><w:b/></w:rPr><w:t>第一章 绪论</w:t></w:r></w:p>)"
      R"(<w:sectPr><w:docGrid w:type="lines" w:linePitch="312"/></w:sectPr>)";
  const fs::path path = write_docx("chain.docx", body, kChainStyles);
  OJson result = explain_paragraph_format(path, std::string("绪论"),
                                          std::vector<std::string>{"size", "bold", "italic", "line_spacing", "spacing"});
  EXPECT_EQ(result["node_id"], "paragraph:2@word/document.xml");
  EXPECT_EQ(result["locator"], "绪论");
  EXPECT_EQ(result["p_index"], 2);
  EXPECT_EQ(result["p_style_id"], "child");
  EXPECT_EQ(result["properties"], OJson::parse(R"(["font_size_pt","bold","italic","line","line_rule","line_spacing","spacing_before","spacing_after"])"));
  EXPECT_EQ(result["property_labels"]["font_size_pt"], "字号(pt)");

  // Size: the style, its parent and the defaults set it; the paragraph style wins.
  const OJson& size = result["chains"]["font_size_pt"];
  ASSERT_EQ(size.size(), 3u);
  EXPECT_EQ(size[0].dump(),
            R"({"level":"style","source":"word/styles.xml","style_id":"child","style_name":"Child","value":16.0,"wins":true,"note":"段落样式"})");
  EXPECT_EQ(size[1]["level"], "style_chain");
  EXPECT_EQ(size[1]["note"], "被上层「style」覆盖");
  EXPECT_EQ(size[2]["level"], "doc_defaults");
  EXPECT_EQ(size[2]["value"], 10.5);
  EXPECT_EQ(result["winner"]["font_size_pt"], "style");
  EXPECT_EQ(result["effective"]["font_size_pt"], 16.0);

  // Bold: the first direct run beats the grandparent style.
  const OJson& bold = result["chains"]["bold"];
  ASSERT_EQ(bold.size(), 2u);
  EXPECT_EQ(bold[0]["level"], "direct");
  EXPECT_EQ(bold[0]["note"], nullptr);
  EXPECT_EQ(bold[1]["style_id"], "base");
  EXPECT_EQ(bold[1]["note"], "被上层「direct」覆盖");

  // Italic on the paragraph mark only plays no part: set nowhere.
  EXPECT_TRUE(result["chains"]["italic"].empty());
  EXPECT_EQ(result["winner"]["italic"], "none");
  EXPECT_EQ(result["effective"]["italic"], nullptr);

  // Line: the style and the paragraph defaults; the grid note goes on the last entry only.
  const std::string grid = "行距网格 linePitch=312（若段落未关 snapToGrid，小行距会被网格取整）";
  const OJson& line = result["chains"]["line"];
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0]["value"], 360);
  EXPECT_FALSE(line[0].contains("grid_note"));
  EXPECT_EQ(line[1]["grid_note"], grid);
  EXPECT_EQ(result["chains"]["spacing_after"][0]["grid_note"], grid);
  EXPECT_TRUE(result["chains"]["spacing_before"].empty());

  // The later of two same-id styles counts; the first paragraph is found by number.
  OJson first = explain_paragraph_format(path, std::int64_t{1}, std::vector<std::string>{"italic"});
  EXPECT_EQ(first["chains"]["italic"][0]["style_name"], "Normal later");
  EXPECT_EQ(first["locator"], 1);
}

TEST(FormatCascade, chain_walk_limits_and_runs_outside_the_paragraph) {
  std::string styles;
  for (int i = 0; i < 10; ++i) {
    styles += "<w:style w:styleId=\"s" + std::to_string(i) + "\"><w:basedOn w:val=\"s" + std::to_string(i + 1) +
              "\"/><w:rPr><w:sz w:val=\"" + std::to_string(20 + i) + "\"/></w:rPr></w:style>";
  }
  styles += R"(<w:style w:styleId="x"><w:basedOn w:val="y"/><w:rPr><w:b/></w:rPr></w:style>)"
            R"(<w:style w:styleId="y"><w:basedOn w:val="x"/><w:rPr><w:b/></w:rPr></w:style>)";
  const std::string body =
      R"(<w:p><w:pPr><w:pStyle w:val="s0"/></w:pPr><w:r><w:t>ten</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="x"/></w:pPr><w:hyperlink w:anchor="a"><w:r><w:rPr><w:i/></w:rPr><w:t>2</w:t></w:r></w:hyperlink></w:p>)"
      R"(<w:p><w:pPr><w:pStyle w:val="missing"/></w:pPr></w:p>)";
  const fs::path path = write_docx("limits.docx", body, styles);

  EXPECT_EQ(explain_paragraph_format(path, std::int64_t{1}, std::vector<std::string>{"size"})["chains"]["font_size_pt"].size(),
            8u);
  // A digit locator is text: paragraph 2 holds "2"; its only run sits in a hyperlink.
  OJson cycle = explain_paragraph_format(path, std::string("2"), std::vector<std::string>{"bold", "italic"});
  EXPECT_EQ(cycle["p_index"], 2);
  EXPECT_EQ(cycle["chains"]["bold"].size(), 2u);  // x, y, then x again ends the walk
  EXPECT_TRUE(cycle["chains"]["italic"].empty());
  OJson missing = explain_paragraph_format(path, std::int64_t{3}, std::vector<std::string>{"bold"});
  EXPECT_EQ(missing["p_style_id"], "missing");
  EXPECT_TRUE(missing["chains"]["bold"].empty());
  EXPECT_EQ(explain_paragraph_format(path, std::string(""))["p_index"], 1);
}

TEST(FormatCascade, errors_in_step_order) {
  const fs::path path = write_docx("errors.docx", testing::para("只有一段"), "");
  EXPECT_EQ(error_of([] { (void)explain_paragraph_format("/nonexistent/x.docx", std::int64_t{1}, std::vector<std::string>{"nope"}); }),
            "文档不存在: /nonexistent/x.docx");
  EXPECT_THROW((void)explain_paragraph_format("/nonexistent/x.docx"), DocumentNotFoundError);
  EXPECT_EQ(error_of([&] { (void)explain_paragraph_format(path, std::int64_t{0}); }), "段落不存在: 第 0 段（全文共 1 段）");
  EXPECT_EQ(error_of([&] { (void)explain_paragraph_format(path, std::int64_t{2}); }), "段落不存在: 第 2 段（全文共 1 段）");
  EXPECT_EQ(error_of([&] { (void)explain_paragraph_format(path, std::string("两段")); }), "找不到包含文本「两段」的段落");
  EXPECT_EQ(error_of([] { (void)direct_props(testing::document_xml(""), 1, {"bold"}); }),
            "段落不存在: 第 1 段（全文共 0 段）");
  EXPECT_EQ(parse_pstyle_id(testing::document_xml(testing::para("x", R"(<w:pStyle w:val="h"/>)")), 1), "h");
  EXPECT_EQ(parse_pstyle_id(testing::document_xml(testing::para("x")), 1), std::nullopt);
}

// The first paragraph of every sample document is explained, or the document
// is refused with a typed error.
TEST(FormatCascade, corpus_documents_explain_or_refuse) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "sample corpus not present";
  for (const auto& path : docs) {
    SCOPED_TRACE(path.string());
    try {
      OJson result = explain_paragraph_format(path);
      EXPECT_EQ(result["properties"].size(), 21u);
    } catch (const base::zip::ZipError&) {
    } catch (const base::xml::ParseError&) {
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("段落不存在")) << e.what();
    }
  }
}

}  // namespace
}  // namespace vornel::ir::format_cascade
