/*
 * Drives the scheduler with fake URL requests on a mock clock, and checks which loads start at
 * once, which wait and what lets the waiting ones go. Submit() and Finish() play the part of a URL
 * loader: submit, set the resume callback, ask WillStart(), and later destroy the scheduled
 * request. Loads are kept in submission order, so tests name them by index. A queued request
 * resumes from a posted task, so a test runs the mock runner before it looks at the resumed
 * counts. The remaining tests check the limits built from feature parameters, the trace events and
 * the connection-type helpers.
 */
#include "services/network/loader/resource_scheduler.h"

#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "services/network/loader/resource_scheduler_client.h"

namespace network {
namespace {

using net::NetRequestPriority;

// A URL request whose answers the test sets by hand. The fields for load flags, multiplexing and
// annotation are public so that a test can change them at any time, even after submission. The
// class stays copyable because one test checks that a copy is not tied to the original's scheduled
// request.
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
  int32_t TrafficAnnotationHash() const override { return annotation_hash; }
  void LogStarted(std::string_view trigger) override {
    triggers.emplace_back(trigger);
  }

  int32_t load_flags = 0;
  bool multiplexed = false;
  int32_t annotation_hash = 0;
  // Tests compare the whole list rather than its last entry, so a request logged as started twice
  // would fail them.
  std::vector<std::string> triggers;

 private:
  url::CanonicalURL url_;
  NetRequestPriority priority_;
  base::MonotonicTime created_;
};

// One submitted request and whether its owner has been told to go on.
struct Load {
  // The scheduled request keeps a raw pointer to the URL request. Members are destroyed in reverse
  // order, so declaring the URL request first makes it outlive the scheduled one.
  std::unique_ptr<FakeRequest> request;
  std::unique_ptr<ScheduledResourceRequest> scheduled;
  bool deferred = false;
  int resumed = 0;
  // A load goes on either because WillStart() did not defer it or because the resume callback ran
  // later. Both facts survive Finish(), so a finished load still counts as started.
  bool started() const { return !deferred || resumed > 0; }
};

class ResourceSchedulerTest : public testing::Test {
 protected:
  // The client is registered without an estimator, so it runs with the limits for the type
  // Unknown: ten delayable requests, no weight for the others, and no delay for multiplexed
  // servers.
  ResourceSchedulerTest() : scheduler_(env_.runner()->GetMockTickClock()) {
    scheduler_.AddClient(kClient, false);
  }

