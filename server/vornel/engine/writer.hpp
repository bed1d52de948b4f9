// The document writer: the hands of every fix plan. Each writer action is a
// handler registered under its action name; a handler reads the parts it
// needs from the run's package context, edits them as element trees and
// stores them back, taking every value it writes from its parameters or its
// documented default. The frame (errors, result record, package context,
// handler table) is in writer_frame.hpp; the handlers live in one source
// file per family, each registered by the function declared below.
#pragma once

#include "vornel/engine/writer_frame.hpp"   // IWYU pragma: export
#include "vornel/engine/writer_driver.hpp"  // IWYU pragma: export
#include "vornel/engine/writer_fixer.hpp"   // IWYU pragma: export

namespace vornel::engine::writer {

// Section start and page-number types, embedded section breaks, a break
// before a heading, clearing header/footer references, binding a footer
// (writer_sections.cpp).
void register_section_handlers(HandlerTable& table);

// Header fonts, header text, page-number footers, header parts per
// section (writer_headers.cpp).
void register_header_handlers(HandlerTable& table);

// Style fonts, size, bold, alignment, spacing and indents; the body
// style's Latin font; heading numbering (writer_styles.cpp).
void register_style_handlers(HandlerTable& table);

// TOC entry styles, TOC tab stops, a new TOC field (writer_toc.cpp).
void register_toc_handlers(HandlerTable& table);

// Table header repeat, rows kept whole, cell alignment, fonts, borders,
// column widths, grid, merged-cell report (writer_tables.cpp).
void register_table_handlers(HandlerTable& table);

// Picture and caption paragraph layout, floating pictures made inline
// (writer_pictures.cpp).
void register_picture_handlers(HandlerTable& table);

// The red header of an official document, code blocks (writer_blocks.cpp).
void register_block_handlers(HandlerTable& table);

// Paragraph alignment, heading text cleanup, spacing between Chinese and
// Latin text (writer_text.cpp).
void register_text_handlers(HandlerTable& table);

}  // namespace vornel::engine::writer
