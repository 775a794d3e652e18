// One shard's index of its live entries: the res ids under each key hash
// and each entry's hints, so lookups can skip the database. Res ids that
// fit 32 bits live in compact tables; wider ones get tables of their own,
// made only when the first one arrives.

#ifndef NET_DISK_CACHE_SQL_SQL_IN_MEMORY_INDEX_H_
#define NET_DISK_CACHE_SQL_SQL_IN_MEMORY_INDEX_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "net/disk_cache/sql/sql_res_id.h"

namespace disk_cache {

class InMemoryIndex {
 public:
  InMemoryIndex();
  InMemoryIndex(InMemoryIndex&&) noexcept;
  InMemoryIndex& operator=(InMemoryIndex&&) noexcept;
  ~InMemoryIndex();

  // False, and no change, when `res_id` is already indexed.
  bool Insert(int32_t hash, ResId res_id);
  [[nodiscard]] bool Remove(int32_t hash, ResId res_id);
  bool Remove(ResId res_id);
  bool Contains(int32_t hash) const;
  // The res id when exactly one entry has `hash`.
  std::optional<ResId> GetResId(int32_t hash) const;
  void SetHints(ResId res_id, uint8_t hints);
  std::optional<uint8_t> GetHints(ResId res_id) const;
  // The res ids whose hints hold every bit of `mask`, ascending.
  std::vector<ResId> ResIdsWithHints(uint8_t mask) const;
  void Clear();
  size_t size() const;

  bool has_wide_tables_for_testing() const { return wide_ != nullptr; }

 private:
  template <typename Id>
  struct Tables {
    std::unordered_multimap<int32_t, Id> by_hash;
    std::unordered_map<Id, int32_t> hash_of;
    std::unordered_map<Id, uint8_t> hints;
  };
  static bool Fits32(ResId res_id) {
    return res_id >= 0 && res_id <= static_cast<ResId>(UINT32_MAX);
  }

  Tables<uint32_t> narrow_;
  std::unique_ptr<Tables<ResId>> wide_;
};

struct IndexLoadResult {
  InMemoryIndex index;
  std::vector<ResId> doomed_res_ids;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_IN_MEMORY_INDEX_H_
