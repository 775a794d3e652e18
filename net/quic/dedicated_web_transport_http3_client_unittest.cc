/*
 * Runs a real DedicatedWebTransportHttp3Client against scripted proxy, resolver, socket,
 * connection and crypto fakes, and judges it by the calls its visitor recorded, its state and the
 * net log. The fixture owns the fakes and hands the client pointers to them in one context. Its
 * helpers build on each other: one makes the client, the next connects up to the wait for
 * SETTINGS, the last delivers SETTINGS and a response. Fakes and parameters must be set before the
 * client is made or connected, and work the client posts runs only when a test runs the mock
 * environment.
 */
#include "net/quic/dedicated_web_transport_http3_client.h"

#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/proxy_resolution/proxy_chain_list.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// Counts the datagram sockets it hands out, which is how the version retry test sees that the
// second attempt did not reuse the first socket.
class FakeUdpSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind, NetLog*, const NetLogSource&) override {
    ++made;
    return std::make_unique<test::FakeDatagramClientSocket>();
  }
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList&, SocketPerformanceWatcher*, NetworkQualityEstimator*,
      NetLog*, const NetLogSource&) override {
    // The client talks over UDP only, so no test here needs a stream socket.
    return nullptr;
  }
  int made = 0;
};

// Records every call; the address check answers when the test says.
class RecordingVisitor : public WebTransportClientVisitor {
 public:
  void OnBeforeConnectCheck(const IPEndPoint&, const SourcedNetLog&,
                            NetCompletionCallback callback) override {
    events.push_back("check");
    // With a result set, the callback runs before this method returns, so the client is re-entered
    // from inside its own check step. Without one the connect stays suspended at that step.
    if (check_result) {
      std::move(callback).Run(*check_result);
    } else {
      pending_check = std::move(callback);
    }
  }
  void OnBeforeConnect(const IPEndPoint& address) override {
    events.push_back("before connect " + address.ToString());
  }
  void OnConnected(std::shared_ptr<HttpResponseHeaders> headers) override {
    events.push_back("connected " + std::to_string(headers->response_code()));
  }
  void OnConnectionFailed(const WebTransportError& e) override {
    events.push_back("failed");
    // Shared with OnError, so the code alone does not tell which call delivered it. Tests look at
    // the last event for that: "failed" while connecting, "error" once connected.
    error = e;
  }
  void OnClosed(const std::optional<WebTransportCloseInfo>& info) override {
    events.push_back("closed");
    close_info = info;
  }
  void OnError(const WebTransportError& e) override {
    events.push_back("error");
    error = e;
  }
  void OnIncomingBidirectionalStreamAvailable() override {
    events.push_back("incoming bidirectional");
  }
  void OnIncomingUnidirectionalStreamAvailable() override {
    events.push_back("incoming unidirectional");
  }
  void OnDatagramReceived(std::string_view datagram) override {
    events.push_back("datagram " + std::string(datagram));
  }
  // Left out of the events so that sending datagrams would not shift the positions tests index.
  void OnDatagramProcessed(std::optional<int>) override {}

  // OK lets the connect go on, a net error refuses the address, and nullopt leaves the check
  // unanswered.
  std::optional<int> check_result = OK;
  NetCompletionCallback pending_check;
  std::vector<std::string> events;
  WebTransportError error;
  std::optional<WebTransportCloseInfo> close_info;
};

// Pairs of setting identifier and value that together make the client accept the server and send
// its CONNECT. An empty list in their place ends in ERR_METHOD_NOT_SUPPORTED.
const std::vector<std::pair<uint64_t, uint64_t>> kWebTransportSettings = {
    {8, 1}, {51, 1}, {0x2b603742, 1}};

