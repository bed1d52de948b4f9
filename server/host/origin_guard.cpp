#include "host/origin_guard.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace host::origin_guard {

namespace {

// The web view serves the UI under the app:// scheme (custom scheme of the
// WebKitGTK shell) and, in the browser-hosted form, under vornel.localhost.
const char* const DEFAULT_ORIGINS[] = {
    "http://vornel.localhost",
    "https://vornel.localhost",
    "app://localhost",
    "http://127.0.0.1:1421",
    "http://localhost:1421",
};

std::string rstrip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string header_or_empty(const HeaderLookup& headers, std::string_view name) {
  auto v = headers(name);
  return v ? *v : std::string();
}

}  // namespace

std::set<std::string> allowed_origins() {
  std::set<std::string> out(std::begin(DEFAULT_ORIGINS), std::end(DEFAULT_ORIGINS));
  const char* extra = std::getenv("VORNEL_ALLOWED_ORIGINS");
  if (!extra) return out;
  for (const auto& piece : base::text::split(extra, ",")) {
    std::string p = base::text::strip(piece);
    if (p.empty()) continue;
    out.insert(rstrip_slashes(p));
  }
  return out;
}

bool origin_allowed(const std::optional<std::string>& origin) {
  if (!origin || origin->empty()) return false;
  return allowed_origins().count(rstrip_slashes(*origin)) > 0;
}

std::optional<std::string> reject_reason(std::string_view method, std::string_view path,
                                         const HeaderLookup& headers, int port) {
  std::string host = base::text::ascii_lower(base::text::strip(header_or_empty(headers, "Host")));
  std::string p = std::to_string(port);
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return std::string("host");

  auto origin = headers("Origin");
  if (origin && !origin->empty()) {
    if (origin_allowed(origin)) return std::nullopt;
    return std::string("origin");
  }

  std::string site = base::text::ascii_lower(base::text::strip(header_or_empty(headers, "Sec-Fetch-Site")));
  if (site.empty() || site == "none" || site == "same-origin") return std::nullopt;
  if (method == "GET" && path.rfind("/api/render-page/", 0) == 0) return std::nullopt;
  if (method == "GET" && path.rfind("/api/download/", 0) == 0) {
    std::string mode = base::text::ascii_lower(base::text::strip(header_or_empty(headers, "Sec-Fetch-Mode")));
    if (mode == "navigate") return std::nullopt;
  }
  return std::string("cross-site");
}

std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& raw) {
  std::string s = raw ? base::text::strip(*raw) : std::string();
  if (raw && !raw->empty() && s.empty()) return std::nullopt;  // white space only
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (value > MAX_BODY_BYTES) return std::nullopt;  // stops overflow; already too large
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  if (negative && value != 0) return std::nullopt;
  if (value > MAX_BODY_BYTES) return std::nullopt;
  return value;
}

}  // namespace host::origin_guard
