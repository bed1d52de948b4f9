#include "base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace base::regex {

namespace {

// Python's str.isspace set. PCRE2's UCP \s differs in both directions: it
// misses U+001C..U+001F and takes U+180E, so \s is spelled out.
constexpr std::string_view WS_RANGES =
    R"(\x{9}-\x{d}\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string hex_escape(std::uint32_t cp) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), DIGITS[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  return "\\x{" + hex + "}";
}

// Rewrites a pattern written for Python's `re` into PCRE2 syntax. Keeps a map
// from every output byte back to the pattern byte it came from, so compile
// errors point into the pattern the caller wrote.
class Translator {
 public:
  Translator(std::string_view pattern, unsigned flags)
      : p_(pattern), verbose_(flags & VERBOSE), ascii_(flags & ASCII), ignorecase_(flags & IGNORECASE) {}

  std::string run() {
    while (i_ < p_.size()) {
      if (in_class_) {
        class_char();
      } else {
        outside_char();
      }
    }
    return out_;
  }

  [[nodiscard]] bool ascii() const { return ascii_; }
  // PCRE2 10.42's JIT lets \S, \W and \D miss every non-ASCII character
  // when UCP is off (its interpreter is right): such patterns run in the
  // interpreter.
  [[nodiscard]] bool needs_interpreter() const { return ascii_ && negated_class_escape_; }
  // Offset in the caller's pattern of translated offset `at`.
  [[nodiscard]] std::size_t origin(std::size_t at) const {
    return at < origin_.size() ? origin_[at] : p_.size();
  }

 private:
  void emit(std::string_view text, std::size_t from) {
    out_ += text;
    origin_.insert(origin_.end(), text.size(), from);
  }
  void copy(std::size_t n) {
    for (std::size_t k = 0; k < n && i_ < p_.size(); ++k, ++i_) emit(p_.substr(i_, 1), i_);
  }
  [[noreturn]] void fail(const std::string& why, std::size_t at) const {
    throw RegexError("bad pattern '" + std::string(p_) + "' at offset " + std::to_string(at) + ": " + why);
  }
  [[nodiscard]] char at(std::size_t k) const { return k < p_.size() ? p_[k] : '\0'; }

  void outside_char() {
    const char c = p_[i_];
    if (c == '\\') return escape(false);
    if (c == '[') {
      class_out_ = out_.size();
      class_from_ = i_;
      class_negated_ = at(i_ + 1) == '^';
      class_non_space_ = false;
      copy(class_negated_ ? 2 : 1);
      class_body_ = out_.size();
      class_turkish_i_ = false;
      // A ']' right after the opening bracket is a literal, as in Python.
      if (at(i_) == ']') {
        emit("\\]", i_);
        ++i_;
      } else if (at(i_) == ':' || at(i_) == '.' || at(i_) == '=') {
        // Python reads [:：:] and [..] as sets of those characters; PCRE2
        // would take them for POSIX classes or collating elements.
        emit(std::string("\\") + at(i_), i_);
        ++i_;
      }
      in_class_ = true;
      return;
    }
    if (c == '(' && at(i_ + 1) == '?') return group_opening();
    if (c == '{' && at(i_ + 1) == ',') return open_upper_bound();
    if (c == '#' && verbose_) {
      // A verbose comment runs to the end of the line; nothing in it is syntax.
      while (i_ < p_.size() && p_[i_] != '\n') copy(1);
      return;
    }
    if (turkish_i()) {
      const std::size_t start = i_;
      i_ += code_point_size(i_);
      return emit("[iI\\x{130}\\x{131}]", start);
    }
    copy(1);
  }

  // Bytes of the UTF-8 sequence that starts at `k` (1 for a stray byte).
  [[nodiscard]] std::size_t code_point_size(std::size_t k) const {
    const auto b = static_cast<unsigned char>(at(k));
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return std::min(n, p_.size() - k);
  }

  // The code point that starts at `k`.
  [[nodiscard]] std::uint32_t code_point(std::size_t k) const {
    const std::size_t n = code_point_size(k);
    const auto b = static_cast<unsigned char>(at(k));
    if (n == 1) return b;
    std::uint32_t cp = b & (0x7F >> n);
    for (std::size_t j = 1; j < n; ++j) cp = (cp << 6) | (static_cast<unsigned char>(at(k + j)) & 0x3F);
    return cp;
  }

