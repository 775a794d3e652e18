// The URL loader's round trips with its network observer: authentication,
// client certificates, certificate errors, early hints, local-network
// permission, shared storage and the ACCEPT_CH frame of a TLS handshake.

#include "services/network/loader/test/url_loader_fixture.h"

#include <functional>

#include "base/test/scoped_feature_state_for_testing.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/ssl/in_process_tls_server_for_testing.h"

namespace network {
namespace {

// An observer that records the questions and answers them as the test says.
class RecordingNetworkObserver : public lumom::URLLoaderNetworkServiceObserver {
 public:
  void ReportCertificateError(const lumom::URLRecord&, int32_t net_error, bool,
                              const lumom::SSLInfoRecord& ssl_info,
                              ReportCertificateErrorCallback callback) override {
    certificate_errors.push_back(net_error);
    certificate_error_infos.push_back(ssl_info);
    std::move(callback).Run(certificate_error_answer);
  }
  void RequestClientCertificate(const std::optional<lumom::TokenRecord>&,
                                const lumom::CertificateRequestRecord& info,
                                lumo::PendingRemoteHandle responder) override {
    certificate_requests.push_back(info.host_and_port.host);
    // Dropping the responder closes its pipe unanswered.
    if (keep_certificate_responder)
      certificate_responder = std::move(responder);
  }
  void RequestAuthCredentials(
      const std::optional<lumom::TokenRecord>&, int32_t,
      bool first_auth_attempt, const lumom::URLRecord& url,
      const lumom::AuthChallengeRecord& challenge,
      const std::optional<lumom::ResponseHeadersRecord>& headers,
      lumo::PendingRemoteHandle responder) override {
    auth_questions.push_back(std::string(first_auth_attempt ? "first " : "again ") +
                             challenge.scheme + " " + challenge.realm + " " +
                             url.url.substr(url.url.rfind('/')) +
                             (headers ? " headers" : ""));
    if (close_auth_responder) return;
    auto remote = std::make_unique<lumom::AuthChallengeResponderRemote>(
        responder.PassPipe(), base::GetCurrentSequencedTaskRunner());
    std::optional<lumom::AuthCredentialsRecord> answer;
    if (!credentials.empty()) {
      answer.emplace();
      const std::string& user = credentials.front().first;
      const std::string& pass = credentials.front().second;
      answer->username.units.assign(user.begin(), user.end());
      answer->password.units.assign(pass.begin(), pass.end());
      credentials.erase(credentials.begin());
    }
    (*remote)->AnswerAuthChallenge(answer);
    auth_responders.push_back(std::move(remote));
  }
  void AskPrivateNetworkPermission(
      int32_t transport_type, int32_t space,
      AskPrivateNetworkPermissionCallback callback) override {
    private_network_questions.push_back(std::to_string(transport_type) + " " +
                                        std::to_string(space));
    std::move(callback).Run(private_network_answer);
  }
  void AskLocalNetworkPermission(
      AskLocalNetworkPermissionCallback callback) override {
    ++local_network_questions;
    std::move(callback).Run(local_network_answer);
  }
  void ReportUrlEvent(const lumom::URLRecord&, const std::string&, int32_t, bool,
                      const std::optional<lumom::CookiePartitionKeyRecord>&,
                      ReportUrlEventCallback) override {}
  void ReportTimedRecord(const lumom::TimedReportRecord&,
                         ReportTimedRecordCallback) override {}
  void ReportDataUse(int32_t, const lumom::ByteCountRecord&,
                     const lumom::ByteCountRecord&) override {}
  void ReportSharedStorageWrites(const lumom::OriginRecord&,
                                 const lumom::StorageMethodList&,
                                 const std::optional<lumom::LockNameRecord>&,
                                 ReportSharedStorageWritesCallback) override {}
  void ReportEventRecordHeader(const lumom::EventHeaderRecord&,
                               const std::optional<lumom::OriginRecord>&) override {}
  void Clone(lumo::PendingReceiverHandle) override {}
  void ReportWebSocketAddressSpace(const lumom::URLRecord&, int32_t) override {}
  void ReportPrivateNetworkRequest(const lumom::URLRecord& url,
                                   int32_t client_space, int32_t resource_space,
                                   int32_t required_space) override {
    private_network_requests.push_back(url.url + " " +
                                       std::to_string(client_space) + " " +
                                       std::to_string(resource_space) + " " +
                                       std::to_string(required_space));
  }

