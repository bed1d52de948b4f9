#include "host/artifacts.hpp"

#include <cstdlib>
#include <system_error>

namespace host::artifacts {

namespace {

namespace fs = std::filesystem;

fs::path resolve_data_dir() {
  if (const char* value = std::getenv("VORNEL_DATA_DIR")) return fs::path(value);
  // A run the shell did not start: beside the program's own folder.
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path().parent_path();
}

}  // namespace

const fs::path& DATA_DIR() {
  static const fs::path dir = resolve_data_dir();
  return dir;
}

}  // namespace host::artifacts
