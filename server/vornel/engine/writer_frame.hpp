// What every writer action shares: the errors a step fails with and the
// repair hint each gets, the result record of one step, the package context
// a run owns (its member cache, or direct mode on the file), the handler
// table, and the paragraph and parameter helpers the handlers read their
// targets with. Included by writer.hpp, the module's front door.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "base/zip.hpp"

namespace vornel::engine::writer {

namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;

// Namespace URIs the handlers name elements by (the XML layer looks up by
// URI, never by prefix).
inline constexpr std::string_view W = base::xml::ns::W;
inline constexpr std::string_view R = base::xml::ns::R;
inline constexpr std::string_view CT = base::xml::ns::CT;
inline constexpr std::string_view XML = base::xml::ns::XML;

// ===================================================================
// Errors
// ===================================================================
// A failed step is reported as "<kind>: <message>", the kind being the
// class name (Python's names, which plan authors and the log readers know).
// Messages carry the words the repair-hint chooser looks for.

// A required parameter, or a package member, is missing. The message is
// the key between single quotes ('section_index'), or "There is no item
// named 'word/x.xml' in the archive".
class KeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A position below minus the count of its list: "list index out of range".
class IndexError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};
// A parameter the handler cannot use.
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// A parameter of the wrong type (a list where a number belongs).
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// A retired entry point.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};
// The package file does not exist: "No such file or directory: '<path>'".
class FileNotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The package is no readable ZIP archive, or a member is damaged or over the
// size caps: "corrupt package <path>: <cause>".
class BadZipFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The short kind name of an error for log lines: the class name of the
// writer's own errors, "BadZipFile" for the ZIP layer's, "XMLSyntaxError" for
// malformed XML, "OSError" for file errors, "ValueError" for other invalid
// arguments (text XML cannot carry included), "IndexError" for other ranges,
// "RuntimeError" otherwise.
[[nodiscard]] std::string error_kind(const std::exception& error);

// The Chinese repair hint for a failed step, chosen from the lower-cased
// message (never the kind): missing file/part (header or footer named or
// not), damaged package, XML, index, style, then the three actions with hints
// of their own, else the general hint.
[[nodiscard]] std::string failure_suggestion(std::string_view action, std::string_view message);
[[nodiscard]] std::string failure_suggestion(std::string_view action, const std::exception& error);

// ===================================================================
// Result record
// ===================================================================

// The structured result of one executed step. `ok` empty means skipped:
// nothing to do, target missing, index out of range; callers tell it from
// success by the empty value and its reason in `message`.
struct WriterResult {
  std::int64_t index = 0;
  std::string action;
  std::optional<bool> ok;
  std::string message;
  std::string suggestion;
  OJson params = OJson::object();

  WriterResult(std::int64_t index, std::string action, std::optional<bool> ok, std::string message = "",
               std::string suggestion = "", OJson params = OJson::object());

  // {"index", "action", "ok" (null when skipped), "message", "suggestion"};
  // never the parameters.
  [[nodiscard]] OJson to_dict() const;
  // "[OK #3] set_style: message", "[SKIP #...", "[FAIL #..."; no suggestion.
  [[nodiscard]] std::string line() const;
};

// ===================================================================
// Package context
// ===================================================================

// The package one run works on. Owned by the run (a fix plan, or one direct
// handler call) and passed to every handler; never shared between runs, so
// two runs on two documents never see each other's members.
//
// Cache mode (`load`): every member is read once into memory; handlers read
// and write the cache, and `write_back` writes the package once at the end.
// Direct mode (`direct`): members are read from the file when asked for; the
// parts a handler writes are written to the file in one rewrite when its
// step is committed.
//
// Either way, what a handler writes is held apart until `commit()`:
// `discard()` forgets it, so a handler that fails leaves the package exactly
// as it found it (no relationship pointing at a part that was never written).
// Reads see the step's own writes first.
class PackageContext {
 public:
  // Cache mode: reads every member now (one entry per distinct name, at its
  // first position, holding the copy a read by name returns). Throws
  // FileNotFoundError when the file is missing and BadZipFile when it is no
  // ZIP, a member is damaged or a size cap is hit.
  [[nodiscard]] static PackageContext load(const fs::path& path);
  // Direct mode; nothing is read yet.
  [[nodiscard]] static PackageContext direct(const fs::path& path);

