#include "vornel/engine/fonts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fonts = vornel::engine::fonts;

// Each test installs its own probe and leaves the real one behind.
class EngineFonts : public ::testing::Test {
 protected:
  std::atomic<int> probes{0};

  void use(std::function<std::optional<std::vector<std::string>>()> source) {
    fonts::detail::set_font_source([this, source] {
      ++probes;
      return source();
    });
    fonts::reset_cache();
  }
  void TearDown() override {
    fonts::detail::set_font_source({});
    fonts::reset_cache();
  }
};

TEST_F(EngineFonts, available_compares_cleaned_names_exactly) {
  use([] { return std::vector<std::string>{"@宋体", "SimSun", "  Times New Roman ", "@", "", "Courier 10"}; });
  auto names = fonts::installed_font_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (fonts::FontNames{"宋体", "SimSun", "Times New Roman", "Courier 10"}));

  struct Case {
    std::string name;
    std::optional<bool> want;
  };
  const std::vector<Case> cases = {
      {"宋体", true},  {"@宋体", true}, {" @宋体", false}, {"simsun", false}, {"\u3000Times New Roman", true},
      {"黑体", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fonts::font_available(c.name), c.want);
  }
  EXPECT_EQ(probes, 1) << "the probe runs once per process";
  EXPECT_EQ(fonts::installed_font_names(), names) << "the same set until reset";
}

TEST_F(EngineFonts, available_is_unknown_when_nothing_can_be_told) {
  struct Case {
    const char* name;
    std::function<std::optional<std::vector<std::string>>()> source;
  };
  const std::vector<Case> cases = {
      {"source failed", [] { return std::nullopt; }},
      {"nothing listed", [] { return std::vector<std::string>{}; }},
      {"only blanks",
       [] {
         return std::vector<std::string>{" ", "@"};
       }},
      {"source threw", []() -> std::optional<std::vector<std::string>> { throw std::runtime_error("boom"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probes = 0;
    use(c.source);
    EXPECT_FALSE(fonts::installed_font_names());
    EXPECT_EQ(fonts::font_available("宋体"), std::nullopt);
    EXPECT_EQ(probes, 1) << "an empty answer is cached, not retried";
  }
}

TEST_F(EngineFonts, available_without_a_name_does_not_probe) {
  use([] { return std::vector<std::string>{"宋体"}; });
  EXPECT_EQ(fonts::font_available(std::nullopt), std::nullopt);
  EXPECT_EQ(fonts::font_available(""), std::nullopt);
  EXPECT_EQ(probes, 0);
}

TEST_F(EngineFonts, reset_cache_probes_again) {
  std::vector<std::string> installed = {"黑体"};
  use([&] { return installed; });
  EXPECT_EQ(fonts::font_available("宋体"), false);
  installed.push_back("宋体");
  EXPECT_EQ(fonts::font_available("宋体"), false) << "cached until reset";
  fonts::reset_cache();
  EXPECT_EQ(fonts::font_available("宋体"), true);
  EXPECT_EQ(probes, 2);
}

// A caller arriving while the first probe runs must not wait for it: it gets
// "cannot tell" at once, and the finished probe is seen afterwards.
TEST_F(EngineFonts, names_during_a_running_probe_are_unknown) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> started;
  use([&, gate] {
    started.set_value();
    gate.wait();
    return std::vector<std::string>{"宋体"};
  });
  auto first = std::async(std::launch::async, [] { return fonts::installed_font_names(); });
  started.get_future().wait();
  EXPECT_FALSE(fonts::installed_font_names());
  EXPECT_EQ(fonts::font_available("宋体"), std::nullopt);
  release.set_value();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(fonts::font_available("宋体"), true);
}

TEST_F(EngineFonts, clean_strips_leading_at_signs_then_blanks) {
  EXPECT_EQ(fonts::detail::clean("@@宋体 "), "宋体");
  EXPECT_EQ(fonts::detail::clean(" @宋体"), "@宋体");
  EXPECT_EQ(fonts::detail::clean("\u00a0黑体\u3000"), "黑体");
}

TEST_F(EngineFonts, fontconfig_probe_lists_installed_families) {
  auto raw = fonts::detail::enum_names_fontconfig();
  if (!raw || raw->empty()) GTEST_SKIP() << "no fonts installed";
  fonts::reset_cache();
  auto names = fonts::installed_font_names();
  ASSERT_TRUE(names);
  EXPECT_EQ(fonts::font_available(fonts::detail::clean(raw->front())), true);
  EXPECT_EQ(fonts::font_available("No Such Font Family 0x7f"), false);
}

}  // namespace
