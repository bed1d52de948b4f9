// Vocabulary the document analyzer and the paragraph-role functions share:
// OOXML namespaces, the part names the analyzer reads and the text patterns
// that several readers apply, so every reader sees the same decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/regex.hpp"
#include "base/xml.hpp"

namespace vornel::ir::analyzer {

// --- namespaces ---
// Namespace URIs of the Transitional OOXML vocabulary. base::xml looks
// elements up by URI, so these are the bare URIs; `clark` below gives the
// "{uri}local" form where a qualified name is compared as text. Strict
// namespaces deliberately do not match.
inline constexpr std::string_view W = base::xml::ns::W;    // WordprocessingML main (w)
inline constexpr std::string_view WP = base::xml::ns::WP;  // WordprocessingDrawing (wp)
inline constexpr std::string_view A = base::xml::ns::A;    // DrawingML main (a)
inline constexpr std::string_view R = base::xml::ns::R;    // relationships (r)
inline constexpr std::string_view M = base::xml::ns::M;    // Office Math (m)

// "{ns}local", the qualified name as base::xml::Element::tag() writes it.
using base::xml::clark;

// --- part names (package paths without a leading slash) ---
inline constexpr std::string_view DOCUMENT_PART = "word/document.xml";
inline constexpr std::string_view STYLES_PART = "word/styles.xml";
inline constexpr std::string_view NUMBERING_PART = "word/numbering.xml";

// Style id to the name the paragraph roles read (style_role_name). The driver
// builds it once per document and the paragraph parse and the front-matter
// pass read it; a paragraph whose style id is not in it has no style name.
using StyleNameMap = std::unordered_map<std::string, std::optional<std::string>>;

// The name a defined style goes by for the paragraph roles: its w:name value,
// or its id when the name is missing or empty (Word shows the id then). The
// analyzer and the paragraph locator both name styles by this one rule, so a
// style id such as "Heading2" without a name reads alike in both.
[[nodiscard]] inline std::string style_role_name(std::string_view style_id, const std::optional<std::string>& name) {
  return name && !name->empty() ? *name : std::string(style_id);
}

// What a paragraph inherits from its paragraph style chain (the style, then
// its w:basedOn ancestors) that decides its role as Word shows it.
struct StyleRoleFacts {
  // The w:outlineLvl value of the nearest style of the chain that sets one;
  // empty when none does (or its value is no integer).
  std::optional<std::int64_t> outline_lvl;
  // Word's built-in caption style (named "caption") is in the chain.
  bool caption = false;
};
// Paragraph style id -> its chain's facts; the key "" holds the default
// paragraph style's, which Word applies to a paragraph without a known style.
// The driver builds it once per document, beside the StyleNameMap.
using StyleRoleMap = std::unordered_map<std::string, StyleRoleFacts>;

// --- shared patterns (compiled once on first use, read-only afterwards) ---
// Page-reference tail of a contents line: a leader (…, .., →, —) then digits,
// or one to four digits / capital I, V, X at the end. Use with search().
[[nodiscard]] const base::regex::Regex& TOC_ENTRY_RE();
// Style names that open with "title", "title1" or "subtitle" (any case) then
// a word boundary. Use with match().
[[nodiscard]] const base::regex::Regex& TITLE_STYLE_RE();
// An author label opening a text: "author(s)", "作者名" or "作者", then an
// ASCII or full-width colon; Latin letters in any case. Use with search().
[[nodiscard]] const base::regex::Regex& AUTHORS_RE();
// Any of the seven full-width marks that a heading does not hold inside
// (。；，、！？：). Use with search().
[[nodiscard]] const base::regex::Regex& HEADING_INNER_PUNCT_RE();

}  // namespace vornel::ir::analyzer
