// Format packs on disk: the built-in packs shipped beside the engine (JSON
// pack files with optional display sidecars; trust "system", never deleted)
// and the user's own packs (saved Word templates under the data directory;
// trust "user"). Nothing is cached: every call reads the folders as they are,
// so packs added or removed while the engine runs show at once.
//
// Pack ids may come from request data. Built-in ids are plain names
// ([a-z0-9_-]+) looked up inside the pack folder, and a user id only ever
// contributes its hexadecimal part to a path, so no id reaches outside its
// folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vornel::spec::packs {

namespace fs = std::filesystem;
using base::json::OJson;

// An unknown built-in pack id; the message reads "未知内置规范包: " + id.
class PackNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ids of the packs shipped with the engine. Listing and stamping go by
// the files present, not by this list.
inline constexpr std::array<std::string_view, 5> BUILTIN_PACK_IDS = {"thesis", "gov", "contract", "bid", "tech"};

// Display metadata of one pack.
struct PackMeta {
  std::string id;
  std::string name;
  std::string description;
  std::string domain;  // empty for user packs and broken packs
  std::int64_t rule_count = 0;
  std::string trust;  // "system" or "user"
  std::int64_t order = 0;
  std::optional<std::string> broken;  // why a pack file failed to read
  std::optional<std::string> file;    // a user pack's .docx path

  // The nine fields in order, null for absent values.
  [[nodiscard]] OJson to_json() const;
};

// The built-in pack folder, absolute and fixed on first use:
// VORNEL_PACKS_DIR when set and not empty, else vornel/spec/packs in the
// engine program's folder.
[[nodiscard]] const fs::path& PACKS_DIR();
// The user pack folder: packs_user under the data directory, fixed on first
// use (listing and saving create it).
[[nodiscard]] const fs::path& USER_PACKS();

// Whether `id` has the form of a built-in pack id ([a-z0-9_-]+).
[[nodiscard]] bool is_builtin_pack_id(std::string_view id);
// The pack file <id>_pack.json of a built-in id; empty when the id is not of
// built-in form or no such regular file exists.
[[nodiscard]] std::optional<fs::path> builtin_pack_file(std::string_view pack_id);

// The built-in packs, sorted by sidecar `order` (equal orders by file name);
// a pack file that fails to read is listed with `broken` set; empty when the
// folder is missing.
[[nodiscard]] std::vector<PackMeta> list_packs();
// list_packs as nine-key JSON objects.
[[nodiscard]] OJson list_packs_dict();
// The user packs by file name; creates the user folder when missing and
// throws std::filesystem::filesystem_error when it cannot.
[[nodiscard]] std::vector<PackMeta> list_user_packs();

// Version stamp of a built-in pack file: {"mtime_ms", "size", "sha1"}.
// Throws PackNotFoundError for an id that is not of built-in form or has no
// pack file.
[[nodiscard]] OJson pack_stamp(std::string_view pack_id);

// The .docx of a "user:<hex>" id (a legacy "user:<hex>__<name>" id gives its
// hex part); empty for any other id and when the file is missing or the
// legacy match is ambiguous.
[[nodiscard]] std::optional<fs::path> find_user_pack_file(std::string_view pack_id);
// Readable name of a user pack: its sidecar name, else the file's stem;
// empty when the pack is not found.
[[nodiscard]] std::string user_pack_name(std::string_view pack_id);

// Stores a template as a user pack named by the first 12 hex digits of its
// SHA-1 (the same bytes make one pack), written atomically and rewritten when
// the stored file does not hold these bytes, with a sidecar naming the
// upload. Returns {"id", "name", "trust", "file", "created"}; empty on any
// failure (never throws).
[[nodiscard]] std::optional<OJson> save_user_pack(std::string_view docx_bytes, std::string_view original_name);

// Deletes a user pack and its sidecar. Returns false when the id resolves to
// no file (built-in ids always) or the system refuses the deletion.
[[nodiscard]] bool delete_user_pack(std::string_view pack_id);

namespace detail {

// The display sidecar of a pack file (<stem>.meta.yml, else <stem>.meta.json;
// the first that exists decides alone); an empty object when it is missing,
// damaged or not a mapping.
[[nodiscard]] OJson read_meta(const fs::path& pack_file);
// The listing record of one built-in pack file, also for a damaged one.
[[nodiscard]] PackMeta scan_pack_file(const fs::path& p);
// The built-in pack folder for an engine program at `exe`.
[[nodiscard]] fs::path packs_dir_beside(const fs::path& exe);

// Plain YAML data as JSON (mappings, sequences, scalars resolved as YAML 1.1
// does; keys as their text). An empty document is an empty object. Throws
// std::runtime_error on malformed YAML, several documents, tags other than
// the standard ones, or an alias expansion beyond a node budget.
[[nodiscard]] OJson load_yaml(std::string_view text);

}  // namespace detail

}  // namespace vornel::spec::packs