  PackageContext(PackageContext&&) noexcept;
  PackageContext& operator=(PackageContext&&) noexcept;
  ~PackageContext();

  [[nodiscard]] const fs::path& path() const;
  // True in cache mode.
  [[nodiscard]] bool cached() const;

  // The bytes of one member. Throws KeyError "There is no item named
  // '<name>' in the archive" when the package lacks it (nothing is cached),
  // and FileNotFoundError / BadZipFile in direct mode as `load` does.
  [[nodiscard]] std::string read(std::string_view name);
  // Whether the package (with this step's writes) has that member.
  [[nodiscard]] bool contains(std::string_view name);
  // Member names: the package's in stored order (one per distinct name),
  // then members first written during the run, in order of first write.
  [[nodiscard]] std::vector<std::string> names();
  // One member parsed afresh; throws what `read` throws and
  // base::xml::ParseError (naming the member) for malformed XML.
  [[nodiscard]] base::xml::Document parse(std::string_view name);

  // Stores new bytes for a member (added after all others when new). Held
  // until commit().
  void replace(std::string_view name, std::string data);
  // Serialises the whole part (declaration: version 1.0, UTF-8, standalone
  // yes; no reformatting) and stores it with replace().
  void write_xml(std::string_view name, base::xml::Document& doc);

  // Makes this step's writes part of the package: into the cache, or, in
  // direct mode, one rewrite of the file through a unique temporary sibling
  // (untouched members keep their records byte for byte; replaced ones keep
  // name, position, time and method; new ones are DEFLATE-compressed, dated
  // now, at the end). Nothing happens when the step wrote nothing. Throws
  // base::files::FileError when the package cannot be replaced; the step's
  // writes are then dropped and the file is unchanged.
  void commit();
  // Direct mode: writes the package with this step's writes to `target`
  // instead (same layout as commit()), leaving the package file untouched;
  // the step is then empty. Throws like commit().
  void commit_as(const fs::path& target);
  // Forgets this step's writes.
  void discard();
  // Whether this step has written anything yet.
  [[nodiscard]] bool step_dirty() const;
  // Names of the members this step has written, in order of first write.
  [[nodiscard]] std::vector<std::string> step_writes() const;

  // Cache mode only: writes the whole package once, through a unique
  // temporary sibling: members in cache order, those never changed with
  // their stored bytes and records, changed ones keeping their record, new
  // ones DEFLATE-compressed and dated now. Uncommitted writes are not
  // written. Throws base::files::FileError or base::zip::ZipError; the
  // package is then unchanged. Does nothing in direct mode.
  void write_back();
  // Whether any committed step changed a member (cache mode).
  [[nodiscard]] bool changed() const;

