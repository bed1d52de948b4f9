// The last gate of a print version: the package reads, pictures are inline
// and kept whole, no OLE object or duplicate drawing id remains, chapter
// headings are clean, every section after the cover starts on an odd page of
// a fresh render, and no blank front page still shows a running head.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vornel/engine/fixer.hpp"

namespace vornel::pipeline::print_validator {

using engine::fixer::FixerDiagnostic;

// Every hard failure found, in check order (all of severity "error"); empty
// when the print copy passed. Never raises for a defective document. With a
// LibreOffice path the copy is rendered and its section start pages measured
// on that render; otherwise the given section_pages are checked.
[[nodiscard]] std::vector<FixerDiagnostic> validate_print_output(
    const std::filesystem::path& output_docx, const std::optional<std::filesystem::path>& source_docx = std::nullopt,
    const std::string& libreoffice_path = {}, const std::optional<std::map<int, int>>& section_pages = std::nullopt);

}  // namespace vornel::pipeline::print_validator
