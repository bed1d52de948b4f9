// Schema order of the children of w:pPr, w:rPr, w:tblPr and w:trPr, and the
// helpers every document writer uses to keep it: ordered insertion,
// reordering, canonicalisation of a part or a whole package, and a read-only
// checker. Word may ignore a whole property set whose children are out of
// order, so every part a writer touches leaves here in schema order.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::tools::ooxml_order {

// One order table: local names in schema order. Writers bind the tables
// below through this view; they never copy them.
using Seq = std::span<const std::string_view>;

// "{" + WordprocessingML main namespace + "}", the prefix of qualified names.
inline constexpr std::string_view W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";

// clang-format off
inline constexpr std::array<std::string_view, 36> PPR_SEQ = {
    "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
    "suppressLineNumbers", "pBdr", "shd", "tabs", "suppressAutoHyphens", "kinsoku", "wordWrap",
    "overflowPunct", "topLinePunct", "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd", "snapToGrid",
    "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap", "jc", "textDirection",
    "textAlignment", "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr", "sectPr", "pPrChange"};

// Run properties. rPrChange is deliberately absent: as an unknown child it
// goes to the end, which is where the schema wants it.
inline constexpr std::array<std::string_view, 39> RPR_SEQ = {
    "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike", "dstrike", "outline",
    "shadow", "emboss", "imprint", "noProof", "snapToGrid", "vanish", "webHidden", "color", "spacing", "w",
    "kern", "position", "sz", "szCs", "highlight", "u", "effect", "bdr", "shd", "fitText", "vertAlign",
    "rtl", "cs", "em", "lang", "eastAsianLayout", "specVanish", "oMath"};

// clang-format on

// The tracked-change markers of a paragraph mark, which the schema puts
// before every run property of the mark.
inline constexpr std::array<std::string_view, 4> PARA_MARK_CHANGE_SEQ = {"ins", "del", "moveFrom", "moveTo"};

namespace detail {
constexpr std::array<std::string_view, PARA_MARK_CHANGE_SEQ.size() + RPR_SEQ.size()> para_rpr_seq() {
  std::array<std::string_view, PARA_MARK_CHANGE_SEQ.size() + RPR_SEQ.size()> out{};
  std::size_t i = 0;
  for (auto name : PARA_MARK_CHANGE_SEQ) out[i++] = name;
  for (auto name : RPR_SEQ) out[i++] = name;
  return out;
}
}  // namespace detail

// The run properties of a paragraph mark (w:rPr inside w:pPr, and the old
// properties inside its w:rPrChange): the change markers, then RPR_SEQ.
inline constexpr auto PARA_RPR_SEQ = detail::para_rpr_seq();

// clang-format off
inline constexpr std::array<std::string_view, 18> TBLPR_SEQ = {
    "tblStyle", "tblpPr", "tblOverlap", "bidiVisual", "tblStyleRowBandSize", "tblStyleColBandSize", "tblW",
    "jc", "tblCellSpacing", "tblInd", "tblBorders", "shd", "tblLayout", "tblCellMar", "tblLook", "tblCaption",
    "tblDescription", "tblPrChange"};

// ins, del and trPrChange are not listed: they follow every row property.
inline constexpr std::array<std::string_view, 12> TRPR_SEQ = {
    "cnfStyle", "divId", "gridBefore", "gridAfter", "wBefore", "wAfter", "cantSplit", "trHeight", "tblHeader",
    "tblCellSpacing", "jc", "hidden"};
// clang-format on

struct SeqByTag {
  std::string_view tag;  // qualified name "{ns}local"
  Seq seq;
};

// The four main-namespace property elements and their tables. Same-named
// elements of other namespaces (DrawingML, math, Strict) have no table.
inline constexpr std::array<SeqByTag, 4> SEQ_BY_TAG = {{
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}pPr", PPR_SEQ},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}rPr", RPR_SEQ},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}tblPr", TBLPR_SEQ},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}trPr", TRPR_SEQ},
}};

// The table of a qualified name from SEQ_BY_TAG; empty when it has none.
[[nodiscard]] std::optional<Seq> seq_by_tag(std::string_view tag);

// The table that orders the children of `elem`: SEQ_BY_TAG by its name,
// except that a paragraph-mark w:rPr gets PARA_RPR_SEQ; empty when the
// element is not a property element.
[[nodiscard]] std::optional<Seq> seq_for(base::xml::Element elem);

// Local name of a qualified name: the text after the last "}", or the whole
// name without one.
[[nodiscard]] std::string_view localname(std::string_view tag);

// Inserts `el` among the children of `parent` before the first child that
// `seq` puts after it, or last; children unknown to `seq` never stop the
// search, and no existing child is removed or replaced.
void insert_ordered(base::xml::Element parent, base::xml::Element el, Seq seq);

// Puts the child nodes of `elem` (elements, comments, processing
// instructions, each with its following text) in table order, unknown ones
// last in their own order. Returns 1 when the order changed, else 0.
int canonicalize_element(base::xml::Element elem, Seq seq);

// Makes a paragraph's w:pPr its first child node. Returns 1 when it moved,
// 0 when it already was first or its parent is not a paragraph.
int canonicalize_ppr_position(base::xml::Element ppr);

// Canonicalises every property element under `root` (root included).
// Returns {"reordered": n, "moved_ppr": m}.
base::json::OJson canonicalize_root(base::xml::Element root);

// Order and position violations under `root` (root included), in document
// order, without changing the tree; empty when the tree is compliant.
[[nodiscard]] base::json::OJson violations(base::xml::Element root);

// Canonicalises every well-formed XML part of the package at `path` and
// rewrites the package atomically when any part changed. Returns part name
// -> counts for the changed parts only; empty (file untouched) when nothing
// changed. Throws base::zip::ZipError or base::files::FileError when the
// package cannot be read or written; the package is then unchanged.
[[nodiscard]] base::json::OJson canonicalize_docx(const std::filesystem::path& path);

}  // namespace vornel::tools::ooxml_order
