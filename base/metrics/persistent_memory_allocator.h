// PersistentMemoryAllocator: typed, append-only blocks in one flat memory
// segment that may be shared between processes or kept in a file.
//
//   PersistentMemoryAllocator allocator(base, size, page_size, id, "name",
//                                       PersistentMemoryAllocator::kReadWrite);
//   Reference ref = allocator.Allocate(sizeof(Record), kRecordType);
//   auto* record = allocator.GetAsObject<Record>(ref, kRecordType);
//   ...fill the record...
//   allocator.PublishBlock(ref);          // now visible to iterators
//
// Blocks are named by 32-bit references (byte offsets from the segment
// start) so that every process mapping the segment can follow them. Blocks
// are never freed. Published blocks form a lock-free queue that readers in
// any process walk with a BlockIterator.
//
// Segment format (all integers little-endian):
//   SegmentHeader (64 bytes at offset 0), then blocks, each a BlockHeader
//   (16 bytes) followed by the caller's data. Space past the free pointer
//   reads as zero; new blocks are therefore zero-filled.
// Every reference read from the segment is checked for range and cookie
// before use. Impossible headers mark the segment corrupt (shared flag
// 0x1), after which nothing more is allocated or published; out of space
// sets the shared full flag (0x2).

#ifndef BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_
#define BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/files/file_path.h"

namespace base {

// The 16 bytes in front of every block.
struct BlockHeader {
  std::atomic<uint32_t> size;     // Whole block including this header.
  std::atomic<uint32_t> cookie;   // kBlockCookieAllocated or ...Wasted.
  std::atomic<uint32_t> type_id;  // Caller's type; 0 = none or abandoned.
  std::atomic<uint32_t> next;     // 0 unpublished, 48 end of queue.
};
static_assert(sizeof(BlockHeader) == 16);

// The 64 bytes at the start of a segment.
struct SegmentHeader {
  std::atomic<uint32_t> cookie;  // kSegmentCookie once initialised.
  uint32_t version;
  uint32_t size;       // Segment size given at creation.
  uint32_t page_size;  // Allocation page size given at creation.
  uint64_t id;         // Caller's identifier of the segment.
  std::atomic<uint32_t> name;  // Reference of the name block, or 0.
  uint32_t reserved[2];
  std::atomic<uint32_t> flags;    // 0x1 corrupt, 0x2 full.
  std::atomic<uint32_t> freeptr;  // First byte not yet allocated.
  std::atomic<uint32_t> tailptr;  // Last published block; 48 when none.
  BlockHeader queue;              // Sentinel: queue.next is the first.
};
static_assert(sizeof(SegmentHeader) == 64);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

class PersistentMemoryAllocator {
 public:
  using Reference = uint32_t;

  enum AccessMode { kReadOnly, kReadWrite };

  static constexpr Reference kReferenceNull = 0;
  // The queue sentinel inside the header.
  static constexpr Reference kReferenceQueue = 48;
  static constexpr uint32_t kSegmentHeaderSize = 64;
  static constexpr uint32_t kBlockHeaderSize = 16;
  static constexpr uint32_t kAllocAlignment = 8;
  static constexpr uint32_t kMaxRequestSize = 0x3FFFFFF0;

  static constexpr uint32_t kSegmentCookie = 0x5A56534D;
  static constexpr uint32_t kSegmentVersion = 1;
  static constexpr uint32_t kBlockCookieAllocated = 0xC8799269;
  static constexpr uint32_t kBlockCookieWasted = 0x4B594F52;
  static constexpr uint32_t kFlagCorrupt = 0x1;
  static constexpr uint32_t kFlagFull = 0x2;

  static constexpr uint32_t kTypeIdAny = 0;

  // Walks the published blocks in publishing order. May be shared between
  // threads: each published block is returned to one caller once.
  class BlockIterator {
   public:
    explicit BlockIterator(const PersistentMemoryAllocator* allocator);
    BlockIterator(const BlockIterator&) = delete;
    BlockIterator& operator=(const BlockIterator&) = delete;

    // The next published block of any type (its type in `type_out`), or
    // 0 at the end of the queue. Blocks published later are returned by
    // later calls.
    Reference GetNext(uint32_t* type_out, size_t* size_out = nullptr);
    // The next published block of `type`, or 0.
    Reference NextOfType(uint32_t type, size_t* size_out = nullptr);

   private:
    const PersistentMemoryAllocator* const allocator_;
    std::atomic<uint32_t> last_record_{kReferenceQueue};
    std::atomic<uint32_t> record_count_{0};
  };

  // Works on `size` bytes at `base`, which must stay mapped for the life of
  // the object. A zero-filled segment opened for writing is initialised
  // (header, then a block holding `name`); an existing one is attached and
  // its header checked, a mismatch marking it corrupt. `page_size` (> 0, at
  // most `size`) is the unit that no block may span.
  PersistentMemoryAllocator(void* base, size_t size, size_t page_size,
                            uint64_t id, std::string_view name,
                            AccessMode access);
  PersistentMemoryAllocator(const PersistentMemoryAllocator&) = delete;
  PersistentMemoryAllocator& operator=(const PersistentMemoryAllocator&) =
      delete;
  virtual ~PersistentMemoryAllocator();

  // A new zero-filled block of at least `size` data bytes, or 0. The block
  // is unpublished; `size_out` gets its usable data size.
  Reference Allocate(size_t size, uint32_t type_id,
                     size_t* size_out = nullptr);

