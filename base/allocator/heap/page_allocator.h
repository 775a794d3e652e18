// The bottom layer of the heap: page mappings, the address pools carved out
// of one large reservation, the lock and random generator every other layer
// uses. Nothing here allocates, logs or throws: failures the heap cannot
// survive stop the process with a trap so that no allocation happens on the
// way down.

#ifndef BASE_ALLOCATOR_HEAP_PAGE_ALLOCATOR_H_
#define BASE_ALLOCATOR_HEAP_PAGE_ALLOCATOR_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base::allocator {

inline constexpr uintptr_t kSystemPageSize = 4096;
inline constexpr uintptr_t kSpanPageSize = 16384;
inline constexpr uintptr_t kSuperPageSize = uintptr_t{2} << 20;
inline constexpr uintptr_t kSuperPageMask = kSuperPageSize - 1;
inline constexpr uintptr_t kPoolSize = uintptr_t{16} << 30;
inline constexpr uintptr_t kIsolatedPoolSize = uintptr_t{256} << 20;
inline constexpr size_t kSuperPagesPerPool = kPoolSize / kSuperPageSize;
// Names a mapping (see MappingNameOfTag); the heap maps everything as 253.
using PageTag = uint8_t;
inline constexpr PageTag kHeapPageTag = 253;

// Stops the process at once. Kept as one instruction (an invalid opcode)
// so that a failure inside the heap cannot reenter it.
[[noreturn]] inline void HeapTrap() { __builtin_trap(); }
inline void HeapCheck(bool ok) {
  if (!ok) [[unlikely]]
    HeapTrap();
}

// An 8-character name and a value kept in the crashing frame, so that a
// crash dump of a heap failure shows what the heap was looking at.
struct StackLabel {
  StackLabel(const char (&name)[9], uint64_t value);
  char name[8];
  uint64_t value;
};

// Page access values; only kInaccessible and kReadWrite are used.
enum PageAccess : uint32_t {
  kInaccessible = 0,
  kRead = 2,
  kReadWrite = 3,
  kReadExecute = 5,
  kReadWriteExecute = 7,
};
// Access in the low 32 bits, protection key in the high 32 bits.
using PageAccessConfig = uint64_t;
constexpr PageAccessConfig MakeAccess(uint32_t access, uint32_t key = 0) {
  return uint64_t{key} << 32 | access;
}
int ProtectionOf(PageAccessConfig config);     // traps on unknown values
const char* MappingNameOfTag(uint8_t tag);     // traps on unknown tags

// Pool handles.
enum PoolHandle : uint32_t {
  kNoPool = 0,
  kRegularPool = 1,
  kGuardedPool = 2,
  kConfigurablePool = 3,
  kIsolatedPool = 4,
};

// Where the pools are. One page of its own so that it can carry a key.
struct alignas(4096) PoolSetup {
  uintptr_t bases[4];  // handle order; all bits set: not set up
  uintptr_t configurable_mask;
  uint32_t isolated_key;
  uint8_t isolated_flag;
};
extern PoolSetup g_pool_setup;
// MetadataOffset[pool]: from a super page to its metadata page.
extern uintptr_t g_metadata_offset[5];
inline constexpr uintptr_t (&MetadataOffset)[5] = g_metadata_offset;

inline uintptr_t PoolBase(PoolHandle pool) { return g_pool_setup.bases[pool - 1]; }
inline bool InRegularOrGuardedPool(uintptr_t address) {
  return (address & ~((uintptr_t{1} << 35) - 1)) == PoolBase(kRegularPool);
}
inline bool InGuardedPool(uintptr_t address) {
  return (address & ~(kPoolSize - 1)) == PoolBase(kGuardedPool);
}
// Inline: every allocation and free asks these.
inline PoolHandle PoolOf(uintptr_t address) {
  const uintptr_t high = address & ~(kPoolSize - 1);
  if (high == PoolBase(kGuardedPool)) return kGuardedPool;
  if (high == PoolBase(kRegularPool)) return kRegularPool;
  if ((address & g_pool_setup.configurable_mask) ==
      PoolBase(kConfigurablePool))
    return kConfigurablePool;
  if ((address & ~(kIsolatedPoolSize - 1)) == PoolBase(kIsolatedPool))
    return kIsolatedPool;
  return kNoPool;
}
// The mask that clears the offset inside `pool` (0 for no pool).
inline uintptr_t PoolBaseMask(PoolHandle pool) {
  switch (pool) {
    case kRegularPool:
    case kGuardedPool:
      return ~(kPoolSize - 1);
    case kConfigurablePool:
      return g_pool_setup.configurable_mask;
    case kIsolatedPool:
      return ~(kIsolatedPoolSize - 1);
    case kNoPool:
      break;
  }
  return 0;
}
inline constexpr uint16_t kOffsetNotInUse = 0xFFFF;
inline constexpr uint16_t kOffsetNormalSuperPage = 0xFFFE;
// The reservation offset of the 2 MiB chunk holding `address`.
uint16_t ReservationOffset(PoolHandle pool, uintptr_t address);
void SetReservationOffset(PoolHandle pool, uintptr_t address, uint16_t value);

// Page operations (address and length multiples of 4 KiB).
uintptr_t MapPages(uintptr_t hint, size_t length, PageAccessConfig access,
                   uint8_t tag, int fd);
uintptr_t MapPagesIncludingReserve(uintptr_t hint, size_t length,
                                   PageAccessConfig access, uint8_t tag,
                                   int fd);
