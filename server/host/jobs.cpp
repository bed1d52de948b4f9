#include "host/jobs.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "host/tasks.hpp"
#include "vornel/validation/proc_track.hpp"

namespace host::jobs {

namespace fs = std::filesystem;

namespace {

std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

// Running jobs with a task id, in registration order.
std::vector<JobPtr>& registry() {
  static std::vector<JobPtr> jobs;
  return jobs;
}

std::map<std::string, std::shared_ptr<std::recursive_timed_mutex>>& doc_locks() {
  static std::map<std::string, std::shared_ptr<std::recursive_timed_mutex>> m;
  return m;
}

thread_local std::optional<std::string> tls_task;

std::atomic<bool> watchdog_started{false};

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void remove_from_registry(const JobPtr& job) {
  auto& r = registry();
  r.erase(std::remove(r.begin(), r.end(), job), r.end());
}

void watchdog_loop() {
  std::int64_t limit = max_seconds();
  double last_sweep = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    try {
      watchdog_cycle(limit, wall_now());
      double now = wall_now();
      if (now - last_sweep > 60) {
        last_sweep = now;
        host::tasks::sweep_stale("进程重启，任务已中断", 90, [](const std::string& t) { return has_active(t); });
      }
    } catch (...) {
      // One bad cycle never ends the watchdog.
    }
  }
}

void ensure_watchdog() {
  bool expected = false;
  if (!watchdog_started.compare_exchange_strong(expected, true)) return;
  std::thread t([] {
    pthread_setname_np(pthread_self(), "vornel-job-wdog");
    watchdog_loop();
  });
  t.detach();
}

}  // namespace

double Job::elapsed() const { return wall_now() - started_at; }

void bind_task(const std::string& task_id) { tls_task = task_id; }

std::optional<std::string> bound_task() { return tls_task; }

void track_pid(int pid) {
  if (pid == 0) return;
  if (!tls_task || tls_task->empty()) return;
  std::lock_guard<std::recursive_mutex> g(lock());
  for (auto& j : registry()) {
    if (j->task_id == *tls_task && j->state == RUNNING) j->pids.insert(pid);
  }
}

JobPtr start(const std::string& task_id, const std::string& kind) {
  auto job = std::make_shared<Job>();
  job->id = base::files::random_hex(6);
  job->task_id = task_id;
  job->kind = kind;
  job->started_at = wall_now();
  if (!task_id.empty()) {
    {
      std::lock_guard<std::recursive_mutex> g(lock());
      registry().push_back(job);
    }
    ensure_watchdog();
  }
  return job;
}

void attach_thread(const JobPtr& job, std::thread::id thread) { job->thread = thread; }

void finish(const JobPtr& job, bool ok, const std::string& error) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (job->state != RUNNING) return;
  job->state = ok ? DONE : FAILED;
  job->error = base::text::cp_prefix(error, 300);
  remove_from_registry(job);
}

std::vector<JobPtr> active(const std::string& task_id) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::vector<JobPtr> out;
  for (auto& j : registry()) {
    if (j->task_id == task_id && j->state == RUNNING) out.push_back(j);
  }
  return out;
}

bool has_active(const std::string& task_id) { return !active(task_id).empty(); }

int active_count() {
  std::lock_guard<std::recursive_mutex> g(lock());
  int n = 0;
  for (auto& j : registry()) n += j->state == RUNNING;
  return n;
}

int mark_detached(const std::string& task_id) {
  std::lock_guard<std::recursive_mutex> g(lock());
  int n = 0;
  for (auto& j : registry()) {
    if (j->task_id == task_id && j->state == RUNNING) {
      j->detached = true;
      ++n;
    }
  }
  return n;
}

WakeResult wake_with_result(const std::string& task_id, const nlohmann::ordered_json& payload, bool detached,
                            const std::string& reason) {
  WakeResult r;
  r.stored = host::tasks::attach_result(task_id, payload);
  if (detached && !task_id.empty()) {
    r.woke = host::tasks::transition(task_id, host::tasks::STATE_WAITING, std::nullopt, "review", reason).ok;
  }
  return r;
}

int cancel_task(const std::string& task_id, const std::string& reason) {
  std::vector<int> kill_list;
  int count = 0;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    std::vector<JobPtr> hit;
    for (auto& j : registry()) {
      if (j->task_id == task_id && j->state == RUNNING) hit.push_back(j);
    }
    for (auto& j : hit) {
      j->cancel_flag = true;
      j->state = CANCELLED;
      j->error = base::text::cp_prefix(reason, 300);
      kill_list.insert(kill_list.end(), j->pids.begin(), j->pids.end());
      remove_from_registry(j);
      ++count;
    }
  }
  for (int pid : kill_list) kill_tree(pid);
  return count;
}

void kill_tree(int pid) {
  // Children are started as leaders of their own process group, so the
  // render chain's group kill ends the whole tree.
  vornel::validation::proc_track::kill_tree(pid);
}

std::string doc_key(const std::string& path) {
  try {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path)), ec);
    if (ec) return base::text::lower(path);
    return base::text::lower(p.lexically_normal().string());
  } catch (...) {
    return base::text::lower(path);
  }
}

DocumentLock::DocumentLock(const std::string& path, double timeout) {
  std::string key = doc_key(path);
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    auto& slot = doc_locks()[key];
    if (!slot) slot = std::make_shared<std::recursive_timed_mutex>();
    lock_ = slot;
  }
  double wait = std::max(1.0, timeout);
  if (!lock_->try_lock_for(std::chrono::duration<double>(wait))) {
    lock_.reset();
    throw std::runtime_error("文档正被另一个任务处理（等待 " + std::to_string(static_cast<long long>(timeout)) +
                             "s 未获得锁）");
  }
}

DocumentLock::~DocumentLock() {
  if (lock_) lock_->unlock();
}

std::int64_t max_seconds() {
  const char* v = std::getenv("VORNEL_JOB_TIMEOUT_S");
  if (!v) return 1800;
  std::string s = base::text::strip(v);
  if (s.empty() || s.size() > 12) return 1800;
  for (char c : s) {
    if (c < '0' || c > '9') return 1800;
  }
  std::int64_t n = std::stoll(s);
  return n > 0 ? n : 1800;
}

std::vector<JobPtr> watchdog_cycle(std::int64_t limit, double now) {
  std::vector<JobPtr> expired;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    auto snapshot = registry();
    for (auto& j : snapshot) {
      if (j->state != RUNNING) continue;
      double elapsed = now - j->started_at;
      if (elapsed <= static_cast<double>(limit)) continue;
      j->state = CANCELLED;
      j->error = "超时 " + std::to_string(static_cast<long long>(elapsed)) + "s（上限 " + std::to_string(limit) + "s）";
      // The owner polls the flag; a timed-out job must stop it waiting too.
      j->cancel_flag = true;
      remove_from_registry(j);
      expired.push_back(j);
    }
  }
  for (auto& j : expired) {
    std::set<int> pids;
    {
      std::lock_guard<std::recursive_mutex> g(lock());
      pids = j->pids;
    }
    for (int pid : pids) kill_tree(pid);
    if (!j->task_id.empty()) {
      (void)host::tasks::transition(j->task_id, host::tasks::STATE_FAILED, std::nullopt, "timeout", j->error);
    }
  }
  return expired;
}

void reset_for_tests() {
  std::lock_guard<std::recursive_mutex> g(lock());
  registry().clear();
}

}  // namespace host::jobs
