#include "base/regex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"

namespace {

using base::regex::Regex;
using base::regex::RegexError;
using Opt = std::optional<std::string>;

struct SearchCase {
  const char* pattern;
  unsigned flags;
  std::string subject;
  Opt expected;  // group 0 of re.search, as Python 3.11 gives it
};

// Every row was checked against Python's re.search.
TEST(regex_search, python_table) {
  using namespace base::regex;
  const std::vector<SearchCase> cases = {
      // \d is Unicode Nd: full-width and Arabic-Indic digits, unless ASCII.
      {R"(\d+)", NONE, "ab１２cd", "１２"},
      // A set that opens like a POSIX class or collating element is a set.
      {R"([:：:]+)", NONE, "a:：b", ":："},
      {R"([..])", NONE, "x.y", "."},
      {R"([=a=]+)", NONE, "b=a=c", "=a="},
      {R"([^:a:]+)", NONE, "::bc", "bc"},
      {R"([]:]+)", NONE, "x]:y", "]:"},
      // With ASCII, \S \W \D still match every non-ASCII character.
      {R"(\S+)", ASCII, "é中 x", "é中"},
      {R"(\W+)", ASCII, "abé中", "é中"},
      {R"(\D+)", ASCII, "12٣٤", "٣٤"},
      {R"([\S]+)", ASCII, " é ", "é"},
      {R"((?a)\S+)", NONE, " é ", "é"},
      // IGNORECASE: i, I, İ and ı match one another (not under ASCII).
      {R"(istanbul)", IGNORECASE, "İSTANBUL", "İSTANBUL"},
      {R"(İ)", IGNORECASE, "xiy", "i"},
      {R"(ı)", IGNORECASE, "xIy", "I"},
      {R"([a-z]+)", IGNORECASE, "İı", "İı"},
      {R"([^i]+)", IGNORECASE, "aİıb", "a"},
      {R"([h-j])", IGNORECASE, "ı", "ı"},
      {R"((?i)ID)", NONE, "ıd", "ıd"},
      {R"((?P<id>i)(?P=id))", IGNORECASE, "iI", "iI"},
      {R"(i)", IGNORECASE | ASCII, "İ", std::nullopt},
      {R"(k)", IGNORECASE, "K", "K"},
      {R"(\d+)", NONE, "x٣٤y", "٣٤"},
      {R"(\d+)", ASCII, "ab１２cd", std::nullopt},
      {R"(\w+)", NONE, "é中ab", "é中ab"},
      {R"((?a)\w+)", NONE, "é中ab", "ab"},
      // $ matches before a final newline only; \Z only at the very end.
      {R"(c$)", NONE, "abc\n", "c"},
      {R"(c$)", NONE, "abc\nd", std::nullopt},
      {R"(a\Z)", NONE, "a\n", std::nullopt},
      {R"(a\Z)", NONE, "ba", "a"},
      {R"(^b)", MULTILINE, "a\nb", "b"},
      // '.' stops at \n only.
      {R"(a.c)", NONE, "a\nc", std::nullopt},
      {R"(a.c)", DOTALL, "a\nc", "a\nc"},
      {R"(a.c)", NONE, "a\rc", "a\rc"},
      {R"((?s:.)x)", NONE, "\nx", "\nx"},
      // \s is str.isspace: U+001C..U+001F, U+3000, NBSP; not U+200B, U+180E, U+FEFF.
      {R"(\s)", NONE, "a\x1c" "b", "\x1c"},
      {R"(\s)", NONE, "a\u3000b", "\u3000"},
      {R"(\s)", NONE, "a\u00a0b", "\u00a0"},
      {R"(\s)", NONE, "a\u200bb", std::nullopt},
      {R"(\s)", NONE, "a\u180eb", std::nullopt},
      {R"(\s)", NONE, "a\ufeffb", std::nullopt},
      {R"(\S+)", NONE, "\x1c\u200bx\u3000", "\u200bx"},
      {R"([^\s]+)", NONE, "\x1c\u200bx\u3000", "\u200bx"},
      {R"([^\S\n]+)", NONE, "a\n\x1d \u3000\nb", "\x1d \u3000"},
      {R"([\s,]+)", NONE, "a\x1f,\u2028b", "\x1f,\u2028"},
      {R"([\S\n]+)", NONE, " a\nb c", "a\nb"},
      {R"([\S^]+)", NONE, " ^a ", "^a"},
      {R"([\S]+)", NONE, " ab ", "ab"},
      {R"([^\S]+)", NONE, "a \x1c" "b", " \x1c"},
      {R"(x[^\S\n]{2}y)", IGNORECASE, "X \x1fY", "X \x1fY"},
      {R"((?<=[^\S\n])b)", NONE, "a\nb a b", "b"},
      // Look-behind, case-insensitive Latin and Greek (simple folding, as Python).
      {R"((?<!\d)(?:19|20)\d{2})", NONE, "12019 and 1999", "1999"},
      {"straße", IGNORECASE, "STRASSE Straße", "Straße"},
      {"σοφία", IGNORECASE, "ΣΟΦΊΑ", "ΣΟΦΊΑ"},
      {"ς", IGNORECASE, "Σ", "Σ"},
      {R"(\u00e9)", IGNORECASE, "É", "É"},
      {"(?i)ABC", NONE, "xabc", "abc"},
      // Chinese patterns as the engine writes them.
      {"^第[一二三四五六七八九十百零〇0-9]+章", NONE, "第三章 绪论", "第三章"},
      {"[（(][^（()）]{0,60}[)）]", NONE, "见表（续）和(a)", "（续）"},
      {R"([\u4e00-\u9fff]+)", NONE, "abc中文def", "中文"},
      // Python's escapes and group syntax.
      {R"(\U0001F600)", NONE, "x😀", "😀"},
      {R"(\x41\N{BLACK STAR})", NONE, "zA★", "A★"},
      {R"(\N{LEFT CURLY BRACKET})", NONE, "a{", "{"},
      {R"(\101)", NONE, "zA", "A"},
      {R"(\v)", NONE, "a\vb", "\v"},
      {R"((a)\1)", NONE, "xaa", "aa"},
      {R"((?P<q>["'])x(?P=q))", NONE, "\"x' 'x'", "'x'"},
      {R"((?:(a)|b)(?(1)c|d))", NONE, "bd ac", "bd"},
      {R"(x{,2}y)", NONE, "xxxy", "xxy"},
      {R"(a{,})", NONE, "aa{,}", "aa"},
      {R"((?P<n>a)?(?(n)b|c))", NONE, "xc ab", "c"},
      {R"([\1])", NONE, "a\x01", "\x01"},
      {R"((?#comment [ )x)", NONE, "ax", "x"},
      {R"((?-i:a)B)", IGNORECASE, "Ab ab", "ab"},
      {R"(\bword\b)", NONE, "中word中", std::nullopt},
      {R"(\bword\b)", NONE, "a word.", "word"},
      // '[' inside a set is a literal, not a POSIX class; ']' first is literal.
      {R"([[:alpha:]]+)", NONE, "ab[:]", ":]"},
      {R"([]a]+)", NONE, "x]a]", "]a]"},
      // Verbose comments are not syntax, even with '[' or \s in them.
      {R"((?x) a b # comment [ \s\n)", NONE, "ab", "ab"},
      {"a # [", VERBOSE, "a", "a"},
      {R"([\ud800-\udfff])", NONE, "abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    const Regex re(c.pattern, c.flags);
    const auto m = re.search(c.subject);
    ASSERT_EQ(m.has_value(), c.expected.has_value());
    if (m) {
      EXPECT_EQ(m->group(), *c.expected);
    }
    // The yes/no forms (and the anchored twins behind match and fullmatch)
    // answer as the forms that build a Match.
    EXPECT_EQ(re.contains(c.subject), m.has_value());
    EXPECT_EQ(re.matches(c.subject), re.match(c.subject).has_value());
    EXPECT_EQ(re.fullmatches(c.subject), re.fullmatch(c.subject).has_value());
    if (c.expected) {
      const std::string whole = *c.expected;
      EXPECT_EQ(re.matches(whole), re.match(whole).has_value());
      EXPECT_EQ(re.fullmatches(whole), re.fullmatch(whole).has_value());
    }
  }
}

TEST(regex_match, anchoring_and_fullmatch) {
  EXPECT_FALSE(Regex("abc").fullmatch("abc\n"));
  EXPECT_TRUE(Regex("abc$").search("abc\n"));
  // fullmatch backtracks into a longer alternative, as Python's does.
  ASSERT_TRUE(Regex("a|ab").fullmatch("ab"));
  EXPECT_EQ(Regex("a|ab").fullmatch("ab")->group(), "ab");
  EXPECT_FALSE(Regex("b").match("ab"));
  ASSERT_TRUE(Regex("b").match("ab", 1));
  EXPECT_EQ(Regex("b").match("ab", 1)->start(), 1u);
  // '^' means the start of the text, not the start position.
  EXPECT_FALSE(Regex("^b").match("ab", 1));
  EXPECT_FALSE(Regex("b").search("ab", 5));
  ASSERT_TRUE(Regex("$").search("ab", 5));  // a start past the end is clamped
  EXPECT_EQ(Regex("$").search("ab", 5)->start(), 2u);
}

// Matches share one block of match data per thread: a pattern with more
// groups than any before it, and a match run from inside another's
// replacement, each still see their own offsets.
TEST(regex_match, shared_match_data_keeps_each_match_apart) {
  std::string many;
  for (int g = 0; g < 40; ++g) many += "(.)";
  const auto m = Regex(many).match(std::string(40, 'x') + "yz");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 40u);
  EXPECT_EQ(m->start(40), 39u);
  EXPECT_TRUE(Regex(many).matches(std::string(40, 'x')));

  const Regex outer(R"((\d+)-(\d+))");
  const Regex inner(R"((\d)(\d)?)");
  const std::string out = outer.sub(
      [&](const base::regex::Match& mo) {
        const std::string second = mo.group(2);
        const auto mi = inner.match(second);
        return mo.group(1) + "+" + (mi ? mi->group(1) : std::string()) + "|" + mo.group(2);
      },
      "12-34 5-6");
  EXPECT_EQ(out, "12+3|34 5+6|6");
}

TEST(regex_match, groups_offsets_and_names) {
  const Regex re(R"((?P<year>\d{4})年(?:(\d+)月)?)");
  const auto m = re.search("於2024年");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 2u);
  EXPECT_EQ(m->group("year"), Opt("2024"));
  EXPECT_FALSE(m->matched(2));
  EXPECT_EQ(m->group(2), "");
  EXPECT_EQ(m->group_opt(2), std::nullopt);
  EXPECT_EQ(m->start(2), std::string_view::npos);
  EXPECT_EQ(m->groups(), (std::vector<Opt>{"2024", std::nullopt}));
  // Offsets are bytes; cp_index gives Python's index.
  EXPECT_EQ(m->start(), 3u);
  EXPECT_EQ(m->end(), 10u);
  EXPECT_EQ(base::text::cp_index("於2024年", m->start()), 1u);
  EXPECT_EQ(re.group_index("year"), std::optional<std::size_t>(1));
  EXPECT_EQ(re.group_index("month"), std::nullopt);
  EXPECT_THROW((void)m->group("month"), std::out_of_range);
  EXPECT_THROW((void)m->group(3), std::out_of_range);
}

// Python 3.7+: an empty match may follow a non-empty one directly, and after
// an empty match the scan steps one code point, not one byte.
TEST(regex_iterate, empty_matches_as_python) {
  std::vector<std::string> texts;
  std::vector<std::size_t> starts;
  for (const auto& m : Regex("x*").finditer("axb")) {
    texts.push_back(m.group());
    starts.push_back(m.start());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"", "x", "", ""}));
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 2, 3}));

  starts.clear();
  for (const auto& m : Regex("").finditer("中文")) starts.push_back(m.start());
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 3, 6}));

  EXPECT_EQ(Regex("x*").sub("-", "abxd"), "-a-b--d-");
  EXPECT_EQ(Regex("").sub("-", "中文"), "-中-文-");
  EXPECT_EQ(Regex("a|").sub("-", "bab"), "-b--b-");
  // '^' in MULTILINE also matches after a final newline.
  EXPECT_EQ(Regex("^", base::regex::MULTILINE).sub("> ", "a\nb\n"), "> a\n> b\n> ");
  EXPECT_EQ(Regex("x*").split("axbc"), (std::vector<Opt>{"", "a", "", "b", "c", ""}));
  EXPECT_EQ(Regex(R"(\b)").split("a b"), (std::vector<Opt>{"", "a", " ", "b", ""}));
  EXPECT_EQ(Regex(R"(\s*)").split(" a b "), (std::vector<Opt>{"", "", "a", "", "b", "", ""}));
}