  std::vector<std::pair<std::string, std::string>> credentials;
  bool close_auth_responder = false;
  bool keep_certificate_responder = false;
  int32_t certificate_error_answer = 0;
  bool local_network_answer = false;
  int local_network_questions = 0;
  // "transport space" of each question about a connection's address space,
  // answered with `private_network_answer` (0 granted, 1 denied, 2 retry
  // past the cache).
  std::vector<std::string> private_network_questions;
  int32_t private_network_answer = 1;
  std::vector<std::string> auth_questions;
  // "URL client resource required" of each private-network report.
  std::vector<std::string> private_network_requests;
  std::vector<int32_t> certificate_errors;
  std::vector<lumom::SSLInfoRecord> certificate_error_infos;
  std::vector<std::string> certificate_requests;
  lumo::PendingRemoteHandle certificate_responder;
  std::vector<std::unique_ptr<lumom::AuthChallengeResponderRemote>>
      auth_responders;
};

class URLLoaderRoundTripsTest : public URLLoaderRealRoadTest {
 protected:
  void SetUp() override {
    // The certificate verifier works on the thread pool.
    base::ThreadPool::CreateAndStartInstance("URLLoaderRoundTripsTest");
    URLLoaderRealRoadTest::SetUp();
  }
  void TearDown() override {
    observer_receivers_.clear();
    URLLoaderRealRoadTest::TearDown();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }
  // Names `observer` in the trusted parameters of `request`, a GET of `url`;
  // the observer's receiver lives as long as the test.
  void ObserveRequest(lumom::URLRequestRecord& request, const std::string& url,
                      RecordingNetworkObserver* observer) {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    observer_receivers_.push_back(
        std::make_unique<lumom::URLLoaderNetworkServiceObserverReceiver>(
            observer, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    request.url.url = url;
    request.method = "GET";
    request.trusted_params.emplace();
    request.trusted_params->url_loader_network_observer =
        lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  // Starts a load of `url` whose trusted parameters name `observer`.
  void StartObserved(TestClient* client, const std::string& url,
                     RecordingNetworkObserver* observer,
                     bool do_not_prompt_for_login = false) {
    lumom::URLRequestRecord request;
    ObserveRequest(request, url, observer);
    ASSERT_FALSE(HasFatalFailure());
    request.do_not_prompt_for_login = do_not_prompt_for_login;
    StartRequest(client, std::move(request));
  }
  std::vector<std::unique_ptr<lumom::URLLoaderNetworkServiceObserverReceiver>>
      observer_receivers_;
};

// Basic challenges come from apache2 (its password file made by htpasswd). Without an observer a 401 arrives as it
// is; an observer that declines leaves the 401 as the response; wrong
// credentials bring the challenge again (no longer the first attempt), the
// right ones the page.
TEST_F(URLLoaderRoundTripsTest, AuthChallengesGoToTheObserver) {
  using Apache = test::ApacheBasicAuthServer;
  Apache apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string url = apache.Url("/dir/page");
  const std::string challenge_page = Apache::kChallengePage;
  TestClient unobserved;
  Start(&unobserved, url);
  Wait(&unobserved);
  ASSERT_TRUE(Headers(unobserved));
  EXPECT_EQ(Headers(unobserved)->response_code(), 401);
  EXPECT_EQ(unobserved.status->error_code, net::OK);
  EXPECT_EQ(unobserved.body, challenge_page);

  RecordingNetworkObserver declining;
  TestClient declined;
  StartObserved(&declined, url, &declining);
  Wait(&declined);
  EXPECT_EQ(declining.auth_questions.size(), 1u);
  ASSERT_TRUE(Headers(declined));
  EXPECT_EQ(Headers(declined)->response_code(), 401);
  EXPECT_EQ(declined.body, challenge_page);

  RecordingNetworkObserver observer;
  observer.credentials = {{Apache::kUser, "wrong"},
                          {Apache::kUser, Apache::kPassword}};
  TestClient client;
  StartObserved(&client, url, &observer);
  Wait(&client);
  EXPECT_EQ(observer.auth_questions,
            (std::vector<std::string>{"first basic Basic Realm /page headers",
                                      "again basic Basic Realm /page headers"}));
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  ASSERT_TRUE(Headers(client));
  EXPECT_EQ(Headers(client)->response_code(), 200);
  EXPECT_EQ(client.body, Apache::kPage);
}

// A load that must not prompt for a login never asks the observer: the 401
// arrives as it is, however willing the observer would be.
TEST_F(URLLoaderRoundTripsTest, DoNotPromptForLoginKeepsTheObserverOut) {
  using Apache = test::ApacheBasicAuthServer;
  Apache apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  RecordingNetworkObserver observer;
  observer.credentials = {{Apache::kUser, Apache::kPassword}};
  TestClient client;
  StartObserved(&client, apache.Url("/dir/page"), &observer,
                /*do_not_prompt_for_login=*/true);
  Wait(&client);
  EXPECT_TRUE(observer.auth_questions.empty());
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  ASSERT_TRUE(Headers(client));
  EXPECT_EQ(Headers(client)->response_code(), 401);
  EXPECT_EQ(client.body, Apache::kChallengePage);
  EXPECT_EQ(client.status->error_code, net::OK);
}

// An observer that drops the auth responder unanswered gives the load up:
// the loader goes without a completion and the client's pipe closes.
TEST_F(URLLoaderRoundTripsTest, AClosedAuthResponderDropsTheLoad) {
  test::ApacheBasicAuthServer apache;
  apache.Start();
  ASSERT_FALSE(HasFatalFailure());
  RecordingNetworkObserver observer;
  observer.close_auth_responder = true;
  TestClient client;
  StartObserved(&client, apache.Url("/dir/page"), &observer);
  bool client_pipe_closed = false;
  base::RunLoop loop;
  receivers_.back()->client()->set_connection_error_handler(
      base::BindSingleUse(
          [](bool* closed, base::SingleUseClosure quit) {
            *closed = true;
            std::move(quit).Run();
          },
          &client_pipe_closed, loop.QuitClosure()));
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
  loop.Run();
  EXPECT_TRUE(client_pipe_closed);
  EXPECT_EQ(observer.auth_questions.size(), 1u);
  EXPECT_TRUE(client.calls.empty());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(owner_->destroyed, 1);
}

// Records the origin of each ACCEPT_CH frame the load's connections
// announce, with the hints named for it, and answers OK.
class RecordingAcceptCHObserver : public lumom::AcceptCHFrameObserver {
 public:
  void OnAcceptCHFrameReceived(const lumom::OriginRecord& origin,
                               const std::vector<int32_t>& hints,
                               OnAcceptCHFrameReceivedCallback callback) override {
    origins.push_back(origin.scheme + "://" + origin.host + ":" +
                      std::to_string(origin.port));
    this->hints.push_back(hints);
    std::move(callback).Run(net::OK);
    if (on_frame) std::move(on_frame).Run();
  }
  void Clone(lumo::PendingReceiverHandle) override {}
  std::vector<std::string> origins;
  std::vector<std::vector<int32_t>> hints;
  base::SingleUseClosure on_frame;
};

// An HTTP/2 frame of type ACCEPT_CH on stream 0 with one entry.
std::string AcceptChFrame(const std::string& origin, const std::string& value) {
  std::string payload;
  for (const std::string* field : {&origin, &value}) {
    payload += static_cast<char>(field->size() >> 8);
    payload += static_cast<char>(field->size() & 0xff);
    payload += *field;
  }
  std::string frame;
  frame += static_cast<char>(payload.size() >> 16);
  frame += static_cast<char>((payload.size() >> 8) & 0xff);
  frame += static_cast<char>(payload.size() & 0xff);
  frame += '\x89';                   // ACCEPT_CH
  frame += '\0';                     // no flags
  frame += std::string(4, '\0');     // stream 0
  return frame + payload;
}

// Over TCP the ACCEPT_CH frame arrives in the TLS handshake's application
// settings for HTTP/2: a loopback TLS peer that sends one for its own
// origin has it reach the load's observer as the connection is made.
TEST_F(URLLoaderRoundTripsTest, AnAcceptChFrameInTheTlsHandshakeReachesTheObserver) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("loader_alps"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  // The frame names the origin before the peer's port is known: the
  // origin's name is mapped onto the peer.
  const std::string origin = "https://alps.test";
  net::test::InProcessTlsServerOptions options;
  options.cert_chain_file = dir.GetPath().Append("cert.pem").value();
  options.key_file = dir.GetPath().Append("key.pem").value();
  options.alpn = "h2";
  options.alps_settings = AcceptChFrame(origin, "sec-ch-ua-model");
  // The first handshake stops at the unknown certificate; the observer
  // accepts it and the load connects again.
  options.connections = 2;
  std::unique_ptr<net::test::InProcessTlsServer> server =
      net::test::InProcessTlsServer::Start(options);
  ASSERT_TRUE(server);
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
  builder.set_host_mapping_rules("MAP alps.test 127.0.0.1:" +
                                 std::to_string(server->port()));
  std::unique_ptr<net::URLRequestContextImpl> mapped =
      builder.BuildRequestContext();
  // However the test ends, the factory and its loads go before the context
  // they run in.
  struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } drop_factory_first{[this] {
    DropFactory();
    base::RunLoop().RunUntilIdle();
  }};
  DropFactory();
  MakeFactory(mapped.get(), BrowserParams(), /*with_scheduler=*/true);

  RecordingNetworkObserver network_observer;  // accepts the self-signed chain
  RecordingAcceptCHObserver accept_ch;
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  lumom::AcceptCHFrameObserverReceiver receiver(
      &accept_ch, std::move(ours), base::GetCurrentSequencedTaskRunner());
  lumom::URLRequestRecord request;
  ObserveRequest(request, origin + "/", &network_observer);
  ASSERT_FALSE(HasFatalFailure());
  request.trusted_params->accept_ch_frame_observer =
      lumo::PendingRemoteHandle(std::move(theirs), 0);
  TestClient client;
  {
    base::RunLoop loop;
    accept_ch.on_frame = loop.QuitClosure();
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    StartRequest(&client, std::move(request));
    loop.Run();
  }
  // The peer counts a handshake on its own thread once it has read the
  // client's last flight, which may come after the frame was handed on.
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (server->handshakes_completed() < 1 && base::MonotonicNow() < end) {
    base::RunLoop().RunUntilIdle();
    base::SleepFor(base::TimeDelta::FromMilliseconds(2));
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(network_observer.certificate_errors.size(), 1u);
  EXPECT_EQ(server->handshakes_completed(), 1);
  EXPECT_EQ(accept_ch.origins, (std::vector<std::string>{origin + ":443"}));
  ASSERT_EQ(accept_ch.hints.size(), 1u);
  EXPECT_EQ(accept_ch.hints[0].size(), 1u);
}

// openssl s_server asks for a client certificate. Its self-signed
// certificate goes to the observer first (accepted with 0); the certificate
// question follows, and a responder closed unanswered completes the load
// with ERR_SSL_CLIENT_AUTH_CERT_NEEDED. An observer that keeps the
// certificate error fails the load with it.
TEST_F(URLLoaderRoundTripsTest, ClientCertificateAndCertificateErrorQuestions) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("loader_tls"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  net::test::LoopbackPeer tls_server;
  tls_server.StartOnFreePort(
      [&](uint16_t port) {
        return std::vector<std::string>{
            "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert", dir.GetPath().Append("cert.pem").value(), "-key",
            dir.GetPath().Append("key.pem").value(), "-Verify", "1", "-www",
            "-naccept", "10"};
      },
      dir.GetPath().Append("s_server.out"));
  ASSERT_FALSE(HasFatalFailure());
  const std::string url =
      "https://127.0.0.1:" + std::to_string(tls_server.port()) + "/";

  RecordingNetworkObserver observer;
  TestClient client;
  StartObserved(&client, url, &observer);
  Wait(&client);
  ASSERT_EQ(observer.certificate_errors.size(), 1u);
  EXPECT_LT(observer.certificate_errors[0], 0);
  // The question carries the certificate the server showed.
  ASSERT_EQ(base::RunToolForTesting({"openssl", "x509", "-in", "cert.pem",
                                     "-outform", "DER", "-out", "cert.der"},
                                    dir.GetPath()),
            0);
  std::string der;
  ASSERT_TRUE(base::ReadFileToString(dir.GetPath().Append("cert.der"), &der));
  ASSERT_EQ(observer.certificate_error_infos.size(), 1u);
  const lumom::SSLInfoRecord& shown = observer.certificate_error_infos[0];
  ASSERT_TRUE(shown.cert.has_value());
  EXPECT_EQ(shown.cert->leaf_der, std::vector<uint8_t>(der.begin(), der.end()));
  EXPECT_NE(shown.cert_status & kCertStatusErrorBits, 0u);
  EXPECT_EQ(observer.certificate_requests,
            (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);

  RecordingNetworkObserver refusing;
  refusing.certificate_error_answer = net::ERR_CERT_AUTHORITY_INVALID;
  TestClient refused;
  StartObserved(&refused, url, &refusing);
  Wait(&refused);
  EXPECT_EQ(refusing.certificate_errors.size(), 1u);
  EXPECT_TRUE(refusing.certificate_requests.empty());
  EXPECT_EQ(refused.status->error_code, net::ERR_CERT_AUTHORITY_INVALID);
  EXPECT_FALSE(refused.status->ssl_info.has_value())
      << "only a load that asks for it gets the TLS state";

  // A load with a developer-tools id asks for the TLS state of a
  // certificate error: its completion carries the refused certificate.
  RecordingNetworkObserver refusing_again;
  refusing_again.certificate_error_answer = net::ERR_CERT_AUTHORITY_INVALID;
  lumom::URLRequestRecord request;
  ObserveRequest(request, url, &refusing_again);
  request.debug_request_id = "tls-1";
  TestClient told;
  StartRequest(&told, std::move(request));
  Wait(&told);
  ASSERT_TRUE(told.status);
  EXPECT_EQ(told.status->error_code, net::ERR_CERT_AUTHORITY_INVALID);
  ASSERT_TRUE(told.status->ssl_info.has_value());
  ASSERT_TRUE(told.status->ssl_info->cert.has_value());
  EXPECT_EQ(told.status->ssl_info->cert->leaf_der,
            std::vector<uint8_t>(der.begin(), der.end()));
  EXPECT_NE(told.status->ssl_info->cert_status & kCertStatusErrorBits, 0u);
}

// A load to the python3 server on 127.0.0.1 tells the network observer
// once that it reached a loopback address, with the unknown client space
// and no required space; the same server taken for a public address is not
// reported.
TEST_F(URLLoaderRoundTripsTest, LoopbackConnectionsReachTheNetworkObserver) {
  RecordingNetworkObserver observer;
  TestClient client;
  StartObserved(&client, server_.Url("/ok"), &observer);
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(observer.private_network_requests,
            (std::vector<std::string>{server_.Url("/ok") + " 3 0 3"}));

  SetAddressSpaceOverridesForTesting("127.0.0.1:0=public");
  RecordingNetworkObserver public_observer;
  TestClient public_client;
  StartObserved(&public_client, server_.Url("/ok"), &public_observer);
  Wait(&public_client);
  base::RunLoop().RunUntilIdle();
  SetAddressSpaceOverridesForTesting("");
  ASSERT_EQ(public_client.status->error_code, net::OK);
  EXPECT_TRUE(public_observer.private_network_requests.empty());
}

// Loads from a node HTTP/2 server over TLS that sends one 103 response
// before each final one; its self-signed certificate is accepted by the
// request's network observer.
class URLLoaderEarlyHintsTest : public URLLoaderRoundTripsTest {
 protected:
  void SetUp() override {
    URLLoaderRoundTripsTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(dir_.CreateUniqueTempDir("loader_hints"));
    ASSERT_EQ(WriteLoopbackCertificateForTesting(dir_.GetPath()), 0);
    server_h2_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_NODE_PROGRAM, ZV_EARLY_HINTS_SERVER,
              dir_.GetPath().Append("cert.pem").value(),
              dir_.GetPath().Append("key.pem").value(), std::to_string(port),
              "120"};
        },
        dir_.GetPath().Append("node.out"));
  }
  void TearDown() override {
    server_h2_.Stop();
    URLLoaderRoundTripsTest::TearDown();
    cached_context_.reset();
    base::RunLoop().RunUntilIdle();
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_h2_.port()) + path;
  }
  // Starts a load whose trusted parameters name `observer` and, when
  // `dizirire` is given, that developer-tools observer; `id` is the
  // developer-tools id, if any.
  void StartHinted(TestClient* client, const std::string& url,
                   RecordingNetworkObserver* observer,
                   BoundDizIrireObserver* dizirire,
                   std::optional<std::string> id) {
    lumom::URLRequestRecord request;
    ObserveRequest(request, url, observer);
    ASSERT_FALSE(HasFatalFailure());
    request.debug_request_id = std::move(id);
    if (dizirire)
      request.trusted_params->dizirire_observer = std::move(dizirire->remote);
    StartRequest(client, std::move(request));
  }
  // Puts the factory over a context with an HTTP cache in memory.
  void UseCachedContext() {
    DropFactory();
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.EnableHttpCache({});
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    cached_context_ = builder.BuildRequestContext();
    MakeFactory(cached_context_.get(), BrowserParams(),
                /*with_scheduler=*/true);
  }

