// A test executable that links this file runs against one private data
// directory, fixed before the data-directory paths are first read and removed
// at exit.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const bool data_dir_ready = [] {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vornel-tests-XXXXXX").string();
  const char* dir = ::mkdtemp(tmpl.data());
  if (dir) ::setenv("VORNEL_DATA_DIR", dir, 1);
  static std::string keep = dir ? dir : "";
  std::atexit([] {
    std::error_code ec;
    if (!keep.empty()) std::filesystem::remove_all(keep, ec);
  });
  return dir != nullptr;
}();

}  // namespace
