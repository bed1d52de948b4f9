#include "vornel/spec/describe.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/py.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/spec/packs.hpp"
#include "vornel/suggest/proposals.hpp"

namespace vornel::spec::describe {

namespace {

constexpr std::string_view WITHDRAWN = "内置模板已下架，请上传自己的模板文件（或选择「我的模板」）查看规则。";
constexpr std::string_view USER_PREFIX = "user:";

template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A value as the user reads it: texts as they are, everything else as
// Python prints it (True, 12.0, 1e+16).
std::string text_of(const OJson& v) { return v.is_string() ? v.get<std::string>() : base::py::str(v); }

// The value as a number in short general form ("12", "10.5", "1e-05");
// empty when it is no number.
std::optional<double> as_real(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return base::py::parse_float(v.get<std::string>());
  return std::nullopt;
}

// The value as a whole number, a fraction cut toward zero; a text must be a
// whole number itself.
std::optional<std::int64_t> as_whole(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) return base::py::parse_int(v.get<std::string>());
  return std::nullopt;
}

std::optional<std::string> general(const OJson& v) {
  auto d = as_real(v);
  if (!d) return std::nullopt;
  return base::py::format_g(*d);
}

// Twips as whole points, rounded toward negative infinity (-30 gives -2).
std::optional<std::string> points(const OJson& v) {
  auto t = as_whole(v);
  if (!t) return std::nullopt;
  std::int64_t q = *t / 20;
  if (*t % 20 != 0 && *t < 0) --q;
  return std::to_string(q);
}

// The phrase of one property; empty when the value cannot be read for it.
std::optional<std::string> phrase(std::string_view key, const OJson& v) {
  auto wrap = [](const char* before, std::optional<std::string> mid, const char* after) -> std::optional<std::string> {
    if (!mid) return std::nullopt;
    return before + *mid + after;
  };
  if (key == "font_east_asia") return "中文字体 " + text_of(v);
  if (key == "font_ascii") return "西文字体 " + text_of(v);
  if (key == "font_size_pt") return wrap("字号 ", general(v), " 磅");
  if (key == "bold") return base::py::truthy(v) ? "加粗" : "不加粗";
  if (key == "italic") return base::py::truthy(v) ? "斜体" : "不斜体";
  if (key == "first_line_chars") {
    // Rules carry Word's firstLineChars as written, in hundredths of a
    // character (200 is two characters); the user reads characters.
    auto d = as_real(v);
    if (!d) return std::nullopt;
    return "首行缩进 " + base::py::format_g(*d / 100.0) + " 字符";
  }
  if (key == "first_line_twips") return wrap("首行缩进 ", points(v), " 磅");
  if (key == "left_twips") return wrap("左缩进 ", points(v), " 磅");
  if (key == "jc") {
    if (v.is_string()) {
      if (auto word = lookup(JC_CN, v.get<std::string>())) return std::string(*word);
    }
    return "对齐 " + text_of(v);
  }
  if (key == "line_twips") return "行距 " + text_of(v) + " twips";
  if (key == "before_twips") return wrap("段前 ", points(v), " 磅");
  if (key == "after_twips") return wrap("段后 ", points(v), " 磅");
  if (key == "outline_lvl") return "大纲层级 " + text_of(v);
  if (key == "p_style") return "段落样式 " + text_of(v);
  if (key == "vert_align") return "上下标 " + text_of(v);
  if (key == "line_rule") return "行距规则 " + text_of(v);
  return std::nullopt;
}

OJson error_object(std::string message) {
  OJson out = OJson::object();
  out["error"] = std::move(message);
  return out;
}

}  // namespace

std::string describe_expected(const OJson& expected) {
  std::vector<std::string> phrases;
  if (!expected.is_object()) return {};
  for (std::string_view key : PROP_ORDER) {
    auto it = expected.find(std::string(key));
    if (it == expected.end() || it->is_null()) continue;
    auto p = phrase(key, *it);
    phrases.push_back(p ? *p : std::string(key) + " " + text_of(*it));
  }
  for (const auto& [key, value] : expected.items()) {
    if (value.is_null()) continue;
    if (std::find(PROP_ORDER.begin(), PROP_ORDER.end(), key) != PROP_ORDER.end()) continue;
    phrases.push_back(key + " " + text_of(value));
  }
  return base::text::join(phrases, "、");
}

