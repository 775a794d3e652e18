// The HTTP/2 bidirectional stream against node's http2 module over TLS on
// 127.0.0.1 (certificates made now by openssl, trusted through a test
// anchor): echoes in chunks through both flow-control windows, resets,
// GOAWAY and the read coalescing with a timer on mock time.

#include "net/spdy/bidirectional_stream_spdy_impl.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/dns/host_resolver.h"
#include "net/log/net_log.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"

namespace net {
namespace {

using test::LoopbackPeer;
using test::ReadOrEmpty;

// The verifier chain opens the user's certificate database on first use:
// it finds an empty one in a scratch HOME instead of the user's.
class ScratchCertificateHome {
 public:
  ScratchCertificateHome() {
    if (!dir_.CreateUniqueTempDir("h2-bidi-home")) return;
    const base::FilePath xdg = dir_.GetPath().Append("xdg");
    mkdir(xdg.value().c_str(), 0700);
    setenv("HOME", dir_.GetPath().value().c_str(), 1);
    setenv("XDG_DATA_HOME", xdg.value().c_str(), 1);
  }

 private:
  base::ScopedTempDir dir_;
};
const ScratchCertificateHome kScratchCertificateHome;

// The TLS connection belongs to no socket pool once the session has it.
class UnpooledSocketHandle : public StreamSocketHandle {
 public:
  explicit UnpooledSocketHandle(std::unique_ptr<StreamSocket> socket) {
    SetSocket(std::move(socket));
    set_is_initialized(true);
  }
  void Reset() override { SetSocket(nullptr); }
  bool IsPoolStalled() const override { return false; }
};

class ConnectWaiter : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int rv, ConnectJob*) override {
    result = rv;
    loop.Quit();
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ADD_FAILURE() << "no proxy here";
  }
  int result = ERR_IO_PENDING;
  base::RunLoop loop;
};

// Sends `chunks` one SendvData at a time (each chunk split over two
// buffers, so the stream joins them) and reads everything that comes back.
// The loop quits at the end of the stream or at the failure.
class Client : public BidirectionalStreamImpl::Delegate {
 public:
  Client(BidirectionalStreamImpl* stream, std::vector<std::string> chunks,
         bool end_stream)
      : stream_(stream), chunks_(std::move(chunks)), end_stream_(end_stream) {}

  void OnStreamReady(bool request_headers_sent) override {
    events.push_back(request_headers_sent ? "ready" : "ready-unsent");
    SendNext();
  }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    const std::string* status = headers.Find(":status");
    events.push_back("headers " + (status ? *status : std::string("?")));
    if (read_on_headers) Read();
  }
  void OnDataRead(int bytes_read) override {
    ++completed_reads;
    if (Consume(bytes_read) && read_again) Read();
  }
  void OnDataSent() override {
    ++sends_completed;
    if (on_data_sent) on_data_sent();
    SendNext();
  }
  void OnTrailersReceived(const Http2HeaderBlock& trailers) override {
    const std::string* value = trailers.Find("x-bytes-received");
    events.push_back("trailers " + (value ? *value : std::string("?")));
  }
  void OnFailed(int error) override {
    events.push_back("failed " + NetErrorToShortName(error));
    failure = error;
    loop.Quit();
  }

  // Reads until the read waits, ends or fails.
  void Read() {
    for (;;) {
      const int rv = stream_->ReadData(buffer_.get(), buffer_->size());
      if (rv == ERR_IO_PENDING) return;
      if (!Consume(rv)) return;
    }
  }

  std::vector<std::string> events;
  std::string body;
  int failure = OK;
  int completed_reads = 0;
  int sends_completed = 0;
  bool read_on_headers = true;
  bool read_again = true;
  std::function<void()> on_data_sent;
  base::RunLoop loop;

 private:
  // False once the stream has ended or failed.
  bool Consume(int rv) {
    if (rv > 0) {
      body.append(buffer_->data(), static_cast<size_t>(rv));
      return true;
    }
    events.push_back(rv == 0 ? "end" : "read " + std::to_string(rv));
    loop.Quit();
    return false;
  }

  void SendNext() {
    if (next_ == chunks_.size()) return;
    const std::string& chunk = chunks_[next_++];
    const size_t half = chunk.size() / 2;
    std::vector<NetBufferRef<NetBuffer>> buffers = {
        MakeNetBuffer<StringNetBuffer>(chunk.substr(0, half) + "unsent"),
        MakeNetBuffer<StringNetBuffer>(chunk.substr(half))};
    std::vector<int32_t> lengths = {static_cast<int32_t>(half),
                                    static_cast<int32_t>(chunk.size() - half)};
    stream_->SendvData(buffers, lengths, end_stream_ && next_ == chunks_.size());
  }

  BidirectionalStreamImpl* const stream_;
  const std::vector<std::string> chunks_;
  const bool end_stream_;
  size_t next_ = 0;
  NetBufferRef<SizedNetBuffer> buffer_ = SizedNetBuffer::Create(64 * 1024);
};

