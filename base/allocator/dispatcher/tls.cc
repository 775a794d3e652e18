/*
 * Hands each thread one sampler record from chunks of slots mapped straight from the kernel, and
 * builds the muting scope on top of it. A thread's first request claims a free slot through an
 * atomic flag and stores it under a pthread key; later requests read that key back. At thread exit
 * the key's destructor clears the flag, so another thread can take the slot. Chunks form a linked
 * list that grows at its tail and never shrinks, so it can be walked without a lock.
 */
#include "base/allocator/dispatcher/tls.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstring>
#include <new>

#include "base/check.h"
#include "base/debug/crash_logging.h"

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#endif
#ifndef PR_SET_VMA_ANON_NAME
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace base::allocator::dispatcher {

namespace {

// "tls_system-" followed by the instance name.
constexpr char kCrashKeyName[] = "tls_system-poisson_allocation_sampler";
constexpr size_t kChunkBytes = 16368;

struct Slot {
  PerThreadSamplerData data;
  std::atomic_flag in_use;
};

// On a 64-bit target a slot takes 32 bytes (24 of data, then the flag and padding), so a chunk is
// 511 * 32 + 8 = 16360 bytes. Growing the record can break the assertion below.
struct Chunk {
  Slot slots[internal::kSamplerSlotsPerChunk];
  std::atomic<Chunk*> next;
};
static_assert(sizeof(Chunk) <= kChunkBytes);

// Maps and names a zeroed chunk; null when the mapping fails.
Chunk* MapChunk() {
  void* memory = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  // Naming is best effort: older kernels refuse it.
  prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, memory, kChunkBytes,
        "tls-mmap-allocator");
  // Anonymous mappings are zero-filled, which is the initial state of every
  // field (an atomic_flag's clear state included).
  return new (memory) Chunk;
}

// Writes `key` in decimal without allocating.
void FormatKey(unsigned key, char (&text)[16]) {
  char reversed[16];
  int length = 0;
  // Key 0 still yields one digit. Key 120 is collected as "021" and turned round below; a 32-bit
  // key has at most 10 digits, so the terminator fits too.
  do {
    reversed[length++] = static_cast<char>('0' + key % 10);
    key /= 10;
  } while (key != 0);
  for (int i = 0; i < length; ++i)
    text[i] = reversed[length - 1 - i];
  text[length] = '\0';
}

// pthread resets the key to null before this call, so if a later destructor on the same thread
// asks for the record, Get() claims a slot anew.
void OnThreadExit(void* value) {
  Slot* slot = static_cast<Slot*>(value);
  if (!slot || !slot->in_use.test_and_set()) {
    RawFatalCheck(
        "TLS System: Received an invalid slot. Failed condition 'slot && "
        "slot->is_used.test_and_set()' in "
        "(../../base/allocator/dispatcher/tls@361).\n");
  }
  slot->in_use.clear();
}

class TlsSystem {
 public:
  TlsSystem() {
    first_chunk_ = MapChunk();
    if (!first_chunk_) {
      RawFatalCheck(
          "TLS System: Failed to allocate memory for new chunk. Failed "
          "condition 'uninitialized_memory != nullptr' in "
          "(../../base/allocator/dispatcher/tls@384).\n");
    }
    RAW_CHECK(pthread_key_create(&key_, &OnThreadExit) == 0);
    char text[16];
    FormatKey(key_, text);
    static_assert(sizeof(kCrashKeyName) < 1025);
    CrashKey::Set(CrashKey::Create(kCrashKeyName, CrashKey::kSmall), text);
  }

  PerThreadSamplerData* Get() {
    if (void* value = pthread_getspecific(key_))
      return &static_cast<Slot*>(value)->data;
    Slot* slot = ClaimSlot();
    if (pthread_setspecific(key_, slot) != 0) {
      RawFatalCheck(
          "TLS System: Failed to set thread specific data. Failed condition "
          "'tls_system.SetThreadSpecificData(slot)' in "
          "(../../base/allocator/dispatcher/tls@257).\n");
    }
    // A reused slot still holds the previous thread's numbers.
    memset(&slot->data, 0, sizeof(slot->data));
    return &slot->data;
  }

  int ChunkIndexOf(const PerThreadSamplerData* data) const {
    int index = 0;
    for (const Chunk* chunk = first_chunk_; chunk;
         chunk = chunk->next.load(std::memory_order_acquire), ++index) {
      const char* begin = reinterpret_cast<const char*>(chunk);
      const char* address = reinterpret_cast<const char*>(data);
      if (address >= begin && address < begin + sizeof(Chunk))
        return index;
    }
    return -1;
  }

 private:
  Slot* ClaimSlot() {
    for (Chunk* chunk = first_chunk_;;) {
      for (Slot& slot : chunk->slots) {
        // The old value comes back, so of several threads racing for a slot just one sees false
        // and owns it.
        if (!slot.in_use.test_and_set())
          return &slot;
      }
      chunk = NextChunk(chunk);
    }
  }

  // The chunk after `chunk`, mapping it when this thread is the first to
  // need it.
  static Chunk* NextChunk(Chunk* chunk) {
    Chunk* next = chunk->next.load(std::memory_order_acquire);
    if (next)
      return next;
    Chunk* fresh = MapChunk();
    if (!fresh) {
      RawFatalCheck(
          "TLS System: Failed to allocate memory for new chunk. Failed "
          "condition 'uninitialized_memory != nullptr' in "
          "(../../base/allocator/dispatcher/tls@384).\n");
    }
    // A failed exchange stores the winner's chunk in `next`, which is then returned. The weak form
    // could fail spuriously and leave `next` null.
    if (chunk->next.compare_exchange_strong(next, fresh,
                                            std::memory_order_acq_rel)) {
      return fresh;
    }
    munmap(fresh, kChunkBytes);  // Another thread mapped it first.
    return next;
  }

  Chunk* first_chunk_;
  pthread_key_t key_;
};

TlsSystem& System() {
  // Never destroyed: threads may still exit after static destruction.
  alignas(TlsSystem) static unsigned char storage[sizeof(TlsSystem)];
  static TlsSystem* system = new (storage) TlsSystem;
  return *system;
}

}  // namespace

PerThreadSamplerData* SamplerThreadData() { return System().Get(); }

MuteThreadSamples::MuteThreadSamples() {
  PerThreadSamplerData* data = SamplerThreadData();
  was_muted_ = data->muted;
  data->muted = true;
  // Only the outermost scope saves and shifts, because a nested one would overwrite the single
  // saved value with the shifted count. 100 accumulated bytes become 100 - 536870912 = -536870812.
  if (!was_muted_) {
    data->saved_accumulated_bytes = data->accumulated_bytes;
    // Pushes the next sample out of reach while the scope lives.
    data->accumulated_bytes -= 0x20000000;
  }
}

MuteThreadSamples::~MuteThreadSamples() {
  PerThreadSamplerData* data = SamplerThreadData();
  data->muted = was_muted_;
  // Whatever was added to the count while muted is dropped here.
  if (!was_muted_)
    data->accumulated_bytes = data->saved_accumulated_bytes;
}

namespace internal {

int ChunkIndexOfCurrentThreadForTesting() {
  return System().ChunkIndexOf(SamplerThreadData());
}

}  // namespace internal

}  // namespace base::allocator::dispatcher
