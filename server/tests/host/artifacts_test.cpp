#include "host/artifacts.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace fs = std::filesystem;
using host::artifacts::DATA_DIR;
using host::artifacts::inside_data_dir;

TEST(Artifacts, folders_are_created_under_the_data_directory) {
  host::artifacts::ensure_dirs();
  host::artifacts::ensure_dirs();  // a second call changes nothing
  EXPECT_TRUE(fs::is_directory(host::artifacts::UPLOADS()));
  EXPECT_TRUE(fs::is_directory(host::artifacts::OUTPUT()));
  EXPECT_EQ(host::artifacts::OUTPUT(), DATA_DIR() / "output");
}

// Paths from a request are resolved with links followed and compared by components.
TEST(Artifacts, request_paths_stay_inside_the_data_directory) {
  host::artifacts::ensure_dirs();
  fs::path inside = host::artifacts::OUTPUT() / "a.docx";
  base::files::atomic_write(inside, "x");
  EXPECT_TRUE(inside_data_dir(inside));
  EXPECT_TRUE(inside_data_dir(host::artifacts::OUTPUT() / "not-yet.docx"));
  EXPECT_FALSE(inside_data_dir(DATA_DIR() / ".." / "elsewhere.docx"));
  EXPECT_FALSE(inside_data_dir(fs::path(DATA_DIR().string() + "-other") / "a.docx"));
  EXPECT_FALSE(inside_data_dir("/etc/passwd"));
  fs::path link = host::artifacts::UPLOADS() / "escape";
  fs::remove(link);
  fs::create_symlink("/etc", link);
  EXPECT_FALSE(inside_data_dir(link / "passwd"));
  fs::remove(link);
}
