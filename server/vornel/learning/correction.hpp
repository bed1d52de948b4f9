// Correction learning: one correction by a user (this property, at this
// place of my document, must have that value) becomes a confirmed rule of
// the user's own specification file, which outranks every other source.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace vornel::learning::correction {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// The user specification file does not exist: "spec json not found: <path>".
class SpecJsonNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The file is not a specification the rules can be added to, or lies
// outside the data directory's rules folder.
class SpecJsonError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One proposed correction.
struct CorrectionProposal {
  std::string proposal_id;  // "cp_" and 10 hex digits
  OJson rule;               // the rule object as the specification file holds it
  OJson context;            // the caller's selector map
  std::string property;
  OJson expected_value;
  OJson actual_value;  // null when the place or the value was not found
  std::string source_document;
  // "pending", "confirmed" once appended, "already_present" when the file
  // already held a rule of that id (left unchanged).
  std::string status = "pending";

  // The eight fields in order.
  [[nodiscard]] OJson to_dict() const;
};

// Analyses `document` and reads the current value of `property_name` at the
// place `context` names (first paragraph of "semantic_role", else the style
// "style_id", else level "level" of the first numbering definition of
// "abstract_num_id"), and proposes a rule demanding `expected_value` there.
// Writes nothing. Throws what the analyzer throws, and std::invalid_argument
// for a numbering id or level that is no whole number.
[[nodiscard]] CorrectionProposal propose_correction(const fs::path& document, const OJson& context,
                                                    const std::string& property_name, const OJson& expected_value,
                                                    const std::string& domain = "thesis");

// Appends the proposal's rule to the specification file once (atomically,
// under a lock, so concurrent confirmations never lose one another's rule)
// and sets its status; returns the path. The file must lie in the data
// directory's rules folder (SpecJsonError otherwise) and exist
// (SpecJsonNotFoundError). Throws base::json::JsonError for a file that is
// not JSON and SpecJsonError for one that holds no rules list; the file and
// the status are then unchanged.
fs::path confirm_correction(CorrectionProposal& proposal, const fs::path& spec_json_path);

// The rules of the file whose provenance source is "user_confirmed", in
// file order, as stored. Throws for an unreadable or malformed file.
[[nodiscard]] std::vector<OJson> load_user_rules(const fs::path& spec_json_path);

namespace detail {

// "rule:" + text of the first context value ("doc" for none) + "." + prop;
// a context of several entries adds "@" and 8 hex digits of the whole
// selector, so corrections at different places never share an id.
[[nodiscard]] std::string rule_id(const OJson& context, const std::string& prop);
// The rule object for the specification file.
[[nodiscard]] OJson build_rule(const OJson& context, const std::string& prop, const OJson& expected_value,
                               const std::string& source_doc);

}  // namespace detail

}  // namespace vornel::learning::correction