std::string Pattern(size_t size, size_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

class BidirectionalStreamSpdyImplTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("h2-bidi"));
    const base::FilePath certs = dir_.GetPath().Append("certs");
    ASSERT_EQ(0, mkdir(certs.value().c_str(), 0755));
    base::LaunchOptions options;
    base::Process maker = base::LaunchProcess(
        {"sh", "-c",
         "sh '" ZV_POOLS_TESTDATA_DIR "/make_https_proxy_certs.sh' '" +
             certs.value() + "' > /dev/null"},
        options);
    int exit_code = -1;
    ASSERT_TRUE(maker.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                             &exit_code));
    ASSERT_EQ(0, exit_code) << "the certificates were not made";
    const std::string ca_der = ReadOrEmpty(certs.Append("ca.der"));
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(pki::der::Input(ca_der),
                                                      {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    base::ThreadPool::CreateAndStartInstance("BidirectionalStreamSpdyImplTest");
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    verifier_ = MakeVerifierChain(CertVerifyProcImplParams(), instance);
    ssl_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);

    SpdySessionParams params;
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.transport_security_state = &security_state_;
    params.net_log = &net_log_;
    pool_ = std::make_unique<SpdySessionPool>(std::move(params),
                                              ssl_context_.get(), false, false);
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
    common_.ssl_client_context = ssl_context_.get();
    common_.spdy_session_pool = pool_.get();
    common_.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};

    server_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_NODE_PROGRAM, ZV_SPDY_TESTDATA "/h2_bidi_echo_server.js",
              std::to_string(port), certs.Append("valid.crt").value(),
              certs.Append("leaf.key").value()};
        },
        dir_.GetPath().Append("server.out"));
  }

  void TearDown() override {
    pool_.reset();
    server_.Stop();
    ssl_context_.reset();
    verifier_.reset();
    if (base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }

  SpdySessionKey Key() const {
    return SpdySessionKey(HostAndPort("127.0.0.1", server_.port()),
                          PrivacyMode::kDisabled, ProxyChain::Direct(),
                          SessionUsage::kDestination, SocketTag(),
                          NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                          false);
  }

  // A session over a fresh TLS connection that negotiated h2.
  base::WeakHandle<SpdySession> OpenSession(
      const std::optional<ConnectionManagementConfig>& config = std::nullopt) {
    ConnectWaiter waiter;
    auto job = factory_.CreateConnectJob(
        url::SchemeHostPortTuple(url::CanonicalURL(
            "https://127.0.0.1:" + std::to_string(server_.port()) + "/")),
        ProxyChain::Direct(), std::nullopt, {}, AlpnMode::kHttpAll,
        /*force_tunnel=*/false, PrivacyMode::kDisabled,
        HostResolutionCallback(), NetRequestPriority::MEDIUM, SocketTag(),
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false, &common_,
        kInvalidNetworkHandle, &waiter);
    int rv = job->Connect();
    if (rv == ERR_IO_PENDING) {
      waiter.loop.Run();
      rv = waiter.result;
    }
    EXPECT_EQ(OK, rv);
    if (rv != OK) return {};
    std::unique_ptr<StreamSocket> socket = job->TakeSocket();
    EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP2), socket->NegotiatedProtocol());
    base::WeakHandle<SpdySession> session;
    EXPECT_EQ(OK, pool_->CreateAvailableSessionFromSocketHandle(
                      Key(), std::make_unique<UnpooledSocketHandle>(
                                 std::move(socket)),
                      SourcedNetLog(), &session, config));
    return session;
  }

  BidirectionalStreamRequestInfo Request(const std::string& path) const {
    BidirectionalStreamRequestInfo info;
    info.url = url::CanonicalURL("https://127.0.0.1:" +
                                 std::to_string(server_.port()) + path);
    info.method = "POST";
    info.priority = NetRequestPriority::MEDIUM;
    return info;
  }

  // Runs tasks and IO until `done`, within a bound, so a stuck exchange
  // fails instead of hanging.
  static bool RunUntil(const std::function<bool()>& done) {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(30);
    while (!done()) {
      if (base::MonotonicNow() > deadline) return false;
      base::RunLoop().RunUntilIdle();
    }
    return true;
  }

  // Runs the client's loop with a bound, so a stuck exchange fails.
  static void Run(Client& client) {
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, client.loop.QuitClosure(),
        base::TimeDelta::FromSeconds(40));
    client.loop.Run();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::ScopedTempDir dir_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> ssl_context_;
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  std::unique_ptr<SpdySessionPool> pool_;
  ConnectJobCommonParams common_;
  ConnectJobFactory factory_;
  LoopbackPeer server_;
};

