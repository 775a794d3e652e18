// How same-site a request, response or script access is, computed from the
// URL chain, the site for cookies, the initiator and the method, both with
// and without schemes. The HTTP job computes these before it reads or
// stores cookies.

#ifndef NET_COOKIES_SAME_SITE_CONTEXT_H_
#define NET_COOKIES_SAME_SITE_CONTEXT_H_

#include <optional>
#include <string_view>
#include <vector>

#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/site_for_cookies.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// `url_chain` ends with the request URL and must not be empty.
SameSiteContext RequestSameSiteContext(
    std::string_view method, const std::vector<url::CanonicalURL>& url_chain,
    const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool main_frame_navigation, bool force_ignore_site_for_cookies,
    bool keep_lax_for_unsafe_methods = false);

// Never strict unless forced: a response cannot prove a strict context.
SameSiteContext ResponseSameSiteContext(
    const std::vector<url::CanonicalURL>& url_chain,
    const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool main_frame_navigation, bool force_ignore_site_for_cookies);

SameSiteContext ScriptReadSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator,
    bool force_ignore_site_for_cookies);

SameSiteContext ScriptWriteSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force_ignore_site_for_cookies);

SameSiteContext SubresourceSameSiteContext(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force_ignore_site_for_cookies);

// The names the network service's restricted cookie manager uses.
inline SameSiteContext SameSiteContextForScriptRead(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    const std::optional<url::SecurityOrigin>& initiator, bool force) {
  return ScriptReadSameSiteContext(url, site_for_cookies, initiator, force);
}
inline SameSiteContext SameSiteContextForScriptWrite(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force) {
  return ScriptWriteSameSiteContext(url, site_for_cookies, force);
}
inline SameSiteContext SameSiteContextForSubresource(
    const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
    bool force) {
  return SubresourceSameSiteContext(url, site_for_cookies, force);
}

}  // namespace net

#endif  // NET_COOKIES_SAME_SITE_CONTEXT_H_
