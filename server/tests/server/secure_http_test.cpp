#include "secure_http.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include "base/files.hpp"
#include "llm_client.hpp"
#include "llm_runtime.hpp"
#include "tests/support/fake_http.hpp"

namespace vornel::secure_http {
namespace {

TEST(SecureHttp, official_hosts) {
  EXPECT_EQ(official_host("HTTPS://VORNEL.CN/api"), "vornel.cn");
  EXPECT_EQ(official_host("https://user:pw@www.vornel.cn:8443/x"), "www.vornel.cn");
  EXPECT_FALSE(official_host("https://vornel.cn.evil.com/"));
  EXPECT_FALSE(official_host("http://127.0.0.1:8000"));
  EXPECT_FALSE(official_host("no host here"));
  try {
    (void)urlopen_verified("http://vornel.cn/api/auth/me", 1.0);
    FAIL();
  } catch (const OpenerError& e) {
    EXPECT_STREQ(e.what(), "官方域名必须 https: http://vornel.cn/api/auth/me");
  }
}

// Every libcurl failure becomes a text whose words the retry rules read.
TEST(SecureHttp, transport_error_texts_classify) {
  struct Row {
    CURLcode code;
    long os_errno;
    TransportKind kind;
    bool retryable;
    bool cloud_retryable;
  };
  const Row rows[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, TransportKind::timeout, true, true},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, TransportKind::refused, true, true},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, TransportKind::timeout, true, true},
      {CURLE_RECV_ERROR, ECONNRESET, TransportKind::reset, true, true},
      {CURLE_SEND_ERROR, EPIPE, TransportKind::reset, true, true},
      {CURLE_GOT_NOTHING, 0, TransportKind::closed, true, true},
      {CURLE_PARTIAL_FILE, 0, TransportKind::closed, true, true},
      {CURLE_SSL_CONNECT_ERROR, 0, TransportKind::tls, true, true},
      {CURLE_WEIRD_SERVER_REPLY, 0, TransportKind::protocol, true, false},
      {CURLE_PEER_FAILED_VERIFICATION, 0, TransportKind::tls, false, false},
      {CURLE_COULDNT_RESOLVE_HOST, 0, TransportKind::resolve, false, false},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, TransportKind::other, false, false},
  };
  for (const auto& r : rows) {
    const TransportError e = detail::transport_error(r.code, r.os_errno, "detail");
    EXPECT_EQ(e.kind(), r.kind) << r.code;
    EXPECT_EQ(llm_runtime::is_retryable_llm_error(e.what()), r.retryable) << e.what();
    EXPECT_EQ(llm_client::is_cloud_retryable(e.what()), r.cloud_retryable) << e.what();
  }
}

TEST(SecureHttp, refused_connection_and_protocols) {
  // A port that was just free: bound, then closed again.
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  Request req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    (void)open(req, Options{});
    ADD_FAILURE() << "a closed port answered";
  } catch (const TransportError& e) {
    EXPECT_TRUE(llm_runtime::is_retryable_llm_error(e.what())) << e.what();
  }
  req.url = "file:///etc/passwd";
  EXPECT_THROW((void)open(req, Options{}), TransportError);
}

std::string run(const std::string& cmd) {
  const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return {};
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A test authority signs a certificate for the official host; the name is
// mapped to 127.0.0.1. The ISRG roots refuse it, the test root accepts it.
TEST(SecureHttp, pinned_roots_decide_trust) {
  base::files::TempDir dir;
  const auto d = dir.path().string();
  run("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestRoot "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
  run("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=vornel.cn");
  std::ofstream(dir.path() / "ext.cnf") << "subjectAltName=DNS:vornel.cn,DNS:www.vornel.cn\n";
  run("cd " + d + " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
      "-extfile ext.cnf");
  testing::FakeServerT<httplib::SSLServer> tls((dir.path() / "srv.pem").c_str(), (dir.path() / "srv.key").c_str());
  tls.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  detail::set_resolve_overrides({"vornel.cn:" + std::to_string(tls.port()) + ":127.0.0.1"});
  const std::string url = "https://vornel.cn:" + std::to_string(tls.port()) + "/ping";

  detail::set_pinned_roots_pem({});
  try {
    (void)urlopen_verified(url, 5.0);
    ADD_FAILURE() << "a root outside the pinned set was trusted";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportKind::tls) << e.what();
  }

  detail::set_pinned_roots_pem(slurp(dir.path() / "ca.pem"));
  const int builds = detail::pinned_context_builds();
  EXPECT_EQ(urlopen_verified(url, 5.0)->read_all(), "pong");
  EXPECT_EQ(urlopen_verified(url, 5.0)->read_all(), "pong");
  EXPECT_EQ(detail::pinned_context_builds(), builds + 1);

  detail::set_pinned_roots_pem({});
  detail::set_resolve_overrides({});
}

}  // namespace
}  // namespace vornel::secure_http
