#include "vornel/engine/writer_driver.hpp"

namespace vornel::engine::writer {

// normalize_list_numbering and set_page_margins are registered here once
// they are built.
void register_driver_handlers(HandlerTable& /*table*/) {}

}  // namespace vornel::engine::writer