TEST(regex_findall, by_group_count) {
  EXPECT_EQ(Regex(R"(\d)").findall("a1b22"), (std::vector<std::string>{"1", "2", "2"}));
  EXPECT_EQ(Regex(R"((\d)x)").findall("1x2y3x"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Regex("(a)(b)?").findall_groups("abac"),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"a", ""}}));
  EXPECT_EQ(Regex(R"(\d)").findall_groups("1a2"), (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
  EXPECT_THROW((void)Regex("(a)(b)").findall("ab"), RegexError);
}

struct SubCase {
  const char* pattern;
  const char* repl;
  std::string subject;
  std::string expected;  // re.sub in Python 3.11
};

TEST(regex_sub, template_table) {
  const std::vector<SubCase> cases = {
      {R"((?P<y>\d{4})-(?P<m>\d\d))", R"(\g<m>/\g<y>)", "on 2024-05 and 1999-12", "on 05/2024 and 12/1999"},
      {"(a)|(b)", R"([\1\2])", "abc", "[a][b]c"},  // an unmatched group gives ""
      {R"((\w+))", R"(<\g<0>>)", "hi you", "<hi> <you>"},
      {"x", R"(\n\t\\)", "axb", "a\n\t\\b"},
      {"x", R"(\&)", "axb", "a\\&b"},  // unknown non-letter escapes keep the backslash
      {"x", R"(\101\0)", "x", std::string("A\0", 2)},
      {R"(\s+)", " ", "a \u3000\x1c b", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " -> " + c.repl);
    EXPECT_EQ(Regex(c.pattern).sub(c.repl, c.subject), c.expected);
  }
  EXPECT_EQ(Regex("a").sub("b", "aaaa", 2), "bbaa");
  EXPECT_EQ(Regex("a").subn("b", "aXaX"), std::make_pair(std::string("bXbX"), std::size_t{2}));
  EXPECT_EQ(Regex(R"(\d+)").sub([](const base::regex::Match& m) { return std::to_string(std::stoi(m.group()) * 2); },
                                "a12b3"),
            "a24b6");
}

TEST(regex_sub, bad_templates_throw) {
  EXPECT_THROW((void)Regex(R"((\d))").sub(R"(\10)", "a1"), RegexError);  // no group 10
  EXPECT_THROW((void)Regex("x").sub(R"(\q)", "x"), RegexError);
  EXPECT_THROW((void)Regex("x").sub(R"(\g<1>)", "x"), RegexError);
  EXPECT_THROW((void)Regex("x").sub("\\", "x"), RegexError);
  EXPECT_THROW((void)Regex("(?P<a>x)").sub(R"(\g<b>)", "x"), std::out_of_range);
}

TEST(regex_split, groups_and_maxsplit) {
  EXPECT_EQ(Regex(R"((-)|(\+))").split("a-b+c"),
            (std::vector<Opt>{"a", "-", std::nullopt, "b", std::nullopt, "+", "c"}));
  EXPECT_EQ(Regex(",").split("a,b,c,d", 2), (std::vector<Opt>{"a", "b", "c,d"}));
  EXPECT_EQ(Regex("(,)").split("a,b", 1), (std::vector<Opt>{"a", ",", "b"}));
  EXPECT_EQ(Regex(",").split(""), (std::vector<Opt>{""}));
}

// Paragraph text from a damaged document may hold bytes that are not UTF-8:
// they must not match anything, and nothing may crash or loop.
TEST(regex_invalid_utf8, subjects_never_crash) {
  const std::string bad = "\xff\xfe" "abc\xe4\xb8" " \xed\xa0\x80" "中\xc0";
  ASSERT_TRUE(Regex(R"(\w+)").search(bad));
  EXPECT_EQ(Regex(R"(\w+)").search(bad)->group(), "abc");
  EXPECT_EQ(Regex(R"(\w+)").findall(bad), (std::vector<std::string>{"abc", "中"}));
  // Empty matches step through the bad bytes and never land inside 中 (11..13).
  std::vector<std::size_t> starts;
  for (const auto& m : Regex("").finditer(bad)) starts.push_back(m.start());
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 7, 8, 11, 14, 15}));
  EXPECT_EQ(Regex(R"(\s+)").sub("_", bad), "\xff\xfe" "abc\xe4\xb8" "_\xed\xa0\x80" "中\xc0");
  EXPECT_FALSE(Regex(".").fullmatch("\xff"));
  EXPECT_TRUE(Regex("a.c", base::regex::DOTALL).search("a\xff" "c") == std::nullopt);
}

