// Builds small .docx packages in code for tests: a minimal valid package
// (content types, relationships, styles, document) with any part replaced or
// added, and helpers that wrap body XML in a w:document.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::testing {

// Part name -> XML (or bytes), in the order they go into the archive.
using Parts = std::vector<std::pair<std::string, std::string>>;

// The namespace declarations Word puts on w:document (w, r, wp, a, pic, m,
// mc, v, o, w14, wps, wpg, ...), as attribute text.
extern const char* const WORD_NAMESPACES;

// A w:document whose w:body holds `body_xml` (which may end with a w:sectPr).
[[nodiscard]] std::string document_xml(std::string_view body_xml);
// A w:styles part holding `styles_xml` (w:docDefaults and w:style elements).
[[nodiscard]] std::string styles_xml(std::string_view inner_xml = "");
// A w:p with one run of text; `ppr` is the inner XML of w:pPr (omitted when empty).
[[nodiscard]] std::string para(std::string_view text, std::string_view ppr = "");

// Body XML holding the structures a writer must never damage, each with its
// own text: a hyperlink, a content control, tracked insertion and deletion,
// display and inline Office Math, an OLE equation, a DrawingML text box with
// its VML fallback (mc:AlternateContent), a drawing group holding a picture
// and a caption text box, a nested table, a bookmark, a page break and three
// sections (two paragraph-level breaks and the body's own).
[[nodiscard]] std::string rich_body_xml();

// The package bytes: the minimal parts ([Content_Types].xml, _rels/.rels,
// word/document.xml, word/styles.xml, word/_rels/document.xml.rels) with
// `parts` overriding or adding by name. With `defaults` false only `parts`
// are written.
[[nodiscard]] std::string make_docx_bytes(const Parts& parts, bool defaults = true);
// Writes the package to `path` and returns it.
std::filesystem::path make_docx(const std::filesystem::path& path, const Parts& parts, bool defaults = true);

// Path of a file in the shared sample corpus, or empty when the corpus is not
// beside the project (tests then skip).
[[nodiscard]] std::filesystem::path corpus_dir();
// Every .docx/.docm/.dotx/.dotm under the corpus, sorted.
[[nodiscard]] std::vector<std::filesystem::path> corpus_documents();

}  // namespace vornel::testing
