#include "host/audit.hpp"

#include <functional>

#include "base/json.hpp"
#include "base/py.hpp"
#include "host/artifacts.hpp"
#include "host/db.hpp"

namespace host::audit {

namespace fs = std::filesystem;
using db::Connection;
using db::Value;

namespace {

const char* TOOL_CALLS_DDL =
    "CREATE TABLE IF NOT EXISTS tool_calls (id INTEGER PRIMARY KEY AUTOINCREMENT, conv_id INTEGER, task_id TEXT, "
    "tool_name TEXT NOT NULL, args_json TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'running' "
    "CHECK(status IN ('running','ok','error')), result_summary TEXT, error TEXT, "
    "created_at TEXT DEFAULT (datetime('now','localtime')), updated_at TEXT)";
const char* PROMPT_SNAPSHOTS_DDL =
    "CREATE TABLE IF NOT EXISTS prompt_snapshots (id INTEGER PRIMARY KEY AUTOINCREMENT, conv_id INTEGER, "
    "task_id TEXT NOT NULL, seq INTEGER NOT NULL DEFAULT 0, prompt_json TEXT NOT NULL, "
    "created_at TEXT DEFAULT (datetime('now','localtime')))";
const char* DECISION_LOG_DDL =
    "CREATE TABLE IF NOT EXISTS decision_log (id INTEGER PRIMARY KEY AUTOINCREMENT, conv_id INTEGER, task_id TEXT, "
    "action TEXT NOT NULL, source TEXT DEFAULT '', risk TEXT DEFAULT '', plan_json TEXT DEFAULT '[]', "
    "created_at TEXT DEFAULT (datetime('now','localtime')))";
const char* TASK_EVENTS_DDL_TEXT =
    "CREATE TABLE IF NOT EXISTS task_events (id INTEGER PRIMARY KEY AUTOINCREMENT, conv_id INTEGER, "
    "task_id TEXT NOT NULL, event_type TEXT NOT NULL "
    "CHECK(event_type IN ('start','stage','action','heartbeat','done','error')), phase TEXT DEFAULT '', "
    "detail_json TEXT DEFAULT '{}', seq INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT DEFAULT (datetime('now','localtime')))";
const char* TASK_EVENTS_DDL = TASK_EVENTS_DDL_TEXT;
const char* LOCAL_STATE_DDL = "CREATE TABLE IF NOT EXISTS local_state (key TEXT PRIMARY KEY, value TEXT)";

bool data_dir_exists() {
  std::error_code ec;
  return fs::is_directory(tool_calls_db().parent_path().empty() ? fs::path(".") : tool_calls_db().parent_path(), ec);
}

// Opens the ledger with the table's DDL run first, or empty when the data
// directory is missing.
std::unique_ptr<Connection> open(const char* ddl) {
  if (!data_dir_exists()) return nullptr;
  auto c = std::make_unique<Connection>(tool_calls_db().string());
  c->exec(ddl);
  return c;
}

Value conv_value(std::optional<std::int64_t> conv_id) {
  if (conv_id) return *conv_id;
  return std::monostate{};
}

std::string dumps(const OJson& v) {
  base::json::DumpOptions o;
  o.ensure_ascii = false;
  return base::json::dumps(v, o);
}

// An integer conversation id from a number or a text of digits.
std::optional<std::int64_t> conv_int(const OJson& conv_id) {
  if (conv_id.is_number_integer()) return conv_id.get<std::int64_t>();
  if (conv_id.is_boolean()) return conv_id.get<bool>() ? 1 : 0;
  if (conv_id.is_number_float()) return static_cast<std::int64_t>(conv_id.get<double>());
  if (conv_id.is_string()) return base::py::parse_int(conv_id.get<std::string>());
  return std::nullopt;
}

void remember(const OJson& conv_id, const std::string& path, const std::string& key_kind, const OJson& value) {
  try {
    if (conv_id.is_null() || path.empty()) return;
    auto id = conv_int(conv_id);
    if (!id) return;
    fs::create_directories(host::artifacts::DATA_DIR().empty() ? fs::path(".") : host::artifacts::DATA_DIR());
    auto c = open(LOCAL_STATE_DDL);
    if (!c) return;
    c->exec("INSERT INTO local_state(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
            {"conv:" + std::to_string(*id) + ":" + key_kind, dumps(value)});
  } catch (...) {
  }
}

std::optional<OJson> recall(const OJson& conv_id, const std::string& key_kind) {
  try {
    if (conv_id.is_null()) return std::nullopt;
    auto id = conv_int(conv_id);
    if (!id) return std::nullopt;
    auto c = open(LOCAL_STATE_DDL);
    if (!c) return std::nullopt;
    auto rows = c->query("SELECT value FROM local_state WHERE key=?", {"conv:" + std::to_string(*id) + ":" + key_kind});
    if (rows.empty()) return std::nullopt;
    auto t = db::text(rows[0][0]);
    if (!t) return std::nullopt;
    auto v = base::json::try_parse(*t);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

namespace detail {
const char* const TASK_EVENTS_DDL = TASK_EVENTS_DDL_TEXT;
}  // namespace detail

fs::path tool_calls_db() { return host::artifacts::DATA_DIR() / "lunedo.db"; }

std::optional<std::int64_t> record_tool_call(std::optional<std::int64_t> conv_id, const std::string& task_id,
                                             const std::string& fn, const OJson& args, const std::string& phase,
                                             std::optional<std::int64_t> row_id,
                                             const std::optional<std::string>& result,
                                             const std::optional<std::string>& error) {
  try {
    auto c = open(TOOL_CALLS_DDL);
    if (!c) return std::nullopt;
    if (phase == "start") {
      std::string args_json = db::fit_json(args, ARGS_JSON_LIMIT, CUT_MARKER);
      Value task = task_id.empty() ? Value{std::monostate{}} : Value{task_id};
      c->exec("INSERT INTO tool_calls(conv_id, task_id, tool_name, args_json, status) VALUES(?,?,?,?, 'running')",
              {conv_value(conv_id), task, db::cut(fn, 120), args_json});
      return c->last_insert_rowid();
    }
    if (!row_id) return std::nullopt;
    auto opt_text = [](const std::optional<std::string>& s) -> Value {
      if (!s || s->empty()) return std::monostate{};
      return db::cut(*s, 1000);
    };
    c->exec("UPDATE tool_calls SET status=?, result_summary=?, error=?, updated_at=datetime('now','localtime') "
            "WHERE id=?",
            {phase, opt_text(result), opt_text(error), *row_id});
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<std::string> tool_result_summary(const OJson& r) {
  if (!r.is_object()) return std::nullopt;
  std::string out;
  for (const char* key : {"changed", "fixed_count", "remaining", "success", "need_spec", "need_models"}) {
    auto it = r.find(key);
    if (it == r.end() || it->is_null()) continue;
    if (!out.empty()) out += "; ";
    out += std::string(key) + "=" + base::py::str(*it);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void record_prompt_snapshot(std::optional<std::int64_t> conv_id, const std::string& task_id, std::int64_t seq,
                            const std::string& prompt_json) {
  try {
    auto c = open(PROMPT_SNAPSHOTS_DDL);
    if (!c) return;
    c->exec("INSERT INTO prompt_snapshots(conv_id, task_id, seq, prompt_json) VALUES(?,?,?,?)",
            {conv_value(conv_id), task_id, seq, prompt_json});
  } catch (...) {
  }
}

void record_decision_log(std::optional<std::int64_t> conv_id, const std::string& task_id, const OJson& plan_details) {
  try {
    if (!plan_details.is_array() || plan_details.empty()) return;
    for (const auto& entry : plan_details) {
      if (!entry.is_object()) return;  // the plan is stored whole or not at all
    }
    auto c = open(DECISION_LOG_DDL);
    if (!c) return;
    std::string plan_json = db::cut(dumps(plan_details), 100000);
    auto field = [](const OJson& e, const char* k) {
      auto it = e.find(k);
      if (it == e.end() || it->is_null()) return std::string();
      return it->is_string() ? it->get<std::string>() : base::py::str(*it);
    };
    c->exec("BEGIN IMMEDIATE");
    try {
      for (const auto& e : plan_details) {
        c->exec("INSERT INTO decision_log(conv_id, task_id, action, source, risk, plan_json) VALUES(?,?,?,?,?,?)",
                {conv_value(conv_id), task_id, field(e, "action"), field(e, "source"), field(e, "risk"), plan_json});
      }
      c->exec("COMMIT");
    } catch (...) {
      c->exec("ROLLBACK");
      throw;
    }
  } catch (...) {
  }
}

std::int64_t prune_prompt_snapshots(std::int64_t keep_tasks) {
  try {
    if (keep_tasks < 0) return 0;
    auto c = open(PROMPT_SNAPSHOTS_DDL);
    if (!c) return 0;
    return c->exec(
        "DELETE FROM prompt_snapshots WHERE task_id NOT IN (SELECT task_id FROM prompt_snapshots GROUP BY task_id "
        "ORDER BY MAX(created_at) DESC, MAX(id) DESC LIMIT ?)",
        {keep_tasks});
  } catch (...) {
    return 0;
  }
}

void record_task_event(std::optional<std::int64_t> conv_id, const std::string& task_id, const std::string& event_type,
                       const std::string& phase, const OJson& detail, std::int64_t seq) {
  try {
    if (task_id.empty()) return;
    auto c = open(TASK_EVENTS_DDL);
    if (!c) return;
    OJson d = (detail.is_null() || (detail.is_structured() && detail.empty())) ? OJson::object() : detail;
    c->exec("INSERT INTO task_events(conv_id, task_id, event_type, phase, detail_json, seq) VALUES(?,?,?,?,?,?)",
            {conv_value(conv_id), task_id, db::cut(event_type, 32), db::cut(phase, 120),
             db::fit_json(d, 20000, CUT_MARKER), seq});
  } catch (...) {
  }
}

OJson query_task_events(const std::string& task_id, std::int64_t limit) {
  OJson out = OJson::array();
  try {
    auto c = open(TASK_EVENTS_DDL);
    if (!c) return out;
    auto rows = c->query(
        "SELECT id, conv_id, task_id, event_type, phase, detail_json, seq, created_at FROM task_events "
        "WHERE task_id=? ORDER BY id ASC LIMIT ?",
        {task_id, limit});
    for (const auto& r : rows) {
      OJson e;
      e["id"] = db::to_json(r[0]);
      e["conv_id"] = db::to_json(r[1]);
      e["task_id"] = db::to_json(r[2]);
      e["event_type"] = db::to_json(r[3]);
      e["phase"] = db::to_json(r[4]);
      auto t = db::text(r[5]);
      auto parsed = base::json::try_parse(t && !t->empty() ? *t : "{}");
      e["detail"] = parsed ? *parsed : OJson::object();
      e["seq"] = db::to_json(r[6]);
      e["created_at"] = db::to_json(r[7]);
      out.push_back(std::move(e));
    }
  } catch (...) {
    return OJson::array();
  }
  return out;
}

void remember_template(const OJson& conv_id, const std::string& path, const std::optional<std::string>& name) {
  OJson v;
  v["path"] = path;
  v["name"] = name.value_or("");
  remember(conv_id, path, "template", v);
}

std::optional<OJson> recall_template(const OJson& conv_id) { return recall(conv_id, "template"); }

void remember_report(const OJson& conv_id, const std::string& path) {
  OJson v;
  v["path"] = path;
  remember(conv_id, path, "report", v);
}

std::optional<OJson> recall_report(const OJson& conv_id) { return recall(conv_id, "report"); }

}  // namespace host::audit
