#include "base/py.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace base::py {

namespace {

// Decimal digits and exponent of a finite double: value = 0.d1d2... * 10^(exp + 1),
// i.e. `exp` is the exponent of the first digit in scientific notation.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

// Shortest round-trip digits (std::to_chars picks the nearest of the
// shortest candidates, as Python's repr does).
Decimal shortest_decimal(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  const std::string_view exp_text = s.substr(e + 1);
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exp_text.data() + exp_text.size(), d.exp);
  return d;
}

// Text of a std::to_chars conversion with a precision; the buffer is sized
// for the longest result (309 integer digits of DBL_MAX, or the 767 digits
// of the smallest subnormal, plus the requested precision).
std::string to_chars_precision(double value, std::chars_format format, int precision) {
  std::string buf(static_cast<std::size_t>(precision) + 1100, '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, format, precision);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

// Python's text for inf and nan in %-formatting and repr (never "-nan").
std::optional<std::string> non_finite(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return std::nullopt;
}

// Adds one to a string of decimal digits, "999" -> "1000".
void increment_digits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Reads back the decimal text of round(); a result beyond the double range
// is Python's OverflowError.
double read_rounded(const std::string& text) {
  double out = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec == std::errc::result_out_of_range) {
    throw std::overflow_error("rounded value too large to represent");
  }
  return out;
}

// round(value, -k) for k >= 1: round the exact integer part half to even at
// the k-th digit, with the fractional part breaking a tie upwards. Doing it
// on the exact digits avoids the double rounding of printing to an integer
// first (1250.4 must become 1300, not 1200).
double round_to_tens(double value, int k) {
  const double magnitude = std::fabs(value);
  const double whole = std::trunc(magnitude);
  const bool fraction = magnitude != whole;
  std::string digits = to_chars_precision(whole, std::chars_format::fixed, 0);
  const auto width = static_cast<std::size_t>(k);
  if (digits.size() <= width) digits.insert(0, width + 1 - digits.size(), '0');
  std::string kept = digits.substr(0, digits.size() - width);
  const std::string tail = digits.substr(digits.size() - width);
  const std::string half = "5" + std::string(width - 1, '0');
  const int cmp = tail.compare(half);
  const bool odd = (kept.back() - '0') % 2 == 1;
  if (cmp > 0 || (cmp == 0 && (fraction || odd))) increment_digits(kept);
  std::string text = (std::signbit(value) ? "-" : "") + kept + "e" + std::to_string(k);
  return read_rounded(text);
}

// Whitespace int() and float() strip: str.isspace without U+001C..U+001F.
// Python hands ASCII characters to C's isspace, which lacks those four
// separators, and maps only non-ASCII whitespace through the Unicode table.
bool is_number_space(char32_t c) { return text::is_space(c) && (c < 0x1C || c > 0x1F); }

// The code points between the whitespace int() and float() strip.
std::u32string strip_ws(std::string_view s) {
  std::u32string cps = text::to_u32(s);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && is_number_space(cps[begin])) ++begin;
  while (end > begin && is_number_space(cps[end - 1])) --end;
  return cps.substr(begin, end - begin);
}

// The value of a Unicode decimal digit (general category Nd: ASCII, full-width
// １, Arabic-Indic ٣, Devanagari ३, ...), as Python's int() and float() read
// them; -1 for any other character.
int decimal_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c < 0x80 || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

// Python's digitpart: decimal digits with single underscores between them.
// Appends the digits to `out` as ASCII and returns the position after the
// part; `pos` unchanged when no digit starts there; empty optional when an
// underscore is not followed by a digit.
std::optional<std::size_t> digit_part(std::u32string_view s, std::size_t pos, std::string& out) {
  while (pos < s.size() && decimal_value(s[pos]) >= 0) {
    out += static_cast<char>('0' + decimal_value(s[pos]));
    ++pos;
    if (pos < s.size() && s[pos] == U'_') {
      if (pos + 1 >= s.size() || decimal_value(s[pos + 1]) < 0) return std::nullopt;
      ++pos;
    }
  }
  return pos;
}

