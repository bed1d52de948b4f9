// The template decompiler's first half: the template's style cascade, the
// format notes template authors write into templates, the format-property
// dicts and the dominance vote over them, and the per-role sample pools the
// rule synthesis turns into rules. Included by decompiler.hpp; same module.
//
// A format-property dict is a JSON object from property key (the field
// names of FormatProperties plus the label_* keys of front-matter samples)
// to a text, integer, real or flag; an unset property is a missing key,
// never null.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::spec::decompiler {

using FpDict = base::json::OJson;
// Style id -> resolved format-property dict.
using StyleMap = std::map<std::string, FpDict, std::less<>>;
// Role key -> samples, keys in the order their lists were first created.
using SampleMap = std::vector<std::pair<std::string, std::vector<FpDict>>>;

// The list of `key` in `map`; null when the key is missing.
[[nodiscard]] std::vector<FpDict>* pool(SampleMap& map, std::string_view key);
[[nodiscard]] const std::vector<FpDict>* pool(const SampleMap& map, std::string_view key);
// The list of `key`, created empty at the end when missing.
std::vector<FpDict>& pool_at(SampleMap& map, std::string_view key);

// ===================================================================
// Tables
// ===================================================================

// Chinese size names and their points (no entry for 小七).
inline constexpr std::array<std::pair<std::string_view, double>, 15> CN_SIZE_PT = {{
    {"初号", 42.0},
    {"小初", 36.0},
    {"一号", 26.0},
    {"小一", 24.0},
    {"二号", 22.0},
    {"小二", 18.0},
    {"三号", 16.0},
    {"小三", 15.0},
    {"四号", 14.0},
    {"小四", 12.0},
    {"五号", 10.5},
    {"小五", 9.0},
    {"六号", 7.5},
    {"小六", 6.5},
    {"七号", 5.5},
}};
// Points of "N号" and of "小N", N from 1 to 7 at index N - 1.
inline constexpr std::array<double, 7> ARABIC_SIZE_PT = {26.0, 22.0, 16.0, 14.0, 10.5, 7.5, 5.5};
inline constexpr std::array<double, 7> ARABIC_XIAO_PT = {24.0, 18.0, 15.0, 12.0, 9.0, 6.5, 5.0};
// The points of a Chinese size name; empty when the name is none of CN_SIZE_PT.
[[nodiscard]] std::optional<double> cn_size_pt(std::string_view name);

// Front-matter roles sampled with their label fonts and inline notes.
inline constexpr std::array<std::string_view, 11> FRONT_SAMPLE_ROLES = {
    "article_title", "article_title_en", "authors",     "authors_en", "affiliation",   "affiliation_en",
    "abstract",      "abstract_en",      "keywords",    "keywords_en", "classification"};
// Roles whose paragraphs count as body text for the body line and size ("" is no role).
inline constexpr std::array<std::string_view, 6> BODY_SAMPLE_ROLES = {"",         "body",          "list_item",
                                                                      "abstract_body", "appendix_body", "bio_body"};

// Typed keys any role's rule may carry, in order.
inline constexpr std::array<std::string_view, 28> PORTABLE_TYPED_KEYS = {
    "font_east_asia", "font_ascii",          "font_size_pt",        "bold",           "italic",
    "underline",      "color",               "small_caps",          "jc",             "ind_first_line",
    "ind_first_line_chars", "ind_left",      "ind_right",           "ind_hanging",    "tab_pos",
    "spacing_before", "spacing_after",       "spacing_before_lines", "spacing_after_lines", "line",
    "line_rule",      "line_spacing",        "keep_next",           "keep_lines",     "widow_control",
    "page_break_before", "outline_lvl",      "snap_to_grid"};
// Keys a named-style sample takes from the resolved style.
inline constexpr std::array<std::string_view, 14> STYLE_SEED_KEYS = {
    "font_east_asia", "font_ascii",          "font_size_pt",        "bold",     "italic",         "small_caps",
    "spacing_before", "spacing_after",       "spacing_before_lines", "spacing_after_lines", "drop_cap",
    "drop_cap_lines", "ppr_extra_xml",       "rpr_extra_xml"};
