#include "base/hash.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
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

// The digest implementation, fetched from the provider once per process:
// EVP_sha1() makes OpenSSL look it up again on every initialisation.
const EVP_MD* fetched(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) throw std::runtime_error("OpenSSL digest unavailable");
  return md;  // kept for the life of the process
}
const EVP_MD* sha1_md() {
  static const EVP_MD* const md = fetched("SHA1");
  return md;
}
const EVP_MD* sha256_md() {
  static const EVP_MD* const md = fetched("SHA256");
  return md;
}

// One context per thread, reset for each digest: an analysis takes tens of
// thousands of short digests, and a fresh context for each costs more than
// the hashing.
std::string_view digest(const EVP_MD* md, std::string_view data, unsigned char (&out)[EVP_MAX_MD_SIZE]) {
  thread_local const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) throw std::runtime_error("OpenSSL digest unavailable");
  update(ctx.get(), data);
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) throw std::runtime_error("OpenSSL digest failed");
  return {reinterpret_cast<const char*>(out), len};
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  return std::string(digest(md, data, out));
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  return to_hex(digest(md, data, out));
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

std::string sha1(std::string_view data) { return digest(sha1_md(), data); }
std::string sha256(std::string_view data) { return digest(sha256_md(), data); }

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

std::string sha1_hex(std::string_view data) { return digest_hex(sha1_md(), data); }
std::string sha256_hex(std::string_view data) { return digest_hex(sha256_md(), data); }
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
