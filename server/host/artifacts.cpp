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

const fs::path& UPLOADS() {
  static const fs::path dir = DATA_DIR() / "uploads";
  return dir;
}

const fs::path& OUTPUT() {
  static const fs::path dir = DATA_DIR() / "output";
  return dir;
}

void ensure_dirs() {
  fs::create_directories(OUTPUT());
  fs::create_directories(UPLOADS());
}

std::optional<fs::path> inside_data_dir(const fs::path& candidate) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(DATA_DIR(), ec), ec);
  if (ec) return std::nullopt;
  fs::path target = fs::weakly_canonical(fs::absolute(candidate, ec), ec);
  if (ec) return std::nullopt;
  // Compare component by component: "/data-other" must not pass for "/data".
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (t == target.end() || *r != *t) return std::nullopt;
  }
  return target;
}

}  // namespace host::artifacts