// Pagination keys an example paragraph carries because of where it stands.
inline constexpr std::array<std::string_view, 3> POSITIONAL_KEYS = {"keep_next", "keep_lines", "page_break_before"};
// Keys on which templates often contradict themselves.
inline constexpr std::array<std::string_view, 6> STRICT_KEYS = {"font_east_asia", "spacing_before", "spacing_after",
                                                                "line",           "line_rule",      "line_spacing"};
inline constexpr std::array<std::string_view, 2> IND_PAIR_KEYS = {"ind_left", "ind_hanging"};

inline constexpr double DOMINANCE_DEFAULT = 0.6;
inline constexpr double DOMINANCE_STRICT = 0.75;
inline constexpr double IND_DOMINANCE = 0.4;
inline constexpr std::int64_t BODY_LINE_MAX_TWIPS = 600;
inline constexpr double BODY_SIZE_MIN_PT = 5.0;
inline constexpr double BODY_SIZE_MAX_PT = 20.0;
inline constexpr double BODY_SIZE_MIN_COVERAGE = 0.5;

// The key tuple of a role's rule; empty for a role without a row.
[[nodiscard]] const std::vector<std::string_view>& role_keys(std::string_view role);
// True when the role has a row of its own.
[[nodiscard]] bool has_role_keys(std::string_view role);

// Size-name, Arabic-size, point, line-spacing and font patterns of format notes.
[[nodiscard]] const base::regex::Regex& SZ_RE();
[[nodiscard]] const base::regex::Regex& SZ_ARABIC_RE();
[[nodiscard]] const base::regex::Regex& PT_RE();
[[nodiscard]] const base::regex::Regex& LINE_PT_RE();
[[nodiscard]] const base::regex::Regex& FONT_RE();
// A bracketed note inside a line; group 1 without its brackets.
[[nodiscard]] const base::regex::Regex& INLINE_ANNOT_RE();
// Numbered second-level / third-level heading lines ("2.1 方法", "2.1.3 实验").
[[nodiscard]] const base::regex::Regex& H2_RE();
[[nodiscard]] const base::regex::Regex& H3_RE();
// A line that is only an equation number; an equation number anywhere.
[[nodiscard]] const base::regex::Regex& EQ_NUMBER_LINE_RE();
[[nodiscard]] const base::regex::Regex& EQ_NUM_ANY_RE();
// A heading style name ("Heading 2", "标题 3"); group 1 or 2 is the level digit.
[[nodiscard]] const base::regex::Regex& H_LEVEL_BY_NAME();

// ===================================================================
// Format notes
// ===================================================================

// What a format note states (line spacing, size, font, bold, alignment), in
// the keys line, line_rule, font_size_pt, font_east_asia/font_ascii, bold,
// jc; an empty dict when it states nothing or is longer than 400 characters.
// A bare point value is read as a size only when no line spacing is stated.
[[nodiscard]] FpDict parse_annotation_props(std::string_view text);
// The inner text of the first bracketed (else starred) note in a line; "" when none.
[[nodiscard]] std::string extract_inline_annotation(std::string_view text);
// Merges what a line's own note states into the sample `d`.
void apply_star_annotation(std::string_view text, FpDict& d);
// Merges a parsed note into a sample: stated keys win, and a stated line
// removes a measured multiple (and its rule unless the note gives one).
void apply_annotation(FpDict& d, const FpDict& props);

// ===================================================================
// Format-property dicts and the dominance vote
// ===================================================================

// The set fields of the record as a new dict, in field order; empty for null.
[[nodiscard]] FpDict fp_dict(const ir::models::FormatProperties* fp);
// `base` overlaid with `extra` (extra's values win; the extras bundles merge).
[[nodiscard]] FpDict merge_fp_dict(const FpDict& base, const FpDict& extra);
// True when the bundle has a direct child of that local name; false for
// absent, empty or malformed text.
[[nodiscard]] bool bundle_has_child(const std::optional<std::string>& xml_text, std::string_view local);
// The keys a role's rule may carry: its row, then the portable typed keys,
// then the two extras, each once; empty for a role without a row.
[[nodiscard]] std::vector<std::string> allowed_keys(std::string_view role);

