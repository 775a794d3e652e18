/*
 * Hands out blocks from one fixed segment that several threads or processes may use at once,
 * without locks. Allocate() moves a shared free offset forward, and PublishBlock() links a
 * finished block into a queue that BlockIterator walks in order. References are offsets from the
 * segment start, so they mean the same in each mapping; GetMutableBlock() checks them before
 * turning them into pointers. Damage found on the way sets a corruption flag, after which
 * Allocate() and PublishBlock() refuse to work. The subclasses supply anonymous or file-backed
 * memory, and LazyPersistentBlock allocates its block on first use.
 */
#include "base/metrics/persistent_memory_allocator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/debug/dump_without_crashing.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/time/time.h"

namespace base {

namespace {

using Reference = PersistentMemoryAllocator::Reference;

constexpr uint32_t kHeaderSize = PersistentMemoryAllocator::kBlockHeaderSize;
// A block after a non-final one needs its header plus at least 8 bytes.
constexpr uint32_t kMinTrailingBlock = kHeaderSize + 8;
constexpr int64_t kOneDayMicroseconds = 86400000000;

// Crash keys of the diagnostics, created once per process.
struct DiagnosticKeys {
  CrashKeyHandle* name = CrashKey::Create("PMA-DBG-name", CrashKey::kSmall);
  CrashKeyHandle* memory_size =
      CrashKey::Create("PMA-DBG-memory_size", CrashKey::kSmall);
  CrashKeyHandle* page_size =
      CrashKey::Create("PMA-DBG-page_size", CrashKey::kSmall);
  CrashKeyHandle* is_full = CrashKey::Create("PMA-DBG-is_full", CrashKey::kSmall);
  CrashKeyHandle* is_corrupted =
      CrashKey::Create("PMA-DBG-is_corrupted", CrashKey::kSmall);
  CrashKeyHandle* freeptr = CrashKey::Create("PMA-DBG-freeptr", CrashKey::kSmall);
  CrashKeyHandle* global_cookie =
      CrashKey::Create("PMA-DBG-global_cookie", CrashKey::kSmall);
  CrashKeyHandle* ref = CrashKey::Create("PMA-DBG-ref", CrashKey::kSmall);
  CrashKeyHandle* expected_type =
      CrashKey::Create("PMA-DBG-expected_type", CrashKey::kSmall);
  CrashKeyHandle* expected_size =
      CrashKey::Create("PMA-DBG-expected_size", CrashKey::kSmall);
  CrashKeyHandle* block_size =
      CrashKey::Create("PMA-DBG-block_size", CrashKey::kSmall);
  CrashKeyHandle* block_cookie =
      CrashKey::Create("PMA-DBG-block_cookie", CrashKey::kSmall);
  CrashKeyHandle* block_type_id =
      CrashKey::Create("PMA-DBG-block_type_id", CrashKey::kSmall);
  CrashKeyHandle* block_next =
      CrashKey::Create("PMA-DBG-block_next", CrashKey::kSmall);
  CrashKeyHandle* file_name =
      CrashKey::Create("PMA-DBG-file_name", CrashKey::kMedium);
  CrashKeyHandle* ref_value_before =
      CrashKey::Create("PMA-DBG-ref_value_before", CrashKey::kSmall);
  CrashKeyHandle* ref_value_after =
      CrashKey::Create("PMA-DBG-ref_value_after", CrashKey::kSmall);
  CrashKeyHandle* ref_found =
      CrashKey::Create("PMA-DBG-ref_found", CrashKey::kSmall);
  CrashKeyHandle* race_detected =
      CrashKey::Create("PMA-DBG-race_detected", CrashKey::kSmall);
};

const DiagnosticKeys& Keys() {
  // Never deleted, so the handles stay valid even for code that runs during process exit. A
  // function-local static also makes racing first callers share one set.
  static const DiagnosticKeys* const keys = new DiagnosticKeys;
  return *keys;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// On failure `expected` receives the value found in the field, and the retry loops below rely on
// that to go on from the current state. On success the release half makes earlier writes visible
// to whoever reads the new value with acquire.
bool CompareExchange(std::atomic<uint32_t>& field, uint32_t& expected,
                     uint32_t desired) {
  return field.compare_exchange_strong(expected, desired,
                                       std::memory_order_acq_rel,
                                       std::memory_order_acquire);
}

}  // namespace

// --- BlockIterator ---------------------------------------------------------

PersistentMemoryAllocator::BlockIterator::BlockIterator(
    const PersistentMemoryAllocator* allocator)
    : allocator_(allocator) {}

// Moves one block ahead and returns it, or kReferenceNull at the end. The position advances by an
// atomic exchange, so threads sharing an iterator get different blocks. The end is not final: the
// position stays on the last block, and a later call finds blocks published since.
Reference PersistentMemoryAllocator::BlockIterator::GetNext(
    uint32_t* type_out, size_t* size_out) {
  uint32_t last = last_record_.load(std::memory_order_acquire);
  while (true) {
    const uint32_t count = record_count_.load(std::memory_order_relaxed);
    // The position may be the queue head, which sits in the segment header and is no ordinary
    // block, hence queue_ok. The block after it must be an ordinary one, so the lookup below does
    // not allow the head.
    const BlockHeader* block =
        allocator_->GetMutableBlock(last, 0, 0, /*queue_ok=*/true,
                                    /*free_ok=*/false);
    if (!block)
      return kReferenceNull;
    const uint32_t next = block->next.load(std::memory_order_acquire);
    // The last block links back to the queue head, which marks the end of the list.
    if (next == kReferenceQueue)
      return kReferenceNull;
    const BlockHeader* next_block =
        allocator_->GetMutableBlock(next, 0, 0, false, false);
    if (!next_block) {
      allocator_->SetCorrupt(true);
      return kReferenceNull;
    }
    // Another thread may have advanced past `last`: retry from where it is.
    if (!CompareExchange(last_record_, last, next))
      continue;

    // More blocks than could fit in the used space means the links loop.
    const uint32_t freeptr = std::min(
        allocator_->shared_meta()->freeptr.load(std::memory_order_relaxed),
        allocator_->mem_size_);
    // With 4096 bytes in use there can be at most 4096 / 24 = 170 blocks, so a count above 170
    // stops the walk instead of letting it circle forever.
    if (count > freeptr / kMinTrailingBlock) {
      allocator_->SetCorrupt(true);
      return kReferenceNull;
    }
    record_count_.fetch_add(1, std::memory_order_relaxed);

    *type_out = next_block->type_id.load(std::memory_order_acquire);
    if (size_out)
      *size_out = next_block->size.load(std::memory_order_relaxed) - kHeaderSize;
    return next;
  }
}

// Blocks of other types are used up on the way: the iterator has moved past them, and a later call
// for their type does not return them.
Reference PersistentMemoryAllocator::BlockIterator::NextOfType(
    uint32_t type, size_t* size_out) {
  uint32_t found_type;
  // Only the block returned gives its size: skipped ones leave it alone.
  size_t found_size = 0;
  while (Reference ref = GetNext(&found_type, &found_size)) {
    if (found_type == type) {
      if (size_out) *size_out = found_size;
      return ref;
    }
  }
  return kReferenceNull;
}

// --- PersistentMemoryAllocator ---------------------------------------------

PersistentMemoryAllocator::PersistentMemoryAllocator(void* base, size_t size,
                                                     size_t page_size,
                                                     uint64_t id,
                                                     std::string_view name,
                                                     AccessMode access)
    : mem_base_(static_cast<char*>(base)),
      mem_size_(static_cast<uint32_t>(size)),
      mem_page_(static_cast<uint32_t>(page_size)),
      vm_page_size_(static_cast<uint32_t>(GetPageSize())),
      access_(access) {
  // References and sizes are stored as 32-bit values, hence the upper limit. The checks must come
  // before InitializeOrAttach(), which reads and writes the header at the start of the memory.
  CHECK(base);
  CHECK_GE(size, kSegmentHeaderSize + kHeaderSize);
  CHECK_LE(size, 0xFFFFFFFFu);
  CHECK_GT(page_size, 0u);
  CHECK_LE(page_size, size);
  CHECK_EQ(reinterpret_cast<uintptr_t>(base) % kAllocAlignment, 0u);
  InitializeOrAttach(id, name);
}

PersistentMemoryAllocator::~PersistentMemoryAllocator() = default;

void PersistentMemoryAllocator::InitializeOrAttach(uint64_t id,
                                                   std::string_view name) {
  // A zero cookie and a zero free offset mean a fresh segment, so new memory must arrive zeroed.
  // The exchange on the free offset picks a single initializer when several openers race.
  SegmentHeader* meta = shared_meta();
  uint32_t expected_free = 0;
  if (access_ == kReadWrite &&
      meta->cookie.load(std::memory_order_acquire) == 0 &&
      CompareExchange(meta->freeptr, expected_free, kSegmentHeaderSize)) {
    // A fresh segment: the rest of the header was zero.
    meta->version = kSegmentVersion;
    meta->size = mem_size_;
    meta->page_size = mem_page_;
    meta->id = id;
    meta->tailptr.store(kReferenceQueue, std::memory_order_relaxed);
    meta->queue.next.store(kReferenceQueue, std::memory_order_relaxed);
    if (!name.empty()) {
      size_t data_size = 0;
      // Asks for one byte more than the text: the memory is zero, so the untouched byte ends the
      // string. If there is no room, the name reference stays 0 and Name() returns an empty view.
      const Reference name_ref = Allocate(name.size() + 1, 0, &data_size);
      if (char* text = static_cast<char*>(GetBlockPayload(name_ref, 0, 1))) {
        memcpy(text, name.data(), name.size());
        meta->name.store(name_ref, std::memory_order_release);
      }
    }
    // Stored last and with release order, so whoever reads this cookie with acquire also sees the
    // fields above. An opener that comes earlier finds no valid cookie and marks its own object
    // corrupt.
    meta->cookie.store(kSegmentCookie, std::memory_order_release);
    return;
  }
  // An existing segment: its header must describe it.
  const uint32_t freeptr = meta->freeptr.load(std::memory_order_acquire);
  // The mapping may be longer than the recorded size but not shorter, since blocks could then lie
  // beyond its end.
  if (meta->cookie.load(std::memory_order_acquire) != kSegmentCookie ||
      meta->version != kSegmentVersion || meta->size > mem_size_ ||
      meta->page_size != mem_page_ || freeptr < kSegmentHeaderSize ||
      freeptr > mem_size_) {
    // False leaves the shared flag alone: memory without a matching header may not be such a
    // segment at all, so only this object stops using it.
    SetCorrupt(false);
  }
}

uint64_t PersistentMemoryAllocator::Id() const { return shared_meta()->id; }

size_t PersistentMemoryAllocator::used() const {
  // The offset lives in shared memory and could be damaged, so the result is kept within the
  // mapping.
  return std::min(shared_meta()->freeptr.load(std::memory_order_relaxed),
                  mem_size_);
}

// Turns a reference into a block pointer, or null if a check fails. Range and alignment are tested
// first, because only then may the header be read; cookie, size and type follow. With free_ok it
// returns before looking at the header, whose content may then be anything.
BlockHeader* PersistentMemoryAllocator::GetMutableBlock(
    Reference ref, uint32_t type_id, size_t size, bool queue_ok, bool free_ok,
    size_t* size_out) const {
  // The out size describes a validated, allocated block only.
  CHECK(!size_out || (!queue_ok && !free_ok));
  if (ref == kReferenceQueue && queue_ok)
    return &shared_meta()->queue;
  // This also turns away kReferenceNull, so a caller can pass in the result of a failed allocation
  // and get null.
  if (ref < kSegmentHeaderSize || ref % kAllocAlignment != 0)
    return nullptr;
  // The sum is made in 64 bits so that it cannot wrap to a small value. For reference 4088 and
  // size 8 it gives 4088 + 8 + 16 = 4112, which a 4096-byte segment refuses.
  const uint64_t end_of_request = uint64_t{ref} + size + kHeaderSize;
  if (end_of_request > 0xFFFFFFFFu || end_of_request > mem_size_)
    return nullptr;
  BlockHeader* block = BlockAt(ref);
  if (free_ok)
    return block;
  // Acquire pairs with the release store at the end of Allocate(), so the size and type written
  // before it are visible. Filler carries another cookie and gives null.
  if (block->cookie.load(std::memory_order_acquire) != kBlockCookieAllocated)
    return nullptr;
  const uint32_t block_size = block->size.load(std::memory_order_relaxed);
  if (block_size < size + kHeaderSize)
    return nullptr;
  const uint64_t block_end = uint64_t{ref} + block_size;
  if (block_end > 0xFFFFFFFFu)
    return nullptr;
  if (block_end > mem_size_) {
    // The checks above can fail just because of the caller's arguments, which is no damage. Here
    // the block's own recorded size runs past the segment, so the other users are told too.
    SetCorrupt(true);
    return nullptr;
  }
  // A different type is an ordinary outcome, since ChangeType() may have changed it, and does not
  // count as corruption.
  if (type_id != kTypeIdAny &&
      block->type_id.load(std::memory_order_relaxed) != type_id) {
    return nullptr;
  }
  if (size_out)
    *size_out = block_size - kHeaderSize;
  return block;
}

const BlockHeader* PersistentMemoryAllocator::GetBlock(
    Reference ref, uint32_t type_id, size_t size, bool queue_ok, bool free_ok,
    size_t* size_out) const {
  return GetMutableBlock(ref, type_id, size, queue_ok, free_ok, size_out);
}

void* PersistentMemoryAllocator::GetBlockPayload(Reference ref,
                                                 uint32_t type_id, size_t size,
                                                 size_t* size_out) const {
  BlockHeader* block = GetMutableBlock(ref, type_id, size, false, false,
                                       size_out);
  return block ? reinterpret_cast<char*>(block) + kHeaderSize : nullptr;
}

// The inverse of GetBlockPayload(): address base + 80 gives 80 - 16 = 64, the first block after
// the segment header. The result is looked up again, so a pointer that does not follow a valid
// block header of the wanted type gives kReferenceNull.
Reference PersistentMemoryAllocator::ReferenceOf(const void* memory,
                                                 uint32_t type_id) const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t base = reinterpret_cast<uintptr_t>(mem_base_);
  if (address < base + kHeaderSize || address >= base + mem_size_)
    return kReferenceNull;
  const Reference ref = static_cast<Reference>(address - base - kHeaderSize);
  return GetBlockPayload(ref, type_id, 1) ? ref : kReferenceNull;
}

// 0 stands both for a block whose type is 0, such as an abandoned one, and for a reference that is
// not valid.
uint32_t PersistentMemoryAllocator::GetType(Reference ref) const {
  const BlockHeader* block = GetBlock(ref, 0, 0, false, false);
  return block ? block->type_id.load(std::memory_order_relaxed) : 0;
}

// Reserves space by moving the free offset with a compare-and-exchange, then fills in the block
// header. Returns kReferenceNull on failure. The new block has zeroed content and is unknown to
// iterators until PublishBlock().
Reference PersistentMemoryAllocator::Allocate(size_t request, uint32_t type_id,
                                              size_t* size_out) {
  if (request > kMaxRequestSize) {
    DumpDiagnostics(kReferenceNull, type_id, request, false);
    return kReferenceNull;
  }
  // Adds the header and rounds up to the alignment: a request of 2 gives 2 + 16 + 7 = 25, cut down
  // to 24. The limit tested above keeps this sum from overflowing.
  uint32_t size = static_cast<uint32_t>(
      (request + kHeaderSize + kAllocAlignment - 1) & ~(kAllocAlignment - 1));
  // A request of 0 comes out as a bare header and is refused. So is anything larger than a page,
  // because a block may not cross a page boundary.
  if (size <= kHeaderSize || size > mem_page_) {
    DumpDiagnostics(kReferenceNull, type_id, request, false);
    return kReferenceNull;
  }
  // A read-only mapping cannot take a header: fail rather than fault.
  if (access_ == kReadOnly)
    return kReferenceNull;

  SegmentHeader* meta = shared_meta();
  uint32_t freeptr = meta->freeptr.load(std::memory_order_acquire);
  while (true) {
    // Tested on each round, since another process may report damage while this one is retrying.
    if (IsCorrupt())
      return kReferenceNull;
    if (uint64_t{freeptr} + size > mem_size_) {
      // The flag only informs IsFull(). Allocation does not consult it, so a smaller request may
      // still succeed afterwards.
      meta->flags.fetch_or(kFlagFull, std::memory_order_acq_rel);
      return kReferenceNull;
    }
    // The offset comes from shared memory, so it is checked before a header is read or written
    // there.
    if (freeptr < kSegmentHeaderSize || freeptr % kAllocAlignment != 0 ||
        freeptr > 0xFFFFFFEFu || freeptr + kHeaderSize > mem_size_) {
      SetCorrupt(true);
      return kReferenceNull;
    }
    const uint32_t page_free = mem_page_ - freeptr % mem_page_;
    if (page_free < size) {
      // The block would span a page boundary: close the page with filler.
      if (page_free <= kHeaderSize) {
        // Blocks take in any page rest shorter than 24 bytes, as done further down, so normal
        // allocation does not leave a rest of 16 or less.
        SetCorrupt(true);
        return kReferenceNull;
      }
      {
        const std::string path = PersistentStoreFilePathForDiagnostics();
        CrashKey::ScopedSet file_name(Keys().file_name,
                                      path.empty() ? "N/A" : path);
        DumpDiagnostics(freeptr, type_id, request, false);
      }
      uint32_t expected = freeptr;
      // Whoever wins the exchange owns the rest of the page and must label it; the cookie for
      // wasted space keeps references to it from being accepted. The loser takes over the offset
      // that another thread stored.
      if (CompareExchange(meta->freeptr, expected, freeptr + page_free)) {
        BlockHeader* filler = BlockAt(freeptr);
        filler->size.store(page_free, std::memory_order_relaxed);
        filler->cookie.store(kBlockCookieWasted, std::memory_order_release);
      } else {
        freeptr = expected;
      }
      if (corrupt_.load(std::memory_order_relaxed))
        return kReferenceNull;
      continue;
    }
    if (page_free - size < kMinTrailingBlock) {
      // Too little would be left for another block: take the whole rest.
      size = page_free;
      if (uint64_t{freeptr} + size > mem_size_) {
        SetCorrupt(true);
        return kReferenceNull;
      }
    }
    // Success reserves the range for this caller alone. Failure loads the offset another
    // allocation stored, and the tests above run again with it.
    if (CompareExchange(meta->freeptr, freeptr, freeptr + size))
      break;
  }

  BlockHeader* block = BlockAt(freeptr);
  // Space past the free offset has not been handed out yet and must still be zero. Anything else
  // means that something wrote outside its own block.
  if (block->size.load(std::memory_order_relaxed) != 0 ||
      block->cookie.load(std::memory_order_relaxed) != 0 ||
      block->type_id.load(std::memory_order_relaxed) != 0 ||
      block->next.load(std::memory_order_relaxed) != 0) {
    SetCorrupt(true);
    return kReferenceNull;
  }
  // Fault in every page of the block here rather than in arbitrary code
  // later (a sparse file or shared mapping may be missing pages).
  const uint32_t data_start = freeptr + kHeaderSize;
  // Starts at the first system page boundary at or after the payload start; the page with the
  // header is touched by the stores below. With 4096-byte system pages and a payload from 4112 to
  // 12304, it writes at 8192 and 12288. The memory is zero already, so writing 0 changes no
  // content, and volatile keeps the stores from being dropped.
  for (uint32_t offset =
           (data_start + vm_page_size_ - 1) / vm_page_size_ * vm_page_size_;
       offset < freeptr + size; offset += vm_page_size_) {
    reinterpret_cast<volatile char*>(mem_base_)[offset] = 0;
  }
  block->size.store(size, std::memory_order_relaxed);
  block->type_id.store(type_id, std::memory_order_relaxed);
  // Must come last: the cookie declares the block valid, and a reader that sees it relies on size
  // and type being there.
  block->cookie.store(kBlockCookieAllocated, std::memory_order_release);
  if (size_out)
    *size_out = size - kHeaderSize;
  return freeptr;
}

// Appends a block to the queue that iterators follow. The payload should be complete before the
// call, as readers may look at it from the moment it is linked. A second call for the same block
// does nothing.
void PersistentMemoryAllocator::PublishBlock(Reference ref) {
  if (corrupt_.load(std::memory_order_relaxed))
    return;
  SegmentHeader* meta = shared_meta();
  if (meta->flags.load(std::memory_order_acquire) & kFlagCorrupt) {
    SetCorrupt(false);
    return;
  }
  BlockHeader* block = GetMutableBlock(ref, 0, 0, false, false);
  if (!block)
    return;
  uint32_t expected_next = 0;
  // An unpublished block has 0 as its next link. Writing the queue marker first claims the block
  // and ends the list after it; a reader meeting a 0 there would take it for corruption.
  if (!CompareExchange(block->next, expected_next, kReferenceQueue))
    return;  // Already published.

  uint32_t tail = meta->tailptr.load(std::memory_order_acquire);
  while (true) {
    BlockHeader* tail_block = GetMutableBlock(tail, 0, 0, true, false);
    if (!tail_block) {
      SetCorrupt(true);
      return;
    }
    uint32_t tail_next = kReferenceQueue;
    // The real last block is the one whose next link is the queue marker. If the tail lags behind,
    // the exchange fails and leaves the block that follows in tail_next.
    if (CompareExchange(tail_block->next, tail_next, ref)) {
      uint32_t expected_tail = tail;
      // The result is ignored on purpose: if this fails, another appender has already moved the
      // tail on.
      CompareExchange(meta->tailptr, expected_tail, ref);
      return;
    }
    // Another appender linked a block but has not moved the tail: help it.
    uint32_t expected_tail = tail;
    CompareExchange(meta->tailptr, expected_tail, tail_next);
    tail = meta->tailptr.load(std::memory_order_acquire);
  }
}

// False covers both an invalid reference and a block whose type is no longer `from`. The exchange
// is atomic, so when several callers try to move a block away from the same type, one of them
// succeeds.
bool PersistentMemoryAllocator::ChangeType(Reference ref, uint32_t to,
                                           uint32_t from) {
  BlockHeader* block = GetMutableBlock(ref, 0, 0, false, false);
  if (!block)
    return false;
  uint32_t expected = from;
  return CompareExchange(block->type_id, expected, to);
}

bool PersistentMemoryAllocator::IsFull() const {
  return (shared_meta()->flags.load(std::memory_order_relaxed) & kFlagFull) !=
         0;
}

bool PersistentMemoryAllocator::IsCorrupt() const {
  // The local flag is looked at first and nothing here clears it again. A flag raised by another
  // process is copied into it below.
  if (corrupt_.load(std::memory_order_relaxed))
    return true;
  if (shared_meta()->flags.load(std::memory_order_relaxed) & kFlagCorrupt) {
    SetCorrupt(false);
    return true;
  }
  return false;
}

// Const because lookups by readers can discover damage too. The message is logged while neither
// flag is set yet, so later calls stay silent. The shared flag is left alone on a read-only
// mapping, where the write would fault.
void PersistentMemoryAllocator::SetCorrupt(bool allow_write) const {
  SegmentHeader* meta = shared_meta();
  if (!corrupt_.load(std::memory_order_relaxed) &&
      !(meta->flags.load(std::memory_order_relaxed) & kFlagCorrupt)) {
    LOG(ERROR) << "Corruption detected in shared-memory segment.";
  }
  corrupt_.store(true, std::memory_order_relaxed);
  if (allow_write && access_ != kReadOnly)
    meta->flags.fetch_or(kFlagCorrupt, std::memory_order_acq_rel);
}

// The view points into the segment and must not outlive the mapping. The lookup asks for at least
// 1 byte, so `length - 1` cannot wrap, and the bounded search keeps a name without terminator from
// leading past its block.
std::string_view PersistentMemoryAllocator::Name() const {
  const Reference name_ref =
      shared_meta()->name.load(std::memory_order_acquire);
  size_t length = 0;
  const char* text =
      static_cast<const char*>(GetBlockPayload(name_ref, 0, 1, &length));
  if (!text)
    return {};
  return std::string_view(text, strnlen(text, length - 1));
}

void PersistentMemoryAllocator::DumpDiagnostics(Reference ref,
                                                uint32_t expected_type,
                                                size_t expected_size,
                                                bool look_up_block) const {
  const DiagnosticKeys& keys = Keys();
  const SegmentHeader* meta = shared_meta();
  std::string block_size = "N/A", block_cookie = "N/A", block_type = "N/A",
              block_next = "N/A";
  // "N/A" in the dump means that no block was looked up, "unknown" that the lookup refused the
  // reference.
  if (look_up_block) {
    const BlockHeader* block =
        GetBlock(ref, expected_type, expected_size, false, false);
    if (block) {
      block_size = std::to_string(block->size.load());
      block_cookie = std::to_string(block->cookie.load());
      block_type = std::to_string(block->type_id.load());
      block_next = std::to_string(block->next.load());
    } else {
      block_size = block_cookie = block_type = block_next = "unknown";
    }
  }
  // The scoped objects stay alive until the function ends, so all the values are set while the
  // dump is taken. Moving the dump out of their scope would lose them.
  CrashKey::ScopedSet name(keys.name, Name());
  CrashKey::ScopedSet memory_size(keys.memory_size, std::to_string(mem_size_));
  CrashKey::ScopedSet page_size(keys.page_size, std::to_string(mem_page_));
  CrashKey::ScopedSet is_full(keys.is_full, BoolText(IsFull()));
  CrashKey::ScopedSet is_corrupted(keys.is_corrupted, BoolText(IsCorrupt()));
  CrashKey::ScopedSet freeptr(keys.freeptr,
                              std::to_string(meta->freeptr.load()));
  CrashKey::ScopedSet cookie(keys.global_cookie,
                             std::to_string(meta->cookie.load()));
  CrashKey::ScopedSet ref_key(keys.ref, std::to_string(ref));
  CrashKey::ScopedSet type_key(keys.expected_type,
                               std::to_string(expected_type));
  CrashKey::ScopedSet size_key(keys.expected_size,
                               std::to_string(expected_size));
  CrashKey::ScopedSet size_value(keys.block_size, block_size);
  CrashKey::ScopedSet cookie_value(keys.block_cookie, block_cookie);
  CrashKey::ScopedSet type_value(keys.block_type_id, block_type);
  CrashKey::ScopedSet next_value(keys.block_next, block_next);
  DumpWithoutCrashing(SourceLocation("DumpWithoutCrashing", __FILE__, __LINE__),
                      TimeDelta::FromMicroseconds(kOneDayMicroseconds));
}

// --- LocalPersistentMemoryAllocator ----------------------------------------

namespace {

void* AllocateZeroedPages(size_t size) {
  // Anonymous mappings are zero-filled, which is what lets the base constructor recognize a fresh
  // segment.
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  CHECK(memory != MAP_FAILED) << "cannot reserve a persistent segment";
  return memory;
}

}  // namespace

// The page size is capped by the segment size, as the base constructor requires. A 200-byte
// segment is thus a single page of 200 bytes.
LocalPersistentMemoryAllocator::LocalPersistentMemoryAllocator(
    size_t size, uint64_t id, std::string_view name)
    : PersistentMemoryAllocator(AllocateZeroedPages(size), size,
                                std::min<size_t>(size, GetPageSize()), id, name,
                                kReadWrite) {}

LocalPersistentMemoryAllocator::~LocalPersistentMemoryAllocator() {
  // The base destructor runs after this one but does not touch the segment, so the memory can be
  // released here.
  munmap(const_cast<void*>(data()), size());
}

// --- FilePersistentMemoryAllocator -----------------------------------------

std::unique_ptr<FilePersistentMemoryAllocator>
FilePersistentMemoryAllocator::Open(const FilePath& path, size_t size,
                                    uint64_t id, std::string_view name,
                                    AccessMode access) {
  // Returns null if the file cannot be opened, sized or mapped. The `size` argument counts only
  // for an empty file opened for writing; otherwise the length of the file replaces it. Read-only
  // access does not create a file, and an empty one then has length 0 and fails the minimum below.
  const bool writable = access == kReadWrite;
  const int fd = open(path.value().c_str(),
                      writable ? (O_RDWR | O_CREAT | O_CLOEXEC)
                               : (O_RDONLY | O_CLOEXEC),
                      0600);
  if (fd < 0)
    return nullptr;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  // Extending a file this way fills it with zero bytes, so it is set up as a fresh segment later.
  if (ok && info.st_size == 0 && writable)
    ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  else if (ok)
    size = static_cast<size_t>(info.st_size);
  void* memory = MAP_FAILED;
  if (ok && size >= kSegmentHeaderSize + kBlockHeaderSize &&
      size <= 0xFFFFFFFFu) {
    memory = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                  MAP_SHARED, fd, 0);
  }
  // The mapping stays in place after the descriptor is closed, so no descriptor has to be kept.
  close(fd);
  if (memory == MAP_FAILED)
    return nullptr;
  // A file whose header does not match still yields an object, one marked corrupt, so callers that
  // need a usable segment have to check IsCorrupt() as well.
  return std::unique_ptr<FilePersistentMemoryAllocator>(
      new FilePersistentMemoryAllocator(memory, size, path, id, name, access));
}

