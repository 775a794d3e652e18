// Classification and histogram buckets of SQLite result codes.

#ifndef SQL_SQLITE_RESULT_CODE_H_
#define SQL_SQLITE_RESULT_CODE_H_

#include <string_view>

namespace sql {

// True for errors after which the database should be razed (corruption,
// a file that is not a database, permissions, ...). Uses the primary code.
bool IsErrorCatastrophic(int sqlite_code);

// The histogram bucket of a primary or extended result code (0..64), or
// kSqliteResultOverflowBucket for a code this build does not know, so a
// newer SQLite cannot stop the process.
inline constexpr int kSqliteResultBucketCount = 65;
inline constexpr int kSqliteResultOverflowBucket = kSqliteResultBucketCount;
int SqliteResultBucket(int sqlite_code);

// Records the code's bucket into `histogram_name` (exact linear, 65).
void RecordSqliteResult(std::string_view histogram_name, int sqlite_code);

}  // namespace sql

#endif  // SQL_SQLITE_RESULT_CODE_H_
