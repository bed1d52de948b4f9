#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace base::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// One step of decoding: a valid code point, or one maximal invalid subpart
// (Unicode's recommended practice, which Python's errors="replace" follows).
struct Unit {
  char32_t cp;
  std::size_t len;
  bool valid = true;
};

Unit decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return {REPLACEMENT, 1, false};
  }
  for (std::size_t j = 1; j <= need; ++j) {
    if (i + j >= s.size()) return {REPLACEMENT, j, false};
    const auto b = static_cast<unsigned char>(s[i + j]);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return {REPLACEMENT, j, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

// Bytes from `i` on that are ASCII, counted eight at a time: where most
// text is ASCII the decoder only sees what is not.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// Bytes of the code point (or damaged unit) at `i`, with ASCII and the
// three-byte characters that need no range check (U+1000..U+CFFF: the
// ideographs among them) taken without the general decoder.
inline bool plain_three_byte(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  return b0 >= 0xE1 && b0 <= 0xEC && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80;
}

inline std::size_t unit_len(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  return plain_three_byte(s, i) ? 3 : decode_at(s, i).len;
}

}  // namespace

char32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const Unit u = decode_at(s, i);
  i += u.len;
  return u.cp;
}

namespace {

// Byte offset where each code point starts, plus the text's size at the end.
std::vector<std::size_t> boundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); i += decode_at(s, i).len) out.push_back(i);
  out.push_back(s.size());
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Python's slice index rule: negative counts from the end, then clamp.
std::size_t clamp_index(long long i, std::size_t len) {
  const auto n = static_cast<long long>(len);
  if (i < 0) i += n;
  return static_cast<std::size_t>(std::clamp(i, 0LL, n));
}

template <typename Pred>
std::string_view strip_view_if(std::string_view s, bool left, bool right, Pred drop) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  if (left) {
    while (begin < end) {
      const Unit u = decode_at(s, begin);
      if (!drop(u.cp)) break;
      begin += u.len;
    }
  }
  if (right) {
    // Step back one code point at a time while the text ends in a well-formed
    // sequence: its lead byte is then a boundary of the forward decoding too.
    // Anything else (a stray continuation byte, a cut sequence) sends us
    // through the forward walk, the one reading of invalid bytes.
    bool clean = true;
    while (end > begin) {
      std::size_t start = end - 1;
      for (int k = 0; k < 3 && start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++k) --start;
      const Unit u = decode_at(s, start);
      if (!u.valid || start + u.len != end) {
        clean = false;
        break;
      }
      if (!drop(u.cp)) break;
      end = start;
    }
    if (!clean) {
      std::size_t kept_end = begin;
      for (std::size_t i = begin; i < end;) {
        const Unit u = decode_at(s, i);
        i += u.len;
        if (!drop(u.cp)) kept_end = i;
      }
      end = kept_end;
    }
  }
  return s.substr(begin, end - begin);
}

template <typename Pred>
std::string strip_if(std::string_view s, bool left, bool right, Pred drop) {
  return std::string(strip_view_if(s, left, right, drop));
}

std::u32string code_point_set(std::string_view chars) { return to_u32(chars); }

template <typename Pred>
bool all_of_text(std::string_view s, Pred pred) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    const Unit u = decode_at(s, i);
    if (!pred(u.cp)) return false;
    i += u.len;
  }
  return true;
}

icu::UnicodeString to_icu(std::string_view s) {
  const std::string clean = decode_utf8_lossy(s);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = instance(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normaliser unavailable: ") + u_errorName(status));
  const icu::UnicodeString out = norm->normalize(to_icu(s), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalisation failed: ") + u_errorName(status));
  return from_icu(out);
}

}  // namespace

// --- code points ---

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Unit u = decode_at(utf8, i);
    out += u.cp;
    i += u.len;
  }
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (const char32_t cp : cps) append(out, cp);
  return out;
}

std::string to_utf8(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Unit u = decode_at(bytes, i);
    append(out, u.cp);
    i += u.len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_run(bytes, i);
    if (i == bytes.size()) break;
    if (plain_three_byte(bytes, i)) {
      i += 3;
      continue;
    }
    const Unit u = decode_at(bytes, i);
    if (!u.valid) return false;
    i += u.len;
  }
  return true;
}

