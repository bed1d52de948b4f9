// The engine's model of one Word document: typed format records, the
// addressable nodes (paragraphs, runs, sections, styles, lists, tables,
// figures, fields) and the DocumentIR that holds them. Data only: reading a
// package into these records is the analyzer's work.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornel::ir::models {

// The IR schema version every DocumentIR carries.
inline constexpr std::string_view IR_SCHEMA_VERSION = "3.2";

// Part names the node kinds live in by default.
inline constexpr std::string_view DOCUMENT_PART_NAME = "word/document.xml";
inline constexpr std::string_view STYLES_PART_NAME = "word/styles.xml";
inline constexpr std::string_view NUMBERING_PART_NAME = "word/numbering.xml";

using OJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Values of format fields
// ---------------------------------------------------------------------------

// The four types a format field can hold.
enum class FieldType { Text, Integer, Real, Flag };

// One value of any format field type: text, integer, real or flag. Used for
// the pairs of FormatProperties::diff, FormatProvenance::expected/actual and
// the values read or written by field name. Values of different types are
// never equal (1 is not 1.0 and not true).
struct FieldValue {
  std::variant<std::string, std::int64_t, double, bool> value;

  FieldValue() : value(std::string{}) {}
  FieldValue(std::string v) : value(std::move(v)) {}
  FieldValue(std::string_view v) : value(std::string(v)) {}
  FieldValue(const char* v) : value(std::string(v)) {}
  FieldValue(bool v) : value(v) {}
  FieldValue(double v) : value(v) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  FieldValue(T v) : value(static_cast<std::int64_t>(v)) {}

  [[nodiscard]] FieldType type() const;
  [[nodiscard]] bool is_text() const { return std::holds_alternative<std::string>(value); }
  [[nodiscard]] bool is_integer() const { return std::holds_alternative<std::int64_t>(value); }
  [[nodiscard]] bool is_real() const { return std::holds_alternative<double>(value); }
  [[nodiscard]] bool is_flag() const { return std::holds_alternative<bool>(value); }
  // The held value of that type; empty optional when the value has another type.
  [[nodiscard]] std::optional<std::string> text() const;
  [[nodiscard]] std::optional<std::int64_t> integer() const;
  [[nodiscard]] std::optional<double> real() const;
  [[nodiscard]] std::optional<bool> flag() const;

  // The value as Python's str() writes it: text bare, "True"/"False",
  // integers in decimal, reals by repr ("10.5", "12.0").
  [[nodiscard]] std::string str() const;
  // The value as Python's repr() writes it (texts quoted).
  [[nodiscard]] std::string repr() const;
  // The value as JSON: string, integer, number or boolean.
  [[nodiscard]] OJson to_json() const;
  // A value from a JSON string, integer, number or boolean; empty optional
  // for null, arrays and objects.
  [[nodiscard]] static std::optional<FieldValue> from_json(const OJson& j);

  bool operator==(const FieldValue&) const = default;
};

// ---------------------------------------------------------------------------
// FormatProperties
// ---------------------------------------------------------------------------

// One declared field of FormatProperties.
struct FormatField {
  std::string_view name;
  FieldType type;
  bool run_property;  // read from w:rPr (otherwise w:pPr)
};

struct FieldDiff;
// Differences in declared field order: field name -> (expected, actual).
using FormatDiff = std::vector<FieldDiff>;

// Typed paragraph and run formatting in OOXML units (lengths in twips, font
// size in points). Every field is absent until set; absent is neither false
// nor 0 nor empty text. Properties without a typed field travel in the two
// canonical XML extras bundles.
struct FormatProperties {
  std::optional<std::string> font_east_asia;
  std::optional<std::string> font_ascii;
  std::optional<double> font_size_pt;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> underline;
  std::optional<std::string> color;
  std::optional<std::string> jc;
  std::optional<std::int64_t> ind_first_line;
  std::optional<std::int64_t> ind_first_line_chars;
  std::optional<std::int64_t> ind_left;
  std::optional<std::int64_t> ind_right;
  std::optional<std::int64_t> ind_hanging;
  std::optional<std::int64_t> tab_pos;
  std::optional<std::int64_t> spacing_before;
  std::optional<std::int64_t> spacing_after;
  std::optional<double> spacing_before_lines;
  std::optional<double> spacing_after_lines;
  std::optional<std::int64_t> line;
  std::optional<std::string> line_rule;
  std::optional<double> line_spacing;
  std::optional<bool> keep_next;
  std::optional<bool> keep_lines;
  std::optional<bool> widow_control;
  std::optional<bool> p_bdr_bottom;
  std::optional<bool> page_break_before;
  std::optional<std::int64_t> outline_lvl;
  std::optional<bool> snap_to_grid;
  std::optional<bool> small_caps;
  std::optional<std::string> drop_cap;
  std::optional<std::int64_t> drop_cap_lines;
  std::optional<std::string> ppr_extra_xml;
  std::optional<std::string> rpr_extra_xml;

