// The layout instructions template authors write into templates in words
// (text boxes, comments, body lines, tables, headers and footers): which
// text is such an instruction, what it states, where it stands in a
// template, and how its stated values are merged into the rules the
// decompiler sampled from the template's paragraphs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "vornel/spec/models.hpp"

namespace vornel::spec::annotations {

using base::json::OJson;

// One instruction found in a template.
struct Annotation {
  std::string text;  // trimmed, cut to 160 characters
  std::optional<std::string> role;
  std::optional<double> size_pt;
  std::optional<std::string> font_ea;
  std::optional<std::string> font_latin;
  std::optional<bool> bold;  // never false
  std::optional<std::string> jc;
  bool indent2 = false;
  std::optional<std::int64_t> line;
  std::optional<std::string> line_rule;
  std::string where = "textbox";
  std::int64_t role_pos = -1;
  bool label_only = false;
  std::int64_t anchor_idx = -1;
  std::int64_t role_hits = 0;
  OJson extra = OJson::object();

  // {"text", "role", "size_pt", "font_ea", "font_latin", "bold", "jc",
  // "indent2", "line", "line_rule", "where"}, absent values null.
  [[nodiscard]] OJson as_dict() const;
  // as_dict plus role_pos, label_only, anchor_idx and role_hits: the form the
  // spec compiler passes between extraction and merge.
  [[nodiscard]] OJson to_json() const;
  // The record of such a form; missing keys keep their defaults.
  [[nodiscard]] static Annotation from_json(const OJson& j);
};

// Chinese size names and their points (小七 and 七号 have none).
inline constexpr std::array<std::pair<std::string_view, double>, 14> SIZE_MAP = {{
    {"初号", 42},  {"小初", 36}, {"一号", 26}, {"小一", 24}, {"二号", 22},  {"小二", 18}, {"三号", 16},
    {"小三", 15},  {"四号", 14}, {"小四", 12}, {"五号", 10.5}, {"小五", 9}, {"六号", 7.5}, {"小六", 6.5},
}};
inline constexpr std::array<std::string_view, 5> FONT_EA = {"黑体", "宋体", "仿宋", "楷体", "隶书"};
inline constexpr std::array<std::string_view, 3> FONT_LATIN = {"Times New Roman", "Arial", "Calibri"};

// The rule-id suffixes that receive a role's values, in order of preference;
// empty for a role without one.
[[nodiscard]] const std::vector<std::string_view>& role_to_rule_suffix(std::string_view role);

// True when the text reads as a layout instruction rather than body text or
// a heading; false for an empty text.
[[nodiscard]] bool is_instruction(std::string_view text);
// The instruction's role and stated values; empty when the text is no
// instruction or states nothing kept.
[[nodiscard]] std::optional<Annotation> parse_annotation(std::string_view text, std::string_view where = "textbox");

// Every instruction of a template .docx, each text once: per part in archive
// order, text boxes before the other paragraphs; comments split into their
// numbered items. Empty for a file that is not a ZIP archive.
[[nodiscard]] std::vector<Annotation> extract_annotations(const std::filesystem::path& path);
// {"total", "by_role", "unmapped"} of a list.
[[nodiscard]] OJson annotation_summary(const std::vector<Annotation>& annotations);

// Merges the stated values into the rules each role stands for (fill what
// the samples leave open; replace only where the policy allows) and stores
// the conflicts under structure["annotation_conflicts"]. Returns what
// changed. A group whose values cannot be merged leaves its rule as it was
// and is recorded as a conflict.
[[nodiscard]] OJson merge_annotations(models::FormatSpec& spec, const std::vector<Annotation>& annotations);

namespace detail {
[[nodiscard]] std::string normalize_digit_hao(std::string_view text);
[[nodiscard]] std::optional<double> pick_size(std::string_view text);
[[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> pick_fonts(std::string_view text);
[[nodiscard]] std::pair<std::optional<std::int64_t>, std::optional<std::string>> pick_line(std::string_view text);
// The annotation group a role's annotation belongs to: a header/footer or
// caption instruction goes by its own words (页眉, 页脚/页码, 图题, 表题).
[[nodiscard]] std::string group_role(const Annotation& a);
}  // namespace detail

}  // namespace vornel::spec::annotations
