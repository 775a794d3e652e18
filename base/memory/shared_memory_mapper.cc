#include "base/memory/shared_memory_mapper.h"

#include <sys/mman.h>

#include <atomic>
#include <limits>

#include "base/check.h"
#include "base/system/sys_info.h"

namespace base {

namespace {

class MmapMapper final : public SharedMemoryMapper {
 public:
  std::optional<std::span<uint8_t>> Map(int32_t descriptor, bool write_allowed,
                                        uint64_t offset, size_t size) override {
    CHECK(offset <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        << "mapping offset " << offset;
    const int protection = PROT_READ | (write_allowed ? PROT_WRITE : 0);
    void* address = mmap(nullptr, size, protection, MAP_SHARED, descriptor,
                         static_cast<off_t>(offset));
    if (address == MAP_FAILED) return std::nullopt;
    return std::span<uint8_t>(static_cast<uint8_t*>(address), size);
  }

  void Unmap(std::span<uint8_t> mapping) override {
    munmap(mapping.data(), mapping.size());
  }
};

std::atomic<uint64_t> g_mapped_bytes{0};

}  // namespace

SharedMemoryMapper* SharedMemoryMapper::GetDefaultInstance() {
  // Never destroyed. Static objects go at exit in the reverse order they
  // were made, so a mapping held by one made before the first call here
  // (or by a thread still running) is unmapped after a function-local static
  // mapper would already be gone.
  static MmapMapper* const mapper = new MmapMapper();
  return mapper;
}

namespace internal {

bool ReserveMappingBudget(uint64_t bytes) {
  uint64_t total = g_mapped_bytes.load(std::memory_order_relaxed);
  uint64_t new_total;
  do {
    if (__builtin_add_overflow(total, bytes, &new_total) ||
        new_total >= kMaxTotalMappedBytes) {
      return false;
    }
  } while (!g_mapped_bytes.compare_exchange_weak(total, new_total,
                                                 std::memory_order_relaxed));
  return true;
}

void ReleaseMappingBudget(uint64_t bytes) {
  g_mapped_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

std::optional<uint64_t> RoundUpToPages(uint64_t size) {
  const uint64_t page = VMAllocationGranularity();
  uint64_t padded;
  if (__builtin_add_overflow(size, page - 1, &padded)) return std::nullopt;
  return padded / page * page;
}

}  // namespace internal

}  // namespace base
