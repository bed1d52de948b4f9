// Rules of a format spec in words a user reads: each rule's expected
// properties as short Chinese phrases, the part of the document it applies
// to, and where it came from. Feeds the template detail page and the repair
// loop's summary for the language model.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "vornel/spec/compilers.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::describe {

using base::json::OJson;

// Word for an OOXML paragraph alignment value.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> JC_CN = {{
    {"center", "居中"}, {"left", "左对齐"}, {"right", "右对齐"}, {"both", "两端对齐"}}};

// Name of a rule's target by its selector's semantic_role.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> ROLE_CN = {{
    {"title", "题目"},
    {"chapter_title", "章标题"},
    {"section_title", "节标题"},
    {"body", "正文"},
    {"keywords", "关键词"},
    {"abstract_cn", "中文摘要"},
    {"abstract_en", "英文摘要"},
    {"caption", "图表题注"},
    {"reference", "参考文献"},
    {"appendix", "附录"},
    {"table_cell", "表格内容"},
    {"header", "页眉"},
    {"footer", "页脚"},
}};

// Label of a rule's provenance source.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SOURCE_CN = {{
    {"user_confirmed", "用户确认"},
    {"written_standard", "书面标准"},
    {"template_ooxml", "模板导出"},
    {"sample_paragraph", "示例段落"},
    {"inferred", "推断得出"},
}};

// The properties that have a phrase of their own, in display order.
inline constexpr std::array<std::string_view, 16> PROP_ORDER = {
    "font_east_asia", "font_ascii", "font_size_pt", "bold",        "italic",     "first_line_chars",
    "first_line_twips", "left_twips", "jc",        "line_twips",  "before_twips", "after_twips",
    "outline_lvl",    "p_style",    "vert_align", "line_rule"};

// One line of phrases joined with "、": the phrased properties in display
// order, then every other non-null property as "name value" in the
// mapping's order; empty when there is nothing to say. A value a phrase
// cannot read shows as "name value". Never throws.
[[nodiscard]] std::string describe_expected(const OJson& expected);

// One object per rule, in rule order: rule_id, human_role, human (or
// "（无格式属性）"), expected, provenance_source; empty for a spec without
// rules.
[[nodiscard]] OJson describe_spec_rules(const models::FormatSpec& spec);

// The template detail page of a user pack: {pack_id, spec_id, rules,
// user_overrides_count}, or {"error": message} for a built-in or unknown id
// and for any failure to compile the pack's template. Never throws.
[[nodiscard]] OJson describe_pack_rules(std::string_view pack_id);

namespace detail {

// The Chinese name of a rule's target: "整篇" without a role, the role's
// name (or the role itself), with "（title_key）" when the selector has one.
[[nodiscard]] std::string role_human(const models::FormatRule& rule);
// The detail page of a pack whose template is `template_file`, compiled with
// `options`, counting the overrides stored in `rules_dir`; an error object
// when the compile throws.
[[nodiscard]] OJson describe_template(std::string_view pack_id, const std::filesystem::path& template_file,
                                      const compilers::CompileOptions& options, const std::filesystem::path& rules_dir);
// The name of an error's kind as the detail page shows it
// ("SpecNotFoundError", "NotAZipError", ...).
[[nodiscard]] std::string error_kind(const std::exception& error);

}  // namespace detail

}  // namespace vornel::spec::describe
