// Clean font names in a document's run fonts: clone families left by
// LibreOffice ("Noto Serif SC", "Liberation Serif") become the Windows fonts
// Word has, and compound values ("宋体;SimSun") become one name. Only the
// ascii, hAnsi, eastAsia and cs attributes of w:rFonts change; text never.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace vornel::pipeline::fonts_norm {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// The parts scanned, in the package's order: word/document.xml,
// word/styles.xml and every word/header*.xml and word/footer*.xml part
// (digits only between the word and ".xml").
[[nodiscard]] std::vector<std::string> font_parts(const std::vector<std::string>& names);

// Normalises into "<stem>-fonts.docx" in `workdir` (created when missing; a
// stale copy is removed first). Returns that copy and {"changed": true,
// "fonts_fixed": n, "files": [parts]} when anything changed, else `src` and
// {"changed": false, "fonts_fixed": 0, "files": []} with no copy left.
// `src` is never written. A part that is not well-formed XML is left as it
// is. Throws the writer frame's FileNotFoundError / BadZipFile for a source
// that cannot be read.
[[nodiscard]] std::pair<fs::path, OJson> normalize_fonts_in_copy(const fs::path& src, const fs::path& workdir);

// Normalises the package at `path` itself: {"changed", "fonts_fixed"}. The
// file is rewritten once (unique temporary sibling, every other member's
// record kept) and only when a value changed.
[[nodiscard]] OJson normalize_fonts_in_place(const fs::path& path);

}  // namespace vornel::pipeline::fonts_norm