  Load* Submit(std::string url, NetRequestPriority priority,
               bool is_async = true, bool multiplexed = false,
               SchedulerClientId client = kClient, int32_t annotation_hash = 0) {
    auto load = std::make_unique<Load>();
    load->request = std::make_unique<FakeRequest>(
        url, priority, env_.runner()->NowTicks());
    // These must be set before SubmitRequest(), which already decides whether the request starts
    // or is queued; WillStart() only reports that decision.
    load->request->multiplexed = multiplexed;
    load->request->annotation_hash = annotation_hash;
    load->scheduled =
        scheduler_.SubmitRequest(client, is_async, load->request.get());
    // The callback keeps this raw pointer. It stays valid when loads_ grows, because the vector
    // moves the unique_ptr and not the Load it points to.
    Load* raw = load.get();
    load->scheduled->set_resume_callback(base::BindSingleUse(
        [](Load* l) { ++l->resumed; }, raw));
    // The callback is in place before this call, so a deferred load can be resumed as soon as the
    // runner next runs.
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
  // The order of these members matters. The scheduler is built with the clock of env_, so env_
  // comes first; loads_ comes last so that its scheduled requests, which point to the scheduler,
  // are destroyed before it.
  base::MockTimeEnvironment env_;
  ResourceScheduler scheduler_;
  std::vector<std::unique_ptr<Load>> loads_;
};

TEST_F(ResourceSchedulerTest, SixPerServerAndTenDelayableInFlight) {
  // All ten share one server, so the limit of six per server binds before the limit of ten
  // delayable requests: loads 0 to 5 start and 6 to 9 wait.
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
  // The finished load leaves nine delayable requests in flight, five of them to the first server.
  // Starting load 6 brings both counts back to their limits, ten and six.
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(loads_[6]->resumed, 1);
  EXPECT_EQ(loads_[6]->request->triggers,
            std::vector<std::string>{"COMPLETION_POST_BODY"});
}

TEST_F(ResourceSchedulerTest, UrgentSyncNonHttpAndMultiplexedStartAtOnce) {
  // One request on each of ten servers fills the delayable limit while every server stays far
  // below six. What holds the next LOW request is therefore the total alone.
  for (int i = 0; i < 10; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  Load* low = Submit("http://late.test/", NetRequestPriority::LOW);
  EXPECT_TRUE(low->deferred);
  EXPECT_FALSE(Submit("http://late.test/", NetRequestPriority::MEDIUM)->deferred);
  EXPECT_FALSE(
      Submit("http://late.test/", NetRequestPriority::HIGHEST)->deferred);
  EXPECT_FALSE(
      Submit("http://late.test/", NetRequestPriority::LOW, false)->deferred);
  // The limits apply to HTTP and HTTPS URLs, so a ws: request passes even at LOW priority.
  EXPECT_FALSE(Submit("ws://late.test/", NetRequestPriority::LOW)->deferred);
  EXPECT_FALSE(Submit("http://h2.test/", NetRequestPriority::LOW, true, true)
                   ->deferred);
  // A client the scheduler does not know: never limited.
  EXPECT_FALSE(Submit("http://late.test/", NetRequestPriority::LOW, true,
                      false, 99)
                   ->deferred);
  // The deferred flag is written once, by WillStart(), and stays true after a resume. The zero
  // count below is what shows that none of the later submissions released this request.
  EXPECT_TRUE(low->deferred);
  EXPECT_EQ(low->resumed, 0);
}

TEST_F(ResourceSchedulerTest, NonDelayableWeightCountsAgainstTheLimit) {
  // The values are, in order, the delayable limit, the non-delayable weight, whether multiplexed
  // servers are delayed, the longest queue time and the round-trip multiplier.
  scheduler_.client(kClient)->set_quality(
      {8, 3.0, false, std::nullopt, std::nullopt});
  Submit("http://a.test/", NetRequestPriority::MEDIUM);
  Submit("http://b.test/", NetRequestPriority::MEDIUM);
  // Each LOW request starts while the delayable requests in flight plus the weighted others stay
  // below the limit. 0 + 6 and 1 + 6 are below 8, but 2 + 6 is not, so the third and fourth wait.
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
  // Taken after both requests are queued, so that only the posts made by the priority changes
  // below are counted.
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
  // The single scan serves both requests. At MEDIUM and HIGHEST they are no longer delayable, so
  // they start although the ten LOW requests still fill the limit.
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(second->resumed, 1);
  EXPECT_EQ(first->resumed, 1);
  EXPECT_EQ(first->request->Priority(), NetRequestPriority::HIGHEST);
  EXPECT_EQ(first->request->triggers,
            std::vector<std::string>{"REQUEST_REPRIORITIZED"});
}

// The slices and instants of the two scheduler categories, each as its
// name followed by its arguments' texts.
std::vector<std::string> SchedulerTraceEvents() {
  std::vector<std::string> events;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // A slice is recorded as a begin and an end event. Taking only the begin, together with the
    // instants, lists each slice once and in the order in which the slices opened.
    if (event.phase != base::trace_event::TracePhase::kBegin &&
        event.phase != base::trace_event::TracePhase::kInstant)
      continue;
    if (event.category != "network.scheduler" && event.category != "loading")
      continue;
    // For example, an event with one argument becomes "ScheduledResourceRequest priority=3"; an
    // event without arguments is its bare name.
    std::string text = event.name;
    for (const auto& [name, value] : event.args.entries())
      text += " " + name + "=" + value;
    events.push_back(text);
  }
  // The recorded events are shared state outside the fixture, so they are emptied here and do not
  // show up in a later call.
  base::trace_event::ClearTraceEventsForTesting();
  return events;
}

TEST_F(ResourceSchedulerTest, AQueuedRequestTracesItsWaitRaiseAndStart) {
  for (int i = 0; i < 10; ++i)
    Submit("http://s" + std::to_string(i) + ".test/", NetRequestPriority::LOW);
  // Tracing is switched on only after the ten filling loads are submitted, and the record is
  // cleared, so the expected list holds the events of the one queued request.
  base::trace_event::SetCategoryEnabledForTesting("network.scheduler", true);
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  base::trace_event::ClearTraceEventsForTesting();
  Load* queued = Submit("http://q.test/", NetRequestPriority::LOW);
  ASSERT_TRUE(queued->deferred);
  scheduler_.ChangeRequestPriority(queued->request.get(),
                                   NetRequestPriority::HIGHEST, 0);
  // This runs two tasks in turn: the posted scan, and then the start that the scan itself posts.
  env_.runner()->RunUntilIdle();
  base::trace_event::SetCategoryEnabledForTesting("network.scheduler", false);
  base::trace_event::SetCategoryEnabledForTesting("loading", false);
  EXPECT_EQ(queued->resumed, 1);
  // The raise erases and inserts the request because its place in the queue depends on its
  // priority. The start appears twice: the scan's async start only posts a task, and that task
  // then makes the sync start that resumes the owner.
  EXPECT_EQ(SchedulerTraceEvents(),
            (std::vector<std::string>{
                "ScheduledResourceRequest priority=3",
                "ResourceScheduler::RequestQueue::Insert",
                "ScheduledResourceRequest::WillStart defered=true",
                "ScheduledResourceRequest::Reprioritize old_priority=3 "
                "new_priority=5",
                "ResourceScheduler::RequestQueue::Erase",
                "ResourceScheduler::RequestQueue::Insert",
                "ScheduleLoadAnyStartablePendingRequests",
                "LoadAnyStartablePendingRequests",
                "ResourceScheduler::RequestQueue::Erase",
                "ScheduledResourceRequest::Start mode=async",
                "ScheduledResourceRequest::Start mode=sync",
            }));
}

TEST_F(ResourceSchedulerTest, IgnoreLimitsKeepsThePriority) {
  Load* load = Submit("http://a.test/", NetRequestPriority::LOW);
  // The flag is set after submission, so it can only affect the priority change that follows. That
  // change is dropped as a whole and does not even reach the URL request.
  load->request->load_flags = 1 << 10;
  scheduler_.ChangeRequestPriority(load->request.get(),
                                   NetRequestPriority::HIGHEST, 0);
  EXPECT_EQ(load->request->Priority(), NetRequestPriority::LOW);
}

TEST_F(ResourceSchedulerTest, RemovingAClientStartsItsQueueAndOrphansTheRest) {
  for (int i = 0; i < 7; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* queued = loads_[6].get();
  ASSERT_TRUE(queued->deferred);
  // Six requests are in flight and the seventh is queued. Removal starts the queued one regardless
  // of the six-per-server limit, since no client remains that could release it later.
  scheduler_.RemoveClient(kClient);
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(queued->resumed, 1);
  EXPECT_EQ(queued->request->triggers, std::vector<std::string>{"CLIENT_KILL"});
  EXPECT_EQ(scheduler_.client(kClient), nullptr);
  // The six that were in flight plus the one that the removal started.
  EXPECT_EQ(scheduler_.orphan_requests().size(), 7u);
  // Orphans go quietly; a priority change only reaches the URL request.
  scheduler_.ChangeRequestPriority(loads_[0]->request.get(),
                                   NetRequestPriority::MEDIUM, 0);
  EXPECT_EQ(loads_[0]->request->Priority(), NetRequestPriority::MEDIUM);
  for (auto& load : loads_) Finish(load.get());
  env_.runner()->RunUntilIdle();
  EXPECT_TRUE(scheduler_.orphan_requests().empty());
  // The timer started for the queued request fires once more and, with
  // nothing queued, is not started again.
  EXPECT_TRUE(scheduler_.dispatch_timer_running());
  // One period is enough: the firing finds no queued request in any client and leaves the timer
  // stopped.
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
}

// A client added again under its id replaces the old one as a removal
// would: the old queue starts, the old requests are orphans, and their end
// leaves the new client's counts alone.
TEST_F(ResourceSchedulerTest, AClientAddedAgainUnderItsIdStartsFresh) {
  for (int i = 0; i < 7; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* queued = loads_[6].get();
  ASSERT_TRUE(queued->deferred);
  // Six requests are in flight and one is queued under the old client at this point, as in the
  // removal test above.
  scheduler_.AddClient(kClient, false);
  env_.runner()->RunUntilIdle();
  EXPECT_EQ(queued->resumed, 1);
  EXPECT_EQ(scheduler_.orphan_requests().size(), 7u);
  for (auto& load : loads_) Finish(load.get());
  env_.runner()->RunUntilIdle();
  EXPECT_TRUE(scheduler_.orphan_requests().empty());
  // The count of delayable requests in flight is unsigned. Had the end of an orphan been
  // subtracted from the new client's count, zero would have wrapped to a huge number and this
  // request would be held at the limit.
  Load* fresh = Submit("http://two.test/", NetRequestPriority::LOW);
  EXPECT_TRUE(fresh->started());
}

TEST_F(ResourceSchedulerTest, DispatchTimerRunsOnlyWhileRequestsWait) {
  EXPECT_EQ(scheduler_.dispatch_period(), base::TimeDelta::FromSeconds(5));
  Submit("http://a.test/", NetRequestPriority::LOW);
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
  // With the request to a.test, only eight delayable requests exist, below the limit of ten. The
  // last one waits solely because six others to its server are running.
  for (int i = 0; i < 7; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  ASSERT_TRUE(loads_.back()->deferred);
  EXPECT_TRUE(scheduler_.dispatch_timer_running());
  // The queued request has waited past the client's queue limit: the next
  // firing starts it, whatever the same-server limit says.
  scheduler_.client(kClient)->set_quality(
      {10, 0.0, false, base::TimeDelta::FromSeconds(12), std::nullopt});
  // The timer fires 5, 10 and 15 seconds after the request was queued. The first two waits are
  // below the limit of 12 seconds and the third exceeds it, so the request starts at 15 and not
  // exactly at 12. The limit was changed while the request waited, which works because each scan
  // reads the current value.
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 0);
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 0);
  env_.runner()->FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(loads_.back()->resumed, 1);
  EXPECT_EQ(loads_.back()->request->triggers,
            std::vector<std::string>{"LONG_QUEUED_REQUESTS_TIMER_FIRED"});
  // The timer is a one-shot that each firing starts again only while something is queued; the last
  // request has just left the queue.
  EXPECT_FALSE(scheduler_.dispatch_timer_running());
}

TEST_F(ResourceSchedulerTest, EqualPrioritiesStartInArrivalOrder) {
  for (int i = 0; i < 6; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* a = Submit("http://one.test/a", NetRequestPriority::LOW);
  Load* b = Submit("http://one.test/b", NetRequestPriority::LOW);
  Load* c = Submit("http://one.test/c", NetRequestPriority::LOWEST);
  // Each finished load frees one of the server's six places. The scan gives it to the head of the
  // queue, and the others wait again because the server is full.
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
  // The counter is shared by the whole process and other code may have advanced it, so it is reset
  // before exact ids are compared.
  ResourceScheduler::SetNextClientIdForTesting(0);
  EXPECT_EQ(ResourceScheduler::NewClientId(), 0u);
  EXPECT_EQ(ResourceScheduler::NewClientId(), 1u);
  const SchedulerParamsTable table = SchedulerParamsTable::FromFeatures();
  using T = net::EffectiveConnectionType;
  const auto s = [](int64_t seconds) {
    return base::TimeDelta::FromSeconds(seconds);
  };
  // The expected entries fall into two groups. Unknown, Offline and 4G allow ten delayable
  // requests and give the others no weight; Slow2G, 2G and 3G allow eight, weigh each
  // non-delayable request as three and also delay multiplexed servers. The longest queue time is
  // set per type, from 120 seconds down to 15.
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

TEST_F(ResourceSchedulerTest, APriorityChangeFindsTheRequestThroughItsLink) {
  for (int i = 0; i < 6; ++i) Submit("http://one.test/", NetRequestPriority::LOW);
  Load* queued = Submit("http://one.test/q", NetRequestPriority::LOW);
  ASSERT_TRUE(queued->deferred);
  // Only queued requests receive an arrival number. The six that started at once took none, so
  // this first queued request has 1; the value 0 is what a request holds before it is queued.
  EXPECT_EQ(queued->scheduled->fifo_order(), 1u);
  // The same priority changes nothing; a new intra-priority re-queues the
  // request as the latest arrival.
  scheduler_.ChangeRequestPriority(queued->request.get(),
                                   NetRequestPriority::LOW, 0);
  EXPECT_EQ(queued->scheduled->fifo_order(), 1u);
  scheduler_.ChangeRequestPriority(queued->request.get(),
                                   NetRequestPriority::LOW, 3);
  // Changing the key means taking the request out and inserting it again, and each insertion hands
  // out a new number. Among requests equal in both priorities it would now be last.
  EXPECT_EQ(queued->scheduled->fifo_order(), 2u);
  EXPECT_EQ(queued->scheduled->intra_priority(), 3);
  EXPECT_EQ(scheduler_.client(kClient)->pending().next_fifo(), 2u);

  // A copy of a URL request carries no link; once the scheduled request
  // is gone the change reaches the URL request alone.
  FakeRequest copy = *queued->request;
  // The copy has the same URL and priority as the queued request, so a lookup by those values
  // would find the wrong one. Only the link tells them apart.
  scheduler_.ChangeRequestPriority(&copy, NetRequestPriority::HIGHEST, 0);
  EXPECT_EQ(copy.Priority(), NetRequestPriority::HIGHEST);
  EXPECT_EQ(queued->scheduled->priority(), NetRequestPriority::LOW);
  Finish(queued);
  // Finish() destroyed the scheduled request but left the URL request alive. The link must have
  // been cleared by then, or this call would follow a pointer to a destroyed object.
  scheduler_.ChangeRequestPriority(queued->request.get(),
                                   NetRequestPriority::IDLE, 0);
  EXPECT_EQ(queued->request->Priority(), NetRequestPriority::IDLE);
  EXPECT_TRUE(scheduler_.client(kClient)->pending().empty());
}

TEST_F(ResourceSchedulerTest, TheClientHandleRegistersAndLeavesWithItsLastHolder) {
  constexpr SchedulerClientId kId = 40;
  std::shared_ptr<SchedulerClientHandle> handle =
      ResourceSchedulerClient::Create(kId, false, &scheduler_, nullptr);
  ASSERT_NE(scheduler_.client(kId), nullptr);
  EXPECT_FALSE(scheduler_.client(kId)->browser_initiated());

  // Requests through the handle are limited by its client.
  std::vector<std::unique_ptr<FakeRequest>> requests;
  // Declared after the URL requests so that it is destroyed before them; each scheduled request
  // points to one of them.
  std::vector<std::unique_ptr<ScheduledResourceRequest>> scheduled;
  int resumed = 0;
  for (int i = 0; i < 7; ++i) {
    requests.push_back(std::make_unique<FakeRequest>(
        "http://one.test/", NetRequestPriority::LOW, env_.NowTicks()));
    scheduled.push_back(handle->ScheduleRequest(false, requests.back().get()));
    scheduled.back()->set_resume_callback(
        base::BindSingleUse([](int* count) { ++*count; }, &resumed));
    bool defer = false;
    scheduled.back()->WillStart(&defer);
    // The first six fill the server's places, so only the seventh, with index 6, is told to wait.
    EXPECT_EQ(defer, i == 6);
  }
  // A synchronous request is never held.
  FakeRequest sync("http://one.test/", NetRequestPriority::LOW, env_.NowTicks());
  std::unique_ptr<ScheduledResourceRequest> sync_scheduled =
      handle->ScheduleRequest(true, &sync);
  EXPECT_TRUE(sync_scheduled->ready());
  // The synchronous request counts as delayable in flight too.
  EXPECT_EQ(scheduler_.client(kId)->in_flight().size(), 7u);
  // Six started at once and the synchronous one joined them, which puts the server above six. The
  // limit decides what may start and does not cap the count. The deferred request is not included.
  EXPECT_EQ(scheduler_.client(kId)->delayable_in_flight(), 7u);

  handle->ReprioritizeRequest(requests[6].get(), NetRequestPriority::MEDIUM, 0);
  env_.RunUntilIdle();
  // The counter is shared by all seven callbacks. It reaches one because a request that was not
  // deferred starts without its callback being run.
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(requests[6]->triggers,
            std::vector<std::string>{"REQUEST_REPRIORITIZED"});

  // Another holder keeps the client; the last one removes it, and its
  // in-flight requests become orphans.
  std::shared_ptr<SchedulerClientHandle> loader_copy = handle;
  handle.reset();
  EXPECT_NE(scheduler_.client(kId), nullptr);
  loader_copy.reset();
  EXPECT_EQ(scheduler_.client(kId), nullptr);
  // The six that started at once, the seventh that the raise released, and the synchronous one.
  EXPECT_EQ(scheduler_.orphan_requests().size(), 8u);
  scheduled.clear();
  sync_scheduled.reset();
  EXPECT_TRUE(scheduler_.orphan_requests().empty());
}

// An estimator that the test makes announce connection types.
class AnnouncingEstimator : public net::NetworkQualityEstimator {
 public:
  // Observers are called within this call, so a test can check the client's type and limits right
  // after it without running the runner.
  void Announce(net::EffectiveConnectionType type) {
    NotifyEffectiveConnectionTypeObservers(type);
  }
};

TEST_F(ResourceSchedulerTest, ConnectionTypeChangesSetTheLimitsAndRescan) {
  using T = net::EffectiveConnectionType;
  AnnouncingEstimator estimator;
  constexpr SchedulerClientId kId = 41;
  scheduler_.AddClient(kId, false, &estimator);
  SchedulerClient* client = scheduler_.client(kId);
  estimator.Announce(T::k3G);
  EXPECT_EQ(client->connection_type(), T::k3G);
  EXPECT_EQ(client->quality(), scheduler_.params().For(T::k3G));
  // On 3G a server that multiplexes by priority is delayed like any other,
  // and two non-delayable requests count as six of the eight.
  Submit("http://a.test/", NetRequestPriority::MEDIUM, true, false, kId);
  Submit("http://b.test/", NetRequestPriority::MEDIUM, true, false, kId);
  // The two MEDIUM requests weigh 6 against the limit of 8. Loads 2 and 3 start at 6 + 0 and 6 +
  // 1, and load 4 waits at 6 + 2, which makes four started in all.
  for (int i = 0; i < 3; ++i)
    Submit("https://h2-" + std::to_string(i) + ".test/", NetRequestPriority::LOW,
           true, true, kId);
  ASSERT_EQ(StartedCount(), 4u);
  EXPECT_EQ(client->non_delayable_started_at(), env_.NowTicks());

  // Moves the clock so that the end time checked further down differs from the start time recorded
  // above.
  env_.AdvanceClock(base::TimeDelta::FromSeconds(1));
  // 4G drops the weight, raises the limit to ten and stops delaying multiplexed servers, so load 4
  // no longer has a reason to wait.
  estimator.Announce(T::k4G);
  env_.RunUntilIdle();
  EXPECT_EQ(StartedCount(), 5u);
  EXPECT_EQ(loads_[4]->request->triggers,
            std::vector<std::string>{"EFFECTIVE_CONNECTION_TYPE_CHANGED"});
  // The same type again changes nothing.
  estimator.Announce(T::k4G);
  EXPECT_EQ(loads_[4]->request->triggers.size(), 1u);

  // The end time is recorded as soon as one non-delayable request ends, even though load 1 is
  // still in flight.
  Finish(loads_[0].get());
  EXPECT_EQ(client->non_delayable_ended_at(), env_.NowTicks());

  // Without an estimator the type is kept but the limits stay Unknown's.
  scheduler_.client(kClient)->OnConnectionTypeChange(T::k2G);
  EXPECT_EQ(scheduler_.client(kClient)->connection_type(), T::k2G);
  EXPECT_EQ(scheduler_.client(kClient)->quality(),
            scheduler_.params().For(T::kUnknown));
  // A removed client no longer listens.
  for (auto& load : loads_) Finish(load.get());
  // The estimator is a local variable and dies before the fixture's scheduler, so the client that
  // points to it has to be removed here. The announcement that follows would reach a destroyed
  // client if removal had left it registered.
  scheduler_.RemoveClient(kId);
  estimator.Announce(T::k2G);
}

TEST_F(ResourceSchedulerTest, PeerToPeerActivityHoldsBrowserHeavyTraffic) {
  using T = net::EffectiveConnectionType;
  constexpr int32_t kThrottled = 727528;
  AnnouncingEstimator estimator;
  constexpr SchedulerClientId kBrowser = 42;
  scheduler_.AddClient(kBrowser, true, &estimator);
  SchedulerClient* client = scheduler_.client(kBrowser);
  estimator.Announce(T::kSlow2G);

  client->OnPeerToPeerConnectionsCountChange(2);
  EXPECT_EQ(client->p2p_connection_count(), 2);
  EXPECT_EQ(client->p2p_active_since(), env_.NowTicks());
  Load* held = Submit("https://big.test/", NetRequestPriority::LOW, true, false,
                      kBrowser, kThrottled);
  EXPECT_TRUE(held->deferred);
  // Urgent requests and other traffic are not held.
  EXPECT_FALSE(Submit("https://big.test/", NetRequestPriority::HIGHEST, true,
                      false, kBrowser, kThrottled)
                   ->deferred);
  // This request shares client, server and priority with the held one, so the annotation hash
  // alone makes the difference. It also fits the Slow2G limit: the HIGHEST request weighs 3, and 0
  // + 3 is below 8.
  EXPECT_FALSE(Submit("https://big.test/", NetRequestPriority::LOW, true, false,
                      kBrowser, 1)
                   ->deferred);
  // More connections keep the start of the activity.
  env_.AdvanceClock(base::TimeDelta::FromSeconds(3));
  client->OnPeerToPeerConnectionsCountChange(3);
  // The longest wait is measured from this time. If each new connection moved it forward, steady
  // changes in the count could hold the traffic without end.
  EXPECT_EQ(client->p2p_active_since(), env_.NowTicks() - base::TimeDelta::FromSeconds(3));
  EXPECT_TRUE(held->deferred);
  EXPECT_EQ(held->resumed, 0);

  // The end of the activity holds for the pause, then a timer scans.
  client->OnPeerToPeerConnectionsCountChange(0);
  EXPECT_EQ(client->p2p_ended_at(), env_.NowTicks());
  EXPECT_FALSE(client->p2p_active_since().has_value());
  EXPECT_TRUE(client->p2p_resume_timer().IsRunning());
  // The dispatch timer keeps firing every five seconds during this minute. Its scans must still
  // find the request held, because the hold outlasts the activity by 60 seconds.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(59));
  EXPECT_EQ(held->resumed, 0);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(held->resumed, 1);
  EXPECT_EQ(held->request->triggers,
            std::vector<std::string>{"PEER_TO_PEER_CONNECTIONS_COUNT_CHANGED"});

  // Activity that lasts longer than the longest wait holds no more: the
  // dispatch timer's scan lets the request go.
  client->OnPeerToPeerConnectionsCountChange(1);
  Load* late = Submit("https://big.test/2", NetRequestPriority::LOW, true, false,
                      kBrowser, kThrottled);
  ASSERT_TRUE(late->deferred);
  // The Slow2G queue limit of 108 seconds passes long before the hour is over, yet the request
  // stays queued. The peer-to-peer hold therefore takes precedence over the rule that starts
  // long-queued requests.
  env_.FastForwardBy(base::TimeDelta::FromMinutes(60));
  EXPECT_EQ(late->resumed, 0);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(late->resumed, 1);
  EXPECT_EQ(late->request->triggers,
            std::vector<std::string>{"LONG_QUEUED_REQUESTS_TIMER_FIRED"});

  // On a fast network nothing is held.
  estimator.Announce(T::k4G);
  EXPECT_FALSE(Submit("https://big.test/3", NetRequestPriority::LOW, true, false,
                      kBrowser, kThrottled)
                   ->deferred);
  for (auto& load : loads_) Finish(load.get());
  // As in the test above, the client must go before the local estimator that it points to.
  scheduler_.RemoveClient(kBrowser);
}

TEST(ResourceSchedulerStaticTest, TheTableFollowsTheFeatureParameters) {
  using T = net::EffectiveConnectionType;
  // The overrides last as long as these objects live, so all three are in place before the table
  // is built from them.
  base::ScopedFeatureParamsForTesting delayable(
      kThrottleDelayable, {{"MaxDelayableRequests1", "5"},
                           {"EffectiveConnectionType1", "4G"},
                           {"NonDelayableWeight1", "2.5"},
                           {"MaxDelayableRequests2", "7"},
                           {"EffectiveConnectionType2", "Slow2G"},
                           // The list ends at the first missing limit.
                           {"MaxDelayableRequests4", "1"},
                           {"EffectiveConnectionType4", "3G"}});
  // The named type is the fastest one still affected: Slow2G and 2G delay multiplexed servers, 3G
  // no longer does.
  base::ScopedFeatureParamsForTesting multiplexed(
      kDelayRequestsOnMultiplexedConnections,
      {{"MaxEffectiveConnectionType", "2G"}});
  base::ScopedFeatureParamsForTesting p2p(
      kPauseBrowserInitiatedHeavyTrafficForP2P,
      {{"max_wait_time_p2p_connections_in_minutes", "30"},
       {"throttled_traffic_annotation_tags", " 5, x, ,-7,99999999999"}});
  const SchedulerParamsTable table = SchedulerParamsTable::FromFeatures();
  const auto s = [](int64_t seconds) {
    return base::TimeDelta::FromSeconds(seconds);
  };
  EXPECT_EQ(table.For(T::k4G), (QualityParams{5, 2.5, false, s(15), std::nullopt}));
  // The second entry names no weight, so it becomes 0.0 rather than keeping the 3.0 that Slow2G
  // has by default. An entry replaces the limit and the weight together.
  EXPECT_EQ(table.For(T::kSlow2G),
            (QualityParams{7, 0.0, true, s(108), std::nullopt}));
  EXPECT_EQ(table.For(T::k2G), (QualityParams{8, 3.0, true, s(54), std::nullopt}));
  // The limit of 1 given as entry 4 is not applied, because entry 3 is missing. 3G keeps its
  // default limit and weight, and differs from the default table only in the multiplexed flag.
  EXPECT_EQ(table.For(T::k3G), (QualityParams{8, 3.0, false, s(15), std::nullopt}));
  EXPECT_EQ(table.p2p_max_wait, base::TimeDelta::FromMinutes(30));
  // Spaces around a number are ignored, and items that are not a 32-bit integer are dropped one by
  // one: "x", the blank item, and 99999999999, which exceeds 2147483647. The valid items around
  // them are kept.
  EXPECT_EQ(table.throttled_annotation_hashes, (std::set<int32_t>{-7, 5}));
}

TEST(ResourceSchedulerStaticTest, ConnectionTypeNamesAndTypicalRoundTrips) {
  using T = net::EffectiveConnectionType;
  EXPECT_EQ(net::ParseEffectiveConnectionType("Slow2G"), T::kSlow2G);
  // Slow 2G has two accepted spellings; a name that is not known gives no value instead of falling
  // back to Unknown.
  EXPECT_EQ(net::ParseEffectiveConnectionType("Slow-2G"), T::kSlow2G);
  EXPECT_EQ(net::ParseEffectiveConnectionType("3G"), T::k3G);
  EXPECT_EQ(net::ParseEffectiveConnectionType("5G"), std::nullopt);
  EXPECT_EQ(net::TypicalHttpRtt(T::k3G), base::TimeDelta::FromMilliseconds(450));
  // Offline has no typical round trip, which is expressed as a zero duration, so a caller cannot
  // take the result to be positive.
  EXPECT_EQ(net::TypicalHttpRtt(T::kOffline), base::TimeDelta());
}

}  // namespace
}  // namespace network
