/*
 * Checks the delegate's answers against settings with legacy rules, default settings, no settings
 * at all, and a first-party-sets manager that gets its sets late. The calls go through both the
 * policy interface's names and the class's own, which must agree. Only the last test needs a task
 * executor and a message pipe. The secure-origin allow list lives outside the delegate, so the
 * test that changes it also empties it again.
 */
#include "services/network/network_context/service_cookie_access_delegate.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "gtest/gtest.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {
namespace {

using Legacy = net::SameSiteLegacyMode;
using Scope = net::BindingLegacyMode;

// Settings whose legacy rules name "legacy.test" and its subdomains, and
// which relax same-site restrictions under a secure top frame of "top.test".
std::unique_ptr<CookieSettings> LegacySettings() {
  auto settings = std::make_unique<CookieSettings>(CookieSettingsFeatures());
  // Starts from wildcards and narrows only the host, so the rule does not depend on the other
  // parts of the pattern.
  SettingPatternParts legacy = SettingPatternParts::Wildcard();
  legacy.host = "legacy.test";
  // In the two legacy lists "allow" means that the domain keeps the legacy semantics, not that its
  // cookies are let through. The second pattern is a wildcard, so the first alone decides.
  const ContentRuleSource rule(SettingPattern(legacy, true), SettingPattern::Wildcard(),
                               base::ValueFromInt(SETTING_ALLOW), {}, 0, false);
  // Cookie access and cookie scope are looked up in separate lists, so the rule has to go into
  // both.
  EXPECT_TRUE(settings->ReplaceRules(LEGACY_COOKIE_ACCESS, {rule}));
  EXPECT_TRUE(settings->ReplaceRules(LEGACY_COOKIE_SCOPE, {rule}));
  settings->set_secure_exempt_origins(
      {url::SecurityOrigin(url::CanonicalURL("https://top.test/"))});
  return settings;
}

// Sets the domain alone, the one field the delegate passes to the settings.
net::CookieFields Cookie(std::string domain) {
  net::CookieFields cookie;
  cookie.domain = std::move(domain);
  return cookie;
}

TEST(ServiceCookieAccessDelegateTest, TheModeDecidesTheCookieSemantics) {
  // Declared before the delegates, which hold plain pointers to it, so that it is destroyed after
  // them.
  const std::unique_ptr<CookieSettings> settings = LegacySettings();
  ServiceCookieAccessDelegate legacy(CookieAccessDelegateMode::AlwaysLegacy,
                                     settings.get(), nullptr);
  ServiceCookieAccessDelegate non_legacy(
      CookieAccessDelegateMode::AlwaysNonLegacy, settings.get(), nullptr);
  ServiceCookieAccessDelegate by_settings(
      CookieAccessDelegateMode::UseContentSettings, settings.get(), nullptr);
  // The domains here and in the next check are picked so that mode and settings disagree: the
  // rules do not name other.test yet the mode says legacy, and they do name legacy.test yet the
  // mode says non-legacy.
  EXPECT_EQ(legacy.GetSameSiteLegacyMode(Cookie(".other.test")), Legacy::kLegacy);
  EXPECT_EQ(non_legacy.GetSameSiteLegacyMode(Cookie(".legacy.test")),
            Legacy::kNonLegacy);
  // Matches as a subdomain of legacy.test, leading dot included.
  EXPECT_EQ(by_settings.GetSameSiteLegacyMode(Cookie(".a.legacy.test")),
            Legacy::kLegacy);
  EXPECT_EQ(by_settings.AccessSemanticsFor(Cookie("other.test")),
            Legacy::kNonLegacy);

  // Scopes and the same-site answer go to the settings whatever the mode.
  EXPECT_EQ(legacy.GetBindingLegacyMode("legacy.test"), Scope::kLegacy);
  // The telling case: if the AlwaysLegacy mode reached scopes, this would be legacy.
  EXPECT_EQ(legacy.ScopeSemanticsFor("other.test"), Scope::kNonLegacy);
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  EXPECT_TRUE(non_legacy.ShouldIgnoreSameSiteRestrictions(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(), top));
  // Only the scheme differs from the check before, so an exempt top frame is not enough: the
  // requested URL must be secure too.
  EXPECT_FALSE(non_legacy.ShouldIgnoreSameSiteRestrictions(
      url::CanonicalURL("http://a.test/"), net::SiteForCookies(), top));
  // A default-constructed origin is not on the exempt list, so even a secure URL gets no relief.
  EXPECT_FALSE(non_legacy.IgnoresSameSiteRestrictions(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(),
      url::SecurityOrigin()));
  EXPECT_TRUE(by_settings.SettingsRuleForUrlAndSite(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(), top));
  EXPECT_FALSE(by_settings.SettingsRuleForUrlAndSite(
      url::CanonicalURL("http://a.test/"), net::SiteForCookies(), top));
}

TEST(ServiceCookieAccessDelegateTest, DefaultSettingsKeepTheCurrentSemantics) {
  // The braces matter: with `CookieSettingsFeatures()` this line would declare a function instead
  // of an object.
  const CookieSettings settings(CookieSettingsFeatures{});
  ServiceCookieAccessDelegate delegate(CookieAccessDelegateMode::UseContentSettings,
                                       &settings, nullptr);
  // Settings without a matching rule give a definite non-legacy; unknown is kept for a delegate
  // that has no settings.
  EXPECT_EQ(delegate.GetSameSiteLegacyMode(Cookie(".a.test")), Legacy::kNonLegacy);
  EXPECT_EQ(delegate.GetBindingLegacyMode("a.test"), Scope::kNonLegacy);
}

TEST(ServiceCookieAccessDelegateTest, WithoutSettingsTheAnswersAreUnknown) {
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, nullptr);
  EXPECT_EQ(delegate.SemanticsForCookie(Cookie(".a.test")), Legacy::kUnknown);
  EXPECT_EQ(delegate.SemanticsForScope("a.test"), Scope::kUnknown);
  EXPECT_FALSE(delegate.IgnoresSameSiteRestrictions(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(),
      url::SecurityOrigin()));
  // The same URL and top frame are exempt under LegacySettings, so the false comes from the
  // missing settings alone.
  EXPECT_FALSE(delegate.SettingsRuleForUrlAndSite(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(),
      url::SecurityOrigin(url::CanonicalURL("https://top.test/"))));
  ServiceCookieAccessDelegate legacy(CookieAccessDelegateMode::AlwaysLegacy,
                                     nullptr, nullptr);
  // A fixed mode never looks at the settings, so it gives a definite answer without them.
  EXPECT_EQ(legacy.SemanticsForCookie(Cookie(".a.test")), Legacy::kLegacy);
}

