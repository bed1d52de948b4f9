// The task table: the authoritative state of every assistant task as one row
// of `tasks` in lunedo.db, the state vocabulary with its legal transitions,
// heartbeats and the stale sweep. No operation throws to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace host::tasks {

using OJson = nlohmann::ordered_json;

inline constexpr const char* STATE_WORKING = "working";
inline constexpr const char* STATE_WAITING = "waiting_person";
inline constexpr const char* STATE_BLOCKED = "blocked";
inline constexpr const char* STATE_FAILED = "failed";
inline constexpr const char* STATE_DONE = "done";
inline constexpr const char* STATE_CANCELLED = "cancelled";

// The six states in order.
[[nodiscard]] const std::vector<std::string>& STATES();
// done and cancelled.
[[nodiscard]] const std::set<std::string>& TERMINAL();

// Whether `to` is a legal successor of `frm` (empty: a task without a row).
[[nodiscard]] bool legal_transition(const std::optional<std::string>& frm, const std::string& to);

struct TransitionResult {
  bool ok = false;
  std::optional<std::string> from;
  std::string to;
  std::string error;
};

// Writes one state transition; an illegal one changes no row and leaves an
// "error" task event. The read and the write share one write transaction,
// so the legality check holds against the state the write replaces.
TransitionResult transition(const std::string& task_id, const std::string& state,
                            std::optional<std::int64_t> conv_id = std::nullopt, const std::string& substate = "",
                            const std::string& reason = "");

// The task record, or empty when there is no row or the table cannot be read.
[[nodiscard]] std::optional<OJson> get(const std::string& task_id);

// Stores a compact product pointer on the task (at most 8000 characters of
// JSON, shortened inside its values so it always parses); false on failure.
bool attach_result(const std::string& task_id, const OJson& payload);

// Refreshes heartbeat_at of an open task.
void heartbeat(const std::string& task_id);

// Open tasks (working, waiting_person, blocked), newest first.
[[nodiscard]] std::vector<OJson> open_tasks(std::optional<std::int64_t> conv_id = std::nullopt);

// Moves every open task without a sign of life for grace_seconds to
// failed/interrupted unless `keep` answers true (or fails); the count moved.
int sweep_stale(const std::string& reason = "进程重启，任务已中断", std::int64_t grace_seconds = 90,
                const std::function<bool(const std::string&)>& keep = nullptr);

}  // namespace host::tasks
