#include "vornel/engine/fixer.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "tests/support/docx_builder.hpp"

namespace vornel::engine::fixer {
namespace {

using testing::document_xml;
using testing::make_docx;
using testing::para;

class Fixer : public ::testing::Test {
 protected:
  fs::path docx(const std::string& body, testing::Parts extra = {}) {
    extra.emplace_back("word/document.xml", document_xml(body));
    return make_docx(dir_.path() / ("d" + std::to_string(++n_) + ".docx"), extra);
  }
  base::files::TempDir dir_{"vornel-fixer-"};
  int n_ = 0;
};

TEST_F(Fixer, diagnose_empty_plan_and_summary) {
  const fs::path path = docx(para("a"));
  const auto none = diagnose(OJson::array(), path);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(summary(none), OJson::parse(R"({"total":0,"passed":true,"by_code":{},
                                            "by_severity":{"error":0,"warning":0,"info":0}})"));
}

TEST_F(Fixer, diagnose_unknown_action_and_text_forms) {
  const fs::path path = docx(para("a"));
  const auto found = diagnose(OJson::parse(R"([{"params": {}}, {"action": "no_such"}])"), path);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, "UNKNOWN_ACTION");
  EXPECT_EQ(found[0].severity, "warning");
  EXPECT_EQ(found[0].detail, "未知 action 类型: ，无法验证");
  EXPECT_EQ(found[1].action_index, 1);
  EXPECT_TRUE(found[0].suggestion.ends_with("']"));
  EXPECT_EQ(found[1].text(), "[warning] #1 UNKNOWN_ACTION: 未知 action 类型: no_such，无法验证");
  FixerDiagnostic bare = detail::finding("X_Y", 3, "info", "");
  EXPECT_EQ(bare.text(), "[info] #3 X_Y: ");
  EXPECT_EQ(bare.to_dict().dump(),
            R"({"code":"X_Y","action_index":3,"severity":"info","detail":"","expected":null,"actual":null,"suggestion":""})");
  const OJson s = summary(found);
  EXPECT_EQ(s["passed"], false);
  EXPECT_EQ(s["by_severity"]["error"], 0);
  EXPECT_EQ(s["by_severity"]["warning"], 2);
  EXPECT_THROW((void)diagnose(OJson::array({1}), path), std::invalid_argument);
}

TEST_F(Fixer, unchecked_actions_are_never_a_pass) {
  const fs::path path = docx(para("a"));
  const auto found = diagnose(OJson::parse(R"([{"action": "insert_toc", "params": {}}])"), path);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, NOT_VERIFIED);
  EXPECT_EQ(found[0].severity, UNVERIFIED);
  EXPECT_EQ(step_outcome(found), StepOutcome::unverified);
  EXPECT_FALSE(step_passed(found));
  const OJson s = summary(found);
  EXPECT_EQ(s["passed"], false);
  EXPECT_EQ(s["by_severity"].dump(), R"({"error":0,"warning":0,"info":0,"unverified":1})");
  // Warnings alone do not fail a step; an error does.
  EXPECT_TRUE(step_passed({detail::finding("W", 0, WARNING, "")}));
  EXPECT_FALSE(step_passed({detail::finding("W", 0, UNVERIFIED, ""), detail::finding("E", 0, ERROR, "")}));
  EXPECT_EQ(step_outcome({detail::finding("W", 0, UNVERIFIED, ""), detail::finding("E", 0, ERROR, "")}),
            StepOutcome::failed);
}

TEST_F(Fixer, part_reader_reads_each_part_once_and_errors_do_not_cache) {
  const fs::path path = docx(para("a"));
  PartReader get_xml(path);
  Element a = get_xml("word/document.xml");
  Element b = get_xml("word/document.xml");
  EXPECT_EQ(a, b);
  EXPECT_EQ(get_xml.reads(), 1);
  EXPECT_THROW(get_xml("word/header1.xml"), std::runtime_error);
  EXPECT_THROW(get_xml("word/header1.xml"), std::runtime_error);
  EXPECT_EQ(read_text(a), "a");
}

}  // namespace
}  // namespace vornel::engine::fixer
