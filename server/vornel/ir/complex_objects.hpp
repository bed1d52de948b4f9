// Inventory of the objects whose damage Word reports on opening a document,
// or whose presence changes how it should be formatted: footnote and endnote
// references, tracked changes, comment references and bookmarks. Two gates
// grade the inventory for delivery. Light regular-expression scans of the
// serialized parts; read-only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornel::ir::complex_objects {

// The inventory {"footnotes", "endnotes", "revisions", "comments",
// "bookmarks", "issues"} of the package at `docx_path`. Note references with
// no notes part count as missing. Throws package::InvalidPackageError when
// the file is no ZIP package or has no word/document.xml; a member that
// cannot be read raises the ZIP layer's error.
[[nodiscard]] nlohmann::ordered_json analyze_complex_objects(const std::filesystem::path& docx_path);

// Blocking errors: note references without a definition (footnotes first);
// empty when none. Fails as analyze_complex_objects.
[[nodiscard]] std::vector<std::string> complex_object_gate_errors(const std::filesystem::path& docx_path);

// Warnings: tracked changes, comments, unclosed bookmarks, in that order;
// empty when none. Fails as analyze_complex_objects.
[[nodiscard]] std::vector<std::string> complex_object_gate_warnings(const std::filesystem::path& docx_path);

}  // namespace vornel::ir::complex_objects
