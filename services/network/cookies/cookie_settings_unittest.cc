/*
 * Builds settings objects from explicit feature flags, gives them short rule lists and checks
 * their answers, mostly for one scene: a request to kOther made under the top frame kTop. Domain
 * and Rule make the rules and Cookie makes the stored cookie, while CrossSite and VerdictFor run
 * the scene through ComputeSettingForRequest and IsCookieAccessAllowed. Steps within a test often
 * build on earlier ones, because ReplaceRules swaps the rules of one content type and leaves the
 * other types and the blocking flag as they were. The sampling tests read histograms that outlive
 * a single settings object, so they compare counts taken before and after a call instead of
 * absolute numbers.
 */
#include "services/network/cookies/cookie_settings.h"

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_metrics_sampling.h"

namespace network {
namespace {

using Verdict = net::CookieInclusionVerdict;

// Two different sites, so a request to kOther under kTop is third-party. Both are https, which
// matters for rules that name a scheme: a pattern for http does not match either of them.
const url::CanonicalURL kTop("https://top.test/");
const url::CanonicalURL kOther("https://other.test/");

// Starts from the full wildcard and narrows only the host, so the domain wildcard stays set and
// the pattern covers subdomains too: Domain("legacy.test") matches a.legacy.test, and
// Domain("test") matches other.test. An empty scheme leaves the pattern open to every scheme.
SettingPattern Domain(std::string host, std::string scheme = {}) {
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = std::move(host);
  if (!scheme.empty()) {
    parts.scheme = std::move(scheme);
    // The wildcard parts come with this flag set. It has to be cleared along with naming a scheme,
    // or the parts would ask for one scheme and for every scheme at once.
    parts.scheme_wildcard = false;
  }
  return SettingPattern(std::move(parts), true);
}

// The primary pattern is matched against the requested URL and the secondary one against the first
// party. The provider number does more than label the rule: it selects the source a lookup
// reports, and through it whether an allow counts as a user setting (0) or as policy (2).
ContentRuleSource Rule(SettingPattern primary, SettingPattern secondary,
                       int32_t setting, int32_t provider = 0) {
  return ContentRuleSource(std::move(primary), std::move(secondary),
                           base::ValueFromInt(setting), SettingRuleMetadata(),
                           provider, false);
}

// Uses the struct's own initializers and not the feature switches, so the tests do not depend on
// how the switches are set. Sandboxed same-site-none cookies stay enabled here, which the sandbox
// cases below rely on.
CookieSettingsFeatures NoForcedBlocking() { return CookieSettingsFeatures(); }

// Settings built from these features also start with their third-party blocking flag on, so tests
// that use them do not set it.
CookieSettingsFeatures ForcedBlocking() {
  CookieSettingsFeatures features;
  features.forced_third_party_blocking = true;
  return features;
}

// The defaults describe a cookie that third-party blocking acts on: it belongs to kOther's host
// and has no same-site restriction. A partitioned one is keyed to kTop's site without a nonce, so
// it fits the cross-site scene.
net::StoredCookie Cookie(std::string name, bool partitioned,
                         net::CookieSameSite same_site =
                             net::CookieSameSite::kNoRestriction) {
  net::StoredCookie cookie;
  cookie.name = std::move(name);
  cookie.domain = "other.test";
  cookie.path = "/";
  cookie.secure = true;
  cookie.same_site = same_site;
  if (partitioned) {
    cookie.partition_key = net::CookiePartitionKey(
        net::SchemefulSite(kTop), net::CookiePartitionKey::AncestorChain::kCrossSite);
  }
  return cookie;
}

// The verdict a cross-site read of `cookie` from kOther under kTop gets.
Verdict VerdictFor(const CookieSettings& settings, const net::StoredCookie& cookie,
                   CookieSettingOverrides overrides = 0,
                   const net::FirstPartySetMetadata& metadata = {}) {
  // The boolean answer is dropped on purpose: the verdict carries the same decision along with the
  // exclusion, warning and exemption reasons the tests compare. It starts empty, so whatever it
  // holds afterwards was added by this one call.
  const url::SecurityOrigin top(kTop);
  Verdict verdict;
  settings.IsCookieAccessAllowed(cookie, kOther, net::SiteForCookiesFromUrl(kTop),
                                 &top, metadata, overrides, &verdict);
  return verdict;
}

// The site for cookies and the top-frame origin both come from kTop, whatever URL is asked about.
// Passing a URL of kTop's own site would therefore give a first-party answer.
CookieSettingResult CrossSite(const CookieSettings& settings,
                              CookieSettingOverrides overrides = 0,
                              const url::CanonicalURL& url = kOther) {
  const url::SecurityOrigin top(kTop);
  return settings.ComputeSettingForRequest(url, net::SiteForCookiesFromUrl(kTop),
                                           &top, overrides);
}

TEST(CookieSettingsFeaturesTest, TheSwitchesTakeTheirDefaults) {
  // The four expected values equal the initializers of CookieSettingsFeatures, so under default
  // switches NoForcedBlocking() describes the same features as production code gets.
  const CookieSettingsFeatures features =
      CookieSettingsFeatures::FromFeatureSwitches();
  // "ForceThirdPartyCookieBlockingEnabled" is off, so forced blocking is
  // off although "ThirdPartyStoragePartitioning" is on.
  EXPECT_FALSE(features.forced_third_party_blocking);
  EXPECT_TRUE(features.same_site_none_in_sandbox);
  EXPECT_FALSE(features.scheme_bound_cookies);
  // "PopulatePermissionsPolicyOnRequest" is off.
  EXPECT_FALSE(features.storage_access_headers_respect_policy);
}

TEST(CookieSettingsTest, FreshSettingsAllowCookiesOnly) {
  CookieSettings settings(NoForcedBlocking());
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, nullptr),
            SETTING_ALLOW);
  // 7 is not a known content type. A lookup cannot tell it from a known type without rules, since
  // both answer SETTING_BLOCK; the refusal by ReplaceRules below is what shows the difference.
  for (int32_t type : std::vector<int32_t>{LEGACY_COOKIE_ACCESS, STORAGE_ACCESS,
                       STORAGE_ACCESS_ALTERNATE, TOP_LEVEL_STORAGE_ACCESS,
                       LEGACY_COOKIE_SCOPE, 7}) {
    EXPECT_EQ(settings.GetContentSetting(kOther, kTop, type, nullptr),
              SETTING_BLOCK)
        << type;
  }
  EXPECT_FALSE(settings.ReplaceRules(7, {}));
  EXPECT_FALSE(settings.block_third_party_cookies());
  // Forced blocking seeds the flag at construction, with no call to the setter.
  EXPECT_TRUE(CookieSettings(ForcedBlocking()).block_third_party_cookies());
  // Without legacy rules every domain keeps the current semantics.
  EXPECT_EQ(settings.LegacyAccessForDomain(".other.test"), 0);
  EXPECT_EQ(settings.LegacyScopeForDomain("other.test"), 0);
  EXPECT_TRUE(settings.ReplaceRules(
      LEGACY_COOKIE_ACCESS, {Rule(Domain("legacy.test"),
                                  SettingPattern::Wildcard(), SETTING_ALLOW)}));
  // This rule is limited to http, so the answer of 1 expected below also shows that the scope
  // lookup reaches rules for the insecure scheme.
  EXPECT_TRUE(settings.ReplaceRules(
      LEGACY_COOKIE_SCOPE, {Rule(Domain("legacy.test", "http"),
                                 SettingPattern::Wildcard(), SETTING_ALLOW)}));
  // The leading dot of a cookie domain must not get in the way of matching, and a.legacy.test is
  // covered as a subdomain of the rule's host.
  EXPECT_EQ(settings.LegacyAccessForDomain(".a.legacy.test"), 1);
  EXPECT_EQ(settings.LegacyScopeForDomain(".a.legacy.test"), 1);
  EXPECT_EQ(settings.LegacyAccessForDomain(".other.test"), 0);
}

