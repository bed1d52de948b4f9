// The engine's connection to the shared database lunedo.db: one connection
// per operation, a 3 s busy wait, every statement prepared with bound
// parameters. Shared by the task table and the audit ledger.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace host::db {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bound parameter or a column value.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

class Connection {
 public:
  // Opens the file with a 3000 ms busy timeout. Throws DbError.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a statement with bound parameters; returns its rows. Throws DbError.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a statement with bound parameters; returns the number of changed rows.
  int exec(std::string_view sql, const std::vector<Value>& params = {});
  [[nodiscard]] std::int64_t last_insert_rowid() const;

 private:
  sqlite3* db_ = nullptr;
};

// Text of a column value; empty optional for NULL.
[[nodiscard]] std::optional<std::string> text(const Value& v);
// JSON form of a column value (null, integer, float or text).
[[nodiscard]] nlohmann::ordered_json to_json(const Value& v);

// The first `limit` code points of `s`.
[[nodiscard]] std::string cut(std::string_view s, std::size_t limit);

// `value` serialised as compact JSON (", " and ": ", non-ASCII as is),
// shortened to at most `limit` code points by cutting the longest texts
// inside it (each cut text ends with `marker`), so the result always parses.
// A value that cannot be brought under the limit that way becomes
// {"truncated": true}.
[[nodiscard]] std::string fit_json(const nlohmann::ordered_json& value, std::size_t limit, std::string_view marker);

}  // namespace host::db
