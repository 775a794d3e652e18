// URL loads over scripted requests: the live-loader limit, Accept-CH
// frames, start errors, uploads and the call orders; and loads under
// emulated network conditions.

#include "services/network/loader/test/url_loader_fixture.h"

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/cookies/site_for_cookies.h"

namespace network {
namespace {

// Scripted requests.
class URLLoaderScriptedTest : public URLLoaderTest {
 protected:
  // Each test passes its address to MakeFactory, so requests are answered by the responder the
  // test sets and can be read back through sent(). As a member of the derived fixture it is
  // destroyed before the members of URLLoaderTest.
  net::test::FakeURLRequestContext scripted_;
};

// Every load hangs, so the loaders pile up until the limit is reached. One more is then refused
// without being counted, and ending any earlier one frees a place for the next.
TEST_F(URLLoaderScriptedTest, The2701stLiveLoaderIsRefused) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  // Start keeps working with the raw client pointer after it returns, so each client sits in its
  // own allocation. Stored by value, the clients would move whenever the vector grew.
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < NetworkContext::kMaxLoadersPerProcess; ++i) {
    clients.push_back(std::make_unique<TestClient>());
    Start(clients.back().get(), "http://127.0.0.1:1/hang");
  }
  // The number is written out rather than taken from kMaxLoadersPerProcess, so changing the
  // constant fails here until the test is changed with it.
  EXPECT_EQ(owner_->live(), 2700u);
  TestClient refused;
  Start(&refused, "http://127.0.0.1:1/hang");
  EXPECT_EQ(owner_->live(), 2700u);
  Wait(&refused);
  // A refused load gets no response call, only a completion with the error, so a client must not
  // wait for a head before it handles the end.
  ASSERT_EQ(refused.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(refused.status->error_code, net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(refused.status->decoded_body_length, 0);

  // One loader ends (its client goes away): the next is accepted again.
  receivers_.front().reset();
  loader_pipes_.front().reset();
  // The count is read only once the loop has drained, because the loader has to notice the closed
  // pipe first. One of 2700 has gone, which leaves 2699 and room for exactly one more.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 2699u);
  TestClient accepted;
  Start(&accepted, "http://127.0.0.1:1/hang");
  EXPECT_EQ(owner_->live(), 2700u);
}

// Answers every Accept-CH question with ERR_ABORTED, recording the hints.
class AbortingAcceptCHObserver : public lumom::AcceptCHFrameObserver {
 public:
  void OnAcceptCHFrameReceived(const lumom::OriginRecord&,
                               const std::vector<int32_t>& hints,
                               OnAcceptCHFrameReceivedCallback callback) override {
    // The hints arrive by reference and are copied before the callback runs. The callback is
    // answered inside the call, so a single drained loop is enough for the question and the
    // answer.
    asked.push_back(hints);
    std::move(callback).Run(net::ERR_ABORTED);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  // One entry for each question asked, so comparing the whole list checks both how often the
  // observer was called and which hints it was given.
  std::vector<std::vector<int32_t>> asked;
};

// A connection's ACCEPT_CH frame reaches the observer the request's trusted
// parameters name, and its answer completes the connection step.
TEST_F(URLLoaderScriptedTest, AcceptCHFramesGoToTheRequestsObserver) {
  // The hanging response keeps the loader alive with its request unfinished, so that the test can
  // call OnConnected on it by hand.
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  net::TransportInfo info;
  info.endpoint = net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 1);
  // A single hint name. The observer is handed numbers instead of names, and the expected {{11}}
  // below is one frame that carries this one hint.
  info.accept_ch_frame = "sec-ch-ua-model";
  for (bool with_observer : {false, true}) {
    SCOPED_TRACE(with_observer ? "observer" : "none");
    // Declared before the receiver, which holds a raw pointer to it. Locals are destroyed in
    // reverse order, so the receiver goes first.
    AbortingAcceptCHObserver observer;
    std::unique_ptr<lumom::AcceptCHFrameObserverReceiver> receiver;
    lumom::URLRequestRecord request;
    request.url.url = "http://127.0.0.1:1/hang";
    request.method = "GET";
    if (with_observer) {
      // Our end is bound to the observer on this sequence, and the other end travels in the
      // request's trusted parameters, as it would from another process.
      lumo::ScopedHandle ours, theirs;
      ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
      receiver = std::make_unique<lumom::AcceptCHFrameObserverReceiver>(
          &observer, std::move(ours), base::GetCurrentSequencedTaskRunner());
      request.trusted_params.emplace();
      request.trusted_params->accept_ch_frame_observer =
          lumo::PendingRemoteHandle(std::move(theirs), 0);
    }
    TestClient client;
    StartRequest(&client, std::move(request));
    URLLoader* loader = owner_->only();
    ASSERT_TRUE(loader);
    std::optional<int> answer;
    // The connection step is called directly with a made-up TransportInfo. It reports in one of
    // two ways: it returns the result at once, or it returns ERR_IO_PENDING and later runs the
    // callback with the result.
    const int result = loader->OnConnected(
        loader->url_request(), info,
        base::BindSingleUse([](std::optional<int>* answer,
                               int value) { *answer = value; },
                            &answer));
    // With an observer, the question and its answer both cross a message pipe, so neither has
    // arrived until the loop runs. Without one, draining the loop shows that the callback stays
    // unused.
    base::RunLoop().RunUntilIdle();
    if (with_observer) {
      EXPECT_EQ(result, net::ERR_IO_PENDING);
      // The comparison also fails when the optional is empty, so it proves that the callback ran
      // as well as what it was given.
      EXPECT_EQ(answer, net::ERR_ABORTED);
      EXPECT_EQ(observer.asked, (std::vector<std::vector<int32_t>>{{11}}));
    } else {
      EXPECT_EQ(result, net::OK);
      EXPECT_FALSE(answer.has_value());
    }
    // The loader has to end within the round: its callback may point at this round's `answer`, and
    // the next round's only() expects to find just the new loader.
    receivers_.clear();
    loader_pipe_.reset();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
}

// The scripted body comes in two chunks, yet the client must see one response call and one
// completion, with the chunks joined in order and counted as 2 + 2 = 4 bytes.
TEST_F(URLLoaderScriptedTest, StartsInsideTheConstructorAndSignalsOnce) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.headers = {{"Content-Type", "text/plain"}};
    response.body_chunks = {"ab", "cd"};
    response.async_reads = true;
    return response;
  });
  MakeFactory(&scripted_);
  TestClient client;
  Start(&client, "http://127.0.0.1:1/x");
  // No scheduler and no body: the request started at once.
  ASSERT_EQ(scripted_.sent().size(), 1u);
  EXPECT_EQ(scripted_.sent()[0].method, "GET");
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.body, "abcd");
  EXPECT_EQ(client.status->decoded_body_length, 4);
}

