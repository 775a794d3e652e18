#include <sys/random.h>

#include "base/check_op.h"
#include "lumo/core/nexo_driver/driver_object.h"

namespace lumo::core {

namespace {

NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  nexo::Ref<DriverObject> object = nexo::AdoptRef(DriverObject::FromHandle(handle));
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
                            const void*, NexoDriverHandle*,
                            NexoDriverHandle*) {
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

NexoResult AllocateSharedMemory(size_t, uint32_t, const void*,
                                NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult GetSharedMemoryInfo(NexoDriverHandle, uint32_t, const void*,
                               void*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult DuplicateSharedMemory(NexoDriverHandle, uint32_t, const void*,
                                 NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
}

NexoResult MapSharedMemory(NexoDriverHandle, uint32_t, const void*,
                           volatile void**, NexoDriverHandle*) {
  return NEXO_RESULT_UNIMPLEMENTED;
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
    sizeof(NexoDriver),          &Close,
    &Serialize,                  &Deserialize,
    &CreateTransports,           &ActivateTransport,
    &DeactivateTransport,        &Transmit,
    &ReportBadTransportActivity, &AllocateSharedMemory,
    &GetSharedMemoryInfo,        &DuplicateSharedMemory,
    &MapSharedMemory,            &GenerateRandomBytes,
};

}  // namespace

const NexoDriver& GetNexoDriver() { return kDriver; }

}  // namespace lumo::core
