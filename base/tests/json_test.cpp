#include "base/json.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"

namespace {

using base::json::DumpOptions;
using base::json::dumps;
using base::json::JsonError;
using base::json::OJson;

namespace fs = std::filesystem;

// A nested object in insertion order, with Chinese keys, every escape and
// the float forms Python prints differently from nlohmann.
OJson sample() {
  OJson v = OJson::parse(R"({"名称": "论文", "b": [1, 2.5, null, true, 1e16, 12.0, -0.0],
      "a": {}, "c": [], "d": {"x": "eé😀\u0001\u001f\"\\/\b\f\n\r\t", "É": [[]]}})");
  v["b"].push_back(std::numeric_limits<double>::quiet_NaN());
  v["b"].push_back(-std::numeric_limits<double>::infinity());
  return v;
}

DumpOptions opts(int indent, bool ensure_ascii, bool sort_keys, bool compact) {
  DumpOptions o;
  o.indent = indent;
  o.ensure_ascii = ensure_ascii;
  o.sort_keys = sort_keys;
  o.compact = compact;
  return o;
}

// Expected texts are CPython 3.11's json.dumps of the same object.
TEST(json_dumps, matches_python_json_dumps) {
  const struct {
    DumpOptions options;
    const char* want;
  } cases[] = {
      {opts(-1, true, false, false),
       R"({"\u540d\u79f0": "\u8bba\u6587", "b": [1, 2.5, null, true, 1e+16, 12.0, -0.0, NaN, -Infinity], "a": {}, "c": [], "d": {"x": "e\u00e9\ud83d\ude00\u0001\u001f\"\\/\b\f\n\r\t", "\u00c9": [[]]}})"},
      {opts(-1, false, false, false),
       R"({"名称": "论文", "b": [1, 2.5, null, true, 1e+16, 12.0, -0.0, NaN, -Infinity], "a": {}, "c": [], "d": {"x": "eé😀\u0001\u001f\"\\/\b\f\n\r\t", "É": [[]]}})"},
      {opts(-1, true, true, false),
       R"({"a": {}, "b": [1, 2.5, null, true, 1e+16, 12.0, -0.0, NaN, -Infinity], "c": [], "d": {"x": "e\u00e9\ud83d\ude00\u0001\u001f\"\\/\b\f\n\r\t", "\u00c9": [[]]}, "\u540d\u79f0": "\u8bba\u6587"})"},
      {opts(-1, true, false, true),
       R"({"\u540d\u79f0":"\u8bba\u6587","b":[1,2.5,null,true,1e+16,12.0,-0.0,NaN,-Infinity],"a":{},"c":[],"d":{"x":"e\u00e9\ud83d\ude00\u0001\u001f\"\\/\b\f\n\r\t","\u00c9":[[]]}})"},
      {opts(2, false, false, false), R"({
  "名称": "论文",
  "b": [
    1,
    2.5,
    null,
    true,
    1e+16,
    12.0,
    -0.0,
    NaN,
    -Infinity
  ],
  "a": {},
  "c": [],
  "d": {
    "x": "eé😀\u0001\u001f\"\\/\b\f\n\r\t",
    "É": [
      []
    ]
  }
})"},
      {opts(2, true, false, true), R"({
  "\u540d\u79f0":"\u8bba\u6587",
  "b":[
    1,
    2.5,
    null,
    true,
    1e+16,
    12.0,
    -0.0,
    NaN,
    -Infinity
  ],
  "a":{},
  "c":[],
  "d":{
    "x":"e\u00e9\ud83d\ude00\u0001\u001f\"\\/\b\f\n\r\t",
    "\u00c9":[
      []
    ]
  }
})"},
      {opts(0, true, true, false), R"({
"a": {},
"b": [
1,
2.5,
null,
true,
1e+16,
12.0,
-0.0,
NaN,
-Infinity
],
"c": [],
"d": {
"x": "e\u00e9\ud83d\ude00\u0001\u001f\"\\/\b\f\n\r\t",
"\u00c9": [
[]
]
},
"\u540d\u79f0": "\u8bba\u6587"
})"},
  };
  const OJson value = sample();
  for (const auto& c : cases) EXPECT_EQ(dumps(value, c.options), c.want);
}