  // The validated header of block `ref`, or null. `queue_ok` accepts the
  // sentinel (48); `free_ok` skips the checks of the header's contents.
  // Asking for `size_out` with either flag set is a fatal check.
  const BlockHeader* GetBlock(Reference ref, uint32_t type_id, size_t size,
                              bool queue_ok, bool free_ok,
                              size_t* size_out = nullptr) const;
  // The validated data of block `ref` (header + 16), or null.
  void* GetBlockPayload(Reference ref, uint32_t type_id, size_t size,
                        size_t* size_out = nullptr) const;
  // GetBlockPayload typed as T, needing sizeof(T) bytes.
  template <typename T>
  T* GetAsObject(Reference ref, uint32_t type_id) const {
    return static_cast<T*>(GetBlockPayload(ref, type_id, sizeof(T)));
  }
  // The reference of the block whose data starts at `memory`, or 0.
  Reference ReferenceOf(const void* memory, uint32_t type_id) const;

  // Appends block `ref` to the queue; a block already published is left
  // where it is.
  void PublishBlock(Reference ref);
  // Compare-and-swap of the block's type from `from` to `to`.
  [[nodiscard]] bool ChangeType(Reference ref, uint32_t to, uint32_t from);
  // The block's type, or 0 when `ref` is not a valid block.
  uint32_t GetType(Reference ref) const;

  bool IsFull() const;
  bool IsCorrupt() const;
  // Marks the segment corrupt in this process and, when `allow_write` and
  // the segment is writable, in the shared flags.
  void SetCorrupt(bool allow_write) const;

  // The segment's name: text up to the first NUL of the name block.
  std::string_view Name() const;
  uint64_t Id() const;
  size_t size() const { return mem_size_; }
  size_t used() const;
  const void* data() const { return mem_base_; }
  bool IsReadonly() const { return access_ == kReadOnly; }

  // Sets the diagnostic crash keys around one throttled dump.
  void DumpDiagnostics(Reference ref, uint32_t expected_type,
                       size_t expected_size, bool look_up_block) const;

 protected:
  SegmentHeader* shared_meta() const {
    return reinterpret_cast<SegmentHeader*>(mem_base_);
  }

 private:
  BlockHeader* BlockAt(Reference ref) const {
    return reinterpret_cast<BlockHeader*>(mem_base_ + ref);
  }
  // GetBlock for the walks that must mark a header reaching past the end.
  BlockHeader* GetMutableBlock(Reference ref, uint32_t type_id, size_t size,
                               bool queue_ok, bool free_ok,
                               size_t* size_out = nullptr) const;
  void InitializeOrAttach(uint64_t id, std::string_view name);

  char* const mem_base_;
  const uint32_t mem_size_;
  const uint32_t mem_page_;
  const uint32_t vm_page_size_;
  const AccessMode access_;
  mutable std::atomic<bool> corrupt_{false};
};

// A segment on the heap, zero-filled, owned by the allocator.
class LocalPersistentMemoryAllocator : public PersistentMemoryAllocator {
 public:
  LocalPersistentMemoryAllocator(size_t size, uint64_t id,
                                 std::string_view name);
  ~LocalPersistentMemoryAllocator() override;
};

// A segment in a file mapped shared: what one process writes, another
// process mapping the same file reads, and the file keeps it afterwards.
class FilePersistentMemoryAllocator : public PersistentMemoryAllocator {
 public:
  // Maps `path`, creating it with `size` zero bytes when it does not exist
  // (writable only); an existing file is mapped at its own size. Null when
  // the file cannot be opened, sized or mapped.
  static std::unique_ptr<FilePersistentMemoryAllocator> Open(
      const FilePath& path, size_t size, uint64_t id, std::string_view name,
      AccessMode access);
  ~FilePersistentMemoryAllocator() override;

  const FilePath& path() const { return path_; }

 private:
  FilePersistentMemoryAllocator(void* base, size_t size, FilePath path,
                                uint64_t id, std::string_view name,
                                AccessMode access);
  const FilePath path_;
};

// A block allocated on first use, whose reference lives in a 32-bit field
// of another record. Several descriptions may name different parts
// (offsets) of one block; the first used allocates the whole block.
class LazyPersistentBlock {
 public:
  // `size` and `offset` beyond 32 bits are a fatal check.
  LazyPersistentBlock(PersistentMemoryAllocator* allocator, uint32_t type,
                      size_t size, size_t offset,
                      std::atomic<uint32_t>* reference);

  // The caller's part of the block, allocating it when the field is still
  // 0; empty when that fails or the stored reference is not valid.
  std::span<uint8_t> Get() const;

  PersistentMemoryAllocator* allocator() const { return allocator_; }
  uint32_t reference() const {
    return reference_->load(std::memory_order_acquire);
  }

 private:
  PersistentMemoryAllocator* const allocator_;
  const uint32_t type_;
  const uint32_t size_;
  const uint32_t offset_;
  std::atomic<uint32_t>* const reference_;
};

// The path of the file backing the process-wide persistent histogram store,
// empty when there is none; used only in diagnostics.
std::string PersistentStoreFilePathForDiagnostics();

}  // namespace base

#endif  // BASE_METRICS_PERSISTENT_MEMORY_ALLOCATOR_H_
