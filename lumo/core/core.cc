/*
 * Implements the system call table by turning calls on message pipes, data pipes, shared buffers,
 * traps and platform handles into operations on Nexo portals and boxes. A LumoHandle is a portal
 * or a box; calls on boxed objects peek inside to find the object and check its kind, and only the
 * two unwrap calls empty the box. Message handles are MessageObject pointers instead. GetNexoApi
 * loads the Nexo function table on first use, but InitializeNode must have set g_node before a
 * portal is opened or an object boxed.
 */
#include <cstring>
#include <mutex>

#include "base/check.h"
#include "base/check_op.h"
#include "base/time/time.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/invitation.h"
#include "lumo/core/message_object.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/platform_handle.h"
#include "lumo/core/system_thunks.h"
#include "lumo/core/trap.h"
#include "lumo/core/wrapped_handle.h"

namespace lumo::core {

namespace {

// Empty until GetNexoApi fills it, so code here goes through that function and does not read the
// table directly.
NexoAPI g_api{};
std::once_flag g_api_once;
NexoHandle g_node = 0;
NodeOptions g_node_options;
// Null until a caller installs a handler; a later call replaces the earlier one.
LumoProcessErrorHandler g_error_handler = nullptr;

constexpr uint32_t kMemV2Feature = 0xA110C002;

MessageObject* Message(LumoMessageHandle handle) {
  return MessageObject::FromHandle(handle);
}

// Option records start with their size in bytes, followed by the flags word. Null options mean no
// flags. The record must have passed a size check first, since a 4-byte record ends before the
// word read here.
uint32_t OptionFlags(const void* options) {
  if (!options) return 0;
  return static_cast<const uint32_t*>(options)[1];
}

// An options record whose size says it ends before its flags word.
bool TooShortForFlags(const void* options) {
  // Eight bytes cover the size word and the flags word. Null is not too short: it stands for the
  // defaults.
  return options && static_cast<const uint32_t*>(options)[0] < 8;
}

// The size field is set before the call because it tells the node how much of the structure it may
// fill. Callers that must tell a failed query from a portal with nothing queued pass `result`.
NexoPortalStatus QueryStatus(LumoHandle portal, NexoResult* result) {
  NexoPortalStatus status{};
  status.size = sizeof(status);
  NexoResult r = GetNexoApi().QueryPortalStatus(portal, 0, nullptr, &status);
  if (result) *result = r;
  return status;
}

}  // namespace

// Works on a snapshot and does not touch the portal. For example, a closed peer with two parcels
// still queued and no dead flag gives PEER_CLOSED and READABLE as satisfied, and PEER_CLOSED,
// QUOTA_EXCEEDED and READABLE as satisfiable. WRITABLE is gone for good.
LumoHandleSignalsState SignalsOfPortalStatus(const NexoPortalStatus& status) {
  LumoHandleSignalsState state;
  if (status.flags & NEXO_PORTAL_STATUS_PEER_CLOSED) {
    state.satisfied_signals = LUMO_HANDLE_SIGNAL_PEER_CLOSED;
    state.satisfiable_signals =
        LUMO_HANDLE_SIGNAL_PEER_CLOSED | LUMO_HANDLE_SIGNAL_QUOTA_EXCEEDED;
  } else {
    state.satisfied_signals = LUMO_HANDLE_SIGNAL_WRITABLE;
    state.satisfiable_signals =
        LUMO_HANDLE_SIGNAL_WRITABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED |
        LUMO_HANDLE_SIGNAL_PEER_REMOTE | LUMO_HANDLE_SIGNAL_QUOTA_EXCEEDED;
  }
  // A closed peer does not end reading by itself, as parcels may still be queued. READABLE stops
  // being satisfiable only once the portal is dead.
  if (!(status.flags & NEXO_PORTAL_STATUS_DEAD)) {
    state.satisfiable_signals |= LUMO_HANDLE_SIGNAL_READABLE;
  }
  if (status.num_local_parcels) {
    state.satisfied_signals |= LUMO_HANDLE_SIGNAL_READABLE;
  }
  return state;
}

// Tells a box from a portal: false when the handle cannot be unboxed, true for a box of any
// content. `object` is set only if the box holds a driver object, so true with a null object is a
// valid answer.
bool PeekBox(LumoHandle handle, DriverObject** object) {
  *object = nullptr;
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  // The flag 1 makes this a peek: the contents stay in the box, and the pointer handed out is
  // borrowed and lives only as long as something else holds the object. TakeDriverObject passes 0
  // to empty the box.
  if (GetNexoApi().Unbox(handle, 1, nullptr, &contents) != NEXO_RESULT_OK) {
    return false;
  }
  if (contents.type == NEXO_BOX_TYPE_DRIVER_OBJECT) {
    *object = DriverObject::FromHandle(contents.object);
  }
  return true;
}

// Moves the caller's reference into a new box. The reference is released only after Box has
// succeeded, so at no point is the object without an owner. A failure to box ends the process, so
// callers need not check the returned handle.
LumoHandle BoxDriverObject(nexo::Ref<DriverObject> object) {
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  contents.type = NEXO_BOX_TYPE_DRIVER_OBJECT;
  contents.object = object->handle();
  NexoHandle box = 0;
  CHECK_EQ(GetNexoApi().Box(g_node, &contents, 0, nullptr, &box),
           NEXO_RESULT_OK);
  object.release();  // The box owns it now.
  return box;
}

namespace {

// The driver object inside a box, without taking it; null for portals.
DriverObject* PeekDriverObject(LumoHandle handle) {
  DriverObject* object = nullptr;
  PeekBox(handle, &object);
  return object;
}

void Initialize(const void*) {
  CHECK(false) << "the core is initialised by lumo::core::Init";
}

int64_t GetTimeNow() { return base::WallClockNow().ToMicroseconds(); }

LumoResult Close(LumoHandle handle) {
  if (!handle) return LUMO_RESULT_INVALID_ARGUMENT;
  // Portals and boxes close the same way. The Nexo result is returned without conversion, here and
  // elsewhere, which relies on both sets of result codes using the same values.
  return GetNexoApi().Close(handle, 0, nullptr);
}

LumoResult QueryHandleSignalsState(LumoHandle handle,
                                   LumoHandleSignalsState* state) {
  if (!handle || !state) return LUMO_RESULT_INVALID_ARGUMENT;
  // Null here covers portals and also boxes without a driver object; both go on to the portal
  // query below, whose result is then the answer.
  if (DriverObject* object = PeekDriverObject(handle)) {
    // Among driver objects only data-pipe ends have signals.
    if (object->kind() != DriverObject::kDataPipe) {
      return LUMO_RESULT_INVALID_ARGUMENT;
    }
    auto* pipe = static_cast<DataPipe*>(object);
    // Takes in what the peer has done so far. Without it the signals could lag behind the peer's
    // last read or write.
    pipe->FlushUpdatesFromPeer();
    return pipe->GetSignals(*state) ? LUMO_RESULT_OK
                                    : LUMO_RESULT_INVALID_ARGUMENT;
  }
  NexoResult result;
  NexoPortalStatus status = QueryStatus(handle, &result);
  // `state` is written only after the query succeeded, so a failed call leaves the caller's record
  // as it was.
  if (result != NEXO_RESULT_OK) return result;
  *state = SignalsOfPortalStatus(status);
  return LUMO_RESULT_OK;
}

LumoResult CreateMessagePipe(const void*, LumoHandle* end0, LumoHandle* end1) {
  // The two portals of a pair are the pipe's two ends; no object of this layer stands behind them.
  return GetNexoApi().OpenPortals(g_node, 0, nullptr, end0, end1);
}

// A put's answer as a write reports it: a closed peer is a failed
// precondition, a route at its unread bound asks the writer to wait.
LumoResult WriteResultFromPut(NexoResult result) {
  switch (result) {
    case NEXO_RESULT_NOT_FOUND:
      return LUMO_RESULT_FAILED_PRECONDITION;
    case NEXO_RESULT_RESOURCE_EXHAUSTED:
      return LUMO_RESULT_SHOULD_WAIT;
    default:
      return result;
  }
}

LumoResult WriteMessage(LumoHandle pipe, LumoMessageHandle message_handle,
                        const void*) {
  // Takes ownership before the arguments are checked, so the message is used up whatever the
  // result, even when `pipe` is zero. The caller must not use or destroy `message_handle`
  // afterwards.
  std::unique_ptr<MessageObject> message(Message(message_handle));
  if (!pipe || !message) return LUMO_RESULT_INVALID_ARGUMENT;
  const NexoAPI& api = GetNexoApi();
  // A message that still has a context has not been turned into bytes, so it goes into a box as an
  // object. The two callbacks let the holder of the box serialise or destroy it without knowing
  // its type.
  if (message->context()) {
    // Inside the process the message itself travels, unserialised.
    NexoBoxContents contents{sizeof(contents),
                             NEXO_BOX_TYPE_APPLICATION_OBJECT,
                             0,
                             message->handle(),
                             &MessageObject::SerializeBoxed,
                             &MessageObject::DestroyBoxed};
    NexoHandle box = 0;
    CHECK_EQ(api.Box(g_node, &contents, 0, nullptr, &box), NEXO_RESULT_OK);
    message.release();  // The box owns it now.
    NexoResult result = api.Put(pipe, nullptr, 0, &box, 1, 0, nullptr);
    // A refused put leaves the box with this function. Closing it also disposes of the message
    // inside, which `message` no longer owns.
    if (result != NEXO_RESULT_OK) api.Close(box, 0, nullptr);
    // The same answers as a serialised write: a writer must not learn of a
    // closed peer or a full route differently by how its message travels.
    return WriteResultFromPut(result);
  }
  // Runs before the handle array is passed on, so that portals it attaches travel in the same put
  // as the data.
  message->AttachDataPipePortals();
  std::vector<LumoHandle>& handles = message->handles();
  NexoResult result =
      api.Put(pipe, message->data(), message->data_size(), handles.data(),
              handles.size(), 0, nullptr);
  // After a successful put the handles belong to the parcel, so the message must forget them
  // before it is destroyed at return. After a failure they stay in the message and go with it.
  if (result == NEXO_RESULT_OK) handles.clear();
  return WriteResultFromPut(result);
}

LumoResult ReadMessage(LumoHandle pipe, const void*,
                       LumoMessageHandle* message_out) {
  if (!pipe || !message_out) return LUMO_RESULT_INVALID_ARGUMENT;
  NexoHandle parcel = 0;
  // Asks for the parcel itself: the outputs for data and handles are null, and AdoptParcel takes
  // the parcel over afterwards.
  NexoResult result = GetNexoApi().Get(pipe, 1, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, &parcel);
  // An empty queue that may still fill asks the caller to wait; one that can no longer fill is a
  // failed precondition, which tells a reader to stop.
  if (result == NEXO_RESULT_UNAVAILABLE) return LUMO_RESULT_SHOULD_WAIT;
  if (result == NEXO_RESULT_NOT_FOUND) return LUMO_RESULT_FAILED_PRECONDITION;
  if (result != NEXO_RESULT_OK) return result;
  // Taking a parcel may have emptied the queue, so traps are told that the readable signal may
  // have dropped. This happens before the parcel is examined because the portal has lost it
  // whether or not it can be adopted.
  Trap::NotifySignalsLowered(pipe);
  auto message = std::make_unique<MessageObject>();
  if (message->AdoptParcel(parcel) != LUMO_RESULT_OK) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  // Set when the parcel carried a whole message in a box. That inner message is then returned and
  // the outer one is destroyed with its unique_ptr; otherwise the outer one is released to the
  // caller. `message_out` is written only on success.
  MessageObject* boxed = nullptr;
  // A boxed message that cannot be rebuilt is lost: the read fails rather
  // than handing out an empty message as if it were the one sent.
  if (LumoResult unwrap = message->UnwrapBoxedMessage(boxed);
      unwrap != LUMO_RESULT_OK) {
    return unwrap;
  }
  *message_out = boxed ? boxed->handle() : message.release()->handle();
  return LUMO_RESULT_OK;
}

LumoResult FuseMessagePipes(LumoHandle end0, LumoHandle end1, const void*) {
  if (!end0 || !end1) return LUMO_RESULT_INVALID_ARGUMENT;
  // A handle fused with itself is a caller's mistake, not a refused merge:
  // closing it twice would release the portal's one reference twice.
  if (end0 == end1) return LUMO_RESULT_INVALID_ARGUMENT;
  const NexoAPI& api = GetNexoApi();
  if (api.MergePortals(end0, end1, 0, nullptr) == NEXO_RESULT_OK) {
    return LUMO_RESULT_OK;
  }
  // Past the argument checks this call uses up both handles, merged or not, so a refused merge
  // closes them here. After an argument error the caller still owns both.
  api.Close(end0, 0, nullptr);
  api.Close(end1, 0, nullptr);
  return LUMO_RESULT_FAILED_PRECONDITION;
}

// The handle is the heap object itself and the caller owns it. It ends with DestroyMessage or
// WriteMessage, and must not be given to both.
LumoResult CreateMessage(const void*, LumoMessageHandle* message) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  *message = (new MessageObject())->handle();
  return LUMO_RESULT_OK;
}

LumoResult DestroyMessage(LumoMessageHandle message) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  delete Message(message);
  return LUMO_RESULT_OK;
}

