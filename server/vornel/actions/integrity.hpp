// The checks around each operation the assistant applies: a signature of the
// package's parts before and after (so "changed" means real bytes changed),
// parameter validation for the header, footer and section actions, the guard
// of destructive actions and the semantic post-checks. Every check returns
// Chinese problem texts; an empty list means it passed. Sections are counted
// as the whole engine counts them: paragraph-level marks, then the body's own,
// nothing inside w:sectPrChange.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vornel::actions::integrity {

using OJson = base::json::OJson;

// The WordprocessingML and relationships namespaces in {uri} form.
extern const std::string W;
extern const std::string R;

using Reference = std::pair<std::optional<std::string>, std::optional<std::string>>;  // (w:type, r:id)

struct SectionSummary {
  std::optional<std::string> type;  // "nextPage" when the section has no w:type
  std::vector<Reference> headers;
  std::vector<Reference> footers;
  bool has_pgMar = false;
  bool has_pgSz = false;
  bool has_pgNumType = false;
  bool titlePg = false;
  bool operator==(const SectionSummary&) const = default;
};

struct Snapshot {
  std::string raw;                           // the file's bytes: the rollback copy
  std::map<std::string, std::string> parts;  // signed part -> SHA-256 hex
  std::vector<SectionSummary> sects;
  std::map<std::string, std::string> header_texts;
  std::map<std::string, std::string> footer_texts;
  std::int64_t header_parts = 0;
  std::int64_t footer_parts = 0;
  // False when the package failed to open, a member failed to read, or two
  // members share a name (Word and this engine might read different ones).
  bool xml_ok = true;
  // word/document.xml was present and parsed.
  bool document_ok = false;
};

struct PartDiff {
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

// The snapshot of the .docx at path; throws base::files::FileError when the
// file cannot be read. Damage inside the package is recorded, never thrown.
[[nodiscard]] Snapshot snapshot(const std::filesystem::path& path);
// Parts whose signature changed, appeared or disappeared, each sorted.
[[nodiscard]] PartDiff diff_parts(const Snapshot& before, const Snapshot& after);
[[nodiscard]] bool is_changed(const PartDiff& diff);

// The action's parameter errors; empty for a valid record or an action
// without rules.
[[nodiscard]] std::vector<std::string> validate_params(std::string_view action, const OJson& params);

// The 15 actions whose invariants check_guard asserts.
[[nodiscard]] const std::set<std::string, std::less<>>& DESTRUCTIVE_ACTIONS();
// The invariants a destructive action broke, judged from the two snapshots.
[[nodiscard]] std::vector<std::string> check_guard(std::string_view action, const Snapshot& before,
                                                   const Snapshot& after, const OJson& params);
// Whether the action did what its parameters claim (header/footer borders,
// section headers, section breaks), read afresh from the package.
[[nodiscard]] std::vector<std::string> check_post(std::string_view action, const std::filesystem::path& path,
                                                  const OJson& params);

namespace detail {
// The header or footer parts a formatting action addressed through its
// "parts" or "sections" parameters; empty optional means all of them.
[[nodiscard]] std::optional<std::set<std::string>> scoped_parts(const std::filesystem::path& path,
                                                                const OJson& params, std::string_view prefix);
}  // namespace detail

}  // namespace vornel::actions::integrity
