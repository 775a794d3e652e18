/*
 * Maps SQLite result codes to a yes-or-no severity and to a small histogram bucket. A table built
 * and sorted at compile time holds the known codes; SqliteResultBucket() searches it, and
 * RecordSqliteResult() logs and records what that search returns.
 */
#include "sql/sqlite_result_code.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/logging.h"
#include "base/metrics/histogram_functions.h"

namespace sql {
namespace {

struct CodeBucket {
  uint16_t code;
  uint8_t bucket;
};

// Codes and buckets; some extended codes are newer than the headers this
// builds against, so they are written as numbers throughout.
constexpr auto kBuckets = [] {
  std::array<CodeBucket, 113> table{};
  size_t n = 0;
  auto add = [&](uint16_t code, uint8_t bucket) { table[n++] = {code, bucket}; };
  for (uint16_t code : {0, 100, 101}) add(code, 0);
  for (uint16_t code : {2, 16, 24, 27, 28, 256, 270, 283, 284, 512, 513, 539,
                        795, 1025, 1281, 1288, 1294, 2826, 4362, 8970, 9226})
    add(code, 1);
  for (uint16_t code : {7, 9, 12, 21, 23, 25, 257, 262, 267, 279, 518, 531,
                        769, 773, 782, 1038, 1043, 1537, 1550, 1811, 2323,
                        2835, 3082, 6666, 6922, 7178, 8202})
    add(code, 2);
  uint8_t bucket = 3;
  // Position decides the bucket here: code 1 gets 3, code 3 gets 4, and 26 ends at 18. Inserting
  // or moving a code renumbers those after it, including the next list.
  for (uint16_t code :
       {1, 3, 4, 5, 8, 10, 11, 13, 14, 15, 17, 18, 19, 20, 22, 26})
    add(code, bucket++);
  // Continues at 19 and ends with 5386 at 63. One more code would get 64, which code 6 already
  // has.
  for (uint16_t code :
       {261,  264,  266,  275,  516,  517,  520,  522,  523,  526,  776,
        778,  779,  787,  1032, 1034, 1290, 1299, 1544, 1546, 1555, 1802,
        2058, 2067, 2314, 2570, 2579, 3091, 3338, 3594, 3850, 4106, 5642,
        5898, 6154, 6410, 7434, 7690, 7946, 8458, 8714, 4618, 4874, 5130,
        5386})
    add(code, bucket++);
  add(6, 64);
  // The lists are not in numeric order, but the binary search in SqliteResultBucket() needs them
  // to be.
  std::sort(table.begin(), table.end(),
            [](CodeBucket a, CodeBucket b) { return a.code < b.code; });
  return std::pair{table, n};
}();
static_assert(kBuckets.second == 113, "the table has 113 codes");

}  // namespace

bool IsErrorCatastrophic(int sqlite_code) {
  // The low byte of an extended code is its primary code: 267 & 0xff is 11, SQLITE_CORRUPT.
  switch (sqlite_code & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_MISMATCH:
    case SQLITE_NOLFS:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

int SqliteResultBucket(int sqlite_code) {
  const auto& table = kBuckets.first;
  if (sqlite_code >= 0 && sqlite_code <= 0xffff) {
    auto it = std::lower_bound(
        table.begin(), table.end(), sqlite_code,
        [](CodeBucket entry, int code) { return entry.code < code; });
    // The search stops at the first code not below the wanted one, so 29 lands on 100 and must be
    // rejected. Codes above 9226 reach the end.
    if (it != table.end() && it->code == sqlite_code) return it->bucket;
  }
  return kSqliteResultOverflowBucket;
}

void RecordSqliteResult(std::string_view histogram_name, int sqlite_code) {
  int bucket = SqliteResultBucket(sqlite_code);
  if (bucket == kSqliteResultOverflowBucket)
    LOG(WARNING) << "Unknown SQLite result code " << sqlite_code;
  base::RecordHistogramExactLinear(std::string(histogram_name), bucket,
                                   kSqliteResultBucketCount);
}

}  // namespace sql