LumoResult SerializeMessage(LumoMessageHandle message, const void*) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  return Message(message)->Serialize();
}

LumoResult AppendMessageData(LumoMessageHandle message,
                             uint32_t additional_payload_size,
                             const LumoHandle* handles, uint32_t num_handles,
                             const void* options, void** buffer,
                             uint32_t* buffer_size) {
  // The size check comes before OptionFlags reads the second word of the record.
  if (!message || TooShortForFlags(options)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  return Message(message)->AppendData(additional_payload_size, handles,
                                      num_handles, OptionFlags(options) & 1,
                                      buffer, buffer_size);
}

LumoResult GetMessageData(LumoMessageHandle message, const void* options,
                          void** buffer, uint32_t* num_bytes,
                          LumoHandle* handles, uint32_t* num_handles) {
  if (!message || TooShortForFlags(options)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // The flag is inverted on the way: GetData's first argument is true unless the caller set bit 0,
  // so null options give true.
  return Message(message)->GetData(!(OptionFlags(options) & 1), buffer,
                                   num_bytes, handles, num_handles);
}

LumoResult SetMessageContext(LumoMessageHandle message, uintptr_t context,
                             LumoMessageContextSerializer serializer,
                             LumoMessageContextDestructor destructor,
                             const void*) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  return Message(message)->SetContext(context, serializer, destructor);
}

LumoResult GetMessageContext(LumoMessageHandle message, const void*,
                             uintptr_t* context) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  return Message(message)->GetContext(context);
}

