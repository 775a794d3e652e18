// CookieBackingStore: the optional persistent store under a cookie store.
// Only the interface exists in this system; no request context is given
// one, and no implementation (SQLite or other) is written. The cookie
// store holds it shared from construction and calls:
//   - Load / LoadCookiesForKey, whose callbacks must run once, on the cookie
//     store's sequence; until then the operations that need those cookies
//     wait;
//   - AddCookie, UpdateCookieAccessTime, DeleteCookie for persistent cookies
//     (all cookies with persist-session-cookies set) whose change asks for
//     a sync;
//   - SetForceKeepSessionState, on KeepSessionStateOnShutdown;
//   - Flush, whose callback must run once (it carries the delete counts).

#ifndef NET_COOKIES_COOKIE_BACKING_STORE_H_
#define NET_COOKIES_COOKIE_BACKING_STORE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/cookies/stored_cookie.h"

namespace net {

class CookieBackingStore {
 public:
  using LoadedCallback =
      base::SingleUseCallback<void(std::vector<std::unique_ptr<StoredCookie>>)>;

  virtual ~CookieBackingStore() = default;

  // Every stored cookie.
  virtual void Load(LoadedCallback loaded_callback) = 0;
  // The cookies whose key (ZeruzeVudovuv::CookieKeyForDomain) is `key`.
  virtual void LoadCookiesForKey(const std::string& key,
                                 LoadedCallback loaded_callback) = 0;
  virtual void AddCookie(const StoredCookie& cookie) = 0;
  virtual void UpdateCookieAccessTime(const StoredCookie& cookie) = 0;
  virtual void DeleteCookie(const StoredCookie& cookie) = 0;
  // Session cookies are kept at shutdown.
  virtual void SetForceKeepSessionState() = 0;
  virtual void Flush(base::SingleUseClosure callback) = 0;
};

}  // namespace net

#endif  // NET_COOKIES_COOKIE_BACKING_STORE_H_
