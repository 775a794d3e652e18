#include "net/proxy_resolution/pac_poller.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/proxy_resolution/pac_resolver.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/resolver_initializer.h"

namespace net {
namespace {

using base::TimeDelta;

class DecisionCounter : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type == NetLogEventType::PAC_FILE_DECIDER &&
        entry.phase == NetLogEventPhase::BEGIN) {
      ++decisions;
    }
  }
  int decisions = 0;
};

AnnotatedProxyConfig PacUrlConfig(const char* url) {
  ProxyConfig config;
  config.pac_url = url::CanonicalURL(url);
  return AnnotatedProxyConfig(config, 5);
}

TEST(PacPollScheduleTest, BacksOffAfterErrorsAndWaitsLongAfterSuccess) {
  struct Case {
    int error;
    int64_t current_s;
    int64_t next_s;
    PacPollMode mode;
  } cases[] = {
      {ERR_FAILED, -1, 8, PacPollMode::kUseTimer},
      {ERR_FAILED, 8, 32, PacPollMode::kStartAfterActivity},
      {ERR_FAILED, 32, 120, PacPollMode::kStartAfterActivity},
      {ERR_FAILED, 120, 14400, PacPollMode::kStartAfterActivity},
      {ERR_FAILED, 14400, 14400, PacPollMode::kStartAfterActivity},
      {OK, -1, 43200, PacPollMode::kStartAfterActivity},
      {OK, 8, 43200, PacPollMode::kStartAfterActivity},
  };
  for (const Case& c : cases) {
    PacPollStep step =
        PacPollSchedule(c.error, TimeDelta::FromSeconds(c.current_s));
    EXPECT_EQ(c.next_s, step.delay.InSeconds()) << c.error << " " << c.current_s;
    EXPECT_EQ(c.mode, step.mode) << c.error << " " << c.current_s;
  }
}

class PacPollerTest : public testing::Test {
 protected:
  PacPollerTest() { log_.AddObserver(&counter_, NetLogCaptureMode::kDefault); }
  ~PacPollerTest() override { log_.RemoveObserver(&counter_); }

  std::unique_ptr<PacPoller> MakePoller(int last_error,
                                        bool expects_script_bytes,
                                        PacDecision last) {
    return std::make_unique<PacPoller>(
        base::BindReusable(
            [](int* changes, int* result, int rv, PacDecision,
               AnnotatedProxyConfig) {
              ++*changes;
              *result = rv;
            },
            &changes_, &change_result_),
        PacUrlConfig("http://pac.test/p.pac"), expects_script_bytes, nullptr,
        nullptr, last_error, std::move(last), &log_, false,
        env_.GetMockTickClock());
  }

  base::MockTimeEnvironment env_;
  NetLog log_;
  DecisionCounter counter_;
  int changes_ = 0;
  int change_result_ = 1;
};

// The poll decides with script bytes wanted and no fetcher, so it fails the
// same way every time and the schedule goes on backing off.
TEST_F(PacPollerTest, AfterAFailureItPollsAt8sThenOnActivity) {
  auto poller = MakePoller(ERR_UNEXPECTED, true, PacDecision());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(7999));
  EXPECT_EQ(0, counter_.decisions);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(1, counter_.decisions) << "the first poll runs by itself";

  // From now on only activity polls, and only once the delay has passed.
  struct Step {
    int64_t delay_s;
  } steps[] = {{32}, {120}, {14400}, {14400}};
  for (const Step& step : steps) {
    int before = counter_.decisions;
    env_.FastForwardBy(TimeDelta::FromSeconds(step.delay_s * 3));
    EXPECT_EQ(before, counter_.decisions) << "no activity, no poll";
    poller->OnLazyPoll();
    EXPECT_EQ(before + 1, counter_.decisions) << step.delay_s;
    env_.FastForwardBy(TimeDelta::FromSeconds(step.delay_s - 1));
    poller->OnLazyPoll();
    EXPECT_EQ(before + 1, counter_.decisions) << "too early " << step.delay_s;
    env_.FastForwardBy(TimeDelta::FromSeconds(1));
  }
  EXPECT_EQ(0, changes_);
}

