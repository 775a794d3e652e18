// StoredCookie: a cookie as the cookie store holds it. Only the fields that
// the store's event-log parameters read are here so far.

#ifndef NET_COOKIES_STORED_COOKIE_H_
#define NET_COOKIES_STORED_COOKIE_H_

#include <cstdint>
#include <string>

#include "base/time/time.h"

namespace net {

enum class CookiePriority : int32_t {
  kLow = 0,
  kMedium = 1,
  kHigh = 2,
};

enum class CookieSameSite : int32_t {
  kUnspecified = -1,
  kNoRestriction = 0,
  kLax = 1,
  kStrict = 2,
};

struct StoredCookie {
  // A cookie without an expiry time ends with the browsing session.
  bool IsPersistent() const { return !expiry.IsNull(); }

  std::string name;
  std::string value;  // Empty when the cookie holds none.
  std::string domain;
  std::string path;
  bool secure = false;
  bool httponly = false;
  CookieSameSite same_site = CookieSameSite::kUnspecified;
  CookiePriority priority = CookiePriority::kMedium;
  base::WallTime expiry;  // Null for a session cookie.
};

// "low", "medium", "high"; "none", "lax", "strict", "unspecified". A value
// outside the enumeration stops the process.
const char* CookiePriorityName(CookiePriority priority);
const char* CookieSameSiteName(CookieSameSite same_site);

}  // namespace net

#endif  // NET_COOKIES_STORED_COOKIE_H_
