// Diff preview: what changed between a source document and the product
// compiled from it, at the level of their analysed models: paragraph texts
// and direct formatting, styles' own formatting, list levels' number format
// and level text. Nothing is rendered; tables, sections, headers, footers,
// fields and figures are not compared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::learning::diff {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// One compared paragraph pair that differs.
struct ParagraphDiff {
  std::string node_id;  // the source paragraph's
  std::optional<std::string> role;
  std::string text;  // the source paragraph's full text
  bool text_changed = false;
  OJson property_changes = OJson::object();  // field -> [before, after]
};

struct DiffReport {
  std::string source;
  std::string target;
  std::vector<ParagraphDiff> paragraphs{};
  std::vector<OJson> style_changes{};  // {"style_id", "changes"}
  std::vector<OJson> list_changes{};   // {"level", "num_fmt", "lvl_text"}
  std::int64_t text_change_count = 0;
  std::int64_t property_change_count = 0;

  // {"source", "target", "paragraphs" (texts cut to 40 characters),
  // "style_changes", "list_changes", "text_change_count",
  // "property_change_count"}.
  [[nodiscard]] OJson to_dict() const;
};

// Analyses the source, then the product, and compares them. Throws what the
// analyzer throws (the source's failure first; the product is then not read).
[[nodiscard]] DiffReport render_diff_preview(const fs::path& source_docx, const fs::path& target_docx);

namespace detail {

// The changed paragraphs of `before` against `after`: paired by node id,
// else by position within the same role.
[[nodiscard]] std::vector<ParagraphDiff> diff_paragraphs(const ir::models::DocumentIR& before,
                                                         const ir::models::DocumentIR& after);
// Both reports' style and list entries.
void diff_styles_and_lists(const ir::models::DocumentIR& before, const ir::models::DocumentIR& after,
                           DiffReport& report);

}  // namespace detail

}  // namespace vornel::learning::diff
