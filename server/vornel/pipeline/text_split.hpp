// Splits run-together structure in the body of a working copy before it is
// analysed: an inline enumeration (a lead-in ending in a colon, then items
// （1）（2）… in one paragraph) becomes one paragraph per piece, and an
// appendix heading line that carries its first text becomes a heading and a
// text paragraph. Splits only move paragraph boundaries and drop whitespace
// at the cuts; wording, punctuation and list numbering are never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/xml.hpp"

namespace vornel::pipeline::text_split {

using OJson = base::json::OJson;
using base::xml::Element;

// The statistics record: {"changed", "enumerations": {"split", "items",
// "previews", "skipped"}, "appendix": {"split", "previews", "skipped"}}.
[[nodiscard]] OJson new_stats();

// Normalises the package in place; rewrites it (through a unique temporary
// sibling, every other member byte for byte) only when something was split.
// A main part that is not well-formed XML is left alone. Package errors
// (not a zip, no word/document.xml) reach the caller.
[[nodiscard]] OJson normalize_text_structure_in_docx(const std::filesystem::path& path);
// Works on a copy of src in workdir (created when missing); returns the copy
// and the record when something changed, else src (the copy is removed).
[[nodiscard]] std::pair<std::filesystem::path, OJson> normalize_text_structure_in_copy(
    const std::filesystem::path& src, const std::filesystem::path& workdir);

namespace detail {

// A text-bearing run of a paragraph.
struct Segment {
  Element run;
  Element t;
  std::u32string text;
};
// A half-open character range [a, b) of the paragraph text with dropped ranges.
struct SliceSpec {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> drops;
};

// Direct w:p children of the first w:body, in order.
[[nodiscard]] std::vector<Element> body_paragraphs(Element root);
// Every w:t of the paragraph, joined.
[[nodiscard]] std::string para_text_join(Element p);
// Fields, bookmarks, comment ranges, tracked changes, drawings, objects,
// pictures or section properties anywhere in the paragraph.
[[nodiscard]] bool has_forbidden_descendant(Element p);
// The text without any whitespace.
[[nodiscard]] std::string norm_head_key(std::string_view text);

// The paragraph's text runs; empty when it holds anything a split could not
// carry (hyperlinks, fields, tabs, breaks, drawings, a run of two texts).
[[nodiscard]] std::optional<std::vector<Segment>> segments(Element p);
[[nodiscard]] bool in_drops(std::int64_t pos, const std::vector<std::pair<std::int64_t, std::int64_t>>& drops);
// New unattached paragraphs, one per slice; empty when the paragraph cannot be
// split or a slice is empty. Only the first keeps the paragraph's identity,
// page break before, numbering and outline level.
[[nodiscard]] std::optional<std::vector<Element>> slice_into_paragraphs(Element p, const std::vector<SliceSpec>& specs);

[[nodiscard]] std::vector<bool> enum_zone_flags(const std::vector<Element>& body_ps);
// (specs, item count), or empty when the paragraph is no inline enumeration.
[[nodiscard]] std::optional<std::pair<std::vector<SliceSpec>, int>> enum_plan(Element p);
void split_enumerations(Element root, OJson& stats);

[[nodiscard]] std::vector<bool> appendix_zone_flags(const std::vector<Element>& body_ps);
[[nodiscard]] std::optional<std::vector<SliceSpec>> appendix_plan(Element p, bool after_back_matter = true);
void split_appendix(Element root, OJson& stats);

}  // namespace detail

}  // namespace vornel::pipeline::text_split
