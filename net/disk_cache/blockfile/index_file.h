// The "index" file of the block-file store: a 368-byte header (with the
// eviction lists' state at offset 256) followed by a hash table of entry
// addresses. The whole file is mapped while the store is open; this file
// gives field-by-field access to the mapped header, creates new index files
// and checks existing ones at start-up.

#ifndef NET_DISK_CACHE_BLOCKFILE_INDEX_FILE_H_
#define NET_DISK_CACHE_BLOCKFILE_INDEX_FILE_H_

#include <cstdint>
#include <optional>

#include "base/files/file.h"
#include "base/time/time.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/disk_cache_file.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache {

inline constexpr uint32_t kIndexMagic = 0xC103CAC3;
inline constexpr uint32_t kIndexVersion2_0 = 0x20000;
inline constexpr uint32_t kIndexVersion2_1 = 0x20001;
inline constexpr uint32_t kIndexVersion3_0 = 0x30000;
inline constexpr int kIndexHeaderSize = 368;
inline constexpr int kIndexTablePadding = 65536;
inline constexpr int64_t kSmallestIndexFile =
    kIndexHeaderSize + 4 * int64_t{kIndexTablePadding};  // 262512
inline constexpr int32_t kDefaultCacheSize = 80 * 1024 * 1024;
inline constexpr int kLruLists = 5;

class IndexHeaderView {
 public:
  explicit IndexHeaderView(uint8_t* bytes) : bytes_(bytes) {}

  uint32_t magic() const;
  uint32_t version() const;
  int32_t num_entries() const;
  int32_t old_v2_num_bytes() const;
  int32_t last_file() const;
  int32_t this_id() const;
  CacheAddress stats() const;
  int32_t table_len() const;
  int32_t crash() const;
  int32_t experiment() const;
  base::WallTime create_time() const;
  int64_t num_bytes() const;
  int32_t corruption_marker() const;
  // The eviction lists' state.
  int32_t lru_filled() const;
  int32_t lru_size(int list) const;
  CacheAddress lru_head(int list) const;
  CacheAddress lru_tail(int list) const;
  CacheAddress lru_transaction() const;
  int32_t lru_operation() const;
  int32_t lru_operation_list() const;

  void set_magic(uint32_t v);
  void set_version(uint32_t v);
  void set_num_entries(int32_t v);
  void set_old_v2_num_bytes(int32_t v);
  void set_last_file(int32_t v);
  void set_this_id(int32_t v);
  void set_stats(CacheAddress v);
  void set_table_len(int32_t v);
  void set_crash(int32_t v);
  void set_experiment(int32_t v);
  void set_create_time(base::WallTime v);
  void set_num_bytes(int64_t v);
  void set_corruption_marker(int32_t v);
  void set_lru_filled(int32_t v);
  void set_lru_size(int list, int32_t v);
  void set_lru_head(int list, CacheAddress v);
  void set_lru_tail(int list, CacheAddress v);
  void set_lru_transaction(CacheAddress v);
  void set_lru_operation(int32_t v);
  void set_lru_operation_list(int32_t v);

  // The hash table that follows the header.
  CacheAddress cell(int32_t index) const;
  void set_cell(int32_t index, CacheAddress v);

 private:
  uint8_t* bytes_;
};

// The number of hash cells of a new index for a store of `max_size` bytes.
int32_t TableLengthForMaxSize(int64_t max_size);

// Writes a new index into the empty `file`: the header, then a zeroed
// table sized for `max_size`, or, when that is 0, for a size suggested by
// `free_space` (80 MiB when unknown).
[[nodiscard]] bool CreateIndexFile(base::File& file, int32_t max_size,
                                   std::optional<int64_t> free_space,
                                   CacheKind kind, base::WallTime now);

// The stored index header, read and written through this view.
using IndexFileHeader = IndexHeaderView;

struct IndexCheckParams {
  int64_t file_length = 0;
  bool multi_list_eviction = false;
  CacheKind kind = kDiskCacheKind;
  std::optional<int64_t> free_space;
};

// The start-up check of a mapped index. 0 when it is usable; otherwise the
// failing step's code, after an ERROR line. Upgrades older versions in
// place, and fills `max_size` (when 0) and `mask` (when 0).
[[nodiscard]] int CheckIndex(IndexHeaderView header,
                             const IndexCheckParams& params,
                             DiskCacheFile* file, int32_t* max_size,
                             uint32_t* mask);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_INDEX_FILE_H_
