// Parameters of the cookie store's event-log entries. Every builder of a
// cookie event gives an empty dictionary unless the capture mode includes
// sensitive data: cookie names, values, domains and paths reach only logs
// that asked for them.

#ifndef NET_COOKIES_COOKIE_STORE_NET_LOG_PARAMS_H_
#define NET_COOKIES_COOKIE_STORE_NET_LOG_PARAMS_H_

#include <cstdint>

#include "base/values.h"
#include "net/cookies/stored_cookie.h"
#include "net/log/net_log_capture_mode.h"

namespace net {

// What happened to a cookie, as change watches and the event log see it.
// The store's own, finer removal causes (CookieDeletionCause, in
// zeruze_vudovuv.h) map onto these.
enum class CookieChangeKind : int32_t {
  kInserted = 0,
  kExplicit = 1,
  kUnknown = 2,
  kOverwrite = 3,
  kExpired = 4,
  kEvicted = 5,
  kExpiredOverwrite = 6,
  kInsertedNoChangeOverwrite = 7,
  kInsertedNoValueChangeOverwrite = 8,
};

// The text name of a change kind: "inserted", "explicit", ...; a value
// outside the enumeration stops the process. (Named after the event-log
// parameter "deletion_cause" that carries it.)
const char* CookieDeletionCauseName(CookieChangeKind cause);

// COOKIE_STORE_ALIVE: carries no cookie data.
base::DictValue CookieStoreAliveNetLogParams(bool persistent_store);

// COOKIE_STORE_COOKIE_ADDED.
base::DictValue CookieAddedNetLogParams(const StoredCookie& cookie,
                                        bool sync_requested,
                                        NetLogCaptureMode mode);
// COOKIE_STORE_COOKIE_DELETED.
base::DictValue CookieDeletedNetLogParams(const StoredCookie& cookie,
                                          CookieChangeKind cause,
                                          bool sync_requested,
                                          NetLogCaptureMode mode);
// COOKIE_STORE_COOKIE_REJECTED_SECURE: a non-secure cookie that would have
// replaced a secure one.
base::DictValue CookieRejectedSecureNetLogParams(const StoredCookie& stored,
                                                 const StoredCookie& incoming,
                                                 NetLogCaptureMode mode);
// COOKIE_STORE_COOKIE_REJECTED_HTTPONLY.
base::DictValue CookieRejectedHttpOnlyNetLogParams(
    const StoredCookie& stored, const StoredCookie& incoming,
    NetLogCaptureMode mode);
// COOKIE_STORE_COOKIE_PRESERVED_SKIPPED_SECURE.
base::DictValue CookiePreservedSkippedSecureNetLogParams(
    const StoredCookie& secure, const StoredCookie& preserved,
    const StoredCookie& discarded, NetLogCaptureMode mode);

}  // namespace net

#endif  // NET_COOKIES_COOKIE_STORE_NET_LOG_PARAMS_H_