// Most start errors pass through unchanged, as the connection reset does here.
// ERR_INCONSISTENT_IP_ADDRESS_SPACE is not shown to the client, which gets the general ERR_FAILED
// in its place.
TEST_F(URLLoaderScriptedTest, StartErrorsReachTheClient) {
  struct Case {
    int start_error;
    int reported;
  } cases[] = {
      {net::ERR_CONNECTION_RESET, net::ERR_CONNECTION_RESET},
      {net::ERR_INCONSISTENT_IP_ADDRESS_SPACE, net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    // The lambda refers to the current case, so the responder has to be set anew in each round,
    // before the load starts.
    scripted_.set_responder([&](const net::test::SentRequest&) {
      net::test::FakeResponse response;
      response.start_error = c.start_error;
      return response;
    });
    MakeFactory(&scripted_);
    TestClient client;
    Start(&client, "http://127.0.0.1:1/x");
    Wait(&client);
    EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
    EXPECT_EQ(client.status->error_code, c.reported);
    // Called by hand so that the next case can make a fresh factory. The test framework calls it
    // once more after the test, so TearDown has to bear being run repeatedly.
    TearDown();
  }
}

// A response that starts with an error after storing a cookie still tells
// the cookie observer of it, at once rather than when the loader goes.
TEST_F(URLLoaderScriptedTest, AnErrorStartStillReportsItsStoredCookies) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.start_error = net::ERR_CONTENT_DECODING_INIT_FAILED;
    net::CookieAndLineOutcome stored;
    stored.cookie_line = "a=1";
    response.stored_cookies.push_back(stored);
    return response;
  });
  BoundCookieObserver bound_cookies;
  lumom::URLLoaderFactoryParams params = BrowserParams();
  // Only the remote end is moved into the parameters. The observer itself stays in
  // `bound_cookies`, which therefore has to outlive the load.
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(&scripted_, std::move(params));
  TestClient client;
  Start(&client, "http://127.0.0.1:1/x");
  Wait(&client);
  // The cookie report does not come over the client's pipe, so the completion may be seen before
  // it. Draining the loop lets the report arrive before the calls are counted.
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_CONTENT_DECODING_INIT_FAILED);
  EXPECT_EQ(owner_->live(), 0u);
  // The outer list holds the calls and the inner one the records of a call: exactly one report
  // with one record, so a second report at the loader's end would fail here.
  ASSERT_EQ(bound_cookies.observer.calls.size(), 1u);
  ASSERT_EQ(bound_cookies.observer.calls[0].size(), 1u);
  EXPECT_EQ(bound_cookies.observer.calls[0][0].type, 1);
  // The stored outcome has only its raw line "a=1" set and no parsed cookie, and CookieNames shows
  // such an entry as "line", not as "a".
  EXPECT_EQ(CookieNames(bound_cookies.observer.calls[0][0]),
            (std::vector<std::string>{"line"}));
}

