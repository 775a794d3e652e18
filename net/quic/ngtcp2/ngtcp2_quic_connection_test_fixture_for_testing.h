// The test fixture of the QUIC connection over the real backend: a
// gtlsserver or the tests' HTTP/3 server on loopback, sessions made over
// it, and owners that hand out sockets for new paths.

#ifndef NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_TEST_FIXTURE_FOR_TESTING_H_
#define NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_TEST_FIXTURE_FOR_TESTING_H_

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/time/clock_source.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/base/net_buffer.h"
#include "net/log/net_log.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/http3_test_server_for_testing.h"
#include "net/quic/quic_proxy_datagram_client_socket.h"
#include "net/quic/quic_monotonic_clock.h"
#include "net/quic/crypto/quic_proof_verifier.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/dedicated_web_transport_http3_client.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/quic/quic_context.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/quic/quic_argentor_packet_reader.h"
#include "net/quic/quic_argentor_packet_writer.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/udp_client_socket.h"

namespace net {

// The writer real connections write through, on the system clock and the
// current sequence.
inline std::unique_ptr<QuicPacketWriter> MakeTestPacketWriter(
    DatagramClientSocket* socket) {
  // The writer gets a raw pointer: the caller keeps the socket, and the socket must live as long
  // as packets are written through it.
  return std::make_unique<QuicArgentorPacketWriter>(
      socket, base::DefaultClocks::Get<base::MonotonicClockSource>(),
      base::GetCurrentSequencedTaskRunner());
}

// The certificate, the crypto stream's server id, the session key and the `:authority` of the
// requests are all made from this one name, so that they agree when the certificate is checked.
inline constexpr char kServerName[] = "quic.test";

// A session that only watches the handshake: it records the key levels,
// the peer's SETTINGS and the close, and quits the loop when the handshake
// ends either way and when the SETTINGS arrive.
class HandshakeSession : public QuicSpdyClientSessionBase {
 public:
  // `loop` is not owned and may be null. The crypto stream is made in the body, not the
  // initializer list, because it takes `this` and needs the base class and `factory_` built first.
  HandshakeSession(std::unique_ptr<QuicConnection> connection,
                   base::RunLoop* loop)
      : QuicSpdyClientSessionBase(std::move(connection), {kQuicVersionRfcV1}),
        loop_(loop) {
    crypto_ = factory_.CreateQuicCryptoClientStream(
        QuicServerId(kServerName, 443), this);
  }

  // The session takes no streams from the server: these hooks refuse them and have no stream to
  // hand back.
  bool ShouldCreateIncomingStream(QuicStreamId) override { return false; }
  QuicSpdyStream* CreateIncomingStream(QuicStreamId) override { return nullptr; }
  QuicCryptoClientStream* GetMutableCryptoStream() override { return crypto_.get(); }
  SSLSettings GetSSLConfig() const override { return ssl_settings; }

  // Levels are appended in the order the keys arrive, after the base class has acted on them, so a
  // test can check the sequence as well as the set.
  void OnNewEncryptionKeyAvailable(QuicEncryptionLevel level) override {
    QuicSpdyClientSessionBase::OnNewEncryptionKeyAvailable(level);
    read_levels.push_back(level);
  }
  void OnConfigNegotiated(const QuicNegotiatedConfig& config) override {
    QuicSpdyClientSessionBase::OnConfigNegotiated(config);
    peer_bidi_streams = config.max_bidirectional_streams;
  }
  // `completed` is set before the loop quits, because Handshake reads it as soon as Run returns to
  // decide whether to wait for the SETTINGS.
  void OnTlsHandshakeComplete() override {
    QuicSpdyClientSessionBase::OnTlsHandshakeComplete();
    completed = true;
    if (loop_) loop_->Quit();
  }
  // Each frame gets its own entry, so a test can tell one SETTINGS frame from two.
  // `settings_after_handshake` is overwritten each time and describes the latest frame.
  void OnSettingsFrame(
      const std::vector<std::pair<uint64_t, uint64_t>>& settings) override {
    settings_frames.push_back(settings);
    settings_after_handshake = completed;
    if (loop_) loop_->Quit();
  }
  // Handshake points this at its second loop and then at null. The loops live on its stack, so a
  // callback that comes after it returns must find null here.
  void set_loop(base::RunLoop* loop) { loop_ = loop; }
  // The frame and its source are stored before the loop quits, so whoever waited can read them at
  // once.
  void OnConnectionClosed(const QuicConnectionCloseFrame& frame,
                          ConnectionCloseSource source) override {
    QuicSpdyClientSessionBase::OnConnectionClosed(frame, source);
    close = frame;
    close_source = source;
    if (loop_) loop_->Quit();
  }

