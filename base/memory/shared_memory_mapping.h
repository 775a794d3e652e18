// Mappings of shared memory regions: own the mapped pages, which go away
// with the mapping (unmapped, their budget given back, forgotten by the
// SharedMemoryTracker). Made by the typed regions' MapAt.

#ifndef BASE_MEMORY_SHARED_MEMORY_MAPPING_H_
#define BASE_MEMORY_SHARED_MEMORY_MAPPING_H_

#include <cstdint>
#include <optional>
#include <span>

#include "base/token.h"

namespace base {

class SharedMemoryMapper;

class SharedMemoryMapping {
 public:
  // The invalid mapping.
  SharedMemoryMapping() = default;
  SharedMemoryMapping(SharedMemoryMapping&& other) noexcept;
  SharedMemoryMapping& operator=(SharedMemoryMapping&& other) noexcept;
  SharedMemoryMapping(const SharedMemoryMapping&) = delete;
  SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;
  virtual ~SharedMemoryMapping();

  bool IsValid() const { return span_.data() != nullptr; }
  // The size asked for.
  uint64_t size() const { return size_; }
  // The bytes actually mapped from the requested offset on (at least size).
  uint64_t mapped_size() const { return span_.size(); }
  // The region's guid; empty for the invalid mapping.
  const std::optional<OpaqueToken>& guid() const { return guid_; }
  // Where the mapped bytes start (null for the invalid mapping).
  const void* memory() const { return span_.data(); }

 protected:
  // Adopts a span that MapAt mapped with `mapper` (null: the default one)
  // and registers it with the tracker. A span shorter than `size` is a fatal
  // check.
  SharedMemoryMapping(std::span<uint8_t> span, uint64_t size,
                      const OpaqueToken& guid, SharedMemoryMapper* mapper);

  std::span<uint8_t> raw_span() const { return span_; }

 private:
  void Unmap();

  std::span<uint8_t> span_;
  uint64_t size_ = 0;
  std::optional<OpaqueToken> guid_;
  SharedMemoryMapper* mapper_ = nullptr;  // Not owned; null: the default.
};

class ReadOnlySharedMemoryMapping : public SharedMemoryMapping {
 public:
  ReadOnlySharedMemoryMapping() = default;

  // The requested bytes.
  std::span<const uint8_t> bytes() const {
    return raw_span().first(static_cast<size_t>(size()));
  }

 private:
  friend class ReadOnlySharedMemoryRegion;
  using SharedMemoryMapping::SharedMemoryMapping;
};

class WritableSharedMemoryMapping : public SharedMemoryMapping {
 public:
  WritableSharedMemoryMapping() = default;

  // The requested bytes.
  std::span<uint8_t> bytes() const {
    return raw_span().first(static_cast<size_t>(size()));
  }

 private:
  friend class ReadOnlySharedMemoryRegion;
  friend class UnsafeSharedMemoryRegion;
  using SharedMemoryMapping::SharedMemoryMapping;
};

}  // namespace base

#endif  // BASE_MEMORY_SHARED_MEMORY_MAPPING_H_
