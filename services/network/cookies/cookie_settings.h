// CookieSettings: every answer of the network service about whether cookies
// and related storage may be used. Which content setting applies to a pair
// of URLs, whether a context is third-party and whether third-party cookies
// are blocked in it, which exemption lets a blocked cookie through, whether
// a cookie store must relax its same-site rules, the legacy semantics of a
// cookie domain, and which cookies go when the store shuts down. It keeps
// the rules it was given and never changes cookies itself.
//
// Every question is answered from the rules current at the call; nothing is
// cached between calls. One sequence (the network context's); no locks.

#ifndef SERVICES_NETWORK_COOKIES_COOKIE_SETTINGS_H_
#define SERVICES_NETWORK_COOKIES_COOKIE_SETTINGS_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/rand_util.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/cookie_partition_key.h"
#include "net/cookies/first_party_set_records.h"
#include "net/cookies/site_for_cookies.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/cookies/content_setting_pattern.h"
#include "services/network/cookies/host_indexed_rules.h"
#include "services/network/public/cpp/permissions_policy.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

// The content types the settings hold rules for.
enum ContentType : int32_t {
  COOKIES = 0,
  LEGACY_COOKIE_ACCESS = 48,
  STORAGE_ACCESS = 58,
  STORAGE_ACCESS_ALTERNATE = 66,
  TOP_LEVEL_STORAGE_ACCESS = 79,
  LEGACY_COOKIE_SCOPE = 106,
};

// Whether `type` is one of the six above.
bool IsKnownContentType(int32_t type);

enum ContentSettingValue : int32_t {
  SETTING_DEFAULT = 0,
  SETTING_ALLOW = 1,
  SETTING_BLOCK = 2,
  SETTING_SESSION_ONLY = 4,
};

// Allow and session-only allow.
bool SettingAllows(int32_t setting);
// The setting a rule's value holds; the default for a non-integer value.
inline ContentSettingValue ContentSettingValueFromValue(const base::Value& value) {
  return static_cast<ContentSettingValue>(ValueToSetting(value));
}

// The per-request override bits the settings read.
using CookieSettingOverrides = uint64_t;
inline constexpr CookieSettingOverrides OVERRIDE_TOP_LEVEL_STORAGE_ACCESS = 1u << 0;
inline constexpr CookieSettingOverrides OVERRIDE_STORAGE_ACCESS_API = 1u << 1;
inline constexpr CookieSettingOverrides OVERRIDE_FORCE_BLOCK_THIRD_PARTY = 1u << 6;
inline constexpr CookieSettingOverrides OVERRIDE_STORAGE_ACCESS_HEADER = 1u << 7;
inline constexpr CookieSettingOverrides OVERRIDE_SANDBOX_SAME_SITE_NONE = 1u << 9;
inline constexpr CookieSettingOverrides OVERRIDE_FORCE_ALLOW_THIRD_PARTY = 1u << 10;

enum ThirdPartyAllowReason : int32_t {
  REASON_NOT_THIRD_PARTY = 0,
  REASON_EXPLICIT_SETTING = 1,
  REASON_NOT_BLOCKED = 2,
  REASON_STORAGE_ACCESS = 6,
  REASON_TOP_LEVEL_STORAGE_ACCESS = 7,
  REASON_POLICY_SETTING = 10,
  REASON_ALLOWED_SCHEME = 19,
  REASON_SANDBOX_SAME_SITE_NONE = 21,
};

// Which storage-access grants applied: bit 0 top-level, bit 1 plain.
enum StorageAccessKind : int32_t {
  STORAGE_ACCESS_KIND_NONE = 0,
  STORAGE_ACCESS_KIND_TOP_LEVEL = 1,
  STORAGE_ACCESS_KIND_GRANT = 2,
  STORAGE_ACCESS_KIND_BOTH = 3,
};

enum class StorageAccessStatus : int32_t {
  kNone = 0,
  kInactive = 1,  // Access would be allowed if the document asked for it.
  kActive = 2,
};

