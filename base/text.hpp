// UTF-8 text with Python `str` semantics where the engine counts or cuts
// characters: lengths, slices and "first N characters" are in code points,
// whitespace is Python's `str.isspace` set, case mapping and normalisation go
// through ICU. Invalid UTF-8 never crashes: decoding replaces each bad
// sequence with U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::text {

// --- code points ---
[[nodiscard]] std::u32string to_u32(std::string_view utf8);
// The code point that starts at byte `i`, advancing `i` past it; an invalid
// sequence gives U+FFFD and is stepped over as to_u32 steps over it.
[[nodiscard]] char32_t next_cp(std::string_view s, std::size_t& i);
[[nodiscard]] std::string to_utf8(std::u32string_view cps);
// A surrogate or a value past U+10FFFF is written as U+FFFD.
[[nodiscard]] std::string to_utf8(char32_t cp);
// Replaces each invalid UTF-8 sequence with U+FFFD (Python's
// errors="replace").
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// Code-point length (Python len()).
[[nodiscard]] std::size_t cp_len(std::string_view s);
// cp_len(s) > n, reading no further than the (n+1)-th code point.
[[nodiscard]] bool cp_len_over(std::string_view s, std::size_t n);
// Python s[start:stop] with code-point indices; negative indices count from
// the end; stop absent = to the end.
[[nodiscard]] std::string cp_slice(std::string_view s, long long start,
                                   std::optional<long long> stop = std::nullopt);
// First n code points (s[:n]).
[[nodiscard]] std::string cp_prefix(std::string_view s, std::size_t n);
// The same, viewed in place.
[[nodiscard]] std::string_view cp_prefix_view(std::string_view s, std::size_t n);
// Code-point index of a byte offset into s (an offset inside a character
// counts that character; an offset at or past the end gives cp_len).
[[nodiscard]] std::size_t cp_index(std::string_view s, std::size_t byte_offset);
// Code point at code-point index i (Python s[i], negative allowed); empty
// optional when out of range.
[[nodiscard]] std::optional<char32_t> cp_at(std::string_view s, long long i);

// --- whitespace (Python str.isspace) ---
[[nodiscard]] bool is_space(char32_t cp);
// True for a non-empty text made only of whitespace.
[[nodiscard]] bool is_space(std::string_view s);
// Python strip()/lstrip()/rstrip() without arguments.
[[nodiscard]] std::string strip(std::string_view s);
// strip() as a view into `s`, for tests that only look.
[[nodiscard]] std::string_view strip_view(std::string_view s);
[[nodiscard]] std::string lstrip(std::string_view s);
[[nodiscard]] std::string rstrip(std::string_view s);
// Python strip(chars): strips any of the code points in `chars`.
[[nodiscard]] std::string strip(std::string_view s, std::string_view chars);
[[nodiscard]] std::string lstrip(std::string_view s, std::string_view chars);
[[nodiscard]] std::string rstrip(std::string_view s, std::string_view chars);
// Python split() without arguments: runs of whitespace, no empty pieces.
[[nodiscard]] std::vector<std::string> split_ws(std::string_view s);
// Python split(sep) with a non-empty separator; maxsplit -1 = all.
[[nodiscard]] std::vector<std::string> split(std::string_view s, std::string_view sep, long long maxsplit = -1);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Python " ".join(s.split()).
[[nodiscard]] std::string collapse_ws(std::string_view s);
// Python "".join(s.split()), which is re.sub(r"\s+", "", s): every whitespace
// code point removed, everything else (invalid bytes too) kept as it is.
[[nodiscard]] std::string remove_ws(std::string_view s);
// cp_prefix(remove_ws(s), n), reading only as much of s as that needs.
[[nodiscard]] std::string remove_ws_prefix(std::string_view s, std::size_t n);

// --- character classes (Python str methods on one code point) ---
[[nodiscard]] bool is_digit(char32_t cp);    // str.isdigit
[[nodiscard]] bool is_decimal(char32_t cp);  // str.isdecimal (Nd)
[[nodiscard]] bool is_alpha(char32_t cp);    // str.isalpha
[[nodiscard]] bool is_alnum(char32_t cp);    // str.isalnum
[[nodiscard]] bool is_numeric(char32_t cp);  // str.isnumeric
// CJK unified ideographs (U+3400..U+4DBF, U+4E00..U+9FFF, U+F900..U+FAFF,
// U+20000..U+2FA1F).
[[nodiscard]] bool is_cjk(char32_t cp);
// Whole-text versions: false for an empty text, as Python.
[[nodiscard]] bool is_digit(std::string_view s);
[[nodiscard]] bool is_alpha(std::string_view s);
[[nodiscard]] bool is_alnum(std::string_view s);
[[nodiscard]] bool is_decimal(std::string_view s);
[[nodiscard]] bool is_numeric(std::string_view s);
// True for an empty text, as Python's isascii.
[[nodiscard]] bool is_ascii(std::string_view s);

// --- case and normalisation ---
// Python str.lower()/upper() (full Unicode mapping through ICU, root locale).
[[nodiscard]] std::string lower(std::string_view s);
[[nodiscard]] std::string upper(std::string_view s);
[[nodiscard]] std::string casefold(std::string_view s);
// ASCII-only lowering (A-Z), for names and keys.
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);
// unicodedata.normalize.
[[nodiscard]] std::string nfkc(std::string_view s);
[[nodiscard]] std::string nfc(std::string_view s);
[[nodiscard]] std::string nfd(std::string_view s);
[[nodiscard]] std::string nfkd(std::string_view s);

// --- plain helpers ---
[[nodiscard]] bool starts_with(std::string_view s, std::string_view prefix);
[[nodiscard]] bool ends_with(std::string_view s, std::string_view suffix);
// Python str.replace (all occurrences; an empty `from` inserts between code points).
[[nodiscard]] std::string replace(std::string_view s, std::string_view from, std::string_view to);
// Python `in` on texts.
[[nodiscard]] bool contains(std::string_view s, std::string_view needle);

}  // namespace base::text
