/*
 * Reads and writes the header and hash table of the block-file index at fixed byte offsets, and
 * makes or checks a whole index at start-up. The accessors hold no copy: a setter changes the
 * bytes the view points at, so CheckIndex upgrades a mapped file in place. CreateIndexFile builds
 * a header in memory, writes it and lays out a table whose length comes from
 * TableLengthForMaxSize. CheckIndex goes from the file's length to the header, the table, the
 * sizes and the lists, since later steps rely on what earlier ones established. Its result codes
 * name steps and do not follow the order in which they run.
 */
#include "net/disk_cache/blockfile/index_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/cache_util.h"

namespace disk_cache {

namespace {

// The entry count and the list sizes are read on other threads
// (BackendImpl::GetEntryCount loads them relaxed): their stores are whole,
// relaxed atomic ones of the little-endian word.
void RelaxedStoreI32(uint8_t* base, size_t offset, int32_t value) {
  // StoreI32 lays the value out in the file's byte order first, so the word loaded back has the
  // right memory image on any host. std::atomic_ref needs an aligned address: the offsets used
  // here (8, and 268 to 284) are multiples of 4, so base has to be aligned as well.
  uint8_t bytes[4];
  StoreI32(bytes, 0, value);
  uint32_t word;
  std::memcpy(&word, bytes, sizeof(word));
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + offset))
      .store(word, std::memory_order_relaxed);
}

// Start of the eviction lists' state. The sizes begin at 268, the heads at 288 and the tails at
// 308, five 4-byte words each; the pending change takes bytes 328 to 339.
constexpr size_t kLru = 256;
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();

int64_t LoadI64(const uint8_t* base, size_t offset) {
  return static_cast<int64_t>(LoadLittleEndian(base + offset, 8));
}
void StoreI64(uint8_t* base, size_t offset, int64_t value) {
  StoreLittleEndian(base + offset, 8, static_cast<uint64_t>(value));
}
// The list number is not checked, so it has to be 0 to 4. Head 4 is at 288 + 16 = 304, while a 5
// would land on the first tail at 308.
size_t ListOffset(size_t base, int list) {
  return base + 4 * static_cast<size_t>(list);
}

// The eviction lists' words are trusted by the list code at start-up (a
// pending change is replayed from them): each one is checked here, so that
// a damaged one fails the check and the cache is rebuilt instead of the
// process stopping at every start.
bool ValidListState(IndexHeaderView header) {
  // Address 0 marks the end of an empty list, so it passes without being a rankings address.
  auto node_or_none = [](CacheAddress a) {
    return a.value() == 0 || a.SanityCheckForRankings();
  };
  for (int list = 0; list < kLruLists; ++list) {
    if (!node_or_none(header.lru_head(list)) ||
        !node_or_none(header.lru_tail(list))) {
      return false;
    }
  }
  // A pending change names its node, an insertion (1) or a removal (2),
  // and the list. The record is cleared node first, so a crash can leave
  // an operation without a node, never a node without one.
  const CacheAddress pending = header.lru_transaction();
  const int32_t op = header.lru_operation();
  const int32_t list = header.lru_operation_list();
  // Both ranges are checked even when no node is pending. Operation 1 with node 0 passes as a
  // half-cleared record, while operation 0 with a node fails.
  if (op < 0 || op > 2 || list < 0 || list >= kLruLists) return false;
  return pending.value() == 0 || (pending.SanityCheckForRankings() && op != 0);
}

}  // namespace

uint32_t IndexHeaderView::magic() const { return LoadU32(bytes_, 0); }
uint32_t IndexHeaderView::version() const { return LoadU32(bytes_, 4); }
int32_t IndexHeaderView::num_entries() const { return LoadI32(bytes_, 8); }
// CheckIndex carries this 32-bit size over into the 64-bit num_bytes when it upgrades a version 2
// index.
int32_t IndexHeaderView::old_v2_num_bytes() const { return LoadI32(bytes_, 12); }
int32_t IndexHeaderView::last_file() const { return LoadI32(bytes_, 16); }
int32_t IndexHeaderView::this_id() const { return LoadI32(bytes_, 20); }
CacheAddress IndexHeaderView::stats() const {
  return CacheAddress(LoadU32(bytes_, 24));
}
int32_t IndexHeaderView::table_len() const { return LoadI32(bytes_, 28); }
int32_t IndexHeaderView::crash() const { return LoadI32(bytes_, 32); }
int32_t IndexHeaderView::experiment() const { return LoadI32(bytes_, 36); }
base::WallTime IndexHeaderView::create_time() const {
  return base::WallTime::FromMicroseconds(LoadI64(bytes_, 40));
}
int64_t IndexHeaderView::num_bytes() const { return LoadI64(bytes_, 48); }
int32_t IndexHeaderView::corruption_marker() const {
  return LoadI32(bytes_, 56);
}
int32_t IndexHeaderView::lru_filled() const { return LoadI32(bytes_, kLru + 8); }
int32_t IndexHeaderView::lru_size(int list) const {
  return LoadI32(bytes_, ListOffset(kLru + 12, list));
}
CacheAddress IndexHeaderView::lru_head(int list) const {
  return CacheAddress(LoadU32(bytes_, ListOffset(kLru + 32, list)));
}
CacheAddress IndexHeaderView::lru_tail(int list) const {
  return CacheAddress(LoadU32(bytes_, ListOffset(kLru + 52, list)));
}
CacheAddress IndexHeaderView::lru_transaction() const {
  return CacheAddress(LoadU32(bytes_, kLru + 72));
}
int32_t IndexHeaderView::lru_operation() const {
  return LoadI32(bytes_, kLru + 76);
}
int32_t IndexHeaderView::lru_operation_list() const {
  return LoadI32(bytes_, kLru + 80);
}

