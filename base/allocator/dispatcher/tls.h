#ifndef BASE_ALLOCATOR_DISPATCHER_TLS_H_
#define BASE_ALLOCATOR_DISPATCHER_TLS_H_

// Thread-local storage for the allocation sampler that never calls the
// regular allocator: per-thread records live in anonymous memory mappings
// (named "tls-mmap-allocator"), so code inside the allocator may use them.
// Slots of exited threads are reused; mappings are never released.

#include <cstdint>

namespace base::allocator::dispatcher {

// The allocation sampler's state of one thread.
struct PerThreadSamplerData {
  int64_t accumulated_bytes;
  int64_t saved_accumulated_bytes;
  bool muted;
};

// The calling thread's record, zeroed when the thread first asks.
PerThreadSamplerData* SamplerThreadData();

// No allocation sample comes due on the calling thread while the scope
// lives. Scopes nest.
class MuteThreadSamples {
 public:
  MuteThreadSamples();
  MuteThreadSamples(const MuteThreadSamples&) = delete;
  MuteThreadSamples& operator=(const MuteThreadSamples&) = delete;
  ~MuteThreadSamples();

 private:
  bool was_muted_;
};

namespace internal {
// Slots per mapped chunk.
inline constexpr int kSamplerSlotsPerChunk = 511;
// The mapped chunk the calling thread's record lives in, counted from 0.
// For tests.
int ChunkIndexOfCurrentThreadForTesting();
}  // namespace internal

}  // namespace base::allocator::dispatcher

#endif  // BASE_ALLOCATOR_DISPATCHER_TLS_H_
