#include "host/components.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "host/artifacts.hpp"

namespace comp = host::components;
namespace fs = std::filesystem;

TEST(Components, inventory_has_six_records_in_order) {
  ::setenv("VORNEL_SKIP_WORD_RENDER", "1", 1);
  host::artifacts::ensure_dirs();
  auto list = comp::inventory();
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> names;
  for (const auto& r : list) {
    names.push_back(r["name"]);
    EXPECT_EQ(r.size(), 5u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"runtime", "deps", "libreoffice", "word", "port", "disk"}));
  EXPECT_EQ(list[3]["status"], "missing");
  EXPECT_EQ(list[4]["version"], "8765");
  EXPECT_NE(list[5]["version"].get<std::string>().find(" GB 可用"), std::string::npos);
}

TEST(Components, private_office_suite_is_found_first_within_eight_levels) {
  fs::path root = host::artifacts::DATA_DIR() / "libreoffice";
  fs::remove_all(root);
  fs::path deep = root;
  for (int i = 0; i < 9; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  base::files::atomic_write(deep / "soffice", "#!/bin/sh\n");
  auto found = comp::find_libreoffice();
  EXPECT_TRUE(!found || found->string().find(root.string()) != 0);  // nine levels down: not searched
  fs::path shallow = root / "program" / "soffice";
  fs::create_directories(shallow.parent_path());
  base::files::atomic_write(shallow, "#!/bin/sh\n");
  EXPECT_EQ(comp::find_libreoffice(), shallow);
  fs::remove_all(root);
}

TEST(Components, probe_commands_never_throw) {
  EXPECT_EQ(comp::run({"/no/such/program", "--version"}).second, "not found");
  EXPECT_EQ(comp::run({"sleep", "5"}, 0.2).second, "timeout");
  EXPECT_EQ(comp::run({"echo", " hi "}).first, "hi");
}
