#include "nexo/fake_driver_for_testing.h"

#include <cstring>

namespace nexo {

namespace {

FakeDriverObject* ObjectOf(NexoDriverHandle handle) {
  return reinterpret_cast<FakeDriverObject*>(static_cast<uintptr_t>(handle));
}

NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  ++ObjectOf(handle)->closes;
  return NEXO_RESULT_OK;
}

NexoResult Serialize(NexoDriverHandle handle, NexoDriverHandle transport,
                     uint32_t, const void*, void*, size_t*, NexoDriverHandle*,
                     size_t*) {
  if (!handle || !ObjectOf(handle)->serializable) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  return transport ? NEXO_RESULT_RESOURCE_EXHAUSTED : NEXO_RESULT_ABORTED;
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

// Not random at all: tests only need a name that is not zero.
NexoResult GenerateRandomBytes(size_t num_bytes, uint32_t, const void*,
                               void* buffer) {
  if (!num_bytes || !buffer) return NEXO_RESULT_INVALID_ARGUMENT;
  memset(buffer, 0x5a, num_bytes);
  return NEXO_RESULT_OK;
}

constexpr NexoDriver kDriver = {
    sizeof(NexoDriver),   &Close,
    &Serialize,           &Deserialize,
    &CreateTransports,    &ActivateTransport,
    &DeactivateTransport, &Transmit,
    &ReportBadTransportActivity, &AllocateSharedMemory,
    &GetSharedMemoryInfo, &DuplicateSharedMemory,
    &MapSharedMemory,     &GenerateRandomBytes,
};

}  // namespace

const NexoDriver& FakeDriver() { return kDriver; }

}  // namespace nexo
