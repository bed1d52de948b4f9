#include "base/json.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/py.hpp"
#include "base/text.hpp"

namespace base::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Nesting deeper than this is refused on parse: the writers and Python's
// str()/repr() of a value walk it recursively, and a hostile file of a few
// megabytes of "[" must not exhaust the stack. Python itself stops near 1000.
constexpr int kMaxDepth = 512;
// Largest JSON file load_file reads; settings, packs and reports are far
// smaller.
constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// json.dumps' string literal. Invalid UTF-8 (a Python text never holds it)
// is written as U+FFFD, one per bad sequence.
void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  for (const char32_t c : text::to_u32(s)) {
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20) {
      append_u_escape(out, c);
    } else if (!ensure_ascii) {
      out += text::to_utf8(c);
    } else if (c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      // ensure_ascii escapes DEL too: Python keeps only ' '..'~' raw.
      append_u_escape(out, c);
    } else {
      const std::uint32_t v = c - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  return py::repr_float(v);
}

struct Writer {
  const DumpOptions& options;
  std::string out;

  void newline(int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(options.indent) * static_cast<std::size_t>(depth), ' ');
  }

  // Python's separators: with indent the item separator loses its space
  // (the newline takes its place); compact drops both spaces.
  std::string_view item_sep() const {
    return options.compact || options.indent >= 0 ? "," : ", ";
  }
  std::string_view key_sep() const { return options.compact ? ":" : ": "; }

  // Opens a container's members: newline and deeper indent when indenting.
  void open_member(bool first, int depth) {
    if (!first) out += item_sep();
    if (options.indent >= 0) newline(depth + 1);
  }

  template <class J>
  void write(const J& value, int depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out += "null";
        return;
      case nlohmann::json::value_t::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return;
      case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        out += float_text(value.template get<double>());
        return;
      case nlohmann::json::value_t::string:
        write_string(out, value.template get_ref<const std::string&>(), options.ensure_ascii);
        return;
      case nlohmann::json::value_t::binary: {
        // No JSON form; written as the list of its byte values.
        out += '[';
        bool first = true;
        for (const std::uint8_t b : value.get_binary()) {
          if (!first) out += item_sep();
          first = false;
          out += std::to_string(b);
        }
        out += ']';
        return;
      }
      case nlohmann::json::value_t::array: {
        if (value.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
          open_member(first, depth);
          first = false;
          write(item, depth + 1);
        }
        if (options.indent >= 0) newline(depth);
        out += ']';
        return;
      }
      case nlohmann::json::value_t::object: {
        if (value.empty()) {
          out += "{}";
          return;
        }
        std::vector<std::pair<const std::string*, const J*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
        if (options.sort_keys) {
          // Byte order of UTF-8 is code-point order, Python's key order.
          std::stable_sort(members.begin(), members.end(),
                           [](const auto& a, const auto& b) { return *a.first < *b.first; });
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : members) {
          open_member(first, depth);
          first = false;
          write_string(out, *key, options.ensure_ascii);
          out += key_sep();
          write(*item, depth + 1);
        }
        if (options.indent >= 0) newline(depth);
        out += '}';
        return;
      }
    }
  }
};

template <class J>
std::string dumps_value(const J& value, const DumpOptions& options) {
  Writer writer{options, {}};
  writer.write(value, 0);
  return std::move(writer.out);
}

}  // namespace

OJson parse(std::string_view text, bool allow_bom) {
  // nlohmann skips a byte-order mark silently; files that must fail on one
  // are checked here first.
  if (text.substr(0, kBom.size()) == kBom) {
    if (!allow_bom) throw JsonError("JSON text starts with a UTF-8 byte-order mark");
    text.remove_prefix(kBom.size());
  }
  const OJson::parser_callback_t limit_depth = [](int depth, OJson::parse_event_t event, OJson&) {
    if ((event == OJson::parse_event_t::object_start || event == OJson::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      throw JsonError("JSON nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    return true;
  };
  try {
    return OJson::parse(text.begin(), text.end(), limit_depth);
  } catch (const nlohmann::json::exception& e) {
    throw JsonError(e.what());
  }
}

std::optional<OJson> try_parse(std::string_view text, bool allow_bom) {
  try {
    return parse(text, allow_bom);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

OJson load_file(const std::filesystem::path& path, bool allow_bom) {
  std::string data;
  try {
    data = files::read_file(path, kMaxFileBytes);
  } catch (const files::FileError& e) {
    throw JsonError(e.what());
  }
  try {
    return parse(data, allow_bom);
  } catch (const JsonError& e) {
    throw JsonError(path.string() + ": " + e.what());
  }
}

void save_file(const std::filesystem::path& path, const OJson& value, int indent) {
  DumpOptions options;
  options.indent = indent;
  options.ensure_ascii = false;
  files::atomic_write(path, dumps(value, options));
}

std::string dumps(const OJson& value, const DumpOptions& options) { return dumps_value(value, options); }
std::string dumps(const Json& value, const DumpOptions& options) { return dumps_value(value, options); }

}  // namespace base::json
