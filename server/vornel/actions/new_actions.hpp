// The package runtime every document action stands on: reading one XML part
// of a .docx and writing it back in schema order, ordered inserts of property
// children, paragraph text and style helpers with the body's scan order,
// whole-package snapshots with page-number carry-over, and the table and
// section locators. The paragraph formatting actions build on them here.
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
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"
#include "vornel/tools/ooxml_order.hpp"
#include "vornel/actions/new_actions_locate.hpp"  // IWYU pragma: export

namespace vornel::actions::new_actions {

namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;

// ===================================================================
// Package part I/O
// ===================================================================

// Namespace URIs (for look-ups through base::xml) and their Clark prefixes
// ("{uri}", the form of qualified tags).
inline constexpr std::string_view NS_W = base::xml::ns::W;
inline constexpr std::string_view W = tools::ooxml_order::W;
inline constexpr std::string_view WP = "{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}";
inline constexpr std::string_view R = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}";
inline constexpr std::string_view PR = "{http://schemas.openxmlformats.org/package/2006/relationships}";
inline constexpr std::string_view A_NS = "{http://schemas.openxmlformats.org/drawingml/2006/main}";
inline constexpr std::string_view M = "{http://schemas.openxmlformats.org/officeDocument/2006/math}";
inline constexpr std::string_view R_NS = R;
inline constexpr std::string_view OMATH_NS = M;

inline constexpr std::string_view HDR_REL_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
inline constexpr std::string_view FTR_REL_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
inline constexpr std::string_view HDR_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";
inline constexpr std::string_view FTR_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// English Metric Units per twip (914400 EMU and 1440 twips to the inch).
inline constexpr std::int64_t EMU_PER_TWIP = 635;

// A part asked for by name is not in the package.
class PartNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Member names of the package in central-directory order, folders and
// duplicates included. Throws base::zip::ZipError when the file is missing
// or not a ZIP archive.
[[nodiscard]] std::vector<std::string> part_names(const fs::path& path);

// One part parsed into a tree the caller owns (its root is `.root()`).
// Throws PartNotFoundError for a member the package does not have,
// base::xml::ParseError for malformed XML and base::zip::ZipError for a
// package that cannot be read.
[[nodiscard]] base::xml::Document read_part(const fs::path& path, std::string_view part);

// Replaces member `part` by the serialisation of `root` (or adds it last when
// the package has none), with an XML declaration saying standalone yes. A part
// ending in ".xml" is first put into schema order in place: the children of
// every pPr, rPr, tblPr and trPr, and every pPr first in its paragraph. Every
// other member is copied byte for byte with its entry metadata; the replaced
// member keeps its name, time, method and attributes. The package is written
// to a unique temporary sibling and renamed over the target, so the target is
// either the old or the new package. Throws base::zip::ZipError when the
// target is missing or no ZIP, base::files::FileError when it is read-only or
// cannot be replaced; the target is then unchanged. A package with duplicate
// member names is written with one member per name (the copy a read by name
// returns, at the first position), since Word refuses duplicates.
void write_part(const fs::path& path, std::string_view part, Element root);

// Adds one new member to `zout`: DEFLATE at the default level (Word refuses
// XML parts stored uncompressed), dated 1980-01-01 00:00:00, no attributes.
// Throws base::zip::ZipError when `zout` already holds that name.
void write_part_zipped(base::zip::Writer& zout, std::string_view part_name, std::string_view data);

// ===================================================================
// Schema child order
// ===================================================================

using Seq = tools::ooxml_order::Seq;

// The orders of pPr, rPr, tblPr and trPr are the OOXML utilities' own lists,
// bound here as views, never copied.
inline constexpr Seq PPR_SEQ{tools::ooxml_order::PPR_SEQ};
inline constexpr Seq RPR_SEQ{tools::ooxml_order::RPR_SEQ};
inline constexpr Seq TBLPR_SEQ{tools::ooxml_order::TBLPR_SEQ};
inline constexpr Seq CT_PPR_ORDER = PPR_SEQ;
inline constexpr Seq CT_RPR_ORDER = RPR_SEQ;
inline constexpr Seq CT_TRPR_ORDER{tools::ooxml_order::TRPR_SEQ};
// Only the first 15 names of the tblPr order: a whole-container reorder
// leaves tblCaption, tblDescription and tblPrChange last, as found.
inline constexpr Seq CT_TBLPR_ORDER = TBLPR_SEQ.first(15);

