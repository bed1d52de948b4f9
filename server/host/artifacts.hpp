// The engine's data directory: the one place that interprets
// VORNEL_DATA_DIR. Every module that stores files under the data directory
// takes the path from here, so two readings of the variable can never
// disagree about where, say, the user's format packs live.
#pragma once

#include <filesystem>

namespace host::artifacts {

// The data directory, fixed on first use: VORNEL_DATA_DIR verbatim when set
// (not made absolute, not created; empty means the working folder), else the
// parent of the folder that holds the engine program.
[[nodiscard]] const std::filesystem::path& DATA_DIR();

}  // namespace host::artifacts
