/*
 * Carries shared memory regions between owners and keeps track of where they are mapped. A
 * SharedBuffer owns a region: it can be written out as 32 bytes plus one or two descriptors,
 * rebuilt from them, or duplicated. A SharedBufferMapping owns mapped pages and unmaps them
 * through its own Unmapper, so that a mapping whose pages are gone can be torn down without
 * touching the address. BufferRegistry keeps mappings by start address under one mutex, holding a
 * reference from Add() until Release() or until a newer mapping takes the address.
 */
#include "lumo/core/shared_buffer.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/memory/shared_memory_mapper.h"
#include "base/memory/shared_memory_tracker.h"

namespace lumo::core {

// Gives the region's raw span the owner that gives its budget back and
// unmaps it through `unmapper`.
class SharedBufferMapping::Mapping : public base::SharedMemoryMapping {
 public:
  Mapping(std::span<uint8_t> span, uint64_t size,
          const base::OpaqueToken& guid, base::SharedMemoryMapper* unmapper)
      : base::SharedMemoryMapping(span, size, guid, unmapper) {}
};

// Unmaps through the default mapper, unless the mapping was forgotten: then
// its pages are no longer its own and are left alone.
class SharedBufferMapping::Unmapper : public base::SharedMemoryMapper {
 public:
  std::optional<std::span<uint8_t>> Map(int32_t descriptor,
                                        bool write_allowed, uint64_t offset,
                                        size_t size) override {
    return Default()->Map(descriptor, write_allowed, offset, size);
  }
  void Unmap(std::span<uint8_t> mapping) override {
    // Skipping the call matters once the address has been reused: unmapping would take the pages
    // from the newer mapping.
    if (!forgotten_) Default()->Unmap(mapping);
  }
  void Forget() { forgotten_ = true; }

 private:
  static base::SharedMemoryMapper* Default() {
    return base::SharedMemoryMapper::GetDefaultInstance();
  }

