// Numbering marks of author and affiliation lines ("张三1),2)", "（1）某学院"):
// the text map of a paragraph's plain runs, run splitting at a text offset,
// the conservative mark finder, and the action that sets the marks
// superscript, with its check and the template-side evidence test.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::actions::new_actions {

namespace fs = std::filesystem;

// The roles treated when a parameter record names none.
inline constexpr std::array<std::string_view, 4> FRONT_MARK_ROLES = {"authors", "authors_en", "affiliation",
                                                                     "affiliation_en"};

struct TextMapEntry {
  base::xml::Element run;
  std::size_t start = 0;  // code points into the full text
  std::size_t end = 0;
};
struct TextMap {
  std::string text;
  std::vector<TextMapEntry> mapping;
};

// The texts of every w:t inside the run, as stored.
[[nodiscard]] std::string run_text_of(base::xml::Element run);
// The paragraph's own w:r children (none inside equations or objects).
[[nodiscard]] std::vector<base::xml::Element> dict_runs(base::xml::Element p);
// The joined text of the paragraph's text-only direct runs and each run's range.
[[nodiscard]] TextMap paragraph_text_map(base::xml::Element p);
// Splits the run holding `pos` strictly inside its range into two runs with
// the same properties; false when `pos` lies on a boundary or outside.
bool split_run_at(base::xml::Element p, std::size_t pos);

// Opening minus closing parentheses, half- and full-width.
[[nodiscard]] long long paren_depth(std::string_view s);
// The accepted mark spans (code points, end exclusive) of a text, at most 4:
// outside brackets, not after a digit, at most 10 characters.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> accepted_mark_spans(std::string_view text);
// One (covering runs, mark text) per accepted mark of the paragraph.
[[nodiscard]] std::vector<std::pair<std::vector<base::xml::Element>, std::string>> front_mark_groups(
    base::xml::Element p);

// Writes w:vertAlign `value` on the run; true when the run changed.
bool set_vert_align(base::xml::Element run, std::string_view value = "superscript");

// Sets the marks of the paragraphs of params "roles" (default
// FRONT_MARK_ROLES) superscript, splitting runs at their bounds. Returns
// {"changed", "roles", "marks_seen", "marks_marked", "runs_split",
// "paragraphs_touched"}; writes the package only when a run was marked.
// Throws for a package that cannot be read or written.
[[nodiscard]] base::json::OJson superscript_front_marks(const fs::path& path, const base::json::OJson& params);
// True when every run of every mark of those roles is directly superscript;
// false on any error.
[[nodiscard]] bool verify_superscript_front_marks(const fs::path& path, const base::json::OJson& params);
// The roles whose marks the template itself sets directly superscript (an
// author or affiliation pair counts for both of its languages); empty for a
// missing or unreadable template.
[[nodiscard]] std::vector<std::string> front_mark_roles_in_document(
    const fs::path& path,
    const std::vector<std::string>& roles = {FRONT_MARK_ROLES.begin(), FRONT_MARK_ROLES.end()});

}  // namespace vornel::actions::new_actions