  base::ScopedTempDir dir_;
  net::test::LoopbackPeer server_h2_;
  std::unique_ptr<net::URLRequestContextImpl> cached_context_;
};

// The client gets the hints once, before the response: the two Link lines
// parsed against the URL, the default referrer policy and the loopback
// space. The developer-tools observer gets every line of the 103 response
// in order, only for a load with an id; through a context with an HTTP
// cache the same holds.
TEST_F(URLLoaderEarlyHintsTest, HintsReachTheClientBeforeTheResponse) {
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    if (cached) UseCachedContext();
    for (const bool with_id : {true, false}) {
      SCOPED_TRACE(with_id ? "with id" : "without id");
      RecordingNetworkObserver observer;
      BoundDizIrireObserver dizirire;
      TestClient client;
      StartHinted(&client, Url("/page"), &observer, &dizirire,
                  with_id ? std::optional<std::string>("hinted-1")
                          : std::nullopt);
      Wait(&client);
      base::RunLoop().RunUntilIdle();
      ASSERT_TRUE(client.status);
      ASSERT_EQ(client.status->error_code, net::OK);
      EXPECT_EQ(client.body, "/page");
      EXPECT_EQ(client.calls,
                (std::vector<std::string>{"hints", "response", "complete"}));
      ASSERT_EQ(client.early_hints.size(), 1u);
      const lumom::EarlyHintsInfo& hints = client.early_hints[0];
      ASSERT_EQ(hints.headers.link_headers.size(), 2u);
      EXPECT_EQ(hints.headers.link_headers[0].href.url, Url("/a.css"));
      EXPECT_EQ(hints.headers.link_headers[0].rel,
                static_cast<int32_t>(LinkHeader::Rel::kPreload));
      EXPECT_EQ(hints.headers.link_headers[0].as,
                static_cast<int32_t>(LinkHeader::As::kStyle));
      EXPECT_EQ(hints.headers.link_headers[1].href.url, Url("/b.js"));
      EXPECT_EQ(hints.headers.link_headers[1].as,
                static_cast<int32_t>(LinkHeader::As::kScript));
      // The other parsed headers travel too, not only the Link lines.
      ASSERT_EQ(hints.headers.content_security_policy.size(), 1u);
      EXPECT_EQ(hints.headers.content_security_policy[0].header.header_value,
                "script-src 'self'");
      EXPECT_EQ(hints.headers.content_security_policy[0].directives.size(), 1u);
      EXPECT_EQ(hints.headers.xfo,
                static_cast<int32_t>(network::XFrameOptionsValue::kDeny));
      EXPECT_EQ(hints.referrer_policy, 1);
      EXPECT_EQ(hints.ip_address_space,
                static_cast<int32_t>(IPAddressSpace::kLoopback));
      if (!with_id) {
        EXPECT_TRUE(dizirire.observer.early_hints.empty());
        continue;
      }
      ASSERT_EQ(dizirire.observer.early_hints.size(), 1u);
      EXPECT_EQ(dizirire.observer.early_hints[0].first, "hinted-1");
      std::vector<std::string> lines;
      for (const auto& [name, value] : dizirire.observer.early_hints[0].second)
        lines.push_back(name + ": " + value);
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "link: </a.css>; rel=preload; as=style",
                           "link: </b.js>; rel=preload; as=script",
                           "x-hint: one",
                           "content-security-policy: script-src 'self'",
                           "x-frame-options: DENY"}));
    }
  }
}

