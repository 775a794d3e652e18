#ifndef LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_
#define LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_

// What a synchronous call blocks in: one registry per sequence holds every
// pipe that may carry messages the blocked sequence must still serve, and
// one wait watches them all, running each ready pipe's callback, until the
// caller's stop flag is set.

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>

#include "base/functional/callback.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/wait_set.h"

namespace lumo {

// Whether a sync call may serve other incoming sync messages while it
// waits; nothing turns this off.
bool SyncCallInterruptsEnabled();

class SyncWaitRegistry {
 public:
  using HandleCallback = base::ReusableCallback<void(LumoResult)>;

  // The calling sequence's registry; a thread without a sequence gets one
  // of its own per call.
  static std::shared_ptr<SyncWaitRegistry> Current();

  SyncWaitRegistry() = default;
  SyncWaitRegistry(const SyncWaitRegistry&) = delete;
  SyncWaitRegistry& operator=(const SyncWaitRegistry&) = delete;

  // False for a handle registered already or one the wait set refuses.
  bool RegisterHandle(LumoHandle handle, LumoHandleSignals signals,
                      HandleCallback callback);
  void UnregisterHandle(LumoHandle handle);

  // Runs the callbacks of ready handles until one of `stop_flags` is true
  // (checked in order before every wait); then true.
  bool Wait(const bool* const* stop_flags, size_t count);

 private:
  WaitSet wait_set_;
  std::map<LumoHandle, HandleCallback> handles_;
};

// Puts one handle into its sequence's registry, for as long as it lives.
class SyncWaitHandleWatcher {
 public:
  SyncWaitHandleWatcher(LumoHandle handle, LumoHandleSignals signals,
                        SyncWaitRegistry::HandleCallback callback);
  SyncWaitHandleWatcher(const SyncWaitHandleWatcher&) = delete;
  SyncWaitHandleWatcher& operator=(const SyncWaitHandleWatcher&) = delete;
  // Also ends a wait this watcher started, which then answers false.
  ~SyncWaitHandleWatcher();

  // From now on every sync wait on the sequence also serves the handle.
  void AllowWokenBySyncWaits();
  // Serves the sequence's registered handles until `should_stop`: true
  // then, false when the watcher was destroyed meanwhile.
  bool SyncWatch(const bool* should_stop);

  bool registered() const { return registered_; }

 private:
  LumoHandle handle_;
  LumoHandleSignals signals_;
  SyncWaitRegistry::HandleCallback callback_;
  bool registered_ = false;
  uint64_t register_request_count_ = 0;
  std::shared_ptr<SyncWaitRegistry> registry_;
  std::shared_ptr<bool> destroyed_ = std::make_shared<bool>(false);
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_SYNC_HANDLE_REGISTRY_H_
