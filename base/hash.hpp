// Digests as lower-case hex, through OpenSSL's EVP interface.
#pragma once

#include <string>
#include <string_view>

namespace base::hash {

[[nodiscard]] std::string sha1_hex(std::string_view data);
[[nodiscard]] std::string sha256_hex(std::string_view data);
[[nodiscard]] std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Raw digest bytes.
[[nodiscard]] std::string sha1(std::string_view data);
[[nodiscard]] std::string sha256(std::string_view data);
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view data);
[[nodiscard]] std::string to_hex(std::string_view bytes);
// SHA-256 of a file's bytes, streamed; throws std::runtime_error when unreadable.
[[nodiscard]] std::string sha256_file_hex(const std::string& path);
// Constant-time comparison.
[[nodiscard]] bool equal_ct(std::string_view a, std::string_view b);

}  // namespace base::hash