// Every headerReference before every footerReference, then the page setup.
inline constexpr std::array<std::string_view, 21> CT_SECTPR_ORDER_LIST = {
    "headerReference", "footerReference", "footnotePr", "endnotePr", "type",          "pgSz",
    "pgMar",           "paperSrc",        "pgBorders",  "lnNumType", "pgNumType",     "cols",
    "formProt",        "vAlign",          "noEndnote",  "titlePg",   "textDirection", "bidi",
    "rtlGutter",       "docGrid",         "printerSettings"};
inline constexpr Seq CT_SECTPR_ORDER{CT_SECTPR_ORDER_LIST};

inline constexpr std::array<std::string_view, 13> CT_TCPR_ORDER_LIST = {
    "cnfStyle", "tcW",           "gridSpan",  "hMerge", "vMerge", "tcBorders", "shd",
    "noWrap",   "tcMar",         "textDirection", "tcFitText", "vAlign", "hideMark"};
inline constexpr Seq CT_TCPR_ORDER{CT_TCPR_ORDER_LIST};

struct ContainerOrder {
  std::string_view tag;  // qualified "{uri}local"
  Seq order;
};
// Container tag -> order list, for actions that reorder every property
// container of a part.
inline constexpr std::array<ContainerOrder, 6> CT_ORDER = {{
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}pPr", CT_PPR_ORDER},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}rPr", CT_RPR_ORDER},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}sectPr", CT_SECTPR_ORDER},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}tblPr", CT_TBLPR_ORDER},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}tcPr", CT_TCPR_ORDER},
    {"{http://schemas.openxmlformats.org/wordprocessingml/2006/main}trPr", CT_TRPR_ORDER},
}};
// The order list of a qualified container tag; empty when CT_ORDER has none.
[[nodiscard]] std::optional<Seq> ct_order(std::string_view tag);

// The text after the first "}" of a qualified tag; a bare name unchanged.
[[nodiscard]] std::string_view localname(std::string_view tag);

// Makes `el` a child of `parent` before the first child whose local name
// comes later in `seq`, else last; names outside `seq` never stop the walk.
// An attached `el` moves with its tail.
void insert_by_seq(Element parent, Element el, Seq seq);
void ppr_insert_ordered(Element ppr, Element el);
void rpr_insert_ordered(Element rpr, Element el);
void tblpr_insert_ordered(Element tblpr, Element el);

// Reorders all child nodes of `elem` (comments and processing instructions
// too, each with its following text): main-namespace elements named in
// `order` by their position, same names in their existing order, everything
// else after them as found. Returns 1 when the order changed, 0 when it was
// already in order (the container is then untouched).
int normalize_child_order(Element elem, Seq order);

// ===================================================================
// Paragraph text and style helpers
// ===================================================================

// styleId -> style name.
using StylesMap = std::map<std::string, std::string, std::less<>>;

// The texts of every w:t at or beneath `elem`, in document order; nothing
// else is text (no delText, instrText, tab, break or m:t).
[[nodiscard]] std::string text_of(Element elem);
// text_of without leading and trailing white space.
[[nodiscard]] std::string para_full_text(Element p);
// The text without white space, U+3000 and the placeholder U+25A1, for
// heading-word comparisons ("摘□□要" reads "摘要").
[[nodiscard]] std::string norm_ws(std::string_view s);
// The style map of the package's word/styles.xml; empty on any failure.
[[nodiscard]] StylesMap read_styles_map(const fs::path& path);
// What each paragraph style's chain adds to a paragraph's role (outline
// level, caption style), as the document analyzer reads it from the
// package's word/styles.xml; empty on any failure.
[[nodiscard]] ir::analyzer::StyleRoleMap read_style_roles(const fs::path& path);
// The role the classifier gives from properties alone (no text, not in a
// table).
[[nodiscard]] std::string role_of(Element ppr, bool has_drawing, bool numpr, std::string_view pstyle_name = "");

// The w:val of the paragraph's own pPr/pStyle; empty when there is none.
[[nodiscard]] std::string paragraph_style_id(Element p);
// The style name of the paragraph's style id from the map (read_styles_map
// names a style by ir::analyzer::style_role_name); empty when the map does
// not define the id; the id itself when there is no map.
[[nodiscard]] std::string paragraph_style_name(Element p, const StylesMap* styles_map);

