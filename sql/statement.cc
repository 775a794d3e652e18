/*
 * Binds, steps and reads SQLite statements and measures how long they run. A Statement reaches
 * SQLite through a counted StatementRef, which may carry null handles but must not itself be null.
 * Step and Run share StepInternal, which stores the result that Succeeded and the column readers
 * consult later and hands failures to the Database. Reset ends an execution by reporting its
 * metrics and rewinding the handle; destruction and Assign do the same and also clear the
 * bindings.
 */
#include "sql/statement.h"

#include <sqlite3.h>

#include <limits>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"
#include "sql/blocking_scope.h"
#include "sql/database.h"

namespace sql {
namespace {

// Non-null pointers for zero-length values, so they read back as empty
// text and blobs rather than NULL.
constexpr char kEmptyText[] = "";
constexpr uint8_t kEmptyBlob[1] = {0};

bool InMemoryOrNone(const Database* db) { return !db || db->in_memory(); }

// ROW and DONE are nonzero, so success is more than a comparison with SQLITE_OK.
bool IsSuccessCode(int code) {
  return code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE;
}

}  // namespace

StatementRef::StatementRef(Database* database, sqlite3_stmt* statement)
    : database_(database), statement_(statement) {}

StatementRef::~StatementRef() {
  // Must come before Close, which nulls database_. After an earlier Close there is no connection
  // left to notify.
  if (database_) database_->ForgetStatement(this);
  Close(false);
}

void StatementRef::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void StatementRef::ReleaseReference() const {
  // acq_rel lets the thread that deletes see the writes of threads that dropped their references
  // earlier.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete this;
}

void StatementRef::Close(bool forced) {
  (void)forced;
  if (statement_) {
    ScopedFileBlockingCall scope(InMemoryOrNone(database_));
    sqlite3_stmt* statement = std::exchange(statement_, nullptr);
    sqlite3_finalize(statement);
    // The buffers go after the finalize, since the statement may point into them until then.
    kept_alive_.clear();
  }
  database_ = nullptr;
}

int StatementRef::Reset(bool clear_bindings) {
  if (!statement_) return SQLITE_MISUSE;
  if (clear_bindings) {
    sqlite3_clear_bindings(statement_);
    kept_alive_.clear();
  }
  return sqlite3_reset(statement_);
}

std::span<const uint8_t> StatementRef::KeepAlive(
    int index, base::RefCountedMemoryRef<> buffer) {
  // The slot must be empty, so callers run DropKeptAlive before they bind a new buffer.
  CHECK(kept_alive_.find(index) == kept_alive_.end());
  std::span<const uint8_t> bytes = buffer->AsSpan();
  kept_alive_.emplace(index, std::move(buffer));
  return bytes;
}

void StatementRef::DropKeptAlive(int index) { kept_alive_.erase(index); }

Statement::Statement()
    : ref_(base::MakeTaskRunnerRef<StatementRef>(nullptr, nullptr)) {}

Statement::Statement(base::TaskRunnerRef<StatementRef> ref)
    : ref_(std::move(ref)) {
  CHECK(ref_);
}

Statement::~Statement() { Reset(true); }

void Statement::Assign(base::TaskRunnerRef<StatementRef> ref) {
  CHECK(ref);
  // Runs while ref_ still names the old statement, so that one gets its metrics reported and its
  // bindings cleared.
  Reset(true);
  ref_ = std::move(ref);
}

void Statement::Clear() {
  Assign(base::MakeTaskRunnerRef<StatementRef>(nullptr, nullptr));
}

void Statement::BindBool(int index, bool value) {
  BindInt64(index, value ? 1 : 0);
}

void Statement::BindInt(int index, int32_t value) {
  BindInt64(index, static_cast<int64_t>(value));
}

void Statement::BindInt64(int index, int64_t value) {
  if (!is_valid()) return;
  ref_->DropKeptAlive(index);
  // SQLite numbers parameters from 1, so index 0 becomes 1.
  sqlite3_bind_int64(ref_->stmt(), index + 1, value);
}

void Statement::BindNull(int index) {
  if (!is_valid()) return;
  ref_->DropKeptAlive(index);
  sqlite3_bind_null(ref_->stmt(), index + 1);
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so `value` need not outlive it. An
// empty view may have a null data pointer, which would bind NULL.
void Statement::BindString(int index, std::string_view value) {
  if (!is_valid()) return;
  ref_->DropKeptAlive(index);
  const char* data = value.empty() ? kEmptyText : value.data();
  sqlite3_bind_text64(ref_->stmt(), index + 1, data, value.size(),
                      SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SQLITE_STATIC makes SQLite read the bytes in place, so ref_ holds the buffer until the parameter
// is rebound, the bindings are cleared or the statement is closed.
void Statement::BindBlob(int index, base::RefCountedMemoryRef<> buffer) {
  if (!is_valid()) return;
  ref_->DropKeptAlive(index);
  std::span<const uint8_t> bytes = ref_->KeepAlive(index, std::move(buffer));
  const void* data = bytes.empty() ? kEmptyBlob : bytes.data();
  sqlite3_bind_blob64(ref_->stmt(), index + 1, data, bytes.size(),
                      SQLITE_STATIC);
}

void Statement::BindBlob(int index, std::vector<uint8_t> bytes) {
  BindBlob(index, base::RefCountedMemoryRef<>(
                      new base::RefCountedBytes(std::move(bytes))));
}

int Statement::StepInternal() {
  if (!is_valid()) return SQLITE_ERROR;
  Database* db = ref_->database();
  base::MonotonicTime start = base::MonotonicNow();
  // An empty value marks the first step since Reset, which opens the trace slice that
  // ReportExecutionMetrics ends. Reading two rows to the end gives three StepTime samples but one
  // slice.
  if (!time_spent_stepping_) {
    time_spent_stepping_ = base::TimeDelta();
    TRACE_EVENT_BEGIN("sql", "Database::Statement", db->trace_track(),
                      "statement", std::string(GetSQLStatement()));
  }
  int result;
  {
    ScopedFileBlockingCall scope(InMemoryOrNone(db));
    result = sqlite3_step(ref_->stmt());
  }
  base::TimeDelta elapsed = base::MonotonicNow() - start;
  base::RecordHistogramCustomMicrosecondsTimes(
      std::string("Sql.Statement.StepTime.") + std::string(db->tag()),
      elapsed, base::TimeDelta::FromMicroseconds(1), base::TimeDelta::FromSeconds(60),
      100);
  *time_spent_stepping_ += elapsed;
  // Stored before the report, so an error handler given `this` finds the code of the failed step.
  last_result_ = result;
  stepped_ = true;
  if (!IsSuccessCode(result)) db->OnSqliteError(result, this);
  return result;
}

bool Statement::Step() { return StepInternal() == SQLITE_ROW; }

bool Statement::Run() { return StepInternal() == SQLITE_DONE; }

bool Statement::Succeeded() const {
  // stepped_ is needed because last_result_ starts at 0, which equals SQLITE_OK, and keeps its old
  // value through Reset.
  return is_valid() && stepped_ && IsSuccessCode(last_result_);
}

// Only for a valid statement, which always has its connection.
void Statement::ReportExecutionMetrics() {
  Database* db = ref_->database();
  // The final 1 zeroes SQLite's counter, so the next execution of a shared handle counts from
  // zero.
  int vm_steps =
      sqlite3_stmt_status(ref_->stmt(), SQLITE_STMTSTATUS_VM_STEP, 1);
  if (vm_steps > 0 && !db->tag().empty()) {
    base::RecordHistogramCustomCounts(
        "Sql.Statement." + std::string(db->tag()) + ".VMSteps", vm_steps, 1,
        10000, 50);
  }
  if (time_spent_stepping_) {
    TRACE_EVENT_END("sql", db->trace_track(), "statement",
                    std::string(GetSQLStatement()));
    base::RecordHistogramCustomMicrosecondsTimes(
        "Sql.Statement.ExecutionTime." + std::string(db->tag()),
        *time_spent_stepping_, base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromSeconds(60), 100);
  }
}

void Statement::Reset(bool clear_bindings) {
  Database* db = ref_->database();
  {
    ScopedFileBlockingCall scope(InMemoryOrNone(db));
    if (is_valid()) {
      ReportExecutionMetrics();
      // The code is that of the last step, which reported it when it ran.
      (void)ref_->Reset(clear_bindings);
    }
  }
  if (db) db->ReleaseCacheMemoryIfNeeded(false);
  stepped_ = false;
  time_spent_stepping_.reset();
}

// SQLite leaves reads without a row or out of range undefined, so they stop here. With two
// columns, 0 and 1 pass and 2 fails.
void Statement::CheckColumn(int column) const {
  CHECK(is_valid());
  CHECK(stepped_);
  CHECK_EQ(last_result_, SQLITE_ROW);
  CHECK_GE(column, 0);
  CHECK_LT(column, sqlite3_column_count(ref_->stmt()));
}

bool Statement::ColumnBool(int column) const {
  return ColumnInt64(column) != 0;
}

int32_t Statement::ColumnInt(int column) const {
  return static_cast<int32_t>(ColumnInt64(column));
}

int64_t Statement::ColumnInt64(int column) const {
  CheckColumn(column);
  return sqlite3_column_int64(ref_->stmt(), column);
}

bool Statement::ColumnIsNull(int column) const {
  CheckColumn(column);
  return sqlite3_column_type(ref_->stmt(), column) == SQLITE_NULL;
}

std::string_view Statement::ColumnStringView(int column) const {
  CheckColumn(column);
  // Text comes before length: this call may convert the value, and sqlite3_column_bytes then
  // measures the converted form. The view points into SQLite's memory and ends with the next step
  // or reset.
  const unsigned char* text = sqlite3_column_text(ref_->stmt(), column);
  int length = sqlite3_column_bytes(ref_->stmt(), column);
  CHECK_GE(length, 0);
  CHECK(text != nullptr || length == 0);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(length)};
}

std::string Statement::ColumnString(int column) const {
  return std::string(ColumnStringView(column));
}

std::span<const uint8_t> Statement::ColumnBlob(int column) const {
  CheckColumn(column);
  const void* data = sqlite3_column_blob(ref_->stmt(), column);
  int length = sqlite3_column_bytes(ref_->stmt(), column);
  CHECK_GE(length, 0);
  // SQLite returns null for a zero-length blob as well as for NULL; ColumnIsNull tells them apart.
  if (!data) return {};
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(length)};
}

int Statement::ColumnCount() const {
  return is_valid() ? sqlite3_column_count(ref_->stmt()) : 0;
}

std::string_view Statement::GetSQLStatement() const {
  if (!is_valid()) return {};
  const char* text = sqlite3_sql(ref_->stmt());
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace sql
