/*
 * Drives the session service through its public calls and checks which requests it parks, when it
 * releases them and with what result. Requests are fakes whose answers a test sets by hand. Where
 * stored state matters, a fake store keeps the load and key callbacks until the test runs them, so
 * that a test can act between the question and its answer. The usual order is to build the
 * service, run the held load, ask ShouldDefer, pass its answer to DeferRequestForRefresh and then
 * run the held key callback. Tests of real fetches use a local nginx and turn the message loop
 * until a condition holds.
 */
#include "net/device_bound_sessions/session_service_impl.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "net/device_bound_sessions/session_binding_token.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "net/device_bound_sessions/session_nginx_for_testing.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/url_request_session_view.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net::device_bound_sessions {
namespace {

using unexportable_keys::KeyServiceError;
using unexportable_keys::ServiceErrorOr;

// A request with fixed or settable answers. Its fields are public so that a test can change them
// between two calls to the service, for instance by adding a cookie or recording how an earlier
// wait ended.
class FakeRequest : public SessionServiceRequest {
 public:
  // The body reads the member url_, because the parameter has already been moved from by the time
  // the origin is made.
  explicit FakeRequest(url::CanonicalURL url) : url_(std::move(url)) {
    url::SecurityOrigin origin(url_);
    // One origin serves as top frame, frame and cookie site, which makes the fake a first-party
    // request for its own URL.
    isolation_ = IsolationInfo::Create(IsolationInfo::RequestType::kOther, origin,
                                       origin, SiteForCookiesFromOrigin(origin));
  }
  const url::CanonicalURL& url() const override { return url_; }
  // Empty unless a test sets it, so by default the request has no initiating origin.
  const std::optional<url::SecurityOrigin>& initiator() const override {
    return initiator_;
  }
  int32_t load_flags() const override { return 0; }
  const std::vector<StoredCookie>& cookies_to_send() const override { return cookies_; }
  // All-inclusive options keep SameSite and HttpOnly rules out of the tests: whether a bound
  // cookie counts as present then depends on cookies_ alone.
  CookieAccessOptions SendingOptions() const override {
    return CookieAccessOptions::MakeAllInclusive();
  }
  CookieAccessOptions SettingOptions() const override {
    return CookieAccessOptions::MakeAllInclusive();
  }
  bool HasNetworkDelegate() const override { return true; }
  bool DelegateAllowsSending(const StoredCookie&) const override { return true; }
  bool DelegateAllowsSetting() const override { return true; }
  void RaiseUsage(const DeviceSessionKey&, SessionUsage) override {}
  // Off by default. The federated test switches captures_ on before it reads net_log_events_.
  bool NetLogCaptures() const override { return captures_; }
  bool NetLogIncludesSensitive() const override { return false; }
  // Keeps the event's name and drops its parameters. The name lands in this object's own list, not
  // in that of a copy made by Handle().
  void AddNetLogEvent(std::string_view name, base::DictValue) override {
    net_log_events_.emplace_back(name);
  }
  int32_t usage_mode() const override { return usage_mode_; }
  // Tells how an earlier wait for this session ended. No value means that this request has not
  // waited for it yet, which lets ShouldDefer ask for a wait.
  std::optional<DeferralResult> DeferralResultFor(
      const DeviceSessionKey& key) const override {
    auto it = results_.find(key);
    if (it == results_.end()) return std::nullopt;
    return it->second;
  }
  const IsolationInfo& isolation_info() const override { return isolation_; }
  // Reads a flag shared with the copies made by Handle(), so clearing it through the original
  // makes a parked handle report its request as gone.
  bool IsAlive() const override { return *alive_; }
  SessionAccessCallback on_access() const override { return on_access_; }
  // The handle is a full copy. It shares alive_ with the original, but has its own cookies,
  // results and log list as they stood when the copy was made.
  std::unique_ptr<SessionServiceRequest> Handle() const override {
    return std::make_unique<FakeRequest>(*this);
  }

  url::CanonicalURL url_;
  SessionAccessCallback on_access_;
  // Shared with the handles: the request's life.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<url::SecurityOrigin> initiator_;
  std::vector<StoredCookie> cookies_;
  int32_t usage_mode_ = 0;
  // Earlier outcomes by session key. Writing an entry here stands in for a real wait and restart
  // of the request.
  std::map<DeviceSessionKey, DeferralResult> results_;
  IsolationInfo isolation_;
  bool captures_ = false;
  std::vector<std::string> net_log_events_;
};

// A store whose load and key answers the test releases.
class HeldStore : public SessionStore {
 public:
  // Keeps the callback instead of answering, so the service stays in its loading state until the
  // test runs `load`. The service asks for the load while it is being constructed, which is why
  // tests can run it straight afterwards.
  void LoadSessions(LoadCallback callback) override { load = std::move(callback); }
  void SaveSession(const RegistrableSite&, const DeviceBoundSession&) override {
    ++saves;
  }
  // Counts removals that reach the store, which lets a test tell a session dropped from memory and
  // store alike from one that stays.
  void DeleteSession(const DeviceSessionKey&) override { ++deletes; }
  SessionsMap GetAllSessions() const override { return {}; }
  // Ignores which key was asked for and holds one callback. A second request would replace the
  // first, so a test runs the held one before it provokes another.
  void RestoreSessionBindingKey(const DeviceSessionKey&,
                                KeyCallback callback) override {
    restore = std::move(callback);
  }
  LoadCallback load;
  // Empty until the service asks for a key. Tests assert that it is set before they run it, as
  // running an empty callback is not allowed.
  KeyCallback restore;
  int saves = 0;
  int deletes = 0;
};

// The common ground of the tests. The members are declared in order of need: the executor supplies
// the task runner, the stack points at the context, the key service at the manager, and the
// service at the stack and the key service.
class SessionServiceTest : public testing::Test {
 protected:
  // The service goes first because it uses the request stack and the key service, and both must
  // outlive it. The last loop run lets tasks posted during the teardown finish while the executor
  // still exists.
  void TearDown() override {
    service_.reset();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Static because it fills context_ while the fixture is still being constructed. The direct
  // proxy setting keeps the machine's own proxy configuration out of the tests.
  static std::unique_ptr<URLRequestContextImpl> BuildContext() {
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    return builder.BuildRequestContext();
  }

  // Runs the loop until `done` holds or 10 s pass.
  void RunUntil(const std::function<bool()>& done) {
    // The deadline uses real time, not a clock a test has put in place, so a stuck condition ends
    // the wait even where the service's clocks stand still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is checked before the loop turns, so one that already holds returns at once
    // without running a single task.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      base::RunLoop loop;
      // Posts a quit 5 ms ahead and then runs the loop, so sockets and posted tasks get their turn
      // and the condition is looked at again about every 5 ms.
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    // A timeout is reported here but does not stop the test. Callers that go on to dereference a
    // result need an assertion of their own.
    EXPECT_TRUE(done());
  }

  // A service over a held store that has loaded one session of
  // example.com with the id "s1"; answers the store.
  HeldStore* ServiceWithOneStoredSession() {
    auto store = std::make_unique<HeldStore>();
    // The raw pointer is taken before the store moves into the service. It is good only as long as
    // that service lives.
    HeldStore* held = store.get();
    service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_,
                                                    std::move(store));
    SessionsMap loaded;
    // The key's site has to match the host the session is built for, since the service looks
    // sessions up by the site of the request.
    loaded[DeviceSessionKey(Site("example.com"), "s1")] =
        StoredSession("example.com");
    // The load is handled within this call, so the service is ready for ShouldDefer as soon as the
    // helper returns, with no loop run in between.
    std::move(held->load).Run(std::move(loaded));
    return held;
  }

  // Defers `request` for its session's refresh; the result lands in
  // `result` when it comes.
  void DeferForRefresh(FakeRequest& request,
                       std::optional<DeferralResult>* result) {
    // A fatal assertion in a helper leaves the helper but not the test. Callers therefore wrap
    // this in ASSERT_NO_FATAL_FAILURE, or they would go on with a request that was not parked.
    std::optional<DeferralAnswer> answer = service_->ShouldDefer(request, nullptr);
    // A session id in the answer means a wait for a refresh. While the store is loading, the
    // answer has is_pending_initialization set instead.
    ASSERT_TRUE(answer && answer->session_id);
    // The callback writes through the plain `result` pointer, so the caller's variable has to
    // outlive the parked entry.
    service_->DeferRequestForRefresh(
        request, *answer,
        base::BindSingleUse([](std::optional<DeferralResult>* out,
                               DeferralResult r) { *out = r; },
                            result));
  }

  // Builds a session that binds one cookie, "auth" on path "/". A request to the host without that
  // cookie has to wait, which is how the tests provoke a refresh.
  std::unique_ptr<DeviceBoundSession> StoredSession(const std::string& host) {
    SessionParams params;
    params.session_id = "s1";
    params.fetch_url = url::CanonicalURL("https://" + host + "/reg");
    params.refresh_url = "/refresh";
    params.credentials = {{"auth", "Path=/"}};
    auto made = DeviceBoundSession::CreateIfValid(params);
    // std::get takes the session out of a result that may hold an error instead. Parameters that
    // fail validation would stop the test here rather than give a null session.
    std::unique_ptr<DeviceBoundSession> session =
        std::get<std::unique_ptr<DeviceBoundSession>>(std::move(made));
    // As restored from the store: no key yet.
    session->set_key_state(KeyServiceError::kKeyNotReady);
    return session;
  }

  RegistrableSite Site(const std::string& host) {
    return RegistrableSite(url::CanonicalURL("https://" + host));
  }

