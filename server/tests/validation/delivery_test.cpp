#include "vornel/validation/delivery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/ir/analyzer.hpp"
#include "vornel/validation/doc_family.hpp"
#include "vornel/validation/invariants.hpp"
#include "vornel/validation/pdf_backend.hpp"
#include "vornel/validation/preview.hpp"
#include "vornel/validation/providers.hpp"

namespace vornel::validation::delivery {
namespace {

using vornel::testing::document_xml;
using vornel::testing::make_docx;
using vornel::testing::para;

class Gate : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1); }
  void TearDown() override { ::unsetenv("VORNEL_SKIP_WORD_RENDER"); }
  fs::path docx(const std::string& name, const std::string& body, vornel::testing::Parts extra = {}) {
    extra.insert(extra.begin(), {"word/document.xml", document_xml(body)});
    return make_docx(dir.path() / name, extra);
  }
  base::files::TempDir dir{"vornel-delivery-"};
};

const std::string SECT = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\"/></w:sectPr>";

TEST(DeliveryReport, FreshReportAndMapForm) {
  DeliveryReport r{.input_path = "a.docx"};
  EXPECT_EQ(r.level, "FAILED");
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.hard_error_count(), 0u);
  auto d = r.to_dict();
  std::vector<std::string> keys;
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"input_path", "validation_level", "passed", "hard_errors", "warnings",
                                            "content_preserved", "renderer_used", "certificate"}));
  EXPECT_TRUE(d["content_preserved"].is_null());
}

TEST(DeliveryProbes, DrawingIdsOverflowDetailAndIntegers) {
  std::string xml = std::string("<w:document ") + vornel::testing::WORD_NAMESPACES +
                    "><w:body><wp:docPr id=\"1\"/><wp:docPr id=\"2\"/><wp:docPr id=\"1\"/><wp:docPr/>"
                    "<wp:docPr id=\"1\"/></w:body></w:document>";
  EXPECT_EQ(check_duplicate_docpr(xml), (std::vector<std::string>{"duplicate docPr id=1", "duplicate docPr id=1"}));
  OJson items = OJson::array();
  for (int i = 1; i <= 7; ++i)
    items.push_back(OJson::parse(R"({"page":)" + std::to_string(i) +
                                 R"(,"kind":"image","bbox":[56.7,88.2,610.4,790.0],"page_size":[595.3,841.9]})"));
  std::string detail = bbox_detail(items);
  EXPECT_EQ(detail.substr(0, detail.find(" | ")), "p1 image [56.7, 88.2, 610.4, 790.0]/[595.3, 841.9]");
  EXPECT_EQ(std::count(detail.begin(), detail.end(), '|'), 4);
  EXPECT_EQ(bbox_detail(OJson::parse(R"([{"page":1}])")), "p1 None None/None");
  EXPECT_EQ(bbox_detail(OJson::array()), "");
  EXPECT_EQ(int_or_none(" 420 "), 420);
  EXPECT_EQ(int_or_none("-210"), -210);
  EXPECT_FALSE(int_or_none("12.5"));
  EXPECT_FALSE(int_or_none(""));
  EXPECT_FALSE(int_or_none(std::nullopt));
}

TEST_F(Gate, StyleNamesAndHeaderParts) {
  auto path = docx("s.docx", para("x"),
                   {{"word/styles.xml", vornel::testing::styles_xml(
                                            "<w:style w:styleId=\"1\"><w:name w:val=\"heading 1\"/></w:style>"
                                            "<w:style w:styleId=\"E\"><w:name w:val=\"\"/></w:style>"
                                            "<w:style w:styleId=\"N\"/><w:style><w:name w:val=\"x\"/></w:style>")},
                    {"word/header1.xml", "<w:hdr/>"},
                    {"word/header12.xml", "<w:hdr/>"},
                    {"word/_rels/header1.xml.rels", "<x/>"},
                    {"word/footer1.xml", "<w:ftr/>"}});
  auto names = read_style_names(path);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names["1"], "heading 1");
  EXPECT_EQ(names["E"], "E");
  EXPECT_EQ(count_header_parts(path), 2);
  EXPECT_EQ(count_header_parts(dir.path() / "missing.docx"), 0);
}

