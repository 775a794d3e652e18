/*
 * Drives a ReportingDeliveryAgent over a real ReportStore on a mock clock, with uploads held by a
 * fake uploader until a test completes them. Queue adds a report, the store notifies the agent
 * through ForwardingObserver, and with the batch timer idle the upload appears before Queue
 * returns; otherwise it appears when the mock clock reaches the end of the period. Tests that need
 * a busy timer therefore send and complete a first report. Results are read back from the captured
 * uploads, the store's counts and the endpoint statistics.
 */
#include "net/reporting/reporting_delivery_agent.h"

#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/url_request/network_delegate.h"

namespace net {
namespace {

// Keeps uploads in flight until a test calls Complete, so a test can look at the document and at
// the agent's state before the outcome is known.
class FakeUploader : public ReportUploader {
 public:
  struct Upload {
    url::SecurityOrigin origin;
    url::CanonicalURL url;
    std::string document;
    int32_t max_depth;
    bool eligible_for_credentials;
    UploadCallback callback;
  };

  void StartUpload(const url::SecurityOrigin& report_origin,
                   const url::CanonicalURL& url, const IsolationInfo&,
                   std::string document, int32_t max_depth,
                   bool eligible_for_credentials,
                   UploadCallback callback) override {
    uploads.push_back(Upload{report_origin, url, std::move(document),
                             max_depth, eligible_for_credentials,
                             std::move(callback)});
  }
  void DropAllUploads() override { uploads.clear(); }
  size_t PendingUploadCount() const override { return uploads.size(); }

  // Completes the oldest upload still in flight.
  void Complete(UploadOutcome outcome) {
    ASSERT_FALSE(uploads.empty());
    // The upload leaves the vector before its callback runs, so a callback that starts another
    // upload can append to the vector without disturbing this one.
    Upload upload = std::move(uploads.front());
    uploads.erase(uploads.begin());
    std::move(upload.callback).Run(outcome);
  }

  std::vector<Upload> uploads;
};

// Breaks a cycle: the store takes its observer at construction, while the agent takes the store.
// The target is filled in later, and while it is null the notifications are dropped, which some
// tests use to keep a store quiet.
class ForwardingObserver : public ReportStoreObserver {
 public:
  void ReportsChanged() override {
    if (target != nullptr) target->ReportsChanged();
  }
  ReportStoreObserver* target = nullptr;
};

// An embedder's delegate that answers the send question later, allowing
// only one host.
class OneHostDelegate : public NetworkDelegateImpl {
 public:
  explicit OneHostDelegate(std::string host) : host_(std::move(host)) {}

  // Answers the oldest question still open.
  void Answer() {
    ASSERT_FALSE(questions_.empty());
    auto [origins, callback] = std::move(questions_.front());
    questions_.erase(questions_.begin());
    std::vector<url::SecurityOrigin> allowed;
    for (const url::SecurityOrigin& origin : origins) {
      if (origin.tuple().host() == host_) allowed.push_back(origin);
    }
    std::move(callback).Run(std::move(allowed));
  }
  size_t open_questions() const { return questions_.size(); }

 protected:
  void OnCanSendReports(std::vector<url::SecurityOrigin> origins,
                        SendableReportOriginsCallback callback) override {
    // Only stored: until Answer runs the callback, the agent's delivery is waiting for permission
    // and its reports stay taken from the store.
    questions_.emplace_back(std::move(origins), std::move(callback));
  }

 private:
  const std::string host_;
  std::vector<std::pair<std::vector<url::SecurityOrigin>,
                        SendableReportOriginsCallback>>
      questions_;
};

// The agent is declared last because it is built from pointers to the members above it; they are
// constructed before it and outlive it.
class ReportingDeliveryAgentTest : public testing::Test {
 protected:
  ReportingDeliveryAgentTest() {
    settings_.delivery_period = base::TimeDelta::FromSeconds(60);
    // The tests count on an exact back-off of 60,000 ms after a first failure and 120,000 ms after
    // a second.
    settings_.endpoint_retry_policy = {0, 60 * 1000, 2.0, 0.0, -1, -1, false};
    forwarder_.target = &agent_;
  }