  // First among the members, because the ones below ask for the current task runner while they are
  // constructed. The IO pump is needed for the socket work of the nginx tests.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<URLRequestContextImpl> context_ = BuildContext();
  device_bound_sessions::ContextSessionRequestStack requests_{context_.get()};
  // The key tasks run on the test's own sequence, so key work makes progress only while the loop
  // turns.
  unexportable_keys::KeyTaskManager manager_{
      base::GetCurrentSequencedTaskRunner(),
      base::BindReusable([]() -> std::unique_ptr<unexportable_keys::KeyProvider> {
        // Software keys let registration and refresh really sign without special hardware.
        return std::make_unique<unexportable_keys::SoftwareKeyProvider>();
      })};
  unexportable_keys::UnexportableKeysService keys_{
      &manager_, unexportable_keys::KeyServicePurpose::kDeviceBoundSessions};
  // Built by each test itself, since the store, the clocks and the feature state have to be chosen
  // before construction.
  std::unique_ptr<SessionServiceImpl> service_;
};

// Two requests and one query arrive before the load ends. The requests have to be released in
// order of arrival and within the load callback, the query a task later.
TEST_F(SessionServiceTest, RequestsDuringLoadingResumeInOrder) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  ASSERT_TRUE(service_->pending_initialization());
  std::vector<std::string> order;
  for (const char* name : {"first", "second"}) {
    // The fake goes out of scope at the end of each round while its parked handle stays. The
    // shared flag remains true, so the entry still counts as a living request.
    FakeRequest request(url::CanonicalURL("https://example.com/page"));
    std::optional<DeferralAnswer> answer = service_->ShouldDefer(request, nullptr);
    // No session is known yet, so the service cannot say whether one applies. It asks for a wait
    // on the load instead.
    ASSERT_TRUE(answer && answer->is_pending_initialization);
    service_->DeferRequestForRefresh(
        request, *answer,
        base::BindSingleUse(
            [](std::vector<std::string>* order, std::string name, DeferralResult r) {
              // Writes the name and the number of the result. The release after loading gives 1,
              // hence "first:1" for the first request.
              order->push_back(name + ":" + std::to_string(static_cast<int>(r)));
            },
            &order, std::string(name)));
  }
  // The query made during loading is held back too. Answering at once would report zero keys
  // although the store has one to deliver.
  service_->GetAllSessionsAsync(base::BindSingleUse(
      [](std::vector<std::string>* order, std::vector<DeviceSessionKey> keys) {
        order->push_back("keys:" + std::to_string(keys.size()));
      },
      &order));
  // Nothing may be answered before the load, neither the requests nor the query.
  EXPECT_TRUE(order.empty());
  SessionsMap loaded;
  loaded[DeviceSessionKey(Site("example.com"), "s1")] = StoredSession("example.com");
  std::move(held->load).Run(std::move(loaded));
  // The parked requests run at once, the query's answer is posted.
  EXPECT_EQ(order, (std::vector<std::string>{"first:1", "second:1"}));
  base::RunLoop().RunUntilIdle();
  // Running the loop delivers the posted query, and it counts the one session that came with the
  // load.
  EXPECT_EQ(order.back(), "keys:1");
  EXPECT_FALSE(service_->pending_initialization());
}

// Shows when ShouldDefer lets a request go although its bound cookie is missing: under usage modes
// 1 and 2, or after an earlier wait for the same session. In the second case it may name the
// skipped session in a header.
TEST_F(SessionServiceTest, SkippedSessionsAndUsageModes) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  SessionsMap loaded;
  const DeviceSessionKey key(Site("example.com"), "s1");
  loaded[key] = StoredSession("example.com");
  std::move(held->load).Run(std::move(loaded));

  FakeRequest request(url::CanonicalURL("https://example.com/page"));
  std::optional<DeferralAnswer> answer = service_->ShouldDefer(request, nullptr);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->session_id, "s1");
  // Both modes switch the wait off. The same request had to wait in mode 0 just above, so the mode
  // alone makes the difference.
  for (int32_t mode : {1, 2}) {
    request.usage_mode_ = mode;
    EXPECT_FALSE(service_->ShouldDefer(request, nullptr)) << mode;
  }
  request.usage_mode_ = 0;

  // Pairs the outcome of an earlier wait with the header expected on the next try. Two different
  // quota results share the text "quota_exceeded"; a refreshed session, a fatal error and a failed
  // key restore give no header.
  struct Case {
    DeferralResult earlier;
    const char* header;  // null: no header.
  } cases[] = {
      {DeferralResult::Unreachable, "unreachable;session_identifier=\"s1\""},
      {DeferralResult::ServerError, "server_error;session_identifier=\"s1\""},
      {DeferralResult::QuotaExceeded, "quota_exceeded;session_identifier=\"s1\""},
      {DeferralResult::QuotaFailure, "quota_exceeded;session_identifier=\"s1\""},
      {DeferralResult::Refreshed, nullptr},
      {DeferralResult::FatalError, nullptr},
      {DeferralResult::KeyRestoreFailed, nullptr},
  };
  for (const Case& c : cases) {
    // Overwrites the one entry for the key, so each case sees a single earlier outcome.
    request.results_[key] = c.earlier;
    HttpRequestHeaders headers;
    // A request that has already waited is sent without the cookie instead of waiting once more.
    // The headers object is new in each round, so a value cannot come from the case before.
    EXPECT_FALSE(service_->ShouldDefer(request, &headers));
    std::optional<std::string> value = headers.GetHeader("Secure-Session-Skipped");
    EXPECT_EQ(value.has_value(), c.header != nullptr);
    if (c.header) {
      EXPECT_EQ(*value, c.header);
    }
  }
  // Not yet refreshed: the request waits again.
  request.results_[key] = DeferralResult::NotRefreshed;
  // This outcome does not count as a finished wait, so the request is parked again. The call also
  // shows that null is accepted in place of the headers.
  EXPECT_TRUE(service_->ShouldDefer(request, nullptr));
  // Quotes and backslashes in an id are escaped with a backslash: the five characters a"b\c are
  // written as a\"b\\c between the outer quotes.
  EXPECT_EQ(SerializeSkippedSessions({{"unreachable", "a\"b\\c"}}),
            "unreachable;session_identifier=\"a\\\"b\\\\c\"");
  // A structured-field string holds printable ASCII only. The control character 0x01 cannot be
  // escaped, so the whole value is refused rather than sent in part.
  EXPECT_FALSE(SerializeSkippedSessions({{"unreachable", "\x01"}}));
}

// The session goes while its key is still being restored. The late answer then has no session to
// refresh, yet the parked request must not be left waiting.
TEST_F(SessionServiceTest, SessionDisappearingDuringKeyRestoreReleasesRequests) {
  HeldStore* held = ServiceWithOneStoredSession();
  const DeviceSessionKey key(Site("example.com"), "s1");
  FakeRequest request(url::CanonicalURL("https://example.com/page"));
  std::optional<DeferralResult> result;
  ASSERT_NO_FATAL_FAILURE(DeferForRefresh(request, &result));
  ASSERT_TRUE(held->restore);
  // Deletes the session between the question to the store and its answer, the gap that the held
  // callback makes reachable.
  service_->DeleteSessionAndNotify(3, key);
  // The restore succeeds with a usable key, so the FatalError below comes from the missing session
  // and not from a key failure.
  std::move(held->restore).Run(SigningKeyId::CreateRandom());
  EXPECT_EQ(result, DeferralResult::FatalError);
}

// The request that asked for the key may end before the key arrives. The refresh then needs
// another parked request to carry it, or has to be given up when none is alive.
TEST_F(SessionServiceTest, RefreshRidesOnTheFirstParkedRequestStillAlive) {
  for (bool any_alive : {true, false}) {
    auto store = std::make_unique<HeldStore>();
    HeldStore* held = store.get();
    service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
    // A loopback host: the refresh must not leave the machine.
    const DeviceSessionKey key(Site("127.0.0.1"), "s1");
    SessionsMap loaded;
    loaded[key] = StoredSession("127.0.0.1");
    std::move(held->load).Run(std::move(loaded));

    std::vector<std::unique_ptr<FakeRequest>> requests;
    std::vector<int> results;
    // All three wait for the same key. The first asks the store to restore it and the later two
    // join the same queue.
    for (int i = 0; i < 3; ++i) {
      requests.push_back(
          std::make_unique<FakeRequest>(url::CanonicalURL("https://127.0.0.1/page")));
      std::optional<DeferralAnswer> answer = service_->ShouldDefer(*requests.back(), nullptr);
      ASSERT_TRUE(answer && answer->session_id);
      service_->DeferRequestForRefresh(
          *requests.back(), *answer,
          base::BindSingleUse([](std::vector<int>* out, DeferralResult r) {
            out->push_back(static_cast<int>(r));
          }, &results));
    }
    // A reference into the service's own map. It is read again after the key answer, because
    // handling that answer can remove the entry.
    const auto& parked = service_->parked_requests().at(key);
    ASSERT_EQ(parked.size(), 3u);
    // The first request asked for the key; it goes while the key is restored.
    EXPECT_TRUE(parked[0].triggered_refresh);
    // A restore is already under way, so the later requests wait without being marked as its
    // cause.
    EXPECT_FALSE(parked[1].triggered_refresh);
    *requests[0]->alive_ = false;
    // Ends the remaining two in the second round, which leaves the queue with three dead entries.
    if (!any_alive) *requests[1]->alive_ = *requests[2]->alive_ = false;
    ASSERT_TRUE(held->restore);
    // The key answer is where the service looks for a carrier. With request 0 gone it passes over
    // that entry and takes request 1.
    std::move(held->restore).Run(SigningKeyId::CreateRandom());
    if (any_alive) {
      const auto& still_parked = service_->parked_requests().at(key);
      EXPECT_TRUE(still_parked[1].triggered_refresh);
      EXPECT_FALSE(still_parked[2].triggered_refresh);
      EXPECT_EQ(service_->fetcher_count(), 1u);
      // The callback of the dead first request is not run early either: its entry stays queued and
      // shares the outcome of the refresh.
      EXPECT_TRUE(results.empty());
    } else {
      // Nobody is left to carry the refresh: all are released, none waits.
      EXPECT_EQ(results, (std::vector<int>{5, 5, 5}));
      // The emptied queue matters for later requests: an entry left behind would look like a
      // refresh still in progress.
      EXPECT_TRUE(service_->parked_requests().empty());
      EXPECT_EQ(service_->fetcher_count(), 0u);
    }
    // Ends the round's service, with the refresh still in flight in the first round, before
    // `results` and the requests go. The parked callbacks point at `results`.
    service_.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// The limit is "more than five", so the sixth signing closes it. Counting is per site and looks
// back 540 s from the clock the test controls.
TEST_F(SessionServiceTest, SigningQuotaCountsFiveWithinTheWindow) {
  // A wall clock the test moves.
  struct Clock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallTime::FromMicroseconds(13350000000000000);
  } clock;
  // Without a store there is nothing to load, so the service can be used at once. Only the wall
  // clock is replaced.
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr,
                                                  std::vector<RegistrableSite>{},
                                                  SessionClocks{&clock, nullptr});
  const RegistrableSite site = Site("example.com");
  for (int i = 0; i < 5; ++i) service_->RecordSigningForQuota(site);
  // Five recorded signings fill the quota without exceeding it.
  EXPECT_FALSE(service_->SigningQuotaExceeded(site));
  service_->RecordSigningForQuota(site);
  EXPECT_TRUE(service_->SigningQuotaExceeded(site));
  // Six signings for example.com leave example.org at zero.
  EXPECT_FALSE(service_->SigningQuotaExceeded(Site("example.org")));
  // 540 s later they no longer count.
  clock.now += base::TimeDelta::FromSeconds(540);
  // The six signings are now exactly 540 s old and have dropped out, so the far edge of the window
  // does not count.
  EXPECT_FALSE(service_->SigningQuotaExceeded(site));
  // Times in the future are dropped.
  clock.now += base::TimeDelta::FromSeconds(100);
  // Taken from the start these six are recorded at 640 s. Moving the clock back by 50 s puts the
  // present at 590 s, so they lie 50 s ahead.
  for (int i = 0; i < 6; ++i) service_->RecordSigningForQuota(site);
  clock.now -= base::TimeDelta::FromSeconds(50);
  EXPECT_FALSE(service_->SigningQuotaExceeded(site));
}

