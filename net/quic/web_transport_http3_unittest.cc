#include "net/quic/web_transport_http3.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/dedicated_web_transport_http3_client.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_monotonic_clock.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

constexpr char kServerName[] = "wt.test";

TEST(WebTransportErrorCodeTest, ApplicationCodesSkipTheReservedOnes) {
  const struct {
    uint32_t code;
    uint64_t wire;
  } cases[] = {
      {0, 0x52e4a40fa8db},
      {0x1d, 0x52e4a40fa8db + 0x1d},
      // The 0x1f-th code after the first is reserved and skipped.
      {0x1e, 0x52e4a40fa8db + 0x1f},
      {0xffffffff, 0x52e5ac983162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.wire, WebTransportErrorToHttp3(c.code));
    EXPECT_EQ(c.code, Http3ErrorToWebTransport(c.wire));
  }
  EXPECT_EQ(std::nullopt, Http3ErrorToWebTransport(0x52e4a40fa8db + 0x1e));
  EXPECT_EQ(std::nullopt, Http3ErrorToWebTransport(0x10c));
}

// Records the client's reports; each one wakes the test's wait.
class RecordingVisitor : public WebTransportClientVisitor {
 public:
  explicit RecordingVisitor(std::function<void()> poke) : poke_(std::move(poke)) {}
  void OnBeforeConnectCheck(const IPEndPoint&, const SourcedNetLog&,
                            NetCompletionCallback callback) override {
    std::move(callback).Run(OK);
  }
  void OnBeforeConnect(const IPEndPoint&) override {}
  void OnConnected(std::shared_ptr<HttpResponseHeaders>) override {
    connected = true;
    poke_();
  }
  void OnConnectionFailed(const WebTransportError& e) override {
    error = e;
    poke_();
  }
  void OnClosed(const std::optional<WebTransportCloseInfo>& info) override {
    closed = true;
    close_info = info;
    poke_();
  }
  void OnError(const WebTransportError& e) override {
    error = e;
    poke_();
  }
  void OnIncomingBidirectionalStreamAvailable() override { poke_(); }
  void OnIncomingUnidirectionalStreamAvailable() override { poke_(); }
  void OnDatagramReceived(std::string_view datagram) override {
    datagrams.emplace_back(datagram);
    poke_();
  }
  void OnDatagramProcessed(std::optional<int> status) override {
    processed.push_back(status);
  }

  bool connected = false;
  bool closed = false;
  std::optional<WebTransportCloseInfo> close_info;
  std::optional<WebTransportError> error;
  std::vector<std::string> datagrams;
  std::vector<std::optional<int>> processed;

 private:
  std::function<void()> poke_;
};

// Reads a stream as its bytes come; records resets.
class ReadingVisitor : public WebTransportStream::Visitor {
 public:
  ReadingVisitor(WebTransportStream* stream, std::string* out, bool* fin,
                 std::function<void()> poke,
                 std::optional<uint32_t>* reset = nullptr)
      : stream_(stream), out_(out), fin_(fin), poke_(std::move(poke)),
        reset_(reset) {}
  void OnCanRead() override {
    char buffer[4096];
    for (;;) {
      const WebTransportStream::ReadResult read = stream_->Read(buffer, sizeof(buffer));
      out_->append(buffer, read.bytes_read);
      if (read.fin) *fin_ = true;
      if (read.bytes_read == 0) break;
    }
    poke_();
  }
  void OnCanWrite() override {}
  void OnResetReceived(uint32_t code) override {
    if (reset_) *reset_ = code;
    poke_();
  }
  void OnStopSendingReceived(uint32_t code) override {
    stop_sending = code;
    poke_();
  }
  void OnWriteSideFinished() override {}

  std::optional<uint32_t> stop_sending;

 private:
  WebTransportStream* const stream_;
  std::string* const out_;
  bool* const fin_;
  std::function<void()> poke_;
  std::optional<uint32_t>* const reset_;
};