// The answer for one request context.
struct CookieSettingResult {
  int32_t setting = SETTING_BLOCK;
  bool allows_partitioned = false;
  // The deciding cookie rule names a host in one of its patterns.
  bool is_explicit = false;
  int32_t allow_reason = REASON_NOT_THIRD_PARTY;
  bool is_third_party = false;
  int32_t storage_access_kind = STORAGE_ACCESS_KIND_NONE;

  friend bool operator==(const CookieSettingResult&,
                         const CookieSettingResult&) = default;
};

// The source a rule set's provider type stands for, as a lookup reports it.
int32_t RuleSourceForProviderType(int32_t provider_type);

// A lookup record in its starting state: source 0, wildcard patterns,
// default metadata.
RuleMatchInfo FreshRuleMatchInfo();

// The feature switches the settings read, taken once when they are built;
// tests pass their own.
struct CookieSettingsFeatures {
  static CookieSettingsFeatures FromFeatureSwitches();

  // "ForceThirdPartyCookieBlockingEnabled" and
  // "ThirdPartyStoragePartitioning" are both on.
  bool forced_third_party_blocking = false;
  // "AllowSameSiteNoneCookiesInSandbox".
  bool same_site_none_in_sandbox = true;
  // "EnableSchemeBoundCookies".
  bool scheme_bound_cookies = false;
  // "PopulatePermissionsPolicyOnRequest" and
  // "StorageAccessHeadersRespectPermissionsPolicy" are both on.
  bool storage_access_headers_respect_policy = false;
};

// What the cookie manager's parameters carry for the settings and itself.
struct CookieManagerParams {
  CookieManagerParams();
  CookieManagerParams(const CookieManagerParams&);
  CookieManagerParams& operator=(const CookieManagerParams&);
  CookieManagerParams(CookieManagerParams&&) noexcept;
  CookieManagerParams& operator=(CookieManagerParams&&) noexcept;
  ~CookieManagerParams();

  bool block_third_party_cookies = false;
  std::vector<std::pair<int32_t, std::vector<ContentRuleSource>>> content_rules;
  std::vector<std::string> secure_origin_cookie_schemes;
  std::vector<url::SecurityOrigin> secure_exempt_origins;
  std::vector<std::string> same_scheme_cookie_schemes;
  std::vector<std::string> third_party_cookie_schemes;
  bool allow_file_scheme_cookies = false;
  // 0 ask the settings, 1 always legacy, 2 always non-legacy.
  int32_t access_delegate_type = 0;
};

class CookieSettingsInterface {
 public:
  virtual ~CookieSettingsInterface() = default;
  virtual bool IgnoresSameSiteRestrictions(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::SecurityOrigin& top_frame_origin) const = 0;
  virtual ContentSettingValue GetContentSetting(
      const url::CanonicalURL& primary_url,
      const url::CanonicalURL& secondary_url, int32_t content_type,
      RuleMatchInfo* info) const = 0;
  virtual bool AlwaysAllowsCookies(const url::CanonicalURL& url,
                                   const url::CanonicalURL& first_party_url) const = 0;
  // The origin is accepted and not consulted.
  virtual bool BlocksThirdPartyCookies(const url::SecurityOrigin* top_frame_origin,
                                       CookieSettingOverrides overrides) const = 0;
  virtual bool IsThirdPartyAllowedScheme(std::string_view scheme) const = 0;
};

class CookieSettings : public CookieSettingsInterface {
 public:
  // A cookie domain and the source scheme of its cookies (0 unset, 1
  // non-secure, 2 secure) -> whether they are deleted when the store shuts
  // down.
  using DeleteOnExitPredicate =
      base::ReusableCallback<bool(const std::string& domain, int32_t source_scheme)>;

  // Defaults: third-party cookies blocked only when forced blocking is on,
  // no schemes or exempt origins, every content type without rules (so
  // cookies are allowed by the default rule). `clock` (not owned) decides
  // rule expiry; null is the process's wall clock.
  explicit CookieSettings(
      CookieSettingsFeatures features = CookieSettingsFeatures::FromFeatureSwitches(),
      base::WallClockSource* clock = nullptr);
  CookieSettings(const CookieSettings&) = delete;
  CookieSettings& operator=(const CookieSettings&) = delete;
  ~CookieSettings() override;

