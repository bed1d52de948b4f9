// Python-compatible texts of values. Many messages, hashes and ids in the
// engine were defined as what Python prints, so these must be exact:
// `repr` of floats (shortest round-trip), `%g`, `str()`/`repr()` of JSON
// values, `round()` half to even, `int()`/`float()` of text, truthiness.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::py {

// repr(float) / str(float): shortest text that reads back to the same
// double: "0.1", "1e-05", "1e+16", "12.0", "-0.0", "inf", "nan".
[[nodiscard]] std::string repr_float(double value);
// "%g" % value, or "%.{precision}g"; "inf", "-inf", "nan" as Python
// writes them. A negative precision counts as 0.
[[nodiscard]] std::string format_g(double value, int precision = 6);
// "%.{digits}f" % value (Python's rounding of the exact binary value);
// a negative digit count counts as 0.
[[nodiscard]] std::string format_f(double value, int digits);

// round(value): half to even, as an integer. Throws std::overflow_error on
// inf/nan and when the result does not fit in 64 bits (Python would give a
// larger int).
[[nodiscard]] std::int64_t round_int(double value);
// round(value, ndigits): Python's correctly rounded result (negative
// ndigits round to tens, hundreds, ...; inf and nan come back unchanged).
// Throws std::overflow_error where Python raises OverflowError
// (round(1.7e308, -308)).
[[nodiscard]] double round(double value, int ndigits);

// int(text): optional sign, decimal digits (any Unicode decimal digit, so
// the full-width "１２" users type reads 12) with single underscores between
// them, surrounded by Unicode whitespace (str.isspace except U+001C..U+001F,
// which Python's int() refuses too). Empty optional when Python would raise
// ValueError, and when the value does not fit in 64 bits.
[[nodiscard]] std::optional<std::int64_t> parse_int(std::string_view text);
// float(text): Python's accepted forms, incl. "inf", "nan", "1_0.5",
// surrounding whitespace (as int()); overflow gives inf, underflow 0.0.
// Empty optional on ValueError. Unicode decimal digits count as in int().
[[nodiscard]] std::optional<double> parse_float(std::string_view text);

// str(value) of a JSON value as Python prints the equivalent object:
// strings bare, True/False/None, floats by repr_float, lists "['a', 1]",
// dicts "{'k': 'v'}".
[[nodiscard]] std::string str(const nlohmann::json& value);
[[nodiscard]] std::string str(const nlohmann::ordered_json& value);
// repr(value): like str but strings quoted as Python quotes them.
[[nodiscard]] std::string repr(const nlohmann::json& value);
[[nodiscard]] std::string repr(const nlohmann::ordered_json& value);
// repr of a text: 'abc', "it's", with Python's escapes; characters that
// are not printable (control, format, separator, unassigned, private use)
// as \xNN, \uNNNN or \UNNNNNNNN, others raw ("'中文'"). Invalid UTF-8
// shows as U+FFFD.
[[nodiscard]] std::string repr_str(std::string_view s);

// bool(value): false for null, false, 0, 0.0, "", [], {}.
[[nodiscard]] bool truthy(const nlohmann::json& value);
[[nodiscard]] bool truthy(const nlohmann::ordered_json& value);

// int(value) of a JSON value: integers as they are, reals cut toward zero,
// booleans as 0 and 1, texts as parse_int reads them. Empty optional where
// Python raises (null, lists, maps, other texts, inf and NaN) and for reals
// beyond 64 bits.
[[nodiscard]] std::optional<std::int64_t> to_int(const nlohmann::ordered_json& value);
// value == other as Python compares the equivalent objects: numbers by value
// whatever their kind (12 == 12.0, True == 1), texts exactly, lists in
// order, maps by their items whatever the key order, None only to None.
[[nodiscard]] bool equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace base::py