// With the signing quota switched off the refresh quota counts instead:
// five refreshes of a site within 540 s leave it open, the sixth closes it
// until the oldest is 540 s old; times in the future are kept. With the
// signing quota on (the default) refreshes are not counted at all.
TEST_F(SessionServiceTest, RefreshQuotaCountsWhileTheSigningQuotaIsOff) {
  struct Clock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallTime::FromMicroseconds(13350000000000000);
  } clock;
  const RegistrableSite site = Site("example.com");
  {
    // Switches the signing quota off for this block. The service is both built and used inside it,
    // so the override covers construction as well as the calls.
    base::ScopedFeatureStateForTesting off("DeviceBoundSessionSigningQuotaAndCaching",
                                           false);
    service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr,
                                                    std::vector<RegistrableSite>{},
                                                    SessionClocks{&clock, nullptr});
    // Same limit as for signings: five leave the quota open and the sixth exceeds it.
    for (int i = 0; i < 5; ++i) service_->RecordRefreshForQuota(site);
    EXPECT_FALSE(service_->RefreshQuotaExceeded(site));
    service_->RecordRefreshForQuota(site);
    EXPECT_TRUE(service_->RefreshQuotaExceeded(site));
    EXPECT_FALSE(service_->RefreshQuotaExceeded(Site("example.org")));
    // The signing quota is off meanwhile.
    for (int i = 0; i < 6; ++i) service_->RecordSigningForQuota(site);
    // The two quotas take turns: six signings would exceed the signing quota when it is on, but
    // have no effect here.
    EXPECT_FALSE(service_->SigningQuotaExceeded(site));
    clock.now += base::TimeDelta::FromSeconds(540);
    // At exactly 540 s the six refreshes are too old to count.
    EXPECT_FALSE(service_->RefreshQuotaExceeded(site));
    // Future times still count.
    clock.now += base::TimeDelta::FromSeconds(100);
    for (int i = 0; i < 6; ++i) service_->RecordRefreshForQuota(site);
    // The refreshes stand at 640 s and the clock goes back to 590 s. They still count here,
    // whereas the signing quota drops entries from the future.
    clock.now -= base::TimeDelta::FromSeconds(50);
    EXPECT_TRUE(service_->RefreshQuotaExceeded(site));
  }
  // The override has ended, so the default applies and this service leaves refreshes to the
  // signing quota.
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr,
                                                  std::vector<RegistrableSite>{},
                                                  SessionClocks{&clock, nullptr});
  for (int i = 0; i < 6; ++i) service_->RecordRefreshForQuota(site);
  EXPECT_FALSE(service_->RefreshQuotaExceeded(site));
  // An empty log shows that the record itself is skipped, not just the check.
  EXPECT_TRUE(service_->refresh_log().empty());
}

// "RefreshQuota" set to false lifts the refresh quota only while the
// switch it belongs to is on; the switch is off by default.
TEST_F(SessionServiceTest, RefreshQuotaParameterAppliesOnlyWithTheSwitchOn) {
  struct Clock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallClockNow();
  } clock;
  const RegistrableSite site = Site("example.com");
  // Needed for the refresh quota to count at all. Without it both rounds would report an open
  // quota and the parameter would make no difference.
  base::ScopedFeatureStateForTesting signing_off("DeviceBoundSessionSigningQuotaAndCaching",
                                                 false);
  // Attaches the parameter to the feature without switching the feature on, which is the state the
  // first round needs.
  base::ScopedFeatureParamsForTesting params(kDeviceBoundSessions,
                                             base::FeatureParams{{"RefreshQuota", "false"}});
  // The empty optional leaves the switch at its default, so the first round has the parameter set
  // but the feature off.
  for (std::optional<bool> on : {std::optional<bool>(), std::optional<bool>(true)}) {
    SCOPED_TRACE(on ? "switched on" : "by default");
    std::optional<base::ScopedFeatureStateForTesting> state;
    // Set before the service is built, and undone at the end of the round together with `state`.
    if (on) state.emplace("DeviceBoundSessions", *on);
    service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr,
                                                    std::vector<RegistrableSite>{},
                                                    SessionClocks{&clock, nullptr});
    for (int i = 0; i < 6; ++i) service_->RecordRefreshForQuota(site);
    // Six refreshes exceed the quota by default, so true is expected for the empty optional. With
    // the switch on the parameter applies and the quota is lifted.
    EXPECT_EQ(service_->RefreshQuotaExceeded(site), !on);
  }
}

// Expiry is not driven by a timer. An expired session stays until a request of its own site asks
// for a decision, which deletes it and extends the sessions that are still live.
TEST_F(SessionServiceTest, ExpiredSessionsGoAtTheNextDecision) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  // Built 401 days ago: its 400 days are over.
  struct Clock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallClockNow() - base::TimeDelta::FromDays(401);
  } old_clock;
  SessionParams params;
  params.session_id = "old";
  params.fetch_url = url::CanonicalURL("https://example.com/reg");
  params.refresh_url = "/refresh";
  params.credentials = {{"auth", "Path=/"}};
  // The session takes its creation time from the clock passed in. Made 401 days ago with a life of
  // 400 days, it ran out one day ago.
  auto made = DeviceBoundSession::CreateIfValid(params, SessionClocks{&old_clock, nullptr});
  SessionsMap loaded;
  const DeviceSessionKey old_key(Site("example.com"), "old");
  const DeviceSessionKey live_key(Site("example.com"), "s1");
  loaded[old_key] = std::get<std::unique_ptr<DeviceBoundSession>>(std::move(made));
  loaded[live_key] = StoredSession("example.com");
  // Read before the map is moved into the service, for comparison with the extended expiry later.
  const base::WallTime live_expiry = loaded[live_key]->expiry_time();
  std::move(held->load).Run(std::move(loaded));

  // A lookup alone finds the expired session.
  EXPECT_TRUE(service_->GetSession(old_key));
  FakeRequest other_site(url::CanonicalURL("https://example.org/"));
  // A decision for example.org cleans up that site alone, so the expired session of example.com is
  // still found below. The answer is ignored, as the side effect is what counts.
  service_->ShouldDefer(other_site, nullptr);
  EXPECT_TRUE(service_->GetSession(old_key));
  FakeRequest same_site(url::CanonicalURL("https://example.com/"));
  service_->ShouldDefer(same_site, nullptr);
  EXPECT_FALSE(service_->GetSession(old_key));
  // The expired session is removed from the store as well. One deletion, not two, shows that the
  // live session was left alone.
  EXPECT_EQ(held->deletes, 1);
  ASSERT_TRUE(service_->GetSession(live_key));
  // The live session's expiry moves to 400 days from now. Not less, instead of strictly more,
  // because the clock may not have advanced since the session was made.
  EXPECT_GE(service_->GetSession(live_key)->expiry_time(), live_expiry);
}