uintptr_t MapPagesAligned(uintptr_t hint, size_t length, size_t alignment,
                          size_t alignment_offset, PageAccessConfig access,
                          uint8_t tag, int fd);
void UnmapPages(uintptr_t address, size_t length);
void SetPageAccess(uintptr_t address, size_t length, PageAccessConfig access,
                   bool use_key);
[[nodiscard]] bool TrySetPageAccess(uintptr_t address, size_t length,
                      PageAccessConfig access, bool use_key);
// Decommitted pages keep their protection key (mprotect leaves it).
void DecommitPages(uintptr_t address, size_t length, bool keep_accessible);
// With `use_key` the access is given with the key in `access`.
void RecommitPages(uintptr_t address, size_t length, PageAccessConfig access,
                   bool accessible_already, bool use_key = false);
[[nodiscard]] bool TryRecommitPages(uintptr_t address, size_t length,
                                    PageAccessConfig access,
                                    bool accessible_already,
                                    bool use_key = false);
void DiscardPages(uintptr_t address, size_t length);
[[nodiscard]] bool RemapInaccessible(uintptr_t address, size_t length, uint8_t tag);
void ReleaseReservation();
int LastMappingError();
uintptr_t RandomPageHint();
size_t MappedBytes();

// Around fork: every lock of this layer (the pools', the spare
// reservation's and the random generator's), so that none is left held in
// the child by a thread that does not exist there. Taken after the
// partitions' locks, since a partition reserves super pages under its own.
void AcquireAddressSpaceLocksForFork();
void ReleaseAddressSpaceLocksAfterFork(bool in_child);

// Out of memory: records the size for crash reports and stops.
[[noreturn]] void OnOutOfMemory(size_t size);
extern std::atomic<size_t> g_out_of_memory_size;

// Reserves the low guard, the regular and guarded pools and the metadata
// region. Idempotent.
void InitAddressSpace();
// Reserves the isolated pool (low 32 bits: key, next 8 bits: flag).
void InitIsolatedPool(uint64_t key_config);
// Gives the pool set-up page, the isolated pool's registry state and its
// reservation offset table read-write access with protection key `key`, so
// that a thread without the key's rights cannot change where the isolated
// pool is or what it holds. A failure stops the process.
void ProtectIsolatedPoolState(uint32_t key);

// Opens the isolated pool's protection key to the calling thread while it
// lives and then gives the thread its earlier rights back. Does nothing
// until a partition has given the isolated pool its key.
class IsolationScope {
 public:
  IsolationScope();
  IsolationScope(const IsolationScope&) = delete;
  IsolationScope& operator=(const IsolationScope&) = delete;
  ~IsolationScope();

 private:
  int key_ = -1;
  int saved_rights_ = 0;
};

// A 32-bit futex word: 0 free, 1 held, 2 held with possible waiters.
class HeapLock {
 public:
  constexpr HeapLock() = default;
  void Acquire() {
    uint32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[unlikely]]
      AcquireSlow();
  }
  void Release() {
    if (word_.exchange(0, std::memory_order_release) == 2) [[unlikely]]
      WakeWaiter();
  }
  [[nodiscard]] bool TryAcquire() {
    uint32_t expected = 0;
    return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  // After fork, in the child: the lock was held by the forking thread.
  void ReleaseInChild() { word_.store(0, std::memory_order_release); }
  // For tests: 0 free, 1 held, 2 held with possible waiters.
  uint32_t StateForTesting() const { return word_.load(std::memory_order_acquire); }

 private:
  void AcquireSlow();
  void WakeWaiter();
  std::atomic<uint32_t> word_{0};
};

class HeapLockScope {
 public:
  explicit HeapLockScope(HeapLock& lock) : lock_(lock) { lock_.Acquire(); }
  HeapLockScope(const HeapLockScope&) = delete;
  HeapLockScope& operator=(const HeapLockScope&) = delete;
  ~HeapLockScope() { lock_.Release(); }

 private:
  HeapLock& lock_;
};

// xorshift128+.
struct HeapRandom {
  uint64_t s0 = 0;
  uint64_t s1 = 0;
  uint32_t Next();
};
void HeapRandomSeed(HeapRandom& random);
uint32_t ProcessRandom32();

// The super pages of each pool: one bit per 2 MiB.
class AddressPoolRegistry {
 public:
  static AddressPoolRegistry& Get();
  void AddPool(uint32_t handle, uintptr_t base, size_t length);
  uintptr_t Reserve(uint32_t handle, uintptr_t requested, size_t length);
  [[nodiscard]] bool TryReserveAt(uint32_t handle, uintptr_t address, size_t length);
  void UnreserveAndDecommit(uint32_t handle, uintptr_t address, size_t length);
  // For tests: whether the super page at `address` is marked.
  bool IsReservedForTesting(uint32_t handle, uintptr_t address);
  HeapLock& LockForTesting(uint32_t handle) { return PoolAt(handle).lock; }

  // A page of its own, so that the isolated pool's can carry its key.
  struct alignas(4096) Pool {
    HeapLock lock;
    uint64_t bits[kSuperPagesPerPool / 64] = {};
    size_t first_free_hint = 0;
    size_t size_in_super_pages = 0;
    uintptr_t base = 0;
  };

 private:
  friend void ProtectIsolatedPoolState(uint32_t key);
  friend void AcquireAddressSpaceLocksForFork();
  friend void ReleaseAddressSpaceLocksAfterFork(bool in_child);
  Pool& PoolAt(uint32_t handle);
  Pool pools_[4];
};

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_PAGE_ALLOCATOR_H_
