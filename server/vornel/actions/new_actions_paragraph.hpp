// The paragraph format action and its verifier: the paragraphs a selector
// picks get the paragraph and run formatting of one FormatProperties map
// (with the template's extras, label runs and spaced heading words) in one
// write of word/document.xml, and the verifier checks exactly those
// paragraphs afterwards. Part of the action module; new_actions.hpp
// includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::actions::new_actions {

namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;

// How a paragraph-property key is written into w:pPr.
enum class PprKind {
  attribute,         // the element's attribute takes the value
  on_off,            // a bare element (true) or w:val "0" (false)
  lines,             // hundredths of a line, with its twips counterpart
  multiple_of_line,  // w:line in 240ths with w:lineRule "auto"
};
struct PprMapEntry {
  std::string_view key;
  std::string_view element;    // local name of the w:pPr child
  std::string_view attribute;  // local name of its attribute (empty for on_off and multiple_of_line)
  PprKind kind;
};
// The paragraph keys of FormatProperties, in the order they are applied.
inline constexpr std::array<PprMapEntry, 20> PPR_MAP = {{
    {"jc", "jc", "val", PprKind::attribute},
    {"keep_next", "keepNext", "", PprKind::on_off},
    {"keep_lines", "keepLines", "", PprKind::on_off},
    {"page_break_before", "pageBreakBefore", "", PprKind::on_off},
    {"widow_control", "widowControl", "", PprKind::on_off},
    {"snap_to_grid", "snapToGrid", "", PprKind::on_off},
    {"spacing_before", "spacing", "before", PprKind::attribute},
    {"spacing_after", "spacing", "after", PprKind::attribute},
    {"spacing_before_lines", "spacing", "beforeLines", PprKind::lines},
    {"spacing_after_lines", "spacing", "afterLines", PprKind::lines},
    {"line", "spacing", "line", PprKind::attribute},
    {"line_rule", "spacing", "lineRule", PprKind::attribute},
    {"line_spacing", "spacing", "", PprKind::multiple_of_line},
    {"ind_first_line", "ind", "firstLine", PprKind::attribute},
    {"ind_first_line_chars", "ind", "firstLineChars", PprKind::attribute},
    {"first_line_indent_chars", "ind", "firstLineChars", PprKind::attribute},
    {"outline_lvl", "outlineLvl", "val", PprKind::attribute},
    {"ind_left", "ind", "left", PprKind::attribute},
    {"ind_hanging", "ind", "hanging", PprKind::attribute},
    {"ind_right", "ind", "right", PprKind::attribute},
}};

// The refusal of a call without selector and without captured targets.
inline constexpr std::string_view EMPTY_SELECTOR_ERROR =
    "选择器为空：set_paragraph_format 需要 selector（semantic_role / node_id / text_hash / paragraph_index "
    "至少一个）来定位段落；直接传 properties 会命中全文。";

// Formats the paragraphs `params["selector"]` picks (or those captured in
// `params["_resolved_paragraphs"]`) with `params["properties"]`, writing
// word/document.xml once. Returns {"changed": true, "paragraphs": n};
// {"ok": true, "changed": false, "skipped": "no paragraph matched selector:
// {...}"} when nothing matched; {"ok": false, "changed": false, "error": ...}
// for an empty selector without captured targets. On the formatted path it
// first stores the capture of its targets in `params["_resolved_paragraphs"]`
// when the caller gave none. Throws for an unreadable package or part,
// AmbiguousSelectorError, a tab_pos, line_spacing, twips counterpart or size
// that is no number, and a selector or properties value that is no map; the
// package is then unchanged.
[[nodiscard]] OJson set_paragraph_format(const fs::path& target_path, OJson& params);

// Whether the formatting set_paragraph_format was asked for is in effect on
// every paragraph it targets (the captured ones, else the selector's),
// bare front-matter labels passed over. False when nothing is located and on
// any error reading or comparing; throws std::invalid_argument only for a
// selector or properties value that is no map. With VORNEL_VERIFY_DEBUG set,
// prints a line per failing paragraph and a summary to standard output.
[[nodiscard]] bool verify_paragraph_format(const fs::path& target_path, const OJson& params);

// Rewrites the paragraph's text to `properties["label_text"]` when the two
// differ only in white space (a heading word spaced as the template spaces
// it): the first w:t takes the whole text, the others become empty.
void rewrite_spaced_heading(Element p, const OJson& properties);

// Makes the first tab stop of `ppr` (w:tabs created first when missing) a
// left stop at `pos`; later stops and other attributes stay.
void set_first_tab_stop(Element ppr, std::int64_t pos);

// One line of an element for debug output: its XML without namespace
// declarations, white space collapsed, at most 260 characters; "-" for null.
[[nodiscard]] std::string clean_for_debug(Element el);

}  // namespace vornel::actions::new_actions
