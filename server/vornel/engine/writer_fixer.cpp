#include "vornel/engine/writer_fixer.hpp"

namespace vornel::engine::writer {

// extract_textbox_captions, format_paragraph and set_paragraph_spacing are
// registered here once they are built.
void register_fixer_handlers(HandlerTable& /*table*/) {}

}  // namespace vornel::engine::writer
