// Prepared statements: StatementRef is the shared, reference-counted
// SQLite statement (held by the connection's cache and by Statements);
// Statement is the caller's handle for binding, stepping and reading.
//
// A statement of a closed or poisoned connection is inert: binds do
// nothing and steps fail without a report.

#ifndef SQL_STATEMENT_H_
#define SQL_STATEMENT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/memory/ref_counted_memory.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

struct sqlite3_stmt;

namespace sql {

class Database;

class StatementRef {
 public:
  // `database` and `statement` are both null for an invalid statement.
  StatementRef(Database* database, sqlite3_stmt* statement);
  StatementRef(const StatementRef&) = delete;
  StatementRef& operator=(const StatementRef&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  bool is_valid() const { return statement_ != nullptr; }
  Database* database() const { return database_; }
  sqlite3_stmt* stmt() const { return statement_; }

  // Finalises the statement and forgets the connection.
  void Close(bool forced);
  [[nodiscard]] int Reset(bool clear_bindings);
  // Keeps `buffer` alive while SQLite reads it from parameter `index`.
  std::span<const uint8_t> KeepAlive(
      int index, base::RefCountedMemoryRef<> buffer);
  void DropKeptAlive(int index);

 private:
  ~StatementRef();

  mutable std::atomic<int32_t> ref_count_{0};
  std::map<int, base::RefCountedMemoryRef<>> kept_alive_;
  Database* database_;
  sqlite3_stmt* statement_;
};

class Statement {
 public:
  Statement();
  explicit Statement(base::TaskRunnerRef<StatementRef> ref);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void Assign(base::TaskRunnerRef<StatementRef> ref);
  void Clear();
  bool is_valid() const { return ref_->is_valid(); }

  // Parameter indexes start at 0.
  void BindBool(int index, bool value);
  void BindInt(int index, int32_t value);
  void BindInt64(int index, int64_t value);
  void BindString(int index, std::string_view value);
  void BindBlob(int index, base::RefCountedMemoryRef<> buffer);
  void BindBlob(int index, std::vector<uint8_t> bytes);
  void BindNull(int index);

  // True on a row.
  [[nodiscard]] bool Step();
  // True when the statement ran to completion.
  [[nodiscard]] bool Run();
  bool Succeeded() const;
  int last_result() const { return last_result_; }
  void Reset(bool clear_bindings);

  // Column indexes start at 0. Only after a Step that returned a row.
  bool ColumnBool(int column) const;
  int32_t ColumnInt(int column) const;
  int64_t ColumnInt64(int column) const;
  bool ColumnIsNull(int column) const;
  std::string_view ColumnStringView(int column) const;
  std::string ColumnString(int column) const;
  std::span<const uint8_t> ColumnBlob(int column) const;
  int ColumnCount() const;

  // The SQL text of the prepared statement ("" when invalid).
  std::string_view GetSQLStatement() const;

 private:
  [[nodiscard]] int StepInternal();
  void CheckColumn(int column) const;
  void ReportExecutionMetrics();

  base::TaskRunnerRef<StatementRef> ref_;
  int last_result_ = 0;
  bool stepped_ = false;
  std::optional<base::TimeDelta> time_spent_stepping_;
};

}  // namespace sql

#endif  // SQL_STATEMENT_H_
