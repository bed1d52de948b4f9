// JSON with the conventions the engine relies on: `ordered_json` wherever key
// order shows (replies, files, hashed texts), a strict loader for files that
// must fail on a byte-order mark, and Python's json.dumps text for texts that
// are hashed or compared.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::json {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The text is not valid JSON, or starts with a UTF-8 byte-order mark where
// that is refused.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text; a leading UTF-8 BOM is refused (JsonError) unless
// allow_bom, in which case it is skipped. Throws JsonError on bad JSON
// (nlohmann's message) and on nesting deeper than 512 levels.
[[nodiscard]] OJson parse(std::string_view text, bool allow_bom = false);
// Same, empty optional instead of an error.
[[nodiscard]] std::optional<OJson> try_parse(std::string_view text, bool allow_bom = false);
// Reads and parses a file of at most 64 MiB (JsonError when unreadable,
// larger or not JSON; the message starts with the path for bad JSON).
[[nodiscard]] OJson load_file(const std::filesystem::path& path, bool allow_bom = false);
// Writes dumps(value, indent, ensure_ascii off) atomically: UTF-8 without
// byte-order mark, no final line break. Throws files::FileError on failure.
void save_file(const std::filesystem::path& path, const OJson& value, int indent = 2);

struct DumpOptions {
  int indent = -1;           // -1: one line with Python's ", " and ": " separators
  bool ensure_ascii = true;  // \uXXXX for non-ASCII (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  bool compact = false;      // separators (",", ":")
};
// json.dumps(value, ...) exactly as Python writes it (floats by repr, NaN,
// Infinity). Invalid UTF-8 in a text is written as U+FFFD.
[[nodiscard]] std::string dumps(const OJson& value, const DumpOptions& options = {});
[[nodiscard]] std::string dumps(const Json& value, const DumpOptions& options = {});

}  // namespace base::json
