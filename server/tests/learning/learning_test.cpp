#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/learning/correction.hpp"
#include "vornel/learning/diff.hpp"
#include "vornel/suggest/proposals.hpp"

namespace vornel::learning {
namespace {

using testing::document_xml;
using testing::para;
using OJson = base::json::OJson;
namespace fs = std::filesystem;

const std::string W_URI = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The data directory of this test program, set before anything reads it and
// removed when the program ends.
struct DataDir {
  fs::path root = fs::temp_directory_path() / ("vornel-learning-" + base::files::random_hex(6));
  DataDir() {
    fs::create_directories(root / "rules");
    ::setenv("VORNEL_DATA_DIR", root.c_str(), 1);
  }
  ~DataDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& rules_dir() {
  static const DataDir data;
  static const fs::path dir = suggest::proposals::RULES_DIR();
  return dir;
}

std::string numbering_xml(const std::string& fmt) {
  return "<w:numbering xmlns:w=\"" + W_URI +
         "\"><w:abstractNum w:abstractNumId=\"3\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"" + fmt +
         "\"/><w:lvlText w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
         "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"3\"/></w:num></w:numbering>";
}

std::string styles(const std::string& body_size) {
  return testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"Body\"><w:name w:val=\"Body\"/><w:rPr><w:sz w:val=\"" +
                             body_size + "\"/></w:rPr></w:style>");
}

const std::string LONG = "这是一段足够长的正文内容，用来确保它被识别为正文段落而不是封面或标题行。";

// =================================================================
// Correction learning
// =================================================================

TEST(CorrectionLearning, rule_ids_tell_places_apart) {
  using correction::detail::rule_id;
  EXPECT_EQ(rule_id(OJson::object(), "jc"), "rule:doc.jc");
  EXPECT_EQ(rule_id({{"semantic_role", "body"}}, "jc"), "rule:body.jc");
  EXPECT_EQ(rule_id({{"level", 1.0}}, "jc"), "rule:1.0.jc");
  const std::string one = rule_id({{"abstract_num_id", 3}, {"level", 1}}, "num_fmt");
  const std::string two = rule_id({{"abstract_num_id", 3}, {"level", 2}}, "num_fmt");
  EXPECT_TRUE(one.starts_with("rule:3.num_fmt@"));
  EXPECT_NE(one, two);
  EXPECT_EQ(one, rule_id({{"level", 1}, {"abstract_num_id", 3}}, "num_fmt").replace(5, 1, "3"));
  const OJson rule = correction::detail::build_rule({{"semantic_role", "body"}}, "font_size_pt", 12.0, "a.docx");
  EXPECT_EQ(rule.dump(),
            R"({"rule_id":"rule:body.font_size_pt","selector":{"semantic_role":"body"},"expected":{"font_size_pt":12.0},)"
            R"("severity":"error","auto_fix":true,"risk_ceiling":"R2","provenance":{"source":"user_confirmed",)"
            R"("detail":"用户纠正：font_size_pt → 12.0","artifact_id":"a.docx"},"confidence":1.0})");
}

TEST(CorrectionLearning, proposals_read_the_first_place) {
  base::files::TempDir dir;
  const fs::path doc = testing::make_docx(
      dir.path() / "d.docx",
      {{"word/document.xml", document_xml(para("第一章 绪论", "<w:outlineLvl w:val=\"0\"/>") + para(LONG) +
                                          para(LONG, "<w:jc w:val=\"center\"/>"))},
       {"word/styles.xml", styles("24")},
       {"word/numbering.xml", numbering_xml("upperRoman")}});
  const auto by_role = correction::propose_correction(doc, {{"semantic_role", "body"}}, "jc", "both");
  EXPECT_TRUE(by_role.actual_value.is_null());  // the first body paragraph has none
  EXPECT_EQ(by_role.status, "pending");
  EXPECT_TRUE(by_role.proposal_id.starts_with("cp_"));
  EXPECT_EQ(by_role.proposal_id.size(), 13u);
  const auto by_style = correction::propose_correction(doc, {{"style_id", "Body"}, {"semantic_role", "x"}}, "font_size_pt", 10.5);
  EXPECT_TRUE(by_style.actual_value.is_null());  // the role key is looked up first
  const auto style_only = correction::propose_correction(doc, {{"style_id", "Body"}}, "font_size_pt", 10.5);
  EXPECT_EQ(style_only.actual_value, 12.0);
  const auto list = correction::propose_correction(doc, {{"abstract_num_id", "3"}}, "num_fmt", "decimal");
  EXPECT_EQ(list.actual_value, "upperRoman");
  EXPECT_EQ(list.to_dict().size(), 8u);
  EXPECT_THROW((void)correction::propose_correction(doc, {{"abstract_num_id", "three"}}, "num_fmt", "x"),
               std::invalid_argument);
  const auto again = correction::propose_correction(doc, {{"semantic_role", "body"}}, "jc", "both");
  EXPECT_NE(again.proposal_id, by_role.proposal_id);
  EXPECT_EQ(again.rule, by_role.rule);
}

TEST(CorrectionLearning, confirming_writes_once_inside_the_rules_folder) {
  const fs::path spec = rules_dir() / "mine.json";
  base::files::atomic_write(spec, "{}");
  correction::CorrectionProposal p;
  p.rule = correction::detail::build_rule({{"semantic_role", "abstract"}}, "font_east_asia", "黑体", "论文.docx");

  base::files::TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "spec.json";
  base::files::atomic_write(outside, "{}");
  EXPECT_THROW((void)correction::confirm_correction(p, outside), correction::SpecJsonError);
  EXPECT_THROW((void)correction::confirm_correction(p, rules_dir() / ".." / "rules" / ".." / "x.json"),
               correction::SpecJsonError);
  try {
    (void)correction::confirm_correction(p, rules_dir() / "none.json");
    FAIL();
  } catch (const correction::SpecJsonNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "spec json not found: " + (rules_dir() / "none.json").string());
  }
  EXPECT_FALSE(fs::exists(rules_dir() / "none.json"));
  EXPECT_EQ(p.status, "pending");

