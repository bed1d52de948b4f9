#include "vornel/spec/health.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "base/regex.hpp"
#include "base/text.hpp"

namespace vornel::spec::health {

namespace {

// The sample count of the decompiler's "n=<digits>" token. The digits may be
// any decimal digits; a count too large to hold is simply large.
std::optional<std::int64_t> sample_count(std::string_view detail) {
  auto m = base::regex::cached(R"(n=(\d+))").search(detail);
  if (!m) return std::nullopt;
  std::int64_t n = 0;
  for (char32_t cp : base::text::to_u32(m->group(1))) {
    int digit = u_charDigitValue(static_cast<UChar32>(cp));
    if (digit < 0) return std::nullopt;
    if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::numeric_limits<std::int64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::vector<std::string> spec_health_warnings(const models::FormatSpec* spec) {
  if (spec == nullptr) return {"模板规范缺失（spec=None），全部按源文档格式交付"};

  const models::FormatRule* body = spec->rule_by_id("rule:tpl.body");
  if (body == nullptr) return {"模板未解析出正文规则：正文将沿用源文档格式（样板可能只含封面/表格）"};

  std::vector<std::string> warnings;
  const std::string detail = body->provenance ? body->provenance->detail : std::string();
  const auto n = sample_count(detail);

  if (base::text::contains(detail, "from=abstract_body")) {
    warnings.emplace_back("正文取值来自摘要样本（模板无独立正文），版式按摘要正文推导");
  }
  if (n && *n == 0) {
    warnings.emplace_back("正文规则无模板样本（取值来自注解或默认值），版式可信度低");
  } else if (n && *n < 3) {
    warnings.push_back("正文规则样本仅 " + std::to_string(*n) + " 条，取值稳定性低");
  }

  // Only an absent key or a null value is missing: 0, false and "" are values.
  std::vector<std::string> missing;
  for (std::string_view key : BODY_KEYS) {
    const auto& expected = body->expected;
    auto it = expected.is_object() ? expected.find(std::string(key)) : expected.end();
    if (!expected.is_object() || it == expected.end() || it->is_null()) missing.emplace_back(key);
  }
  if (!missing.empty()) {
    warnings.push_back("正文规则缺字段：" + base::text::join(missing, "、") + "（该属性沿用源文档）");
  }
  return warnings;
}

}  // namespace vornel::spec::health
