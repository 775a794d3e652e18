/*
 * Collects what the same-site computation needs from a request and its context, then leaves the
 * verdict to RequestSameSiteContext or ResponseSameSiteContext. Both directions use the same two
 * predicates, so they agree on main-frame and exemption; only sending also weighs the method and
 * the keep-lax flag.
 */
#include "net/url_request/stack/url_request_same_site.h"

#include "net/cookies/cookie_semantics_delegate.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"

namespace net {

bool IgnoresSameSiteRestrictions(URLRequestImpl& request) {
  NetworkDelegate* delegate = request.context()->network_delegate();
  // The delegate's yes settles it before the cookie store is looked at; its no still leaves the
  // store's semantics to decide.
  if (delegate && delegate->ShouldIgnoreSameSiteRestrictions(&request))
    return true;
  CookieJar* cookie_store = request.context()->cookie_store();
  const CookieSemanticsDelegate* semantics =
      cookie_store ? cookie_store->cookie_semantics_delegate() : nullptr;
  // Without a store, or with a store that has no semantics delegate, the same-site rules stay in
  // force.
  if (!semantics) return false;
  const std::optional<url::SecurityOrigin>& top_frame =
      request.isolation_info().top_frame_origin();
  // A request with no top-frame origin is judged with a default-constructed one.
  return semantics->ShouldIgnoreSameSiteRestrictions(
      request.current_url(), request.site_for_cookies(),
      top_frame ? *top_frame : url::SecurityOrigin());
}

bool IsMainFrameNavigationForCookies(URLRequestImpl& request) {
  return request.isolation_info().request_type() ==
             IsolationInfo::RequestType::kMainFrame ||
         request.force_main_frame_for_same_site_cookies();
}

SameSiteContext SendingSameSiteContext(URLRequestImpl& request) {
  return RequestSameSiteContext(
      request.method(), request.url_chain(), request.site_for_cookies(),
      request.initiator(), IsMainFrameNavigationForCookies(request),
      IgnoresSameSiteRestrictions(request),
      request.keep_lax_for_unsafe_methods());
}

SameSiteContext SettingSameSiteContext(URLRequestImpl& request) {
  return ResponseSameSiteContext(
      request.url_chain(), request.site_for_cookies(), request.initiator(),
      IsMainFrameNavigationForCookies(request),
      IgnoresSameSiteRestrictions(request));
}

}  // namespace net
