// The print version of a compiled document: finds the section where the
// body's first chapter begins, has the print finalizer number the front
// matter apart and force odd-page starts, then repairs the header and footer
// parts section by section (title headers for front- and back-matter
// sections, cleared heads and page numbers on cover pages, separate
// even-page parts where the document uses different even and odd headers).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/engine/writer.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::pipeline::print_layout {

namespace fs = std::filesystem;
using OJson = base::json::OJson;
using base::xml::Element;

// The finalizer's record with "header_align" ({"changed", "sections"}) added.
[[nodiscard]] OJson apply_print_layout(const fs::path& input_docx, const fs::path& output_docx,
                                       const std::string& libreoffice_path, int force_odd_from_section = 1,
                                       const ir::models::DocumentIR* ir = nullptr);

// The section (counted as the print finalizer counts them) holding the body's
// first chapter: the first chapter-like level-1 heading (第N章, a numbered
// title, 绪论/引言), else a chapter-like heading of any level, else a
// chapter-like section start; empty when there is none.
[[nodiscard]] std::optional<int> find_body_start_section(const fs::path& docx_path,
                                                         const ir::models::DocumentIR* ir = nullptr);
[[nodiscard]] bool looks_like_chapter(std::string_view text);

// Repairs the header and footer parts of the print copy; all edits are
// staged and written once (a failure leaves the file as it was).
[[nodiscard]] OJson align_abstract_headers(const fs::path& docx_path, std::optional<int> body_start);

namespace detail {

// The part-level operations the alignment shares, on one staged package.
class PartEditContext {
 public:
  explicit PartEditContext(engine::writer::PackageContext& package);
  // "word/..." path of a relationship target; empty when the id names none.
  [[nodiscard]] std::string part_path(const std::string& rel_id) const;
  [[nodiscard]] std::string header_text(const std::string& rel_id);
  // Rewrites the first paragraph's text (wherever its runs sit), keeping its
  // format; keep_border false also drops the paragraph border and style.
  bool set_part_text(const std::string& rel_id, const std::string& text, bool keep_border = true);
  // A new independent part with the same content (drawing ids renumbered
  // above every id in the package, its own relationships); its new id.
  [[nodiscard]] std::optional<std::string> clone_part(const std::string& rel_id);
  // A new header part in the format of the document's first header paragraph.
  [[nodiscard]] std::string build_header_part(const std::string& text);
  // Adds a header or footer part with its content type and relationship;
  // returns the relationship id.
  [[nodiscard]] std::string create_part(std::string_view kind, const std::string& content);
  // True when the footer holds a PAGE, NUMPAGES or SECTIONPAGES field.
  [[nodiscard]] bool footer_has_page_number(const std::string& rel_id);
  // Removes only the page-number fields of the footer.
  bool clear_footer_part(const std::string& rel_id);

 private:
  engine::writer::PackageContext& package_;
  std::map<std::string, std::string> rel_map_;
};

}  // namespace detail

}  // namespace vornel::pipeline::print_layout
