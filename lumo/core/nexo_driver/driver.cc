#include <sys/random.h>

#include "base/check_op.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/shared_buffer.h"

namespace lumo::core {

namespace {

NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  nexo::Ref<DriverObject> object =
      nexo::AdoptRef(DriverObject::FromHandle(handle));
  object->Close();
  return NEXO_RESULT_OK;
}

NexoResult Serialize(NexoDriverHandle handle, NexoDriverHandle transport,
                     uint32_t, const void*, void*, size_t*, NexoDriverHandle*,
                     size_t*) {
  if (!handle || !DriverObject::FromHandle(handle)->IsSerializable()) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // Serialising for another process needs transports, which come later.
  return transport ? NEXO_RESULT_UNIMPLEMENTED : NEXO_RESULT_ABORTED;
}

NexoResult Deserialize(const void*, size_t, const NexoDriverHandle*, size_t,
                       NexoDriverHandle, uint32_t, const void*,
                       NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult CreateTransports(NexoDriverHandle, NexoDriverHandle, uint32_t,
                            const void*, NexoDriverHandle*, NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult ActivateTransport(NexoDriverHandle, NexoHandle,
                             NexoTransportActivityHandler, uint32_t,
                             const void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult DeactivateTransport(NexoDriverHandle, uint32_t, const void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult Transmit(NexoDriverHandle, const void*, size_t,
                    const NexoDriverHandle*, size_t, uint32_t, const void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult ReportBadTransportActivity(NexoDriverHandle, uintptr_t, uint32_t,
                                      const void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

SharedBuffer* AsSharedBuffer(NexoDriverHandle handle) {
  DriverObject* object = handle ? DriverObject::FromHandle(handle) : nullptr;
  return object && object->kind() == DriverObject::kSharedBuffer
             ? static_cast<SharedBuffer*>(object)
             : nullptr;
}

// Link memory is written by both ends, so regions are made unsafe (one
// descriptor, writable wherever it goes).
NexoResult AllocateSharedMemory(size_t num_bytes, uint32_t, const void*,
                                NexoDriverHandle* handle) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateUnsafe(num_bytes);
  // An invalid region would only fail later, where the cause is lost.
  if (!region.IsValid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  *handle =
      nexo::MakeRefCounted<SharedBuffer>(std::move(region)).release()->handle();
  return NEXO_RESULT_OK;
}

NexoResult GetSharedMemoryInfo(NexoDriverHandle handle, uint32_t, const void*,
                               void* info) {
  SharedBuffer* buffer = AsSharedBuffer(handle);
  auto* record = static_cast<NexoSharedMemoryInfo*>(info);
  if (!buffer || !record || record->size < sizeof(NexoSharedMemoryInfo)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  record->region_num_bytes = buffer->region().GetSize();
  return NEXO_RESULT_OK;
}

NexoResult DuplicateSharedMemory(NexoDriverHandle handle, uint32_t, const void*,
                                 NexoDriverHandle* new_handle) {
  SharedBuffer* buffer = AsSharedBuffer(handle);
  if (!buffer || !new_handle) return NEXO_RESULT_INVALID_ARGUMENT;
  base::PlatformSharedMemoryRegion copy = buffer->region().Duplicate();
  if (!copy.IsValid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  *new_handle =
      nexo::MakeRefCounted<SharedBuffer>(std::move(copy)).release()->handle();
  return NEXO_RESULT_OK;
}

NexoResult MapSharedMemory(NexoDriverHandle handle, uint32_t, const void*,
                           volatile void** address, NexoDriverHandle* mapping) {
  SharedBuffer* buffer = AsSharedBuffer(handle);
  if (!buffer || !mapping) return NEXO_RESULT_INVALID_ARGUMENT;
  nexo::Ref<SharedBufferMapping> mapped =
      SharedBufferMapping::MapWhole(buffer->region());
  if (!mapped) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  if (address) *address = mapped->address();
  *mapping = mapped.release()->handle();
  return NEXO_RESULT_OK;
}

NexoResult GenerateRandomBytes(size_t num_bytes, uint32_t, const void*,
                               void* buffer) {
  if (!num_bytes || !buffer) return NEXO_RESULT_INVALID_ARGUMENT;
  auto* out = static_cast<uint8_t*>(buffer);
  while (num_bytes) {
    ssize_t n = getrandom(out, num_bytes, 0);
    PCHECK(n > 0 || errno == EINTR);
    if (n > 0) {
      out += n;
      num_bytes -= static_cast<size_t>(n);
    }
  }
  return NEXO_RESULT_OK;
}

constexpr NexoDriver kDriver = {
    sizeof(NexoDriver),
    &Close,
    &Serialize,
    &Deserialize,
    &CreateTransports,
    &ActivateTransport,
    &DeactivateTransport,
    &Transmit,
    &ReportBadTransportActivity,
    &AllocateSharedMemory,
    &GetSharedMemoryInfo,
    &DuplicateSharedMemory,
    &MapSharedMemory,
    &GenerateRandomBytes,
};

}  // namespace

const NexoDriver& GetNexoDriver() { return kDriver; }

}  // namespace lumo::core