 private:
  struct State;
  explicit PackageContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ===================================================================
// Handlers and the handler table
// ===================================================================

// handler(package, params): reads its parameters from `params` (the plan
// entry's own record: keys it adds, such as "_changed", are seen by the
// caller), edits parts through `package`, and fails by throwing.
using Handler = std::function<void(PackageContext& package, OJson& params)>;

// The 41 writer action names, in the table's order.
inline constexpr std::array<std::string_view, 41> ACTION_NAMES = {
    "set_sectpr_type",          "set_page_number_type",  "set_header_font",
    "add_page_number",          "set_body_font_ascii",   "set_style",
    "remove_extra_sectpr",      "insert_section_break",  "create_section_headers",
    "set_header_text",          "clear_section_headers", "clear_section_footers",
    "set_toc_entry_styles",     "ensure_toc_tabs",       "add_footer_reference",
    "strip_style_numbering",    "convert_ole_to_image",  "set_code_block_style",
    "insert_toc",               "insert_red_header",     "normalize_image_paragraphs",
    "protect_image_para",       "clean_heading_text",    "set_tbl_header_repeat",
    "set_tr_cant_split",        "set_tbl_font",          "set_tbl_body_font",
    "set_tbl_header_font",      "set_tbl_borders",       "set_tbl_col_widths",
    "set_tbl_cell_valign",      "split_merged_cells",    "normalize_tbl_grid",
    "normalize_cjk_spacing",    "set_images_inline",     "set_paragraph_alignment",
    "extract_textbox_captions", "format_paragraph",      "set_paragraph_spacing",
    "normalize_list_numbering", "set_page_margins"};

// Action name -> handler, in a fixed order. A table made with `order` keeps
// those names in that order wherever they are registered from; other names
// follow in order of registration.
class HandlerTable {
 public:
  HandlerTable() = default;
  explicit HandlerTable(std::span<const std::string_view> order);

  // Registers (or replaces, keeping the name's place) a handler.
  void add(std::string_view name, Handler handler);
  // The handler of that name; null when none is registered.
  [[nodiscard]] const Handler* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Registered names in table order.
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] std::size_t size() const;

 private:
  std::vector<std::pair<std::string, Handler>> slots_;  // empty Handler: reserved, unregistered
  std::map<std::string, std::size_t, std::less<>> index_;
};

// The writer's table, filled once (thread-safe) by the family registration
// functions listed in writer_frame.cpp, read-only afterwards.
[[nodiscard]] const HandlerTable& handlers();

// Runs one handler as one step on `package`: commits its writes when it
// returns, discards them and rethrows when it fails.
void run_step(PackageContext& package, const Handler& handler, OJson& params);

// Runs the registered action once, directly on the package file (direct
// mode): the file is rewritten at most once, and not at all when the action
// fails or writes nothing. Throws KeyError "unknown action: <name>" for a
// name without handler, and whatever the handler throws.
void run_direct(const fs::path& path, std::string_view action, OJson& params);

// The retired reconcile-output entry point: always throws
// NotImplementedError "请在 agent 中使用 _reconciler_to_fix_plan()".
[[noreturn]] void fix_from_reconciler_output(const OJson& reconciler_output, const fs::path& target_path);

// ===================================================================
// Parameters
// ===================================================================

// The value of the first key whose value is present and not null (0, "" and
// false count as present); null pointer when none.
[[nodiscard]] const OJson* first_param(const OJson& params, std::initializer_list<std::string_view> keys);
// The value under a required key; throws KeyError "'<key>'" when absent.
[[nodiscard]] const OJson& required_param(const OJson& params, std::string_view key);
// A value as Python's int() reads it: numbers truncated toward zero, a text
// holding a whole number (blanks around allowed), true/false as 1/0. Throws
// ValueError "invalid literal for int() with base 10: '<text>'" for other
// texts and TypeError for null, lists and records.
[[nodiscard]] std::int64_t to_int(const OJson& value);
// A value as Python's float() reads it; ValueError / TypeError likewise.
[[nodiscard]] double to_float(const OJson& value);
// A size in points as the text of half-points, the fraction dropped
// (10.5 gives "21", 7.25 gives "14"): plans for these actions were written
// against truncation, unlike the run writers' ties-to-even. Throws
// ValueError for sizes no document can hold.
[[nodiscard]] std::string half_points_text(const OJson& points);
// A value as Python's str() writes it (texts as they are).
[[nodiscard]] std::string to_text(const OJson& value);
// Python truthiness of a value.
[[nodiscard]] bool truthy(const OJson& value);
// The value under `key`, or `fallback` when absent or null.
[[nodiscard]] std::string text_param(const OJson& params, std::string_view key, std::string_view fallback);