  // Expiry lies a day ahead on the mock clock, beyond the time any test here lets pass. Putting
  // the same group and URL again changes the stored entry, which WeightsSplitChoices uses to alter
  // weights.
  void Put(const char* origin, const char* group, const char* url,
           int priority = 1, int weight = 1) {
    url::SecurityOrigin o{url::CanonicalURL(origin)};
    store_.PutEndpoint(
        EndpointGroupKey{std::nullopt, NetworkAnonymizationKey(), o, group,
                         ReportTarget::site},
        url::CanonicalURL(url), 0,
        env_.GetMockClock()->Now() + base::TimeDelta::FromSeconds(86400),
        priority, weight);
  }

  // The report's origin comes from its URL, so it must match the origin given to Put for the
  // group's endpoint to be found. With the timer idle and an endpoint usable, the upload has
  // already been handed to the uploader on return.
  void Queue(const char* url, const char* group, base::DictValue body = {},
             int depth = 0) {
    store_.AddReport(std::nullopt, NetworkAnonymizationKey(),
                     url::CanonicalURL(url), "agent/1", group, "type-a",
                     std::move(body), depth, env_.NowTicks(),
                     ReportTarget::site);
  }

  EndpointStats Stats(const char* origin, const char* group, const char* url) {
    url::SecurityOrigin o{url::CanonicalURL(origin)};
    return store_
        .FindEndpoint(EndpointGroupKey{std::nullopt, NetworkAnonymizationKey(),
                                       o, group, ReportTarget::site},
                      url::CanonicalURL(url))
        .stats;
  }

  static const base::ListValue& List(const base::Value& value) {
    return base::ValueGetList(value);
  }

  base::MockTimeEnvironment env_;
  ReportingSettings settings_;
  NetworkDelegateImpl delegate_;
  ReportingPermissions permissions_{&delegate_};
  ForwardingObserver forwarder_;
  ReportStore store_{&settings_, env_.GetMockClock(), &forwarder_};
  FakeUploader uploader_;
  // Draws cycle through 0, 1, 2, ... modulo the range.
  int64_t draws_ = 0;
  ReportingDeliveryAgent agent_{
      &settings_, env_.GetMockTickClock(), &permissions_, &store_, &uploader_,
      base::BindReusable(
          [](int64_t* draws, int64_t min, int64_t max) {
            // A range of 0 to 3 yields 0, 1, 2, 3, 0 and so on, which makes the split between
            // weighted endpoints exact and not just likely.
            return min + (*draws)++ % (max - min + 1);
          },
          &draws_)};
};

// Times from the first report: sent at 0 s, the second queued at 10 s, still waiting at 59 s and
// sent at 60 s, when the timer fires.
TEST_F(ReportingDeliveryAgentTest, FirstBatchLeavesAtOnceLaterOnesAPeriodApart) {
  Put("https://example.com/", "g", "https://r.example/up");
  EXPECT_FALSE(agent_.batch_timer().IsRunning());
  Queue("https://example.com/page", "g");
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_TRUE(agent_.batch_timer().IsRunning());
  uploader_.Complete(UploadOutcome::SUCCESS);
  EXPECT_EQ(store_.ReportCount(), 0u);

  env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  Queue("https://example.com/page", "g");
  EXPECT_EQ(uploader_.uploads.size(), 0u);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(49));
  EXPECT_EQ(uploader_.uploads.size(), 0u);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  uploader_.Complete(UploadOutcome::SUCCESS);