  // The 33 declared fields in declared order.
  [[nodiscard]] static std::span<const FormatField> fields();
  // The declared field of that name; null when there is none.
  [[nodiscard]] static const FormatField* field(std::string_view name);
  [[nodiscard]] static bool is_field(std::string_view name) { return field(name) != nullptr; }

  // The field's value; empty optional when it is absent. Throws
  // std::invalid_argument for a name that is no field.
  [[nodiscard]] std::optional<FieldValue> get(std::string_view name) const;
  // Sets the field, or clears it with an empty optional. An integer is
  // accepted for a real field and an integral real for an integer field.
  // Throws std::invalid_argument for an unknown name or a value the field
  // cannot hold (a flag for a text field, 1.5 for an integer field).
  void set(std::string_view name, const std::optional<FieldValue>& value);
  // Every typed field `other` sets, copied over this record's. The two
  // bundles of untyped properties are left alone: they merge, not replace.
  void overlay_typed(const FormatProperties& other);
  // True when the field is set; false for unknown names.
  [[nodiscard]] bool has(std::string_view name) const;
  // True when no field is set.
  [[nodiscard]] bool empty() const;

  // Whether the two records agree on every field both of them set.
  [[nodiscard]] bool matches(const FormatProperties& other) const;
  // Fields both set with different values, in declared order, as
  // (this value, other's value): call it on the expected record with the
  // actual one. Empty when they match.
  [[nodiscard]] FormatDiff diff(const FormatProperties& other) const;

  // The set fields as a JSON object {name: value} in declared order.
  [[nodiscard]] OJson to_json() const;
  // A record from such an object (keys that are no field and null values are
  // skipped). Throws std::invalid_argument for a value of the wrong type.
  [[nodiscard]] static FormatProperties from_json(const OJson& j);

  bool operator==(const FormatProperties&) const = default;
};

// One entry of FormatProperties::diff.
struct FieldDiff {
  std::string field;
  FieldValue expected;
  FieldValue actual;
  bool operator==(const FieldDiff&) const = default;
};

// A diff as a JSON object {field: [expected, actual]} in diff order.
[[nodiscard]] OJson diff_to_json(const FormatDiff& diff);

// Where the effective value of one property comes from. No part of the
// engine fills these yet; the cascade explanation reports levels as JSON.
struct FormatProvenance {
  std::string source;
  std::string property_name;
  std::optional<FieldValue> expected;
  std::optional<FieldValue> actual;
  std::optional<std::string> style_id;
  std::optional<std::string> note;

  FormatProvenance() = default;
  FormatProvenance(std::string source, std::string property_name)
      : source(std::move(source)), property_name(std::move(property_name)) {}
  bool operator==(const FormatProvenance&) const = default;
};

// The format cascade resolved for one node, nearest level first.
// `default_` is the document-defaults level (`default` is a C++ keyword).
struct ResolvedFormat {
  FormatProperties direct;
  FormatProperties style;
  FormatProperties based_on;
  FormatProperties numbering;
  FormatProperties default_;
  FormatProperties theme;
  FormatProperties effective;
  std::vector<FormatProvenance> provenance;
  bool operator==(const ResolvedFormat&) const = default;
};

