#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/hash.hpp"

namespace {

namespace text = base::text;
using Strings = std::vector<std::string>;

// Expected values below are what Python 3.11 gives for the same call.

// Calls `check` on `count` texts of up to 15 pieces each, drawn from
// `pieces` from a fixed seed, so every run tries the same texts; stops at
// the first fatal failure.
template <class Check>
void for_random_texts(const Strings& pieces, int count, std::uint32_t seed, Check&& check) {
  for (int n = 0; n < count && !::testing::Test::HasFatalFailure(); ++n) {
    std::string t;
    seed = seed * 1664525u + 1013904223u;
    const std::size_t len = seed >> 28;
    for (std::size_t k = 0; k < len; ++k) {
      seed = seed * 1664525u + 1013904223u;
      t += pieces[(seed >> 16) % pieces.size()];
    }
    check(t);
  }
}

TEST(text_code_points, length_slice_and_index) {
  const std::string s = "第三章😀绪论";
  EXPECT_EQ(text::cp_len(s), 6u);
  EXPECT_EQ(text::cp_len("😀"), 1u);
  EXPECT_EQ(text::cp_len(""), 0u);

  struct SliceCase {
    long long start;
    std::optional<long long> stop;
    std::string expected;
  };
  const std::vector<SliceCase> slices = {
      {-3, std::nullopt, "😀绪论"}, {1, -1, "三章😀绪"}, {-100, 2, "第三"},
      {4, 2, ""},                  {2, std::nullopt, "章😀绪论"}, {0, 100, s},
  };
  for (const auto& c : slices) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(text::cp_slice(s, c.start, c.stop), c.expected);
  }
  EXPECT_EQ(text::cp_prefix(s, 4), "第三章😀");
  EXPECT_EQ(text::cp_prefix(s, 99), s);
  EXPECT_EQ(text::cp_index(s, 9), 3u);   // start of 😀
  EXPECT_EQ(text::cp_index(s, 13), 4u);  // after 😀
  EXPECT_EQ(text::cp_index(s, 999), 6u);
  EXPECT_EQ(text::cp_at(s, 3), std::optional<char32_t>(U'😀'));
  EXPECT_EQ(text::cp_at(s, -1), std::optional<char32_t>(U'论'));
  EXPECT_EQ(text::cp_at(s, 6), std::nullopt);
  EXPECT_EQ(text::cp_at(s, -7), std::nullopt);
  EXPECT_EQ(text::to_u32(s), U"第三章😀绪论");
  EXPECT_EQ(text::to_utf8(text::to_u32(s)), s);
  EXPECT_EQ(text::to_utf8(char32_t{0xD800}), "\uFFFD");  // a surrogate cannot be written
}

