/*
 * Decides whether cookies may be used for a URL under a first party, and why, from content rules,
 * per-request override bits, scheme and origin lists and feature switches. Rules arrive through
 * ReplaceRules, alone or as part of ApplyCookieManagerParams, and are kept per content type in a
 * sorted vector that the lookups search. GetCookieSettingInternal joins the cookie rule found for
 * a request with the third-party decision; the access checks and the cookie filter turn its result
 * into an answer, a cookie verdict or a storage access status. The delete-on-exit part at the end
 * reads the same cookie rules to pick the cookies that do not outlive the session.
 */
#include "services/network/cookies/cookie_settings.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/time/time.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/schemeful_site.h"
#include "net/base/url_util.h"
#include "net/cookies/cookie_rules.h"

namespace network {

namespace {

constexpr base::Feature kAllowSameSiteNoneCookiesInSandbox{
    "AllowSameSiteNoneCookiesInSandbox", base::FEATURE_ENABLED_BY_DEFAULT};
// Off by default, which also keeps storage_access_headers_respect_policy off by default, since
// FromFeatureSwitches needs both this feature and the next one.
constexpr base::Feature kPopulatePermissionsPolicyOnRequest{
    "PopulatePermissionsPolicyOnRequest", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kStorageAccessHeadersRespectPermissionsPolicy{
    "StorageAccessHeadersRespectPermissionsPolicy",
    base::FEATURE_ENABLED_BY_DEFAULT};

// The permissions-policy feature a storage-access header needs.
constexpr int32_t kStorageAccessPolicyFeature = 70;

// The constructor makes one TypeRules entry for each type listed here, and ReplaceRules takes only
// these types. A type that is not listed has no entry, so looking it up yields SETTING_BLOCK.
constexpr int32_t kKnownContentTypes[] = {
    COOKIES,
    LEGACY_COOKIE_ACCESS,
    STORAGE_ACCESS,
    STORAGE_ACCESS_ALTERNATE,
    TOP_LEVEL_STORAGE_ACCESS,
    LEGACY_COOKIE_SCOPE,
};

// The provider type of the default cookie rule set.
constexpr int32_t kDefaultProviderType = 13;

// The value "API.StorageAccess.AllowedRequests4.Subsampled" records for an
// allowed request.
int32_t RecordedValueForReason(int32_t reason) {
  switch (reason) {
    case REASON_NOT_THIRD_PARTY:
      return 0;
    case REASON_STORAGE_ACCESS:
      return 2;
    case REASON_TOP_LEVEL_STORAGE_ACCESS:
      return 4;
    case REASON_ALLOWED_SCHEME:
      return 10;
    case REASON_SANDBOX_SAME_SITE_NONE:
      return 11;
    // REASON_NOT_BLOCKED, REASON_EXPLICIT_SETTING and REASON_POLICY_SETTING have no value of their
    // own and share 1.
    default:
      return 1;
  }
}

// Translates the reason of an allowed request for the verdict of a single cookie. Reasons that do
// not stand for an exception to third-party blocking, such as REASON_NOT_BLOCKED, end in
// NO_EXEMPTION.
net::CookieInclusionVerdict::ExemptionReason ExemptionForReason(int32_t reason) {
  using Verdict = net::CookieInclusionVerdict;
  switch (reason) {
    case REASON_EXPLICIT_SETTING:
      return Verdict::kUserSetting;
    case REASON_POLICY_SETTING:
      return Verdict::kEnterprisePolicy;
    case REASON_STORAGE_ACCESS:
      return Verdict::kStorageAccess;
    case REASON_TOP_LEVEL_STORAGE_ACCESS:
      return Verdict::kTopLevelStorageAccess;
    case REASON_ALLOWED_SCHEME:
      return Verdict::kScheme;
    case REASON_SANDBOX_SAME_SITE_NONE:
      return Verdict::kSameSiteNoneCookiesInSandbox;
    default:
      return Verdict::NO_EXEMPTION;
  }
}

// Takes the sampler as an argument because a free function cannot reach the member. Both callers
// pass the kind whatever the outcome was, so blocked requests are counted too, under
// STORAGE_ACCESS_KIND_NONE.
void RecordEffectiveStorageAccess(bool (*sampler)(double), int32_t kind) {
  if (!sampler(0.01)) return;
  base::RecordHistogramExactLinear(
      "API.EffectiveStorageAccess.AllowedByStorageAccessType.Subsampled", kind,
      4);
}

void RecordMicroseconds(std::string_view name, base::MonotonicTime start) {
  base::RecordHistogramCustomMicrosecondsTimes(
      name, base::MonotonicNow() - start, base::TimeDelta::FromMicroseconds(1),
      base::TimeDelta::FromSeconds(1), 50);
}

bool IsSameSiteNone(const net::StoredCookie& cookie) {
  return cookie.same_site == net::CookieSameSite::kNoRestriction;
}

// The std::less<> comparator lets contains() take a std::string_view, so the scheme checks need
// not build a std::string for each request. Duplicate schemes collapse.
std::set<std::string, std::less<>> ToSet(std::vector<std::string> schemes) {
  return std::set<std::string, std::less<>>(
      std::make_move_iterator(schemes.begin()),
      std::make_move_iterator(schemes.end()));
}

}  // namespace

bool IsKnownContentType(int32_t type) {
  return std::ranges::find(kKnownContentTypes, type) !=
         std::end(kKnownContentTypes);
}

// Session-only counts as allowed: such a cookie may be used now and is dealt with later by the
// delete-on-exit predicate.
bool SettingAllows(int32_t setting) {
  return setting == SETTING_ALLOW || setting == SETTING_SESSION_ONLY;
}

// Maps the provider type of a rule set to the source reported in RuleMatchInfo.
// DecideThirdPartyAccess depends on the value 1, which only provider type 2 yields, to tell
// REASON_POLICY_SETTING from REASON_EXPLICIT_SETTING. The default cookie rule set, of provider
// type 13, reports 3.
int32_t RuleSourceForProviderType(int32_t provider_type) {
  switch (provider_type) {
    case 0:
    case 1:
      return 4;
    case 2:
      return 1;
    case 3:
      return 5;
    case 4:
    case 10:
      return 2;
    case 5:
      return 6;
    case 6:
    case 7:
    case 8:
    case 13:
      return 3;
    case 9:
      return 7;
    case 11:
    case 12:
      return 8;
    default:
      // 14, and provider types outside the known range.
      return 0;
  }
}

// Wildcard patterns on both sides read as "no specific rule matched". GetCookieSettingInternal
// derives is_explicit from the patterns, so a match that starts from here is not explicit until a
// lookup fills in a narrower pattern.
RuleMatchInfo FreshRuleMatchInfo() {
  RuleMatchInfo info;
  info.primary_pattern = SettingPattern::Wildcard();
  info.secondary_pattern = SettingPattern::Wildcard();
  return info;
}

CookieSettingsFeatures CookieSettingsFeatures::FromFeatureSwitches() {
  CookieSettingsFeatures features;
  features.forced_third_party_blocking = net::IsForcedThirdPartyBlockingEnabled();
  features.same_site_none_in_sandbox =
      base::IsFeatureEnabled(kAllowSameSiteNoneCookiesInSandbox);
  features.scheme_bound_cookies = net::IsSchemeBoundCookiesEnabled();
  features.storage_access_headers_respect_policy =
      base::IsFeatureEnabled(kPopulatePermissionsPolicyOnRequest) &&
      base::IsFeatureEnabled(kStorageAccessHeadersRespectPermissionsPolicy);
  return features;
}

CookieManagerParams::CookieManagerParams() = default;
CookieManagerParams::CookieManagerParams(const CookieManagerParams&) = default;
CookieManagerParams& CookieManagerParams::operator=(const CookieManagerParams&) =
    default;
CookieManagerParams::CookieManagerParams(CookieManagerParams&&) noexcept =
    default;
CookieManagerParams& CookieManagerParams::operator=(
    CookieManagerParams&&) noexcept = default;
CookieManagerParams::~CookieManagerParams() = default;

url::CanonicalURL FirstPartyUrlFor(const net::SiteForCookies& site_for_cookies,
                                   const url::SecurityOrigin* top_frame_origin) {
  if (top_frame_origin) {
    if (top_frame_origin->opaque()) {
      url::CanonicalURL precursor = top_frame_origin->tuple().ToURL();
      if (precursor.HasScheme("http") || precursor.HasScheme("https"))
        return precursor;
    }
    return top_frame_origin->ToURL();
  }
  return site_for_cookies.SiteUrl();
}

bool IsThirdPartyContext(const url::CanonicalURL& url,
                         const net::SiteForCookies& site_for_cookies) {
  return !site_for_cookies.IsFirstParty(url);
}

// Works for opaque origins as well, because IgnoresSameSiteRestrictions looks up whatever
// top-frame origin it is given. Adding the two nonce halves lets some different nonces collide,
// which costs only a comparison, as OriginEqual decides. The arithmetic is unsigned and wraps.
size_t CookieSettings::OriginHash::operator()(
    const url::SecurityOrigin& origin) const {
  const std::optional<base::RandomToken> nonce = origin.NonceForSerialization();
  size_t hash = std::hash<std::string>()(origin.tuple().scheme());
  hash = hash * 31 + std::hash<std::string>()(origin.tuple().host());
  hash = hash * 31 + origin.tuple().port();
  if (nonce) hash = hash * 31 + nonce->high() + nonce->low();
  return hash;
}

bool CookieSettings::OriginEqual::operator()(const url::SecurityOrigin& a,
                                             const url::SecurityOrigin& b) const {
  return a.SameAs(b);
}

// A null clock selects the default wall clock. Third-party blocking starts out as the feature
// demands and can later be set by ApplyCookieManagerParams.
CookieSettings::CookieSettings(CookieSettingsFeatures features,
                               base::WallClockSource* clock)
    : features_(features),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      block_third_party_cookies_(features.forced_third_party_blocking) {
  for (int32_t type : kKnownContentTypes) {
    rules_by_type_.push_back(TypeRules{type, {}});
  }
  // RulesFor and ReplaceRules use binary search on the type, so the sort has to come before the
  // first ReplaceRules call below. Entries are not added or removed afterwards; only their sets
  // change.
  std::ranges::sort(rules_by_type_, {}, &TypeRules::type);
  // Every type here is known, which is all ReplaceRules asks.
  for (int32_t type : kKnownContentTypes) (void)ReplaceRules(type, {});
}

CookieSettings::~CookieSettings() = default;

// Returns null for a type without an entry. COOKIES is a known type and so has one from
// construction on, which is why HasSessionOnlyRule and SnapshotCookieRules use the result
// unchecked.
const CookieSettings::TypeRules* CookieSettings::RulesFor(
    int32_t content_type) const {
  const auto it =
      std::ranges::lower_bound(rules_by_type_, content_type, {}, &TypeRules::type);
  if (it == rules_by_type_.end() || it->type != content_type) return nullptr;
  return &*it;
}

// Replaces all rules of one type, and returns false without a change for an unknown type. An empty
// list clears the type, except that COOKIES then still receives the default allow rule.
bool CookieSettings::ReplaceRules(int32_t content_type,
                                  const std::vector<ContentRuleSource>& sources) {
  if (!IsKnownContentType(content_type)) return false;
  // Dereferencing the search result relies on the check above: each known type was entered by the
  // constructor, so lower_bound lands exactly on it.
  TypeRules& rules = *std::ranges::lower_bound(rules_by_type_, content_type, {},
                                               &TypeRules::type);
  rules.sets = BuildRuleSets(sources, clock_);
  if (content_type != COOKIES) return true;
  const SettingPattern wildcard = SettingPattern::Wildcard();
  const bool ends_in_wildcard_rule =
      !sources.empty() &&
      sources.back().primary_pattern.Compare(wildcard) == SettingPattern::kIdentical &&
      sources.back().secondary_pattern.Compare(wildcard) ==
          SettingPattern::kIdentical;
  // Cookies are allowed unless a rule says otherwise, while LookUp blocks when nothing matches. A
  // catch-all allow set closes that gap unless the last source already is a wildcard pair. It must
  // go last, because LookUp stops at the first set with a match: with a single block rule for
  // a.test, a.test is blocked and b.test falls through to this set.
  if (!ends_in_wildcard_rule) {
    HostIndexedRuleSet default_set(kDefaultProviderType, false, clock_);
    default_set.AddRule(wildcard, wildcard,
                        lumom::HeldValue(base::ValueFromInt(SETTING_ALLOW)),
                        SettingRuleMetadata());
    rules.sets.push_back(std::move(default_set));
  }
  return true;
}

// Sets are tried in order and the first one holding a matching rule decides, so the position of a
// set is its precedence. A null info is allowed when the caller needs only the setting.
ContentSettingValue CookieSettings::LookUp(const url::CanonicalURL& primary_url,
                                           const url::CanonicalURL& secondary_url,
                                           int32_t content_type,
                                           RuleMatchInfo* info) const {
  const TypeRules* rules = RulesFor(content_type);
  if (rules) {
    for (const HostIndexedRuleSet& set : rules->sets) {
      const HostIndexedRuleSet::Rule* rule =
          set.FindRule(primary_url, secondary_url);
      if (!rule) continue;
      if (info) {
        info->primary_pattern = rule->first.primary;
        info->secondary_pattern = rule->first.secondary;
        info->metadata = rule->second.metadata;
        info->source = RuleSourceForProviderType(set.provider_type());
      }
      return ContentSettingValueFromValue(rule->second.value.get());
    }
  }
  if (info) {
    info->primary_pattern = SettingPattern::Wildcard();
    info->secondary_pattern = SettingPattern::Wildcard();
    info->metadata = SettingRuleMetadata();
  }
  // No rule means blocked. For the storage access types this makes a grant something that must be
  // stated: without a rule, the comparisons with SETTING_ALLOW fail.
  return SETTING_BLOCK;
}

ContentSettingValue CookieSettings::GetContentSetting(
    const url::CanonicalURL& primary_url, const url::CanonicalURL& secondary_url,
    int32_t content_type, RuleMatchInfo* info) const {
  // The clock is read only for the sampled share of lookups, so the common path does not pay for
  // the timing.
  if (!sampler_(0.001))
    return LookUp(primary_url, secondary_url, content_type, info);
  const base::MonotonicTime start = base::MonotonicNow();
  const ContentSettingValue setting =
      LookUp(primary_url, secondary_url, content_type, info);
  RecordMicroseconds("ContentSettings.GetContentSetting.Network.Duration", start);
  return setting;
}

// Cookies that bypass the rules and third-party blocking altogether. Either the URL is on a secure
// transport and its first party has a listed scheme or is a listed origin, or the URL and the
// first party share one scheme from the same-scheme list.
bool CookieSettings::AlwaysAllowsCookies(
    const url::CanonicalURL& url, const url::CanonicalURL& first_party_url) const {
  if (url.HasSecureTransportScheme() &&
      (secure_origin_cookie_schemes_.contains(
           first_party_url.ComponentView(url::SCHEME)) ||
       secure_exempt_origins_.contains(url::SecurityOrigin(first_party_url)))) {
    return true;
  }
  const std::string_view scheme = url.ComponentView(url::SCHEME);
  return same_scheme_cookie_schemes_.contains(scheme) &&
         first_party_url.ComponentView(url::SCHEME) == scheme;
}

// A listed scheme helps only while the site for cookies is not null; an exempt origin helps even
// then. An opaque top-frame origin offers no scheme to compare, and the exempt list holds no
// opaque origins, so it gains nothing either way.
bool CookieSettings::IgnoresSameSiteRestrictions(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin& top_frame_origin) const {
  if (!url.HasSecureTransportScheme()) return false;
  const std::string_view scheme =
      top_frame_origin.opaque() ? std::string_view()
                                : std::string_view(top_frame_origin.tuple().scheme());
  if (secure_origin_cookie_schemes_.contains(scheme) && !site_for_cookies.IsNull())
    return true;
  return secure_exempt_origins_.contains(top_frame_origin);
}

bool CookieSettings::BlocksThirdPartyCookies(
    const url::SecurityOrigin*, CookieSettingOverrides overrides) const {
  // The order settles conflicts: when both override bits are set, blocking wins. The allow bit in
  // turn beats both the user's setting and the forced-blocking feature.
  if (overrides & OVERRIDE_FORCE_BLOCK_THIRD_PARTY) return true;
  if (overrides & OVERRIDE_FORCE_ALLOW_THIRD_PARTY) return false;
  return block_third_party_cookies_ || features_.forced_third_party_blocking;
}

// Tells whether blocking comes from the feature rather than from an override. With either override
// bit set the override decides, so the answer is false even while the feature is on.
// AnnotateCookieVerdict uses this to choose the exclusion reason.
bool CookieSettings::IsForcedBlockingInEffect(
    CookieSettingOverrides overrides) const {
  if (overrides & (OVERRIDE_FORCE_BLOCK_THIRD_PARTY | OVERRIDE_FORCE_ALLOW_THIRD_PARTY))
    return false;
  return features_.forced_third_party_blocking;
}

bool CookieSettings::IsThirdPartyAllowedScheme(std::string_view scheme) const {
  return third_party_cookie_schemes_.contains(scheme);
}

// A stored grant counts only when the request carries one of the two override bits; without them
// the answer is false whatever the rules say. With a bit set, being same-site with the first party
// is enough and no rule is needed. STORAGE_ACCESS_ALTERNATE is honoured for the API bit alone, not
// for the header bit.
bool CookieSettings::HasStorageAccessGrant(const url::CanonicalURL& url,
                                           const url::CanonicalURL& first_party_url,
                                           CookieSettingOverrides overrides) const {
  if (!(overrides & (OVERRIDE_STORAGE_ACCESS_API | OVERRIDE_STORAGE_ACCESS_HEADER)))
    return false;
  if (net::IsSameSite(url::SecurityOrigin(url), url::SecurityOrigin(first_party_url)))
    return true;
  if (GetContentSetting(url, first_party_url, STORAGE_ACCESS, nullptr) ==
      SETTING_ALLOW)
    return true;
  return (overrides & OVERRIDE_STORAGE_ACCESS_API) &&
         GetContentSetting(url, first_party_url, STORAGE_ACCESS_ALTERNATE,
                           nullptr) == SETTING_ALLOW;
}

bool CookieSettings::IsSandboxSameSiteNoneExempt(
    const url::CanonicalURL& url, const url::CanonicalURL& first_party_url,
    CookieSettingOverrides overrides) const {
  return (overrides & OVERRIDE_SANDBOX_SAME_SITE_NONE) &&
         features_.same_site_none_in_sandbox &&
         net::IsSameSite(url::SecurityOrigin(url),
                         url::SecurityOrigin(first_party_url));
}

// Checks run from the setting through the grants to the explicit rule, and the first that applies
// gives the reason that metrics and verdicts report. Moving one keeps most requests allowed but
// changes the reason: a request with both a grant and an explicit allow rule is reported as
// REASON_STORAGE_ACCESS because the grant is checked first.
CookieSettings::Decision CookieSettings::DecideThirdPartyAccess(
    const url::CanonicalURL& url, const url::CanonicalURL& first_party_url,
    bool third_party, CookieSettingOverrides overrides, int32_t setting,
    bool is_explicit, bool blocked, const RuleMatchInfo& match) const {
  if (!SettingAllows(setting)) return {Outcome::kBlockedBySetting};
  if (!(third_party && blocked)) {
    return {Outcome::kAllowed,
            third_party ? REASON_NOT_BLOCKED : REASON_NOT_THIRD_PARTY};
  }
  if (IsThirdPartyAllowedScheme(first_party_url.ComponentView(url::SCHEME)))
    return {Outcome::kAllowed, REASON_ALLOWED_SCHEME};
  if ((overrides & OVERRIDE_TOP_LEVEL_STORAGE_ACCESS) &&
      GetContentSetting(url, first_party_url, TOP_LEVEL_STORAGE_ACCESS,
                        nullptr) == SETTING_ALLOW) {
    // Access is already settled here; the second check only tells whether an ordinary grant would
    // have sufficed too, so that the metric can count requests holding both.
    const int32_t kind =
        HasStorageAccessGrant(url, first_party_url, overrides)
            ? STORAGE_ACCESS_KIND_BOTH
            : STORAGE_ACCESS_KIND_TOP_LEVEL;
    return {Outcome::kAllowed, REASON_TOP_LEVEL_STORAGE_ACCESS, kind};
  }
  if (HasStorageAccessGrant(url, first_party_url, overrides))
    return {Outcome::kAllowed, REASON_STORAGE_ACCESS, STORAGE_ACCESS_KIND_GRANT};
  if (IsSandboxSameSiteNoneExempt(url, first_party_url, overrides))
    return {Outcome::kAllowed, REASON_SANDBOX_SAME_SITE_NONE};
  if (is_explicit && match.source == 1)
    return {Outcome::kAllowed, REASON_POLICY_SETTING};
  // A rule naming a particular host, on either side, overrides third-party blocking. Only a
  // catch-all allow, such as the default rule, falls through to the blocked outcome.
  if (is_explicit) return {Outcome::kAllowed, REASON_EXPLICIT_SETTING};
  return {Outcome::kBlockedByThirdParty};
}

// The one place where rules, overrides and third-party state meet. The result keeps
// SETTING_SESSION_ONLY apart from SETTING_ALLOW, so callers test it with SettingAllows. A non-null
// info receives the rule that matched.
CookieSettingResult CookieSettings::GetCookieSettingInternal(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::CanonicalURL& first_party_url, CookieSettingOverrides overrides,
    RuleMatchInfo* info) const {
  const bool timed = sampler_(0.1);
  const base::MonotonicTime start =
      timed ? base::MonotonicNow() : base::MonotonicTime();
  const url::CanonicalURL effective =
      url.IsWebSocketScheme() ? net::WebSocketToHttpScheme(url) : url;
  CookieSettingResult result;
  if (AlwaysAllowsCookies(effective, first_party_url)) {
    // No rule was consulted on this path, so info is reset to the wildcard match instead of
    // keeping what the caller had in it. No request outcome is recorded here either.
    if (info) *info = FreshRuleMatchInfo();
    result = {SETTING_ALLOW, true, false, REASON_NOT_THIRD_PARTY, false,
              STORAGE_ACCESS_KIND_NONE};
  } else {
    const bool third_party = IsThirdPartyContext(effective, site_for_cookies);
    RuleMatchInfo match = FreshRuleMatchInfo();
    int32_t setting = GetContentSetting(effective, first_party_url, COOKIES, &match);
    // A value the cookie rules do not define blocks.
    if (!SettingAllows(setting)) setting = SETTING_BLOCK;
    // Explicit means that at least one of the two patterns names hosts. The pair (a.test,
    // wildcard) is explicit; the pair (wildcard, wildcard) is not.
    const bool is_explicit = !(match.primary_pattern.MatchesAllHosts() &&
                               match.secondary_pattern.MatchesAllHosts());
    const url::SecurityOrigin first_party_origin(first_party_url);
    const bool blocked = BlocksThirdPartyCookies(&first_party_origin, overrides);
    const Decision decision =
        DecideThirdPartyAccess(effective, first_party_url, third_party, overrides,
                               setting, is_explicit, blocked, match);
    switch (decision.outcome) {
      case Outcome::kBlockedBySetting:
        // A rule that blocks refuses partitioned cookies too, hence the false for
        // allows_partitioned.
        result = {setting, false, is_explicit, REASON_NOT_THIRD_PARTY,
                  third_party, STORAGE_ACCESS_KIND_NONE};
        net::RecordStorageAccessRequestOutcome(0);
        break;
      case Outcome::kBlockedByThirdParty:
        // Third-party blocking turns an allowing setting into SETTING_BLOCK but leaves partitioned
        // cookies usable. This outcome is reached only without an explicit rule, so is_explicit is
        // false, and AnnotateCookieVerdict recognises the case by these values.
        result = {SETTING_BLOCK, true, false, REASON_NOT_THIRD_PARTY, true,
                  STORAGE_ACCESS_KIND_NONE};
        net::RecordStorageAccessRequestOutcome(0);
        break;
      case Outcome::kAllowed:
        result = {setting,         true,       is_explicit, decision.reason,
                  third_party,     decision.kind};
        net::RecordStorageAccessRequestOutcome(
            RecordedValueForReason(decision.reason));
        break;
    }
    if (info) *info = match;
  }
  if (timed) RecordMicroseconds("ContentSettings.GetCookieSettingInternal.Duration", start);
  return result;
}

CookieSettingResult CookieSettings::ComputeSettingForRequest(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin* top_frame_origin,
    CookieSettingOverrides overrides) const {
  return GetCookieSettingInternal(url, site_for_cookies,
                                  FirstPartyUrlFor(site_for_cookies, top_frame_origin),
                                  overrides, nullptr);
}

// Writes to the verdict why one cookie is excluded, exempted or merely warned about. The result
// belongs to the request, so one result serves many cookies; the partition key and the same-site
// mode make the difference between them.
void CookieSettings::AnnotateCookieVerdict(
    const net::StoredCookie& cookie, const url::SecurityOrigin* top_frame_origin,
    const CookieSettingResult& result, const net::FirstPartySetMetadata& metadata,
    CookieSettingOverrides overrides, net::CookieInclusionVerdict* verdict) const {
  using Verdict = net::CookieInclusionVerdict;
  const bool partitioned = cookie.partition_key.has_value();
  const bool default_third_party = result.is_third_party && !result.is_explicit;
  if (!SettingAllows(result.setting)) {
    // The cookie is partitioned and only third-party blocking stands in the way, which does not
    // apply to it.
    if (partitioned && result.allows_partitioned) return;
    if (default_third_party && result.allows_partitioned) {
      // Blocking by the user's setting or an override is reported as a preference. Blocking by the
      // feature is reported as the phaseout, with a second reason when both sites belong to one
      // first-party set.
      if (!IsForcedBlockingInEffect(overrides)) {
        verdict->AddExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES);
      } else if (IsSameSiteNone(cookie) && !partitioned) {
        verdict->AddExclusionReason(Verdict::EXCLUDE_THIRD_PARTY_PHASEOUT);
        if (metadata.SitesShareFirstPartySet()) {
          verdict->AddExclusionReason(
              Verdict::EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET);
        }
      }
      return;
    }
    verdict->AddExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES);
    return;
  }
  // From here on access is allowed, and only unpartitioned SameSite=None cookies depend on
  // third-party access. The others need neither an exemption nor a warning.
  if (!IsSameSiteNone(cookie) || partitioned) return;
  // With blocking on, the cookie got through by an exception, which is recorded. With blocking
  // off, a third-party cookie let in by the default alone gets the phaseout warning; one covered
  // by an explicit rule does not.
  if (BlocksThirdPartyCookies(top_frame_origin, overrides) && result.is_third_party) {
    verdict->MaybeSetExemption(ExemptionForReason(result.allow_reason));
  } else if (default_third_party) {
    verdict->AddWarningReason(Verdict::WARN_THIRD_PARTY_PHASEOUT);
  }
}

