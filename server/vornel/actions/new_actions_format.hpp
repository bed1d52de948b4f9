// The first paragraph and run formatting actions on the package runtime: the
// document's default fonts and size, the run property writer, the label runs
// of abstract and keyword paragraphs, the bookmark of a paragraph's page
// reference, and the small run and paragraph tests of paragraph formatting.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/actions/new_actions.hpp"

namespace vornel::actions::new_actions {

// ===================================================================
// Font sizes
// ===================================================================

// A size in points as the half-point text of w:sz: doubled, rounded half to
// even ("21" for 10.5, "20" for 10.25, "22" for 10.75). Throws
// std::overflow_error for inf, nan and sizes past 64 bits.
[[nodiscard]] std::string half_points(double points);
// The same for a parameter value: a JSON number, or (when `text_allowed`) a
// text that holds one. Throws std::invalid_argument for anything else
// (booleans included).
[[nodiscard]] std::string half_points(const OJson& value, bool text_allowed);

// ===================================================================
// Document defaults
// ===================================================================

// Writes font_east_asia (w:eastAsia), font_ascii (w:ascii and w:hAnsi) and
// font_size_pt (w:sz and w:szCs) of `params` into the default run properties
// of word/styles.xml, dropping the theme attribute of each slot written (it
// would outrank the named font). A package without a styles part gets a
// minimal one with its content type and relationship. Returns {"changed":
// bool}: false when everything already stood as asked and nothing was
// written. Throws for a package that cannot be read or written, a styles part
// that is not XML and a font_size_pt that is not a number, before anything is
// written.
[[nodiscard]] OJson set_doc_defaults(const fs::path& target_path, const OJson& params);
// True when the default run properties carry the asked values and Word can
// find the styles part (relationship and content type); false on any error.
[[nodiscard]] bool verify_doc_defaults(const fs::path& target_path, const OJson& params);

// ===================================================================
// Run property writer
// ===================================================================

// One run key of FormatProperties: the w:rPr child it writes and the
// attribute carrying the value (empty for the toggles, whose presence and
// w:val carry it).
struct RprMapEntry {
  std::string_view key;
  std::string_view element;
  std::string_view attribute;
};
inline constexpr std::array<RprMapEntry, 8> RPR_MAP = {{
    {"bold", "b", ""},
    {"italic", "i", ""},
    {"small_caps", "smallCaps", ""},
    {"underline", "u", "val"},
    {"color", "color", "val"},
    {"font_ascii", "rFonts", "ascii"},
    {"font_east_asia", "rFonts", "eastAsia"},
    {"font_size_pt", "sz", "val"},
}};

// Writes the run keys of `properties` (other keys and null values ignored)
// into `target_runs`, or into the direct w:r children of `p` when no list is
// given; runs inside equations and embedded objects are left alone. Toggles
// take only true (bare element) or false (w:val "0"); writing a font slot
// drops the four theme attributes of that w:rFonts. Throws
// std::invalid_argument for a font_size_pt that is no number; what was
// written before stays in the tree.
void set_run_properties(Element p, const OJson& properties,
                        const std::optional<std::vector<Element>>& target_runs = std::nullopt);

// ===================================================================
// Label runs of abstract, keyword and classification paragraphs
// ===================================================================

// A label word alone, with optional white space and one optional colon
// (case-insensitive).
inline constexpr std::string_view LABEL_RUN_RE =
    "^(摘\\s*要|摘要|关键词|Abstract|Key(?:\\s+words?|words)|Index\\s*Terms?|中图法分类号|中图分类号)\\s*[:：]?\\s*$";

// Formats the direct runs of an abstract, keyword or classification
// paragraph: a label sharing a run with content gets a run of its own, the
// label runs take the label_* keys of `properties`, the content runs every
// other key, the label is brought to label_text's wording when the two are
// close, and a tab follows the label when label_after_tab or tab_pos asks.
// Text that is not label text is never removed. Throws std::invalid_argument
// for a size that is no number.
void set_keywords_run_properties(Element p, const OJson& properties);
// Cuts the label that begins run `r` off into a new unattached run (a copy of
// r's rPr and one w:t); null, with `r` unchanged, when r holds nothing but the
// label, starts with white space, or its first w:t (which must be r's own,
// not one of a text box in it) does not hold the whole label.
[[nodiscard]] Element split_label_run(Element r, std::string_view w_ns = NS_W);
// True when the two texts are the same label up to letter case and at most
// one inserted, deleted or replaced character; false when either is empty.
[[nodiscard]] bool label_core_close(std::string_view a, std::string_view b);
// True for a run of white space only: it has w:t elements, all blank, and no
// drawing, object, tab, break, field character or instruction.
[[nodiscard]] bool is_blank_run(Element r);

// ===================================================================
// PAGEREF target of a paragraph
// ===================================================================

inline constexpr std::string_view TOC_PAGEREF_RE = "PAGEREF\\s+(\\S+)";

// The bookmark the paragraph's first PAGEREF instruction names, read from
// its w:instrText pieces joined (Word splits instructions anywhere); empty
// when there is none.
[[nodiscard]] std::optional<std::string> para_pageref_target(Element p);

// ===================================================================
// Paragraph-format tests
// ===================================================================

// Run properties that carry meaning rather than format (superscript and
// subscript, hidden text, right-to-left); reformatting must keep them.
inline constexpr std::array<std::string_view, 4> RUN_SEMANTIC_TAGS = {"vertAlign", "vanish", "specVanish", "rtl"};

// The roles whose paragraphs open with a label.
inline constexpr std::array<std::string_view, 5> LABEL_ROLES = {"keywords", "keywords_en", "abstract",
                                                                "abstract_en", "classification"};
[[nodiscard]] bool is_label_role(std::string_view role);

// The label-only test of the verifier: the same texts as LABEL_RUN_RE.
inline constexpr std::string_view VERIFY_LABEL_ONLY_RE =
    "^(摘\\s*要|摘要|关键词|Abstract|Key(?:\\s+words?|words)|KEYWORDS|Index\\s*Terms?|中图法分类号|中图分类号)"
    "\\s*[:：]?\\s*$";
// True when the stripped text is a label word alone.
[[nodiscard]] bool is_label_only_text(std::string_view text);

// The first direct child of `container` with that local name, in any
// namespace; null when none.
[[nodiscard]] Element same_name_child(Element container, std::string_view local);
// The first direct child of `elem` with the qualified tag of `sub`; null when
// none.
[[nodiscard]] Element same_tag_child(Element elem, Element sub);
// True when the paragraph lies in a table, at any depth.
[[nodiscard]] bool in_table(Element p);
// True when any captured record carries a non-null "fingerprint"; false for
// an empty list or a value that is no list.
[[nodiscard]] bool fingerprint_mode(const OJson& captured);
// True when an ancestor of the run is m:oMath or m:oMathPara, or an element
// whose tag ends with "object" or "OLEObject" (w:object, o:OLEObject).
[[nodiscard]] bool in_math_or_object(Element run);

// The run whose format the verifier reads: for a label role the first direct
// run with text that is neither a bare label nor a bare colon (null when
// there is none), for other roles the first direct run; null when the
// paragraph has no direct run.
[[nodiscard]] Element content_run_for_verify(Element p, std::string_view role);
// The first direct run whose stripped text is a bare label; null when none.
[[nodiscard]] Element label_run_for_verify(Element p);

// The semantic run properties of one run, kept across a reformatting.
struct RunSemanticsEntry {
  std::string text;               // the run's text when captured
  std::string kinds;              // for a text-less run: its children's names, which stand in for the text
  std::size_t occurrence = 0;     // among the paragraph's runs with that text (and kinds), 0-based
  std::vector<Element> children;  // unattached copies of its semantic rPr children
};
using RunSemantics = std::vector<RunSemanticsEntry>;

// The semantic rPr children of every run of `p` (all depths) that has any,
// each entry knowing the run's position among the runs with the same text.
[[nodiscard]] RunSemantics snapshot_run_semantics(Element p);
// Puts captured semantic children back that a reformatting dropped: each
// entry goes to the run at its position among the runs with its text, and a
// child is added only where the run has none of that name. An entry whose
// text no longer stands in a run of its own splits it off the first run
// holding it. A text-less entry never goes to a run holding a picture, tab,
// field character or instruction. Returns the number of children restored.
int restore_run_semantics(Element p, const RunSemantics& snapshot);

}  // namespace vornel::actions::new_actions
