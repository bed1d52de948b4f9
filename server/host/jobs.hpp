// The registry of background jobs of assistant tasks: job handles, the
// binding of a worker thread to its task so the child processes it starts
// are recorded against the task's jobs, cancel by process tree (never by
// image name), detached jobs whose result wakes the task, the per-document
// lock and the time-out watchdog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace host::jobs {

inline constexpr const char* RUNNING = "running";
inline constexpr const char* DONE = "done";
inline constexpr const char* FAILED = "failed";
inline constexpr const char* CANCELLED = "cancelled";

// One job; shared between the registry and its owner. Fields that change
// while the job runs are guarded by the registry's lock.
struct Job {
  std::string id;
  std::string task_id;
  std::string kind;
  double started_at = 0;
  std::string state = RUNNING;
  std::string error;
  std::atomic<bool> cancel_flag{false};
  std::set<int> pids;
  std::optional<std::thread::id> thread;  // the worker, attached by the owner
  bool detached = false;

  [[nodiscard]] double elapsed() const;
  [[nodiscard]] bool cancelled() const { return cancel_flag.load(); }
};
using JobPtr = std::shared_ptr<Job>;

void bind_task(const std::string& task_id);
// The calling thread's bound task, empty when it never bound one.
[[nodiscard]] std::optional<std::string> bound_task();
// Records a child process for the running jobs of the calling thread's task.
void track_pid(int pid);

// A new running job; registered (and the watchdog started) only with a task id.
JobPtr start(const std::string& task_id, const std::string& kind);
// Records the job's worker thread; takes no lock.
void attach_thread(const JobPtr& job, std::thread::id thread);
// The natural end of a job; nothing when it is no longer running.
void finish(const JobPtr& job, bool ok, const std::string& error = "");
[[nodiscard]] std::vector<JobPtr> active(const std::string& task_id);
[[nodiscard]] bool has_active(const std::string& task_id);
[[nodiscard]] int active_count();
int mark_detached(const std::string& task_id);

struct WakeResult {
  bool stored = false;
  bool woke = false;
};
WakeResult wake_with_result(const std::string& task_id, const nlohmann::ordered_json& payload, bool detached,
                            const std::string& reason = "结果已生成（客户端已断开），等你查看");

// Cancels every running job of the task: sets its cancel flag, ends it and
// kills its recorded process trees after the lock is released. The count.
int cancel_task(const std::string& task_id, const std::string& reason = "用户取消");

// Ends the process group led by `pid` and the process itself: SIGTERM, then
// SIGKILL after a short grace (the render chain's kill). Never fails.
void kill_tree(int pid);

// A scoped hold on one document's lock (re-entrant per thread). Throws
// std::runtime_error "文档正被另一个任务处理（等待 Ns 未获得锁）" after
// waiting max(1, timeout) seconds.
class DocumentLock {
 public:
  explicit DocumentLock(const std::string& path, double timeout = 600.0);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

 private:
  std::shared_ptr<std::recursive_timed_mutex> lock_;
};

// The key of a document path: absolute, normalised, links resolved where
// they exist, lower-cased.
[[nodiscard]] std::string doc_key(const std::string& path);

// VORNEL_JOB_TIMEOUT_S as positive whole seconds, else 1800.
[[nodiscard]] std::int64_t max_seconds();

// One watchdog cycle at wall-clock `now`: ends every running job older than
// `limit` seconds (state cancelled, time-out error, cancel flag set), kills
// its trees and moves its task to failed/timeout. The jobs it ended.
std::vector<JobPtr> watchdog_cycle(std::int64_t limit, double now);

// Empties the registry (tests only).
void reset_for_tests();

}  // namespace host::jobs