// The dominant value of one property over a pool and its share. Reals are
// rounded to 3 decimals; absent entries lower the coverage, not the share;
// ties go to the value met first. Empty value when coverage or share fall
// short (both pass at equality).
[[nodiscard]] std::pair<std::optional<base::json::OJson>, double> mode_of(
    const std::vector<std::optional<base::json::OJson>>& values, double dominance, double coverage_min = 0.5);

// ===================================================================
// Style cascade
// ===================================================================

// Every style id of the IR to its format along basedOn (child over parent,
// extras merged); a cycle ends at the first style met twice.
[[nodiscard]] StyleMap resolved_style_map(const ir::models::DocumentIR& ir);
// The dict of the first default paragraph style; empty when none.
[[nodiscard]] FpDict default_para_style_merged(const ir::models::DocumentIR& ir, const StyleMap& style_by_id);
// The label run's fonts, size, bold, italic, text and tab-after of an
// abstract, keywords or classification line; empty without a label run.
[[nodiscard]] FpDict label_props_from_para(const ir::models::ParagraphNode& p, const FpDict& style_extra);

// The paragraph-style map of styles.xml (basedOn resolved to six ancestors,
// keys replaced whole) and the document defaults: the run defaults plus the
// typed paragraph defaults of w:pPrDefault, which sit beneath every style.
// Both empty for an unreadable package or styles part.
[[nodiscard]] std::pair<StyleMap, FpDict> style_effective_map(const std::filesystem::path& tpl);
// A paragraph's effective format: direct, then its own style's chain, then
// the document defaults, each filling only what is still unset.
[[nodiscard]] FpDict eff(const ir::models::ParagraphNode& p, const StyleMap& style_map, const FpDict& doc_defaults);
// The document-default fonts (font_east_asia, font_ascii, font_size_pt) of
// styles.xml; a size that is missing, not an integer or not positive is left
// out; empty for an unreadable package.
[[nodiscard]] FpDict doc_defaults(const std::filesystem::path& tpl);
// font_ascii, font_east_asia (when known) and font_size_pt (10.0 when none
// is stated) of the Normal style chain, then of `dd`.
[[nodiscard]] FpDict font_baseline(const ir::models::DocumentIR& ir, const FpDict& dd);

// ===================================================================
// Sample pools
// ===================================================================

struct CollectedSamples {
  SampleMap samples;
  std::size_t cover_end = 0;
  FpDict body_norm = FpDict::object();  // line, line_rule, line_spacing stated for 正文
};

// The role sample pools of a template, its cover end and the body line
// spacing its notes state.
[[nodiscard]] CollectedSamples collect_samples(const ir::models::DocumentIR& ir, const StyleMap& style_map,
                                               const FpDict& doc_defaults);

// Body paragraphs after the cover that may speak for the body's line and size.
[[nodiscard]] std::vector<const ir::models::ParagraphNode*> body_sample_paras(const ir::models::DocumentIR& ir,
                                                                              std::size_t cover_end = 0);
// Direct formats of long body-role paragraphs anywhere (one-abstract templates).
[[nodiscard]] std::vector<FpDict> abstract_body_fallback_paras(const ir::models::DocumentIR& ir);
// {"line", "line_rule", "n", "set", "dist"} of what body paragraphs set
// themselves (direct, else their named style); empty when none sets a line.
[[nodiscard]] std::optional<base::json::OJson> template_body_line(const ir::models::DocumentIR& ir,
                                                                  std::size_t cover_end, const StyleMap& style_map);
// {"size", "n", "set", "pool", "coverage", "dist"[, "reason"]}; size null
// when under half the pool sets a size; empty when none sets one.
[[nodiscard]] std::optional<base::json::OJson> template_body_size(const ir::models::DocumentIR& ir,
                                                                  std::size_t cover_end, const StyleMap& style_map);

// Appends one sample per style named like a role (Figure Caption, 表名,
// References, Authors).
void seed_named_styles(const ir::models::DocumentIR& ir, SampleMap& para_samples);
// Role (heading1-3, body, article_title, caption) -> samples of the style
// definitions named for it.
[[nodiscard]] SampleMap style_samples(const ir::models::DocumentIR& ir);

// The equation numbering form of the numbered equation samples: ("(N)" or
// "(C-N)", "()" or "（）"); empty when the template has none.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> equation_number_style(
    const ir::models::DocumentIR& ir);

}  // namespace vornel::spec::decompiler