TEST_F(Gate, HeadingShapeSoftensOneOrTwoHits) {
  std::string sentence = "这是一个很长的正文句子被错误地设置了大纲级别。";  // 23 characters
  std::string outline = "<w:outlineLvl w:val=\"0\"/>";
  std::string centred_big = "<w:jc w:val=\"center\"/><w:rPr><w:sz w:val=\"36\"/></w:rPr>";
  std::string long_sentence = "这是一个居中而且字号很大的段落文本它足足有三十个字以上。。。";
  auto two = docx("two.docx", para(sentence, outline) + para(long_sentence, centred_big) + para("短句。", outline));
  std::vector<std::string> warnings;
  EXPECT_TRUE(heading_shape_errors(two, &warnings).empty());
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "heading shape（已降级，不阻断）: 第 1 段被判为标题层级（带大纲级别（进导航/目录））但文本是句子形态——「" +
                             base::text::cp_prefix(sentence, 24) + "…」（共 23 字）");
  EXPECT_NE(warnings[1].find("居中 + 18pt 标题级字号"), std::string::npos);
  auto three = docx("three.docx", para(sentence, outline) + para(sentence, outline) + para(sentence, outline));
  warnings.clear();
  auto errors = heading_shape_errors(three, &warnings);
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(errors[2].rfind("heading shape: 第 3 段", 0), 0u);
  base::files::atomic_write(dir.path() / "junk.docx", "no zip");
  EXPECT_TRUE(heading_shape_errors(dir.path() / "junk.docx", &warnings).empty());
}

TEST_F(Gate, UnclosedFieldsByResult) {
  std::string open_no_result =
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGEREF _Toc1 \\h </w:instrText></w:r></w:p>";
  auto path = docx("f.docx", open_no_result + SECT);
  auto ir = ir::analyzer::analyze_document(path);
  std::vector<std::string> warnings;
  auto errors = check_field_integrity(ir, &warnings);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "broken field (unclosed fldChar begin, 无结果): field:0:0 instr=PAGEREF _Toc1 \\h");
  ir::models::DocumentIR ir2;
  ir::models::FieldNode kept("field:0:0");
  kept.complete = false;
  kept.instruction = "PAGE";
  kept.result = "3";
  ir2.fields.push_back(kept);
  ir::models::FieldNode blank("field:1:0");
  blank.complete = false;
  blank.result = " \u3000";
  ir2.fields.push_back(blank);
  errors = check_field_integrity(ir2, &warnings);
  EXPECT_EQ(errors, std::vector<std::string>{"broken field (unclosed fldChar begin, 无结果): field:1:0"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "broken field (unclosed fldChar begin, 结果仍在): field:0:0 instr=PAGE");
  EXPECT_EQ(check_field_integrity(ir2, nullptr).size(), 2u);
}

TEST_F(Gate, EquationsComparedWithoutInheritedDeclarations) {
  std::string math = "<w:p><m:oMath><m:r><m:t>x+1</m:t></m:r></m:oMath></w:p>";
  std::string sup = "<w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>1</w:t></w:r>"
                    "<w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>2</w:t></w:r></w:p>";
  auto src = docx("src.docx", math + sup + SECT, {{"word/embeddings/oleObject1.bin", "ole"}});
  // The product's root declares one more namespace: nothing changed.
  std::string extra_ns = document_xml(math + sup + SECT);
  extra_ns.replace(extra_ns.find("<w:document ") + 12, 0, "xmlns:zz=\"urn:example\" ");
  auto same = make_docx(dir.path() / "same.docx",
                        {{"word/document.xml", extra_ns}, {"word/embeddings/oleObject1.bin", "ole"}});
  std::vector<std::string> warnings;
  EXPECT_TRUE(equation_preservation_errors(src, same, &warnings).empty());
  EXPECT_TRUE(warnings.empty());
  // Changed equation, merged superscripts, renamed embedded part.
  std::string merged = "<w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>12</w:t></w:r></w:p>";
  auto changed = docx("changed.docx", "<w:p><m:oMath><m:r><m:t>x+2</m:t></m:r></m:oMath></w:p>" + merged + SECT,
                      {{"word/embeddings/oleObject2.bin", "ole"}});
  auto errors = equation_preservation_errors(src, changed, &warnings);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0],
            "公式保全门：OLE 部件被改动（missing=['word/embeddings/oleObject1.bin'] "
            "added=['word/embeddings/oleObject2.bin'] changed=[]）");
  EXPECT_EQ(errors[1], "公式保全门：OMML 子树不一致（源 1 个 → 产物 1 个）");
  EXPECT_EQ(errors[2], "公式保全门：上标被清（源 2 → 产物 1）");
  EXPECT_EQ(warnings, (std::vector<std::string>{"公式保全门：新增 OLE 部件 1 个（公式转换动作产生，属受控变化）",
                                                "公式保全门：新增 OMML 子树 1 个（公式转换动作产生，属受控变化）"}));
}

