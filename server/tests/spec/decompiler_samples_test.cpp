#include "vornel/spec/decompiler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/analyzer.hpp"

namespace vornel::spec::decompiler {
namespace {

namespace fs = std::filesystem;
using base::json::OJson;
using ir::models::DocumentIR;
using ir::models::ParagraphNode;

ParagraphNode para(std::string text, std::optional<std::string> role = std::nullopt) {
  ParagraphNode p;
  p.text = std::move(text);
  p.semantic_role = std::move(role);
  return p;
}

// =================================================================
// Format notes
// =================================================================

TEST(DecompilerNotes, parse_annotation_props_cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"（黑体小二，居中，行距23磅）",
       R"({"line":460,"line_rule":"exact","font_size_pt":18.0,"font_east_asia":"黑体","jc":"center"})"},
      {"小5号宋体", R"({"font_size_pt":9.0,"font_east_asia":"宋体"})"},
      {"5号", R"({"font_size_pt":10.5})"},
      {"小4", R"({"font_size_pt":12.0})"},
      {"小四号", R"({"font_size_pt":12.0})"},
      {"四号", R"({"font_size_pt":14.0})"},
      {"宋体 12 磅", R"({"font_size_pt":12.0,"font_east_asia":"宋体"})"},
      {"times  new  roman 小四", R"({"font_size_pt":12.0,"font_ascii":"Times New Roman"})"},
      {"仿宋_gb2312 三号", R"({"font_size_pt":16.0,"font_east_asia":"仿宋_GB2312"})"},
      {"加粗，居中，两端对齐", R"({"bold":true,"jc":"both"})"},
      {"正文行间距固定为23磅", R"({"line":460,"line_rule":"exact"})"},
      {"行距20磅，字号22磅", R"({"line":400,"line_rule":"exact"})"},
      {"宋体（英文Times New Roman）", R"({"font_east_asia":"宋体"})"},
      {"行距固定值２０磅", R"({"line":400,"line_rule":"exact"})"},
      {"", "{}"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_annotation_props(text).dump(), OJson::parse(expected).dump()) << text;
  }
  EXPECT_TRUE(parse_annotation_props(std::string(399, 'x') + "宋体").empty());
  EXPECT_FALSE(parse_annotation_props(std::string(398, 'x') + "宋体").empty());
}

TEST(DecompilerNotes, inline_star_and_apply) {
  EXPECT_EQ(extract_inline_annotation("摘要（黑体4号加粗）"), "黑体4号加粗");
  EXPECT_EQ(extract_inline_annotation("关键词：*小5号宋体*"), "小5号宋体");
  EXPECT_EQ(extract_inline_annotation("（见图1）"), "");

  OJson d = OJson::parse(R"({"line":360,"line_rule":"auto","line_spacing":1.5,"jc":"both"})");
  OJson d2 = d;
  apply_annotation(d, OJson::parse(R"({"line":460,"line_rule":"exact"})"));
  EXPECT_EQ(d.dump(), R"({"line":460,"line_rule":"exact","jc":"both"})");
  apply_annotation(d2, OJson::parse(R"({"line":460})"));
  EXPECT_EQ(d2.dump(), R"({"line":460,"jc":"both"})");

  OJson s = OJson::object();
  apply_star_annotation("关键词：*Times New Roman 小四*", s);
  EXPECT_EQ(s["font_ascii"], "Times New Roman");
  EXPECT_EQ(s["font_size_pt"], 12.0);
  EXPECT_EQ(s["label_font_ascii"], "Times New Roman");
  OJson kept = OJson::parse(R"({"label_font_ascii":"Arial"})");
  apply_star_annotation("关键词：*Times New Roman 小四*", kept);
  EXPECT_EQ(kept["label_font_ascii"], "Arial");
  OJson rest = OJson::object();
  apply_star_annotation("英文摘要*小四", rest);
  EXPECT_EQ(rest["font_size_pt"], 12.0);
}

// =================================================================
// Dicts and the vote
// =================================================================

TEST(DecompilerVote, mode_of_cases) {
  using V = std::vector<std::optional<OJson>>;
  auto val = [](const std::pair<std::optional<OJson>, double>& r) { return r.first ? r.first->dump() : "none"; };
  EXPECT_EQ(val(mode_of(V{12.0, 12.0, 12.0, std::nullopt, std::nullopt}, 0.6)), "12.0");
  V sparse(10);
  for (int i = 0; i < 4; ++i) sparse[i] = 12.0;
  auto low = mode_of(sparse, 0.6);
  EXPECT_FALSE(low.first);
  EXPECT_DOUBLE_EQ(low.second, 0.4);
  EXPECT_EQ(val(mode_of(V{10.5, 12.0, 10.5, 12.0}, 0.5)), "10.5");
  EXPECT_EQ(val(mode_of(V{10.5, 12.0, 10.5, 12.0}, 0.6)), "none");
  EXPECT_EQ(val(mode_of(V{12.0001, 12.0004}, 0.6)), "12.0");
  EXPECT_EQ(val(mode_of(V{OJson(12), 12.0}, 1.0)), "12");
  EXPECT_EQ(val(mode_of(V{}, 0.6)), "none");
}