// Python's errors="replace": one U+FFFD per maximal invalid subpart.
TEST(text_utf8, lossy_decoding_as_python) {
  const std::string bad = "\xed\xa0\x80" "a\xe4\xb8" "b\xc0\x80\xf4\x90\x80\x80\xff";
  EXPECT_FALSE(text::is_valid_utf8(bad));
  EXPECT_EQ(text::decode_utf8_lossy(bad), "\uFFFD\uFFFD\uFFFDa\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(text::cp_len(bad), 13u);
  EXPECT_EQ(text::decode_utf8_lossy("\xf0\x9f\x98"), "\uFFFD");
  EXPECT_EQ(text::decode_utf8_lossy("\xe4\xb8\xe4\xb8\xad"), "\uFFFD中");
  EXPECT_TRUE(text::is_valid_utf8("中\uFFFD"));
  EXPECT_EQ(text::decode_utf8_lossy("中\uFFFD"), "中\uFFFD");
  // Slicing keeps the document's bytes; case mapping works on the decoded text.
  EXPECT_EQ(text::cp_slice("a\xff" "b", 1, 2), "\xff");
  EXPECT_EQ(text::upper("a\xff" "b"), "A\uFFFDB");
  EXPECT_EQ(text::strip("\xff \u3000"), "\xff");
  // Trailing white space after invalid bytes: a stray continuation byte, a
  // cut sequence, a lead byte swallowed before a full ideographic space, and
  // U+FFFD among the characters to strip.
  const std::vector<std::pair<std::string, std::string>> rstrip_cases = {
      {"a\x80 ", "a\x80"},          {"a\xe3\x80 \u3000", "a\xe3\x80"}, {"\xe3\xe3\x80\x80", "\xe3"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"}, {"\xf0\x9f\x98 \t", "\xf0\x9f\x98"}, {"\u3000\u3000", ""},
  };
  for (const auto& [in, out] : rstrip_cases) EXPECT_EQ(text::rstrip(in), out) << in;
  EXPECT_EQ(text::rstrip("x\xff", "\uFFFD"), "x");
  EXPECT_EQ(text::rstrip("x\uFFFD\uFFFD", "\uFFFD"), "x");
}

// Length, bounded length, prefixes and validity take shortcuts over ASCII runs and
// three-byte characters: on random texts of ASCII runs, white space and
// damaged sequences, around and across word edges, they agree with a walk
// over the decoded characters; the stripped view is the stripped copy.
TEST(text_utf8, ascii_runs_agree_with_decoding) {
  const Strings pieces = {"abcdefgh", "abc", "x", "中", "😀", "\xe4\xb8", "\xff", "\x80", "\xed\xa0\x80",
                         "\xf0\x9f\x98", "\uFFFD", " \u3000"};
  for_random_texts(pieces, 20000, 777, [](const std::string& t) {
    std::size_t steps = 0;
    for (std::size_t i = 0; i < t.size(); ++steps) (void)text::next_cp(t, i);
    ASSERT_EQ(text::cp_len(t), steps) << base::hash::to_hex(t);
    for (std::size_t n = 0; n <= steps + 1; ++n) ASSERT_EQ(text::cp_len_over(t, n), steps > n) << n;
    for (std::size_t n = 0, i = 0; n <= steps + 1; ++n) {
      ASSERT_EQ(text::cp_prefix_view(t, n), t.substr(0, i)) << base::hash::to_hex(t) << " " << n;
      ASSERT_EQ(text::remove_ws_prefix(t, n), text::cp_prefix(text::remove_ws(t), n)) << base::hash::to_hex(t) << " " << n;
      if (i < t.size()) (void)text::next_cp(t, i);
    }
    ASSERT_EQ(text::is_valid_utf8(t), text::decode_utf8_lossy(t) == t) << base::hash::to_hex(t);
    ASSERT_EQ(text::strip_view(t), text::strip(t)) << base::hash::to_hex(t);
  });
}

TEST(text_whitespace, python_isspace_set) {
  for (const char32_t cp : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                            0x205F, 0x3000}) {
    EXPECT_TRUE(text::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : {0x08, 0x0E, 0x1B, 0x21, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
    EXPECT_FALSE(text::is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  EXPECT_FALSE(text::is_space(std::string_view("")));
  EXPECT_TRUE(text::is_space(std::string_view(" \u3000")));

  EXPECT_EQ(text::strip(" \u3000\u00a0abc\u200b\u3000"), "abc\u200b");
  EXPECT_EQ(text::strip("\u200babc\u200b"), "\u200babc\u200b");
  EXPECT_EQ(text::lstrip("\x1c a \x1f"), "a \x1f");
  EXPECT_EQ(text::rstrip("\x1c a \x1f"), "\x1c a");
  EXPECT_EQ(text::strip(" \t\n"), "");
  EXPECT_EQ(text::strip("xx中yx", "x中"), "y");
  EXPECT_EQ(text::strip("ab", ""), "ab");
  EXPECT_EQ(text::rstrip("abc", "cb"), "a");
  EXPECT_EQ(text::lstrip("，，标题", "，"), "标题");

  EXPECT_EQ(text::split_ws("a\u3000b\x1c" "c\u200bd \u2028e"), (Strings{"a", "b", "c\u200bd", "e"}));
  EXPECT_EQ(text::split_ws(" \u3000 "), Strings{});
  EXPECT_EQ(text::collapse_ws(" a  b\t\n c "), "a b c");

  // remove_ws is re.sub(r"\s+", "", s): every white-space code point goes,
  // everything else stays byte for byte, damaged bytes included.
  EXPECT_EQ(text::remove_ws(" a\u3000b\x1c" "c\u200bd \u2028e\u00a0\u180e"), "abc\u200bde\u180e");
  EXPECT_EQ(text::remove_ws(" \t\u3000 "), "");
  EXPECT_EQ(text::remove_ws(""), "");
  EXPECT_EQ(text::remove_ws("摘 要\xe3 \x80\xff\u2003x"), "摘要\xe3\x80\xffx");

  // Against a walk over the decoded characters, on random texts made of the
  // bytes white space is written with, damaged sequences included.
  const auto by_characters = [](std::string_view t) {
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t start = i;
      const char32_t c = text::next_cp(t, i);
      if (!text::is_space(c)) out.append(t.substr(start, i - start));
    }
    return out;
  };
  Strings bytes;
  for (const int b : {0x09, 0x0d, 0x1c, 0x20, 0x61, 0x80, 0x81, 0x85, 0x8a, 0x8b, 0x9a, 0x9f, 0xa0, 0xa8, 0xa9, 0xaf,
                      0xbf, 0xc2, 0xe1, 0xe2, 0xe3, 0xe4, 0xf0, 0xff}) {
    bytes.emplace_back(1, static_cast<char>(b));
  }
  for_random_texts(bytes, 100000, 12345, [&](const std::string& t) {
    ASSERT_EQ(text::remove_ws(t), by_characters(t)) << base::hash::to_hex(t);
  });
}

TEST(text_split, separator_and_maxsplit) {
  EXPECT_EQ(text::split("a,b,,c", ","), (Strings{"a", "b", "", "c"}));
  EXPECT_EQ(text::split("a,b,,c", ",", 1), (Strings{"a", "b,,c"}));
  EXPECT_EQ(text::split("abc", "x"), (Strings{"abc"}));
  EXPECT_EQ(text::split("", ","), (Strings{""}));
  EXPECT_EQ(text::split("甲、乙、丙", "、"), (Strings{"甲", "乙", "丙"}));
  EXPECT_THROW((void)text::split("a", ""), std::invalid_argument);
  EXPECT_EQ(text::join({"a", "b", "c"}, "、"), "a、b、c");
  EXPECT_EQ(text::join({}, ","), "");
}

TEST(text_classes, python_str_predicates) {
  struct Row {
    char32_t cp;
    bool digit, decimal, numeric, alpha, alnum;
  };
  const std::vector<Row> rows = {
      {U'5', true, true, true, false, true},     {U'５', true, true, true, false, true},
      {U'٣', true, true, true, false, true},     {U'²', true, false, true, false, true},
      {U'①', true, false, true, false, true},    {U'一', false, false, true, true, true},
      {U'Ⅷ', false, false, true, false, true},   {U'½', false, false, true, false, true},
      {U'é', false, false, false, true, true},   {U'中', false, false, false, true, true},
      {U'_', false, false, false, false, false}, {U' ', false, false, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(text::to_utf8(r.cp));
    EXPECT_EQ(text::is_digit(r.cp), r.digit);
    EXPECT_EQ(text::is_decimal(r.cp), r.decimal);
    EXPECT_EQ(text::is_numeric(r.cp), r.numeric);
    EXPECT_EQ(text::is_alpha(r.cp), r.alpha);
    EXPECT_EQ(text::is_alnum(r.cp), r.alnum);
  }
  EXPECT_TRUE(text::is_cjk(U'中'));
  EXPECT_TRUE(text::is_cjk(U'𠀀'));
  EXPECT_FALSE(text::is_cjk(U'，'));
  EXPECT_FALSE(text::is_cjk(U'カ'));

  EXPECT_TRUE(text::is_digit(std::string_view("１２3")));
  EXPECT_FALSE(text::is_digit(std::string_view("")));
  EXPECT_FALSE(text::is_digit(std::string_view("1\xff")));
  EXPECT_TRUE(text::is_alpha(std::string_view("摘要Abstract")));
  EXPECT_FALSE(text::is_alnum(std::string_view("")));
  EXPECT_TRUE(text::is_ascii(""));
  EXPECT_FALSE(text::is_ascii("é"));
}

TEST(text_case, unicode_and_ascii_mapping) {
  struct Row {
    const char* in;
    const char* lower;
    const char* upper;
  };
  const std::vector<Row> rows = {
      {"ΑΣ", "ας", "ΑΣ"},  // final sigma, as Python's lower()
      {"ΟΔΟΣ ΑΣ.", "οδος ας.", "ΟΔΟΣ ΑΣ."},
      {"İ", "i̇", "İ"},
      {"ß", "ß", "SS"},
      {"ﬁ", "ﬁ", "FI"},
      {"ǅ", "ǆ", "Ǆ"},
      {"Straße 中文", "straße 中文", "STRASSE 中文"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(text::lower(r.in), r.lower);
    EXPECT_EQ(text::upper(r.in), r.upper);
  }
  EXPECT_EQ(text::casefold("Straße Σ"), "strasse σ");
  EXPECT_EQ(text::ascii_lower("ÀBC Title"), "Àbc title");
  EXPECT_EQ(text::ascii_upper("àbc title"), "àBC TITLE");
}

TEST(text_normalize, unicodedata_forms) {
  EXPECT_EQ(text::nfkc("ＡＢＣ１２３"), "ABC123");
  EXPECT_EQ(text::nfkc("，：（）"), ",:()");
  EXPECT_EQ(text::nfkc("①ｶ"), "1カ");
  EXPECT_EQ(text::nfkc("中文"), "中文");
  EXPECT_EQ(text::nfd("é"), "e\u0301");
  EXPECT_EQ(text::nfc("e\u0301"), "é");
  EXPECT_EQ(text::nfkd("ﬁ"), "fi");
  EXPECT_EQ(text::nfkc("a\xff"), "a\uFFFD");
}

TEST(text_helpers, replace_and_affixes) {
  EXPECT_EQ(text::replace("ab", "", "-"), "-a-b-");
  EXPECT_EQ(text::replace("中文", "", "-"), "-中-文-");
  EXPECT_EQ(text::replace("", "", "x"), "x");
  EXPECT_EQ(text::replace("aaa", "a", "bb"), "bbbbbb");
  EXPECT_EQ(text::replace("中文中", "中", "zh"), "zh文zh");
  EXPECT_TRUE(text::starts_with("第一章", "第"));
  EXPECT_FALSE(text::starts_with("第", "第一"));
  EXPECT_TRUE(text::ends_with("图1.png", ".png"));
  EXPECT_FALSE(text::ends_with("g", ".png"));
  EXPECT_TRUE(text::contains("参考文献", "文献"));
  EXPECT_TRUE(text::contains("abc", ""));
}

}  // namespace
