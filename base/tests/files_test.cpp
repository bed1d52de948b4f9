#include "base/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace files = base::files;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, atomic_write_replaces_and_leaves_nothing_behind) {
  files::TempDir dir;
  const fs::path target = dir.path() / "thesis.docx";
  files::atomic_write(target, "first");
  EXPECT_EQ(files::read_file(target), "first");

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  files::atomic_write(target, std::string(100'000, 'x'));
  EXPECT_EQ(files::read_file(target), std::string(100'000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the user's permissions survive
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"thesis.docx"});

  // A link keeps pointing at the document, which gets the new content.
  const fs::path link = dir.path() / "link.docx";
  fs::create_symlink(target, link);
  files::atomic_write(link, "through the link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(files::read_file(target), "through the link");

  const fs::path copy = dir.path() / "copy.docx";
  files::atomic_copy(target, copy);
  EXPECT_EQ(files::read_file(copy), "through the link");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"copy.docx", "link.docx", "thesis.docx"}));
}

TEST(Files, atomic_write_failure_keeps_target_and_removes_temp) {
  files::TempDir dir;
  const fs::path folder = dir.path() / "sub";
  fs::create_directory(folder);
  EXPECT_THROW(files::atomic_write(folder, "x"), files::FileError);  // a folder is no target
  EXPECT_THROW(files::atomic_write(dir.path() / "missing" / "a.docx", "x"), files::FileError);
  EXPECT_THROW(files::atomic_copy(dir.path() / "missing.docx", dir.path() / "b.docx"), files::FileError);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(listing(folder).empty());
}

TEST(Files, concurrent_atomic_writes_never_mix) {
  files::TempDir dir;
  const fs::path target = dir.path() / "shared.docx";
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.push_back(std::string(20'000 + i, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  for (const auto& c : contents) {
    threads.emplace_back([&, c] {
      for (int round = 0; round < 10; ++round) files::atomic_write(target, c);
    });
  }
  for (auto& t : threads) t.join();
  const std::string final = files::read_file(target);
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"shared.docx"});
}

TEST(Files, reserve_temp_path_never_hands_out_a_name_twice) {
  files::TempDir dir;
  std::mutex mutex;
  std::set<fs::path> seen;
  std::size_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const fs::path p = files::reserve_temp_path(dir.path(), "doc", ".docx");
        std::lock_guard lock(mutex);
        seen.insert(p);
        ++total;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), total);
  for (const auto& p : seen) {
    EXPECT_TRUE(fs::is_regular_file(p)) << p;  // created, so no one else can take it
    EXPECT_EQ(p.parent_path(), dir.path());
    const std::string name = p.filename().string();
    EXPECT_TRUE(name.starts_with("doc.") && name.ends_with(".tmp.docx")) << name;
  }
}

TEST(Files, temp_dir_removes_itself_unless_released) {
  fs::path kept;
  fs::path gone;
  {
    files::TempDir a("vornel-test-");
    gone = a.path();
    EXPECT_TRUE(fs::is_directory(gone));
    EXPECT_TRUE(gone.filename().string().starts_with("vornel-test-"));
    fs::create_directories(gone / "x" / "y");
    files::atomic_write(gone / "x" / "y" / "f", "data");

    files::TempDir moved(std::move(a));
    EXPECT_EQ(moved.path(), gone);
    EXPECT_TRUE(a.path().empty());

    files::TempDir b("vornel-test-", gone);  // nested under a chosen parent
    kept = b.path();
    EXPECT_EQ(kept.parent_path(), gone);
    files::TempDir c("vornel-test-");
    const fs::path replaced = c.path();
    c = files::TempDir("vornel-test-");  // assignment removes the old folder
    EXPECT_FALSE(fs::exists(replaced));
    b.release();
  }
  EXPECT_FALSE(fs::exists(gone));  // removed with everything inside, released child too
}

TEST(Files, read_file_caps_and_refuses_non_files) {
  files::TempDir dir;
  const fs::path path = dir.path() / "a.txt";
  files::atomic_write(path, "0123456789");
  EXPECT_EQ(files::read_file(path, 10), "0123456789");
  EXPECT_THROW((void)files::read_file(path, 9), files::FileError);
  EXPECT_THROW((void)files::read_file(dir.path()), files::FileError);
  EXPECT_EQ(files::try_read_file(dir.path() / "missing"), std::nullopt);
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(files::try_read_file(fifo), std::nullopt);  // refused, not waited on
  EXPECT_EQ(files::random_hex(4).size(), 8u);
  EXPECT_NE(files::random_hex(), files::random_hex());
}

}  // namespace
