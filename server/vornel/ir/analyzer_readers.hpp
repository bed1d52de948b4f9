// The analyzer's readers of one .docx's parts: paragraph and run properties,
// the format overlay, styles and document defaults, numbering, section
// properties, drawings, tables, complex fields and the table-of-contents
// field regions. Each reads the elements or text it is given and builds new
// records; none changes a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/xml.hpp"
#include "vornel/ir/analyzer_vocab.hpp"
#include "vornel/ir/models.hpp"

namespace vornel::ir::analyzer {

// Relationship id -> Target as written (empty when the attribute is missing),
// of the main document part.
using RelMap = std::map<std::string, std::string, std::less<>>;

// --- numbers and on/off values ---

// The text as a base-10 integer (sign and surrounding white space allowed),
// in the attribute's own unit; empty optional when absent or not an integer.
[[nodiscard]] std::optional<std::int64_t> twips(const std::optional<std::string>& value);
[[nodiscard]] std::optional<std::int64_t> twips(std::string_view value);

// --- paragraph and run properties ---

// The typed fields and the extras bundle of a w:pPr; an empty record for a
// null element. Never throws on odd attribute values (they stay absent).
[[nodiscard]] models::FormatProperties parse_ppr_format(base::xml::Element ppr);
// The typed fields and the extras bundle of a w:rPr; an empty record for a
// null element.
[[nodiscard]] models::FormatProperties parse_rpr_format(base::xml::Element rpr);

// Lays `extra` over `base` in place and returns `base`: every field extra
// sets wins (false, 0 and "" included), the extras bundles are merged.
models::FormatProperties& merge_format(models::FormatProperties& base, const models::FormatProperties& extra);

// --- styles and document defaults ---

// One StyleNode per w:style child of the root with a non-empty w:styleId, in
// document order, each with the style's own format only (basedOn is not
// followed). Throws base::xml::ParseError for text that is not XML.
[[nodiscard]] std::vector<models::StyleNode> parse_styles(std::string_view styles_xml, const RelMap& rel_map = {});
// The same from the root of an already parsed styles part; empty for a null root.
[[nodiscard]] std::vector<models::StyleNode> parse_styles(base::xml::Element root);
// The fields the run reader sets from docDefaults/rPrDefault/rPr, as
// {field: value} in declared order; empty object when any of these elements
// is missing. Throws base::xml::ParseError for text that is not XML.
[[nodiscard]] models::OJson parse_doc_defaults(std::string_view styles_xml);
// The same from the root of an already parsed styles part.
[[nodiscard]] models::OJson parse_doc_defaults(base::xml::Element root);

// The StyleRoleMap of a style list (parse_styles): for every paragraph style,
// the facts of its chain along based_on (a cycle ends the chain), and under ""
// those of the default paragraph style (empty facts when there is none).
[[nodiscard]] StyleRoleMap style_role_map(const std::vector<models::StyleNode>& styles);
// The facts for a paragraph with this w:pStyle value: its style's, or the
// default paragraph style's when the id is missing or names no paragraph
// style; empty facts when the map has neither.
[[nodiscard]] StyleRoleFacts style_role_facts(const StyleRoleMap& map, const std::optional<std::string>& style_id);

// --- numbering ---

// One ListDefinitionNode per w:num child of the root, carrying the levels of
// the abstract definition it binds to (empty when none has that id). Values
// that are not integers never fail: an unreadable numId, abstractNumId or ilvl
// drops its element, an unreadable binding or start leaves the field absent.
// Throws base::xml::ParseError for text that is not XML.
[[nodiscard]] std::vector<models::ListDefinitionNode> parse_numbering(std::string_view numbering_xml);

// --- sections ---

// A SectionNode read from one w:sectPr with node id "section:<index>".
// Never throws: unreadable values stay absent.
[[nodiscard]] models::SectionNode parse_sectpr(base::xml::Element sectpr, std::int64_t index,
                                               const RelMap* rel_map = nullptr);
// The part a header/footer relationship points to ("word/..."); empty
// optional when the map or id is absent or empty, or the target is unknown.
[[nodiscard]] std::optional<std::string> resolve_rel_target(const RelMap* rel_map,
                                                            const std::optional<std::string>& rid);

// --- drawings ---

// The drawing record {"wrap", "extent", "docpr_id", "name", "embed"} of the
// first wp:inline at or below `elem`, else of the first wp:anchor; empty
// optional when there is neither. `rel_map` is not consulted.
[[nodiscard]] std::optional<models::OJson> parse_drawing(base::xml::Element elem, const RelMap& rel_map = {});
// The record of one wp:inline or wp:anchor container, "wrap" set to `wrap`.
[[nodiscard]] models::OJson extract_drawing_common(base::xml::Element container, std::string_view wrap,
                                                   const RelMap& rel_map = {});

// --- tables ---

// The structure of one w:tbl: counts, grid, alignment, layout, header rows,
// vertical merges, portable property bundle, content hash and a node id that
// depends on `index` alone.
[[nodiscard]] models::TableNode parse_table(base::xml::Element tbl, std::int64_t index);

// --- complex fields ---

// (upper-cased first word, remaining words) of a field instruction split at
// white space; ("UNKNOWN", {}) when it has no words.
[[nodiscard]] std::pair<std::string, std::vector<std::string>> field_type_from_instr(std::string_view instr);

// Every run of a paragraph's own text flow, in document order: direct runs
// and runs inside hyperlinks, revision marks, simple fields, smart tags and
// inline content controls. Runs of text boxes (which lie inside a run) and
// of mc:Fallback copies are not the paragraph's flow.
[[nodiscard]] std::vector<base::xml::Element> paragraph_runs(base::xml::Element paragraph);

// Follows complex fields (fldChar begin / instrText / separate / result /
// end) across runs and paragraphs of one body and turns each into a
// FieldNode. One tracker lives for the analysis of one document.
class FieldTracker {
 public:
  // Handles every child of one run in order, so a run holding a whole field
  // (begin, instruction, separate, result, end) is followed completely.
  void feed(base::xml::Element run);
  // Feeds every run of the paragraph's text flow (paragraph_runs): a field
  // whose markers sit partly inside a hyperlink or a tracked insertion stays
  // balanced.
  void feed_paragraph(base::xml::Element paragraph);
  // The same for runs the caller has already taken from paragraph_runs.
  void feed_runs(const std::vector<base::xml::Element>& runs);
  // Closes the fields still open (outermost first, `complete` false, no
  // result) and returns the finished list itself; a second call adds nothing.
  std::vector<models::FieldNode>& finish();

