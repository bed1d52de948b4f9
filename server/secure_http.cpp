#include "secure_http.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/text.hpp"

namespace vornel::secure_http {

struct PinnedContext {
  X509_STORE* store = nullptr;
  ~PinnedContext() {
    if (store) X509_STORE_free(store);
  }
};

namespace {

// Past this many unread bytes the transfer pauses until the reader catches up,
// so a fast server cannot fill memory behind a slow consumer.
constexpr std::size_t kPauseAt = 1u << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& resolve_overrides() {
  static std::vector<std::string> v;
  return v;
}
std::string& roots_override() {
  static std::string pem;
  return pem;
}
std::shared_ptr<const PinnedContext>& cached_context() {
  static std::shared_ptr<const PinnedContext> ctx;
  return ctx;
}
std::atomic<int> g_context_builds{0};

std::string lower_ascii(std::string_view s) { return base::text::ascii_lower(s); }

}  // namespace

HttpStatusError::HttpStatusError(int status, std::string reason, Headers headers, std::string body)
    : std::runtime_error("HTTP Error " + std::to_string(status) + ": " + reason),
      status_(status),
      reason_(std::move(reason)),
      headers_(std::move(headers)),
      body_(std::move(body)) {}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  const std::string want = lower_ascii(name);
  for (const auto& [k, v] : headers) {
    if (lower_ascii(k) == want) return v;
  }
  return std::nullopt;
}

struct Response::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::shared_ptr<const PinnedContext> pinned;
  std::string request_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::string pending;
  std::size_t pending_pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  bool head_done = false;
  int status = 0;
  std::string reason;
  Headers headers;

  ~Impl() { cleanup(); }

  void cleanup() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
    if (resolve_list) curl_slist_free_all(resolve_list);
    easy = nullptr;
    multi = nullptr;
    header_list = nullptr;
    resolve_list = nullptr;
  }

  std::size_t unread() const { return pending.size() - pending_pos; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line (after an interim 1xx answer) starts the head over.
      self->headers.clear();
      self->reason.clear();
      const auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        const auto rest = line.substr(sp + 1);
        self->status = std::atoi(std::string(rest.substr(0, 3)).c_str());
        if (rest.size() > 4) self->reason = std::string(rest.substr(4));
      }
      return size * n;
    }
    if (line.empty()) {
      if (self->status >= 200) self->head_done = true;
      return size * n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      self->headers.emplace_back(std::string(line.substr(0, colon)),
                                 base::text::strip(line.substr(colon + 1)));
    }
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->unread() > kPauseAt) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->pending_pos > 0 && self->pending_pos == self->pending.size()) {
      self->pending.clear();
      self->pending_pos = 0;
    }
    self->pending.append(data, size * n);
    return size * n;
  }

  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (!self->pinned || !self->pinned->store) return CURLE_SSL_CERTPROBLEM;
    // Replace whatever trust the library loaded with the pinned roots alone.
    X509_STORE_up_ref(self->pinned->store);
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), self->pinned->store);
    return CURLE_OK;
  }

  // One round of transfer work; waits up to a second for the socket.
  void drive() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    if (!done && running > 0) {
      int fds = 0;
      curl_multi_poll(multi, nullptr, 0, 1000, &fds);
    }
  }

  [[noreturn]] void raise_transport() {
    long os_errno = 0;
    if (easy) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    throw detail::transport_error(static_cast<int>(result), os_errno, message);
  }
};

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::~Response() = default;
int Response::status() const { return impl_->status; }
const std::string& Response::reason() const { return impl_->reason; }
const Headers& Response::headers() const { return impl_->headers; }

std::string Response::read(std::size_t max) {
  Impl& s = *impl_;
  if (!s.easy) return {};
  while (s.unread() == 0 && !s.done) {
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.easy, CURLPAUSE_CONT);
    }
    s.drive();
  }
  if (s.unread() > 0) {
    const std::size_t n = std::min(max == 0 ? s.unread() : max, s.unread());
    std::string out = s.pending.substr(s.pending_pos, n);
    s.pending_pos += n;
    return out;
  }
  if (s.result != CURLE_OK) s.raise_transport();
  return {};
}

std::string Response::read_all(std::size_t max_bytes) {
  std::string out;
  for (;;) {
    std::string piece = read(1u << 16);
    if (piece.empty()) return out;
    if (out.size() + piece.size() > max_bytes) {
      close();
      throw TransportError(TransportKind::protocol, "reply body larger than " + std::to_string(max_bytes) + " bytes");
    }
    out += piece;
  }
}

void Response::close() { impl_->cleanup(); }

