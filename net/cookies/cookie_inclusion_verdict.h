// CookieInclusionVerdict: what one cookie decision concluded. A set of
// exclusion reasons (any one keeps the cookie out), a set of warning
// reasons (the cookie goes in, but something about it is worth reporting)
// and one exemption reason. The reason names are external vocabulary: they
// reach logs, the network event log and clients.
//
// The records that travel with a verdict live here too: the outcome of an
// access decision, the options of a get or set with their same-site
// context, and the terms an access is judged under.

#ifndef NET_COOKIES_COOKIE_INCLUSION_VERDICT_H_
#define NET_COOKIES_COOKIE_INCLUSION_VERDICT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class CookieInclusionVerdict {
 public:
  enum ExclusionReason : int32_t {
    EXCLUDE_UNKNOWN_ERROR = 0,
    EXCLUDE_HTTP_ONLY = 1,
    EXCLUDE_SECURE_ONLY = 2,
    EXCLUDE_DOMAIN_MISMATCH = 3,
    EXCLUDE_NOT_ON_PATH = 4,
    EXCLUDE_SAMESITE_STRICT = 5,
    EXCLUDE_SAMESITE_LAX = 6,
    EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX = 7,
    EXCLUDE_SAMESITE_NONE_INSECURE = 8,
    EXCLUDE_USER_PREFERENCES = 9,
    EXCLUDE_FAILURE_TO_STORE = 10,
    EXCLUDE_NONCOOKIEABLE_SCHEME = 11,
    EXCLUDE_OVERWRITE_SECURE = 12,
    EXCLUDE_OVERWRITE_HTTP_ONLY = 13,
    EXCLUDE_INVALID_DOMAIN = 14,
    EXCLUDE_INVALID_PREFIX = 15,
    EXCLUDE_INVALID_PARTITIONED = 16,
    EXCLUDE_NAME_VALUE_PAIR_EXCEEDS_MAX_SIZE = 17,
    EXCLUDE_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE = 18,
    EXCLUDE_DOMAIN_NON_ASCII = 19,
    EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET = 20,
    EXCLUDE_PORT_MISMATCH = 21,
    EXCLUDE_SCHEME_MISMATCH = 22,
    EXCLUDE_SHADOWING_DOMAIN = 23,
    EXCLUDE_DISALLOWED_CHARACTER = 24,
    EXCLUDE_THIRD_PARTY_PHASEOUT = 25,
    EXCLUDE_NO_COOKIE_CONTENT = 26,
    EXCLUDE_ANONYMOUS_CONTEXT = 27,
    EXCLUDE_INVALID_PATH = 28,
    EXCLUDE_AMBIGUOUS_SERIALIZATION = 29,
    NUM_EXCLUSION_REASONS = 30,
  };

  enum WarningReason : int32_t {
    WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT = 0,
    WARN_SAMESITE_NONE_INSECURE = 1,
    WARN_SAMESITE_UNSPECIFIED_LAX_ALLOW_UNSAFE = 2,
    WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE = 3,
    WARN_STRICT_CROSS_DOWNGRADE_STRICT_SAMESITE = 4,
    WARN_STRICT_CROSS_DOWNGRADE_LAX_SAMESITE = 5,
    WARN_LAX_CROSS_DOWNGRADE_STRICT_SAMESITE = 6,
    WARN_LAX_CROSS_DOWNGRADE_LAX_SAMESITE = 7,
    WARN_SECURE_ACCESS_GRANTED_NON_CRYPTOGRAPHIC = 8,
    WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION = 9,
    WARN_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE = 10,
    WARN_DOMAIN_NON_ASCII = 11,
    WARN_PORT_MISMATCH = 12,
    WARN_SCHEME_MISMATCH = 13,
    WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME = 14,
    WARN_SHADOWING_DOMAIN = 15,
    WARN_THIRD_PARTY_PHASEOUT = 16,
    NUM_WARNING_REASONS = 17,
  };

  enum ExemptionReason : int32_t {
    NO_EXEMPTION = 0,
    kUserSetting = 1,
    kEnterprisePolicy = 6,
    kStorageAccess = 7,
    kTopLevelStorageAccess = 8,
    kScheme = 9,
    kSameSiteNoneCookiesInSandbox = 10,
  };

  // "Include": no reason of any kind.
  CookieInclusionVerdict() = default;

  bool IsInclude() const { return exclusions_ == 0; }
  bool HasExclusionReason(int32_t reason) const;
  bool HasOnlyExclusionReason(int32_t reason) const;
  // Fatal for a reason outside the table. Clears the warnings that another
  // exclusion makes pointless and resets the exemption.
  void AddExclusionReason(int32_t reason);
  void RemoveExclusionReason(int32_t reason);
  // Fatal for a reason outside the table.
  void AddWarningReason(int32_t reason);
  void RemoveWarningReason(int32_t reason);
  bool HasWarningReason(int32_t reason) const;
  bool ShouldWarn() const { return warnings_ != 0; }

  ExemptionReason exemption_reason() const { return exemption_; }
  // Only an including verdict without an exemption takes one.
  void MaybeSetExemption(ExemptionReason exemption);

  // The exclusions are exactly {9}, {25} or {20, 25}: what the user's
  // settings decide alone.
  bool ExcludedOnlyByPreferencesOrPhaseout() const;
  // Drops the same-site and downgrade warnings that another exclusion has
  // made pointless.
  void ClearIrrelevantSameSiteWarnings();

  uint64_t exclusion_bits() const { return exclusions_; }
  uint64_t warning_bits() const { return warnings_; }

  // "INCLUDE, " when including, each exclusion name, "DO_NOT_WARN, " or
  // each warning name, each followed by ", ", then the exemption's name.
  std::string ToString() const;

  friend bool operator==(const CookieInclusionVerdict&,
                         const CookieInclusionVerdict&) = default;

 private:
  uint64_t exclusions_ = 0;
  uint64_t warnings_ = 0;
  ExemptionReason exemption_ = NO_EXEMPTION;
};

