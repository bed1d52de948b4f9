#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/ir/selectors.hpp"
#include "vornel/spec/decompiler.hpp"

namespace vornel::actions::new_actions {
namespace {

using ir::selectors::AmbiguousSelectorError;
using testing::document_xml;
using testing::para;
namespace text = base::text;

base::xml::Document parse_body(const std::string& body_xml) {
  return base::xml::Document::parse(document_xml(body_xml));
}

Element body_of(const base::xml::Document& doc) { return doc.root().child(NS_W, "body"); }

std::string texts(const std::vector<Element>& paragraphs) {
  std::string out;
  for (Element p : paragraphs) {
    if (!out.empty()) out += "|";
    out += para_full_text(p);
  }
  return out;
}

std::string repeat(const std::string& body, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += body;
  return out;
}

std::string centred(const std::string& text) { return para(text, "<w:jc w:val=\"center\"/>"); }

// A body paragraph long enough (over 24 characters) to end a cover-like opening.
const std::string LONG_BODY = "本文针对复杂场景下的图像识别问题提出了一种新的方法并在多个公开数据集上进行了实验验证";

// A paragraph that anchors a DrawingML text box holding `box_text`, with its
// own run text `own`.
std::string drawing_box(const std::string& own, const std::string& box_text) {
  return "<w:p><w:r><w:t>" + own +
         "</w:t></w:r><w:r><w:drawing><wp:anchor><a:graphic><a:graphicData><wps:wsp><wps:txbx>"
         "<w:txbxContent>" +
         para(box_text) +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>"
         "</w:drawing></w:r></w:p>";
}

// A paragraph that anchors a VML text box only.
std::string vml_box(const std::string& own, const std::string& box_text) {
  return "<w:p><w:r><w:t>" + own + "</w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + para(box_text) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}

// A text box stored twice, as Word writes it: DrawingML, with a VML fallback.
std::string alternate_box(const std::string& own, const std::string& box_text) {
  return "<w:p><w:r><w:t>" + own +
         "</w:t></w:r><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic>"
         "<a:graphicData><wps:wsp><wps:txbx><w:txbxContent>" +
         para(box_text) +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
         "</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
         para(box_text) +
         "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>"
         "</w:r></w:p>";
}

std::string table(const std::vector<std::string>& cells) {
  std::string out = "<w:tbl><w:tblPr/>";
  for (const std::string& cell : cells) out += "<w:tr><w:tc>" + para(cell) + "</w:tc></w:tr>";
  return out + "</w:tbl>";
}

const std::string SEVEN_COVER_LINES = para("某某大学") + para("本科毕业论文") + para("题目：图像识别") +
                                      para("学院：计算机学院") + para("专业：软件工程") + para("姓名：张三") +
                                      para("2024年5月");

// =================================================================
// Cover boundary
// =================================================================

struct BoundaryCase {
  const char* name;
  std::string body;
  std::size_t expected;
};

TEST(CoverBoundary, boundary_cases) {
  const BoundaryCase cases[] = {
      // The analyzer takes a long opening line before 摘要 for front matter.
      {"long first body line", para(LONG_BODY) + para("摘要") + para(LONG_BODY), 1},
      {"no anchor at all", repeat(para("短行"), 6), 0},
      {"opens with 摘要", para("摘要") + para(LONG_BODY), 0},
      {"opens with 目 录", para("目 录") + para(LONG_BODY), 0},
      {"opens with a chapter", para("第一章 绪论") + para(LONG_BODY), 0},
      {"seven short lines then 摘 要", SEVEN_COVER_LINES + para("摘 要") + para(LONG_BODY), 7},
      {"empty heading paragraph is no anchor",
       "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:outlineLvl w:val=\"0\"/></w:pPr></w:p>" + para("某某大学") +
           para("2024年5月") + para("摘要") + para(LONG_BODY),
       3},
      {"numbered clause is no chapter line", para("某某大学") + para("1.一次性付款，由甲方支付") + para("摘要"), 2},
      // An outline level does not make a numbered clause a chapter line.
      {"numbered clause with an outline level",
       para("某某大学") + para("1.一次性付款，由甲方支付", "<w:outlineLvl w:val=\"0\"/>") + para("摘要"), 2},
      {"numbered clause centred", para("某某大学") + centred("1.一次性付款，由甲方支付") + para("摘要"), 1},
      {"1 绪论 is an anchor", para("某某大学") + para("2024年5月") + para("1 绪论") + para(LONG_BODY), 2},
      {"upper-case ABSTRACT", para("某某大学") + para("ABSTRACT") + para(LONG_BODY), 1},
      {"lower-case abstract", para("某某大学") + para("abstract") + para(LONG_BODY), 1},
      {"声明 with an outline level", para("某某大学") + para("声明", "<w:outlineLvl w:val=\"9\"/>") + para("摘要"), 1},
      {"a date line is no anchor", para("某某大学") + para("2024年5月") + para("目录"), 2},
      {"prefix bounds the cover", para("某某大学") + para(LONG_BODY) + para("摘要"), 1},
      {"long abstract keeps the prefix going",
       para("某某大学") + para("摘要：" + LONG_BODY) + para("关键词：图像") + para("目录"), 3},
      // The analyzer's counting: a cover table is no paragraph of the body.
      {"cover in a table", table({"某某大学", "题目：图像识别", "姓名：张三"}) + para("摘要") + para(LONG_BODY), 0},
      {"title lines before a cover table",
       para("某某大学") + para("本科毕业论文") + table({"题目：图像识别", "姓名：张三"}) + para("摘要") + para(LONG_BODY),
       2},
      {"DrawingML text box paragraph is not counted",
       para("某某大学") + drawing_box("校徽", "目录") + para("2024年5月") + para("摘要"), 3},
      {"VML text box paragraph is not counted", para("某某大学") + vml_box("校徽", "目录") + para("摘要"), 2},
      {"alternate content is not counted",
       para("某某大学") + alternate_box("校徽", "说明文字") + para("2024年5月") + para("摘要"), 3},
  };
  for (const BoundaryCase& c : cases) {
    const auto doc = parse_body(c.body);
    EXPECT_EQ(compute_cover_boundary(body_of(doc)), c.expected) << c.name;
  }
}

TEST(CoverBoundary, linter_and_writer_agree_on_a_cover_laid_out_as_a_table) {
  base::files::TempDir dir;
  struct Case {
    const char* name;
    std::string body;
    std::size_t expected;
  };
  const Case cases[] = {
      {"thesis cover in a table",
       para("某某大学") + para("本科毕业论文") +
           table({"题目：基于深度学习的图像识别方法研究", "学院：计算机学院", "姓名：张三", "指导教师：李四"}) +
           para("2024年5月") + para("摘要") + para(LONG_BODY) + para("第一章 绪论") + para(LONG_BODY),
       3},
      {"whole cover in a table", table({"某某大学", "题目：图像识别"}) + para("摘要") + para(LONG_BODY), 0},
      {"contract without anchors", para("采购合同") + para("甲方：某某公司") + para(LONG_BODY) + para(LONG_BODY), 0},
      {"anchor past the prefix", para("某某大学") + para(LONG_BODY) + para(LONG_BODY) + para("参考文献"), 1},
  };
  for (const Case& c : cases) {
    const fs::path path = testing::make_docx(dir.path() / "cover.docx", {{"word/document.xml", document_xml(c.body)}});
    const base::xml::Document doc = read_part(path, "word/document.xml");
    EXPECT_EQ(compute_cover_boundary(body_of(doc)), c.expected) << c.name;
    EXPECT_EQ(spec::decompiler::find_cover_end(ir::analyzer::analyze_document(path)), c.expected) << c.name;
  }
}

TEST(CoverBoundary, heading_role_needs_chapter_like_text_and_the_style_map) {
  // Style id "1" is a heading only through its name. In a document whose
  // chapters read 第…章, 「一、研究背景」 is a heading only by its style.
  const StylesMap styles{{"1", "heading 1"}};
  const std::string heading_ppr = "<w:pStyle w:val=\"1\"/>";
  const auto doc = parse_body(para("某某大学") + para("基于深度学习的研究", heading_ppr) +
                              para("一、研究背景", heading_ppr) + para(LONG_BODY) + para("第一章 绪论"));
  EXPECT_EQ(compute_cover_boundary(body_of(doc), &styles), 2u);
  EXPECT_EQ(compute_cover_boundary(body_of(doc)), 3u);
}

TEST(CoverBoundary, cover_paragraphs_are_the_trees_own_elements) {
  const std::string emblem =
      "<w:p><w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic/></a:graphicData></a:graphic></wp:inline>"
      "</w:drawing></w:r></w:p>";
  const auto doc = parse_body(emblem + SEVEN_COVER_LINES + para("摘要") + para(LONG_BODY));
  const std::vector<Element> cover = cover_paragraphs(doc.root());
  ASSERT_EQ(cover.size(), 8u);
  const std::vector<Element> scan = scan_paragraphs(body_of(doc));
  for (std::size_t i = 0; i < cover.size(); ++i) EXPECT_TRUE(cover[i] == scan[i]);
  EXPECT_TRUE(cover_paragraphs(parse_body(para(LONG_BODY)).root()).empty());
  const auto no_body = base::xml::Document::parse("<w:document xmlns:w=\"" + std::string(NS_W) + "\"/>");
  EXPECT_TRUE(cover_paragraphs(no_body.root()).empty());
}

// =================================================================
// Paragraph locator: index and main modes
// =================================================================

std::string hash_of(const std::string& text) { return ir::selectors::selector_text_hash(text); }

const std::string CHAPTERS = para("第一章 绪论") + para(LONG_BODY) + para("第二章 方法") + para(LONG_BODY + "二") +
                             para("第三章 实验") + para(LONG_BODY + "三");

TEST(ParagraphLocator, role_batch_and_occurrence) {
  const auto doc = parse_body(CHAPTERS);
  EXPECT_EQ(texts(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}})),
            "第一章 绪论|第二章 方法|第三章 实验");
  EXPECT_EQ(texts(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}, {"occurrence", 1}})),
            "第二章 方法");
  EXPECT_EQ(locate_paragraphs(doc.root(), OJson{{"semantic_role", "body"}}).size(), 3u);
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading9"}}).empty());
}