FilePersistentMemoryAllocator::FilePersistentMemoryAllocator(
    void* base, size_t size, FilePath path, uint64_t id, std::string_view name,
    AccessMode access)
    : PersistentMemoryAllocator(base, size,
                                std::min<size_t>(size, GetPageSize()), id, name,
                                access),
      path_(std::move(path)) {}

FilePersistentMemoryAllocator::~FilePersistentMemoryAllocator() {
  munmap(const_cast<void*>(data()), size());
}

// --- LazyPersistentBlock ---------------------------------------------------

LazyPersistentBlock::LazyPersistentBlock(PersistentMemoryAllocator* allocator,
                                         uint32_t type, size_t size,
                                         size_t offset,
                                         std::atomic<uint32_t>* reference)
    : allocator_(allocator),
      type_(type),
      size_(static_cast<uint32_t>(size)),
      offset_(static_cast<uint32_t>(offset)),
      reference_(reference) {
  CHECK_LE(size, 0xFFFFFFFFu);
  CHECK_LE(offset, 0xFFFFFFFFu);
}

// Returns the bytes from the offset to the end of the block, allocating the block if the shared
// reference is still 0. The span is empty when there is no room or the reference does not lead to
// a fitting block. Users of the same reference end up with the same block, whichever of them made
// it.
std::span<uint8_t> LazyPersistentBlock::Get() const {
  uint32_t ref = reference_->load(std::memory_order_acquire);
  const bool found = ref != 0;
  bool raced = false;
  if (ref == 0) {
    ref = allocator_->Allocate(size_, type_);
    if (ref == 0)
      return {};
    uint32_t expected = 0;
    // The block is complete before its reference is stored, so another user who loads a nonzero
    // value can look it up at once. Its zeroed content needs no further setup.
    if (!reference_->compare_exchange_strong(expected, ref,
                                             std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
      // Someone else stored a block first: abandon ours and use theirs.
      // Best effort: a block that keeps its type is only wasted space.
      (void)allocator_->ChangeType(ref, 0, type_);
      ref = expected;
      raced = true;
    }
  }
  size_t data_size = 0;
  auto* data = static_cast<uint8_t*>(
      allocator_->GetBlockPayload(ref, type_, size_, &data_size));
  // For a size of 96 and an offset of 40 this gives 56 bytes. The offset must not exceed the size,
  // or the subtraction would wrap.
  if (data)
    return std::span<uint8_t>(data + offset_, size_ - offset_);

  // Reached with a nonzero reference that failed the lookup. The keys tell whether it was found
  // already set and whether another user won the race, then a dump is requested and the caller
  // gets an empty span.
  const DiagnosticKeys& keys = Keys();
  std::string before = "N/A", after = "N/A";
  // A reference equal to the block cookie suggests that a block header lies where the reference
  // should be. The 32-bit words before and after it are recorded to show what surrounds it.
  if (ref == PersistentMemoryAllocator::kBlockCookieAllocated) {
    uint32_t word;
    memcpy(&word, reinterpret_cast<const char*>(reference_) - 4, 4);
    before = std::to_string(word);
    memcpy(&word, reinterpret_cast<const char*>(reference_) + 4, 4);
    after = std::to_string(word);
  }
  CrashKey::ScopedSet before_key(keys.ref_value_before, before);
  CrashKey::ScopedSet after_key(keys.ref_value_after, after);
  CrashKey::ScopedSet found_key(keys.ref_found, BoolText(found));
  CrashKey::ScopedSet race_key(keys.race_detected, BoolText(raced));
  allocator_->DumpDiagnostics(ref, type_, size_, true);
  return {};
}

}  // namespace base
