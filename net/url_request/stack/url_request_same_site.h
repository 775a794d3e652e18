// The same-site context of a request's cookies, as the request layer
// computes it: for the cookies it sends and for those its response sets.
// The HTTP job and the device-bound-session view of a request both use it,
// so a session judges a request by the cookies that really went with it.

#ifndef NET_URL_REQUEST_STACK_URL_REQUEST_SAME_SITE_H_
#define NET_URL_REQUEST_STACK_URL_REQUEST_SAME_SITE_H_

#include "net/cookies/same_site_context.h"

namespace net {

class URLRequestImpl;

// Whether the network delegate, or the cookie store's semantics, lift the
// same-site rules for `request`.
bool IgnoresSameSiteRestrictions(URLRequestImpl& request);
// A main-frame navigation, or a request marked to count as one.
bool IsMainFrameNavigationForCookies(URLRequestImpl& request);

SameSiteContext SendingSameSiteContext(URLRequestImpl& request);
SameSiteContext SettingSameSiteContext(URLRequestImpl& request);

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_URL_REQUEST_SAME_SITE_H_