  static bool is_turkish_i(std::uint32_t cp) { return cp == 'i' || cp == 'I' || cp == 0x130 || cp == 0x131; }

  // Under IGNORECASE Python's i, I, İ and ı all match one another; PCRE2's
  // case folding leaves the dotted and dotless i out.
  [[nodiscard]] bool turkish_i() const { return ignorecase_ && !ascii_ && is_turkish_i(code_point(i_)); }

  void class_char() {
    const char c = p_[i_];
    if (c == '\\') return escape(true);
    if (c == ']') {
      in_class_ = false;
      if (class_turkish_i_) emit("iI\\x{130}\\x{131}", i_);
      if (class_non_space_) return close_class_with_non_space();
      return copy(1);
    }
    // Python reads '[' inside a set as a literal; PCRE2 would start a POSIX
    // class such as [:alpha:].
    if (c == '[') {
      emit("\\[", i_);
      ++i_;
      return;
    }
    if (ignorecase_ && !ascii_) {
      // A member or a range that holds one of the four i's takes all four.
      const std::uint32_t lo = code_point(i_);
      std::uint32_t hi = lo;
      const std::size_t after = i_ + code_point_size(i_);
      if (at(after) == '-' && after + 1 < p_.size() && at(after + 1) != ']' && at(after + 1) != '\\') {
        hi = code_point(after + 1);
      }
      for (const std::uint32_t cp : {0x49u, 0x69u, 0x130u, 0x131u}) {
        if (lo <= cp && cp <= hi) class_turkish_i_ = true;
      }
    }
    copy(1);
  }

  // \S inside a set: the set becomes "non-space or one of the others"
  // (negated: "space and none of the others"). Spelling \S out as ranges
  // would do too, but PCRE2 then walks a million code points for their
  // other cases whenever IGNORECASE is on.
  void close_class_with_non_space() {
    std::string body = out_.substr(class_body_);
    // A '^' that was not first in the set must not become first now.
    if (!body.empty() && body[0] == '^') body.insert(0, "\\");
    out_.resize(class_out_);
    origin_.resize(class_out_);
    ++i_;
    // [\s\S] is every character: kept as one set, a lazy [\s\S]*? over a
    // long text runs without a backtracking frame per character.
    if (body.find(WS_RANGES) != std::string::npos) return emit(class_negated_ ? "[^\\s\\S]" : "[\\s\\S]", class_from_);
    const std::string space = "[" + std::string(WS_RANGES) + "]";
    const std::string non_space = "[^" + std::string(WS_RANGES) + "]";
    if (body.empty()) return emit(class_negated_ ? space : non_space, class_from_);
    if (class_negated_) return emit("(?:(?![" + body + "])" + space + ")", class_from_);
    emit("(?:" + non_space + "|[" + body + "])", class_from_);
  }

  // "(?" openers: comments, inline flags; everything else passes through.
  void group_opening() {
    const std::size_t start = i_;
    // Group names ((?P<name>, (?P=name), (?<name>, (?(name)) are no literals.
    const bool named = (at(i_ + 2) == 'P' && (at(i_ + 3) == '<' || at(i_ + 3) == '=')) ||
                       (at(i_ + 2) == '<' && at(i_ + 3) != '=' && at(i_ + 3) != '!') || at(i_ + 2) == '(';
    if (named) {
      const char closer = at(i_ + 3) == '<' || at(i_ + 2) == '<' ? '>' : ')';
      while (i_ < p_.size() && p_[i_] != closer) copy(1);
      copy(1);
      return;
    }
    if (at(i_ + 2) == '#') {
      // (?#...) ends at the first ')'; its text is not syntax.
      while (i_ < p_.size() && p_[i_] != ')') copy(1);
      copy(1);
      return;
    }
    std::size_t k = i_ + 2;
    while (k < p_.size() && std::string_view("aiLmsux-").find(p_[k]) != std::string_view::npos) ++k;
    const char closer = at(k);
    if (k == i_ + 2 || (closer != ')' && closer != ':')) return copy(2);
    // PCRE2 knows i, m, s, x; Python's a/u/L choose the character tables.
    std::string kept;
    for (std::size_t j = i_ + 2; j < k; ++j) {
      const char f = p_[j];
      if (f == 'a' && closer == ')') ascii_ = true;
      if (f == 'i' && closer == ')') ignorecase_ = true;
      if (f == 'x' && closer == ')') verbose_ = true;
      if (f != 'a' && f != 'u' && f != 'L') kept += f;
    }
    i_ = k + 1;
    if (closer == ')') {
      if (!kept.empty() && kept != "-") emit("(?" + kept + ")", start);
      return;
    }
    emit("(?" + (kept == "-" ? std::string() : kept) + ":", start);
  }

