#include "base/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

namespace base::files {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

[[noreturn]] void fail(std::string_view what, const fs::path& path, int err) {
  throw FileError(std::string(what) + ": " + path.string() + ": " + errno_text(err));
}

// Closes a descriptor once, on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes and reports the close error, which on some file systems is where
  // a failed write shows up.
  [[nodiscard]] int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Opens a file to read without blocking on a FIFO and refuses anything but a
// regular file, so a device or pipe can neither hang nor flood the reader.
Fd open_regular(const fs::path& path, struct stat& st) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) fail("cannot open", path, errno);
  if (::fstat(fd.get(), &st) != 0) fail("cannot inspect", path, errno);
  if (S_ISDIR(st.st_mode)) throw FileError("is a folder: " + path.string());
  if (!S_ISREG(st.st_mode)) throw FileError("not a regular file: " + path.string());
  return fd;
}

// A new, empty, exclusively created file in `folder`, kept open.
std::pair<fs::path, int> create_unique(const fs::path& folder, std::string_view stem, std::string_view ext) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = dir / (std::string(stem) + "." + random_hex(8) + ".tmp" + std::string(ext));
    // 0666 lets the umask decide, as for any file the user creates.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return {std::move(candidate), fd};
    if (errno != EEXIST) fail("cannot create a temporary file in", dir, errno);
  }
  throw FileError("cannot find a free temporary name in: " + dir.string());
}

// Replaces `target` with what `fill` writes into a unique sibling.
void replace_atomically(const fs::path& target, const std::function<int(int)>& fill) {
  // A symbolic link keeps pointing at the document: replace what it points to.
  std::error_code ec;
  fs::path real = target;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    real = fs::weakly_canonical(target, ec);
    if (ec) real = target;
  }
  struct stat st {};
  const bool existed = ::stat(real.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) throw FileError("is a folder: " + real.string());
  const fs::path folder = real.parent_path().empty() ? fs::path(".") : real.parent_path();

  // Named copies, not structured bindings: clang 14 cannot capture those.
  auto created = create_unique(folder, "." + real.filename().string(), "");
  const fs::path temp = created.first;
  Fd fd(created.second);
  auto abandon = [&](std::string_view what, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    fail(what, real, err);
  };
  if (int err = fill(fd.get())) abandon("cannot write", err);
  if (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) abandon("cannot set permissions of", errno);
  if (::fsync(fd.get()) != 0) abandon("cannot flush", errno);
  if (int err = fd.close()) abandon("cannot write", err);
  if (::rename(temp.c_str(), real.c_str()) != 0) abandon("cannot replace", errno);

  // Make the rename itself durable. Some file systems refuse to sync a
  // folder; the file is already in place then, so that is no failure.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

std::string read_file(const fs::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  Fd fd = open_regular(path, st);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    throw FileError("file too large: " + path.string() + ": " + std::to_string(st.st_size) + " bytes, cap " +
                    std::to_string(max_bytes));
  }
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    // The file may grow while it is read: take what is there, up to the cap.
    if (got == out.size()) {
      if (out.size() >= max_bytes) {
        char probe = 0;
        const ssize_t n = ::read(fd.get(), &probe, 1);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", path, errno);
        throw FileError("file too large: " + path.string() + ": cap " + std::to_string(max_bytes));
      }
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, out.size() * 2 + 4096)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<std::string> try_read_file(const fs::path& path, std::uint64_t max_bytes) {
  try {
    return read_file(path, max_bytes);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

void atomic_write(const fs::path& target, std::string_view data) {
  replace_atomically(target, [&](int fd) { return write_all(fd, data); });
}

void atomic_copy(const fs::path& source, const fs::path& target) {
  struct stat st {};
  Fd in = open_regular(source, st);
  replace_atomically(target, [&](int out) {
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;
      if (int err = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return err;
    }
  });
}

fs::path reserve_temp_path(const fs::path& folder, std::string_view stem, std::string_view ext) {
  auto [path, fd] = create_unique(folder, stem, ext);
  ::close(fd);
  return path;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("no random bytes: " + errno_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (const char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(digits[u >> 4]);
    out.push_back(digits[u & 0x0F]);
  }
  return out;
}

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
  if (ec) throw FileError("no temporary folder: " + ec.message());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (std::string(prefix) + random_hex(8));
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) fail("cannot create a temporary folder in", base, errno);
  }
  throw FileError("cannot find a free temporary folder name in: " + base.string());
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this == &other) return *this;
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  path_ = std::move(other.path_);
  other.path_.clear();
  return *this;
}

}  // namespace base::files