bool equals_ascii_nocase(std::u32string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if (c != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// Python's str.isprintable for one code point: everything but the "Other"
// and "Separator" categories, with the ASCII space kept printable.
bool is_printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex(std::string& out, char prefix, std::uint32_t value, int width) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

template <class J>
std::string repr_value(const J& value);

template <class J>
std::string str_value(const J& value) {
  if (value.is_string()) return value.template get_ref<const std::string&>();
  return repr_value(value);
}

template <class J>
std::string repr_value(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "None";
    case nlohmann::json::value_t::boolean:
      return value.template get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return repr_float(value.template get<double>());
    case nlohmann::json::value_t::string:
      return repr_str(value.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += repr_value(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr_str(key);
        out += ": ";
        out += repr_value(item);
      }
      return out + "}";
    }
    case nlohmann::json::value_t::binary: {
      // JSON has no bytes; shown as the list of byte values, as dumps writes it.
      std::string out = "[";
      bool first = true;
      for (const std::uint8_t b : value.get_binary()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      return out + "]";
    }
  }
  return "None";
}

template <class J>
bool truthy_value(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return false;
    case nlohmann::json::value_t::boolean:
      return value.template get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.template get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.template get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      // NaN is truthy in Python; only the two zeros are not.
      return value.template get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      // nlohmann counts every scalar as one element, so ask the text itself.
      return !value.template get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !value.empty();
    case nlohmann::json::value_t::binary:
      return !value.get_binary().empty();
  }
  return false;
}

}  // namespace

std::string repr_float(double value) {
  if (auto special = non_finite(value)) return *special;
  const Decimal d = shortest_decimal(value);
  std::string out = d.negative ? "-" : "";
  const auto n = static_cast<int>(d.digits.size());
  if (d.exp >= -4 && d.exp < 16) {
    if (d.exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d.exp - 1), '0');
      out += d.digits;
      return out;
    }
    const int int_digits = d.exp + 1;
    if (n <= int_digits) {
      out += d.digits;
      out.append(static_cast<std::size_t>(int_digits - n), '0');
      out += ".0";
      return out;
    }
    out += d.digits.substr(0, static_cast<std::size_t>(int_digits));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(int_digits));
    return out;
  }
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += d.exp < 0 ? "e-" : "e+";
  const int abs_exp = std::abs(d.exp);
  if (abs_exp < 10) out += '0';
  out += std::to_string(abs_exp);
  return out;
}

std::string format_g(double value, int precision) {
  if (auto special = non_finite(value)) return *special;
  return to_chars_precision(value, std::chars_format::general, std::max(precision, 0));
}

std::string format_f(double value, int digits) {
  if (auto special = non_finite(value)) return *special;
  return to_chars_precision(value, std::chars_format::fixed, std::max(digits, 0));
}

std::int64_t round_int(double value) {
  if (std::isnan(value)) throw std::overflow_error("cannot convert float NaN to integer");
  if (std::isinf(value)) throw std::overflow_error("cannot convert float infinity to integer");
  // x - floor(x) is exact for every double, so the tie test is exact.
  const double lower = std::floor(value);
  const double diff = value - lower;
  double rounded = lower;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0)) rounded = lower + 1.0;
  // 2^63 is exact; every double below it converts without overflow.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
    throw std::overflow_error("rounded value does not fit in 64 bits");
  }
  return static_cast<std::int64_t>(rounded);
}