namespace detail {

TransportError transport_error(int curl_code, long os_errno, std::string_view message) {
  const std::string msg(message);
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return {TransportKind::timeout, "timed out: " + msg};
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ETIMEDOUT) return {TransportKind::timeout, "connect timed out: " + msg};
      if (os_errno == ECONNRESET) return {TransportKind::reset, "connection reset: " + msg};
      return {TransportKind::refused, "connection refused: " + msg};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {TransportKind::resolve, "could not resolve host: " + msg};
    case CURLE_GOT_NOTHING:
      return {TransportKind::closed, "remote end closed connection without response: " + msg};
    case CURLE_PARTIAL_FILE:
      return {TransportKind::closed, "unexpected eof, stream closed before the reply ended: " + msg};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (os_errno == EPIPE) return {TransportKind::reset, "connection aborted: " + msg};
      return {TransportKind::reset, "connection reset: " + msg};
    case CURLE_SSL_CONNECT_ERROR:
      // OpenSSL reports a peer that hung up mid-handshake as an EOF.
      return {TransportKind::tls, "tls handshake failed (eof or protocol error): " + msg};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return {TransportKind::tls, "certificate verify failed: " + msg};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return {TransportKind::protocol, "bad server reply (BadStatusLine): " + msg};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return {TransportKind::other, "unsupported or malformed address: " + msg};
    case CURLE_ABORTED_BY_CALLBACK:
      return {TransportKind::aborted, "request aborted: " + msg};
    default:
      return {TransportKind::other, "connection error: " + msg};
  }
}

void set_resolve_overrides(std::vector<std::string> entries) {
  std::lock_guard lock(settings_mutex());
  resolve_overrides() = std::move(entries);
}

void set_pinned_roots_pem(std::string pem) {
  std::lock_guard lock(settings_mutex());
  roots_override() = std::move(pem);
  cached_context().reset();
}

int pinned_context_builds() { return g_context_builds.load(); }

}  // namespace detail

std::unique_ptr<Response> open(const Request& request, const Options& options) {
  global_init();
  auto impl = std::make_unique<Response::Impl>();
  Response::Impl& s = *impl;
  s.easy = curl_easy_init();
  s.multi = curl_multi_init();
  if (!s.easy || !s.multi) throw TransportError(TransportKind::other, "connection error: cannot create a transfer");

  CURL* e = s.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  const double timeout = options.timeout > 0 ? options.timeout : 60.0;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, std::ceil(timeout))));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

  const std::string method = base::text::ascii_upper(request.method);
  if (request.body) {
    s.request_body = *request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.request_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.request_body.size()));
  }
  if (method != "GET" && method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" && !request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  // libcurl would otherwise send "Expect: 100-continue" on larger bodies.
  s.header_list = curl_slist_append(s.header_list, "Expect:");
  for (const auto& [k, v] : request.headers) {
    s.header_list = curl_slist_append(s.header_list, (k + ": " + v).c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.header_list);
  {
    std::lock_guard lock(settings_mutex());
    for (const auto& entry : resolve_overrides()) s.resolve_list = curl_slist_append(s.resolve_list, entry.c_str());
  }
  if (s.resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, s.resolve_list);
  if (options.pinned) {
    s.pinned = pinned_context();
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Response::Impl::on_ssl_ctx);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &s);
  }

  curl_multi_add_handle(s.multi, e);
  while (!s.head_done && !s.done) s.drive();
  if (!s.head_done) {
    if (s.result == CURLE_OK) s.result = CURLE_GOT_NOTHING;
    s.raise_transport();
  }
  return std::make_unique<Response>(std::move(impl));
}

std::unique_ptr<Response> urlopen(const Request& request, const Options& options) {
  auto response = open(request, options);
  if (response->status() >= 400) {
    std::string body;
    try {
      body = response->read_all();
    } catch (const TransportError&) {
      // The status is the answer; a body cut short is still shown as read.
    }
    throw HttpStatusError(response->status(), response->reason(), response->headers(), std::move(body));
  }
  return response;
}

const std::vector<std::string> OFFICIAL_HOSTS = {"vornel.cn", "www.vornel.cn"};

std::optional<std::string> official_host(std::string_view url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  const std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      std::string h = lower_ascii(host);
      curl_free(host);
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      if (std::find(OFFICIAL_HOSTS.begin(), OFFICIAL_HOSTS.end(), h) != OFFICIAL_HOSTS.end()) out = h;
    }
  }
  curl_url_cleanup(u);
  return out;
}

std::shared_ptr<const PinnedContext> pinned_context() {
  std::string pem;
  {
    std::lock_guard lock(settings_mutex());
    if (cached_context()) return cached_context();
    pem = roots_override().empty() ? ISRG_ROOTS_PEM : roots_override();
  }
  auto ctx = std::make_shared<PinnedContext>();
  ctx->store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int loaded = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(ctx->store, cert) == 1) ++loaded;
    X509_free(cert);
  }
  BIO_free(bio);
  if (loaded == 0) throw TransportError(TransportKind::tls, "certificate verify failed: no pinned roots could be loaded");
  ++g_context_builds;
  std::lock_guard lock(settings_mutex());
  // Stored only once the roots loaded; two first requests may both build one.
  cached_context() = ctx;
  return ctx;
}

std::unique_ptr<Response> urlopen_verified(const Request& request, double timeout) {
  Options options;
  options.timeout = timeout;
  if (official_host(request.url)) {
    const auto colon = request.url.find(':');
    const std::string scheme = colon == std::string::npos ? "" : lower_ascii(request.url.substr(0, colon));
    if (scheme != "https") throw OpenerError("官方域名必须 https: " + request.url);
    options.pinned = true;
  }
  return urlopen(request, options);
}

std::unique_ptr<Response> urlopen_verified(std::string_view url, double timeout) {
  Request request;
  request.url = std::string(url);
  return urlopen_verified(request, timeout);
}

}  // namespace vornel::secure_http