TEST_F(BidirectionalStreamSpdyImplTest, ChunksAreEchoedThenTrailersAndEnd) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  EXPECT_EQ(NextProto::kProtoUnknown, stream.GetProtocol());
  const std::vector<std::string> chunks = {"first chunk", "second",
                                           "the third and last chunk"};
  Client client(&stream, chunks, /*end_stream=*/true);
  const BidirectionalStreamRequestInfo info = Request("/echo");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(client);

  EXPECT_EQ(OK, client.failure);
  EXPECT_EQ("first chunksecondthe third and last chunk", client.body);
  EXPECT_EQ((std::vector<std::string>{"ready", "headers 200",
                                      "trailers 41", "end"}),
            client.events);
  EXPECT_EQ(3, client.sends_completed);
  EXPECT_EQ(NextProto::kProtoHTTP2, stream.GetProtocol());
  // Frame headers and header blocks count too.
  EXPECT_GT(stream.GetTotalSentBytes(), 41);
  EXPECT_GT(stream.GetTotalReceivedBytes(), 41);
  LoadTimingRecord timing;
  EXPECT_TRUE(stream.GetLoadTimingInfo(&timing));
  // The session's first stream: a new connection, with the stream's
  // header time.
  EXPECT_NE(0u, timing.socket_log_id);
  EXPECT_NE(session->net_log().source().id, timing.socket_log_id)
      << "the socket's source, not the session's";
  EXPECT_FALSE(timing.socket_reused);
  EXPECT_FALSE(timing.receive_headers_start.IsNull());
  // A clean end keeps answering 0.
  auto buf = SizedNetBuffer::Create(16);
  EXPECT_EQ(0, stream.ReadData(buf.get(), buf->size()));
}

// Writes of nothing that do not end the stream, among others and first,
// complete like any write and send nothing; the body is what the other
// writes carried.
TEST_F(BidirectionalStreamSpdyImplTest, EmptyWritesCompleteAndSendNothing) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  Client client(&stream, {"", "first", "", "", "last"}, /*end_stream=*/true);
  const BidirectionalStreamRequestInfo info = Request("/echo");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(client);

  EXPECT_EQ(OK, client.failure);
  EXPECT_EQ("firstlast", client.body);
  EXPECT_EQ(5, client.sends_completed);
  EXPECT_EQ((std::vector<std::string>{"ready", "headers 200", "trailers 9",
                                      "end"}),
            client.events);
}

