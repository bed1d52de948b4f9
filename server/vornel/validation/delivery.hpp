// The delivery gate: the last check on a produced document before it is
// handed out. Static package check, OOXML invariants and field integrity,
// content preservation against the source with the cover, equation and
// heading-shape gates, the render layer (Word with one retry and a
// LibreOffice re-check, or the configured render provider; box overflow),
// then Word's acceptance checks. The product is graded LEVEL_A_WORD_VERIFIED,
// LEVEL_B_FALLBACK_RENDERED, LEVEL_C_STATIC_ONLY or FAILED with hard errors,
// warnings and a certificate of what was checked.
//
// The gate's checks live in families: this file's source holds the report,
// the driver and the render and Word layers; delivery_static.cpp the package
// probes, heading shape, field and equation gates; delivery_cover.cpp the
// cover snapshot, the cover gate and the template residue hints.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/ir/models.hpp"
#include "vornel/spec/models.hpp"
#include "vornel/validation/renderers.hpp"

namespace vornel::validation::delivery {

namespace fs = std::filesystem;
using OJson = base::json::OJson;

// ===================================================================
// Report and levels
// ===================================================================

inline constexpr std::string_view LEVEL_A_WORD_VERIFIED = "LEVEL_A_WORD_VERIFIED";
inline constexpr std::string_view LEVEL_B_FALLBACK_RENDERED = "LEVEL_B_FALLBACK_RENDERED";
inline constexpr std::string_view LEVEL_C_STATIC_ONLY = "LEVEL_C_STATIC_ONLY";
inline constexpr std::string_view FAILED = "FAILED";
// What the content hash compared by the gate covers.
inline constexpr std::string_view CONTENT_HASH_SCOPE =
    "body 顶层段落 w:t；忽略全部空白/制表符；不含表格/页眉页脚/脚注；TOC 与参考文献 [N] 前缀豁免";

// The verdict on one product. A fresh report reads FAILED and not passed.
struct DeliveryReport {
  std::string input_path;
  std::string level = std::string(FAILED);
  bool passed = false;
  std::vector<std::string> hard_errors;
  std::vector<std::string> warnings;
  std::optional<bool> content_preserved;
  std::optional<std::string> renderer_used;
  OJson certificate = OJson::object();

