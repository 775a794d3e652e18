// One table of records by string key: rows (key text, serialized record
// blob). The owner chooses the record type and passes the functions that
// serialize and parse it, so any wire format can be stored.
//
// All operations run on the database sequence with the Database a
// TableManager task received.

#ifndef COMPONENTS_SQLITE_PROTO_KEY_VALUE_TABLE_H_
#define COMPONENTS_SQLITE_PROTO_KEY_VALUE_TABLE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/functional/callback.h"
#include "components/sqlite_proto/proto_table_manager.h"
#include "sql/database.h"
#include "sql/statement.h"

namespace sqlite_proto {

// What GetAllData found.
struct [[nodiscard]] LoadResult {
  bool succeeded = false;  // The query ran to its end.
  // Keys whose stored bytes did not parse; their rows are left alone.
  std::vector<std::string> unparsable_keys;
};

template <typename Record>
class KeyValueProtoTable {
 public:
  using Serialize =
      base::ReusableCallback<std::vector<uint8_t>(const Record&)>;
  using Parse = base::ReusableCallback<std::optional<Record>(
      std::span<const uint8_t>)>;

  KeyValueProtoTable(std::string table_name, Serialize serialize, Parse parse)
      : table_name_(std::move(table_name)),
        serialize_(std::move(serialize)),
        parse_(std::move(parse)) {
    CHECK(IsPlainTableName(table_name_));
  }

  [[nodiscard]] LoadResult GetAllData(std::map<std::string, Record>* out,
                        sql::Database* db) const {
    LoadResult result;
    sql::Statement statement(
        db->GetUniqueStatement("SELECT * FROM " + table_name_));
    while (statement.Step()) {
      std::string key = statement.ColumnString(0);
      std::optional<Record> record = parse_.Run(statement.ColumnBlob(1));
      if (!record) {
        result.unparsable_keys.push_back(std::move(key));
        continue;
      }
      (*out)[std::move(key)] = std::move(*record);
    }
    result.succeeded = statement.Succeeded();
    return result;
  }

  [[nodiscard]] bool UpdateData(const std::string& key, const Record& record,
                  sql::Database* db) const {
    sql::Statement statement(db->GetUniqueStatement(
        "REPLACE INTO " + table_name_ + " (key, proto) VALUES (?,?)"));
    statement.BindString(0, key);
    statement.BindBlob(1, serialize_.Run(record));
    return statement.Run();
  }

  [[nodiscard]] bool DeleteData(const std::vector<std::string>& keys,
                  sql::Database* db) const {
    sql::Statement statement(
        db->GetUniqueStatement("DELETE FROM " + table_name_ + " WHERE key=?"));
    bool all = true;
    for (const std::string& key : keys) {
      statement.BindString(0, key);
      all = statement.Run() && all;
      statement.Reset(true);
    }
    return all;
  }

  [[nodiscard]] bool DeleteAllData(sql::Database* db) const {
    sql::Statement statement(
        db->GetUniqueStatement("DELETE FROM " + table_name_));
    return statement.Run();
  }

 private:
  const std::string table_name_;
  const Serialize serialize_;
  const Parse parse_;
};

}  // namespace sqlite_proto

#endif  // COMPONENTS_SQLITE_PROTO_KEY_VALUE_TABLE_H_
