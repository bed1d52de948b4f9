// The lifecycle proofs between the desktop shell and the engine: an
// HMAC-SHA256 keyed by the per-run lifecycle token over an action name and a
// challenge, and the store of one-time shutdown challenges.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lifecycle_auth {

// A proof input that holds a character outside ASCII.
class EncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// HMAC-SHA256 keyed by the token's bytes over "<action>:<challenge>", as 64
// lower-case hex digits. Throws EncodingError when action or challenge is not ASCII.
[[nodiscard]] std::string lifecycle_proof(std::string_view token, std::string_view action, std::string_view challenge);

// A fresh challenge and its proof for "lifecycle".
struct Challenge {
  std::string challenge;
  std::string proof;
};

struct StoreOptions {
  double ttl_seconds = 5.0;
  std::size_t max_pending = 64;
  std::function<double()> clock;                            // default: monotonic seconds
  std::function<std::string(std::size_t)> random_bytes;    // default: the secure random source
};

// One-time shutdown challenges, shared by every request thread.
class LifecycleChallengeStore {
 public:
  explicit LifecycleChallengeStore(StoreOptions options = {});

  // A fresh challenge proved for "lifecycle"; nothing is stored.
  [[nodiscard]] Challenge attest(std::string_view token) const;
  // A new one-time challenge, or empty when the request challenge is not 64
  // characters, its proof is wrong, it was accepted within the last ttl, or
  // max_pending challenges are pending. Throws EncodingError on non-ASCII input.
  [[nodiscard]] std::optional<Challenge> issue(std::string_view token, std::string_view request_challenge,
                                               std::string_view request_proof);
  // True once for a pending, unexpired challenge proved for "shutdown".
  // Throws EncodingError on non-ASCII input.
  [[nodiscard]] bool consume(std::string_view token, std::string_view challenge, std::string_view provided_proof);

 private:
  void remove_expired(double now);  // with lock_ held
  std::string new_challenge() const;

  StoreOptions options_;
  std::mutex lock_;
  std::map<std::string, double> pending_;
  std::map<std::string, double> requests_;
};

}  // namespace lifecycle_auth