// An occurrence past the role's matches once handed back the whole role, so
// one step meant for one heading reformatted every heading.
TEST(ParagraphLocator, occurrence_past_the_matches_names_nothing) {
  const auto doc = parse_body(CHAPTERS);
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}, {"occurrence", 3}}).empty());
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}, {"occurrence", 5}}).empty());
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}, {"occurrence", -1}}).empty());
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"semantic_role", "heading1"}, {"occurrence", "1"}}).empty());
}

TEST(ParagraphLocator, shared_text_hash_is_ambiguous_without_occurrence) {
  const auto doc = parse_body(CHAPTERS + para("结 束 语") + para("结束语"));
  const std::string h = hash_of("结束语");
  try {
    (void)locate_paragraphs(doc.root(), OJson{{"text_hash", h}});
    FAIL() << "expected AmbiguousSelectorError";
  } catch (const AmbiguousSelectorError& e) {
    EXPECT_EQ(std::string(e.what()), "AMBIGUOUS_SELECTOR: 2 candidates for {'text_hash': '" + h + "'}");
    EXPECT_EQ(e.candidate_elements.size(), 2u);
  }
  EXPECT_EQ(texts(locate_paragraphs(doc.root(), OJson{{"text_hash", h}, {"occurrence", 1}})), "结束语");
  EXPECT_TRUE(locate_paragraphs(doc.root(), OJson{{"text_hash", h}, {"occurrence", 2}}).empty());
  EXPECT_EQ(texts(locate_paragraphs(doc.root(), OJson{{"text_hash", hash_of("第二章方法")}})), "第二章 方法");
}

