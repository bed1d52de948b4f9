#include "vornel/ir/selectors.hpp"

#include <gtest/gtest.h>

namespace vornel::ir::selectors {
namespace {

using models::DocumentIR;
using models::NodeSelector;
using models::OJson;
using models::ParagraphNode;

TEST(selectors_normalize_text, whitespace_table) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"", ""},
      {" \t\u3000\n", ""},
      {"a b\u00a0c\td\ne\r\f\vf", "abcdef"},
      {"摘 要", "摘要"},
      {"第 1 章  绪论", "第1章绪论"},
      {"x\u2003y\u2028z\u205f\u202f", "xyz"},
      {"a\x1c" "b\x1f" "c\u0085d\u1680e", "abcde"},
      {"zero\u200bwidth\ufeff", "zero\u200bwidth\ufeff"},  // not white space
      {"Case Kept", "CaseKept"},
  };
  for (const auto& row : rows) EXPECT_EQ(normalize_text(row.in), row.out) << row.in;
}

TEST(selectors_build_node_id, stable_and_position_free) {
  EXPECT_EQ(stable_hash("abc"), "a9993e364706816a");
  EXPECT_EQ(stable_hash("abc", 40), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(stable_hash("abc", 99).size(), 40u);
  EXPECT_EQ(selector_text_hash("摘 要"), stable_hash("摘要"));

  // Known digests keep ids the same across runs, machines and builds.
  EXPECT_EQ(build_node_id("word/document.xml", "paragraph", std::nullopt, "摘要", std::nullopt),
            "paragraph:unclassified:8fa55e006ee9d07a");
  EXPECT_EQ(build_node_id("word/document.xml", "paragraph", "", "摘要", ""),
            "paragraph:unclassified:8fa55e006ee9d07a");
  EXPECT_EQ(build_node_id("word/document.xml", "paragraph", "heading_1", "第1章绪论", "cell:1"),
            "paragraph:heading_1:e95f80fb60b06cba");
  EXPECT_EQ(build_node_id("word/document.xml", "paragraph", "heading_1", "第1章绪论", "cell:1", "style:H1"),
            "paragraph:heading_1:922d0119be5763eb");
}

// Three body paragraphs: two share text and role (so they share a node id),
// one table, one section.
DocumentIR sample_ir() {
  DocumentIR ir;
  const auto add = [&](const std::string& text, const char* role) {
    const auto norm = normalize_text(text);
    ParagraphNode p(build_node_id("word/document.xml", "paragraph", role, norm, std::nullopt));
    p.text = text;
    p.text_hash = norm;
    p.content_hash = stable_hash(norm);
    p.semantic_role = role;
    ir.add_paragraph(std::move(p));
  };
  add("参考 文献", "refs_heading");
  add("正文一段", "body");
  add("正文一段", "body");
  models::TableNode t(build_node_id("word/document.xml", "table", "table", stable_hash("tbl:0"), std::nullopt));
  t.index = 0;
  ir.add_table(std::move(t));
  models::SectionNode s("section:0");
  s.index = 0;
  ir.sections.push_back(s);
  return ir;
}

NodeSelector sel(const OJson& j) { return NodeSelector::from_dict(j); }

TEST(selectors_resolve, node_id_step) {
  const auto ir = sample_ir();
  const NodeResolver r(ir);
  ASSERT_EQ(r.nodes().size(), 5u);  // blocks and their lists indexed once, then the section

  const auto& refs = ir.paragraphs[0];
  EXPECT_EQ(r.resolve(sel({{"node_id", refs.node_id}})), &refs);
  // The kind filter does not apply to ids; a unique id ignores occurrence.
  EXPECT_EQ(r.resolve(sel({{"node_id", refs.node_id}, {"node_type", "table"}, {"occurrence", 3}})), &refs);
  // An id that exists nowhere falls through to the text hash.
  EXPECT_EQ(r.resolve(sel({{"node_id", "paragraph:gone:0"}, {"text_hash", "参考文献"}})), &refs);

  // Equal paragraphs share an id: the id alone is ambiguous, occurrence
  // picks, and an occurrence past them finds nothing.
  const auto& shared = ir.paragraphs[1].node_id;
  ASSERT_EQ(shared, ir.paragraphs[2].node_id);
  try {
    (void)r.resolve(sel({{"node_id", shared}}));
    FAIL() << "no AmbiguousSelectorError";
  } catch (const AmbiguousSelectorError& e) {
    EXPECT_EQ(e.candidates.size(), 2u);
    EXPECT_EQ(e.candidates[0], &ir.paragraphs[1]);
    EXPECT_EQ(std::string(e.what()).rfind("AMBIGUOUS_SELECTOR: 2 candidates for {'node_id': '", 0), 0u) << e.what();
  }
  EXPECT_EQ(r.resolve(sel({{"node_id", shared}, {"occurrence", 1}})), &ir.paragraphs[2]);
  EXPECT_EQ(r.resolve(sel({{"node_id", shared}, {"occurrence", 2}})), nullptr);
}

TEST(selectors_resolve, text_hash_role_and_text_steps) {
  const auto ir = sample_ir();
  const NodeResolver r(ir);
  struct Row {
    const char* name;
    OJson selector;
    const models::DocumentNode* want;
    bool ambiguous;
  };
  const std::vector<Row> rows = {
      {"text hash unique", {{"text_hash", "参考文献"}}, &ir.paragraphs[0], false},
      {"text hash twice", {{"text_hash", "正文一段"}}, nullptr, true},
      {"text hash second", {{"text_hash", "正文一段"}, {"occurrence", 1}}, &ir.paragraphs[2], false},
      {"text hash past end", {{"text_hash", "正文一段"}, {"occurrence", 5}}, nullptr, false},
      {"text hash kind filter", {{"text_hash", "参考文献"}, {"node_type", "table"}}, nullptr, false},
      {"role unique", {{"semantic_role", "refs_heading"}}, &ir.paragraphs[0], false},
      {"role unique past end", {{"semantic_role", "refs_heading"}, {"occurrence", 1}}, nullptr, false},
      {"role twice", {{"semantic_role", "body"}}, nullptr, true},
      {"role past end skips text",
       {{"semantic_role", "body"}, {"occurrence", 5}, {"fallback", {{"normalized_text", "参考文献"}}}},
       nullptr,
       false},
      {"negative occurrence", {{"semantic_role", "body"}, {"occurrence", -1}}, nullptr, false},
      {"text differs in white space", {{"fallback", {{"normalized_text", " 参考\u3000文献 "}}}}, &ir.paragraphs[0],
       false},
      {"text of white space", {{"fallback", {{"normalized_text", " \t"}}}}, nullptr, false},
      {"text twice", {{"fallback", {{"normalized_text", "正文 一段"}}}}, nullptr, true},
      {"text past end", {{"fallback", {{"normalized_text", "正文一段"}}}, {"occurrence", 2}}, nullptr, false},
      {"section id only", {{"section_id", "section:0"}}, nullptr, false},
      {"legacy index", legacy_index_to_selector("word/document.xml", "paragraph", 1).to_dict(), nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.ambiguous) {
      EXPECT_THROW((void)r.resolve(sel(row.selector)), AmbiguousSelectorError);
    } else {
      EXPECT_EQ(r.resolve(sel(row.selector)), row.want);
    }
  }
}

TEST(selectors_resolve, legacy_selector_map_form) {
  EXPECT_EQ(legacy_index_to_selector("word/document.xml", "paragraph", 7).to_dict().dump(),
            R"({"node_type":"paragraph","occurrence":0,"fallback":{"part_name":"word/document.xml","legacy_index":7}})");
}

TEST(selectors_ambiguous_error, plain_map_selector) {
  const AmbiguousSelectorError e(OJson{{"text_hash", "abc"}, {"occurrence", 0}}, {base::xml::Element(), base::xml::Element()});
  EXPECT_EQ(std::string(e.what()), "AMBIGUOUS_SELECTOR: 2 candidates for {'text_hash': 'abc', 'occurrence': 0}");
  EXPECT_EQ(e.candidate_count(), 2u);
}

}  // namespace
}  // namespace vornel::ir::selectors
