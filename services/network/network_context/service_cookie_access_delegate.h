// ServiceCookieAccessDelegate: the network service's answers to the policy
// questions of a cookie store: whether a URL counts as trustworthy, which
// semantics apply to a cookie or a domain scope, whether a request's
// same-site restrictions are relaxed, and the first-party-set metadata of a
// request. The cookie settings and the first-party-sets access delegate
// behind the answers belong to the network context.
// The cookie manager makes one when it is built and gives it to its store,
// which owns it from then on.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "net/base/schemeful_site.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/cookies/first_party_sets_access_delegate.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "net/cookies/site_for_cookies.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// Where the semantics answers come from.
enum class CookieAccessDelegateMode : int32_t {
  // Ask the cookie settings.
  UseContentSettings = 0,
  // Every cookie keeps the legacy semantics.
  AlwaysLegacy = 1,
  // No cookie keeps them.
  AlwaysNonLegacy = 2,
};

class ServiceCookieAccessDelegate : public net::CookieAccessPolicyDelegate {
 public:
  // `cookie_settings` and `first_party_sets_delegate` may be null; both
  // must outlive the delegate.
  ServiceCookieAccessDelegate(
      CookieAccessDelegateMode mode, const CookieSettings* cookie_settings,
      FirstPartySetsAccessDelegate* first_party_sets_delegate);
  ~ServiceCookieAccessDelegate() override;

  // Whether `url` is potentially trustworthy.
  bool IsTrustworthyUrl(const url::CanonicalURL& url) const;
  // The semantics of `cookie` by the mode, or by the settings for its
  // domain; unknown without settings.
  net::SameSiteLegacyMode SemanticsForCookie(
      const net::CookieFields& cookie) const;
  // The settings' semantics for the scope `domain`; unknown without them.
  net::BindingLegacyMode SemanticsForScope(std::string_view domain) const;
  // The settings' answer; false without settings.
  bool IgnoresSameSiteRestrictions(const url::CanonicalURL& url,
                                   const net::SiteForCookies& site_for_cookies,
                                   const url::SecurityOrigin& top_frame_origin) const;
  // The delegate's own name of that answer: the settings' rule for a URL
  // and a site for cookies.
  bool SettingsRuleForUrlAndSite(const url::CanonicalURL& url,
                                 const net::SiteForCookies& site_for_cookies,
                                 const url::SecurityOrigin& top_frame_origin) const {
    return IgnoresSameSiteRestrictions(url, site_for_cookies, top_frame_origin);
  }
  // The names the cookie manager uses for the first three.
  bool TreatsUrlAsTrustworthy(const url::CanonicalURL& url) const {
    return IsTrustworthyUrl(url);
  }
  net::SameSiteLegacyMode AccessSemanticsFor(const net::CookieFields& cookie) const {
    return SemanticsForCookie(cookie);
  }
  net::BindingLegacyMode ScopeSemanticsFor(std::string_view domain) const {
    return SemanticsForScope(domain);
  }
  // The first-party-sets delegate's answer; without one, empty metadata at
  // once (and `callback` is dropped).
  std::optional<net::FirstPartySetAnswer> FirstPartySetMetadataFor(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback) const;

  // net::CookieAccessPolicyDelegate: the five answers above.
  bool ShouldTreatUrlAsTrustworthy(const url::CanonicalURL& url) const override;
  net::SameSiteLegacyMode GetSameSiteLegacyMode(
      const net::CookieFields& cookie) const override;
  net::BindingLegacyMode GetBindingLegacyMode(
      std::string_view cookie_domain) const override;
  bool ShouldIgnoreSameSiteRestrictions(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::SecurityOrigin& top_frame_origin) const override;
  std::optional<net::FirstPartySetAnswer> ComputeFirstPartySetMetadataMaybeAsync(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback) const override;

  CookieAccessDelegateMode mode() const { return mode_; }
  const CookieSettings* cookie_settings() const { return cookie_settings_; }
  FirstPartySetsAccessDelegate* first_party_sets_delegate() const {
    return first_party_sets_delegate_;
  }

 private:
  const CookieAccessDelegateMode mode_;
  const CookieSettings* const cookie_settings_;
  FirstPartySetsAccessDelegate* const first_party_sets_delegate_;
};

// The name the cookie manager gives the delegate it installs.
using CookieAccessDelegate = ServiceCookieAccessDelegate;

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_
