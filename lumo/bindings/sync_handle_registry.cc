#include "lumo/bindings/sync_handle_registry.h"


#include "base/check.h"
#include "base/threading/sequence_local_storage_map.h"
#include "lumo/bindings/message.h"

namespace lumo {

namespace {

// Drawn once for the process.
int32_t RegistrySlot() {
  static const int32_t slot = NextSequenceLocalSlot();
  return slot;
}

}  // namespace

bool SyncCallInterruptsEnabled() { return true; }

std::shared_ptr<SyncWaitRegistry> SyncWaitRegistry::Current() {
  if (!base::SequenceLocalSlotMap::IsSetForCurrentThread()) {
    return std::make_shared<SyncWaitRegistry>();
  }
  base::SequenceLocalSlotMap& map = base::SequenceLocalSlotMap::Current();
  using Holder = std::shared_ptr<SyncWaitRegistry>;
  void** stored = map.Get(RegistrySlot());
  if (!stored) {
    void* value = map.Set(
        RegistrySlot(),
        base::SequenceLocalSlotMap::ValueHolder::Create<Holder>(
            std::make_shared<SyncWaitRegistry>()));
    return *static_cast<Holder*>(value);
  }
  return *static_cast<Holder*>(*stored);
}

bool SyncWaitRegistry::RegisterHandle(LumoHandle handle,
                                      LumoHandleSignals signals,
                                      HandleCallback callback) {
  if (handles_.count(handle)) return false;
  if (wait_set_.AddHandle(handle, signals) != LUMO_RESULT_OK) return false;
  handles_.emplace(handle, std::move(callback));
  return true;
}

void SyncWaitRegistry::UnregisterHandle(LumoHandle handle) {
  if (handles_.erase(handle)) wait_set_.RemoveHandle(handle);
}

bool SyncWaitRegistry::Wait(const bool* const* stop_flags, size_t count) {
  while (true) {
    for (size_t i = 0; i < count; ++i) {
      if (*stop_flags[i]) return true;
    }
    base::WaitableEvent* ready_event = nullptr;
    size_t num_ready = 1;
    LumoHandle ready_handle = 0;
    LumoResult ready_result = LUMO_RESULT_OK;
    wait_set_.Wait(&ready_event, &num_ready, &ready_handle, &ready_result);
    if (num_ready == 1) {
      auto it = handles_.find(ready_handle);
      CHECK(it != handles_.end()) << "a ready handle nobody registered";
      // A copy: the callback may unregister its handle.
      HandleCallback callback = it->second;
      callback.Run(ready_result);
    }
  }
}

SyncWaitHandleWatcher::SyncWaitHandleWatcher(
    LumoHandle handle, LumoHandleSignals signals,
    SyncWaitRegistry::HandleCallback callback)
    : handle_(handle),
      signals_(signals),
      callback_(std::move(callback)),
      registry_(SyncWaitRegistry::Current()) {}

SyncWaitHandleWatcher::~SyncWaitHandleWatcher() {
  if (registered_) registry_->UnregisterHandle(handle_);
  *destroyed_ = true;
}

void SyncWaitHandleWatcher::AllowWokenBySyncWaits() {
  ++register_request_count_;
  if (!registered_) {
    registered_ = registry_->RegisterHandle(handle_, signals_, callback_);
  }
}

bool SyncWaitHandleWatcher::SyncWatch(const bool* should_stop) {
  AllowWokenBySyncWaits();
  // Both stay alive across the wait, whatever the callbacks destroy.
  std::shared_ptr<bool> destroyed = destroyed_;
  std::shared_ptr<SyncWaitRegistry> registry = registry_;
  const bool* flags[] = {destroyed.get(), should_stop};
  const bool result = registry->Wait(flags, 2);
  if (*destroyed) return false;
  return result;
}

}  // namespace lumo
