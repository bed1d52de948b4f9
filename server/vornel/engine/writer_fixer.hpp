// Writer handlers for paragraph formatting: text-box captions, direct
// paragraph and run formatting, paragraph spacing (writer_fixer.cpp).
#pragma once

#include "vornel/engine/writer_frame.hpp"

namespace vornel::engine::writer {

// Registers the paragraph formatting handlers.
void register_fixer_handlers(HandlerTable& table);

}  // namespace vornel::engine::writer