// The completion carries what the request knows of its failure: the QUIC
// error only for a QUIC protocol error, the resolution's error always.
TEST_F(URLLoaderScriptedTest, CompletionsCarryTheDetailsOfTheFailure) {
  // The first two cases both carry QUIC error 25, but only the QUIC protocol error passes it on as
  // the extended code; the reset reports 0. In the third, the timeout stays in the resolution
  // details while the load's own error remains ERR_NAME_NOT_RESOLVED.
  struct Case {
    int start_error;
    int32_t quic_error;
    int resolve_error;
    bool secure;
    int32_t extended;
  } cases[] = {
      {net::ERR_QUIC_PROTOCOL_ERROR, 25, 0, false, 25},
      {net::ERR_CONNECTION_RESET, 25, 0, false, 0},
      {net::ERR_NAME_NOT_RESOLVED, 0, net::ERR_DNS_TIMED_OUT, true, 0},
      {net::ERR_NAME_NOT_RESOLVED, 0, net::ERR_NAME_NOT_RESOLVED, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_error);
    scripted_.set_responder([&](const net::test::SentRequest&) {
      net::test::FakeResponse response;
      response.start_error = c.start_error;
      response.error_details.quic_connection_error = c.quic_error;
      response.error_details.resolve_error_info = {c.resolve_error, c.secure};
      return response;
    });
    MakeFactory(&scripted_);
    TestClient client;
    Start(&client, "http://127.0.0.1:1/x");
    Wait(&client);
    ASSERT_TRUE(client.status.has_value());
    EXPECT_EQ(client.status->error_code, c.start_error);
    EXPECT_EQ(client.status->extended_error_code, c.extended);
    EXPECT_EQ(client.status->resolve_error_info.error, c.resolve_error);
    EXPECT_EQ(client.status->resolve_error_info.is_secure_network_error,
              c.secure);
    TearDown();
  }
}

