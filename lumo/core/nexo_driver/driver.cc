/*
 * Implements the table of driver functions that nexo calls for transports, shared memory, random
 * bytes and the transfer of objects between processes. A driver handle stands for one reference to
 * a DriverObject: functions that consume a handle adopt that reference, the others only borrow the
 * object after checking its kind. To travel, an object is written by Serialize as an envelope, its
 * own bytes and its descriptors, each descriptor wrapped in a TransferredPlatformHandle. Transmit
 * unwraps those for the channel, and Deserialize rebuilds the object from the same layout on the
 * receiving side.
 */
#include <sys/random.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/check_op.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/nexo_driver/transport.h"
#include "lumo/core/shared_buffer.h"
#include "lumo/core/wrapped_handle.h"

namespace lumo::core {

namespace {

// Adopting the handle's reference means it is dropped on return, after the object's own Close has
// run. The handle must not be used again, though the object lives on while others hold references.
NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  nexo::Ref<DriverObject> object =
      nexo::AdoptRef(DriverObject::FromHandle(handle));
  object->Close();
  return NEXO_RESULT_OK;
}

// Null for a zero handle or an object of another kind, so callers need a single test. The
// reference stays with the handle.
NexoTransport* AsTransport(NexoDriverHandle handle) {
  DriverObject* object = handle ? DriverObject::FromHandle(handle) : nullptr;
  return object && object->kind() == DriverObject::kTransport
             ? static_cast<NexoTransport*>(object)
             : nullptr;
}

// Every serialised object starts with its header size (8) and its kind.
constexpr uint32_t kEnvelopeSize = 8;

// The bytes and descriptors `object` takes serialised, after the envelope;
// false when it cannot be serialised.
bool GetSerializedDimensions(DriverObject& object, size_t* num_bytes,
                             size_t* num_handles) {
  switch (object.kind()) {
    case DriverObject::kTransport:
      *num_bytes = NexoTransport::kSerializedSize;
      *num_handles = 1;
      return true;
    case DriverObject::kSharedBuffer:
      *num_bytes = SharedBuffer::kSerializedSize;
      *num_handles =
          static_cast<SharedBuffer&>(object).serialized_num_handles();
      // The sizes are filled in either way, but a buffer without a valid region has nothing to
      // send, and the false result makes SerializeObject stop before it uses them.
      return static_cast<SharedBuffer&>(object).region().IsValid();
    case DriverObject::kTransferredPlatformHandle:
      *num_bytes = 0;
      *num_handles = 1;
      return true;
    case DriverObject::kWrappedPlatformHandle:
      *num_bytes = WrappedPlatformHandle::kSerializedSize;
      *num_handles = 1;
      return true;
    case DriverObject::kDataPipe:
      return static_cast<DataPipe&>(object).GetSerializedDimensions(
          num_bytes, num_handles);
    default:
      return false;
  }
}

// Writes the part after the envelope and moves the descriptors into `fds`. The cases have to match
// those of GetSerializedDimensions, which sized `bytes` and foretold the number of descriptors.
bool SerializeInto(DriverObject& object, std::span<uint8_t> bytes,
                   std::vector<base::ScopedFile>& fds) {
  switch (object.kind()) {
    case DriverObject::kTransport:
      return static_cast<NexoTransport&>(object).Serialize(bytes, fds);
    case DriverObject::kSharedBuffer:
      return static_cast<SharedBuffer&>(object).Serialize(bytes, fds);
    case DriverObject::kTransferredPlatformHandle: {
      // This empties the object, so a second attempt finds no valid handle and fails.
      PlatformHandle handle =
          static_cast<TransferredPlatformHandle&>(object).TakeHandle();
      if (!handle.is_valid()) return false;
      fds.push_back(handle.TakeFD());
      return true;
    }
    case DriverObject::kWrappedPlatformHandle:
      return static_cast<WrappedPlatformHandle&>(object).Serialize(bytes, fds);
    case DriverObject::kDataPipe:
      return static_cast<DataPipe&>(object).Serialize(bytes, fds);
    default:
      return false;
  }
}

// The object in its envelope, its descriptors as transferred handles.
NexoResult SerializeObject(DriverObject& object, void* data, size_t* num_bytes,
                           NexoDriverHandle* handles, size_t* num_handles) {
  size_t object_bytes = 0;
  size_t object_handles = 0;
  if (!GetSerializedDimensions(object, &object_bytes, &object_handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // The capacities are read before the needed sizes replace them. A transferred handle needs 8 + 0
  // bytes and 1 handle, so a call with no room gets 8 and 1 back with RESOURCE_EXHAUSTED and can
  // be repeated with enough.
  const size_t byte_capacity = num_bytes ? *num_bytes : 0;
  const size_t handle_capacity = num_handles ? *num_handles : 0;
  if (num_bytes) *num_bytes = kEnvelopeSize + object_bytes;
  if (num_handles) *num_handles = object_handles;
  if (byte_capacity < kEnvelopeSize + object_bytes ||
      handle_capacity < object_handles) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  if (!data || (object_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  auto* bytes = static_cast<uint8_t*>(data);
  const uint32_t envelope[2] = {kEnvelopeSize,
                                static_cast<uint32_t>(object.kind())};
  memcpy(bytes, envelope, sizeof(envelope));
  std::vector<base::ScopedFile> fds;
  // This comes after all the capacity checks because it can take descriptors out of the object; a
  // call that only asks for the sizes must leave the object whole. The count has to equal the one
  // announced, since the caller's array was sized by it.
  if (!SerializeInto(object,
                     std::span<uint8_t>(bytes + kEnvelopeSize, object_bytes),
                     fds) ||
      fds.size() != object_handles) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    // Each descriptor gets an object of its own, and release() hands that object's only reference
    // to the returned handle. Transmit later adopts it.
    handles[i] = nexo::MakeRefCounted<TransferredPlatformHandle>(
                     PlatformHandle(std::move(fds[i])))
                     .release()
                     ->handle();
  }
  return NEXO_RESULT_OK;
}

// A call that returns OK consumes `handle`; after any other result the caller still holds it.
// Objects that cannot travel are refused before the transport is looked at, so INVALID_ARGUMENT
// and ABORTED tell the two situations apart.
NexoResult Serialize(NexoDriverHandle handle, NexoDriverHandle transport,
                     uint32_t, const void*, void* data, size_t* num_bytes,
                     NexoDriverHandle* handles, size_t* num_handles) {
  if (!handle || !DriverObject::FromHandle(handle)->IsSerializable()) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // Without a transport the answer only tells that the object can travel.
  if (!AsTransport(transport)) return NEXO_RESULT_ABORTED;
  DriverObject& object = *DriverObject::FromHandle(handle);
  const NexoResult result =
      SerializeObject(object, data, num_bytes, handles, num_handles);
  // The object lives on in the data: the handle's reference goes.
  if (result == NEXO_RESULT_OK) nexo::AdoptRef(&object);
  return result;
}

// An object rebuilt from its envelope as received over `transport`.
NexoResult DeserializeObject(NexoTransport* transport, const void* data,
                             size_t num_bytes, const NexoDriverHandle* handles,
                             size_t num_handles, NexoDriverHandle* handle) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t envelope[2];
  if (num_bytes < kEnvelopeSize) return NEXO_RESULT_INVALID_ARGUMENT;
  // Copied out rather than read in place, since the received bytes need not be aligned for 32-bit
  // access.
  memcpy(envelope, bytes, sizeof(envelope));
  // A header size below 8 would place the content inside the envelope, and one above `num_bytes`
  // would make the subtraction for `rest` wrap round. The kind is checked before it is cast to the
  // enum.
  if (envelope[0] < kEnvelopeSize || envelope[0] > num_bytes ||
      envelope[1] > 8) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  const auto kind = static_cast<DriverObject::Kind>(envelope[1]);
  // These kinds are known but are not rebuilt from bytes, which is answered differently from a
  // malformed envelope.
  if (kind == DriverObject::kSharedBufferMapping ||
      kind == DriverObject::kTrap || kind == DriverObject::kInvitation ||
      envelope[1] == 8) {
    return NEXO_RESULT_UNIMPLEMENTED;
  }
  // The descriptors stay with the node layer's handles until this point;
  // from here they are ours and close with `fds` unless an object takes
  // them.
  std::vector<base::ScopedFile> fds;
  for (size_t i = 0; i < num_handles; ++i) {
    DriverObject* object =
        handles[i] ? DriverObject::FromHandle(handles[i]) : nullptr;
    // Only transferred handles carry a descriptor; the kind must be checked before the cast below.
    if (!object || object->kind() != DriverObject::kTransferredPlatformHandle) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
    PlatformHandle platform_handle =
        static_cast<TransferredPlatformHandle*>(object)->TakeHandle();
    if (!platform_handle.is_valid()) return NEXO_RESULT_INVALID_ARGUMENT;
    fds.push_back(platform_handle.TakeFD());
  }
  // The content starts where the header says it ends, not at a fixed 8. Of 20 bytes with a header
  // size of 12, the last 8 are the content and 4 extra header bytes are skipped.
  const std::span<const uint8_t> rest(bytes + envelope[0],
                                      num_bytes - envelope[0]);
  nexo::Ref<DriverObject> object;
  switch (kind) {
    case DriverObject::kTransport:
      object = NexoTransport::Deserialize(*transport, rest, fds);
      break;
    case DriverObject::kSharedBuffer:
      object = SharedBuffer::Deserialize(rest, fds);
      break;
    case DriverObject::kTransferredPlatformHandle:
      // Any other number of descriptors leaves `object` null, and the call fails below.
      if (fds.size() == 1) {
        object = nexo::MakeRefCounted<TransferredPlatformHandle>(
            PlatformHandle(std::move(fds[0])));
      }
      break;
    case DriverObject::kWrappedPlatformHandle:
      object = WrappedPlatformHandle::Deserialize(rest, fds);
      break;
    case DriverObject::kDataPipe:
      object = DataPipe::Deserialize(rest, fds);
      break;
    default:
      break;
  }
  // Null stands for every way of failing: content the type's Deserialize refused or a wrong number
  // of descriptors. `fds` then closes what no object took.
  if (!object) return NEXO_RESULT_INVALID_ARGUMENT;
  // On success the received handles are consumed; on failure the node
  // layer closes them (empty by now).
  for (size_t i = 0; i < num_handles; ++i) {
    // Adopting and at once dropping the reference frees the wrapper, whose descriptor was taken
    // out above. This waits until nothing can fail any more.
    nexo::AdoptRef(DriverObject::FromHandle(handles[i]));
  }
  *handle = object.release()->handle();
  return NEXO_RESULT_OK;
}

// Checks the pointers so that DeserializeObject can rely on them. A null `data` passes only with a
// size of 0, which the envelope check then refuses.
NexoResult Deserialize(const void* data, size_t num_bytes,
                       const NexoDriverHandle* handles, size_t num_handles,
                       NexoDriverHandle transport_handle, uint32_t,
                       const void*, NexoDriverHandle* handle) {
  NexoTransport* transport = AsTransport(transport_handle);
  if (!transport || !handle || (num_bytes && !data) ||
      (num_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  return DeserializeObject(transport, data, num_bytes, handles, num_handles,
                           handle);
}

// Makes a connected pair of transports for the processes that the two given ones lead to. The
// given transports are only read and stay with the caller.
NexoResult CreateTransports(NexoDriverHandle transport0,
                            NexoDriverHandle transport1, uint32_t, const void*,
                            NexoDriverHandle* new_transport0,
                            NexoDriverHandle* new_transport1) {
  NexoTransport* t0 = AsTransport(transport0);
  NexoTransport* t1 = AsTransport(transport1);
  if (!t0 || !t1 || !new_transport0 || !new_transport1) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // Both new ends come from this one channel, which is what connects them to each other.
  PlatformChannel channel;
  auto first = nexo::AdoptRef(new NexoTransport(t0->destination_type(),
                                                t1->destination_type(),
                                                channel.TakeLocalEndpoint()));
  auto second = nexo::AdoptRef(new NexoTransport(t1->destination_type(),
                                                 t0->destination_type(),
                                                 channel.TakeRemoteEndpoint()));
  // Only an end made for a broker is told the process on its far side. That is the process the
  // opposite transport leads to, so it is taken from t1 for `first` and from t0 for `second`.
  if (t0->destination_type() == NexoTransport::EndpointType::kBroker) {
    first->set_remote_process(t1->remote_process());
  }
  if (t1->destination_type() == NexoTransport::EndpointType::kBroker) {
    second->set_remote_process(t0->remote_process());
  }
  // The two flags cross over: what an end holds about its peer comes from the opposite transport,
  // and what the peer holds about it comes from its own. `first` thus takes peer_trusted from t1
  // and trusted_by_peer from t0.
  first->set_peer_trusted(t1->peer_trusted());
  first->set_trusted_by_peer(t0->trusted_by_peer());
  second->set_peer_trusted(t0->peer_trusted());
  second->set_trusted_by_peer(t1->trusted_by_peer());
  *new_transport0 = first.release()->handle();
  *new_transport1 = second.release()->handle();
  return NEXO_RESULT_OK;
}

NexoResult ActivateTransport(NexoDriverHandle handle, NexoHandle listener,
                             NexoTransportActivityHandler handler, uint32_t,
                             const void*) {
  NexoTransport* transport = AsTransport(handle);
  // A transport cannot be activated without a handler, as there would be nowhere to report its
  // activity.
  if (!transport || !handler) return NEXO_RESULT_INVALID_ARGUMENT;
  transport->Activate(listener, handler);
  return NEXO_RESULT_OK;
}

NexoResult DeactivateTransport(NexoDriverHandle handle, uint32_t, const void*) {
  NexoTransport* transport = AsTransport(handle);
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  transport->Deactivate();
  return NEXO_RESULT_OK;
}

NexoResult Transmit(NexoDriverHandle handle, const void* data, size_t num_bytes,
                    const NexoDriverHandle* handles, size_t num_handles,
                    uint32_t, const void*) {
  NexoTransport* transport = AsTransport(handle);
  if (!transport || (num_bytes && !data) || (num_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  // This pass only looks at the handles. The next one consumes them, so the two must not be
  // merged.
  for (size_t i = 0; i < num_handles; ++i) {
    DriverObject* object =
        handles[i] ? DriverObject::FromHandle(handles[i]) : nullptr;
    if (!object || object->kind() != DriverObject::kTransferredPlatformHandle) {
      return NEXO_RESULT_INVALID_ARGUMENT;
    }
  }
  // Checked first, so a refusal leaves every handle with the caller.
  std::vector<PlatformHandle> platform_handles;
  for (size_t i = 0; i < num_handles; ++i) {
    nexo::Ref<DriverObject> object =
        nexo::AdoptRef(DriverObject::FromHandle(handles[i]));
    // The descriptor moves out of its wrapper, and the wrapper goes at the end of each round with
    // the reference adopted above.
    platform_handles.push_back(
        static_cast<TransferredPlatformHandle*>(object.get())->TakeHandle());
  }
  transport->Transmit(
      std::span<const uint8_t>(static_cast<const uint8_t*>(data), num_bytes),
      std::move(platform_handles));
  return NEXO_RESULT_OK;
}

NexoResult ReportBadTransportActivity(NexoDriverHandle handle,
                                      uintptr_t context, uint32_t,
                                      const void*) {
  NexoTransport* transport = AsTransport(handle);
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  // Takes over the string that MessageObject::NotifyBad allocated, and frees it on return. A zero
  // context means there is no report, and the call still succeeds.
  std::unique_ptr<std::string> report(reinterpret_cast<std::string*>(context));
  if (report) transport->ReportBadActivity(*report);
  return NEXO_RESULT_OK;
}

// The counterpart of AsTransport for shared buffers: null for a zero handle or another kind, and
// the reference stays with the handle.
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
  // The caller states the size of its record in `size`. A record too short for the fields known
  // here is refused before anything is written, while a longer one is accepted.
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
  // A writable region's read-only descriptor would not survive a plain
  // duplicate, so the region layer stops the process rather than make one.
  // nexo duplicates only the unsafe regions it allocates; any other caller
  // gets a refusal instead.
  if (buffer->region().GetMode() == base::SharedMemoryMode::kWritable) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  base::PlatformSharedMemoryRegion copy = buffer->region().Duplicate();
  // Duplicating needs a new descriptor, so it can fail even for a valid region; this is reported
  // like any other shortage.
  if (!copy.IsValid()) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  *new_handle =
      nexo::MakeRefCounted<SharedBuffer>(std::move(copy)).release()->handle();
  return NEXO_RESULT_OK;
}

NexoResult MapSharedMemory(NexoDriverHandle handle, uint32_t, const void*,
                           volatile void** address, NexoDriverHandle* mapping) {
  SharedBuffer* buffer = AsSharedBuffer(handle);
  if (!buffer || !mapping) return NEXO_RESULT_INVALID_ARGUMENT;
  // nexo maps a region only to write into it: link memory and its block
  // buffers, shared with the peer node. A read-only region, which a peer
  // may send in their place, would map read-only and stop the process at
  // the first write; refusing it here makes nexo refuse the message that
  // brought it.
  if (buffer->region().GetMode() == base::SharedMemoryMode::kReadOnly) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  // The mapping is an object of its own with its own handle, separate from the buffer's, and is
  // given back through Close.
  nexo::Ref<SharedBufferMapping> mapped =
      SharedBufferMapping::MapWhole(buffer->region());
  if (!mapped) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  // The address is read before release() empties `mapped` on the next statement.
  if (address) *address = mapped->address();
  *mapping = mapped.release()->handle();
  return NEXO_RESULT_OK;
}

// Fills the whole buffer or stops the process; it does not return with part of it unwritten. A
// request for 0 bytes is refused.
NexoResult GenerateRandomBytes(size_t num_bytes, uint32_t, const void*,
                               void* buffer) {
  if (!num_bytes || !buffer) return NEXO_RESULT_INVALID_ARGUMENT;
  auto* out = static_cast<uint8_t*>(buffer);
  while (num_bytes) {
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal. If 300 are
    // wanted and 256 arrive, the loop moves on by 256 and asks for the other 44; after EINTR it
    // repeats the same request.
    ssize_t n = getrandom(out, num_bytes, 0);
    PCHECK(n > 0 || errno == EINTR);
    if (n > 0) {
      out += n;
      num_bytes -= static_cast<size_t>(n);
    }
  }
  return NEXO_RESULT_OK;
}

// The entries are matched to the fields of NexoDriver by position, so their order must follow that
// struct. The size comes first.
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

// The table is a constant with static lifetime, so the reference stays good for the whole run of
// the process.
const NexoDriver& GetNexoDriver() { return kDriver; }

}  // namespace lumo::core