TEST(CookieSettingsTest, TheDefaultAllowRuleComesLastUnlessAWildcardRuleEnds) {
  CookieSettings settings(NoForcedBlocking());
  // This list already ends in a wildcard pair, so nothing is appended to it. kTop misses the first
  // rule and falls to the final block, where an appended allow rule would have been unreachable.
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {Rule(Domain("other.test"), SettingPattern::Wildcard(), SETTING_ALLOW),
       Rule(SettingPattern::Wildcard(), SettingPattern::Wildcard(),
            SETTING_BLOCK)}));
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, nullptr), SETTING_ALLOW);
  EXPECT_EQ(settings.GetContentSetting(kTop, kTop, COOKIES, nullptr), SETTING_BLOCK);

  // Without a closing wildcard pair the allow rule is appended: kOther is still blocked by its own
  // rule, while kTop matches nothing else and is allowed.
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {Rule(Domain("other.test"), SettingPattern::Wildcard(), SETTING_BLOCK)}));
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, nullptr), SETTING_BLOCK);
  RuleMatchInfo info;
  EXPECT_EQ(settings.GetContentSetting(kTop, kTop, COOKIES, &info), SETTING_ALLOW);
  // The default rule's set has provider type 13.
  EXPECT_EQ(info.source, 3);
  EXPECT_TRUE(info.primary_pattern.MatchesAllHosts());

  // A rule of an earlier set wins over a more specific one of a later set.
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {Rule(Domain("test"), SettingPattern::Wildcard(), SETTING_BLOCK, 2),
       Rule(Domain("other.test"), SettingPattern::Wildcard(), SETTING_ALLOW,
            5)}));
  // Domain("test") covers other.test as well, so both rules match and the order of the sets
  // decides. Provider 2 comes first and its block wins although the allow rule names the exact
  // host. The reused record must be overwritten: its source goes from 3 to 1.
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, &info), SETTING_BLOCK);
  EXPECT_EQ(info.source, 1);
  EXPECT_EQ(info.primary_pattern, Domain("test"));
}

TEST(CookieSettingsTest, ProviderTypesGiveTheirSources) {
  // Indexed by provider type, so the order of the entries matters. Several types share a source,
  // for example 6, 7, 8 and 13 all give 3, which means a source cannot be turned back into a
  // provider type.
  const int32_t kSources[] = {4, 4, 1, 5, 2, 6, 3, 3, 3, 7, 2, 8, 8, 3, 0};
  for (int32_t provider = 0; provider <= 14; ++provider) {
    EXPECT_EQ(RuleSourceForProviderType(provider), kSources[provider]) << provider;
  }
  // One past the table: an unknown provider type gives 0, the same source that a fresh, unmatched
  // record carries.
  EXPECT_EQ(RuleSourceForProviderType(15), 0);
}

TEST(CookieSettingsTest, WebSocketUrlsAreDecidedAsHttp) {
  CookieSettings settings(NoForcedBlocking());
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES, {Rule(Domain("other.test", "https"), SettingPattern::Wildcard(),
                     SETTING_BLOCK),
                Rule(Domain("plain.test", "http"), SettingPattern::Wildcard(),
                     SETTING_BLOCK)}));
  EXPECT_EQ(CrossSite(settings, 0, url::CanonicalURL("wss://other.test/")).setting,
            SETTING_BLOCK);
  EXPECT_EQ(CrossSite(settings, 0, url::CanonicalURL("ws://other.test/")).setting,
            SETTING_ALLOW);
  EXPECT_EQ(CrossSite(settings, 0, url::CanonicalURL("ws://plain.test/")).setting,
            SETTING_BLOCK);
}