class WebTransportClientTest : public testing::Test {
 protected:
  WebTransportClientTest() {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
    ResolvedEndpointGroup group;
    IPAddress address;
    EXPECT_TRUE(ParseIPAddressLiteral("127.0.0.1", &address));
    group.endpoints = {IPEndPoint(address, 4433)};
    resolver_.answer.groups = {group};
    context_.proxy_resolution_service = &proxy_;
    context_.host_resolver = &resolver_;
    context_.socket_factory = &sockets_;
    context_.quic_context = &quic_context_;
    context_.connection_factory = &connections_;
    context_.crypto_stream_factory = &crypto_;
    context_.clock = &clock_;
    context_.tick_clock = env_.GetMockTickClock();
    context_.net_log = &net_log_;
    // With this off, CreateWebTransportClient gives a client that fails even for an https URL.
    parameters_.enable_web_transport_http3 = true;
  }
  ~WebTransportClientTest() override {
    // The client goes first, while the log, its observer and the fakes it points to are still
    // alive. Leaving it to member destruction would detach the observer before the client's
    // teardown.
    client_.reset();
    net_log_.RemoveObserver(&observer_);
  }

  DedicatedWebTransportHttp3Client* Make(
      const char* url = "https://wt.test:4433/chat?room=1") {
    // Replaces any earlier client, which is destroyed only after the new one is built. The client
    // keeps its own context and key, so later changes to the fixture's copies do not reach it.
    client_ = std::make_unique<DedicatedWebTransportHttp3Client>(
        url::CanonicalURL(url), url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        &visitor_, key_, context_, parameters_);
    return client_.get();
  }
  DedicatedWebTransportHttp3ClientSession* session() {
    // Null until the client has made a connection. A version retry brings a new session, so tests
    // fetch it again instead of keeping the pointer.
    return client_->quic_session();
  }
  test::FakeQuicConnection* connection() {
    // The cast holds because connections_ is the only connection factory the client is given.
    return static_cast<test::FakeQuicConnection*>(session()->connection());
  }
  // Connect up to the point where the client waits for SETTINGS.
  void ConnectToHandshake() {
    // The fakes answer within the call, so the session exists as soon as Connect returns, provided
    // the visitor's check_result is OK.
    Make()->Connect();
    ASSERT_TRUE(session());
    test::CompleteHandshake(session());
    // Stream credit has to be there before SETTINGS arrive, since the client then opens its
    // CONNECT stream.
    test::GrantStreams(session(), 4);
  }
  // Through SETTINGS and the response `status`.
  void ConnectFully(const std::string& status = "200") {
    ConnectToHandshake();
    session()->OnSettingsFrame(kWebTransportSettings);
    env_.RunUntilIdle();
    // Stream 0 is the first bidirectional stream a QUIC client opens, and the CONNECT is the first
    // request here.
    QuicSpdyStream* stream = session()->GetActiveStream(0);
    ASSERT_TRUE(stream);
    // The draft header is sent whatever the status, so a "404" run differs from a "200" run by the
    // status alone.
    test::DeliverHeaders(stream, {{":status", status},
                                  {"sec-webtransport-http3-draft", "draft02"}});
    env_.RunUntilIdle();
  }

  // Members are destroyed in reverse order: the environment outlives everything that may post
  // tasks or hold timers, and client_, declared last, goes before what it points to.
  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  test::FixedChainResolutionService proxy_;
  test::ScriptedHostResolver resolver_;
  FakeUdpSocketFactory sockets_;
  QuicContext quic_context_;
  test::FakeQuicConnectionFactory connections_;
  test::FakeCryptoClientStreamFactory crypto_;
  test::FakeQuicClock clock_;
  WebTransportClientContext context_;
  WebTransportParameters parameters_;
  NetworkAnonymizationKey key_;
  RecordingVisitor visitor_;
  std::unique_ptr<DedicatedWebTransportHttp3Client> client_;
};

