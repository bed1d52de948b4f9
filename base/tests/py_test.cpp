#include "base/py.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using base::py::format_f;
using base::py::format_g;
using base::py::parse_float;
using base::py::parse_int;
using base::py::repr_float;
using base::py::round_int;
using nlohmann::ordered_json;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Expected texts below are what CPython 3.11 prints.

TEST(py_repr_float, matches_python_table) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e22, "1e+22"},
      {12.0, "12.0"},
      {100.0, "100.0"},
      {123456789012345.0, "123456789012345.0"},
      // exponent 15 still prints in fixed notation
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNan, "nan"},
      {-kNan, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(repr_float(c.value), c.text) << c.text;
}

TEST(py_format, percent_g_and_f_match_python) {
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {format_g(0.0001), "0.0001"},
      {format_g(1e-5), "1e-05"},
      {format_g(123456789), "1.23457e+08"},
      {format_g(0.5), "0.5"},
      {format_g(100000.0), "100000"},
      {format_g(1e6), "1e+06"},
      {format_g(-0.0), "-0"},
      {format_g(1234.5, 3), "1.23e+03"},
      {format_g(1.0 / 3.0, 10), "0.3333333333"},
      {format_g(-kNan), "nan"},
      {format_g(-kInf), "-inf"},
      {format_f(2.675, 2), "2.67"},
      {format_f(0.5, 0), "0"},
      {format_f(1.5, 0), "2"},
      {format_f(0.25, 1), "0.2"},
      {format_f(-0.0004, 3), "-0.000"},
      {format_f(kInf, 2), "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(py_round, round_int_is_half_to_even) {
  const struct {
    double value;
    std::int64_t want;
  } cases[] = {
      {2.5, 2}, {3.5, 4}, {-0.5, 0}, {0.5, 0}, {1.5, 2}, {-2.5, -2}, {-1.5, -2},
      {20.5, 20}, {21.5, 22}, {2.4999999999999996, 2}, {0.49999999999999994, 0},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(round_int(c.value), c.want) << c.value;
  EXPECT_THROW((void)round_int(kNan), std::overflow_error);
  EXPECT_THROW((void)round_int(kInf), std::overflow_error);
  EXPECT_THROW((void)round_int(9223372036854775808.0), std::overflow_error);
}

TEST(py_round, round_digits_rounds_the_exact_binary_value) {
  const struct {
    double value;
    int ndigits;
    double want;
  } cases[] = {
      {2.675, 2, 2.67},  // 2.67499999... in binary
      {0.125, 2, 0.12},
      {0.375, 2, 0.38},
      {1234.5, -2, 1200.0},
      {1250.0, -2, 1200.0},
      {1350.0, -2, 1400.0},
      // a fraction beyond the tie must round up, not be rounded twice
      {1250.4, -2, 1300.0},
      {-1250.0, -2, -1200.0},
      {123.456, -1, 120.0},
      {49.9, -2, 0.0},
      {150.0, -2, 200.0},
      {1e300, 2, 1e300},
      {5e-324, 323, 0.0},
      {5e-324, 324, 5e-324},
      {0.0001, 20, 0.0001},
      {1234.5, -400, 0.0},
  };
  // Twice over, the second time from the results kept per thread; the same
  // value with another precision is another result.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      EXPECT_EQ(base::py::round(c.value, c.ndigits), c.want) << c.value << " " << c.ndigits;
    }
  }
  EXPECT_EQ(base::py::round(2.675, 3), 2.675);
  EXPECT_EQ(base::py::round(2.675, 1), 2.7);
  // Python keeps the sign of a value that rounds to zero.
  EXPECT_TRUE(std::signbit(base::py::round(-0.4, 0)));
  EXPECT_TRUE(std::signbit(base::py::round(-49.0, -2)));
  EXPECT_TRUE(std::isnan(base::py::round(kNan, 2)));
  EXPECT_EQ(base::py::round(-kInf, -3), -kInf);
  EXPECT_THROW((void)base::py::round(1.7976931348623157e308, -308), std::overflow_error);
}

TEST(py_parse_int, follows_python_int) {
  const struct {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"  42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"1_000", 1000},
      {"\u3000 5 \u3000", 5},
      {"\u00a0\u20285\u0085\t\n", 5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},  // beyond 64 bits
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"4.0", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"0x10", std::nullopt},
      {"-", std::nullopt},
      {"123456789012345678", 123456789012345678},
      {"-123456789012345678", -123456789012345678},
      {"1234567890123456789", 1234567890123456789},
      // Any Unicode decimal digit, as Python reads it (users type full-width ones).
      {"\uff11\uff12", 12},
      {" \u0664\u0662 ", 42},
      {"\uff11_\uff12", 12},
      {"-\u0663", -3},
      {"1\uff12", 12},
      {"\u0967\u0968", 12},              // Devanagari
      {"\U0001D7CF\U0001D7D0", 12},      // mathematical bold digits
      {"\u00b2", std::nullopt},           // superscript two is no decimal digit
      {"\u2460", std::nullopt},           // circled one neither
      {"\u4e00", std::nullopt},           // nor a Chinese numeral
      {"\u200b5", std::nullopt},       // zero-width space is not whitespace
      {"\ufeff5", std::nullopt},
      {"\x1c" "5", std::nullopt},      // isspace, yet Python's int() refuses it
      {"5\x1f", std::nullopt},
      {"\xff" "5", std::nullopt},      // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int(c.text), c.want) << c.text;
  EXPECT_EQ(parse_int(std::string_view("5\0", 2)), std::nullopt);
}