TEST(ParagraphLocator, empty_selector_takes_a_single_paragraph_only) {
  const auto one = parse_body(para("唯一段落"));
  EXPECT_EQ(texts(locate_paragraphs(one.root(), OJson::object())), "唯一段落");
  const auto two = parse_body(para("甲") + para("乙"));
  EXPECT_THROW((void)locate_paragraphs(two.root(), OJson::object()), AmbiguousSelectorError);
  const auto no_body = base::xml::Document::parse("<w:document xmlns:w=\"" + std::string(NS_W) + "\"/>");
  EXPECT_TRUE(locate_paragraphs(no_body.root(), OJson::object()).empty());
}

TEST(ParagraphLocator, paragraph_index_counts_direct_body_paragraphs) {
  const auto doc = parse_body(table({"表格内"}) + "<w:sdt><w:sdtContent>" + para("控件内") + "</w:sdtContent></w:sdt>" +
                              para("甲") + para("乙"));
  struct Case {
    OJson index;
    std::string expected;
  };
  const Case cases[] = {{0, "甲"}, {1, "乙"}, {"1", "乙"}, {" 0 ", "甲"}, {1.7, "乙"}, {-1, ""}, {2, ""}, {"abc", ""}};
  for (const Case& c : cases) {
    // Every other key is ignored beside an index.
    const OJson selector{{"paragraph_index", c.index}, {"semantic_role", "heading1"}, {"cover_anchor", "甲"}};
    EXPECT_EQ(texts(locate_paragraphs(doc.root(), selector)), c.expected) << c.index.dump();
  }
}

