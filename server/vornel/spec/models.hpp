// The format specification every formatting road works towards: a versioned,
// auditable list of rules, each naming where it applies (selector), what it
// expects there, how serious a deviation is, how far a repair may go and
// where the rule came from. Records only: no I/O, no state.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::spec::models {

using base::json::OJson;

// Stamped on every new FormatSpec: the document IR's schema version.
inline constexpr std::string_view IR_SCHEMA_VERSION = ir::models::IR_SCHEMA_VERSION;

// How authoritative a rule's source is when rules of several sources are
// weighed; higher wins. Read the number through source_priority_value.
enum class SourcePriority {
  user_confirmed = 5,
  written_standard = 4,
  template_ooxml = 3,
  sample_paragraph = 2,
  inferred = 1,
};

// The members in declaration order with their names.
inline constexpr std::array<std::pair<SourcePriority, std::string_view>, 5> SOURCE_PRIORITY_NAMES = {{
    {SourcePriority::user_confirmed, "user_confirmed"},
    {SourcePriority::written_standard, "written_standard"},
    {SourcePriority::template_ooxml, "template_ooxml"},
    {SourcePriority::sample_paragraph, "sample_paragraph"},
    {SourcePriority::inferred, "inferred"},
}};

// The member's number (user_confirmed 5 ... inferred 1).
[[nodiscard]] constexpr int source_priority_value(SourcePriority p) { return static_cast<int>(p); }
// The member's name.
[[nodiscard]] std::string_view source_priority_name(SourcePriority p);
// The member named exactly `name` (case-sensitive); empty when none is.
[[nodiscard]] std::optional<SourcePriority> source_priority_from_name(std::string_view name);

// The evidence for one rule's source.
struct SpecProvenance {
  std::string source{};  // a SourcePriority member name, e.g. "template_ooxml"
  std::string detail{};  // producer's free text (the decompiler writes tokens such as "n=5")
  std::optional<std::string> artifact_id{};

  // The value of the member named by `source`; 1 (inferred) for any other
  // text, the empty one included.
  [[nodiscard]] int priority() const;
};

// One formatting rule.
struct FormatRule {
  std::string rule_id{};
  OJson selector = OJson::object();  // where it applies (semantic_role, scope, cover_anchor, ...)
  OJson expected = OJson::object();  // property name -> expected value
  std::string severity = "error";
  bool auto_fix = true;
  std::string fix_strategy = "direct";
  std::string risk_ceiling = "R2";
  std::optional<SpecProvenance> provenance{};
  double confidence = 1.0;
};

// A property a repair must keep (a content hash, a structural reference).
struct Invariant {
  std::string name{};
  std::string kind = "content";
  std::string detail{};
};

struct RenderingPolicy {
  std::string renderer = "word_preferred";
  std::vector<std::string> profiles{};
};

struct DeliveryPolicy {
  bool odd_page_chapters = false;
  bool blank_page_between_chapters = false;
  bool front_matter_roman = false;
  bool keep_header_footer = true;
  std::string max_auto_risk = "R2";
};

// A versioned, auditable format specification. The spec owns its rules,
// policies, provenance and structure; later stages change them in place.
struct FormatSpec {
  std::string spec_id{};
  std::string name{};
  std::string domain{};       // document family, e.g. "thesis"
  std::string source_type{};  // "built_in_spec", "specification_docx" or "uploaded_template_docx"
  std::string schema_version = std::string(IR_SCHEMA_VERSION);
  std::optional<std::string> source_artifact_id{};
  std::vector<FormatRule> rules{};               // producer order; consumers keep it
  std::vector<std::string> example_residuals{};  // the template's sample wording
  std::vector<Invariant> invariants{};
  RenderingPolicy rendering_policy{};
  DeliveryPolicy delivery_policy{};
  std::vector<SpecProvenance> provenance{};
  OJson structure = OJson::object();  // template structure and later stages' entries

  // The first rule carrying exactly `rule_id`; null when none does.
  [[nodiscard]] FormatRule* rule_by_id(std::string_view rule_id);
  [[nodiscard]] const FormatRule* rule_by_id(std::string_view rule_id) const;

  // Summary (not a serialisation): schema_version, spec_id, name, domain,
  // source_type and rule_count, in this order.
  [[nodiscard]] OJson to_dict() const;
};

}  // namespace vornel::spec::models