void IndexHeaderView::set_magic(uint32_t v) { StoreU32(bytes_, 0, v); }
void IndexHeaderView::set_version(uint32_t v) { StoreU32(bytes_, 4, v); }
void IndexHeaderView::set_num_entries(int32_t v) { RelaxedStoreI32(bytes_, 8, v); }
void IndexHeaderView::set_old_v2_num_bytes(int32_t v) {
  StoreI32(bytes_, 12, v);
}
void IndexHeaderView::set_last_file(int32_t v) { StoreI32(bytes_, 16, v); }
void IndexHeaderView::set_this_id(int32_t v) { StoreI32(bytes_, 20, v); }
void IndexHeaderView::set_stats(CacheAddress v) {
  StoreU32(bytes_, 24, v.value());
}
void IndexHeaderView::set_table_len(int32_t v) { StoreI32(bytes_, 28, v); }
void IndexHeaderView::set_crash(int32_t v) { StoreI32(bytes_, 32, v); }
void IndexHeaderView::set_experiment(int32_t v) { StoreI32(bytes_, 36, v); }
void IndexHeaderView::set_create_time(base::WallTime v) {
  StoreI64(bytes_, 40, v.ToMicroseconds());
}
void IndexHeaderView::set_num_bytes(int64_t v) { StoreI64(bytes_, 48, v); }
void IndexHeaderView::set_corruption_marker(int32_t v) {
  StoreI32(bytes_, 56, v);
}
void IndexHeaderView::set_lru_filled(int32_t v) {
  StoreI32(bytes_, kLru + 8, v);
}
void IndexHeaderView::set_lru_size(int list, int32_t v) {
  RelaxedStoreI32(bytes_, ListOffset(kLru + 12, list), v);
}
void IndexHeaderView::set_lru_head(int list, CacheAddress v) {
  StoreU32(bytes_, ListOffset(kLru + 32, list), v.value());
}
void IndexHeaderView::set_lru_tail(int list, CacheAddress v) {
  StoreU32(bytes_, ListOffset(kLru + 52, list), v.value());
}
void IndexHeaderView::set_lru_transaction(CacheAddress v) {
  StoreU32(bytes_, kLru + 72, v.value());
}
void IndexHeaderView::set_lru_operation(int32_t v) {
  StoreI32(bytes_, kLru + 76, v);
}
void IndexHeaderView::set_lru_operation_list(int32_t v) {
  StoreI32(bytes_, kLru + 80, v);
}

// The index is not checked: it has to be from 0 to table_len() - 1. In a table of 65536 cells the
// last one is at 368 + 4 * 65535 = 262508, the final four bytes of a 262512-byte file.
CacheAddress IndexHeaderView::cell(int32_t index) const {
  return CacheAddress(
      LoadU32(bytes_, kIndexHeaderSize + 4 * static_cast<size_t>(index)));
}
void IndexHeaderView::set_cell(int32_t index, CacheAddress v) {
  StoreU32(bytes_, kIndexHeaderSize + 4 * static_cast<size_t>(index),
           v.value());
}

// The limits are inclusive: 240000000 still gives 65536 cells and one byte more gives 131072. The
// results are powers of two and multiples of kIndexTablePadding, so a new index passes the padding
// check and length - 1 works as a bit mask.
int32_t TableLengthForMaxSize(int64_t max_size) {
  if (max_size <= 240000000) return 65536;
  if (max_size <= 480000000) return 131072;
  if (max_size <= 960000000) return 262144;
  if (max_size <= 1920000000) return 524288;
  return 1048576;
}

