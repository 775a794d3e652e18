#include "services/network/loader/resource_scheduler.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace network {
namespace {

using net::NetRequestPriority;

class FakeRequest : public SchedulableRequest {
 public:
  FakeRequest(std::string url, NetRequestPriority priority,
              base::MonotonicTime created)
      : url_(url), priority_(priority), created_(created) {}
  const url::CanonicalURL& CurrentURL() const override { return url_; }
  NetRequestPriority Priority() const override { return priority_; }
  void ChangePriority(NetRequestPriority priority) override {
    priority_ = priority;
  }
  int32_t LoadFlags() const override { return load_flags; }
  base::MonotonicTime CreationTime() const override { return created_; }
  bool ServerSupportsPriorities() const override { return multiplexed; }
  int32_t TrafficAnnotationHash() const override { return 0; }
  void LogStarted(std::string_view trigger) override {
    triggers.emplace_back(trigger);
  }

  int32_t load_flags = 0;
  bool multiplexed = false;
  std::vector<std::string> triggers;

 private:
  url::CanonicalURL url_;
  NetRequestPriority priority_;
  base::MonotonicTime created_;
};

// One submitted request and whether its owner has been told to go on.
struct Load {
  std::unique_ptr<FakeRequest> request;
  std::unique_ptr<ScheduledResourceRequest> scheduled;
  bool deferred = false;
  int resumed = 0;
  bool started() const { return !deferred || resumed > 0; }
};

class ResourceSchedulerTest : public testing::Test {
 protected:
  ResourceSchedulerTest() : scheduler_(env_.runner()->GetMockTickClock()) {
    scheduler_.AddClient(kClient, false);
  }

  Load* Submit(std::string url, NetRequestPriority priority,
               bool is_async = true, bool multiplexed = false,
               SchedulerClientId client = kClient) {
    auto load = std::make_unique<Load>();
    load->request = std::make_unique<FakeRequest>(
        url, priority, env_.runner()->NowTicks());
    load->request->multiplexed = multiplexed;
    load->scheduled =
        scheduler_.SubmitRequest(client, is_async, load->request.get());
    Load* raw = load.get();
    load->scheduled->set_resume_callback(base::BindSingleUse(
        [](Load* l) { ++l->resumed; }, raw));
    load->scheduled->WillStart(&load->deferred);
    loads_.push_back(std::move(load));
    return raw;
  }

  // Ends a load, as its URL loader does when the load is done.
  void Finish(Load* load) { load->scheduled.reset(); }

  size_t StartedCount() const {
    size_t count = 0;
    for (const auto& load : loads_) count += load->started() ? 1 : 0;
    return count;
  }

