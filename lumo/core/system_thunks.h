/*
 * Declares the C-callable surface for pipes, messages, data pipes, shared buffers, traps and
 * invitations, with the codes and records that cross it. Objects pass as integer handles, outcomes
 * come back as result codes, and further answers go through out-parameters. A message is made by
 * CreateMessage, filled by AppendMessageData until a call commits it, and given up to
 * WriteMessage; the other end takes it with ReadMessage, looks inside with GetMessageData and ends
 * it with DestroyMessage. InitializeNode makes the process's node and comes before the calls that
 * work on pipes.
 */
#ifndef LUMO_CORE_SYSTEM_THUNKS_H_
#define LUMO_CORE_SYSTEM_THUNKS_H_

// The system interface that the typed bindings call: one table of plain
// functions, fixed in size and order. A caller uses an entry only when the
// table's size word is past the entry's offset. Every options record starts
// with a 32-bit size and a 32-bit flags word.

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Zero names no object: Close(0) answers LUMO_RESULT_INVALID_ARGUMENT.
typedef uint64_t LumoHandle;
// The same integer type as LumoHandle, so the compiler does not catch one passed for the other.
typedef uint64_t LumoMessageHandle;
typedef uint32_t LumoResult;
typedef uint32_t LumoHandleSignals;

// Codes cross the boundary as bare numbers, so a value must keep its meaning. Two are ordinary
// flow on a pipe: SHOULD_WAIT when a read finds nothing yet or a write meets the unread bound, and
// FAILED_PRECONDITION once the peer is closed and, for a reader, nothing is left to read.
enum : LumoResult {
  LUMO_RESULT_OK = 0,
  LUMO_RESULT_CANCELLED = 1,
  LUMO_RESULT_UNKNOWN = 2,
  LUMO_RESULT_INVALID_ARGUMENT = 3,
  LUMO_RESULT_DEADLINE_EXCEEDED = 4,
  LUMO_RESULT_NOT_FOUND = 5,
  LUMO_RESULT_ALREADY_EXISTS = 6,
  LUMO_RESULT_PERMISSION_DENIED = 7,
  LUMO_RESULT_RESOURCE_EXHAUSTED = 8,
  LUMO_RESULT_FAILED_PRECONDITION = 9,
  LUMO_RESULT_ABORTED = 10,
  LUMO_RESULT_OUT_OF_RANGE = 11,
  LUMO_RESULT_UNIMPLEMENTED = 12,
  LUMO_RESULT_INTERNAL = 13,
  LUMO_RESULT_UNAVAILABLE = 14,
  LUMO_RESULT_DATA_LOSS = 15,
  LUMO_RESULT_BUSY = 16,
  LUMO_RESULT_SHOULD_WAIT = 17,
};

// Each signal is one bit, so a state is a sum: 5 is readable (1) plus peer closed (4).
enum : LumoHandleSignals {
  LUMO_HANDLE_SIGNAL_NONE = 0,
  LUMO_HANDLE_SIGNAL_READABLE = 1,
  LUMO_HANDLE_SIGNAL_WRITABLE = 2,
  LUMO_HANDLE_SIGNAL_PEER_CLOSED = 4,
  LUMO_HANDLE_SIGNAL_NEW_DATA_READABLE = 8,
  LUMO_HANDLE_SIGNAL_PEER_REMOTE = 16,
  LUMO_HANDLE_SIGNAL_QUOTA_EXCEEDED = 32,
};

// Satisfied bits hold now; satisfiable bits still can. With the peer closed and the queue drained
// the pair is 4 and 36: readable and writable have left the second mask, so waiting for them is
// pointless.
struct LumoHandleSignalsState {
  LumoHandleSignals satisfied_signals;
  LumoHandleSignals satisfiable_signals;
};

typedef void (*LumoMessageContextSerializer)(LumoMessageHandle message,
                                             uintptr_t context);
// Runs once when the message holding the context is destroyed, also when a refused write destroys
// it. It runs even for a context of 0, so it must not take the value for a valid pointer.
typedef void (*LumoMessageContextDestructor)(uintptr_t context);

// With 64-bit pointers the fields take 4 + 4 + 8 + 4 + 8 = 28 bytes, padded to 32 by the alignment
// of trigger_context.
struct LumoTrapEvent {
  uint32_t struct_size;
  uint32_t flags;
  uintptr_t trigger_context;
  LumoResult result;
  LumoHandleSignalsState signals_state;
};

// One platform handle as the interface carries it.
struct LumoPlatformHandle {
  // The record's own size, 4 + 4 + 8 bytes; keep it in step with the fields.
  uint32_t struct_size = 16;
  uint32_t type = 0;   // 0 none, 1 file descriptor.
  uint64_t value = 0;  // The descriptor, widened; 0 when none.
};