  // Python reads x{,n} as x{0,n} and x{,} as x*; PCRE2 10.42 would take
  // both literally.
  void open_upper_bound() {
    std::size_t k = i_ + 2;
    while (is_digit(at(k))) ++k;
    if (at(k) != '}') return copy(1);
    emit("{0", i_);
    ++i_;
  }

  std::uint32_t hex_digits(std::size_t from, std::size_t count, std::size_t escape_at) const {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char h = at(from + k);
      if (!is_hex(h)) fail("incomplete escape", escape_at);
      v = v * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  }

  void emit_code_point(std::uint32_t cp, std::size_t escape_at, std::size_t next) {
    if (cp > 0x10FFFF) fail("bad escape", escape_at);
    emit(hex_escape(cp), escape_at);
    i_ = next;
  }

  void escape(bool in_class) {
    const std::size_t start = i_;
    const char d = at(i_ + 1);
    if (i_ + 1 >= p_.size()) fail("bad escape (end of pattern)", start);
    switch (d) {
      case 'W':
      case 'D':
        negated_class_escape_ = true;
        break;
      case 's':
      case 'S': {
        if (d == 'S') negated_class_escape_ = true;
        i_ += 2;
        if (ascii_) return emit(d == 's' ? "\\s" : "\\S", start);
        if (d == 's') return emit(in_class ? std::string(WS_RANGES) : "[" + std::string(WS_RANGES) + "]", start);
        if (!in_class) return emit("[^" + std::string(WS_RANGES) + "]", start);
        class_non_space_ = true;
        return;
      }
      case 'Z':
        if (in_class) break;
        i_ += 2;
        return emit("\\z", start);
      case 'v':  // Python's vertical tab; PCRE2's \v is a class
        return emit_code_point(0x0B, start, i_ + 2);
      case 'x':
        return emit_code_point(hex_digits(i_ + 2, 2, start), start, i_ + 4);
      case 'u':
        return emit_code_point(hex_digits(i_ + 2, 4, start), start, i_ + 6);
      case 'U':
        return emit_code_point(hex_digits(i_ + 2, 8, start), start, i_ + 10);
      case 'N':
        return named_char(start);
      default:
        break;
    }
    if (is_digit(d)) return number_escape(in_class, start);
    if (static_cast<unsigned char>(d) >= 0x80) {
      // A backslash before a non-ASCII character only makes it literal.
      ++i_;
      return;
    }
    copy(2);
  }