// The page's hint asks for BBRv2; the feature's "algorithm" parameter
// overrides it (an unknown name gives CUBIC). The choice goes to the
// connection the client makes.
TEST_F(WebTransportClientTest, CongestionControlChoiceReachesTheConnection) {
  const struct {
    int hint;
    bool feature;
    const char* algorithm;  // Null: no parameter.
    // nullopt means nothing was chosen and the connection parameter stays unset; 0 means the
    // feature set it explicitly. Hint 0 with the feature off gives nullopt, with the feature on
    // and no algorithm it gives 0.
    std::optional<int> chosen;
  } cases[] = {
      {0, false, nullptr, std::nullopt},
      {1, false, nullptr, 5},
      {2, false, nullptr, 5},
      {0, true, nullptr, 0},
      {2, true, "Reno", 1},
      {0, true, "BBRv1", 2},
      {0, true, "BBRv2", 5},
      {1, true, "CUBIC", 0},
      {1, true, "Vegas", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hint << " " << c.feature << " "
                                    << (c.algorithm ? c.algorithm : "-"));
    base::ScopedFeatureStateForTesting feature("WebTransportCongestionControl",
                                               c.feature);
    base::FeatureParams params;
    // A null name leaves the map empty, so the parameter is absent and not an empty string.
    if (c.algorithm) params["algorithm"] = c.algorithm;
    base::ScopedFeatureParamsForTesting feature_params(kWebTransportCongestionControl,
                                                       params);
    // The client takes the hint when it is constructed, so it has to be set before
    // ConnectToHandshake.
    parameters_.congestion_control_hint = c.hint;
    ConnectToHandshake();
    EXPECT_EQ(c.chosen, connections_.last_params.congestion_control);
    // The accessor reports 0 both for no choice and for an explicit 0, which is why the
    // connection's own parameter is checked as well.
    EXPECT_EQ(c.chosen.value_or(0), client_->congestion_control_type());
    // Ends the client while this pass's feature overrides still hold; they are undone at the
    // closing brace.
    client_.reset();
  }
}

TEST_F(WebTransportClientTest, ConnectsAndClosesCleanly) {
  parameters_.application_protocols = {"chat", "chat2"};
  ConnectFully();
  EXPECT_EQ(WebTransportState::CONNECTED, client_->state());
  // The whole sequence is compared, so the address check must come before OnBeforeConnect, and
  // both before the response is reported.
  EXPECT_EQ((std::vector<std::string>{"check", "before connect 127.0.0.1:4433",
                                      "connected 200"}),
            visitor_.events);
  const Http2HeaderBlock& request = session()->GetActiveStream(0)->written_headers().at(0);
  EXPECT_EQ("CONNECT", *request.Find(":method"));
  EXPECT_EQ("webtransport", *request.Find(":protocol"));
  EXPECT_EQ("wt.test:4433", *request.Find(":authority"));
  EXPECT_EQ("/chat?room=1", *request.Find(":path"));
  EXPECT_EQ("1", *request.Find("sec-webtransport-http3-draft02"));
  EXPECT_EQ("https://page.test", *request.Find("origin"));
  // Each protocol is a quoted string and the order of the parameters is kept.
  EXPECT_EQ("\"chat\", \"chat2\"", *request.Find("wt-available-protocols"));
  ASSERT_TRUE(client_->session());

  // Close only begins the shutdown. The client stays open for the peer's answer with a timer
  // running, and 3 x 999 = 2997 ms exceeds the cap, so it waits 2 s.
  client_->Close(WebTransportCloseInfo{7, "bye"});
  EXPECT_TRUE(client_->close_timer_running());
  EXPECT_EQ(base::TimeDelta::FromSeconds(2), client_->close_timer_delay())
      << "three PTOs of 999 ms are capped at 2 s";
  // Stands in for the peer's close arriving on the CONNECT stream, which completes the shutdown
  // before the timer fires.
  client_->session()->OnCloseReceived(7, "bye");
  env_.RunUntilIdle();
  EXPECT_EQ(WebTransportState::CLOSED, client_->state());
  EXPECT_EQ("closed", visitor_.events.back());
  EXPECT_EQ((WebTransportCloseInfo{7, "bye"}), visitor_.close_info);
  // Once the session has ended the client closes the QUIC connection itself, and does so once.
  ASSERT_EQ(1u, connection()->closes().size());
  EXPECT_EQ("WebTransport client terminated", connection()->closes()[0].details);
  // A timer left running could fire on a client that has already finished.
  EXPECT_FALSE(client_->close_timer_running());
  // Nothing changes after a terminal state.
  connection()->CloseFromPeer(QUIC_INTERNAL_ERROR, "late");
  EXPECT_EQ(WebTransportState::CLOSED, client_->state());
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::QUIC_SESSION_WEBTRANSPORT_SESSION_READY).size());
}

