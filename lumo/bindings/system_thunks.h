#ifndef LUMO_BINDINGS_SYSTEM_THUNKS_H_
#define LUMO_BINDINGS_SYSTEM_THUNKS_H_

// The bindings reach the IPC core only through these thunks: each looks up
// its entry in the process's installed copy of the core's function table and
// calls it with the arguments unchanged. An entry beyond the installed
// table's size word answers 12; any thunk called before a table is
// installed stops the process.

#include <stdint.h>

#include <string_view>

#include "lumo/core/system_thunks.h"

namespace lumo {

// The system interface's signal mask, signals state and trap event, by the
// names the bindings use for them.
using HandleSignals = LumoHandleSignals;
using HandleSignalsState = LumoHandleSignalsState;
using TrapEvent = LumoTrapEvent;

// Copies the complete table (376 bytes) from `table`; its size word decides
// which entries are present.
void SetSystemThunks(const ::SystemThunks* table);

// The shared failure path: fatal when no table is installed, else returns
// (the entry is merely absent and the thunk answers 12).
void CheckSystemThunksInstalled();

// The installed copy, read by the thunks.
const ::SystemThunks& InstalledSystemThunks();

namespace SystemThunks {

// Closing a handle this side owns: a refused close finds it gone already,
// so its result is for the callers that ask.
LumoResult Close(LumoHandle handle);
LumoResult QueryHandleSignalsState(LumoHandle handle,
                                   LumoHandleSignalsState* state);
// Creates a message pipe. Four entries keep the name of their offset in
// the table (40, 136, 176 and 184); each has its operation's name beside
// it, which calls it unchanged.
[[nodiscard]] LumoResult Entry40(const void* options, LumoHandle* end0,
                                 LumoHandle* end1);
[[nodiscard]] inline LumoResult CreateMessagePipe(const void* options,
                                                  LumoHandle* end0,
                                                  LumoHandle* end1) {
  return Entry40(options, end0, end1);
}
[[nodiscard]] LumoResult WriteMessage(LumoHandle pipe,
                                      LumoMessageHandle message,
                                      const void* options);
[[nodiscard]] LumoResult ReadMessage(LumoHandle pipe, const void* options,
                                     LumoMessageHandle* message);
[[nodiscard]] LumoResult MergeMessagePipes(LumoHandle end0, LumoHandle end1,
                                           const void* options);
[[nodiscard]] LumoResult CreateMessage(const void* options,
                                       LumoMessageHandle* message);
// Like Close, for a message this side owns.
LumoResult DestroyMessage(LumoMessageHandle message);
[[nodiscard]] LumoResult SerializeMessage(LumoMessageHandle message,
                                          const void* options);
[[nodiscard]] LumoResult AppendMessageData(LumoMessageHandle message,
                                           uint32_t additional_payload_size,
                                           const LumoHandle* handles,
                                           uint32_t num_handles,
                                           const void* options, void** buffer,
                                           uint32_t* buffer_size);
[[nodiscard]] LumoResult GetMessageData(LumoMessageHandle message,
                                        const void* options, void** buffer,
                                        uint32_t* num_bytes,
                                        LumoHandle* handles,
                                        uint32_t* num_handles);
[[nodiscard]] LumoResult GetMessageContext(LumoMessageHandle message,
                                           const void* options,
                                           uintptr_t* context);
[[nodiscard]] LumoResult NotifyBadMessage(LumoMessageHandle message,
                                          const char* error,
                                          uint32_t error_num_bytes,
                                          const void* options);
// Creates a data pipe.
[[nodiscard]] LumoResult Entry136(const void* options, LumoHandle* producer,
                                  LumoHandle* consumer);
[[nodiscard]] inline LumoResult CreateDataPipe(const void* options,
                                               LumoHandle* producer,
                                               LumoHandle* consumer) {
  return Entry136(options, producer, consumer);
}
[[nodiscard]] LumoResult WriteData(LumoHandle producer, const void* elements,
                                   uint32_t* num_bytes, const void* options);
[[nodiscard]] LumoResult BeginWriteData(LumoHandle producer,
                                        const void* options, void** buffer,
                                        uint32_t* buffer_num_bytes);
LumoResult EndWriteData(LumoHandle producer, uint32_t num_bytes_produced,
                        const void* options);
[[nodiscard]] LumoResult ReadData(LumoHandle consumer, const void* options,
                                  void* elements, uint32_t* num_bytes);
// Begins a two-phase read.
[[nodiscard]] LumoResult Entry176(LumoHandle consumer, const void* options,
                                  const void** buffer,
                                  uint32_t* buffer_num_bytes);
[[nodiscard]] inline LumoResult BeginReadData(LumoHandle consumer,
                                              const void* options,
                                              const void** buffer,
                                              uint32_t* buffer_num_bytes) {
  return Entry176(consumer, options, buffer, buffer_num_bytes);
}
// Ends a two-phase read.
LumoResult Entry184(LumoHandle consumer, uint32_t num_bytes_consumed,
                    const void* options);
inline LumoResult EndReadData(LumoHandle consumer, uint32_t num_bytes_consumed,
                              const void* options) {
  return Entry184(consumer, num_bytes_consumed, options);
}
[[nodiscard]] LumoResult CreateSharedBuffer(uint64_t num_bytes,
                                            const void* options,
                                            LumoHandle* buffer);
[[nodiscard]] LumoResult MapBuffer(LumoHandle buffer, uint64_t offset,
                                   uint64_t num_bytes, const void* options,
                                   void** address);
[[nodiscard]] LumoResult UnmapBuffer(void* address);
[[nodiscard]] LumoResult CreateTrap(LumoTrapEventHandler handler,
                                    const void* options, LumoHandle* trap);
[[nodiscard]] LumoResult AddTrigger(LumoHandle trap, LumoHandle handle,
                                    LumoHandleSignals signals,
                                    uint32_t condition, uintptr_t context,
                                    const void* options);
[[nodiscard]] LumoResult RemoveTrigger(LumoHandle trap, uintptr_t context,
                                       const void* options);
[[nodiscard]] LumoResult ArmTrap(LumoHandle trap, const void* options,
                                 uint32_t* num_blocking_events,
                                 LumoTrapEvent* blocking_events);
[[nodiscard]] LumoResult WrapPlatformHandle(const void* platform_handle,
                                            const void* options,
                                            LumoHandle* handle);
[[nodiscard]] LumoResult UnwrapPlatformHandle(LumoHandle handle,
                                              const void* options,
                                              void* platform_handle);
[[nodiscard]] LumoResult WrapPlatformSharedMemoryRegion(
    const void* platform_handles, uint32_t num_platform_handles,
    uint64_t num_bytes, const void* guid, uint32_t access_mode,
    const void* options, LumoHandle* handle);
[[nodiscard]] LumoResult QueryQuota(LumoHandle handle, uint32_t type,
                                    const void* options, uint64_t* limit,
                                    uint64_t* usage);
[[nodiscard]] LumoResult ReserveMessageCapacity(LumoMessageHandle message,
                                                uint32_t payload_size,
                                                uint32_t* buffer_size);

}  // namespace SystemThunks

// Trigger conditions of a trap.
enum TriggerCondition : uint32_t {
  kSignalsUnsatisfied = 0,
  kSignalsSatisfied = 1,
};

// Reports `error` about a received message to its sender's error handling.
[[nodiscard]] LumoResult NotifyBadMessage(LumoMessageHandle message,
                                          std::string_view error);

// Owns one handle and closes it when destroyed.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(LumoHandle handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  LumoHandle get() const { return handle_; }
  bool is_valid() const { return handle_ != 0; }
  LumoHandle release() {
    LumoHandle handle = handle_;
    handle_ = 0;
    return handle;
  }
  // Closes the handle held before, if any.
  void reset(LumoHandle handle = 0) {
    if (handle_) SystemThunks::Close(handle_);
    handle_ = handle;
  }

 private:
  LumoHandle handle_ = 0;
};

// Creates a trap with `handler`; on success closes the trap `trap` held and
// stores the new one. On failure `trap` is left as it was.
[[nodiscard]] LumoResult CreateTrap(LumoTrapEventHandler handler,
                                    ScopedHandle& trap);

// Creates a connected message pipe; both ends are invalid on failure.
[[nodiscard]] LumoResult CreateMessagePipe(ScopedHandle& end0,
                                           ScopedHandle& end1);

}  // namespace lumo

#endif  // LUMO_BINDINGS_SYSTEM_THUNKS_H_