TEST_F(Gate, ObjectGeometryMayChange) {
  auto obj = [](const char* style) {
    return std::string("<w:p><w:r><w:object><v:shape id=\"s1\" style=\"") + style +
           "\" o:ole=\"\"><v:imagedata r:id=\"rId9\"/></v:shape></w:object></w:r></w:p>";
  };
  auto a = docx("a.docx", obj("width:10pt") + SECT);
  auto b = docx("b.docx", obj("width:99pt") + SECT);
  EXPECT_TRUE(equation_preservation_errors(a, b, nullptr).empty());
}

// A cover of three lines ending at the 摘要 anchor.
std::string cover_body(const std::string& second_ppr, const std::string& sect_refs = "") {
  std::string sect = "<w:p><w:pPr><w:sectPr>" + sect_refs + "<w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:pPr></w:p>";
  return para("某某大学本科毕业论文", "<w:jc w:val=\"center\"/>") + para("学生姓名：张三", second_ppr) +
         para("二〇二四年五月") + sect + para("摘要", "<w:jc w:val=\"center\"/>") + para("正文内容。") + SECT;
}

TEST_F(Gate, CoverKeepsItsLookWordsAndCleanHeaders) {
  auto src = docx("src.docx", cover_body(""));
  auto snap = cover_zone_snapshot(src);
  EXPECT_EQ(snap.count, 4u);
  ASSERT_EQ(snap.rows.size(), 3u);
  EXPECT_EQ(snap.rows[0].jc, "center");
  EXPECT_TRUE(cover_preservation_errors(src, src).empty());

  auto indented = docx("indented.docx", cover_body("<w:jc w:val=\"both\"/><w:ind w:firstLineChars=\"200\"/>"));
  EXPECT_EQ(cover_preservation_errors(src, indented),
            (std::vector<std::string>{"cover polluted: 封面第 2 个非空段「学生姓名：张三」被套上正文首行缩进 200（原稿无）",
                                      "cover polluted: 封面第 2 个非空段「学生姓名：张三」被套上正文两端对齐（原稿 None）"}));

  auto header = [&](const std::string& name, const std::string& hdr) {
    std::string rels = std::string("<Relationships xmlns=\"") + std::string(base::xml::ns::PKG_REL) +
                       "\"><Relationship Id=\"rIdH\" Type=\"t\" Target=\"/word/header1.xml\"/></Relationships>";
    return docx(name, cover_body("", "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/>"),
                {{"word/_rels/document.xml.rels", rels},
                 {"word/header1.xml", std::string("<w:hdr ") + vornel::testing::WORD_NAMESPACES + ">" + hdr + "</w:hdr>"}});
  };
  auto simple_page = header("page.docx", "<w:p><w:fldSimple w:instr=\" PAGE \"><w:r><w:t></w:t></w:r></w:fldSimple></w:p>");
  EXPECT_EQ(cover_preservation_errors(src, simple_page),
            (std::vector<std::string>{"cover polluted: 封面节页眉/页脚未清干净——页眉含页码域"}));
  auto pageref = header("ref.docx",
                        "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGEREF _Toc1</w:instrText>"
                        "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  EXPECT_TRUE(cover_preservation_errors(src, pageref).empty());
  auto texty = header("text.docx", "<w:p><w:r><w:t>某某大学学位论文页眉文字</w:t></w:r></w:p>");
  EXPECT_EQ(cover_preservation_errors(src, texty),
            (std::vector<std::string>{"cover polluted: 封面节页眉/页脚未清干净——页眉有文本「某某大学学位论文页眉文字」"}));
  // Rewritten wording counts unless the cover was rebuilt.
  std::string renamed = cover_body("");
  renamed.replace(renamed.find("学生姓名"), std::string("学生姓名").size(), "作者姓名");
  auto reworded = docx("reworded.docx", renamed);
  EXPECT_EQ(cover_preservation_errors(src, reworded).size(), 1u);
  EXPECT_TRUE(cover_preservation_errors(src, reworded, false).empty());
  EXPECT_EQ(norm_punct("（a）：“b”"), norm_punct("(a):\"b\""));
  EXPECT_NE(norm_punct("a。"), norm_punct("a."));
}

TEST(DeliveryResidue, TitleHeuristicPairsAndResidueList) {
  ir::models::DocumentIR ir;
  for (const char* t : {"基于深度学习的图像识别研究", "面向边缘计算的调度算法设计", "一种新型分布式存储系统实现", "城市交通流量预测模型分析",
                        "摘要"}) {
    ir::models::ParagraphNode p;
    p.text = t;
    ir.add_paragraph(p);
  }
  auto hints = cover_residual_hints(ir, nullptr);
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints[0], "「基于深度学习的图像识别研究」与「面向边缘计算的调度算法设计」");
  EXPECT_EQ(hints[2], "「一种新型分布式存储系统实现」与「面向边缘计算的调度算法设计」");
  spec::models::FormatSpec spec;
  spec.example_residuals = {norm_residual("摘 要：本文以某系统为例")};
  ir.paragraphs[4].text = "摘  要：本文以某系统为例";
  EXPECT_EQ(cover_residual_hints(ir, &spec), std::vector<std::string>{"摘  要：本文以某系统为例"});
}