// Deletion picks sessions by creation time and then by a matcher. Four sessions made 10 s apart
// let one call show both filters.
TEST_F(SessionServiceTest, DeleteAllSessionsWithinBoundsAndDisplays) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  struct Clock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallClockNow();
  } clock;
  SessionsMap loaded;
  std::vector<base::WallTime> created;
  // Creates s0, s1 and s2 for example.com and s3 for example.org at 0, 10, 20 and 30 s after the
  // start.
  for (int i = 0; i < 4; ++i) {
    SessionParams params;
    params.session_id = "s" + std::to_string(i);
    params.fetch_url = url::CanonicalURL(i == 3 ? "https://example.org/reg"
                                                : "https://example.com/reg");
    params.refresh_url = "/refresh";
    params.credentials = {{"auth", "Path=/"}};
    // Noted before the clock moves on, so created[i] is exactly the creation time of session i and
    // can serve as a bound.
    created.push_back(clock.now);
    auto made = DeviceBoundSession::CreateIfValid(params, SessionClocks{&clock, nullptr});
    auto session = std::get<std::unique_ptr<DeviceBoundSession>>(std::move(made));
    // std::move is only a cast here, and the pointer changes hands inside the assignment, so key()
    // still reads a live session.
    loaded[session->key()] = std::move(session);
    clock.now += base::TimeDelta::FromSeconds(10);
  }
  std::move(held->load).Run(std::move(loaded));

  std::vector<SessionDisplay> displays;
  service_->GetAllSessionDisplaysAsync(base::BindSingleUse(
      [](std::vector<SessionDisplay>* out, std::vector<SessionDisplay> in) {
        *out = std::move(in);
      },
      &displays));
  // The displays are delivered by a posted task, so they are there only after the loop has run.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(displays.size(), 4u);
  EXPECT_EQ(displays[0].key.session_id, "s0");

  // Both bounds are inclusive; the matcher keeps example.org's session.
  bool done = false;
  // The bounds run from 10 s to 30 s. That leaves out s0 and selects s1, s2 and s3, of which the
  // matcher refuses s3 for its host.
  service_->DeleteAllSessions(
      4, created[1], created[3],
      SessionServiceImpl::SessionMatcher(base::BindReusable(
          [](const url::SecurityOrigin& origin, const DeviceSessionKey&) {
            return origin.tuple().host() == "example.com";
          })),
      base::BindSingleUse([](bool* done) { *done = true; }, &done));
  // The completion has run before the call returns, with no loop turn needed.
  EXPECT_TRUE(done);
  EXPECT_TRUE(service_->GetSession(DeviceSessionKey(Site("example.com"), "s0")));
  EXPECT_FALSE(service_->GetSession(DeviceSessionKey(Site("example.com"), "s1")));
  EXPECT_FALSE(service_->GetSession(DeviceSessionKey(Site("example.com"), "s2")));
  EXPECT_TRUE(service_->GetSession(DeviceSessionKey(Site("example.org"), "s3")));
  // Two deletions reach the store, for s1 and s2. The sessions spared by the time bounds or the
  // matcher cause none.
  EXPECT_EQ(held->deletes, 2);

  // The well-known memo is kept by site and answers null until something has been set for that
  // site.
  EXPECT_FALSE(service_->GetWellKnownCacheEntry(Site("example.com")));
  WellKnownDocument document;
  document.provider_origin = "https://p.example";
  service_->SetWellKnownCacheEntry(Site("example.com"), document);
  ASSERT_TRUE(service_->GetWellKnownCacheEntry(Site("example.com")));
  EXPECT_EQ(service_->GetWellKnownCacheEntry(Site("example.com"))->provider_origin,
            "https://p.example");
}

// Registration from a response header, then a request without the bound
// cookie waits; one signed refresh sets it for both parked requests.
TEST_F(SessionServiceTest, RegisterThenDeferAndRefreshAgainstNginx) {
  test::SessionNginx server;
  ASSERT_TRUE(server.ok());
  // No store: the session made below lives in memory, and registration is not held up by a load.
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr);
  FakeRequest page(server.Url("/page"));
  HttpResponseHeaders::Builder builder(MakeHttpVersion(1, 1), "200");
  // The registration header offers two algorithms and gives the endpoint as a path, which is
  // resolved against the page's URL. The challenge is what the new key has to sign.
  builder.AddHeader("Secure-Session-Registration",
                    "(RS256 ES256);path=\"/reg\";challenge=\"c1\"");
  std::shared_ptr<HttpResponseHeaders> headers = builder.Build();
  // Starts the registration in the background. The page itself is not parked, and the fetcher
  // count is one until the server has answered.
  service_->ProcessRegistrationAndChallengeHeaders(page, headers.get());
  // Nobody waits on a registration: its key work yields to everything else.
  EXPECT_EQ(service_->fetcher_key_priorities(),
            (std::vector<unexportable_keys::BackgroundTaskPriority>{
                unexportable_keys::BackgroundTaskPriority::kBestEffort}));
  RunUntil([&] { return service_->fetcher_count() == 0; });
  const DeviceSessionKey key(RegistrableSite(server.Url("/")), "s1");
  const DeviceBoundSession* session = service_->GetSession(key);
  ASSERT_TRUE(session);
  // The registration used "c1", so "next" came with the server's answer. It is kept so that the
  // coming refresh can sign it without asking for a challenge first.
  EXPECT_EQ(session->cached_challenge(), "next");

  std::vector<std::string> resumed;
  std::vector<std::unique_ptr<FakeRequest>> requests;
  for (const char* name : {"a", "b"}) {
    // Requests without cookies, so both lack "auth" and have to wait for the session just
    // registered.
    requests.push_back(std::make_unique<FakeRequest>(server.Url("/page")));
    std::optional<DeferralAnswer> answer = service_->ShouldDefer(*requests.back(), nullptr);
    ASSERT_TRUE(answer && answer->session_id == "s1") << name;
    service_->DeferRequestForRefresh(
        *requests.back(), *answer,
        base::BindSingleUse(
            [](std::vector<std::string>* out, std::string name, DeferralResult r) {
              out->push_back(name + ":" + std::to_string(static_cast<int>(r)));
            },
            &resumed, std::string(name)));
  }
  EXPECT_EQ(service_->fetcher_count(), 1u);  // One refresh for both.
  // Parked requests wait on it: its key work is urgent.
  EXPECT_EQ(service_->fetcher_key_priorities(),
            (std::vector<unexportable_keys::BackgroundTaskPriority>{
                unexportable_keys::BackgroundTaskPriority::kUserBlocking}));
  RunUntil([&] { return resumed.size() == 2; });
  // Result 0 is a successful refresh. The one outcome goes to both requests, in the order in which
  // they were parked.
  EXPECT_EQ(resumed, (std::vector<std::string>{"a:0", "b:0"}));
  std::vector<std::string> log = server.AccessLog(2);
  ASSERT_EQ(log.size(), 2u);
  // The registration carries no session id, which the log shows as a dash, since the session does
  // not exist yet.
  EXPECT_TRUE(log[0].starts_with("POST /reg HTTP/1.1|-|")) << log[0];
  // The refresh names the session and carries a signed token in the same request, so no extra
  // round for a challenge was needed.
  EXPECT_TRUE(log[1].starts_with("POST /refresh HTTP/1.1|s1|ey")) << log[1];
  // The refresh was sent with the cookie that the registration had set in the context's cookie
  // store. The fake requests lacked it because their cookies are set by hand.
  EXPECT_TRUE(log[1].ends_with("|auth=registered")) << log[1];

  // A bound cookie about to expire refreshes ahead of time; nobody waits
  // on that refresh, so its key work yields to everything else.
  FakeRequest soon(server.Url("/page"));
  CookieInclusionVerdict verdict;
  // The cookie has 60 s left, which lies under the default threshold of 120 s for refreshing ahead
  // of time.
  std::optional<StoredCookie> cookie = CreateStoredCookie(
      soon.url(), "auth=refreshed; Path=/; Max-Age=60", base::WallClockNow(),
      std::nullopt, std::nullopt, CookieSourceKind::kHttp, &verdict);
  ASSERT_TRUE(cookie);
  soon.cookies_.push_back(*cookie);
  // The cookie is present, so the request goes out at once, yet the same call has started a
  // refresh in the background.
  EXPECT_FALSE(service_->ShouldDefer(soon, nullptr));
  EXPECT_EQ(service_->fetcher_key_priorities(),
            (std::vector<unexportable_keys::BackgroundTaskPriority>{
                unexportable_keys::BackgroundTaskPriority::kBestEffort}));
  RunUntil([&] { return service_->fetcher_count() == 0; });
  EXPECT_EQ(server.AccessLog(3).size(), 3u);
}

// A refresh that answers with fresh instructions replaces the session, and
// the event observers see the new session in the refresh event.
TEST_F(SessionServiceTest, RefreshWithNewInstructionsShowsTheNewSession) {
  test::SessionNginx server;
  ASSERT_TRUE(server.ok());
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr);
  // Keeps the kind of an event and whether a refresh event showed a new session. For other kinds
  // has_display stays false.
  struct Seen {
    SessionEvent::Kind kind;
    bool has_display;
  };
  std::vector<Seen> events;
  // Observation lasts as long as this object, so it has to stay alive until the refresh event has
  // arrived.
  base::ScopedClosure watching = service_->AddEventObserver(base::BindReusable(
      [](std::vector<Seen>* events, const SessionEvent& event) {
        bool display = false;
        // get_if gives null for events that are not refreshes, so creation events pass through
        // here without an error.
        if (const auto* refresh = std::get_if<RefreshEventDetails>(&event.details))
          display = refresh->new_session_display.has_value();
        events->push_back({event.kind(), display});
      },
      &events));
  FakeRequest page(server.Url("/page"));
  HttpResponseHeaders::Builder builder(MakeHttpVersion(1, 1), "200");
  builder.AddHeader("Secure-Session-Registration",
                    "(RS256 ES256);path=\"/reg-renewing\";challenge=\"c1\"");
  std::shared_ptr<HttpResponseHeaders> headers = builder.Build();
  service_->ProcessRegistrationAndChallengeHeaders(page, headers.get());
  RunUntil([&] { return service_->fetcher_count() == 0; });
  const DeviceSessionKey key(RegistrableSite(server.Url("/")), "s1");
  ASSERT_TRUE(service_->GetSession(key));
  // Makes sure that the session points at the refresh endpoint that answers with new instructions.
  // Another URL would test a plain refresh.
  EXPECT_EQ(service_->GetSession(key)->refresh_url(), server.Url("/refresh-renewing"));

  FakeRequest waiting(server.Url("/page"));
  std::optional<DeferralAnswer> answer = service_->ShouldDefer(waiting, nullptr);
  ASSERT_TRUE(answer && answer->session_id == "s1");
  std::optional<DeferralResult> resumed;
  service_->DeferRequestForRefresh(
      waiting, *answer,
      base::BindSingleUse(
          [](std::optional<DeferralResult>* out, DeferralResult r) { *out = r; },
          &resumed));
  // The refresh event has gone out by the time the parked request is resumed, so the checks below
  // need no further wait.
  RunUntil([&] { return resumed.has_value(); });
  EXPECT_EQ(*resumed, DeferralResult::Refreshed);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, SessionEvent::Kind::kRefresh);
  EXPECT_TRUE(events.back().has_display);
  // The replacement has the same id and site, so the old key now leads to the new session.
  EXPECT_TRUE(service_->GetSession(key));
}