// Loads over scripted transactions whose first start needs local-network
// permission; the start after a granted permission answers 200.
class URLLoaderLocalNetworkPermissionTest : public URLLoaderRoundTripsTest {
 protected:
  void SetUp() override {
    URLLoaderRoundTripsTest::SetUp();
    DropFactory();
    auto transactions = std::make_unique<net::test::ScriptedTransactionFactory>(
        [this](const net::test::ScriptedStart&) {
          net::test::ScriptedResponse response;
          if (starts_++ % 2 == 0) {
            response.start_result = net::ERR_LOCAL_NETWORK_PERMISSION_MISSING;
            response.headers.clear();
          } else {
            response.body_chunks = {"granted"};
          }
          return response;
        });
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(transactions));
    scripted_context_ = builder.BuildRequestContext();
    MakeFactory(scripted_context_.get());
  }
  void TearDown() override {
    URLLoaderRoundTripsTest::TearDown();
    scripted_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  int starts_ = 0;
  std::unique_ptr<net::URLRequestContextImpl> scripted_context_;
};

// The observer's answer decides: granted resumes the same load to its
// response, denied fails it; without an observer nobody can grant, and the
// load fails without a question.
TEST_F(URLLoaderLocalNetworkPermissionTest, TheObserverGrantsOrDenies) {
  RecordingNetworkObserver granting;
  granting.local_network_answer = true;
  TestClient granted;
  StartObserved(&granted, "http://192.168.0.1/", &granting);
  Wait(&granted);
  EXPECT_EQ(granting.local_network_questions, 1);
  ASSERT_EQ(granted.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(granted.body, "granted");
  EXPECT_EQ(granted.status->error_code, net::OK);
  EXPECT_EQ(starts_, 2);

  RecordingNetworkObserver denying;
  TestClient denied;
  StartObserved(&denied, "http://192.168.0.1/", &denying);
  Wait(&denied);
  EXPECT_EQ(denying.local_network_questions, 1);
  EXPECT_EQ(denied.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(denied.status->error_code,
            net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
  EXPECT_EQ(starts_, 3);

  starts_ = 0;
  TestClient unobserved;
  Start(&unobserved, "http://192.168.0.1/");
  Wait(&unobserved);
  EXPECT_EQ(unobserved.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(unobserved.status->error_code,
            net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
  EXPECT_EQ(starts_, 1);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

// Keeps the local-network permission entries of a network log.
class PermissionEntries : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type !=
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED)
      return;
    std::string text;
    for (const char* name :
         {"client_address_space", "address_space", "transport_type", "result"}) {
      const std::string* value = base::DictFindString(entry.params, name);
      text += (text.empty() ? "" : " ") + (value ? *value : std::string("-"));
    }
    entries.push_back(text);
  }
  std::vector<std::string> entries;
};

// A client whose policy asks for permission before reaching a local
// network is asked about a local target when its loader is made; the
// answer is logged, and the connection still asks for itself.
TEST_F(URLLoaderLocalNetworkPermissionTest, ALocalTargetIsAskedAboutAtOnce) {
  PermissionEntries entries;
  net::NetLog* log = scripted_context_->net_log();
  ASSERT_TRUE(log);
  log->AddObserver(&entries, net::NetLogCaptureMode::kDefault);
  struct Case {
    const char* url;
    int32_t policy;
    std::vector<std::string> early;
    std::vector<std::string> logged;
  } cases[] = {
      {"http://192.168.0.1/", 4, {"0 1"}, {"public local direct granted"}},
      // Another policy, or a target the URL does not name: no early
      // question.
      {"http://192.168.0.1/", 0, {}, {}},
      {"http://router.test/", 4, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url << " " << c.policy);
    entries.entries.clear();
    RecordingNetworkObserver granting;
    granting.private_network_answer = 0;
    granting.local_network_answer = true;
    lumom::URLRequestRecord request;
    ObserveRequest(request, c.url, &granting);
    request.trusted_params->client_security_state.emplace();
    request.trusted_params->client_security_state->ip_address_space = 2;
    request.trusted_params->client_security_state->network_access_policy =
        c.policy;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(granting.private_network_questions, c.early);
    EXPECT_EQ(granting.local_network_questions, 1);
    EXPECT_EQ(entries.entries, c.logged);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
  }
  log->RemoveObserver(&entries);
}

// A public client whose policy asks for permission reaches the loopback
// server only as the observer answers the connection's question: granted
// loads, denied and "retry past the cache" fail the connection with their
// own errors. The URL alone names the space, so the loader has asked once
// already when it was made (answer only logged).
TEST_F(URLLoaderRoundTripsTest, AConnectionNeedingPermissionWaitsForTheAnswer) {
  PermissionEntries entries;
  net::NetLog* log = request_context_->net_log();
  ASSERT_TRUE(log);
  log->AddObserver(&entries, net::NetLogCaptureMode::kDefault);
  struct Case {
    int32_t answer;
    int error;
    const char* logged;
  } cases[] = {
      {0, net::OK, "public loopback direct granted"},
      {1, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS,
       "public loopback direct denied"},
      {2, net::ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY,
       "public loopback direct retryDueToCache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    entries.entries.clear();
    RecordingNetworkObserver observer;
    observer.private_network_answer = c.answer;
    lumom::URLRequestRecord request;
    ObserveRequest(request, server_.Url("/ok"), &observer);
    request.trusted_params->client_security_state.emplace();
    request.trusted_params->client_security_state->ip_address_space =
        static_cast<int32_t>(IPAddressSpace::kPublic);
    request.trusted_params->client_security_state->network_access_policy =
        static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission);
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(observer.private_network_questions,
              (std::vector<std::string>{"0 0", "0 0"}));
    EXPECT_EQ(observer.local_network_questions, 0);
    EXPECT_EQ(entries.entries,
              (std::vector<std::string>{c.logged, c.logged}));
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, c.error);
    if (c.error == net::OK) {
      EXPECT_EQ(client.body, OkBody());
    }
  }
  log->RemoveObserver(&entries);
}

// Keeps the connection checks and cache retries of a network log.
class CheckEntries : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type ==
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_RETRY_DUE_TO_CACHE) {
      entries.push_back("retry");
      return;
    }
    if (entry.type != net::NetLogEventType::LOCAL_NETWORK_ACCESS_CHECK) return;
    std::string text;
    for (const char* name :
         {"client_address_space", "resource_address_space", "result"}) {
      const std::string* value = base::DictFindString(entry.params, name);
      text += (text.empty() ? "" : " ") + (value ? *value : std::string("-"));
    }
    entries.push_back(text);
  }
  std::vector<std::string> entries;
};