TEST(DecompilerVote, merge_bundles_and_allowed_keys) {
  EXPECT_EQ(merge_fp_dict(OJson::parse(R"({"jc":"center","bold":true})"), OJson::parse(R"({"jc":"both","bold":null})"))
                .dump(),
            R"({"jc":"both","bold":true})");
  const std::string bundle =
      R"(<w:pPr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:tabs><w:tab w:val="left" w:pos="420"/></w:tabs><w:pBdr/></w:pPr>)";
  EXPECT_TRUE(bundle_has_child(bundle, "tabs"));
  EXPECT_FALSE(bundle_has_child(bundle, "tab"));
  EXPECT_FALSE(bundle_has_child(std::string("<not"), "tabs"));
  EXPECT_TRUE(allowed_keys("heading4").empty());
  const auto fig = allowed_keys("figure_para");
  ASSERT_GE(fig.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(fig.begin(), fig.begin() + 5),
            (std::vector<std::string>{"jc", "ind_left", "keep_next", "keep_lines", "font_east_asia"}));
  EXPECT_EQ(fig[fig.size() - 2], "ppr_extra_xml");
  EXPECT_EQ(fig.back(), "rpr_extra_xml");
}

// =================================================================
// Style cascade
// =================================================================

fs::path styled_template(const fs::path& dir, std::string_view doc_defaults, std::string_view styles,
                         std::string_view body) {
  return testing::make_docx(dir / "t.docx", {{"word/styles.xml", testing::styles_xml(std::string(doc_defaults) +
                                                                                     std::string(styles))},
                                             {"word/document.xml", testing::document_xml(body)}});
}

TEST(DecompilerCascade, styles_xml_chain_and_document_defaults) {
  base::files::TempDir dir;
  std::string chain;
  // s0 based on s1 ... s7: the styles.xml cascade reads six ancestors.
  for (int i = 0; i < 8; ++i) {
    chain += "<w:style w:type=\"paragraph\" w:styleId=\"s" + std::to_string(i) + "\">";
    if (i < 7) chain += "<w:basedOn w:val=\"s" + std::to_string(i + 1) + "\"/>";
    chain += "<w:rPr><w:color w:val=\"00000" + std::to_string(i) + "\"/></w:rPr>";
    if (i == 7) chain += "<w:pPr><w:jc w:val=\"right\"/></w:pPr>";
    if (i == 6) chain += "<w:pPr><w:ind w:firstLine=\"420\"/></w:pPr>";
    chain += "</w:style>";
  }
  chain += R"(<w:style w:styleId="untyped"><w:rPr><w:b/></w:rPr></w:style>)";
  const auto tpl = styled_template(
      dir.path(),
      R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:eastAsia="宋体" w:ascii="Times New Roman"/><w:sz w:val="29"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:line="360" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)",
      chain, testing::para("x"));
  auto [map, defaults] = style_effective_map(tpl);
  ASSERT_TRUE(map.count("s0"));
  EXPECT_EQ(map["s0"]["color"], "000000");
  EXPECT_EQ(map["s0"]["ind_first_line"], 420);
  EXPECT_FALSE(map["s0"].contains("jc"));  // the seventh ancestor adds nothing
  EXPECT_FALSE(map.count("untyped"));
  EXPECT_EQ(defaults["font_size_pt"], 14.5);
  EXPECT_EQ(defaults["line"], 360);  // the paragraph defaults are the lowest layer
  EXPECT_EQ(doc_defaults(tpl).dump(), R"({"font_east_asia":"宋体","font_ascii":"Times New Roman","font_size_pt":14.5})");

  // A paragraph takes direct, then its style chain, then the defaults.
  ParagraphNode p = para("x");
  p.style_id = "s0";
  p.direct_format.color = "FF0000";
  const OJson e = eff(p, map, defaults);
  EXPECT_EQ(e["color"], "FF0000");
  EXPECT_EQ(e["ind_first_line"], 420);
  EXPECT_EQ(e["font_east_asia"], "宋体");
  EXPECT_EQ(e["line"], 360);
}