// The body mixes a bytes element with a chunked pipe. The load has to fail before a request is
// made, which the empty sent() list at the end confirms.
TEST_F(URLLoaderScriptedTest, ABodyOfNeitherShapeIsRefused) {
  MakeFactory(&scripted_);
  TestClient client;
  // The client pipe is set up by hand here because the test calls the factory itself. The receiver
  // is kept in receivers_, since destroying it would cut the client off.
  lumo::ScopedHandle client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
      &client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/upload";
  request.method = "POST";
  request.request_body.emplace();
  request.request_body->elements.push_back(lumom::BytesElement{{'a'}});
  request.request_body->elements.push_back(
      lumom::ChunkedDataPipeElement{lumo::PendingRemoteHandle(), false});
  factory_->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{});
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(scripted_.sent().empty());
}

// Two bytes elements, "ab" and "c", must go out as the single body "abc" in their given order. No
// responder is set, so the context's default answer ends the load with OK.
TEST_F(URLLoaderScriptedTest, ABytesBodyIsUploaded) {
  MakeFactory(&scripted_);
  TestClient client;
  lumo::ScopedHandle client_ours, client_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs), LUMO_RESULT_OK);
  receivers_.push_back(std::make_unique<lumom::URLLoaderClientReceiver>(
      &client, std::move(client_ours), base::GetCurrentSequencedTaskRunner()));
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/upload";
  request.method = "POST";
  request.request_body.emplace();
  request.request_body->elements.push_back(lumom::BytesElement{{'a', 'b'}});
  request.request_body->elements.push_back(lumom::BytesElement{{'c'}});
  factory_->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{});
  Wait(&client);
  ASSERT_EQ(scripted_.sent().size(), 1u);
  EXPECT_EQ(scripted_.sent()[0].method, "POST");
  EXPECT_EQ(scripted_.sent()[0].body, "abc");
  EXPECT_EQ(client.status->error_code, net::OK);
}

// The response hangs, so no redirect can be waiting when FollowRedirect is called. The call ends
// the whole load with ERR_INVALID_ARGUMENT instead of being ignored.
TEST_F(URLLoaderScriptedTest, FollowRedirectWithoutARedirectFailsTheLoad) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  TestClient client;
  Start(&client, "http://127.0.0.1:1/x");
  // Start left the loader's end of the pipe in loader_pipe_. Binding it moves it out, so from here
  // this remote is what keeps the connection to the loader open.
  lumom::URLLoaderRemote loader(std::move(loader_pipe_),
                                base::GetCurrentSequencedTaskRunner());
  loader->FollowRedirect({}, {}, {}, std::nullopt);
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