// The answer comes from the setting and the partition key, not from the verdict, so a null verdict
// changes nothing but the annotation. A partitioned cookie passes when only third-party blocking
// refuses the request.
bool CookieSettings::IsCookieAccessAllowed(
    const net::StoredCookie& cookie, const url::CanonicalURL& url,
    const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin* top_frame_origin,
    const net::FirstPartySetMetadata& metadata, CookieSettingOverrides overrides,
    net::CookieInclusionVerdict* verdict) const {
  const CookieSettingResult result =
      ComputeSettingForRequest(url, site_for_cookies, top_frame_origin, overrides);
  const bool allowed = SettingAllows(result.setting) ||
                       (cookie.partition_key.has_value() && result.allows_partitioned);
  if (verdict) {
    AnnotateCookieVerdict(cookie, top_frame_origin, result, metadata, overrides,
                          verdict);
  }
  RecordEffectiveStorageAccess(sampler_, result.storage_access_kind);
  return allowed;
}

// Moves cookies whose verdict no longer says include from included to excluded. The setting is
// computed once, as it depends on the request and not on the cookie.
bool CookieSettings::FilterBlockedCookies(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin* top_frame_origin,
    const net::FirstPartySetMetadata& metadata, CookieSettingOverrides overrides,
    net::CookieWithOutcomeList* included,
    net::CookieWithOutcomeList* excluded) const {
  const CookieSettingResult result =
      ComputeSettingForRequest(url, site_for_cookies, top_frame_origin, overrides);
  for (net::CookieWithOutcome& entry : *included) {
    AnnotateCookieVerdict(entry.cookie, top_frame_origin, result, metadata,
                          overrides, &entry.outcome.verdict);
  }
  // Cookies excluded earlier gain the settings reasons as well. This runs before the newly blocked
  // ones are appended, so that each cookie is annotated once.
  for (net::CookieWithOutcome& entry : *excluded) {
    AnnotateCookieVerdict(entry.cookie, top_frame_origin, result, metadata,
                          overrides, &entry.outcome.verdict);
  }
  // std::stable_partition, not std::ranges::stable_partition: clang 14
  // cannot instantiate the subrange the latter returns from this standard
  // library.
  const auto blocked = std::stable_partition(
      included->begin(), included->end(),
      [](const net::CookieWithOutcome& entry) {
        return entry.outcome.verdict.IsInclude();
      });
  // The blocked tail is moved out first and erased afterwards; erasing first would destroy the
  // entries and invalidate the iterator. The stable partition keeps the order of the cookies in
  // both lists.
  excluded->insert(excluded->end(), std::make_move_iterator(blocked),
                   std::make_move_iterator(included->end()));
  included->erase(blocked, included->end());
  RecordEffectiveStorageAccess(sampler_, result.storage_access_kind);
  // True for an allowed request even if no cookie is left. For a blocked one it is true only if
  // some cookie, such as a partitioned one, survived.
  return SettingAllows(result.setting) || !included->empty();
}