LumoResult NotifyBadMessage(LumoMessageHandle message, const char* error,
                            uint32_t error_num_bytes, const void*) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  Message(message)->NotifyBad(error, error_num_bytes);
  return LUMO_RESULT_OK;
}

LumoResult ReserveMessageCapacity(LumoMessageHandle message,
                                  uint32_t payload_size,
                                  uint32_t* buffer_size) {
  if (!message) return LUMO_RESULT_INVALID_ARGUMENT;
  return Message(message)->ReserveCapacity(payload_size, buffer_size);
}

LumoResult SetQuota(LumoHandle, uint32_t, uint64_t, const void*) {
  return LUMO_RESULT_UNIMPLEMENTED;
}

// Type 0 reports unread parcels and type 1 their bytes, so three unread messages of 100 bytes give
// 3 or 300; other types report 0. The limit is reported as 0, in line with SetQuota, which accepts
// none. Either output may be null.
LumoResult QueryQuota(LumoHandle handle, uint32_t type, const void*,
                      uint64_t* limit, uint64_t* usage) {
  NexoPortalStatus status = QueryStatus(handle, nullptr);
  if (usage) {
    *usage = type == 0   ? status.num_local_parcels
             : type == 1 ? status.num_local_bytes
                         : 0;
  }
  if (limit) *limit = 0;
  return LUMO_RESULT_OK;
}