// The scan order: every w:p beneath `body` in document order (tables,
// content controls and VML text boxes included) except the paragraphs of
// DrawingML shapes and text boxes (those under a w:drawing).
[[nodiscard]] std::vector<Element> scan_paragraphs(Element body);

// ===================================================================
// Paragraph locator and cover boundary (resolved over the scan order above)
// ===================================================================

// Declared in new_actions_locate.hpp: compute_cover_boundary, cover_paragraphs,
// locate_paragraphs, locate_for_edit.

// ===================================================================
// Package snapshot and page-number carry-over
// ===================================================================

// Member name -> uncompressed content, one entry per distinct name, in
// central-directory order.
using PackageSnapshot = std::vector<std::pair<std::string, std::string>>;

// The whole package in memory. Throws base::zip::ZipError when the file is
// missing or no ZIP archive.
[[nodiscard]] PackageSnapshot snapshot_package(const fs::path& path);
// Replaces the package by exactly the snapshot's members, in its order, each
// DEFLATE-compressed and dated 1980-01-01 (Word refuses stored XML parts),
// through a unique temporary sibling. Throws base::zip::ZipError or
// base::files::FileError; the file is then unchanged.
void restore_package(const fs::path& path, const PackageSnapshot& snapshot);

// One page field (an instruction naming PAGE, NUMPAGES or another page count,
// never PAGEREF) and the texts of its result.
struct PageFieldResult {
  std::string kind;                // first word of the instruction, upper-cased
  std::vector<std::string> texts;  // the w:t texts of its own result, in order
};
// Part name -> its page fields in document order.
using PageResults = std::vector<std::pair<std::string, std::vector<PageFieldResult>>>;

// The page fields of word/document.xml and every word/header*, word/footer*
// part of the snapshot that has one, in snapshot order. Parts that do not
// parse are left out.
[[nodiscard]] PageResults collect_domain_results(const PackageSnapshot& pkg);

// What a merge did.
struct PageMergeReport {
  int applied = 0;                         // w:t texts changed
  std::vector<std::string> skipped_parts;  // missing, unreadable or not matching field for field
};
// Writes collected page-field results back into the package, field by field:
// a part is merged only when it holds the same number of page fields with the
// same kinds in the same order; otherwise it is left alone and listed as
// skipped. Within a field whose number of texts differs, the first text takes
// the whole collected result and the others are emptied. Each merged part is
// written back with write_part. Throws what write_part throws.
PageMergeReport apply_domain_results(const fs::path& path, const PageResults& collected);

// ===================================================================
// Table and section locators
// ===================================================================

// A table or section index that addresses nothing. Messages "no tables
// found", "no sectPr found", "table_index 5 out of range (3)".
class InvalidArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The body's tables as the document IR counts them: the w:tbl children of
// w:body, in order (nested tables and tables in text boxes or content
// controls are parts of their outer object, not tables of their own). A
// negative index gives all of them, else the one at that position. Throws
// InvalidArgumentError when there is none or the index is past the end.
[[nodiscard]] std::vector<Element> locate_tables(Element root, std::int64_t table_index = -1);

// The sections as the document IR counts them: the w:sectPr of each w:p's own
// pPr beneath w:body (in document order), then the w:sectPr children of
// w:body. The old properties inside w:sectPrChange are no section. A negative
// index gives all, else the one at that position. Throws InvalidArgumentError
// when there is none or the index is past the end.
[[nodiscard]] std::vector<Element> sectpr_by_index(Element root, std::int64_t section_index);

// An index parameter ("table_index", "section_index") as an integer: -1 when
// missing or null; a number with a fraction cut toward zero; a text holding a
// whole number parsed. Throws InvalidArgumentError for any other value.
[[nodiscard]] std::int64_t index_param(const OJson& params, std::string_view key);

// ===================================================================
// Run property writer, label runs, PAGEREF target, paragraph formatting
// ===================================================================

}  // namespace vornel::actions::new_actions

// The formatting actions live in their own file of this module.
#include "vornel/actions/new_actions_format.hpp"  // IWYU pragma: export
// Extras bundles, paragraph identity, and the paragraph format action.
#include "vornel/actions/new_actions_extras.hpp"     // IWYU pragma: export
#include "vornel/actions/new_actions_paragraph.hpp"  // IWYU pragma: export
