/*
 * Turns client requests into tasks on the key task manager and files the keys that come back under
 * their ids. Results return through callbacks tied to a weak handle: while it holds, they reach
 * the service or the caller; afterwards the caller hears kServiceDestroyed. A generated or rebuilt
 * key has an entry in both key_by_id_ and key_id_by_wrapped_key_, and the two must change
 * together; enumerated keys live in a map of their own. Client callbacks may call back into the
 * service, so the maps are brought up to date before a callback runs.
 */
#include "net/device_bound_sessions/unexportable_keys_service.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace unexportable_keys {

namespace {

// Hands a task's result to the client unchanged; PassThroughWhileAlive uses it for operations that
// leave no trace in the service's maps.
template <typename T>
void PassThrough(UnexportableKeysService::Callback<T> callback,
                 ServiceErrorOr<T> result) {
  std::move(callback).Run(std::move(result));
}

// What a caller hears when the service went away before its answer came.
template <typename T>
void ServiceGone(UnexportableKeysService::Callback<T> callback) {
  std::move(callback).Run(KeyServiceError::kServiceDestroyed);
}

// Runs `step` on the service while its handle lives, else tells the caller
// that the service is gone.
template <typename T, typename R>
KeyTaskManager::Callback<R> Guarded(
    base::WeakHandle<UnexportableKeysService> service,
    base::SingleUseCallback<void(ServiceErrorOr<R>)> step,
    base::SingleUseClosure on_gone) {
  // The handle is tested when the result arrives, not when the task is posted. That order lets
  // `step` carry a raw service pointer: it is run only after the handle has proved the service is
  // still there.
  return base::BindSingleUse(
      [](base::WeakHandle<UnexportableKeysService> service,
         base::SingleUseCallback<void(ServiceErrorOr<R>)> step,
         base::SingleUseClosure on_gone, ServiceErrorOr<R> result) {
        if (!service) {
          std::move(on_gone).Run();
          return;
        }
        std::move(step).Run(std::move(result));
      },
      std::move(service), std::move(step), std::move(on_gone));
}

}  // namespace

UnexportableKeysService::UnexportableKeysService(KeyTaskManager* task_manager,
                                                 KeyServicePurpose purpose)
    : task_manager_(task_manager), purpose_(purpose) {}

// Handles are invalidated before anything is cleared, so a task result arriving later takes the
// "gone" path instead of reaching a destroyed object. Waiting rebuilds are answered from here,
// while signatures and other tasks in flight are answered when their results come in.
UnexportableKeysService::~UnexportableKeysService() {
  weak_factory_.InvalidateAll();
  enumerated_key_by_id_.clear();
  key_by_id_.clear();
  ClearWrappedKeyMap();
}

void UnexportableKeysService::ClearWrappedKeyMap() {
  // The entries move to a local map before any callback runs. A callback may ask for a rebuild and
  // so insert into the member map, which would disturb a loop running over it. The explicit
  // clear() is needed because a moved-from map is only guaranteed to be in some valid state, not
  // empty.
  std::map<WrappedKeyRecord, Entry> entries = std::move(key_id_by_wrapped_key_);
  key_id_by_wrapped_key_.clear();
  for (auto& [record, entry] : entries) {
    // Entries that already hold a key id have nobody waiting and are simply dropped.
    if (auto* waiting = std::get_if<0>(&entry)) {
      for (Callback<SigningKeyId>& callback : *waiting)
        ServiceGone<SigningKeyId>(std::move(callback));
    }
  }
}

// The callers' callbacks are shared between the step (run while the
// service lives) and the fallback (run when it is gone); exactly one of
// them runs.
template <typename T>
struct SharedCallback {
  explicit SharedCallback(UnexportableKeysService::Callback<T> callback)
      : callback(std::move(callback)) {}
  UnexportableKeysService::Callback<T> callback;
};