// The monotonic clock, which a test may move ahead.
class MovableClock : public QuicClock {
 public:
  QuicTime Now() const override {
    return clock_.Now() + QuicTimeDelta::FromMicroseconds(ahead_us_);
  }
  void Advance(QuicTimeDelta delta) { ahead_us_ += delta.ToMicroseconds(); }

 private:
  QuicMonotonicClock clock_;
  int64_t ahead_us_ = 0;
};

class WebTransportOverQuicTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs_.Make(kServerName));
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    const std::string out = dir_.GetPath().value() + "/fingerprint.txt";
    ASSERT_EQ(0, std::system(("openssl x509 -in " + certs_.cert_file() +
                              " -noout -fingerprint -sha256 > " + out)
                                 .c_str()));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(out), &fingerprint_));
    fingerprint_ = fingerprint_.substr(fingerprint_.find('=') + 1);
    while (!fingerprint_.empty() && fingerprint_.back() == '\n') fingerprint_.pop_back();
    ASSERT_TRUE(server_.Start(certs_.cert_file(), certs_.key_file()));
    ResolvedEndpointGroup group;
    group.endpoints = {test::Loopback(server_.port())};
    resolver_.answer.groups = {group};
    context_.proxy_resolution_service = &proxy_;
    context_.host_resolver = &resolver_;
    context_.socket_factory = SocketFactory::GetDefault();
    context_.quic_context = &quic_context_;
    context_.connection_factory = &connections_;
    context_.crypto_stream_factory = connections_.crypto_stream_factory();
    context_.clock = connections_.clock();
    context_.net_log = &net_log_;
  }

  // A connected client; null on failure.
  std::unique_ptr<DedicatedWebTransportHttp3Client> Connect() {
    WebTransportParameters parameters;
    parameters.enable_web_transport_http3 = true;
    parameters.server_certificate_fingerprints = {{"sha-256", fingerprint_}};
    const std::string url = "https://" + std::string(kServerName) + ":" +
                            std::to_string(server_.port()) + "/session";
    auto client = std::make_unique<DedicatedWebTransportHttp3Client>(
        url::CanonicalURL(url), url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        &visitor_, NetworkAnonymizationKey(), context_, parameters);
    client->Connect();
    RunUntil([&] { return visitor_.connected || visitor_.error.has_value(); });
    EXPECT_TRUE(visitor_.connected)
        << (visitor_.error ? visitor_.error->details : std::string("no answer"));
    return visitor_.connected ? std::move(client) : nullptr;
  }

  // Runs the loop until `done`, waking at each report; gives up after
  // twenty seconds, which only a broken exchange reaches.
  void RunUntil(const std::function<bool()>& done) {
    bool expired = false;
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE, base::BindSingleUse([](bool* e) { *e = true; }, &expired),
        base::TimeDelta::FromSeconds(20));
    while (!done() && !expired) {
      base::RunLoop loop;
      loop_ = &loop;
      base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(100));
      loop.Run();
      loop_ = nullptr;
    }
    EXPECT_TRUE(done()) << "gave up waiting";
  }
  void Poke() {
    if (loop_) loop_->Quit();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  test::QuicTestCertificates certs_;
  base::ScopedTempDir dir_;
  std::string fingerprint_;
  test::Http3TestServer server_;
  NetLog net_log_;
  test::FixedChainResolutionService proxy_;
  test::ScriptedHostResolver resolver_;
  QuicContext quic_context_;
  MovableClock clock_;
  Ngtcp2QuicConnectionFactory connections_{&clock_};
  WebTransportClientContext context_;
  base::RunLoop* loop_ = nullptr;
  RecordingVisitor visitor_{[this] { Poke(); }};
};

