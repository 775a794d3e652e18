/*
 * Builds the attribute list of one dump node: each call fills a fresh entry and appends it, so
 * entries keep the order of the calls.
 */
#include "base/trace_event/memory_allocator_dump.h"

#include <utility>

namespace base::trace_event {

// The guid is taken as given; nothing here checks that it matches the name.
AllocatorDump::AllocatorDump(std::string absolute_name,
                             MemoryDumpLevelOfDetail level_of_detail,
                             DumpGuid guid)
    : absolute_name_(std::move(absolute_name)),
      guid_(guid),
      level_of_detail_(level_of_detail) {}

AllocatorDump::~AllocatorDump() = default;

// A name that was added before is not replaced; it gets a second entry.
void AllocatorDump::AddScalar(std::string_view name, std::string_view units,
                              uint64_t value) {
  AllocatorDumpEntry entry;
  entry.name = std::string(name);
  entry.units = std::string(units);
  entry.kind = AllocatorDumpEntry::Kind::kUint64;
  entry.value_uint64 = value;
  entries_.push_back(std::move(entry));
}

// The entry's number stays 0; readers must go by the kind.
void AllocatorDump::AddString(std::string_view name, std::string_view units,
                              std::string_view value) {
  AllocatorDumpEntry entry;
  entry.name = std::string(name);
  entry.units = std::string(units);
  entry.kind = AllocatorDumpEntry::Kind::kString;
  entry.value_string = std::string(value);
  entries_.push_back(std::move(entry));
}

}  // namespace base::trace_event