// The builder's factory: a session database makes the service wait for
// the stored sessions; without one it is ready at once.
TEST_F(SessionServiceTest, FactoryStoresSessionsOnlyWithADatabasePath) {
  // The session database works on the thread pool.
  base::ThreadPool::CreateAndStartInstance("SessionServiceFactoryTest");
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("dbsc-factory"));
  for (bool with_path : {false, true}) {
    SCOPED_TRACE(with_path);
    // An empty path tells the factory to make no session store.
    const base::FilePath path =
        with_path ? dir.GetPath().Append("sessions") : base::FilePath();
    RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_device_bound_sessions_enabled(true);
    // Each context gets a key service of its own, which the session service keeps. All of them
    // work over the fixture's manager, which outlives them.
    builder.set_device_bound_session_factory(SessionServiceFactory(
        std::make_unique<unexportable_keys::UnexportableKeysService>(
            &manager_, unexportable_keys::KeyServicePurpose::kDeviceBoundSessions),
        path));
    std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
    // The context exposes the service by its base type. The cast is valid because the factory set
    // above makes exactly this class.
    auto* service =
        static_cast<SessionServiceImpl*>(context->device_bound_session_service());
    ASSERT_TRUE(service);
    // Checked before the loop turns: with a database the load is still pending, without one there
    // is nothing to wait for.
    EXPECT_EQ(service->pending_initialization(), with_path);
    RunUntil([&] { return !service->pending_initialization(); });
    // Without a path the check asks for an empty name, which does not exist. With one the database
    // must have been created on disk.
    EXPECT_EQ(std::filesystem::exists(path.value()), with_path);
    // The context goes before the next round builds its own, and the loop run gives its posted
    // teardown work a chance to finish.
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
  // Waits for database tasks still on the pool before the instance is taken away, since they would
  // otherwise run during or after its removal.
  base::ThreadPool::Get()->FlushForTesting();
  base::ThreadPool::SetInstance(nullptr);
}

// The same road through the request stack: the context's own service
// hears the registration header of a page, and a later page request that
// lacks the bound cookie waits for the signed refresh and goes out with
// the refreshed cookie.
// Keeps the type and source id of every entry, and the source each
// names as its dependency.
class EntryRecorder : public NetLogObserverBase {
 public:
  // Copies out what the checks need while the entry is at hand. An entry that names no dependency
  // is stored with 0, which the checks treat as none.
  void OnAddEntry(const NetLogEntry& entry) override {
    base::DictValue dict = entry.ToDict();
    std::optional<int32_t> dependency =
        base::DictFindIntByPath(dict, "params.source_dependency.id");
    entries.push_back({NetLogEventTypeName(entry.type), entry.source.id,
                       dependency.value_or(0)});
  }
  struct Seen {
    std::string type;
    uint32_t source;
    int dependency;
  };
  std::vector<Seen> entries;
};

TEST_F(SessionServiceTest, ContextServiceDefersAPageUntilTheRefreshAgainstNginx) {
  test::SessionNginx server;
  ASSERT_TRUE(server.ok());
  // Declared before the context so that it outlives the requests that write to it.
  NetLog net_log;
  EntryRecorder recorder;
  net_log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  // Histograms belong to the process and keep samples from earlier tests, so the count is taken
  // now and compared at the end. Bucket 1 counts the registrations that came from the maker.
  const int64_t from_maker_before =
      base::GetHistogramSamplesForTesting("Net.DeviceBoundSessions.TalvioRegistrationIsFromStandard")[1];
  // Adds up the samples of a histogram over its buckets, for the check that a value was recorded
  // whatever it was.
  auto samples = [](const char* name) {
    int64_t total = 0;
    for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
      total += count;
    return total;
  };
  const int64_t lifetimes_before = samples("Net.DeviceBoundSessions.MinimumBoundCookieLifetime");
  RequestContextBuilder builder;
  builder.set_net_log(&net_log);
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  builder.set_device_bound_sessions_enabled(true);
  builder.set_device_bound_session_factory(SessionServiceFactory(
      std::make_unique<unexportable_keys::UnexportableKeysService>(
          &manager_, unexportable_keys::KeyServicePurpose::kDeviceBoundSessions),
      base::FilePath()));
  std::unique_ptr<URLRequestContextImpl> context = builder.BuildRequestContext();
  auto* service =
      static_cast<SessionServiceImpl*>(context->device_bound_session_service());
  ASSERT_TRUE(service);
  // Makes the server's own host count as the maker's domain. The histogram check at the end
  // depends on it.
  service->set_maker_domain("127.0.0.1");

  std::vector<std::string> accesses;
  std::map<std::string, uint32_t> sources;
  // Loads one path to its end and returns the body. It can return only after a parked request was
  // released, so a refresh needed by the page is over by then.
  auto fetch = [&](const std::string& path) {
    net::test::TestDelegate delegate;
    std::unique_ptr<URLRequestImpl> request =
        CreateURLRequest(context.get(), server.Url(path), NetRequestPriority::MEDIUM,
                         &delegate, {});
    // The id of the request's log source is noted now, because the request is destroyed when the
    // helper returns.
    sources[path] = request->net_log().source().id;
    request->set_device_bound_session_access_callback(base::BindReusable(
        [](std::vector<std::string>* out, std::string path, const SessionAccess& access) {
          out->push_back(path + " " + std::to_string(static_cast<int>(access.access_type)) +
                         " " + access.key.session_id);
        },
        &accesses, path));
    // A top-level page of the server's own site, as a loader sets it up:
    // the registration then runs first-party and may set its cookie.
    const url::SecurityOrigin origin(request->url());
    request->set_isolation_info(IsolationInfo::Create(
        IsolationInfo::RequestType::kMainFrame, origin, origin,
        SiteForCookiesFromOrigin(origin)));
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    request->Start();
    RunUntil([&] { return delegate.done(); });
    return delegate.body;
  };
  EXPECT_EQ(fetch("/start"), "start");
  const DeviceSessionKey key(RegistrableSite(server.Url("/")), "s1");
  // The page finishes without waiting for the registration it caused. The second condition makes
  // sure that the fetch left a session and did not merely end.
  RunUntil([&] { return service->fetcher_count() == 0 && service->GetSession(key); });

  // Without its bound cookie the page waits for the refresh.
  bool deleted = false;
  // The registration's cookie is not persistent, so removing the session-only cookies takes it
  // away while the bound session itself stays.
  context->cookie_store()->DeleteSessionOnlyCookiesAsync(
      base::BindSingleUse([](bool* deleted, uint32_t) { *deleted = true; }, &deleted));
  RunUntil([&] { return deleted; });
  EXPECT_EQ(fetch("/page"), "page");

  std::vector<std::string> log = server.AccessLog(4);
  ASSERT_EQ(log.size(), 4u) << testing::PrintToString(log);
  EXPECT_TRUE(log[0].starts_with("GET /start HTTP/1.1|")) << log[0];
  EXPECT_TRUE(log[1].starts_with("POST /reg HTTP/1.1|")) << log[1];
  EXPECT_TRUE(log[2].starts_with("POST /refresh HTTP/1.1|s1|ey")) << log[2];
  // Four log lines in this order show that the page reached the server once, after the refresh and
  // with the cookie that the refresh had set.
  EXPECT_EQ(log[3], "GET /page HTTP/1.1|-|-|auth=refreshed");

  // The registration told the page that asked for it; the page heard its
  // deferral decision and its parking.
  EXPECT_EQ(accesses, (std::vector<std::string>{"/start 0 s1", "/page 1 s1", "/page 1 s1"}));
  // Each request's log names the fetch it caused by that fetch's own source.
  auto named = [&](const std::string& type, uint32_t source) {
    // Counts the entries of one type in one request's log that point to a different source, which
    // is the fetch. An entry pointing to itself or to nothing does not count.
    return std::ranges::count_if(recorder.entries, [&](const EntryRecorder::Seen& seen) {
      return seen.type == type && seen.source == source && seen.dependency > 0 &&
             static_cast<uint32_t>(seen.dependency) != source;
    });
  };
  EXPECT_EQ(named("DBSC_REGISTRATION_REQUEST", sources["/start"]), 1);
  EXPECT_EQ(named("DBSC_REFRESH_REQUEST", sources["/page"]), 1);
  // At least one, because the number of checks made for a page is not fixed by this test.
  EXPECT_GE(std::ranges::count_if(recorder.entries,
                                  [&](const EntryRecorder::Seen& seen) {
                                    return seen.type == "CHECK_DBSC_REFRESH_REQUIRED" &&
                                           seen.source == sources["/page"];
                                  }),
            1);
  EXPECT_EQ(base::GetHistogramSamplesForTesting(
                "Net.DeviceBoundSessions.TalvioRegistrationIsFromStandard")[1],
            from_maker_before + 1);
  // The refresh measured the lifetime of the cookies it set.
  EXPECT_EQ(samples("Net.DeviceBoundSessions.MinimumBoundCookieLifetime"),
            lifetimes_before + 1);
  // The context goes while the recorder is still registered and the log still exists, since its
  // teardown can add entries. Only then is the observer taken off, before it goes out of scope
  // itself.
  context.reset();
  net_log.RemoveObserver(&recorder);
}

}  // namespace
}  // namespace net::device_bound_sessions

