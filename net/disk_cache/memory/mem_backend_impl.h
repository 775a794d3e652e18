// The store of a memory cache: every entry lives in process memory, nothing
// touches the disk, and every operation completes at once, so no callback
// is ever run. Entries are kept on one recency list; growing writes evict
// the least recently used closed entries to stay inside a byte budget,
// which the process's memory coordination may lower.

#ifndef NET_DISK_CACHE_MEMORY_MEM_BACKEND_IMPL_H_
#define NET_DISK_CACHE_MEMORY_MEM_BACKEND_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/memory/memory_consumer.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/disk_cache/disk_cache.h"

namespace net {
class NetLog;
}

namespace disk_cache {

class MemEntryImpl;

class MemBackendImpl final : public DiskCacheBackend,
                             public base::MemoryConsumer {
 public:
  // Null (with an ERROR line) when `max_bytes` is negative or above
  // 2^31 - 1. 0 gives the default size.
  static std::unique_ptr<MemBackendImpl> CreateBackend(int64_t max_bytes,
                                                       net::NetLog* net_log);

  explicit MemBackendImpl(net::NetLog* net_log);
  ~MemBackendImpl() override;

  // 0 means the default: a fiftieth of the physical memory, at most 50 MiB.
  void SetMaxSize(int64_t max_bytes);
  int32_t max_size() const { return max_size_; }
  int32_t effective_limit() const { return effective_limit_; }

  // DiskCacheBackend:
  int32_t CountEntries(net::NetCompletionCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenOrCreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult CreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] int DoomEntry(const std::string& key,
                              net::NetRequestPriority priority,
                              net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomAllEntries(
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesBetween(
      base::WallTime initial, base::WallTime end,
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesSince(
      base::WallTime initial, net::NetCompletionCallback callback) override;
  int64_t CalculateSizeOfAllEntries(SizeCompletionCallback callback) override;
  int64_t SizeOfEntriesBetween(base::WallTime initial, base::WallTime end,
                               SizeCompletionCallback callback) override;
  std::unique_ptr<EntryIterator> NewEntryIterator() override;
  void ReportStats(
      std::vector<std::pair<std::string, std::string>>* stats) override;
  void OnExternalCacheHit(const std::string& key) override;
  int64_t MaxEntryFileSize() const override;

  // base::MemoryConsumer:
  void OnUpdateMemoryLimit() override;
  void OnReleaseMemory() override;

  // For the entries.
  void AccountStorage(int64_t delta);
  bool IsOverLimit() const { return current_size_ > effective_limit_; }
  void LinkAtTail(MemEntryImpl* entry);
  void Unlink(MemEntryImpl* entry);
  void MoveToTail(MemEntryImpl* entry);
  void RemoveFromKeyMap(MemEntryImpl* entry);
  base::WallTime Now() const { return clock_->Now(); }
  net::NetLog* net_log() const { return net_log_; }
  base::WeakHandle<MemBackendImpl> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  // Looks a key up for the iterator; null when absent.
  MemEntryImpl* FindEntry(const std::string& key) const;
  std::vector<std::string> KeySnapshot() const;

  // Tests only.
  void SetClockForTesting(base::WallClockSource* clock) { clock_ = clock; }
  base::AsyncMemoryConsumerRegistration& memory_registration_for_testing() {
    return *memory_registration_;
  }
  // The memory coordination switch is off in this program; tests turn it on.
  void SetStatefulMemoryPressureForTesting(bool on) {
    stateful_memory_pressure_ = on;
  }
  int32_t TargetSizeForLimit() const;

 private:
  void EvictDownTo(int64_t target);
  // The entry after `entry`, skipping the children of `entry` that follow it.
  MemEntryImpl* NextSkippingChildren(MemEntryImpl* entry) const;

  std::unordered_map<std::string, MemEntryImpl*> entries_;
  MemEntryImpl* lru_head_ = nullptr;  // Least recently used.
  MemEntryImpl* lru_tail_ = nullptr;
  int32_t max_size_ = 0;
  int32_t effective_limit_ = 0;
  // 64 bits: a growing write is added before eviction brings the total
  // back under the limit, and at the largest limit that sum does not fit
  // in 32 bits.
  int64_t current_size_ = 0;
  net::NetLog* const net_log_;
  base::WallClockSource* clock_;
  bool stateful_memory_pressure_;
  std::unique_ptr<base::AsyncMemoryConsumerRegistration> memory_registration_;
  base::WeakHandleFactory<MemBackendImpl> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_MEMORY_MEM_BACKEND_IMPL_H_
