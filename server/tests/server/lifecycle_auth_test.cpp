#include "lifecycle_auth.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"

using lifecycle_auth::LifecycleChallengeStore;
using lifecycle_auth::lifecycle_proof;

namespace {

const std::string TOKEN(64, 'a');

struct FakeClock {
  double now = 100.0;
};

LifecycleChallengeStore make_store(FakeClock& clock) {
  lifecycle_auth::StoreOptions o;
  o.clock = [&clock] { return clock.now; };
  return LifecycleChallengeStore(o);
}

std::string request_challenge(int n) {
  std::string s = std::to_string(n);
  return std::string(64 - s.size(), '0') + s;
}

}  // namespace

TEST(LifecycleAuth, proof_is_standard_hmac) {
  EXPECT_EQ(lifecycle_proof(TOKEN, "lifecycle", "abc"), base::hash::hmac_sha256_hex(TOKEN, "lifecycle:abc"));
  EXPECT_THROW((void)lifecycle_proof(TOKEN, "shutdown", "caf\xc3\xa9"), lifecycle_auth::EncodingError);
}

TEST(LifecycleAuth, issue_and_consume_once_within_deadline) {
  FakeClock clock;
  auto store = make_store(clock);
  auto rc = request_challenge(1);
  auto issued = store.issue(TOKEN, rc, lifecycle_proof(TOKEN, "request-shutdown", rc));
  ASSERT_TRUE(issued);
  EXPECT_EQ(issued->proof, lifecycle_proof(TOKEN, "lifecycle", issued->challenge));
  // Replay of the same request challenge within the ttl.
  EXPECT_FALSE(store.issue(TOKEN, rc, lifecycle_proof(TOKEN, "request-shutdown", rc)));
  // A wrong proof does not use the challenge up.
  EXPECT_FALSE(store.consume(TOKEN, issued->challenge, std::string(64, '0')));
  clock.now += 5.0;  // exactly the deadline: still valid
  EXPECT_TRUE(store.consume(TOKEN, issued->challenge, lifecycle_proof(TOKEN, "shutdown", issued->challenge)));
  EXPECT_FALSE(store.consume(TOKEN, issued->challenge, lifecycle_proof(TOKEN, "shutdown", issued->challenge)));
  clock.now += 0.1;  // the request challenge has aged out
  EXPECT_TRUE(store.issue(TOKEN, rc, lifecycle_proof(TOKEN, "request-shutdown", rc)));
}

TEST(LifecycleAuth, expired_full_and_foreign_challenges_are_refused) {
  FakeClock clock;
  auto store = make_store(clock);
  auto rc = request_challenge(0);
  auto issued = store.issue(TOKEN, rc, lifecycle_proof(TOKEN, "request-shutdown", rc));
  ASSERT_TRUE(issued);
  clock.now += 5.01;
  EXPECT_FALSE(store.consume(TOKEN, issued->challenge, lifecycle_proof(TOKEN, "shutdown", issued->challenge)));

  for (int i = 1; i <= 64; ++i) {
    auto r = request_challenge(i);
    ASSERT_TRUE(store.issue(TOKEN, r, lifecycle_proof(TOKEN, "request-shutdown", r))) << i;
  }
  auto r65 = request_challenge(65);
  EXPECT_FALSE(store.issue(TOKEN, r65, lifecycle_proof(TOKEN, "request-shutdown", r65)));
  clock.now += 5.01;
  EXPECT_TRUE(store.issue(TOKEN, r65, lifecycle_proof(TOKEN, "request-shutdown", r65)));

  // A health challenge can never be consumed; lengths other than 64 are refused.
  auto health = store.attest(TOKEN);
  EXPECT_FALSE(store.consume(TOKEN, health.challenge, lifecycle_proof(TOKEN, "shutdown", health.challenge)));
  std::string short_rc(63, 'x');
  EXPECT_FALSE(store.issue(TOKEN, short_rc, lifecycle_proof(TOKEN, "request-shutdown", short_rc)));
  std::string non_hex(64, 'z');
  EXPECT_TRUE(store.issue(TOKEN, non_hex, lifecycle_proof(TOKEN, "request-shutdown", non_hex)));
}
