/*
 * Keeps a locked map from mapped address to length and guid, which mappings fill and empty as they
 * come and go. A dump walks that map and asks the kernel how many pages of each mapping are
 * resident. The same lock covers both, so an address cannot be forgotten while its pages are being
 * counted.
 */
#include "base/memory/shared_memory_tracker.h"

#include <sys/mman.h>

#include <optional>
#include <vector>

#include "base/check.h"
#include "base/memory/shared_memory_mapping.h"
#include "base/system/sys_info.h"
#include "base/trace_event/memory_dump_manager.h"

namespace base {

namespace {

// Resident bytes of the pages covering [start, start + length).
std::optional<uint64_t> CountResidentBytes(const void* start, uint64_t length) {
  const uintptr_t page = VMAllocationGranularity();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(start) / page * page;
  // Rounds the end up as begin is rounded down, since mincore needs a page-aligned start. With
  // 4096-byte pages, 50 bytes starting 100 into a page cover one whole page.
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(start) + length + page - 1) / page * page;
  std::vector<unsigned char> residency((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, residency.data()) !=
      0) {
    return std::nullopt;
  }
  uint64_t resident = 0;
  for (unsigned char pages : residency) {
    // mincore fills one byte per page, and only its lowest bit tells residency.
    if (pages & 1) resident += page;
  }
  return resident;
}

}  // namespace

SharedMemoryTracker& SharedMemoryTracker::Instance() {
  // Initialized once even when threads race here, and left allocated so that mappings destroyed
  // during exit can still be forgotten.
  static SharedMemoryTracker* const tracker = [] {
    auto* created = new SharedMemoryTracker;
    // Memory dumps report the tracked mappings from now on.
    trace_event::RegisterSharedMemoryTrackerDumpProvider();
    return created;
  }();
  return *tracker;
}

std::string SharedMemoryTracker::DumpNameFor(const OpaqueToken& guid) {
  return "shared_memory/" + guid.ToString();
}

void SharedMemoryTracker::RecordMapping(const SharedMemoryMapping& mapping) {
  AutoLock guard(lock_);
  // The mapping must carry a guid, which is dereferenced here. An address already present keeps
  // its old entry.
  usages_.try_emplace(mapping.memory(),
                      Usage{mapping.mapped_size(), *mapping.guid()});
}

void SharedMemoryTracker::ForgetMapping(const SharedMemoryMapping& mapping) {
  AutoLock guard(lock_);
  CHECK(usages_.erase(mapping.memory()) == 1)
      << "forgetting a mapping that was never recorded";
}

bool SharedMemoryTracker::OnMemoryDump(SharedMemoryDump* dump) {
  AutoLock guard(lock_);
  for (const auto& [address, usage] : usages_) {
    const std::string name = DumpNameFor(usage.guid);
    // Mappings of one region share a name, so the one at the lowest address supplies the entry.
    // Testing first also spares the page count for the rest.
    if (dump->count(name) != 0) continue;
    const std::optional<uint64_t> resident =
        CountResidentBytes(address, usage.mapped_size);
    (*dump)[name] = SharedMemoryDumpEntry{resident.value_or(usage.mapped_size),
                                          usage.mapped_size,
                                          DumpGuid::FromText(name)};
  }
  return true;
}

}  // namespace base
