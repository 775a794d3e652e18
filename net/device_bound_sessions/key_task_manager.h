// Turns key operations into background tasks: checks what can be answered
// at once, binds the work to a fresh key provider or a key reference,
// posts it to the scheduler and records each outcome.

#ifndef NET_DEVICE_BOUND_SESSIONS_KEY_TASK_MANAGER_H_
#define NET_DEVICE_BOUND_SESSIONS_KEY_TASK_MANAGER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/trace_event/trace_event.h"
#include "net/device_bound_sessions/background_long_task_scheduler.h"
#include "net/device_bound_sessions/key_provider.h"
#include "net/device_bound_sessions/unexportable_key_types.h"

namespace unexportable_keys {

// One key and its id, shared between the service's maps, running tasks and
// callers of deletion.
class RefCountedSigningKey {
 public:
  RefCountedSigningKey(std::unique_ptr<SigningKey> key, SigningKeyId id)
      : key_(std::move(key)), id_(id) {}
  virtual ~RefCountedSigningKey() = default;

  SigningKey& key() const { return *key_; }
  const SigningKeyId& id() const { return id_; }

 private:
  std::unique_ptr<SigningKey> key_;
  SigningKeyId id_;
};
using SigningKeyRef = std::shared_ptr<RefCountedSigningKey>;

// Makes the provider each operation uses; the default is GetKeyProvider.
using KeyProviderFactory = base::ReusableCallback<std::unique_ptr<KeyProvider>()>;

class KeyTaskManager {
 public:
  template <typename T>
  using Callback = base::SingleUseCallback<void(ServiceErrorOr<T>)>;

  // Work runs on a dedicated background thread of the thread pool.
  KeyTaskManager();
  // Work runs on `background_runner`; providers come from `factory`.
  KeyTaskManager(base::TaskRunnerRef<base::SequencedTaskRunner> background_runner,
                 KeyProviderFactory factory,
                 base::MonotonicClockSource* clock = nullptr);
  KeyTaskManager(const KeyTaskManager&) = delete;
  KeyTaskManager& operator=(const KeyTaskManager&) = delete;
  ~KeyTaskManager();

  void GetAllSigningKeys(KeyServicePurpose purpose,
                         BackgroundTaskPriority priority,
                         Callback<std::vector<SigningKeyRef>> callback);
  void GenerateSigningKey(KeyServicePurpose purpose,
                          std::vector<SignatureAlgorithm> acceptable,
                          BackgroundTaskPriority priority,
                          Callback<SigningKeyRef> callback);
  void FromWrappedSigningKey(KeyServicePurpose purpose,
                             std::vector<uint8_t> wrapped_key,
                             BackgroundTaskPriority priority,
                             Callback<SigningKeyRef> callback);
  // Tried up to four times while it fails.
  void Sign(KeyServicePurpose purpose, SigningKeyRef key,
            std::vector<uint8_t> data, BackgroundTaskPriority priority,
            Callback<std::vector<uint8_t>> callback);
  void DeleteSigningKeys(KeyServicePurpose purpose,
                         std::vector<SigningKeyRef> keys,
                         BackgroundTaskPriority priority,
                         Callback<uint64_t> callback);
  void DeleteAllSigningKeys(KeyServicePurpose purpose,
                            BackgroundTaskPriority priority,
                            Callback<uint64_t> callback);

 private:
  template <typename T>
  void Post(BackgroundTaskType type, KeyServicePurpose purpose,
            BackgroundTaskPriority priority,
            base::ReusableCallback<ServiceErrorOr<T>(base::trace_event::Flow)> work,
            Callback<T> callback);

  KeyProviderFactory provider_factory_;
  base::MonotonicClockSource* clock_;
  BackgroundLongTaskScheduler scheduler_;
};

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_KEY_TASK_MANAGER_H_
