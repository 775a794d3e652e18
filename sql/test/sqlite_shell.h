// Tests only: the sqlite3 shell as an independent reader and writer of the
// databases the code under test makes.

#ifndef SQL_TEST_SQLITE_SHELL_H_
#define SQL_TEST_SQLITE_SHELL_H_

#include <string>

#include "base/process/process.h"

namespace sql::test {

struct [[nodiscard]] ShellResult {
  int exit_code = -1;
  std::string output;  // Standard output and error.
};

// Runs `script` (SQL and dot-commands) in the shell against `db_path`.
[[nodiscard]] ShellResult RunSqliteShell(const std::string& db_path,
                           const std::string& script);

// A shell that holds an exclusive lock on `db_path` (BEGIN EXCLUSIVE) from
// Start until destruction, in another process.
class ExclusiveLockHolder {
 public:
  explicit ExclusiveLockHolder(const std::string& db_path);
  ExclusiveLockHolder(const ExclusiveLockHolder&) = delete;
  ExclusiveLockHolder& operator=(const ExclusiveLockHolder&) = delete;
  ~ExclusiveLockHolder();

  // True once the shell reported that it holds the lock.
  [[nodiscard]] bool Start();

 private:
  const std::string db_path_;
  base::Process process_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

}  // namespace sql::test

#endif  // SQL_TEST_SQLITE_SHELL_H_
