#include "vornel/ir/analyzer_vocab.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vornel::ir::analyzer {
namespace {

struct PatternRow {
  const char* text;
  bool expected;
};

void expect_search(const base::regex::Regex& re, const std::vector<PatternRow>& rows) {
  for (const auto& row : rows) EXPECT_EQ(re.search(row.text).has_value(), row.expected) << row.text;
}

TEST(analyzer_vocab_patterns, toc_entry_tail) {
  expect_search(TOC_ENTRY_RE(), {
                                    {"第一章 绪论……1", true},
                                    {"绪论 ..12", true},
                                    {"Chapter IV", true},
                                    {"图1", true},  // any text ending in a digit
                                    {"绪论 ５", true},  // full-width digit
                                    {"绪论 → 7 ", true},
                                    {"Chapter iv", false},
                                    {"绪论", false},
                                });
}

TEST(analyzer_vocab_patterns, title_style_matches_at_start_only) {
  const auto& re = TITLE_STYLE_RE();
  for (const char* name : {"Title", "title 1", "Title1", "subtitle", "SUBTITLE"}) EXPECT_TRUE(re.match(name)) << name;
  for (const char* name : {"TitleChar", "Title_x", "Heading 1", "My Title"}) EXPECT_FALSE(re.match(name)) << name;
}

TEST(analyzer_vocab_patterns, author_label) {
  expect_search(AUTHORS_RE(), {
                                  {"  作者：见封面", true},
                                  {"Authors: A. B.", true},
                                  {"AUTHOR ：X", true},
                                  {"\u3000作者名:甲", true},
                                  {"作者 见封面", false},
                                  {"Co-author: X", false},
                              });
}

TEST(analyzer_vocab_patterns, heading_inner_punct) {
  expect_search(HEADING_INNER_PUNCT_RE(), {
                                              {"研究背景与意义", false},
                                              {"研究背景，意义", true},
                                              {"研究背景, 意义", false},  // ASCII comma is not one of them
                                              {"为什么？", true},
                                          });
}

TEST(analyzer_vocab_names, clark_form_matches_element_tags) {
  EXPECT_EQ(clark(W, "p"), "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}p");
  EXPECT_EQ(DOCUMENT_PART, "word/document.xml");
}

}  // namespace
}  // namespace vornel::ir::analyzer
