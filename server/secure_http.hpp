// The engine's HTTP client on libcurl, and the verified opener for the
// account server: its official hosts are reached only over HTTPS and trusted
// only through the two ISRG roots, whatever the system's trust store holds.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::secure_http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct Options {
  // Seconds allowed for connecting and for each wait for further bytes; a
  // stream has no limit on its total length.
  double timeout = 60.0;
  // Ignore the proxy environment (local and LAN endpoints).
  bool no_proxy = false;
  // Trust only the official roots (set by urlopen_verified).
  bool pinned = false;
};

// What went wrong below HTTP. The texts name the cause in the words callers
// classify retries by ("timed out", "connection refused", "connection reset",
// "remote end closed", "eof").
enum class TransportKind { timeout, refused, reset, closed, tls, resolve, protocol, aborted, other };

class TransportError : public std::runtime_error {
 public:
  TransportError(TransportKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  [[nodiscard]] TransportKind kind() const { return kind_; }

 private:
  TransportKind kind_;
};

// An answer of 400 or more from urlopen: status, reason phrase, headers and
// the body as read. Its text is "HTTP Error <code>: <reason>".
class HttpStatusError : public std::runtime_error {
 public:
  HttpStatusError(int status, std::string reason, Headers headers, std::string body);
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] const Headers& headers() const { return headers_; }
  [[nodiscard]] const std::string& body() const { return body_; }

 private:
  int status_;
  std::string reason_;
  Headers headers_;
  std::string body_;
};

// The opener's own refusal ("官方域名必须 https: <url>").
class OpenerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Value of the first header of that name, compared without regard to case;
// empty optional when absent.
[[nodiscard]] std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// An open response: status and headers are known, the body is read as the
// caller asks for it. Closing (or destroying) it drops the connection.
class Response {
 public:
  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  [[nodiscard]] int status() const;
  [[nodiscard]] const std::string& reason() const;
  [[nodiscard]] const Headers& headers() const;
  // Up to max bytes of the body; empty at its end. Throws TransportError when
  // the connection fails or stalls past the time-out.
  [[nodiscard]] std::string read(std::size_t max = 4096);
  // The rest of the body; TransportError past max_bytes (a reply that large
  // is no answer this engine asked for).
  [[nodiscard]] std::string read_all(std::size_t max_bytes = 64u << 20);
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends the request and waits for the response head. Any status is returned;
// transport failures throw TransportError. Only http and https are spoken,
// and redirects are never followed.
[[nodiscard]] std::unique_ptr<Response> open(const Request& request, const Options& options);
// Like open, but a status of 400 or more throws HttpStatusError with the body
// read (as urllib's opener does).
[[nodiscard]] std::unique_ptr<Response> urlopen(const Request& request, const Options& options);

// The account server's host names (lower case).
extern const std::vector<std::string> OFFICIAL_HOSTS;
// ISRG Root X1 followed by ISRG Root X2, PEM.
extern const std::string ISRG_ROOTS_PEM;

// The URL's host in lower case when it is an official host; empty otherwise
// (also for a URL that cannot be split).
[[nodiscard]] std::optional<std::string> official_host(std::string_view url);

// The trust anchors for the official hosts, parsed once per process.
struct PinnedContext;
[[nodiscard]] std::shared_ptr<const PinnedContext> pinned_context();

// Opens the request; official hosts only over https and only with the pinned
// roots, every other host with the default trust store. Statuses of 400 or
// more throw HttpStatusError; a plain-http official URL throws OpenerError
// before anything is sent.
[[nodiscard]] std::unique_ptr<Response> urlopen_verified(const Request& request, double timeout);
[[nodiscard]] std::unique_ptr<Response> urlopen_verified(std::string_view url, double timeout);

namespace detail {
// The error a libcurl failure becomes, from its code, the socket's errno and
// libcurl's message.
[[nodiscard]] TransportError transport_error(int curl_code, long os_errno, std::string_view message);
// Tests: "host:port:address" entries that replace name resolution, and the
// roots the pinned context trusts (empty: the ISRG roots). Both reset the
// cached context.
void set_resolve_overrides(std::vector<std::string> entries);
void set_pinned_roots_pem(std::string pem);
// Number of times the pinned context was built (tests).
[[nodiscard]] int pinned_context_builds();
}  // namespace detail

}  // namespace vornel::secure_http