// A session over real QUIC: the server's SETTINGS (read off its control
// stream) offer WebTransport, the extended CONNECT is answered, and then
// streams both ways, datagrams both ways and the statistics work, and the
// close carries its code and reason to the server.
TEST_F(WebTransportOverQuicTest, StreamsDatagramsStatsAndClose) {
  std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
  ASSERT_TRUE(client);
  WebTransportHttp3* session = client->session();
  ASSERT_TRUE(session);
  EXPECT_EQ(2, client->quic_session()->http_datagram_version());
  RunUntil([&] { return server_.HasLog("request CONNECT webtransport /session"); });
  // Our SETTINGS offered HTTP/3 datagrams and WebTransport (the server
  // refuses the CONNECT without the latter).
  EXPECT_TRUE(server_.HasLog("client settings"));
  for (const std::string& line : server_.Log()) {
    if (!line.starts_with("client settings")) continue;
    EXPECT_NE(line.find(" 51=1"), std::string::npos) << line;
    EXPECT_NE(line.find(" 727725890=1"), std::string::npos) << line;
  }

  // Datagrams: each one sent is reported sent, and the server's echo
  // comes back.
  session->SendOrQueueDatagram("datagram one");
  session->SendOrQueueDatagram("datagram two");
  EXPECT_EQ((std::vector<std::optional<int>>{0, 0}), visitor_.processed);
  RunUntil([&] { return visitor_.datagrams.size() == 2; });
  EXPECT_EQ((std::vector<std::string>{"datagram one", "datagram two"}),
            visitor_.datagrams);

  // Our bidirectional stream is echoed, FIN for FIN.
  ASSERT_TRUE(session->CanOpenNextOutgoingBidirectionalStream());
  WebTransportStream* bidi = session->OpenOutgoingBidirectionalStream();
  ASSERT_TRUE(bidi);
  std::string echoed;
  bool echoed_fin = false;
  bidi->SetVisitor(std::make_unique<ReadingVisitor>(bidi, &echoed, &echoed_fin,
                                                    [this] { Poke(); }));
  const std::string large(100000, 'q');
  ASSERT_TRUE(bidi->CanWrite());
  EXPECT_TRUE(bidi->Write("to and fro ", false));
  EXPECT_TRUE(bidi->Write(large, true));
  EXPECT_FALSE(bidi->Write("after the FIN", false));
  RunUntil([&] { return echoed_fin; });
  EXPECT_TRUE(echoed == "to and fro " + large) << echoed.size();

  // Our unidirectional stream comes back on one of the server's.
  ASSERT_TRUE(session->CanOpenNextOutgoingUnidirectionalStream());
  WebTransportStream* uni = session->OpenOutgoingUnidirectionalStream();
  ASSERT_TRUE(uni);
  EXPECT_TRUE(uni->Write("one way", true));
  RunUntil([&] { return server_.HasLog("uni data one way"); });

  // The server's own streams, opened as the session came up, and the
  // answer to ours.
  std::vector<std::string> incoming;
  std::vector<std::unique_ptr<std::string>> texts;
  std::vector<std::unique_ptr<bool>> fins;
  auto accept_all = [&] {
    for (;;) {
      WebTransportStream* stream = session->AcceptIncomingUnidirectionalStream();
      if (!stream) stream = session->AcceptIncomingBidirectionalStream();
      if (!stream) break;
      texts.push_back(std::make_unique<std::string>());
      fins.push_back(std::make_unique<bool>(false));
      auto visitor = std::make_unique<ReadingVisitor>(
          stream, texts.back().get(), fins.back().get(), [this] { Poke(); });
      ReadingVisitor* reader = visitor.get();
      stream->SetVisitor(std::move(visitor));
      // Bytes that came before the visitor.
      reader->OnCanRead();
    }
    size_t done = 0;
    for (const auto& fin : fins) done += *fin ? 1 : 0;
    return done == 3;
  };
  RunUntil(accept_all);
  std::vector<std::string> received;
  for (const auto& text : texts) received.push_back(*text);
  std::sort(received.begin(), received.end());
  EXPECT_EQ((std::vector<std::string>{"server bidi", "server uni", "uni:one way"}),
            received);

  const QuicConnectionStats stats = session->GetConnectionStats();
  EXPECT_GT(stats.smoothed_rtt_us, 0);
  EXPECT_GT(stats.bandwidth_estimate_bps, 0);
  EXPECT_EQ(0u, stats.datagrams_expired_outgoing);

  // Our close: the server reads its code and reason and ends the stream;
  // the session then closes.
  client->Close(WebTransportCloseInfo{7, "all done"});
  RunUntil([&] { return server_.HasLog("close 7 all done"); });
  RunUntil([&] { return visitor_.closed; });
  EXPECT_FALSE(visitor_.error.has_value());
  EXPECT_EQ(WebTransportState::CLOSED, client->state());
}