// The connection an invitation is sent or accepted over: the first
// platform handle is the connected socket.
struct LumoInvitationTransportEndpoint {
  // Four 32-bit words and one 64-bit pointer: 16 + 8.
  uint32_t struct_size = 24;
  uint32_t type = 0;
  uint32_t num_platform_handles = 0;
  // Fills the fourth word, so the pointer starts at offset 16 without a hidden gap.
  uint32_t padding = 0;
  // A plain pointer: the record neither copies nor frees the array.
  const LumoPlatformHandle* platform_handles = nullptr;
};

// What GetBufferInfo tells of a shared buffer.
struct LumoSharedBufferInfo {
  uint32_t struct_size = 16;
  uint32_t padding = 0;
  uint64_t size = 0;
};

typedef void (*LumoTrapEventHandler)(const LumoTrapEvent* event);
// The text comes with its length, so a handler goes by error_num_bytes and does not look for a
// terminating zero.
typedef void (*LumoProcessErrorHandler)(const char* error,
                                        uint32_t error_num_bytes);
// Unlike the process-wide handler this one also gets a context value, so its state need not live
// in a global.
typedef void (*LumoInvitationErrorHandler)(uintptr_t context,
                                           const char* error,
                                           uint32_t error_num_bytes);

// One 8-byte size word and 46 function pointers. Counting from 0, function n lies at 8 + 8n:
// WriteMessage is number 5, at 48. Callers depend on these offsets, so an entry cannot be moved,
// removed or inserted in the middle; a new one can only go at the end.
struct SystemThunks {
  // The last entry lies at offset 368, so a caller may use it when this is greater than 368; the
  // full table says 376.
  uint64_t size;
  void (*Initialize)(const void* options);
  int64_t (*GetTimeNow)();
  LumoResult (*Close)(LumoHandle handle);
  LumoResult (*QueryHandleSignalsState)(LumoHandle handle,
                                        LumoHandleSignalsState* state);
  LumoResult (*CreateMessagePipe)(const void* options, LumoHandle* end0,
                                  LumoHandle* end1);
  // A refusal because the peer is closed or too far behind still uses the message up, along with
  // the handles it carries. A retry needs a newly built message.
  LumoResult (*WriteMessage)(LumoHandle pipe, LumoMessageHandle message,
                             const void* options);
  LumoResult (*ReadMessage)(LumoHandle pipe, const void* options,
                            LumoMessageHandle* message);
  // Joins the peers of the two ends and uses both ends up. Two ends of one pipe fail and are
  // closed as well, whereas one handle given twice is refused and stays open.
  LumoResult (*FuseMessagePipes)(LumoHandle end0, LumoHandle end1,
                                 const void* options);
  LumoResult (*CreateMessage)(const void* options, LumoMessageHandle* message);
  LumoResult (*DestroyMessage)(LumoMessageHandle message);
  LumoResult (*SerializeMessage)(LumoMessageHandle message,
                                 const void* options);
  // May be called several times before the commit. The buffer returned is the start of the whole
  // payload, not of the added part. A handle the message already holds, or one listed twice, is
  // refused and changes nothing.
  LumoResult (*AppendMessageData)(LumoMessageHandle message,
                                  uint32_t additional_payload_size,
                                  const LumoHandle* handles,
                                  uint32_t num_handles, const void* options,
                                  void** buffer, uint32_t* buffer_size);
  // Handles leave the message once. With too little room the call answers RESOURCE_EXHAUSTED and
  // puts the needed count in num_handles; after a successful take, asking again answers NOT_FOUND.
  LumoResult (*GetMessageData)(LumoMessageHandle message, const void* options,
                               void** buffer, uint32_t* num_bytes,
                               LumoHandle* handles, uint32_t* num_handles);
  // Serves messages without payload: one with appended data answers FAILED_PRECONDITION, and a
  // second context answers ALREADY_EXISTS.
  LumoResult (*SetMessageContext)(LumoMessageHandle message,
                                  uintptr_t context,
                                  LumoMessageContextSerializer serializer,
                                  LumoMessageContextDestructor destructor,
                                  const void* options);
  LumoResult (*GetMessageContext)(LumoMessageHandle message,
                                  const void* options, uintptr_t* context);
  // Leaves the message with the caller, who still has to destroy it.
  LumoResult (*NotifyBadMessage)(LumoMessageHandle message, const char* error,
                                 uint32_t error_num_bytes,
                                 const void* options);
  LumoResult (*CreateDataPipe)(const void* options, LumoHandle* producer,
                               LumoHandle* consumer);
  LumoResult (*WriteData)(LumoHandle producer, const void* elements,
                          uint32_t* num_bytes, const void* options);
  LumoResult (*BeginWriteData)(LumoHandle producer, const void* options,
                               void** buffer, uint32_t* buffer_num_bytes);
  LumoResult (*EndWriteData)(LumoHandle producer, uint32_t num_bytes_produced,
                             const void* options);
  LumoResult (*ReadData)(LumoHandle consumer, const void* options,
                         void* elements, uint32_t* num_bytes);
  LumoResult (*BeginReadData)(LumoHandle consumer, const void* options,
                              const void** buffer, uint32_t* buffer_num_bytes);
  LumoResult (*EndReadData)(LumoHandle consumer, uint32_t num_bytes_consumed,
                            const void* options);
  LumoResult (*CreateSharedBuffer)(uint64_t num_bytes, const void* options,
                                   LumoHandle* buffer);
  LumoResult (*DuplicateBufferHandle)(LumoHandle buffer, const void* options,
                                      LumoHandle* new_buffer);
  LumoResult (*MapBuffer)(LumoHandle buffer, uint64_t offset,
                          uint64_t num_bytes, const void* options,
                          void** address);
  LumoResult (*UnmapBuffer)(void* address);
  LumoResult (*GetBufferInfo)(LumoHandle buffer, const void* options,
                              void* info);
  LumoResult (*CreateTrap)(LumoTrapEventHandler handler, const void* options,
                           LumoHandle* trap);
  LumoResult (*AddTrigger)(LumoHandle trap, LumoHandle handle,
                           LumoHandleSignals signals, uint32_t condition,
                           uintptr_t context, const void* options);
  LumoResult (*RemoveTrigger)(LumoHandle trap, uintptr_t context,
                              const void* options);
  LumoResult (*ArmTrap)(LumoHandle trap, const void* options,
                        uint32_t* num_blocking_events,
                        LumoTrapEvent* blocking_events);
  LumoResult (*WrapPlatformHandle)(const void* platform_handle,
                                   const void* options, LumoHandle* handle);
  LumoResult (*UnwrapPlatformHandle)(LumoHandle handle, const void* options,
                                     void* platform_handle);
  LumoResult (*WrapPlatformSharedMemoryRegion)(
      const void* platform_handles, uint32_t num_platform_handles,
      uint64_t num_bytes, const void* guid, uint32_t access_mode,
      const void* options, LumoHandle* handle);
  LumoResult (*UnwrapPlatformSharedMemoryRegion)(
      LumoHandle handle, const void* options, void* platform_handles,
      uint32_t* num_platform_handles, uint64_t* num_bytes, void* guid,
      uint32_t* access_mode);
  LumoResult (*CreateInvitation)(const void* options, LumoHandle* invitation);
  LumoResult (*AttachMessagePipeToInvitation)(LumoHandle invitation,
                                              const void* name,
                                              uint32_t name_num_bytes,
                                              const void* options,
                                              LumoHandle* message_pipe);
  LumoResult (*ExtractMessagePipeFromInvitation)(LumoHandle invitation,
                                                 const void* name,
                                                 uint32_t name_num_bytes,
                                                 const void* options,
                                                 LumoHandle* message_pipe);
  LumoResult (*SendInvitation)(LumoHandle invitation,
                               const void* process_handle,
                               const void* transport_endpoint,
                               LumoInvitationErrorHandler error_handler,
                               uintptr_t error_handler_context,
                               const void* options);
  LumoResult (*AcceptInvitation)(const void* transport_endpoint,
                                 const void* options, LumoHandle* invitation);
  LumoResult (*SetQuota)(LumoHandle handle, uint32_t type, uint64_t limit,
                         const void* options);
  // Type 0 counts unread messages and type 1 their bytes.
  LumoResult (*QueryQuota)(LumoHandle handle, uint32_t type,
                           const void* options, uint64_t* limit,
                           uint64_t* usage);
  LumoResult (*Shutdown)(const void* options);
  LumoResult (*SetDefaultProcessErrorHandler)(LumoProcessErrorHandler handler,
                                              const void* options);
  // Works only before data is appended. The capacity reported may exceed the request: asking for
  // 10 gives 32.
  LumoResult (*ReserveMessageCapacity)(LumoMessageHandle message,
                                       uint32_t payload_size,
                                       uint32_t* buffer_size);
};

}  // extern "C"

namespace lumo::core {

// The complete table; static data that never changes.
const SystemThunks& GetSystemThunks();

// Every switch is off by default, so NodeOptions() turns none on.
struct NodeOptions {
  bool is_broker = false;
  bool use_local_shared_memory_allocation = false;
  bool enable_mem_v2 = false;
};

// Creates the process's node; answers whether the portal layer made it.
[[nodiscard]] bool InitializeNode(const NodeOptions& options);

}  // namespace lumo::core

#endif  // LUMO_CORE_SYSTEM_THUNKS_H_