namespace net::device_bound_sessions {
namespace {

// Reads one bucket of the federated results and answers 0 for a code that has no sample. The
// counts run over the whole process, so callers compare before and after.
int64_t FederatedCount(int64_t code) {
  auto samples = base::GetHistogramSamplesForTesting(
      "Net.DeviceBoundSessions.RegistrationResult.Federated");
  auto it = samples.find(code);
  return it == samples.end() ? 0 : it->second;
}

// A federated registration relies on an existing provider session. The test makes such a session
// and then breaks one condition after another until the last case gets through to the network.
TEST_F(SessionServiceTest, FederatedRegistrationChecksTheProviderSession) {
  test::SessionNginx server;
  ASSERT_TRUE(server.ok());
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr);
  FakeRequest page(server.Url("/page"));
  RegistrationRequestParam standalone;
  standalone.registration_endpoint = server.Url("/reg");
  standalone.supported_algorithms = {SignatureAlgorithm::kEcdsaSha256};
  standalone.challenge = "c1";
  // An ordinary registration without provider fields creates session "s1", which serves as the
  // provider below.
  service_->RegisterBoundSession(standalone, page.isolation_info(), std::nullopt);
  RunUntil([&] { return service_->fetcher_count() == 0; });
  const DeviceBoundSession* provider =
      service_->GetSession(DeviceSessionKey(RegistrableSite(server.Url("/")), "s1"));
  ASSERT_TRUE(provider);
  // The session was registered a moment ago, so its state holds a key id. A session loaded from a
  // store would hold an error here until its key is restored.
  const SigningKeyId key = std::get<SigningKeyId>(provider->key_state());
  // Writes the provider's public key as JWK text. It is the exact text that counts, as the case
  // with one extra space shows.
  const std::string jwk = *base::JsonWriteToString(
      base::JSON_MAX_DEPTH,
      PublicKeyToJwk(SignatureAlgorithm::kEcdsaSha256,
                     std::get<0>(keys_.GetSubjectPublicKeyInfo(key))));

  // Copies the ordinary parameters and adds the provider fields, so the cases differ only in what
  // is passed here.
  auto federated = [&](const char* provider_url, const char* session_id,
                       const std::string& provider_key) {
    RegistrationRequestParam params = standalone;
    params.provider_url = url::CanonicalURL(provider_url);
    params.provider_session_id = session_id;
    params.provider_key = provider_key;
    return params;
  };
  const std::string origin = server.Url("/").spec();
  // Every failure is announced as a creation that failed, under the site
  // the registration was fetched from.
  std::vector<std::pair<std::string, int32_t>> creations;
  base::ScopedClosure events = service_->AddEventObserver(base::BindReusable(
      [](std::vector<std::pair<std::string, int32_t>>* out, const SessionEvent& event) {
        if (event.kind() != SessionEvent::Kind::kCreation) return;
        EXPECT_EQ(event.succeeded, 0);
        // A refused registration has no session yet, so the event carries the site and a code but
        // no id.
        EXPECT_FALSE(event.session_id);
        out->emplace_back(event.site.SerializeTuple(),
                          std::get<CreationEventDetails>(event.details).result_code);
      },
      &creations));
  const std::string fetch_site = RegistrableSite(server.Url("/reg")).SerializeTuple();
  // The cases give 33 for a data: provider URL, 65 for an unknown session id, and 32 for key text
  // that differs by one trailing space. The last passes these checks and fails later with 59.
  struct Case {
    RegistrationRequestParam params;
    int64_t code;
  } cases[] = {
      {federated("data:text/plain,x", "s1", jwk), 33},
      {federated(origin.c_str(), "unknown", jwk), 65},
      {federated(origin.c_str(), "s1", jwk + " "), 32},
      // All checks pass: the fetcher asks the provider's well-known
      // document, which lists no relying origins.
      {federated(origin.c_str(), "s1", jwk), 59},
  };
  // Only a registration that passed the provider checks names a fetch in
  // the log of the request that asked for it.
  FakeRequest asking(server.Url("/page"));
  asking.captures_ = true;
  for (Case& c : cases) {
    const int64_t before = FederatedCount(c.code);
    asking.net_log_events_.clear();
    service_->RegisterBoundSession(SessionServiceImpl::AccessCallback(), std::move(c.params),
                                   page.isolation_info(), &asking, std::nullopt);
    // Checked before the loop turns. The provider's key is already at hand, so the checks and the
    // naming of the fetch happen within the call.
    EXPECT_EQ(asking.net_log_events_,
              c.code == 59 ? std::vector<std::string>{"DBSC_REGISTRATION_REQUEST"}
                           : std::vector<std::string>{})
        << c.code;
    // A refusal leaves no fetcher behind, while the registration that passes is in flight at low
    // priority.
    EXPECT_EQ(service_->fetcher_key_priorities(),
              c.code == 59 ? std::vector<unexportable_keys::BackgroundTaskPriority>{
                                 unexportable_keys::BackgroundTaskPriority::kBestEffort}
                           : std::vector<unexportable_keys::BackgroundTaskPriority>{})
        << c.code;
    // Returns at once for the refused cases and waits for the well-known document in the last one.
    RunUntil([&] { return service_->fetcher_count() == 0; });
    EXPECT_EQ(FederatedCount(c.code), before + 1) << c.code;
    // Exactly one event for each case, whether it was refused before the fetch or by it.
    EXPECT_EQ(creations, (std::vector<std::pair<std::string, int32_t>>{
                             {fetch_site, static_cast<int32_t>(c.code)}}));
    creations.clear();
  }
  std::vector<std::string> log = server.AccessLog(2);
  // Four attempts caused one request after the first registration: the refused ones did not reach
  // the network.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("GET /.well-known/device-bound-sessions ")) << log[1];

  // Switched off, a federated registration is dropped: nothing is fetched
  // or counted, even for a provider that would be refused at once.
  base::ScopedFeatureStateForTesting off("DeviceBoundSessionsFederatedRegistration",
                                         false);
  // One provider URL would fail at once and the other would lead to a fetch. Neither happens, so
  // the switch is looked at before the provider checks.
  for (const char* provider_url : {"data:text/plain,x", origin.c_str()}) {
    SCOPED_TRACE(provider_url);
    const int64_t refused = FederatedCount(33);
    const int64_t no_relying_origin = FederatedCount(59);
    service_->RegisterBoundSession(federated(provider_url, "s1", jwk),
                                   page.isolation_info(), std::nullopt);
    EXPECT_EQ(service_->fetcher_count(), 0u);
    EXPECT_EQ(FederatedCount(33), refused);
    EXPECT_EQ(FederatedCount(59), no_relying_origin);
  }
  // Still two requests in the log, so the dropped registrations fetched nothing.
  EXPECT_EQ(server.AccessLog(2).size(), 2u);
}

// The provider session's key is restored as a refresh would restore it: a
// key found gone for good ends the registration with 79 and the provider
// session with it (deletion reason 2).
TEST_F(SessionServiceTest, FederatedRegistrationWithALostProviderKeyEndsTheProvider) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  const DeviceSessionKey provider(Site("example.com"), "s1");
  SessionsMap loaded;
  loaded[provider] = StoredSession("example.com");
  std::move(held->load).Run(std::move(loaded));
  // The registration comes from relying.test and names a provider at example.com, a session on
  // another site whose key has yet to be restored.
  RegistrationRequestParam params;
  params.registration_endpoint = url::CanonicalURL("https://relying.test/reg");
  params.supported_algorithms = {SignatureAlgorithm::kEcdsaSha256};
  params.provider_url = url::CanonicalURL("https://example.com/");
  params.provider_session_id = "s1";
  // Not the provider's real key. The outcome is still 79 and not the 32 of a wrong key, because
  // the restore fails before the texts are compared.
  params.provider_key = "{}";
  // Counts the sessions deleted for reason 2, with 0 when there is no such sample yet.
  auto deletions = [] {
    auto samples =
        base::GetHistogramSamplesForTesting("Net.DeviceBoundSessions.DeletionReason");
    auto it = samples.find(2);
    return it == samples.end() ? int64_t{0} : it->second;
  };
  const int64_t refused = FederatedCount(79);
  const int64_t deleted = deletions();
  FakeRequest page(url::CanonicalURL("https://relying.test/page"));
  service_->RegisterBoundSession(std::move(params), page.isolation_info(), std::nullopt);
  // The registration is now held up by the provider's key, in the same way as a parked request
  // would be.
  ASSERT_TRUE(held->restore);
  // The answer is handled within this call, so the counts and the deletion can be checked without
  // running the loop.
  std::move(held->restore).Run(KeyServiceError::kKeyNotFound);
  EXPECT_EQ(FederatedCount(79), refused + 1);
  EXPECT_EQ(service_->GetSession(provider), nullptr);
  EXPECT_EQ(deletions(), deleted + 1);
  // The relying site's endpoint is not asked once the provider has failed.
  EXPECT_EQ(service_->fetcher_count(), 0u);
}

}  // namespace
}  // namespace net::device_bound_sessions

