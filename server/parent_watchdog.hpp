// Binds the engine's life to the desktop shell's process: at start-up the
// process named by VORNEL_PARENT_PID is verified by its start time (clock
// ticks since boot, as in /proc/<pid>/stat, the unit the shell passes in
// VORNEL_PARENT_CREATED), then watched through a pidfd on a background
// thread; when it ends, the engine exits at once with status 0. Because the
// wait uses the very descriptor that was verified, a process that later
// takes the parent's id cannot stand in for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace parent_watchdog {

// The operating-system calls, replaceable so the logic can be exercised
// without real processes. A handle is a pidfd; -1 means none.
struct Platform {
  std::function<int(int pid)> open_parent;                                  // pidfd_open
  std::function<std::optional<std::int64_t>(int pid)> process_start_time;  // field 22 of /proc/<pid>/stat
  std::function<void(int handle)> close_handle;
  // Runs `entry` on a background thread named "vornel-parent-watchdog";
  // false (or an exception) when the thread cannot be started.
  std::function<bool(std::function<void()> entry)> thread_factory;
};

struct WaitHooks {
  std::function<int(int handle)> wait;  // 0 when the process ended; anything else is a failed wait
  std::function<void(int handle)> close_handle;
  std::function<void(int status)> exit_process;  // default: immediate exit without exit handlers
};

// The real platform calls.
[[nodiscard]] Platform default_platform();
[[nodiscard]] WaitHooks default_wait_hooks();

// Start time of a process in clock ticks since boot, or empty when it cannot be read.
[[nodiscard]] std::optional<std::int64_t> process_start_time(int pid);

// Verifies the parent and starts the watchdog thread; true when it runs.
// `parent_pid` and `expected_start` default to VORNEL_PARENT_PID and
// VORNEL_PARENT_CREATED. False for an id or start time that is missing,
// not a decimal integer, 0 or less, or an id equal to the engine's own; for
// a parent that cannot be opened; for a start time that differs (the handle
// is then closed); for a thread that cannot be started (handle closed).
[[nodiscard]] bool start_parent_watchdog(std::optional<std::string> parent_pid = std::nullopt,
                                         std::optional<std::string> expected_start = std::nullopt,
                                         Platform platform = default_platform());

// The watchdog thread's body: waits on the handle, closes it, and calls
// exit_process(0) when the parent ended. False when the wait failed (the
// engine then runs on unwatched); true only when a replacement exit returns.
bool wait_for_parent(int handle, WaitHooks hooks = default_wait_hooks());

}  // namespace parent_watchdog
