#include "vornel/tools/export_pdf.hpp"

#include <system_error>

#include "base/files.hpp"
#include "vornel/validation/proc_track.hpp"
#include "vornel/validation/providers.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::tools::export_pdf {

namespace fs = std::filesystem;
namespace renderers = validation::renderers;
namespace providers = validation::providers;

base::json::OJson export_pdf(const fs::path& docx_path, const fs::path& out_dir) {
  if (!fs::exists(docx_path))
    throw fs::filesystem_error("文档不存在: " + docx_path.string(), docx_path,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  std::vector<std::string> errors;
  fs::path pdf;
  std::string renderer;
  base::json::OJson pages = nullptr;
  // 1. Word.
  try {
    if (!renderers::word_render_available()) {
      errors.emplace_back("Word 不可用");
    } else {
      auto info = renderers::render_with_word(docx_path);
      fs::path made = info.value("pdf_path", std::string());
      if (!made.empty() && fs::exists(made)) {
        pdf = made;
        renderer = "word";
        pages = info.value("pages", base::json::OJson(nullptr));
      } else {
        errors.emplace_back("Word 导出未产生 PDF");
      }
    }
  } catch (const validation::proc_track::JobCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    errors.push_back("Word 导出失败: " + renderers::kind_detail(e));
  }
  // 2. LibreOffice, straight into the output folder under the document's stem.
  if (pdf.empty()) {
    if (!providers::find_soffice()) {
      errors.emplace_back("LibreOffice 不可用（soffice 未安装）");
    } else {
      try {
        pdf = providers::convert_with_libreoffice(docx_path, out_dir, 300, "pdf");
        renderer = "libreoffice";
      } catch (const validation::proc_track::JobCancelledError&) {
        throw;
      } catch (const std::exception& e) {
        errors.push_back("LibreOffice 导出失败: " + renderers::kind_detail(e));
      }
    }
  }
  if (pdf.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "；") + e;
    throw std::runtime_error("PDF 导出失败（Word 与 LibreOffice 均不可用）: " + joined);
  }
  // 3. The download name is the plain stem.
  fs::path final_path = out_dir / (docx_path.stem().string() + ".pdf");
  std::error_code ec;
  if (fs::weakly_canonical(pdf, ec) != fs::weakly_canonical(final_path, ec)) {
    fs::create_directories(out_dir);
    base::files::atomic_copy(pdf, final_path);
  }
  base::json::OJson record = base::json::OJson::object();
  record["success"] = true;
  record["pdf"] = final_path.string();
  record["name"] = final_path.filename().string();
  record["renderer"] = renderer;
  record["pages"] = pages;
  return record;
}

}  // namespace vornel::tools::export_pdf