std::size_t cp_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += unit_len(s, i);
  return n;
}

bool cp_len_over(std::string_view s, std::size_t n) {
  // Every code point (or damaged unit) takes one to four bytes.
  if (s.size() <= n) return false;
  if (s.size() / 4 > n) return true;
  // A unit takes continuation bytes (10xxxxxx) only after its first byte,
  // so every other byte starts a unit of its own: more than n of those
  // settle the answer. Counted eight bytes at a time.
  std::size_t starts = 0;
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    const std::uint64_t continuation = word & ~(word << 1) & 0x8080808080808080ULL;
    starts += 8 - static_cast<std::size_t>(std::popcount(continuation));
    if (starts > n) return true;
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += unit_len(s, i)) {
    if (++count > n) return true;
  }
  return false;
}

std::string cp_slice(std::string_view s, long long start, std::optional<long long> stop) {
  const auto b = boundaries(s);
  const std::size_t len = b.size() - 1;
  const std::size_t from = clamp_index(start, len);
  const std::size_t to = stop ? clamp_index(*stop, len) : len;
  if (from >= to) return {};
  return std::string(s.substr(b[from], b[to] - b[from]));
}

std::string_view cp_prefix_view(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;  // no more code points than bytes
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += unit_len(s, i);
  return s.substr(0, i);
}

std::string cp_prefix(std::string_view s, std::size_t n) { return std::string(cp_prefix_view(s, n)); }

std::size_t cp_index(std::string_view s, std::size_t byte_offset) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size() && i < byte_offset; ++n) i += decode_at(s, i).len;
  return n;
}

std::optional<char32_t> cp_at(std::string_view s, long long i) {
  const auto b = boundaries(s);
  const auto len = static_cast<long long>(b.size() - 1);
  if (i < 0) i += len;
  if (i < 0 || i >= len) return std::nullopt;
  return decode_at(s, b[static_cast<std::size_t>(i)]).cp;
}

// --- whitespace ---

bool is_space(char32_t cp) {
  switch (cp) {
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

bool is_space(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_space(cp); }); }

std::string strip(std::string_view s) { return strip_if(s, true, true, [](char32_t cp) { return is_space(cp); }); }
std::string_view strip_view(std::string_view s) {
  return strip_view_if(s, true, true, [](char32_t cp) { return is_space(cp); });
}
std::string lstrip(std::string_view s) { return strip_if(s, true, false, [](char32_t cp) { return is_space(cp); }); }
std::string rstrip(std::string_view s) { return strip_if(s, false, true, [](char32_t cp) { return is_space(cp); }); }