  // \N{NAME}: the character with that Unicode name (or alias).
  void named_char(std::size_t start) {
    if (at(i_ + 2) != '{') fail("missing {", start);
    const std::size_t close = p_.find('}', i_ + 3);
    if (close == std::string_view::npos) fail("missing }, unterminated name", start);
    const std::string name(p_.substr(i_ + 3, close - i_ - 3));
    UErrorCode status = U_ZERO_ERROR;
    UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &status);
    }
    if (U_FAILURE(status) || cp < 0) fail("undefined character name '" + name + "'", start);
    emit_code_point(static_cast<std::uint32_t>(cp), start, close + 1);
  }

  // Digits after a backslash, read as Python reads them: \0 and three octal
  // digits are characters, other numbers are group references (outside a
  // set) and octal characters inside one.
  void number_escape(bool in_class, std::size_t start) {
    const std::size_t first = i_ + 1;
    const auto octal = [&](std::size_t max_digits) {
      std::size_t k = first;
      std::uint32_t v = 0;
      while (k < first + max_digits && is_oct(at(k))) v = v * 8 + static_cast<std::uint32_t>(p_[k++] - '0');
      if (v > 0377) fail("octal escape value outside of range 0-0o377", start);
      emit_code_point(v, start, k);
    };
    if (p_[first] == '0') return octal(3);
    if (in_class) {
      if (!is_oct(p_[first])) fail("bad escape", start);
      return octal(3);
    }
    if (is_oct(at(first)) && is_oct(at(first + 1)) && is_oct(at(first + 2))) return octal(3);
    std::size_t k = first + 1;
    if (is_digit(at(k))) ++k;
    emit("\\g{" + std::string(p_.substr(first, k - first)) + "}", start);
    i_ = k;
  }

  std::string_view p_;
  bool verbose_;
  bool ascii_;
  bool ignorecase_;
  bool negated_class_escape_ = false;  // \S, \W or \D seen
  bool class_turkish_i_ = false;       // the set being read holds an i
  bool in_class_ = false;
  // The set being read: where it starts in the output and in the pattern,
  // where its items start, and whether it holds \S.
  std::size_t class_out_ = 0;
  std::size_t class_from_ = 0;
  std::size_t class_body_ = 0;
  bool class_negated_ = false;
  bool class_non_space_ = false;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<std::size_t> origin_;
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// One context for every match: limits keep a pathological pattern on a
// damaged document from taking the process's memory. PCRE2 only reads it.
pcre2_match_context* shared_match_context() {
  static pcre2_match_context* const ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_heap_limit(c, 256 * 1024);  // KiB
    return c;
  }();
  return ctx;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};

// Match data for this thread's matches, grown to the largest pattern seen:
// an analysis runs hundreds of thousands of matches, and a block allocated
// for each costs more than most of them. A match copies its offsets out
// before anything else can run, so one block serves every pattern.
pcre2_match_data* thread_match_data(std::size_t pairs) {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> md;
  thread_local std::size_t capacity = 0;
  if (!md || capacity < pairs) {
    const std::size_t want = std::max<std::size_t>(pairs, 16);
    md.reset(pcre2_match_data_create(static_cast<std::uint32_t>(want), nullptr));
    if (!md) throw std::bad_alloc();
    capacity = want;
  }
  return md.get();
}

// A replacement template split into literal text and group references.
struct TemplatePiece {
  std::string literal;
  std::size_t group = 0;
  bool is_group = false;
};

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// --- Match ---

std::string Match::group(std::size_t n) const { return group_opt(n).value_or(std::string()); }

std::optional<std::string> Match::group_opt(std::size_t n) const {
  if (!matched(n)) return std::nullopt;
  return std::string(subject_.substr(ovector_[2 * n], ovector_[2 * n + 1] - ovector_[2 * n]));
}

std::optional<std::string> Match::group(std::string_view name) const {
  const auto index = re_ ? re_->group_index(name) : std::nullopt;
  if (!index) throw std::out_of_range("no such group: " + std::string(name));
  return group_opt(*index);
}

bool Match::matched(std::size_t n) const {
  if (n > group_count()) throw std::out_of_range("no such group: " + std::to_string(n));
  return ovector_[2 * n] != std::string_view::npos && ovector_[2 * n] <= ovector_[2 * n + 1];
}

std::size_t Match::start(std::size_t n) const { return matched(n) ? ovector_[2 * n] : std::string_view::npos; }

std::size_t Match::end(std::size_t n) const { return matched(n) ? ovector_[2 * n + 1] : std::string_view::npos; }

std::size_t Match::group_count() const { return ovector_.empty() ? 0 : ovector_.size() / 2 - 1; }

std::vector<std::optional<std::string>> Match::groups() const {
  std::vector<std::optional<std::string>> out;
  for (std::size_t n = 1; n <= group_count(); ++n) out.push_back(group_opt(n));
  return out;
}

// --- Regex ---

