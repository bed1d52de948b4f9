#include "vornel/suggest/proposals.hpp"

#include <map>
#include <system_error>
#include <utility>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"
#include "host/artifacts.hpp"

namespace vornel::suggest::proposals {

namespace models = spec::models;

namespace {

// Override files are a user's handful of rules; anything larger is not ours.
constexpr std::uint64_t MAX_OVERRIDES_BYTES = 16u << 20;

void note(std::vector<std::string>* problems, std::string text) {
  if (problems) problems->push_back(std::move(text));
}

// A text field of an override: the default when the value is false in the
// JSON sense, the text itself when it is one; empty for any other value.
std::optional<std::string> text_field(const OJson& entry, const char* key, std::string_view fallback) {
  auto it = entry.find(key);
  if (it == entry.end() || !base::py::truthy(*it)) return std::string(fallback);
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A mapping field: an empty mapping when false in the JSON sense.
std::optional<OJson> mapping_field(const OJson& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !base::py::truthy(*it)) return OJson::object();
  if (!it->is_object()) return std::nullopt;
  return *it;
}

}  // namespace

const fs::path& RULES_DIR() {
  static const fs::path dir = host::artifacts::DATA_DIR() / "rules";
  return dir;
}

std::vector<OJson> load_overrides(std::string_view spec_id) { return detail::load_overrides_in(RULES_DIR(), spec_id); }

models::FormatSpec* merge_spec_overrides(models::FormatSpec* spec, std::vector<std::string>* problems) {
  return detail::merge_spec_overrides_in(RULES_DIR(), spec, problems);
}

namespace detail {

std::optional<fs::path> rules_file(const fs::path& rules_dir, std::string_view spec_id) {
  // Slashes would lead out of the folder; ids that differ only in them share
  // one file, as they always have.
  std::string safe;
  for (char c : spec_id) {
    if (c == '\0') return std::nullopt;
    if (c != '/' && c != '\\') safe.push_back(c);
  }
  safe = base::text::strip(safe);
  if (safe.empty()) return std::nullopt;
  return rules_dir / (safe + "_overrides.json");
}

std::vector<OJson> load_overrides_in(const fs::path& rules_dir, std::string_view spec_id,
                                     std::vector<std::string>* problems) {
  std::vector<OJson> out;
  try {
    auto path = rules_file(rules_dir, spec_id);
    if (!path) return out;
    std::error_code ec;
    if (!fs::exists(*path, ec)) return out;
    const OJson data = base::json::parse(base::files::read_file(*path, MAX_OVERRIDES_BYTES));
    if (!data.is_array()) {
      note(problems, "user overrides file is not a list: " + path->string());
      return out;
    }
    for (const OJson& entry : data) {
      if (!entry.is_object()) continue;
      auto id = entry.find("rule_id");
      if (id == entry.end() || !base::py::truthy(*id)) continue;
      out.push_back(entry);
    }
  } catch (const std::exception& e) {
    note(problems, std::string("user overrides not read: ") + e.what());
    out.clear();
  }
  return out;
}

std::optional<models::FormatRule> rule_from_override(const OJson& entry) {
  auto id = entry.find("rule_id");
  if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
  auto selector = mapping_field(entry, "selector");
  auto expected = mapping_field(entry, "expected");
  auto severity = text_field(entry, "severity", "error");
  auto fix_strategy = text_field(entry, "fix_strategy", "direct");
  auto risk_ceiling = text_field(entry, "risk_ceiling", "R2");
  if (!selector || !expected || !severity || !fix_strategy || !risk_ceiling) return std::nullopt;
  models::FormatRule rule;
  rule.rule_id = id->get<std::string>();
  rule.selector = std::move(*selector);
  rule.expected = std::move(*expected);
  rule.severity = std::move(*severity);
  auto auto_fix = entry.find("auto_fix");
  rule.auto_fix = auto_fix == entry.end() || base::py::truthy(*auto_fix);
  rule.fix_strategy = std::move(*fix_strategy);
  rule.risk_ceiling = std::move(*risk_ceiling);
  return rule;
}

models::FormatSpec* merge_spec_overrides_in(const fs::path& rules_dir, models::FormatSpec* spec,
                                            std::vector<std::string>* problems) {
  if (spec == nullptr || spec->spec_id.empty()) return nullptr;
  try {
    const std::vector<OJson> overrides = load_overrides_in(rules_dir, spec->spec_id, problems);
    if (overrides.empty()) return nullptr;

    // Where two compiled rules share an id, the later one is replaced.
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < spec->rules.size(); ++i) position[spec->rules[i].rule_id] = i;

    bool placed = false;
    for (const OJson& entry : overrides) {
      auto rule = rule_from_override(entry);
      if (!rule) {
        note(problems, "user override skipped, not a rule: " + base::json::dumps(entry, {.ensure_ascii = false}));
        continue;
      }
      auto it = position.find(rule->rule_id);
      if (it != position.end()) {
        spec->rules[it->second] = std::move(*rule);
      } else {
        position[rule->rule_id] = spec->rules.size();
        spec->rules.push_back(std::move(*rule));
      }
      placed = true;
    }
    return placed ? spec : nullptr;
  } catch (const std::exception& e) {
    note(problems, std::string("user overrides merge failed: ") + e.what());
    return nullptr;
  }
}

}  // namespace detail

}  // namespace vornel::suggest::proposals
