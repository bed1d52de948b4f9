#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/actions/new_actions.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer {
namespace {

using testing::document_xml;
using testing::para;

std::string doc_part(const fs::path& p) {
  return *base::zip::Archive::open(p).read("word/document.xml");
}

std::string sectpr(const std::string& inner) { return "<w:sectPr>" + inner + "</w:sectPr>"; }

std::string numbered(const std::string& text, const std::string& num_id, std::optional<int> ilvl,
                     const std::string& extra_ppr = "") {
  std::string numpr = "<w:numPr>";
  if (ilvl) numpr += "<w:ilvl w:val=\"" + std::to_string(*ilvl) + "\"/>";
  numpr += "<w:numId w:val=\"" + num_id + "\"/></w:numPr>";
  return para(text, extra_ppr + numpr);
}

std::vector<std::string> levels(const fs::path& p) {
  std::vector<std::string> out;
  const base::xml::Document doc = base::xml::Document::parse(doc_part(p));
  for (Element ilvl : doc.root().descendants(W, "ilvl")) out.push_back(ilvl.get(W, "val").value_or("?"));
  return out;
}

TEST(FixPlanDriver, brief_params_cut_long_texts) {
  EXPECT_EQ(brief_params(OJson::object()), "");
  EXPECT_EQ(brief_params({{"section_index", 0}, {"val", "nextPage"}}), "section_index=0 val=nextPage");
  const std::string thirty = std::string(30, 'a');
  EXPECT_EQ(brief_params({{"t", thirty}}), "t=" + thirty);
  EXPECT_EQ(brief_params({{"t", thirty + "b"}}), "t=" + std::string(27, 'a') + "...");
  EXPECT_EQ(brief_params({{"t", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"}}),
            "t=一二三四五六七八九十一二三四五六七八九十一二三四五六七...");
  EXPECT_EQ(brief_params({{"b", true}, {"n", nullptr}, {"x", 1.5}}), "b=True n=None x=1.5");
}

TEST(FixPlanDriver, one_line_per_step_and_one_write) {
  base::files::TempDir dir;
  const std::string body = para("第一章 绪论") + para("正文一") + para("正文二") + sectpr("<w:pgSz w:w=\"11906\"/>");
  const fs::path path = testing::make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(body)}});
  OJson plan = OJson::parse(R"([
    {"action": "set_paragraph_alignment", "params": {"para_index": 2, "val": "center"}},
    {"action": "no_such_action", "params": {}},
    {"action": "set_page_margins", "params": {"section_index": 3}},
    {"action": "set_paragraph_alignment", "params": {"para_index": 99, "val": "center"}},
    {"params": {}},
    {"action": "set_page_margins", "params": {"section_index": 0, "top": 1440.9, "left": null}},
    {"action": "set_page_margins"}
  ])");
  const std::vector<std::string> lines = apply_fixes(plan, path);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "[OK #0] set_paragraph_alignment para_index=2 val=center");
  EXPECT_EQ(lines[1], "[SKIP #1] 未知 action: no_such_action");
  EXPECT_TRUE(lines[2].starts_with("[FAIL #2] set_page_margins: IndexError: section_index 3 超出范围 (共 1 个 sectPr) "
                                   "|suggestion: "))
      << lines[2];
  EXPECT_EQ(lines[3], "[SKIP #3] set_paragraph_alignment 目标不存在：para_index=99 超出范围（共 3 段）");
  EXPECT_EQ(lines[4], "[SKIP #4] 未知 action: ");
  EXPECT_EQ(lines[5], "[OK #5] set_page_margins section_index=0 top=1440.9 left=None");
  EXPECT_TRUE(lines[6].starts_with("[FAIL #6] set_page_margins: KeyError: 'section_index' |suggestion: "));
  EXPECT_FALSE(plan[6].contains("params"));  // the scratch map is not stored
  const std::string part = doc_part(path);
  EXPECT_NE(part.find("<w:pgSz w:w=\"11906\"/><w:pgMar w:top=\"1440\"/>"), std::string::npos);
  EXPECT_NE(part.find("<w:jc w:val=\"center\"/>"), std::string::npos);
  // Positions were anchored before the first step.
  EXPECT_TRUE(plan[0].contains("_captured"));
  EXPECT_FALSE(plan[3].contains("_captured"));
}

