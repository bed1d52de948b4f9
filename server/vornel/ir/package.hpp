// The static package check of a .docx: does it open as a ZIP package, are
// entry names duplicated, are the required parts there, and which parts named
// by the package's relationships are absent. Reads only the ZIP directory and
// the two relationship parts; never parses the body and never writes. Also a
// light text extraction of word/document.xml for package snapshots.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/zip.hpp"

namespace vornel::ir::package {

// The file cannot be opened as a ZIP package (missing, unreadable, a folder,
// not a ZIP, truncated directory, over the size caps), or a part every reader
// needs is absent. Message "not a valid zip package: <path> (<cause>)"; the
// underlying failure is nested (std::rethrow_if_nested).
class InvalidPackageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The four parts every .docx must have.
inline constexpr std::array<std::string_view, 4> REQUIRED_PARTS = {
    "[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml"};

// Result of inspect_package.
struct PackageHealth {
  // True exactly when errors and duplicate_entries are both empty.
  bool valid = true;
  // One message per defect, in the order found.
  std::vector<std::string> errors;
  // An entry name each time it occurs again in the directory.
  std::vector<std::string> duplicate_entries;
  // Resolved part names a relationship points to that the directory lacks,
  // once per relationship, root relationships first. Never makes the package
  // invalid.
  std::vector<std::string> missing_referenced_parts;
  // Every entry name in directory order (UTF-8 or CP437 decoded as the
  // entry's flag says), duplicates and folders included.
  std::vector<std::string> parts;
  // Relationship id -> resolved part name; a document relationship replaces
  // a root one of the same id.
  std::map<std::string, std::string> relationships;

  // {"valid", "errors", "duplicate_entries", "missing_referenced_parts",
  // "part_count"}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  bool operator==(const PackageHealth&) const = default;
};

// The health of the package at `path`. Throws InvalidPackageError when it
// does not open as a ZIP archive; a member that cannot be read once the
// directory is open (damaged data, CRC, encryption, caps) raises the ZIP
// layer's own error (base::zip::ZipError).
[[nodiscard]] PackageHealth inspect_package(const std::filesystem::path& path);
// The same check on an archive the caller has already read, so a reader that
// goes on to the document's parts opens the file once.
[[nodiscard]] PackageHealth inspect_package(const base::zip::Archive& archive);

// The texts of the w:t elements of a serialized word/document.xml, joined
// without separators, the five predefined entities decoded; empty when none.
[[nodiscard]] std::string content_text(std::string_view document_xml);

// SHA-1 (40 lower-case hex digits) of content_text: the package-snapshot digest.
[[nodiscard]] std::string content_hash(std::string_view document_xml);

namespace detail {
// The part name a relationship target points to, resolved against the folder
// of the source part ("" for the package root) as OPC prescribes: "/" starts
// from the package root, "." and ".." segments are resolved, percent escapes
// decoded and a fragment dropped.
[[nodiscard]] std::string resolve_target(std::string_view source_dir, std::string_view target);
}  // namespace detail

}  // namespace vornel::ir::package
