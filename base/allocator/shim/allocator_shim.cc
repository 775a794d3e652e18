// Every exported allocation name of the process, in one translation unit so
// that none of them can be left out of a link: a program that kept the C
// library's free beside this malloc would hand one heap's blocks to the
// other.

#include "base/allocator/shim/allocator_shim.h"

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/heap_stats.h"
#include "base/allocator/heap/malloc_partition.h"

namespace base::allocator {

namespace {

using Context = void*;
// Half of a 2 MiB super page. The aligned C entry points and AllocateWithAlignment refuse more
// than this before the heap sees the request.
constexpr size_t kMaxAlignment = size_t{1} << 20;

// The heap-backed record ------------------------------------------------------

void* HeapAllocate(size_t size, Context) { return GetMallocPartition()->Alloc(size); }
void* HeapAllocateOrNull(size_t size, Context) {
  return GetMallocPartition()->TryAlloc(size);
}
// Overflow fails the check even for the OrNull variant, so calloc tests the product itself before
// dispatching.
size_t CheckedProduct(size_t count, size_t size) {
  size_t product;
  HeapCheck(!__builtin_mul_overflow(count, size, &product));
  return product;
}
void* HeapAllocateZeroed(size_t count, size_t size, Context) {
  return GetMallocPartition()->AllocZeroed(CheckedProduct(count, size));
}
void* HeapAllocateZeroedOrNull(size_t count, size_t size, Context) {
  return GetMallocPartition()->TryAllocZeroed(CheckedProduct(count, size));
}
void* HeapAllocateAligned(size_t alignment, size_t size, Context) {
  // Alignments up to 16 are served by the plain path. AlignedAlloc is skipped there, hence the
  // separate power-of-two check, which also fails for 0.
  if (alignment > 16) return GetMallocPartition()->AlignedAlloc(alignment, size);
  HeapCheck(std::has_single_bit(alignment));
  return GetMallocPartition()->Alloc(size);
}
void* HeapAllocateAlignedOrNull(size_t alignment, size_t size) {
  if (alignment > 16) return GetMallocPartition()->TryAlignedAlloc(alignment, size);
  HeapCheck(std::has_single_bit(alignment));
  return GetMallocPartition()->TryAlloc(size);
}
void* HeapReallocate(void* block, size_t size, Context) {
  return GetMallocPartition()->Realloc(block, size);
}
void* HeapReallocateOrNull(void* block, size_t size, Context) {
  return GetMallocPartition()->TryRealloc(block, size);
}
void HeapRelease(void* block, Context) { HeapPartitionFree(block); }
void HeapReleaseSized(void* block, size_t size, Context) {
  HeapPartitionFreeWithSize(block, size);
}
void HeapReleaseAligned(void* block, size_t, Context) { HeapPartitionFree(block); }
void HeapReleaseSizedAligned(void* block, size_t size, size_t alignment, Context) {
  HeapPartitionFreeWithSizeAndAlignment(block, size, alignment);
}
size_t HeapUsableSize(void* block, Context) { return UsableSize(block); }
uint32_t HeapAllocateMany(size_t size, void** results, uint32_t count, Context) {
  HeapPartition* partition = GetMallocPartition();
  for (uint32_t i = 0; i < count; ++i) results[i] = partition->Alloc(size);
  return count;
}
void HeapReleaseMany(void** blocks, uint32_t count, Context) {
  for (uint32_t i = 0; i < count; ++i) HeapPartitionFree(blocks[i]);
}
// Same work with the arguments the other way round, for the table entries that take the size
// first. Both are size_t, so the compiler accepts a swapped pair without complaint.
void* HeapAllocateAlignedSizeFirst(size_t size, size_t alignment, Context c) {
  return HeapAllocateAligned(alignment, size, c);
}
void* HeapAllocateAlignedSizeFirstOrNull(size_t size, size_t alignment, Context) {
  return HeapAllocateAlignedOrNull(alignment, size);
}
// Moves to a new block even when the old one is large enough, and copies the smaller of the old
// usable size and the new size: from a 48-byte block, growing to 100 copies 48 bytes and shrinking
// to 32 copies 32. Size 0 frees the block and returns null.
template <bool kOrNull>
void* HeapReallocateAligned(void* block, size_t size, size_t alignment, Context c) {
  if (size == 0) {
    HeapPartitionFree(block);
    return nullptr;
  }
  void* fresh = kOrNull ? HeapAllocateAlignedOrNull(alignment, size)
                        : HeapAllocateAligned(alignment, size, c);
  // If the allocation failed, the old block is still intact and the caller keeps it. A null block
  // makes this a plain aligned allocation.
  if (!fresh || !block) return fresh;
  const size_t old = UsableSize(block);
  memcpy(fresh, block, old < size ? old : size);
  HeapPartitionFree(block);
  return fresh;
}
void HeapReleaseAlignedBlock(void* block, Context) { HeapPartitionFree(block); }

// The forwarding record ---------------------------------------------------------

constinit const AllocatorDispatchTable* g_delegate = &HeapDispatchTable;

// The Fwd functions read g_delegate on each call and pass their arguments on unchanged. Since
// g_delegate is constinit, it is set before any constructor has run.
void* FwdAllocate(size_t s, Context c) { return g_delegate->allocate(s, c); }
void* FwdAllocateOrNull(size_t s, Context c) { return g_delegate->allocate_or_null(s, c); }
void* FwdAllocateZeroed(size_t n, size_t s, Context c) {
  return g_delegate->allocate_zeroed(n, s, c);
}
void* FwdAllocateZeroedOrNull(size_t n, size_t s, Context c) {
  return g_delegate->allocate_zeroed_or_null(n, s, c);
}
void* FwdAllocateAligned(size_t a, size_t s, Context c) {
  return g_delegate->allocate_aligned(a, s, c);
}
void* FwdReallocate(void* b, size_t s, Context c) { return g_delegate->reallocate(b, s, c); }
void* FwdReallocateOrNull(void* b, size_t s, Context c) {
  return g_delegate->reallocate_or_null(b, s, c);
}
void FwdRelease(void* b, Context c) { g_delegate->release(b, c); }
void FwdReleaseSized(void* b, size_t s, Context c) { g_delegate->release_sized(b, s, c); }
void FwdReleaseAligned(void* b, size_t a, Context c) { g_delegate->release_aligned(b, a, c); }
void FwdReleaseSizedAligned(void* b, size_t s, size_t a, Context c) {
  g_delegate->release_sized_aligned(b, s, a, c);
}
size_t FwdUsableSize(void* b, Context c) { return g_delegate->usable_size(b, c); }
uint32_t FwdAllocateMany(size_t s, void** r, uint32_t n, Context c) {
  return g_delegate->allocate_many(s, r, n, c);
}
void FwdReleaseMany(void** b, uint32_t n, Context c) { g_delegate->release_many(b, n, c); }
// The delegate's slot 16 is empty.
void FwdEmpty16(void*, Context) { HeapTrap(); }
void* FwdAllocateAlignedSizeFirst(size_t s, size_t a, Context c) {
  return g_delegate->allocate_aligned_size_first(s, a, c);
}
void* FwdAllocateAlignedSizeFirstOrNull(size_t s, size_t a, Context c) {
  return g_delegate->allocate_aligned_size_first_or_null(s, a, c);
}
void* FwdReallocateAligned(void* b, size_t s, size_t a, Context c) {
  return g_delegate->reallocate_aligned(b, s, a, c);
}
void* FwdReallocateAlignedOrNull(void* b, size_t s, size_t a, Context c) {
  return g_delegate->reallocate_aligned_or_null(b, s, a, c);
}
void FwdReleaseAlignedBlock(void* b, Context c) { g_delegate->release_aligned_block(b, c); }

}  // namespace

// Filled by position, so the order has to match the fields of AllocatorDispatchTable. Counting
// from 0, entries 12, 13, 16 and 22 are empty and must not be called. constinit has the table
// ready at load, since an allocation can come before any dynamic initializer.
constinit const AllocatorDispatchTable HeapDispatchTable = {
    &HeapAllocate, &HeapAllocateOrNull, &HeapAllocateZeroed,
    &HeapAllocateZeroedOrNull, &HeapAllocateAligned, &HeapReallocate,
    &HeapReallocateOrNull, &HeapRelease, &HeapReleaseSized,
    &HeapReleaseAligned, &HeapReleaseSizedAligned, &HeapUsableSize,
    nullptr, nullptr, &HeapAllocateMany, &HeapReleaseMany, nullptr,
    &HeapAllocateAlignedSizeFirst, &HeapAllocateAlignedSizeFirstOrNull,
    &HeapReallocateAligned<false>, &HeapReallocateAligned<true>,
    &HeapReleaseAlignedBlock, nullptr,
};

// Follows HeapDispatchTable entry by entry, except that entry 16 traps in FwdEmpty16 instead of
// jumping through the delegate's null pointer.
constinit const AllocatorDispatchTable ForwardingDispatchTable = {
    &FwdAllocate, &FwdAllocateOrNull, &FwdAllocateZeroed,
    &FwdAllocateZeroedOrNull, &FwdAllocateAligned, &FwdReallocate,
    &FwdReallocateOrNull, &FwdRelease, &FwdReleaseSized, &FwdReleaseAligned,
    &FwdReleaseSizedAligned, &FwdUsableSize, nullptr, nullptr,
    &FwdAllocateMany, &FwdReleaseMany, &FwdEmpty16,
    &FwdAllocateAlignedSizeFirst, &FwdAllocateAlignedSizeFirstOrNull,
    &FwdReallocateAligned, &FwdReallocateAlignedOrNull,
    &FwdReleaseAlignedBlock, nullptr,
};

// The pointer itself is const, so the exported names enter at the forwarding table; g_delegate
// behind it is the one that can vary.
constinit const AllocatorDispatchTable* const g_dispatch_chain_head =
    &ForwardingDispatchTable;
// While false, a failed C allocation returns null without calling the C++ new handler.
constinit bool new_handler_on_malloc_failure = false;

namespace {

const AllocatorDispatchTable* Head() { return g_dispatch_chain_head; }

// Runs after a first failure: calls the handler and retries until memory turns up or no handler is
// installed. The handler is fetched anew each round because it may install another or remove
// itself; it can also leave by throwing.
template <typename F>
__attribute__((noinline)) void* NewHandlerLoop(F call) {
  for (;;) {
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
    if (void* result = call()) return result;
  }
}

// Like NewHandlerLoop, but the flag is tested on each round, so by default it does nothing, and it
// stops retrying if a handler clears the flag.
template <typename F>
__attribute__((noinline)) void* MallocLoop(F call) {
  while (new_handler_on_malloc_failure) {
    std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
    if (void* result = call()) return result;
  }
  return nullptr;
}

template <typename F>
void* WithMallocLoop(F call) {
  void* result = call();
  return result ? result : MallocLoop(call);
}

template <typename F>
void* WithNewHandler(F call) {
  void* result = call();
  return result ? result : NewHandlerLoop(call);
}

// The C functions refuse what the heap would stop the process for.
bool TooLarge(size_t size) { return size > kMaxDirectMapped; }
void* NoMemory() {
  errno = ENOMEM;
  return nullptr;
}

size_t PageSize() {
  static const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page_size;
}

// memalign and aligned_alloc round a small or odd alignment up, as the C
// library does. Above the highest power of two no rounding is possible
// (bit_ceil would wrap to 1), and the C library refuses those with EINVAL.
constexpr size_t kHighestAlignment = ~size_t{0} / 2 + 1;
// 0 and 8 become 16, 24 becomes 32 and 64 stays 64. The caller has already refused anything above
// kHighestAlignment.
size_t LenientAlignment(size_t alignment) {
  if (alignment < 16) return 16;
  return std::has_single_bit(alignment) ? alignment : std::bit_ceil(alignment);
}

// Above 16 bytes of alignment the heap rounds the size and its in-slot
// extras up to a power of two, so a request under the direct-map limit
// can still exceed it once rounded: the largest power of two under the
// limit, less the malloc partition's extras, is what such a request may ask.
constexpr size_t kLargestAlignedSlot = std::bit_floor(kMaxDirectMapped);
// The limit for aligned requests is 1 GiB less the extras, because 1 GiB is the largest power of
// two under 2046 MiB and one byte more would round to 2 GiB. Up to 16 bytes of alignment nothing
// is rounded that way and the full 2046 MiB applies.
bool AlignedTooLarge(size_t alignment, size_t size) {
  if (alignment <= 16) return TooLarge(size);
  return size > kLargestAlignedSlot - GetMallocPartition()->extras();
}

// Expects a power of two, which LenientAlignment and PageSize supply. Both limits are tested
// before dispatch and end in null with ENOMEM.
void* AlignedEntry(size_t alignment, size_t size) {
  if (alignment > kMaxAlignment || AlignedTooLarge(alignment, size))
    return NoMemory();
  return WithMallocLoop(
      [=] { return Head()->allocate_aligned(alignment, size, nullptr); });
}

void* LenientAlignedEntry(size_t alignment, size_t size) {
  // An alignment of exactly 2^63 passes this test and is refused by AlignedEntry with ENOMEM;
  // anything larger gets EINVAL.
  if (alignment > kHighestAlignment) {
    errno = EINVAL;
    return nullptr;
  }
  return AlignedEntry(LenientAlignment(alignment), size);
}

void* ReallocateOrNull(void* block, size_t size) {
  return Head()->reallocate_or_null(block, size, nullptr);
}
void* AlignedAllocateOrNull(size_t size, size_t alignment) {
  return Head()->allocate_aligned_size_first_or_null(size, alignment, nullptr);
}
void* AlignedReallocateOrNull(void* block, size_t size, size_t alignment) {
  return Head()->reallocate_aligned_or_null(block, size, alignment, nullptr);
}
void AlignedRelease(void* block) { Head()->release_aligned_block(block, nullptr); }

void* MallocHook(size_t size, const void*);
void* ReallocHook(void* block, size_t size, const void*);
void FreeHook(void* block, const void*);
void* MemalignHook(size_t alignment, size_t size, const void*);

}  // namespace

// Returns null for an alignment above 1 MiB, without touching errno. The border at 16 is repeated
// in ReleaseWithAlignment and ReallocateWithAlignment, so a block has to be released with the
// alignment it was allocated with.
void* AllocateWithAlignment(size_t size, size_t alignment) {
  if (alignment > kMaxAlignment) return nullptr;
  if (alignment > 16) return AlignedAllocateOrNull(size, alignment);
  return operator new[](size, std::nothrow);
}

void* AllocateZeroedWithAlignment(size_t size, size_t alignment) {
  void* block = AllocateWithAlignment(size, alignment);
  if (block) memset(block, 0, size);
  return block;
}

void ReleaseWithAlignment(void* block, size_t, size_t alignment) {
  if (alignment > 16)
    AlignedRelease(block);
  else
    operator delete(block, std::nothrow);
}

// The old size is not needed, since the heap finds it from the address. With the heap table behind
// the dispatch, an alignment above 16 moves the block on each call, and a new size of 0 frees it
// and returns null.
void* ReallocateWithAlignment(void* block, size_t, size_t alignment,
                              size_t new_size) {
  if (alignment > 16) return AlignedReallocateOrNull(block, new_size, alignment);
  return ReallocateOrNull(block, new_size);
}

}  // namespace base::allocator

