// The fix-plan driver and the list-numbering and page-margin handlers
// (writer_driver.cpp).
#pragma once

#include "vornel/engine/writer_frame.hpp"

namespace vornel::engine::writer {

// Registers normalize_list_numbering and set_page_margins.
void register_driver_handlers(HandlerTable& table);

}  // namespace vornel::engine::writer