  // What the session asks of the ClientHello.
  SSLSettings ssl_settings;
  std::vector<QuicEncryptionLevel> read_levels;
  bool completed = false;
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> settings_frames;
  // False also when no SETTINGS came at all; check `settings_frames` first.
  bool settings_after_handshake = false;
  uint64_t peer_bidi_streams = 0;
  // Empty while the connection has not closed.
  std::optional<QuicConnectionCloseFrame> close;
  // Has meaning only once `close` is set, since the default is itself one of the real sources.
  ConnectionCloseSource close_source = ConnectionCloseSource::kFromSelf;

 private:
  // Not owned; null while nobody waits.
  base::RunLoop* loop_;
  Ngtcp2CryptoClientStreamFactory factory_;
  std::unique_ptr<QuicCryptoClientStream> crypto_;
};

// Hands every datagram to the connection.
class ForwardingVisitor : public QuicPacketReader::Visitor {
 public:
  // The connection is not owned and must outlive the visitor.
  explicit ForwardingVisitor(QuicConnection* connection) : connection_(connection) {}
  // Read errors are not passed on to the connection.
  bool OnReadError(int, const DatagramClientSocket*) override { return false; }
  // Processing a packet can close the connection, so the result is taken afterwards: false tells
  // the reader that the connection is gone.
  bool OnPacket(const QuicReceivedPacket& packet, const QuicSocketAddress& self,
                const QuicSocketAddress& peer) override {
    connection_->ProcessUdpPacket(self, peer, packet);
    return connection_->connected();
  }

 private:
  QuicConnection* const connection_;
};

// Owns the session as the pool does; sockets for migration are refused.
class OwnerForTest : public QuicClientSessionOwner {
 public:
  void OnSessionGoingAway(QuicClientSession*) override {}
  // The error is copied while the session is still there to ask. `on_closed` is moved out before
  // it runs, so one closure serves one close. Nothing here deletes the session: the test holds it
  // through the pointer ConnectedSession returns.
  void OnSessionClosed(QuicClientSession* session) override {
    ++closed;
    close_error = session->connection()->error();
    if (on_closed) std::move(on_closed).Run();
  }
  void OnSessionBlackholed(QuicClientSession*) override {}
  void SetQuicWorkedOnCurrentNetwork(bool) override {}
  std::set<std::string> GetDnsAliasesForSessionKey(
      const QuicSessionKey&) const override {
    return {};
  }
  bool RequireConfirmationForAllStreams() const override { return false; }
  // The invalid handle says that there is no other network to move to.
  NetworkHandle PickAlternateNetwork(NetworkHandle) override {
    return kInvalidNetworkHandle;
  }
  std::unique_ptr<DatagramClientSocket> CreateSocket(const SourcedNetLog&) override {
    return nullptr;
  }
  // The callback runs before this method returns, so the session sees the refusal from inside its
  // own call.
  void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                 DatagramClientSocket*, const IPEndPoint&,
                                 NetworkHandle) override {
    std::move(callback).Run(ERR_NOT_IMPLEMENTED);
  }
  int ConfigureSocket(DatagramClientSocket*, const IPEndPoint&,
                      NetworkHandle) override {
    return ERR_NOT_IMPLEMENTED;
  }
  // A working writer even though this class refuses sockets: PathOwner inherits it and does hand
  // out real ones.
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override {
    return MakeTestPacketWriter(socket);
  }
  int closed = 0;
  // Keeps the error of the latest close when `closed` is above one.
  QuicErrorCode close_error = QUIC_NO_ERROR;
  base::SingleUseClosure on_closed;
};