TEST_F(Gate, DriverGradesStaticAndRendered) {
  base::files::atomic_write(dir.path() / "junk.docx", "no zip");
  auto junk = validate_delivery(dir.path() / "junk.docx");
  ASSERT_EQ(junk.hard_errors.size(), 1u);
  EXPECT_EQ(junk.hard_errors[0].rfind("package: ", 0), 0u);
  EXPECT_TRUE(junk.certificate.empty());

  auto doc = docx("d.docx", para("正文。") + SECT);
  auto none = validate_delivery(doc, {.source_path = doc, .renderer = "none"});
  EXPECT_EQ(none.level, LEVEL_C_STATIC_ONLY);
  EXPECT_TRUE(none.passed);
  EXPECT_EQ(none.content_preserved, true);
  EXPECT_EQ(none.certificate.size(), 24u);
  EXPECT_EQ(none.certificate["warnings"], none.warnings.size());

  // A Word render through the callback grades A; overflow fails.
  renderers::RenderCallback word = [](const std::string& p) {
    return OJson::parse(R"({"pages":1,"bbox_overflow":[],"sections":1,"renderer":"word","pdf_path":""})");
  };
  auto a = validate_delivery(doc, {.word_render_callback = word});
  EXPECT_EQ(a.level, LEVEL_A_WORD_VERIFIED);
  EXPECT_EQ(a.renderer_used, "word");
  renderers::RenderCallback gone = [](const std::string&) -> OJson {
    throw renderers::RendererUnavailableError("m");
  };
  auto c = validate_delivery(doc, {.word_render_callback = gone});
  EXPECT_EQ(c.level, LEVEL_C_STATIC_ONLY);
  EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(), "word renderer unavailable: m；静态门禁通过（LEVEL_C_STATIC_ONLY）"),
            c.warnings.end());
  int calls = 0;
  renderers::RenderCallback flaky = [&](const std::string&) -> OJson {
    if (calls++ == 0) throw renderers::RenderFailedError("first");
    return OJson::parse(
        R"({"pages":1,"bbox_overflow":[{"page":1,"kind":"image","bbox":[1,2,3,4],"page_size":[5,6]}],"renderer":"word"})");
  };
  auto retried = validate_delivery(doc, {.word_render_callback = flaky});
  EXPECT_EQ(retried.level, FAILED);
  EXPECT_EQ(retried.hard_errors, std::vector<std::string>{"image/table bbox overflow: 1 items p1 image [1, 2, 3, 4]/[5, 6]"});
  EXPECT_NE(std::find(retried.warnings.begin(), retried.warnings.end(),
                      "Word 渲染首次失败（RenderFailedError），重试后通过——瞬时故障已留痕，可放心使用"),
            retried.warnings.end());

  // Nothing rendered by the static reader: static-only, never B.
  OJson cfg = OJson::parse(R"({"render_provider":"ooxml_static"})");
  auto st = validate_delivery(doc, {.capability_config = cfg});
  EXPECT_EQ(st.renderer_used, "ooxml_static");
  EXPECT_EQ(st.level, LEVEL_C_STATIC_ONLY);
  OJson off = OJson::parse(R"({"render_provider":"word_com"})");
  auto unavailable = validate_delivery(doc, {.capability_config = off});
  EXPECT_EQ(unavailable.level, LEVEL_C_STATIC_ONLY);
}