  // A quiet period: the timer ran out with nothing to send, so the next
  // report leaves at once again.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(120));
  // The timer fired at 120 s on an empty store and did not start again, so it is idle at 180 s and
  // this report takes the path of a first one.
  Queue("https://example.com/page", "g");
  EXPECT_EQ(uploader_.uploads.size(), 1u);
}

TEST_F(ReportingDeliveryAgentTest, OneDocumentPerGroupWithAgeAndSortedKeys) {
  Put("https://example.com/", "g", "https://r.example/up");
  // Queued while an earlier batch keeps the timer running.
  Queue("https://example.com/first", "g");
  uploader_.Complete(UploadOutcome::SUCCESS);
  base::DictValue body;
  body.Set("k", base::ValueFromInt(7));
  // Queued at 0 ms with depth 2; the next follows at 1,500 ms with depth 5, and the batch leaves
  // at 60,000 ms. The ages are therefore 60,000 and 58,500, and the upload carries the larger
  // depth.
  Queue("https://user:pw@example.com/a", "g", std::move(body), 2);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1500));
  Queue("https://example.com/b", "g", {}, 5);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(60000 - 1500));
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  const FakeUploader::Upload& upload = uploader_.uploads[0];
  EXPECT_EQ(upload.max_depth, 5);
  EXPECT_FALSE(upload.eligible_for_credentials);
  EXPECT_EQ(upload.url.spec(), "https://r.example/up");
  EXPECT_EQ(upload.origin.Serialize(), "https://example.com");

  std::optional<base::Value> parsed = base::JsonReadValue(upload.document, 0);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(List(*parsed).size(), 2u);
  // Keys come out in byte order.
  EXPECT_EQ(upload.document.find("{\"age\":"), 1u);
  std::vector<int> ages;
  for (const base::Value& object : List(*parsed)) {
    const base::DictValue& dict = base::ValueGetDict(object);
    ages.push_back(*base::DictFindInt(dict, "age"));
    EXPECT_EQ(*base::DictFindString(dict, "type"), "type-a");
    EXPECT_EQ(*base::DictFindString(dict, "user_agent"), "agent/1");
  }
  std::sort(ages.begin(), ages.end());
  EXPECT_EQ(ages, (std::vector<int>{58500, 60000}));
}

// Age counts from the time of queuing, not from the last attempt: the first report fails at 0 ms,
// goes out again at 60,000 ms and then shows the full 60,000.
TEST_F(ReportingDeliveryAgentTest, AgeOfAReportQueuedEarlier) {
  Put("https://example.com/", "g", "https://r.example/up");
  Queue("https://example.com/", "g");
  uploader_.Complete(UploadOutcome::FAILURE);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(58500));
  Queue("https://example.com/late", "g");
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1500));
  // The failed report retries with the new one (the endpoint backs off only
  // for one minute, which has passed).
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  std::optional<base::Value> parsed =
      base::JsonReadValue(uploader_.uploads[0].document, 0);
  ASSERT_TRUE(parsed.has_value());
  std::vector<std::pair<std::string, int>> seen;
  for (const base::Value& object : List(*parsed)) {
    const base::DictValue& dict = base::ValueGetDict(object);
    seen.emplace_back(*base::DictFindString(dict, "url"),
                      *base::DictFindInt(dict, "age"));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{
                      {"https://example.com/", 60000},
                      {"https://example.com/late", 1500}}));
}

TEST_F(ReportingDeliveryAgentTest, GroupInFlightIsSkippedUntilItCompletes) {
  Put("https://example.com/", "g", "https://r.example/up");
  Queue("https://example.com/", "g");
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  ASSERT_EQ(agent_.pending_groups().size(), 1u);
  EXPECT_EQ(agent_.pending_groups().begin()->group_name, "g");
  // The timer is running, so this report waits. At 60 s the agent takes it, finds its group
  // pending and releases it, so it is queued again and no second upload appears.
  Queue("https://example.com/", "g");
  env_.FastForwardBy(settings_.delivery_period);
  EXPECT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(store_.ReportCountWithStatus(ReportStatus::queued), 1u);
  uploader_.Complete(UploadOutcome::SUCCESS);
  EXPECT_TRUE(agent_.pending_groups().empty());
  // Completion by itself does not send the waiting report. The timer was started again at 60 s,
  // and its next run at 120 s does.
  env_.FastForwardBy(settings_.delivery_period);
  EXPECT_EQ(uploader_.uploads.size(), 1u);
}

