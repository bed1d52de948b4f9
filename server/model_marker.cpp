#include "model_marker.hpp"

#include <algorithm>
#include <cmath>

#include "base/py.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"

namespace model_marker {

namespace {

const base::regex::Regex& marker_re() {
  static const base::regex::Regex re(R"(\[\s*(\d+(?:\.\d+)?)\s*([kKmM]?)\s*\]\s*$)");
  return re;
}

const base::regex::Regex& any_bracket_re() {
  static const base::regex::Regex re(R"(\s*\[[^\]]*\]\s*$)");
  return re;
}

// Python's float() of a text of (possibly non-ASCII) decimal digits.
double read_number(const std::string& digits) {
  auto v = base::py::parse_float(digits);
  return v ? *v : 0.0;
}

}  // namespace

std::pair<std::string, std::optional<std::int64_t>> split_model_marker(std::string_view name) {
  std::string s = base::text::strip(name);
  // The pattern is anchored at the end; search finds the last group that
  // reaches the end of the text.
  auto m = marker_re().search(s);
  if (!m) return {s, std::nullopt};
  std::string base_name = base::text::strip(std::string_view(s).substr(0, m->start()));
  if (base_name.empty()) return {s, std::nullopt};
  double value = read_number(m->group(1));
  std::string unit = base::text::ascii_lower(m->group(2));
  if (unit == "k") value *= 1000.0;
  if (unit == "m") value *= 1000000.0;
  return {base_name, static_cast<std::int64_t>(std::trunc(value))};
}

std::string strip_any_marker(std::string_view name) {
  std::string s = base::text::strip(name);
  return base::text::strip(any_bracket_re().sub("", s, 1));
}

std::pair<std::vector<std::string>, std::map<std::string, std::int64_t>> normalize_models(
    const nlohmann::ordered_json& models) {
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> windows;
  if (!models.is_array()) return {names, windows};
  for (const auto& item : models) {
    std::string text;
    if (base::py::truthy(item)) text = item.is_string() ? item.get<std::string>() : base::py::str(item);
    auto [base_name, window] = split_model_marker(text);
    if (base_name.empty()) continue;
    if (std::find(names.begin(), names.end(), base_name) == names.end()) names.push_back(base_name);
    if (window && *window != 0) {
      auto it = windows.find(base_name);
      if (it == windows.end() || *window > it->second) windows[base_name] = *window;
    }
  }
  return {names, windows};
}

}  // namespace model_marker