// Over an HTTP cache: a response stored while any client could reach the
// server comes from a loopback address that a blocking public client may not
// use. The check of the cached entry does not fail the load: the stack is
// sent to the network, whose own connection the check then blocks.
class URLLoaderCachedAddressTest : public URLLoaderRoundTripsTest {
 protected:
  void SetUp() override {
    URLLoaderRoundTripsTest::SetUp();
    DropFactory();
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.EnableHttpCache(net::RequestContextBuilder::HttpCacheParams());
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    cached_context_ = builder.BuildRequestContext();
    MakeFactory(cached_context_.get());
  }
  void TearDown() override {
    URLLoaderRoundTripsTest::TearDown();
    cached_context_.reset();
    base::RunLoop().RunUntilIdle();
  }
  std::unique_ptr<net::URLRequestContextImpl> cached_context_;
};

TEST_F(URLLoaderCachedAddressTest, ABlockedCachedAddressIsAskedOfTheNetwork) {
  CheckEntries entries;
  net::NetLog* log = cached_context_->net_log();
  ASSERT_TRUE(log);
  log->AddObserver(&entries, net::NetLogCaptureMode::kDefault);
  TestClient stored;
  Start(&stored, server_.Url("/cacheable"));
  Wait(&stored);
  ASSERT_TRUE(stored.status);
  ASSERT_EQ(stored.status->error_code, net::OK);
  EXPECT_EQ(stored.body, "cached body");

  // The same client again is served from the cache without a retry.
  entries.entries.clear();
  TestClient again;
  Start(&again, server_.Url("/cacheable"));
  Wait(&again);
  ASSERT_TRUE(again.status);
  EXPECT_EQ(again.status->error_code, net::OK);
  ASSERT_TRUE(again.head);
  EXPECT_TRUE(again.head->was_cached);
  EXPECT_EQ(entries.entries,
            (std::vector<std::string>{
                "unknown loopback allowed-missing-client-security-state"}));

  entries.entries.clear();
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/cacheable");
  request.method = "GET";
  request.trusted_params.emplace();
  request.trusted_params->client_security_state.emplace();
  request.trusted_params->client_security_state->ip_address_space =
      static_cast<int32_t>(IPAddressSpace::kPublic);
  request.trusted_params->client_security_state->network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::Block);
  TestClient blocked;
  StartRequest(&blocked, std::move(request));
  Wait(&blocked);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(blocked.status);
  EXPECT_EQ(blocked.status->error_code,
            net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS);
  ASSERT_GE(entries.entries.size(), 3u);
  EXPECT_EQ(entries.entries.front(),
            "public loopback insecure-local-network");
  EXPECT_EQ(entries.entries.back(), "public loopback insecure-local-network");
  EXPECT_NE(std::find(entries.entries.begin(), entries.entries.end(), "retry"),
            entries.entries.end());
  log->RemoveObserver(&entries);
}

