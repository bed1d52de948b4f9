// The engine's document delivery helpers: products and uploads fetched by
// name from the top level of the output and uploads folders, a product's Word
// and PDF versions, their package, the preview name lookup, and the
// conversion of legacy .doc files through LibreOffice.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server::documents {

namespace fs = std::filesystem;

// Percent escapes decoded as UTF-8 (an invalid sequence becomes U+FFFD); "+"
// becomes a space only with `plus_as_space` (form-encoded queries).
[[nodiscard]] std::string percent_decode(std::string_view raw, bool plus_as_space = false);

// The file name a request names after a route prefix: percent-decoded as
// UTF-8 ("+" stays), reduced to its last component (everything up to the
// last "/" or "\" and a drive designator dropped).
[[nodiscard]] std::string name_from_request(std::string_view raw);

// OUTPUT/doc when it is a file; else the newest file of UPLOADS or OUTPUT
// named doc or ending in "_" + doc; empty when none.
[[nodiscard]] std::optional<fs::path> resolve_render_doc(const std::string& doc);
// The newest "*-diagnose.json" in OUTPUT; empty when none.
[[nodiscard]] std::optional<fs::path> latest_diagnose_path();

struct Variants {
  std::optional<fs::path> word;
  std::optional<fs::path> pdf;
};
// The product's Word (.docx, then .doc) and PDF files by stem, OUTPUT before UPLOADS.
[[nodiscard]] Variants product_variants(const std::string& name);

struct Package {
  std::optional<std::string> bytes;  // the ZIP archive
  std::string filename;              // "<stem>-打包.zip"
  std::string reason;                // why there are no bytes
};
[[nodiscard]] Package build_product_package(const std::string& name);

// "attachment; filename=\"<ASCII with ?>\"; filename*=UTF-8''<percent-encoded>"
[[nodiscard]] std::string content_disposition(const std::string& name);

// None when `path` is a readable .docx (a ZIP holding word/document.xml),
// else the reason for the user.
[[nodiscard]] std::optional<std::string> validate_spec_file(const fs::path& path);

// (converted .docx beside the file, none) for a converted .doc; (none,
// reason) when the conversion failed; (none, none) for any other file.
// LibreOffice runs headless with a private profile per call, 120 s at most;
// after a time-out only this file's lock files are removed.
[[nodiscard]] std::pair<std::optional<fs::path>, std::optional<std::string>> convert_doc_to_docx(const fs::path& file);

}  // namespace server::documents
