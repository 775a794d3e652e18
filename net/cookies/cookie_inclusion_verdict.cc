/*
 * Keeps the outcome of a cookie check as two bit sets, exclusions and warnings, plus one
 * exemption, and turns them into text. Adding an exclusion also tidies the rest: warnings that no
 * longer explain anything are dropped, reasons from settings give way to other reasons, and the
 * exemption is reset. The order of calls therefore matters, since a warning or exemption set
 * before an exclusion may be lost. The end of the file holds small policy helpers that depend on
 * feature flags, credentials mode and metrics sampling.
 */
#include "net/cookies/cookie_inclusion_verdict.h"

#include <array>
#include <initializer_list>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "net/cookies/cookie_metrics_sampling.h"

namespace net {

namespace {

constexpr base::Feature kForceThirdPartyCookieBlockingEnabled{
    "ForceThirdPartyCookieBlockingEnabled", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kThirdPartyStoragePartitioning{
    "ThirdPartyStoragePartitioning", base::FEATURE_ENABLED_BY_DEFAULT};
constexpr base::Feature kEnableSchemeBoundCookies{
    "EnableSchemeBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};

// Indexed by the numeric value of the reason, so the order here must follow the enum. A surplus
// entry fails to compile, but a missing one leaves a null pointer at the end that ToString would
// append.
constexpr std::array<const char*, CookieInclusionVerdict::NUM_EXCLUSION_REASONS>
    kExclusionNames = {
        "EXCLUDE_UNKNOWN_ERROR",
        "EXCLUDE_HTTP_ONLY",
        "EXCLUDE_SECURE_ONLY",
        "EXCLUDE_DOMAIN_MISMATCH",
        "EXCLUDE_NOT_ON_PATH",
        "EXCLUDE_SAMESITE_STRICT",
        "EXCLUDE_SAMESITE_LAX",
        "EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX",
        "EXCLUDE_SAMESITE_NONE_INSECURE",
        "EXCLUDE_USER_PREFERENCES",
        "EXCLUDE_FAILURE_TO_STORE",
        "EXCLUDE_NONCOOKIEABLE_SCHEME",
        "EXCLUDE_OVERWRITE_SECURE",
        "EXCLUDE_OVERWRITE_HTTP_ONLY",
        "EXCLUDE_INVALID_DOMAIN",
        "EXCLUDE_INVALID_PREFIX",
        "EXCLUDE_INVALID_PARTITIONED",
        "EXCLUDE_NAME_VALUE_PAIR_EXCEEDS_MAX_SIZE",
        "EXCLUDE_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE",
        "EXCLUDE_DOMAIN_NON_ASCII",
        "EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET",
        "EXCLUDE_PORT_MISMATCH",
        "EXCLUDE_SCHEME_MISMATCH",
        "EXCLUDE_SHADOWING_DOMAIN",
        "EXCLUDE_DISALLOWED_CHARACTER",
        "EXCLUDE_THIRD_PARTY_PHASEOUT",
        "EXCLUDE_NO_COOKIE_CONTENT",
        "EXCLUDE_ANONYMOUS_CONTEXT",
        "EXCLUDE_INVALID_PATH",
        "EXCLUDE_AMBIGUOUS_SERIALIZATION",
};

// Follows the same rule as the table above: position equals the enum value of the warning.
constexpr std::array<const char*, CookieInclusionVerdict::NUM_WARNING_REASONS>
    kWarningNames = {
        "WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT",
        "WARN_SAMESITE_NONE_INSECURE",
        "WARN_SAMESITE_UNSPECIFIED_LAX_ALLOW_UNSAFE",
        "WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE",
        "WARN_STRICT_CROSS_DOWNGRADE_STRICT_SAMESITE",
        "WARN_STRICT_CROSS_DOWNGRADE_LAX_SAMESITE",
        "WARN_LAX_CROSS_DOWNGRADE_STRICT_SAMESITE",
        "WARN_LAX_CROSS_DOWNGRADE_LAX_SAMESITE",
        "WARN_SECURE_ACCESS_GRANTED_NON_CRYPTOGRAPHIC",
        "WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION",
        "WARN_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE",
        "WARN_DOMAIN_NON_ASCII",
        "WARN_PORT_MISMATCH",
        "WARN_SCHEME_MISMATCH",
        "WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME",
        "WARN_SHADOWING_DOMAIN",
        "WARN_THIRD_PARTY_PHASEOUT",
};

// The 64-bit one matters: shifting a plain int would overflow from reason 31 on. Callers check the
// range first, because a negative shift is undefined.
constexpr uint64_t Bit(int32_t reason) { return uint64_t{1} << reason; }

// Bits({0, 2}) is 1 | 4 = 5. Being constexpr, it lets the masks below be compile-time constants.
constexpr uint64_t Bits(std::initializer_list<int32_t> reasons) {
  uint64_t bits = 0;
  for (int32_t reason : reasons) bits |= Bit(reason);
  return bits;
}

using V = CookieInclusionVerdict;

}  // namespace

bool CookieInclusionVerdict::HasExclusionReason(int32_t reason) const {
  // The range test comes first so that Bit never sees an invalid shift count; an unknown reason
  // simply isn't present.
  return reason >= 0 && reason < NUM_EXCLUSION_REASONS &&
         (exclusions_ & Bit(reason)) != 0;
}

bool CookieInclusionVerdict::HasOnlyExclusionReason(int32_t reason) const {
  return HasExclusionReason(reason) && exclusions_ == Bit(reason);
}

// An invalid reason is fatal here, whereas the query and remove methods tolerate one. Adding a
// reason already present leaves its bit as it is.
void CookieInclusionVerdict::AddExclusionReason(int32_t reason) {
  CHECK(reason >= 0 && reason < NUM_EXCLUSION_REASONS)
      << "cookie exclusion reason " << reason;
  exclusions_ |= Bit(reason);
  ClearIrrelevantSameSiteWarnings();
  warnings_ &= ~Bit(WARN_THIRD_PARTY_PHASEOUT);
  // The settings' own reasons stand only when nothing else excludes.
  constexpr uint64_t kSettings = Bits(
      {EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET,
       EXCLUDE_THIRD_PARTY_PHASEOUT});
  // Works in both directions. If EXCLUDE_THIRD_PARTY_PHASEOUT is set and EXCLUDE_NOT_ON_PATH is
  // added, only the path reason stays; if the path reason was there first, the phaseout reason
  // just added is removed again at once.
  if ((exclusions_ & ~kSettings) != 0) exclusions_ &= ~kSettings;
  // An exemption explains why a cookie was let in, so it can't stand beside an exclusion.
  exemption_ = NO_EXEMPTION;
}

// Each group of SameSite warnings survives only while no exclusion lies outside the reasons it
// relates to; with no exclusions at all, both groups stay. The two masks differ:
// EXCLUDE_SAMESITE_NONE_INSECURE alone keeps the first group but clears the downgrade warnings,
// and EXCLUDE_SAMESITE_LAX alone does the opposite.
void CookieInclusionVerdict::ClearIrrelevantSameSiteWarnings() {
  constexpr uint64_t kUnspecifiedOrInsecure =
      Bits({EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX,
            EXCLUDE_SAMESITE_NONE_INSECURE});
  if ((exclusions_ & ~kUnspecifiedOrInsecure) != 0) {
    warnings_ &= ~Bits({WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT,
                        WARN_SAMESITE_NONE_INSECURE,
                        WARN_SAMESITE_UNSPECIFIED_LAX_ALLOW_UNSAFE});
  }
  constexpr uint64_t kSameSite =
      Bits({EXCLUDE_SAMESITE_STRICT, EXCLUDE_SAMESITE_LAX,
            EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX});
  if ((exclusions_ & ~kSameSite) != 0) {
    warnings_ &= ~Bits({WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE,
                        WARN_STRICT_CROSS_DOWNGRADE_STRICT_SAMESITE,
                        WARN_STRICT_CROSS_DOWNGRADE_LAX_SAMESITE,
                        WARN_LAX_CROSS_DOWNGRADE_STRICT_SAMESITE,
                        WARN_LAX_CROSS_DOWNGRADE_LAX_SAMESITE,
                        WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION});
  }
}

// Clears the one bit and nothing more: warnings, settings reasons and an exemption dropped when
// the reason was added do not come back.
void CookieInclusionVerdict::RemoveExclusionReason(int32_t reason) {
  if (reason >= 0 && reason < NUM_EXCLUSION_REASONS)
    exclusions_ &= ~Bit(reason);
}

// Doesn't look at the exclusions, so a warning added after an exclusion stays until the next
// exclusion is added.
void CookieInclusionVerdict::AddWarningReason(int32_t reason) {
  CHECK(reason >= 0 && reason < NUM_WARNING_REASONS)
      << "cookie warning reason " << reason;
  warnings_ |= Bit(reason);
}

void CookieInclusionVerdict::RemoveWarningReason(int32_t reason) {
  if (reason >= 0 && reason < NUM_WARNING_REASONS) warnings_ &= ~Bit(reason);
}

bool CookieInclusionVerdict::HasWarningReason(int32_t reason) const {
  return reason >= 0 && reason < NUM_WARNING_REASONS &&
         (warnings_ & Bit(reason)) != 0;
}

// The first exemption wins, and it is taken only while the cookie is included. A later exclusion
// resets it, so this belongs after the checks that may exclude.
void CookieInclusionVerdict::MaybeSetExemption(ExemptionReason exemption) {
  if (IsInclude() && exemption_ == NO_EXEMPTION) exemption_ = exemption;
}

// Compares the whole set, so one further reason makes it false. The first-party-set reason counts
// only together with the phaseout reason, not by itself.
bool CookieInclusionVerdict::ExcludedOnlyByPreferencesOrPhaseout() const {
  return exclusions_ == Bit(EXCLUDE_USER_PREFERENCES) ||
         exclusions_ == Bit(EXCLUDE_THIRD_PARTY_PHASEOUT) ||
         exclusions_ == Bits({EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET,
                              EXCLUDE_THIRD_PARTY_PHASEOUT});
}

// The exemption comes last and is written in every case, so the text needs no trailing comma
// removed. An included cookie without warnings gives "INCLUDE, DO_NOT_WARN, NO_EXEMPTION".
std::string CookieInclusionVerdict::ToString() const {
  std::string out;
  if (IsInclude()) out += "INCLUDE, ";
  for (int32_t r = 0; r < NUM_EXCLUSION_REASONS; ++r) {
    if (HasExclusionReason(r)) out.append(kExclusionNames[r]).append(", ");
  }
  if (!ShouldWarn()) out += "DO_NOT_WARN, ";
  for (int32_t r = 0; r < NUM_WARNING_REASONS; ++r) {
    if (HasWarningReason(r)) out.append(kWarningNames[r]).append(", ");
  }
  out += ExemptionReasonName(exemption_);
  return out;
}

// An unknown value gives an empty string rather than null, so the result can be appended or
// printed without a check.
const char* ExclusionReasonName(int32_t reason) {
  if (reason < 0 || reason >= V::NUM_EXCLUSION_REASONS) return "";
  return kExclusionNames[reason];
}

const char* WarningReasonName(int32_t reason) {
  if (reason < 0 || reason >= V::NUM_WARNING_REASONS) return "";
  return kWarningNames[reason];
}

// A switch rather than a table, as the texts are not the enumerator names: kScheme becomes
// "ExemptionScheme".
const char* ExemptionReasonName(int32_t exemption) {
  switch (exemption) {
    case V::NO_EXEMPTION:
      return "NO_EXEMPTION";
    case V::kUserSetting:
      return "ExemptionUserSetting";
    case V::kEnterprisePolicy:
      return "ExemptionEnterprisePolicy";
    case V::kStorageAccess:
      return "ExemptionStorageAccess";
    case V::kTopLevelStorageAccess:
      return "ExemptionTopLevelStorageAccess";
    case V::kScheme:
      return "ExemptionScheme";
    case V::kSameSiteNoneCookiesInSandbox:
      return "ExemptionSameSiteNoneCookiesInSandbox";
    default:
      return "";
  }
}

// For checks made on behalf of the browser rather than a page, such as matching cookies for
// deletion. HttpOnly cookies are visible, the strict same-site context satisfies every SameSite
// mode, and looking at a cookie doesn't count as using it.
CookieAccessOptions CookieAccessOptions::MakeAllInclusive() {
  CookieAccessOptions options;
  options.exclude_httponly = false;
  options.same_site_context = SameSiteContext::MakeStrict();
  options.update_access_time = false;
  options.return_excluded_cookies = false;
  return options;
}

// Both flags are needed. By default the first is off and the answer is false; switching it on is
// enough, unless storage partitioning has been switched off.
bool IsThirdPartyCookieBlockingForced() {
  return base::IsFeatureEnabled(kForceThirdPartyCookieBlockingEnabled) &&
         base::IsFeatureEnabled(kThirdPartyStoragePartitioning);
}

bool IsSchemeBoundCookiesEnabled() {
  return base::IsFeatureEnabled(kEnableSchemeBoundCookies);
}

bool SameOriginCredentialsAllowed(
    const url::CanonicalURL& url, int32_t credentials_mode,
    const std::optional<url::SecurityOrigin>& initiator) {
  // Any other mode, or a request without an initiator, gives false; has_value() must precede the
  // dereference.
  return credentials_mode == 1 && initiator.has_value() &&
         initiator->SameAsURLOrigin(url);
}

void RecordStorageAccessRequestOutcome(int32_t outcome) {
  // About one call in a hundred gets past this, so the recorded counts are a sample and not
  // totals.
  if (!ShouldSampleCookieMetricsWithProbability(0.01)) return;
  base::RecordHistogramExactLinear(
      "API.StorageAccess.AllowedRequests4.Subsampled", outcome, 12);
}

}  // namespace net
