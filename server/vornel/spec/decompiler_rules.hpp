// The template decompiler's second half: the dominance vote that turns role
// samples into expected values, the role, body, scope, numbering and TOC
// rules, the header/footer part formats, the template's example residuals,
// and decompile_template, which drives both halves. Included by
// decompiler.hpp; same module.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/spec/decompiler_samples.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::decompiler {

// Normalised texts that are document structure, never example content.
inline constexpr std::array<std::string_view, 14> STRUCTURE_EXCLUDE = {
    "摘要",       "ABSTRACT", "目录",         "结论",          "附录",     "致谢",           "参考文献",
    "毕业设计(论文)", "学位论文原创性声明", "学位论文版权使用授权书", "本人签名:", "本人签名:日期:", "日期:",
    "论文提交日期:"};

// ===================================================================
// Expected values from samples
// ===================================================================

// The dominant value of each allowed key over the samples (positional keys
// never; strict keys at 0.75; a hanging-indent pair at 0.4; else 0.6), in
// the order of `allowed`; empty when nothing is dominant.
[[nodiscard]] FpDict expected_from(const std::vector<FpDict>& samples, const std::vector<std::string>& allowed);
// One heading size from conflicting samples: the largest unless it is a
// rare outlier; 0.0 when no entry is usable. Entries may be numbers or
// numeric texts; throws std::invalid_argument for another text.
[[nodiscard]] double heading_size(const std::vector<base::json::OJson>& sizes);
// The children every bundle carries identically, under a new element
// `kind` in the main namespace; empty when any value is absent or nothing is
// common. Throws base::xml::ParseError for a malformed bundle.
[[nodiscard]] std::optional<std::string> common_structure_bundle(const std::vector<std::optional<std::string>>& values,
                                                                 std::string_view kind);

// ===================================================================
// Header and footer part formats
// ===================================================================

// The direct format of a header/footer paragraph as a plain record.
[[nodiscard]] FpDict hf_para_dict(const ir::models::FormatProperties* fp);
// The text with every white-space character removed.
[[nodiscard]] std::string text_core(std::string_view s);
// The size a paragraph of that style shows (its chain, the default
// paragraph style for none, then the document defaults); empty when none.
[[nodiscard]] std::optional<double> resolve_effective_font_size(const ir::models::DocumentIR& ir,
                                                                const std::optional<std::string>& style_id);
// One record per bound header/footer part with its paragraphs' formats
// (and a footer's page-number paragraph), in binding order.
[[nodiscard]] base::json::OJson header_footer_part_formats(const ir::models::DocumentIR& ir);

// ===================================================================
// Example residuals
// ===================================================================

// White space and □ removed, seven full-width marks mapped to ASCII.
[[nodiscard]] std::string norm_residual(std::string_view t);
// True when the line starts with a cover field label.
[[nodiscard]] bool field_name_ok(std::string_view t);
// The normalised example texts of the template, each block of example lines
// after a marker line (「封面示例：」) joined; the example zone ends at the
// next heading or anchor. No repeats; texts of at least 4 characters.
[[nodiscard]] std::vector<std::string> extract_example_residuals(const ir::models::DocumentIR& ir);

// ===================================================================
// The driver
// ===================================================================

// Thrown when the template file does not exist ("template not found: " + path).
class TemplateNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The FormatSpec a template .docx states: role rules from its example
// paragraphs and styles, document-default, page, header, footer, table,
// numbering and TOC rules, its example residuals and its structure record.
// Deterministic: one file gives one spec. Throws TemplateNotFoundError, and
// the analyzer's errors for a package it cannot read.
[[nodiscard]] models::FormatSpec decompile_template(const std::filesystem::path& template_path,
                                                    std::string_view domain = "thesis", std::size_t min_cluster = 2,
                                                    std::size_t heading_min_cluster = 1);

}  // namespace vornel::spec::decompiler
