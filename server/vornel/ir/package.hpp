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

#include "base/xml.hpp"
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

// A package that passes the ZIP size caps but holds more of something than
// any real document does (XML nodes in a part, paragraphs, runs, fields,
// header and footer parts): refused before the memory is spent. The message
// names what is over which limit. A LimitError, as the ZIP caps are.
class ContentLimitError : public base::zip::LimitError {
 public:
  using base::zip::LimitError::LimitError;
};

// Parsing XML costs about 230 bytes per element or attribute, whatever the
// compressed size; a 2,000-page thesis has about 2 million. Reading refuses
// a part, or the parts of one analysis together, above this many.
inline constexpr std::size_t MAX_XML_NODES = 3'000'000;

// The elements and attributes a parse of `xml` would build, counted on the
// bytes: each start tag and each '=' (text holding '=' only makes the count
// larger). Linear and allocation-free.
[[nodiscard]] std::size_t xml_node_count(std::string_view xml);
// Throws ContentLimitError naming `part_name` when `count` is over `limit`.
void check_limit(std::size_t count, std::size_t limit, std::string_view what, std::string_view part_name);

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
// goes on to the document's parts opens the file once. With `document_rels`,
// the parsed word/_rels/document.xml.rels is left there for the caller (an
// empty Document when the part is absent or not XML), so it is parsed once.
// Throws ContentLimitError for a relationship part over MAX_XML_NODES.
[[nodiscard]] PackageHealth inspect_package(const base::zip::Archive& archive,
                                            base::xml::Document* document_rels = nullptr);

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