std::string strip(std::string_view s, std::string_view chars) {
  const auto set = code_point_set(chars);
  return strip_if(s, true, true, [&](char32_t cp) { return set.find(cp) != std::u32string::npos; });
}
std::string lstrip(std::string_view s, std::string_view chars) {
  const auto set = code_point_set(chars);
  return strip_if(s, true, false, [&](char32_t cp) { return set.find(cp) != std::u32string::npos; });
}
std::string rstrip(std::string_view s, std::string_view chars) {
  const auto set = code_point_set(chars);
  return strip_if(s, false, true, [&](char32_t cp) { return set.find(cp) != std::u32string::npos; });
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t piece = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const Unit u = decode_at(s, i);
    if (is_space(u.cp)) {
      if (piece != std::string_view::npos) out.emplace_back(s.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = i;
    }
    i += u.len;
  }
  if (piece != std::string_view::npos) out.emplace_back(s.substr(piece));
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, long long maxsplit) {
  if (sep.empty()) throw std::invalid_argument("empty separator");
  // UTF-8 is self-synchronising: a byte search for a valid separator only
  // finds it at code-point boundaries.
  std::vector<std::string> out;
  std::size_t from = 0;
  for (long long n = 0; maxsplit < 0 || n < maxsplit; ++n) {
    const std::size_t at = s.find(sep, from);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  out.emplace_back(s.substr(from));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

std::string collapse_ws(std::string_view s) { return join(split_ws(s), " "); }

namespace {

// Byte length of the white-space character that starts at `i`, 0 when none.
// White space is ASCII or one of a few two- and three-byte sequences, and a
// byte that is not a continuation byte always starts a character of the
// decoding (an invalid sequence never swallows one), so a byte-wise search
// finds exactly the characters a decoding walk would.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned b = at(i);
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20) ? 1 : 0;
  switch (b) {
    case 0xC2:  // U+0085, U+00A0
      return at(i + 1) == 0x85 || at(i + 1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return at(i + 1) == 0x9A && at(i + 2) == 0x80 ? 3 : 0;
    case 0xE2: {  // U+2000..200A, U+2028, U+2029, U+202F, U+205F
      const unsigned b1 = at(i + 1);
      const unsigned b2 = at(i + 2);
      if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    }
    case 0xE3:  // U+3000
      return at(i + 1) == 0x80 && at(i + 2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

// Bytes a white-space character can start with: everything else is passed
// over without a look at what follows.
constexpr std::array<bool, 256> SPACE_LEADS = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0x09; b <= 0x0D; ++b) t[b] = true;
  for (unsigned b = 0x1C; b <= 0x20; ++b) t[b] = true;
  t[0xC2] = t[0xE1] = t[0xE2] = t[0xE3] = true;
  return t;
}();

// Whether eight bytes may hold a lead of SPACE_LEADS: a byte below 0x21,
// 0xC2, or one of 0xE0..0xE3 (a superset, settled byte by byte).
inline bool may_hold_space_lead(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool below_0x21 = ((word - ones * 0x21) & ~word & highs) != 0;
  return below_0x21 || has_zero(word ^ (ones * 0xC2)) || has_zero((word & (ones * 0xFC)) ^ (ones * 0xE0));
}

// remove_ws(s), or at least its first `limit` bytes when it is longer.
std::string remove_ws_head(std::string_view s, std::size_t limit) {
  std::string out;
  out.reserve(std::min(s.size(), limit));
  std::size_t kept = 0;  // start of the run of bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    // Bytes from `kept` up to `i` hold no white space: they are output, and
    // the scan ends where they complete the head asked for.
    const std::size_t end = std::min(s.size(), kept + (limit - out.size()));
    while (i < end && !SPACE_LEADS[static_cast<unsigned char>(s[i])]) {
      std::uint64_t word;
      if (i + 8 <= end && (std::memcpy(&word, s.data() + i, sizeof word), !may_hold_space_lead(word))) {
        i += 8;
      } else {
        ++i;
      }
    }
    if (i >= end) break;
    const std::size_t n = space_at(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(s.substr(kept, i - kept));
    i += n;
    kept = i;
  }
  if (out.size() < limit) out.append(s.substr(kept, std::min(s.size() - kept, limit - out.size())));
  return out;
}

}  // namespace

std::string remove_ws(std::string_view s) { return remove_ws_head(s, s.size()); }

std::string remove_ws_prefix(std::string_view s, std::size_t n) {
  // n code points take at most 4n bytes, and reading them looks no further.
  return cp_prefix(remove_ws_head(s, n > s.size() / 4 ? s.size() : 4 * n), n);
}

// --- character classes ---

bool is_digit(char32_t cp) {
  const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
  return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_decimal(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool is_numeric(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alpha(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0; }

bool is_alnum(char32_t cp) { return is_alpha(cp) || is_numeric(cp); }

bool is_cjk(char32_t cp) {
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FA1F);
}

bool is_digit(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_digit(cp); }); }
bool is_decimal(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_decimal(cp); }); }
bool is_numeric(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_numeric(cp); }); }
bool is_alpha(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_alpha(cp); }); }
bool is_alnum(std::string_view s) { return all_of_text(s, [](char32_t cp) { return is_alnum(cp); }); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// --- case and normalisation ---

std::string lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}

std::string upper(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string casefold(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string nfkc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFKCInstance); }
std::string nfc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFCInstance); }
std::string nfd(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFDInstance); }
std::string nfkd(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFKDInstance); }

// --- plain helpers ---

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // Python puts `to` before every code point and once more at the end.
    const auto b = boundaries(s);
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
      out += to;
      out += s.substr(b[k], b[k + 1] - b[k]);
    }
    out += to;
    return out;
  }
  std::size_t last = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, last)) {
    out += s.substr(last, at - last);
    out += to;
    last = at + from.size();
  }
  out += s.substr(last);
  return out;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

}  // namespace base::text