bool CreateIndexFile(base::File& file, int32_t max_size,
                     std::optional<int64_t> free_space, CacheKind kind,
                     base::WallTime now) {
  // Widened because the sizes compared in TableLengthForMaxSize are 64-bit.
  int64_t size = max_size;
  if (size == 0) {
    size = free_space ? SuggestedCacheSize(*free_space, kind)
                      : kDefaultCacheSize;
  }
  // Fields not set below stay 0, which means no entries, empty lists and no pending change.
  std::vector<uint8_t> bytes(kIndexHeaderSize, 0);
  IndexHeaderView header(bytes.data());
  header.set_magic(kIndexMagic);
  header.set_version(kIndexVersion3_0);
  header.set_table_len(TableLengthForMaxSize(size));
  header.set_create_time(now);
  // A failure here or below returns at once and leaves the file partly written, so the caller must
  // not use it after false.
  if (!file.WriteExactly(0, bytes)) return false;
  const int64_t length = kIndexHeaderSize + 4 * int64_t{header.table_len()};
  if (!file.SetLength(length)) return false;
  // Every page is written once now so that later growth of the mapping
  // never meets a hole.
  const std::vector<uint8_t> page(4096, 0);
  // The loop starts at 4096 because the header's write has already touched the first page. The
  // last chunk is cut so that the file does not grow: with 65536 cells it starts at 262144 and has
  // 368 bytes.
  for (int64_t offset = 4096; offset < length; offset += 4096) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(4096, length - offset));
    if (!file.WriteExactly(offset, std::span<const uint8_t>(page).first(chunk))) {
      return false;
    }
  }
  return true;
}

int CheckIndex(IndexHeaderView header, const IndexCheckParams& params,
               DiskCacheFile* file, int32_t* max_size, uint32_t* mask) {
  // This comes before any header field is read: a shorter file might not hold the header and the
  // smallest table.
  if (params.file_length < kSmallestIndexFile) {
    LOG(ERROR) << "Corrupt Index file";
    return 1;
  }
  if (header.magic() != kIndexMagic) {
    LOG(ERROR) << "Invalid file magic";
    return 2;
  }
  // Version 2.0 has no size for list 0, so with several lists in use the entry count becomes that
  // size. Without them the sizes are left alone and the next step upgrades 2.0 directly.
  if (header.version() == kIndexVersion2_0 && params.multi_list_eviction) {
    header.set_version(kIndexVersion2_1);
    header.set_lru_size(0, header.num_entries());
  }
  // Also takes the 2.1 set just above. It has to run before the check of num_bytes below, so that
  // a negative old size is refused with 6 like any other.
  if (header.version() == kIndexVersion2_0 ||
      header.version() == kIndexVersion2_1) {
    header.set_version(kIndexVersion3_0);
    header.set_num_bytes(header.old_v2_num_bytes());
  }
  if (header.version() != kIndexVersion3_0) {
    LOG(ERROR) << "Invalid file version";
    return 3;
  }
  // A negative length passes the padding and length checks below, and its
  // mask would address cells far outside the mapping.
  if (header.table_len() <= 0) {
    LOG(ERROR) << "Invalid table size";
    return 4;
  }
  // Computed in 64 bits, since four times a large damaged length would overflow an int. A table of
  // 131072 cells needs 368 + 524288 = 524656 bytes.
  if (params.file_length < kIndexHeaderSize + 4 * int64_t{header.table_len()}) {
    LOG(ERROR) << "Corrupt Index file";
    return 5;
  }
  if (header.table_len() % kIndexTablePadding != 0) {
    LOG(ERROR) << "Corrupt Index file";
    return 9;
  }
  // A size given by the caller is kept as it is; only 0 is replaced.
  if (*max_size == 0) {
    if (params.free_space) {
      // Caps the suggestion by what the table is sized for: 65536 cells allow 65536 * 3662 =
      // 239992832 bytes. For 1048576 cells the product exceeds an int32_t, so it is cut to
      // kMaxInt32 before the cast below.
      const int64_t by_table =
          std::min<int64_t>(int64_t{header.table_len()} * 3662, kMaxInt32);
      *max_size = std::min<int32_t>(
          SuggestedCacheSize(*params.free_space + header.num_bytes(),
                             params.kind),
          static_cast<int32_t>(by_table));
    } else {
      *max_size = kDefaultCacheSize;
    }
  }
  // The store may exceed its limit by up to 80 MiB. With the default limit of 83886080 a stored
  // size of 167772160 passes and 167772161 fails. For limits of 2063597567 and above only a
  // negative size is refused.
  if (header.num_bytes() < 0 ||
      (*max_size < kMaxInt32 - kDefaultCacheSize &&
       header.num_bytes() > int64_t{*max_size} + kDefaultCacheSize)) {
    LOG(ERROR) << "Invalid cache (current) size";
    return 6;
  }
  if (header.num_entries() < 0) {
    LOG(ERROR) << "Invalid number of entries";
    return 7;
  }
  if (!ValidListState(header)) {
    LOG(ERROR) << "Invalid LRU list state";
    return 10;
  }
  // A mask set by the caller is kept. 65536 cells give 65535.
  if (*mask == 0) *mask = static_cast<uint32_t>(header.table_len() - 1);
  // The bytes are dropped after the read; what counts is that the whole file can be read, and a
  // failure gives 8.
  std::vector<uint8_t> whole(static_cast<size_t>(params.file_length));
  if (!file->Read(whole.data(), whole.size(), 0)) return 8;
  return 0;
}

}  // namespace disk_cache