// More than the peer's 65,535-byte window for our sends and more than the
// 6 MiB stream window we grant: both must be refreshed for every byte to
// come back, in order.
TEST_F(BidirectionalStreamSpdyImplTest, EightMebibytesThroughBothWindows) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  std::vector<std::string> chunks;
  std::string expected;
  for (size_t i = 0; i < 128; ++i) {
    chunks.push_back(Pattern(64 * 1024, i));
    expected += chunks.back();
  }
  Client client(&stream, chunks, /*end_stream=*/true);
  const BidirectionalStreamRequestInfo info = Request("/echo");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(client);

  EXPECT_EQ(OK, client.failure);
  ASSERT_EQ(expected.size(), client.body.size());
  EXPECT_TRUE(expected == client.body) << "the echo differs";
  EXPECT_EQ("trailers " + std::to_string(expected.size()),
            client.events.size() >= 2 ? client.events[client.events.size() - 2]
                                      : "");
}

// RST_STREAM from the server while the exchange is open: the stream fails
// with the code's error and calls the delegate no more.
TEST_F(BidirectionalStreamSpdyImplTest, ServerResetFailsTheStream) {
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"/reset-2", ERR_HTTP2_PROTOCOL_ERROR},
      {"/reset-7", ERR_HTTP2_SERVER_REFUSED_STREAM},
      {"/reset-8", ERR_HTTP2_PROTOCOL_ERROR},
  };
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BidirectionalStreamSpdyImpl stream(session, NetLogSource());
    Client client(&stream, {"one", "two"}, /*end_stream=*/false);
    const BidirectionalStreamRequestInfo info = Request(c.path);
    stream.Start(&info, SourcedNetLog(), true, &client,
                 std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
    Run(client);
    EXPECT_EQ(c.error, client.failure);
    ASSERT_FALSE(client.events.empty());
    EXPECT_EQ("failed " + NetErrorToShortName(c.error),
              client.events.back());
    // Later sends go nowhere and say nothing.
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ("failed " + NetErrorToShortName(c.error),
              client.events.back());
  }
  // Stream resets leave the session serving.
  EXPECT_TRUE(session && session->IsAvailable());
}

class KeepAliveRecorder : public ConnectionKeepAliveObserver {
 public:
  void OnKeepAliveSessionClosed(bool session_initiated_streams) override {
    events.push_back(session_initiated_streams ? "closed used"
                                               : "closed unused");
  }
  void OnKeepAliveConnectionFailed() override { events.push_back("failed"); }
  base::WeakHandleFactory<ConnectionKeepAliveObserver> weak_factory{this};
  std::vector<std::string> events;
};