// Gives the session real UDP sockets for its new paths, connected to the
// peer it asks for, or to `drop_to` (a socket nobody reads) when set.
class PathOwner : public OwnerForTest {
 public:
  explicit PathOwner(NetLog* net_log) : net_log_(net_log) {}
  // The count goes up when a socket is asked for, before it is connected, so it includes sockets
  // whose connect fails later.
  std::unique_ptr<DatagramClientSocket> CreateSocket(
      const SourcedNetLog& net_log) override {
    ++sockets_created;
    return std::make_unique<UdpClientSocket>(DatagramBindKind::DefaultBind,
                                             net_log_, net_log.source());
  }
  void ConnectAndConfigureSocket(NetCompletionCallback callback,
                                 DatagramClientSocket* socket, const IPEndPoint& peer,
                                 NetworkHandle network) override {
    // The result of the connect is known at once, so the callback gets it before this method
    // returns.
    std::move(callback).Run(ConfigureSocket(socket, peer, network));
  }
  // The network handle is ignored. With `drop_to` set the connect itself still succeeds, but
  // packets go where nobody answers, so the new path looks dead rather than refused.
  int ConfigureSocket(DatagramClientSocket* socket, const IPEndPoint& peer,
                      NetworkHandle) override {
    return socket->Connect(drop_to ? *drop_to : peer);
  }
  // Another network to move to; its sockets are loopback ones like the
  // rest.
  NetworkHandle PickAlternateNetwork(NetworkHandle network) override {
    // Gives one way to go: from any other network the answer is 7, and from 7 there is nowhere
    // further, so a session cannot bounce between networks.
    return network == kOtherNetwork ? kInvalidNetworkHandle : kOtherNetwork;
  }
  // Only compared and returned here; no socket is bound to it.
  static constexpr NetworkHandle kOtherNetwork = 7;
  std::optional<IPEndPoint> drop_to;
  int sockets_created = 0;

 private:
  NetLog* const net_log_;
};

// The real clock moved on by what the test adds, so that the library's
// timers run out when the test says.
class SteppedClock : public QuicClock {
 public:
  // Time keeps running at the real pace between steps; the offset only adds to it.
  QuicTime Now() const override { return real_.Now() + offset_; }
  // Steps add up: two calls with 100 ms put Now 200000 microseconds ahead of the real clock. This
  // only changes what Now reports; it posts and runs no task itself.
  void Advance(QuicTimeDelta delta) {
    offset_ = QuicTimeDelta::FromMicroseconds(offset_.ToMicroseconds() +
                                              delta.ToMicroseconds());
  }

 private:
  QuicMonotonicClock real_;
  QuicTimeDelta offset_;
};

// Counts one exact sample value. A value or histogram with no entry gives 0, so a test can take
// the count before and after and compare.
inline int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// A 2 MB body with no repeating run: a lost, doubled or misplaced packet
// changes the bytes.
inline std::string LargeBody() {
  std::string large;
  // The product wraps at 32 bits, and as the factor is odd, no two values of `i` give the same
  // number. The text begins "0,2654435761,1013904226,": the third is 5308871522 less 4294967296.
  // Every call builds the same bytes, so a received body can be compared with a fresh one.
  for (uint32_t i = 0; large.size() < 2000000; ++i)
    large += std::to_string(i * 2654435761u) + ",";
  // The last number can run up to 10 bytes past the end: at 1999999 bytes, ten digits and a comma
  // make 2000010.
  large.resize(2000000);
  return large;
}

