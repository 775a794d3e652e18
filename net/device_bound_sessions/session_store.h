// Keeps device-bound sessions over restarts: one SiteSessions record per
// site in an SQLite key-value table, loaded once, written back in batches,
// with each session's signing key rebuilt from the wrapped form its record
// keeps.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "net/device_bound_sessions/device_bound_session.h"
#include "net/device_bound_sessions/unexportable_keys_service.h"
#include "net/url_request/device_bound_session_records.h"

namespace net::device_bound_sessions {

using SessionsMap =
    std::map<DeviceSessionKey, std::unique_ptr<DeviceBoundSession>>;

class SessionStore {
 public:
  using LoadCallback = base::SingleUseCallback<void(SessionsMap)>;
  using KeyCallback = base::SingleUseCallback<void(
      unexportable_keys::ServiceErrorOr<SigningKeyId>)>;

  // None for an empty path, or when no key service is given and none is
  // available in the process.
  static std::unique_ptr<SessionStore> Create(
      const base::FilePath& path,
      unexportable_keys::UnexportableKeysService* key_service);

  virtual ~SessionStore() = default;
  // At most once per store.
  virtual void LoadSessions(LoadCallback callback) = 0;
  virtual void SaveSession(const RegistrableSite& site,
                           const DeviceBoundSession& session) = 0;
  virtual void DeleteSession(const DeviceSessionKey& key) = 0;
  virtual SessionsMap GetAllSessions() const = 0;
  virtual void RestoreSessionBindingKey(const DeviceSessionKey& key,
                                        KeyCallback callback) = 0;
};

// The process's key service for device-bound sessions: made on first use
// over one task manager when a key provider exists, never destroyed.
unexportable_keys::UnexportableKeysService* SharedDeviceBoundKeyService();

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_STORE_H_
