#include "vornel/tools/naming.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

namespace {

namespace naming = vornel::tools::naming;
namespace fs = std::filesystem;

// Seconds since the epoch of a local wall-clock time, so stamps compare the
// same in every time zone.
std::int64_t local_ts(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(naming_clean, stem_drops_what_the_system_added) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two upload prefixes in one match", "abcdef12_0badc0de_论文.docx", "论文"},
      {"counter, stamp and extension", "论文-0921-143005-2.docx", "论文"},
      {"two-digit counter", "论文-0921-143005-12.docx", "论文"},
      {"suggestion chain", "论文-suggest-20240921-143005-suggest-20240922-101010", "论文"},
      {"stamp chain", "论文-0921-143005-0922-101010.docx", "论文"},
      {"prefix over a stamp", "abcdef12_论文-0921-143005.docx", "论文"},
      {"repair working copy", "p3fix_3_abcdef12_报告", "报告"},
      {"transaction copy", "tx_0123456789ab-candidate.docx", ""},
      {"transaction backup", "tx_0123456789ab-backup", ""},
      {"intermediate", "abcdef12_formatted", ""},
      {"upper-case hex is part of the name", "ABCDEF12_论文.docx", "ABCDEF12_论文"},
      {"windows path", "C:\\Users\\张三\\Desktop\\毕业论文.docx", "毕业论文"},
      {"posix path", "/tmp/uploads/abcdef12_报告.docx", "报告"},
      {"drive-relative", "C:论文.docx", "论文"},
      {"dot file keeps its name", ".docx", ".docx"},
      {"trailing dot is no extension", "论文.", "论文."},
      {"joiners only", "abcdef12_-_", ""},
      {"blank", "   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(naming::clean_stem(c.in), c.want);
  }
}

TEST(naming_clean, stem_cuts_code_points_and_trailing_joiners) {
  // 37 ideographs, three joiners at positions 38-40, then ten more: the cut
  // at 40 code points ends in joiners, which go.
  const std::string head = repeat("论", 37);
  const std::string fifty = head + "-_ " + repeat("文", 10);
  ASSERT_EQ(base::text::cp_len(fifty), 50u);
  EXPECT_EQ(naming::clean_stem(fifty), head);
  EXPECT_EQ(naming::clean_stem(fifty, std::nullopt), fifty);
  EXPECT_EQ(naming::clean_stem(fifty, 0), fifty);
  EXPECT_EQ(naming::clean_stem(repeat("文", 45)), repeat("文", 40));
  EXPECT_EQ(naming::clean_stem(repeat("a", 45), 10), repeat("a", 10));
}

TEST(naming_deliver, name_is_document_stamp_and_extension) {
  const auto ts = local_ts(2024, 9, 21, 14, 30, 5);
  EXPECT_EQ(naming::deliver_name("C:\\docs\\论文.docx", "pdf", ts), "论文-0921-143005.pdf");
  EXPECT_EQ(naming::deliver_name("C:\\docs\\论文.docx", ".pdf", ts), "论文-0921-143005.pdf");
  EXPECT_EQ(naming::deliver_name("tx_0123456789ab-candidate.docx", ".docx", ts), "文档排版结果-0921-143005.docx");
  EXPECT_EQ(naming::deliver_name("abcdef12_formatted", ".docx", ts), "文档排版结果-0921-143005.docx");
  // A delivered name delivered again keeps the document name, not a chain.
  EXPECT_EQ(naming::deliver_name("论文-0921-143005-2.docx", ".docx", ts), "论文-0921-143005.docx");
  EXPECT_TRUE(base::regex::cached(R"(论文-\d{4}-\d{6}\.docx)").fullmatch(naming::deliver_name("论文.docx")));
}

TEST(naming_display, name_is_the_uncut_document_name) {
  EXPECT_EQ(naming::display_name("论文-0921-143005.docx"), "论文");
  EXPECT_EQ(naming::display_name("/data/output/论文-0921-143005-3.docx"), "论文");
  EXPECT_EQ(naming::display_name("abcdef12_formatted.docx"), "文档排版结果");
  EXPECT_EQ(naming::display_name("abcdef12_formatted.docx", "结果"), "结果");
  EXPECT_EQ(naming::display_name(repeat("文", 45) + "-0921-143005.docx"), repeat("文", 45));
}

class NamingUnique : public ::testing::Test {
 protected:
  base::files::TempDir dir{"naming-"};
  void touch(const std::string& name) { base::files::atomic_write(dir.path() / name, "x"); }
};

TEST_F(NamingUnique, in_reserves_the_first_free_name) {
  EXPECT_EQ(naming::unique_in(dir.path(), "论文-0921-143005.docx"), dir.path() / "论文-0921-143005.docx");
  EXPECT_TRUE(fs::exists(dir.path() / "论文-0921-143005.docx")) << "the name is taken once returned";

  touch("论文-0921-143005-2.docx");
  EXPECT_EQ(naming::unique_in(dir.path(), "论文-0921-143005.docx"), dir.path() / "论文-0921-143005-3.docx");

  touch("README");
  EXPECT_EQ(naming::unique_in(dir.path(), "README"), dir.path() / "README-2");
  touch("a.b.docx");
  EXPECT_EQ(naming::unique_in(dir.path(), "a.b.docx"), dir.path() / "a.b-2.docx");
  fs::create_directory(dir.path() / "folder.docx");
  EXPECT_EQ(naming::unique_in(dir.path(), "folder.docx"), dir.path() / "folder-2.docx");

  // A taken name is never handed out again, so nothing is overwritten.
  EXPECT_EQ(base::files::read_file(dir.path() / "README"), "x");
}

// Two deliveries of the same document at the same second used to receive the
// same path, and the second product overwrote the first.
TEST_F(NamingUnique, in_concurrent_deliveries_get_distinct_paths) {
  std::vector<std::future<fs::path>> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return naming::unique_in(dir.path(), "论文-0921-143005.docx"); }));
  }
  std::set<fs::path> paths;
  for (auto& call : calls) paths.insert(call.get());
  EXPECT_EQ(paths.size(), 16u);
}

TEST_F(NamingUnique, in_missing_folder_is_an_error) {
  EXPECT_THROW((void)naming::unique_in(dir.path() / "missing", "a.docx"), fs::filesystem_error);
}

}  // namespace
