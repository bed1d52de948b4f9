#include "host/db.hpp"

#include <sqlite3.h>

#include <functional>

#include "base/json.hpp"
#include "base/text.hpp"

namespace host::db {

namespace {

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

Connection::Connection(const std::string& path) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(msg);
  }
  sqlite3_busy_timeout(db_, 3000);
  exec("PRAGMA busy_timeout=3000");
  // Shell and engine share the file: readers must not block the writer.
  try {
    query("PRAGMA journal_mode=WAL");
  } catch (const DbError&) {
    // Another connection holds a lock; the mode is kept from an earlier open.
  }
}

Connection::~Connection() { sqlite3_close(db_); }

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.s, nullptr) != SQLITE_OK) {
    throw DbError(sqlite3_errmsg(db_));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    const Value& v = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) rc = sqlite3_bind_null(st.s, idx);
    else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st.s, idx, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st.s, idx, *d);
    else {
      const auto& t = std::get<std::string>(v);
      rc = sqlite3_bind_text(st.s, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
  }
  std::vector<Row> rows;
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw DbError(sqlite3_errmsg(db_));
    Row row;
    int n = sqlite3_column_count(st.s);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st.s, c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(st.s, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st.s, c)); break;
        case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
        default: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, c));
          row.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.s, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

int Connection::exec(std::string_view sql, const std::vector<Value>& params) {
  query(sql, params);
  return sqlite3_changes(db_);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::optional<std::string> text(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return std::nullopt;
}

nlohmann::ordered_json to_json(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  if (auto* d = std::get_if<double>(&v)) return *d;
  return nullptr;
}

std::string cut(std::string_view s, std::size_t limit) { return base::text::cp_prefix(s, limit); }

std::string fit_json(const nlohmann::ordered_json& value, std::size_t limit, std::string_view marker) {
  base::json::DumpOptions opt;
  opt.ensure_ascii = false;
  nlohmann::ordered_json v = value;
  for (int round = 0; round < 64; ++round) {
    std::string text = base::json::dumps(v, opt);
    std::size_t len = base::text::cp_len(text);
    if (len <= limit) return text;
    // Cut the longest text inside the value by what is over, at least by half.
    nlohmann::ordered_json* longest = nullptr;
    std::size_t longest_len = 0;
    std::function<void(nlohmann::ordered_json&)> walk = [&](nlohmann::ordered_json& node) {
      if (node.is_string()) {
        std::size_t n = base::text::cp_len(node.get_ref<const std::string&>());
        if (n > longest_len) {
          longest_len = n;
          longest = &node;
        }
      } else if (node.is_structured()) {
        for (auto& child : node) walk(child);
      }
    };
    walk(v);
    std::size_t marker_len = base::text::cp_len(marker);
    if (!longest || longest_len <= marker_len) break;
    std::size_t over = len - limit;
    std::size_t keep = longest_len > over + marker_len ? longest_len - over - marker_len : 0;
    keep = std::min(keep, longest_len / 2);
    *longest = cut(longest->get_ref<const std::string&>(), keep) + std::string(marker);
  }
  return R"({"truncated": true})";
}

}  // namespace host::db
