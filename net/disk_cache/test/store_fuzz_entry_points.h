// A fuzz entry point over the cache stores: the input is a store, its size
// limit and a sequence of backend and entry operations, each answer held
// against a plain model of what every store promises. Replayed over the
// committed corpus by the unit tests and usable as a libFuzzer target.

#ifndef NET_DISK_CACHE_TEST_STORE_FUZZ_ENTRY_POINTS_H_
#define NET_DISK_CACHE_TEST_STORE_FUZZ_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

#include "base/task/thread_task_executor.h"

namespace disk_cache::test {

// The main thread's task queue and a running thread pool, which the stores
// post their work to. One must exist on the calling thread while
// FuzzCacheStores runs.
class StoreFuzzEnvironment {
 public:
  StoreFuzzEnvironment();
  StoreFuzzEnvironment(const StoreFuzzEnvironment&) = delete;
  StoreFuzzEnvironment& operator=(const StoreFuzzEnvironment&) = delete;
  ~StoreFuzzEnvironment();

 private:
  base::ThreadTaskExecutor executor_;
};

// Byte 0 picks the store (memory, block-file, simple, SQL), byte 1 its size
// limit (0, 1, 1000, 64 KiB, 4 MiB or 2^31-1); the rest is read as
// operations with their arguments. A store's answer that the model rules
// out, or a store that crashes, is a fatal check.
void FuzzCacheStores(const uint8_t* data, size_t size);

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_TEST_STORE_FUZZ_ENTRY_POINTS_H_
