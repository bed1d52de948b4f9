// The engine's audit ledger in lunedo.db (tool calls, prompt snapshots, the
// decision log, the append-only task event stream) and the per-conversation
// memory of the template and report last used. No operation ever breaks the
// caller's flow: failures end in the empty result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace host::audit {

using OJson = nlohmann::ordered_json;

inline constexpr std::size_t ARGS_JSON_LIMIT = 100000;
inline constexpr const char* CUT_MARKER = "…(截断)";

// DATA_DIR/lunedo.db; touches nothing.
[[nodiscard]] std::filesystem::path tool_calls_db();

// phase "start": the new row's id; "ok"/"error": closes row_id, empty result.
// Empty on any failure or when the data directory is missing.
std::optional<std::int64_t> record_tool_call(std::optional<std::int64_t> conv_id, const std::string& task_id,
                                             const std::string& fn, const OJson& args, const std::string& phase,
                                             std::optional<std::int64_t> row_id = std::nullopt,
                                             const std::optional<std::string>& result = std::nullopt,
                                             const std::optional<std::string>& error = std::nullopt);

// "changed=2; success=True" from the summary keys of a tool result; empty
// when `r` is not an object or holds none of them.
[[nodiscard]] std::optional<std::string> tool_result_summary(const OJson& r);

void record_prompt_snapshot(std::optional<std::int64_t> conv_id, const std::string& task_id, std::int64_t seq,
                            const std::string& prompt_json);

// One decision_log row per plan entry, all or none.
void record_decision_log(std::optional<std::int64_t> conv_id, const std::string& task_id, const OJson& plan_details);

// Deletes the snapshots of all but the `keep_tasks` most recent tasks; the
// number of rows deleted (0 on failure).
std::int64_t prune_prompt_snapshots(std::int64_t keep_tasks = 10);

// Appends one task event; nothing for an empty task id or an unknown event type.
void record_task_event(std::optional<std::int64_t> conv_id, const std::string& task_id, const std::string& event_type,
                       const std::string& phase = "", const OJson& detail = nullptr, std::int64_t seq = 0);

// The task's events, oldest first, at most `limit` (negative: all).
[[nodiscard]] OJson query_task_events(const std::string& task_id, std::int64_t limit = 500);

// Conversation memory: conv_id is the shell's integer id, also given as a
// text of digits; anything else writes nothing and recalls nothing.
void remember_template(const OJson& conv_id, const std::string& path, const std::optional<std::string>& name = std::nullopt);
[[nodiscard]] std::optional<OJson> recall_template(const OJson& conv_id);
void remember_report(const OJson& conv_id, const std::string& path);
[[nodiscard]] std::optional<OJson> recall_report(const OJson& conv_id);

namespace detail {
// The create-if-missing statement of task_events, for the task table's own trace rows.
extern const char* const TASK_EVENTS_DDL;
}  // namespace detail

}  // namespace host::audit