// An optional value kept on the heap: a pointer's size while absent, so a
// record that could hold a large value pays for it only once it does.
// Copies are deep; two are equal when both are absent or both hold equal
// values, as with std::optional.
template <class T>
class HeapOptional {
 public:
  HeapOptional() = default;
  HeapOptional(std::nullopt_t) {}
  HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}
  HeapOptional(const HeapOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  HeapOptional(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(const HeapOptional& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  HeapOptional& operator=(HeapOptional&&) noexcept = default;
  HeapOptional& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  HeapOptional& operator=(T value) {
    value_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  [[nodiscard]] bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The held value; undefined when absent, as with std::optional.
  [[nodiscard]] T& operator*() { return *value_; }
  [[nodiscard]] const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  void reset() { value_.reset(); }

  friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }

 private:
  std::unique_ptr<T> value_;
};

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------

// Where an object lies in its part (reserved: no node carries one yet).
struct SourceSpan {
  std::int64_t start = -1;
  std::int64_t end = -1;
  std::optional<std::int64_t> index;
  bool operator==(const SourceSpan&) const = default;
};

// The base of every addressable node. A node is found by its node_id, never
// by its position in a collection. Nodes are mutable: role passes rewrite
// semantic_role in place, and the id keeps the role it was built with.
struct DocumentNode {
  std::string node_id;
  std::string node_type;
  std::string part_name;
  std::string structural_path;                 // reserved
  std::optional<std::string> semantic_role;
  std::optional<std::string> text_hash;        // a paragraph's normalised text
  std::optional<std::string> content_hash;     // 16 hex digits of SHA-1
  std::optional<std::string> parent_id;
  std::vector<std::string> children_ids;       // reserved
  std::optional<SourceSpan> source_span;       // reserved
  FormatProperties direct_format;
  HeapOptional<ResolvedFormat> resolved_format;  // reserved
  std::vector<FormatProvenance> provenance;       // reserved
  std::vector<OJson> diagnostics;                 // reserved
  std::set<std::string> capabilities;             // reserved

  DocumentNode() = default;
  DocumentNode(std::string node_id, std::string node_type, std::string part_name)
      : node_id(std::move(node_id)), node_type(std::move(node_type)), part_name(std::move(part_name)) {}
  virtual ~DocumentNode() = default;
  DocumentNode(const DocumentNode&) = default;
  DocumentNode(DocumentNode&&) = default;
  DocumentNode& operator=(const DocumentNode&) = default;
  DocumentNode& operator=(DocumentNode&&) = default;

  // The summary {"node_id", "node_type", "part_name", "semantic_role",
  // "text_hash"}, leaving out absent values (an empty text is written).
  [[nodiscard]] OJson to_dict() const;
  // The node's own text (paragraphs and runs); null for kinds without text.
  [[nodiscard]] virtual const std::string* text_field() const { return nullptr; }

  // Base fields only; each kind compares its own fields as well.
  bool operator==(const DocumentNode&) const = default;
};

// One run (w:r) of a paragraph; held in its paragraph's runs.
struct RunNode : DocumentNode {
  std::string text;
  std::optional<std::string> rstyle_id;
  std::optional<std::string> lang;            // reserved
  bool is_field_member = false;               // reserved
  bool has_tab = false;
  std::optional<std::string> revision_state;  // reserved

  RunNode() : DocumentNode({}, "run", std::string(DOCUMENT_PART_NAME)) {}
  explicit RunNode(std::string node_id) : DocumentNode(std::move(node_id), "run", std::string(DOCUMENT_PART_NAME)) {}
  [[nodiscard]] const std::string* text_field() const override { return &text; }
  bool operator==(const RunNode&) const = default;
};

// One paragraph (w:p) of the main document part.
struct ParagraphNode : DocumentNode {
  std::string text;
  std::optional<std::string> style_id;
  std::optional<std::int64_t> outline_lvl;  // reserved: read into direct_format.outline_lvl
  // {"num_id": integer or null, "ilvl": integer or null} when the paragraph
  // has its own w:numPr.
  std::optional<OJson> list_binding;
  std::vector<RunNode> runs;
  bool is_heading = false;
  std::optional<std::int64_t> heading_level;
  bool pstyle_skipped = false;  // reserved

  ParagraphNode() : DocumentNode({}, "paragraph", std::string(DOCUMENT_PART_NAME)) {}
  explicit ParagraphNode(std::string node_id)
      : DocumentNode(std::move(node_id), "paragraph", std::string(DOCUMENT_PART_NAME)) {}
  [[nodiscard]] const std::string* text_field() const override { return &text; }
  bool operator==(const ParagraphNode&) const = default;
};

// One section, read from a w:sectPr. Lengths in the maps are twips as written.
struct SectionNode : DocumentNode {
  std::int64_t index = -1;
  std::optional<std::string> break_type;
  std::optional<OJson> page_size;    // {"w", "h", "orient"}
  std::optional<OJson> margins;      // {"top", "bottom", "left", "right", "header", "footer", "gutter"}
  std::optional<OJson> columns;      // {"num", "space", "equal_width", "separator", "widths"}
  std::optional<OJson> pg_num_type;  // {"fmt", "start"}
  std::vector<OJson> header_footers;  // each {"kind", "ref_type", "rel_id", "part"}
  std::optional<std::string> section_extra_xml;
  std::optional<std::int64_t> physical_start_page;  // reserved
  std::optional<std::string> governing_heading;     // reserved

  SectionNode() : DocumentNode({}, "section", std::string(DOCUMENT_PART_NAME)) {}
  explicit SectionNode(std::string node_id)
      : DocumentNode(std::move(node_id), "section", std::string(DOCUMENT_PART_NAME)) {}
  bool operator==(const SectionNode&) const = default;
};

// One style (w:style) of the styles part.
struct StyleNode : DocumentNode {
  std::string style_id;
  std::string style_type = "paragraph";
  std::optional<std::string> name;
  std::optional<std::string> based_on;
  std::optional<std::string> next;
  std::optional<std::string> link;
  bool hidden = false;
  bool is_default = false;
  FormatProperties style_format;  // the style's own settings, not merged along basedOn
  std::vector<std::string> inherits_from;  // reserved

  StyleNode() : DocumentNode({}, "style", std::string(STYLES_PART_NAME)) {}
  explicit StyleNode(std::string node_id) : DocumentNode(std::move(node_id), "style", std::string(STYLES_PART_NAME)) {}
  bool operator==(const StyleNode&) const = default;
};

// One level (w:lvl) of an abstract numbering definition.
struct ListLevelNode : DocumentNode {
  std::int64_t level = 0;
  std::optional<std::string> num_fmt;
  std::optional<std::string> lvl_text;
  std::optional<std::int64_t> start;
  std::optional<OJson> indent;  // reserved
  std::optional<std::string> style_link;
  std::optional<std::string> level_extra_xml;

  ListLevelNode() : DocumentNode({}, "list_level", std::string(NUMBERING_PART_NAME)) {}
  explicit ListLevelNode(std::string node_id)
      : DocumentNode(std::move(node_id), "list_level", std::string(NUMBERING_PART_NAME)) {}
  bool operator==(const ListLevelNode&) const = default;
};

// One numbering instance (w:num) with the levels of its abstract definition.
struct ListDefinitionNode : DocumentNode {
  std::optional<std::int64_t> num_id;
  std::optional<std::int64_t> abstract_num_id;
  std::vector<ListLevelNode> levels;
  bool multi_level = false;
  std::optional<std::string> restart_source;  // reserved

  ListDefinitionNode() : DocumentNode({}, "list_definition", std::string(NUMBERING_PART_NAME)) {}
  explicit ListDefinitionNode(std::string node_id)
      : DocumentNode(std::move(node_id), "list_definition", std::string(NUMBERING_PART_NAME)) {}
  bool operator==(const ListDefinitionNode&) const = default;
};

// One table (w:tbl) of the body.
struct TableNode : DocumentNode {
  std::int64_t index = -1;
  std::int64_t row_count = 0;
  std::int64_t col_count = 0;
  std::vector<std::int64_t> grid_widths;
  std::optional<std::string> layout;
  std::optional<std::string> alignment;
  std::optional<std::string> tblpr_extra_xml;
  std::vector<std::int64_t> header_rows;
  std::vector<OJson> merged_cells;  // each {"row", "col", "type"}
  std::optional<std::string> caption_node_id;  // reserved
  std::optional<OJson> overflow_risk;          // reserved

  TableNode() : DocumentNode({}, "table", std::string(DOCUMENT_PART_NAME)) {}
  explicit TableNode(std::string node_id) : DocumentNode(std::move(node_id), "table", std::string(DOCUMENT_PART_NAME)) {}
  bool operator==(const TableNode&) const = default;
};

// One drawing (w:drawing) of the main document part.
struct FigureNode : DocumentNode {
  std::int64_t index = -1;
  std::optional<std::string> media_rel;
  std::optional<std::string> docpr_id;
  std::optional<OJson> extent;  // {"cx", "cy"} in EMU
  std::optional<std::string> wrap;  // "inline" or "float"
  std::optional<OJson> anchor;                 // reserved
  std::optional<std::string> caption_node_id;  // reserved
  std::optional<std::string> alt_text;         // reserved
  std::optional<OJson> bbox;                   // reserved
  bool ole_original = false;                   // reserved

  FigureNode() : DocumentNode({}, "figure", std::string(DOCUMENT_PART_NAME)) {}
  explicit FigureNode(std::string node_id) : DocumentNode(std::move(node_id), "figure", std::string(DOCUMENT_PART_NAME)) {}
  bool operator==(const FigureNode&) const = default;
};

// One complex field.
struct FieldNode : DocumentNode {
  std::string field_type;
  std::optional<std::string> instruction;
  std::optional<std::string> result;
  bool complete = true;
  std::vector<std::string> targets;

  FieldNode() : DocumentNode({}, "field", std::string(DOCUMENT_PART_NAME)) {}
  explicit FieldNode(std::string node_id) : DocumentNode(std::move(node_id), "field", std::string(DOCUMENT_PART_NAME)) {}
  bool operator==(const FieldNode&) const = default;
};

// A caption (reserved as a whole: nothing builds caption nodes yet).
struct CaptionNode : DocumentNode {
  std::string caption_type;
  std::optional<std::string> label;
  std::optional<std::string> number;
  std::optional<std::string> seq_field;
  std::vector<std::string> cross_references;

  CaptionNode() : DocumentNode({}, "caption", std::string(DOCUMENT_PART_NAME)) {}
  explicit CaptionNode(std::string node_id)
      : DocumentNode(std::move(node_id), "caption", std::string(DOCUMENT_PART_NAME)) {}
  bool operator==(const CaptionNode&) const = default;
};

// ---------------------------------------------------------------------------
// Selectors
// ---------------------------------------------------------------------------

// How to find a node again: by id, text hash, role and occurrence, or text
// (fallback "normalized_text"). The resolver lives in vornel::ir::selectors.
struct NodeSelector {
  std::optional<std::string> node_id;
  std::optional<std::string> node_type;
  std::optional<std::string> semantic_role;
  std::optional<std::string> text_hash;
  std::optional<std::string> section_id;
  std::int64_t occurrence = 0;
  std::optional<OJson> fallback;

  // {"node_id", "node_type", "semantic_role", "text_hash", "section_id",
  // "occurrence", "fallback"}, each only when present ("occurrence" always).
  [[nodiscard]] OJson to_dict() const;
  // A selector from the seven keys of a map; other keys are ignored, null
  // values count as absent. Throws std::invalid_argument when `d` is no
  // object or a value has the wrong type (occurrence not an integer,
  // fallback not an object, a text field not a string).
  [[nodiscard]] static NodeSelector from_dict(const OJson& d);

  bool operator==(const NodeSelector&) const = default;
};

// ---------------------------------------------------------------------------
// DocumentIR
// ---------------------------------------------------------------------------

// One header or footer paragraph summary (page-only records have empty text
// and page_only true).
struct HfParagraphRecord {
  std::string text;
  bool page_only = false;
  std::optional<std::string> style_id;
  FormatProperties fp;
  std::vector<std::string> run_sig;
  std::vector<std::vector<std::string>> tab_segments;

  // {"text", ["page_only",] "style_id", "fp", "run_sig", "tab_segments"}:
  // "page_only" only in page-only records, "style_id" null when absent,
  // "fp" the set format fields.
  [[nodiscard]] OJson to_json() const;
  bool operator==(const HfParagraphRecord&) const = default;
};

// Part name -> its paragraph summaries, in ascending part-name order.
using HfRecordMap = std::map<std::string, std::vector<HfParagraphRecord>>;

// A body block: a paragraph or a table, by its position in
// DocumentIR::paragraphs or DocumentIR::tables, so blocks and the two lists
// share the same node objects and survive copies of the IR.
enum class BlockKind { Paragraph, Table };
struct BlockRef {
  BlockKind kind = BlockKind::Paragraph;
  std::size_t index = 0;
  bool operator==(const BlockRef&) const = default;
};

// The model of one whole .docx. Nodes are held by value; the pointers that
// the lookups return stay valid until the collection they point into grows
// or shrinks.
struct DocumentIR {
  std::string schema_version = std::string(IR_SCHEMA_VERSION);
  std::string document_id;
  std::optional<OJson> package;     // PackageHealth in its JSON form
  std::optional<OJson> metadata;    // {"part_name", "content_hash", "chapter_tier"}
  std::optional<OJson> settings;    // reserved
  std::optional<OJson> theme;       // reserved
  std::optional<OJson> font_table;  // {"doc_defaults": {field: value}}
  std::vector<StyleNode> styles;
  std::vector<ListDefinitionNode> numbering;
  std::vector<SectionNode> sections;
  std::vector<BlockRef> blocks;
  std::vector<ParagraphNode> paragraphs;
  std::vector<TableNode> tables;
  HfRecordMap headers;
  HfRecordMap footers;
  std::vector<FigureNode> figures;
  std::vector<FieldNode> fields;
  std::vector<CaptionNode> captions;  // reserved
  std::vector<OJson> bookmarks;       // reserved
  std::vector<OJson> hyperlinks;      // reserved
  std::optional<OJson> notes;         // reserved
  std::optional<OJson> revisions;     // reserved
  std::vector<OJson> content_controls;           // reserved
  std::optional<std::vector<OJson>> render_map;  // reserved
  std::vector<OJson> diagnostics;
  std::set<std::string> capabilities;  // reserved
  // Page-number-only footer paragraphs; set by analysis only and not part of
  // equality.
  std::optional<HfRecordMap> footers_page;

  // Appends a body paragraph to `paragraphs` and `blocks`; returns the stored node.
  ParagraphNode& add_paragraph(ParagraphNode paragraph);
  // Appends a body table to `tables` and `blocks`; returns the stored node.
  TableNode& add_table(TableNode table);

  // The node a block refers to; null when the reference is out of range.
  [[nodiscard]] DocumentNode* block(const BlockRef& ref);
  [[nodiscard]] const DocumentNode* block(const BlockRef& ref) const;
  // The block nodes in document order (out-of-range references left out).
  [[nodiscard]] std::vector<DocumentNode*> block_nodes();
  [[nodiscard]] std::vector<const DocumentNode*> block_nodes() const;

  // Every node the lookups search, each once, in search order: blocks,
  // paragraphs, tables, figures, fields, captions, sections. Styles, list
  // definitions and levels and runs are not searched.
  [[nodiscard]] std::vector<DocumentNode*> searchable_nodes();
  [[nodiscard]] std::vector<const DocumentNode*> searchable_nodes() const;

  // The first searched node with exactly that id; null when none.
  [[nodiscard]] DocumentNode* node_by_id(std::string_view node_id);
  [[nodiscard]] const DocumentNode* node_by_id(std::string_view node_id) const;
  // The searched nodes of exactly that type, each once, in search order;
  // empty when none.
  [[nodiscard]] std::vector<DocumentNode*> nodes_by_type(std::string_view node_type);
  [[nodiscard]] std::vector<const DocumentNode*> nodes_by_type(std::string_view node_type) const;

  // The summary {"schema_version", "document_id", "sections" (their index
  // values), "paragraphs", "tables", "figures", "fields", "styles",
  // "diagnostics" (counts)}.
  [[nodiscard]] OJson to_dict() const;

  // Every declared field compared; footers_page is left out.
  friend bool operator==(const DocumentIR& a, const DocumentIR& b);
};

}  // namespace vornel::ir::models
