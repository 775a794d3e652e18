/*
 * Keeps the eviction lists, doubly linked lists of node records stored in block files, with
 * insertions at the head. The head's prev and the tail's next name the node itself, so links of 0
 * mean that a node is on no list. heads_ and tails_ mirror the index header and are loaded by Init
 * before any list work. Insert and Remove bracket their writes with a transaction in the header,
 * from which Init finishes an interrupted insertion or takes back an interrupted removal. Walkers
 * from NextNode and PreviousNode are registered in tracked_, and Insert and Remove pass their
 * changes on to them.
 */
#include "net/disk_cache/blockfile/rankings.h"

#include <algorithm>
#include <limits>

#include "base/check.h"
#include "base/logging.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/stats.h"

namespace disk_cache {

namespace {

bool IsBlockAddress(CacheAddress a) {
  return a.is_initialized() && !a.is_separate_file();
}

}  // namespace

IndexHeaderView Rankings::header() const { return backend_->header(); }

// Fails when called a second time without Reset. The ends of the lists are loaded before recovery
// because CompleteInsert and UndoRemove compare nodes with them. init_ stays false when recovery
// fails.
bool Rankings::Init(BackendImpl* backend, bool count_lists) {
  if (init_) return false;
  backend_ = backend;
  count_lists_ = count_lists;
  for (int i = 0; i < kLruLists; ++i) {
    heads_[static_cast<size_t>(i)] = header().lru_head(i);
    tails_[static_cast<size_t>(i)] = header().lru_tail(i);
  }
  if (header().lru_transaction().value() != 0 && !RecoverPendingTransaction()) {
    return false;
  }
  init_ = true;
  return true;
}

void Rankings::Reset() {
  init_ = false;
  heads_.fill(CacheAddress());
  tails_.fill(CacheAddress());
  tracked_.clear();
}

// The node goes in last: Init takes a nonzero node as the sign of a pending change, so the
// operation and list must already be there when it appears.
void Rankings::BeginTransaction(CacheAddress node, Operation op, int list) {
  header().set_lru_operation(op);
  header().set_lru_operation_list(list);
  header().set_lru_transaction(node);
}

void Rankings::EndTransaction() {
  header().set_lru_transaction(CacheAddress());
  header().set_lru_operation(kNoChange);
  header().set_lru_operation_list(0);
}

// Only binds the block to its place in the file; the record itself is not read, so callers load it
// or share other bytes with it.
bool Rankings::GetBlock(CacheAddress address, RankingsBlock* block) {
  if (!address.SanityCheckForRankings()) return false;
  MappedFileRef file = backend_->GetUsedBlockFile(address);
  if (!file) return false;
  block->LazyInit(std::move(file), address);
  return true;
}

void Rankings::WriteHead(int list) {
  header().set_lru_head(list, heads_[static_cast<size_t>(list)]);
}
void Rankings::WriteTail(int list) {
  header().set_lru_tail(list, tails_[static_cast<size_t>(list)]);
}

// Puts the node before the current head. With A at the head, inserting N sets A.prev = N, N.next =
// A, N.prev = N and the head to N; the tail moves only if the list was empty. The node must not be
// on a list already, except when CompleteInsert repeats an interrupted insertion.
void Rankings::Insert(RankingsBlock* node, bool modified, int list) {
  CHECK(list >= 0 && list < kLruLists);
  const size_t l = static_cast<size_t>(list);
  BeginTransaction(node->address(), kInsert, list);
  const CacheAddress my_head = heads_[l];
  if (my_head.is_initialized()) {
    RankingsBlock head;
    if (!GetBlock(my_head, &head) || !LoadNode(&head)) {
      EndTransaction();
      return;
    }
    // A head's prev normally names itself. It may already name the new node when an earlier
    // insertion stopped after storing the head, and the repeat must accept that.
    if (head.node().prev() != my_head && head.node().prev() != node->address()) {
      backend_->CriticalError(-8);
      EndTransaction();
      return;
    }
    head.node().set_prev(node->address());
    head.Store();
    UpdateTracked(&head);
  }
  node->node().set_next(my_head);
  node->node().set_prev(node->address());
  heads_[l] = node->address();
  // A sole node is both ends, so its next has to name itself too. The second test covers a
  // repeated insertion that had already written the tail.
  if (!tails_[l].is_initialized() || tails_[l] == node->address()) {
    tails_[l] = node->address();
    node->node().set_next(node->address());
    WriteTail(list);
  }
  const int64_t now = backend_->NowMicros();
  node->node().set_used(now);
  if (modified) node->node().set_modified_time(now);
  node->Store();
  UpdateTracked(node);
  // The header names the new head only after the node's record is stored, so it does not lead to a
  // node whose links are still unwritten.
  WriteHead(list);
  if (count_lists_ && header().lru_size(list) < std::numeric_limits<int32_t>::max()) {
    header().set_lru_size(list, header().lru_size(list) + 1);
  }
  EndTransaction();
}

// Unlinks the node and leaves its links at 0. With strict set, walkers standing on it are moved on
// or taken to their end. Nothing is changed when a neighbour cannot be loaded.
void Rankings::Remove(RankingsBlock* node, int list, bool strict) {
  CHECK(list >= 0 && list < kLruLists);
  const CacheAddress next_addr = node->node().next();
  const CacheAddress prev_addr = node->node().prev();
  // Two links of 0 mean the node is on no list, which is no error; other unusable links are
  // logged.
  if (!IsBlockAddress(next_addr) || !IsBlockAddress(prev_addr)) {
    if (next_addr.is_initialized() || prev_addr.is_initialized()) {
      LOG(ERROR) << "Invalid rankings info.";
    }
    return;
  }
  RankingsBlock next, prev;
  if (!GetBlock(next_addr, &next) || !GetBlock(prev_addr, &prev)) return;
  // A neighbour that is the node itself works on the node's own bytes.
  if (next_addr == node->address()) {
    next.ShareData(node->Data());
  } else if (!LoadNode(&next)) {
    return;
  }
  if (prev_addr == node->address()) {
    prev.ShareData(node->Data());
  } else if (!LoadNode(&prev)) {
    return;
  }
  if (!CheckNeighbours(node, &prev, &next, &list)) return;
  // Computed only now because CheckNeighbours may replace list with the one whose head or tail the
  // node really is.
  const size_t l = static_cast<size_t>(list);

  BeginTransaction(node->address(), kRemove, list);
  // Right as it stands for a node in the middle. At an end one neighbour is the node itself, so
  // the branches below make the remaining neighbour point to itself as the new end.
  prev.node().set_next(next.address());
  next.node().set_prev(prev.address());
  const CacheAddress me = node->address();
  if (me == heads_[l] || me == tails_[l]) {
    if (me == heads_[l] && me == tails_[l]) {
      heads_[l] = CacheAddress();
      tails_[l] = CacheAddress();
      WriteHead(list);
      WriteTail(list);
    } else if (me == heads_[l]) {
      heads_[l] = next.address();
      next.node().set_prev(next.address());
      WriteHead(list);
    } else {
      tails_[l] = prev.address();
      prev.node().set_next(prev.address());
      WriteTail(list);
      prev.Store();
    }
  }
  node->node().set_next(CacheAddress());
  node->node().set_prev(CacheAddress());
  // The neighbours are stored before the node, whose record keeps its old links until then.
  // UndoRemove needs those links to put the node back. A neighbour that is the node shares its
  // bytes and is covered by the node's own store.
  if (next.address() != me) next.Store();
  if (prev.address() != me) prev.Store();
  node->Store();
  if (count_lists_ && header().lru_size(list) > 0) {
    header().set_lru_size(list, header().lru_size(list) - 1);
  }
  if (strict) {
    // Walkers positioned on the node go on from its successor.
    std::vector<RankingsBlock*> at_end;
    for (auto& [address, block] : tracked_) {
      if (address == me && block != node) {
        if (next.address() == me) {
          at_end.push_back(block);
          continue;
        }
        // The pair's address changes together with the block, so later updates of the successor
        // find this walker. The copied bytes already hold the successor's new prev.
        address = next.address();
        block->Rebind(backend_->GetBlockFile(next.address()), next.address());
        std::memcpy(block->Data(), next.Data(), kRankingsRecordSize);
      }
    }
    // The node was the tail, so a walker on it has no successor: it has
    // reached the end of the list. Its copy says so and no longer follows
    // the node, which a use puts back at the head of a list: a walker that
    // followed it would meet the newer nodes a second time.
    for (RankingsBlock* block : at_end) {
      // Done after the loop because TrackBlock erases from tracked_, which must not happen while
      // it is being iterated.
      TrackBlock(block, false);
      // Links that name the node itself make NextNode and PreviousNode stop here.
      block->node().set_next(me);
      block->node().set_prev(me);
      block->MarkLeftList();
    }
  }
  if (next.address() != me) UpdateTracked(&next);
  if (prev.address() != me) UpdateTracked(&prev);
  EndTransaction();
}

// A node already at the head only gets new times and is marked modified; no links change and
// nothing is stored here. Otherwise it is removed and inserted again, and walkers on it go on from
// its old successor rather than follow it to the head.
void Rankings::MoveToHead(RankingsBlock* node, int list) {
  if (node->address() == heads_.at(static_cast<size_t>(list))) {
    const int64_t now = backend_->NowMicros();
    node->node().set_used(now);
    node->node().set_modified_time(now);
    node->set_modified();
    return;
  }
  Remove(node, list, true);
  Insert(node, true, list);
}

// A null node starts at the head. Null comes back at the end of the list and also when a block
// cannot be loaded or its links disagree. tracked_ keeps a raw pointer to the returned block, so
// the block must leave tracked_ before it is destroyed.
std::unique_ptr<RankingsBlock> Rankings::NextNode(RankingsBlock* node, int list) {
  const size_t l = static_cast<size_t>(list);
  CacheAddress address;
  if (node) {
    if (!tails_[l].is_initialized() || node->address() == tails_[l] ||
        node->node().next() == node->address()) {
      return nullptr;
    }
    address = node->node().next();
  } else {
    if (!heads_[l].is_initialized()) return nullptr;
    address = heads_[l];
  }
  auto next = std::make_unique<RankingsBlock>();
  if (!GetBlock(address, next.get())) return nullptr;
  TrackBlock(next.get(), true);
  if (!LoadNode(next.get())) {
    ReleaseBlock(next.get());
    return nullptr;
  }
  // LoadNode may have put the block on the bytes of an open entry, so detaching has to come after
  // it.
  next->DetachData();
  if (node && !CheckLink(node, next.get())) {
    ReleaseBlock(next.get());
    return nullptr;
  }
  return next;
}

// Mirrors NextNode from the tail towards the head, with the same duty to untrack the result. The
// arguments of CheckLink swap places because the new block is the earlier one.
std::unique_ptr<RankingsBlock> Rankings::PreviousNode(RankingsBlock* node,
                                                      int list) {
  const size_t l = static_cast<size_t>(list);
  CacheAddress address;
  if (node) {
    if (!heads_[l].is_initialized() || node->address() == heads_[l] ||
        node->node().prev() == node->address()) {
      return nullptr;
    }
    address = node->node().prev();
  } else {
    if (!tails_[l].is_initialized()) return nullptr;
    address = tails_[l];
  }
  auto prev = std::make_unique<RankingsBlock>();
  if (!GetBlock(address, prev.get())) return nullptr;
  TrackBlock(prev.get(), true);
  if (!LoadNode(prev.get())) {
    ReleaseBlock(prev.get());
    return nullptr;
  }
  prev->DetachData();
  if (node && !CheckLink(prev.get(), node)) {
    ReleaseBlock(prev.get());
    return nullptr;
  }
  return prev;
}

void Rankings::TrackBlock(RankingsBlock* block, bool start) {
  if (start) {
    tracked_.insert(tracked_.begin(), {block->address(), block});
    return;
  }
  // Matches by pointer and not by address, as several walkers can stand on one node and Remove may
  // have changed the address.
  std::erase_if(tracked_, [block](const auto& p) { return p.second == block; });
}

void Rankings::SetContents(RankingsBlock* node, CacheAddress address) {
  node->node().set_contents(address);
  node->Store();
}

// The links must be both zero or both set, and zero passes only when the node was not reached
// through a list. A prev naming the node itself is valid only for a head, and such a next only for
// a tail.
bool Rankings::ValidateNode(RankingsBlock* node, bool from_list) const {
  if (!node->VerifyHash()) return false;
  const CacheAddress next = node->node().next();
  const CacheAddress prev = node->node().prev();
  if ((next.value() == 0) != (prev.value() == 0)) return false;
  if (next.value() == 0) return !from_list;
  int list;
  if (prev == node->address() && !IsHead(node->address(), &list)) return false;
  if (next == node->address() && !IsTail(node->address(), &list)) return false;
  return next.SanityCheckForRankings() && prev.SanityCheckForRankings();
}

// A node must name its contents. A last-used time of 0 is refused only for a node reached through
// a list, since Insert sets that time.
bool Rankings::ValidateNodeData(RankingsBlock* node, bool from_list) const {
  if (node->node().contents().value() == 0) return false;
  return !from_list || node->node().used() != 0;
}

// Reads a node that is expected to be on a list; one that fails validation is reported as a
// critical error. A dirty node may belong to an open entry, whose bytes in memory are then used
// instead of the record read. In read-only mode the open entry is looked for even when the node is
// clean.
bool Rankings::LoadNode(RankingsBlock* node) {
  if (!node->address().is_initialized() || !node->Load()) return false;
  if (!ValidateNode(node, true)) {
    backend_->CriticalError(-8);
    return false;
  }
  backend_->OnEvent(BlockFileStats::OPEN_RANKINGS);
  if (!backend_->read_only() && node->node().dirty() == 0) return true;
  if (uint8_t* open = backend_->GetOpenEntryNodeData(node->node().contents())) {
    node->Discard();
    node->ShareData(open);
    return true;
  }
  if (!backend_->read_only()) {
    // The mark differs from the current id, and 0 is avoided because it would read as clean: id 7
    // gives 6, and id 1 gives -1. It is set in the loaded bytes only and not stored here.
    const int32_t mark = backend_->GetCurrentEntryId() - 1;
    node->node().set_dirty(mark == 0 ? -1 : mark);
  }
  return true;
}

// Writes list only when a head matches.
bool Rankings::IsHead(CacheAddress address, int* list) const {
  for (int i = 0; i < kLruLists; ++i) {
    if (heads_[static_cast<size_t>(i)] == address) {
      *list = i;
      return true;
    }
  }
  return false;
}

bool Rankings::IsTail(CacheAddress address, int* list) const {
  for (int i = 0; i < kLruLists; ++i) {
    if (tails_[static_cast<size_t>(i)] == address) {
      *list = i;
      return true;
    }
  }
  return false;
}

// Decides whether Remove may go on. For a head, prev is the node itself, so prev_ok is normally
// false and the head test settles it; a tail is the mirror case. Either test may correct list.
bool Rankings::CheckNeighbours(RankingsBlock* node, RankingsBlock* prev,
                               RankingsBlock* next, int* list) {
  const CacheAddress a = node->address();
  const bool prev_ok = prev->node().next() == a;
  const bool next_ok = next->node().prev() == a;
  if (prev_ok && next_ok) return true;
  // The neighbours already point at each other, so the node is out of the list and only its own
  // links are stale. They are cleared, and false ends Remove without an error.
  if (a != prev->address() && a != next->address() &&
      prev->node().next() == next->address() &&
      next->node().prev() == prev->address()) {
    node->node().set_next(CacheAddress());
    node->node().set_prev(CacheAddress());
    node->Store();
    return false;
  }
  if ((next_ok && IsHead(a, list)) || (prev_ok && IsTail(a, list))) return true;
  LOG(ERROR) << "Inconsistent LRU.";
  backend_->CriticalError(-8);
  return false;
}

// Both directions must agree, so a walker does not step over a link that only one side knows.
bool Rankings::CheckLink(RankingsBlock* prev, RankingsBlock* next) {
  if (prev->node().next() == next->address() &&
      next->node().prev() == prev->address()) {
    return true;
  }
  LOG(ERROR) << "Inconsistent LRU.";
  backend_->CriticalError(-8);
  return false;
}

// Brings other blocks on the same node up to date after a change. Blocks without data have nothing
// to refresh, and those sharing the same bytes already see it; memcpy must not be given
// overlapping ranges.
void Rankings::UpdateTracked(RankingsBlock* stored) {
  for (auto& [address, block] : tracked_) {
    if (address == stored->address() && block != stored && block->HasData() &&
        block->Data() != stored->Data()) {
      std::memcpy(block->Data(), stored->Data(), kRankingsRecordSize);
    }
  }
}

bool Rankings::RecoverPendingTransaction() {
  // The index check at start-up let only a rankings address, a known
  // operation and a list below 5 through.
  const CacheAddress address = header().lru_transaction();
  CHECK(IsBlockAddress(address));
  RankingsBlock node;
  // Uses Load and not LoadNode, because a half-finished change can leave links that ValidateNode
  // would refuse. A node that cannot be read is not replayed, and start-up goes on.
  if (!GetBlock(address, &node) || !node.Load()) return true;
  node.Store();
  switch (header().lru_operation()) {
    case kInsert:
      CompleteInsert(&node);
      return true;
    case kRemove:
      return UndoRemove(&node);
    default:
      CHECK(false) << "unknown pending list operation";
  }
  return false;
}

void Rankings::CompleteInsert(RankingsBlock* node) {
  // Insert opens a transaction of its own, so the old one is dropped first. The list number is
  // left in the header and read just below.
  header().set_lru_transaction(CacheAddress());
  header().set_lru_operation(kNoChange);
  const int list = header().lru_operation_list();
  CHECK(list >= 0 && list < kLruLists);
  const size_t l = static_cast<size_t>(list);
  // If the node is already the head, the insertion had got as far as writing the head and its
  // links are complete. Otherwise it is repeated, without touching the modified time.
  if (heads_[l] != node->address()) {
    if (tails_[l] == node->address()) node->node().set_next(node->address());
    Insert(node, false, list);
  }
  backend_->RecoveredEntry(node);
}

bool Rankings::UndoRemove(RankingsBlock* node) {
  const CacheAddress next_addr = node->node().next();
  const CacheAddress prev_addr = node->node().prev();
  // Remove clears the node's links in its last store, so cleared links mean the neighbours were
  // already joined. The removal stands and only the record is dropped.
  if (!next_addr.is_initialized() || !prev_addr.is_initialized()) {
    header().set_lru_transaction(CacheAddress());
    return true;
  }
  // The node's links come from disk: links that name no rankings node are
  // a damaged list, and the cache is rebuilt rather than trusted.
  if (!next_addr.SanityCheckForRankings() ||
      !prev_addr.SanityCheckForRankings()) {
    LOG(ERROR) << "Invalid rankings info.";
    return false;
  }
  RankingsBlock next, prev;
  if (!GetBlock(next_addr, &next) || !GetBlock(prev_addr, &prev)) return true;
  if (next_addr == node->address()) next.ShareData(node->Data());
  else if (!next.Load()) return true;
  if (prev_addr == node->address()) prev.ShareData(node->Data());
  else if (!prev.Load()) return true;
  if (prev_addr != node->address()) prev.node().set_next(node->address());
  if (next_addr != node->address()) next.node().set_prev(node->address());
  const int list = header().lru_operation_list();
  CHECK(list >= 0 && list < kLruLists);
  const size_t l = static_cast<size_t>(list);
  // Puts back whichever end had moved. If the head A was being removed from A, B and the header
  // already names B, then A's next equals the head and A becomes head again. An empty end means A
  // was the only node. If no end had moved, the header is already right.
  if (!heads_[l].is_initialized() || !tails_[l].is_initialized()) {
    heads_[l] = node->address();
    tails_[l] = node->address();
    WriteHead(list);
    WriteTail(list);
  } else if (heads_[l] == next_addr) {
    heads_[l] = node->address();
    prev.node().set_next(next_addr);
    WriteHead(list);
  } else if (tails_[l] == prev_addr) {
    tails_[l] = node->address();
    next.node().set_prev(prev_addr);
    WriteTail(list);
  }
  // The neighbours are stored before the record is cleared, so a stop in between lets the next
  // start repeat the undo.
  next.Store();
  prev.Store();
  header().set_lru_transaction(CacheAddress());
  header().set_lru_operation(kNoChange);
  return true;
}

}  // namespace disk_cache
