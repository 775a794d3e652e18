#include "base/threading/thread_local_storage.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "base/allocator/dispatcher/tls.h"
#include "base/check.h"
#include "base/synchronization/lock.h"

namespace base {

namespace {

constexpr int kSlotCount = 256;
// The key value meaning "no key created yet".
constexpr pthread_key_t kInvalidKey = 0x7FFFFFFF;
// At most this many destructor passes run at thread exit.
constexpr int kMaxDestructorPasses = kSlotCount + 1;

// The state of a thread's vector, kept in the low bits of the key's value.
enum class VectorState : uintptr_t {
  kUnset = 0,        // No vector yet (value null).
  kDestroying = 1,   // The address is that of a stack copy.
  kDestroyed = 2,    // No address.
  kInitialized = 3,
};
constexpr uintptr_t kStateMask = 3;

struct VectorEntry {
  void* data;
  uint32_t version;
};
using Vector = std::array<VectorEntry, kSlotCount>;

enum class SlotStatus { kFree = 0, kInUse = 1 };

struct TableEntry {
  SlotStatus status;
  ThreadLocalStorageSlot::Destructor destructor;
  uint32_t version;
  uint32_t sequence_num;
};

std::atomic<pthread_key_t> g_key{kInvalidKey};

// Guarded by TableLock().
TableEntry g_table[kSlotCount];
size_t g_last_assigned = kSlotCount - 1;
uint32_t g_creation_counter = 0;

Lock& TableLock() {
  static Lock* lock = new Lock;  // Never destroyed: threads exit late.
  return *lock;
}

VectorState StateOf(void* value) {
  return static_cast<VectorState>(reinterpret_cast<uintptr_t>(value) &
                                  kStateMask);
}

Vector* VectorOf(void* value) {
  return reinterpret_cast<Vector*>(reinterpret_cast<uintptr_t>(value) &
                                   ~kStateMask);
}

void* Encode(Vector* vector, VectorState state) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(vector) |
                                 static_cast<uintptr_t>(state));
}

pthread_key_t CreateKey() {
  pthread_key_t key;
  CHECK(pthread_key_create(&key, &internal::ThreadLocalStorageOnThreadExit) ==
        0);
  if (key == kInvalidKey) {
    // That number means "no key": take another one and give it back.
    pthread_key_t replacement;
    CHECK(pthread_key_create(&replacement,
                             &internal::ThreadLocalStorageOnThreadExit) == 0);
    CHECK(replacement != kInvalidKey);
    pthread_key_delete(key);
    key = replacement;
  }
  pthread_key_t expected = kInvalidKey;
  if (!g_key.compare_exchange_strong(expected, key,
                                     std::memory_order_acq_rel)) {
    pthread_key_delete(key);  // Another thread published first.
    return expected;
  }
  return key;
}

pthread_key_t GetOrCreateKey() {
  pthread_key_t key = g_key.load(std::memory_order_acquire);
  return key != kInvalidKey ? key : CreateKey();
}

// Gives the calling thread its vector.
void ConstructVector(pthread_key_t key) {
  CHECK(pthread_getspecific(key) == nullptr)
      << "thread-local storage used after it was torn down";
  // A stack vector is in place while the heap one is allocated, so anything
  // that allocation does with slots already works.
  Vector stack_vector{};
  pthread_setspecific(key, Encode(&stack_vector, VectorState::kInitialized));
  Vector* heap_vector = new Vector(stack_vector);
  pthread_setspecific(key, Encode(heap_vector, VectorState::kInitialized));
}

// One destructor pass over `vector`; returns whether any destructor ran.
bool RunDestructorPass(Vector& vector) {
  TableEntry table[kSlotCount];
  {
    AutoLock hold(TableLock());
    std::copy(std::begin(g_table), std::end(g_table), table);
  }
  // Most recently created slots are destroyed first.
  std::array<int, kSlotCount> order;
  for (int i = 0; i < kSlotCount; ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&table](int a, int b) {
    return table[a].sequence_num > table[b].sequence_num;
  });
  bool ran_destructor = false;
  for (int index : order) {
    VectorEntry& entry = vector[index];
    const TableEntry& slot = table[index];
    if (!entry.data || slot.status != SlotStatus::kInUse ||
        slot.version != entry.version || !slot.destructor) {
      continue;
    }
    void* value = entry.data;
    entry.data = nullptr;
    slot.destructor(value);
    ran_destructor = true;
  }
  return ran_destructor;
}

}  // namespace

namespace internal {

void ThreadLocalStorageOnThreadExit(void* value) {
  const pthread_key_t key = g_key.load(std::memory_order_acquire);
  if (StateOf(value) == VectorState::kDestroyed) {
    pthread_setspecific(key, nullptr);
    return;
  }
  Vector* heap_vector = VectorOf(value);
  Vector stack_vector = *heap_vector;
  pthread_setspecific(key, Encode(&stack_vector, VectorState::kDestroying));
  delete heap_vector;

  for (int pass = 1;; ++pass) {
    if (!RunDestructorPass(stack_vector))
      break;
    CHECK(pass < kMaxDestructorPasses)
        << "thread-local destructors keep setting values";
  }
  pthread_setspecific(
      key, reinterpret_cast<void*>(
               static_cast<uintptr_t>(VectorState::kDestroyed)));
}

}  // namespace internal

bool ThreadLocalStorageHasBeenDestroyed() {
  const pthread_key_t key = g_key.load(std::memory_order_acquire);
  if (key == kInvalidKey)
    return false;
  const VectorState state = StateOf(pthread_getspecific(key));
  return state == VectorState::kDestroying || state == VectorState::kDestroyed;
}

void ThreadLocalStorageSlot::Init(Destructor destructor) {
  index_ = -1;
  version_ = 0;
  // Creating a slot may allocate; no allocation sample may come due here.
  allocator::dispatcher::MuteThreadSamples mute;
  const pthread_key_t key = GetOrCreateKey();
  if (pthread_getspecific(key) == nullptr)
    ConstructVector(key);

  AutoLock hold(TableLock());
  for (size_t step = 1; step <= kSlotCount; ++step) {
    const size_t index = (g_last_assigned + step) % kSlotCount;
    TableEntry& entry = g_table[index];
    if (entry.status != SlotStatus::kFree)
      continue;
    entry.status = SlotStatus::kInUse;
    entry.destructor = destructor;
    entry.sequence_num = ++g_creation_counter;
    g_last_assigned = index;
    index_ = static_cast<int64_t>(index);
    version_ = entry.version;
    return;
  }
  CHECK(false) << "no free thread-local storage slot";
}

void* ThreadLocalStorageSlot::Get() const {
  const pthread_key_t key = g_key.load(std::memory_order_acquire);
  if (key == kInvalidKey)
    return nullptr;
  void* value = pthread_getspecific(key);
  if (reinterpret_cast<uintptr_t>(value) <= kStateMask)
    return nullptr;
  CHECK(index_ >= 0 && index_ < kSlotCount);
  const VectorEntry& entry = (*VectorOf(value))[index_];
  return entry.version == version_ ? entry.data : nullptr;
}

void ThreadLocalStorageSlot::Set(void* value) {
  CHECK(index_ >= 0 && index_ < kSlotCount);
  const pthread_key_t key = GetOrCreateKey();
  void* current = pthread_getspecific(key);
  if (reinterpret_cast<uintptr_t>(current) <= kStateMask) {
    if (!value)
      return;
    ConstructVector(key);
    current = pthread_getspecific(key);
  }
  (*VectorOf(current))[index_] = {value, version_};
}

}  // namespace base
