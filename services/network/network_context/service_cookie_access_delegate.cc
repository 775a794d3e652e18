#include "services/network/network_context/service_cookie_access_delegate.h"

#include <utility>

#include "base/check.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {

namespace {

// Setting 1 (allow) keeps the legacy semantics, 2 (block) does not.
template <typename Mode>
Mode ModeForSetting(int32_t setting) {
  CHECK(setting == 1 || setting == 2) << "cookie semantics setting " << setting;
  return setting == 1 ? Mode::kLegacy : Mode::kNonLegacy;
}

}  // namespace

ServiceCookieAccessDelegate::ServiceCookieAccessDelegate(
    CookieAccessDelegateMode mode, const CookieAccessSettings* cookie_settings,
    FirstPartySetsMetadataSource* first_party_sets_delegate)
    : mode_(mode),
      cookie_settings_(cookie_settings),
      first_party_sets_delegate_(first_party_sets_delegate) {}

ServiceCookieAccessDelegate::~ServiceCookieAccessDelegate() = default;

bool ServiceCookieAccessDelegate::IsTrustworthyUrl(
    const url::CanonicalURL& url) const {
  return UrlIsTrustworthy(url);
}

net::SameSiteLegacyMode ServiceCookieAccessDelegate::SemanticsForCookie(
    const net::CookieFields& cookie) const {
  switch (mode_) {
    case CookieAccessDelegateMode::AlwaysLegacy:
      return net::SameSiteLegacyMode::kLegacy;
    case CookieAccessDelegateMode::AlwaysNonLegacy:
      return net::SameSiteLegacyMode::kNonLegacy;
    case CookieAccessDelegateMode::UseContentSettings:
      if (!cookie_settings_) return net::SameSiteLegacyMode::kUnknown;
      return ModeForSetting<net::SameSiteLegacyMode>(
          cookie_settings_->CookieSemanticsSetting(cookie.domain));
  }
  CHECK(false) << "cookie access delegate mode " << static_cast<int32_t>(mode_);
  return net::SameSiteLegacyMode::kUnknown;
}

net::BindingLegacyMode ServiceCookieAccessDelegate::SemanticsForScope(
    std::string_view domain) const {
  if (!cookie_settings_) return net::BindingLegacyMode::kUnknown;
  return ModeForSetting<net::BindingLegacyMode>(
      cookie_settings_->ScopeSemanticsSetting(domain));
}

bool ServiceCookieAccessDelegate::SettingsRuleForUrlAndSite(
    const url::CanonicalURL& url,
    const net::SiteForCookies& site_for_cookies) const {
  return cookie_settings_ &&
         cookie_settings_->RuleForUrlAndSite(url, site_for_cookies);
}

std::optional<net::FirstPartySetAnswer>
ServiceCookieAccessDelegate::FirstPartySetMetadataFor(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) const {
  if (!first_party_sets_delegate_) return net::FirstPartySetAnswer();
  return first_party_sets_delegate_->ComputeMetadata(site, top_frame_site,
                                                     std::move(callback));
}

bool ServiceCookieAccessDelegate::ShouldTreatUrlAsTrustworthy(
    const url::CanonicalURL& url) const {
  return IsTrustworthyUrl(url);
}

net::SameSiteLegacyMode ServiceCookieAccessDelegate::GetSameSiteLegacyMode(
    const net::CookieFields& cookie) const {
  return SemanticsForCookie(cookie);
}

net::BindingLegacyMode ServiceCookieAccessDelegate::GetBindingLegacyMode(
    std::string_view cookie_domain) const {
  return SemanticsForScope(cookie_domain);
}

bool ServiceCookieAccessDelegate::ShouldIgnoreSameSiteRestrictions(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin&) const {
  return SettingsRuleForUrlAndSite(url, site_for_cookies);
}

std::optional<net::FirstPartySetAnswer>
ServiceCookieAccessDelegate::ComputeFirstPartySetMetadataMaybeAsync(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) const {
  return FirstPartySetMetadataFor(site, top_frame_site, std::move(callback));
}

}  // namespace network