TEST_F(Gate, DriverCatchesLossAgainstTheSource) {
  std::string table = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  auto src = docx("src.docx", para("正文。") + table + SECT);
  auto lost = docx("lost.docx", para("正文。") + SECT);
  auto r = validate_delivery(lost, {.source_path = src, .renderer = "none"});
  EXPECT_EQ(r.level, FAILED);
  EXPECT_NE(std::find(r.hard_errors.begin(), r.hard_errors.end(), "structure loss: tables 1->0"), r.hard_errors.end());
  auto changed = docx("changed.docx", para("别的正文。") + table + SECT);
  r = validate_delivery(changed, {.source_path = src, .renderer = "none"});
  EXPECT_EQ(r.hard_errors, std::vector<std::string>{"content preservation FAILED: text hash changed"});
  r = validate_delivery(changed, {.source_path = src, .renderer = "none",
                                  .authorized_content_actions = std::vector<std::string>{"p1", "p2"}});
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.content_preserved, false);
  EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(),
                      "content changed by authorized actions: p1,p2 （§10.1 例外：ActionSpec 声明 + 用户授权）"),
            r.warnings.end());
}

TEST_F(Gate, ProductRewrittenByWordChecksIsCheckedAgain) {
  std::string drawing = "<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"a\"/></wp:inline></w:drawing></w:r></w:p>";
  auto doc = docx("p.docx", para("正文。") + drawing + SECT);
  renderers::RenderCallback word = [](const std::string&) {
    return OJson::parse(R"({"pages":1,"bbox_overflow":[],"sections":1,"renderer":"word","pdf_path":""})");
  };
  WordAcceptanceServices services;
  services.probe_bookmark_pages = [](const std::string&) {
    return OJson::parse(R"({"toc_bookmarks":{"_Toc1":3},"toc_bookmarks_adj":{"_Toc1":1},"pages":4})");
  };
  // A sync that damages the product: the gate sees it.
  services.sync_toc_page_numbers = [&](const std::string& p, const OJson& params) {
    EXPECT_EQ(params["offset"], 0);
    make_docx(p, {{"word/document.xml", document_xml(para("正文。") + drawing + drawing + SECT)}});
    return OJson::parse(R"({"entries":1,"updated":1,"offset":0})");
  };
  auto r = validate_delivery(doc, {.word_render_callback = word, .services = &services});
  EXPECT_EQ(r.level, FAILED);
  EXPECT_EQ(r.hard_errors, std::vector<std::string>{"after Word checks: duplicate docPr id=1"});
  EXPECT_EQ(r.certificate["toc_pages"]["source"], "word-adjusted");
  EXPECT_EQ(r.certificate["input_hash"], file_hash(doc));
}

TEST_F(Gate, DocumentFamilyAndInvariants) {
  auto thesis = docx("t.docx", para("目 录") + para("摘 要") + SECT);
  auto journal = docx("j.docx", para("Abstract") + para("Key words: x") + SECT);
  auto other = docx("o.docx", para("合同") + SECT);
  EXPECT_EQ(doc_family::detect_doc_family(thesis), "thesis");
  EXPECT_EQ(doc_family::detect_doc_family(journal), "journal");
  EXPECT_EQ(doc_family::detect_doc_family(other), "other");
  EXPECT_EQ(doc_family::continued_label_for(thesis), "续表");
  EXPECT_EQ(doc_family::continued_label_for(other), "");
  EXPECT_EQ(doc_family::detect_doc_family(dir.path() / "missing.docx"), "other");

  auto inv = invariants::check_document_invariants(thesis);
  EXPECT_TRUE(inv["ok"].get<bool>()) << inv.dump();
  EXPECT_EQ(inv["stats"]["sections"], 1);
  auto broken = docx("b.docx", "<w:p/><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rX\"/>"
                               "<w:headerReference r:id=\"rY\"/></w:sectPr>");
  auto r = invariants::check_document_invariants(broken);
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_EQ(r["errors"][0], "第 0 节缺 pgSz");
  EXPECT_EQ(r["errors"][2], "第 0 节 header 引用 'rX' 在 rels 中不存在");
  EXPECT_EQ(r["errors"][3], "第 0 节 header 槽位 default 重复引用");
  EXPECT_THROW((void)invariants::assert_invariants(broken), invariants::InvariantError);
  EXPECT_EQ(invariants::check_document_invariants(dir.path() / "none.docx")["errors"][0], "文件不存在");
}