TEST(DecompilerCascade, document_default_sizes_that_state_nothing) {
  base::files::TempDir dir;
  for (const char* sz : {R"(<w:sz/>)", R"(<w:sz w:val="0"/>)", R"(<w:sz w:val="-4"/>)", R"(<w:sz w:val="x"/>)"}) {
    const auto tpl = styled_template(
        dir.path(), std::string(R"(<w:docDefaults><w:rPrDefault><w:rPr>)") + sz + "</w:rPr></w:rPrDefault></w:docDefaults>",
        "", testing::para("x"));
    EXPECT_FALSE(doc_defaults(tpl).contains("font_size_pt")) << sz;
  }
  EXPECT_TRUE(doc_defaults(dir.path() / "missing.docx").empty());
  auto [map, defaults] = style_effective_map(dir.path() / "missing.docx");
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(defaults.empty());
}

TEST(DecompilerCascade, ir_cascade_cycles_defaults_and_labels) {
  DocumentIR ir;
  ir::models::StyleNode a, b, normal;
  a.style_id = "A";
  a.based_on = "B";
  a.style_format.bold = true;
  b.style_id = "B";
  b.based_on = "A";
  b.style_format.font_size_pt = 9.0;
  normal.style_id = "Normal";
  normal.name = "normal";
  normal.is_default = true;
  normal.style_format.font_ascii = "Arial";
  ir.styles = {a, b, normal};
  const auto map = resolved_style_map(ir);
  EXPECT_EQ(map.at("A").dump(), R"({"font_size_pt":9.0,"bold":true})");
  EXPECT_EQ(map.at("B").dump(), R"({"font_size_pt":9.0})");
  EXPECT_EQ(default_para_style_merged(ir, map).dump(), R"({"font_ascii":"Arial"})");
  EXPECT_EQ(font_baseline(ir, OJson::object()).dump(), R"({"font_ascii":"Arial","font_size_pt":10.0})");

  ParagraphNode p = para("摘要：本文……");
  ir::models::RunNode label, tab;
  label.text = "摘要：";
  label.direct_format.bold = true;
  tab.has_tab = true;
  p.runs = {label, tab};
  EXPECT_EQ(label_props_from_para(p, OJson::parse(R"({"font_size_pt":9.0})")).dump(),
            R"({"label_font_size_pt":9.0,"label_bold":true,"label_text":"摘要：","label_after_tab":true})");
  EXPECT_TRUE(label_props_from_para(para("正文"), OJson::object()).empty());
}

// =================================================================
// Sample pools
// =================================================================

TEST(DecompilerSamples, cover_regions_notes_and_overrides) {
  DocumentIR ir;
  ParagraphNode title = para("基于深度学习的图像识别", "heading1");  // a cover title styled as a heading
  ParagraphNode aff = para("计算机学院", "affiliation");
  aff.direct_format.font_size_pt = 14.0;
  ParagraphNode note = para("（标题：2号黑体加粗居中）");
  ParagraphNode abs = para("摘 要", "heading1");
  ParagraphNode abs_body = para("本文研究了模板格式的提取方法与实现。", "body");
  abs_body.direct_format.font_size_pt = 12.0;
  ParagraphNode ch = para("第一章 绪论", "heading1");
  ch.direct_format.font_size_pt = 16.0;
  ParagraphNode body = para("□□本文研究了模板格式的提取方法。", "body");
  body.direct_format.font_size_pt = 10.5;
  ParagraphNode body_note = para("（正文：宋体小四，行距20磅）");
  ParagraphNode h2 = para("2.1□研究方法", "body");
  h2.direct_format.bold = true;
  ParagraphNode cap = para("表 3-1 参数", "caption");
  cap.direct_format.jc = "center";
  abs.direct_format.jc = "center";
  ParagraphNode eq = para("（3）", "equation_display");
  for (auto* p : {&title, &aff, &note, &abs, &abs_body, &ch, &body, &body_note, &h2, &cap, &eq}) {
    ir.paragraphs.push_back(*p);
  }
  const auto got = collect_samples(ir, {}, OJson::object());
  EXPECT_EQ(got.cover_end, 3u);  // 摘要 ends the cover, the heading-styled title does not
  const auto* affp = pool(got.samples, "affiliation");
  ASSERT_NE(affp, nullptr);
  EXPECT_TRUE(affp->empty());  // the note's hint moved the run to article_title
  ASSERT_NE(pool(got.samples, "article_title"), nullptr);
  EXPECT_EQ(pool(got.samples, "article_title")->size(), 1u);
  ASSERT_NE(pool(got.samples, "abstract_body"), nullptr);
  EXPECT_EQ(pool(got.samples, "body")->size(), 1u);
  const OJson& b = pool(got.samples, "body")->front();
  EXPECT_EQ(b["ind_first_line_chars"], 200);
  EXPECT_EQ(b["ind_first_line"], 420);
  EXPECT_EQ(b["font_size_pt"], 12.0);  // the note after it wins
  EXPECT_EQ(b["line"], 400);
  EXPECT_EQ(got.body_norm.dump(), R"({"line":400,"line_rule":"exact"})");
  EXPECT_NE(pool(got.samples, "heading2"), nullptr);
  EXPECT_NE(pool(got.samples, "caption_table"), nullptr);
  EXPECT_EQ(pool(got.samples, "equation_display"), nullptr);
  EXPECT_NE(pool(got.samples, "heading1#摘要"), nullptr);
}

