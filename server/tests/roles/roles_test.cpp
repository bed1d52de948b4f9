#include "vornel/roles.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::roles {
namespace {

namespace fs = std::filesystem;
using testing::document_xml;
using testing::make_docx;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `count` paragraphs of one run holding `unit`.
std::string paragraphs(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<w:p><w:r><w:t>" + unit + "</w:t></w:r></w:p>";
  return out;
}

std::string field() {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE "
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

TEST(roles_classify, verdicts) {
  struct Case {
    const char* what;
    std::string xml;
    const char* hint;
    const char* strength;
    std::int64_t score;
  };
  const std::string heading = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr></w:p>";
  const std::vector<Case> cases = {
      {"nothing at all", document_xml(""), "template", "weak", 2},
      // 9000 characters: the length says nothing.
      {"plain 9000", document_xml(paragraphs(repeat("文", 90), 100)), "unknown", "none", 0},
      {"9000 with headings and a placeholder",
       document_xml(paragraphs(repeat("文", 90), 100) + repeat(heading, 8) + paragraphs("此处填写", 1)), "template",
       "weak", 1},
      // About 2900 characters full of instructions.
      {"short template",
       document_xml(paragraphs(repeat("正", 40), 60) + paragraphs("请填写题目，三号黑体，居中", 14) +
                    paragraphs("小四宋体，1.5倍行距", 25)),
       "template", "strong", 3},
      // A long document with many fields.
      {"long document", document_xml(paragraphs(repeat("文", 100), 315) + repeat("<w:p>" + field() + "</w:p>", 124)),
       "document", "strong", -3},
      {"12000 characters", document_xml(paragraphs(repeat("文", 100), 120)), "document", "weak", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Classification verdict = classify(c.xml);
    EXPECT_EQ(verdict.role_hint, c.hint);
    EXPECT_EQ(verdict.strength, c.strength);
    EXPECT_EQ(verdict.evidence.score, c.score);
  }
}

TEST(roles_classify, counts) {
  // A phrase split over two runs counts once; alternatives are tried in
  // order: 三号黑体 is two annotations, 小四号宋体 two, 号黑体 one.
  const std::string xml = document_xml(
      "<w:p><w:r><w:t>此处</w:t></w:r><w:r><w:t xml:space=\"preserve\">填写</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>三号黑体</w:t></w:r></w:p><w:p><w:r><w:t>小四号宋体</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>号黑体 a b</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/><w:outlineLvl w:val=\"9\"/></w:pPr></w:p>"
      "<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr>" +
      field() + "</w:p>");
  const ProbeEvidence e = classify(xml).evidence;
  EXPECT_EQ(e.placeholder_hits, 1);
  EXPECT_EQ(e.style_annotations, 5);
  EXPECT_EQ(e.text_chars, 4 + 4 + 5 + 5);
  EXPECT_EQ(e.fields, 2);
  EXPECT_EQ(e.heading_paras, 2);
  // Malformed markup still gets a verdict.
  EXPECT_EQ(classify("<w:document><w:t>请填写</w:t").evidence.text_chars, 0);
  EXPECT_EQ(classify("<w:t>请填写</w:t><w:p").evidence.placeholder_hits, 1);
}

class roles_probe : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vornel_roles_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path path(const std::string& name) const { return dir_ / name; }
  fs::path dir_;
};

TEST_F(roles_probe, reply_shapes) {
  const auto ok = probe_role(make_docx(path("X.DOCX"), {}));
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["role_hint"], "template");
  EXPECT_EQ(ok["strength"], "weak");
  EXPECT_EQ(ok.dump().substr(0, 60), R"({"ok":true,"role_hint":"template","strength":"weak","evidenc)");
  EXPECT_EQ(ok["evidence"].dump(),
            R"({"text_chars":5,"placeholder_hits":0,"style_annotations":0,"fields":0,"heading_paras":0,"score":2})");

  for (const char* name : {"x.doc", "noext", "x.dotx"}) {
    SCOPED_TRACE(name);
    const auto reply = probe_role(path(name));  // never opened
    EXPECT_EQ(reply.dump(), R"({"ok":true,"role_hint":"unknown","strength":"none","evidence":{"reason":"non-docx"}})");
  }

  { std::ofstream(path("junk.docx")) << "no zip here"; }
  base::zip::Writer writer;
  writer.add("word/styles.xml", "<w:styles/>");
  writer.write_to(path("empty.docx"));
  for (const char* name : {"missing.docx", "junk.docx", "empty.docx"}) {
    SCOPED_TRACE(name);
    const auto reply = probe_role(path(name));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["role_hint"], "unknown");
    EXPECT_EQ(reply["strength"], "none");
    EXPECT_FALSE(reply["evidence"]["error"].get<std::string>().empty());
  }
}

