#include "lumo/bindings/test/fake_system_thunks.h"

#include <unistd.h>

#include <cstring>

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

bool IsDataPipe(LumoHandle handle) {
  LumoHandleSignalsState state{};
  // Only data-pipe ends among boxed objects answer a signals query; message
  // pipes are watched by the core itself.
  return Core().QueryHandleSignalsState(handle, &state) == LUMO_RESULT_OK &&
         !(state.satisfiable_signals & LUMO_HANDLE_SIGNAL_QUOTA_EXCEEDED);
}

// 0 when the trigger's condition holds, 9 when it never can, 2 otherwise.
LumoResult Evaluate(LumoHandle handle, LumoHandleSignals signals,
                    uint32_t condition, LumoHandleSignalsState* state) {
  if (Core().QueryHandleSignalsState(handle, state) != LUMO_RESULT_OK) {
    return LUMO_RESULT_CANCELLED;
  }
  const bool satisfied = state->satisfied_signals & signals;
  const bool satisfiable = state->satisfiable_signals & signals;
  if (condition == 1) {
    if (satisfied) return LUMO_RESULT_OK;
    return satisfiable ? LUMO_RESULT_UNKNOWN : LUMO_RESULT_FAILED_PRECONDITION;
  }
  return satisfied ? LUMO_RESULT_UNKNOWN : LUMO_RESULT_OK;
}

