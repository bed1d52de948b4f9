// PDF export of a product for download: Word when it is usable, else a
// LibreOffice conversion. The layout verdict stays with the delivery gate;
// this only makes the file.
#pragma once

#include <filesystem>

#include "base/json.hpp"

namespace vornel::tools::export_pdf {

// {success true, pdf, name, renderer "word"|"libreoffice", pages (null from
// LibreOffice)}; the PDF lands in `out_dir` (created) as "<stem>.pdf".
// Throws std::filesystem::filesystem_error (no such file) "文档不存在: ..."
// for a missing document, std::runtime_error "PDF 导出失败（Word 与 LibreOffice
// 均不可用）: " with each attempt's reason joined by "；" when both fail.
[[nodiscard]] base::json::OJson export_pdf(const std::filesystem::path& docx_path, const std::filesystem::path& out_dir);

}  // namespace vornel::tools::export_pdf
