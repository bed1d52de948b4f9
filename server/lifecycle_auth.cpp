#include "lifecycle_auth.hpp"

#include <sodium.h>

#include "base/hash.hpp"
#include "base/text.hpp"

namespace lifecycle_auth {

namespace {

void require_ascii(std::string_view s) {
  if (!base::text::is_ascii(s)) throw EncodingError("lifecycle proof input is not ASCII");
}

// Constant-time comparison of two ASCII texts; unequal lengths are unequal.
bool proofs_equal(std::string_view expected, std::string_view provided) {
  require_ascii(provided);
  return base::hash::equal_ct(expected, provided);
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string secure_random(std::size_t n) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

}  // namespace

std::string lifecycle_proof(std::string_view token, std::string_view action, std::string_view challenge) {
  require_ascii(action);
  require_ascii(challenge);
  std::string message;
  message.reserve(action.size() + 1 + challenge.size());
  message.append(action).append(":").append(challenge);
  return base::hash::hmac_sha256_hex(token, message);
}

LifecycleChallengeStore::LifecycleChallengeStore(StoreOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = monotonic_seconds;
  if (!options_.random_bytes) options_.random_bytes = secure_random;
}

std::string LifecycleChallengeStore::new_challenge() const {
  return base::hash::to_hex(options_.random_bytes(32));
}

Challenge LifecycleChallengeStore::attest(std::string_view token) const {
  Challenge c;
  c.challenge = new_challenge();
  c.proof = lifecycle_proof(token, "lifecycle", c.challenge);
  return c;
}

void LifecycleChallengeStore::remove_expired(double now) {
  for (auto* table : {&pending_, &requests_}) {
    for (auto it = table->begin(); it != table->end();) {
      if (it->second < now) {
        it = table->erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::optional<Challenge> LifecycleChallengeStore::issue(std::string_view token, std::string_view request_challenge,
                                                        std::string_view request_proof) {
  if (request_challenge.size() != 64) return std::nullopt;
  std::string expected = lifecycle_proof(token, "request-shutdown", request_challenge);
  if (!proofs_equal(expected, request_proof)) return std::nullopt;
  std::string challenge;
  {
    std::lock_guard<std::mutex> guard(lock_);
    challenge = new_challenge();
    double now = options_.clock();
    remove_expired(now);
    std::string key(request_challenge);
    if (requests_.count(key)) return std::nullopt;  // replay
    if (pending_.size() >= options_.max_pending) return std::nullopt;
    double deadline = now + options_.ttl_seconds;
    requests_[key] = deadline;
    pending_[challenge] = deadline;
  }
  return Challenge{challenge, lifecycle_proof(token, "lifecycle", challenge)};
}

bool LifecycleChallengeStore::consume(std::string_view token, std::string_view challenge,
                                      std::string_view provided_proof) {
  if (challenge.size() != 64) return false;
  std::string expected = lifecycle_proof(token, "shutdown", challenge);
  if (!proofs_equal(expected, provided_proof)) return false;
  double now = options_.clock();
  std::lock_guard<std::mutex> guard(lock_);
  remove_expired(now);
  auto it = pending_.find(std::string(challenge));
  if (it == pending_.end()) return false;
  double deadline = it->second;
  pending_.erase(it);
  return deadline >= now;
}

}  // namespace lifecycle_auth