TEST_F(WebTransportClientTest, CloseTimerFailsWithTimedOut) {
  ConnectFully();
  client_->Close(std::nullopt);
  // Exactly the capped delay, with no answer from the peer, so the timer fires.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  EXPECT_EQ(WebTransportState::FAILED, client_->state());
  // The session had been established, so the failure comes through OnError and not
  // OnConnectionFailed.
  EXPECT_EQ("error", visitor_.events.back());
  EXPECT_EQ(ERR_TIMED_OUT, visitor_.error.net_error);
  EXPECT_TRUE(visitor_.error.safe_to_report_details);
}

TEST_F(WebTransportClientTest, FailuresBeforeTheSession) {
  struct Case {
    const char* name;
    const char* url;
    std::vector<std::string> protocols;
    bool proxy;
    std::optional<int> check;
    int net_error;
  };
  // Each row breaks one thing in a setup that would otherwise connect. Port 25 is a restricted
  // port; {"a", "a"} repeats a name and {""} holds an empty one, and both count as invalid
  // arguments. In the last row the visitor's own code comes back unchanged.
  const Case cases[] = {
      {"not https", "http://wt.test/", {}, false, OK, ERR_DISALLOWED_URL_SCHEME},
      {"invalid URL", "https://", {}, false, OK, ERR_INVALID_URL},
      {"unsafe port", "https://wt.test:25/", {}, false, OK, ERR_UNSAFE_PORT},
      {"duplicate protocol", "https://wt.test/", {"a", "a"}, false, OK,
       ERR_INVALID_ARGUMENT},
      {"empty protocol", "https://wt.test/", {""}, false, OK, ERR_INVALID_ARGUMENT},
      {"proxy", "https://wt.test/", {}, true, OK, ERR_TUNNEL_CONNECTION_FAILED},
      {"address refused", "https://wt.test/", {}, false,
       ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS,
       ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so the address clients hold stays valid while the events and error of the
    // previous row are cleared.
    visitor_ = RecordingVisitor();
    visitor_.check_result = c.check;
    parameters_.application_protocols = c.protocols;
    // Set in both cases because the proxy outlives the row: the "address refused" row follows the
    // "proxy" row and needs a direct route again.
    proxy_.set_chain(c.proxy ? ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Https,
                                                         HostAndPort("proxy.test", 443))})
                             : ProxyChain::Direct());
    resolver_.asked.clear();
    // No tasks are run before the checks, so these failures must be reported from within Connect.
    Make(c.url)->Connect();
    EXPECT_EQ(WebTransportState::FAILED, client_->state());
    EXPECT_EQ("failed", visitor_.events.back());
    EXPECT_EQ(c.net_error, visitor_.error.net_error);
    // With no more specific text, the details are the name of the net error.
    EXPECT_EQ(NetErrorToName(c.net_error), visitor_.error.details);
    EXPECT_FALSE(visitor_.error.safe_to_report_details);
    if (c.proxy) {
      // The proxy decision comes before host resolution, so the host name must not have been asked
      // for.
      EXPECT_TRUE(resolver_.asked.empty()) << "no lookup behind a proxy";
    }
  }
}