double round(double value, int ndigits) {
  if (!std::isfinite(value)) return value;
  // Python's bounds: beyond 323 decimals every double is already exact;
  // below -308 every double rounds to zero (keeping its sign).
  if (ndigits > 323) return value;
  if (ndigits < -308) return 0.0 * value;
  if (ndigits < 0) return round_to_tens(value, -ndigits);
  // Documents round the same few values (line spacings, sizes) thousands of
  // times: each thread keeps the last results, one per slot of a small table.
  struct Slot {
    std::uint64_t bits = 0;
    int ndigits = -1;
    double result = 0.0;
  };
  thread_local std::array<Slot, 64> recent{};
  const auto bits = std::bit_cast<std::uint64_t>(value);
  Slot& slot = recent[(bits ^ (bits >> 29) ^ static_cast<std::uint64_t>(ndigits)) % recent.size()];
  if (slot.ndigits == ndigits && slot.bits == bits) return slot.result;
  // to_chars with a precision rounds the exact binary value half to even,
  // the same decimal string Python's dtoa produces; "-0.00" reads back as -0.0.
  const double result = read_rounded(to_chars_precision(value, std::chars_format::fixed, ndigits));
  slot = {bits, ndigits, result};
  return result;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  // The common case, a plain ASCII number of up to 18 digits, needs neither
  // decoding nor stripping and cannot overflow.
  {
    const std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() > start && text.size() - start <= 18 &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      std::int64_t magnitude = 0;
      for (std::size_t k = start; k < text.size(); ++k) magnitude = magnitude * 10 + (text[k] - '0');
      return text[0] == '-' ? -magnitude : magnitude;
    }
  }
  const std::u32string s = strip_ws(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == U'+' || s[pos] == U'-')) {
    negative = s[pos] == U'-';
    ++pos;
  }
  std::string digits;
  const auto end = digit_part(s, pos, digits);
  if (!end || *end != s.size() || digits.empty()) return std::nullopt;
  // Accumulate the magnitude unsigned so -2^63 still fits.
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float(std::string_view text) {
  const std::u32string s = strip_ws(text);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == U'+' || s[pos] == U'-')) {
    negative = s[pos] == U'-';
    ++pos;
  }
  const std::u32string_view rest = std::u32string_view(s).substr(pos);
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_nocase(rest, "inf") || equals_ascii_nocase(rest, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(rest, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

  // number: [digitpart] "." digitpart | digitpart ["."], then [exponent].
  std::string int_digits;
  std::string frac_digits;
  std::string exp_digits;
  auto p = digit_part(s, pos, int_digits);
  if (!p) return std::nullopt;
  pos = *p;
  if (pos < s.size() && s[pos] == U'.') {
    p = digit_part(s, pos + 1, frac_digits);
    if (!p) return std::nullopt;
    pos = *p;
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  bool exp_negative = false;
  if (pos < s.size() && (s[pos] == U'e' || s[pos] == U'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == U'+' || s[pos] == U'-')) {
      exp_negative = s[pos] == U'-';
      ++pos;
    }
    p = digit_part(s, pos, exp_digits);
    if (!p || exp_digits.empty()) return std::nullopt;
    pos = *p;
  }
  if (pos != s.size()) return std::nullopt;

  std::string cleaned = int_digits.empty() ? "0" : int_digits;
  if (!frac_digits.empty()) cleaned += "." + frac_digits;
  if (!exp_digits.empty()) cleaned += (exp_negative ? "e-" : "e") + exp_digits;
  double value = 0.0;
  const auto res = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Python gives inf on overflow and 0.0 on underflow. The two are told
    // apart by the decimal exponent of the first significant digit.
    const std::string all = int_digits + frac_digits;
    const auto first = all.find_first_not_of('0');
    if (first == std::string::npos) return sign * 0.0;
    long long lead = static_cast<long long>(int_digits.size()) - 1 - static_cast<long long>(first);
    long long exponent = 0;
    for (char c : exp_digits) {
      exponent = std::min(exponent * 10 + (c - '0'), 1000000000LL);
    }
    lead += exp_negative ? -exponent : exponent;
    value = lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != cleaned.data() + cleaned.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::string str(const nlohmann::json& value) { return str_value(value); }
std::string str(const nlohmann::ordered_json& value) { return str_value(value); }
std::string repr(const nlohmann::json& value) { return repr_value(value); }
std::string repr(const nlohmann::ordered_json& value) { return repr_value(value); }

std::string repr_str(std::string_view s) {
  const std::u32string cps = text::to_u32(s);
  const bool has_single = cps.find(U'\'') != std::u32string::npos;
  const bool has_double = cps.find(U'"') != std::u32string::npos;
  const char32_t quote = has_single && !has_double ? U'"' : U'\'';
  std::string out(1, static_cast<char>(quote));
  for (const char32_t c : cps) {
    if (c == quote || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < 0x7F && c >= 0x20) {
      out += static_cast<char>(c);
    } else if (is_printable(c)) {
      out += text::to_utf8(c);
    } else if (c < 0x100) {
      append_hex(out, 'x', c, 2);
    } else if (c < 0x10000) {
      append_hex(out, 'u', c, 4);
    } else {
      append_hex(out, 'U', c, 8);
    }
  }
  out += static_cast<char>(quote);
  return out;
}

bool truthy(const nlohmann::json& value) { return truthy_value(value); }
bool truthy(const nlohmann::ordered_json& value) { return truthy_value(value); }

std::optional<std::int64_t> to_int(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_string()) return parse_int(value.get_ref<const std::string&>());
  return std::nullopt;
}

bool equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  const auto numeric = [](const nlohmann::ordered_json& v) { return v.is_number() || v.is_boolean(); };
  if (numeric(a) && numeric(b)) {
    if (!a.is_number_float() && !b.is_number_float()) {
      const auto as_int = [](const nlohmann::ordered_json& v) -> long double {
        if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
        if (v.is_number_unsigned()) return static_cast<long double>(v.get<std::uint64_t>());
        return static_cast<long double>(v.get<std::int64_t>());
      };
      return as_int(a) == as_int(b);
    }
    const auto as_real = [](const nlohmann::ordered_json& v) -> double {
      if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
      return v.get<double>();
    };
    return as_real(a) == as_real(b);
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto it = b.find(key);
      if (it == b.end() || !equal(value, *it)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace base::py
