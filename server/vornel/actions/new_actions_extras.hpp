// Template formatting that has no typed field, carried exactly (extras
// bundles of pPr and rPr, structure bundles of sectPr, tblPr and lvl), and
// paragraph identity that survives formatting edits: a paragraph chosen once
// on an unedited document is found again in later versions of it. Part of
// the action module; new_actions.hpp includes this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/ir/ooxml_format.hpp"

namespace vornel::actions::new_actions {

using base::xml::Element;
using OJson = base::json::OJson;

// ===================================================================
// Value conversions shared by the paragraph actions
// ===================================================================

// A whole number from a parameter value: a number cut toward zero, a
// boolean as 1 or 0, a text holding an integer numeral; empty when the value
// is anything else (or does not fit in 64 bits).
[[nodiscard]] std::optional<std::int64_t> int_of(const OJson& value);
// A number from a parameter value: a number, a boolean as 1 or 0, a text
// that reads as a number; empty otherwise.
[[nodiscard]] std::optional<double> number_of(const OJson& value);

// ===================================================================
// Extras bundles (pPr, rPr) and structure bundles (sectPr, tblPr, lvl)
// ===================================================================

// Marker formatting of a paragraph mark and the theme font attributes of
// w:rFonts, as the analyzer's format layer names them.
using ir::ooxml_format::FONT_THEME_ATTRS;
using ir::ooxml_format::MARKER_RPR_TAGS;

// The extras of a properties map, parsed once so that one call can replay
// them onto many paragraphs. `ppr`/`rpr` hold the bundle's wrapper (the pPr
// one already stripped of marker formatting); null when the key holds no
// bundle. `has_*` tell whether the key is present at all, null included.
struct PreparedExtras {
  bool has_ppr = false;
  bool has_rpr = false;
  std::optional<base::xml::Document> ppr;
  std::optional<base::xml::Document> rpr;
};
// Parses ppr_extra_xml and rpr_extra_xml of `properties`. Throws
// base::xml::ParseError for a bundle that is not XML and
// std::invalid_argument for a value that is neither text nor null.
[[nodiscard]] PreparedExtras prepare_extras(const OJson& properties);

// Gives paragraph `p` the template's paragraph extras and its eligible runs
// (direct runs outside equations and embedded objects; in a label role the
// bare label runs keep theirs) the run extras. Every call leaves `p` with a
// w:pPr as its first child. Throws what prepare_extras throws.
void apply_ooxml_extras(Element p, const OJson& properties, std::optional<std::string_view> role);
void apply_ooxml_extras(Element p, const PreparedExtras& extras, std::optional<std::string_view> role);

// Clears every portable unmodelled value of `container`, then replays the
// bundle (absent or empty: clear only). Kind "pPr" or "rPr". Throws
// base::xml::ParseError for a bundle that is not XML, before anything
// changes.
void apply_extra_xml(Element container, const std::optional<std::string>& bundle, std::string_view kind);
// Removes the unmodelled children and the unmodelled attributes and
// sub-elements of modelled children; excluded children stay.
void clear_extra_properties(Element container, std::string_view kind);
// Merges one child of a bundle wrapper into `container` (which may belong to
// another document): unmodelled children are copied in at their schema
// place, modelled ones get the bundle's attributes and sub-elements.
void merge_extra_child(Element container, Element child, std::string_view kind);
// Marker and theme-font removal, as the analyzer's format layer does it.
using ir::ooxml_format::strip_font_theme_attrs;
using ir::ooxml_format::strip_marker_from_extra;
using ir::ooxml_format::strip_marker_rpr;

// The extras bundle of a container; empty for a null one. Throws
// std::invalid_argument for a kind other than "pPr" or "rPr".
[[nodiscard]] std::optional<std::string> extra_xml_of(Element container, std::string_view kind);
// Whether `actual` carries exactly the expected extras, the expected side
// cleaned as the writer cleans (theme attributes, marker formatting). True
// for an absent expectation, false for a null container otherwise; an empty
// expectation asks for no extras at all. An expectation that is not XML is
// compared as raw text.
[[nodiscard]] bool extra_xml_matches(Element actual, const std::optional<std::string>& expected,
                                     std::string_view kind);

// The structure bundle of a container; empty for a null one.
[[nodiscard]] std::optional<std::string> structure_xml_of(Element container, std::string_view kind);
// Replaces every child of `container` that the bundle names by the bundle's
// copies, appended at the end; an absent or empty bundle changes nothing.
// Throws base::xml::ParseError before any change for a bundle that is not XML.
void apply_structure_xml(Element container, const std::optional<std::string>& bundle, std::string_view kind);

// ===================================================================
// Stable paragraph identity
// ===================================================================

// 20 lower-case hex digits over the paragraph's text (white space removed,
// front-matter labels canonical), its style id, whether it holds a drawing
// and whether it lies in a table. Run formatting and run boundaries do not
// change it.
[[nodiscard]] std::string stable_paragraph_fingerprint(Element p);

// Capture records {fingerprint, occurrence, index} of the `selected`
// elements of `root`'s tree, in document order (every w:p under root at any
// depth counts, selected or not); elements not under `root` give none.
[[nodiscard]] OJson capture_resolved_paragraphs(Element root, const std::vector<Element>& selected);

// The paragraphs of `root` that the captured records name, in document order,
// each once: by (fingerprint, occurrence) when any record has a fingerprint,
// else by index. Empty for an absent (null) or empty list. Throws
// std::invalid_argument for a list that is no list, a record that is no map,
// or an occurrence or index that is no whole number.
[[nodiscard]] std::vector<Element> resolve_captured_paragraphs(Element root, const OJson& captured);

}  // namespace vornel::actions::new_actions
