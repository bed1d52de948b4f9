#include "vornel/tools/fonts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fonts = vornel::tools::fonts;

TEST(fonts_normalize, font_maps_listed_clones_and_passes_other_names) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"", ""},
      {" \t\u3000", ""},
      {"LIBERATION SERIF", "Times New Roman"},
      {"  liberation serif ", "Times New Roman"},
      {" Noto Serif SC ", "宋体"},
      {"Liberation Mono", "Courier New"},
      // Prefix matches take the first alias in table order.
      {"Noto Serif SC Bold", "宋体"},
      {"Noto Sans CJK SC Regular", "黑体"},
      // Code and Japanese/Korean clones keep their kind, never Arial.
      {"Noto Serif JP", "MS Mincho"},
      {"Noto Sans CJK JP", "MS Gothic"},
      {"Noto Sans KR", "Malgun Gothic"},
      {"Noto Sans Mono", "Courier New"},
      {"Noto Sans Mono CJK SC", "Courier New"},
      {"Liberation Sans Narrow", "Arial"},
      // No alias is a prefix: trimmed, case kept.
      {"Source Han Sans", "Source Han Sans"},
      {"Noto  Serif SC", "Noto  Serif SC"},
      {"NotoSerifSC", "NotoSerifSC"},
      {"Arial ", "Arial"},
      {"SimSun", "SimSun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("<null>"));
    EXPECT_EQ(fonts::normalize_font(c.in), c.want);
  }
}

TEST(fonts_normalize, monospace_fonts_are_recognised) {
  for (std::string_view name : {"Courier New", "consolas", " Menlo ", "DejaVu Sans Mono", "JetBrains Mono"}) {
    EXPECT_TRUE(fonts::is_monospace_font(name)) << name;
  }
  for (std::string_view name : {"", "Arial", "宋体", "Times New Roman", "Monotype Corsiva"}) {
    EXPECT_FALSE(fonts::is_monospace_font(name)) << name;
  }
}

TEST(fonts_normalize, field_keeps_first_name_of_each_font) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"宋体;SimSun", "宋体"},
      {"SimSun;宋体", "SimSun"},
      {"Noto Serif SC;宋体", "宋体"},
      {"Liberation Serif, Times New Roman", "Times New Roman"},
      {"黑体；SimHei；Arial", "黑体;Arial"},
      {"宋体，Arial", "宋体;Arial"},
      {"Times New Roman", "Times New Roman"},
      {"宋体; ;SimSun", "宋体"},
      {" ;; ", ";;"},
      {"仿宋;仿宋_GB2312", "仿宋;仿宋_GB2312"},
      {"FangSong_GB2312;fangsong_gb2312", "FangSong_GB2312"},
      {"楷体_gb2312;楷体_GB2312", "楷体_gb2312"},
      {"SimSun;NSimSun", "SimSun;NSimSun"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(fonts::normalize_font_field(c.in), c.want);
  }
  EXPECT_EQ(fonts::normalize_font_field(std::nullopt), "");
}

TEST(fonts_normalize, fields_change_only_font_keys_in_place) {
  auto expected = base::json::OJson::parse(
      R"({"font_east_asia": "宋体;SimSun", "font_ascii": "Liberation Serif", "font_size_pt": 12})");
  EXPECT_TRUE(fonts::normalize_font_fields(expected));
  EXPECT_EQ(expected.dump(), R"({"font_east_asia":"宋体","font_ascii":"Times New Roman","font_size_pt":12})");

  auto trimmed = base::json::OJson::parse(R"({"label_font_east_asia": "宋体 "})");
  EXPECT_TRUE(fonts::normalize_font_fields(trimmed));
  EXPECT_EQ(trimmed["label_font_east_asia"], "宋体");

  auto clean = base::json::OJson::parse(R"({"font_east_asia": "宋体", "bold": true})");
  EXPECT_FALSE(fonts::normalize_font_fields(clean));

  auto odd = base::json::OJson::parse(R"({"font_east_asia": null, "font_ascii": 3, "label_font_ascii": ""})");
  const auto before = odd;
  EXPECT_FALSE(fonts::normalize_font_fields(odd));
  EXPECT_EQ(odd, before);
}

}  // namespace