  // CookieSettingsInterface.
  bool IgnoresSameSiteRestrictions(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::SecurityOrigin& top_frame_origin) const override;
  // A content type outside the six has no rules: SETTING_BLOCK.
  ContentSettingValue GetContentSetting(const url::CanonicalURL& primary_url,
                                        const url::CanonicalURL& secondary_url,
                                        int32_t content_type,
                                        RuleMatchInfo* info) const override;
  bool AlwaysAllowsCookies(const url::CanonicalURL& url,
                           const url::CanonicalURL& first_party_url) const override;
  bool BlocksThirdPartyCookies(const url::SecurityOrigin* top_frame_origin,
                               CookieSettingOverrides overrides) const override;
  bool IsThirdPartyAllowedScheme(std::string_view scheme) const override;

  // The setting of `url` under the first party `first_party_url`. A cookie
  // rule whose value is neither allow, block nor session-only counts as
  // block.
  CookieSettingResult GetCookieSettingInternal(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::CanonicalURL& first_party_url, CookieSettingOverrides overrides,
      RuleMatchInfo* info) const;
  CookieSettingResult ComputeSettingForRequest(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::SecurityOrigin* top_frame_origin,
      CookieSettingOverrides overrides) const;
  bool IsCookieAccessAllowed(const net::StoredCookie& cookie,
                             const url::CanonicalURL& url,
                             const net::SiteForCookies& site_for_cookies,
                             const url::SecurityOrigin* top_frame_origin,
                             const net::FirstPartySetMetadata& metadata,
                             CookieSettingOverrides overrides,
                             net::CookieInclusionVerdict* verdict) const;
  // Annotates every cookie of both lists and moves the included ones it
  // blocks, in order, to the end of `excluded`. True when the setting
  // allows, else whether any cookie is still included.
  bool FilterBlockedCookies(const url::CanonicalURL& url,
                            const net::SiteForCookies& site_for_cookies,
                            const url::SecurityOrigin* top_frame_origin,
                            const net::FirstPartySetMetadata& metadata,
                            CookieSettingOverrides overrides,
                            net::CookieWithOutcomeList* included,
                            net::CookieWithOutcomeList* excluded) const;
  // A partition key with a nonce never has full access (and `out` is not
  // written).
  bool AllowsFullCookieAccess(const url::CanonicalURL& url,
                              const net::SiteForCookies& site_for_cookies,
                              const url::SecurityOrigin* top_frame_origin,
                              CookieSettingOverrides overrides,
                              const net::CookiePartitionKey* partition_key,
                              CookieSettingResult* out) const;
  // None for a first-party request. Where the permissions policy must be
  // asked and none is given, the status is kNone.
  std::optional<StorageAccessStatus> ComputeStorageAccessStatus(
      const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
      const url::SecurityOrigin* top_frame_origin,
      CookieSettingOverrides overrides,
      const net::CookiePartitionKey* partition_key,
      const PermissionsPolicy* permissions_policy) const;

  // 1 (legacy) when the rule for the domain allows, else 0.
  int32_t LegacyAccessForDomain(std::string_view domain) const;
  int32_t LegacyScopeForDomain(std::string_view domain) const;

  // Replaces the rules of `content_type`; false (and nothing changes) for a
  // type outside the six. Cookie rules not ending in a wildcard pair get
  // the default allow rule appended.
  [[nodiscard]] bool ReplaceRules(
      int32_t content_type, const std::vector<ContentRuleSource>& sources);
  bool HasSessionOnlyRule() const;
  // None without a session-only cookie rule. The predicate keeps `settings`
  // alive and a snapshot of its cookie rules; it asks the live rules for
  // the main setting when it runs.
  static std::optional<DeleteOnExitPredicate> MakeDeleteOnExitPredicate(
      std::shared_ptr<const CookieSettings> settings);
  // What the predicate answers, for a snapshot of cookie rules.
  bool IsDeletedOnExit(const std::vector<ContentRuleSource>& snapshot,
                       std::string_view domain, int32_t source_scheme) const;

  // Copies the parameters' settings: the blocking flag, the scheme lists,
  // the exempt origins (opaque ones skipped) and the rules of each type.
  void ApplyCookieManagerParams(const CookieManagerParams& params);