// Asks for unpartitioned access. A partition key with a nonce is refused before any lookup, and
// out is then left untouched, so callers must not read it after a false return without having set
// it themselves.
bool CookieSettings::AllowsFullCookieAccess(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin* top_frame_origin, CookieSettingOverrides overrides,
    const net::CookiePartitionKey* partition_key, CookieSettingResult* out) const {
  if (partition_key && partition_key->nonce()) return false;
  const url::CanonicalURL first_party_url =
      top_frame_origin ? top_frame_origin->ToURL() : site_for_cookies.SiteUrl();
  const CookieSettingResult result = GetCookieSettingInternal(
      url, site_for_cookies, first_party_url, overrides, nullptr);
  if (out) *out = result;
  return SettingAllows(result.setting);
}

// Gives no status for a first-party request. Otherwise kActive means that access works now,
// kInactive that it would work if the storage access header were honoured, and kNone that neither
// holds.
std::optional<StorageAccessStatus> CookieSettings::ComputeStorageAccessStatus(
    const url::CanonicalURL& url, const net::SiteForCookies& site_for_cookies,
    const url::SecurityOrigin* top_frame_origin, CookieSettingOverrides overrides,
    const net::CookiePartitionKey* partition_key,
    const PermissionsPolicy* permissions_policy) const {
  if (!IsThirdPartyContext(url, site_for_cookies)) return std::nullopt;
  if (AllowsFullCookieAccess(url, site_for_cookies, top_frame_origin, overrides,
                             partition_key, nullptr)) {
    return StorageAccessStatus::kActive;
  }
  // The request already carried a storage access bit and still has no access, so it is reported as
  // kNone without a further attempt.
  if (overrides & (OVERRIDE_STORAGE_ACCESS_API | OVERRIDE_STORAGE_ACCESS_HEADER))
    return StorageAccessStatus::kNone;
  // When the feature applies, a missing policy counts as a refusal, just like a policy that
  // disables the feature for this origin.
  if (features_.storage_access_headers_respect_policy &&
      (!permissions_policy ||
       !permissions_policy->IsFeatureEnabledForOrigin(
           kStorageAccessPolicyFeature, url::SecurityOrigin(url), false))) {
    return StorageAccessStatus::kNone;
  }
  // Repeats the check as if the header bit were set. With a STORAGE_ACCESS rule allowing the pair
  // and no override bits, the first check fails for lack of a bit and this one succeeds, giving
  // kInactive.
  return AllowsFullCookieAccess(url, site_for_cookies, top_frame_origin,
                                overrides | OVERRIDE_STORAGE_ACCESS_HEADER,
                                partition_key, nullptr)
             ? StorageAccessStatus::kInactive
             : StorageAccessStatus::kNone;
}

