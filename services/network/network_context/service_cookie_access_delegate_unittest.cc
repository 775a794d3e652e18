#include "services/network/network_context/service_cookie_access_delegate.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/cookies/stored_cookie.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {
namespace {

using Legacy = net::SameSiteLegacyMode;
using Scope = net::BindingLegacyMode;

class FakeSettings : public CookieAccessSettings {
 public:
  int32_t CookieSemanticsSetting(std::string_view domain) const override {
    asked.emplace_back(domain);
    return domain == ".legacy.test" ? 1 : 2;
  }
  int32_t ScopeSemanticsSetting(std::string_view domain) const override {
    asked.emplace_back(domain);
    return domain == "legacy.test" ? 1 : 2;
  }
  bool RuleForUrlAndSite(const url::CanonicalURL& url,
                         const net::SiteForCookies&) const override {
    return url.HasScheme("https");
  }
  mutable std::vector<std::string> asked;
};

net::CookieFields Cookie(std::string domain) {
  net::CookieFields cookie;
  cookie.domain = std::move(domain);
  return cookie;
}

TEST(ServiceCookieAccessDelegateTest, TheModeDecidesTheCookieSemantics) {
  FakeSettings settings;
  ServiceCookieAccessDelegate legacy(CookieAccessDelegateMode::AlwaysLegacy,
                                     &settings, nullptr);
  ServiceCookieAccessDelegate non_legacy(
      CookieAccessDelegateMode::AlwaysNonLegacy, &settings, nullptr);
  ServiceCookieAccessDelegate by_settings(
      CookieAccessDelegateMode::UseContentSettings, &settings, nullptr);
  EXPECT_EQ(legacy.GetSameSiteLegacyMode(Cookie(".other.test")), Legacy::kLegacy);
  EXPECT_EQ(non_legacy.GetSameSiteLegacyMode(Cookie(".legacy.test")),
            Legacy::kNonLegacy);
  // The fixed modes never ask the settings.
  EXPECT_TRUE(settings.asked.empty());
  EXPECT_EQ(by_settings.GetSameSiteLegacyMode(Cookie(".legacy.test")),
            Legacy::kLegacy);
  EXPECT_EQ(by_settings.GetSameSiteLegacyMode(Cookie("other.test")),
            Legacy::kNonLegacy);
  EXPECT_EQ(settings.asked, (std::vector<std::string>{".legacy.test", "other.test"}));

  // Scopes and the rule go to the settings whatever the mode.
  EXPECT_EQ(legacy.GetBindingLegacyMode("legacy.test"), Scope::kLegacy);
  EXPECT_EQ(legacy.GetBindingLegacyMode("other.test"), Scope::kNonLegacy);
  EXPECT_TRUE(non_legacy.ShouldIgnoreSameSiteRestrictions(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies(),
      url::SecurityOrigin()));
  EXPECT_FALSE(non_legacy.SettingsRuleForUrlAndSite(
      url::CanonicalURL("http://a.test/"), net::SiteForCookies()));
}

TEST(ServiceCookieAccessDelegateTest, WithoutSettingsTheAnswersAreUnknown) {
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, nullptr);
  EXPECT_EQ(delegate.SemanticsForCookie(Cookie(".a.test")), Legacy::kUnknown);
  EXPECT_EQ(delegate.SemanticsForScope("a.test"), Scope::kUnknown);
  EXPECT_FALSE(delegate.SettingsRuleForUrlAndSite(
      url::CanonicalURL("https://a.test/"), net::SiteForCookies()));
  ServiceCookieAccessDelegate legacy(CookieAccessDelegateMode::AlwaysLegacy,
                                     nullptr, nullptr);
  EXPECT_EQ(legacy.SemanticsForCookie(Cookie(".a.test")), Legacy::kLegacy);
}

TEST(ServiceCookieAccessDelegateTest, TrustworthyUrlsFollowTheAllowList) {
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, nullptr);
  EXPECT_TRUE(delegate.ShouldTreatUrlAsTrustworthy(
      url::CanonicalURL("http://localhost:9222/")));
  EXPECT_FALSE(delegate.IsTrustworthyUrl(url::CanonicalURL("http://plain.test/")));
  SetSecureOriginAllowlistForTesting({"http://plain.test"});
  EXPECT_TRUE(delegate.IsTrustworthyUrl(url::CanonicalURL("http://plain.test/")));
  SetSecureOriginAllowlistForTesting({});
}

// Answers later, through the callback it keeps.
class LaterSource : public FirstPartySetsMetadataSource {
 public:
  std::optional<net::FirstPartySetAnswer> ComputeMetadata(
      const net::SchemefulSite& site,
      const std::optional<net::SchemefulSite>& top_frame_site,
      net::FirstPartySetCallback callback) override {
    ++calls;
    had_top_frame = top_frame_site.has_value();
    pending = std::move(callback);
    (void)site;
    return std::nullopt;
  }
  int calls = 0;
  bool had_top_frame = false;
  net::FirstPartySetCallback pending;
};

TEST(ServiceCookieAccessDelegateTest, FirstPartySetMetadataAtOnceOrLater) {
  const net::SchemefulSite site(url::CanonicalURL("https://a.test/"));
  bool called = false;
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
  EXPECT_FALSE(now->first.frame_member.has_value());
  EXPECT_FALSE(now->first.top_frame_member.has_value());
  EXPECT_FALSE(called);

  LaterSource source;
  ServiceCookieAccessDelegate delegate(
      CookieAccessDelegateMode::UseContentSettings, nullptr, &source);
  EXPECT_FALSE(delegate.FirstPartySetMetadataFor(site, site, callback()));
  EXPECT_EQ(source.calls, 1);
  EXPECT_TRUE(source.had_top_frame);
  std::move(source.pending).Run(net::FirstPartySetMetadata(), net::ClearFilterMatch());
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace network
