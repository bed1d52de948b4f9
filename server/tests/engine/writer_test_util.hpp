// Small helpers for the writer's handler tests: a package built from body
// XML, one action run directly on it, and the parts read back.
#pragma once

#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/zip.hpp"
#include "tests/support/docx_builder.hpp"
#include "vornel/engine/writer.hpp"

namespace vornel::engine::writer::test {

// A package in its own temporary folder.
struct Fixture {
  base::files::TempDir dir;
  fs::path path;

  explicit Fixture(const std::string& body, const testing::Parts& extra = {}) {
    testing::Parts parts = {{"word/document.xml", testing::document_xml(body)}};
    parts.insert(parts.end(), extra.begin(), extra.end());
    path = testing::make_docx(dir.path() / "doc.docx", parts);
  }
  // Runs one action directly; returns the params as the handler left them.
  OJson run(std::string_view action, OJson params) {
    run_direct(path, action, params);
    return params;
  }
  [[nodiscard]] std::string part(std::string_view name) const {
    return base::zip::Archive::open(path).read(name).value_or("");
  }
  [[nodiscard]] std::string document() const { return part("word/document.xml"); }
  [[nodiscard]] bool has(std::string_view name) const { return base::zip::Archive::open(path).contains(name); }
};

// Occurrences of `needle` in `hay`.
inline std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

}  // namespace vornel::engine::writer::test