LumoResult Shutdown(const void*) {
  CHECK(false) << "the core is never shut down";
  return LUMO_RESULT_UNIMPLEMENTED;
}

LumoResult SetDefaultProcessErrorHandler(LumoProcessErrorHandler handler,
                                         const void*) {
  g_error_handler = handler;
  return LUMO_RESULT_OK;
}

// Null unless the handle is a box with a data pipe's producer end, so a write call given the
// consumer end answers with an invalid argument. Consumer is the mirror image.
DataPipe* Producer(LumoHandle handle) {
  return DataPipe::FromBoxHandle(handle, DataPipe::Type::kProducer);
}
DataPipe* Consumer(LumoHandle handle) {
  return DataPipe::FromBoxHandle(handle, DataPipe::Type::kConsumer);
}

// A call that succeeded on an end may have taken its readable or writable
// signals away.
LumoResult Lowered(DataPipe* pipe, LumoResult result) {
  if (result == LUMO_RESULT_OK) {
    // Traps know a data pipe by the address of its object, whereas ReadMessage notifies them with
    // the portal's handle. A failed call changed nothing, so it sends no notice.
    Trap::NotifySignalsLowered(reinterpret_cast<uintptr_t>(pipe));
  }
  return result;
}

LumoResult CreateDataPipe(const void* options, LumoHandle* producer,
                          LumoHandle* consumer) {
  if (!producer || !consumer) return LUMO_RESULT_INVALID_ARGUMENT;
  DataPipe::Config config;
  if (options) {
    const auto* words = static_cast<const uint32_t*>(options);
    // The sizes are the record's third and fourth words: a shorter record
    // does not hold them.
    if (words[0] < 4 * sizeof(uint32_t)) return LUMO_RESULT_INVALID_ARGUMENT;
    config.element_size = words[2];
    // Zero asks for the default capacity, rounded down to whole elements: a default of 100 with
    // 12-byte elements would become 96. If one element is larger than the default, the rounding
    // gives 0 and the check below refuses it. An element size of 0 skips the division and is
    // refused there too.
    if (words[3]) {
      config.capacity = words[3];
    } else if (config.element_size) {
      // The default holds whole elements only, like any capacity asked for.
      config.capacity -= config.capacity % config.element_size;
    }
  }
  // A ring that does not hold whole elements ends, after it wraps, in a
  // view shorter than an element, which no two-phase read or write can
  // ever finish.
  if (!config.element_size || config.element_size > config.capacity ||
      config.capacity % config.element_size) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  auto pair = DataPipe::CreatePair(config);
  // The options were already found valid, so a missing pair is reported as a lack of resources.
  // Neither output has been written at this point.
  if (!pair) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  *producer = BoxDriverObject(std::move(pair->first));
  *consumer = BoxDriverObject(std::move(pair->second));
  return LUMO_RESULT_OK;
}

