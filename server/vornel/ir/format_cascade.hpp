// Why a paragraph looks the way it does: for each asked-for format property,
// the levels that set it (direct formatting, paragraph style, its basedOn
// chain, document defaults), which one wins, and a note on the document grid
// for line and spacing properties. Reads the package only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vornel/ir/models.hpp"

namespace vornel::ir::format_cascade {

// The document file does not exist. Message: "文档不存在: <path>".
class DocumentNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Accepted property names and the FormatProperties fields each expands to.
inline constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 4>>, 19> PROPERTY_ALIASES = {{
    {"font", {"font_east_asia", "font_ascii"}},
    {"font_east_asia", {"font_east_asia"}},
    {"font_ascii", {"font_ascii"}},
    {"size", {"font_size_pt"}},
    {"font_size", {"font_size_pt"}},
    {"line_spacing", {"line", "line_rule", "line_spacing"}},
    {"bold", {"bold"}},
    {"italic", {"italic"}},
    {"underline", {"underline"}},
    {"color", {"color"}},
    {"jc", {"jc"}},
    {"alignment", {"jc"}},
    {"indent", {"ind_first_line_chars", "ind_first_line", "ind_left", "ind_right"}},
    {"first_line_indent", {"ind_first_line_chars", "ind_first_line"}},
    {"spacing", {"spacing_before", "spacing_after"}},
    {"keep_next", {"keep_next"}},
    {"keep_lines", {"keep_lines"}},
    {"page_break_before", {"page_break_before"}},
    {"outline_lvl", {"outline_lvl"}},
}};

// Field labels shown to the user; the row order is the default field order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 21> FIELD_LABELS = {{
    {"font_east_asia", "中文字体"},
    {"font_ascii", "西文字体"},
    {"font_size_pt", "字号(pt)"},
    {"line", "行距(240=单倍)"},
    {"line_rule", "行距规则"},
    {"line_spacing", "行距倍数"},
    {"bold", "加粗"},
    {"italic", "斜体"},
    {"underline", "下划线"},
    {"color", "颜色"},
    {"jc", "对齐"},
    {"ind_first_line_chars", "首行缩进(字符×100)"},
    {"ind_first_line", "首行缩进(twips)"},
    {"ind_left", "左缩进(twips)"},
    {"ind_right", "右缩进(twips)"},
    {"spacing_before", "段前(twips)"},
    {"spacing_after", "段后(twips)"},
    {"keep_next", "与下段同页"},
    {"keep_lines", "段中不分页"},
    {"page_break_before", "段前分页"},
    {"outline_lvl", "大纲级别"},
}};

// One level of a paragraph's cascade, highest priority first in a list.
struct CascadeLevel {
  std::string level;   // "direct", "style", "style_chain", "doc_defaults", "doc_grid"
  std::string source;  // where the level's values come from
  std::optional<std::string> style_id;
  std::optional<std::string> style_name;
  models::OJson values = models::OJson::object();  // field -> value, null when the level leaves it unset
  bool wins = false;
  std::string note;
};

// One style of the styles part, as the cascade walks it.
struct StyleEntry {
  std::optional<std::string> name;
  std::optional<std::string> based_on;
  models::FormatProperties props;
};
using StyleChainMap = std::map<std::string, StyleEntry, std::less<>>;

// A paragraph by its 1-based number among every w:p of the document part (at
// any depth, in document order), or by a text it contains.
using ParagraphLocator = std::variant<std::int64_t, std::string>;

// The explanation {"node_id", "locator", "p_index", "p_style_id",
// "properties", "property_labels", "effective", "winner", "chains"} of one
// paragraph. Throws DocumentNotFoundError for a missing file,
// std::invalid_argument for an unknown property name, a paragraph number out
// of range or a text no paragraph contains, base::zip errors for a file that
// is not a package or lacks its document or styles part, and
// base::xml::ParseError for a part that is not XML.
[[nodiscard]] models::OJson explain_paragraph_format(const std::filesystem::path& docx_path,
                                                     const ParagraphLocator& paragraph = std::int64_t{1},
                                                     const std::optional<std::vector<std::string>>& properties = std::nullopt);

// The field names the property names expand to, each once, in order; all 21
// labelled fields for an absent or empty list. Throws std::invalid_argument
// "未知格式属性: <name>（可选: [...]）" for a name that is not accepted.
[[nodiscard]] std::vector<std::string> resolve_fields(const std::optional<std::vector<std::string>>& properties);

// The pStyle of paragraph `p_index` (1-based, every w:p at any depth);
// empty optional when out of range or the paragraph names no style.
[[nodiscard]] std::optional<std::string> parse_pstyle_id(std::string_view document_xml, std::int64_t p_index);

// The paragraph's direct format: its pPr, with the requested fields the first
// direct-child run's rPr sets laid over. Throws std::invalid_argument
// "段落不存在: ..." when p_index is out of range.
[[nodiscard]] models::FormatProperties direct_props(std::string_view document_xml, std::int64_t p_index,
                                                    const std::vector<std::string>& fields);

// Every w:style with a non-empty id (a later one replaces an earlier), with
// its own pPr and rPr fields.
[[nodiscard]] StyleChainMap style_chain_map(std::string_view styles_xml);

}  // namespace vornel::ir::format_cascade