// The fixture offers two ways to connect. Handshake drives a bare HandshakeSession and stops
// reading when it returns, for tests of the handshake itself. ConnectedSession builds a full
// client session that owns its socket and goes on reading, for tests that then use StartGet or
// Get. Both draw on the same certificates, log, clock and crypto configurations.
class Ngtcp2QuicConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The certificates come first because Verifier takes the CA from them.
    ASSERT_TRUE(certs_.Make(kServerName)) << "the certificates were not made";
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    base::ThreadPool::CreateAndStartInstance("Ngtcp2QuicConnectionTest");
  }

  void TearDown() override {
    // The order matters: pool tasks finish first, then the replies they posted to this sequence
    // run, and only then does the pool go away.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // With `trust_test_ca` false the test CA is not added as an anchor, which is how a test gets a
  // chain that ends in an unknown root.
  std::unique_ptr<CertVerifier> Verifier(bool trust_test_ca) {
    CertVerifyProcInstanceParams instance;
    if (trust_test_ca) {
      pki::CertErrors errors;
      auto ca = pki::ParsedCertificate::CreateFromBytes(
          pki::der::Input(certs_.ca_der()), {}, &errors);
      EXPECT_TRUE(ca) << "the test CA does not parse";
      instance.additional_trust_anchors.push_back(ca);
    }
    return MakeVerifierChain(CertVerifyProcImplParams(), instance);
  }

  // A crypto configuration over `verifier` that lets the test server's
  // name chain to the test CA (unless `allow_unknown_root` is false); it
  // lives as long as the test.
  QuicCryptoClientConfig* CryptoConfig(CertVerifier* verifier,
                                       bool allow_unknown_root = true) {
    // An empty set exempts no host, so a chain to the test CA is then held to the rule for known
    // roots. The second name is for tests that connect under a name other than `kServerName`.
    std::set<std::string> allowed;
    if (allow_unknown_root) allowed = {kServerName, "other.test"};
    // Each configuration gets a session cache of its own, so separate calls share no TLS sessions.
    // `verifier` is held by raw pointer and must outlive the connections that use it.
    crypto_configs_.push_back(std::make_unique<QuicCryptoClientConfig>(
        std::make_unique<QuicProofVerifier>(verifier, &security_state_, allowed,
                                            NetworkAnonymizationKey()),
        std::make_unique<QuicTlsSessionCache>(1024)));
    // The flag is read now; a test must set it before it connects, as later changes do not reach a
    // configuration already made.
    crypto_configs_.back()->set_brotli_cert_decompression(
        brotli_cert_decompression_);
    // The vector holds pointers, so this address stays good when later calls make the vector grow.
    return crypto_configs_.back().get();
  }

  // Runs one handshake to 127.0.0.1:`port` until it completes or the
  // connection closes.
  struct Outcome {
    std::unique_ptr<HandshakeSession> session;
    // Points into `session`, which owns the connection, and dangles once that is destroyed. Null
    // when the connection could not be created.
    Ngtcp2QuicConnection* connection = nullptr;
  };
  Outcome Handshake(uint16_t port, CertVerifier* verifier,
                    const Ngtcp2ConnectionConfig& config,
                    bool allow_unknown_root = true,
                    std::vector<uint16_t> groups = {},
                    const QuicSpdyClientSessionBase::SSLSettings& ssl_settings = {}) {
    auto socket = std::make_unique<UdpClientSocket>(
        DatagramBindKind::DefaultBind, &net_log_, NetLogSource());
    // The connect comes before the addresses are read, since it is what gives the socket its local
    // address and port.
    EXPECT_EQ(OK, socket->Connect(test::Loopback(port)));
    IPEndPoint self, peer;
    EXPECT_EQ(OK, socket->GetLocalAddress(&self));
    EXPECT_EQ(OK, socket->GetPeerAddress(&peer));
    // The writer keeps the socket's address. Moving the `unique_ptr` into the reader below changes
    // the owner, not the address.
    auto writer = MakeTestPacketWriter(socket.get());
    QuicCryptoClientConfig* crypto_config = CryptoConfig(verifier, allow_unknown_root);
    // Set before the connection is created with this configuration. An empty list is passed on as
    // it is.
    crypto_config->set_preferred_groups(std::move(groups));
    auto connection = Ngtcp2QuicConnection::Create(
        config, QuicSocketAddress::FromIPEndPoint(self),
        QuicSocketAddress::FromIPEndPoint(peer), std::move(writer), &clock_,
        crypto_config, base::GetCurrentSequencedTaskRunner());
    EXPECT_TRUE(connection);
    if (!connection) return {};
    Outcome outcome;
    // Taken before the connection is moved into the session.
    outcome.connection = connection.get();
    base::RunLoop loop;
    outcome.session =
        std::make_unique<HandshakeSession>(std::move(connection), &loop);
    // Must precede CryptoConnect: the crypto stream asks for these through GetSSLConfig when it
    // builds the ClientHello.
    outcome.session->ssl_settings = ssl_settings;
    outcome.session->Initialize();
    ForwardingVisitor visitor(outcome.connection);
    reader_ = std::make_unique<QuicPacketReader>(
        std::move(socket), &clock_, &visitor, 32,
        QuicTimeDelta::FromMilliseconds(2), SourcedNetLog::Unbound());
    reader_->StartReading();
    EXPECT_TRUE(outcome.session->GetMutableCryptoStream()->CryptoConnect());
    // CryptoConnect may already have closed the connection, and then there is nothing to wait for.
    if (outcome.connection->connected()) loop.Run();
    // Waits a second time only if the handshake succeeded, no SETTINGS came yet and the connection
    // is still up; otherwise nothing might end the wait. It takes a new loop because a RunLoop can
    // run only once.
    if (outcome.session->completed && outcome.session->settings_frames.empty() &&
        outcome.connection->connected()) {
      // The SETTINGS come on the server's control stream, maybe later.
      base::RunLoop settings;
      outcome.session->set_loop(&settings);
      settings.Run();
    }
    outcome.session->set_loop(nullptr);
    // The reader holds a pointer to `visitor`, a local, so it must go before this returns. With it
    // goes the socket, so the returned connection receives nothing more.
    reader_.reset();
    return outcome;
  }

  Ngtcp2ConnectionConfig Config(const std::string& name = kServerName) {
    Ngtcp2ConnectionConfig config;
    config.server_name = name;
    // 20 seconds, so that a server that never answers ends the wait in Handshake with a close.
    config.handshake_timeout = QuicTimeDelta::FromMilliseconds(20000);
    return config;
  }

  // A client session (a `Session`, made as a QuicClientSession is) over
  // the real connection to 127.0.0.1:`port`, its handshake done.
  template <typename Session = QuicClientSession>
  std::unique_ptr<Session> ConnectedSession(
      uint16_t port, CertVerifier* verifier, OwnerForTest* owner,
      const QuicClientSession::Config& session_config = QuicClientSession::Config(),
      std::optional<Ngtcp2ConnectionConfig> connection_config = std::nullopt,
      const QuicClock* clock = nullptr) {
    // The connection and the session get the same clock, so a SteppedClock moves both. It is not
    // owned and must outlive the session.
    if (!clock) clock = &clock_;
    auto socket = std::make_unique<UdpClientSocket>(
        DatagramBindKind::DefaultBind, &net_log_, NetLogSource());
    EXPECT_EQ(OK, socket->Connect(test::Loopback(port)));
    IPEndPoint self, peer;
    EXPECT_EQ(OK, socket->GetLocalAddress(&self));
    EXPECT_EQ(OK, socket->GetPeerAddress(&peer));
    auto connection = Ngtcp2QuicConnection::Create(
        connection_config ? *connection_config : Config(),
        QuicSocketAddress::FromIPEndPoint(self),
        QuicSocketAddress::FromIPEndPoint(peer),
        MakeTestPacketWriter(socket.get()), clock,
        CryptoConfig(verifier), base::GetCurrentSequencedTaskRunner());
    if (!connection) return nullptr;
    QuicSessionKey key;
    // Names the same host and port as `destination`, so that requests for that origin fit this
    // session.
    key.server_id = QuicServerId(kServerName, 443);
    const url::SchemeHostPortTuple destination(
        "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    // Unlike in Handshake, the session owns the socket and so keeps it alive for the writer.
    // `owner` is a raw pointer that the session calls when it closes, so it must outlive the
    // session.
    auto session = std::make_unique<Session>(
        std::move(connection), std::move(socket), owner, &crypto_factory_,
        clock, destination, key, session_config,
        base::DefaultClocks::Get<base::MonotonicClockSource>(),
        base::GetCurrentSequencedTaskRunner(),
        SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
    session->Initialize();
    // Reading starts before CryptoConnect sends anything, so the server's first answer finds a
    // reader.
    session->StartReadingAll();
    test::TestCompletionCallback connected;
    int rv = session->CryptoConnect(connected.callback());
    // Only ERR_IO_PENDING promises a callback; waiting after any other result would hang. The same
    // pattern guards each asynchronous step below.
    if (rv == ERR_IO_PENDING) rv = connected.WaitForResult();
    EXPECT_EQ(OK, rv);
    // On failure the session is destroyed here and the caller gets null, so tests must check the
    // result.
    return rv == OK ? std::move(session) : nullptr;
  }

  // A GET of `path` on a new stream, its response headers read.
  struct OpenGet {
    // Declared before `stream`, so the stream handle is destroyed first.
    std::unique_ptr<QuicClientSession::Handle> session_handle;
    std::unique_ptr<QuicArgentorClientStream::Handle> stream;
  };
  // The body is left unread, which lets a test act on the connection in the middle of a response.
  OpenGet StartGet(QuicClientSession* session, const std::string& path) {
    OpenGet get;
    const url::SchemeHostPortTuple destination(
        "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    get.session_handle = session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = get.session_handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    EXPECT_EQ(OK, rv);
    // `stream` is null in this case, while `session_handle` is set.
    if (rv != OK) return get;
    get.stream = get.session_handle->ReleaseStream();
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", path);
    // `true` ends the request with its headers, as a GET has no body.
    EXPECT_GT(get.stream->WriteHeaders(std::move(request), true), 0);
    Http2HeaderBlock headers;
    // `headers` is a local that a pending read fills later, so the wait must end before this
    // returns.
    rv = get.stream->ReadInitialHeaders(&headers, callback.callback());
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    EXPECT_GT(rv, 0);
    return get;
  }

  struct Response {
    // After Get, 0 means the response was read to its end and a negative value is the error that
    // stopped it.
    int rv = ERR_UNEXPECTED;
    std::string status;
    std::string content_length;
    std::string body;
    std::vector<std::pair<std::string, std::string>> trailers;
  };
  // One GET of `path` on a new stream of `session`. With `trailers`, the
  // trailing header block is read once the body is whole.
  Response Get(QuicClientSession* session, const std::string& path,
               bool trailers = false, const std::string& body = "") {
    Response response;
    const url::SchemeHostPortTuple destination(
        "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
    std::unique_ptr<QuicClientSession::Handle> handle =
        session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    if (rv != OK) {
      response.rv = rv;
      return response;
    }
    std::unique_ptr<QuicArgentorClientStream::Handle> stream =
        handle->ReleaseStream();
    Http2HeaderBlock request;
    // A body turns the request into a POST; an empty one cannot be told from none and gives a GET.
    request.Insert(":method", body.empty() ? "GET" : "POST");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", path);
    request.Insert("user-agent", "quic-backend-test");
    // The headers end the stream only when no body follows.
    EXPECT_GT(stream->WriteHeaders(std::move(request), body.empty()), 0);
    if (!body.empty()) {
      // Two writes: the second ends the stream.
      rv = stream->WriteStreamData(std::string_view(body).substr(0, body.size() / 2),
                                   false, callback.callback());
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      EXPECT_EQ(OK, rv);
      // The second half takes the odd byte: 5 bytes go out as 2 and 3. A one-byte body makes the
      // first write empty.
      rv = stream->WriteStreamData(std::string_view(body).substr(body.size() / 2),
                                   true, callback.callback());
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      EXPECT_EQ(OK, rv);
    }
    Http2HeaderBlock headers;
    rv = stream->ReadInitialHeaders(&headers, callback.callback());
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    // The status and body stay empty here, and `rv` tells why.
    if (rv < 0) {
      response.rv = rv;
      return response;
    }
    // A header the server did not send leaves its field empty.
    if (const std::string* status = headers.Find(":status")) response.status = *status;
    if (const std::string* length = headers.Find("content-length"))
      response.content_length = *length;
    // One buffer serves every read; each chunk is copied out before the next read overwrites it.
    NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(65536);
    for (;;) {
      // The body counts as whole when it reaches the content-length, and the trailers are read
      // instead of more body. With a length of 10, that is once 10 bytes are in; with 0, before
      // any body read. Without a content-length the loop reads to the end of the body and
      // `trailers` stays empty.
      if (trailers && !response.content_length.empty() &&
          response.body.size() >= std::stoul(response.content_length)) {
        Http2HeaderBlock trailer_block;
        rv = stream->ReadTrailingHeaders(&trailer_block, callback.callback());
        if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
        for (const auto& [name, value] : trailer_block)
          response.trailers.emplace_back(std::string(name), std::string(value));
        // A successful read gives a positive count; it becomes 0 so that `rv` means the same with
        // trailers as without.
        rv = rv < 0 ? rv : 0;
        break;
      }
      rv = stream->ReadBody(buffer.get(), 65536, callback.callback());
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      // 0 is the end of the body and a negative value an error; what arrived before an error stays
      // in `response.body`.
      if (rv <= 0) break;
      response.body.append(buffer->data(), static_cast<size_t>(rv));
    }
    response.rv = rv;
    return response;
  }

  // Declared first so that it is destroyed last: the members below use its sequence and its IO
  // pump, which the sockets need.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  Ngtcp2CryptoClientStreamFactory crypto_factory_;
  NetLog net_log_;
  QuicMonotonicClock clock_;
  test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  // The proof verifiers in `crypto_configs_` point to this, so it is declared before them and
  // outlives them.
  FakeTransportSecurityState security_state_;
  std::vector<std::unique_ptr<QuicCryptoClientConfig>> crypto_configs_;
  // Whether the crypto configurations CryptoConfig makes offer brotli
  // certificate decompression.
  bool brotli_cert_decompression_ = false;
  // Set only while Handshake runs. Its visitor is a local there, so this must be null again before
  // that method returns.
  std::unique_ptr<QuicPacketReader> reader_;
};


}  // namespace net

#endif  // NET_QUIC_NGTCP2_NGTCP2_QUIC_CONNECTION_TEST_FIXTURE_FOR_TESTING_H_
