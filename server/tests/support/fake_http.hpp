// A scripted HTTP server on 127.0.0.1 for client tests: each case installs
// its handlers, the server records what it was sent.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornel::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

template <typename ServerT = httplib::Server>
class FakeServerT {
 public:
  template <typename... Args>
  explicit FakeServerT(Args&&... args) : server_(std::forward<Args>(args)...) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeServerT() {
    server_.stop();
    thread_.join();
  }
  ServerT& server() { return server_; }
  // Handlers that record the request before answering, so a test sees it as
  // soon as the client has its reply.
  template <typename Handler>
  void Post(const std::string& pattern, Handler handler) {
    server_.Post(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
      record(req);
      handler(req, res);
    });
  }
  template <typename Handler>
  void Get(const std::string& pattern, Handler handler) {
    server_.Get(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
      record(req);
      handler(req, res);
    });
  }
  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.body, req.headers});
  }
  ServerT server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

using FakeServer = FakeServerT<>;

// Sends the pieces as separate chunks of one streamed reply; with
// cut_short the connection is dropped after the last piece.
inline void stream_pieces(httplib::Response& res, std::vector<std::string> pieces, bool cut_short = false,
                          const char* type = "text/event-stream") {
  res.set_chunked_content_provider(type, [pieces, cut_short](std::size_t, httplib::DataSink& sink) {
    for (const auto& p : pieces) sink.write(p.data(), p.size());
    if (cut_short) return false;
    sink.done();
    return true;
  });
}

}  // namespace vornel::testing