LumoResult WriteData(LumoHandle handle, const void* elements,
                     uint32_t* num_bytes, const void* options) {
  DataPipe* pipe = Producer(handle);
  // A null `elements` is fine for a write of zero bytes. The options check stands in this same
  // condition so that the flags are read only from a record that holds them.
  if (!pipe || !num_bytes || (*num_bytes && !elements) ||
      TooShortForFlags(options)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  return Lowered(
      pipe, pipe->WriteData(elements, num_bytes, OptionFlags(options) & 1));
}

LumoResult BeginWriteData(LumoHandle handle, const void* options,
                          void** buffer, uint32_t* num_bytes) {
  DataPipe* pipe = Producer(handle);
  if (!pipe || !buffer || !num_bytes ||
      (options && *static_cast<const uint32_t*>(options) < 8)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // First half of a two-phase write: the caller receives a view into the ring and finishes with
  // EndWriteData, giving the number of bytes it used.
  return Lowered(pipe, pipe->BeginWriteData(buffer, num_bytes));
}

LumoResult EndWriteData(LumoHandle handle, uint32_t num_bytes, const void*) {
  DataPipe* pipe = Producer(handle);
  if (!pipe) return LUMO_RESULT_INVALID_ARGUMENT;
  return Lowered(pipe, pipe->EndWriteData(num_bytes));
}

LumoResult ReadData(LumoHandle handle, const void* options, void* elements,
                    uint32_t* num_bytes) {
  DataPipe* pipe = Consumer(handle);
  if (!pipe || !num_bytes || TooShortForFlags(options)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // The whole flags word goes to the pipe, unlike in WriteData, which hands on bit 0 alone.
  return Lowered(pipe,
                 pipe->ReadData(OptionFlags(options), elements, num_bytes));
}

LumoResult BeginReadData(LumoHandle handle, const void*, const void** buffer,
                         uint32_t* num_bytes) {
  DataPipe* pipe = Consumer(handle);
  if (!pipe || !buffer || !num_bytes) return LUMO_RESULT_INVALID_ARGUMENT;
  // The counterpart of BeginWriteData on the consumer end; the view is const because the bytes
  // belong to the ring until EndReadData.
  return Lowered(pipe, pipe->BeginReadData(buffer, num_bytes));
}

LumoResult EndReadData(LumoHandle handle, uint32_t num_bytes, const void*) {
  DataPipe* pipe = Consumer(handle);
  if (!pipe) return LUMO_RESULT_INVALID_ARGUMENT;
  return Lowered(pipe, pipe->EndReadData(num_bytes));
}

// The new trap's reference goes into the box, so the returned handle is what keeps the trap alive
// for its creator.
LumoResult CreateTrap(LumoTrapEventHandler handler, const void*,
                      LumoHandle* trap) {
  if (!handler || !trap) return LUMO_RESULT_INVALID_ARGUMENT;
  *trap = BoxDriverObject(nexo::MakeRefCounted<Trap>(handler));
  return LUMO_RESULT_OK;
}

// `handle` is passed on unresolved; this function looks up the trap alone. `context` also names
// the trigger, since it is all that RemoveTrigger receives.
LumoResult AddTrigger(LumoHandle trap_handle, LumoHandle handle,
                      LumoHandleSignals signals, uint32_t condition,
                      uintptr_t context, const void*) {
  Trap* trap = Trap::FromBoxHandle(trap_handle);
  if (!trap) return LUMO_RESULT_INVALID_ARGUMENT;
  return trap->AddTrigger(handle, signals, condition, context);
}

LumoResult RemoveTrigger(LumoHandle trap_handle, uintptr_t context,
                         const void*) {
  Trap* trap = Trap::FromBoxHandle(trap_handle);
  if (!trap) return LUMO_RESULT_INVALID_ARGUMENT;
  return trap->RemoveTrigger(context);
}

LumoResult ArmTrap(LumoHandle trap_handle, const void*, uint32_t* num_events,
                   LumoTrapEvent* events) {
  Trap* trap = Trap::FromBoxHandle(trap_handle);
  if (!trap) return LUMO_RESULT_INVALID_ARGUMENT;
  return trap->Arm(num_events, events);
}

// The driver object of `kind` inside a box handle, still in the box; null
// for anything else.
template <typename T>
T* Peek(LumoHandle handle, DriverObject::Kind kind) {
  // The kind check is what makes the cast valid. The compiler cannot tell whether T belongs to
  // `kind`, so each caller must pass a matching pair. The pointer is borrowed from the box.
  DriverObject* object = PeekDriverObject(handle);
  return object && object->kind() == kind ? static_cast<T*>(object) : nullptr;
}

SharedBuffer* PeekBuffer(LumoHandle handle) {
  return Peek<SharedBuffer>(handle, DriverObject::kSharedBuffer);
}

// Empties the box and gives its driver object's reference to the caller.
nexo::Ref<DriverObject> TakeDriverObject(LumoHandle handle) {
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  if (GetNexoApi().Unbox(handle, 0, nullptr, &contents) != NEXO_RESULT_OK ||
      contents.type != NEXO_BOX_TYPE_DRIVER_OBJECT) {
    return nullptr;
  }
  // Adopts the reference that BoxDriverObject released into the box, without adding one. Callers
  // check the kind with Peek beforehand, because an object taken out is not put back.
  return nexo::AdoptRef(DriverObject::FromHandle(contents.object));
}

using PlatformHandleRecord = LumoPlatformHandle;
// Records are copied as raw bytes, and callers' size words are compared with these sizes, so a
// change of layout would break callers built with the old one.
static_assert(sizeof(PlatformHandleRecord) == 16);
static_assert(sizeof(LumoSharedBufferInfo) == 16);
// A record of another type is treated as carrying no descriptor.
constexpr uint32_t kDescriptorType = 1;

// The descriptor is released into the record, so whoever receives the record must close it. An
// invalid descriptor gives a record in its default state.
PlatformHandleRecord RecordOf(base::ScopedFile fd) {
  PlatformHandleRecord record;
  if (fd.IsValid()) {
    record.type = kDescriptorType;
    record.value = static_cast<uint64_t>(static_cast<int64_t>(fd.Release()));
  }
  return record;
}

// False for a record whose value is no descriptor: cut to an int it would
// take some other open descriptor. Checked before anything is taken.
bool RecordValueIsUsable(const PlatformHandleRecord& record) {
  int fd;
  // Records of other types pass, because FdOf takes no value from them.
  return record.type != kDescriptorType ||
         DescriptorOfRecordValue(record.value, &fd);
}

// The descriptor of a record that passed RecordValueIsUsable; empty for a
// record without one.
base::ScopedFile FdOf(const PlatformHandleRecord& record) {
  // The result owns the descriptor, so a record may be turned into one only once; a second call
  // would create two owners that both close it.
  if (record.type != kDescriptorType) return base::ScopedFile();
  int fd = -1;
  CHECK(DescriptorOfRecordValue(record.value, &fd));
  return base::ScopedFile(fd);
}

// Reads the leading size word by memcpy, since the caller's pointer need not be aligned. The
// pointer must not be null; callers test that first.
uint32_t RecordSize(const void* record) {
  uint32_t size;
  std::memcpy(&size, record, sizeof(size));
  return size;
}

LumoResult CreateSharedBuffer(uint64_t num_bytes, const void*,
                              LumoHandle* buffer) {
  if (!buffer) return LUMO_RESULT_INVALID_ARGUMENT;
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateWritable(num_bytes);
  // An invalid region stands for a failed creation whatever the cause, so the caller sees a single
  // result code.
  if (!region.IsValid()) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  *buffer =
      BoxDriverObject(nexo::MakeRefCounted<SharedBuffer>(std::move(region)));
  return LUMO_RESULT_OK;
}

LumoResult DuplicateBufferHandle(LumoHandle handle, const void* options,
                                 LumoHandle* duplicate) {
  SharedBuffer* buffer = PeekBuffer(handle);
  if (!buffer || !duplicate || (options && RecordSize(options) < 8)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  nexo::Ref<SharedBuffer> copy;
  LumoResult result = buffer->Duplicate(OptionFlags(options) & 1, &copy);
  // The duplicate gets a box and handle of its own, to be closed separately. On failure
  // `duplicate` is left untouched.
  if (result == LUMO_RESULT_OK) *duplicate = BoxDriverObject(std::move(copy));
  return result;
}

LumoResult MapBuffer(LumoHandle handle, uint64_t offset, uint64_t num_bytes,
                     const void*, void** address) {
  SharedBuffer* buffer = PeekBuffer(handle);
  if (!buffer || !address) return LUMO_RESULT_INVALID_ARGUMENT;
  nexo::Ref<SharedBufferMapping> mapping =
      SharedBufferMapping::Map(buffer->region(), offset, num_bytes);
  if (!mapping) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  *address = mapping->address();
  // The registry now holds the mapping, so it stays in place until UnmapBuffer is called with the
  // same address. The address had to be read before this line, since the move empties `mapping`.
  BufferRegistry::Add(std::move(mapping));
  return LUMO_RESULT_OK;
}

LumoResult UnmapBuffer(void* address) {
  // An address the registry does not know is reported as an invalid argument.
  return BufferRegistry::Release(address) ? LUMO_RESULT_OK
                                          : LUMO_RESULT_INVALID_ARGUMENT;
}

LumoResult GetBufferInfo(LumoHandle handle, const void*, void* info) {
  SharedBuffer* buffer = PeekBuffer(handle);
  // `info` is read before it is written: the caller fills in the size word, which proves that the
  // record has room for the result.
  if (!buffer || !info || RecordSize(info) < sizeof(LumoSharedBufferInfo)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  static_cast<LumoSharedBufferInfo*>(info)->size = buffer->region().GetSize();
  return LUMO_RESULT_OK;
}

LumoResult WrapPlatformHandle(const void* platform_handle, const void*,
                              LumoHandle* handle) {
  if (!platform_handle || !handle ||
      RecordSize(platform_handle) < sizeof(PlatformHandleRecord)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  PlatformHandleRecord record;
  std::memcpy(&record, platform_handle, sizeof(record));
  // The value is checked before FdOf takes the descriptor, so after this refusal it still belongs
  // to the caller. The record was copied because the caller's memory may be unaligned.
  if (!RecordValueIsUsable(record)) return LUMO_RESULT_INVALID_ARGUMENT;
  *handle = BoxDriverObject(
      nexo::MakeRefCounted<WrappedPlatformHandle>(FdOf(record)));
  return LUMO_RESULT_OK;
}

LumoResult UnwrapPlatformHandle(LumoHandle handle, const void*,
                                void* platform_handle) {
  if (!handle || !platform_handle ||
      RecordSize(platform_handle) < sizeof(PlatformHandleRecord) ||
      !Peek<WrappedPlatformHandle>(handle,
                                   DriverObject::kWrappedPlatformHandle)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // The peek above checked the kind and left the box alone, so a handle of another kind is refused
  // with its contents in place. From here on the box is emptied.
  nexo::Ref<DriverObject> object = TakeDriverObject(handle);
  if (!object) return LUMO_RESULT_INVALID_ARGUMENT;
  // The descriptor is moved out of the object and into the caller's record, so dropping `object`
  // at return does not close it.
  const PlatformHandleRecord record =
      RecordOf(static_cast<WrappedPlatformHandle*>(object.get())->TakeFd());
  std::memcpy(platform_handle, &record, sizeof(record));
  return LUMO_RESULT_OK;
}

// The token travels as its high half, then its low half.
struct TokenRecord {
  uint64_t high;
  uint64_t low;
};

LumoResult WrapPlatformSharedMemoryRegion(const void* platform_handles,
                                          uint32_t num_platform_handles,
                                          uint64_t num_bytes, const void* guid,
                                          uint32_t access_mode, const void*,
                                          LumoHandle* buffer) {
  // The mode becomes an enum value further down, so numbers above 2 are turned away here, before
  // the cast.
  if (!platform_handles || !guid || !buffer || !num_bytes ||
      num_platform_handles < 1 || num_platform_handles > 2 || access_mode > 2) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  TokenRecord halves;
  std::memcpy(&halves, guid, sizeof(halves));
  std::optional<base::OpaqueToken> token =
      base::OpaqueToken::FromHalves(halves.high, halves.low);
  if (!token) return LUMO_RESULT_INVALID_ARGUMENT;
  const auto mode = static_cast<base::SharedMemoryMode>(access_mode);
  const bool writable = mode == base::SharedMemoryMode::kWritable;
  // A writable region needs its read-only descriptor too.
  if (writable && num_platform_handles != 2) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  const auto* records =
      static_cast<const PlatformHandleRecord*>(platform_handles);
  PlatformHandleRecord first, second;
  std::memcpy(&first, &records[0], sizeof(first));
  // The second record is read in writable mode alone; for the other modes the caller's array may
  // end after the first.
  if (writable) std::memcpy(&second, &records[1], sizeof(second));
  // Both records are checked before either descriptor is taken. Otherwise a bad second record
  // would close the first descriptor although the call was refused.
  if (!RecordValueIsUsable(first) ||
      (writable && !RecordValueIsUsable(second))) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // From here on this call owns the descriptors, so a later refusal closes them and does not hand
  // them back.
  base::ScopedFdPair fds(FdOf(first),
                         writable ? FdOf(second) : base::ScopedFile());
  auto taken = base::PlatformSharedMemoryRegion::Take(std::move(fds), mode,
                                                      num_bytes, *token);
  // Take answers with a variant; the pointer is null when it holds something other than a region.
  auto* region = std::get_if<base::PlatformSharedMemoryRegion>(&taken);
  if (!region || !region->IsValid()) return LUMO_RESULT_INVALID_ARGUMENT;
  *buffer =
      BoxDriverObject(nexo::MakeRefCounted<SharedBuffer>(std::move(*region)));
  return LUMO_RESULT_OK;
}

LumoResult UnwrapPlatformSharedMemoryRegion(LumoHandle handle, const void*,
                                            void* platform_handles,
                                            uint32_t* num_platform_handles,
                                            uint64_t* num_bytes, void* guid,
                                            uint32_t* access_mode) {
  SharedBuffer* buffer = PeekBuffer(handle);
  if (!handle || !platform_handles || !num_platform_handles || !guid ||
      !buffer) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  const base::PlatformSharedMemoryRegion& region = buffer->region();
  const bool writable = region.GetMode() == base::SharedMemoryMode::kWritable;
  // The count goes in as room and comes out as need. A caller with room for 1 and a writable
  // region gets 2 back with RESOURCE_EXHAUSTED; the box is still full at that point, so the call
  // can be repeated with a larger array.
  const uint32_t capacity = *num_platform_handles;
  *num_platform_handles = writable ? 2 : 1;
  if (capacity < *num_platform_handles) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  nexo::Ref<DriverObject> object = TakeDriverObject(handle);
  if (!object) return LUMO_RESULT_INVALID_ARGUMENT;
  // Empties the region inside the object that `region` refers to, so the code below reads from
  // `taken`. `writable` was worked out before the move for the same reason.
  base::PlatformSharedMemoryRegion taken =
      std::move(static_cast<SharedBuffer*>(object.get())->region());
  if (num_bytes) *num_bytes = taken.GetSize();
  // The same numbers that WrapPlatformSharedMemoryRegion accepts, so the value can be passed
  // straight back to it.
  if (access_mode) *access_mode = static_cast<uint32_t>(taken.GetMode());
  TokenRecord halves{0, 0};
  if (taken.GetGuid())
    halves = {taken.GetGuid()->high(), taken.GetGuid()->low()};
  std::memcpy(guid, &halves, sizeof(halves));
  // Comes after size, mode and token have been read, because it gives the region's descriptors
  // away.
  base::ScopedFdPair fds = taken.PassPlatformHandle();
  // Addressed as bytes and filled by memcpy because the caller's array may be unaligned. The
  // second record of a writable region, its read-only descriptor, goes 16 bytes in.
  auto* records = static_cast<uint8_t*>(platform_handles);
  PlatformHandleRecord record = RecordOf(std::move(fds.fd));
  std::memcpy(records, &record, sizeof(record));
  if (writable) {
    record = RecordOf(std::move(fds.readonly_fd));
    std::memcpy(records + sizeof(record), &record, sizeof(record));
  }
  return LUMO_RESULT_OK;
}

// Filled by position, so the order must match the fields of SystemThunks. The compiler catches a
// swap only where signatures differ: EndWriteData and EndReadData, for instance, could change
// places unnoticed. The leading size tells a user of the table how far it reaches.
constexpr SystemThunks kThunks = {
    sizeof(SystemThunks),
    &Initialize,
    &GetTimeNow,
    &Close,
    &QueryHandleSignalsState,
    &CreateMessagePipe,
    &WriteMessage,
    &ReadMessage,
    &FuseMessagePipes,
    &CreateMessage,
    &DestroyMessage,
    &SerializeMessage,
    &AppendMessageData,
    &GetMessageData,
    &SetMessageContext,
    &GetMessageContext,
    &NotifyBadMessage,
    &CreateDataPipe,
    &WriteData,
    &BeginWriteData,
    &EndWriteData,
    &ReadData,
    &BeginReadData,
    &EndReadData,
    &CreateSharedBuffer,
    &DuplicateBufferHandle,
    &MapBuffer,
    &UnmapBuffer,
    &GetBufferInfo,
    &CreateTrap,
    &AddTrigger,
    &RemoveTrigger,
    &ArmTrap,
    &WrapPlatformHandle,
    &UnwrapPlatformHandle,
    &WrapPlatformSharedMemoryRegion,
    &UnwrapPlatformSharedMemoryRegion,
    &CreateInvitation,
    &AttachMessagePipeToInvitation,
    &ExtractMessagePipeFromInvitation,
    &SendInvitation,
    &AcceptInvitation,
    &SetQuota,
    &QueryQuota,
    &Shutdown,
    &SetDefaultProcessErrorHandler,
    &ReserveMessageCapacity,
};

}  // namespace

const NexoAPI& GetNexoApi() {
  // Threads that arrive during the first call wait until the table is full. The size is set before
  // GetNexoAPI because it states how many bytes may be filled in. A failure ends the process, so
  // callers get a usable table.
  std::call_once(g_api_once, [] {
    g_api.size = sizeof(g_api);
    CHECK_EQ(GetNexoAPI(&g_api), NEXO_RESULT_OK);
  });
  return g_api;
}

NexoHandle GetNode() { return g_node; }

const NodeOptions& GetNodeOptions() { return g_node_options; }

LumoProcessErrorHandler GetDefaultProcessErrorHandler() {
  return g_error_handler;
}

const SystemThunks& GetSystemThunks() { return kThunks; }

// Must succeed before other calls here use g_node. The options are stored first and stay readable
// through GetNodeOptions even if the node cannot be created, which is reported as false.
bool InitializeNode(const NodeOptions& options) {
  g_node_options = options;
  static const uint32_t kEnabled[] = {kMemV2Feature};
  NexoCreateNodeOptions create{};
  create.size = sizeof(create);
  create.memory_flags = 1;
  // Without the option the feature list keeps its zeroed state, a null pointer with a count of 0,
  // and nothing extra is requested.
  if (options.enable_mem_v2) {
    create.enabled_features = kEnabled;
    create.num_enabled_features = 1;
  }
  return GetNexoApi().CreateNode(&GetNexoDriver(), options.is_broker ? 1 : 0,
                                 &create, &g_node) == NEXO_RESULT_OK;
}

}  // namespace lumo::core