  void set_block_third_party_cookies(bool block) {
    block_third_party_cookies_ = block;
  }
  bool block_third_party_cookies() const { return block_third_party_cookies_; }
  // What draws the samples of the timing and storage-access histograms,
  // given each one's probability (base::ShouldSampleWithProbability unless
  // a test sets another).
  void set_sampler_for_testing(bool (*sampler)(double probability)) {
    sampler_ = sampler;
  }
  void set_secure_origin_cookie_schemes(std::vector<std::string> schemes);
  void set_same_scheme_cookie_schemes(std::vector<std::string> schemes);
  void set_third_party_cookie_schemes(std::vector<std::string> schemes);
  void set_secure_exempt_origins(const std::vector<url::SecurityOrigin>& origins);
  const CookieSettingsFeatures& features() const { return features_; }

  // Whether, with `overrides`, forced third-party blocking is in effect.
  bool IsForcedBlockingInEffect(CookieSettingOverrides overrides) const;

 private:
  struct OriginHash {
    size_t operator()(const url::SecurityOrigin& origin) const;
  };
  struct OriginEqual {
    bool operator()(const url::SecurityOrigin& a,
                    const url::SecurityOrigin& b) const;
  };
  struct TypeRules {
    int32_t type;
    std::vector<HostIndexedRuleSet> sets;
  };
  enum class Outcome { kBlockedBySetting, kBlockedByThirdParty, kAllowed };
  struct Decision {
    Outcome outcome = Outcome::kBlockedByThirdParty;
    int32_t reason = REASON_NOT_THIRD_PARTY;
    int32_t kind = STORAGE_ACCESS_KIND_NONE;
  };

  const TypeRules* RulesFor(int32_t content_type) const;
  ContentSettingValue LookUp(const url::CanonicalURL& primary_url,
                             const url::CanonicalURL& secondary_url,
                             int32_t content_type, RuleMatchInfo* info) const;
  Decision DecideThirdPartyAccess(const url::CanonicalURL& url,
                                  const url::CanonicalURL& first_party_url,
                                  bool third_party, CookieSettingOverrides overrides,
                                  int32_t setting, bool is_explicit, bool blocked,
                                  const RuleMatchInfo& match) const;
  bool HasStorageAccessGrant(const url::CanonicalURL& url,
                             const url::CanonicalURL& first_party_url,
                             CookieSettingOverrides overrides) const;
  bool IsSandboxSameSiteNoneExempt(const url::CanonicalURL& url,
                                   const url::CanonicalURL& first_party_url,
                                   CookieSettingOverrides overrides) const;
  void AnnotateCookieVerdict(const net::StoredCookie& cookie,
                             const url::SecurityOrigin* top_frame_origin,
                             const CookieSettingResult& result,
                             const net::FirstPartySetMetadata& metadata,
                             CookieSettingOverrides overrides,
                             net::CookieInclusionVerdict* verdict) const;
  std::vector<ContentRuleSource> SnapshotCookieRules() const;

  const CookieSettingsFeatures features_;
  base::WallClockSource* const clock_;
  bool (*sampler_)(double probability) = &base::ShouldSampleWithProbability;
  bool block_third_party_cookies_;
  std::set<std::string, std::less<>> secure_origin_cookie_schemes_;
  std::unordered_set<url::SecurityOrigin, OriginHash, OriginEqual>
      secure_exempt_origins_;
  std::set<std::string, std::less<>> same_scheme_cookie_schemes_;
  std::set<std::string, std::less<>> third_party_cookie_schemes_;
  std::vector<TypeRules> rules_by_type_;  // Sorted by type.
};

// The URL whose origin stands for the first party of a request: the
// precursor of an opaque top-frame origin when that is an http(s) URL, else
// the top-frame origin's URL, else the site-for-cookies' URL.
url::CanonicalURL FirstPartyUrlFor(const net::SiteForCookies& site_for_cookies,
                                   const url::SecurityOrigin* top_frame_origin);
bool IsThirdPartyContext(const url::CanonicalURL& url,
                         const net::SiteForCookies& site_for_cookies);

}  // namespace network

#endif  // SERVICES_NETWORK_COOKIES_COOKIE_SETTINGS_H_
