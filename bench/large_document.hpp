// A large, deterministic .docx for benchmarks: about 300 pages of a Chinese
// thesis (headings, body paragraphs, tables, captions, lists) with styles and
// numbering parts. Every benchmark that reads a whole document uses it, so
// figures compare across modules.
#pragma once

#include <filesystem>
#include <string>

namespace vornel::bench {

// The package bytes; the same on every call and every machine.
[[nodiscard]] std::string large_document_bytes();
// Writes the package once per process into the system temporary folder and
// returns its path.
[[nodiscard]] const std::filesystem::path& large_document_path();

// A thesis template of the size universities hand out: cover, declaration,
// abstracts, a contents field, five chapters with format instructions,
// captions and tables, references; about 300 paragraphs, a 40 KB styles
// part, five headers and five footers.
[[nodiscard]] std::string template_document_bytes();
// Writes it once per process into the system temporary folder.
[[nodiscard]] const std::filesystem::path& template_document_path();

}  // namespace vornel::bench