LumoTrapEvent MakeEvent(uint32_t flags, uintptr_t context, LumoResult result,
                        LumoHandleSignalsState state) {
  LumoTrapEvent event{};
  event.struct_size = sizeof(event);
  event.flags = flags;
  event.trigger_context = context;
  event.result = result;
  event.signals_state = state;
  return event;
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
    std::vector<std::pair<LumoTrapEventHandler, uintptr_t>> cancelled;
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      g_fake->closed.push_back(handle);
      auto wrapped = g_fake->wrapped_.find(handle);
      if (wrapped != g_fake->wrapped_.end()) {
        close(wrapped->second);
        g_fake->wrapped_.erase(wrapped);
        return LUMO_RESULT_OK;
      }
      auto& triggers = g_fake->data_pipe_triggers_;
      for (auto it = triggers.begin(); it != triggers.end();) {
        if (it->handle == handle || it->trap == handle) {
          cancelled.emplace_back(g_fake->trap_handlers_[it->trap], it->context);
          it = triggers.erase(it);
        } else {
          ++it;
        }
      }
    }
    // The last event of each trigger on it, as the core delivers them.
    for (auto& [handler, context] : cancelled) {
      LumoTrapEvent event = MakeEvent(0, context, LUMO_RESULT_CANCELLED, {});
      handler(&event);
    }
    return Core().Close(handle);
  }
  static LumoResult AddTrigger(LumoHandle trap, LumoHandle handle,
                               LumoHandleSignals signals, uint32_t condition,
                               uintptr_t context, const void* options) {
    if (condition != 0 && !IsDataPipe(handle)) {
      return Core().AddTrigger(trap, handle, signals, condition, context,
                               options);
    }
    std::lock_guard<std::mutex> lock(g_fake->mutex_);
    g_fake->data_pipe_triggers_.push_back(
        {trap, handle, signals, condition, context});
    return LUMO_RESULT_OK;
  }
  static LumoResult RemoveTrigger(LumoHandle trap, uintptr_t context,
                                  const void* options) {
    LumoTrapEventHandler handler = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      auto& triggers = g_fake->data_pipe_triggers_;
      for (auto it = triggers.begin(); it != triggers.end(); ++it) {
        if (it->trap == trap && it->context == context) {
          handler = g_fake->trap_handlers_[trap];
          triggers.erase(it);
          break;
        }
      }
    }
    if (!handler) return Core().RemoveTrigger(trap, context, options);
    LumoTrapEvent event = MakeEvent(1, context, LUMO_RESULT_CANCELLED, {});
    handler(&event);
    return LUMO_RESULT_OK;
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
  // Records are {struct_size 16, type (1: descriptor), value}.
  static LumoResult Wrap(const void* record, const void*, LumoHandle* handle) {
    const auto* words = static_cast<const uint32_t*>(record);
    if (!record || !handle || words[0] < 16 || words[1] != 1) {
      return LUMO_RESULT_INVALID_ARGUMENT;
    }
    int64_t value;
    std::memcpy(&value, words + 2, 8);
    std::lock_guard<std::mutex> lock(g_fake->mutex_);
    *handle = g_fake->next_wrapped_++;
    g_fake->wrapped_[*handle] = static_cast<int>(value);
    return LUMO_RESULT_OK;
  }
  static LumoResult Unwrap(LumoHandle handle, const void* options,
                           void* record) {
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      auto it = g_fake->wrapped_.find(handle);
      if (it != g_fake->wrapped_.end()) {
        auto* words = static_cast<uint32_t*>(record);
        words[0] = 16;
        words[1] = 1;
        const int64_t value = it->second;
        std::memcpy(words + 2, &value, 8);
        g_fake->wrapped_.erase(it);
        return LUMO_RESULT_OK;
      }
    }
    return Core().UnwrapPlatformHandle(handle, options, record);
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
    result = Core().CreateTrap(handler, options, trap);
    if (result == LUMO_RESULT_OK) {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      g_fake->trap_handlers_[*trap] = handler;
    }
    return result;
  }
  static LumoResult Arm(LumoHandle trap, const void* options,
                        uint32_t* num_events, LumoTrapEvent* events) {
    LumoResult result;
    if (TakeInjected(g_fake->arm_results, &result)) return result;
    std::vector<FakeSystemThunks::DataPipeTrigger> mine;
    {
      std::lock_guard<std::mutex> lock(g_fake->mutex_);
      for (const auto& trigger : g_fake->data_pipe_triggers_) {
        if (trigger.trap == trap) mine.push_back(trigger);
      }
    }
    if (mine.empty()) return Core().ArmTrap(trap, options, num_events, events);
    uint32_t written = 0;
    for (const auto& trigger : mine) {
      LumoHandleSignalsState state{};
      const LumoResult now =
          Evaluate(trigger.handle, trigger.signals, trigger.condition, &state);
      if (now == LUMO_RESULT_UNKNOWN) continue;
      if (num_events && written < *num_events) {
        events[written++] = MakeEvent(1, trigger.context, now, state);
      }
    }
    if (written) {
      *num_events = written;
      return LUMO_RESULT_FAILED_PRECONDITION;
    }
    std::lock_guard<std::mutex> lock(g_fake->mutex_);
    g_fake->armed_[trap] = true;
    return LUMO_RESULT_OK;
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
  table_.WrapPlatformHandle = &FakeEntries::Wrap;
  table_.UnwrapPlatformHandle = &FakeEntries::Unwrap;
  table_.AddTrigger = &FakeEntries::AddTrigger;
  table_.RemoveTrigger = &FakeEntries::RemoveTrigger;
  table_.ArmTrap = &FakeEntries::Arm;
  SetSystemThunks(&table_);
}

FakeSystemThunks::~FakeSystemThunks() {
  SetSystemThunks(&Core());
  g_fake = nullptr;
}

int FakeSystemThunks::FireFakeTriggers() {
  struct Fired {
    LumoTrapEventHandler handler;
    LumoTrapEvent event;
  };
  std::vector<Fired> fired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& trigger : data_pipe_triggers_) {
      if (!armed_[trigger.trap]) continue;
      LumoHandleSignalsState state{};
      const LumoResult now =
          Evaluate(trigger.handle, trigger.signals, trigger.condition, &state);
      if (now == LUMO_RESULT_UNKNOWN) continue;
      // One event per arming.
      armed_[trigger.trap] = false;
      fired.push_back({trap_handlers_[trigger.trap],
                       MakeEvent(0, trigger.context, now, state)});
    }
  }
  for (Fired& f : fired) f.handler(&f.event);
  return static_cast<int>(fired.size());
}

void FakeSystemThunks::SetSize(uint32_t size) {
  table_.size = size;
  SetSystemThunks(&table_);
}

}  // namespace lumo::test