// Our SETTINGS offer HTTP/3 datagrams both as RFC 9297 and as draft-04;
// the server's pick decides which one the session speaks, RFC 9297 when
// the server offers both, and datagrams flow either way.
TEST_F(WebTransportOverQuicTest, DatagramVersionFollowsTheServersSettings) {
  const struct {
    const char* name;
    bool rfc;
    bool draft04;
    HttpDatagramSupport negotiated;
    const char* logged;
  } cases[] = {
      {"RFC only", true, false, HttpDatagramSupport::kRfc, "Rfc"},
      {"draft-04 only", false, true, HttpDatagramSupport::kDraft04, "Draft04"},
      {"both", true, true, HttpDatagramSupport::kRfc, "Rfc"},
  };
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    visitor_.connected = false;
    visitor_.error.reset();
    visitor_.datagrams.clear();
    observer.entries.clear();
    server_.Stop();
    server_.OfferDatagramSettings(c.rfc, c.draft04);
    ASSERT_TRUE(server_.Start(certs_.cert_file(), certs_.key_file()));
    resolver_.answer.groups[0].endpoints = {test::Loopback(server_.port())};
    const auto before = base::GetHistogramSamplesForTesting(
        "Net.WebTransport.NegotiatedHttpDatagramVersion");
    std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
    ASSERT_TRUE(client);
    EXPECT_EQ(c.negotiated, client->quic_session()->http_datagram_support());
    const auto after = base::GetHistogramSamplesForTesting(
        "Net.WebTransport.NegotiatedHttpDatagramVersion");
    const int32_t sample = static_cast<int32_t>(c.negotiated);
    EXPECT_EQ((before.contains(sample) ? before.at(sample) : 0) + 1,
              after.contains(sample) ? after.at(sample) : 0);
    const auto ready =
        observer.Find(NetLogEventType::QUIC_SESSION_WEBTRANSPORT_SESSION_READY);
    ASSERT_EQ(1u, ready.size());
    const std::string* logged =
        base::DictFindString(ready[0]->params, "http_datagram_version");
    ASSERT_TRUE(logged);
    EXPECT_EQ(c.logged, *logged);
    RunUntil([&] { return server_.HasLog("client settings"); });
    for (const std::string& line : server_.Log()) {
      if (!line.starts_with("client settings")) continue;
      EXPECT_NE(line.find(" 51=1"), std::string::npos) << line;
      EXPECT_NE(line.find(" 16765559=1"), std::string::npos) << line;
    }
    client->session()->SendOrQueueDatagram("versioned");
    RunUntil([&] { return visitor_.datagrams.size() == 1; });
    EXPECT_EQ((std::vector<std::string>{"versioned"}), visitor_.datagrams);
  }
  net_log_.RemoveObserver(&observer);
}

// The server closes the session with a code and reason of its own.
TEST_F(WebTransportOverQuicTest, TheServerClosesWithItsCodeAndReason) {
  std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
  ASSERT_TRUE(client);
  WebTransportHttp3* session = client->session();
  ASSERT_TRUE(session);
  session->SendOrQueueDatagram("close");
  RunUntil([&] { return server_.HasLog("datagram close"); });
  RunUntil([&] { return visitor_.closed; });
  ASSERT_TRUE(visitor_.close_info.has_value());
  EXPECT_EQ((WebTransportCloseInfo{42, "bye"}), *visitor_.close_info);
}