TEST_F(PacPollerTest, AfterASuccessItWaits12HoursForActivity) {
  PacDecision first{
      PacScriptData::FromUrl(url::CanonicalURL("http://pac.test/p.pac")),
      false};
  auto poller = MakePoller(OK, false, first);
  env_.FastForwardBy(TimeDelta::FromHours(13));
  EXPECT_EQ(0, counter_.decisions);
  poller->OnLazyPoll();
  EXPECT_EQ(1, counter_.decisions);
  // Same result, same script: nothing changes, the next poll is 12 h away.
  env_.RunUntilIdle();
  EXPECT_EQ(0, changes_);
  env_.FastForwardBy(TimeDelta::FromHours(12) - TimeDelta::FromSeconds(1));
  poller->OnLazyPoll();
  EXPECT_EQ(1, counter_.decisions);
  env_.FastForwardBy(TimeDelta::FromSeconds(1));
  poller->OnLazyPoll();
  EXPECT_EQ(2, counter_.decisions);
}

TEST_F(PacPollerTest, AChangedDecisionIsPostedAndStopsPolling) {
  // The first initialisation failed; a poll now succeeds.
  auto poller = MakePoller(ERR_UNEXPECTED, false, PacDecision());
  env_.FastForwardBy(TimeDelta::FromSeconds(8));
  EXPECT_EQ(1, counter_.decisions);
  EXPECT_EQ(1, changes_);
  EXPECT_EQ(OK, change_result_);
  env_.FastForwardBy(TimeDelta::FromDays(2));
  poller->OnLazyPoll();
  EXPECT_EQ(1, counter_.decisions);
}

TEST_F(PacPollerTest, ADestroyedPollerDropsItsPostedPoll) {
  auto poller = MakePoller(ERR_UNEXPECTED, true, PacDecision());
  poller.reset();
  env_.FastForwardBy(TimeDelta::FromSeconds(60));
  EXPECT_EQ(0, counter_.decisions);
}

TEST(NullResolverTest, TheFactoryMakesAResolverThatFailsEveryQuery) {
  NullResolverFactory factory;
  EXPECT_FALSE(factory.expects_script_bytes());
  std::unique_ptr<PacResolver> resolver;
  std::unique_ptr<PacResolverFactory::Request> request;
  int called = 0;
  EXPECT_EQ(OK, factory.CreateResolver(
                    PacScriptData::ForAutoDetect(), &resolver,
                    base::BindSingleUse([](int* c, int) { ++*c; }, &called),
                    &request));
  ASSERT_TRUE(resolver);
  EXPECT_FALSE(request);
  ProxyDecision decision;
  std::unique_ptr<PacResolver::Job> job;
  EXPECT_EQ(ERR_NOT_IMPLEMENTED,
            resolver->ResolveUrl(
                url::CanonicalURL("http://a.test/"), NetworkAnonymizationKey(),
                &decision,
                base::BindSingleUse([](int* c, int) { ++*c; }, &called), &job,
                SourcedNetLog()));
  EXPECT_FALSE(job);
  EXPECT_EQ(0, called);
}

TEST(ResolverInitializerTest, DecidesThenCreatesTheResolver) {
  base::MockTimeEnvironment env;
  NullResolverFactory factory;
  std::unique_ptr<PacResolver> resolver;
  ResolverInitializer initializer;
  int result = 1;
  EXPECT_EQ(ERR_IO_PENDING,
            initializer.Start(
                &resolver, &factory, nullptr, nullptr, nullptr,
                PacUrlConfig("http://pac.test/p.pac"), TimeDelta::FromSeconds(2),
                base::BindSingleUse([](int* r, int rv) { *r = rv; }, &result)));
  EXPECT_EQ(ResolverInitializer::State::kDecidePacFileComplete,
            initializer.state());
  EXPECT_FALSE(resolver);
  env.FastForwardBy(TimeDelta::FromSeconds(2));
  EXPECT_EQ(OK, result);
  EXPECT_TRUE(resolver);
  EXPECT_EQ("http://pac.test/p.pac",
            initializer.effective_config().value().pac_url.spec());
  EXPECT_EQ(PacScriptData::Type::kUrl, initializer.script_data().data->type());
}

TEST(ResolverInitializerTest, SkippingTheDeciderPassesItsErrorOn) {
  NullResolverFactory factory;
  std::unique_ptr<PacResolver> resolver;
  ResolverInitializer failed;
  EXPECT_EQ(ERR_UNEXPECTED,
            failed.StartSkipDecider(&resolver, &factory, AnnotatedProxyConfig(),
                                    ERR_UNEXPECTED, PacDecision(),
                                    NetCompletionCallback()));
  EXPECT_FALSE(resolver);
  ResolverInitializer ok;
  EXPECT_EQ(OK, ok.StartSkipDecider(&resolver, &factory,
                                    PacUrlConfig("http://pac.test/p.pac"), OK,
                                    {PacScriptData::ForAutoDetect(), true},
                                    NetCompletionCallback()));
  EXPECT_TRUE(resolver);
}

}  // namespace
}  // namespace net