TEST(ParagraphLocator, role_selectors_leave_the_cover_alone) {
  const auto thesis = parse_body(SEVEN_COVER_LINES + para("摘要") + para(LONG_BODY) + CHAPTERS);
  const std::vector<Element> body = locate_paragraphs(thesis.root(), OJson{{"semantic_role", "body"}});
  EXPECT_EQ(body.size(), 4u);
  for (Element p : body) EXPECT_GT(text::cp_len(para_full_text(p)), 24u) << para_full_text(p);

  // A journal article head: the abstract inside the cover zone is found.
  const auto article = parse_body(centred("基于深度学习的图像识别方法研究") + centred("张三 李四") +
                                  para("（某某大学 计算机学院，北京 100000）") + para("摘要：" + LONG_BODY) +
                                  para("关键词：图像识别；深度学习") + para("1 引言") + para(LONG_BODY));
  const std::vector<Element> abstract = locate_paragraphs(article.root(), OJson{{"semantic_role", "abstract"}});
  ASSERT_EQ(abstract.size(), 1u);
  EXPECT_TRUE(text::starts_with(para_full_text(abstract[0]), "摘要："));
}

TEST(ParagraphLocator, text_boxes_tables_and_alternate_content) {
  const auto doc = parse_body(CHAPTERS + drawing_box("图框", LONG_BODY + "框") + table({LONG_BODY + "表"}) +
                              alternate_box("", LONG_BODY + "备"));
  const std::string all = texts(locate_paragraphs(doc.root(), OJson{{"semantic_role", "body"}}));
  EXPECT_EQ(all.find(LONG_BODY + "表"), std::string::npos) << "table cells carry the table role";
  // The DrawingML copy is never returned; its VML fallback copy is, once.
  const std::vector<Element> fallback =
      locate_paragraphs(doc.root(), OJson{{"semantic_role", "body"}, {"occurrence", 3}});
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(para_full_text(fallback[0]), LONG_BODY + "备");
  EXPECT_TRUE(fallback[0].parent().is(NS_W, "txbxContent"));
  bool under_pict = false;
  for (Element up = fallback[0].parent(); up; up = up.parent()) under_pict = under_pict || up.is(NS_W, "pict");
  EXPECT_TRUE(under_pict);
  EXPECT_EQ(locate_paragraphs(doc.root(), OJson{{"semantic_role", "table_cell"}}).size(), 1u);
}

// =================================================================
// Paragraph locator: cover anchors
// =================================================================

// A cover of eight paragraphs (摘要 ends it), then body text and lines past
// the cover.
const std::string ANCHOR_COVER = para("某某大学") + para("（黑体三号，居中）") +
                                 para("基于深度学习的图像识别方法研究") + para("专 业 名 称：计算机科学与技术") +
                                 para("指导教师：（签名）") + para("学 位 论 文") + para("□□□□") +
                                 para("二〇二四年五月") + para("摘要") + para(LONG_BODY) +
                                 para("基于深度学习的图像识别方法研究") + para("学号：2020") + para("专 业：电子信息");

