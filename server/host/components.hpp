// A read-only view of the runtime components the engine depends on (its
// runtime, its dependency environment, LibreOffice, Word, the local port and
// the free space of the products' drive), probed anew on every request, and
// the engine's office-suite locator.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace host::components {

using OJson = nlohmann::ordered_json;

// The LibreOffice program: a "soffice" (or "soffice.bin"-less "libreoffice")
// file at most 8 folder levels below the data directory's "libreoffice"
// folder, then below "Vornel/libreoffice" of the user's data folder, then the
// render chain's own look-up (PATH and the usual installation folders); empty when none.
[[nodiscard]] std::optional<std::filesystem::path> find_libreoffice();

// Runs a probe command with a time-out: (stdout, stderr) trimmed; the error
// text is "not found" when the program does not exist and "timeout" when it
// ran too long. Never throws.
[[nodiscard]] std::pair<std::string, std::string> run(const std::vector<std::string>& cmd, double timeout = 8.0);

// True when some program accepts connections on 127.0.0.1:`port` within
// 0.3 s. Throws std::system_error when no socket can be made.
[[nodiscard]] bool port_in_use(int port);

[[nodiscard]] OJson probe_runtime();
[[nodiscard]] OJson probe_deps();
[[nodiscard]] OJson probe_libreoffice();
[[nodiscard]] OJson probe_word();
[[nodiscard]] OJson probe_port();
[[nodiscard]] OJson probe_disk();

// The six records, in the order runtime, deps, libreoffice, word, port, disk.
[[nodiscard]] OJson inventory();

}  // namespace host::components
