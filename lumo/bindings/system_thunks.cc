/*
 * Forwards calls from the bindings to the IPC core through one process-wide copy of its function
 * table. SetSystemThunks fills that copy, and each thunk expands the same macro, which compares
 * the entry's offset with the table's size word and then calls the entry. When the entry is not
 * covered, CheckSystemThunksInstalled separates a missing table, which is fatal, from a short one,
 * which yields an unimplemented result. The functions after the thunks build on them and put new
 * handles into ScopedHandle owners. A table must be installed before any thunk is called.
 */
#include "lumo/bindings/system_thunks.h"

#include <cstddef>
#include <cstring>

#include "base/logging.h"

namespace lumo {

namespace {

// Zero until core initialisation copies the core's table in; read without
// synchronisation afterwards, since it is written once before other
// threads exist.
::SystemThunks g_installed;

// The table is copied as raw bytes and its entries are found by offset, so a change of layout has
// to stop the build. 376 bytes are 47 words of eight bytes.
static_assert(sizeof(::SystemThunks) == 376, "the table has a fixed layout");
// The thunks named by their offset reach the entries of these names.
static_assert(offsetof(::SystemThunks, CreateMessagePipe) == 40);
static_assert(offsetof(::SystemThunks, CreateDataPipe) == 136);
static_assert(offsetof(::SystemThunks, BeginReadData) == 176);
static_assert(offsetof(::SystemThunks, EndReadData) == 184);

// Tells whether the size word reaches past the start of the entry at `offset`. With a size of 40
// the entry at 32 is present and the one at 40 is not; with a size of 0 none is, so this one test
// also catches a table never installed. Only the entry's start is compared, so a size has to cover
// whole entries.
bool Present(size_t offset) {
  return static_cast<uint32_t>(g_installed.size) > offset;
}

}  // namespace

// One comparison and one indirect call on the success path.
#define LUMO_THUNK(member, ...)                  \
  if (Present(offsetof(::SystemThunks, member))) \
    return g_installed.member(__VA_ARGS__);      \
  CheckSystemThunksInstalled();                  \
  return LUMO_RESULT_UNIMPLEMENTED

// Reads the full structure whatever its size word says, so even a table that declares fewer
// entries needs all 376 bytes behind the pointer. The caller may drop its table afterwards. A
// second call replaces the first table completely, and a zeroed table puts the process back into
// the uninitialised state.
void SetSystemThunks(const ::SystemThunks* table) {
  std::memcpy(&g_installed, table, sizeof(g_installed));
}

// The thunks come here only after Present has said no. A return means that a table exists but is
// too short, and the macro then answers LUMO_RESULT_UNIMPLEMENTED.
void CheckSystemThunksInstalled() {
  if (static_cast<uint32_t>(g_installed.size) != 0) return;
  // LOG(FATAL) ends the process, so the thunk's return after this call is not reached without a
  // table.
  LOG(FATAL) << "Lumo has not been initialized in this process. You must call "
             << "lumo::core::Init() as an embedder.";
}

// Returns a reference to the live copy, not a snapshot: a later SetSystemThunks changes what the
// holder sees.
const ::SystemThunks& InstalledSystemThunks() { return g_installed; }

namespace SystemThunks {

// The macro makes up the whole body, with a return on both paths. No argument is checked on this
// side, so a zero handle goes to the core like any other and the core's answer comes back.
LumoResult Close(LumoHandle handle) { LUMO_THUNK(Close, handle); }

LumoResult QueryHandleSignalsState(LumoHandle handle,
                                   LumoHandleSignalsState* state) {
  LUMO_THUNK(QueryHandleSignalsState, handle, state);
}

// The macro takes the member's name for both the size test and the call. The number in this
// function's name is tied to that member only by the static_assert above.
LumoResult Entry40(const void* options, LumoHandle* end0, LumoHandle* end1) {
  LUMO_THUNK(CreateMessagePipe, options, end0, end1);
}

LumoResult WriteMessage(LumoHandle pipe, LumoMessageHandle message,
                        const void* options) {
  LUMO_THUNK(WriteMessage, pipe, message, options);
}

LumoResult ReadMessage(LumoHandle pipe, const void* options,
                       LumoMessageHandle* message) {
  LUMO_THUNK(ReadMessage, pipe, options, message);
}

// Apart from the four thunks named by offset, this is the only one whose table entry has another
// name: it calls FuseMessagePipes.
LumoResult MergeMessagePipes(LumoHandle end0, LumoHandle end1,
                             const void* options) {
  LUMO_THUNK(FuseMessagePipes, end0, end1, options);
}

// If the entry is absent, `message` is not written. That holds for the output pointers of all the
// thunks, so callers should set their variables first and look at the result before using them.
LumoResult CreateMessage(const void* options, LumoMessageHandle* message) {
  LUMO_THUNK(CreateMessage, options, message);
}

LumoResult DestroyMessage(LumoMessageHandle message) {
  LUMO_THUNK(DestroyMessage, message);
}

LumoResult SerializeMessage(LumoMessageHandle message, const void* options) {
  LUMO_THUNK(SerializeMessage, message, options);
}

LumoResult AppendMessageData(LumoMessageHandle message,
                             uint32_t additional_payload_size,
                             const LumoHandle* handles, uint32_t num_handles,
                             const void* options, void** buffer,
                             uint32_t* buffer_size) {
  LUMO_THUNK(AppendMessageData, message, additional_payload_size, handles,
             num_handles, options, buffer, buffer_size);
}

LumoResult GetMessageData(LumoMessageHandle message, const void* options,
                          void** buffer, uint32_t* num_bytes,
                          LumoHandle* handles, uint32_t* num_handles) {
  LUMO_THUNK(GetMessageData, message, options, buffer, num_bytes, handles,
             num_handles);
}

LumoResult GetMessageContext(LumoMessageHandle message, const void* options,
                             uintptr_t* context) {
  LUMO_THUNK(GetMessageContext, message, options, context);
}

// Takes the text as a pointer and a length; the overload for string views at the end of the
// namespace fills in both.
LumoResult NotifyBadMessage(LumoMessageHandle message, const char* error,
                            uint32_t error_num_bytes, const void* options) {
  LUMO_THUNK(NotifyBadMessage, message, error, error_num_bytes, options);
}

LumoResult Entry136(const void* options, LumoHandle* producer,
                    LumoHandle* consumer) {
  LUMO_THUNK(CreateDataPipe, options, producer, consumer);
}

// The argument order is that of the table entry: `options` comes last here but second in ReadData
// and BeginWriteData. These are void pointers, so the compiler may not notice a swap.
LumoResult WriteData(LumoHandle producer, const void* elements,
                     uint32_t* num_bytes, const void* options) {
  LUMO_THUNK(WriteData, producer, elements, num_bytes, options);
}

LumoResult BeginWriteData(LumoHandle producer, const void* options,
                          void** buffer, uint32_t* buffer_num_bytes) {
  LUMO_THUNK(BeginWriteData, producer, options, buffer, buffer_num_bytes);
}

LumoResult EndWriteData(LumoHandle producer, uint32_t num_bytes_produced,
                        const void* options) {
  LUMO_THUNK(EndWriteData, producer, num_bytes_produced, options);
}

LumoResult ReadData(LumoHandle consumer, const void* options, void* elements,
                    uint32_t* num_bytes) {
  LUMO_THUNK(ReadData, consumer, options, elements, num_bytes);
}

LumoResult Entry176(LumoHandle consumer, const void* options,
                    const void** buffer, uint32_t* buffer_num_bytes) {
  LUMO_THUNK(BeginReadData, consumer, options, buffer, buffer_num_bytes);
}

LumoResult Entry184(LumoHandle consumer, uint32_t num_bytes_consumed,
                    const void* options) {
  LUMO_THUNK(EndReadData, consumer, num_bytes_consumed, options);
}

LumoResult CreateSharedBuffer(uint64_t num_bytes, const void* options,
                              LumoHandle* buffer) {
  LUMO_THUNK(CreateSharedBuffer, num_bytes, options, buffer);
}

LumoResult MapBuffer(LumoHandle buffer, uint64_t offset, uint64_t num_bytes,
                     const void* options, void** address) {
  LUMO_THUNK(MapBuffer, buffer, offset, num_bytes, options, address);
}

LumoResult UnmapBuffer(void* address) { LUMO_THUNK(UnmapBuffer, address); }

LumoResult CreateTrap(LumoTrapEventHandler handler, const void* options,
                      LumoHandle* trap) {
  LUMO_THUNK(CreateTrap, handler, options, trap);
}

// `condition` takes the values of TriggerCondition: 0 for signals not satisfied, 1 for satisfied.
LumoResult AddTrigger(LumoHandle trap, LumoHandle handle,
                      LumoHandleSignals signals, uint32_t condition,
                      uintptr_t context, const void* options) {
  LUMO_THUNK(AddTrigger, trap, handle, signals, condition, context, options);
}

// The trigger is named by its trap and `context` alone, so a caller has to keep the context it
// gave to AddTrigger.
LumoResult RemoveTrigger(LumoHandle trap, uintptr_t context,
                         const void* options) {
  LUMO_THUNK(RemoveTrigger, trap, context, options);
}

LumoResult ArmTrap(LumoHandle trap, const void* options,
                   uint32_t* num_blocking_events,
                   LumoTrapEvent* blocking_events) {
  LUMO_THUNK(ArmTrap, trap, options, num_blocking_events, blocking_events);
}

LumoResult WrapPlatformHandle(const void* platform_handle, const void* options,
                              LumoHandle* handle) {
  LUMO_THUNK(WrapPlatformHandle, platform_handle, options, handle);
}

LumoResult UnwrapPlatformHandle(LumoHandle handle, const void* options,
                                void* platform_handle) {
  LUMO_THUNK(UnwrapPlatformHandle, handle, options, platform_handle);
}

LumoResult WrapPlatformSharedMemoryRegion(const void* platform_handles,
                                          uint32_t num_platform_handles,
                                          uint64_t num_bytes, const void* guid,
                                          uint32_t access_mode,
                                          const void* options,
                                          LumoHandle* handle) {
  LUMO_THUNK(WrapPlatformSharedMemoryRegion, platform_handles,
             num_platform_handles, num_bytes, guid, access_mode, options,
             handle);
}

LumoResult QueryQuota(LumoHandle handle, uint32_t type, const void* options,
                      uint64_t* limit, uint64_t* usage) {
  LUMO_THUNK(QueryQuota, handle, type, options, limit, usage);
}

LumoResult ReserveMessageCapacity(LumoMessageHandle message,
                                  uint32_t payload_size,
                                  uint32_t* buffer_size) {
  LUMO_THUNK(ReserveMessageCapacity, message, payload_size, buffer_size);
}

}  // namespace SystemThunks

#undef LUMO_THUNK

// The length travels with the pointer, so `error` needs no terminating null. It is passed as 32
// bits, so the text has to be shorter than 4 GiB.
LumoResult NotifyBadMessage(LumoMessageHandle message, std::string_view error) {
  return SystemThunks::NotifyBadMessage(
      message, error.data(), static_cast<uint32_t>(error.size()), nullptr);
}

// The new handle goes into a local first, so that `trap` is touched only once the core has
// succeeded.
LumoResult CreateTrap(LumoTrapEventHandler handler, ScopedHandle& trap) {
  LumoHandle handle = 0;
  LumoResult result = SystemThunks::CreateTrap(handler, nullptr, &handle);
  if (result != LUMO_RESULT_OK) return result;
  // Closes the trap held before, which happens only now that its replacement exists.
  trap.reset(handle);
  return LUMO_RESULT_OK;
}

// Unlike CreateTrap, this gives up what the arguments held even on failure: both ends are reset
// either way, which closes their old handles.
LumoResult CreateMessagePipe(ScopedHandle& end0, ScopedHandle& end1) {
  LumoHandle a = 0, b = 0;
  LumoResult result = SystemThunks::CreateMessagePipe(nullptr, &a, &b);
  // The result decides, not the values in `a` and `b`, so nothing the call may have left there on
  // failure is taken for an owned handle.
  end0.reset(result == LUMO_RESULT_OK ? a : 0);
  end1.reset(result == LUMO_RESULT_OK ? b : 0);
  return result;
}

}  // namespace lumo