// Returns 1 only for SETTING_ALLOW, and so 0 for a domain without a rule. The secondary URL is
// empty, as the question has no first party.
int32_t CookieSettings::LegacyAccessForDomain(std::string_view domain) const {
  return GetContentSetting(net::CookieDomainToUrl(domain, false),
                           url::CanonicalURL(), LEGACY_COOKIE_ACCESS,
                           nullptr) == SETTING_ALLOW
             ? 1
             : 0;
}

int32_t CookieSettings::LegacyScopeForDomain(std::string_view domain) const {
  const url::CanonicalURL domain_url = net::CookieDomainToUrl(domain, false);
  const url::CanonicalURL site_url =
      net::SchemefulSite(url::SecurityOrigin(domain_url)).origin().ToURL();
  return GetContentSetting(site_url, url::CanonicalURL(), LEGACY_COOKIE_SCOPE,
                           nullptr) == SETTING_ALLOW
             ? 1
             : 0;
}

bool CookieSettings::HasSessionOnlyRule() const {
  bool found = false;
  for (const HostIndexedRuleSet& set : RulesFor(COOKIES)->sets) {
    set.ForEachRule([&found](const HostIndexedRuleSet::Rule& rule) {
      if (ValueToSetting(rule.second.value.get()) == SETTING_SESSION_ONLY)
        found = true;
    });
  }
  return found;
}

