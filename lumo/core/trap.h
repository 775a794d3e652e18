#ifndef LUMO_CORE_TRAP_H_
#define LUMO_CORE_TRAP_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/system_thunks.h"
#include "nexo/ref.h"

namespace lumo::core {

class DataPipe;

// Watches signals of pipe ends and tells its owner, through one handler,
// when a watched condition becomes true. An armed trap fires once; the
// owner re-arms when ready for more. Handlers of one trap never overlap:
// an event raised on the dispatching thread is queued behind the current
// one, and another thread waits its turn.
class Trap : public DriverObject {
 public:
  explicit Trap(LumoTrapEventHandler handler);

  // The trap inside a box handle, or null.
  static Trap* FromBoxHandle(LumoHandle handle);

  void Close() override;

  [[nodiscard]] LumoResult AddTrigger(LumoHandle handle,
                                      LumoHandleSignals signals,
                                      uint32_t condition, uintptr_t context);
  [[nodiscard]] LumoResult RemoveTrigger(uintptr_t context);
  [[nodiscard]] LumoResult Arm(uint32_t* num_events, LumoTrapEvent* events);

  // Tells the triggers waiting on `source` for their signals to go away
  // that a call may just have lowered them. Only calls on the end itself
  // lower readable or writable; every entry that can, calls this once it
  // has released its own locks. `source` is the portal of a message-pipe
  // end or the address of a data-pipe end.
  static void NotifySignalsLowered(uintptr_t source);

  uint32_t waiters_for_testing();

 private:
  class Trigger;
  using TriggerRef = nexo::Ref<Trigger>;
  using Lock = std::unique_lock<std::mutex>;

  ~Trap() override;

  using Holders = std::vector<nexo::Ref<nexo::RefCounted>>;
  class LoweredSignalWatches;

  // These run with `mutex_` held.
  [[nodiscard]] bool CheckTrigger(Trigger& trigger, LumoTrapEvent& event);
  [[nodiscard]] bool CheckDataPipe(Trigger& trigger, LumoTrapEvent& event);
  [[nodiscard]] bool CheckUnsatisfied(Trigger& trigger, LumoTrapEvent& event);
  // The trigger's signals now; false when they cannot be read.
  [[nodiscard]] bool ReadSignals(Trigger& trigger,
                                 LumoHandleSignalsState& state);
  // Installs the arming trap on the trigger's portal, with one reference.
  [[nodiscard]] NexoResult InstallPortalTrap(Trigger& trigger,
                                             uint32_t* satisfied,
                                             NexoPortalStatus* status);
  // What CheckTrigger held open; taken before unlocking, dropped after.
  Holders TakeHolders() { return std::move(holders_); }
  void CancelTrigger(Lock& lock, const TriggerRef& trigger);
  void DispatchOrQueueEvent(Lock& lock, TriggerRef trigger,
                            const LumoTrapEvent& event);
  void Deliver(Lock& lock, const TriggerRef& trigger,
               const LumoTrapEvent& event);

  static void HandleEvent(const NexoTrapEvent* event);
  static void HandleRemoval(const NexoTrapEvent* event);
  void OnEvent(const TriggerRef& trigger, uint32_t fired_flags,
               const NexoPortalStatus* status);
  void OnRemoval(const TriggerRef& trigger);
  void OnSignalsLowered(const TriggerRef& trigger);

  const LumoTrapEventHandler handler_;
  std::mutex mutex_;
  std::condition_variable dispatch_done_;
  uint32_t waiters_ = 0;
  bool dispatching_ = false;
  std::thread::id dispatching_thread_;
  // Sorted by context, no context twice.
  std::vector<std::pair<uintptr_t, TriggerRef>> triggers_;
  size_t next_trigger_ = 0;
  std::vector<std::pair<TriggerRef, LumoTrapEvent>> pending_events_;
  bool armed_ = false;
  Holders holders_;
};

// The trap under its name in the system interface.
using LumoTrap = Trap;

}  // namespace lumo::core

#endif  // LUMO_CORE_TRAP_H_
