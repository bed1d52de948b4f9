// The engine's data directory: the one place that interprets
// VORNEL_DATA_DIR. Every module that stores files under the data directory
// takes the path from here, so two readings of the variable can never
// disagree about where, say, the user's format packs live.
#pragma once

#include <filesystem>
#include <optional>

namespace host::artifacts {

// The data directory, fixed on first use: VORNEL_DATA_DIR verbatim when set
// (not made absolute, not created; empty means the working folder), else the
// parent of the folder that holds the engine program.
[[nodiscard]] const std::filesystem::path& DATA_DIR();
// DATA_DIR/uploads: uploaded source files.
[[nodiscard]] const std::filesystem::path& UPLOADS();
// DATA_DIR/output: products, their PDF exports and diagnostic packages.
[[nodiscard]] const std::filesystem::path& OUTPUT();

// Creates OUTPUT and then UPLOADS with any missing parents; folders that
// exist are left alone. Throws std::filesystem::filesystem_error when a
// folder cannot be created (UPLOADS is then not attempted).
void ensure_dirs();

// `candidate` with links followed, when it lies inside DATA_DIR (compared by
// path components after both are resolved); empty when it lies outside or
// cannot be resolved. A file that does not exist yet is resolved through its
// existing ancestors.
[[nodiscard]] std::optional<std::filesystem::path> inside_data_dir(const std::filesystem::path& candidate);

}  // namespace host::artifacts