TEST(json_dumps, scalars_keys_and_odd_texts) {
  const auto ascii = opts(-1, true, false, false);
  const auto raw = opts(-1, false, false, false);
  // sort_keys orders by code point, as Python compares texts.
  EXPECT_EQ(dumps(OJson::parse(R"({"b":1,"中":1,"é":2,"Z":0,"a":{"d":1,"c":2}})"), opts(-1, true, true, false)),
            R"({"Z": 0, "a": {"c": 2, "d": 1}, "b": 1, "\u00e9": 2, "\u4e2d": 1})");
  EXPECT_EQ(dumps(OJson(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(dumps(OJson(-7)), "-7");
  EXPECT_EQ(dumps(OJson(0.1)), "0.1");
  EXPECT_EQ(dumps(OJson(1e-05)), "1e-05");
  EXPECT_EQ(dumps(OJson(std::numeric_limits<double>::infinity())), "Infinity");
  EXPECT_EQ(dumps(OJson("中")), R"("\u4e2d")");
  // ensure_ascii escapes DEL (Python keeps only ' '..'~'); without it DEL stays.
  EXPECT_EQ(dumps(OJson("\x7f"), ascii), R"("\u007f")");
  EXPECT_EQ(dumps(OJson("\x7f"), raw), "\"\x7f\"");
  EXPECT_EQ(dumps(OJson(std::string("a\0b", 3)), raw), R"("a\u0000b")");
  // A text holding invalid UTF-8 never makes invalid JSON.
  EXPECT_EQ(dumps(OJson("a\xff"), ascii), R"("a\ufffd")");
  EXPECT_EQ(dumps(OJson("a\xff"), raw), "\"a\xef\xbf\xbd\"");
  // The unordered flavour writes the same text.
  EXPECT_EQ(dumps(nlohmann::json::parse(R"({"a": [1, 2.0], "b": {}})"), opts(2, true, false, false)),
            "{\n  \"a\": [\n    1,\n    2.0\n  ],\n  \"b\": {}\n}");
}

TEST(json_parse, keeps_order_and_reads_back_dumps) {
  const OJson v = base::json::parse(R"({"b": 1, "a": 2, "b": 3})");
  // Python keeps the first position and the last value of a repeated key.
  EXPECT_EQ(dumps(v), R"({"b": 3, "a": 2})");
  OJson round = sample();
  // JSON has no NaN or Infinity: drop them before reading back.
  round["b"].erase(round["b"].size() - 1);
  round["b"].erase(round["b"].size() - 1);
  EXPECT_EQ(base::json::parse(dumps(round)), round);
  EXPECT_EQ(base::json::parse(dumps(round, opts(2, false, false, false))), round);
}

TEST(json_parse, byte_order_mark_is_refused_unless_allowed) {
  const std::string with_bom = "\xEF\xBB\xBF{\"a\": 1}";
  EXPECT_THROW((void)base::json::parse(with_bom), JsonError);
  EXPECT_EQ(base::json::try_parse(with_bom), std::nullopt);
  EXPECT_EQ(base::json::parse(with_bom, true), OJson::parse(R"({"a": 1})"));
  EXPECT_EQ(base::json::try_parse(with_bom, true), OJson::parse(R"({"a": 1})"));
  // Only a mark at the very start is one; a broken mark is bad JSON either way.
  EXPECT_THROW((void)base::json::parse(" \xEF\xBB\xBF{}", true), JsonError);
  EXPECT_THROW((void)base::json::parse("\xEF\xBB{}", true), JsonError);
}

TEST(json_parse, bad_text_gives_json_error_with_parser_message) {
  for (const char* bad : {"", "{", "{\"a\": 1,}", "[1] [2]", "NaN", "{'a': 1}", "\"\xff\"", "// c\n{}"}) {
    try {
      (void)base::json::parse(bad);
      ADD_FAILURE() << "accepted: " << bad;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[json.exception.parse_error", 0), 0u) << e.what();
    }
    EXPECT_EQ(base::json::try_parse(bad), std::nullopt);
  }
}

TEST(json_parse, deep_nesting_is_refused_without_crashing) {
  EXPECT_THROW((void)base::json::parse(std::string(1'000'000, '[')), JsonError);
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_THROW((void)base::json::parse(deep), JsonError);
  const std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_NO_THROW((void)base::json::parse(ok));
}

TEST(json_file, save_writes_python_text_and_load_reads_it_back) {
  base::files::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  const OJson value = OJson::parse(R"({"名称": "论文", "n": [1, 12.0], "e": {}})");
  base::json::save_file(path, value);
  // Non-ASCII written as itself, two-space indent, no final line break.
  EXPECT_EQ(base::files::read_file(path), "{\n  \"名称\": \"论文\",\n  \"n\": [\n    1,\n    12.0\n  ],\n  \"e\": {}\n}");
  EXPECT_EQ(base::json::load_file(path), value);
  EXPECT_EQ(dumps(base::json::load_file(path)), R"({"\u540d\u79f0": "\u8bba\u6587", "n": [1, 12.0], "e": {}})");
}

TEST(json_file, load_refuses_bom_missing_bad_and_oversized_files) {
  base::files::TempDir dir;
  const fs::path bom = dir.path() / "bom.json";
  std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBF[1]";
  EXPECT_THROW((void)base::json::load_file(bom), JsonError);
  EXPECT_EQ(base::json::load_file(bom, true), OJson::parse("[1]"));

  EXPECT_THROW((void)base::json::load_file(dir.path() / "missing.json"), JsonError);

  const fs::path bad = dir.path() / "bad.json";
  std::ofstream(bad, std::ios::binary) << "{\"a\": }";
  try {
    (void)base::json::load_file(bad);
    ADD_FAILURE() << "bad JSON accepted";
  } catch (const JsonError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(bad.string(), 0), 0u) << e.what();
  }

  // A sparse file just over the cap is refused before it is read.
  const fs::path big = dir.path() / "big.json";
  std::ofstream(big, std::ios::binary) << "[";
  fs::resize_file(big, (64ull << 20) + 1);
  EXPECT_THROW((void)base::json::load_file(big), JsonError);
}

}  // namespace
