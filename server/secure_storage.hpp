// The protected key store: secret settings fields (language-model API keys)
// encrypted with libsodium's secretbox under a random per-user key, one file
// per namespace and field in config/.secure. The store fails closed: every
// failure raises SecureStorageError; a damaged key file is never deleted,
// repaired or read as "no key". There is no built-in key.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace secure_storage {

class SecureStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Name of the per-user key file inside the .secure folder (mode 0600; folder 0700).
inline constexpr const char* KEY_FILE = ".store.key";

// Encrypts `plaintext` with the key of `secure_dir`, creating the key when
// none exists yet: nonce followed by the sealed box; empty for empty text.
[[nodiscard]] std::string protect(std::string_view plaintext, const std::filesystem::path& secure_dir);
// Opens a blob of protect(); empty for empty input. Throws when the key is
// missing or damaged, the blob does not open, or its text is not UTF-8.
[[nodiscard]] std::string unprotect(std::string_view ciphertext, const std::filesystem::path& secure_dir);

class SecureConfigStore {
 public:
  explicit SecureConfigStore(std::filesystem::path data_dir);
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  [[nodiscard]] const std::filesystem::path& secure_dir() const { return secure_dir_; }
  // secure_dir/<namespace>_<field>.dat
  [[nodiscard]] std::filesystem::path key_path(std::string_view ns, std::string_view field) const;
  // Stores a non-empty value, removes the slot for an empty one. On any
  // failure the previous file is unchanged.
  void set_secure(std::string_view ns, std::string_view field, std::string_view value);
  // The stored text, or empty when no key file exists.
  [[nodiscard]] std::string get_secure(std::string_view ns, std::string_view field) const;
  // Stores the value unless it is empty or a key file already exists.
  bool migrate_from_plaintext(std::string_view ns, std::string_view field, std::string_view value);

 private:
  void atomic_write(const std::filesystem::path& path, std::string_view data);
  std::filesystem::path data_dir_;
  std::filesystem::path secure_dir_;
};

// The shared store of a directory; one directory reached by different path
// forms shares one store.
[[nodiscard]] std::shared_ptr<SecureConfigStore> get_store(const std::filesystem::path& data_dir);

}  // namespace secure_storage
