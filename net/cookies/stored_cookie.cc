#include "net/cookies/stored_cookie.h"

#include "base/check.h"

namespace net {

const char* CookiePriorityName(CookiePriority priority) {
  switch (priority) {
    case CookiePriority::kLow:
      return "low";
    case CookiePriority::kMedium:
      return "medium";
    case CookiePriority::kHigh:
      return "high";
  }
  CHECK(false) << "cookie priority " << static_cast<int32_t>(priority);
  return "";
}

const char* CookieSameSiteName(CookieSameSite same_site) {
  switch (same_site) {
    case CookieSameSite::kNoRestriction:
      return "none";
    case CookieSameSite::kLax:
      return "lax";
    case CookieSameSite::kStrict:
      return "strict";
    case CookieSameSite::kUnspecified:
      return "unspecified";
  }
  CHECK(false) << "cookie same-site value " << static_cast<int32_t>(same_site);
  return "";
}

}  // namespace net