TEST_F(ReportingDeliveryAgentTest, GroupsWithTheSameEndpointShareAnUpload) {
  Put("https://example.com/", "a", "https://r.example/up");
  Put("https://example.com/", "b", "https://r.example/up");
  // Uses up the immediate send, so that the three reports below gather in one batch. It also
  // counts for "a", whose total of 2 is one report here and one there.
  Queue("https://example.com/", "a");
  uploader_.Complete(UploadOutcome::SUCCESS);
  Queue("https://example.com/", "a");
  Queue("https://example.com/", "b");
  Queue("https://example.com/", "b");
  env_.FastForwardBy(settings_.delivery_period);
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  uploader_.Complete(UploadOutcome::SUCCESS);
  EXPECT_EQ(Stats("https://example.com/", "a", "https://r.example/up")
                .reports_succeeded,
            2);
  EXPECT_EQ(Stats("https://example.com/", "b", "https://r.example/up")
                .reports_succeeded,
            2);
  EXPECT_EQ(Stats("https://example.com/", "b", "https://r.example/up")
                .uploads_succeeded,
            1);
}

TEST_F(ReportingDeliveryAgentTest, OutcomeTable) {
  // The attempts value is compared only when a report is left, so it plays no part in the SUCCESS
  // row. ENDPOINT_GONE keeps the report like a failure but takes the endpoint away.
  struct Case {
    UploadOutcome outcome;
    size_t reports_left;
    int attempts;
    size_t endpoints_left;
  } cases[] = {
      {UploadOutcome::SUCCESS, 0, 0, 1},
      {UploadOutcome::FAILURE, 1, 1, 1},
      {UploadOutcome::ENDPOINT_GONE, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    store_.RemoveAllReports();
    store_.RemoveAllClients();
    // An hour lets the previous case's back-off end and the timer run out. The reports are removed
    // first, since a report left in the store would make each timer run start the next and Queue
    // would not send at once.
    env_.FastForwardBy(base::TimeDelta::FromSeconds(3600));
    Put("https://example.com/", "g", "https://r.example/up");
    Queue("https://example.com/", "g");
    ASSERT_EQ(uploader_.uploads.size(), 1u);
    uploader_.Complete(c.outcome);
    EXPECT_EQ(store_.ReportCount(), c.reports_left);
    if (c.reports_left != 0) {
      EXPECT_EQ(store_.ListLiveReports()[0]->attempts, c.attempts);
      EXPECT_EQ(store_.ListLiveReports()[0]->status, ReportStatus::queued);
    }
    EXPECT_EQ(store_.EndpointCount(), c.endpoints_left);
  }
}

// The batches fall at 0, 60 and 120 s. The first failure blocks the first endpoint until exactly
// 60 s, so the second batch uses it again; the second failure blocks it until 180 s, so the third
// batch takes the endpoint with priority 2.
TEST_F(ReportingDeliveryAgentTest, LessPreferredPriorityOnlyWhileTheBestBacksOff) {
  Put("https://example.com/", "g", "https://r.example/one", 1);
  Put("https://example.com/", "g", "https://r.example/two", 2);
  Queue("https://example.com/", "g");
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(uploader_.uploads[0].url.spec(), "https://r.example/one");
  uploader_.Complete(UploadOutcome::FAILURE);
  EXPECT_EQ(agent_.chooser().backoff_by_endpoint(),
            std::vector<std::string>{"https://r.example/one"});

  env_.FastForwardBy(settings_.delivery_period - base::TimeDelta::FromSeconds(1));
  Queue("https://example.com/", "g");
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  // Exactly at the end of the back-off the first endpoint is usable again.
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(uploader_.uploads[0].url.spec(), "https://r.example/one");
  uploader_.Complete(UploadOutcome::FAILURE);

  // Backing off for two minutes now: the next batch goes to the other.
  env_.FastForwardBy(settings_.delivery_period);
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(uploader_.uploads[0].url.spec(), "https://r.example/two");
}

TEST_F(ReportingDeliveryAgentTest, WeightsSplitChoices) {
  Put("https://example.com/", "g", "https://r.example/light", 1, 1);
  Put("https://example.com/", "g", "https://r.example/heavy", 1, 3);
  EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(),
                       url::SecurityOrigin(url::CanonicalURL("https://example.com/")),
                       "g", ReportTarget::site};
  int light = 0;
  int heavy = 0;
  // The weights add up to 4, so draws cycle through 0 to 3 and each cycle picks the light endpoint
  // once and the heavy one three times: 400 draws give 100 and 300.
  for (int i = 0; i < 400; ++i) {
    std::string url = agent_.chooser().ChooseEndpoint(key).url.spec();
    light += url == "https://r.example/light";
    heavy += url == "https://r.example/heavy";
  }
  EXPECT_EQ(light, 100);
  EXPECT_EQ(heavy, 300);

  // All weights zero: uniform over the endpoints.
  Put("https://example.com/", "g", "https://r.example/light", 1, 0);
  Put("https://example.com/", "g", "https://r.example/heavy", 1, 0);
  // The group still has two endpoints, now of weight 0, so draws alternate between two values and
  // 400 of them split evenly.
  light = heavy = 0;
  for (int i = 0; i < 400; ++i) {
    std::string url = agent_.chooser().ChooseEndpoint(key).url.spec();
    light += url == "https://r.example/light";
    heavy += url == "https://r.example/heavy";
  }
  EXPECT_EQ(light, 200);
  EXPECT_EQ(heavy, 200);
}

