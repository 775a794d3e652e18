// The eviction lists of the block-file store: up to five doubly linked
// lists of 36-byte nodes in the rankings block file, with their heads,
// tails and sizes in the mapped index header. Every list change is
// recorded in the header first, so that a change cut short by a crash is
// completed or undone at the next start. Cache thread only.

#ifndef NET_DISK_CACHE_BLOCKFILE_RANKINGS_H_
#define NET_DISK_CACHE_BLOCKFILE_RANKINGS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/index_file.h"
#include "net/disk_cache/blockfile/storage_block.h"

namespace disk_cache {

class BackendImpl;

enum RankingsList : int {
  kNeverReused = 0,
  kReused = 1,
  kOftenReused = 2,
  kReservedList = 3,
  kDeletedList = 4,
};

class Rankings {
 public:
  enum Operation { kNoChange = 0, kInsert = 1, kRemove = 2 };

  Rankings() = default;
  Rankings(const Rankings&) = delete;
  Rankings& operator=(const Rankings&) = delete;

  [[nodiscard]] bool Init(BackendImpl* backend, bool count_lists);
  void Reset();

  void Insert(RankingsBlock* node, bool modified, int list);
  void Remove(RankingsBlock* node, int list, bool strict);
  void MoveToHead(RankingsBlock* node, int list);

  // A new tracked block, or null. A null `node` starts at the head (Next)
  // or the tail (Previous).
  std::unique_ptr<RankingsBlock> NextNode(RankingsBlock* node, int list);
  std::unique_ptr<RankingsBlock> PreviousNode(RankingsBlock* node, int list);
  // Stops tracking a block handed out above; the caller frees it.
  void ReleaseBlock(RankingsBlock* block) { TrackBlock(block, false); }
  void TrackBlock(RankingsBlock* block, bool start);

  void SetContents(RankingsBlock* node, CacheAddress address);
  bool ValidateNode(RankingsBlock* node, bool from_list) const;
  bool ValidateNodeData(RankingsBlock* node, bool from_list) const;
  [[nodiscard]] bool LoadNode(RankingsBlock* node);

  CacheAddress head(int list) const { return heads_.at(static_cast<size_t>(list)); }
  CacheAddress tail(int list) const { return tails_.at(static_cast<size_t>(list)); }
  bool initialized() const { return init_; }

 private:
  IndexHeaderView header() const;
  void BeginTransaction(CacheAddress node, Operation op, int list);
  void EndTransaction();
  bool GetBlock(CacheAddress address, RankingsBlock* block);
  void WriteHead(int list);
  void WriteTail(int list);
  [[nodiscard]] bool CheckNeighbours(RankingsBlock* node, RankingsBlock* prev,
                                     RankingsBlock* next, int* list);
  [[nodiscard]] bool CheckLink(RankingsBlock* prev, RankingsBlock* next);
  bool IsHead(CacheAddress address, int* list) const;
  bool IsTail(CacheAddress address, int* list) const;
  void UpdateTracked(RankingsBlock* stored);
  // False when the pending change names a damaged node: the lists cannot
  // be trusted.
  [[nodiscard]] bool RecoverPendingTransaction();
  void CompleteInsert(RankingsBlock* node);
  [[nodiscard]] bool UndoRemove(RankingsBlock* node);

  bool init_ = false;
  bool count_lists_ = false;
  std::array<CacheAddress, kLruLists> heads_{};
  std::array<CacheAddress, kLruLists> tails_{};
  BackendImpl* backend_ = nullptr;
  std::vector<std::pair<CacheAddress, RankingsBlock*>> tracked_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_RANKINGS_H_
