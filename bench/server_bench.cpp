// Requests per second of the engine program on GET /api/health with 64
// concurrent connections (one request per connection, as the engine serves
// them), measured against the real program on a free loopback port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

const char* TOKEN = "bench-local-token";

struct Engine {
  pid_t pid = -1;
  int port = 0;

  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  void start() {
    port = free_port();
    char tmpl[] = "/tmp/vornel-bench-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    pid = ::fork();
    if (pid == 0) {
      ::setenv("VORNEL_DATA_DIR", dir, 1);
      ::setenv("VORNEL_PORT", std::to_string(port).c_str(), 1);
      ::setenv("VORNEL_ALLOW_UNMANAGED", "1", 1);
      ::setenv("VORNEL_LOCAL_TOKEN", TOKEN, 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(VORNEL_SERVER_PROGRAM, VORNEL_SERVER_PROGRAM, nullptr);
      ::_exit(127);
    }
  }

  ~Engine() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Engine& engine() {
  static Engine e;
  static std::once_flag once;
  std::call_once(once, [] { e.start(); });
  return e;
}

// One GET /api/health on a fresh connection; true on a 200 reply.
bool health(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  std::string req = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nX-Local-Token: " + TOKEN + "\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[1024];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply.rfind("HTTP/1.1 200", 0) == 0;
}

void BM_HealthRequests(benchmark::State& state) {
  Engine& e = engine();
  if (state.thread_index() == 0) {
    for (int i = 0; i < 200 && !health(e.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::int64_t failures = 0;
  for (auto _ : state) {
    if (!health(e.port)) ++failures;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// 64 connections at once, 100 requests each: bounded in count and time.
BENCHMARK(BM_HealthRequests)->Threads(64)->Iterations(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
