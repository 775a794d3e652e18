// The front door to signing keys: clients hold key ids, never keys. The
// service turns requests into key tasks, remembers every key it produced
// under its id, and merges requests to rebuild the same wrapped key into
// one background task.

#ifndef NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEYS_SERVICE_H_
#define NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEYS_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/device_bound_sessions/key_task_manager.h"
#include "net/device_bound_sessions/unexportable_key_types.h"

namespace unexportable_keys {

class UnexportableKeysService {
 public:
  template <typename T>
  using Callback = base::SingleUseCallback<void(ServiceErrorOr<T>)>;

  // `task_manager` must outlive the service.
  UnexportableKeysService(KeyTaskManager* task_manager,
                          KeyServicePurpose purpose);
  UnexportableKeysService(const UnexportableKeysService&) = delete;
  UnexportableKeysService& operator=(const UnexportableKeysService&) = delete;
  virtual ~UnexportableKeysService();

  virtual void GenerateSigningKeyAsync(
      std::vector<SignatureAlgorithm> acceptable,
      BackgroundTaskPriority priority, Callback<SigningKeyId> callback);
  // Every request for the same bytes gets the same id; concurrent requests
  // share one rebuild.
  virtual void FromWrappedSigningKeyAsync(std::span<const uint8_t> wrapped_key,
                                          BackgroundTaskPriority priority,
                                          Callback<SigningKeyId> callback);
  virtual void ListStoredSigningKeysAsync(
      BackgroundTaskPriority priority,
      Callback<std::vector<SigningKeyId>> callback);
  virtual void SignAsync(const SigningKeyId& id, std::span<const uint8_t> data,
                         BackgroundTaskPriority priority,
                         Callback<std::vector<uint8_t>> callback);
  virtual void DeleteSigningKeysAsync(const std::vector<SigningKeyId>& ids,
                                      BackgroundTaskPriority priority,
                                      Callback<uint64_t> callback);
  virtual void DeleteAllSigningKeysAsync(Callback<uint64_t> callback);

  virtual ServiceErrorOr<std::vector<uint8_t>> GetSubjectPublicKeyInfo(
      const SigningKeyId& id) const;
  virtual ServiceErrorOr<std::vector<uint8_t>> GetWrappedKey(
      const SigningKeyId& id) const;
  virtual ServiceErrorOr<SignatureAlgorithm> GetAlgorithm(
      const SigningKeyId& id) const;
  virtual ServiceErrorOr<base::WallTime> GetKeyCreationTime(
      const SigningKeyId& id) const;

  // How many wrapped forms are known (rebuilt, generated or being rebuilt),
  // how many keys were generated or rebuilt here, and how many the last
  // enumeration found.
  size_t key_id_by_wrapped_key() const { return key_id_by_wrapped_key_.size(); }
  size_t key_by_id() const { return key_by_id_.size(); }
  size_t enumerated_key_by_id() const { return enumerated_key_by_id_.size(); }

 private:
  // The wrapped bytes and a text that is empty for this platform's keys.
  using WrappedKeyRecord = std::pair<std::vector<uint8_t>, std::string>;
  // Callbacks waiting for a rebuild, or the rebuilt key's id.
  using Entry = std::variant<std::vector<Callback<SigningKeyId>>, SigningKeyId>;

  ServiceErrorOr<SigningKeyRef> FindKey(const SigningKeyId& id) const;
  void OnKeyGenerated(Callback<SigningKeyId> callback,
                      ServiceErrorOr<SigningKeyRef> result);
  void OnKeyRebuilt(WrappedKeyRecord record,
                    ServiceErrorOr<SigningKeyRef> result);
  void OnKeysListed(Callback<std::vector<SigningKeyId>> callback,
                    ServiceErrorOr<std::vector<SigningKeyRef>> result);
  // Answers every waiting rebuild with kServiceDestroyed, in order.
  void ClearWrappedKeyMap();

  KeyTaskManager* const task_manager_;
  const KeyServicePurpose purpose_;
  std::map<WrappedKeyRecord, Entry> key_id_by_wrapped_key_;
  std::map<SigningKeyId, SigningKeyRef, KeyIdLess> key_by_id_;
  std::map<SigningKeyId, SigningKeyRef, KeyIdLess> enumerated_key_by_id_;
  base::WeakHandleFactory<UnexportableKeysService> weak_factory_{this};
};

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_UNEXPORTABLE_KEYS_SERVICE_H_