TEST_F(roles_probe, bytes_that_are_not_utf8_are_dropped) {
  // 请填 and 写 around a stray byte read as one placeholder.
  const std::string xml = "<w:document><w:body><w:p><w:r><w:t>请填\xff写</w:t></w:r></w:p></w:body></w:document>";
  const auto reply = probe_role(make_docx(path("bad.docx"), {{"word/document.xml", xml}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["evidence"]["placeholder_hits"], 1);
  EXPECT_EQ(reply["evidence"]["text_chars"], 3);
}

// The two real thesis templates read as templates; a filled thesis of the
// same kind reads as a document.
TEST_F(roles_probe, thesis_templates_and_a_filled_thesis) {
  const fs::path dir = testing::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "corpus not present";
  const fs::path xmu =
      dir / "2-thesis-templates" / "CoolTowel+XMU_ThesisTemplate" / "厦门大学本科生毕业论文模板（2019）.docx";
  const fs::path gdut =
      dir / "2-thesis-templates" / "Gnomeek+GDUT-UndergraduateThesis" / "UndergraduateThesisWordTemplate.dotx";
  if (!fs::exists(xmu) || !fs::exists(gdut)) GTEST_SKIP() << "templates not present";

  const auto xmu_reply = probe_role(xmu);
  EXPECT_EQ(xmu_reply["ok"], true);
  EXPECT_EQ(xmu_reply["role_hint"], "template");
  EXPECT_EQ(xmu_reply["strength"], "strong");

  // A .dotx is only probed once it carries the .docx name the upload gives it.
  fs::copy_file(gdut, path("gdut.docx"));
  const auto gdut_reply = probe_role(path("gdut.docx"));
  EXPECT_EQ(gdut_reply["ok"], true);
  EXPECT_EQ(gdut_reply["role_hint"], "template");

  // A filled thesis: about 32000 characters of chapters, with page and
  // cross-reference fields, a word of instruction left in.
  std::string body = "<w:p><w:r><w:t>基于深度学习的图像识别研究</w:t></w:r></w:p>";
  for (int chapter = 1; chapter <= 8; ++chapter) {
    body += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>第" + std::to_string(chapter) +
            "章 研究内容</w:t></w:r></w:p>";
    body += paragraphs(repeat("本文研究了图像识别中的若干关键问题并给出实验结果。", 4), 40);
    body += repeat("<w:p>" + field() + "</w:p>", 4);
  }
  const auto filled = probe_role(make_docx(path("thesis.docx"), {{"word/document.xml", document_xml(body)}}));
  EXPECT_EQ(filled["ok"], true);
  EXPECT_EQ(filled["role_hint"], "document") << filled.dump();
  EXPECT_EQ(filled["strength"], "strong") << filled.dump();
}

// Every real document gets an answer, and no answer throws.
TEST(roles_corpus, every_document_gets_an_answer) {
  const auto documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "corpus not present";
  for (const fs::path& file : documents) {
    SCOPED_TRACE(file.string());
    const auto reply = probe_role(file);
    EXPECT_TRUE(reply.contains("ok"));
    EXPECT_TRUE(reply.contains("evidence"));
  }
}

}  // namespace
}  // namespace vornel::roles
