/*
 * Obtains, protects and returns address space through the kernel's memory calls, and divides it
 * into pools. InitAddressSpace and InitIsolatedPool reserve inaccessible ranges and register them
 * with AddressPoolRegistry, which hands out super pages from one bitmap per pool; their pages
 * become usable once their access is changed. Tables of reservation offsets run alongside the
 * pools, one entry per 2 MiB. The heap's other groundwork is here too: a futex lock, a random
 * generator seeded by the kernel, and a pair of functions that hold the address-space locks across
 * a fork.
 */
#include "base/allocator/heap/page_allocator.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace base::allocator {

// An all-ones base marks a pool that is not reserved yet. InitAddressSpace and InitIsolatedPool
// test for it, so a repeated call reserves nothing.
PoolSetup g_pool_setup = {{~uintptr_t{0}, ~uintptr_t{0}, ~uintptr_t{0},
                           ~uintptr_t{0}},
                          0,
                          ~uint32_t{0},
                          0};
// Distance from a pool's addresses to their metadata, indexed by pool. Entry 0 instead holds the
// start of the metadata region, or zero until that is reserved.
uintptr_t g_metadata_offset[5] = {0, 0, 0, 0x1000, 0x1000};
std::atomic<size_t> g_out_of_memory_size{0};

namespace {

constexpr uintptr_t kLowGuardStart = 0x10000;
constexpr uintptr_t kLowGuardEnd = 0x100100000;

std::atomic<size_t> g_mapped_bytes{0};
std::atomic<int> g_last_mapping_error{0};
HeapLock g_reservation_lock;
uintptr_t g_reservation_address = 0;
size_t g_reservation_length = 0;
uintptr_t g_low_guard_end = 0;
bool g_metadata_region_reserved = false;
// The isolated pool's key once its state carries it; -1 before. Kept off
// the keyed pages so that a thread without the key's rights can read it.
std::atomic<int> g_isolation_key{-1};

// One table per pool, one entry per 2 MiB; the isolated pool's on a page
// of its own so that it can carry the pool's key. Entries are kept
// complemented so that the zero-filled tables read as "not in use" before
// any constructor has run: the first allocation may come before them.
uint16_t g_regular_offsets[kSuperPagesPerPool];
uint16_t g_guarded_offsets[kSuperPagesPerPool];
uint16_t g_configurable_offsets[kSuperPagesPerPool];
// 2048 entries of 2 bytes fill the 4096-byte page, so keying it affects no other variable.
// OffsetSlot admits only the first 128 of them, enough for 256 MiB.
alignas(4096) uint16_t g_isolated_offsets[2048];

uint16_t* ReservationOffsetTable(PoolHandle pool) {
  switch (pool) {
    case kRegularPool:
      return g_regular_offsets;
    case kGuardedPool:
      return g_guarded_offsets;
    case kConfigurablePool:
      return g_configurable_offsets;
    case kIsolatedPool:
      return g_isolated_offsets;
    case kNoPool:
      break;
  }
  HeapTrap();
}

// The inverted base mask leaves the offset within the pool, and the shift divides it by 2 MiB: an
// address 0x600000 bytes into a pool uses entry 3.
uint16_t& OffsetSlot(PoolHandle pool, uintptr_t address) {
  const size_t index = (address & ~PoolBaseMask(pool)) >> 21;
  HeapCheck(index < (pool == kIsolatedPool ? 128 : kSuperPagesPerPool));
  return ReservationOffsetTable(pool)[index];
}

void NameMapping(uintptr_t address, size_t length, uint8_t tag) {
  // Kernels without anonymous mapping names refuse this; nothing depends
  // on the name.
  prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, address, length,
        MappingNameOfTag(tag));
}

}  // namespace

// Copies the 8 characters without the terminating zero. The empty asm takes the object's address
// and claims to touch memory, so the compiler must really write the otherwise unread label to the
// stack, where a crash dump can show it.
StackLabel::StackLabel(const char (&label)[9], uint64_t v) : value(v) {
  memcpy(name, label, 8);
  asm volatile("" : : "r"(this) : "memory");
}