// Posts the generation and lets OnKeyGenerated register the key. The callback sits in a shared
// holder because two closures need it, the normal step and the fallback, and a single-use callback
// cannot be given to both.
void UnexportableKeysService::GenerateSigningKeyAsync(
    std::vector<SignatureAlgorithm> acceptable,
    BackgroundTaskPriority priority, Callback<SigningKeyId> callback) {
  auto shared = std::make_shared<SharedCallback<SigningKeyId>>(std::move(callback));
  task_manager_->GenerateSigningKey(
      purpose_, std::move(acceptable), priority,
      Guarded<SigningKeyId, SigningKeyRef>(
          weak_factory_.GetWeakHandle(),
          base::BindSingleUse(
              [](UnexportableKeysService* service,
                 std::shared_ptr<SharedCallback<SigningKeyId>> shared,
                 ServiceErrorOr<SigningKeyRef> result) {
                service->OnKeyGenerated(std::move(shared->callback),
                                        std::move(result));
              },
              this, shared),
          base::BindSingleUse(
              [](std::shared_ptr<SharedCallback<SigningKeyId>> shared) {
                ServiceGone<SigningKeyId>(std::move(shared->callback));
              },
              shared)));
}

// Registers a new key under its wrapped form first and its id second, then answers. On failure
// nothing is stored.
void UnexportableKeysService::OnKeyGenerated(
    Callback<SigningKeyId> callback, ServiceErrorOr<SigningKeyRef> result) {
  if (!HasValue(result)) {
    std::move(callback).Run(std::get<1>(result));
    return;
  }
  SigningKeyRef key = std::get<0>(std::move(result));
  WrappedKeyRecord record(key->key().GetWrappedKey(), std::string());
  auto [it, inserted] = key_id_by_wrapped_key_.emplace(record, key->id());
  // The same wrapped bytes are already on record, either for a known key or for a rebuild still
  // under way. The existing entry stays as it is and the new key is dropped, so one wrapped form
  // never leads to two ids.
  if (!inserted) {
    std::move(callback).Run(KeyServiceError::kKeyCollision);
    return;
  }
  // The insertion itself happens inside the CHECK, so it must remain a check that is evaluated in
  // every build; a debug-only one would lose the key. A repeated id stops the process.
  CHECK(key_by_id_.emplace(key->id(), key).second);
  std::move(callback).Run(key->id());
}

// An entry goes through two states: a list of waiting callbacks, then the key's id. Known bytes
// are answered inside this call, bytes being rebuilt add one more waiter, and new bytes start a
// task.
void UnexportableKeysService::FromWrappedSigningKeyAsync(
    std::span<const uint8_t> wrapped_key, BackgroundTaskPriority priority,
    Callback<SigningKeyId> callback) {
  WrappedKeyRecord record(
      std::vector<uint8_t>(wrapped_key.begin(), wrapped_key.end()), std::string());
  // try_emplace leaves an existing entry untouched, so `it` points either to a fresh empty list or
  // to whatever state earlier requests left behind.
  auto [it, inserted] = key_id_by_wrapped_key_.try_emplace(
      record, std::vector<Callback<SigningKeyId>>());
  if (auto* id = std::get_if<1>(&it->second)) {
    std::move(callback).Run(*id);
    return;
  }
  auto& waiting = std::get<0>(it->second);
  waiting.push_back(std::move(callback));
  // Only the first caller posts a task, so its priority decides for everyone who joins later.
  if (waiting.size() > 1) return;  // One rebuild serves every caller.
  base::WeakHandle<UnexportableKeysService> self = weak_factory_.GetWeakHandle();
  task_manager_->FromWrappedSigningKey(
      purpose_, record.first, priority,
      base::BindSingleUse(
          [](base::WeakHandle<UnexportableKeysService> service,
             WrappedKeyRecord record, ServiceErrorOr<SigningKeyRef> result) {
            // A dead handle needs no answer here: the waiters were in the map, and
            // ClearWrappedKeyMap has already answered them.
            if (service) service->OnKeyRebuilt(std::move(record), std::move(result));
          },
          self, record));
}

// Completes a rebuild for all its waiters. The list is moved out and the entry settled, erased on
// failure or set to the id on success, before the first callback runs. A callback that asks for
// the same bytes again thus starts a new rebuild or gets the id at once, rather than joining a
// list that is already being answered.
void UnexportableKeysService::OnKeyRebuilt(WrappedKeyRecord record,
                                           ServiceErrorOr<SigningKeyRef> result) {
  auto it = key_id_by_wrapped_key_.find(record);
  if (it == key_id_by_wrapped_key_.end() || it->second.index() == 1) return;
  std::vector<Callback<SigningKeyId>> waiting = std::move(std::get<0>(it->second));
  if (!HasValue(result)) {
    key_id_by_wrapped_key_.erase(it);
    for (Callback<SigningKeyId>& callback : waiting)
      std::move(callback).Run(std::get<1>(result));
    return;
  }
  SigningKeyRef key = std::get<0>(std::move(result));
  // Bytes the provider did not write itself may rebuild into a key whose
  // own wrapped form differs; such a key would break the one-record-per-key
  // rule, so it is refused rather than kept.
  if (key->key().GetWrappedKey() != record.first) {
    key_id_by_wrapped_key_.erase(it);
    for (Callback<SigningKeyId>& callback : waiting)
      std::move(callback).Run(KeyServiceError::kCryptoFailed);
    return;
  }
  CHECK(key_by_id_.emplace(key->id(), key).second);
  it->second = key->id();
  for (Callback<SigningKeyId>& callback : waiting)
    std::move(callback).Run(key->id());
}