// Weights come from the header, each up to 2^31 - 1; their sum must be drawn
// from whole, not cut to 32 bits.
TEST_F(ReportingDeliveryAgentTest, WeightsAboveThirtyTwoBitsInTotal) {
  // Two such weights add up to 4,294,967,294, which a signed 32-bit integer cannot hold. The sums
  // below widen to int64_t before multiplying, as the int product would overflow.
  constexpr int kMaxWeight = 2147483647;
  ForwardingObserver quiet;
  EndpointGroupKey key{std::nullopt, NetworkAnonymizationKey(),
                       url::SecurityOrigin(url::CanonicalURL("https://example.com/")),
                       "g", ReportTarget::site};
  // The first endpoint owns the draws 0 to 2,147,483,646 and the second 2,147,483,647 to
  // 4,294,967,293. The rows are the two ends of each range, where an error of one in the chooser
  // would show.
  struct Draw {
    int64_t value;
    const char* chosen;
  } cases[] = {
      {0, "https://r.example/first"},
      {kMaxWeight - 1, "https://r.example/first"},
      {kMaxWeight, "https://r.example/second"},
      {2 * int64_t{kMaxWeight} - 1, "https://r.example/second"},
  };
  for (const Draw& draw : cases) {
    ReportStore store(&settings_, env_.GetMockClock(), &quiet);
    for (const char* url : {"https://r.example/first", "https://r.example/second"}) {
      store.PutEndpoint(key, url::CanonicalURL(url), 0,
                        env_.GetMockClock()->Now() +
                            base::TimeDelta::FromSeconds(600),
                        1, kMaxWeight);
    }
    // Both start at -1, which no correct range here contains, so a chooser that never asked for a
    // draw would fail the checks below.
    int64_t asked_min = -1;
    int64_t asked_max = -1;
    EndpointChooser chooser(
        &settings_, env_.GetMockTickClock(), &permissions_, &store,
        base::BindReusable(
            [](int64_t* min_out, int64_t* max_out, int64_t value, int64_t min,
               int64_t max) {
              *min_out = min;
              *max_out = max;
              return value;
            },
            &asked_min, &asked_max, draw.value));
    EXPECT_EQ(chooser.ChooseEndpoint(key).url.spec(), draw.chosen) << draw.value;
    EXPECT_EQ(asked_min, 0);
    EXPECT_EQ(asked_max, 2 * int64_t{kMaxWeight} - 1);
  }

  // The draw used outside tests covers such a range, and the full one.
  ReportStore store(&settings_, env_.GetMockClock(), &quiet);
  for (const char* url : {"https://r.example/first", "https://r.example/second"}) {
    store.PutEndpoint(key, url::CanonicalURL(url), 0,
                      env_.GetMockClock()->Now() +
                          base::TimeDelta::FromSeconds(600),
                      1, kMaxWeight);
  }
  EndpointChooser chooser(&settings_, env_.GetMockTickClock(), &permissions_,
                          &store,
                          base::BindReusable(&EndpointChooser::UniformRandInt));
  EXPECT_TRUE(chooser.ChooseEndpoint(key).url.is_valid());
  for (int i = 0; i < 16; ++i) {
    int64_t wide = EndpointChooser::UniformRandInt(0, 2 * int64_t{kMaxWeight} - 1);
    EXPECT_GE(wide, 0);
    EXPECT_LE(wide, 2 * int64_t{kMaxWeight} - 1);
    EXPECT_EQ(EndpointChooser::UniformRandInt(7, 7), 7);
  }
  // This range holds 2^64 values, a count that does not fit in 64 bits. The result can be any
  // int64_t, so there is nothing to compare and the call only has to return.
  EndpointChooser::UniformRandInt(INT64_MIN, INT64_MAX);
}