namespace net::device_bound_sessions {
namespace {

// Answers 0 for a sample not seen yet. Earlier tests add to the same histograms, so a single
// reading means little without one taken before.
int64_t Count(const char* histogram, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Wall and monotonic time that move only when a test changes the fields. The monotonic source
// points back at this object, so a copy would still read the original's time.
struct TestClocks : base::WallClockSource {
  base::WallTime Now() override { return wall; }
  base::WallTime wall = base::WallClockNow();
  base::MonotonicTime mono = base::MonotonicTime::FromMicroseconds(1000000000);
  struct Mono : base::MonotonicClockSource {
    explicit Mono(TestClocks* owner) : owner(owner) {}
    base::MonotonicTime Now() override { return owner->mono; }
    TestClocks* owner;
  } mono_source{this};
  // Hands out pointers to this object and its inner source, which is why tests keep one named
  // instance instead of a temporary.
  SessionClocks clocks() { return {this, &mono_source}; }
};

// A cookie whose remaining life equals the threshold is refreshed ahead of time, and one with a
// microsecond more is not. The threshold is 120 s unless the parameter sets another.
TEST_F(SessionServiceTest, ProactiveRefreshThresholdIsInclusive) {
  TestClocks clocks;
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store),
                                                  std::vector<RegistrableSite>{},
                                                  clocks.clocks());
  SessionParams params;
  params.session_id = "s1";
  params.fetch_url = url::CanonicalURL("https://example.com/reg");
  params.refresh_url = "/refresh";
  params.credentials = {{"auth", "Path=/"}};
  auto made = DeviceBoundSession::CreateIfValid(params, clocks.clocks());
  auto session = std::get<std::unique_ptr<DeviceBoundSession>>(std::move(made));
  // Restored: its key is not back yet, so no refresh can start (attempt 2).
  session->set_key_state(KeyServiceError::kKeyNotReady);
  SessionsMap loaded;
  loaded[session->key()] = std::move(session);
  std::move(held->load).Run(std::move(loaded));

  // With the key missing, a wanted refresh is recorded as sample 2 and goes no further. The cases
  // can therefore count attempts while the session stays unchanged.
  const char* kAttempt = "Net.DeviceBoundSessions.ProactiveRefreshAttempt";
  // The first two cases lie one microsecond apart, at 120 s and just above. The last two values of
  // the parameter show that it can lower and raise the limit.
  struct Case {
    const char* threshold;  // The "Threshold" parameter; null: the default.
    base::TimeDelta remaining;
    bool attempted;
  } cases[] = {
      {nullptr, base::TimeDelta::FromSeconds(120), true},
      {nullptr,
       base::TimeDelta::FromSeconds(120) + base::TimeDelta::FromMicroseconds(1),
       false},
      {nullptr, base::TimeDelta::FromSeconds(10), true},
      {"30s", base::TimeDelta::FromSeconds(30), true},
      {"30s", base::TimeDelta::FromSeconds(31), false},
      {"300s", base::TimeDelta::FromSeconds(300), true},
  };
  for (const Case& c : cases) {
    // Stays empty for the default cases, so no parameter is in force there. It is undone at the
    // end of each round.
    std::optional<base::ScopedFeatureParamsForTesting> params;
    if (c.threshold)
      params.emplace(kProactiveRefresh, base::FeatureParams{{"Threshold", c.threshold}});
    FakeRequest request(url::CanonicalURL("https://example.com/page"));
    CookieInclusionVerdict verdict;
    std::optional<StoredCookie> cookie = CreateStoredCookie(
        request.url(), "auth=v; Path=/; Max-Age=600", clocks.wall, std::nullopt,
        std::nullopt, CookieSourceKind::kHttp, &verdict);
    ASSERT_TRUE(cookie);
    // Replaces the expiry made from Max-Age, which counts in whole seconds, to reach the
    // microsecond the second case needs.
    cookie->expiry = clocks.wall + c.remaining;
    request.cookies_.push_back(*cookie);
    const int64_t before = Count(kAttempt, 2);
    // The bound cookie is present in each case, so the request is not held whether or not a
    // refresh is attempted.
    EXPECT_FALSE(service_->ShouldDefer(request, nullptr));
    EXPECT_EQ(Count(kAttempt, 2), before + (c.attempted ? 1 : 0))
        << (c.threshold ? c.threshold : "default") << " "
        << c.remaining.InMicroseconds();
  }
}

// A wait of up to 1000 microseconds is filed as "Instant" and a longer one as "Slow". The
// service's monotonic clock is moved by hand to hit both sides.
TEST_F(SessionServiceTest, DeferredDurationsSplitAtOneMillisecond) {
  TestClocks clocks;
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store),
                                                  std::vector<RegistrableSite>{},
                                                  clocks.clocks());
  const DeviceSessionKey key(Site("example.com"), "s1");
  SessionsMap loaded;
  loaded[key] = StoredSession("example.com");
  std::move(held->load).Run(std::move(loaded));

  struct Case {
    int64_t waited_us;
    const char* histogram;
  } cases[] = {{1000, "Net.DeviceBoundSessions.DeferralResult.Instant"},
               {1001, "Net.DeviceBoundSessions.DeferralResult.Slow"}};
  for (const Case& c : cases) {
    FakeRequest request(url::CanonicalURL("https://example.com/page"));
    std::optional<DeferralAnswer> answer = service_->ShouldDefer(request, nullptr);
    ASSERT_TRUE(answer && answer->session_id);
    std::optional<DeferralResult> result;
    service_->DeferRequestForRefresh(
        request, *answer,
        base::BindSingleUse([](std::optional<DeferralResult>* out,
                               DeferralResult r) { *out = r; },
                            &result));
    ASSERT_TRUE(held->restore);
    // Moves time on between parking and release. The wait is the difference between the two
    // monotonic readings, so the wall clock can stand still.
    clocks.mono += base::TimeDelta::FromMicroseconds(c.waited_us);
    // Bucket 8 holds the number of KeyRestoreFailed, the result that the next step produces.
    const int64_t before = Count(c.histogram, 8);
    // A failure that may pass next time: the session stays.
    std::move(held->restore).Run(KeyServiceError::kServiceDestroyed);
    EXPECT_EQ(result, DeferralResult::KeyRestoreFailed);
    EXPECT_EQ(Count(c.histogram, 8), before + 1) << c.waited_us;
    // The surviving session is what the second round parks its request for, so losing it here
    // would break that round.
    EXPECT_TRUE(service_->GetSession(key));
  }
}

}  // namespace
}  // namespace net::device_bound_sessions

namespace net::device_bound_sessions {
namespace {

// A session added from parameters gets a new key among the algorithms
// given; each outcome is announced as a creation under the site given.
// A key that cannot be rebuilt (a wrapped key the provider rejects, an
// algorithm it lacks, ...) ends its session; only a key that is not ready yet
// or a key service that went away may do better on the next request.
TEST_F(SessionServiceTest, PermanentKeyRestoreFailuresEndTheSession) {
  struct Case {
    KeyServiceError error;
    bool permanent;
  } cases[] = {
      {KeyServiceError::kCryptoFailed, true},
      {KeyServiceError::kKeyNotFound, true},
      {KeyServiceError::kKeyCollision, true},
      {KeyServiceError::kNoKeyProvider, true},
      {KeyServiceError::kAlgorithmNotSupported, true},
      {KeyServiceError::kKeyNotReady, false},
      {KeyServiceError::kSignatureVerificationFailed, true},
      {KeyServiceError::kOperationNotSupported, true},
      {KeyServiceError::kServiceDestroyed, false},
  };
  // Each round replaces the service and its store, so a session deleted for one error is back for
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    EXPECT_EQ(unexportable_keys::IsPermanentKeyError(c.error), c.permanent);
    HeldStore* held = ServiceWithOneStoredSession();
    const DeviceSessionKey key(Site("example.com"), "s1");
    FakeRequest request(url::CanonicalURL("https://example.com/page"));
    std::optional<DeferralResult> result;
    ASSERT_NO_FATAL_FAILURE(DeferForRefresh(request, &result));
    ASSERT_TRUE(held->restore);
    // Answers the restore with the error of this case. The request is released within the call,
    // with the result that fits the error.
    std::move(held->restore).Run(c.error);
    EXPECT_EQ(result, c.permanent ? DeferralResult::FatalError
                                  : DeferralResult::KeyRestoreFailed);
    EXPECT_EQ(service_->GetSession(key) != nullptr, !c.permanent);
    // A permanent failure removes the session from the store too, or it would come back with the
    // next load. After a passing failure it stays, so that a later request can try the key again.
    EXPECT_EQ(held->deletes, c.permanent ? 1 : 0);
  }
}

// The refresh event of a failed refresh carries its error and what the
// fetch saw.
TEST_F(SessionServiceTest, FailedRefreshEventCarriesItsError) {
  test::SessionNginx server;
  ASSERT_TRUE(server.ok());
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr);
  // Filled by the observer with just the two fields that are checked, the result code and the
  // error.
  std::vector<RefreshEventDetails> refreshes;
  base::ScopedClosure watching = service_->AddEventObserver(base::BindReusable(
      [](std::vector<RefreshEventDetails>* out, const SessionEvent& event) {
        if (const auto* refresh = std::get_if<RefreshEventDetails>(&event.details)) {
          RefreshEventDetails copy;
          copy.result_code = refresh->result_code;
          copy.refresh_error = refresh->refresh_error;
          out->push_back(std::move(copy));
        }
      },
      &refreshes));
  const RegistrableSite site(server.Url("/"));
  // The refresh path "/reg-broken" is one the server answers with status 500, so the session is
  // valid but its refresh fails.
  SessionParams params;
  params.session_id = "s1";
  params.fetch_url = server.Url("/reg");
  params.refresh_url = "/reg-broken";
  params.credentials = {{"auth", "Path=/"}};
  std::optional<SessionError> added;
  // Adds the session with a ready key and no registration fetch. The refresh is then the first
  // thing that can fail.
  service_->AddSession(site, std::move(params), {SignatureAlgorithm::kEcdsaSha256},
                       base::BindSingleUse(
                           [](std::optional<SessionError>* out, SessionError error) {
                             *out = error;
                           },
                           &added));
  RunUntil([&] { return added.has_value(); });
  ASSERT_EQ(added->type, SessionErrorType::kNoError);

