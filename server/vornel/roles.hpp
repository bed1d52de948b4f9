// Tells whether an uploaded .docx is a formatting template (instructions,
// placeholders, style notes) or a document to be formatted, from a quick
// count over its main part. Advisory and fail-open: it never throws and never
// blocks an upload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vornel::roles {

// Score at or above which a file is a template (strong / weak), and at or
// below which it is a document (weak / strong).
inline constexpr int TEMPLATE_STRONG = 3;
inline constexpr int TEMPLATE_WEAK = 1;
inline constexpr int DOCUMENT_WEAK = -1;
inline constexpr int DOCUMENT_STRONG = -3;

// The counts a verdict rests on.
struct ProbeEvidence {
  std::int64_t text_chars = 0;         // characters of w:t text, white space left out
  std::int64_t placeholder_hits = 0;   // 此处填写, 请输入, 说明： ...
  std::int64_t style_annotations = 0;  // 黑体, 小四, 居中, 行距 ...
  std::int64_t fields = 0;             // instrText and fldChar begin marks
  std::int64_t heading_paras = 0;      // heading/TOC style references and outline levels
  std::int64_t score = 0;              // from -3 to 5
};

// One verdict: "template", "document" or "unknown", with "strong", "weak"
// or "none".
struct Classification {
  std::string role_hint;
  std::string strength;
  ProbeEvidence evidence;
};

// The verdict on the text of a word/document.xml; never parses it as XML, so
// malformed markup still gets one.
[[nodiscard]] Classification classify(std::string_view document_xml);

// The probe's reply {"ok", "role_hint", "strength", "evidence"}. A path whose
// last extension is not .docx (any case) is not opened: ok true, "unknown",
// "none", evidence {"reason": "non-docx"}. A file that cannot be read (missing,
// no ZIP, no word/document.xml, damaged or over the size caps): ok false,
// "unknown", "none", evidence {"error": message}. Otherwise ok true with the
// verdict and its six counts as evidence.
[[nodiscard]] nlohmann::ordered_json probe_role(const std::filesystem::path& path);

}  // namespace vornel::roles