TEST(ParagraphLocator, cover_anchor_matching) {
  const auto doc = parse_body(ANCHOR_COVER);
  ASSERT_EQ(compute_cover_boundary(body_of(doc)), 8u);
  struct Case {
    const char* name;
    OJson selector;
    std::string expected;
  };
  const Case cases[] = {
      {"title lines inside the cover only",
       {{"cover_anchor", "题目"}, {"match", "title"}},
       "基于深度学习的图像识别方法研究"},
      {"date inside the cover", {{"cover_anchor", "日期"}, {"match", "date"}}, "二〇二四年五月"},
      {"prefix through an alias group", {{"cover_anchor", "导师"}, {"match", "prefix"}}, "指导教师：（签名）"},
      {"prefix past the cover", {{"cover_anchor", "学号"}, {"match", "prefix"}}, "学号：2020"},
      {"prefix of another field", {{"cover_anchor", "姓名"}, {"match", "prefix"}}, ""},
      {"exact by norm", {{"cover_anchor", "x"}, {"norm", "学位论文"}}, "学 位 论 文"},
      {"exact by field name, no aliases", {{"cover_anchor", "专业"}}, "专 业：电子信息"},
      {"anchor trimmed like the linter's", {{"cover_anchor", " 专业 "}}, "专 业：电子信息"},
      {"placeholder line never equals a missing norm", {{"cover_anchor", "无此项"}}, ""},
      {"limit of zero", {{"cover_anchor", "导师"}, {"match", "prefix"}, {"cover_limit", 0}}, ""},
      {"limit that is no number", {{"cover_anchor", "导师"}, {"match", "prefix"}, {"cover_limit", "5"}}, ""},
      {"limit past any count", {{"cover_anchor", "学号"}, {"match", "prefix"}, {"cover_limit", 1e300}}, "学号：2020"},
      {"fractional limit", {{"cover_anchor", "学号"}, {"match", "prefix"}, {"cover_limit", 11.9}}, ""},
      {"limit before the line", {{"cover_anchor", "学号"}, {"match", "prefix"}, {"cover_limit", 11}}, ""},
      {"limit reaching the line", {{"cover_anchor", "学号"}, {"match", "prefix"}, {"cover_limit", 12}}, "学号：2020"},
      {"role and node keys are ignored",
       {{"cover_anchor", "日期"}, {"match", "date"}, {"semantic_role", "heading1"}, {"text_hash", "0"}},
       "二〇二四年五月"},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(locate_paragraphs(doc.root(), c.selector)), c.expected) << c.name;

  // Every title-like cover line is a hit, never ambiguous.
  const auto two_titles = parse_body(para("基于深度学习的图像识别方法研究") + para("面向复杂场景的目标检测算法") +
                                     para("摘要") + para(LONG_BODY));
  EXPECT_EQ(locate_paragraphs(two_titles.root(), OJson{{"cover_anchor", "t"}, {"match", "title"}}).size(), 2u);
}

TEST(ParagraphLocator, cover_anchor_walk_places_text_box_paragraphs_by_their_block) {
  // The text box's own paragraph counts toward the walk's limit, but it lies
  // where its anchoring paragraph lies: the date line after it stays in the
  // cover of two body paragraphs.
  const auto doc = parse_body(drawing_box("校徽", "校训") + para("2024年5月") + para("摘要") + para(LONG_BODY));
  ASSERT_EQ(compute_cover_boundary(body_of(doc)), 2u);
  EXPECT_EQ(texts(locate_paragraphs(doc.root(), OJson{{"cover_anchor", "d"}, {"match", "date"}})), "2024年5月");
  const auto tabled = parse_body(para("某某大学") + table({"2024年5月"}) + para("摘要") + para(LONG_BODY));
  ASSERT_EQ(compute_cover_boundary(body_of(tabled)), 1u);
  EXPECT_EQ(texts(locate_paragraphs(tabled.root(), OJson{{"cover_anchor", "d"}, {"match", "date"}})), "2024年5月");
}

// =================================================================
// Paragraph locator: selectors written from the analysed document
// =================================================================

// Sample positions spread over n paragraphs (all of them when limit is 0).
std::vector<std::size_t> sample(std::size_t n, std::size_t limit) {
  std::vector<std::size_t> out;
  if (limit == 0 || n <= limit) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  for (std::size_t k = 0; k < limit; ++k) out.push_back(k * (n - 1) / (limit - 1));
  return out;
}