  EXPECT_EQ(correction::confirm_correction(p, spec), spec);
  EXPECT_EQ(p.status, "confirmed");
  const std::string first = base::files::read_file(spec);
  EXPECT_TRUE(first.starts_with("{\n  \"rules\": [\n    {\n      \"rule_id\": \"rule:abstract.font_east_asia\","));
  EXPECT_NE(first.find("\"detail\": \"用户纠正：font_east_asia → 黑体\""), std::string::npos);
  EXPECT_EQ(first.back(), '}');
  correction::CorrectionProposal same = p;
  same.status = "pending";
  EXPECT_EQ(correction::confirm_correction(same, spec), spec);
  EXPECT_EQ(same.status, "already_present");
  EXPECT_EQ(base::files::read_file(spec), first);

  base::files::atomic_write(spec, "[1]");
  correction::CorrectionProposal bad = p;
  bad.status = "pending";
  EXPECT_THROW((void)correction::confirm_correction(bad, spec), correction::SpecJsonError);
  EXPECT_EQ(bad.status, "pending");
}

TEST(CorrectionLearning, user_rules_by_source) {
  const fs::path spec = rules_dir() / "load.json";
  base::files::atomic_write(spec, R"({"rules": [{"rule_id": "a", "provenance": {"source": "template_ooxml"}},
    {"rule_id": "b", "provenance": {"source": "user_confirmed"}}, {"rule_id": "c"}, {"rule_id": "d", "provenance": {}}]})");
  const auto rules = correction::load_user_rules(spec);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["rule_id"], "b");
  base::files::atomic_write(spec, "{}");
  EXPECT_TRUE(correction::load_user_rules(spec).empty());
  EXPECT_THROW((void)correction::load_user_rules(rules_dir() / "missing.json"), std::exception);
}

// =================================================================
// Diff preview
// =================================================================

TEST(DiffPreview, paragraphs_styles_and_levels) {
  base::files::TempDir dir;
  const std::string long41 = std::string("一二三四五六七八九十") + "一二三四五六七八九十" + "一二三四五六七八九十" +
                             "一二三四五六七八九十" + "末";
  const fs::path source = testing::make_docx(
      dir.path() / "s.docx",
      {{"word/document.xml", document_xml(para(LONG, "<w:jc w:val=\"center\"/>") + para(long41 + LONG))},
       {"word/styles.xml", styles("24")},
       {"word/numbering.xml", numbering_xml("upperRoman")}});
  const diff::DiffReport same = diff::render_diff_preview(source, source);
  EXPECT_TRUE(same.paragraphs.empty());
  EXPECT_TRUE(same.style_changes.empty());
  EXPECT_TRUE(same.list_changes.empty());
  EXPECT_EQ(same.text_change_count, 0);

  const fs::path product = testing::make_docx(
      dir.path() / "p.docx",
      {{"word/document.xml", document_xml(para(LONG) + para(long41 + LONG + "改"))},
       {"word/styles.xml", testing::styles_xml("<w:style w:type=\"paragraph\" w:styleId=\"New\"/>")},
       {"word/numbering.xml", numbering_xml("decimal")}});
  const diff::DiffReport r = diff::render_diff_preview(source, product);
  ASSERT_EQ(r.paragraphs.size(), 2u);
  EXPECT_EQ(r.paragraphs[0].property_changes.dump(), R"({"jc":["center",null]})");
  EXPECT_FALSE(r.paragraphs[0].text_changed);
  EXPECT_TRUE(r.paragraphs[1].text_changed);  // paired by role position when the id changed
  EXPECT_EQ(r.text_change_count, 1);
  EXPECT_EQ(r.property_change_count, 1);
  ASSERT_EQ(r.style_changes.size(), 2u);
  EXPECT_EQ(r.style_changes[0].dump(), R"({"style_id":"Body","changes":{"__deleted__":[true,null]}})");
  EXPECT_EQ(r.style_changes[1].dump(), R"({"style_id":"New","changes":{"__created__":[null,true]}})");
  ASSERT_EQ(r.list_changes.size(), 1u);
  EXPECT_EQ(r.list_changes[0].dump(), R"({"level":"3:0","num_fmt":["upperRoman","decimal"],"lvl_text":["%1.","%1."]})");
  const OJson d = r.to_dict();
  EXPECT_EQ(d["paragraphs"][1]["text"], "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(r.paragraphs[1].text, long41 + LONG);

  EXPECT_THROW((void)diff::render_diff_preview(dir.path() / "none.docx", product), std::exception);
}

TEST(DiffPreview, a_real_document_against_itself_has_no_changes) {
  const std::vector<fs::path> documents = testing::corpus_documents();
  if (documents.empty()) GTEST_SKIP() << "no sample corpus";
  std::size_t compared = 0;
  for (std::size_t d = 0; d < documents.size(); d += 25) {
    diff::DiffReport r;
    try {
      r = diff::render_diff_preview(documents[d], documents[d]);
    } catch (const std::exception&) {
      continue;  // documents the analyzer refuses
    }
    ++compared;
    EXPECT_TRUE(r.paragraphs.empty() && r.style_changes.empty() && r.list_changes.empty()) << documents[d];
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace vornel::learning