// Copies the cookie rules in lookup order. A catch-all rule added by ReplaceRules is part of the
// copy, under provider type 13.
std::vector<ContentRuleSource> CookieSettings::SnapshotCookieRules() const {
  std::vector<ContentRuleSource> snapshot;
  for (const HostIndexedRuleSet& set : RulesFor(COOKIES)->sets) {
    set.ForEachRule([&](const HostIndexedRuleSet::Rule& rule) {
      ContentRuleSource source;
      source.primary_pattern = rule.first.primary;
      source.secondary_pattern = rule.first.secondary;
      source.setting_value = rule.second.value;
      source.metadata = rule.second.metadata;
      source.provider_type = set.provider_type();
      source.off_the_record = set.off_the_record();
      snapshot.push_back(std::move(source));
    });
  }
  return snapshot;
}

// Gives nothing when no session-only rule exists, which tells the caller that no cookie needs
// checking. The predicate shares ownership of the settings and so keeps them alive. It mixes two
// views: the snapshot is fixed now, while the lookup inside IsDeletedOnExit sees rules replaced
// later.
std::optional<CookieSettings::DeleteOnExitPredicate>
CookieSettings::MakeDeleteOnExitPredicate(
    std::shared_ptr<const CookieSettings> settings) {
  if (!settings || !settings->HasSessionOnlyRule()) return std::nullopt;
  // Must come before the bind below, which moves settings away.
  std::vector<ContentRuleSource> snapshot = settings->SnapshotCookieRules();
  return base::BindReusable(
      [](const std::shared_ptr<const CookieSettings>& settings,
         const std::vector<ContentRuleSource>& snapshot,
         const std::string& domain, int32_t source_scheme) {
        return settings->IsDeletedOnExit(snapshot, domain, source_scheme);
      },
      std::move(settings), std::move(snapshot));
}

