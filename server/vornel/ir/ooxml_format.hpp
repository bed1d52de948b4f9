// Lossless canonical XML for the OOXML formatting that FormatProperties has
// no typed field for (extras bundles of pPr/rPr) and for the portable parts
// of sectPr, tblPr and lvl (structure bundles). Equal content always yields
// the same text, so bundles compare as strings.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/xml.hpp"

namespace vornel::ir::ooxml_format {

// Main WordprocessingML namespace (Transitional), and the "{uri}" prefix that
// names an element of it when a local name is appended.
inline constexpr std::string_view W_NS = base::xml::ns::W;
inline constexpr std::string_view W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";

using NameSet = std::set<std::string_view, std::less<>>;
// Child local name -> attribute local names that typed fields carry.
using ModeledAttrs = std::map<std::string_view, NameSet, std::less<>>;

// Children an extras bundle never holds: identity, list membership, frames,
// section breaks, revision marks and a few run marks belong to other readers.
inline const NameSet PPR_EXCLUDED = {"pStyle", "framePr", "numPr", "cnfStyle", "sectPr", "pPrChange"};
inline const NameSet RPR_EXCLUDED = {"rStyle", "vanish",  "vertAlign", "rtl",    "specVanish", "oMath",
                                     "ins",    "del",     "moveFrom",  "moveTo", "rPrChange"};

// Attributes that the typed fields of FormatProperties read. These tables and
// the analyzer's property readers must always change together.
inline const ModeledAttrs PPR_MODELED_ATTRS = {
    {"jc", {"val"}},
    {"ind", {"firstLine", "firstLineChars", "left", "right", "hanging"}},
    {"spacing", {"before", "after", "beforeLines", "afterLines", "line", "lineRule"}},
    {"keepNext", {"val"}},
    {"keepLines", {"val"}},
    {"pageBreakBefore", {"val"}},
    {"widowControl", {"val"}},
    {"snapToGrid", {"val"}},
    {"outlineLvl", {"val"}},
};
inline const ModeledAttrs RPR_MODELED_ATTRS = {
    {"rFonts", {"ascii", "eastAsia"}}, {"b", {"val"}}, {"i", {"val"}},  {"smallCaps", {"val"}},
    {"u", {"val"}},                    {"color", {"val"}}, {"sz", {"val"}},
};
// The child names that have an entry in the modelled tables.
inline const NameSet PPR_FULLY_MODELED = {"jc",          "ind",          "spacing",    "keepNext",  "keepLines",
                                          "pageBreakBefore", "widowControl", "snapToGrid", "outlineLvl"};
inline const NameSet RPR_FULLY_MODELED = {"rFonts", "b", "i", "smallCaps", "u", "color", "sz"};

// The only children a structure bundle holds, each kept whole.
inline const NameSet SECTPR_PORTABLE = {"pgSz",     "paperSrc",      "pgBorders", "lnNumType",
                                        "formProt", "vAlign",        "noEndnote", "textDirection",
                                        "bidi",     "rtlGutter",     "docGrid"};
inline const NameSet TBLPR_PORTABLE = {"tblOverlap",   "bidiVisual", "tblStyleRowBandSize", "tblStyleColBandSize",
                                       "tblCellSpacing", "tblBorders", "shd", "tblLayout", "tblCellMar", "tblLook"};
inline const NameSet LVL_PORTABLE = {"lvlRestart", "isLgl", "suff", "lvlJc", "pPr", "rPr", "legacy"};

// Child order of the canonical text under each container kind. These serve
// only the bundle text; the order writers put into document parts lives with
// the OOXML utilities.
inline constexpr std::array<std::string_view, 36> PPR_SEQUENCE = {
    "pStyle",       "keepNext",          "keepLines",   "pageBreakBefore", "framePr",     "widowControl",
    "numPr",        "suppressLineNumbers", "pBdr",      "shd",             "tabs",        "suppressAutoHyphens",
    "kinsoku",      "wordWrap",          "overflowPunct", "topLinePunct",  "autoSpaceDE", "autoSpaceDN",
    "bidi",         "adjustRightInd",    "snapToGrid",  "spacing",         "ind",         "contextualSpacing",
    "mirrorIndents", "suppressOverlap",  "jc",          "textDirection",   "textAlignment", "textboxTightWrap",
    "outlineLvl",   "divId",             "cnfStyle",    "rPr",             "sectPr",      "pPrChange"};
inline constexpr std::array<std::string_view, 41> RPR_SEQUENCE = {
    "rStyle", "rFonts",  "b",         "bCs",        "i",       "iCs",     "caps",      "smallCaps", "strike",
    "dstrike", "outline", "shadow",   "emboss",     "imprint", "noProof", "snapToGrid", "vanish",   "webHidden",
    "color",  "spacing", "w",         "kern",       "position", "sz",     "szCs",      "highlight", "u",
    "effect", "bdr",     "shd",       "fitText",    "vertAlign", "rtl",   "cs",        "em",        "lang",
    "eastAsianLayout", "specVanish", "oMath", "textFill", "textOutline"};
inline constexpr std::array<std::string_view, 21> SECTPR_SEQUENCE = {
    "headerReference", "footerReference", "footnotePr", "endnotePr", "type",      "pgSz",     "pgMar",
    "paperSrc",        "pgBorders",       "lnNumType",  "pgNumType", "cols",      "formProt", "vAlign",
    "noEndnote",       "titlePg",         "textDirection", "bidi",   "rtlGutter", "docGrid",  "printerSettings"};
inline constexpr std::array<std::string_view, 15> TBLPR_SEQUENCE = {
    "tblStyle", "tblpPr",         "tblOverlap", "bidiVisual", "tblStyleRowBandSize",
    "tblStyleColBandSize", "tblW", "jc",        "tblCellSpacing", "tblInd",
    "tblBorders", "shd",          "tblLayout",  "tblCellMar", "tblLook"};
// `legacy` is not listed, so in a level bundle it stands after rPr.
inline constexpr std::array<std::string_view, 11> LVL_SEQUENCE = {
    "start", "numFmt", "lvlRestart", "pStyle", "isLgl", "suff", "lvlText", "lvlPicBulletId", "lvlJc", "pPr", "rPr"};

// The text after the last "}" of an expanded name; the whole text without one.
[[nodiscard]] std::string_view local_name(std::string_view tag);

// Word's on/off value: false for "0", "false" and "off", true for any other
// value; `absent` when the attribute is missing. Every reader of an on/off
// attribute uses this one rule.
[[nodiscard]] bool on_off(const std::optional<std::string>& value, bool absent);

// Canonical extras bundle of a pPr ("pPr") or rPr ("rPr") container: every
// child that is neither excluded nor fully covered by typed fields. Empty
// optional when the container is null or nothing is left. Throws
// std::invalid_argument "unsupported format bundle kind: <kind>" for another
// kind with a present container.
[[nodiscard]] std::optional<std::string> extract_extra_bundle(base::xml::Element container, std::string_view kind);

// Theme font attributes of w:rFonts: Word shows the theme font over a named
// one, so the paragraph writer never leaves them on what it formats.
inline constexpr std::array<std::string_view, 4> FONT_THEME_ATTRS = {"asciiTheme", "hAnsiTheme", "eastAsiaTheme",
                                                                    "cstheme"};
// Formatting a template author puts on a paragraph mark to flag sample
// paragraphs; Word also draws list numbers with the mark's formatting, so it
// never reaches a product.
inline constexpr std::array<std::string_view, 6> MARKER_RPR_TAGS = {"color", "highlight", "bdr",
                                                                   "shd",   "vanish",    "u"};

// Drops the theme attributes of the first w:rFonts child of `el` (null: nothing).
void strip_font_theme_attrs(base::xml::Element el);
// Removes every marker child of a w:rPr; the number removed (0 for null).
int strip_marker_rpr(base::xml::Element rpr);
// For kind "pPr": drops marker formatting from the wrapper's w:rPr, and that
// w:rPr when nothing is left. Other kinds: nothing.
void strip_marker_from_extra(base::xml::Element wrapper, std::string_view kind);

// The canonical extras bundle a pPr ("pPr") or rPr ("rPr") holds once the
// paragraph writer has replayed `bundle` onto it: the theme attributes of its
// w:rFonts dropped and, for "pPr", the marker formatting and the theme
// attributes of the mark's w:rPr (that w:rPr too when only markers were in
// it). Empty optional when nothing is left. A bundle that is not XML comes
// back as written. Throws std::invalid_argument for another kind.
[[nodiscard]] std::optional<std::string> extra_bundle_as_written(const std::string& bundle, std::string_view kind);

// Canonical structure bundle of a sectPr, tblPr or lvl container: its portable
// children, whole. Empty optional when the container is null or has none.
// Throws std::invalid_argument "unsupported structure bundle kind: <kind>".
[[nodiscard]] std::optional<std::string> extract_structure_bundle(base::xml::Element container,
                                                                  std::string_view kind);

// Merge of an inherited bundle (base) and a nearer one (override) into a
// bundle whose root is named `kind`: same-named children merge, override's
// attributes winning. An absent or empty side returns the other unchanged.
// Throws base::xml::ParseError when both texts are present and one is not XML.
[[nodiscard]] std::optional<std::string> merge_extra_bundles(const std::optional<std::string>& base_xml,
                                                             const std::optional<std::string>& override_xml,
                                                             std::string_view kind);

// Whether every top-level child that `expected` names stands identically in
// `actual`; true for an absent or empty expected, false for an absent or
// empty actual otherwise. Throws base::xml::ParseError on malformed text.
[[nodiscard]] bool structure_bundle_contains(const std::optional<std::string>& actual_xml,
                                             const std::optional<std::string>& expected_xml);

// Canonical text of one element and its subtree written on its own (its
// namespaces declared on itself), e.g. to compare a single property child.
[[nodiscard]] std::string canonical_element_text(base::xml::Element element);

}  // namespace vornel::ir::ooxml_format