TEST(FixPlanDriver, anchors_follow_their_paragraph) {
  base::files::TempDir dir;
  const std::string body = para("前言") + para("正文一") + para("第一章 绪论") + para("正文二") + sectpr("");
  const fs::path path = testing::make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(body)}});
  OJson plan = OJson::parse(R"([
    {"action": "insert_section_break", "params": {"heading_text": "第一章 绪论"}},
    {"action": "set_paragraph_alignment", "params": {"para_index": 3, "val": "right"}},
    {"action": "set_paragraph_alignment", "params": {"idx": 3, "val": "both"}}
  ])");
  const std::vector<std::string> lines = apply_fixes(plan, path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(plan[1]["params"]["para_index"], 4);  // one paragraph was inserted before it
  EXPECT_EQ(plan[2]["params"]["idx"], 3);         // aliases are not anchored
  const base::xml::Document doc = base::xml::Document::parse(doc_part(path));
  const std::vector<Element> paragraphs = body_paragraphs(doc.root());
  ASSERT_EQ(paragraphs.size(), 5u);
  EXPECT_EQ(actions::new_actions::text_of(paragraphs[4]), "正文二");
  const auto jc = [](Element p) { return p.child(W, "pPr").child(W, "jc").get(W, "val").value_or(""); };
  EXPECT_EQ(jc(paragraphs[4]), "right");
  EXPECT_EQ(actions::new_actions::text_of(paragraphs[3]), "第一章 绪论");
  EXPECT_EQ(jc(paragraphs[3]), "both");

  // A paragraph whose text changed can no longer be found.
  PackageContext package = PackageContext::load(path);
  OJson frozen = OJson::parse(R"([{"action": "x", "params": {"para_index": 1}}])");
  detail::freeze_legacy_indexes(frozen, package);
  ASSERT_TRUE(detail::resolve_legacy_index(package, frozen[0]["_captured"]));
  std::string changed = package.read("word/document.xml");
  changed.replace(changed.find("正文一"), std::string("正文一").size(), "改过的");
  package.replace("word/document.xml", changed);
  package.commit();
  EXPECT_FALSE(detail::resolve_legacy_index(package, frozen[0]["_captured"]));
}

TEST(FixPlanDriver, unreadable_packages_and_stale_anchors) {
  base::files::TempDir dir;
  OJson plan = OJson::parse(R"([{"action": "set_sectpr_type", "params": {"section_index": 0, "val": "nextPage"}}])");
  const std::vector<std::string> missing = apply_fixes(plan, dir.path() / "none.docx");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_TRUE(missing[0].starts_with("[FAIL] 读取文档失败: ")) << missing[0];
  EXPECT_TRUE(missing[0].ends_with(" |suggestion: 文档可能损坏，请用 Word 另存后重试"));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const fs::path path =
      testing::make_docx(dir.path() / "d.docx", {{"word/document.xml", document_xml(para("甲") + para("乙"))}});
  OJson stale = OJson::parse(R"([{"action": "no_such_action", "params": {"para_index": 0},
                                   "_captured": [{"fingerprint": "00000000000000000000", "occurrence": 0, "index": 0}]}])");
  const std::vector<std::string> lines = apply_fixes(stale, path);
  EXPECT_EQ(lines, std::vector<std::string>{"[SKIP #0] no_such_action 目标段落不存在（锚点解析失败）"});

  OJson broken = OJson::parse(R"([{"action": "set_sectpr_type", "params": {}}, 5])");
  EXPECT_THROW((void)apply_fixes(broken, path), TypeError);
}

TEST(ListNumbering, levels_follow_the_paragraphs_own_words) {
  base::files::TempDir dir;
  const std::string styles = testing::styles_xml(
      "<w:style w:type=\"paragraph\" w:styleId=\"H2\"><w:pPr><w:outlineLvl w:val=\"1\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"H2x\"><w:basedOn w:val=\"H2\"/></w:style>");
  const std::string h2 = "<w:pStyle w:val=\"H2x\"/>";
  const std::string body =
      // Heading numbering: levels 0 and 1 both legitimate; one level-2 heading of style H2 is wrong.
      numbered("一级", "1", 0, "<w:outlineLvl w:val=\"0\"/>") + numbered("二级", "1", 1, h2) + numbered("二级", "1", 1, h2) +
      numbered("错级", "1", 2, h2) + numbered("无级", "1", std::nullopt, h2) +
      // Nested bullets without any outline or style level stay as they are.
      numbered("要点", "2", 0) + numbered("子要点", "2", 1) + numbered("子要点", "2", 1) +
      // A single paragraph of a list is never changed.
      numbered("孤立", "3", 4, h2);
  const fs::path path = testing::make_docx(
      dir.path() / "l.docx", {{"word/document.xml", document_xml(body)}, {"word/styles.xml", styles}});
  const std::string before = doc_part(path);

  OJson dry = OJson::parse(R"([{"action": "normalize_list_numbering", "params": {"dry_run": true}}])");
  (void)apply_fixes(dry, path);
  EXPECT_EQ(dry[0]["params"]["_changed"], 2);
  EXPECT_EQ(doc_part(path), before);

  OJson run = OJson::parse(R"([{"action": "normalize_list_numbering"}, {"action": "normalize_list_numbering", "params": {}}])");
  const auto lines = apply_fixes(run, path);
  EXPECT_EQ(lines[0], "[OK #0] normalize_list_numbering _changed=2");
  EXPECT_EQ(run[1]["params"]["_changed"], 1);  // the paragraph without w:ilvl keeps none
  EXPECT_EQ(levels(path), (std::vector<std::string>{"0", "1", "1", "1", "0", "1", "1", "4"}));

  // A text box stored twice counts once.
  const std::string box =
      "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><a:graphic><a:graphicData>"
      "<wps:wsp><wps:txbx><w:txbxContent>" +
      numbered("框内", "5", 2, h2) +
      "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
      "<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>" +
      numbered("框内", "5", 2, h2) + "</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
  const fs::path boxed = testing::make_docx(
      dir.path() / "b.docx",
      {{"word/document.xml", document_xml(box + numbered("正文", "5", 1, h2))}, {"word/styles.xml", styles}});
  OJson count = OJson::parse(R"([{"action": "normalize_list_numbering", "params": {"dry_run": 1}}])");
  (void)apply_fixes(count, boxed);
  EXPECT_EQ(count[0]["params"]["_changed"], 1);
}

