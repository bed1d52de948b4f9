#include "vornel/tools/fonts.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace vornel::tools::fonts {

namespace {

// Names that are one font under two spellings. 仿宋_GB2312 written in
// Chinese is deliberately not a key: it is its own font, apart from 仿宋.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> EQUIV = {{
    {"simsun", "宋体"},
    {"宋体", "宋体"},
    {"simhei", "黑体"},
    {"黑体", "黑体"},
    {"times new roman", "Times New Roman"},
    {"fangsong_gb2312", "仿宋_GB2312"},
    {"仿宋", "仿宋"},
    {"楷体_gb2312", "楷体_GB2312"},
    {"楷体", "楷体"},
}};

template <class J>
bool normalize_fields(J& expected) {
  if (!expected.is_object()) return false;
  bool changed = false;
  for (std::string_view key : FONT_FIELDS) {
    auto it = expected.find(std::string(key));
    if (it == expected.end() || !it->is_string()) continue;
    const std::string old = it->template get<std::string>();
    if (old.empty()) continue;
    std::string fresh = normalize_font_field(old);
    if (fresh != old) {
      *it = fresh;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

namespace detail {

std::string equivalence(std::string_view name) {
  std::string key = base::text::lower(name);
  for (const auto& [k, cls] : EQUIV) {
    if (k == key) return std::string(cls);
  }
  return key;
}

}  // namespace detail

std::string normalize_font(std::optional<std::string_view> name) {
  std::string raw = base::text::strip(name.value_or(""));
  if (raw.empty()) return raw;
  std::string key = base::text::lower(raw);
  for (const auto& [alias, replacement] : FONT_ALIASES) {
    if (key == alias) return std::string(replacement);
  }
  for (const auto& [alias, replacement] : FONT_ALIASES) {
    if (base::text::starts_with(key, alias)) return std::string(replacement);
  }
  return raw;
}

bool is_monospace_font(std::string_view name) {
  static constexpr std::array<std::string_view, 14> MONOSPACE = {
      "courier new", "courier",     "consolas",  "lucida console", "lucida sans typewriter", "menlo",  "monaco",
      "inconsolata", "fira code",   "cascadia code", "source code pro", "ocr a extended",    "fixedsys", "terminal"};
  const std::string key = base::text::lower(base::text::strip(name));
  if (key.empty()) return false;
  for (const auto& word : base::text::split_ws(key)) {
    if (word == "mono" || word == "monospace" || word == "monospaced") return true;
  }
  return std::find(MONOSPACE.begin(), MONOSPACE.end(), key) != MONOSPACE.end();
}

std::string normalize_font_field(std::optional<std::string_view> value) {
  std::string raw = base::text::strip(value.value_or(""));
  if (raw.empty()) return raw;

  static const base::regex::Regex& separators = base::regex::cached("[;,，；]");
  std::vector<std::string> items;
  for (const auto& piece : separators.split(raw)) {
    std::string item = base::text::strip(piece.value_or(""));
    if (!item.empty()) items.push_back(std::move(item));
  }
  if (items.empty()) return raw;

  // The first name of each class survives under its own (mapped) name.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& item : items) {
    std::string mapped = normalize_font(item);
    if (!seen.insert(detail::equivalence(mapped)).second) continue;
    out.push_back(std::move(mapped));
  }
  return base::text::join(out, ";");
}

bool normalize_font_fields(base::json::OJson& expected) { return normalize_fields(expected); }
bool normalize_font_fields(base::json::Json& expected) { return normalize_fields(expected); }

}  // namespace vornel::tools::fonts