void UnexportableKeysService::ListStoredSigningKeysAsync(
    BackgroundTaskPriority priority,
    Callback<std::vector<SigningKeyId>> callback) {
  using Ids = std::vector<SigningKeyId>;
  auto shared = std::make_shared<SharedCallback<Ids>>(std::move(callback));
  task_manager_->GetAllSigningKeys(
      purpose_, priority,
      Guarded<Ids, std::vector<SigningKeyRef>>(
          weak_factory_.GetWeakHandle(),
          base::BindSingleUse(
              [](UnexportableKeysService* service,
                 std::shared_ptr<SharedCallback<Ids>> shared,
                 ServiceErrorOr<std::vector<SigningKeyRef>> result) {
                service->OnKeysListed(std::move(shared->callback),
                                      std::move(result));
              },
              this, shared),
          base::BindSingleUse(
              [](std::shared_ptr<SharedCallback<Ids>> shared) {
                ServiceGone<Ids>(std::move(shared->callback));
              },
              shared)));
}

// Replaces the previous enumeration as a whole, so ids that only the older one knew stop
// resolving. A failed listing returns before the clear and leaves the older one in place.
void UnexportableKeysService::OnKeysListed(
    Callback<std::vector<SigningKeyId>> callback,
    ServiceErrorOr<std::vector<SigningKeyRef>> result) {
  if (!HasValue(result)) {
    std::move(callback).Run(std::get<1>(result));
    return;
  }
  enumerated_key_by_id_.clear();
  std::vector<SigningKeyId> ids;
  for (SigningKeyRef& key : std::get<0>(result)) {
    ids.push_back(key->id());
    enumerated_key_by_id_.emplace(key->id(), std::move(key));
  }
  std::move(callback).Run(std::move(ids));
}

// For results the service need not record. The guard still matters: a signature finished after a
// teardown or a deletion of all keys is reported as kServiceDestroyed, not delivered.
template <typename T>
static KeyTaskManager::Callback<T> PassThroughWhileAlive(
    base::WeakHandle<UnexportableKeysService> service,
    UnexportableKeysService::Callback<T> callback) {
  auto shared = std::make_shared<SharedCallback<T>>(std::move(callback));
  return Guarded<T, T>(
      std::move(service),
      base::BindSingleUse(
          [](std::shared_ptr<SharedCallback<T>> shared, ServiceErrorOr<T> result) {
            PassThrough<T>(std::move(shared->callback), std::move(result));
          },
          shared),
      base::BindSingleUse(
          [](std::shared_ptr<SharedCallback<T>> shared) {
            ServiceGone<T>(std::move(shared->callback));
          },
          shared));
}

void UnexportableKeysService::SignAsync(const SigningKeyId& id,
                                        std::span<const uint8_t> data,
                                        BackgroundTaskPriority priority,
                                        Callback<std::vector<uint8_t>> callback) {
  // Keys known only from an enumeration cannot sign.
  auto it = key_by_id_.find(id);
  // Answered inside the call, without a task.
  if (it == key_by_id_.end()) {
    std::move(callback).Run(KeyServiceError::kKeyNotFound);
    return;
  }
  // The data is copied because the caller's span need not outlive this call.
  task_manager_->Sign(
      purpose_, it->second, std::vector<uint8_t>(data.begin(), data.end()),
      priority,
      PassThroughWhileAlive<std::vector<uint8_t>>(weak_factory_.GetWeakHandle(),
                                                  std::move(callback)));
}