int ProtectionOf(PageAccessConfig config) {
  // The cast drops the upper half of the value, which carries the protection key (see
  // TrySetPageAccess), so a keyed configuration selects the same case as a plain one.
  switch (static_cast<uint32_t>(config)) {
    case 0:
    case 1:
      return PROT_NONE;
    case 2:
      return PROT_READ;
    case 3:
    case 4:
      return PROT_READ | PROT_WRITE;
    case 5:
    case 6:
      return PROT_READ | PROT_EXEC;
    case 7:
    case 8:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  HeapTrap();
}

const char* MappingNameOfTag(uint8_t tag) {
  switch (tag) {
    case 251:
      return "simulation";
    case 252:
      return "flare_gc";
    case 253:
      return "vazerevuz_odizu";
    case 254:
      return "heap_spare";
    case 255:
      return "q5";
  }
  HeapTrap();
}

// Undoes the complement that SetReservationOffset applies: an entry never written holds 0 and
// reads as 0xFFFF, while a value of 3 is stored as 0xFFFC.
uint16_t ReservationOffset(PoolHandle pool, uintptr_t address) {
  return static_cast<uint16_t>(~OffsetSlot(pool, address));
}

void SetReservationOffset(PoolHandle pool, uintptr_t address, uint16_t value) {
  OffsetSlot(pool, address) = static_cast<uint16_t>(~value);
}

// Does not touch g_mapped_bytes. The two callers below add the length themselves, because
// UnmapPages subtracts it again. The hint is only a wish: without MAP_FIXED the kernel may choose
// another address, so callers that need a certain place must compare the result.
uintptr_t MapPages(uintptr_t hint, size_t length, PageAccessConfig access,
                   uint8_t tag, int fd) {
  void* result = mmap(reinterpret_cast<void*>(hint), length,
                      ProtectionOf(access), MAP_PRIVATE | MAP_ANONYMOUS, fd, 0);
  if (result == MAP_FAILED) {
    g_last_mapping_error.store(errno, std::memory_order_relaxed);
    return 0;
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(result);
  NameMapping(address, length, tag);
  return address;
}

uintptr_t MapPagesIncludingReserve(uintptr_t hint, size_t length,
                                   PageAccessConfig access, uint8_t tag,
                                   int fd) {
  uintptr_t address = MapPages(hint, length, access, tag, fd);
  if (!address) {
    ReleaseReservation();
    address = MapPages(hint, length, access, tag, fd);
  }
  if (address) g_mapped_bytes.fetch_add(length, std::memory_order_relaxed);
  return address;
}

namespace {

void UnmapCounted(uintptr_t address, size_t length) {
  if (munmap(reinterpret_cast<void*>(address), length) != 0) HeapTrap();
  g_mapped_bytes.fetch_sub(length, std::memory_order_relaxed);
}

// Gives the first address at or above a random one that has the wanted remainder. For alignment
// 0x200000, offset 0 and a random 0x12345000, the first candidate 0x12200000 lies below it, so the
// result is 0x12400000.
uintptr_t NextAlignedHint(size_t alignment, size_t offset) {
  const uintptr_t r = RandomPageHint();
  uintptr_t hint = r - (r % alignment) + offset;
  if (offset < r % alignment) hint += alignment;
  return hint;
}

}  // namespace

// Returns an address whose remainder modulo `alignment` is `offset`, or 0 if memory runs out. The
// alignment must be a power of two, and the offset a page multiple below it. Three hinted attempts
// come first because they need no surplus address space.
uintptr_t MapPagesAligned(uintptr_t hint, size_t length, size_t alignment,
                          size_t offset, PageAccessConfig access, uint8_t tag,
                          int fd) {
  if (!hint) hint = (RandomPageHint() & ~(alignment - 1)) + offset;
  for (int attempt = 0; attempt < 3; ++attempt) {
    uintptr_t address = MapPages(hint, length, access, tag, fd);
    if (!address) {
      ReleaseReservation();
      address = MapPages(hint, length, access, tag, fd);
      if (!address) return 0;
    }
    g_mapped_bytes.fetch_add(length, std::memory_order_relaxed);
    if (address % alignment == offset) return address;
    UnmapCounted(address, length);
    hint = NextAlignedHint(alignment, offset);
  }
  // The kernel ignores the hints: take more and trim both ends.
  const size_t padded = length + alignment - kSystemPageSize;
  HeapCheck(padded >= length);
  uintptr_t address = 0;
  for (int attempt = 0; attempt < 3 && !address; ++attempt)
    address = MapPagesIncludingReserve(RandomPageHint(), padded, access, tag,
                                       fd);
  if (!address) return 0;
  uintptr_t aligned = address - (address % alignment) + offset;
  if (aligned < address) aligned += alignment;
  // Both trims go through UnmapCounted, so of the padded length that was added to g_mapped_bytes
  // just `length` remains.
  if (aligned > address) UnmapCounted(address, aligned - address);
  const uintptr_t end = address + padded;
  if (end > aligned + length) UnmapCounted(aligned + length, end - aligned - length);
  return aligned;
}

void UnmapPages(uintptr_t address, size_t length) {
  UnmapCounted(address, length);
}

// The upper 32 bits of `access` are the protection key, used only with `use_key`. On failure errno
// is left for the caller, and SetPageAccess relies on it.
bool TrySetPageAccess(uintptr_t address, size_t length,
                      PageAccessConfig access, bool use_key) {
  int result;
  do {
    result = use_key ? pkey_mprotect(reinterpret_cast<void*>(address), length,
                                     ProtectionOf(access),
                                     static_cast<int>(access >> 32))
                     : mprotect(reinterpret_cast<void*>(address), length,
                                ProtectionOf(access));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void SetPageAccess(uintptr_t address, size_t length, PageAccessConfig access,
                   bool use_key) {
  if (TrySetPageAccess(address, length, access, use_key)) return;
  // The kernel reports ENOMEM when it cannot supply what the change needs, so that counts as
  // running out of memory; other errors trap directly. The size is recorded only if the pages were
  // to become writable.
  if (errno == ENOMEM)
    OnOutOfMemory((ProtectionOf(access) & PROT_WRITE) ? length : 0);
  HeapTrap();
}

// The contents are dropped in either case, and the next access to these private anonymous pages
// finds zeros. `keep_accessible` saves the mprotect call, and the later recommit must then be told
// that the pages are accessible already.
void DecommitPages(uintptr_t address, size_t length, bool keep_accessible) {
  DiscardPages(address, length);
  if (!keep_accessible)
    SetPageAccess(address, length, MakeAccess(kInaccessible), false);
}

void RecommitPages(uintptr_t address, size_t length, PageAccessConfig access,
                   bool accessible_already, bool use_key) {
  if (!accessible_already) SetPageAccess(address, length, access, use_key);
}

bool TryRecommitPages(uintptr_t address, size_t length,
                      PageAccessConfig access, bool accessible_already,
                      bool use_key) {
  return accessible_already ||
         TrySetPageAccess(address, length, access, use_key);
}

void DiscardPages(uintptr_t address, size_t length) {
  if (madvise(reinterpret_cast<void*>(address), length, MADV_DONTNEED) != 0)
    HeapTrap();
}

// Replaces the mapping in one step, so the range is never unmapped and nothing else can be placed
// there in between. The old contents are gone. g_mapped_bytes stays as it is, since the range
// remains mapped.
bool RemapInaccessible(uintptr_t address, size_t length, uint8_t tag) {
  void* result = mmap(reinterpret_cast<void*>(address), length, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (result == MAP_FAILED) {
    if (errno == ENOMEM) return false;
    HeapTrap();
  }
  HeapCheck(reinterpret_cast<uintptr_t>(result) == address);
  NameMapping(address, length, tag);
  return true;
}

void ReleaseReservation() {
  HeapLockScope scope(g_reservation_lock);
  if (!g_reservation_address) return;
  UnmapCounted(g_reservation_address, g_reservation_length);
  g_reservation_address = 0;
  g_reservation_length = 0;
}

int LastMappingError() {
  return g_last_mapping_error.load(std::memory_order_relaxed);
}

// The mask keeps bits 12 to 45, which yields a page-aligned address below 2^46.
uintptr_t RandomPageHint() {
  const uint64_t high = ProcessRandom32();
  const uint64_t low = ProcessRandom32();
  return static_cast<uintptr_t>((high << 32 | low) & 0x3FFFFFFFF000);
}

size_t MappedBytes() { return g_mapped_bytes.load(std::memory_order_relaxed); }

// Stores the size before trapping, so that it can be read from a crash dump.
void OnOutOfMemory(size_t size) {
  g_out_of_memory_size.store(size, std::memory_order_relaxed);
  HeapTrap();
}

namespace {

[[noreturn]] void ReservationFailed() {
  StackLabel site("oomsite ", 62);
  StackLabel label("error   ", static_cast<uint64_t>(LastMappingError()));
  OnOutOfMemory(0);
}

// Accepts the range only at exactly kLowGuardStart. If the kernel places it elsewhere, it is
// unmapped again and startup goes on without it, as it does when the mapping fails.
void ReserveLowGuard() {
  if (g_low_guard_end) return;
  if ((kLowGuardStart >> 20) > 0x1000) return;
  const size_t length = kLowGuardEnd - kLowGuardStart;
  const uintptr_t address = MapPagesIncludingReserve(
      kLowGuardStart, length, MakeAccess(kInaccessible), kHeapPageTag, -1);
  if (address == kLowGuardStart)
    g_low_guard_end = kLowGuardEnd;
  else if (address)
    UnmapCounted(address, length);
}

}  // namespace

void InitAddressSpace() {
  if (PoolBase(kRegularPool) != ~uintptr_t{0}) return;
  ReserveLowGuard();
  // The two pools lie side by side in one range that is aligned to its doubled size, so masking an
  // address with that size gives the same base for both.
  const uintptr_t base = MapPagesAligned(0, 2 * kPoolSize, 2 * kPoolSize, 0,
                                         MakeAccess(kInaccessible),
                                         kHeapPageTag, -1);
  if (!base) ReservationFailed();
  g_pool_setup.bases[kRegularPool - 1] = base;
  g_pool_setup.bases[kGuardedPool - 1] = base + kPoolSize;
  AddressPoolRegistry::Get().AddPool(kRegularPool, base, kPoolSize);
  AddressPoolRegistry::Get().AddPool(kGuardedPool, base + kPoolSize, kPoolSize);
  if (g_metadata_region_reserved) return;
  g_metadata_region_reserved = true;
  const uintptr_t region =
      MapPagesAligned(0, kPoolSize, kSystemPageSize, 0,
                      MakeAccess(kInaccessible), kHeapPageTag, -1);
  if (!region) ReservationFailed();
  // The subtraction may wrap when the region lies below the pool; adding the offset to an address
  // wraps back. An address x bytes into the regular pool leads to region + x + 0x1000, and one x
  // bytes into the isolated pool to region + x + 0x7000.
  g_metadata_offset[kRegularPool] = region - base + 0x1000;
  g_metadata_offset[kGuardedPool] = region - base - 0x3FFFFD000;
  g_metadata_offset[kConfigurablePool] = 0x1000;
  // Covers an isolated pool that was set up first. In the opposite order InitIsolatedPool computes
  // the same offset from entry 0.
  if (PoolBase(kIsolatedPool) != ~uintptr_t{0})
    g_metadata_offset[kIsolatedPool] =
        region - PoolBase(kIsolatedPool) + 0x7000;
  // Kept for the isolated pool, which may come later.
  g_metadata_offset[0] = region;
}

// The low 32 bits are the key and the next 8 the flag: 0x100000005 means key 5, flag 1. A second
// call must bring the same pair, or the check fails.
void InitIsolatedPool(uint64_t key_config) {
  const uint32_t key = static_cast<uint32_t>(key_config);
  const uint8_t flag = static_cast<uint8_t>(key_config >> 32);
  if (PoolBase(kIsolatedPool) != ~uintptr_t{0}) {
    HeapCheck(g_pool_setup.isolated_key == key &&
              g_pool_setup.isolated_flag == flag);
    return;
  }
  const uintptr_t base =
      MapPagesAligned(0, kIsolatedPoolSize, kIsolatedPoolSize, 0,
                      MakeAccess(kInaccessible), kHeapPageTag, -1);
  if (!base) ReservationFailed();
  g_pool_setup.bases[kIsolatedPool - 1] = base;
  g_pool_setup.isolated_key = key;
  g_pool_setup.isolated_flag = flag;
  AddressPoolRegistry::Get().AddPool(kIsolatedPool, base, kIsolatedPoolSize);
  if (g_metadata_offset[0])
    g_metadata_offset[kIsolatedPool] = g_metadata_offset[0] - base + 0x7000;
}

namespace {

// Read-write with `key` on the whole pages that hold [address, address +
// length); the errno of a failure is kept for the crash report.
void KeyPages(const void* address, size_t length, uint32_t key) {
  // The start is rounded down and the end up, since a key applies to whole pages. Whatever shares
  // a page with the object gets the key as well.
  const uintptr_t start =
      reinterpret_cast<uintptr_t>(address) & ~(kSystemPageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(address) + length +
                         kSystemPageSize - 1) &
                        ~(kSystemPageSize - 1);
  if (!TrySetPageAccess(start, end - start, MakeAccess(kReadWrite, key),
                        /*use_key=*/true)) {
    g_last_mapping_error.store(errno, std::memory_order_relaxed);
    HeapTrap();
  }
}

}  // namespace

void ProtectIsolatedPoolState(uint32_t key) {
  KeyPages(&g_pool_setup, sizeof(g_pool_setup), key);
  KeyPages(&AddressPoolRegistry::Get().PoolAt(kIsolatedPool),
           sizeof(AddressPoolRegistry::Pool), key);
  KeyPages(g_isolated_offsets, sizeof(g_isolated_offsets), key);
  // Stored last, so that a key read by IsolationScope is one that the pages already carry.
  g_isolation_key.store(static_cast<int>(key), std::memory_order_release);
}

// Key rights belong to a thread, so this opens the keyed pages for the calling thread alone, and
// the scope has to end on the same thread. If nothing was opened, the destructor restores nothing.
// Nested scopes work: the inner one finds full rights and leaves them.
IsolationScope::IsolationScope() {
  // Read from outside the keyed pages, which this thread may not read.
  const int key = g_isolation_key.load(std::memory_order_acquire);
  if (key < 0) return;
  const int rights = pkey_get(key);
  // No rights withheld (or a key the kernel does not know): nothing to open.
  if (rights <= 0) return;
  if (pkey_set(key, 0) != 0) return;
  key_ = key;
  saved_rights_ = rights;
}

IsolationScope::~IsolationScope() {
  if (key_ >= 0) pkey_set(key_, static_cast<unsigned>(saved_rights_));
}

// HeapLock ------------------------------------------------------------------

namespace {
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word),
                 op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}
}  // namespace

// The word is 0 when free, 1 when held, and 2 when held with possible sleepers. The pauses double
// up to 16 per round (1, 2, 4, 8, 16, 16, 16, 16), so the lock is tried eight times before the
// thread turns to sleeping.
void HeapLock::AcquireSlow() {
  int spins = 0;
  int k = 1;
  while (spins < 64) {
    for (int i = 0; i < k; ++i) __builtin_ia32_pause();
    spins += k;
    if (k < 16) k *= 2;
    uint32_t expected = 0;
    if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed))
      return;
  }
  // Getting 0 back means the lock is taken, now marked 2 even if nobody else waits: a sleeper
  // cannot tell whether there are others, and a needless wake does less harm than a missed one.
  // FUTEX_WAIT returns at once if the word is no longer 2, so a release just before it is not
  // lost.
  while (word_.exchange(2, std::memory_order_acquire) != 0) {
    // The system call may set errno, which code that merely allocates or frees memory does not
    // expect to change.
    const int saved = errno;
    Futex(&word_, FUTEX_WAIT, 2);
    errno = saved;
  }
}

// Waking one thread is enough, because it takes the lock with the value 2 and so keeps the mark
// for those still asleep.
void HeapLock::WakeWaiter() {
  const int saved = errno;
  if (Futex(&word_, FUTEX_WAKE, 1) < 0) HeapTrap();
  errno = saved;
}

// HeapRandom ----------------------------------------------------------------

uint32_t HeapRandom::Next() {
  // One step of xorshift128+; the upper half of the sum is returned. A state of two zeros would
  // produce zeros forever, so the state has to be seeded before use.
  const uint64_t a = s0;
  const uint64_t b = s1;
  s0 = b;
  const uint64_t t = a ^ (a << 23);
  s1 = t ^ b ^ (t >> 17) ^ (b >> 26);
  return static_cast<uint32_t>((s1 + b) >> 32);
}

namespace {

int g_urandom_fd = -1;

// Fills all 8 bytes or fails a check. Signals only cause a retry; any other failure or a short
// result falls back to /dev/urandom, whose descriptor stays open for later calls.
void FillRandom(uint64_t& word) {
  ssize_t got;
  do {
    got = syscall(SYS_getrandom, &word, sizeof(word), 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof(word))) return;
  if (g_urandom_fd < 0) {
    do {
      g_urandom_fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (g_urandom_fd < 0 && errno == EINTR);
    HeapCheck(g_urandom_fd >= 0);
  }
  HeapCheck(read(g_urandom_fd, &word, sizeof(word)) ==
            static_cast<ssize_t>(sizeof(word)));
}

HeapLock g_process_random_lock;
HeapRandom g_process_random;
bool g_process_random_seeded = false;

}  // namespace

void HeapRandomSeed(HeapRandom& random) {
  FillRandom(random.s0);
  FillRandom(random.s1);
}

// Seeds the shared generator under the same lock that guards its state, so concurrent first
// callers seed it once.
uint32_t ProcessRandom32() {
  HeapLockScope scope(g_process_random_lock);
  if (!g_process_random_seeded) {
    HeapRandomSeed(g_process_random);
    g_process_random_seeded = true;
  }
  return g_process_random.Next();
}

// AddressPoolRegistry -------------------------------------------------------

AddressPoolRegistry& AddressPoolRegistry::Get() {
  static constinit AddressPoolRegistry registry;
  return registry;
}

AddressPoolRegistry::Pool& AddressPoolRegistry::PoolAt(uint32_t handle) {
  HeapCheck(handle >= 1 && handle <= 4);
  return pools_[handle - 1];
}

// Each handle can be added once, and a nonzero base marks it as taken. Base and length must be
// super-page multiples; the length limit keeps the pool within its bitmap.
void AddressPoolRegistry::AddPool(uint32_t handle, uintptr_t base,
                                  size_t length) {
  Pool& pool = PoolAt(handle);
  HeapCheck(!pool.base && base && !(base & kSuperPageMask) &&
            !(length & kSuperPageMask) && length < kPoolSize + kSuperPageSize);
  memset(pool.bits, 0, sizeof(pool.bits));
  pool.first_free_hint = 0;
  pool.size_in_super_pages = length / kSuperPageSize;
  pool.base = base;
}

namespace {
bool BitSet(const uint64_t* bits, size_t i) {
  HeapCheck(i < kSuperPagesPerPool);
  return bits[i / 64] >> (i % 64) & 1;
}
void SetBits(uint64_t* bits, size_t from, size_t count, bool value) {
  for (size_t i = from; i < from + count; ++i) {
    HeapCheck(i < kSuperPagesPerPool);
    if (value)
      bits[i / 64] |= uint64_t{1} << (i % 64);
    else
      bits[i / 64] &= ~(uint64_t{1} << (i % 64));
  }
}
}  // namespace

// Tries the requested address first, then takes the first run of n free super pages, or returns 0
// if none fits. `start` is the candidate and `checked` the next bit to test. With n = 2 and only
// bit 1 set, the run from 0 breaks at bit 1, the search restarts at 2, and 2 and 3 are taken.
uintptr_t AddressPoolRegistry::Reserve(uint32_t handle, uintptr_t requested,
                                       size_t length) {
  if (requested && TryReserveAt(handle, requested, length)) return requested;
  Pool& pool = PoolAt(handle);
  const size_t n = length / kSuperPageSize;
  HeapLockScope scope(pool.lock);
  size_t start = pool.first_free_hint;
  size_t checked = start;
  while (start + n <= pool.size_in_super_pages) {
    if (checked == start + n) {
      SetBits(pool.bits, start, n, true);
      if (start == pool.first_free_hint) pool.first_free_hint = start + n;
      return pool.base + start * kSuperPageSize;
    }
    if (BitSet(pool.bits, checked)) {
      // Bits below the hint are all set. It moves only when the bit it points at proves taken, so
      // a free gap passed over as too small stays reachable for a smaller request.
      if (checked == pool.first_free_hint) pool.first_free_hint = checked + 1;
      start = checked + 1;
    }
    ++checked;
  }
  return 0;
}

// Fails without changing anything if the range is misaligned, outside the pool or partly taken.
// The hint may now point at a taken bit, which Reserve steps over when it gets there.
bool AddressPoolRegistry::TryReserveAt(uint32_t handle, uintptr_t address,
                                       size_t length) {
  Pool& pool = PoolAt(handle);
  if (address < pool.base || (address & kSuperPageMask)) return false;
  const size_t first = (address - pool.base) / kSuperPageSize;
  const size_t n = length / kSuperPageSize;
  HeapLockScope scope(pool.lock);
  if (first + n > pool.size_in_super_pages) return false;
  for (size_t i = first; i < first + n; ++i)
    if (BitSet(pool.bits, i)) return false;
  SetBits(pool.bits, first, n, true);
  return true;
}

void AddressPoolRegistry::UnreserveAndDecommit(uint32_t handle,
                                               uintptr_t address,
                                               size_t length) {
  Pool& pool = PoolAt(handle);
  // Must come before the bits are cleared: after that another thread may reserve the range, and a
  // late remap would wipe its pages.
  HeapCheck(RemapInaccessible(address, length, kHeapPageTag));
  const size_t first = (address - pool.base) / kSuperPageSize;
  HeapLockScope scope(pool.lock);
  SetBits(pool.bits, first, length / kSuperPageSize, false);
  // Keeps the rule that no free bit lies below the hint; otherwise Reserve would never find this
  // range again.
  if (first < pool.first_free_hint) pool.first_free_hint = first;
}

// Taken before fork() so that the child does not inherit a lock held by a thread that does not
// exist there, or data caught halfway through a change. ReleaseAddressSpaceLocksAfterFork has to
// follow in both parent and child.
void AcquireAddressSpaceLocksForFork() {
  // The isolated pool's lock lies on a page that carries its key.
  IsolationScope isolation;
  for (AddressPoolRegistry::Pool& pool : AddressPoolRegistry::Get().pools_)
    pool.lock.Acquire();
  g_reservation_lock.Acquire();
  g_process_random_lock.Acquire();
}

void ReleaseAddressSpaceLocksAfterFork(bool in_child) {
  // Only the forking thread lives on in the child, so the child releases through a separate path
  // from the parent, which may have real waiters.
  auto release = [in_child](HeapLock& lock) {
    if (in_child)
      lock.ReleaseInChild();
    else
      lock.Release();
  };
  // Opened anew, because the scope in the acquiring function ended when that returned, while the
  // locks stayed held.
  IsolationScope isolation;
  release(g_process_random_lock);
  release(g_reservation_lock);
  for (AddressPoolRegistry::Pool& pool : AddressPoolRegistry::Get().pools_)
    release(pool.lock);
}

bool AddressPoolRegistry::IsReservedForTesting(uint32_t handle,
                                               uintptr_t address) {
  Pool& pool = PoolAt(handle);
  HeapLockScope scope(pool.lock);
  return BitSet(pool.bits, (address - pool.base) / kSuperPageSize);
}

}  // namespace base::allocator