TEST_F(URLLoaderScriptedTest, AnInProcessClientIsCalledInsteadOfThePipe) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.body_chunks = {"xyz"};
    return response;
  });
  MakeFactory(&scripted_);
  TestClient in_process;
  // Declared after the client, so it is destroyed first and its handles turn invalid before the
  // client they point to is gone.
  base::WeakHandleFactory<lumom::URLLoaderClient> weak(&in_process);
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:1/x";
  // The pending remote is left empty and the weak handle is passed in its place, so every call the
  // client records must have come directly.
  factory_->CreateLoaderAndStartWithSyncClient(
      lumo::PendingReceiverHandle(), 1, 0, request, lumo::PendingRemoteHandle(),
      weak.GetWeakHandle(), lumom::TrafficAnnotation{});
  Wait(&in_process);
  EXPECT_EQ(in_process.calls,
            (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(in_process.body, "xyz");
  EXPECT_EQ(owner_->live(), 0u);
}

// Real loads through a context whose network layer is wrapped in the
// throttling transactions. The interceptors measure time on a mock clock
// and run their timers on a mock runner; the loads themselves run on the
// IO loop. Mock time stands still while the IO loop runs, so each step of
// a load lands exactly on the emulated packet boundaries.
class URLLoaderThrottlingRoadTest : public URLLoaderTest {
 protected:
  // Has to differ from the source of any load, since a source is bound to a profile. The value
  // fits in uint32_t but lies above the largest int32_t, 2147483647.
  static constexpr uint32_t kProbeSource = 4000000000u;

  void SetUp() override {
    URLLoaderTest::SetUp();
    ASSERT_TRUE(server_.ok());
    ThrottlingRegistry::ResetForTesting();
    // Set after the reset and before any conditions are applied, so that the interceptors made
    // later run on mock time from their first timer.
    ThrottlingRegistry::SetClockForTesting(mock_->GetMockTickClock(), mock_);
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    // Without a cache, a repeated load of the same URL has to reach the network layer, where the
    // throttling sits. The direct proxy setting below keeps the machine's own proxy out of the
    // way.
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    // The wrapper takes ownership of the real network layer and returns the throttling factory
    // around it, so each transaction of this context passes through the throttling.
    builder.set_network_layer_wrapper(base::BindSingleUse(
        [](std::unique_ptr<net::HttpTransactionFactory> network_layer)
            -> std::unique_ptr<net::HttpTransactionFactory> {
          return std::make_unique<ThrottlingNetworkTransactionFactory>(
              std::move(network_layer));
        }));
    request_context_ = builder.BuildRequestContext();
    MakeFactory(request_context_.get(), BrowserParams(),
                /*with_scheduler=*/true);
    // A source of the test's own, to look the profile's interceptor up.
    ThrottlingRegistry::BindSourceToProfile(kProbeSource, profile_);
  }
  void TearDown() override {
    // The order matters: the base fixture is torn down while the context it was given still
    // exists, then the context goes and its last tasks run. The registry's clock is cleared last,
    // as mock_ is destroyed with the fixture and must not be used after it.
    URLLoaderTest::TearDown();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr, nullptr);
  }

  void SetConditions(const ThrottlingConditions& conditions) {
    // The same profile and rule set ids are used on each call, so new conditions replace the
    // earlier ones. Applying an empty rule list under these ids clears them.
    ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_,
                                     {{std::string(), conditions}});
  }
  ThrottlingNetworkInterceptor* Interceptor(const std::string& url) {
    // Null when no conditions apply to the URL, as after clearing. The pointer is borrowed from
    // the registry, so look it up again once the rules have changed.
    return ThrottlingRegistry::FindInterceptor(kProbeSource,
                                               url::CanonicalURL(url));
  }
  void StartThrottled(TestClient* client, const std::string& url) {
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.throttling_profile =
        lumom::TokenRecord{profile_.high(), profile_.low()};
    StartRequest(client, std::move(request));
  }
  static bool Done(const TestClient& client) {
    // The completion and the body come by separate ways and may finish in either order, so both
    // are awaited. A load that never got a body is done with its completion alone.
    return client.completions > 0 && (!client.body_valid || client.body_done);
  }
  // Runs the IO loop until `done` holds, for at most 20 s.
  void RunIoUntil(const std::function<bool()>& done) {
    // The deadline is in real time, not mock time. Running out of it is no failure here, so
    // callers have to check their condition again afterwards.
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!done() && base::MonotonicNow() < deadline) {
      base::RunLoop loop;
      // Each turn runs the loop for about 1 ms of real time and then tests `done` again, so the
      // condition needs no signal of its own.
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(1));
      loop.Run();
    }
  }
  // Runs the load to its end: the IO loop until the load waits in the
  // interceptor, then mock time up to the interceptor's next timer.
  void Drive(TestClient* client, const std::string& url) {
    // Each round lets one throttling timer fire, and the bound stops a load that makes no
    // progress. A failed ASSERT leaves only this method, which is why callers check Done() after
    // it.
    for (int i = 0; i < 1000 && !Done(*client); ++i) {
      ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
      RunIoUntil([&] {
        return Done(*client) || (interceptor && interceptor->pending_count());
      });
      if (Done(*client)) return;
      ASSERT_TRUE(interceptor && interceptor->pending_count());
      // Jumps exactly to the next timer and no further, so the mock time that adds up is the
      // emulated duration of the load, free of real network delays.
      mock_->FastForwardBy(mock_->NextPendingTaskDelay());
    }
  }
  base::TimeDelta MockElapsed() const { return mock_->NowTicks() - start_; }

  base::TaskRunnerRef<base::MockTimeTaskRunner> mock_ =
      new base::MockTimeTaskRunner();
  // Has to stay declared after mock_, because members are initialized in the order of their
  // declaration and this one reads the mock clock.
  const base::MonotonicTime start_ = mock_->NowTicks();
  const base::RandomToken profile_{11, 12};
  const base::RandomToken rule_set_{21, 22};
  PythonServer server_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