  static constexpr SchedulerClientId kClient = 7;
  base::MockTimeEnvironment env_;
  ResourceScheduler scheduler_;
  std::vector<std::unique_ptr<Load>> loads_;
};

TEST_F(ResourceSchedulerTest, SixPerServerAndTenDelayableInFlight) {
  for (int i = 0; i < 10; ++i) Submit("http://one.test/" + std::to_string(i),
                                      NetRequestPriority::LOW);
  EXPECT_EQ(StartedCount(), 6u);
  for (size_t i = 6; i < 10; ++i) EXPECT_TRUE(loads_[i]->deferred);

  // Eleven other servers: four more start (ten delayable in flight), and
  // the scan stops at the limit.
  for (int i = 0; i < 11; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(StartedCount(), 10u);
  // Finishing one request of the first server lets one waiting request
  // start: the most urgent queued one, which is the first server's seventh.
  Finish(loads_[0].get());
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(loads_[6]->resumed, 1);
  EXPECT_EQ(loads_[6]->request->triggers,
            std::vector<std::string>{"COMPLETION_POST_BODY"});
}

TEST_F(ResourceSchedulerTest, UrgentSyncNonHttpAndMultiplexedStartAtOnce) {
  for (int i = 0; i < 10; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  Load* low = Submit("http://late.test/", NetRequestPriority::LOW);
  EXPECT_TRUE(low->deferred);
  EXPECT_FALSE(Submit("http://late.test/", NetRequestPriority::MEDIUM)->deferred);
  EXPECT_FALSE(
      Submit("http://late.test/", NetRequestPriority::HIGHEST)->deferred);
  EXPECT_FALSE(
      Submit("http://late.test/", NetRequestPriority::LOW, false)->deferred);
  EXPECT_FALSE(Submit("ws://late.test/", NetRequestPriority::LOW)->deferred);
  EXPECT_FALSE(Submit("http://h2.test/", NetRequestPriority::LOW, true, true)
                   ->deferred);
  // A client the scheduler does not know: never limited.
  EXPECT_FALSE(Submit("http://late.test/", NetRequestPriority::LOW, true,
                      false, 99)
                   ->deferred);
  EXPECT_TRUE(low->deferred);
  EXPECT_EQ(low->resumed, 0);
}

TEST_F(ResourceSchedulerTest, NonDelayableWeightCountsAgainstTheLimit) {
  scheduler_.SetQualityParamsForTesting(
      kClient, {8, 3.0, false, std::nullopt, std::nullopt});
  Submit("http://a.test/", NetRequestPriority::MEDIUM);
  Submit("http://b.test/", NetRequestPriority::MEDIUM);
  for (int i = 0; i < 4; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  // 2 non-delayable * 3.0 = 6: two delayable requests fit under 8.
  EXPECT_EQ(StartedCount(), 4u);
}

TEST_F(ResourceSchedulerTest, RaisingPriorityPostsOneScanThatStartsIt) {
  for (int i = 0; i < 10; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  Load* first = Submit("http://q.test/1", NetRequestPriority::LOW);
  Load* second = Submit("http://q.test/2", NetRequestPriority::LOWEST);
  ASSERT_TRUE(first->deferred);
  ASSERT_TRUE(second->deferred);
  const uint64_t posts = env_.runner()->GetPostCount();
  // Lowering posts nothing.
  scheduler_.ChangeRequestPriority(first->request.get(),
                                   NetRequestPriority::IDLE, 0);
  EXPECT_EQ(env_.runner()->GetPostCount(), posts);
  // Two raises before the scan runs coalesce into one posted scan.
  scheduler_.ChangeRequestPriority(second->request.get(),
                                   NetRequestPriority::MEDIUM, 0);
  scheduler_.ChangeRequestPriority(first->request.get(),
                                   NetRequestPriority::HIGHEST, 0);
  EXPECT_EQ(env_.runner()->GetPostCount(), posts + 1);
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(second->resumed, 1);
  EXPECT_EQ(first->resumed, 1);
  EXPECT_EQ(first->request->Priority(), NetRequestPriority::HIGHEST);
  EXPECT_EQ(first->request->triggers,
            std::vector<std::string>{"REQUEST_REPRIORITIZED"});
}

TEST_F(ResourceSchedulerTest, IgnoreLimitsKeepsThePriority) {
  Load* load = Submit("http://a.test/", NetRequestPriority::LOW);
  load->request->load_flags = 1 << 10;
  scheduler_.ChangeRequestPriority(load->request.get(),
                                   NetRequestPriority::HIGHEST, 0);
  EXPECT_EQ(load->request->Priority(), NetRequestPriority::LOW);
}

TEST_F(ResourceSchedulerTest, RemovingAClientStartsItsQueueAndOrphansTheRest) {
  for (int i = 0; i < 7; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* queued = loads_[6].get();
  ASSERT_TRUE(queued->deferred);
  scheduler_.RemoveClient(kClient);
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(queued->resumed, 1);
  EXPECT_EQ(queued->request->triggers, std::vector<std::string>{"CLIENT_KILL"});
  // Orphans go quietly; a priority change only reaches the URL request.
  scheduler_.ChangeRequestPriority(loads_[0]->request.get(),
                                   NetRequestPriority::MEDIUM, 0);
  EXPECT_EQ(loads_[0]->request->Priority(), NetRequestPriority::MEDIUM);
  for (auto& load : loads_) Finish(load.get());
  env_.runner()->RunUntilIdle();
  // The timer started for the queued request fires once more and, with
  // nothing queued, is not started again.
  EXPECT_TRUE(scheduler_.dispatch_timer_running());
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
}

TEST_F(ResourceSchedulerTest, DispatchTimerRunsOnlyWhileRequestsWait) {
  EXPECT_EQ(scheduler_.dispatch_period(), base::TimeDelta::FromSeconds(5));
  Submit("http://a.test/", NetRequestPriority::LOW);
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
  for (int i = 0; i < 7; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  ASSERT_TRUE(loads_.back()->deferred);
  EXPECT_TRUE(scheduler_.dispatch_timer_running());
  // The queued request has waited past the client's queue limit: the next
  // firing starts it, whatever the same-server limit says.
  scheduler_.SetQualityParamsForTesting(
      kClient,
      {10, 0.0, false, base::TimeDelta::FromSeconds(12), std::nullopt});
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 0);
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 0);
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 1);
  EXPECT_EQ(loads_.back()->request->triggers,
            std::vector<std::string>{"LONG_QUEUED_REQUESTS_TIMER_FIRED"});
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
}

TEST_F(ResourceSchedulerTest, EqualPrioritiesStartInArrivalOrder) {
  for (int i = 0; i < 6; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* a = Submit("http://one.test/a", NetRequestPriority::LOW);
  Load* b = Submit("http://one.test/b", NetRequestPriority::LOW);
  Load* c = Submit("http://one.test/c", NetRequestPriority::LOWEST);
  Finish(loads_[0].get());
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(a->resumed, 1);
  EXPECT_EQ(b->resumed, 0);
  Finish(loads_[1].get());
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(b->resumed, 1);
  EXPECT_EQ(c->resumed, 0);
}

TEST(ResourceSchedulerStaticTest, ClientIdsAndTheDefaultTable) {
  ResourceScheduler::SetNextClientIdForTesting(0);
  EXPECT_EQ(ResourceScheduler::NewClientId(), 0u);
  EXPECT_EQ(ResourceScheduler::NewClientId(), 1u);
  const SchedulerParamsTable table = SchedulerParamsTable::Default();
  using T = net::EffectiveConnectionType;
  const auto s = [](int64_t seconds) {
    return base::TimeDelta::FromSeconds(seconds);
  };
  EXPECT_EQ(table.For(T::kUnknown),
            (QualityParams{10, 0.0, false, s(120), std::nullopt}));
  EXPECT_EQ(table.For(T::kOffline),
            (QualityParams{10, 0.0, false, s(120), std::nullopt}));
  EXPECT_EQ(table.For(T::kSlow2G),
            (QualityParams{8, 3.0, true, s(108), std::nullopt}));
  EXPECT_EQ(table.For(T::k2G),
            (QualityParams{8, 3.0, true, s(54), std::nullopt}));
  EXPECT_EQ(table.For(T::k3G),
            (QualityParams{8, 3.0, true, s(15), std::nullopt}));
  EXPECT_EQ(table.For(T::k4G),
            (QualityParams{10, 0.0, false, s(15), std::nullopt}));
  EXPECT_EQ(table.p2p_max_wait, base::TimeDelta::FromMinutes(60));
  EXPECT_EQ(table.throttled_annotation_hashes,
            (std::set<int32_t>{727478, 727528}));
  EXPECT_EQ(StartTriggerName(StartTrigger::kPeerToPeerConnectionsCountChanged),
            "PEER_TO_PEER_CONNECTIONS_COUNT_CHANGED");
}

}  // namespace
}  // namespace network
