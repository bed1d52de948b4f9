// The two-pass odd-page enforcer of the assistant's odd-page tool: one
// render to find where the named sections start, blank-page blocks in front
// of those that start on an even page, and a second render that checks the
// result.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "vornel/enforce/config.hpp"

namespace vornel::enforce::odd_pages {

// The result failed its check: the named sections still start on even
// pages, or their headings could not be placed.
class OddPagesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes docx_output and returns its path; docx_input is never changed.
std::filesystem::path enforce_odd_pages(const config::EnforceConfig& config);

// The PDF of the document, rendered by LibreOffice in a private folder and
// moved to pdf_path (never a stale file beside the document).
std::filesystem::path convert_to_pdf(const std::filesystem::path& docx, const std::filesystem::path& pdf_path,
                                     const std::filesystem::path& libreoffice_path, int timeout = 60);

}  // namespace vornel::enforce::odd_pages