// The keep-alive observer given with the session hears that the session
// that carried a stream went when the server said GOAWAY.
TEST_F(BidirectionalStreamSpdyImplTest, KeepAliveObserverHearsAUsedSessionGo) {
  pool_->set_connection_keep_alive_enabled_for_testing(true);
  KeepAliveRecorder recorder;
  ConnectionManagementConfig config;
  config.keep_alive_observer = recorder.weak_factory.GetWeakHandle();
  base::WeakHandle<SpdySession> session = OpenSession(config);
  ASSERT_TRUE(session);
  {
    BidirectionalStreamSpdyImpl stream(session, NetLogSource());
    Client client(&stream, {"x"}, /*end_stream=*/true);
    const BidirectionalStreamRequestInfo info = Request("/goaway-echo");
    stream.Start(&info, SourcedNetLog(), true, &client,
                 std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
    Run(client);
    EXPECT_EQ(OK, client.failure);
    EXPECT_TRUE(recorder.events.empty());
  }
  ASSERT_TRUE(RunUntil([&] { return !session; }));
  EXPECT_EQ(std::vector<std::string>{"closed used"}, recorder.events);
}

// A GOAWAY that accepts the stream lets it run to its end, but the session
// serves no new stream.
TEST_F(BidirectionalStreamSpdyImplTest, GoingAwaySessionFinishesTheStream) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  Client client(&stream, {"after", "goaway"}, /*end_stream=*/true);
  const BidirectionalStreamRequestInfo info = Request("/goaway-echo");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(client);
  EXPECT_EQ(OK, client.failure);
  EXPECT_EQ("aftergoaway", client.body);
  EXPECT_EQ((std::vector<std::string>{"ready", "headers 200", "trailers 11",
                                      "end"}),
            client.events);
  EXPECT_FALSE(
      pool_->FindAvailableSession(Key(), false, false, SourcedNetLog()));

  // The session is gone or going: a new stream fails, through a task.
  BidirectionalStreamSpdyImpl late(session, NetLogSource());
  Client late_client(&late, {}, false);
  late.Start(&info, SourcedNetLog(), true, &late_client,
             std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(late_client);
  EXPECT_NE(OK, late_client.failure);
  EXPECT_EQ(1u, late_client.events.size());
}

// The connection ends under an accepted stream: what was read stays read
// and the stream fails with the connection's error.
TEST_F(BidirectionalStreamSpdyImplTest, ConnectionEndFailsTheStream) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  Client client(&stream, {}, /*end_stream=*/false);
  const BidirectionalStreamRequestInfo info = Request("/goaway-close");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  Run(client);
  // Whether the peer's kernel ends with FIN or RST is its own business.
  EXPECT_TRUE(client.failure == ERR_CONNECTION_CLOSED ||
              client.failure == ERR_CONNECTION_RESET)
      << testing::PrintToString(client.events);
  EXPECT_EQ(3u, client.events.size());
  // The failure may beat the 1 ms read pacing to "partial".
  EXPECT_TRUE(client.body.empty() || client.body == "partial") << client.body;
  EXPECT_FALSE(session && session->IsAvailable());
}

// The server ends its side and resets with NO_ERROR: a clean close. The
// queued body is read before 0, and a send after the close is dropped
// with "data sent" posted, not an error.
TEST_F(BidirectionalStreamSpdyImplTest, CleanCloseDrainsQueueAndDropsSends) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  Client client(&stream, {}, /*end_stream=*/false);
  client.read_on_headers = false;
  const BidirectionalStreamRequestInfo info = Request("/done");
  stream.Start(&info, SourcedNetLog(), true, &client,
               std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
  // Nothing reads, so the body waits in the queue; the close comes after.
  ASSERT_TRUE(RunUntil([&] {
    return stream.GetTotalReceivedBytes() > 0 && session &&
           session->num_active_streams() == 0;
  }));
  EXPECT_EQ(OK, client.failure);
  auto buf = SizedNetBuffer::Create(64);
  EXPECT_EQ(0, stream.ReadData(buf.get(), 0)) << "a read of no bytes";
  EXPECT_EQ(4, stream.ReadData(buf.get(), buf->size()));
  EXPECT_EQ("done", std::string(buf->data(), 4));
  EXPECT_EQ(0, stream.ReadData(buf.get(), buf->size()));

  std::vector<NetBufferRef<NetBuffer>> buffers = {
      MakeNetBuffer<StringNetBuffer>("late")};
  stream.SendvData(buffers, {4}, true);
  EXPECT_EQ(0, client.sends_completed) << "must be posted";
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, client.sends_completed);
  EXPECT_EQ(OK, client.failure);
}