  // Fields finished so far, in the order their ends were seen.
  [[nodiscard]] const std::vector<models::FieldNode>& fields() const { return fields_; }
  // Fields begun and not yet ended.
  [[nodiscard]] std::size_t open_count() const { return open_.size(); }

 private:
  struct OpenField {
    models::FieldNode node;
    std::vector<std::string> instr_parts;
    std::vector<std::string> result_parts;
  };
  void close(OpenField& field, bool ended);

  std::vector<OpenField> open_;
  std::vector<models::FieldNode> fields_;
};

// Finds the body paragraphs that lie in the result of a table-of-contents
// field, and those that hold a PAGEREF/HYPERLINK field pointing at a _Toc
// bookmark. Every fldChar and instrText is followed in document order, and a
// region ends at its own field's end, so whole-field runs, PAGEREF fields
// inside entries and fields split across hyperlinks keep the state balanced.
class TocTracker {
 public:
  // Feeds one body paragraph; `index` is its position among the body
  // paragraphs (tables are not counted).
  void feed_paragraph(base::xml::Element paragraph, std::size_t index);
  // The same with the paragraph's runs already taken from paragraph_runs
  // and its w:fldSimple elements (at any depth) already found.
  void feed_paragraph(std::size_t index, const std::vector<base::xml::Element>& runs,
                      const std::vector<base::xml::Element>& simple_fields);
  // Ends the body. A contents field that never ended marks nothing: without
  // its end there is no telling where the contents stop, and marking the rest
  // of the document would hide it from the content check.
  void finish();

  // True while the result of a contents field is being read.
  [[nodiscard]] bool in_toc_result() const;
  // Indexes of the paragraphs in the results of contents fields that ended
  // (the paragraph with the separate mark through the one with the end
  // mark), ascending.
  [[nodiscard]] const std::vector<std::size_t>& toc_entry_indexes() const { return entries_; }
  // Indexes of paragraphs holding a field (complex, or simple w:fldSimple)
  // that points at a _Toc bookmark.
  [[nodiscard]] const std::set<std::size_t>& pageref_toc_paras() const { return anchors_; }

 private:
  struct OpenField {
    std::string instruction;  // instrText pieces as Word joins them: concatenated
    bool separated = false;
    bool is_toc = false;
    bool anchor_seen = false;
  };
  void on_fld_char(std::string_view type);
  void on_instr_text(std::string_view text, std::size_t index);
  void touch(std::size_t index);

  std::vector<OpenField> open_;
  // Open contents fields past their separate mark: kept as a count so that a
  // deeply nested field stack costs nothing per run.
  std::size_t toc_results_open_ = 0;
  std::vector<std::size_t> pending_;  // entries of a contents field not yet ended
  std::vector<std::size_t> entries_;
  std::set<std::size_t> anchors_;
};

// The identifier of the first SEQ field in the paragraph (complex or simple,
// text boxes included, mc:Fallback copies not): "" for a SEQ without one;
// empty optional when the paragraph holds no SEQ field.
[[nodiscard]] std::optional<std::string> seq_field_identifier(base::xml::Element paragraph);

// True for an instruction (trimmed, upper-cased) of a table of contents:
// "TOC" followed by white space or nothing, without "PAGEREF".
[[nodiscard]] bool is_toc_instruction(std::string_view instruction);
// True for a PAGEREF or HYPERLINK instruction whose target is a _Toc bookmark.
[[nodiscard]] bool is_toc_anchor_instruction(std::string_view instruction);

}  // namespace vornel::ir::analyzer