TEST_F(WebTransportClientTest, ServerWithoutWebTransportAndLostConnection) {
  // The ngtcp2 backend reports SETTINGS empty: -322.
  ConnectToHandshake();
  session()->OnSettingsFrame({});
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_METHOD_NOT_SUPPORTED, visitor_.error.net_error);
  EXPECT_EQ("failed", visitor_.events.back());

  visitor_ = RecordingVisitor();
  ConnectToHandshake();
  // The connection is lost before SETTINGS. The net error is the general one, while the QUIC code
  // and the peer's text pass through to the visitor.
  connection()->CloseFromPeer(QUIC_NETWORK_IDLE_TIMEOUT, "idle");
  EXPECT_EQ(WebTransportState::FAILED, client_->state());
  EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, visitor_.error.net_error);
  EXPECT_EQ(QUIC_NETWORK_IDLE_TIMEOUT, visitor_.error.quic_error);
  EXPECT_EQ("idle", visitor_.error.details);

  // A refused CONNECT: the stream ends without a ready session.
  visitor_ = RecordingVisitor();
  ConnectFully("404");
  // A server that answers but refuses gives the same net error as one whose SETTINGS lack support.
  EXPECT_EQ(ERR_METHOD_NOT_SUPPORTED, visitor_.error.net_error);
  EXPECT_TRUE(visitor_.error.safe_to_report_details);
}

// One retry with the versions the server listed; a second version
// failure is a plain failure.
TEST_F(WebTransportClientTest, VersionNegotiationRetriesOnce) {
  ConnectToHandshake();
  // Has to be in place before the close, because the client needs the server's list to retry.
  connection()->set_server_supported_versions({kQuicVersionRfcV1});
  connection()->CloseFromPeer(QUIC_INVALID_VERSION, "version");
  // The first version failure is not reported: the client is still connecting, and the retry is
  // finished by the tasks run next.
  EXPECT_EQ(WebTransportState::CONNECTING, client_->state());
  env_.RunUntilIdle();
  EXPECT_TRUE(client_->retried_with_new_version());
  EXPECT_EQ(2, connections_.connections_made);
  EXPECT_EQ(2, sockets_.made) << "a new socket for the retry";
  // session() is the second session here, and it offers only what the server listed.
  EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1},
            session()->client_supported_versions());
  // The retry runs on a new fake connection, so the list is set again. A usable version is thus on
  // offer, and only the earlier retry keeps the client from trying again.
  connection()->set_server_supported_versions({kQuicVersionRfcV1});
  connection()->CloseFromPeer(QUIC_INVALID_VERSION, "version");
  EXPECT_EQ(WebTransportState::FAILED, client_->state());
  EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, visitor_.error.net_error);
  EXPECT_EQ(2, connections_.connections_made);
}

TEST_F(WebTransportClientTest, EventsWhileConnected) {
  ConnectFully();
  // Called on the session's visitor, so the event takes the path through the proxy to the client
  // and then to the test's visitor.
  client_->session()->visitor()->OnDatagramReceived("ping");
  client_->session()->visitor()->OnIncomingBidirectionalStreamAvailable();
  client_->session()->visitor()->OnCanCreateNewOutgoingBidirectionalStream();
  // The three connecting events fill positions 0 to 2, so the first later one is at 3.
  EXPECT_EQ("datagram ping", visitor_.events[3]);
  EXPECT_EQ("incoming bidirectional", visitor_.events[4]);
  EXPECT_EQ(5u, visitor_.events.size()) << "can-create is not forwarded";
  // A clean close of the connection ends in CLOSED, without error.
  connection()->CloseFromPeer(QUIC_NO_ERROR, "");
  // QUIC_NO_ERROR on an established session counts as an ordinary end, even though the client
  // never called Close.
  EXPECT_EQ(WebTransportState::CLOSED, client_->state());
  EXPECT_EQ("closed", visitor_.events.back());
  EXPECT_FALSE(client_->error());
}

