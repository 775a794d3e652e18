/*
 * Makes the base class usable as it stands: each question ignores its arguments and returns a
 * constant, so a derived class overrides only those it wants to decide.
 */
#include "net/cookies/cookie_semantics_delegate.h"

namespace net {

CookieSemanticsDelegate::CookieSemanticsDelegate() = default;
CookieSemanticsDelegate::~CookieSemanticsDelegate() = default;

bool CookieSemanticsDelegate::ShouldTreatUrlAsTrustworthy(
    const url::CanonicalURL&) const {
  return false;
}

SameSiteLegacyMode CookieSemanticsDelegate::GetSameSiteLegacyMode(
    const CookieFields&) const {
  return SameSiteLegacyMode::kUnknown;
}

BindingLegacyMode CookieSemanticsDelegate::GetBindingLegacyMode(
    std::string_view) const {
  return BindingLegacyMode::kUnknown;
}

bool CookieSemanticsDelegate::ShouldIgnoreSameSiteRestrictions(
    const url::CanonicalURL&, const SiteForCookies&,
    const url::SecurityOrigin&) const {
  return false;
}

std::optional<CookieSemanticsDelegate::FirstPartySetAnswer>
CookieSemanticsDelegate::ComputeFirstPartySetMetadataMaybeAsync(
    const SchemefulSite&, const std::optional<SchemefulSite>&,
    FirstPartySetCallback) const {
  // The empty answer is wrapped in a filled optional, which tells the caller the result is final.
  // Returning std::nullopt instead would promise a later callback run that never comes.
  return FirstPartySetAnswer();
}

}  // namespace net
