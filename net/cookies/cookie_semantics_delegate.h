// CookieSemanticsDelegate: the questions a cookie store asks of whoever
// embeds it (in this system the network service's cookie settings)
// before it judges a cookie: is this URL to be treated as
// trustworthy, does this cookie keep the legacy same-site semantics, does
// this domain keep the legacy (unbound) scope semantics, are same-site
// restrictions ignored for a request, and which first-party sets do a
// request's site and its top-frame site belong to.
//
// Every question has a default answer, the one a store without a delegate
// uses: not trustworthy, unknown, unknown, not ignored, and empty
// first-party-set metadata given at once.
//
// Single sequence: the store's.

#ifndef NET_COOKIES_COOKIE_SEMANTICS_DELEGATE_H_
#define NET_COOKIES_COOKIE_SEMANTICS_DELEGATE_H_

#include <optional>
#include <string_view>
#include <utility>

#include "base/functional/callback.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/first_party_set_lookup.h"
#include "net/cookies/first_party_set_records.h"
#include "net/cookies/site_for_cookies.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class CookieFields;

class CookieSemanticsDelegate {
 public:
  // The shapes FirstPartySetMetadataFor (first_party_set_lookup.h) expects.
  using FirstPartySetAnswer = net::FirstPartySetAnswer;
  using FirstPartySetCallback = net::FirstPartySetCallback;

  CookieSemanticsDelegate();
  CookieSemanticsDelegate(const CookieSemanticsDelegate&) = delete;
  CookieSemanticsDelegate& operator=(const CookieSemanticsDelegate&) = delete;
  virtual ~CookieSemanticsDelegate();

  // Whether cookies for `url` are judged as if it were a secure origin.
  // Default: false.
  virtual bool ShouldTreatUrlAsTrustworthy(const url::CanonicalURL& url) const;

  // The same-site semantics of `cookie`. Default: unknown.
  virtual SameSiteLegacyMode GetSameSiteLegacyMode(
      const CookieFields& cookie) const;

  // The scope (binding) semantics of a cookie domain (a host or ".domain").
  // Default: unknown.
  virtual BindingLegacyMode GetBindingLegacyMode(
      std::string_view cookie_domain) const;

  // Whether same-site restrictions are ignored for a request to `url` with
  // `site_for_cookies`, under `top_frame_origin` (opaque when there is
  // none). Default: false.
  virtual bool ShouldIgnoreSameSiteRestrictions(
      const url::CanonicalURL& url, const SiteForCookies& site_for_cookies,
      const url::SecurityOrigin& top_frame_origin) const;

  // The first-party-set metadata of a request's site and its top-frame
  // site, with its cache-filter match information: at once, or none now and
  // `callback` later (on the store's sequence) with the same values. An
  // answer given at once leaves `callback` unrun. Default: empty metadata
  // and a default match, at once.
  virtual std::optional<FirstPartySetAnswer>
  ComputeFirstPartySetMetadataMaybeAsync(
      const SchemefulSite& site,
      const std::optional<SchemefulSite>& top_frame_site,
      FirstPartySetCallback callback) const;
};

// The name the network service gives the store's delegate interface.
using CookieAccessPolicyDelegate = CookieSemanticsDelegate;

}  // namespace net

#endif  // NET_COOKIES_COOKIE_SEMANTICS_DELEGATE_H_