TEST_F(ReportingDeliveryAgentTest, OversizedBodiesAreGivenUpAndCreditNothing) {
  Put("https://example.com/", "g", "https://r.example/up");
  base::DictValue big;
  // The string has 1,049,600 characters, just above the default limit of 1,048,576 bytes, so the
  // report is excluded by its body alone.
  big.Set("blob", base::ValueFromString(std::string(1025 * 1024, 'x')));
  Queue("https://example.com/", "g", std::move(big));
  // Nothing to send: no upload, and the endpoint is not credited.
  EXPECT_EQ(uploader_.uploads.size(), 0u);
  // Send posted the completion instead of calling it, so it has to run before the group stops
  // being pending and the report is released.
  env_.RunUntilIdle();
  EXPECT_EQ(store_.ReportCount(), 0u);
  EndpointStats stats = Stats("https://example.com/", "g", "https://r.example/up");
  EXPECT_EQ(stats.uploads_tried, 0);
  EXPECT_EQ(stats.reports_succeeded, 0);

  // Mixed with a small one: only the small one is sent and counted.
  base::DictValue big2;
  big2.Set("blob", base::ValueFromString(std::string(1025 * 1024, 'x')));
  // The timer runs out on an empty store, so the small report below is sent at once; its failure
  // keeps it for the next batch.
  env_.FastForwardBy(settings_.delivery_period);
  Queue("https://example.com/", "g");
  uploader_.Complete(UploadOutcome::FAILURE);  // keeps the timer going
  Queue("https://example.com/big", "g", std::move(big2));
  env_.FastForwardBy(settings_.delivery_period);
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  std::optional<base::Value> parsed =
      base::JsonReadValue(uploader_.uploads[0].document, 0);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(List(*parsed).size(), 1u);
  uploader_.Complete(UploadOutcome::SUCCESS);
  EXPECT_EQ(store_.ReportCount(), 0u);
  // The small report was tried twice, failing and then succeeding, hence 2 tried and 1 succeeded.
  // The big one adds to neither number.
  stats = Stats("https://example.com/", "g", "https://r.example/up");
  EXPECT_EQ(stats.reports_succeeded, 1);
  EXPECT_EQ(stats.reports_tried, 2);
}

// With "ExcludeLargeReportBodies" switched off, a body over 1,024 KiB goes
// out like any other.
TEST_F(ReportingDeliveryAgentTest, OversizedBodiesAreSentWithTheFeatureOff) {
  // The override has to be in place before Queue, because Send asks for the feature while Queue is
  // still running.
  base::ScopedFeatureStateForTesting off("ExcludeLargeReportBodies", false);
  Put("https://example.com/", "g", "https://r.example/up");
  base::DictValue big;
  big.Set("blob", base::ValueFromString(std::string(1025 * 1024, 'x')));
  Queue("https://example.com/", "g", std::move(big));
  env_.FastForwardBy(settings_.delivery_period);
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  std::optional<base::Value> parsed =
      base::JsonReadValue(uploader_.uploads[0].document, 0);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(List(*parsed).size(), 1u);
  uploader_.Complete(UploadOutcome::SUCCESS);
  EXPECT_EQ(store_.ReportCount(), 0u);
  EXPECT_EQ(Stats("https://example.com/", "g", "https://r.example/up").reports_succeeded,
            1);
}