// Collects the keys behind the ids and removes them from the maps before the task is posted, so
// they stay forgotten even if the deletion then fails. Unknown ids are skipped, and so is a
// repeated id, since its first occurrence already removed the key. Only when no id leads to a key
// is the answer kKeyNotFound.
void UnexportableKeysService::DeleteSigningKeysAsync(
    const std::vector<SigningKeyId>& ids, BackgroundTaskPriority priority,
    Callback<uint64_t> callback) {
  std::vector<SigningKeyRef> keys;
  for (const SigningKeyId& id : ids) {
    if (auto it = enumerated_key_by_id_.find(id);
        it != enumerated_key_by_id_.end()) {
      CHECK(!key_by_id_.contains(id));
      keys.push_back(std::move(it->second));
      enumerated_key_by_id_.erase(it);
    } else if (auto held = key_by_id_.find(id); held != key_by_id_.end()) {
      // The record can be recomputed from the key because OnKeyRebuilt refuses keys whose own
      // wrapped form differs from the requested bytes. Without that rule this lookup could miss
      // and the CHECK below would stop the process.
      WrappedKeyRecord record(held->second->key().GetWrappedKey(), std::string());
      auto entry = key_id_by_wrapped_key_.find(record);
      CHECK(entry != key_id_by_wrapped_key_.end() && entry->second.index() == 1 &&
            std::get<1>(entry->second) == id);
      key_id_by_wrapped_key_.erase(entry);
      keys.push_back(std::move(held->second));
      key_by_id_.erase(held);
    }
  }
  if (keys.empty()) {
    std::move(callback).Run(KeyServiceError::kKeyNotFound);
    return;
  }
  task_manager_->DeleteSigningKeys(
      purpose_, std::move(keys), priority,
      PassThroughWhileAlive<uint64_t>(weak_factory_.GetWeakHandle(),
                                      std::move(callback)));
}

void UnexportableKeysService::DeleteAllSigningKeysAsync(
    Callback<uint64_t> callback) {
  // Handed-out handles go first, as in the destructor: a caller answered
  // "service destroyed" below may ask again at once, and its new request
  // must be bound to a handle that stays valid.
  weak_factory_.InvalidateAll();
  key_by_id_.clear();
  enumerated_key_by_id_.clear();
  ClearWrappedKeyMap();
  // This request takes its handle after the invalidation above, so its own answer still gets
  // through, while tasks posted earlier end in kServiceDestroyed although the service lives on.
  task_manager_->DeleteAllSigningKeys(
      purpose_, BackgroundTaskPriority::kUserBlocking,
      PassThroughWhileAlive<uint64_t>(weak_factory_.GetWeakHandle(),
                                      std::move(callback)));
}

// Looks among held keys first, then among enumerated ones. The getters below therefore also work
// for enumerated keys, which SignAsync does not accept.
ServiceErrorOr<SigningKeyRef> UnexportableKeysService::FindKey(
    const SigningKeyId& id) const {
  if (auto it = key_by_id_.find(id); it != key_by_id_.end()) return it->second;
  if (auto it = enumerated_key_by_id_.find(id); it != enumerated_key_by_id_.end())
    return it->second;
  return KeyServiceError::kKeyNotFound;
}

ServiceErrorOr<std::vector<uint8_t>> UnexportableKeysService::GetSubjectPublicKeyInfo(
    const SigningKeyId& id) const {
  ServiceErrorOr<SigningKeyRef> key = FindKey(id);
  if (!HasValue(key)) return std::get<1>(key);
  return std::get<0>(key)->key().GetSubjectPublicKeyInfo();
}

ServiceErrorOr<std::vector<uint8_t>> UnexportableKeysService::GetWrappedKey(
    const SigningKeyId& id) const {
  ServiceErrorOr<SigningKeyRef> key = FindKey(id);
  if (!HasValue(key)) return std::get<1>(key);
  return std::get<0>(key)->key().GetWrappedKey();
}

ServiceErrorOr<SignatureAlgorithm> UnexportableKeysService::GetAlgorithm(
    const SigningKeyId& id) const {
  ServiceErrorOr<SigningKeyRef> key = FindKey(id);
  if (!HasValue(key)) return std::get<1>(key);
  return std::get<0>(key)->key().Algorithm();
}

ServiceErrorOr<base::WallTime> UnexportableKeysService::GetKeyCreationTime(
    const SigningKeyId& id) const {
  // The lookup comes first so that an unknown id is reported as kKeyNotFound and not as an
  // unsupported operation.
  ServiceErrorOr<SigningKeyRef> key = FindKey(id);
  if (!HasValue(key)) return std::get<1>(key);
  // Keys of this platform's providers carry no stored-key attributes.
  return KeyServiceError::kOperationNotSupported;
}

}  // namespace unexportable_keys