// Resolves the node id and the text hash the analyzer gave each sampled body
// paragraph (with its occurrence among paragraphs sharing it) and expects
// exactly that paragraph back. Returns the number of paragraphs checked.
std::size_t expect_ir_selectors_resolve(const fs::path& path, std::size_t limit) {
  const ir::models::DocumentIR ir = ir::analyzer::analyze_document(path);
  const base::xml::Document doc = read_part(path, "word/document.xml");
  const StylesMap styles = read_styles_map(path);
  const ir::analyzer::StyleRoleMap style_roles = read_style_roles(path);
  const std::vector<Element> direct = body_of(doc).children(NS_W, "p");
  EXPECT_EQ(ir.paragraphs.size(), direct.size()) << path;
  if (ir.paragraphs.size() != direct.size()) return 0;
  std::size_t checked = 0;
  for (std::size_t i : sample(direct.size(), limit)) {
    const ir::models::ParagraphNode& node = ir.paragraphs[i];
    const std::string hash = node.content_hash.value_or("");
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"node_id", node.node_id}, {"text_hash", hash}}) {
      std::int64_t before = 0;
      std::int64_t total = 0;
      for (std::size_t j = 0; j < ir.paragraphs.size(); ++j) {
        const auto& other = ir.paragraphs[j];
        const std::string other_value = key == "node_id" ? other.node_id : other.content_hash.value_or("");
        if (other_value != value) continue;
        ++total;
        if (j < i) ++before;
      }
      OJson selector{{key, value}};
      if (total > 1) selector["occurrence"] = before;
      const std::vector<Element> found = locate_paragraphs(doc.root(), selector, &styles, &style_roles);
      const bool same = found.size() == 1 && found[0] == direct[i];
      EXPECT_TRUE(same) << path << " paragraph " << i << " " << selector.dump() << " found " << found.size();
    }
    ++checked;
  }
  return checked;
}

const std::string HEADING_STYLE =
    "<w:style w:type=\"paragraph\" w:styleId=\"1\"><w:name w:val=\"heading 1\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>";

TEST(ParagraphLocator, analyzer_ids_and_hashes_resolve_to_their_paragraph) {
  base::files::TempDir dir;
  const std::string equation = "<w:p><w:r><w:t>公式</w:t></w:r><m:oMath><m:r><m:t>x=1</m:t></m:r></m:oMath></w:p>";
  const std::string body = centred("基于深度学习的图像识别方法研究") + centred("张三") + para("摘要：" + LONG_BODY) +
                           para("关键词：图像识别") + para("第一章 绪论", "<w:pStyle w:val=\"1\"/>") + equation +
                           para(LONG_BODY) + para(LONG_BODY) + table({"表格内"}) + drawing_box("图框", "框内") +
                           alternate_box("备", "框内") + para("") + para("") + para("参考文献") +
                           para("[1] 张三. 论文题目[J]. 期刊, 2020.");
  const fs::path path = testing::make_docx(
      dir.path() / "ids.docx",
      {{"word/document.xml", document_xml(body)}, {"word/styles.xml", testing::styles_xml(HEADING_STYLE)}});
  EXPECT_EQ(expect_ir_selectors_resolve(path, 0), 14u);

  // The analyzer's text takes the equation's m:t and its ids keep the role of
  // the first classification: the w:t text or the final role would miss them.
  const ir::models::DocumentIR ir = ir::analyzer::analyze_document(path);
  const auto& eq = ir.paragraphs[5];
  EXPECT_EQ(eq.text, "公式x=1");
  bool role_changed = false;
  for (const auto& p : ir.paragraphs) {
    role_changed = role_changed || !text::starts_with(p.node_id, "paragraph:" + p.semantic_role.value_or("") + ":");
  }
  EXPECT_TRUE(role_changed) << "the fixture should hold a paragraph re-roled after classification";
}

