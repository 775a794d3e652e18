// AllocatorDump: one named node of a process memory dump (an allocator, a
// cache, a mapping) with its scalar attributes.

#ifndef BASE_TRACE_EVENT_MEMORY_ALLOCATOR_DUMP_H_
#define BASE_TRACE_EVENT_MEMORY_ALLOCATOR_DUMP_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/token.h"

namespace base::trace_event {

// The numeric values are fixed explicitly and rise with the amount of detail.
enum class MemoryDumpLevelOfDetail : uint32_t {
  // Only allow-listed dumps are recorded.
  kBackground = 0,
  kLight = 1,
  kDetailed = 2,
};

// One attribute of a dump. The kind tells which of the two value fields counts; the other keeps
// its default.
struct AllocatorDumpEntry {
  enum class Kind { kUint64 = 0, kString = 1 };
  std::string name;
  std::string units;
  Kind kind = Kind::kUint64;
  uint64_t value_uint64 = 0;
  std::string value_string;
};

class AllocatorDump {
 public:
  // A bit mask for the flags word, to be tested with & and not with ==.
  static constexpr uint32_t kWeakFlag = 1;

  AllocatorDump(std::string absolute_name,
                MemoryDumpLevelOfDetail level_of_detail, DumpGuid guid);
  // Not copyable, so a dump is handled by pointer and keeps its identity.
  AllocatorDump(const AllocatorDump&) = delete;
  AllocatorDump& operator=(const AllocatorDump&) = delete;
  ~AllocatorDump();

  // Units are free text; the program's providers use "bytes".
  void AddScalar(std::string_view name, std::string_view units,
                 uint64_t value);
  void AddString(std::string_view name, std::string_view units,
                 std::string_view value);

  const std::string& absolute_name() const { return absolute_name_; }
  DumpGuid guid() const { return guid_; }
  MemoryDumpLevelOfDetail level_of_detail() const { return level_of_detail_; }
  uint32_t flags() const { return flags_; }
  // Replaces the whole word. To add a bit and keep the others, pass flags() combined with the new
  // bit.
  void set_flags(uint32_t flags) { flags_ = flags; }
  // Clears only the given bits: flags 3 with 1 cleared leaves 2.
  void clear_flags(uint32_t flags) { flags_ &= ~flags; }
  // Adding an attribute may reallocate the vector, so references to single entries do not survive
  // the next AddScalar or AddString.
  const std::vector<AllocatorDumpEntry>& entries() const { return entries_; }
  const std::optional<uint64_t>& cached_size() const { return cached_size_; }

 private:
  // Name, guid and level are fixed for the life of the dump; only flags and attributes change.
  const std::string absolute_name_;
  const DumpGuid guid_;
  const MemoryDumpLevelOfDetail level_of_detail_;
  uint32_t flags_ = 0;
  std::optional<uint64_t> cached_size_;
  std::vector<AllocatorDumpEntry> entries_;
};

using MemoryAllocatorDump = AllocatorDump;

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MEMORY_ALLOCATOR_DUMP_H_