  bool forgotten_ = false;
};

SharedBuffer::SharedBuffer(base::PlatformSharedMemoryRegion region)
    : DriverObject(kSharedBuffer), region_(std::move(region)) {}

SharedBuffer::~SharedBuffer() = default;

void SharedBuffer::Close() {
  // The local takes over the region and lets it go on return, while this object lives on for its
  // remaining references.
  base::PlatformSharedMemoryRegion closed = std::move(region_);
}

namespace {

// The serialised form: header size (32), region size (32-bit), mode,
// reserved, then the token's low and high halves.
struct SerializedBuffer {
  uint32_t header_size;
  uint32_t size;
  uint32_t mode;
  uint32_t reserved;
  uint64_t token_low;
  uint64_t token_high;
};
static_assert(sizeof(SerializedBuffer) == SharedBuffer::kSerializedSize);

}  // namespace

size_t SharedBuffer::serialized_num_handles() const {
  // A writable region travels with a second, read-only descriptor; Serialize() pushes the same
  // number.
  return region_.GetMode() == base::SharedMemoryMode::kWritable ? 2 : 1;
}

bool SharedBuffer::Serialize(std::span<uint8_t> bytes,
                             std::vector<base::ScopedFile>& handles) {
  if (!region_.IsValid() || bytes.size() < kSerializedSize) return false;
  // Regions stay below 2^31 bytes, so the size fits its 32-bit field.
  const SerializedBuffer form{kSerializedSize,
                              static_cast<uint32_t>(region_.GetSize()),
                              static_cast<uint32_t>(region_.GetMode()),
                              0,
                              region_.GetGuid()->low(),
                              region_.GetGuid()->high()};
  memcpy(bytes.data(), &form, sizeof(form));
  // Read before the descriptors are passed out of the region, since it decides whether the second
  // one goes along.
  const bool writable = region_.GetMode() == base::SharedMemoryMode::kWritable;
  base::ScopedFdPair fds = region_.PassPlatformHandle();
  handles.push_back(std::move(fds.fd));
  if (writable) handles.push_back(std::move(fds.readonly_fd));
  return true;
}

nexo::Ref<SharedBuffer> SharedBuffer::Deserialize(
    std::span<const uint8_t> bytes, std::span<base::ScopedFile> handles) {
  if (bytes.size() < kSerializedSize || handles.empty()) return nullptr;
  SerializedBuffer form;
  memcpy(&form, bytes.data(), sizeof(form));
  // A larger header is accepted when it is a multiple of 8 and lies within the bytes: 40 passes
  // given 40 bytes or more, 36 does not. Only the first 32 are read. Modes above 2 are refused
  // before the cast to the enum.
  if (form.header_size < kSerializedSize || form.header_size % 8 ||
      form.header_size > bytes.size() || form.mode > 2) {
    return nullptr;
  }
  std::optional<base::OpaqueToken> token =
      base::OpaqueToken::FromHalves(form.token_high, form.token_low);
  if (!token) return nullptr;
  const auto mode = static_cast<base::SharedMemoryMode>(form.mode);
  const bool writable = mode == base::SharedMemoryMode::kWritable;
  if (writable && handles.size() < 2) return nullptr;
  // From here on the handles are consumed: the caller's entries are moved from even if the region
  // is then refused.
  base::ScopedFdPair fds(std::move(handles[0]),
                         writable ? std::move(handles[1]) : base::ScopedFile());
  auto taken = base::PlatformSharedMemoryRegion::Take(std::move(fds), mode,
                                                      form.size, *token);
  auto* region = std::get_if<base::PlatformSharedMemoryRegion>(&taken);
  if (!region || !region->IsValid()) return nullptr;
  return nexo::MakeRefCounted<SharedBuffer>(std::move(*region));
}

LumoResult SharedBuffer::Duplicate(bool read_only,
                                   nexo::Ref<SharedBuffer>* duplicate) {
  using Mode = base::SharedMemoryMode;
  // A writable region is not duplicated as it is: the first duplicate converts this buffer's own
  // region. After Duplicate(true) it is read-only, and a later Duplicate(false) skips the
  // conversion and ends in FAILED_PRECONDITION.
  if (region_.GetMode() == Mode::kWritable &&
      !(read_only ? region_.ConvertToReadOnly() : region_.ConvertToUnsafe())) {
    return LUMO_RESULT_RESOURCE_EXHAUSTED;
  }
  if (region_.GetMode() != (read_only ? Mode::kReadOnly : Mode::kUnsafe)) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  base::PlatformSharedMemoryRegion copy = region_.Duplicate();
  if (!copy.IsValid()) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  *duplicate = nexo::MakeRefCounted<SharedBuffer>(std::move(copy));
  return LUMO_RESULT_OK;
}

nexo::Ref<SharedBufferMapping> SharedBufferMapping::MapWhole(
    const base::PlatformSharedMemoryRegion& region) {
  return Map(region, 0, region.GetSize());
}

nexo::Ref<SharedBufferMapping> SharedBufferMapping::Map(
    const base::PlatformSharedMemoryRegion& region, uint64_t offset,
    uint64_t size, base::SharedMemoryMapper* mapper) {
  if (!region.IsValid()) return nullptr;
  std::optional<std::span<uint8_t>> span = region.MapAt(offset, size, mapper);
  if (!span) return nullptr;
  // The mapping is given only a raw pointer to its unmapper, so both are handed to one object, and
  // the unmapper has to outlive the mapping.
  auto unmapper = std::make_unique<Unmapper>();
  auto mapping = std::make_unique<Mapping>(*span, size, *region.GetGuid(),
                                           unmapper.get());
  return nexo::AdoptRef(new SharedBufferMapping(
      std::move(unmapper), std::move(mapping), span->data(), size));
}

SharedBufferMapping::SharedBufferMapping(std::unique_ptr<Unmapper> unmapper,
                                         std::unique_ptr<Mapping> mapping,
                                         uint8_t* address, uint64_t size)
    : DriverObject(kSharedBufferMapping),
      unmapper_(std::move(unmapper)),
      mapping_(std::move(mapping)),
      address_(address),
      size_(size) {}

SharedBufferMapping::~SharedBufferMapping() = default;

void SharedBufferMapping::Close() {
  // Dropping the mapping unmaps the pages unless it was forgotten; address_ is cleared so that it
  // does not point at them afterwards.
  mapping_.reset();
  address_ = nullptr;
}

void SharedBufferMapping::Forget() {
  // The flag must be set first, because Close() destroys the mapping and so reaches Unmap().
  unmapper_->Forget();
  Close();
}

void SharedBufferMapping::Retrack() {
  if (mapping_) base::SharedMemoryTracker::Instance().RecordMapping(*mapping_);
}

namespace {

struct Registry {
  std::mutex mutex;
  std::map<const void*, nexo::Ref<SharedBufferMapping>> mappings;
};

Registry& GetRegistry() {
  // Allocated once and not destroyed, so its mutex and mappings remain usable while the process
  // exits.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void BufferRegistry::Add(nexo::Ref<SharedBufferMapping> mapping) {
  // Declared ahead of the lock so that it is destroyed after the mutex is released.
  nexo::Ref<SharedBufferMapping> stale;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Read before `mapping` is moved from; `mapping` must not be null.
  const void* address = mapping->address();
  // try_emplace leaves `mapping` untouched when the address is already present, which the exchange
  // below relies on.
  auto [it, added] = registry.mappings.try_emplace(address, std::move(mapping));
  if (added) return;
  // The kernel hands an address out again only once nothing is mapped
  // there: the entry is a mapping its caller unmapped behind the registry's
  // back. Its pages belong to the new mapping now, so the entry is
  // forgotten rather than unmapped, and the address stays usable. The
  // memory tracker knew the address by the stale mapping, which takes that
  // record with it: the new one is recorded again.
  stale = std::exchange(it->second, std::move(mapping));
  stale->Forget();
  it->second->Retrack();
}

bool BufferRegistry::Release(const void* address) {
  // Outlives the lock, so if this is the last reference, the unmapping runs after the mutex is
  // released.
  nexo::Ref<SharedBufferMapping> released;
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.mappings.find(address);
  if (it == registry.mappings.end()) return false;
  released = std::move(it->second);
  registry.mappings.erase(it);
  return true;
}

}  // namespace lumo::core
