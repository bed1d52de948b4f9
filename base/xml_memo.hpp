// Memos kept with a parsed tree: a number a reader works out from the whole
// tree once (the analyzer keeps a document's chapter tier so) and keeps with
// the tree's own Document, so it dies with the tree and is dropped by any
// edit made through the tree's handles.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/xml.hpp"

namespace base::xml {

// The number kept under `key`; empty when none is kept, or when the tree has
// been edited through any handle since it was kept.
[[nodiscard]] std::optional<std::int64_t> memo(const Document& doc, std::string_view key);
// Keeps `value` under `key` for the tree as it stands now.
void set_memo(Document& doc, std::string_view key, std::int64_t value);

}  // namespace base::xml