// An allowing rule protects a cookie from deletion; failing that, a session-only rule that applies
// to its domain deletes it. A cookie that is merely blocked is kept.
bool CookieSettings::IsDeletedOnExit(const std::vector<ContentRuleSource>& snapshot,
                                     std::string_view domain,
                                     int32_t source_scheme) const {
  const int32_t secure = static_cast<int32_t>(net::CookieSourceScheme::kSecure);
  const int32_t non_secure = static_cast<int32_t>(net::CookieSourceScheme::kNonSecure);
  const ContentSettingValue setting =
      GetContentSetting(net::CookieDomainToUrl(domain, source_scheme == secure),
                        url::CanonicalURL(), COOKIES, nullptr);
  if (setting == SETTING_ALLOW) return false;
  // The cookie may belong to the secure URL as well, so that is tried next. An allow on either
  // scheme keeps the cookie: with a.test allowed for https only, the first lookup does not allow
  // it but the second does. The recursion ends after one step because it passes the secure scheme.
  if (source_scheme == 0 ||
      (source_scheme == non_secure && !features_.scheme_bound_cookies)) {
    return IsDeletedOnExit(snapshot, domain, secure);
  }
  bool session_only_applies = false;
  for (const ContentRuleSource& source : snapshot) {
    if (source.provider_type == 0 && !source.secondary_pattern.MatchesAllHosts())
      continue;
    // A rule for all primary hosts is matched by its secondary host instead, so the cookie's
    // domain is compared with the side that names one.
    const std::string& host = source.primary_pattern.MatchesAllHosts()
                                  ? source.secondary_pattern.host()
                                  : source.primary_pattern.host();
    if (!net::DomainMatches(domain, host)) continue;
    const int32_t value = ValueToSetting(source.setting_value.get());
    // Any matching allow wins, even after a session-only match earlier in the loop, which is why
    // that match is only noted and not returned at once.
    if (value == SETTING_ALLOW) return false;
    if (value == SETTING_SESSION_ONLY) session_only_applies = true;
  }
  return setting == SETTING_SESSION_ONLY || session_only_applies;
}

