// Code addresses in traces: a raw program counter (the method that handles
// a message, say) is recorded as an interned unsymbolized location, with
// the loaded module it belongs to, so that it can be symbolized offline.
//
// Interned-data records written (field numbers of the track-event schema):
//   16 build ids                      {1 iid, 2 text}
//   17 mapping paths                  {1 iid, 2 text}
//   19 mappings                       {1 iid, 2 build-id iid, 7 path iid}
//   28 unsymbolized source locations  {1 iid, 2 mapping iid,
//                                      3 address relative to the module}

#ifndef BASE_TRACE_EVENT_INTERNED_LOCATIONS_H_
#define BASE_TRACE_EVENT_INTERNED_LOCATIONS_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "base/profiler/loaded_module_cache.h"
#include "base/trace_event/trace_writer.h"

namespace base::trace_event {

namespace interned_fields {
inline constexpr uint32_t kBuildIds = 16;
inline constexpr uint32_t kMappingPaths = 17;
inline constexpr uint32_t kMappings = 19;
inline constexpr uint32_t kUnsymbolizedSourceLocations = 28;

inline constexpr uint32_t kIid = 1;
inline constexpr uint32_t kText = 2;
inline constexpr uint32_t kMappingBuildId = 2;
inline constexpr uint32_t kMappingPathIid = 7;
inline constexpr uint32_t kLocationMappingIid = 2;
inline constexpr uint32_t kLocationRelativePc = 3;
}  // namespace interned_fields

struct InternedLocation {
  uint64_t iid = 0;
  // False when no loaded module contains the address; nothing is written.
  bool found = false;
};

// The iid of `address` in the sequence's unsymbolized-location table,
// interning it (and its module) when new.
InternedLocation InternUnsymbolizedLocation(EventContext& context,
                                            uintptr_t address);

// The iid of `module`'s mapping entry, interning its build id and path
// when new.
uint64_t InternMapping(EventContext& context,
                       const LoadedModuleCache::Module& module);

// The module id (its build id in hexadecimal) in the byte order that
// symbolizers expect: padded with "0" to 32 characters, the two-character
// groups of the first 8, the next 4 and the next 4 characters reversed,
// the next 16 kept, and "0" appended (33 characters).
std::string ToMappingBuildId(std::string_view module_id);

// The module cache kept in the sequence's incremental state.
LoadedModuleCache& ModuleCacheFor(IncrementalState& state);

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_INTERNED_LOCATIONS_H_
