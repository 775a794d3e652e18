#include "lumo/bindings/test/fake_system_thunks.h"

#include <utility>

#include "base/check.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo::test {

namespace {

FakeSystemThunks* g_fake = nullptr;

const ::SystemThunks& Core() { return ::lumo::core::GetSystemThunks(); }

bool TakeInjected(std::deque<LumoResult>& queue, LumoResult* result) {
  if (queue.empty()) return false;
  *result = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace

void UseCoreThunks() {
  static const bool initialized =
      ::lumo::core::InitializeNode(::lumo::core::NodeOptions());
  CHECK(initialized);
  SetSystemThunks(&Core());
}

// The steerable entries, reaching the fake through the one live instance.
struct FakeEntries {
  static LumoResult Close(LumoHandle handle) {
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      g_fake->closed.push_back(handle);
    }
    return Core().Close(handle);
  }
  static LumoResult Query(LumoHandle handle, LumoHandleSignalsState* state) {
    ++g_fake->query_calls;
    return Core().QueryHandleSignalsState(handle, state);
  }
  static LumoResult CreatePipe(const void* options, LumoHandle* a,
                               LumoHandle* b) {
    ++g_fake->create_pipe_calls;
    return Core().CreateMessagePipe(options, a, b);
  }
  static LumoResult Write(LumoHandle pipe, LumoMessageHandle message,
                          const void* options) {
    ++g_fake->write_calls;
    LumoResult result;
    if (TakeInjected(g_fake->write_results, &result)) {
      Core().DestroyMessage(message);
      return result;
    }
    return Core().WriteMessage(pipe, message, options);
  }
  static LumoResult Read(LumoHandle pipe, const void* options,
                         LumoMessageHandle* message) {
    LumoResult result;
    if (TakeInjected(g_fake->read_results, &result)) return result;
    return Core().ReadMessage(pipe, options, message);
  }
  static LumoResult Context(LumoMessageHandle message, const void* options,
                            uintptr_t* context) {
    LumoResult result;
    if (TakeInjected(g_fake->context_results, &result)) return result;
    return Core().GetMessageContext(message, options, context);
  }
  static LumoResult Append(LumoMessageHandle message, uint32_t size,
                           const LumoHandle* handles, uint32_t num_handles,
                           const void* options, void** buffer,
                           uint32_t* buffer_size) {
    LumoResult result;
    if (TakeInjected(g_fake->append_results, &result)) return result;
    return Core().AppendMessageData(message, size, handles, num_handles,
                                    options, buffer, buffer_size);
  }
  static LumoResult BadMessage(LumoMessageHandle message, const char* error,
                               uint32_t length, const void* options) {
    g_fake->bad_messages.emplace_back(error, length);
    return Core().NotifyBadMessage(message, error, length, options);
  }
  static LumoResult CreateSharedBuffer(uint64_t size, const void* options,
                                       LumoHandle* buffer) {
    ++g_fake->create_shared_buffer_calls;
    return Core().CreateSharedBuffer(size, options, buffer);
  }
  static LumoResult CreateTrap(LumoTrapEventHandler handler,
                               const void* options, LumoHandle* trap) {
    LumoResult result;
    if (TakeInjected(g_fake->create_trap_results, &result)) return result;
    return Core().CreateTrap(handler, options, trap);
  }
  static LumoResult Arm(LumoHandle trap, const void* options,
                        uint32_t* num_events, LumoTrapEvent* events) {
    LumoResult result;
    if (TakeInjected(g_fake->arm_results, &result)) return result;
    if (std::function<void()> hook = std::exchange(g_fake->before_arm, {})) {
      hook();
    }
    return Core().ArmTrap(trap, options, num_events, events);
  }
};

FakeSystemThunks::FakeSystemThunks() {
  UseCoreThunks();
  CHECK(!g_fake) << "one fake table at a time";
  g_fake = this;
  table_ = Core();
  table_.Close = &FakeEntries::Close;
  table_.QueryHandleSignalsState = &FakeEntries::Query;
  table_.CreateMessagePipe = &FakeEntries::CreatePipe;
  table_.WriteMessage = &FakeEntries::Write;
  table_.ReadMessage = &FakeEntries::Read;
  table_.GetMessageContext = &FakeEntries::Context;
  table_.AppendMessageData = &FakeEntries::Append;
  table_.NotifyBadMessage = &FakeEntries::BadMessage;
  table_.CreateTrap = &FakeEntries::CreateTrap;
  table_.CreateSharedBuffer = &FakeEntries::CreateSharedBuffer;
  table_.ArmTrap = &FakeEntries::Arm;
  SetSystemThunks(&table_);
}

FakeSystemThunks::~FakeSystemThunks() {
  SetSystemThunks(&Core());
  g_fake = nullptr;
}

void FakeSystemThunks::SetSize(uint32_t size) {
  table_.size = size;
  SetSystemThunks(&table_);
}

}  // namespace lumo::test
