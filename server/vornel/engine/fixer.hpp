// The fixer: after the writer has executed a fix plan and written the
// package, every step is checked against the written OOXML by the verifier
// registered for its action, and the findings come back as FixerDiagnostic
// records. The fixer never writes the package and never stops at a finding.
// Checks by family: headers and footers (fixer_headers.cpp), styles,
// sections, spacing and lists (fixer_styles.cpp), tables and the red header
// (fixer_tables.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::engine::fixer {

namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;

// ===================================================================
// Findings
// ===================================================================

// Severities. "unverified" marks a step whose action has no check that can
// tell success from failure: it is neither a pass nor a failure, and no
// caller may count it as verified.
inline constexpr std::string_view ERROR = "error";
inline constexpr std::string_view WARNING = "warning";
inline constexpr std::string_view INFO = "info";
inline constexpr std::string_view UNVERIFIED = "unverified";
// The code of the finding an action without a real check reports.
inline constexpr std::string_view NOT_VERIFIED = "NOT_VERIFIED";

// One finding about one plan step (`action_index` -1: about no step).
struct FixerDiagnostic {
  std::string code;
  std::int64_t action_index = 0;
  std::string severity;
  std::string detail;
  std::optional<OJson> expected;
  std::optional<OJson> actual;
  std::string suggestion;

  // "[<severity>] #<index> <code>: <detail>".
  [[nodiscard]] std::string text() const;
  // The seven fields in order; absent expected/actual as null.
  [[nodiscard]] OJson to_dict() const;
};

// What a step's findings say about it.
enum class StepOutcome {
  verified,    // no finding at all
  failed,      // an "error" finding: the step did not take effect
  unverified,  // no error, but its action could not be checked
  noted,       // only warnings or notices
};
// The outcome of one step's findings; an error wins over everything else.
[[nodiscard]] StepOutcome step_outcome(const std::vector<FixerDiagnostic>& findings);
// True only for a step that was checked and passed (warnings and notices
// allowed); an unverified step never passes.
[[nodiscard]] bool step_passed(const std::vector<FixerDiagnostic>& findings);

// ===================================================================
// Part reader and verifiers
// ===================================================================

// Reads and parses parts of one package, each at most once per reader;
// every verifier of one diagnose call shares the parsed trees (read only).
class PartReader {
 public:
  explicit PartReader(fs::path path);
  // The root of the named part. Throws std::runtime_error "There is no item
  // named '<name>' in the archive" for a missing member, base::zip::ZipError
  // for a package that cannot be read and base::xml::ParseError for a part
  // that is not XML; nothing is cached then.
  Element operator()(std::string_view name);
  // How many parts were read from the archive so far.
  [[nodiscard]] int reads() const { return reads_; }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::map<std::string, base::xml::Document, std::less<>> cache_;
  int reads_ = 0;
};

// verifier(target_path, params, get_xml, idx): the step's findings, empty
// when its effect is present; every finding carries `idx`. May throw.
using Verifier =
    std::function<std::vector<FixerDiagnostic>(const fs::path&, const OJson&, PartReader&, std::int64_t)>;

// The registered actions, in registration order.
inline constexpr std::array<std::string_view, 43> VERIFIER_NAMES = {
    "set_sectpr_type",         "set_header_font",         "set_page_number_type",
    "add_footer_reference",    "clear_section_headers",   "clear_section_footers",
    "format_headers",          "format_footers",          "set_toc_entry_styles",
    "ensure_toc_tabs",         "format_paragraph",        "strip_style_numbering",
    "convert_ole_to_image",    "clean_heading_text",      "normalize_image_paragraphs",
    "add_page_number",         "set_body_font_ascii",     "set_style",
    "remove_extra_sectpr",     "set_header_text",         "create_section_headers",
    "insert_section_break",    "insert_red_header",       "set_code_block_style",
    "insert_toc",              "set_paragraph_spacing",   "normalize_list_numbering",
    "set_page_margins",        "set_tbl_col_widths",      "set_tbl_cell_valign",
    "split_merged_cells",      "normalize_tbl_grid",      "set_tbl_header_repeat",
    "set_tr_cant_split",       "set_tbl_font",            "set_tbl_body_font",
    "set_tbl_header_font",     "set_tbl_borders",         "normalize_cjk_spacing",
    "set_images_inline",       "set_paragraph_alignment", "extract_textbox_captions",
    "protect_image_para"};

// Action name -> verifier, in VERIFIER_NAMES order.
using VerifierTable = std::vector<std::pair<std::string, Verifier>>;
// The fixer's table, built once (thread-safe) and read-only afterwards.
[[nodiscard]] const VerifierTable& verifiers();
// The verifier of an action; null when none is registered.
[[nodiscard]] const Verifier* find_verifier(std::string_view action);

// ===================================================================
// Diagnosis
// ===================================================================

// The findings of every step of an executed plan (a list of {"action",
// "params"} records) against the package at `target_path`, in plan order.
// An action without verifier gives "UNKNOWN_ACTION" (warning), a verifier
// that throws "VERIFY_ERROR" (error). Throws std::invalid_argument for a
// plan that is no list or an entry that is no record.
[[nodiscard]] std::vector<FixerDiagnostic> diagnose(const OJson& fix_plan, const fs::path& target_path);

// {"total", "passed", "by_code", "by_severity"}: "passed" only when there is
// no finding at all; "by_severity" always has error, warning and info first,
// other severities (such as "unverified") after them.
[[nodiscard]] OJson summary(const std::vector<FixerDiagnostic>& diagnostics);

// The texts of every w:t in the element's subtree (itself included), joined.
[[nodiscard]] std::string read_text(Element element);

// ===================================================================
// Shared by the check families (fixer_*.cpp)
// ===================================================================
namespace detail {

using Findings = std::vector<FixerDiagnostic>;

// A finding with the given fields; expected/actual absent.
[[nodiscard]] FixerDiagnostic finding(std::string_view code, std::int64_t idx, std::string_view severity,
                                      std::string detail, std::string suggestion = "");
// A value as the texts show it: Python's str() (True, None, 12, 1.5).
[[nodiscard]] std::string shown(const OJson& value);
[[nodiscard]] std::string shown(const std::optional<std::string>& value);
// The sections of word/document.xml as the whole engine counts them: the
// w:sectPr of each body paragraph, then the body's own.
[[nodiscard]] std::vector<Element> sections(Element document_root);
// A parameter that is present and truthy.
[[nodiscard]] const OJson* set_param(const OJson& params, std::string_view key);
// A parameter that is present and not null.
[[nodiscard]] const OJson* given_param(const OJson& params, std::string_view key);

// The value of a key, null when the key is missing.
[[nodiscard]] OJson value_of(const OJson& params, std::string_view key);
// A key a check cannot do without; throws std::invalid_argument "'<key>'"
// when it is missing.
[[nodiscard]] const OJson& required(const OJson& params, std::string_view key);
// Fills the table's slot of that action.
void put(VerifierTable& table, std::string_view action, Verifier verifier);

void register_header_verifiers(VerifierTable& table);
void register_style_verifiers(VerifierTable& table);
void register_table_verifiers(VerifierTable& table);

}  // namespace detail

}  // namespace vornel::engine::fixer