TEST(ParagraphLocator, analyzer_ids_resolve_on_real_documents) {
  const std::vector<fs::path> documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  // A spread of the corpus keeps the run short under the sanitizers; every
  // document is classified afresh by each lookup.
  std::size_t checked = 0;
  for (std::size_t d = 0; d < documents.size(); d += 12) {
    try {
      checked += expect_ir_selectors_resolve(documents[d], 3);
    } catch (const std::exception&) {
      // Documents the analyzer refuses have no ids to resolve.
      continue;
    }
    // The other roads read the same tree without failing.
    const base::xml::Document doc = read_part(documents[d], "word/document.xml");
    const StylesMap styles = read_styles_map(documents[d]);
    const std::size_t boundary = compute_cover_boundary(body_of(doc), &styles);
    std::size_t own = 0;
    for (Element p : cover_paragraphs(doc.root(), &styles)) own += p.parent() == body_of(doc) ? 1 : 0;
    EXPECT_EQ(own, boundary) << documents[d];
    // The linter's boundary on the analysed document is the same index.
    EXPECT_EQ(spec::decompiler::find_cover_end(ir::analyzer::analyze_document(documents[d])), boundary)
        << documents[d];
    for (const OJson& selector :
         {OJson{{"semantic_role", "heading1"}}, OJson{{"semantic_role", "body"}, {"occurrence", 0}},
          OJson{{"cover_anchor", "题目"}, {"match", "title"}}, OJson{{"paragraph_index", 0}}}) {
      EXPECT_NO_THROW((void)locate_paragraphs(doc.root(), selector, &styles)) << documents[d] << " " << selector.dump();
    }
  }
  EXPECT_GT(checked, 0u);
}

// Headings whose outline level sits in their style chain (a custom chapter
// style) and captions made by Word's caption feature keep the analyzer's ids
// and roles in the locator.
TEST(ParagraphLocator, style_chain_roles_and_ids_match_the_analyzer) {
  base::files::TempDir dir;
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"n\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"zh\"><w:name w:val=\"章\"/><w:basedOn w:val=\"n\"/>"
      "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"cap\"><w:name w:val=\"caption\"/><w:basedOn w:val=\"n\"/></w:style>";
  const std::string caption =
      "<w:p><w:pPr><w:pStyle w:val=\"cap\"/></w:pPr><w:r><w:t xml:space=\"preserve\">图 二-1 </w:t></w:r>"
      "<w:fldSimple w:instr=\" SEQ 图 \\* ARABIC \"><w:r><w:t>1</w:t></w:r></w:fldSimple>"
      "<w:r><w:t xml:space=\"preserve\"> 结构</w:t></w:r></w:p>";
  const fs::path path = testing::make_docx(
      dir.path() / "chain.docx",
      {{"word/document.xml", document_xml(para("绪论", "<w:pStyle w:val=\"zh\"/>") + para(LONG_BODY) + caption)},
       {"word/styles.xml", testing::styles_xml(styles)}});
  EXPECT_EQ(expect_ir_selectors_resolve(path, 0), 3u);
  for (const auto& [role, text] : {std::pair<std::string, std::string>{"heading1", "绪论"}, {"caption_figure", "图 二-1 1 结构"}}) {
    const LocatedParagraphs located = locate_for_edit(path, OJson{{"semantic_role", role}});
    ASSERT_EQ(located.paragraphs.size(), 1u) << role;
    EXPECT_EQ(para_full_text(located.paragraphs[0]), text);
  }
}

// Styles whose w:name is missing or empty go by their id in analyzer and
// locator alike (a style id "Heading2" then makes a heading); a style id the
// styles part does not define names no style in either.
TEST(ParagraphLocator, styles_without_a_name_read_alike_in_analyzer_and_locator) {
  base::files::TempDir dir;
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading4\"/>";
  const std::string body = para("第一章 绪论") + para("研究背景", "<w:pStyle w:val=\"Heading2\"/>") +
                           para("研究方法", "<w:pStyle w:val=\"Heading3\"/>") +
                           para("实验细节", "<w:pStyle w:val=\"Heading4\"/>") +
                           para("未定义样式", "<w:pStyle w:val=\"Heading5\"/>") + para(LONG_BODY);
  const fs::path path = testing::make_docx(
      dir.path() / "nameless.docx", {{"word/document.xml", document_xml(body)}, {"word/styles.xml", testing::styles_xml(styles)}});
  EXPECT_EQ(expect_ir_selectors_resolve(path, 0), 6u);
  const ir::models::DocumentIR ir = ir::analyzer::analyze_document(path);
  EXPECT_EQ(ir.paragraphs[1].semantic_role, "heading2");
  EXPECT_EQ(ir.paragraphs[2].semantic_role, "heading3");
  EXPECT_EQ(ir.paragraphs[3].semantic_role, "heading4");
  EXPECT_EQ(ir.paragraphs[4].semantic_role, "body");
  for (const auto& [role, text] : {std::pair<std::string, std::string>{"heading2", "研究背景"}, {"heading3", "研究方法"}}) {
    const LocatedParagraphs located = locate_for_edit(path, OJson{{"semantic_role", role}});
    ASSERT_EQ(located.paragraphs.size(), 1u) << role;
    EXPECT_EQ(para_full_text(located.paragraphs[0]), text);
  }
  EXPECT_THROW((void)locate_for_edit(path, OJson{{"semantic_role", "heading5"}}), InvalidArgumentError);
}

