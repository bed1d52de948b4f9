// Writer handlers for paragraph formatting: direct paragraph and run
// formatting of one paragraph, paragraph spacing, and text-box captions
// turned into ordinary paragraphs (writer_fixer.cpp).
#pragma once

#include <cstddef>

#include "vornel/engine/writer_frame.hpp"

namespace vornel::engine::writer {

// Registers format_paragraph, set_paragraph_spacing and
// extract_textbox_captions.
void register_fixer_handlers(HandlerTable& table);

// format_paragraph: jc, indents, spacing and outline level of the paragraph
// at para_index (or its aliases; a text_snippet moves the target to the
// first paragraph within ten of it whose text starts so), then its own runs:
// a label prefix and the rest formatted apart (run_formats), or every run
// alike. Does nothing without w:body, past the last paragraph or when no
// paragraph in the window matches the snippet. Throws ValueError without an
// index or for values it cannot convert, TypeError for values of the wrong
// type; the part is then unchanged.
void format_paragraph(PackageContext& package, OJson& params);

// set_paragraph_spacing: the paragraph's w:spacing keeps the six managed
// attributes it is not given and drops every other; no attribute left means
// no w:spacing. Does nothing without w:body or past the last paragraph.
// Throws as format_paragraph.
void set_paragraph_spacing(PackageContext& package, OJson& params);

// extract_textbox_captions: the texts of the body's text boxes become centred
// paragraphs after their host paragraphs and the text-box shapes go. A
// picture grouped with a caption box stays (only the box goes), and a
// paragraph emptied by a removal goes with up to three empty neighbours on
// each side, never one that holds an equation, an embedded object, a
// picture, a page break, a bookmark, a field or a section break. Stores the
// number of paragraphs inserted under "_extracted"; writes nothing when none
// was inserted.
void extract_textbox_captions(PackageContext& package, OJson& params);

// Cuts run `r` after `n_chars` characters of its text: the run keeps the
// head, a new run right after it (a copy of its w:rPr) holds the rest,
// later content of the run included. Null, with nothing changed, when the
// run's text is not longer than `n_chars`.
Element split_run_at(Element r, std::size_t n_chars);

// Writes one run format ({font_eastAsia, font_ascii, font_size_pt, bold},
// each optional) into run `r`; a null format does nothing. Bold reads true,
// false, 1, 0 and the texts "true"/"false"/"1"/"0"/"on"/"off"; anything else
// is a ValueError.
void apply_run_format(Element r, const OJson& format);

}  // namespace vornel::engine::writer