OJson describe_spec_rules(const models::FormatSpec& spec) {
  OJson out = OJson::array();
  for (const auto& rule : spec.rules) {
    std::string human = describe_expected(rule.expected);
    OJson item = OJson::object();
    item["rule_id"] = rule.rule_id;
    item["human_role"] = detail::role_human(rule);
    item["human"] = human.empty() ? std::string("（无格式属性）") : human;
    item["expected"] = rule.expected;
    std::string source;
    if (rule.provenance) {
      auto label = lookup(SOURCE_CN, rule.provenance->source);
      source = label ? std::string(*label) : rule.provenance->source;
    }
    item["provenance_source"] = source;
    out.push_back(std::move(item));
  }
  return out;
}

OJson describe_pack_rules(std::string_view pack_id) {
  // Built-in packs are not shown to users any more; only their own
  // templates are described.
  if (!base::text::starts_with(pack_id, USER_PREFIX)) return error_object(std::string(WITHDRAWN));
  try {
    auto file = packs::find_user_pack_file(pack_id);
    if (!file) return error_object("用户模板不存在: " + std::string(pack_id));
    return detail::describe_template(pack_id, *file, {}, suggest::proposals::RULES_DIR());
  } catch (const std::exception& e) {
    return error_object(detail::error_kind(e) + ": " + e.what());
  }
}

namespace detail {

std::string role_human(const models::FormatRule& rule) {
  const OJson& selector = rule.selector;
  if (!selector.is_object()) return "整篇";
  auto role = selector.find("semantic_role");
  if (role == selector.end() || !base::py::truthy(*role)) return "整篇";
  std::string name = text_of(*role);
  if (role->is_string()) {
    if (auto cn = lookup(ROLE_CN, role->get<std::string>())) name = std::string(*cn);
  }
  auto title = selector.find("title_key");
  if (title != selector.end() && base::py::truthy(*title)) name += "（" + text_of(*title) + "）";
  return name;
}

OJson describe_template(std::string_view pack_id, const std::filesystem::path& template_file,
                        const compilers::CompileOptions& options, const std::filesystem::path& rules_dir) {
  try {
    const auto result =
        compilers::compile_format_spec("uploaded_template_docx", template_file.string(), "thesis", options);
    if (!result.spec) return error_object("SpecNotFoundError: no spec compiled from " + template_file.string());
    const auto overrides = suggest::proposals::detail::load_overrides_in(rules_dir, result.spec->spec_id);
    OJson out = OJson::object();
    out["pack_id"] = std::string(pack_id);
    out["spec_id"] = result.spec->spec_id;
    out["rules"] = describe_spec_rules(*result.spec);
    out["user_overrides_count"] = static_cast<std::int64_t>(overrides.size());
    return out;
  } catch (const std::exception& e) {
    return error_object(error_kind(e) + ": " + e.what());
  }
}

std::string error_kind(const std::exception& error) {
  const std::exception* e = &error;
  if (dynamic_cast<const compilers::SpecSourceConflictError*>(e)) return "SpecSourceConflictError";
  if (dynamic_cast<const compilers::UnknownSourceTypeError*>(e)) return "UnknownSourceTypeError";
  if (dynamic_cast<const compilers::SpecNotFoundError*>(e)) return "SpecNotFoundError";
  if (dynamic_cast<const compilers::PackFormatError*>(e)) return "PackFormatError";
  if (dynamic_cast<const compilers::ServiceUnavailableError*>(e)) return "ServiceUnavailableError";
  if (dynamic_cast<const packs::PackNotFoundError*>(e)) return "PackNotFoundError";
  if (dynamic_cast<const base::zip::NotAZipError*>(e)) return "NotAZipError";
  if (dynamic_cast<const base::zip::CorruptMemberError*>(e)) return "CorruptMemberError";
  if (dynamic_cast<const base::zip::LimitError*>(e)) return "LimitError";
  if (dynamic_cast<const base::zip::ZipError*>(e)) return "ZipError";
  if (dynamic_cast<const base::xml::ParseError*>(e)) return "ParseError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(e)) return "FileSystemError";
  if (dynamic_cast<const std::invalid_argument*>(e)) return "ValueError";
  return "Error";
}

}  // namespace detail

}  // namespace vornel::spec::describe
