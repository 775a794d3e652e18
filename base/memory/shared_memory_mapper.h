// How shared memory gets into the address space: the mapper interface (the
// default one uses mmap) and the process-wide budget of mapped bytes.

#ifndef BASE_MEMORY_SHARED_MEMORY_MAPPER_H_
#define BASE_MEMORY_SHARED_MEMORY_MAPPER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace base {

class SharedMemoryMapper {
 public:
  // The mmap/munmap mapper shared by the process (never destroyed).
  static SharedMemoryMapper* GetDefaultInstance();

  // Maps `size` bytes of `descriptor` from `offset` (page-aligned; one that
  // does not fit a file offset is a fatal check), shared, readable and,
  // with `write_allowed`, writable. Nothing on failure.
  virtual std::optional<std::span<uint8_t>> Map(int32_t descriptor,
                                                bool write_allowed,
                                                uint64_t offset,
                                                size_t size) = 0;
  // Undoes a Map (the same span).
  virtual void Unmap(std::span<uint8_t> mapping) = 0;

 protected:
  virtual ~SharedMemoryMapper() = default;
};

namespace internal {

// All live mappings together must stay below 32 GiB of address space.
inline constexpr uint64_t kMaxTotalMappedBytes = uint64_t{32} << 30;

// Adds `bytes` (already rounded to pages) to the process-wide count unless
// the total would reach kMaxTotalMappedBytes; false then.
[[nodiscard]] bool ReserveMappingBudget(uint64_t bytes);
// Gives back what ReserveMappingBudget took.
void ReleaseMappingBudget(uint64_t bytes);

// `size` rounded up to whole pages; nothing when that overflows.
[[nodiscard]] std::optional<uint64_t> RoundUpToPages(uint64_t size);

}  // namespace internal

}  // namespace base

#endif  // BASE_MEMORY_SHARED_MEMORY_MAPPER_H_
