#include "base/hash.hpp"

// SHA-1 and SHA-256 of the many short texts an analysis hashes go through
// the block functions on a context on the stack (see short_digest below);
// OpenSSL 3 marks those functions deprecated in favour of the provider road.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace base::hash {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx start(const EVP_MD* md) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::runtime_error("OpenSSL digest unavailable");
  return ctx;
}

void update(EVP_MD_CTX* ctx, std::string_view data) {
  if (EVP_DigestUpdate(ctx, data.data(), data.size()) != 1) throw std::runtime_error("OpenSSL digest failed");
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, out, &len) != 1) throw std::runtime_error("OpenSSL digest failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

// The provider road frees and allocates its context on every
// initialisation; the block functions keep theirs on the stack and use the
// same processor instructions. Same digests, no allocation.
enum class Short { sha1, sha256 };

std::string_view short_digest(Short kind, std::string_view data, unsigned char (&out)[EVP_MAX_MD_SIZE]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (kind == Short::sha1) {
    SHA_CTX ctx;
    if (SHA1_Init(&ctx) != 1 || SHA1_Update(&ctx, bytes, data.size()) != 1 || SHA1_Final(out, &ctx) != 1) {
      throw std::runtime_error("OpenSSL digest failed");
    }
    return {reinterpret_cast<const char*>(out), SHA_DIGEST_LENGTH};
  }
  SHA256_CTX ctx;
  if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, bytes, data.size()) != 1 || SHA256_Final(out, &ctx) != 1) {
    throw std::runtime_error("OpenSSL digest failed");
  }
  return {reinterpret_cast<const char*>(out), SHA256_DIGEST_LENGTH};
}

std::string digest(Short kind, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  return std::string(short_digest(kind, data, out));
}

std::string digest_hex(Short kind, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  return to_hex(short_digest(kind, data, out));
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* o = out.data();
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    *o++ = digits[u >> 4];
    *o++ = digits[u & 0x0F];
  }
  return out;
}

std::string sha1(std::string_view data) { return digest(Short::sha1, data); }
std::string sha256(std::string_view data) { return digest(Short::sha256, data); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key is legal; OpenSSL wants a non-null pointer for it.
  static const unsigned char empty = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&empty) : key.data();
  if (HMAC(EVP_sha256(), key_ptr, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    throw std::runtime_error("OpenSSL HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string sha1_hex(std::string_view data) { return digest_hex(Short::sha1, data); }
std::string sha256_hex(std::string_view data) { return digest_hex(Short::sha256, data); }
std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return to_hex(hmac_sha256(key, data)); }

std::string sha256_file_hex(const std::string& path) {
  const auto error = [&](int err) {
    return std::runtime_error("cannot hash " + path + ": " + std::error_code(err, std::generic_category()).message());
  };
  // Non-blocking open so a FIFO cannot hang the caller; only regular files.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw error(errno);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot hash " + path + ": not a regular file");

  MdCtx ctx = start(EVP_sha256());
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw error(errno);
    }
    if (n == 0) break;
    update(ctx.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return to_hex(finish(ctx.get()));
}

bool equal_ct(std::string_view a, std::string_view b) {
  // The length is not secret (digests have fixed sizes); the content is.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace base::hash
