/*
 * Runs the checker against real CookieSettings, changing the cookie rules and looking at both the
 * returned decision and the recorded report. The observer is passed directly, left out, or reached
 * through a message pipe, which covers both constructors. The last test expects the process to die
 * when the isolation info gives no key.
 */
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"

#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/values.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/schemeful_site.h"
#include <gtest/gtest.h>

namespace network {
namespace {

// The dictionary's host differs from the top frame's, so the checks concern cross-site access.
const url::CanonicalURL kDictionaryUrl("https://cdn.test/d.dat");
const url::CanonicalURL kTopUrl("https://top.test/");

class RecordingObserver : public lumom::SharedDictionaryAccessObserver {
 public:
  void ReportDictionaryAccess(const lumom::SharedDictionaryAccess& access) override {
    // Copies the record, since the reference is to a local of the reporting call and the tests
    // look at it later.
    reports.push_back(access);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  std::vector<lumom::SharedDictionaryAccess> reports;
};


SettingPattern Host(std::string host) {
  // Starts from the wildcard so that only the host restricts the pattern.
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = std::move(host);
  return SettingPattern(std::move(parts), true);
}

void BlockCookiesOf(CookieSettings& settings, std::string host) {
  EXPECT_TRUE(settings.ReplaceRules(
      COOKIES,
      {ContentRuleSource(Host(std::move(host)), SettingPattern::Wildcard(),
                         base::ValueFromInt(SETTING_BLOCK),
                         SettingRuleMetadata(), 0, false)}));
}

net::IsolationInfo Isolation() {
  // One origin serves as top frame and frame, which is why the first test expects the same host in
  // both isolation fields of a report.
  const url::SecurityOrigin top(kTopUrl);
  return net::IsolationInfo::Create(
      net::IsolationInfo::RequestType::kOther, top, top,
      net::SiteForCookiesFromOrigin(top));
}

TEST(SharedDictionaryAccessCheckerTest, DecidesByFullCookieAccessAndReports) {
  // Declared before the checker, as are the observer and the settings in the other tests, because
  // the checker keeps bare pointers to them and must be destroyed first.
  CookieSettings settings{CookieSettingsFeatures()};
  RecordingObserver observer;
  SharedDictionaryAccessChecker checker(&settings, &observer);
  const net::IsolationInfo isolation = Isolation();
  const net::SiteForCookies site = isolation.site_for_cookies();

  EXPECT_TRUE(checker.CheckAllowedToReadAndReport(kDictionaryUrl, site,
                                                  isolation, nullptr));
  EXPECT_TRUE(checker.CheckAllowedToWriteAndReport(kDictionaryUrl, site,
                                                   isolation));
  // The rule is added while the checker exists: the next two calls turn to false only because the
  // settings are asked again on each check.
  BlockCookiesOf(settings, "cdn.test");
  EXPECT_FALSE(checker.CheckAllowedToReadAndReport(kDictionaryUrl, site,
                                                   isolation, nullptr));
  EXPECT_FALSE(checker.CheckAllowedToWriteAndReport(kDictionaryUrl, site,
                                                    isolation));
  // Another URL is not touched by the rule.
  EXPECT_TRUE(checker.CheckAllowedToWriteAndReport(
      url::CanonicalURL("https://other.test/d"), site, isolation));

  // An assertion, not an expectation, because the loop below indexes five reports and would run
  // past the end of a shorter list.
  ASSERT_EQ(observer.reports.size(), 5u);
  // In call order: read, write, read, write, write. The third and fourth fall under the block; the
  // fifth is for the other URL.
  const int32_t kinds[] = {0, 1, 0, 1, 1};
  const bool blocked[] = {false, false, true, true, false};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(observer.reports[i].kind, kinds[i]) << i;
    EXPECT_EQ(observer.reports[i].blocked, blocked[i]) << i;
  }
  EXPECT_EQ(observer.reports[0].url.url, kDictionaryUrl.spec());
  EXPECT_EQ(observer.reports[0].isolation.frame_origin.host, "top.test");
  EXPECT_EQ(observer.reports[0].isolation.top_frame_site.site.host, "top.test");
}

TEST(SharedDictionaryAccessCheckerTest, WithoutObserverOnlyDecides) {
  CookieSettings settings{CookieSettingsFeatures()};
  BlockCookiesOf(settings, "cdn.test");
  // The null converts to the observer pointer here, and the decision must still follow the rule.
  SharedDictionaryAccessChecker checker(&settings, nullptr);
  const net::IsolationInfo isolation = Isolation();
  EXPECT_FALSE(checker.CheckAllowedToReadAndReport(
      kDictionaryUrl, isolation.site_for_cookies(), isolation, nullptr));
}

TEST(SharedDictionaryAccessCheckerTest, ReportsReachABoundObserverPipe) {
  lumo::test::UseCoreThunks();
  // Set up before the receiver and the checker, which both ask for the current sequence's task
  // runner.
  base::MockTimeEnvironment env;
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  RecordingObserver observer;
  // Takes one end of the pipe and passes incoming reports to `observer`, which is declared earlier
  // so that it outlives the receiver.
  lumom::SharedDictionaryAccessObserverReceiver receiver(
      &observer, std::move(ours), base::GetCurrentSequencedTaskRunner());
  CookieSettings settings{CookieSettingsFeatures()};
  SharedDictionaryAccessChecker checker(
      &settings, lumo::PendingRemoteHandle(std::move(theirs), 0));
  const net::IsolationInfo isolation = Isolation();
  EXPECT_TRUE(checker.CheckAllowedToWriteAndReport(
      kDictionaryUrl, isolation.site_for_cookies(), isolation));
  // The report travels as a message, so it reaches the observer only when the pending tasks have
  // run. The decision above was returned without waiting for that.
  env.RunUntilIdle();
  ASSERT_EQ(observer.reports.size(), 1u);
  // Kind 1 is a write, checked here after the record has crossed the pipe.
  EXPECT_EQ(observer.reports[0].kind, 1);
  EXPECT_FALSE(observer.reports[0].blocked);
  EXPECT_EQ(observer.reports[0].url.url, kDictionaryUrl.spec());
}

TEST(SharedDictionaryAccessCheckerTest, IsolationWithoutAKeyIsFatal) {
  CookieSettings settings{CookieSettingsFeatures()};
  SharedDictionaryAccessChecker checker(&settings, nullptr);
  // A transient isolation info yields no dictionary isolation key, so the check inside
  // CheckAndReport fails.
  const net::IsolationInfo transient = net::IsolationInfo::CreateTransient();
  // The check dies before it has an answer.
  EXPECT_DEATH((void)checker.CheckAllowedToReadAndReport(
                   kDictionaryUrl, net::SiteForCookies(), transient, nullptr),
               "");
}

}  // namespace
}  // namespace network