// A document with no heading whose first line is a centred (or large) title:
// the analyzer names that line the article title and the linter asks for its
// format, so the locator must find it there too. It once left the line a body
// paragraph, and every compile formatted the title as body text.
TEST(ParagraphLocator, title_block_without_headings_is_the_article_title) {
  base::files::TempDir dir;
  const std::string sized = "<w:rPr><w:sz w:val=\"40\"/></w:rPr>";
  const std::string large_title = "<w:p><w:r>" + sized + "<w:t>Circular Economy in Leasing</w:t></w:r></w:p>";
  const std::string body_text = "<w:p><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>" + LONG_BODY + "</w:t></w:r></w:p>";
  struct Case {
    std::string name;
    std::string body;
    std::string title;  // the article title both find; empty for none
  };
  const Case cases[] = {
      {"centred", centred("Circular Economy in Leasing") + repeat(para(LONG_BODY), 4), "Circular Economy in Leasing"},
      {"large", large_title + repeat(body_text, 4), "Circular Economy in Leasing"},
      {"plain first line", para("Circular Economy in Leasing") + repeat(para(LONG_BODY), 4), ""},
  };
  for (const Case& c : cases) {
    const fs::path path = testing::make_docx(dir.path() / "title.docx", {{"word/document.xml", document_xml(c.body)}});
    const ir::models::DocumentIR ir = ir::analyzer::analyze_document(path);
    std::vector<std::string> analysed;
    for (const auto& p : ir.paragraphs) {
      if (p.semantic_role == "article_title") analysed.push_back(p.text);
    }
    const base::xml::Document doc = read_part(path, "word/document.xml");
    const std::vector<Element> found = locate_paragraphs(doc.root(), OJson{{"semantic_role", "article_title"}});
    EXPECT_EQ(texts(found), c.title) << c.name;
    EXPECT_EQ(analysed, c.title.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.title}) << c.name;
    for (Element p : locate_paragraphs(doc.root(), OJson{{"semantic_role", "body"}})) {
      if (!c.title.empty()) { EXPECT_NE(para_full_text(p), c.title) << c.name; }
    }
  }
}

// =================================================================
// Locating for an edit
// =================================================================

TEST(ParagraphLocator, locate_for_edit_reads_the_package_and_its_styles) {
  base::files::TempDir dir;
  const fs::path path = testing::make_docx(
      dir.path() / "edit.docx",
      {{"word/document.xml", document_xml(para("绪论", "<w:pStyle w:val=\"1\"/>") + para(LONG_BODY))},
       {"word/styles.xml", testing::styles_xml(HEADING_STYLE)}});
  LocatedParagraphs located = locate_for_edit(path, OJson{{"semantic_role", "heading1"}});
  ASSERT_EQ(located.paragraphs.size(), 1u);
  EXPECT_EQ(para_full_text(located.paragraphs[0]), "绪论");
  EXPECT_TRUE(located.paragraphs[0].document() == &located.document);

  try {
    (void)locate_for_edit(path, OJson{{"semantic_role", "heading9"}, {"occurrence", 0}});
    FAIL() << "expected InvalidArgumentError";
  } catch (const InvalidArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), "no paragraph matched selector: {'semantic_role': 'heading9', 'occurrence': 0}");
  }
  const fs::path bare =
      testing::make_docx(dir.path() / "bare.docx", {{"word/styles.xml", testing::styles_xml()}}, false);
  EXPECT_THROW((void)locate_for_edit(bare, OJson{{"semantic_role", "body"}}), PartNotFoundError);
}

}  // namespace
}  // namespace vornel::actions::new_actions
