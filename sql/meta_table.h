// Small integer settings kept in a "meta" table inside the database: the
// schema version, the oldest version able to read the file, and counters
// an owner persists next to its data.

#ifndef SQL_META_TABLE_H_
#define SQL_META_TABLE_H_

#include <cstdint>
#include <string_view>

namespace sql {

class Database;

class MetaTable {
 public:
  enum RazeResult { kCompatible = 0, kRazed = 1, kFailed = 2 };

  MetaTable() = default;
  MetaTable(const MetaTable&) = delete;
  MetaTable& operator=(const MetaTable&) = delete;
  ~MetaTable() = default;

  static bool DoesTableExist(Database* db);
  // Razes the database when its stored versions do not allow this code to
  // use it. A lowest_supported_version of 0 disables the lower bound.
  [[nodiscard]] static int RazeIfIncompatible(Database* db, int32_t lowest_supported_version,
                                int32_t current_version);

  // Creates the table with its versions when it does not exist yet.
  [[nodiscard]] bool Init(Database* db, int32_t version,
                          int32_t compatible_version);

  [[nodiscard]] bool SetValue(std::string_view key, int64_t value);
  // False (and `out` untouched) when the key has no row.
  [[nodiscard]] bool GetValue(std::string_view key, int64_t* out);

 private:
  Database* db_ = nullptr;
};

}  // namespace sql

#endif  // SQL_META_TABLE_H_
