#include "parent_watchdog.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/py.hpp"

namespace parent_watchdog {

namespace {

std::optional<std::int64_t> parse_positive_decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = base::py::parse_int(*text);
  return v;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::string();
  return std::string(v);
}

int pidfd_open(int pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

// Blocks until the pidfd becomes readable, which happens when the process ends.
int wait_pidfd(int handle) {
  pollfd p{handle, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r > 0) return 0;
    if (r < 0 && errno == EINTR) continue;
    return 1;
  }
}

}  // namespace

std::optional<std::int64_t> process_start_time(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The command name (field 2) is in parentheses and may hold spaces or
  // parentheses itself, so count fields from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields 3 .. 22: the start time is the 20th after the name.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  return base::py::parse_int(field);
}

Platform default_platform() {
  Platform p;
  p.open_parent = pidfd_open;
  p.process_start_time = process_start_time;
  p.close_handle = [](int h) { ::close(h); };
  p.thread_factory = [](std::function<void()> entry) {
    std::thread t([entry = std::move(entry)] {
      pthread_setname_np(pthread_self(), "vornel-parent-w");  // 15 characters at most
      entry();
    });
    t.detach();
    return true;
  };
  return p;
}

WaitHooks default_wait_hooks() {
  WaitHooks h;
  h.wait = wait_pidfd;
  h.close_handle = [](int fd) { ::close(fd); };
  h.exit_process = [](int status) { std::_Exit(status); };
  return h;
}

bool start_parent_watchdog(std::optional<std::string> parent_pid, std::optional<std::string> expected_start,
                           Platform platform) {
  if (!parent_pid) parent_pid = env("VORNEL_PARENT_PID");
  if (!expected_start) expected_start = env("VORNEL_PARENT_CREATED");
  auto pid = parse_positive_decimal(parent_pid);
  auto start = parse_positive_decimal(expected_start);
  if (!pid || !start) return false;
  if (*pid <= 0 || *pid > INT32_MAX || *pid == ::getpid() || *start <= 0) return false;

  int handle = platform.open_parent(static_cast<int>(*pid));
  if (handle < 0) return false;
  auto actual = platform.process_start_time(static_cast<int>(*pid));
  if (!actual || *actual != *start) {
    platform.close_handle(handle);
    return false;
  }
  bool started = false;
  try {
    started = platform.thread_factory([handle] { wait_for_parent(handle); });
  } catch (...) {
    started = false;
  }
  if (!started) {
    platform.close_handle(handle);
    return false;
  }
  return true;
}

bool wait_for_parent(int handle, WaitHooks hooks) {
  auto defaults = default_wait_hooks();
  if (!hooks.wait) hooks.wait = defaults.wait;
  if (!hooks.close_handle) hooks.close_handle = defaults.close_handle;
  if (!hooks.exit_process) hooks.exit_process = defaults.exit_process;
  int result = 1;
  try {
    result = hooks.wait(handle);
  } catch (...) {
    hooks.close_handle(handle);
    return false;
  }
  hooks.close_handle(handle);
  if (result != 0) return false;
  hooks.exit_process(0);
  return true;
}

}  // namespace parent_watchdog