// The real road on a real document: an untouched thesis template against
// itself renders through LibreOffice and passes as fallback-rendered.
TEST(DeliveryCorpus, ThesisTemplateAgainstItselfRendersThroughLibreOffice) {
  auto corpus = vornel::testing::corpus_dir();
  if (corpus.empty() || !providers::lo_available().first) GTEST_SKIP() << "corpus or LibreOffice absent";
  fs::path tpl;
  for (const auto& e : fs::recursive_directory_iterator(corpus / "2-thesis-templates"))
    if (e.path().extension() == ".docx") tpl = e.path();
  if (tpl.empty()) GTEST_SKIP() << "no thesis template (.docx) in the sample corpus";
  ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1);
  base::files::TempDir dir("vornel-delivery-corpus-");
  fs::path product = dir.path() / "product.docx";
  fs::copy_file(tpl, product);
  auto r = validate_delivery(product, {.source_path = tpl});
  EXPECT_EQ(r.level, LEVEL_B_FALLBACK_RENDERED) << r.to_dict().dump(2);
  EXPECT_EQ(r.renderer_used, "libreoffice");
  long long pages = r.certificate["word_pages"].get<long long>();
  EXPECT_GT(pages, 1);
  EXPECT_EQ(r.content_preserved, true);
  // The page count agrees with the PDF layer's count of LibreOffice's PDF,
  // and the previewer serves the same pages twice from one render.
  auto pdf = providers::convert_with_libreoffice(product, dir.path() / "pdf", 300);
  EXPECT_EQ(pdf_backend::page_count(pdf), pages);
  auto first = preview::render_pages_cached(product, dir.path() / "cache", 300);
  EXPECT_EQ(first["page_count"], pages);
  auto manifest = fs::path(first["out_dir"].get<std::string>()) / "manifest.json";
  auto written = fs::last_write_time(manifest);
  auto second = preview::render_pages_cached(product, dir.path() / "cache", 300);
  EXPECT_EQ(second["pages"], first["pages"]);
  EXPECT_EQ(fs::last_write_time(manifest), written);
  ::unsetenv("VORNEL_SKIP_WORD_RENDER");
}

}  // namespace
}  // namespace vornel::validation::delivery

namespace vornel::validation::delivery {
namespace {

// Every document of the sample corpus (every 12th here; the whole corpus by
// hand) goes through the static gate against itself: a report, or a typed
// error, never a crash.
TEST(DeliveryCorpus, StaticGateOnCorpusDocumentsReportsOrFailsTyped) {
  auto docs = vornel::testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "corpus absent";
  base::files::TempDir dir("vornel-delivery-sweep-");
  int reports = 0;
  const char* step_env = std::getenv("VORNEL_CORPUS_STEP");
  std::size_t step = step_env ? std::max(1, std::atoi(step_env)) : 12;
  for (std::size_t i = 0; i < docs.size(); i += step) {
    fs::path product = dir.path() / ("p" + std::to_string(i) + ".docx");
    fs::copy_file(docs[i], product);
    try {
      auto r = validate_delivery(product, {.source_path = docs[i], .renderer = "none"});
      EXPECT_EQ(r.passed, r.level != FAILED);
      ++reports;
    } catch (const std::exception& e) {
      std::cerr << docs[i] << ": " << renderers::kind_detail(e) << "\n";
    }
  }
  EXPECT_GT(reports, 0);
}

}  // namespace
}  // namespace vornel::validation::delivery
