#include "vornel/pipeline/text_split.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::pipeline::text_split {
namespace {

using namespace detail;
using testing::document_xml;
using testing::para;
namespace xml = base::xml;
namespace fs = std::filesystem;

xml::Document parse_body(const std::string& body) { return xml::Document::parse(document_xml(body)); }

std::vector<std::string> texts(Element root) {
  std::vector<std::string> out;
  for (Element p : body_paragraphs(root)) out.push_back(para_text_join(p));
  return out;
}

const std::string CHAPTER = para("第1章 绪论");

TEST(TextSplit, helpers) {
  auto doc = parse_body(para("a") + "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>" +
                        R"(<w:p><w:hyperlink><w:r><w:t>链</w:t></w:r></w:hyperlink><w:ins><w:r><w:t>入</w:t></w:r></w:ins><w:del><w:r><w:delText>删</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>)");
  const auto ps = body_paragraphs(doc.root());
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(para_text_join(ps[1]), "链入");
  EXPECT_TRUE(has_forbidden_descendant(ps[1]));
  EXPECT_FALSE(has_forbidden_descendant(ps[0]));
  EXPECT_EQ(norm_head_key(" 参\t考\u3000文 献\n"), "参考文献");
  EXPECT_TRUE(body_paragraphs(xml::Document::parse(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)").root()).empty());
}

TEST(TextSplit, slicing_keeps_run_formatting_and_identity_once) {
  auto doc = parse_body(
      R"(<w:p w14:paraId="1A" w14:textId="2B" w:rsidR="00AB"><w:pPr><w:pageBreakBefore/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr><w:jc w:val="both"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>ABCDE</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>fgh</w:t></w:r></w:p>)");
  Element p = body_paragraphs(doc.root())[0];
  auto pieces = slice_into_paragraphs(p, {{0, 3, {}}, {3, 99, {}}});
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 2u);
  const std::string first = xml::to_string((*pieces)[0]), second = xml::to_string((*pieces)[1]);
  EXPECT_NE(first.find("w14:paraId=\"1A\""), std::string::npos);
  EXPECT_NE(first.find("<w:pageBreakBefore/>"), std::string::npos);
  EXPECT_NE(first.find("<w:numId"), std::string::npos);
  EXPECT_EQ(second.find("paraId"), std::string::npos);
  EXPECT_EQ(second.find("pageBreakBefore"), std::string::npos);
  EXPECT_EQ(second.find("numPr"), std::string::npos);
  EXPECT_NE(second.find("w:rsidR=\"00AB\""), std::string::npos);
  EXPECT_NE(second.find(R"(<w:jc w:val="both"/>)"), std::string::npos);
  EXPECT_NE(second.find(R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">DE</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">fgh</w:t></w:r>)"), std::string::npos) << second;
  EXPECT_EQ(para_text_join(p), "ABCDEfgh");  // the source is untouched

  // Absolute drop ranges; an empty slice refuses the whole call.
  auto dropped = slice_into_paragraphs(p, {{3, 10, {{5, 7}}}});
  EXPECT_EQ(para_text_join((*dropped)[0]), "DEh");
  EXPECT_FALSE(slice_into_paragraphs(p, {{0, 3, {}}, {8, 12, {}}}));

  for (const char* unsplittable :
       {R"(<w:p><w:r><w:t>a</w:t><w:tab/></w:r></w:p>)", R"(<w:p><w:r><w:t>a</w:t><w:t>b</w:t></w:r></w:p>)",
        R"(<w:p><w:proofErr/><w:r><w:t>a</w:t></w:r></w:p>)", R"(<w:p><w:pPr/></w:p>)"}) {
    auto d = parse_body(unsplittable);
    EXPECT_FALSE(segments(body_paragraphs(d.root())[0])) << unsplittable;
  }
}

TEST(TextSplit, enumeration_plans) {
  struct Row {
    const char* text;
    std::vector<std::string> pieces;  // empty: not split
  };
  const Row rows[] = {
      {"研究内容包括：（1）甲方案；（2） 乙方案。此外还讨论了丙。", {"研究内容包括：", "（1）甲方案；", "（2）乙方案。", "此外还讨论了丙。"}},
      {"包括:（1）甲；（2）乙。", {"包括:", "（1）甲；", "（2）乙。"}},
      {"包括：(1）甲；（２）乙", {"包括：", "(1）甲；", "（２）乙"}},
      {"包括：（01）甲；（02）\u3000\u3000乙", {"包括：", "（01）甲；", "（02）乙"}},
      {"包括：（1）甲。补充。（2）乙。尾。再尾。", {"包括：", "（1）甲。补充。", "（2）乙。", "尾。再尾。"}},
      {"包括：（1）甲；（3）乙。", {}},
      {"如式(3)所示：（1）甲；（2）乙。", {}},
      {"包括：（1）甲；（100）乙。", {}},
      {"包括：（1）（2）乙。", {}},
      {"It includes: (1) a; (2) b.", {}},
      {"包括（1）甲；（2）乙。", {}},
      {"目录：（1）甲……（2）乙", {}},
  };
  for (const auto& r : rows) {
    auto doc = parse_body(CHAPTER + para(r.text));
    OJson stats = new_stats()["enumerations"];
    split_enumerations(doc.root(), stats);
    std::vector<std::string> expected = {"第1章 绪论"};
    if (r.pieces.empty()) expected.push_back(r.text);
    else expected.insert(expected.end(), r.pieces.begin(), r.pieces.end());
    EXPECT_EQ(texts(doc.root()), expected) << r.text;
    EXPECT_EQ(stats["split"], r.pieces.empty() ? 0 : 1) << r.text;
  }
}

TEST(TextSplit, enumeration_zone) {
  const std::string item = para("包括：（1）甲；（2）乙。");
  auto doc = parse_body(item + CHAPTER + item + para("参 考 文 献") + item + para("第二章 方法") + item);
  OJson stats = new_stats()["enumerations"];
  split_enumerations(doc.root(), stats);
  EXPECT_EQ(stats["split"], 2);
  EXPECT_EQ(stats["items"], 4);
  EXPECT_EQ(stats["previews"], OJson({"包括：", "包括："}));
  EXPECT_EQ(body_paragraphs(doc.root()).size(), 11u);
}

TEST(TextSplit, appendix_lines) {
  const std::string refs = para("参考文献") + para("[1] 某文献。");
  struct Row {
    std::string body;
    std::vector<std::string> tail;  // the last paragraphs after the split
  };
  const Row rows[] = {
      {refs + para("附录 A 公式(3-5) 的 NP-hard 性证明"), {"附录 A", "公式(3-5) 的 NP-hard 性证明"}},
      {refs + para("\u3000附录B\u3000证明"), {"\u3000附录B", "证明"}},
      {refs + para("附录 A"), {"附录 A"}},
      {refs + para("附录A：证明"), {"附录A：证明"}},
      {refs + para("附录 Appendix A"), {"附录 Appendix A"}},
      {refs + para("附录一二三四五 程序"), {"附录一二三四五 程序"}},
      // Without a back-matter heading a sentence that names an appendix stays.
      {para("附录A给出了完整的推导过程。"), {"附录A给出了完整的推导过程。"}},
      {para("附录A 完整推导"), {"附录A", "完整推导"}},
  };
  for (const auto& r : rows) {
    auto doc = parse_body(r.body);
    OJson stats = new_stats()["appendix"];
    split_appendix(doc.root(), stats);
    auto t = texts(doc.root());
    ASSERT_GE(t.size(), r.tail.size());
    EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<long>(r.tail.size()), t.end()), r.tail) << r.body;
  }
  // Before the zone nothing is split; the text piece loses the heading style.
  auto doc = parse_body(para("附录 A 正文里的一句", "<w:pStyle w:val=\"Heading1\"/>") + refs +
                        para("附录 A 证明", "<w:pStyle w:val=\"Heading1\"/><w:outlineLvl w:val=\"0\"/>"));
  OJson stats = new_stats()["appendix"];
  split_appendix(doc.root(), stats);
  EXPECT_EQ(stats["split"], 1);
  EXPECT_EQ(stats["previews"], OJson({"附录 A | 证明"}));
  const auto ps = body_paragraphs(doc.root());
  EXPECT_EQ(para_text_join(ps[0]), "附录 A 正文里的一句");
  EXPECT_NE(xml::to_string(ps[3]).find("Heading1"), std::string::npos);
  EXPECT_EQ(xml::to_string(ps[4]).find("Heading1"), std::string::npos);
  EXPECT_EQ(xml::to_string(ps[4]).find("outlineLvl"), std::string::npos);
}

class TextSplitPackage : public ::testing::Test {
 protected:
  base::files::TempDir dir_;
};

TEST_F(TextSplitPackage, rewrite_keeps_every_other_member) {
  const auto src = testing::make_docx(dir_.path() / "thesis.docx",
                                      {{"word/document.xml", document_xml(CHAPTER + para("包括：（1）甲；（2）乙。"))},
                                       {"word/media/image1.png", "PNG"}});
  const auto before = base::zip::Archive::open(src);
  const fs::path work = dir_.path() / "work" / "deep";
  auto [out, stats] = normalize_text_structure_in_copy(src, work);
  EXPECT_EQ(out, work / "thesis.docx");
  EXPECT_EQ(stats["changed"], true);
  EXPECT_EQ(stats["enumerations"]["split"], 1);
  const auto after = base::zip::Archive::open(out);
  ASSERT_EQ(after.entries().size(), before.entries().size());
  for (std::size_t i = 0; i < before.entries().size(); ++i) {
    const auto& a = before.entries()[i];
    const auto& b = after.entries()[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.method, b.method);
    if (a.name != "word/document.xml") { EXPECT_EQ(before.read(a), after.read(b)) << a.name; }
  }
  EXPECT_EQ(after.read("word/document.xml")->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", 0), 0u);
  for (const auto& e : fs::directory_iterator(work)) EXPECT_EQ(e.path().filename(), "thesis.docx");

  // Nothing to split: no copy is left and the source comes back.
  const auto plain = testing::make_docx(dir_.path() / "plain.docx", {{"word/document.xml", document_xml(para("正文"))}});
  auto [same, none] = normalize_text_structure_in_copy(plain, work);
  EXPECT_EQ(same, plain);
  EXPECT_EQ(none["changed"], false);
  EXPECT_FALSE(fs::exists(work / "plain.docx"));

  // A main part that is not XML is left alone.
  const auto broken = testing::make_docx(dir_.path() / "broken.docx", {{"word/document.xml", "<w:document"}});
  const std::string bytes = base::files::read_file(broken);
  EXPECT_EQ(normalize_text_structure_in_docx(broken)["changed"], false);
  EXPECT_EQ(base::files::read_file(broken), bytes);
  EXPECT_THROW((void)normalize_text_structure_in_docx(dir_.path() / "missing.docx"), std::exception);
}

TEST(TextSplitCorpus, every_document_splits_or_fails_typed) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "the sample corpus is not beside the project";
  base::files::TempDir dir;
  int i = 0, changed = 0;
  for (const auto& doc : docs) {
    ++i;
    try {
      auto [out, stats] = normalize_text_structure_in_copy(doc, dir.path() / std::to_string(i));
      if (stats["changed"] == true) ++changed;
      if (stats["changed"] == true) { EXPECT_NO_THROW((void)base::zip::Archive::open(out)) << doc; }
    } catch (const base::zip::ZipError&) {
    } catch (const base::files::FileError&) {
    }
  }
  RecordProperty("changed", changed);
}

}  // namespace
}  // namespace vornel::pipeline::text_split