  FakeRequest waiting(server.Url("/page"));
  std::optional<DeferralAnswer> answer = service_->ShouldDefer(waiting, nullptr);
  ASSERT_TRUE(answer && answer->session_id == "s1");
  std::optional<DeferralResult> resumed;
  service_->DeferRequestForRefresh(
      waiting, *answer,
      base::BindSingleUse(
          [](std::optional<DeferralResult>* out, DeferralResult r) { *out = r; },
          &resumed));
  RunUntil([&] { return resumed.has_value(); });
  // A failed refresh still releases the request, with a result that says so.
  EXPECT_NE(*resumed, DeferralResult::Refreshed);
  ASSERT_EQ(refreshes.size(), 1u);
  // The event reports the same number that the parked request was given, so an observer and the
  // request agree on the outcome.
  EXPECT_EQ(refreshes[0].result_code, static_cast<int32_t>(*resumed));
  ASSERT_TRUE(refreshes[0].refresh_error);
  EXPECT_EQ(refreshes[0].refresh_error->code,
            static_cast<int32_t>(SessionErrorType::kServerError));
  // The path from the parameters has been resolved against the fetch URL, so the event shows the
  // full address that was asked.
  EXPECT_EQ(refreshes[0].refresh_error->fetch_detail.url, server.Url("/reg-broken"));
  EXPECT_EQ(refreshes[0].refresh_error->fetch_detail.http_status, 500);
}

// A challenge is about the session's cookies, so it applies only to a
// request that can carry cookies at all.
TEST_F(SessionServiceTest, ChallengeAppliesOnlyWhereCookiesAreKept) {
  ASSERT_TRUE(context_->cookie_store());
  RequestContextBuilder builder;
  builder.BuilderSetUserAgent("ziveziverovu");
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  // Set to null on purpose: the fixture's context, which does not set a store, has one.
  builder.set_cookie_store(nullptr);
  std::unique_ptr<URLRequestContextImpl> cookieless = builder.BuildRequestContext();
  ASSERT_FALSE(cookieless->cookie_store());
  // Declared after its context, so it goes first and does not outlive what it points to.
  ContextSessionRequestStack cookieless_requests(cookieless.get());

  struct Case {
    const char* what;
    SessionRequestStack* requests;
    int32_t code;
  } cases[] = {{"with a cookie store", &requests_, 0},
               {"without one", &cookieless_requests, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_unique<HeldStore>();
    HeldStore* held = store.get();
    // A local service instead of the fixture's, so that it ends with the round, before the
    // cookieless stack and context it may point to.
    auto service =
        std::make_unique<SessionServiceImpl>(&keys_, c.requests, std::move(store));
    const DeviceSessionKey key(Site("example.com"), "s1");
    SessionsMap loaded;
    loaded[key] = StoredSession("example.com");
    std::move(held->load).Run(std::move(loaded));
    FakeRequest request(url::CanonicalURL("https://example.com/page"));
    // The two rounds have the same session and request. Code 3 therefore comes from the context
    // without a cookie store.
    EXPECT_EQ(service->SetChallengeForBoundSession(request, ChallengeEntry{"s1", "c"}),
              c.code);
    ASSERT_TRUE(service->GetSession(key));
    // A refused challenge must leave no trace on the session, or a later refresh would sign it.
    EXPECT_EQ(service->GetSession(key)->cached_challenge().has_value(), c.code == 0);
  }
}

// Adds sessions straight from parameters. A success is announced as a creation and then as an
// access; a failure gives the creation event alone, with its code.
TEST_F(SessionServiceTest, AddSessionBindsANewKeyAndAnnouncesIt) {
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, nullptr);
  std::vector<std::string> heard;
  base::ScopedClosure events = service_->AddEventObserver(base::BindReusable(
      [](std::vector<std::string>* heard, const SessionEvent& event) {
        // Throws for an event that is not a creation, which is fine here because adding a session
        // announces nothing else.
        const auto& details = std::get<CreationEventDetails>(event.details);
        // One line for each event: site, id or a dash, success, code, and "shown" when the event
        // displays the new session. A success for "added" reads "added 1 0 shown" after the site.
        heard->push_back(event.site.SerializeTuple() + " " + event.session_id.value_or("-") +
                         " " + std::to_string(event.succeeded) + " " +
                         std::to_string(details.result_code) +
                         (details.new_session_display ? " shown" : ""));
      },
      &heard));
  base::ScopedClosure accesses = service_->AddObserver(
      url::CanonicalURL("https://example.com/page"),
      base::BindReusable(
          [](std::vector<std::string>* heard, const SessionAccess& access) {
            heard->push_back("access " +
                             std::to_string(static_cast<int>(access.access_type)));
          },
          &heard));
  auto params = [](const std::string& id, const char* fetch_url) {
    SessionParams params;
    params.session_id = id;
    params.fetch_url = url::CanonicalURL(fetch_url);
    params.refresh_url = "/refresh";
    params.credentials = {{"auth", "Path=/"}};
    return params;
  };
  const std::string site = Site("example.com").SerializeTuple();
  // The failures come from different steps: no key for RSA-PSS gives 80, a bad fetch URL 11 and an
  // empty id 7. The empty id is left out of the event, hence the dash.
  struct Case {
    const char* what;
    SessionParams params;
    std::vector<SignatureAlgorithm> algorithms;
    SessionErrorType outcome;
    std::vector<std::string> heard;
  } cases[] = {
      {"a valid session", params("added", "https://example.com/reg"),
       {SignatureAlgorithm::kEcdsaSha256}, SessionErrorType::kNoError,
       {site + " added 1 0 shown", "access 0"}},
      {"no acceptable key", params("keyless", "https://example.com/reg"),
       {SignatureAlgorithm::kRsaPssSha256}, SessionErrorType::kSessionServiceCode80,
       {site + " keyless 0 80"}},
      {"an invalid fetch URL", params("invalid", "not a url"),
       {SignatureAlgorithm::kEcdsaSha256}, SessionErrorType::kInvalidFetchUrl,
       {site + " invalid 0 11"}},
      {"no session id", params("", "https://example.com/reg"),
       {SignatureAlgorithm::kEcdsaSha256}, SessionErrorType::kMissingSessionIdentifier,
       {site + " - 0 7"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    // Copied before the parameters are moved away, for the lookup at the end of the round.
    const std::string id = c.params.session_id;
    std::optional<SessionError> outcome;
    service_->AddSession(Site("example.com"), std::move(c.params), c.algorithms,
                         base::BindSingleUse(
                             [](std::optional<SessionError>* out, SessionError error) {
                               *out = error;
                             },
                             &outcome));
    RunUntil([&] { return outcome.has_value(); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->type, c.outcome);
    EXPECT_EQ(heard, c.heard);
    const DeviceBoundSession* added =
        service_->GetSession(DeviceSessionKey(Site("example.com"), id));
    // A failed addition must not leave a session behind under the id that was given.
    EXPECT_EQ(added != nullptr, c.outcome == SessionErrorType::kNoError);
    if (added) {
      const SigningKeyId key = std::get<SigningKeyId>(added->key_state());
      // The key service knows the id, so the session is bound to a key that exists there.
      EXPECT_TRUE(unexportable_keys::HasValue(keys_.GetAlgorithm(key)));
    }
  }
}

TEST_F(SessionServiceTest, ObserversHearAccessesAndEvents) {
  auto store = std::make_unique<HeldStore>();
  HeldStore* held = store.get();
  service_ = std::make_unique<SessionServiceImpl>(&keys_, &requests_, std::move(store));
  const DeviceSessionKey key(Site("example.com"), "s1");
  SessionsMap loaded;
  loaded[key] = StoredSession("example.com");
  std::move(held->load).Run(std::move(loaded));

  std::vector<std::string> heard;
  // Makes a callback that writes who heard the access, its type and the names of the cookies, each
  // after a comma. A deletion heard by "page" reads "page:2,auth".
  auto record_access = [&heard](const char* who) {
    return base::BindReusable(
        [](std::vector<std::string>* heard, std::string who, const SessionAccess& a) {
          std::string names;
          for (const std::string& name : a.cookie_names) names += "," + name;
          heard->push_back(who + ":" +
                           std::to_string(static_cast<int>(a.access_type)) + names);
        },
        &heard, std::string(who));
  };
  base::ScopedClosure in_scope =
      service_->AddObserver(url::CanonicalURL("https://example.com/page"),
                            record_access("page"));
  // The refresh URL is outside the session's scope.
  base::ScopedClosure outside = service_->AddObserver(
      url::CanonicalURL("https://example.com/refresh"), record_access("refresh"));
  base::ScopedClosure events = service_->AddEventObserver(base::BindReusable(
      [](std::vector<std::string>* heard, const SessionEvent& event) {
        heard->push_back("event:" + std::to_string(static_cast<int>(event.kind())));
      },
      &heard));
  {
    // The scope ends at the closing brace and takes the observer with it, so "gone" must not
    // appear in the list although its URL is in scope.
    base::ScopedClosure gone = service_->AddObserver(
        url::CanonicalURL("https://example.com/page"), record_access("gone"));
  }

  FakeRequest request(url::CanonicalURL("https://example.com/page"));
  // The decision to wait counts as an access and is heard as "page:1". No event is sent for it.
  ASSERT_TRUE(service_->ShouldDefer(request, nullptr));
  // A challenge without a session id changes no session and gives code 1, but the event observers
  // still hear of it as event 3.
  EXPECT_EQ(service_->SetChallengeForBoundSession(request, ChallengeEntry{std::nullopt, "c"}),
            1);
  service_->DeleteSessionAndNotify(3, key);
  // The order is part of the check: on deletion the access observer hears first, with the bound
  // cookie's name, and the termination event follows. "refresh" hears nothing, as its URL is out
  // of scope.
  EXPECT_EQ(heard, (std::vector<std::string>{"page:1", "event:3", "page:2,auth",
                                             "event:2"}));
  // Running the closure ends the observation at once, and its reset keeps the destructor from
  // running it again.
  events.RunAndReset();
  in_scope.RunAndReset();
  heard.clear();
  // The session is already gone, so this also shows that deleting an unknown key is harmless and
  // tells the remaining observer nothing.
  service_->DeleteSessionAndNotify(3, key);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace net::device_bound_sessions