TEST_F(WebTransportClientTest, RevokedNetworkAccessAndEarlyClose) {
  const base::RandomToken nonce = base::RandomToken::CreateRandom();
  // Set before ConnectFully because the client takes its key at construction.
  key_ = NetworkAnonymizationKey(
      SchemefulSite(std::string_view("https://page.test")), false, nonce);
  ConnectFully();
  // Another random nonce does not match the key's, so the session must survive this call.
  client_->RevokeNetworkAccessForNonce(base::RandomToken::CreateRandom());
  EXPECT_EQ(WebTransportState::CONNECTED, client_->state());
  client_->RevokeNetworkAccessForNonce(nonce);
  EXPECT_EQ(WebTransportState::FAILED, client_->state());
  EXPECT_EQ(ERR_NETWORK_ACCESS_REVOKED, visitor_.error.net_error);
  EXPECT_EQ("error", visitor_.events.back());

  // Close before there is a session aborts instead of crashing.
  visitor_ = RecordingVisitor();
  // Keeps the connect waiting at the address check, so Close arrives before any QUIC session
  // exists.
  visitor_.check_result = std::nullopt;
  Make()->Connect();
  client_->Close(std::nullopt);
  // There is no peer to wait for, so the client fails at once without the close timer.
  EXPECT_EQ(WebTransportState::FAILED, client_->state());
  EXPECT_EQ(ERR_ABORTED, visitor_.error.net_error);
}

TEST_F(WebTransportClientTest, CreateWebTransportClientFailures) {
  const url::SecurityOrigin origin =
      url::SecurityOrigin(url::CanonicalURL("https://page.test"));
  // The factory returns a client even for a scheme it does not support; the error reaches the
  // visitor only on Connect.
  std::unique_ptr<WebTransportClient> client = CreateWebTransportClient(
      url::CanonicalURL("wss://wt.test/"), origin, &visitor_, key_, context_,
      parameters_);
  client->Connect();
  EXPECT_EQ(ERR_UNKNOWN_URL_SCHEME, visitor_.error.net_error);
  EXPECT_TRUE(visitor_.error.safe_to_report_details);
  EXPECT_EQ(nullptr, client->session());
  // Now the URL is fine and the switch alone causes the failure, with a different code from that
  // of the unknown scheme.
  parameters_.enable_web_transport_http3 = false;
  client = CreateWebTransportClient(url::CanonicalURL("https://wt.test/"), origin,
                                    &visitor_, key_, context_, parameters_);
  client->Connect();
  EXPECT_EQ(ERR_DISALLOWED_URL_SCHEME, visitor_.error.net_error);
  parameters_.enable_web_transport_http3 = true;
  client = CreateWebTransportClient(url::CanonicalURL("https://wt.test/"), origin,
                                    &visitor_, key_, context_, parameters_);
  // Only the type is checked; this client is never connected.
  EXPECT_TRUE(dynamic_cast<DedicatedWebTransportHttp3Client*>(client.get()));
}

TEST_F(WebTransportClientTest, FingerprintsSelectTheFingerprintVerifier) {
  EXPECT_FALSE(Make()->fingerprint_verifier());
  // The verifier is picked at construction, so the list goes in before Make and no Connect is
  // needed.
  parameters_.server_certificate_fingerprints = {{"sha-1", "00"},
                                                 {"sha-256", std::string(95, '0')}};
  EXPECT_TRUE(Make()->fingerprint_verifier());
  std::string details;
  // The one-entry chain matches neither listed fingerprint, and the verifier is asked directly,
  // without a handshake.
  EXPECT_EQ(WebTransportFingerprintProofVerifier::Status::kUnknownFingerprint,
            client_->fingerprint_verifier()->Verify({"x"}, &details));
}

}  // namespace
}  // namespace net
