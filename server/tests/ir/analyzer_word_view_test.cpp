// The analyzer's paragraph roles against what Word itself shows: every
// paragraph Word shows as a heading (navigation pane, table of contents) gets
// a heading role, every caption made by Word's caption feature a caption role.
#include "vornel/ir/analyzer.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tests/support/docx_builder.hpp"
#include "tests/support/word_view.hpp"

namespace vornel::ir::analyzer {
namespace {

namespace fs = std::filesystem;

bool is_heading_role(std::string_view role) {
  return role.starts_with("heading") || role == "refs_heading" || role == "ack_heading" || role == "bio_heading" ||
         role == "appendix_heading";
}

bool is_caption_role(std::string_view role) { return role.starts_with("caption"); }

struct Agreement {
  std::size_t word_headings = 0;
  std::size_t headings_kept = 0;
  std::size_t word_captions = 0;
  std::size_t captions_kept = 0;
  std::size_t other_headings = 0;  // heading roles on paragraphs Word shows as body text
  // Paragraphs whose classifier role already disagrees with Word.
  std::vector<std::string> misses;
  // Paragraphs the classifier agreed on and a later pass over the whole
  // paragraph list re-roled (the front-matter pass).
  std::vector<std::string> re_roled;
};

// The role a paragraph got from the classifier, before the passes over the
// whole list: the node id keeps it ("paragraph:<role>:<digest>").
std::string classified_role(const models::ParagraphNode& p) {
  const std::string_view id = p.node_id;
  const std::size_t start = id.find(':') + 1;
  return std::string(id.substr(start, id.find(':', start) - start));
}

void tell(Agreement& tally, bool classified_ok, const fs::path& path, std::size_t index, const std::string& what,
          const std::string& role, const std::string& text) {
  const std::string line = path.filename().string() + " #" + std::to_string(index) + " " + what + " -> " + role +
                           ": " + base::text::cp_prefix(text, 30);
  (classified_ok ? tally.re_roled : tally.misses).push_back(line);
}

// Word's headings are the paragraphs with an outline level and some text
// (Word lists no empty heading in its navigation pane).
void compare(const fs::path& path, Agreement& tally) {
  const auto view = testing::word_view(path);
  const models::DocumentIR ir = analyze_document(path);
  ASSERT_EQ(view.size(), ir.paragraphs.size()) << path;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const auto& word = view[i];
    const models::ParagraphNode& p = ir.paragraphs[i];
    const std::string role = p.semantic_role.value_or("");
    const bool word_heading = word.outline_level && !base::text::strip(word.text).empty();
    if (word_heading) {
      ++tally.word_headings;
      if (is_heading_role(role)) {
        ++tally.headings_kept;
      } else {
        tell(tally, is_heading_role(classified_role(p)), path, i, "heading " + std::to_string(*word.outline_level),
             role, word.text);
      }
    } else if (role.starts_with("heading")) {
      ++tally.other_headings;
    }
    if (word.caption) {
      ++tally.word_captions;
      if (is_caption_role(role)) {
        ++tally.captions_kept;
      } else {
        tell(tally, is_caption_role(classified_role(p)), path, i, "caption", role, word.text);
      }
    }
  }
}

// --- a thesis built the way Chinese templates build it ---

const std::string THESIS_STYLES =
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="a1"><w:name w:val="Normal"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="ac"><w:name w:val="标题基"/><w:basedOn w:val="a1"/>)"
    R"(<w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="a"><w:name w:val="章"/><w:basedOn w:val="ac"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="a0"><w:name w:val="节"/><w:basedOn w:val="a1"/>)"
    R"(<w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="af2"><w:name w:val="caption"/><w:basedOn w:val="a1"/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="aff7"><w:name w:val="图标题"/><w:basedOn w:val="af2"/></w:style>)";

std::string styled(const std::string& style, const std::string& inner) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>" + inner + "</w:p>";
}
std::string text_run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }
std::string field(const std::string& instruction, const std::string& result) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instruction +
         "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + text_run(result) +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