TEST(py_parse_float, follows_python_float) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1.5", 1.5},
      {"\uff11\uff12.\uff15", 12.5},
      {"\u0661e\u0662", 100.0},
      {"  \uff13  ", 3.0},
      {"\uff11_\uff10.\uff15", 10.5},
      {"\uff11\uff0e5", std::nullopt},  // a full-width full stop is no decimal point
      {" -2.5e3 ", -2500.0},
      {"1_000.000_1", 1000.0001},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.e5", 100000.0},
      {"+.5e-3", 0.0005},
      {"1.5\u3000", 1.5},
      {"5e-324", 5e-324},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"iNfInItY", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"0e99999999999999999999", 0.0},
      {"1e-99999999999999999999999", 0.0},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+_5", std::nullopt},
      {"1_e5", std::nullopt},
      {"1__0.0", std::nullopt},
      {"1._5", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
      {"\x1c" "1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_float(c.text), c.want) << c.text;
  EXPECT_TRUE(std::signbit(*parse_float("-1e-400")));
  EXPECT_TRUE(std::isnan(*parse_float("nan")));
  EXPECT_TRUE(std::isnan(*parse_float(" -NaN ")));
}

TEST(py_str_repr, json_values_print_as_python_objects) {
  const auto nested = ordered_json::parse(R"({"a": 1, "b": [1, 2.5, null, true]})");
  EXPECT_EQ(base::py::str(nested), "{'a': 1, 'b': [1, 2.5, None, True]}");
  EXPECT_EQ(base::py::repr(nested), base::py::str(nested));
  const auto chinese = ordered_json::parse(R"({"标题": ["论文", "it's", "say \"hi\""], "x": {}, "y": []})");
  EXPECT_EQ(base::py::str(chinese), R"({'标题': ['论文', "it's", 'say "hi"'], 'x': {}, 'y': []})");

  const struct {
    ordered_json value;
    const char* str;
    const char* repr;
  } cases[] = {
      {"a", "a", "'a'"},
      {ordered_json::array({"a", "b"}), "['a', 'b']", "['a', 'b']"},
      {nullptr, "None", "None"},
      {true, "True", "True"},
      {false, "False", "False"},
      {-3, "-3", "-3"},
      {18446744073709551615ull, "18446744073709551615", "18446744073709551615"},
      {12.0, "12.0", "12.0"},
      {1e-05, "1e-05", "1e-05"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::py::str(c.value), c.str);
    EXPECT_EQ(base::py::repr(c.value), c.repr);
    EXPECT_EQ(base::py::str(nlohmann::json(c.value)), c.str);
  }
  // The unordered flavour prints its (sorted) member order.
  EXPECT_EQ(base::py::str(nlohmann::json::parse(R"({"b": 1, "a": "x"})")), "{'a': 'x', 'b': 1}");
}

TEST(py_repr_str, quotes_and_escapes_as_python) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"abc", "'abc'"},
      {"it's", R"("it's")"},
      {"say \"hi\"", R"('say "hi"')"},
      {"both ' and \"", R"('both \' and "')"},
      {"中文\t\n\r\\", R"('中文\t\n\r\\')"},
      {"\x01\x7f\u00a0\u3000\ufeff\U000e0001", R"('\x01\x7f\xa0\u3000\ufeff\U000e0001')"},
      {"😀é", "'😀é'"},
      {"\u2028", R"('\u2028')"},
      {"\xe4\xb8", "'\ufffd'"},  // a cut-off character
  };
  for (const auto& c : cases) EXPECT_EQ(base::py::repr_str(c.text), c.want) << c.text;
  EXPECT_EQ(base::py::repr_str(std::string_view("a\0b", 3)), R"('a\x00b')");
}

TEST(py_truthy, follows_python_bool) {
  const struct {
    ordered_json value;
    bool want;
  } cases[] = {
      {nullptr, false},
      {false, false},
      {0, false},
      {0u, false},
      {0.0, false},
      {-0.0, false},
      {"", false},
      {ordered_json::array(), false},
      {ordered_json::object(), false},
      {true, true},
      {-1, true},
      {0.1, true},
      {kNan, true},
      {"0", true},
      {" ", true},
      {ordered_json::array({0}), true},
      {ordered_json::object({{"a", nullptr}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::py::truthy(c.value), c.want) << c.value.dump();
    EXPECT_EQ(base::py::truthy(nlohmann::json(c.value)), c.want) << c.value.dump();
  }
}

}  // namespace
