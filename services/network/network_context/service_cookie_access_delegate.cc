/*
 * Answers a cookie store's policy questions by passing each one to the cookie settings, the
 * first-party-sets delegate or the URL trust check. The overrides only forward to the class's own
 * non-virtual methods, so both sets of names give the same answers. A missing source is not an
 * error: it yields unknown, false or empty metadata. The mode bears on cookie semantics alone.
 */
#include "services/network/network_context/service_cookie_access_delegate.h"

#include <utility>

#include "base/check.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {

namespace {

// The settings answer 1 for the legacy semantics and 0 for the current ones.
template <typename Mode>
Mode ModeForLegacyFlag(int32_t legacy) {
  // Only an exact 1 means legacy; any other number counts as non-legacy. Unknown never comes from
  // here, so callers must deal with missing settings first.
  return legacy == 1 ? Mode::kLegacy : Mode::kNonLegacy;
}

}  // namespace

ServiceCookieAccessDelegate::ServiceCookieAccessDelegate(
    CookieAccessDelegateMode mode, const CookieSettings* cookie_settings,
    FirstPartySetsAccessDelegate* first_party_sets_delegate)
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
  // The two fixed modes return without touching the settings, so null settings matter only under
  // UseContentSettings.
  switch (mode_) {
    case CookieAccessDelegateMode::AlwaysLegacy:
      return net::SameSiteLegacyMode::kLegacy;
    case CookieAccessDelegateMode::AlwaysNonLegacy:
      return net::SameSiteLegacyMode::kNonLegacy;
    case CookieAccessDelegateMode::UseContentSettings:
      if (!cookie_settings_) return net::SameSiteLegacyMode::kUnknown;
      return ModeForLegacyFlag<net::SameSiteLegacyMode>(
          cookie_settings_->LegacyAccessForDomain(cookie.domain));
  }
  // Each named mode returns from its case, so this is reached only when `mode_` holds a number
  // outside the enum, such as 3.
  CHECK(false) << "cookie access delegate mode " << static_cast<int32_t>(mode_);
  return net::SameSiteLegacyMode::kUnknown;
}

net::BindingLegacyMode ServiceCookieAccessDelegate::SemanticsForScope(
    std::string_view domain) const {
  // The mode is not consulted: even an AlwaysLegacy delegate reports non-legacy for a scope that
  // the settings do not list.
  if (!cookie_settings_) return net::BindingLegacyMode::kUnknown;
  return ModeForLegacyFlag<net::BindingLegacyMode>(
      cookie_settings_->LegacyScopeForDomain(domain));
}

bool ServiceCookieAccessDelegate::IgnoresSameSiteRestrictions(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin& top_frame_origin) const {
  return cookie_settings_ && cookie_settings_->IgnoresSameSiteRestrictions(
                                 url, site_for_cookies, top_frame_origin);
}

std::optional<net::FirstPartySetAnswer>
ServiceCookieAccessDelegate::FirstPartySetMetadataFor(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) const {
  // This is a filled optional holding an empty answer, not std::nullopt. A nullopt tells the
  // caller to wait for the callback, which would never run here because it is dropped on return.
  if (!first_party_sets_delegate_) return net::FirstPartySetAnswer();
  // Ownership of the callback passes on with the call. An empty result means that the answer will
  // come through it later.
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
    const url::SecurityOrigin& top_frame_origin) const {
  return IgnoresSameSiteRestrictions(url, site_for_cookies, top_frame_origin);
}

std::optional<net::FirstPartySetAnswer>
ServiceCookieAccessDelegate::ComputeFirstPartySetMetadataMaybeAsync(
    const net::SchemefulSite& site,
    const std::optional<net::SchemefulSite>& top_frame_site,
    net::FirstPartySetCallback callback) const {
  return FirstPartySetMetadataFor(site, top_frame_site, std::move(callback));
}

}  // namespace network
