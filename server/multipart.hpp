// The multipart/form-data reader of the engine's uploads: field names to
// their raw bytes (text fields are not decoded) and the file names they
// carried. Lenient: a malformed body yields what can be made of it, never an error.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

// One field name's parts, in body order. `values` views either the request
// body or decoded bytes held by the form, so the body must outlive the form.
struct FormField {
  std::vector<std::string_view> values;
  std::vector<std::string> filenames;  // only parts that carried a non-empty file name
};

class MultipartForm {
 public:
  // Fields in the order of their first part.
  [[nodiscard]] const std::vector<std::pair<std::string, FormField>>& fields() const { return fields_; }
  // The field, or null when no part carried that name.
  [[nodiscard]] const FormField* get(std::string_view name) const;
  // The field's bytes when exactly one part carried it; empty otherwise
  // (absent, or repeated and so a list).
  [[nodiscard]] std::optional<std::string_view> single(std::string_view name) const;
  // The field's file name when exactly one was given; empty otherwise.
  [[nodiscard]] std::optional<std::string> filename(std::string_view name) const;
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  friend MultipartForm parse_multipart(std::string_view content_type, std::string_view raw);
  std::vector<std::pair<std::string, FormField>> fields_;
  std::deque<std::string> decoded_;
};

// Parses `raw` when `content_type` holds "multipart/form-data" (as written)
// and a non-empty lower-case "boundary=" parameter; otherwise an empty form.
// Parts that are not "form-data" or carry no name are skipped;
// base64 and quoted-printable transfer encodings are undone.
[[nodiscard]] MultipartForm parse_multipart(std::string_view content_type, std::string_view raw);

}  // namespace server