// "" for a value outside the table, and for the reserved values 2 to 5.
const char* ExemptionReasonName(int32_t exemption);
const char* ExclusionReasonName(int32_t reason);
const char* WarningReasonName(int32_t reason);

enum class EffectiveSameSite : int32_t {
  kNoRestriction = 0,
  kLaxMode = 1,
  kStrictMode = 2,
  kLaxModeAllowUnsafe = 3,
  kUndefined = 4,
};

enum class SameSiteLegacyMode : int32_t {
  kUnknown = -1,
  kNonLegacy = 0,
  kLegacy = 1,
};

enum class BindingLegacyMode : int32_t {
  kUnknown = -1,
  kNonLegacy = 0,
  kLegacy = 1,
};

struct CookieAccessOutcome {
  CookieAccessOutcome() = default;
  explicit CookieAccessOutcome(CookieInclusionVerdict verdict)
      : verdict(verdict) {}
  CookieAccessOutcome(CookieInclusionVerdict verdict,
                      EffectiveSameSite effective_same_site,
                      SameSiteLegacyMode same_site_legacy_mode,
                      BindingLegacyMode binding_legacy_mode,
                      bool may_read_secure)
      : verdict(verdict),
        effective_same_site(effective_same_site),
        same_site_legacy_mode(same_site_legacy_mode),
        binding_legacy_mode(binding_legacy_mode),
        may_read_secure(may_read_secure) {}

  CookieInclusionVerdict verdict;
  EffectiveSameSite effective_same_site = EffectiveSameSite::kUndefined;
  SameSiteLegacyMode same_site_legacy_mode = SameSiteLegacyMode::kUnknown;
  BindingLegacyMode binding_legacy_mode = BindingLegacyMode::kUnknown;
  // The URL is secure or trustworthy.
  bool may_read_secure = false;
};

