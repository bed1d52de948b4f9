// Files: whole-file reads with a size cap, atomic replacement through a
// unique temporary sibling (never a fixed temporary name), and scoped
// temporary folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base::files {

namespace fs = std::filesystem;

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file; throws FileError when unreadable or larger than max_bytes.
[[nodiscard]] std::string read_file(const fs::path& path, std::uint64_t max_bytes = 1ull << 30);
// Empty optional instead of an error.
[[nodiscard]] std::optional<std::string> try_read_file(const fs::path& path, std::uint64_t max_bytes = 1ull << 30);

// Writes `data` to a unique temporary file in the target's folder, fsyncs it,
// renames it over `target` and fsyncs the folder. On failure the target is
// untouched and the temporary file removed. Keeps the target's permission
// bits when it exists.
void atomic_write(const fs::path& target, std::string_view data);
// Copies `source` over `target` the same way.
void atomic_copy(const fs::path& source, const fs::path& target);

// A unique path "<stem>.<random>.tmp<ext>" in `folder` that did not exist;
// the file is created exclusively (empty) so no one else can take the name.
[[nodiscard]] fs::path reserve_temp_path(const fs::path& folder, std::string_view stem, std::string_view ext);

// A temporary folder removed with everything inside when the object dies.
class TempDir {
 public:
  // Created under `parent` (default: the system temporary folder).
  explicit TempDir(std::string_view prefix = "vornel-", const fs::path& parent = {});
  ~TempDir();
  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  // Keeps the folder on destruction.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// A random lower-case hex token of `bytes` random bytes.
[[nodiscard]] std::string random_hex(std::size_t bytes = 8);

}  // namespace base::files
