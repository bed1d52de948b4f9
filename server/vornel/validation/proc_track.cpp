#include "vornel/validation/proc_track.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace vornel::validation::proc_track {

namespace {

std::mutex g_hook_mutex;
ProcessHook g_hook;

std::string join_cmd(const std::vector<std::string>& cmd) {
  std::string s;
  for (const auto& a : cmd) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Whether any process of the group led by `pgid` is still there.
bool group_alive(long pgid) { return ::kill(static_cast<pid_t>(-pgid), 0) == 0 || errno == EPERM; }

// Reaps `pid` without blocking; the exit status when it ended.
std::optional<int> try_reap(long pid) {
  int status = 0;
  pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r < 0) return -1;  // already reaped elsewhere or not our child
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessTimeoutError::ProcessTimeoutError(std::vector<std::string> c, double t)
    : std::runtime_error("Command '" + join_cmd(c) + "' timed out after " + std::to_string(static_cast<long long>(t)) +
                         " seconds"),
      cmd(std::move(c)),
      timeout(t) {}

ProcessExitError::ProcessExitError(int rc, std::vector<std::string> c, std::optional<std::string> o,
                                   std::optional<std::string> e)
    : std::runtime_error("Command '" + join_cmd(c) + "' returned non-zero exit status " + std::to_string(rc) + "."),
      returncode(rc),
      cmd(std::move(c)),
      out(std::move(o)),
      err(std::move(e)) {}

void set_process_hook(ProcessHook fn) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(fn);
}

void track(std::optional<long> pid) {
  if (!pid || *pid == 0) return;
  ProcessHook hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (!hook) return;
  try {
    hook(*pid);
  } catch (...) {
    // Starting work must never fail because of the job system's bookkeeping.
  }
}

void kill_tree(long pid) {
  if (pid <= 0) return;
  // Children lead their own group (setsid at start), so the group id is the
  // child's id and the kill reaches every descendant that did not leave it.
  if (::kill(static_cast<pid_t>(-pid), SIGTERM) != 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    return;
  }
  auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < grace_end) {
    // A leader that ended is a zombie until reaped and keeps the group alive
    // in kill(0)'s eyes only while members remain; give them the grace.
    if (!group_alive(pid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(static_cast<pid_t>(-pid), SIGKILL);
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      returncode_(o.returncode_),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {
  o.pid_ = 0;
  o.out_fd_ = o.err_fd_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_pipes();
    pid_ = o.pid_;
    out_fd_ = o.out_fd_;
    err_fd_ = o.err_fd_;
    returncode_ = o.returncode_;
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    o.pid_ = 0;
    o.out_fd_ = o.err_fd_ = -1;
  }
  return *this;
}

Child::~Child() { close_pipes(); }

void Child::close_pipes() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

bool Child::communicate(std::optional<std::chrono::steady_clock::time_point> deadline) {
  using clock = std::chrono::steady_clock;
  auto remaining_ms = [&]() -> int {
    if (!deadline) return 200;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 200));
  };
  char buf[65536];
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    int wait_ms = remaining_ms();
    if (deadline && wait_ms == 0 && clock::now() >= *deadline) return false;
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      close_pipes();
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      std::string& sink = (fds[i].fd == out_fd_) ? out_ : err_;
      if (got <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd_ ? out_fd_ : err_fd_) = -1;
      } else {
        sink.append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  while (!returncode_) {
    if (auto rc = try_reap(pid_)) {
      returncode_ = *rc;
      break;
    }
    if (deadline && clock::now() >= *deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Child popen(const std::vector<std::string>& cmd, const SpawnOptions& options) {
  if (cmd.empty()) throw std::invalid_argument("popen: empty command");
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  if (options.pipe_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    throw std::system_error(e, std::generic_category());
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (options.pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own makes the child the leader of a new process group,
  // so a time-out or a cancel can end it with everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto name = kv.substr(0, kv.find('='));
    bool overridden = false;
    for (const auto& extra : options.extra_env)
      if (std::string_view(extra).substr(0, extra.find('=')) == name) overridden = true;
    if (!overridden) env_strings.emplace_back(kv);
  }
  for (const auto& extra : options.extra_env) env_strings.push_back(extra);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = cmd;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (err_pipe[1] >= 0) ::close(err_pipe[1]);
  out_pipe[1] = err_pipe[1] = -1;
  if (rc != 0) {
    close_all();
    throw std::system_error(rc, std::generic_category(), "cannot start " + cmd[0]);
  }
  Child child;
  child.pid_ = pid;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  track(static_cast<long>(pid));
  return child;
}

CompletedProcess run(const std::vector<std::string>& cmd, const RunOptions& options) {
  SpawnOptions spawn;
  spawn.pipe_stdout = options.capture_output;
  spawn.pipe_stderr = options.capture_output;
  spawn.extra_env = options.extra_env;
  Child child = popen(cmd, spawn);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout)
    deadline = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(*options.timeout * 1000.0));
  if (!child.communicate(deadline)) {
    kill_tree(child.pid());
    try {
      child.communicate(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    } catch (...) {
    }
    throw ProcessTimeoutError(cmd, *options.timeout);
  }
  CompletedProcess done;
  done.args = cmd;
  done.returncode = child.returncode().value_or(-1);
  if (options.capture_output) {
    done.out = child.out();
    done.err = child.err();
  }
  if (options.check && done.returncode != 0) throw ProcessExitError(done.returncode, cmd, done.out, done.err);
  return done;
}

std::optional<std::filesystem::path> which(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vornel::validation::proc_track
