// ServiceCookieAccessDelegate: the network service's answers to the policy
// questions of a cookie store: whether a URL counts as trustworthy, which
// semantics apply to a cookie or a domain scope, the settings rule for a URL
// and a site for cookies, and the first-party-set metadata of a request.
// The cookie manager makes one when it is built and gives it to its store,
// which owns it from then on.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "net/cookies/site_for_cookies.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// What the delegate asks of the cookie manager's cookie settings; they
// answer at once.
class CookieAccessSettings {
 public:
  virtual ~CookieAccessSettings() = default;
  // The content-setting value that applies to cookies of `domain`, and the
  // one that applies to the domain scope `domain`: 1 (allow: the legacy
  // semantics) or 2 (block: the current semantics). Any other value is a
  // programming error of the settings.
  virtual int32_t CookieSemanticsSetting(std::string_view domain) const = 0;
  virtual int32_t ScopeSemanticsSetting(std::string_view domain) const = 0;
  // The settings rule for `url` under `site_for_cookies`.
  virtual bool RuleForUrlAndSite(const url::CanonicalURL& url,
                                 const net::SiteForCookies& site_for_cookies)
      const = 0;
};

// The first-party-sets access of a network context: the metadata of a
// request's site and top-frame site, at once or later through the callback.
class FirstPartySetsMetadataSource {
 public:
  virtual ~FirstPartySetsMetadataSource() = default;
  virtual std::optional<net::FirstPartySetAnswer> ComputeMetadata(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback) = 0;
};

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
      CookieAccessDelegateMode mode, const CookieAccessSettings* cookie_settings,
      FirstPartySetsMetadataSource* first_party_sets_delegate);
  ~ServiceCookieAccessDelegate() override;

  // Whether `url` is potentially trustworthy.
  bool IsTrustworthyUrl(const url::CanonicalURL& url) const;
  // The semantics of `cookie` by the mode, or by the settings for its
  // domain; unknown without settings.
  net::SameSiteLegacyMode SemanticsForCookie(
      const net::CookieFields& cookie) const;
  // The settings' semantics for the scope `domain`; unknown without them.
  net::BindingLegacyMode SemanticsForScope(std::string_view domain) const;
  // The settings' rule; false without settings.
  bool SettingsRuleForUrlAndSite(const url::CanonicalURL& url,
                                 const net::SiteForCookies& site_for_cookies) const;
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
  const CookieAccessSettings* cookie_settings() const { return cookie_settings_; }
  FirstPartySetsMetadataSource* first_party_sets_delegate() const {
    return first_party_sets_delegate_;
  }

 private:
  const CookieAccessDelegateMode mode_;
  const CookieAccessSettings* const cookie_settings_;
  FirstPartySetsMetadataSource* const first_party_sets_delegate_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_SERVICE_COOKIE_ACCESS_DELEGATE_H_