TEST(CookieSettingsTest, SecureOriginSchemesAlwaysAllow) {
  CookieSettings settings(NoForcedBlocking());
  // Both the blocking flag and a cookie rule speak against kOther, so an allow below can only come
  // from the scheme of the first party.
  settings.set_block_third_party_cookies(true);
  settings.set_secure_origin_cookie_schemes({"trusted-app", "http"});
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {Rule(Domain("other.test"), SettingPattern::Wildcard(), SETTING_BLOCK)}));
  const url::CanonicalURL first_party("trusted-app://abc/");
  RuleMatchInfo info;
  // A value the call has to replace. Reading 0 afterwards shows that the record is reset even when
  // the answer does not come from a rule.
  info.source = 9;
  const CookieSettingResult result = settings.GetCookieSettingInternal(
      kOther, net::SiteForCookies(), first_party, 0, &info);
  // The values follow the field order of the struct. The context is reported as not third-party
  // although the two URLs have nothing in common, because this answer is given without judging the
  // context.
  EXPECT_EQ(result, (CookieSettingResult{SETTING_ALLOW, true, false,
                                         REASON_NOT_THIRD_PARTY, false, 0}));
  EXPECT_EQ(info.source, 0);
  // Not for an insecure URL.
  EXPECT_EQ(settings
                .GetCookieSettingInternal(url::CanonicalURL("http://other.test/"),
                                          net::SiteForCookies(), first_party, 0,
                                          nullptr)
                .setting,
            SETTING_BLOCK);
  // Same-site restrictions are relaxed under a top frame of such a scheme
  // with a site for cookies; an opaque top frame has no scheme.
  const url::CanonicalURL http_top("http://top.test/");
  // The relaxation depends on the top frame's scheme, here http, and not on that of the request,
  // which is https.
  EXPECT_TRUE(settings.IgnoresSameSiteRestrictions(
      kOther, net::SiteForCookiesFromUrl(http_top), url::SecurityOrigin(http_top)));
  EXPECT_FALSE(settings.IgnoresSameSiteRestrictions(
      kOther, net::SiteForCookies(), url::SecurityOrigin(http_top)));
  // The same scheme passed the cookie check above, where it was read from the first-party URL.
  // Here it would have to come from the origin, and the origin of this URL is opaque.
  EXPECT_FALSE(settings.IgnoresSameSiteRestrictions(
      kOther, net::SiteForCookiesFromUrl(first_party),
      url::SecurityOrigin(first_party)));
  // https is not in the list, so an ordinary secure top frame gets no relaxation.
  EXPECT_FALSE(settings.IgnoresSameSiteRestrictions(
      kOther, net::SiteForCookiesFromUrl(kTop), url::SecurityOrigin(kTop)));
}

TEST(CookieSettingsTest, ThirdPartyBlockingOutcomes) {
  CookieSettings settings(NoForcedBlocking());
  settings.set_block_third_party_cookies(true);
  // A blocked answer keeps the reason at 0, which is also REASON_NOT_THIRD_PARTY. Callers must
  // look at the setting or at is_third_party before they read the reason. Partitioned cookies stay
  // allowed, because the flag caused the block and not a cookie rule.
  EXPECT_EQ(CrossSite(settings),
            (CookieSettingResult{SETTING_BLOCK, true, false, 0, true, 0}));
  EXPECT_TRUE(settings.BlocksThirdPartyCookies(nullptr, 0));
  EXPECT_TRUE(settings.BlocksThirdPartyCookies(
      nullptr, OVERRIDE_FORCE_BLOCK_THIRD_PARTY | OVERRIDE_FORCE_ALLOW_THIRD_PARTY));
  // The override beats the flag, which is still on. In the line before, the blocking bit was set
  // too, and then the allowing bit had no effect.
  EXPECT_FALSE(settings.BlocksThirdPartyCookies(nullptr, OVERRIDE_FORCE_ALLOW_THIRD_PARTY));

  const url::SecurityOrigin top(kTop);
  // A partitioned cookie is still accessible; an unpartitioned
  // same-site-none one is excluded by preference.
  EXPECT_TRUE(settings.IsCookieAccessAllowed(
      Cookie("p", true), kOther, net::SiteForCookiesFromUrl(kTop), &top, {}, 0,
      nullptr));
  // A null verdict is accepted; the caller then gets just the boolean.
  EXPECT_FALSE(settings.IsCookieAccessAllowed(
      Cookie("u", false), kOther, net::SiteForCookiesFromUrl(kTop), &top, {}, 0,
      nullptr));
  EXPECT_TRUE(VerdictFor(settings, Cookie("p", true)).IsInclude());
  EXPECT_TRUE(VerdictFor(settings, Cookie("u", false))
                  .HasOnlyExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES));
  // A first-party request is not third-party.
  const CookieSettingResult first_party = settings.ComputeSettingForRequest(
      kTop, net::SiteForCookiesFromUrl(kTop), &top, 0);
  EXPECT_EQ(first_party.allow_reason, REASON_NOT_THIRD_PARTY);
  EXPECT_FALSE(first_party.is_third_party);
  // With the flag off the same request is allowed, and its reason tells it apart from a
  // first-party request: still third-party, but not blocked.
  settings.set_block_third_party_cookies(false);
  EXPECT_EQ(CrossSite(settings).allow_reason, REASON_NOT_BLOCKED);
}