using base::allocator::Head;
using base::allocator::NoMemory;
using base::allocator::TooLarge;
using base::allocator::WithMallocLoop;
using base::allocator::WithNewHandler;

// Default visibility lets other modules bind to these names, and used keeps the definitions that
// nothing in this unit refers to.
#define ZV_EXPORT __attribute__((visibility("default"), used))

// operator new and delete -----------------------------------------------------

ZV_EXPORT void* operator new(size_t size) {
  return WithNewHandler([=] { return Head()->allocate(size, nullptr); });
}
ZV_EXPORT void* operator new[](size_t size) {
  return WithNewHandler([=] { return Head()->allocate(size, nullptr); });
}
// One attempt only: unlike the forms above, this does not call the new handler and reports failure
// as null.
ZV_EXPORT void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Head()->allocate_or_null(size, nullptr);
}
ZV_EXPORT void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Head()->allocate_or_null(size, nullptr);
}
ZV_EXPORT void* operator new(size_t size, std::align_val_t alignment) {
  return WithNewHandler([=] {
    return Head()->allocate_aligned(static_cast<size_t>(alignment), size, nullptr);
  });
}
ZV_EXPORT void* operator new[](size_t size, std::align_val_t alignment) {
  return WithNewHandler([=] {
    return Head()->allocate_aligned(static_cast<size_t>(alignment), size, nullptr);
  });
}
// The nothrow aligned forms return null on failure instead of stopping.
ZV_EXPORT void* operator new(size_t size, std::align_val_t alignment,
                             const std::nothrow_t&) noexcept {
  return Head()->allocate_aligned_size_first_or_null(
      size, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void* operator new[](size_t size, std::align_val_t alignment,
                               const std::nothrow_t&) noexcept {
  return Head()->allocate_aligned_size_first_or_null(
      size, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void operator delete(void* block) noexcept { Head()->release(block, nullptr); }
ZV_EXPORT void operator delete[](void* block) noexcept { Head()->release(block, nullptr); }
// A nothrow new expression calls this form when the constructor throws, so it has to release to
// the same heap.
ZV_EXPORT void operator delete(void* block, const std::nothrow_t&) noexcept {
  Head()->release(block, nullptr);
}
ZV_EXPORT void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Head()->release(block, nullptr);
}
ZV_EXPORT void operator delete(void* block, size_t size) noexcept {
  Head()->release_sized(block, size, nullptr);
}
ZV_EXPORT void operator delete[](void* block, size_t size) noexcept {
  Head()->release_sized(block, size, nullptr);
}
ZV_EXPORT void operator delete(void* block, std::align_val_t alignment) noexcept {
  Head()->release_aligned(block, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void operator delete[](void* block, std::align_val_t alignment) noexcept {
  Head()->release_aligned(block, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void operator delete(void* block, std::align_val_t alignment,
                               const std::nothrow_t&) noexcept {
  Head()->release_aligned(block, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void operator delete[](void* block, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept {
  Head()->release_aligned(block, static_cast<size_t>(alignment), nullptr);
}
// Unlike the aligned form without a size, this hands both size and alignment to the heap, so both
// have to match the allocation.
ZV_EXPORT void operator delete(void* block, size_t size,
                               std::align_val_t alignment) noexcept {
  Head()->release_sized_aligned(block, size, static_cast<size_t>(alignment), nullptr);
}
ZV_EXPORT void operator delete[](void* block, size_t size,
                                 std::align_val_t alignment) noexcept {
  Head()->release_sized_aligned(block, size, static_cast<size_t>(alignment), nullptr);
}

// The C library's names -----------------------------------------------------------

extern "C" {

// glibc keeps these only as compatibility symbols; they are declared here.
void cfree(void* block);
void* reallocarray(void* block, size_t count, size_t size) noexcept;
size_t malloc_size(void* block);

ZV_EXPORT void* malloc(size_t size) noexcept {
  // The allocate entry leads to Alloc, which stops the process for an oversized request, so this
  // test is what lets malloc return null with ENOMEM.
  if (TooLarge(size)) return NoMemory();
  return WithMallocLoop([=] { return Head()->allocate(size, nullptr); });
}

ZV_EXPORT void* calloc(size_t count, size_t size) noexcept {
  size_t product;
  // The overflow test comes first because the product wraps: 2^32 times 2^32 gives 0, which
  // TooLarge would let through. Once it passes, the multiplication in CheckedProduct cannot
  // overflow.
  if (__builtin_mul_overflow(count, size, &product) || TooLarge(product))
    return NoMemory();
  return WithMallocLoop([=] { return Head()->allocate_zeroed(count, size, nullptr); });
}

ZV_EXPORT void* realloc(void* block, size_t size) noexcept {
  // Refused before dispatch, so the old block stays valid and unchanged.
  if (TooLarge(size)) return NoMemory();
  void* result = Head()->reallocate(block, size, nullptr);
  // Null for size 0 is an answer, not a failure, so it must not lead to a retry.
  if (result || size == 0) return result;
  return base::allocator::MallocLoop(
      [=] { return Head()->reallocate(block, size, nullptr); });
}

// Not among the C library's interposable names: its own version would
// reach the C library's realloc.
ZV_EXPORT void* reallocarray(void* block, size_t count, size_t size) noexcept {
  size_t product;
  // A wrapped product would shrink the block without a sign to the caller; realloc then applies
  // the size limit to the true one.
  if (__builtin_mul_overflow(count, size, &product)) return NoMemory();
  return realloc(block, product);
}

ZV_EXPORT void free(void* block) noexcept { Head()->release(block, nullptr); }
ZV_EXPORT void cfree(void* block) { Head()->release(block, nullptr); }

ZV_EXPORT void* memalign(size_t alignment, size_t size) noexcept {
  return base::allocator::LenientAlignedEntry(alignment, size);
}

ZV_EXPORT void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return memalign(alignment, size);
}

ZV_EXPORT void* valloc(size_t size) noexcept {
  return base::allocator::AlignedEntry(base::allocator::PageSize(), size);
}

ZV_EXPORT void* pvalloc(size_t size) noexcept {
  const size_t page = base::allocator::PageSize();
  // Keeps size + page - 1 below from wrapping round to a tiny request. With 4096-byte pages, 0 and
  // 1 become 4096 and 5000 becomes 8192.
  if (size > ~size_t{0} - page) return NoMemory();
  size = size ? (size + page - 1) & ~(page - 1) : page;
  return base::allocator::AlignedEntry(page, size);
}

ZV_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  // With 8-byte pointers 0, 4 and 24 are refused: 24 is a multiple of 8 but not a power of two.
  // *out is left alone in this case, while the ENOMEM path below sets it to null.
  if (alignment == 0 || alignment % sizeof(void*) != 0 ||
      !std::has_single_bit(alignment))
    return EINVAL;
  void* result = nullptr;
  // The limits are tested here rather than through AlignedEntry because that would set errno, and
  // this function reports errors by its return value.
  if (alignment <= base::allocator::kMaxAlignment &&
      !base::allocator::AlignedTooLarge(alignment, size)) {
    result = WithMallocLoop(
        [=] { return Head()->allocate_aligned(alignment, size, nullptr); });
  }
  *out = result;
  return result ? 0 : ENOMEM;
}

ZV_EXPORT size_t malloc_usable_size(void* block) noexcept {
  return Head()->usable_size(block, nullptr);
}
ZV_EXPORT size_t malloc_size(void* block) {
  return Head()->usable_size(block, nullptr);
}

ZV_EXPORT struct mallinfo mallinfo() noexcept {
  struct TotalsOnlyStatsDumper final : base::allocator::HeapStatsDumper {
    void ReportTotals(const char*, const base::allocator::HeapPartitionTotals& t) override {
      totals = t;
    }
    void ReportBucket(const char*, const base::allocator::BucketStats&) override {}
    base::allocator::HeapPartitionTotals totals{};
  } dumper;
  base::allocator::GetMallocPartition()->DumpStats("malloc", true, false, &dumper);
  // Clamped rather than stopping: the figures only inform.
  auto clamp = [](uint64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); };
  struct mallinfo info;
  // Fields without a counterpart here read as 0.
  memset(&info, 0, sizeof(info));
  // The fields are ints: 3 GiB of mapped memory shows as 2147483647. All three carry byte amounts,
  // including hblks, which the C library uses for a count of regions.
  info.hblks = clamp(dumper.totals.total_mmapped_bytes);
  info.hblkhd = clamp(dumper.totals.total_resident_bytes);
  info.uordblks = clamp(dumper.totals.total_active_bytes);
  return info;
}

// 0 is the C library's value for an option that was not set; nothing here is tunable through
// mallopt.
ZV_EXPORT int mallopt(int, int) noexcept { return 0; }
ZV_EXPORT void malloc_stats() noexcept {}

// Programs and libraries that call glibc's internal names directly land in the same heap through
// these, so a block from one name can be freed by another.
ZV_EXPORT void* __libc_malloc(size_t size) { return malloc(size); }
ZV_EXPORT void* __libc_calloc(size_t count, size_t size) { return calloc(count, size); }
ZV_EXPORT void* __libc_realloc(void* block, size_t size) { return realloc(block, size); }
ZV_EXPORT void __libc_free(void* block) { free(block); }
ZV_EXPORT void __libc_cfree(void* block) { free(block); }
ZV_EXPORT void* __libc_memalign(size_t alignment, size_t size) {
  return memalign(alignment, size);
}
ZV_EXPORT void* __libc_valloc(size_t size) { return valloc(size); }
ZV_EXPORT void* __libc_pvalloc(size_t size) { return pvalloc(size); }
ZV_EXPORT int __posix_memalign(void** out, size_t alignment, size_t size) {
  return posix_memalign(out, alignment, size);
}

// Code that calls through glibc's hook variables reaches this heap as well. The malloc above does
// not read them, so MallocHook calling malloc cannot recurse, and assigning a hook does not change
// what malloc does.
ZV_EXPORT void* (*__malloc_hook)(size_t, const void*) = &base::allocator::MallocHook;
ZV_EXPORT void* (*__realloc_hook)(void*, size_t, const void*) =
    &base::allocator::ReallocHook;
ZV_EXPORT void (*__free_hook)(void*, const void*) = &base::allocator::FreeHook;
ZV_EXPORT void* (*__memalign_hook)(size_t, size_t, const void*) =
    &base::allocator::MemalignHook;

}  // extern "C"

namespace base::allocator {
namespace {
void* MallocHook(size_t size, const void*) { return malloc(size); }
void* ReallocHook(void* block, size_t size, const void*) { return realloc(block, size); }
void FreeHook(void* block, const void*) { free(block); }
void* MemalignHook(size_t alignment, size_t size, const void*) {
  return memalign(alignment, size);
}
}  // namespace
}  // namespace base::allocator
