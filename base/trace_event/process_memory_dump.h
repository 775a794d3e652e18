// ProcessMemoryDump: the allocator dumps that memory dump providers write
// for one dump of this process, and the ownership edges between them.
//
//   AllocatorDump* dump = pmd->CreateAllocatorDump("sqlite");
//   dump->AddScalar("size", "bytes", used);
//
// At the background level of detail only allow-listed names are recorded;
// others get a "discarded" dump that is never reported.

#ifndef BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_
#define BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/token.h"
#include "base/trace_event/memory_allocator_dump.h"

namespace base::trace_event {

struct MemoryDumpArgs {
  MemoryDumpLevelOfDetail level_of_detail = MemoryDumpLevelOfDetail::kDetailed;
};

struct OwnershipEdge {
  DumpGuid source{0};
  DumpGuid target{0};
  int importance = 0;
  bool overridable = false;
};

class ProcessMemoryDump {
 public:
  ProcessMemoryDump(RandomToken process_token, const MemoryDumpArgs& args);
  ProcessMemoryDump(const ProcessMemoryDump&) = delete;
  ProcessMemoryDump& operator=(const ProcessMemoryDump&) = delete;
  ~ProcessMemoryDump();

  // A new dump named `absolute_name`, or the existing one of that name; at
  // the background level a name that is not allow-listed gets the
  // discarded dump.
  AllocatorDump* CreateAllocatorDump(std::string_view absolute_name);
  AllocatorDump* GetAllocatorDump(std::string_view absolute_name) const;

  // The process-independent dump "global/<guid in hex>", created when
  // absent; an existing one stops being weak.
  AllocatorDump* CreateSharedGlobalAllocatorDump(DumpGuid guid);
  AllocatorDump* GetSharedGlobalAllocatorDump(DumpGuid guid) const;

  // Records source -> target unless the source already has an edge.
  void AddOwnershipEdgeIfAbsent(DumpGuid source, DumpGuid target,
                                int importance);
  void AddOwnershipEdge(DumpGuid source, DumpGuid target, int importance) {
    AddOwnershipEdgeIfAbsent(source, target, importance);
  }

  // The GUID of this process's dump `absolute_name`.
  DumpGuid DumpGuidFor(std::string_view absolute_name) const;

  MemoryDumpLevelOfDetail level_of_detail() const { return level_of_detail_; }
  const std::map<std::string, std::unique_ptr<AllocatorDump>, std::less<>>&
  allocator_dumps() const {
    return dumps_;
  }
  const std::map<uint64_t, OwnershipEdge>& ownership_edges() const {
    return edges_;
  }

  // Resident bytes of the page-aligned range [start, start + size), or
  // nothing (after an error log) when the kernel cannot tell.
  static std::optional<size_t> CountResidentBytes(const void* start,
                                                  size_t size);
  // The same for any start: the range is widened to whole pages.
  static std::optional<size_t> CountResidentBytesInSharedMemory(
      const void* start, size_t size);

 private:
  AllocatorDump* AddDump(std::unique_ptr<AllocatorDump> dump);
  AllocatorDump* BlackHole();

  const RandomToken process_token_;
  const MemoryDumpLevelOfDetail level_of_detail_;
  std::map<std::string, std::unique_ptr<AllocatorDump>, std::less<>> dumps_;
  std::map<uint64_t, OwnershipEdge> edges_;  // By source GUID.
  std::unique_ptr<AllocatorDump> black_hole_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_