// Writing after END_STREAM went out, and starting on a session that is
// gone, fail through posted tasks.
TEST_F(BidirectionalStreamSpdyImplTest, MisuseFailsThroughPostedTasks) {
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  {
    BidirectionalStreamSpdyImpl stream(session, NetLogSource());
    Client client(&stream, {}, /*end_stream=*/false);
    client.read_on_headers = false;
    BidirectionalStreamRequestInfo info = Request("/echo");
    info.end_stream_on_headers = true;
    stream.Start(&info, SourcedNetLog(), true, &client,
                 std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
    ASSERT_TRUE(RunUntil([&] { return !client.events.empty(); }));
    ASSERT_EQ("ready", client.events[0]);
    std::vector<NetBufferRef<NetBuffer>> buffers = {
        MakeNetBuffer<StringNetBuffer>("x")};
    stream.SendvData(buffers, {1}, false);
    EXPECT_EQ(OK, client.failure) << "must be posted";
    Run(client);
    EXPECT_EQ(ERR_UNEXPECTED, client.failure);
  }
  {
    BidirectionalStreamSpdyImpl stream{base::WeakHandle<SpdySession>(),
                                       NetLogSource()};
    Client client(&stream, {}, false);
    const BidirectionalStreamRequestInfo info = Request("/echo");
    stream.Start(&info, SourcedNetLog(), true, &client,
                 std::make_unique<base::OneShotTimer>(), TrafficAnnotation());
    EXPECT_TRUE(client.events.empty()) << "must be posted";
    Run(client);
    EXPECT_EQ(ERR_CONNECTION_CLOSED, client.failure);
    EXPECT_EQ(0, stream.GetTotalReceivedBytes());
    LoadTimingRecord timing;
    EXPECT_FALSE(stream.GetLoadTimingInfo(&timing));
  }
}

// A pending read completes only after an interval in which no DATA came,
// with everything that came: the timer runs on mock time, so the test
// decides when intervals end.
TEST_F(BidirectionalStreamSpdyImplTest, PendingReadGathersDataUntilAQuietTick) {
  base::TaskRunnerRef<base::MockTimeTaskRunner> mock_time(
      new base::MockTimeTaskRunner());
  base::WeakHandle<SpdySession> session = OpenSession();
  ASSERT_TRUE(session);
  BidirectionalStreamSpdyImpl stream(session, NetLogSource());
  Client client(&stream, {}, /*end_stream=*/false);
  client.read_on_headers = false;
  auto timer = std::make_unique<base::OneShotTimer>();
  timer->SetTaskRunner(mock_time);
  base::OneShotTimer* read_timer = timer.get();
  const BidirectionalStreamRequestInfo info = Request("/echo");
  stream.Start(&info, SourcedNetLog(), true, &client, std::move(timer),
               TrafficAnnotation());
  client.read_again = false;
  ASSERT_TRUE(RunUntil([&] { return client.events.size() >= 2; }));

  client.Read();
  auto send = [&](const std::string& text) {
    const int sent = client.sends_completed;
    const int64_t received = stream.GetTotalReceivedBytes();
    stream.SendvData({MakeNetBuffer<StringNetBuffer>(text)},
                     {static_cast<int32_t>(text.size())}, false);
    // Until the stream has the echo back: a DATA frame's 9-byte header
    // and its payload.
    const int64_t echoed = received + 9 + static_cast<int64_t>(text.size());
    ASSERT_TRUE(RunUntil([&] {
      return client.sends_completed > sent &&
             stream.GetTotalReceivedBytes() >= echoed;
    }));
  };
  send("abc");
  EXPECT_TRUE(read_timer->IsRunning());
  send("defg");
  // DATA came during the first interval: wait another.
  mock_time->FastForwardBy(BidirectionalStreamSpdyImpl::kBufferTime);
  EXPECT_EQ(0, client.completed_reads);
  EXPECT_TRUE(read_timer->IsRunning());
  mock_time->FastForwardBy(BidirectionalStreamSpdyImpl::kBufferTime);
  EXPECT_EQ(1, client.completed_reads);
  EXPECT_EQ("abcdefg", client.body);

  // Data that comes while no read waits is there at once.
  send("hij");
  EXPECT_FALSE(read_timer->IsRunning());
  auto buf = SizedNetBuffer::Create(64);
  ASSERT_EQ(3, stream.ReadData(buf.get(), buf->size()));
  EXPECT_EQ("hij", std::string(buf->data(), 3));
}

}  // namespace
}  // namespace net
