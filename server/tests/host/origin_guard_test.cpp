#include "host/origin_guard.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace og = host::origin_guard;

namespace {

og::HeaderLookup headers(std::map<std::string, std::string> h) {
  return [h](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : h) {
      if (strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
    }
    return std::nullopt;
  };
}

}  // namespace

TEST(OriginGuard, host_header_must_name_loopback_and_port) {
  struct Row {
    std::string host;
    bool admitted;
  };
  for (const Row& r : std::vector<Row>{{"127.0.0.1:8765", true},
                                       {" LOCALHOST:8765 ", true},
                                       {"localhost", false},
                                       {"127.0.0.1:80", false},
                                       {"[::1]:8765", false},
                                       {"evil.example:8765", false},
                                       {"", false}}) {
    auto reason = og::reject_reason("GET", "/api/health", headers({{"Host", r.host}}), 8765);
    EXPECT_EQ(!reason.has_value(), r.admitted) << r.host;
    if (!r.admitted) {
      EXPECT_EQ(*reason, "host");
    }
  }
}

TEST(OriginGuard, origin_decides_alone_and_fetch_metadata_exceptions) {
  ::unsetenv("VORNEL_ALLOWED_ORIGINS");
  auto reason = [](std::string method, std::string path, std::map<std::string, std::string> h) {
    h["Host"] = "127.0.0.1:8765";
    return og::reject_reason(method, path, headers(h), 8765).value_or("");
  };
  EXPECT_EQ(reason("GET", "/api/x", {{"Origin", "http://127.0.0.1:1421"}, {"Sec-Fetch-Site", "cross-site"}}), "");
  EXPECT_EQ(reason("GET", "/api/x", {{"Origin", "http://127.0.0.1:1421/"}}), "");
  EXPECT_EQ(reason("GET", "/api/x", {{"Origin", "HTTP://127.0.0.1:1421"}}), "origin");
  EXPECT_EQ(reason("GET", "/api/x", {{"Origin", "null"}}), "origin");
  EXPECT_EQ(reason("GET", "/api/x", {{"Sec-Fetch-Site", "same-site"}}), "cross-site");
  EXPECT_EQ(reason("GET", "/api/x", {{"Sec-Fetch-Site", "none"}}), "");
  EXPECT_EQ(reason("GET", "/api/render-page/0123456789abcdef/1", {{"Sec-Fetch-Site", "cross-site"}}), "");
  EXPECT_EQ(reason("POST", "/api/render-page/0123456789abcdef/1", {{"Sec-Fetch-Site", "cross-site"}}), "cross-site");
  EXPECT_EQ(reason("GET", "/api/download/a.docx", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}}), "");
  EXPECT_EQ(reason("GET", "/api/download/a.docx", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "cors"}}), "cross-site");
}

TEST(OriginGuard, extra_origins_from_environment) {
  ::setenv("VORNEL_ALLOWED_ORIGINS", " http://a.test/,,http://b.test ", 1);
  auto all = og::allowed_origins();
  EXPECT_EQ(all.size(), 7u);
  EXPECT_TRUE(all.count("http://a.test"));
  EXPECT_TRUE(all.count("http://b.test"));
  EXPECT_TRUE(og::origin_allowed(std::string("http://a.test")));
  ::unsetenv("VORNEL_ALLOWED_ORIGINS");
  EXPECT_FALSE(og::origin_allowed(std::string("http://a.test")));
  EXPECT_FALSE(og::origin_allowed(std::nullopt));
}

TEST(OriginGuard, content_length_table) {
  struct Row {
    std::optional<std::string> raw;
    std::optional<std::uint64_t> want;
  };
  for (const Row& r : std::vector<Row>{{std::nullopt, 0},
                                       {"", 0},
                                       {" 42 ", 42},
                                       {"805306368", 805306368ull},
                                       {"805306369", std::nullopt},
                                       {"-1", std::nullopt},
                                       {"1e3", std::nullopt},
                                       {"abc", std::nullopt},
                                       {"   ", std::nullopt},
                                       {"99999999999999999999999", std::nullopt}}) {
    EXPECT_EQ(og::parse_content_length(r.raw), r.want) << r.raw.value_or("<absent>");
  }
}
