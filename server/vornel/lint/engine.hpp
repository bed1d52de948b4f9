// The format linter: compares an analysed document with its format
// specification rule by rule and lists every difference as a violation. It
// only reads; the repair planner turns its findings into actions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::lint::engine {

using OJson = base::json::OJson;

// ===================================================================
// Records
// ===================================================================

// Rank of a severity: "info" 1, "warning" 2, "error" 3; 1 for any other text.
[[nodiscard]] int severity_rank(std::string_view severity);

// One finding.
struct Violation {
  std::string violation_id;
  std::string rule_id;
  std::string node_id;  // an IR node id or a place name ("header:<part>:0", "list_level:3:0")
  OJson expected;       // {"property", "value"} for property findings
  OJson actual;
  std::string source;
  std::string severity = "error";
  bool auto_fixable = true;
  std::string risk = "R2";
  std::optional<std::int64_t> page{};
  std::string detail{};

  // {"violation_id", "rule_id", "node_id", "page" (null when absent),
  // "expected", "actual", "source", "severity", "auto_fixable", "risk"};
  // the detail is not part of it.
  [[nodiscard]] OJson to_dict() const;
};

// The findings of one lint run, in the order they were found.
struct LintResult {
  std::vector<Violation> violations{};

  // {"error": n, "warning": n, "info": n}, then any other severity in order
  // of first appearance.
  [[nodiscard]] OJson counts() const;
  // {"total", "counts", "violations"}.
  [[nodiscard]] OJson to_dict() const;
};

// ===================================================================
// Property vocabulary
// ===================================================================

// The nine format fields only runs carry; not judged on a blank paragraph without runs.
inline constexpr std::array<std::string_view, 9> RUN_ONLY_PROPERTIES = {
    "font_east_asia", "font_ascii", "font_size_pt", "bold", "italic", "underline", "color", "small_caps",
    "rpr_extra_xml"};
[[nodiscard]] bool is_run_only_property(std::string_view prop);

// The IR field a rule's property name reads: "first_line_indent_chars" is
// held as "ind_first_line_chars"; every other name as itself.
[[nodiscard]] std::string_view prop_alias(std::string_view prop);

// The set fields of a format record under their own names, in field order;
// an empty map when none is set.
[[nodiscard]] OJson props_to_dict(const ir::models::FormatProperties& fp);
// The value of `prop` (through its alias) in a property map; null when the
// key is missing or holds null.
[[nodiscard]] OJson actual_prop(const OJson& actual, std::string_view prop);
// {"property": prop, "value": value}.
[[nodiscard]] OJson expected_with_prop(std::string_view prop, OJson value);
// A paragraph's actual values in the rule vocabulary: its direct format,
// plus the label-run keys that `expected` names (label_text when a run is
// exactly the label, label_font_* / label_bold / label_italic from the label
// run, label_after_tab from the run after it).
[[nodiscard]] OJson paragraph_actual(const ir::models::ParagraphNode& p, const OJson& expected);

// A paragraph text as template example texts are stored: white space and □
// removed, full-width ：；（），。、 made ASCII, trimmed.
[[nodiscard]] std::string norm_residual(std::string_view text);

// ===================================================================
// Linter
// ===================================================================

// Every difference between `ir` and `spec`: first the two built-in checks
// (template example text left in the document, drawing ids used twice),
// then each rule whose severity ranks at least `severity_floor`, in rule
// order. A rule that cannot be judged (a list level or margin that is no
// whole number, a malformed structure bundle) gives one warning finding
// naming the rule and its error instead of ending the run. Never throws for
// the document's content; reads both arguments only.
[[nodiscard]] LintResult lint_format(const ir::models::DocumentIR& ir, const spec::models::FormatSpec& spec,
                                     std::string_view severity_floor = "info");

// The source of the finding that reports a rule the linter could not judge.
inline constexpr std::string_view RULE_ERROR_SOURCE = "规范规则无法判定";

}  // namespace vornel::lint::engine
