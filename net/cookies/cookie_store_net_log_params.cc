/*
 * Builds the dictionaries that cookie events attach to net-log entries. The five builders that
 * take a StoredCookie first test the capture mode and return early, so cookie fields are read only
 * after that test passes. The added and deleted events start from a shared set of identity keys
 * and append their own, while the rejected and preserved events write their keys directly because
 * they compare two or three cookies. No state is kept between calls.
 */
#include "net/cookies/cookie_store_net_log_params.h"

#include "base/check.h"

namespace net {

namespace {

// The keys that the added and deleted events share.
base::DictValue CookieIdentity(const StoredCookie& cookie) {
  base::DictValue dict;
  // Each setter returns the dictionary it was called on, which is what lets the calls chain. A key
  // added here shows up in both the added and the deleted event.
  dict.SetString("name", cookie.name)
      .SetString("value", cookie.Value())
      .SetString("domain", cookie.domain)
      .SetString("path", cookie.path)
      .SetBool("is_persistent", cookie.IsPersistent());
  return dict;
}

}  // namespace

const char* CookieDeletionCauseName(CookieChangeKind cause) {
  // There is no default label, so a compiler that checks enum switches can point out an enumerator
  // added without a name here.
  switch (cause) {
    case CookieChangeKind::kInserted:
      return "inserted";
    case CookieChangeKind::kExplicit:
      return "explicit";
    case CookieChangeKind::kUnknown:
      return "unknown";
    case CookieChangeKind::kOverwrite:
      return "overwrite";
    case CookieChangeKind::kExpired:
      return "expired";
    case CookieChangeKind::kEvicted:
      return "evicted";
    case CookieChangeKind::kExpiredOverwrite:
      return "expired_overwrite";
    case CookieChangeKind::kInsertedNoChangeOverwrite:
      return "inserted_no_change_overwrite";
    case CookieChangeKind::kInsertedNoValueChangeOverwrite:
      return "inserted_no_value_change_overwrite";
  }
  // Reached only by a number cast to the enum, such as 9, since 0 to 8 all return above. The
  // number goes into the failure message, and the return below gives this path a value as well.
  CHECK(false) << "cookie deletion cause " << static_cast<int32_t>(cause);
  return "";
}

base::DictValue CookieStoreAliveNetLogParams(bool persistent_store) {
  base::DictValue dict;
  dict.SetBool("persistent_store", persistent_store);
  return dict;
}

base::DictValue CookieAddedNetLogParams(const StoredCookie& cookie,
                                        bool sync_requested,
                                        NetLogCaptureMode mode) {
  if (!IncludesSensitive(mode)) return {};
  base::DictValue dict = CookieIdentity(cookie);
  dict.SetBool("httponly", cookie.httponly)
      .SetBool("secure", cookie.secure)
      .SetString("priority", CookiePriorityName(cookie.priority))
      .SetString("same_site", CookieSameSiteName(cookie.same_site))
      .SetBool("sync_requested", sync_requested);
  return dict;
}

base::DictValue CookieDeletedNetLogParams(const StoredCookie& cookie,
                                          CookieChangeKind cause,
                                          bool sync_requested,
                                          NetLogCaptureMode mode) {
  if (!IncludesSensitive(mode)) return {};
  base::DictValue dict = CookieIdentity(cookie);
  // The cause is written as text, so a log reader sees "evicted" rather than 5.
  dict.SetString("deletion_cause", CookieDeletionCauseName(cause))
      .SetBool("sync_requested", sync_requested);
  return dict;
}

base::DictValue CookieRejectedSecureNetLogParams(const StoredCookie& stored,
                                                 const StoredCookie& incoming,
                                                 NetLogCaptureMode mode) {
  if (!IncludesSensitive(mode)) return {};
  base::DictValue dict;
  // Name and domain come from the stored cookie alone; path and value are written for both
  // cookies, because those are the parts reported as old and new.
  dict.SetString("name", stored.name)
      .SetString("domain", stored.domain)
      .SetString("oldpath", stored.path)
      .SetString("newpath", incoming.path)
      .SetString("oldvalue", stored.Value())
      .SetString("newvalue", incoming.Value());
  return dict;
}

base::DictValue CookieRejectedHttpOnlyNetLogParams(
    const StoredCookie& stored, const StoredCookie& incoming,
    NetLogCaptureMode mode) {
  if (!IncludesSensitive(mode)) return {};
  base::DictValue dict;
  // One path is written, the stored cookie's; the incoming cookie adds only its value.
  dict.SetString("name", stored.name)
      .SetString("domain", stored.domain)
      .SetString("path", stored.path)
      .SetString("oldvalue", stored.Value())
      .SetString("newvalue", incoming.Value());
  return dict;
}

base::DictValue CookiePreservedSkippedSecureNetLogParams(
    const StoredCookie& secure, const StoredCookie& preserved,
    const StoredCookie& discarded, NetLogCaptureMode mode) {
  if (!IncludesSensitive(mode)) return {};
  base::DictValue dict;
  // The identity is the preserved cookie's. The discarded cookie adds only its value, and the
  // secure cookie only its domain and path, so the secure cookie's value stays out of the entry.
  dict.SetString("name", preserved.name)
      .SetString("domain", preserved.domain)
      .SetString("path", preserved.path)
      .SetString("securecookiedomain", secure.domain)
      .SetString("securecookiepath", secure.path)
      .SetString("preservedvalue", preserved.Value())
      .SetString("discardedvalue", discarded.Value());
  return dict;
}

}  // namespace net