TEST_F(ReportingDeliveryAgentTest, NothingIsSentWithoutPermissionOrEndpoint) {
  // With no delegate to ask, permission is refused. The group has a usable endpoint, so the
  // refusal alone holds the report back.
  ReportingPermissions refused(nullptr);
  ForwardingObserver forwarder;
  ReportStore store(&settings_, env_.GetMockClock(), &forwarder);
  ReportingDeliveryAgent agent(&settings_, env_.GetMockTickClock(), &refused,
                               &store, &uploader_,
                               base::BindReusable([](int64_t min, int64_t) {
                                 return min;
                               }));
  forwarder.target = &agent;
  url::SecurityOrigin origin{url::CanonicalURL("https://example.com/")};
  store.PutEndpoint({std::nullopt, NetworkAnonymizationKey(), origin, "g",
                     ReportTarget::site},
                    url::CanonicalURL("https://r.example/up"), 0,
                    env_.GetMockClock()->Now() + base::TimeDelta::FromSeconds(60),
                    1, 1);
  store.AddReport(std::nullopt, NetworkAnonymizationKey(),
                  url::CanonicalURL("https://example.com/"), "", "g", "t", {},
                  0, env_.NowTicks(), ReportTarget::site);
  EXPECT_TRUE(uploader_.uploads.empty());
  EXPECT_EQ(store.ReportCountWithStatus(ReportStatus::queued), 1u);

  // A group without any endpoint stays queued too.
  Queue("https://example.com/", "no-such-group");
  EXPECT_TRUE(uploader_.uploads.empty());
  // This store belongs to the fixture's agent, which has permission, so here the missing endpoint
  // is the only obstacle.
  EXPECT_EQ(store_.ReportCountWithStatus(ReportStatus::queued), 1u);
}

// The delegate decides which origins' reports leave, and may take its
// time: nothing is sent before it answers, the origins it refuses keep their
// reports queued for a later batch.
TEST_F(ReportingDeliveryAgentTest, TheNetworkDelegateChoosesTheOriginsToSend) {
  OneHostDelegate delegate("a.example");
  ReportingPermissions permissions(&delegate);
  ForwardingObserver forwarder;
  ReportStore store(&settings_, env_.GetMockClock(), &forwarder);
  ReportingDeliveryAgent agent(&settings_, env_.GetMockTickClock(),
                               &permissions, &store, &uploader_,
                               base::BindReusable([](int64_t min, int64_t) {
                                 return min;
                               }));
  for (const char* origin : {"https://a.example/", "https://b.example/"}) {
    store.PutEndpoint({std::nullopt, NetworkAnonymizationKey(),
                       url::SecurityOrigin(url::CanonicalURL(origin)), "g",
                       ReportTarget::site},
                      url::CanonicalURL("https://r.example/up"), 0,
                      env_.GetMockClock()->Now() +
                          base::TimeDelta::FromSeconds(600),
                      1, 1);
  }
  // Both reports are added while the forwarder has no target, so neither starts a delivery; the
  // single call to ReportsChanged below then takes them together.
  store.AddReport(std::nullopt, NetworkAnonymizationKey(),
                  url::CanonicalURL("https://a.example/page"), "", "g", "t",
                  {}, 0, env_.NowTicks(), ReportTarget::site);
  store.AddReport(std::nullopt, NetworkAnonymizationKey(),
                  url::CanonicalURL("https://b.example/page"), "", "g", "t",
                  {}, 0, env_.NowTicks(), ReportTarget::site);
  // Both reports are in one batch.
  forwarder.target = &agent;
  agent.ReportsChanged();
  ASSERT_EQ(delegate.open_questions(), 1u);
  EXPECT_TRUE(uploader_.uploads.empty());

  delegate.Answer();
  ASSERT_EQ(uploader_.uploads.size(), 1u);
  EXPECT_EQ(uploader_.uploads[0].origin.tuple().host(), "a.example");
  uploader_.Complete(UploadOutcome::SUCCESS);
  // The report left is the one of b.example, released when the answer did not include its origin.
  EXPECT_EQ(store.ReportCountWithStatus(ReportStatus::queued), 1u);

  // The next batch asks again for the report left behind.
  env_.FastForwardBy(settings_.delivery_period);
  ASSERT_EQ(delegate.open_questions(), 1u);
  // The answer is empty this time, since only b.example was asked about; the report goes back to
  // the queue once more.
  delegate.Answer();
  EXPECT_EQ(uploader_.uploads.size(), 0u);
  EXPECT_EQ(store.ReportCountWithStatus(ReportStatus::queued), 1u);
}

}  // namespace
}  // namespace net
