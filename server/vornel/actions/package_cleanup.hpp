// Removes embedded-object parts of a .docx that nothing references any more,
// with the relationships that point to them, and lists relationships that are
// referenced while their target part is missing (the state Word reports as a
// damaged file).
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/zip.hpp"

namespace vornel::actions::package_cleanup {

using OJson = base::json::OJson;

// The only folder whose parts the cleanup ever removes.
inline constexpr std::string_view EMB_PREFIX = "word/embeddings/";

// Drops every relationship into word/embeddings/ whose Id no XML part
// references, then the parts those relationships pointed to, unless a
// relationship that stays still targets them, and the content-type Overrides
// of the removed parts. Members that stay keep their bytes and entry
// metadata; edited parts keep their entry's name, time and method. Returns
// {"removed_parts", "removed_rels", "kept", "bytes_saved", "changed",
// "errors"} in that order. Nothing is written when nothing is dropped. Never
// throws: a failure (no ZIP, a member that cannot be read, an XML or
// relationship part that does not parse, a failed write) ends the run with
// one "<kind>: <message>" entry in "errors", the counters that were not yet
// final at 0, and the package untouched.
[[nodiscard]] OJson drop_orphan_embeddings(const std::filesystem::path& path);

// Entries "<rels part>:<Id>-><target part>" for each internal relationship
// whose Id some XML part references while its target is not in the package;
// within one relationship part in document order. Never throws: a failure
// ends the scan and returns what was found so far.
[[nodiscard]] std::vector<std::string> dangling_relationship_ids(const std::filesystem::path& path);

namespace detail {

// The values of every relationship-namespace attribute (r:id, r:embed,
// r:link, ...) in the package's XML parts outside _rels folders. Throws when
// such a part cannot be read or parsed: a part whose references are unknown
// could protect anything.
[[nodiscard]] std::set<std::string, std::less<>> referenced_ids(const base::zip::Archive& archive);

// The part a relationship target in the .rels member `part_name` denotes:
// joined to the source part's folder and normalised ("." and empty segments
// dropped, ".." removing the segment before it). A target beginning with "/"
// keeps its leading "/".
[[nodiscard]] std::string resolve(std::string_view part_name, std::string_view target);

}  // namespace detail

}  // namespace vornel::actions::package_cleanup
