#include "host/tasks.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "base/json.hpp"
#include "host/audit.hpp"
#include "host/db.hpp"

namespace host::tasks {

namespace fs = std::filesystem;
using db::Connection;
using db::Value;

namespace {

const char* TASKS_DDL =
    "CREATE TABLE IF NOT EXISTS tasks ( task_id TEXT PRIMARY KEY, conv_id INTEGER, state TEXT NOT NULL, substate "
    "TEXT DEFAULT '', reason TEXT DEFAULT '', started_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT "
    "DEFAULT (datetime('now','localtime')), ended_at TEXT, heartbeat_at TEXT, result_json TEXT)";

const std::map<std::string, std::set<std::string>>& substates() {
  static const std::map<std::string, std::set<std::string>> m = {
      {STATE_WORKING, {}},
      {STATE_WAITING, {"answer", "review"}},
      {STATE_BLOCKED, {"missing_template", "auth", "file_locked", "need_upload"}},
      {STATE_FAILED, {"timeout", "engine_error", "interrupted", "cancelled"}},
      {STATE_DONE, {}},
      {STATE_CANCELLED, {}},
  };
  return m;
}

const std::map<std::string, std::set<std::string>>& legal() {
  static const std::map<std::string, std::set<std::string>> m = {
      {"", {STATE_WORKING}},
      {STATE_WORKING, {STATE_WAITING, STATE_BLOCKED, STATE_FAILED, STATE_DONE, STATE_CANCELLED}},
      {STATE_WAITING, {STATE_WORKING, STATE_FAILED, STATE_CANCELLED}},
      {STATE_BLOCKED, {STATE_WORKING, STATE_FAILED, STATE_CANCELLED}},
      {STATE_FAILED, {STATE_WORKING, STATE_DONE, STATE_CANCELLED}},
  };
  return m;
}

// An open connection with the table ready, or empty when the data directory is missing.
std::unique_ptr<Connection> open_db() {
  fs::path path = host::audit::tool_calls_db();
  std::error_code ec;
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(dir, ec)) return nullptr;
  auto c = std::make_unique<Connection>(path.string());
  c->exec(TASKS_DDL);
  try {
    c->exec("ALTER TABLE tasks ADD COLUMN result_json TEXT");
  } catch (const db::DbError&) {
    // The column is already there.
  }
  return c;
}

std::string local_time_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

Value opt_conv(std::optional<std::int64_t> v) {
  if (v) return *v;
  return std::monostate{};
}

}  // namespace

const std::vector<std::string>& STATES() {
  static const std::vector<std::string> s = {STATE_WORKING, STATE_WAITING, STATE_BLOCKED,
                                             STATE_FAILED,  STATE_DONE,    STATE_CANCELLED};
  return s;
}

const std::set<std::string>& TERMINAL() {
  static const std::set<std::string> s = {STATE_DONE, STATE_CANCELLED};
  return s;
}

bool legal_transition(const std::optional<std::string>& frm, const std::string& to) {
  const auto& states = STATES();
  if (std::find(states.begin(), states.end(), to) == states.end()) return false;
  auto it = legal().find(frm.value_or(""));
  if (frm && frm->empty()) return false;  // a stored empty state has no successor
  if (it == legal().end()) return false;
  return it->second.count(to) > 0;
}