struct Regex::Impl {
  pcre2_code* code = nullptr;
  // Twins compiled with the anchors in the pattern, for match() and
  // fullmatch(): anchors passed at match time send a match to the
  // interpreter, anchors compiled in leave it to the JIT. Made on first use.
  pcre2_code* anchored = nullptr;
  pcre2_code* full = nullptr;
  std::once_flag anchored_once;
  std::once_flag full_once;
  std::string translated;
  std::uint32_t options = 0;
  // False for patterns the JIT gets wrong (see needs_interpreter).
  bool jit = true;
  std::size_t captures = 0;

  // The code to run for these match options: the twin that has the
  // options' anchors compiled in, with the anchors then taken out of
  // `match_options`; the pattern itself should the twin not compile.
  const pcre2_code* code_for(unsigned& match_options);

  ~Impl() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
    pcre2_code_free(full);
  }
};

namespace {

// The translated pattern compiled with `options`, JIT-compiled where the
// JIT is there; null when it does not compile.
pcre2_code* compile_code(const std::string& translated, std::uint32_t options, bool jit, int& error,
                         PCRE2_SIZE& error_offset) {
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  // Python's '.' and '$' know only '\n' as a line end.
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  // Python accepts lone surrogate escapes ([\ud800-\udfff]); they can never
  // match UTF-8 text, but the pattern must still compile.
  pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALLOW_SURROGATE_ESCAPES);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options,
                                   &error, &error_offset, ctx);
  pcre2_compile_context_free(ctx);
  // Without JIT (not built in, or out of executable memory) matching still
  // works through the interpreter.
  if (code != nullptr && jit) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

const pcre2_code* Regex::Impl::code_for(unsigned& match_options) {
  const unsigned anchors = match_options & (PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (anchors == 0) return code;
  const bool end = (anchors & PCRE2_ENDANCHORED) != 0;
  pcre2_code*& slot = end ? full : anchored;
  std::call_once(end ? full_once : anchored_once, [&] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    slot = compile_code(translated, options | PCRE2_ANCHORED | (end ? PCRE2_ENDANCHORED : 0), jit, error, offset);
  });
  if (slot == nullptr) return code;
  match_options &= ~anchors;
  return slot;
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  Translator translator(pattern, flags);
  std::string translated = translator.run();

  // Subjects come from damaged documents too: invalid UTF-8 must simply not
  // match. ALT_CIRCUMFLEX lets ^ match after a final newline in MULTILINE,
  // as Python's does.
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
  if (!translator.ascii()) options |= PCRE2_UCP;
  if (flags & IGNORECASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & VERBOSE) options |= PCRE2_EXTENDED;

  int error = 0;
  PCRE2_SIZE error_offset = 0;
  impl_->jit = !translator.needs_interpreter();
  impl_->code = compile_code(translated, options, impl_->jit, error, error_offset);
  if (impl_->code == nullptr) {
    throw RegexError("bad pattern '" + pattern_ + "' at offset " +
                     std::to_string(translator.origin(error_offset)) + ": " + pcre2_message(error));
  }
  impl_->translated = std::move(translated);
  impl_->options = options;
  std::uint32_t captures = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->captures = captures;
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// One match attempt with this thread's match data; the number of offset
// pairs set (PCRE2's rc), 0 for no match. Throws as Regex::run documents.
int attempt(const pcre2_code* code, const std::string& pattern, std::size_t pairs, std::string_view s,
            std::size_t pos, unsigned options, pcre2_match_data*& md) {
  md = thread_match_data(pairs);
  const auto subject = reinterpret_cast<PCRE2_SPTR>(s.data());
  int rc = pcre2_match(code, subject, s.size(), pos, options, md, shared_match_context());
  // The JIT's stack is small; the interpreter keeps its backtracking on the
  // heap and can go deeper.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, subject, s.size(), pos, options | PCRE2_NO_JIT, md, shared_match_context());
  }
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
    throw MatchLimitError("pattern '" + pattern + "' gave up: " + pcre2_message(rc));
  }
  if (rc < 0) throw RegexError("pattern '" + pattern + "' failed: " + pcre2_message(rc));
  return rc;
}

}  // namespace