// Hears the shared-storage writes of responses and lets the load go on.
class SharedStorageObserver : public RecordingNetworkObserver {
 public:
  void ReportSharedStorageWrites(
      const lumom::OriginRecord& origin, const lumom::StorageMethodList& methods,
      const std::optional<lumom::LockNameRecord>&,
      ReportSharedStorageWritesCallback callback) override {
    writes.emplace_back(origin.host, methods.methods.size());
    if (hold_first && writes.size() == 1) {
      held = std::move(callback);
      if (on_held) std::move(on_held).Run();
      return;
    }
    std::move(callback).Run();
  }
  std::vector<std::pair<std::string, size_t>> writes;
  // Keeps the answer to the first report until the test gives it.
  bool hold_first = false;
  ReportSharedStorageWritesCallback held;
  base::SingleUseClosure on_held;
};

// An eligible request goes out marked writable; the response's write
// header reaches the observer and not the client. A request that is not
// eligible is neither marked nor reported, and its client does not see
// the header either.
TEST_F(URLLoaderRoundTripsTest, SharedStorageWritesGoToTheObserver) {
  for (const bool eligible : {true, false}) {
    SCOPED_TRACE(eligible ? "eligible" : "not eligible");
    SharedStorageObserver observer;
    lumom::URLRequestRecord request;
    ObserveRequest(request, server_.Url("/shared-storage"), &observer);
    ASSERT_FALSE(HasFatalFailure());
    request.shared_storage_writable = eligible;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body.find("sec-shared-storage-writable: ?1") !=
                  std::string::npos,
              eligible)
        << client.body;
    EXPECT_FALSE(Headers(client)->JoinedValue("Shared-Storage-Write").has_value());
    using Writes = std::vector<std::pair<std::string, size_t>>;
    const Writes expected = eligible ? Writes{{"127.0.0.1", 1}} : Writes{};
    EXPECT_EQ(observer.writes, expected);
  }
}

