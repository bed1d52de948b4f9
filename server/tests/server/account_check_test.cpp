#include <httplib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "base/json.hpp"
#include "server.hpp"

namespace {

const std::string KEY = "account-signing-key";

// A local stand-in for the account service: answers /api/auth/me with the
// status and body the test sets, counting requests.
struct FakeAccounts {
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  std::atomic<int> hits{0};
  int status = 200;
  std::string body;

  FakeAccounts() {
    svr.Get("/api/auth/me", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      res.status = status;
      res.set_content(body, "application/json");
    });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
  }
  ~FakeAccounts() {
    svr.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::string signed_record(nlohmann::ordered_json record, const std::string& key) {
  base::json::DumpOptions o;
  o.sort_keys = true;
  o.compact = true;
  o.ensure_ascii = false;
  record["signature"] = base::hash::hmac_sha256_hex(key, base::json::dumps(record, o));
  return record.dump();
}

}  // namespace

TEST(AccountCheck, signed_records_only_and_retries_only_transient_failures) {
  FakeAccounts fake;
  std::vector<double> waits;
  auto sleep = [&](double s) { waits.push_back(s); };

  fake.body = signed_record({{"user", "张三"}, {"plan", "pro"}}, KEY);
  auto rec = server::verify_account("Bearer abc", fake.base(), 2, KEY, sleep);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["user"], "张三");
  EXPECT_FALSE(rec->contains("signature"));
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, "other-key", sleep));  // signature fails
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, "", sleep));           // no key: nothing verifies
  fake.body = signed_record(nlohmann::ordered_json::object(), KEY);
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, KEY, sleep));          // empty record

  fake.hits = 0;
  for (const char* header : {"bearer abc", "Bearerabc", "Basic abc", ""}) {
    EXPECT_FALSE(server::verify_account(header, fake.base(), 2, KEY, sleep));
  }
  EXPECT_EQ(fake.hits, 0);

  fake.status = 401;
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, KEY, sleep));
  EXPECT_EQ(fake.hits, 1);
  fake.hits = 0;
  fake.status = 503;
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, KEY, sleep));
  EXPECT_EQ(fake.hits, 3);
  EXPECT_EQ(waits, (std::vector<double>{2.0, 3.0}));
  fake.hits = 0;
  fake.status = 500;
  EXPECT_FALSE(server::verify_account("Bearer abc", fake.base(), 2, KEY, sleep));
  EXPECT_EQ(fake.hits, 1);
}