std::optional<Match> Regex::run(std::string_view s, std::size_t pos, unsigned options) const {
  // Python clamps a start past the end to the end ('$' still matches there).
  pos = std::min(pos, s.size());
  const pcre2_code* code = impl_->code_for(options);
  pcre2_match_data* md = nullptr;
  const int rc = attempt(code, pattern_, impl_->captures + 1, s, pos, options, md);
  if (rc == 0) return std::nullopt;

  Match m;
  m.subject_ = s;
  m.re_ = this;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  m.ovector_.assign(2 * (impl_->captures + 1), std::string_view::npos);
  // Pairs past rc - 1 belong to groups that took no part in the match.
  for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(rc) && k < m.ovector_.size(); ++k) m.ovector_[k] = ov[k];
  return m;
}

bool Regex::test(std::string_view s, unsigned options) const {
  const pcre2_code* code = impl_->code_for(options);
  pcre2_match_data* md = nullptr;
  return attempt(code, pattern_, impl_->captures + 1, s, 0, options, md) > 0;
}

std::optional<Match> Regex::match(std::string_view s, std::size_t pos) const { return run(s, pos, PCRE2_ANCHORED); }

std::optional<Match> Regex::fullmatch(std::string_view s) const {
  return run(s, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<Match> Regex::search(std::string_view s, std::size_t pos) const { return run(s, pos, 0); }

bool Regex::contains(std::string_view s) const { return test(s, 0); }
bool Regex::matches(std::string_view s) const { return test(s, PCRE2_ANCHORED); }
bool Regex::fullmatches(std::string_view s) const { return test(s, PCRE2_ANCHORED | PCRE2_ENDANCHORED); }

void Regex::for_each_match(std::string_view s, std::size_t limit, const std::function<void(Match&&)>& fn) const {
  // Python 3.7+: after an empty match the next one may start at the same
  // place only if it is not empty; PCRE2 then steps a whole character.
  std::size_t pos = 0;
  bool last_empty = false;
  for (std::size_t n = 0; limit == 0 || n < limit; ++n) {
    auto m = run(s, pos, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
    if (!m) return;
    pos = m->end();
    last_empty = m->start() == m->end();
    fn(std::move(*m));
  }
}

std::vector<Match> Regex::finditer(std::string_view s) const {
  std::vector<Match> out;
  for_each_match(s, 0, [&](Match&& m) { out.push_back(std::move(m)); });
  return out;
}

std::vector<std::string> Regex::findall(std::string_view s) const {
  if (impl_->captures > 1) {
    throw RegexError("pattern '" + pattern_ + "' has several groups: use findall_groups");
  }
  std::vector<std::string> out;
  const std::size_t n = impl_->captures;
  for_each_match(s, 0, [&](Match&& m) { out.push_back(m.group(n)); });
  return out;
}

std::vector<std::vector<std::string>> Regex::findall_groups(std::string_view s) const {
  std::vector<std::vector<std::string>> out;
  for_each_match(s, 0, [&](Match&& m) {
    std::vector<std::string> row;
    if (impl_->captures == 0) row.push_back(m.group(0));
    for (std::size_t g = 1; g <= impl_->captures; ++g) row.push_back(m.group(g));
    out.push_back(std::move(row));
  });
  return out;
}

namespace {

// Python's re template syntax: \1..\99 and \g<n>/\g<name> refer to groups,
// \0 and three octal digits are characters, \n \t \\ and friends are their
// characters, other letters are errors, any other escape keeps its backslash.
std::vector<TemplatePiece> parse_template(std::string_view repl, const Regex& re) {
  std::vector<TemplatePiece> pieces;
  std::string literal;
  const auto fail = [&](const std::string& why) {
    throw RegexError("bad replacement '" + std::string(repl) + "': " + why);
  };
  const auto add_group = [&](std::size_t g) {
    if (g > re.group_count()) fail("invalid group reference " + std::to_string(g));
    if (!literal.empty()) pieces.push_back({std::move(literal), 0, false});
    literal.clear();
    pieces.push_back({std::string(), g, true});
  };
  const auto at = [&](std::size_t k) { return k < repl.size() ? repl[k] : '\0'; };
  for (std::size_t i = 0; i < repl.size();) {
    if (repl[i] != '\\') {
      literal += repl[i++];
      continue;
    }
    if (i + 1 >= repl.size()) fail("bad escape (end of pattern)");
    const char c = repl[i + 1];
    if (c == 'g') {
      if (at(i + 2) != '<') fail("missing <");
      const std::size_t close = repl.find('>', i + 3);
      if (close == std::string_view::npos) fail("missing >, unterminated name");
      const std::string_view name = repl.substr(i + 3, close - i - 3);
      if (name.empty()) fail("missing group name");
      if (std::all_of(name.begin(), name.end(), is_digit)) {
        if (name.size() > 9) fail("invalid group reference " + std::string(name));
        add_group(std::stoul(std::string(name)));
      } else {
        const auto g = re.group_index(name);
        if (!g) throw std::out_of_range("unknown group name '" + std::string(name) + "'");
        add_group(*g);
      }
      i = close + 1;
      continue;
    }
    if (c == '0') {
      std::size_t k = i + 2;
      std::uint32_t v = 0;
      while (k < i + 4 && is_oct(at(k))) v = v * 8 + static_cast<std::uint32_t>(repl[k++] - '0');
      append_utf8(literal, v);
      i = k;
      continue;
    }
    if (is_digit(c)) {
      if (is_oct(c) && is_oct(at(i + 2)) && is_oct(at(i + 3))) {
        const std::uint32_t v = static_cast<std::uint32_t>((c - '0') * 64 + (repl[i + 2] - '0') * 8 + (repl[i + 3] - '0'));
        if (v > 0377) fail("octal escape value outside of range 0-0o377");
        append_utf8(literal, v);
        i += 4;
        continue;
      }
      std::size_t k = i + 2;
      if (is_digit(at(k))) ++k;
      add_group(std::stoul(std::string(repl.substr(i + 1, k - i - 1))));
      i = k;
      continue;
    }
    static constexpr std::string_view NAMES = "abfnrtv\\";
    static constexpr std::string_view VALUES = "\a\b\f\n\r\t\v\\";
    if (const auto e = NAMES.find(c); e != std::string_view::npos) {
      literal += VALUES[e];
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      fail(std::string("bad escape \\") + c);
    } else {
      literal += '\\';
      literal += c;
    }
    i += 2;
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), 0, false});
  return pieces;
}

}  // namespace

std::pair<std::string, std::size_t> Regex::subn(std::string_view repl, std::string_view s, std::size_t count) const {
  const auto pieces = parse_template(repl, *this);
  std::string out;
  std::size_t last = 0;
  std::size_t n = 0;
  for_each_match(s, count, [&](Match&& m) {
    out += s.substr(last, m.start() - last);
    for (const auto& piece : pieces) {
      if (piece.is_group) {
        out += m.group(piece.group);
      } else {
        out += piece.literal;
      }
    }
    last = m.end();
    ++n;
  });
  out += s.substr(last);
  return {std::move(out), n};
}

std::string Regex::sub(std::string_view repl, std::string_view s, std::size_t count) const {
  return subn(repl, s, count).first;
}

std::string Regex::sub(const std::function<std::string(const Match&)>& repl, std::string_view s,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0;
  for_each_match(s, count, [&](Match&& m) {
    out += s.substr(last, m.start() - last);
    out += repl(m);
    last = m.end();
  });
  out += s.substr(last);
  return out;
}

std::vector<std::optional<std::string>> Regex::split(std::string_view s, std::size_t maxsplit) const {
  std::vector<std::optional<std::string>> out;
  std::size_t last = 0;
  for_each_match(s, maxsplit, [&](Match&& m) {
    out.emplace_back(std::string(s.substr(last, m.start() - last)));
    for (std::size_t g = 1; g <= impl_->captures; ++g) out.push_back(m.group_opt(g));
    last = m.end();
  });
  out.emplace_back(std::string(s.substr(last)));
  return out;
}

std::size_t Regex::group_count() const { return impl_->captures; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  const std::string key(name);
  const int n = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  if (n <= 0) return std::nullopt;
  return static_cast<std::size_t>(n);
}

const Regex& cached(std::string_view pattern, unsigned flags) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto key = std::make_pair(std::string(pattern), flags);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(std::move(key), std::make_unique<Regex>(pattern, flags)).first;
  return *it->second;
}

std::string escape(std::string_view text) {
  // The characters Python 3.7+ escapes; everything else is literal as is.
  static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace base::regex