TEST(CookieSettingsTest, ForcedBlockingGivesThePhaseoutExclusions) {
  CookieSettings settings(ForcedBlocking());
  EXPECT_TRUE(VerdictFor(settings, Cookie("u", false))
                  .HasOnlyExclusionReason(Verdict::EXCLUDE_THIRD_PARTY_PHASEOUT));
  const net::SchemefulSite primary(kTop);
  // Both members name the same primary site, which puts the two sides of the request in one set.
  // That does not let the cookie through; it adds a second exclusion reason beside the phaseout
  // one.
  const net::FirstPartySetMetadata same_set(
      net::FirstPartySetMember(primary, net::FirstPartySiteType::kAssociated),
      net::FirstPartySetMember(primary, net::FirstPartySiteType::kPrimary));
  const Verdict in_set = VerdictFor(settings, Cookie("u", false), 0, same_set);
  EXPECT_TRUE(in_set.HasExclusionReason(Verdict::EXCLUDE_THIRD_PARTY_PHASEOUT));
  EXPECT_TRUE(in_set.HasExclusionReason(
      Verdict::EXCLUDE_THIRD_PARTY_BLOCKED_WITHIN_FIRST_PARTY_SET));
  // The context is blocked just as before, yet a lax cookie gets no exclusion from the settings.
  // Third-party blocking is charged here to cookies without a same-site restriction.
  EXPECT_TRUE(
      VerdictFor(settings, Cookie("lax", false, net::CookieSameSite::kLax)).IsInclude());
  // An override bit takes forced blocking out of effect: a preference again.
  EXPECT_TRUE(VerdictFor(settings, Cookie("u", false), OVERRIDE_FORCE_BLOCK_THIRD_PARTY)
                  .HasOnlyExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES));
}

TEST(CookieSettingsTest, ExplicitRulesGiveTheirExemptions) {
  const struct {
    int32_t provider;
    int32_t reason;
    Verdict::ExemptionReason exemption;
  } kCases[] = {
      {0, REASON_EXPLICIT_SETTING, Verdict::kUserSetting},
      {2, REASON_POLICY_SETTING, Verdict::kEnterprisePolicy},
  };
  // Each case builds its own settings, so the rule of one provider cannot affect the next. The two
  // rules differ only in provider: type 0 is reported as source 4 and type 2 as source 1, and that
  // alone changes the reason and the exemption.
  for (const auto& c : kCases) {
    CookieSettings settings(NoForcedBlocking());
    settings.set_block_third_party_cookies(true);
    EXPECT_TRUE(settings.ReplaceRules(
        COOKIES, {Rule(Domain("other.test"), SettingPattern::Wildcard(),
                       SETTING_ALLOW, c.provider)}));
    const CookieSettingResult result = CrossSite(settings);
    EXPECT_EQ(result.allow_reason, c.reason);
    // The deciding rule names a host. The appended default rule is all wildcards and would leave
    // this false.
    EXPECT_TRUE(result.is_explicit);
    const Verdict verdict = VerdictFor(settings, Cookie("u", false));
    EXPECT_TRUE(verdict.IsInclude());
    EXPECT_EQ(verdict.exemption_reason(), c.exemption);
  }
  // Not blocked, an allowed default third-party cookie is warned about.
  CookieSettings open(NoForcedBlocking());
  EXPECT_TRUE(VerdictFor(open, Cookie("u", false))
                  .HasWarningReason(Verdict::WARN_THIRD_PARTY_PHASEOUT));
  // An explicit block excludes even a partitioned cookie.
  EXPECT_TRUE(open.ReplaceRules(
      COOKIES,
      {Rule(Domain("other.test"), SettingPattern::Wildcard(), SETTING_BLOCK)}));
  // Compare this with blocking by the flag, where allows_partitioned stays true. A block by a
  // cookie rule clears it, which is why the partitioned cookie below is excluded as well.
  EXPECT_EQ(CrossSite(open),
            (CookieSettingResult{SETTING_BLOCK, false, true, 0, true, 0}));
  EXPECT_TRUE(VerdictFor(open, Cookie("p", true))
                  .HasOnlyExclusionReason(Verdict::EXCLUDE_USER_PREFERENCES));
}

