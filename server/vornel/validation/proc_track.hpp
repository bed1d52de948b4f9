// Child processes of the render chain (LibreOffice, PowerShell, previewers):
// every child starts in a process group of its own, its id is reported to
// the job system's hook so a cancelled job can end it, and a time-out ends
// the whole group, never processes picked by program name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornel::validation::proc_track {

// A child that ran past its time-out; its process group was killed first.
class ProcessTimeoutError : public std::runtime_error {
 public:
  ProcessTimeoutError(std::vector<std::string> cmd, double timeout);
  std::vector<std::string> cmd;
  double timeout;
};

// A child run with `check` that exited with another status than 0.
class ProcessExitError : public std::runtime_error {
 public:
  ProcessExitError(int returncode, std::vector<std::string> cmd, std::optional<std::string> out,
                   std::optional<std::string> err);
  int returncode;
  std::vector<std::string> cmd;
  std::optional<std::string> out;
  std::optional<std::string> err;
};

// The job that owns the work was cancelled. Guarded stages never swallow it:
// they rethrow it so the whole run stops.
class JobCancelledError : public std::runtime_error {
 public:
  JobCancelledError() : std::runtime_error("job cancelled") {}
};

// A component the render path needs (a library, a program of the engine)
// could not be loaded: an environment matter, not a problem of the document.
class MissingComponentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hook every started child's id is reported to; empty removes it. The
// hook must be safe to call from several threads at once.
using ProcessHook = std::function<void(long pid)>;
void set_process_hook(ProcessHook fn);

// Reports `pid` to the hook; nothing for an absent or 0 id. Never throws: a
// failing hook is ignored.
void track(std::optional<long> pid);

// Ends the process group led by `pid` (every child is started as the leader
// of its own group): SIGTERM, then SIGKILL after a short grace. Never throws.
void kill_tree(long pid);

// How a child is started.
struct SpawnOptions {
  bool pipe_stdout = false;  // otherwise inherited
  bool pipe_stderr = false;
  // Variables set on top of the engine's environment, "NAME=value".
  std::vector<std::string> extra_env;
  std::optional<std::filesystem::path> cwd;
};

// A started child. The destructor closes the pipes; it never kills or
// waits (callers do, through communicate or kill_tree).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] long pid() const { return pid_; }
  // Reads both pipes to their end and waits for the exit, at most until
  // `deadline` (none: no limit). True when the child ended in time; its
  // status and output are then stored.
  bool communicate(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Exit status: the code, or 128 + signal number for a child ended by a
  // signal; empty until the child was reaped.
  [[nodiscard]] std::optional<int> returncode() const { return returncode_; }
  [[nodiscard]] const std::string& out() const { return out_; }
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  friend Child popen(const std::vector<std::string>& cmd, const SpawnOptions& options);
  void close_pipes();
  long pid_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> returncode_;
  std::string out_;
  std::string err_;
};

// Starts `cmd` (program, then its arguments, each one argv element; the
// program is looked up on PATH when it has no slash) as the leader of a new
// session and process group, and reports its id to the hook. Throws
// std::system_error when it cannot be started; nothing is reported then.
[[nodiscard]] Child popen(const std::vector<std::string>& cmd, const SpawnOptions& options = {});

// Result of run: the command, the exit status and the captured outputs
// (absent when not captured).
struct CompletedProcess {
  std::vector<std::string> args;
  int returncode = 0;
  std::optional<std::string> out;
  std::optional<std::string> err;
};

struct RunOptions {
  std::optional<double> timeout;  // seconds; none waits without limit
  bool check = false;
  bool capture_output = true;
  std::vector<std::string> extra_env;
};

// Runs `cmd` to its end. On time-out the child's group is killed, at most
// 10 s more are spent reaping it, and ProcessTimeoutError is raised; with
// `check` a status other than 0 raises ProcessExitError.
[[nodiscard]] CompletedProcess run(const std::vector<std::string>& cmd, const RunOptions& options = {});

// The full path of an executable named `name` on PATH; empty when none.
[[nodiscard]] std::optional<std::filesystem::path> which(const std::string& name);

}  // namespace vornel::validation::proc_track
