#include "secure_storage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"

namespace secure_storage {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int e) { return std::strerror(e); }

void init_sodium() {
  if (sodium_init() < 0) throw SecureStorageError("libsodium cannot be initialised");
}

// Writes `data` to a unique temporary file beside `path` with mode 0600,
// syncs it, renames it over `path` and syncs the folder. Throws the errno.
void write_private_file(const fs::path& path, std::string_view data) {
  std::string tmp_name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                         base::files::random_hex(16) + ".tmp";
  fs::path tmp = path.parent_path() / tmp_name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw std::system_error(e, std::generic_category());
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(e, std::generic_category());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(e, std::generic_category());
  }
  int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    throw SecureStorageError("创建加密目录失败: " + dir.string() + ": " + (ec ? ec.message() : "not a directory"));
  }
  ::chmod(dir.c_str(), 0700);
}

// The per-user key of the folder; created (0600) only when `create` and no
// key file exists. A key file of the wrong size is damaged, never replaced.
std::string load_key(const fs::path& secure_dir, bool create) {
  init_sodium();
  fs::path key_path = secure_dir / KEY_FILE;
  std::error_code ec;
  if (!fs::exists(key_path, ec)) {
    if (!create) throw SecureStorageError("密钥文件不存在: " + key_path.string());
    make_private_dir(secure_dir);
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    try {
      // O_EXCL on the final name: two first writers never pick different keys.
      int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category());
      } else {
        ssize_t n = ::write(fd, key.data(), key.size());
        bool ok = n == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
          ::unlink(key_path.c_str());
          throw std::system_error(EIO, std::generic_category());
        }
        sodium_memzero(key.data(), key.size());
      }
    } catch (const std::system_error& e) {
      throw SecureStorageError("写入密钥文件失败: " + key_path.string() + ": " + e.code().message());
    }
  }
  auto bytes = base::files::try_read_file(key_path, 4096);
  if (!bytes) throw SecureStorageError("读取密钥文件失败: " + key_path.string());
  if (bytes->size() != crypto_secretbox_KEYBYTES) throw SecureStorageError("密钥文件已损坏: " + key_path.string());
  return *bytes;
}

}  // namespace

std::string protect(std::string_view plaintext, const fs::path& secure_dir) {
  if (plaintext.empty()) return {};
  std::string key = load_key(secure_dir, true);
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plaintext.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  int rc = crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                                 reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), nonce,
                                 reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  if (rc != 0) throw SecureStorageError("key store encryption failed");
  return out;
}

std::string unprotect(std::string_view ciphertext, const fs::path& secure_dir) {
  if (ciphertext.empty()) return {};
  if (ciphertext.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    throw SecureStorageError("key store decryption failed (blob too short)");
  }
  std::string key = load_key(secure_dir, false);
  const auto* nonce = reinterpret_cast<const unsigned char*>(ciphertext.data());
  std::size_t box = ciphertext.size() - crypto_secretbox_NONCEBYTES;
  std::string out(box - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
                                      box, nonce, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  if (rc != 0) throw SecureStorageError("key store decryption failed (wrong key or damaged data)");
  if (!base::text::is_valid_utf8(out)) throw SecureStorageError("decrypted plaintext is not valid UTF-8");
  return out;
}

SecureConfigStore::SecureConfigStore(fs::path data_dir)
    : data_dir_(std::move(data_dir)), secure_dir_(data_dir_ / ".secure") {}

fs::path SecureConfigStore::key_path(std::string_view ns, std::string_view field) const {
  return secure_dir_ / (std::string(ns) + "_" + std::string(field) + ".dat");
}

void SecureConfigStore::atomic_write(const fs::path& path, std::string_view data) {
  make_private_dir(path.parent_path());
  try {
    write_private_file(path, data);
  } catch (const std::system_error& e) {
    throw SecureStorageError("写入加密文件失败: " + path.string() + ": " + e.code().message());
  }
}

void SecureConfigStore::set_secure(std::string_view ns, std::string_view field, std::string_view value) {
  fs::path path = key_path(ns, field);
  if (value.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      throw SecureStorageError("清除加密文件失败: " + path.string() + ": " + errno_text(errno));
    }
    return;
  }
  std::string blob = protect(value, secure_dir_);
  atomic_write(path, blob);
}

std::string SecureConfigStore::get_secure(std::string_view ns, std::string_view field) const {
  fs::path path = key_path(ns, field);
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::string content;
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      throw SecureStorageError("读取加密文件失败: " + path.string() + ": " + errno_text(errno));
    }
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        throw SecureStorageError("读取加密文件失败: " + path.string() + ": " + errno_text(e));
      }
      if (n == 0) break;
      content.append(buf, static_cast<std::size_t>(n));
      if (content.size() > (1u << 20)) break;
    }
    ::close(fd);
  }
  try {
    if (content.empty()) throw SecureStorageError("加密凭据文件为空");
    return unprotect(content, secure_dir_);
  } catch (const SecureStorageError& e) {
    throw SecureStorageError("解密失败（密文已保留未删除）: " + path.string() + ": " + e.what());
  }
}

bool SecureConfigStore::migrate_from_plaintext(std::string_view ns, std::string_view field, std::string_view value) {
  if (value.empty()) return false;
  std::error_code ec;
  if (fs::exists(key_path(ns, field), ec)) return false;
  set_secure(ns, field, value);
  return true;
}

std::shared_ptr<SecureConfigStore> get_store(const fs::path& data_dir) {
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<SecureConfigStore>> stores;
  std::error_code ec;
  std::string key = fs::weakly_canonical(fs::absolute(data_dir, ec), ec).string();
  std::lock_guard<std::mutex> g(m);
  auto& slot = stores[key];
  if (!slot) slot = std::make_shared<SecureConfigStore>(data_dir);
  return slot;
}

}  // namespace secure_storage
