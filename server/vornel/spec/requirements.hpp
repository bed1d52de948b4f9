// The layout requirements a template states in words, held against the spec
// compiled from it: which categories of requirement have no machine value,
// which mechanisms and objects the spec does not carry, and the one Chinese
// sentence that tells the user so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::requirements {

using base::json::OJson;

// One requirement sentence of a template.
struct RequirementUnit {
  std::int64_t idx = 0;  // paragraph index among the body's w:p, empty ones counted
  std::string text;
  std::string cat;   // a category name, or "其他"
  std::string kind;  // "annotation" (a starred note) or "prose"
};

// The requirement sentences of a template, in document order. Throws when
// the template or its main part cannot be read.
[[nodiscard]] std::vector<RequirementUnit> extract_requirements(const std::filesystem::path& tpl);
// The category of a sentence: the first matching of the thirteen, else "其他".
[[nodiscard]] std::string classify(std::string_view text);
// True when the text is a requirement sentence (6 characters or more, no
// sample label, a requirement word).
[[nodiscard]] bool is_requirement(std::string_view text);
// Every style id of the template's styles part; empty when unreadable.
[[nodiscard]] std::set<std::string> style_ids(const std::filesystem::path& tpl);
// True when the main part holds a TOC or PAGEREF field instruction.
[[nodiscard]] bool has_toc_field(const std::filesystem::path& tpl);

// Category -> [covered, source] for the thirteen categories, in order.
[[nodiscard]] OJson spec_evidence(const models::FormatSpec& spec, const std::filesystem::path& tpl);
// Mechanisms the template's sentences ask for that the structure does not carry.
[[nodiscard]] OJson mechanism_gaps(const std::filesystem::path& tpl, const models::FormatSpec& spec);
// Objects the template holds whose format the structure gives no value for.
[[nodiscard]] OJson structure_gaps(const std::filesystem::path& tpl, const models::FormatSpec& spec);

// The requirements without machine value, largest counts first, at most
// `max_items`.
[[nodiscard]] OJson unparsed_requirements(const std::filesystem::path& tpl, const models::FormatSpec& spec,
                                          std::size_t max_items = 6);
// The warning sentence for such a list; null for an empty list.
[[nodiscard]] OJson warning_text(const OJson& unparsed);

}  // namespace vornel::spec::requirements
