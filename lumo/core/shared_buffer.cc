#include "lumo/core/shared_buffer.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/check.h"

namespace lumo::core {

// Gives the region's raw span the owner that unmaps it through the same
// mapper and budget that mapped it.
class SharedBufferMapping::Mapping : public base::SharedMemoryMapping {
 public:
  Mapping(std::span<uint8_t> span, uint64_t size,
          const base::OpaqueToken& guid)
      : base::SharedMemoryMapping(span, size, guid, nullptr) {}
};

SharedBuffer::SharedBuffer(base::PlatformSharedMemoryRegion region)
    : DriverObject(kSharedBuffer), region_(std::move(region)) {}

SharedBuffer::~SharedBuffer() = default;

void SharedBuffer::Close() {
  base::PlatformSharedMemoryRegion closed = std::move(region_);
}

LumoResult SharedBuffer::Duplicate(bool read_only,
                                   nexo::Ref<SharedBuffer>* duplicate) {
  using Mode = base::SharedMemoryMode;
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
    uint64_t size) {
  if (!region.IsValid()) return nullptr;
  std::optional<std::span<uint8_t>> span = region.MapAt(offset, size, nullptr);
  if (!span) return nullptr;
  auto mapping = std::make_unique<Mapping>(*span, size, *region.GetGuid());
  return nexo::AdoptRef(
      new SharedBufferMapping(std::move(mapping), span->data(), size));
}

SharedBufferMapping::SharedBufferMapping(std::unique_ptr<Mapping> mapping,
                                         uint8_t* address, uint64_t size)
    : DriverObject(kSharedBufferMapping),
      mapping_(std::move(mapping)),
      address_(address),
      size_(size) {}

SharedBufferMapping::~SharedBufferMapping() = default;

void SharedBufferMapping::Close() {
  mapping_.reset();
  address_ = nullptr;
}

namespace {

struct Registry {
  std::mutex mutex;
  std::map<const void*, nexo::Ref<SharedBufferMapping>> mappings;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void BufferRegistry::Add(nexo::Ref<SharedBufferMapping> mapping) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const void* address = mapping->address();
  const bool added =
      registry.mappings.emplace(address, std::move(mapping)).second;
  CHECK(added) << "a mapped address is already registered";
}

bool BufferRegistry::Release(const void* address) {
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