// A redirect's write header goes to the observer before the client hears
// of the redirect, with the redirecting origin, and the client's redirect
// head never shows it. Each hop is judged by the eligibility of the request
// that got it: a request that is not eligible reports nothing, and one whose
// writable header is removed when the redirect is followed reports the
// redirect's writes but not those of the final response.
TEST_F(URLLoaderRoundTripsTest, RedirectWritesReachTheObserverFirst) {
  using Writes = std::vector<std::pair<std::string, size_t>>;
  const struct {
    const char* name;
    bool eligible;
    const char* target;
    bool remove_writable;
    Writes writes;
  } cases[] = {
      {"eligible", true, "/echo-headers", false, {{"127.0.0.1", 2}}},
      {"eligible, both hops write", true, "/shared-storage", false,
       {{"127.0.0.1", 2}, {"127.0.0.1", 1}}},
      {"writable header removed", true, "/shared-storage", true,
       {{"127.0.0.1", 2}}},
      {"not eligible", false, "/shared-storage", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedStorageObserver observer;
    observer.hold_first = true;
    lumom::URLRequestRecord request;
    ObserveRequest(
        request,
        server_.Url(std::string("/shared-storage-redirect?to=") + c.target),
        &observer);
    ASSERT_FALSE(HasFatalFailure());
    request.shared_storage_writable = c.eligible;
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    client.on_redirect = [&] {
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      std::vector<std::string> removed;
      if (c.remove_writable) removed.push_back("Sec-Shared-Storage-Writable");
      (*remote)->FollowRedirect(removed, {}, {}, std::nullopt);
    };
    StartRequest(&client, std::move(request));
    if (!c.writes.empty()) {
      base::RunLoop held;
      observer.on_held = held.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, held.QuitClosure(), base::TimeDelta::FromSeconds(20));
      held.Run();
      ASSERT_TRUE(observer.held);
      base::RunLoop().RunUntilIdle();
      EXPECT_TRUE(client.calls.empty()) << "the redirect waits for the answer";
      std::move(observer.held).Run();
    }
    Wait(&client);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(observer.writes, c.writes);
    ASSERT_EQ(client.redirect_heads.size(), 1u);
    const std::shared_ptr<net::HttpResponseHeaders> redirect_head =
        HeadersOf(client.redirect_heads[0]);
    ASSERT_TRUE(redirect_head);
    EXPECT_EQ(redirect_head->response_code(), 302);
    EXPECT_FALSE(redirect_head->Contains("Shared-Storage-Write"));
    EXPECT_EQ(redirect_head->JoinedValue("Location"), c.target);
    ASSERT_TRUE(Headers(client));
    EXPECT_FALSE(Headers(client)->Contains("Shared-Storage-Write"));
    // The final request is marked writable only while it is eligible.
    EXPECT_EQ(client.body.find("sec-shared-storage-writable: ?1") !=
                  std::string::npos,
              c.eligible && !c.remove_writable)
        << client.body;
  }
}

