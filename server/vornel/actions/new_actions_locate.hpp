// Finding paragraphs in the raw main document part: where a document's cover
// ends (so that role-wide formatting leaves it alone), which paragraphs form
// it, and which paragraphs a selector names (role, node id, text hash, body
// index or cover anchor). Part of the package runtime of new_actions.hpp,
// which includes this header; the locators hand out the caller's own
// elements, which the caller edits in place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"
#include "vornel/ir/analyzer_vocab.hpp"

namespace vornel::actions::new_actions {

// The same names new_actions.hpp declares (this header stands on its own).
namespace fs = std::filesystem;
using base::xml::Element;
using OJson = base::json::OJson;
using StylesMap = std::map<std::string, std::string, std::less<>>;

// ===================================================================
// Cover boundary and cover paragraphs
// ===================================================================

// How many paragraphs of the scan order of `body` (a w:body) form the cover;
// 0 when the document has no cover. The cover ends at the first structural
// anchor (a chapter-number line, a chapter-like title with an outline level
// or heading role, an anchor word such as 摘要), and never later than the
// first line that is not cover-like; a document without any anchor has no
// cover. Pass the style map wherever there is one: heading roles depend on
// style names. Reads the tree only.
[[nodiscard]] std::size_t compute_cover_boundary(Element body, const StylesMap* styles_map = nullptr);

// The cover's paragraph elements of the document `root` (a w:document), in
// document order: the first compute_cover_boundary() paragraphs of the scan
// order. Empty when there is no cover or no w:body. Members are the tree's
// own elements, so a later walk of the same tree tells cover paragraphs
// apart by element identity.
[[nodiscard]] std::vector<Element> cover_paragraphs(Element root, const StylesMap* style_names = nullptr);

// ===================================================================
// Paragraph locator
// ===================================================================

// The paragraphs of the document `root` (a w:document) that `selector`
// names, in document order; empty when none match, when `root` has no
// w:body or when a selector value is unusable (an index that reads as no
// whole number, an occurrence that is no integer or is negative, a role,
// node id or text hash that is no text, a cover_limit that is no number).
// - "paragraph_index": the body's direct w:p at that 0-based position; no
//   other key is read.
// - "cover_anchor" (with "match" "title", "date", "prefix" or exact, "norm",
//   "cover_limit" default 62): every matching cover line among the first
//   cover_limit paragraphs, text-box paragraphs included; never ambiguous.
// - Otherwise "semantic_role" (with "title_key", "skip_title_keys" for
//   headings; cover paragraphs left out unless the cover is a journal article
//   head and the role a front-matter one), "node_id" and "text_hash" (node
//   ids and text hashes as the document analyzer gives them to the body's
//   direct paragraphs), "occurrence" (0-based among the matches).
// A role without occurrence gives every paragraph of the role; an occurrence
// past the matches gives none. Throws ir::selectors::AmbiguousSelectorError
// when a selector without role and occurrence matches several paragraphs.
// Pass `style_roles` (read_style_roles) wherever there is one: roles and node
// ids depend on the outline levels and caption style of the style chains.
[[nodiscard]] std::vector<Element> locate_paragraphs(Element root, const OJson& selector,
                                                     const StylesMap* styles_map = nullptr,
                                                     const ir::analyzer::StyleRoleMap* style_roles = nullptr);

// word/document.xml of a package with the paragraphs a selector names in it.
struct LocatedParagraphs {
  base::xml::Document document;
  std::vector<Element> paragraphs;  // never empty; elements of `document`
};
// Reads word/document.xml and the style map of the package at `path` and
// locates the selector's paragraphs in that tree, for the caller to edit and
// write back with write_part. Throws InvalidArgumentError "no paragraph
// matched selector: {'semantic_role': 'body'}" (the selector as Python
// prints a dict) when nothing matches, AmbiguousSelectorError as
// locate_paragraphs, and the errors of read_part; a missing or unreadable
// styles part only empties the style map.
[[nodiscard]] LocatedParagraphs locate_for_edit(const fs::path& path, const OJson& selector);

}  // namespace vornel::actions::new_actions