TEST(CookieSettingsTest, StorageAccessGrantsNeedTheirOverrides) {
  CookieSettings settings(NoForcedBlocking());
  settings.set_block_third_party_cookies(true);
  // A grant belongs to a pair of sites: the embedded site is the primary pattern and the top-level
  // site the secondary one. It has no effect on a request until the matching override bit is set.
  EXPECT_TRUE(settings.ReplaceRules(
      STORAGE_ACCESS,
      {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
  // Kept on a host of its own, so that the cases can tell which of the two lists of grants an
  // override bit consults.
  EXPECT_TRUE(settings.ReplaceRules(
      STORAGE_ACCESS_ALTERNATE,
      {Rule(Domain("alt.test"), Domain("top.test"), SETTING_ALLOW)}));
  EXPECT_TRUE(settings.ReplaceRules(
      TOP_LEVEL_STORAGE_ACCESS,
      {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
  const url::CanonicalURL alt("https://alt.test/");
  const struct {
    const url::CanonicalURL& url;
    CookieSettingOverrides overrides;
    int32_t setting;
    int32_t reason;
    int32_t kind;
  } kCases[] = {
      {kOther, 0, SETTING_BLOCK, 0, 0},
      {kOther, OVERRIDE_STORAGE_ACCESS_API, SETTING_ALLOW, REASON_STORAGE_ACCESS, 2},
      {kOther, OVERRIDE_STORAGE_ACCESS_HEADER, SETTING_ALLOW, REASON_STORAGE_ACCESS, 2},
      {alt, OVERRIDE_STORAGE_ACCESS_API, SETTING_ALLOW, REASON_STORAGE_ACCESS, 2},
      {alt, OVERRIDE_STORAGE_ACCESS_HEADER, SETTING_BLOCK, 0, 0},
      {kOther, OVERRIDE_TOP_LEVEL_STORAGE_ACCESS, SETTING_ALLOW,
       REASON_TOP_LEVEL_STORAGE_ACCESS, 1},
      {kOther, OVERRIDE_TOP_LEVEL_STORAGE_ACCESS | OVERRIDE_STORAGE_ACCESS_API,
       SETTING_ALLOW, REASON_TOP_LEVEL_STORAGE_ACCESS, 3},
  };
  // The alt.test cases show that the API bit honours the alternate grants and the header bit does
  // not. With both kinds of grant in use the kind is the bitwise sum, 1 | 2 = 3, while the reason
  // names only the top-level grant.
  for (const auto& c : kCases) {
    const CookieSettingResult result = CrossSite(settings, c.overrides, c.url);
    EXPECT_EQ(result.setting, c.setting) << c.url.spec() << " " << c.overrides;
    EXPECT_EQ(result.allow_reason, c.reason) << c.url.spec() << " " << c.overrides;
    EXPECT_EQ(result.storage_access_kind, c.kind)
        << c.url.spec() << " " << c.overrides;
  }
  // A same-site pair in a third-party context is granted under either bit,
  // with no rule.
  const url::CanonicalURL sub("https://a.top.test/");
  const url::SecurityOrigin top(kTop);
  // The sub-domain shares kTop's site, but the empty site for cookies still makes the context
  // third-party, so being same-site does not help without an override.
  EXPECT_EQ(settings.ComputeSettingForRequest(sub, net::SiteForCookies(), &top, 0)
                .setting,
            SETTING_BLOCK);
  EXPECT_EQ(settings
                .ComputeSettingForRequest(sub, net::SiteForCookies(), &top,
                                          OVERRIDE_STORAGE_ACCESS_HEADER)
                .allow_reason,
            REASON_STORAGE_ACCESS);
  // A sandboxed same-site request.
  EXPECT_EQ(settings
                .ComputeSettingForRequest(sub, net::SiteForCookies(), &top,
                                          OVERRIDE_SANDBOX_SAME_SITE_NONE)
                .allow_reason,
            REASON_SANDBOX_SAME_SITE_NONE);
  const Verdict exempt = VerdictFor(settings, Cookie("u", false),
                                    OVERRIDE_STORAGE_ACCESS_API);
  // The verdict translates the reason of the setting: REASON_STORAGE_ACCESS becomes the
  // kStorageAccess exemption.
  EXPECT_EQ(exempt.exemption_reason(), Verdict::kStorageAccess);
}

TEST(CookieSettingsTest, StorageAccessStatusHasFourOutcomes) {
  CookieSettings settings(NoForcedBlocking());
  const url::SecurityOrigin top(kTop);
  const net::SiteForCookies site = net::SiteForCookiesFromUrl(kTop);
  // A first-party request has no status at all, which is different from kNone.
  EXPECT_EQ(settings.ComputeStorageAccessStatus(kTop, site, &top, 0, nullptr, nullptr),
            std::nullopt);
  // With blocking off the cookies are available anyway, so access is active without any grant or
  // override.
  EXPECT_EQ(settings.ComputeStorageAccessStatus(kOther, site, &top, 0, nullptr, nullptr),
            StorageAccessStatus::kActive);
  settings.set_block_third_party_cookies(true);
  EXPECT_EQ(settings.ComputeStorageAccessStatus(kOther, site, &top, 0, nullptr, nullptr),
            StorageAccessStatus::kNone);
  EXPECT_TRUE(settings.ReplaceRules(
      STORAGE_ACCESS,
      {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
  // The grant now exists but the request carries no override bit: access is available, not in use.
  // Setting the API bit in the next step turns the same grant active.
  EXPECT_EQ(settings.ComputeStorageAccessStatus(kOther, site, &top, 0, nullptr, nullptr),
            StorageAccessStatus::kInactive);
  EXPECT_EQ(settings.ComputeStorageAccessStatus(
                kOther, site, &top, OVERRIDE_STORAGE_ACCESS_API, nullptr, nullptr),
            StorageAccessStatus::kActive);
  // An empty list removes the grant. The default allow rule is appended for cookies only, so this
  // type falls back to blocking and the override bit alone achieves nothing.
  EXPECT_TRUE(settings.ReplaceRules(STORAGE_ACCESS, {}));
  EXPECT_EQ(settings.ComputeStorageAccessStatus(
                kOther, site, &top, OVERRIDE_STORAGE_ACCESS_API, nullptr, nullptr),
            StorageAccessStatus::kNone);
  // A nonced partition never has full access.
  settings.set_block_third_party_cookies(false);
  // Blocking is off again at this point, so the refusal below is due to the nonce and not to the
  // setting.
  const net::CookiePartitionKey nonced(net::SchemefulSite(kTop),
                                       net::CookiePartitionKey::AncestorChain::kCrossSite,
                                       base::RandomToken(1, 2));
  CookieSettingResult untouched;
  // 99 is not one of the reasons, so finding it afterwards shows that the result was left alone.
  untouched.allow_reason = 99;
  EXPECT_FALSE(settings.AllowsFullCookieAccess(kOther, site, &top, 0, &nonced,
                                               &untouched));
  EXPECT_EQ(untouched.allow_reason, 99);
  // Both the partition key and the result pointer may be null; a null key means an unpartitioned
  // request, and the answer is then the setting's.
  EXPECT_TRUE(settings.AllowsFullCookieAccess(kOther, site, &top, 0, nullptr, nullptr));
}

TEST(CookieSettingsTest, FilterBlockedCookiesKeepsOrder) {
  CookieSettings settings(NoForcedBlocking());
  settings.set_block_third_party_cookies(true);
  net::CookieWithOutcomeList included = {{Cookie("a", true), {}},
                                         {Cookie("b", false), {}},
                                         {Cookie("c", true), {}},
                                         {Cookie("d", false), {}}};
  net::CookieWithOutcomeList excluded = {{Cookie("x", false), {}}};
  // This cookie was already excluded for another reason before the call. The filter still
  // annotates it, so it ends up with the preference reason as well.
  excluded[0].outcome.verdict.AddExclusionReason(Verdict::EXCLUDE_SECURE_ONLY);
  const url::SecurityOrigin top(kTop);
  // The setting itself blocks, so true comes from the partitioned cookies a and c, which remain
  // included. The moved ones, b and d, keep their relative order and land behind x, which stays in
  // front.
  EXPECT_TRUE(settings.FilterBlockedCookies(kOther, net::SiteForCookiesFromUrl(kTop),
                                            &top, {}, 0, &included, &excluded));
  std::vector<std::string> names;
  for (const auto& entry : included) names.push_back(entry.cookie.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));
  names.clear();
  for (const auto& entry : excluded) names.push_back(entry.cookie.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "b", "d"}));
  EXPECT_TRUE(excluded[0].outcome.verdict.HasExclusionReason(
      Verdict::EXCLUDE_USER_PREFERENCES));

  net::CookieWithOutcomeList only_unpartitioned = {{Cookie("b", false), {}}};
  net::CookieWithOutcomeList none;
  // Same blocked setting, but the only cookie is moved away, so nothing remains included and the
  // answer is false.
  EXPECT_FALSE(settings.FilterBlockedCookies(kOther, net::SiteForCookiesFromUrl(kTop),
                                             &top, {}, 0, &only_unpartitioned, &none));
  EXPECT_TRUE(only_unpartitioned.empty());
  EXPECT_EQ(none.size(), 1u);
}

TEST(CookieSettingsTest, DeleteOnExit) {
  // Shared ownership is needed because the predicate holds a reference of its own to the settings.
  auto settings = std::make_shared<CookieSettings>(NoForcedBlocking());
  // Fresh settings hold just the default allow rule, so there is nothing to delete and no
  // predicate is made.
  EXPECT_FALSE(CookieSettings::MakeDeleteOnExitPredicate(settings));
  EXPECT_TRUE(settings->ReplaceRules(
      COOKIES,
      {Rule(Domain("a.test"), SettingPattern::Wildcard(), SETTING_SESSION_ONLY),
       Rule(SettingPattern::Wildcard(), Domain("keep.a.test"), SETTING_ALLOW,
            2)}));
  EXPECT_TRUE(settings->HasSessionOnlyRule());
  std::optional<CookieSettings::DeleteOnExitPredicate> predicate =
      CookieSettings::MakeDeleteOnExitPredicate(settings);
  ASSERT_TRUE(predicate);
  // A weak pointer watches the lifetime without extending it, so that after the reset the
  // predicate is the only owner left.
  std::weak_ptr<CookieSettings> alive = settings;
  settings.reset();
  // The predicate keeps the settings alive.
  ASSERT_FALSE(alive.expired());
  // The session-only rule for a.test covers b.a.test, and the allow rule's secondary pattern,
  // keep.a.test, does not, so the cookie goes. other.test meets neither and is kept by the default
  // allow rule.
  EXPECT_TRUE(predicate->Run(".b.a.test", 2));
  EXPECT_FALSE(predicate->Run(".other.test", 2));
  // An allow rule covering the domain wins over the session-only setting.
  EXPECT_FALSE(predicate->Run(".keep.a.test", 2));
  // Dropping the predicate releases the last reference, so it keeps no hidden cycle with the
  // settings.
  predicate.reset();
  EXPECT_TRUE(alive.expired());
}

// A secure allow rule that the scan of the snapshot skips (provider 0 with
// a secondary pattern that does not cover every host), and an insecure
// session-only rule.
std::vector<ContentRuleSource> SchemeSplitRules() {
  SettingPatternParts empty_host = SettingPatternParts::Wildcard();
  // Clearing the domain wildcard while the host is empty gives a pattern that no longer stands for
  // every host.
  empty_host.domain_wildcard = false;
  return {Rule(Domain("split.test", "https"), SettingPattern(empty_host, true),
               SETTING_ALLOW),
          Rule(Domain("split.test", "http"), SettingPattern::Wildcard(),
               SETTING_SESSION_ONLY)};
}

TEST(CookieSettingsTest, InsecureCookiesAreJudgedAsSecureUnlessSchemeBound) {
  CookieSettings settings(NoForcedBlocking());
  EXPECT_TRUE(settings.ReplaceRules(COOKIES, SchemeSplitRules()));
  // The same rules are installed and passed in, because the method uses two sources: the live
  // rules for the main setting and the snapshot for its scan.
  const std::vector<ContentRuleSource> snapshot = SchemeSplitRules();
  // Without scheme binding, a non-secure (1) or unset (0) source scheme is judged as https. The
  // session-only rule names http, so it is not reached and the cookie is kept.
  EXPECT_FALSE(settings.IsDeletedOnExit(snapshot, "split.test", 1));
  EXPECT_FALSE(settings.IsDeletedOnExit(snapshot, "split.test", 0));
  EXPECT_FALSE(settings.IsDeletedOnExit(snapshot, "split.test", 2));

  CookieSettingsFeatures bound;
  bound.scheme_bound_cookies = true;
  CookieSettings scheme_bound(bound);
  EXPECT_TRUE(scheme_bound.ReplaceRules(COOKIES, SchemeSplitRules()));
  // With scheme binding, source scheme 1 is looked up as http and meets the session-only rule.
  // Source scheme 2 still misses it.
  EXPECT_TRUE(scheme_bound.IsDeletedOnExit(snapshot, "split.test", 1));
  EXPECT_FALSE(scheme_bound.IsDeletedOnExit(snapshot, "split.test", 2));
}

TEST(CookieSettingsTest, ManagerParamsReplaceEverything) {
  CookieSettings settings(NoForcedBlocking());
  CookieManagerParams params;
  params.block_third_party_cookies = true;
  params.third_party_cookie_schemes = {"https"};
  // The second origin is opaque and is skipped when the parameters are copied.
  params.secure_exempt_origins = {url::SecurityOrigin(kTop), url::SecurityOrigin()};
  params.content_rules.emplace_back(
      COOKIES, std::vector<ContentRuleSource>{Rule(
                   Domain("other.test"), SettingPattern::Wildcard(), SETTING_BLOCK)});
  params.content_rules.emplace_back(
      STORAGE_ACCESS, std::vector<ContentRuleSource>{Rule(
                          Domain("other.test"), Domain("top.test"), SETTING_ALLOW)});
  settings.ApplyCookieManagerParams(params);
  EXPECT_TRUE(settings.block_third_party_cookies());
  EXPECT_TRUE(settings.IsThirdPartyAllowedScheme("https"));
  // A plain lookup reads the rules alone. The exempt origin, which would allow this very pair,
  // plays no part in it.
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, nullptr), SETTING_BLOCK);
  EXPECT_EQ(settings.GetContentSetting(kOther, kTop, STORAGE_ACCESS, nullptr),
            SETTING_ALLOW);
  // The exempt origin relaxes same-site restrictions and allows a secure URL.
  EXPECT_TRUE(settings.IgnoresSameSiteRestrictions(
      kOther, net::SiteForCookiesFromUrl(kTop), url::SecurityOrigin(kTop)));
  EXPECT_TRUE(settings.AlwaysAllowsCookies(kOther, kTop));
  EXPECT_FALSE(settings.AlwaysAllowsCookies(url::CanonicalURL("http://other.test/"), kTop));
  // An allowed scheme lets a blocked third-party cookie through.
  EXPECT_TRUE(settings.ReplaceRules(COOKIES, {}));
  // While kTop is exempt its requests are allowed before third-party blocking is considered, and
  // the reason would stay 0. Emptying the cookie rules above serves the same end: it removes the
  // explicit block, so the scheme exemption is what decides.
  settings.set_secure_exempt_origins({});
  EXPECT_EQ(CrossSite(settings).allow_reason, REASON_ALLOWED_SCHEME);
}

TEST(CookieSettingsTest, FirstPartyUrls) {
  const url::SecurityOrigin opaque_from_https =
      url::SecurityOrigin::OpaqueOriginFromParts("https", "top.test", 443,
                                                 url::OpaqueNonce())
          .value();
  // An opaque origin keeps the tuple it was made from, and that precursor is used as long as it is
  // an http or https one.
  EXPECT_EQ(FirstPartyUrlFor(net::SiteForCookies(), &opaque_from_https).spec(),
            "https://top.test/");
  const url::SecurityOrigin plain_opaque;
  // This origin is opaque without a precursor. The result is invalid although the site for cookies
  // is kTop: a given top-frame origin is not passed over in favour of it. Only a null origin leads
  // to that fallback, as below.
  EXPECT_FALSE(FirstPartyUrlFor(net::SiteForCookiesFromUrl(kTop), &plain_opaque)
                   .is_valid());
  EXPECT_EQ(FirstPartyUrlFor(net::SiteForCookiesFromUrl(kTop), nullptr).spec(),
            "https://top.test/");
  EXPECT_TRUE(IsThirdPartyContext(kOther, net::SiteForCookiesFromUrl(kTop)));
  // A different host of the same site is not third-party; the comparison is by site and not by
  // origin.
  EXPECT_FALSE(IsThirdPartyContext(url::CanonicalURL("https://a.top.test/"),
                                   net::SiteForCookiesFromUrl(kTop)));
}

// Sums over the buckets. Earlier tests in the same process may have recorded under the same name,
// so a single total means nothing without an earlier one to compare it with.
int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// A bucket without samples is missing from the map and counts as 0, so a baseline can be taken
// before its first sample.
int64_t InBucket(const std::string& name, int64_t bucket) {
  const auto samples = base::GetHistogramSamplesForTesting(name);
  const auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

// Plain functions, since the setter takes a function pointer. They ignore the probability, which
// makes sampling certain or impossible.
bool AlwaysSample(double) { return true; }
bool NeverSample(double) { return false; }

// These must equal the names used when recording. The undrawn round expects no change and could
// not notice a wrong name; the drawn round does.
constexpr char kEffectiveAccess[] =
    "API.EffectiveStorageAccess.AllowedByStorageAccessType.Subsampled";
constexpr char kLookupTime[] = "ContentSettings.GetContentSetting.Network.Duration";
constexpr char kDecisionTime[] = "ContentSettings.GetCookieSettingInternal.Duration";

// A drawn sample times each lookup and decision and records the kind of
// storage access that allowed the cookie; an undrawn one records nothing.
TEST(CookieSettingsTest, SampledDecisionsAreTimedAndCountTheirAccessKind) {
  for (bool drawn : {true, false}) {
    SCOPED_TRACE(drawn);
    CookieSettings settings(NoForcedBlocking());
    settings.set_sampler_for_testing(drawn ? &AlwaysSample : &NeverSample);
    settings.set_block_third_party_cookies(true);
    EXPECT_TRUE(settings.ReplaceRules(
        STORAGE_ACCESS,
        {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
    EXPECT_TRUE(settings.ReplaceRules(
        TOP_LEVEL_STORAGE_ACCESS,
        {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
    const int64_t both = InBucket(kEffectiveAccess, STORAGE_ACCESS_KIND_BOTH);
    const int64_t none = InBucket(kEffectiveAccess, STORAGE_ACCESS_KIND_NONE);
    const int64_t lookups = Total(kLookupTime), decisions = Total(kDecisionTime);
    // Turns one set of expectations into both rounds: each count grows by one when a sample is
    // drawn and stays put when it is not.
    const int64_t recorded = drawn ? 1 : 0;

    // Answers allow although the blocking flag is on, because a lookup reads the rule and does not
    // judge the context.
    EXPECT_EQ(settings.GetContentSetting(kOther, kTop, COOKIES, nullptr), SETTING_ALLOW);
    EXPECT_EQ(Total(kLookupTime), lookups + recorded);

    // Called for its histogram samples; the verdict is not needed. Both override bits meet a
    // grant, so the sample falls in bucket 3 and leaves the baseline for bucket 0 valid for the
    // next call.
    VerdictFor(settings, Cookie("u", false),
               OVERRIDE_TOP_LEVEL_STORAGE_ACCESS | OVERRIDE_STORAGE_ACCESS_API);
    EXPECT_EQ(InBucket(kEffectiveAccess, STORAGE_ACCESS_KIND_BOTH), both + recorded);
    EXPECT_EQ(Total(kDecisionTime), decisions + recorded);
    VerdictFor(settings, Cookie("u", false));
    // This request is blocked, since no override activates the grants, and it is still counted,
    // under kind 0.
    EXPECT_EQ(InBucket(kEffectiveAccess, STORAGE_ACCESS_KIND_NONE), none + recorded);
    EXPECT_EQ(Total(kDecisionTime), decisions + 2 * recorded);
  }
}

TEST(CookieSettingsTest, EachDecisionCountsItsAllowReason) {
  constexpr char kAllowed[] = "API.StorageAccess.AllowedRequests4.Subsampled";
  // Forces this histogram's own sampling for as long as the object lives, so it is declared first
  // and must last to the end of the test. It is separate from the sampler a settings object holds.
  net::ScopedCookieMetricsSamplingForTesting always(true);
  CookieSettings settings(NoForcedBlocking());
  settings.set_block_third_party_cookies(true);
  settings.set_third_party_cookie_schemes({"trusted-app"});
  EXPECT_TRUE(settings.ReplaceRules(
      STORAGE_ACCESS,
      {Rule(Domain("other.test"), Domain("top.test"), SETTING_ALLOW)}));
  EXPECT_TRUE(settings.ReplaceRules(
      TOP_LEVEL_STORAGE_ACCESS,
      {Rule(Domain("grant.test"), Domain("top.test"), SETTING_ALLOW)}));
  // The list does not end in a wildcard pair, so the default allow rule is appended. Hosts not
  // named here are thus allowed by rule, and what stops them is the blocking flag.
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {Rule(Domain("explicit.test"), SettingPattern::Wildcard(), SETTING_ALLOW),
       Rule(Domain("policy.test"), SettingPattern::Wildcard(), SETTING_ALLOW,
            /*provider=*/2),
       Rule(Domain("blocked.test"), SettingPattern::Wildcard(),
            SETTING_BLOCK)}));
  const url::CanonicalURL sub("https://a.top.test/");
  struct Case {
    const char* name;
    url::CanonicalURL url;
    url::CanonicalURL first_party;
    CookieSettingOverrides overrides;
    // The reason and the recorded bucket use different numbers: storage access is 6 but recorded
    // as 2, an allowed scheme is 19 but recorded as 10. Not blocked, explicit and policy allows
    // share bucket 1, and first-party and blocked requests share bucket 0.
    int32_t reason;
    int64_t recorded;
    // A sandboxed frame has no site for cookies.
    bool sandboxed = false;
  } cases[] = {
      {"first party", kTop, kTop, 0, REASON_NOT_THIRD_PARTY, 0},
      {"blocked third party", kOther, kTop, 0, REASON_NOT_THIRD_PARTY, 0},
      {"blocked by a rule", url::CanonicalURL("https://blocked.test/"), kTop, 0,
       REASON_NOT_THIRD_PARTY, 0},
      {"not blocked", kOther, kTop, OVERRIDE_FORCE_ALLOW_THIRD_PARTY,
       REASON_NOT_BLOCKED, 1},
      {"explicit rule", url::CanonicalURL("https://explicit.test/"), kTop, 0,
       REASON_EXPLICIT_SETTING, 1},
      {"policy rule", url::CanonicalURL("https://policy.test/"), kTop, 0,
       REASON_POLICY_SETTING, 1},
      {"storage access", kOther, kTop, OVERRIDE_STORAGE_ACCESS_API,
       REASON_STORAGE_ACCESS, 2},
      {"top-level storage access", url::CanonicalURL("https://grant.test/"),
       kTop, OVERRIDE_TOP_LEVEL_STORAGE_ACCESS, REASON_TOP_LEVEL_STORAGE_ACCESS,
       4},
      {"allowed scheme", kOther, url::CanonicalURL("trusted-app://abc/"), 0,
       REASON_ALLOWED_SCHEME, 10},
      {"sandboxed same site", sub, kTop, OVERRIDE_SANDBOX_SAME_SITE_NONE,
       REASON_SANDBOX_SAME_SITE_NONE, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t total = Total(kAllowed);
    const int64_t bucket = InBucket(kAllowed, c.recorded);
    // Called directly so that a case can give its first party as a URL. Going through a top-frame
    // origin would lose the trusted-app scheme, as that origin is opaque.
    const CookieSettingResult result = settings.GetCookieSettingInternal(
        c.url,
        c.sandboxed ? net::SiteForCookies()
                    : net::SiteForCookiesFromUrl(c.first_party),
        c.first_party, c.overrides, nullptr);
    EXPECT_EQ(result.allow_reason, c.reason);
    // The two checks belong together: the total shows that exactly one sample was recorded, the
    // bucket shows where it went.
    EXPECT_EQ(Total(kAllowed), total + 1);
    EXPECT_EQ(InBucket(kAllowed, c.recorded), bucket + 1);
  }
  // A first party that always has cookies records nothing.
  settings.set_secure_origin_cookie_schemes({"trusted-app"});
  // The scheme is still on the third-party list too, so without the earlier exit for such first
  // parties this request would add a sample to bucket 10.
  const int64_t total = Total(kAllowed);
  settings.GetCookieSettingInternal(kOther, net::SiteForCookies(),
                                    url::CanonicalURL("trusted-app://abc/"), 0,
                                    nullptr);
  EXPECT_EQ(Total(kAllowed), total);
}

}  // namespace
}  // namespace network