TEST(regex_compile, errors_point_into_the_pattern) {
  const auto message = [](const char* pattern) {
    try {
      Regex re(pattern);
    } catch (const RegexError& e) {
      return std::string(e.what());
    }
    return std::string("compiled");
  };
  EXPECT_EQ(message(R"(\s(abc)").rfind("bad pattern '\\s(abc' at offset 6", 0), 0u) << message(R"(\s(abc)");
  EXPECT_NE(message(R"(\u12)"), "compiled");
  EXPECT_NE(message(R"(\N{NO SUCH NAME})"), "compiled");
  EXPECT_NE(message("a\\"), "compiled");
  EXPECT_NE(message(R"(\400)"), "compiled");
}

TEST(regex_escape, matches_text_literally) {
  const std::string text = "a.b*c (d)[e]{2}^$|?+\\ 中";
  EXPECT_EQ(base::regex::escape("a.b*c (d) 中"), R"(a\.b\*c\ \(d\)\ 中)");
  ASSERT_TRUE(Regex(base::regex::escape(text)).fullmatch(text));
  ASSERT_TRUE(Regex(base::regex::escape(text), base::regex::VERBOSE).fullmatch(text));
}

TEST(regex_limits, catastrophic_backtracking_throws_instead_of_hanging) {
  const std::string subject = std::string(40, 'a') + "!";
  EXPECT_THROW((void)Regex("(a|aa)+$").search(subject), base::regex::MatchLimitError);
}

// A lazy [\s\S]*? runs over a text of several megabytes (a whole document's
// text) and answers, as Python does, instead of giving up at the match limit.
TEST(regex_limits, lazy_any_character_over_megabytes_answers) {
  const std::string filler(3 * 1024 * 1024, 'x');
  const Regex lazy(R"(<a>[\s\S]*?</a>)");
  const std::string text = "<a>" + filler + "\n" + filler + "</a>";
  const auto m = lazy.search(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->end(), text.size());
  EXPECT_FALSE(lazy.search("<a>" + filler).has_value());
  EXPECT_FALSE(Regex(R"([^\s\S])").search("ab\n").has_value());
}

TEST(regex_cached, same_object_and_shared_across_threads) {
  const Regex& a = base::regex::cached(R"(\d+)");
  EXPECT_EQ(&a, &base::regex::cached(R"(\d+)"));
  EXPECT_NE(&a, &base::regex::cached(R"(\d+)", base::regex::ASCII));
  EXPECT_THROW((void)base::regex::cached("("), RegexError);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string s = "x" + std::to_string(t * 1000 + i) + "y";
        const auto& re = base::regex::cached(R"(\d+)");
        if (re.search(s)->group() != std::to_string(t * 1000 + i)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