TEST(DecompilerSamples, body_line_and_size_facts) {
  DocumentIR ir;
  auto add = [&](std::optional<std::int64_t> line, std::optional<std::string> rule, std::optional<double> size) {
    ParagraphNode p = para("这是一段足够长的正文示例文字。", "body");
    p.direct_format.line = line;
    p.direct_format.line_rule = rule;
    p.direct_format.font_size_pt = size;
    ir.paragraphs.push_back(p);
  };
  for (int i = 0; i < 3; ++i) add(360, std::nullopt, 10.5);
  for (int i = 0; i < 3; ++i) add(400, "exact", std::nullopt);
  add(720, "exact", 22.0);
  ir.paragraphs.push_back(para("短句", "body"));
  const auto line = template_body_line(ir, 0, {});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->dump(), R"({"line":360,"line_rule":"auto","n":3,"set":7,"dist":{"360/auto":3,"400/exact":3,"720/exact":1}})");
  const auto size = template_body_size(ir, 0, {});
  ASSERT_TRUE(size);
  EXPECT_EQ((*size)["size"], 10.5);  // 22 pt is no body size
  EXPECT_EQ((*size)["pool"], 7);
  EXPECT_EQ((*size)["dist"].dump(), R"({"10.5pt":3,"22.0pt":1})");
  EXPECT_FALSE(size->contains("reason"));
  add(std::nullopt, std::nullopt, std::nullopt);
  add(std::nullopt, std::nullopt, std::nullopt);
  const auto thin = template_body_size(ir, 0, {});
  EXPECT_EQ((*thin)["size"], nullptr);
  EXPECT_EQ((*thin)["coverage"], 0.444);
  EXPECT_EQ((*thin)["reason"], "正文段只有 4/9 段自己写了字号（44% < 50%），字号是继承来的");
  EXPECT_FALSE(template_body_line(DocumentIR{}, 0, {}));
}

TEST(DecompilerSamples, styles_seed_samples_and_equation_form) {
  DocumentIR ir;
  auto style = [&](std::string id, std::string name, double size) {
    ir::models::StyleNode s;
    s.style_id = std::move(id);
    s.name = std::move(name);
    s.style_format.font_size_pt = size;
    s.style_format.ind_hanging = 420;
    ir.styles.push_back(s);
  };
  style("fc", " Figure Caption ", 9.0);
  style("h7", "Heading 7", 12.0);
  style("t", "标题 2", 14.0);
  style("n", "Normal", 10.5);
  style("tc", "Table Caption", 9.0);
  SampleMap pools;
  seed_named_styles(ir, pools);
  ASSERT_NE(pool(pools, "caption_figure"), nullptr);
  EXPECT_EQ(pool(pools, "caption_figure")->front().dump(), R"({"font_size_pt":9.0,"ind_hanging":420})");
  ASSERT_NE(pool(pools, "caption_table"), nullptr);
  const auto samples = style_samples(ir);
  EXPECT_NE(pool(samples, "heading3"), nullptr);
  EXPECT_NE(pool(samples, "heading2"), nullptr);
  EXPECT_NE(pool(samples, "body"), nullptr);
  EXPECT_NE(pool(samples, "caption"), nullptr);
  EXPECT_EQ(pool(samples, "heading1"), nullptr);

  DocumentIR eqs;
  EXPECT_FALSE(equation_number_style(eqs));
  eqs.paragraphs = {para("x = y (1)", "equation_display"), para("f(2—1)", "equation_display")};
  EXPECT_EQ(*equation_number_style(eqs), std::make_pair(std::string("(N)"), std::string("()")));
  eqs.paragraphs.push_back(para("a （2-1）", "equation_display"));
  EXPECT_EQ(*equation_number_style(eqs), std::make_pair(std::string("(C-N)"), std::string("（）")));
}

}  // namespace
}  // namespace vornel::spec::decompiler