  [[nodiscard]] std::size_t hard_error_count() const { return hard_errors.size(); }
  // {input_path, validation_level, passed, hard_errors, warnings,
  // content_preserved, renderer_used, certificate}; absent values as null.
  [[nodiscard]] OJson to_dict() const;
};

// ===================================================================
// Static package probes
// ===================================================================

// "duplicate docPr id=<id>" for each wp:docPr id seen before, in order.
// Throws base::xml::ParseError for text that is not XML.
[[nodiscard]] std::vector<std::string> check_duplicate_docpr(std::string_view document_xml);
// SHA-1 of the file's bytes, 40 hex digits; throws when unreadable.
[[nodiscard]] std::string file_hash(const fs::path& path);
// "p<page> <kind> <bbox>/<page_size>" of the first `limit` items, joined by " | ".
[[nodiscard]] std::string bbox_detail(const OJson& items, std::size_t limit = 5);
// Style id -> style name (the id itself for an empty name); empty when the
// file or its styles part is missing. Throws for a non-ZIP file or a
// malformed styles part.
[[nodiscard]] std::map<std::string, std::string, std::less<>> read_style_names(const fs::path& path);
// The integer of a text, white space trimmed; none otherwise.
[[nodiscard]] std::optional<long long> int_or_none(std::optional<std::string_view> v);
// Number of word/header<N>.xml entries; 0 when the package cannot be read.
[[nodiscard]] int count_header_parts(const fs::path& path);

// ===================================================================
// Cover zone
// ===================================================================

struct CoverRow {
  std::string text;
  std::optional<std::string> jc;
  std::optional<long long> first_line;
  std::optional<long long> hanging;
  std::optional<std::string> role;
};
struct CoverChromeRef {
  std::string kind;  // "headerReference" or "footerReference"
  std::string type;  // "default", "first", "even", ...
  std::optional<std::string> xml;
};
struct CoverZoneSnapshot {
  std::size_t count = 0;
  std::vector<CoverRow> rows;
  std::vector<std::vector<CoverChromeRef>> chrome;
};

// The cover of one .docx: the shared cover boundary, a row per non-empty
// cover paragraph and the headers/footers each cover section shows. Throws
// when the package, its main part, its relationships or styles cannot be read.
[[nodiscard]] CoverZoneSnapshot cover_zone_snapshot(const fs::path& path);
// OOXML on/off: absent false; no or empty w:val true; false/0/off false.
[[nodiscard]] bool on_off(base::xml::Element el);
[[nodiscard]] std::string norm_ws(std::optional<std::string_view> s);
[[nodiscard]] std::string norm_punct(std::string_view text);
// Why a cover section's headers/footers are not clean; empty when clean.
[[nodiscard]] std::string chrome_is_dirty(const std::vector<CoverChromeRef>& refs);
// The cover's body formatting and wording, and its headers/footers.
[[nodiscard]] std::vector<std::string> cover_preservation_errors(const fs::path& source_path,
                                                                 const fs::path& product_path, bool check_text = true);
// Normalisation of leftover template example text.
[[nodiscard]] std::string norm_residual(std::string_view text);
// Leftover template example texts found in the product.
[[nodiscard]] std::vector<std::string> cover_residual_hints(const ir::models::DocumentIR& ir,
                                                            const spec::models::FormatSpec* spec);

// ===================================================================
// Content gates
// ===================================================================

// Hard errors for sentences that carry a heading's shape (3 or more hits);
// 1 or 2 hits become softened warnings in `warnings`.
[[nodiscard]] std::vector<std::string> heading_shape_errors(const fs::path& product_path,
                                                            std::vector<std::string>* warnings);
// Hard errors for lost or changed embedded parts, w:object subtrees, OMML
// subtrees, superscripts and subscripts; additions become notes.
[[nodiscard]] std::vector<std::string> equation_preservation_errors(const fs::path& source_path,
                                                                    const fs::path& product_path,
                                                                    std::vector<std::string>* warnings);
// The canonical form an equation or object subtree is compared in: the
// element with only the namespace declarations it uses, then its tail.
[[nodiscard]] std::string canonical_subtree(base::xml::Element el);
// Hard errors for unclosed fields without result; unclosed fields that kept
// a result become warnings (hard errors without a warnings list).
[[nodiscard]] std::vector<std::string> check_field_integrity(const ir::models::DocumentIR& ir,
                                                             std::vector<std::string>* warnings);

// ===================================================================
// Render layer and Word acceptance checks
// ===================================================================

// After a first Word failure: one retry, then a LibreOffice re-check; a
// hard error only when both fail on a machine that could re-check.
[[nodiscard]] std::optional<OJson> render_retry_then_fallback(const std::string& input_path,
                                                              const renderers::RenderCallback& callback,
                                                              const std::exception& first_err,
                                                              std::vector<std::string>& warnings,
                                                              std::vector<std::string>& errors);

// What the Word acceptance checks need of Word and of other subsystems; an
// empty function means the service is not built, and its check is skipped.
struct WordAcceptanceServices {
  std::function<OJson(const std::string&)> probe_bookmark_pages;
  std::function<OJson(const std::string&, const OJson&)> sync_toc_page_numbers;
  std::function<OJson(const fs::path&)> toc_after_update_verify;
  std::function<OJson(const fs::path&)> numbering_verify;
  std::function<OJson(const std::string&, std::vector<std::string>&)> table_pagination;
};
// The services of this engine: Word's probes and the table pagination pass;
// TOC sync and the round-trip checks are not built yet.
[[nodiscard]] WordAcceptanceServices default_word_services();

struct DeliveryOptions {
  std::optional<fs::path> source_path;
  const spec::models::FormatSpec* spec = nullptr;
  std::string profile = "general";
  std::string renderer = "word_preferred";
  std::optional<renderers::RenderCallback> word_render_callback;
  std::optional<std::vector<std::string>> authorized_content_actions;
  std::optional<OJson> capability_config;
  bool cover_rebuilt = false;
  const WordAcceptanceServices* services = nullptr;  // default_word_services() when null
};

// The layered gate on the product at `input_path`. Findings never raise;
// an unexpected internal failure (an unreadable main part, the certificate
// hash) does, and so does a cancelled job.
[[nodiscard]] DeliveryReport validate_delivery(const fs::path& input_path, const DeliveryOptions& options = {});

namespace detail {
// The texts of the w:t elements beneath an element, joined.
[[nodiscard]] std::string w_text(base::xml::Element el);
// The first word of each field instruction in a part (complex and simple
// fields), upper-cased.
[[nodiscard]] std::vector<std::string> field_instruction_heads(base::xml::Element root);
}  // namespace detail

}  // namespace vornel::validation::delivery