void CookieSettings::set_secure_origin_cookie_schemes(
    std::vector<std::string> schemes) {
  secure_origin_cookie_schemes_ = ToSet(std::move(schemes));
}

void CookieSettings::set_same_scheme_cookie_schemes(
    std::vector<std::string> schemes) {
  same_scheme_cookie_schemes_ = ToSet(std::move(schemes));
}

void CookieSettings::set_third_party_cookie_schemes(
    std::vector<std::string> schemes) {
  third_party_cookie_schemes_ = ToSet(std::move(schemes));
}

// Replaces the whole list. Opaque origins are dropped, so no lookup with an opaque origin can
// succeed.
void CookieSettings::set_secure_exempt_origins(
    const std::vector<url::SecurityOrigin>& origins) {
  secure_exempt_origins_.clear();
  for (const url::SecurityOrigin& origin : origins) {
    if (!origin.opaque()) secure_exempt_origins_.insert(origin);
  }
}

// The blocking flag, schemes and origins are replaced outright, but content types missing from
// content_rules keep their present rules. Turning blocking off here does not lift the
// forced-blocking feature, which BlocksThirdPartyCookies checks separately. An unknown type is
// logged and skipped, and the remaining types still apply.
void CookieSettings::ApplyCookieManagerParams(const CookieManagerParams& params) {
  block_third_party_cookies_ = params.block_third_party_cookies;
  set_secure_origin_cookie_schemes(params.secure_origin_cookie_schemes);
  set_same_scheme_cookie_schemes(params.same_scheme_cookie_schemes);
  set_third_party_cookie_schemes(params.third_party_cookie_schemes);
  set_secure_exempt_origins(params.secure_exempt_origins);
  for (const auto& [type, sources] : params.content_rules) {
    if (!ReplaceRules(type, sources))
      LOG(WARNING) << "Content rules of unknown type " << type << " ignored";
  }
}

}  // namespace network