TEST(analyzer_word_view, style_chain_headings_and_caption_fields) {
  base::files::TempDir dir;
  const std::string caption = text_run("图 ") + field(" STYLEREF 1 \\s ", "二") + text_run("-") +
                              field(" SEQ 图 \\* ARABIC \\s 1 ", "1") + text_run(" 显示所有空白字符");
  const std::string body = testing::para("第一章 总则") + styled("a", text_run("绪论")) +
                           styled("a0", text_run("研究内容")) + styled("a", text_run("这里是第X章")) +
                           styled("aff7", caption) + styled("af2", text_run("图 二-2 没有题注域")) +
                           testing::para("正文段落，说明实验结果。") +
                           "<w:p><w:pPr><w:pStyle w:val=\"a\"/><w:outlineLvl w:val=\"9\"/></w:pPr>" +
                           text_run("章样式的正文") + "</w:p>";
  const fs::path path = testing::make_docx(dir.path() / "thesis.docx", {{"word/document.xml", testing::document_xml(body)},
                                                                        {"word/styles.xml", testing::styles_xml(THESIS_STYLES)}});
  const models::DocumentIR ir = analyze_document(path);
  ASSERT_EQ(ir.paragraphs.size(), 8u);
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected = {
      {"heading1", std::nullopt}, {"heading1", 1}, {"heading2", 2}, {"heading1", 1},
      {"caption_figure", std::nullopt}, {"body", std::nullopt}, {"body", std::nullopt}, {"body", std::nullopt}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ir.paragraphs[i].semantic_role, expected[i].first) << i;
    EXPECT_EQ(ir.paragraphs[i].heading_level, expected[i].second) << i;
    EXPECT_EQ(ir.paragraphs[i].is_heading, expected[i].second.has_value()) << i;
  }
  // Word's own view of the same package agrees.
  Agreement tally;
  compare(path, tally);
  EXPECT_EQ(tally.word_headings, 3u);  // 第一章 总则 has no outline level of its own
  EXPECT_EQ(tally.headings_kept, 3u);
  EXPECT_EQ(tally.word_captions, 1u);
  EXPECT_EQ(tally.captions_kept, 1u);
}

TEST(analyzer_word_view, thesis_templates_table) {
  const fs::path corpus = testing::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "sample corpus not present";
  struct Row {
    fs::path path;
    std::size_t headings;
    std::size_t captions;
  };
  const std::vector<Row> rows = {
      {corpus / "2-thesis-templates/CoolTowel+XMU_ThesisTemplate/厦门大学本科生毕业论文模板（2019）.docx", 13, 3},
      {corpus / "2-thesis-templates/Gnomeek+GDUT-UndergraduateThesis/UndergraduateThesisWordTemplate.dotx", 8, 0},
  };
  for (const Row& row : rows) {
    Agreement tally;
    compare(row.path, tally);
    EXPECT_EQ(tally.word_headings, row.headings) << row.path;
    EXPECT_EQ(tally.headings_kept, row.headings) << row.path;
    EXPECT_EQ(tally.word_captions, row.captions) << row.path;
    EXPECT_EQ(tally.captions_kept, row.captions) << row.path;
    for (const auto& miss : tally.misses) ADD_FAILURE() << miss;
    for (const auto& miss : tally.re_roled) ADD_FAILURE() << miss;
  }
}

// Every sample document the analyzer reads: the classifier gives each of
// Word's headings a heading role and each of its captions a caption role. The
// front-matter pass may still re-role a few in a document's front zone (a
// first heading taken for the title, an unnumbered heading before any heading
// its style or text backs); those are listed, not failed. Documents the
// analyzer refuses with its typed errors are the robustness tests' business.
TEST(analyzer_word_view, corpus_agreement) {
  const auto docs = testing::corpus_documents();
  if (docs.empty()) GTEST_SKIP() << "sample corpus not present";
  Agreement tally;
  std::size_t read = 0;
  for (const auto& path : docs) {
    try {
      (void)testing::word_view(path);
      (void)analyze_document(path);
    } catch (const std::exception&) {
      continue;
    }
    ++read;
    compare(path, tally);
  }
  std::cout << "documents " << read << ", Word headings " << tally.headings_kept << "/" << tally.word_headings
            << ", Word captions " << tally.captions_kept << "/" << tally.word_captions
            << ", heading roles on Word body text " << tally.other_headings << "\n";
  for (const auto& miss : tally.re_roled) std::cout << "  re-roled by the front-matter pass: " << miss << "\n";
  for (const auto& miss : tally.misses) ADD_FAILURE() << miss;
  EXPECT_GT(tally.word_headings, 100u);
}

}  // namespace
}  // namespace vornel::ir::analyzer