TEST(ServiceCookieAccessDelegateTest, TrustworthyUrlsFollowTheAllowList) {
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, nullptr);
  // Counts as trustworthy despite plain http and a port, with nothing on the allow list.
  EXPECT_TRUE(delegate.ShouldTreatUrlAsTrustworthy(
      url::CanonicalURL("http://localhost:9222/")));
  EXPECT_FALSE(delegate.IsTrustworthyUrl(url::CanonicalURL("http://plain.test/")));
  SetSecureOriginAllowlistForTesting({"http://plain.test"});
  // The same delegate now answers differently, so the URL has to be judged afresh on each call and
  // not remembered.
  EXPECT_TRUE(delegate.IsTrustworthyUrl(url::CanonicalURL("http://plain.test/")));
  // Emptied so that tests run later in the same process do not find plain.test trusted.
  SetSecureOriginAllowlistForTesting({});
}

TEST(ServiceCookieAccessDelegateTest, FirstPartySetMetadataAtOnceOrLater) {
  const net::SchemefulSite site(url::CanonicalURL("https://a.test/"));
  bool called = false;
  // Makes a fresh callback for each query, since a single-use one is given away with the call. All
  // of them set the same flag.
  auto callback = [&called] {
    return base::BindSingleUse(
        [](bool* called, net::FirstPartySetMetadata, net::ClearFilterMatch) {
          *called = true;
        },
        &called);
  };
  ServiceCookieAccessDelegate alone(CookieAccessDelegateMode::UseContentSettings,
                                    nullptr, nullptr);
  std::optional<net::FirstPartySetAnswer> now =
      alone.ComputeFirstPartySetMetadataMaybeAsync(site, site, callback());
  ASSERT_TRUE(now.has_value());
  // The optional is filled but both members inside are empty: an immediate answer that names no
  // set.
  EXPECT_FALSE(now->first.frame_member.has_value());
  EXPECT_FALSE(now->first.top_frame_member.has_value());
  // The answer came by return value, so the callback must not have run as well.
  EXPECT_FALSE(called);

  // A first-party-sets delegate whose manager has no sets yet answers when
  // they arrive.
  base::ThreadTaskExecutor executor;
  // Has to come before the pipe is created below.
  lumo::test::UseCoreThunks();
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  FirstPartySetsManager manager(true, true);
  FirstPartySetsAccessDelegate sets(lumo::PendingReceiverHandle(std::move(ours)),
                                    std::nullopt, &manager, false);
  // With the delegate marked ready, the query gets through to the manager, where the pending count
  // below finds it.
  sets.MarkReady({});
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, &sets);
  // An empty optional here means "not yet", unlike the filled but empty answer above.
  EXPECT_FALSE(delegate.FirstPartySetMetadataFor(site, site, callback()));
  EXPECT_EQ(manager.pending_count(), 1u);
  EXPECT_FALSE(called);
  // No loop runs between this call and the check, so the waiting callback must run inside it.
  manager.SetCompleteSets(net::FirstPartySetDirectory());
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace network