TransitionResult transition(const std::string& task_id, const std::string& state, std::optional<std::int64_t> conv_id,
                            const std::string& substate, const std::string& reason) {
  TransitionResult r;
  r.to = state;
  if (task_id.empty()) {
    r.error = "task_id 为空";
    return r;
  }
  const auto& states = STATES();
  if (std::find(states.begin(), states.end(), state) == states.end()) {
    r.error = "未知状态: " + state;
    return r;
  }
  if (!substate.empty() && !substates().at(state).count(substate)) {
    r.error = "状态 " + state + " 不接受子状态 " + substate;
    return r;
  }
  std::optional<std::string> current;
  try {
    auto c = open_db();
    if (!c) {
      r.error = "数据库目录不存在";
      return r;
    }
    c->exec("BEGIN IMMEDIATE");
    try {
      auto rows = c->query("SELECT state, conv_id FROM tasks WHERE task_id=?", {task_id});
      Value row_conv = std::monostate{};
      if (!rows.empty()) {
        current = db::text(rows[0][0]).value_or("");
        row_conv = rows[0][1];
      }
      r.from = current;
      if (!legal_transition(current, state)) {
        std::string cur = current ? *current : "None";
        Value ev_conv = (conv_id && *conv_id != 0) ? Value{*conv_id} : row_conv;
        c->exec(host::audit::detail::TASK_EVENTS_DDL);
        c->exec("INSERT INTO task_events(conv_id, task_id, event_type, phase, detail_json, seq) VALUES(?,?,?,?,?,0)",
                {ev_conv, task_id, "error", "state " + cur + "→" + state, R"({"rejected":"illegal_transition"})"});
        c->exec("COMMIT");
        r.error = "非法迁移 " + cur + "→" + state;
        return r;
      }
      std::string short_reason = db::cut(reason, 300);
      if (rows.empty()) {
        c->exec("INSERT INTO tasks(task_id, conv_id, state, substate, reason) VALUES(?,?,?,?,?)",
                {task_id, opt_conv(conv_id), state, substate, short_reason});
      } else {
        std::string sql = "UPDATE tasks SET state=?, substate=?, reason=?, updated_at=datetime('now','localtime')";
        if (state == STATE_WORKING) sql += ", ended_at=NULL, heartbeat_at=datetime('now','localtime')";
        if (state == STATE_DONE || state == STATE_FAILED || state == STATE_CANCELLED)
          sql += ", ended_at=datetime('now','localtime')";
        if (state == STATE_WAITING || state == STATE_BLOCKED) sql += ", heartbeat_at=datetime('now','localtime')";
        sql += " WHERE task_id=?";
        c->exec(sql, {state, substate, short_reason, task_id});
      }
      c->exec("COMMIT");
    } catch (...) {
      try {
        c->exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    if (r.error.empty() || r.error.rfind("非法迁移", 0) == 0) r.error = std::string("写库失败: ") + e.what();
    return r;
  }
  r.ok = true;
  OJson detail;
  detail["substate"] = substate;
  detail["reason"] = db::cut(reason, 120);
  host::audit::record_task_event(conv_id, task_id, "stage", "state " + (current ? *current : "new") + "→" + state,
                                 detail, 0);
  return r;
}

std::optional<OJson> get(const std::string& task_id) {
  if (task_id.empty()) return std::nullopt;
  try {
    auto c = open_db();
    if (!c) return std::nullopt;
    auto rows = c->query(
        "SELECT task_id, conv_id, state, substate, reason, started_at, updated_at, ended_at, heartbeat_at, "
        "result_json FROM tasks WHERE task_id=?",
        {task_id});
    if (rows.empty()) return std::nullopt;
    static const char* names[] = {"task_id", "conv_id", "state", "substate", "reason",
                                  "started_at", "updated_at", "ended_at", "heartbeat_at"};
    OJson rec;
    for (int i = 0; i < 9; ++i) rec[names[i]] = db::to_json(rows[0][i]);
    auto t = db::text(rows[0][9]);
    std::optional<OJson> parsed;
    if (t && !t->empty()) parsed = base::json::try_parse(*t);
    rec["result"] = parsed ? *parsed : OJson(nullptr);
    return rec;
  } catch (...) {
    return std::nullopt;
  }
}

bool attach_result(const std::string& task_id, const OJson& payload) {
  if (task_id.empty()) return false;
  try {
    OJson p = (payload.is_null() || (payload.is_structured() && payload.empty())) ? OJson::object() : payload;
    std::string text = db::fit_json(p, 8000, "…");
    auto c = open_db();
    if (!c) return false;
    c->exec("UPDATE tasks SET result_json=?, updated_at=datetime('now','localtime') WHERE task_id=?", {text, task_id});
    return true;
  } catch (...) {
    return false;
  }
}

void heartbeat(const std::string& task_id) {
  if (task_id.empty()) return;
  try {
    auto c = open_db();
    if (!c) return;
    c->exec("UPDATE tasks SET heartbeat_at=datetime('now','localtime') WHERE task_id=? AND state IN (?,?,?)",
            {task_id, STATE_WORKING, STATE_WAITING, STATE_BLOCKED});
  } catch (...) {
  }
}

std::vector<OJson> open_tasks(std::optional<std::int64_t> conv_id) {
  std::vector<OJson> out;
  try {
    auto c = open_db();
    if (!c) return out;
    std::string sql =
        "SELECT task_id, conv_id, state, substate, reason, started_at FROM tasks WHERE state IN (?,?,?)";
    std::vector<Value> params = {STATE_WORKING, STATE_WAITING, STATE_BLOCKED};
    if (conv_id) {
      sql += " AND conv_id=?";
      params.emplace_back(*conv_id);
    }
    sql += " ORDER BY started_at DESC";
    auto rows = c->query(sql, params);
    c.reset();
    static const char* names[] = {"task_id", "conv_id", "state", "substate", "reason", "started_at"};
    for (const auto& r : rows) {
      OJson rec;
      for (int i = 0; i < 6; ++i) rec[names[i]] = db::to_json(r[i]);
      out.push_back(std::move(rec));
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

int sweep_stale(const std::string& reason, std::int64_t grace_seconds,
                const std::function<bool(const std::string&)>& keep) {
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> stale;
  try {
    std::string cutoff = local_time_text(std::time(nullptr) - std::max<std::int64_t>(0, grace_seconds));
    auto c = open_db();
    if (!c) return 0;
    auto rows = c->query(
        "SELECT task_id, conv_id FROM tasks WHERE state IN (?,?,?) AND "
        "datetime(COALESCE(heartbeat_at, started_at)) <= datetime(?)",
        {STATE_WORKING, STATE_WAITING, STATE_BLOCKED, cutoff});
    for (const auto& r : rows) {
      std::optional<std::int64_t> conv;
      if (auto* n = std::get_if<std::int64_t>(&r[1])) conv = *n;
      stale.emplace_back(db::text(r[0]).value_or(""), conv);
    }
  } catch (...) {
    return 0;
  }
  int moved = 0;
  for (const auto& [task_id, conv] : stale) {
    if (keep) {
      bool spare = true;
      try {
        spare = keep(task_id);
      } catch (...) {
        spare = true;
      }
      if (spare) continue;
    }
    if (transition(task_id, STATE_FAILED, conv, "interrupted", reason).ok) ++moved;
  }
  return moved;
}

}  // namespace host::tasks
