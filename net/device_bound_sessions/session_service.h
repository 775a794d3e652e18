// What a registration or refresh fetch asks of the session service: the
// sessions it holds, the signatures it cached for refreshes, and the
// per-site signing allowance.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_H_

#include <optional>
#include <string>

#include "net/device_bound_sessions/device_bound_session.h"
#include "net/url_request/device_bound_session_records.h"

namespace net::device_bound_sessions {

// A token signed for a refresh, reusable while the challenge and key stay.
struct CachedSignature {
  std::string token;
  std::string challenge;
  SigningKeyId key_id;
};

class SessionService {
 public:
  virtual ~SessionService() = default;

  virtual const DeviceBoundSession* GetSession(
      const DeviceSessionKey& key) const = 0;
  virtual std::optional<CachedSignature> GetCachedSignature(
      const DeviceSessionKey& key) const = 0;
  virtual void SetCachedSignature(const DeviceSessionKey& key,
                                  CachedSignature signature) = 0;
  // Whether the site has used up its signing allowance, and counting one
  // signing for it.
  virtual bool SigningQuotaExceeded(const RegistrableSite& site) const = 0;
  virtual void RecordSigningForQuota(const RegistrableSite& site) = 0;
};

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_SERVICE_H_
