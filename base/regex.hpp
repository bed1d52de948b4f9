// Regular expressions with Python `re` semantics on PCRE2 (UTF + UCP).
// Patterns are written as the Python module would take them; the few places
// where PCRE2 differs are translated on compile: `\s`/`\S` cover Python's
// whitespace set (U+001C..U+001F included), `\Z` means end of text.
// `$` matches at the end and before a final newline, as in Python.
// Offsets in Match are byte offsets into the UTF-8 subject; use
// base::text::cp_index to turn one into a code-point index.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace base::regex {

// The pattern does not compile; message names the pattern and the offset.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A match ran past the engine's step or memory limit (catastrophic
// backtracking on a long text); thrown instead of hanging.
class MatchLimitError : public RegexError {
 public:
  using RegexError::RegexError;
};

enum Flags : unsigned {
  NONE = 0,
  IGNORECASE = 1u << 0,
  MULTILINE = 1u << 1,
  DOTALL = 1u << 2,
  VERBOSE = 1u << 3,
  ASCII = 1u << 4,  // \d \w \s \b ASCII only
};

class Regex;

// One match. Group 0 is the whole match; an unmatched group is absent.
// It points into its subject and refers to its Regex: both must outlive it.
// A group number or name the pattern does not have throws std::out_of_range.
class Match {
 public:
  [[nodiscard]] std::string group(std::size_t n = 0) const;  // "" when unmatched
  [[nodiscard]] std::optional<std::string> group_opt(std::size_t n) const;
  [[nodiscard]] std::optional<std::string> group(std::string_view name) const;
  [[nodiscard]] bool matched(std::size_t n) const;
  [[nodiscard]] std::size_t start(std::size_t n = 0) const;  // byte offset; npos when unmatched
  [[nodiscard]] std::size_t end(std::size_t n = 0) const;
  [[nodiscard]] std::size_t group_count() const;  // without group 0
  // groups() in Python: every group 1..n, unmatched as empty optional.
  [[nodiscard]] std::vector<std::optional<std::string>> groups() const;

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> ovector_;  // start/end pairs
  const Regex* re_ = nullptr;
};

// A compiled pattern. Thread-safe to share; compile once (a function-local
// static or `cached`). Matching throws MatchLimitError rather than run away.
class Regex {
 public:
  // Throws RegexError.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // re.match: anchored at `pos` (byte offset).
  [[nodiscard]] std::optional<Match> match(std::string_view s, std::size_t pos = 0) const;
  // re.fullmatch.
  [[nodiscard]] std::optional<Match> fullmatch(std::string_view s) const;
  // re.search from byte offset `pos`.
  [[nodiscard]] std::optional<Match> search(std::string_view s, std::size_t pos = 0) const;
  // search/match/fullmatch found something; cheaper than building the Match.
  [[nodiscard]] bool contains(std::string_view s) const;
  [[nodiscard]] bool matches(std::string_view s) const;
  [[nodiscard]] bool fullmatches(std::string_view s) const;
  // re.finditer: non-overlapping, empty matches handled as Python does.
  [[nodiscard]] std::vector<Match> finditer(std::string_view s) const;
  // re.findall: with no group the whole matches, with one group that group,
  // with several groups one row per match (unmatched groups as "").
  // findall throws RegexError for a pattern with several groups.
  [[nodiscard]] std::vector<std::string> findall(std::string_view s) const;
  [[nodiscard]] std::vector<std::vector<std::string>> findall_groups(std::string_view s) const;
  // re.sub with a template: \1, \g<1>, \g<name>, \\, \n and the other
  // Python escapes; count 0 = all.
  [[nodiscard]] std::string sub(std::string_view repl, std::string_view s, std::size_t count = 0) const;
  [[nodiscard]] std::string sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                                std::size_t count = 0) const;
  // Number of replacements sub would make (re.subn's second value) and the result.
  [[nodiscard]] std::pair<std::string, std::size_t> subn(std::string_view repl, std::string_view s,
                                                         std::size_t count = 0) const;
  // re.split: captured groups are included; maxsplit 0 = all.
  [[nodiscard]] std::vector<std::optional<std::string>> split(std::string_view s, std::size_t maxsplit = 0) const;

  [[nodiscard]] std::size_t group_count() const;
  [[nodiscard]] std::optional<std::size_t> group_index(std::string_view name) const;
  [[nodiscard]] const std::string& pattern() const { return pattern_; }

 private:
  friend class Match;
  std::optional<Match> run(std::string_view s, std::size_t pos, unsigned options) const;
  bool test(std::string_view s, unsigned options) const;
  // Calls fn on each successive match as Python iterates them; limit 0 = all.
  void for_each_match(std::string_view s, std::size_t limit, const std::function<void(Match&&)>& fn) const;
  std::string pattern_;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A process-wide cache of compiled patterns, keyed by pattern and flags;
// thread-safe. The reference stays valid for the life of the process.
[[nodiscard]] const Regex& cached(std::string_view pattern, unsigned flags = NONE);

// re.escape.
[[nodiscard]] std::string escape(std::string_view text);

}  // namespace base::regex
