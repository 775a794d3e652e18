// An in-memory copy of a key-value table that batches writes: updates wait
// for the flush delay so that changes close together reach the database as
// one write per key; deletions go out at once.

#ifndef NET_DEVICE_BOUND_SESSIONS_KEY_VALUE_PROTO_CACHE_H_
#define NET_DEVICE_BOUND_SESSIONS_KEY_VALUE_PROTO_CACHE_H_

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "components/sqlite_proto/key_value_table.h"
#include "components/sqlite_proto/proto_table_manager.h"

namespace net::device_bound_sessions {

template <typename Record>
class KeyValueProtoCache {
 public:
  using Table = sqlite_proto::KeyValueProtoTable<Record>;

  // `table` must outlive every database task the cache schedules (the
  // store destroys it in its last one).
  KeyValueProtoCache(base::TaskRunnerRef<sqlite_proto::ProtoTableManager> manager,
                     const Table* table, base::TimeDelta flush_delay,
                     base::MonotonicClockSource* clock = nullptr)
      : manager_(std::move(manager)),
        table_(table),
        flush_delay_(flush_delay),
        flush_timer_(clock ? clock
                           : base::DefaultClocks::Get<base::MonotonicClockSource>()) {}

  // On the database sequence, before any other use: reads every row.
  // Rows that do not parse are left out.
  void InitializeOnDbSequence(sql::Database* db) {
    std::map<std::string, Record> rows;
    // A read that fails part way leaves the rows read so far; the cache
    // starts from them as it would from a shorter store.
    (void)table_->GetAllData(&rows, db);
    cache_ = std::move(rows);
  }

  bool initialized() const { return cache_.has_value(); }

  bool TryGetData(const std::string& key, Record* out) const {
    CHECK(cache_);
    auto it = cache_->find(key);
    if (it == cache_->end()) return false;
    if (out) *out = it->second;
    return true;
  }

  void UpdateData(const std::string& key, Record record) {
    CHECK(cache_);
    (*cache_)[key] = std::move(record);
    deferred_[key] = Operation::kUpdate;
    if (flush_delay_.IsZero()) {
      FlushDataToDisk();
    } else if (!flush_timer_.IsRunning()) {
      flush_timer_.Start(FROM_HERE, flush_delay_,
                         base::BindSingleUse(&KeyValueProtoCache::FlushDataToDisk,
                                             this));
    }
  }

  void DeleteData(const std::vector<std::string>& keys) {
    CHECK(cache_);
    for (const std::string& key : keys) {
      if (cache_->erase(key)) deferred_[key] = Operation::kDelete;
    }
    if (!deferred_.empty()) FlushDataToDisk();
  }

  void FlushDataToDisk() {
    if (deferred_.empty()) return;
    std::vector<std::string> deleted;
    for (const auto& [key, operation] : deferred_) {
      if (operation == Operation::kDelete) {
        deleted.push_back(key);
        continue;
      }
      auto cached = cache_->find(key);
      if (cached == cache_->end()) continue;
      manager_->ScheduleDBTask(
          FROM_HERE, base::BindSingleUse(
                         [](const Table* table, std::string key, Record record,
                            sql::Database* db) {
                           // A failed write went to the database's error
                           // callback; the cache keeps serving the new record
                           // for this run.
                           (void)table->UpdateData(key, record, db);
                         },
                         table_, key, cached->second));
    }
    if (!deleted.empty()) {
      manager_->ScheduleDBTask(
          FROM_HERE, base::BindSingleUse(
                         [](const Table* table, std::vector<std::string> keys,
                            sql::Database* db) {
                           // As for updates: the cache no longer holds these
                           // keys.
                           (void)table->DeleteData(keys, db);
                         },
                         table_, std::move(deleted)));
    }
    deferred_.clear();
  }

  const std::map<std::string, Record>& GetAllCachedData() const {
    CHECK(cache_);
    return *cache_;
  }

 private:
  enum class Operation { kUpdate = 0, kDelete = 1 };

  base::TaskRunnerRef<sqlite_proto::ProtoTableManager> manager_;
  const Table* table_;
  std::optional<std::map<std::string, Record>> cache_;
  std::unordered_map<std::string, Operation> deferred_;
  base::TimeDelta flush_delay_;
  base::OneShotTimer flush_timer_;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_KEY_VALUE_PROTO_CACHE_H_
