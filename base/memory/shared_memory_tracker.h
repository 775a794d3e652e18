// SharedMemoryTracker: the process-wide record of live shared memory
// mappings, reported in memory dumps.
//
// The dump is built here in a plain form, one entry per region, keyed by
// its dump name; the memory-dump machinery turns each entry into a local
// allocator dump ("size", "virtual_size") owned by a shared global dump
// with the entry's `global_guid`.

#ifndef BASE_MEMORY_SHARED_MEMORY_TRACKER_H_
#define BASE_MEMORY_SHARED_MEMORY_TRACKER_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/synchronization/lock.h"
#include "base/token.h"

namespace base {

class SharedMemoryMapping;

struct SharedMemoryDumpEntry {
  // Resident bytes of the mapped pages, or the mapped length when they
  // cannot be counted.
  uint64_t size = 0;
  // The mapped length.
  uint64_t virtual_size = 0;
  // Id of the global dump that the entry's dump is owned by (importance 0):
  // DumpGuid::FromText of the entry's name.
  DumpGuid global_guid{0};
};

// Dump name ("shared_memory/<guid text>") -> entry.
using SharedMemoryDump = std::map<std::string, SharedMemoryDumpEntry>;

class SharedMemoryTracker {
 public:
  // Created on first use, never destroyed.
  static SharedMemoryTracker& Instance();

  SharedMemoryTracker(const SharedMemoryTracker&) = delete;
  SharedMemoryTracker& operator=(const SharedMemoryTracker&) = delete;

  // Called by mappings as they are made and destroyed. Forgetting a mapping
  // that is not recorded is a fatal check.
  void RecordMapping(const SharedMemoryMapping& mapping);
  void ForgetMapping(const SharedMemoryMapping& mapping);

  // Adds an entry for each region with live mappings to `dump`; a region
  // already in it (mapped twice, or dumped before) is left as it is.
  // Always true.
  [[nodiscard]] bool OnMemoryDump(SharedMemoryDump* dump);

  // "shared_memory/" + the guid's text.
  static std::string DumpNameFor(const OpaqueToken& guid);

 private:
  struct Usage {
    uint64_t mapped_size;
    OpaqueToken guid;
  };

  SharedMemoryTracker() = default;
  ~SharedMemoryTracker() = delete;

  Lock lock_;
  std::map<const void*, Usage> usages_;  // By mapped start address.
};

}  // namespace base

#endif  // BASE_MEMORY_SHARED_MEMORY_TRACKER_H_