// ===================================================================
// Paragraphs and paragraph properties
// ===================================================================

// The paragraph-index keys, in the order they are read.
inline constexpr std::array<std::string_view, 5> PARA_INDEX_KEYS = {"para_index", "paragraph_index", "paragraph",
                                                                    "idx", "index"};
// The message every paragraph handler fails with when no index is given.
inline constexpr std::string_view PARA_INDEX_MISSING =
    "format_paragraph 需要 para_index（别名 paragraph/idx/index 兼容）——见参数表 hint";

// The paragraph index of a paragraph handler: the first of PARA_INDEX_KEYS
// holding a value (an index of 0 counts), read with to_int. Throws
// ValueError(PARA_INDEX_MISSING) when none is given.
[[nodiscard]] std::int64_t para_index_param(const OJson& params);

// Every w:p below the document's w:body, at any depth, in document order
// (tables, content controls and text boxes included; both branches of
// alternate content count). Empty when `root` has no w:body. The driver's
// paragraph anchors and every paragraph handler count with this list.
[[nodiscard]] std::vector<Element> body_paragraphs(Element document_root);

// The element a position names in a list: a negative position counts from
// the end. Empty optional when the position is at or past the end (the
// handler then does nothing); throws IndexError "list index out of range"
// below minus the count.
[[nodiscard]] std::optional<Element> element_at(const std::vector<Element>& list, std::int64_t position);

// The paragraph's w:pPr, created first when missing, standing as the
// paragraph's first child with its children in schema order.
Element canonicalize_ppr(Element p);

// The paragraph's direct w:pPr, created as its first child when missing
// (existing children are not reordered).
Element ensure_ppr(Element p);
// The first direct w: child of that name; when missing, a new empty one placed
// among the children of `parent` by the schema order `seq`.
Element ensure_child(Element parent, std::string_view local, std::span<const std::string_view> seq);

// ===================================================================
// Sections, tables and related parts
// ===================================================================

// The document's sections, counted as everywhere in the engine: the section
// marks of paragraphs below w:body in document order, then the body's own
// w:sectPr (nothing under w:sectPrChange). Empty when there is none.
[[nodiscard]] std::vector<Element> section_list(Element document_root);
// The body's own tables, counted as everywhere in the engine (children of
// w:body; nested tables belong to their outer table). Empty when none.
[[nodiscard]] std::vector<Element> table_list(Element document_root);

// Places a new child of a w:rPr at its schema position; a tracked change of
// the properties (w:rPrChange) stays their last child.
void insert_in_rpr(Element rpr, Element child);

// The rPr's w:rFonts, created at its schema place when missing.
Element ensure_rfonts(Element rpr);
// Writes one font slot ("ascii", "hAnsi", "eastAsia", "cs") of a w:rFonts
// and drops that slot's theme attribute, which Word would prefer.
void set_font_slot(Element rfonts, std::string_view slot, const std::string& font);

// Places a new child of a w:sectPr at its schema position (references
// first, w:sectPrChange last); existing children are not reordered.
void insert_in_sectpr(Element sectpr, Element child);

// A header or footer part added to the package in this step: the part
// (word/header<N>.xml with the lowest N from `first_number` that no member,
// content type override or relationship target uses), its content type
// override and a relationship of the main document part ("rId" + one more
// than the highest such id). Returns the relationship id. `kind` is
// "header" or "footer"; `xml` the part's bytes.
std::string add_header_footer_part(PackageContext& package, std::string_view kind, std::string xml,
                                   int first_number = 1);
// The bytes of an empty header or footer part (one empty paragraph).
[[nodiscard]] std::string empty_header_footer_xml(std::string_view kind);

// The current time as a ZIP directory time stamp (local time).
[[nodiscard]] base::zip::DosTime dos_time_now();

}  // namespace vornel::engine::writer