// While the observer has not answered, the client has not been told of the
// redirect: a FollowRedirect sent then is refused and fails the load, and
// the late answer finds nothing to go on with.
TEST_F(URLLoaderRoundTripsTest, FollowingARedirectNotYetAnnouncedFailsTheLoad) {
  SharedStorageObserver observer;
  observer.hold_first = true;
  lumom::URLRequestRecord request;
  ObserveRequest(request, server_.Url("/shared-storage-redirect?to=/ok"),
                 &observer);
  ASSERT_FALSE(HasFatalFailure());
  request.shared_storage_writable = true;
  TestClient client;
  StartRequest(&client, std::move(request));
  base::RunLoop held;
  observer.on_held = held.QuitClosure();
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, held.QuitClosure(), base::TimeDelta::FromSeconds(20));
  held.Run();
  ASSERT_TRUE(observer.held);

  lumom::URLLoaderRemote loader(std::move(loader_pipe_),
                                base::GetCurrentSequencedTaskRunner());
  loader->FollowRedirect({}, {}, {}, std::nullopt);
  Wait(&client);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_INVALID_ARGUMENT);
  std::move(observer.held).Run();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(owner_->live(), 0u);
}

// Hears the ad-auction event records of a load's redirects and response.
// Serves a redirect and a page that both carry an ad-auction event record,
// over TLS with the certificate in `dir` (its own origin must be secure).
std::string AdEventServerScript(const base::FilePath& dir) {
  return R"PY(
import socket, ssl
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, code, body, headers):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/ad-event-redirect":
            self.send(302, b"", [("Location", "/ad-event"),
                                 ("Ad-Auction-Record-Event",
                                  'type="view", eligible-origins=("https://a.test")')])
        else:
            self.send(200, b"event", [("Content-Type", "text/plain"),
                                      ("Ad-Auction-Record-Event", 'type="view"')])

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(")PY" + dir.Append("cert.pem").value() + R"PY(",
                        ")PY" + dir.Append("key.pem").value() + R"PY(")
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = context.wrap_socket(socket.socket(fileno=3), server_side=True)
server.serve_forever()
)PY";
}

class AdEventObserver : public RecordingNetworkObserver {
 public:
  void ReportEventRecordHeader(
      const lumom::EventHeaderRecord& header,
      const std::optional<lumom::OriginRecord>&) override {
    records.push_back(header.origin.host + " type " +
                      std::to_string(header.value) + " eligible " +
                      std::to_string(header.origins.size()));
  }
  std::vector<std::string> records;
};

// With event registration on, the record of the redirect and that of the
// final response reach the observer in turn; with it off, or while requests
// must carry a permissions policy and this one carries none, nothing does.
// The observer accepts the peer's self-signed certificate.
TEST_F(URLLoaderRoundTripsTest, AdAuctionEventRecordsGoToTheObserver) {
  using Records = std::vector<std::string>;
  const struct {
    const char* name;
    bool registration;
    bool policy_required;
    Records records;
  } cases[] = {
      {"registration on", true, false,
       {"127.0.0.1 type 1 eligible 1", "127.0.0.1 type 1 eligible 0"}},
      {"registration off", false, false, {}},
      {"policy required, none given", true, true, {}},
  };
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("loader_ad_event"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  const std::string script = AdEventServerScript(dir.GetPath());
  PythonServer tls_server(script.c_str());
  ASSERT_TRUE(tls_server.ok());
  std::string url = tls_server.Url("/ad-event-redirect");
  url.replace(0, 4, "https");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedFeatureStateForTesting registration(
        "AdAuctionEventRegistration", c.registration);
    base::ScopedFeatureStateForTesting policy(
        "PopulatePermissionsPolicyOnRequest", c.policy_required);
    AdEventObserver observer;
    lumom::URLRequestRecord request;
    ObserveRequest(request, url, &observer);
    ASSERT_FALSE(HasFatalFailure());
    request.attribution_eligibility = 2;  // An event source: view records.
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    client.on_redirect = [&] {
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
    };
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body, "event");
    EXPECT_EQ(observer.records, c.records);
  }
}

}  // namespace
}  // namespace network