TEST_F(URLLoaderThrottlingRoadTest, ThroughputPaysEveryReceivedByteInPackets) {
  // Every received byte, header bytes included, is paid for in packets of
  // 1500 bytes at one packet a second; the load ends with the tick of its
  // last packet.
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  const std::string url = server_.Url("/bytes/2900");
  TestClient client;
  StartThrottled(&client, url);
  // The load is registered under its profile while it lives.
  RunIoUntil([&] { return owner_->only() != nullptr; });
  ASSERT_TRUE(owner_->only());
  // Saved while the loader lives, since the id is needed again at the end to show that the
  // registration went away with the loader.
  const int32_t source =
      static_cast<int32_t>(owner_->only()->url_request()->net_log_source().id);
  EXPECT_NE(source, 0);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(source), profile_);

  Drive(&client, url);
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, std::string(2900, 'x'));
  // The bounds make the duration certain whatever the exact header size is. More than 3000 and at
  // most 4500 bytes fill three packets of 1500, so three seconds; with 3000 bytes, two packets
  // would do.
  const int64_t received = client.status->total_received_bytes;
  ASSERT_GT(received, 3000);
  ASSERT_LE(received, 4500);
  EXPECT_EQ(MockElapsed(), base::TimeDelta::FromSeconds(3));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(ThrottlingRegistrationToken::ProfileFor(source), std::nullopt);
}

TEST_F(URLLoaderThrottlingRoadTest, LatencyHoldsBackOnlyTheStartOfTheLoad) {
  // The second argument is the latency in milliseconds. The zero after it leaves the throughput
  // unlimited.
  SetConditions(ThrottlingConditions(false, 100, 0, 0));
  const std::string url = server_.Url("/bytes/40000");
  TestClient client;
  StartThrottled(&client, url);
  ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
  ASSERT_TRUE(interceptor);
  RunIoUntil([&] { return interceptor->pending_count() > 0; });
  ASSERT_EQ(interceptor->pending_count(), 1u);
  // The headers are in, but held back for the latency.
  EXPECT_TRUE(client.calls.empty());
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(99));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  // After the latency the header bytes still take their packet: one tick
  // of 1 µs, as there is no throughput limit.
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  mock_->FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  RunIoUntil([&] { return !client.calls.empty(); });
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  // The body reads after it wait no latency: without a throughput limit
  // they only pass through the interceptor's 1 µs ticks.
  Drive(&client, url);
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body.size(), 40000u);
  // The 100 ms latency is paid once, and the rest is 1 µs ticks, fewer than 1000 in all. Were the
  // latency charged again for a body read, the total would be at least 200 ms.
  EXPECT_GE(MockElapsed(), base::TimeDelta::FromMilliseconds(100));
  EXPECT_LT(MockElapsed(), base::TimeDelta::FromMilliseconds(101));
}

TEST_F(URLLoaderThrottlingRoadTest, OfflineFailsTheLoadAndClearingLetsItThrough) {
  SetConditions(ThrottlingConditions(true, 0, 0, 0));
  const std::string url = server_.Url("/bytes/100");
  TestClient offline;
  StartThrottled(&offline, url);
  // Plain Wait is enough: the failure comes without a throttling timer, so mock time need not
  // move.
  Wait(&offline);
  EXPECT_EQ(offline.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(offline.status->error_code, net::ERR_INTERNET_DISCONNECTED);

  // A load of another profile, or of none, is not affected.
  TestClient unprofiled;
  Start(&unprofiled, url);
  Wait(&unprofiled);
  EXPECT_EQ(unprofiled.status->error_code, net::OK);
  EXPECT_EQ(unprofiled.body, std::string(100, 'x'));

  // With the conditions cleared the profile's loads go through at once.
  ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_, {});
  EXPECT_EQ(Interceptor(url), nullptr);
  TestClient cleared;
  StartThrottled(&cleared, url);
  Wait(&cleared);
  EXPECT_EQ(cleared.status->error_code, net::OK);
  EXPECT_EQ(cleared.body, std::string(100, 'x'));
  // Nothing here advances the mock clock, so all three loads ended without waiting for a
  // throttling timer.
  EXPECT_EQ(MockElapsed(), base::TimeDelta());
}

