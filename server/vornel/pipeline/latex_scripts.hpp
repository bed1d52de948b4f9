// Turns literal LaTeX script notation pasted into a document ($^{1)}$,
// ^{[1]}, D_n, T_n^off) into real superscript and subscript runs, on the
// compiler's work copy before analysis. Only script notation is converted;
// inline formulas, fractions and every other LaTeX construct are left for
// the equation converter and merely counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::pipeline::latex_scripts {

namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;

// One occurrence of script notation. Offsets count code points: `start` is
// the first character that disappears (a consumed "$", the caret or the
// underscore), `end` is just past the last one.
struct ScriptMatch {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string kind;  // "sup" or "sub"
  std::string content;

  bool operator==(const ScriptMatch&) const = default;
};

// The script notation of one text, in ascending order without overlaps;
// empty when there is none. Braced forms (^{...}, _{...}, with their dollar
// signs) and single-letter bases (D_n, T_n^off, 2^10) are recognised;
// nothing inside an inline formula ($E=mc^{2}$, $x^2$) and nothing in a
// word holding "://" or "@" (URLs, mail addresses) is reported.
[[nodiscard]] std::vector<ScriptMatch> matches(std::string_view text);

// The quick test: whether a text holds anything that looks like script
// notation (a plain search, without the exclusions of matches()).
[[nodiscard]] bool has_script_notation(std::string_view text);

// Normalises the package at `path` in place; statistics in this order:
// "changed", "superscript", "subscript", "changed_parts", "merged_runs",
// "dollar_left", "residual". Processes word/document.xml, every header and
// footer part, footnotes and endnotes; a part that is not well-formed XML is
// left as it is. Runs inside hyperlinks, field codes and results, code
// (fixed-pitch) formatting, and runs holding anything besides their
// properties and one text, are never rewritten. The package is rewritten
// once, only when a run was rewritten, through a unique temporary sibling
// with every other member's record kept. Throws the writer frame's
// FileNotFoundError / BadZipFile for a package that cannot be read and
// base::files::FileError when it cannot be replaced.
[[nodiscard]] OJson normalize_latex_scripts_in_docx(const fs::path& path);

// Copies `src` into `workdir` (created when missing) under its own name and
// normalises the copy: returns the copy and the statistics when something
// changed, else removes the copy and returns `src`. `src` is never written;
// a `src` that already is that copy is refused with std::invalid_argument.
[[nodiscard]] std::pair<fs::path, OJson> normalize_latex_scripts_in_copy(const fs::path& src,
                                                                         const fs::path& workdir);

namespace detail {
// Joins neighbouring direct-child runs of a paragraph that hold only their
// properties and one w:t and carry identical properties; true when any
// merge took place.
bool merge_adjacent_text_runs(Element paragraph);
// Replaces one plain text run by plain and script runs when its text holds
// notation, counting "superscript"/"subscript" in `stats`; the new runs are
// appended to `created`. False when the run was left alone.
bool rewrite_run(Element run, OJson& stats, std::vector<Element>* created = nullptr);
// Whether a run holds nothing but its properties and exactly one w:t.
[[nodiscard]] bool is_plain_text_run(Element run);
// Whether two runs carry identical properties (both none, or the same XML).
[[nodiscard]] bool same_rpr(Element a, Element b);
}  // namespace detail

}  // namespace vornel::pipeline::latex_scripts
