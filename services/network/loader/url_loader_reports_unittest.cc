// What a URL loader does when its request connects: the ACCEPT_CH frame of
// the connection marks the heads that ask for client hints, and is judged
// against the hop being connected.

#include "services/network/loader/test/url_loader_fixture.h"

namespace network {
namespace {

// Answers every Accept-CH question with `answer`, recording the origin
// asked about as "scheme://host:port".
class OriginRecordingAcceptCHObserver : public lumom::AcceptCHFrameObserver {
 public:
  void OnAcceptCHFrameReceived(const lumom::OriginRecord& origin,
                               const std::vector<int32_t>&,
                               OnAcceptCHFrameReceivedCallback callback) override {
    origins.push_back(origin.scheme + "://" + origin.host + ":" +
                      std::to_string(origin.port));
    std::move(callback).Run(net::OK);
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  std::vector<std::string> origins;
};

using BoundAcceptCHObserver =
    BoundObserver<OriginRecordingAcceptCHObserver,
                  lumom::AcceptCHFrameObserverReceiver>;

net::TransportInfo LoopbackTransport(std::string accept_ch_frame) {
  net::TransportInfo info;
  info.endpoint = net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 1);
  info.accept_ch_frame = std::move(accept_ch_frame);
  return info;
}

class URLLoaderConnectionTest : public URLLoaderTest {
 protected:
  net::test::FakeURLRequestContext scripted_;
};

// The head's frame flag says whether a connection of the load announced
// client hints; only a head that asks for client hints itself carries it.
TEST_F(URLLoaderConnectionTest, HeadsAskingForHintsSayWhetherAFrameCame) {
  const struct {
    const char* name;
    const char* frame;
    bool asks_for_hints;
    bool flag;
  } cases[] = {
      {"frame and header", "sec-ch-ua-model", true, true},
      {"header without a frame", "", true, false},
      {"frame without a header", "sec-ch-ua-model", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_.set_responder([&](const net::test::SentRequest&) {
      net::test::FakeResponse response;
      response.headers = {{"Content-Type", "text/plain"}};
      if (c.asks_for_hints)
        response.headers.emplace_back("Accept-CH", "sec-ch-ua-model");
      response.body_chunks = {"x"};
      return response;
    });
    MakeFactory(&scripted_);
    TestClient client;
    Start(&client, "http://127.0.0.1:1/x");
    // The scripted response starts on a posted task: the connection comes
    // first, as on a real road.
    URLLoader* loader = owner_->only();
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->OnConnected(loader->url_request(),
                                  LoopbackTransport(c.frame),
                                  base::BindSingleUse([](int) {
                                    ADD_FAILURE() << "answered later";
                                  })),
              net::OK);
    Wait(&client);
    ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
    ASSERT_TRUE(client.head->parsed_headers);
    EXPECT_EQ(client.head->parsed_headers->accept_ch.has_value(),
              c.asks_for_hints);
    EXPECT_EQ(client.head->accept_ch_frame_seen, c.flag);
    TearDown();
  }
}

// After a redirect to another origin the frame of the new connection is
// judged for the origin connected to, not the first one. The two peers here
// speak plain HTTP, which carries no ACCEPT_CH frame (the TLS road is in
// the round-trip tests), so the connection step is driven with a frame
// while the second hop's response is held.
TEST_F(URLLoaderConnectionTest, TheFrameIsJudgedForTheHopConnectedTo) {
  PythonServer first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
  std::unique_ptr<net::URLRequestContextImpl> request_context =
      builder.BuildRequestContext();
  MakeFactory(request_context.get());

  BoundAcceptCHObserver bound;
  lumom::URLRequestRecord request;
  request.url.url =
      first.Url("/shared-storage-redirect?to=" + second.Url("/big"));
  request.method = "GET";
  request.trusted_params.emplace();
  request.trusted_params->accept_ch_frame_observer = std::move(bound.remote);
  TestClient client;
  // The big body, held unread, keeps the loader alive at the second hop.
  client.hold_body = true;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  client.on_redirect = [&] {
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  {
    base::RunLoop loop;
    client.on_response = [&loop] { loop.Quit(); };
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    StartRequest(&client, std::move(request));
    loop.Run();
    client.on_response = nullptr;
  }
  ASSERT_EQ(client.calls, (std::vector<std::string>{"redirect", "response"}));
  URLLoader* loader = owner_->only();
  ASSERT_TRUE(loader);

  std::optional<int> answer;
  EXPECT_EQ(loader->OnConnected(
                loader->url_request(), LoopbackTransport("sec-ch-ua-model"),
                base::BindSingleUse(
                    [](std::optional<int>* answer, int value) {
                      *answer = value;
                    },
                    &answer)),
            net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answer, net::OK);
  EXPECT_EQ(bound.observer.origins, (std::vector<std::string>{second.Url("")}));

  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  ASSERT_TRUE(client.status);
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body.size(), static_cast<size_t>(kBigBodySize));
  DropFactory();
  base::RunLoop().RunUntilIdle();
}

}  // namespace
}  // namespace network
