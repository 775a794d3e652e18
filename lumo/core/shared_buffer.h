#ifndef LUMO_CORE_SHARED_BUFFER_H_
#define LUMO_CORE_SHARED_BUFFER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/files/scoped_file.h"
#include "base/memory/platform_shared_memory_region.h"
#include "base/memory/shared_memory_mapping.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/system_thunks.h"
#include "nexo/ref.h"

namespace lumo::core {

// A shared-memory region held as a driver object.
class SharedBuffer : public DriverObject {
 public:
  explicit SharedBuffer(base::PlatformSharedMemoryRegion region);

  void Close() override;
  bool IsSerializable() const override { return true; }

  base::PlatformSharedMemoryRegion& region() { return region_; }

  // The size of the serialised form after the driver's object header:
  // 32 bytes, and the region's descriptors (2 for a writable region).
  static constexpr size_t kSerializedSize = 32;
  size_t serialized_num_handles() const;
  // Writes the form into `bytes` (kSerializedSize of them) and moves the
  // descriptors into `handles`; the buffer is empty afterwards. False for
  // an empty buffer.
  [[nodiscard]] bool Serialize(std::span<uint8_t> bytes,
                               std::vector<base::ScopedFile>& handles);
  // Rebuilds a buffer from a form that may come from another process;
  // null for anything malformed. Takes the descriptors it uses.
  static nexo::Ref<SharedBuffer> Deserialize(
      std::span<const uint8_t> bytes, std::span<base::ScopedFile> handles);

  // Another handle to the same memory, read-only or writable. The first
  // duplicate of a writable buffer fixes it for good: after a read-only one
  // only read-only duplicates can follow, after a writable one only
  // writable ones (9 otherwise). 8 when the descriptors cannot be had.
  [[nodiscard]] LumoResult Duplicate(bool read_only,
                                     nexo::Ref<SharedBuffer>* duplicate);

 private:
  ~SharedBuffer() override;

  base::PlatformSharedMemoryRegion region_;
};

// One mapping of a shared buffer's region; unmapped on Close or when the
// last reference goes.
class SharedBufferMapping : public DriverObject {
 public:
  // Maps the whole region; null when that fails.
  static nexo::Ref<SharedBufferMapping> MapWhole(
      const base::PlatformSharedMemoryRegion& region);
  // Maps [offset, offset + size), read-only for a read-only region, through
  // `mapper` (null: the default one; it is asked only to map); null when
  // that fails.
  static nexo::Ref<SharedBufferMapping> Map(
      const base::PlatformSharedMemoryRegion& region, uint64_t offset,
      uint64_t size, base::SharedMemoryMapper* mapper = nullptr);

  void Close() override;
  // Lets the mapping go without unmapping its pages: for a mapping whose
  // pages were unmapped by someone else and may now belong to another.
  void Forget();
  // Records the mapping with the shared-memory tracker again, after a
  // forgotten mapping at the same address took the record with it.
  void Retrack();

  uint8_t* address() const { return address_; }
  uint64_t size() const { return size_; }

 private:
  class Mapping;
  class Unmapper;

  SharedBufferMapping(std::unique_ptr<Unmapper> unmapper,
                      std::unique_ptr<Mapping> mapping, uint8_t* address,
                      uint64_t size);
  ~SharedBufferMapping() override;

  // Declared before the mapping, which unmaps through it as it goes.
  std::unique_ptr<Unmapper> unmapper_;
  std::unique_ptr<Mapping> mapping_;
  uint8_t* address_;
  uint64_t size_;
};

// The mappings that MapBuffer handed out, by address, until UnmapBuffer
// gives the address back. Closing a buffer leaves its mappings alone.
class BufferRegistry {
 public:
  // Keeps `mapping` under its address. The kernel never gives out one
  // address twice while it stays mapped, so an entry already there was
  // unmapped behind the registry's back: it is replaced and forgotten, its
  // pages (now the new mapping's) left mapped.
  static void Add(nexo::Ref<SharedBufferMapping> mapping);
  // Releases (and so unmaps) the mapping at `address`; false when no
  // mapping starts there.
  [[nodiscard]] static bool Release(const void* address);
};

}  // namespace lumo::core

#endif  // LUMO_CORE_SHARED_BUFFER_H_