TEST(PageMargins, sections_and_values) {
  base::files::TempDir dir;
  const std::string change = "<w:sectPrChange w:id=\"1\"><w:sectPr><w:pgMar w:top=\"1\"/></w:sectPr></w:sectPrChange>";
  const std::string body = para("一", sectpr("<w:pgSz w:w=\"11906\"/><w:cols/><w:docGrid/>" + change)) + para("二") +
                           sectpr("<w:pgMar w:top=\"100\" w:bottom=\"200\" w:left=\"300\" w:gutter=\"7\"/>");
  const fs::path path = testing::make_docx(dir.path() / "m.docx", {{"word/document.xml", document_xml(body)}});
  OJson plan = OJson::parse(R"([
    {"action": "set_page_margins", "params": {"section_index": 0}},
    {"action": "set_page_margins", "params": {"section_index": -1, "top": "1440", "left": null, "right": 0, "header": -720}},
    {"action": "set_page_margins", "params": {"section_index": 2}},
    {"action": "set_page_margins", "params": {"section_index": -3}},
    {"action": "set_page_margins", "params": {"section_index": 1, "top": "1440.5"}}
  ])");
  const auto lines = apply_fixes(plan, path);
  EXPECT_TRUE(lines[0].starts_with("[OK #0]"));
  EXPECT_TRUE(lines[1].starts_with("[OK #1]"));
  // The recorded properties of a tracked change are no section of their own.
  EXPECT_TRUE(lines[2].starts_with("[FAIL #2] set_page_margins: IndexError: section_index 2 超出范围 (共 2 个 sectPr)"));
  EXPECT_TRUE(lines[3].starts_with("[FAIL #3] set_page_margins: IndexError: list index out of range"));
  EXPECT_TRUE(lines[4].starts_with("[FAIL #4] set_page_margins: ValueError: invalid literal for int()"));
  const std::string part = doc_part(path);
  EXPECT_NE(part.find("<w:pgSz w:w=\"11906\"/><w:pgMar/><w:cols/>"), std::string::npos) << part;
  EXPECT_NE(part.find("<w:pgMar w:top=\"1440\" w:bottom=\"200\" w:left=\"300\" w:gutter=\"7\" w:right=\"0\" "
                      "w:header=\"-720\"/>"),
            std::string::npos)
      << part;
}

}  // namespace
}  // namespace vornel::engine::writer

namespace vornel::engine::writer {
namespace {

TEST(FixPlanDriver, real_documents_take_a_plan_and_stay_readable) {
  const std::vector<fs::path> documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  base::files::TempDir dir;
  std::size_t ran = 0;
  for (std::size_t d = 0; d < documents.size(); d += 10) {
    const fs::path copy = dir.path() / ("doc" + std::to_string(d) + ".docx");
    fs::copy_file(documents[d], copy);
    OJson plan = OJson::parse(R"([
      {"action": "normalize_list_numbering", "params": {}},
      {"action": "set_page_margins", "params": {"section_index": -1, "top": 1440}},
      {"action": "set_paragraph_alignment", "params": {"para_index": 0, "val": "center"}}
    ])");
    const std::vector<std::string> lines = apply_fixes(plan, copy);
    if (lines.size() == 1) {
      EXPECT_TRUE(lines[0].starts_with("[FAIL] 读取文档失败")) << documents[d] << " " << lines[0];
      continue;
    }
    ASSERT_EQ(lines.size(), 3u) << documents[d];
    ++ran;
    // What the run wrote is a package the engine reads again.
    EXPECT_NO_THROW((void)PackageContext::load(copy).parse("word/document.xml")) << documents[d];
  }
  EXPECT_GT(ran, 0u);
}

}  // namespace
}  // namespace vornel::engine::writer
