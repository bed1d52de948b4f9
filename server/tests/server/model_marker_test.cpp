#include "model_marker.hpp"

#include <gtest/gtest.h>

#include "providers.hpp"

using model_marker::split_model_marker;
using model_marker::strip_any_marker;

TEST(ModelMarker, split_and_strip_table) {
  struct Row {
    std::string name;
    std::string base;
    std::optional<std::int64_t> window;
    std::string stripped;
  };
  for (const Row& r : std::vector<Row>{
           {"deepseek-flash[1M]", "deepseek-flash", 1000000, "deepseek-flash"},
           {" gpt-4o [ 128 k ] ", "gpt-4o", 128000, "gpt-4o"},
           {"x[1m]", "x", 1000000, "x"},
           {"x[1.5K]", "x", 1500, "x"},
           {"x[1.9999K]", "x", 1999, "x"},
           {"x[200000]", "x", 200000, "x"},
           {"x[1G]", "x[1G]", std::nullopt, "x"},
           {"x[1e6]", "x[1e6]", std::nullopt, "x"},
           {"x[]", "x[]", std::nullopt, "x"},
           {"[1M]", "[1M]", std::nullopt, ""},
           {"x[1M][2M]", "x[1M]", 2000000, "x[1M]"},
           {"", "", std::nullopt, ""},
       }) {
    auto [b, w] = split_model_marker(r.name);
    EXPECT_EQ(b, r.base) << r.name;
    EXPECT_EQ(w, r.window) << r.name;
    EXPECT_EQ(strip_any_marker(r.name), r.stripped) << r.name;
  }
}

TEST(ModelMarker, normalize_keeps_first_seen_order_and_widest_window) {
  auto items = nlohmann::ordered_json::parse(R"(["a[1M]", "a", "b", "a[200K]", "", null, "x[0]", "A"])");
  auto [names, windows] = model_marker::normalize_models(items);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "x", "A"}));
  EXPECT_EQ(windows, (std::map<std::string, std::int64_t>{{"a", 1000000}}));
}

TEST(Providers, table_and_public_records) {
  ASSERT_NE(providers::get_provider("deepseek"), nullptr);
  EXPECT_EQ(providers::get_provider("DeepSeek"), nullptr);
  EXPECT_EQ(providers::get_provider(""), nullptr);
  auto pub = providers::public_providers();
  ASSERT_EQ(pub.size(), 11u);
  for (const auto& p : pub) {
    EXPECT_EQ(p.size(), 9u);
    bool anthropic = p["id"] == "anthropic";
    EXPECT_EQ(p["api_mode"], anthropic ? "anthropic_messages" : "chat_completions");
    EXPECT_EQ(p["openai_compatible"], !anthropic);
    EXPECT_EQ(p["recommended_overseas"], anthropic || p["id"] == "openrouter");
  }
  EXPECT_EQ(pub[10]["id"], "custom");
  EXPECT_EQ(pub[10]["base_url"], "");
}