TEST_F(URLLoaderThrottlingRoadTest, ChangingTheConditionsOfAPendingLoad) {
  // Setting the same conditions keeps the interceptor and the load's
  // place in it; clearing them releases the load at once.
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  const std::string url = server_.Url("/bytes/2900");
  TestClient client;
  StartThrottled(&client, url);
  ThrottlingNetworkInterceptor* interceptor = Interceptor(url);
  ASSERT_TRUE(interceptor);
  RunIoUntil([&] { return interceptor->pending_count() > 0; });
  ASSERT_EQ(interceptor->pending_count(), 1u);
  // A new object with equal values. Had it replaced the interceptor, the waiting load would have
  // lost its place, which the pointer and the pending count below rule out.
  SetConditions(ThrottlingConditions(false, 0, 1500, 0));
  EXPECT_EQ(Interceptor(url), interceptor);
  EXPECT_EQ(interceptor->pending_count(), 1u);
  // The header bytes are paid for with the first packet.
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(interceptor->pending_count(), 1u);
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  RunIoUntil([&] { return !client.calls.empty(); });
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  // The next wait is for body bytes. Done() is there only to end the loop early should the load
  // not be held; the assertion that follows then fails.
  RunIoUntil([&] { return interceptor->pending_count() > 0 || Done(client); });
  ASSERT_EQ(interceptor->pending_count(), 1u);

  ThrottlingRegistry::ApplyRuleSet(profile_, rule_set_, {});
  // Uses the IO loop alone and not Drive, so the rest of the load has to finish without any mock
  // time.
  RunIoUntil([&] { return Done(client); });
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, std::string(2900, 'x'));
  // Only the header's packet was paid for. Under the old conditions the same URL takes three
  // seconds, so the remaining two fell away with the clearing.
  EXPECT_EQ(MockElapsed(), base::TimeDelta::FromSeconds(1));
}

// Only a main frame's cookie reports wait for the loader's end, and only
// with the feature on.
TEST(URLLoaderCookieNotificationTest, OnlyMainFramesWaitAndOnlyWithTheFeature) {
  // The same origin serves as top frame and frame, so the request type is all that differs between
  // the cases.
  const url::SecurityOrigin origin(url::CanonicalURL("https://a.test/"));
  const auto isolation = [&](net::IsolationInfo::RequestType type) {
    return net::IsolationInfo::Create(type, origin, origin,
                                      net::SiteForCookiesFromOrigin(origin));
  };
  using Type = net::IsolationInfo::RequestType;
  // Has to come before the scoped override below, which holds to the end of the test: this checks
  // that a main frame does not wait while the feature is in its default state.
  EXPECT_FALSE(DelaysCookieNotification(isolation(Type::kMainFrame)));
  base::ScopedFeatureStateForTesting on("DelayedCookieNotification", true);
  EXPECT_TRUE(DelaysCookieNotification(isolation(Type::kMainFrame)));
  EXPECT_FALSE(DelaysCookieNotification(isolation(Type::kSubFrame)));
  EXPECT_FALSE(DelaysCookieNotification(isolation(Type::kOther)));
  // An empty IsolationInfo names no main frame, so its reports do not wait even with the feature
  // on.
  EXPECT_FALSE(DelaysCookieNotification(net::IsolationInfo()));
}

}  // namespace
}  // namespace network
