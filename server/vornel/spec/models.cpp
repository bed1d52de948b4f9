#include "vornel/spec/models.hpp"

namespace vornel::spec::models {

std::string_view source_priority_name(SourcePriority p) {
  for (const auto& [member, name] : SOURCE_PRIORITY_NAMES) {
    if (member == p) return name;
  }
  return "inferred";
}

std::optional<SourcePriority> source_priority_from_name(std::string_view name) {
  for (const auto& [member, member_name] : SOURCE_PRIORITY_NAMES) {
    if (member_name == name) return member;
  }
  return std::nullopt;
}

int SpecProvenance::priority() const {
  auto member = source_priority_from_name(source);
  return source_priority_value(member.value_or(SourcePriority::inferred));
}

FormatRule* FormatSpec::rule_by_id(std::string_view rule_id) {
  for (auto& rule : rules) {
    if (rule.rule_id == rule_id) return &rule;
  }
  return nullptr;
}

const FormatRule* FormatSpec::rule_by_id(std::string_view rule_id) const {
  for (const auto& rule : rules) {
    if (rule.rule_id == rule_id) return &rule;
  }
  return nullptr;
}

OJson FormatSpec::to_dict() const {
  OJson out = OJson::object();
  out["schema_version"] = schema_version;
  out["spec_id"] = spec_id;
  out["name"] = name;
  out["domain"] = domain;
  out["source_type"] = source_type;
  out["rule_count"] = rules.size();
  return out;
}

}  // namespace vornel::spec::models