// A datagram that waited longer than the queue allows is dropped and
// counted as expired; without a limit a datagram waits as long as it must.
TEST_F(WebTransportOverQuicTest, DatagramsPastTheirTimeInTheQueueExpire) {
  std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
  ASSERT_TRUE(client);
  WebTransportHttp3* session = client->session();
  ASSERT_TRUE(session);
  session->SetDatagramMaxTimeInQueue(1000);
  session->SendOrQueueDatagram("too late");
  // The write is posted: the datagram is 5 ms old when it comes.
  clock_.Advance(QuicTimeDelta::FromMilliseconds(5));
  RunUntil([&] { return session->GetConnectionStats().datagrams_expired_outgoing == 1; });
  session->SetDatagramMaxTimeInQueue(-1);
  session->SendOrQueueDatagram("in time");
  clock_.Advance(QuicTimeDelta::FromMilliseconds(5));
  RunUntil([&] { return visitor_.datagrams.size() == 1; });
  EXPECT_EQ((std::vector<std::string>{"in time"}), visitor_.datagrams);
  EXPECT_EQ(1u, session->GetConnectionStats().datagrams_expired_outgoing);
  EXPECT_FALSE(server_.HasLog("datagram too late"));
}

// Resets carry WebTransport's codes both ways: ours reaches the server in
// the HTTP/3 range, the server's comes back as its own code.
TEST_F(WebTransportOverQuicTest, StreamResetsCarryTheirCodes) {
  std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
  ASSERT_TRUE(client);
  WebTransportHttp3* session = client->session();
  ASSERT_TRUE(session);
  WebTransportStream* ours = session->OpenOutgoingBidirectionalStream();
  ASSERT_TRUE(ours);
  EXPECT_TRUE(ours->Write("some bytes", false));
  ours->ResetWithUserCode(5);
  EXPECT_FALSE(ours->CanWrite());
  const std::string id = std::to_string(ours->id());
  RunUntil([&] { return server_.HasLog("reset " + id + " 91141958510816"); });

  WebTransportStream* theirs = session->OpenOutgoingBidirectionalStream();
  ASSERT_TRUE(theirs);
  std::string read;
  bool fin = false;
  std::optional<uint32_t> reset;
  theirs->SetVisitor(std::make_unique<ReadingVisitor>(
      theirs, &read, &fin, [this] { Poke(); }, &reset));
  EXPECT_TRUE(theirs->Write("reset-me", false));
  RunUntil([&] { return reset.has_value(); });
  EXPECT_EQ(9u, reset);
  EXPECT_TRUE(read.empty());

  // The server's STOP_SENDING, which ngtcp2 0.12 does not report: the
  // connection reads it from the packet, so the stream hears of it with
  // its code without writing again.
  WebTransportStream* stopped = session->OpenOutgoingBidirectionalStream();
  ASSERT_TRUE(stopped);
  auto visitor = std::make_unique<ReadingVisitor>(stopped, &read, &fin,
                                                  [this] { Poke(); });
  ReadingVisitor* stop_visitor = visitor.get();
  stopped->SetVisitor(std::move(visitor));
  EXPECT_TRUE(stopped->Write("stop-me", false));
  RunUntil([&] { return stop_visitor->stop_sending.has_value(); });
  EXPECT_TRUE(server_.HasLog("stop sending sent"));
  EXPECT_EQ(3u, stop_visitor->stop_sending);
  EXPECT_FALSE(stopped->CanWrite());
}

// Our close ends the session once the server acknowledged the capsule and
// the FIN, even when the server keeps its side of the stream open.
TEST_F(WebTransportOverQuicTest, OurCloseEndsTheSessionWhenItIsAcknowledged) {
  std::unique_ptr<DedicatedWebTransportHttp3Client> client = Connect();
  ASSERT_TRUE(client);
  client->Close(WebTransportCloseInfo{8, "keep open"});
  RunUntil([&] { return visitor_.closed; });
  // The server read the capsule and our FIN, and sent nothing back.
  EXPECT_TRUE(server_.HasLog("close 8 keep open"));
  EXPECT_TRUE(server_.HasLog("session stream ended"));
  EXPECT_FALSE(visitor_.error.has_value());
  EXPECT_EQ(WebTransportState::CLOSED, client->state());
  EXPECT_FALSE(visitor_.close_info.has_value());
}

}  // namespace
}  // namespace net