// How an access is judged; the store fills it from its semantics delegate.
struct CookieAccessTerms {
  // Legacy: an unspecified SameSite means no restriction, and SameSite=None
  // needs no Secure.
  SameSiteLegacyMode same_site_legacy_mode = SameSiteLegacyMode::kUnknown;
  // Legacy: scheme and port mismatches only warn.
  BindingLegacyMode binding_legacy_mode = BindingLegacyMode::kUnknown;
  // An insecure, non-local URL counts as trustworthy.
  bool url_is_trustworthy = false;
};

class SameSiteContext {
 public:
  enum class Value : int32_t {
    kCrossSite = 0,
    kSameSiteLaxMethodUnsafe = 1,
    kSameSiteLax = 2,
    kSameSiteStrict = 3,
  };
  enum class RedirectDowngrade : int32_t {
    kNone = 0,
    kStrictToLax = 1,
    kStrictToCross = 2,
    kLaxToCross = 3,
  };
  enum class RedirectChainKind : int32_t {
    kNotComputed = 0,
    kNoRedirect = 1,
    kCrossSiteRedirect = 2,
    kPartlySameSite = 3,
    kAllSameSite = 4,
  };
  struct Detail {
    RedirectDowngrade redirect_downgrade = RedirectDowngrade::kNone;
    RedirectChainKind redirect_chain_kind = RedirectChainKind::kNotComputed;
    friend bool operator==(const Detail&, const Detail&) = default;
  };

  SameSiteContext() = default;
  SameSiteContext(Value context, Value schemeful_context)
      : context(context), schemeful_context(schemeful_context) {}
  SameSiteContext(Value context, Value schemeful_context, Detail detail,
                  Detail schemeful_detail)
      : context(context),
        schemeful_context(schemeful_context),
        detail(detail),
        schemeful_detail(schemeful_detail) {}

  static SameSiteContext MakeStrict() {
    return {Value::kSameSiteStrict, Value::kSameSiteStrict};
  }
  static SameSiteContext MakeLax() {
    return {Value::kSameSiteLax, Value::kSameSiteLax};
  }
  static SameSiteContext MakeCrossSite() { return {}; }

  // The context that decides inclusion: the plain one in legacy mode.
  Value ContextFor(SameSiteLegacyMode mode) const {
    return mode == SameSiteLegacyMode::kLegacy ? context : schemeful_context;
  }

  friend bool operator==(const SameSiteContext&,
                         const SameSiteContext&) = default;

  Value context = Value::kCrossSite;          // Schemes ignored.
  Value schemeful_context = Value::kCrossSite;  // http and https differ.
  Detail detail;
  Detail schemeful_detail;
};

using SameSiteContextValue = SameSiteContext::Value;
using SameSiteContextDetail = SameSiteContext::Detail;

struct CookieAccessOptions {
  // HTTP-only cookies included, strict context, access times untouched: the
  // question "would this cookie go to that URL at all".
  static CookieAccessOptions MakeAllInclusive();

  bool exclude_httponly = true;
  SameSiteContext same_site_context;
  bool update_access_time = true;
  bool return_excluded_cookies = false;
};

// Both "ForceThirdPartyCookieBlockingEnabled" and
// "ThirdPartyStoragePartitioning" are on.
bool IsThirdPartyCookieBlockingForced();
inline bool IsForcedThirdPartyBlockingEnabled() {
  return IsThirdPartyCookieBlockingForced();
}
// "EnableSchemeBoundCookies" is on.
bool IsSchemeBoundCookiesEnabled();

// Credentials mode 1 (same-origin) and an initiator of the URL's origin.
bool SameOriginCredentialsAllowed(
    const url::CanonicalURL& url, int32_t credentials_mode,
    const std::optional<url::SecurityOrigin>& initiator);

// Adds `outcome` to "API.StorageAccess.AllowedRequests4.Subsampled" (exact
// linear, 1 to 12) for one request in a hundred.
void RecordStorageAccessRequestOutcome(int32_t outcome);
inline void RecordStorageAccessAllowedRequest(int32_t outcome) {
  RecordStorageAccessRequestOutcome(outcome);
}

}  // namespace net

#endif  // NET_COOKIES_COOKIE_INCLUSION_VERDICT_H_
