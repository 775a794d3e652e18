#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <brotli/encode.h>
#include <openssl/bytestring.h>
#include <openssl/hpke.h>

#include "base/metrics/statistics_recorder.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_test_fixture_for_testing.h"
#include "net/quic/quic_connectivity_monitor.h"

namespace net {
namespace {

// A UDP relay on 127.0.0.1 between a client and the server at
// `server_port`; it drops the client's datagrams whose indexes (counted
// from 0) are in `drop`. It relays until it is destroyed.
class LossyRelay {
 public:
  LossyRelay(uint16_t server_port, std::set<int> drop) : drop_(std::move(drop)) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    client_side_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof(address);
    if (client_side_ < 0 ||
        bind(client_side_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(client_side_, reinterpret_cast<sockaddr*>(&address),
                    &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    address.sin_port = htons(server_port);
    server_side_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (server_side_ < 0 ||
        connect(server_side_, reinterpret_cast<sockaddr*>(&address),
                sizeof(address)) != 0) {
      port_ = 0;
      return;
    }
    thread_ = std::thread([this] { Relay(); });
  }
  ~LossyRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_side_ >= 0) close(client_side_);
    if (server_side_ >= 0) close(server_side_);
  }

  // 0 when the relay could not be set up.
  uint16_t port() const { return port_; }
  int dropped() const { return dropped_; }

 private:
  void Relay() {
    sockaddr_in client = {};
    socklen_t client_length = 0;
    std::vector<char> buffer(65536);
    int index = 0;
    while (!stop_) {
      pollfd fds[2] = {{client_side_, POLLIN, 0}, {server_side_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        socklen_t length = sizeof(client);
        const ssize_t n =
            recvfrom(client_side_, buffer.data(), buffer.size(), 0,
                     reinterpret_cast<sockaddr*>(&client), &length);
        if (n >= 0) {
          client_length = length;
          if (drop_.contains(index++)) {
            ++dropped_;
          } else {
            (void)send(server_side_, buffer.data(), static_cast<size_t>(n), 0);
          }
        }
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = recv(server_side_, buffer.data(), buffer.size(), 0);
        if (n >= 0 && client_length > 0) {
          (void)sendto(client_side_, buffer.data(), static_cast<size_t>(n), 0,
                       reinterpret_cast<sockaddr*>(&client), client_length);
        }
      }
    }
  }

  const std::set<int> drop_;
  int client_side_ = -1;
  int server_side_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread thread_;
};

// Datagrams lost on the way to the server: their data goes again, and the
// connection counts the datagrams that carried data again and the packets
// that carried handshake data again; the session records the rate when it
// ends. The same exchange without loss is the baseline (the library may
// send its handshake Finished a second time as a probe before the server's
// acknowledgement arrives).
TEST_F(Ngtcp2QuicConnectionTest, RetransmissionsAreCounted) {
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), "answer"));
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  struct Run {
    QuicConnectionStats stats;
    int rate = -1;
  };
  std::map<bool, Run> runs;
  for (const bool lossy : {false, true}) {
    SCOPED_TRACE(lossy ? "lossy" : "lossless");
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    // The first ClientHello, and three datagrams of the request body.
    LossyRelay relay(server.port(),
                     lossy ? std::set<int>{0, 20, 21, 22} : std::set<int>{});
    ASSERT_NE(0, relay.port());
    OwnerForTest owner;
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(relay.port(), verifier.get(), &owner);
    ASSERT_TRUE(session);
    const Response response =
        Get(session.get(), "/a.txt", false, std::string(200000, 'Z'));
    EXPECT_EQ("200", response.status);
    EXPECT_EQ(lossy ? 4 : 0, relay.dropped());
    Run& run = runs[lossy];
    run.stats = session->connection()->GetStats();
    ASSERT_GE(run.stats.packets_sent, 100u);
    EXPECT_LT(run.stats.packets_retransmitted, run.stats.packets_sent);
    session.reset();
    const auto rate = base::GetHistogramSamplesForTesting(
        "Net.QuicSession.PacketRetransmitsPerMille");
    ASSERT_EQ(1u, rate.size());
    run.rate = static_cast<int>(rate.begin()->first);
  }
  const Run& lossless = runs[false];
  const Run& lossy = runs[true];
  // The ClientHello goes again, and the body's lost data in at least one
  // more datagram. Either run may also send its Finished again as a probe,
  // as often as the server's acknowledgement is slow to come back, so the
  // lossless run's count is no baseline for the handshake.
  EXPECT_GE(lossy.stats.crypto_retransmit_count, 1u);
  EXPECT_GE(lossy.stats.packets_retransmitted,
            lossless.stats.packets_retransmitted + 2);
  EXPECT_GT(lossy.rate, 0);
  EXPECT_GT(lossy.rate, lossless.rate);
}

TEST_F(Ngtcp2QuicConnectionTest, HandshakeWithGtlsServerReachesOneRttKeys) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  Outcome outcome = Handshake(server.port(), verifier.get(), Config());
  ASSERT_TRUE(outcome.session);
  HandshakeSession& session = *outcome.session;
  ASSERT_TRUE(session.completed)
      << "closed: " << (session.close ? session.close->details : "no") << "\n"
      << server.Log();
  EXPECT_TRUE(outcome.connection->connected());
  EXPECT_TRUE(session.OneRttKeysAvailable());
  EXPECT_EQ((std::vector<QuicEncryptionLevel>{QuicEncryptionLevel::kHandshake,
                                              QuicEncryptionLevel::kForwardSecure}),
            session.read_levels);
  EXPECT_EQ(OK, outcome.connection->cert_verify_error());
  // The server's flight carries its certificate; ours the ClientHello and
  // Finished.
  EXPECT_GT(outcome.connection->handshake_bytes().read, 500u);
  EXPECT_GT(outcome.connection->handshake_bytes().written, 100u);
  EXPECT_EQ("h3", outcome.connection->negotiated_alpn());
  EXPECT_NE(0, outcome.connection->cipher_suite());
  // gtlsserver's default stream limit.
  EXPECT_EQ(100u, session.peer_bidi_streams);
  // gtlsserver's SETTINGS, read off its control stream before nghttp3
  // takes the bytes, and reported after the handshake: its QPACK table and
  // blocked-stream limits, no extended CONNECT and no HTTP/3 datagrams.
  ASSERT_EQ(1u, session.settings_frames.size());
  std::map<uint64_t, uint64_t> settings(session.settings_frames.front().begin(),
                                        session.settings_frames.front().end());
  EXPECT_TRUE(settings.contains(1)) << "no SETTINGS_QPACK_MAX_TABLE_CAPACITY";
  EXPECT_TRUE(settings.contains(7)) << "no SETTINGS_QPACK_BLOCKED_STREAMS";
  EXPECT_FALSE(settings.contains(8));
  EXPECT_FALSE(settings.contains(0x33));
  EXPECT_TRUE(session.settings_after_handshake);
  // The probe timeout is the library's, from the measured RTT, not the
  // interface's initial 999 ms; the server offered version 1, so there was
  // no version negotiation.
  EXPECT_GT(outcome.connection->GetProbeTimeoutUs(), 0);
  EXPECT_LT(outcome.connection->GetProbeTimeoutUs(), 999000);
  EXPECT_TRUE(outcome.connection->GetServerSupportedVersions().empty());
  // The server saw our transport parameters.
  const std::string log = server.Log();
  EXPECT_NE(std::string::npos, log.find("initial_max_data=15728640")) << log;
  EXPECT_NE(std::string::npos,
            log.find("initial_max_stream_data_bidi_local=6291456"));
  EXPECT_NE(std::string::npos, log.find("max_idle_timeout=30000"));
}

// The verifier's answer ends the handshake with the TLS alert
// bad_certificate (transport error 0x100 + 42) and QUIC_PROOF_INVALID.
TEST_F(Ngtcp2QuicConnectionTest, CertificateErrorsFailTheHandshake) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    const char* name;
    bool trust_test_ca;
    bool allow_unknown_root;
    int error;
  } cases[] = {
      {kServerName, false, true, ERR_CERT_AUTHORITY_INVALID},
      {"other.test", true, true, ERR_CERT_COMMON_NAME_INVALID},
      // The test CA is a locally added root, not a known one.
      {kServerName, true, false, ERR_QUIC_CERT_ROOT_NOT_KNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CertVerifier> verifier = Verifier(c.trust_test_ca);
    Outcome outcome = Handshake(server.port(), verifier.get(), Config(c.name),
                                c.allow_unknown_root);
    ASSERT_TRUE(outcome.session);
    EXPECT_FALSE(outcome.session->completed);
    EXPECT_EQ(c.error, outcome.connection->cert_verify_error());
    ASSERT_TRUE(outcome.session->close);
    EXPECT_EQ(0x100u + 42, outcome.session->close->wire_error);
    EXPECT_EQ(QUIC_PROOF_INVALID, outcome.session->close->quic_error);
    EXPECT_EQ(ConnectionCloseSource::kFromSelf, outcome.session->close_source);
    EXPECT_FALSE(outcome.connection->connected());
  }
}

// A session that waits for the 1-RTT keys hears of them only once the
// verifier has accepted the chain (it runs on another thread while TLS
// goes on), and once: the handshake's completion is recorded one time. It
// then knows that chain and what TLS negotiated: its TLS information is
// complete, and it may serve another name only where the verified
// certificate covers it.
TEST_F(Ngtcp2QuicConnectionTest, TheSessionHoldsTheVerifiedChainAndNegotiatedTls) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  QuicClientSession::Config config;
  config.require_confirmation = true;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner, config);
  ASSERT_TRUE(session) << server.Log();

  SSLInfo info;
  ASSERT_TRUE(session->GetSSLInfo(&info));
  ASSERT_TRUE(info.cert);
  EXPECT_TRUE(info.cert->MatchesHostname(kServerName));
  EXPECT_FALSE(info.is_issued_by_known_root);
  EXPECT_NE(0, info.key_exchange_group);
  // The server's key is on P-256: ecdsa_secp256r1_sha256.
  EXPECT_EQ(0x0403, info.peer_signature_algorithm);
  EXPECT_FALSE(info.encrypted_client_hello);

  int64_t completions = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(
           "Net.QuicSession.HandshakeConfirmedTime"))
    completions += count;
  EXPECT_EQ(1, completions);

  const QuicSessionKey& key = session->session_key();
  EXPECT_TRUE(session->CanPool(kServerName, key));
  EXPECT_FALSE(session->CanPool("elsewhere.test", key));
}

// The session's ECH configuration reaches the ClientHello: a server that
// does not take ECH leaves it rejected, and the handshake fails.
TEST_F(Ngtcp2QuicConnectionTest, TheSessionsEchConfigurationIsOffered) {
  bssl::ScopedEVP_HPKE_KEY hpke;
  ASSERT_TRUE(EVP_HPKE_KEY_generate(hpke.get(), EVP_hpke_x25519_hkdf_sha256()));
  uint8_t* config = nullptr;
  size_t config_length = 0;
  ASSERT_TRUE(SSL_marshal_ech_config(&config, &config_length, /*config_id=*/7,
                                     hpke.get(), kServerName,
                                     /*max_name_len=*/32));
  QuicSpdyClientSessionBase::SSLSettings settings;
  settings.ech_config_list = {static_cast<uint8_t>(config_length >> 8),
                              static_cast<uint8_t>(config_length)};
  settings.ech_config_list.insert(settings.ech_config_list.end(), config,
                                  config + config_length);
  OPENSSL_free(config);

  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  Outcome offered = Handshake(server.port(), verifier.get(), Config(),
                              /*allow_unknown_root=*/true, {}, settings);
  ASSERT_TRUE(offered.session);
  EXPECT_FALSE(offered.session->completed);
  EXPECT_FALSE(offered.connection->connected());

  // GREASE alone changes nothing for the server.
  QuicSpdyClientSessionBase::SSLSettings grease;
  grease.ech_grease_enabled = true;
  Outcome greased = Handshake(server.port(), verifier.get(), Config(),
                              /*allow_unknown_root=*/true, {}, grease);
  ASSERT_TRUE(greased.session);
  EXPECT_TRUE(greased.session->completed) << server.Log();
}

int CompressBrotli(SSL*, CBB* out, const uint8_t* in, size_t in_len) {
  std::vector<uint8_t> compressed(BrotliEncoderMaxCompressedSize(in_len));
  size_t length = compressed.size();
  return !compressed.empty() &&
         BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                               BROTLI_DEFAULT_MODE, in_len, in, &length,
                               compressed.data()) &&
         CBB_add_bytes(out, compressed.data(), length);
}

// With brotli certificate decompression on in the crypto configuration the
// handshake offers it: a server that compresses its certificate sends it
// compressed, and the handshake completes; with it off the certificate
// comes whole.
TEST_F(Ngtcp2QuicConnectionTest, BrotliCertificateDecompressionIsOffered) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered);
    test::Http3TestServer server;
    server.CompressCertificate(CompressBrotli);
    ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    brotli_cert_decompression_ = offered;
    Outcome outcome = Handshake(server.port(), verifier.get(), Config());
    ASSERT_TRUE(outcome.session);
    EXPECT_TRUE(outcome.session->completed);
    EXPECT_EQ(offered, server.HasLog("certificate compressed"));
  }
}

// The crypto configuration's key-exchange groups are what the handshake
// offers: against a server that takes P-384 only, X25519 alone finds no
// common group, and adding P-384 (or leaving the library's own list)
// completes the handshake.
TEST_F(Ngtcp2QuicConnectionTest, KeyExchangeGroupsOfTheCryptoConfiguration) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value(),
               {"--groups=-GROUP-ALL:+GROUP-SECP384R1"});
  ASSERT_FALSE(HasFatalFailure());
  const struct {
    std::vector<uint16_t> groups;
    bool completes;
  } kCases[] = {
      {{0x001d}, false},
      {{0x001d, 0x0018}, true},
      {{}, true},
  };
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.groups.size());
    Outcome outcome = Handshake(server.port(), verifier.get(), Config(),
                                /*allow_unknown_root=*/true, c.groups);
    ASSERT_TRUE(outcome.session);
    EXPECT_EQ(c.completes, outcome.session->completed) << server.Log();
  }
}

// A peer that never answers: the shortened handshake limit ends the wait.
TEST_F(Ngtcp2QuicConnectionTest, SilentPeerGivesHandshakeTimeout) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  Ngtcp2ConnectionConfig config = Config();
  config.handshake_timeout = QuicTimeDelta::FromMilliseconds(1000);
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  Outcome outcome = Handshake(ntohs(address.sin_port), verifier.get(), config);
  close(fd);
  ASSERT_TRUE(outcome.session);
  ASSERT_TRUE(outcome.session->close);
  EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, outcome.session->close->quic_error);
  EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, outcome.connection->error());
}

// GETs over HTTP/3 through the client session and its stream handles: a
// file, a generated body larger than the initial windows of the server,
// and a missing file.
TEST_F(Ngtcp2QuicConnectionTest, Http3GetsThroughTheClientSession) {
  std::string file;
  for (int i = 0; i < 3000; ++i) file += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), file));
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session) << server.Log();

  struct Case {
    const char* path;
    const char* status;
    size_t length;
  } cases[] = {
      {"/a.txt", "200", file.size()},
      {"/1000000", "200", 1000000},
      {"/missing.txt", "404", std::string::npos},
  };
  const auto decoding_delays = [] {
    int64_t total = 0;
    for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(
             "Net.QuicArgentorClientStream.HeaderDecodingDelay"))
      total += count;
    return total;
  };
  const int64_t delays_before = decoding_delays();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response response = Get(session.get(), c.path);
    EXPECT_EQ(0, response.rv);
    EXPECT_EQ(c.status, response.status);
    if (c.length == std::string::npos) continue;
    EXPECT_EQ(std::to_string(c.length), response.content_length);
    EXPECT_EQ(c.length, response.body.size());
    if (std::string(c.path) == "/a.txt") {
      EXPECT_TRUE(file == response.body) << "the body differs from the file";
    }
  }
  // Each response's header block was timed to its decoding.
  EXPECT_EQ(delays_before + 3, decoding_delays());
  const std::string log = server.Log();
  EXPECT_NE(std::string::npos, log.find("user-agent: quic-backend-test"));
  // Every datagram the server received from us keeps to our packet size.
  size_t largest = 0, datagrams = 0;
  for (size_t at = log.find("Received packet:"); at != std::string::npos;
       at = log.find("Received packet:", at + 1)) {
    const size_t end = log.find(" bytes", at);
    const size_t start = log.rfind(' ', end - 1) + 1;
    largest = std::max<size_t>(largest, std::stoul(log.substr(start, end - start)));
    ++datagrams;
  }
  EXPECT_GT(datagrams, 10u);
  EXPECT_LE(largest, 1250u);
  // We sent at least what the server has logged so far (the last may still
  // be on its way).
  const QuicConnectionStats stats = session->connection()->GetStats();
  EXPECT_GE(stats.packets_sent, datagrams);
  EXPECT_GT(stats.bytes_received, 1000000u);
  EXPECT_GT(stats.packets_received, 700u);
  EXPECT_GT(stats.smoothed_rtt_us, 0);
  EXPECT_GE(stats.smoothed_rtt_us, stats.min_rtt_us);
  EXPECT_GT(stats.bandwidth_estimate_bps, 0);
}

// Server behaviours a session must get through: address validation by
// Retry, loss in both directions, and trailers after the body.
TEST_F(Ngtcp2QuicConnectionTest, ServerBehaviours) {
  std::string file(100000, 'x');
  for (size_t i = 0; i < file.size(); i += 7) file[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("b.bin"), file));
  // Under loss a 2 MB file with no repeating run: a lost, doubled or
  // misplaced packet changes the bytes.
  std::string large;
  for (uint32_t i = 0; large.size() < 2000000; ++i)
    large += std::to_string(i * 2654435761u) + ",";
  large.resize(2000000);
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("c.bin"), large));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* path;
    const std::string& expected;
    bool trailers;
  } cases[] = {
      {"retry", {"-V"}, "/b.bin", file, false},
      {"loss", {"-t", "0.05", "-r", "0.05"}, "/c.bin", large, false},
      {"trailers", {"--send-trailers"}, "/b.bin", file, true},
  };
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::GtlsServer server;
    server.Start(certs_, docroot_.GetPath().value(), c.args);
    ASSERT_FALSE(HasFatalFailure());
    OwnerForTest owner;
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(server.port(), verifier.get(), &owner);
    ASSERT_TRUE(session) << server.Log().substr(0, 4000);
    Response response = Get(session.get(), c.path, c.trailers);
    EXPECT_EQ(0, response.rv);
    EXPECT_EQ("200", response.status);
    EXPECT_EQ(c.expected.size(), response.body.size());
    EXPECT_TRUE(c.expected == response.body) << "the body differs from the file";
    if (c.trailers) {
      ASSERT_EQ(1u, response.trailers.size());
      EXPECT_EQ("x-ngtcp2-stream-id", response.trailers[0].first);
      EXPECT_EQ("0", response.trailers[0].second);
    }
    if (c.args[0] == "-V") {
      EXPECT_NE(std::string::npos, server.Log().find("Sending Retry packet"))
          << server.Log().substr(0, 4000);
    }
  }
}

// Three requests in flight at once on one session, each answered whole.
TEST_F(Ngtcp2QuicConnectionTest, ConcurrentStreamsComplete) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  const url::SchemeHostPortTuple destination(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  const size_t kLengths[] = {300000, 200000, 100000};
  std::vector<std::unique_ptr<QuicClientSession::Handle>> sessions;
  std::vector<std::unique_ptr<QuicArgentorClientStream::Handle>> streams;
  for (size_t length : kLengths) {
    sessions.push_back(session->CreateSessionHandle(destination));
    test::TestCompletionCallback callback;
    int rv = sessions.back()->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(OK, rv);
    streams.push_back(sessions.back()->ReleaseStream());
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", "/" + std::to_string(length));
    EXPECT_GT(streams.back()->WriteHeaders(std::move(request), true), 0);
  }
  EXPECT_EQ(3u, session->GetNumActiveStreams());
  NetBufferRef<SizedNetBuffer> buffer = SizedNetBuffer::Create(65536);
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE(kLengths[i]);
    test::TestCompletionCallback callback;
    Http2HeaderBlock headers;
    int rv = streams[i]->ReadInitialHeaders(&headers, callback.callback());
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_GT(rv, 0);
    EXPECT_EQ("200", *headers.Find(":status"));
    size_t received = 0;
    while ((rv = streams[i]->ReadBody(buffer.get(), 65536, callback.callback())) != 0) {
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      ASSERT_GE(rv, 0);
      received += static_cast<size_t>(rv);
    }
    EXPECT_EQ(kLengths[i], received);
  }
}

// A reset stream tells the server with H3_REQUEST_CANCELLED, and the
// session goes on serving requests.
TEST_F(Ngtcp2QuicConnectionTest, CancelledStreamIsResetOnTheWire) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  const url::SchemeHostPortTuple destination(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  std::unique_ptr<QuicClientSession::Handle> handle =
      session->CreateSessionHandle(destination);
  test::TestCompletionCallback callback;
  int rv = handle->RequestStream(false, callback.callback(), 0);
  if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
  ASSERT_EQ(OK, rv);
  std::unique_ptr<QuicArgentorClientStream::Handle> stream = handle->ReleaseStream();
  Http2HeaderBlock request;
  request.Insert(":method", "GET");
  request.Insert(":scheme", "https");
  request.Insert(":authority", kServerName);
  request.Insert(":path", "/5000000");
  EXPECT_GT(stream->WriteHeaders(std::move(request), true), 0);
  Http2HeaderBlock headers;
  rv = stream->ReadInitialHeaders(&headers, callback.callback());
  if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
  ASSERT_GT(rv, 0);
  stream->Reset(QUIC_STREAM_CANCELLED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(0u, session->GetNumActiveStreams());
  // The next request is answered; by then the server has read the reset,
  // which went out before it.
  Response next = Get(session.get(), "/1000");
  EXPECT_EQ(0, next.rv);
  EXPECT_EQ(1000u, next.body.size());
  // The server stops its response with the code of our STOP_SENDING.
  const std::string log = server.Log();
  EXPECT_NE(std::string::npos,
            log.find("RESET_STREAM(0x04) id=0x0 app_error_code=(unknown)(0x10c)"))
      << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_TRUE(session->connection()->connected());
}

// A request body goes out after the headers and its end reaches the
// server, which answers only once the whole request is in.
TEST_F(Ngtcp2QuicConnectionTest, RequestBodyReachesTheServer) {
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), "answer"));
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  Response response = Get(session.get(), "/a.txt", false, std::string(4096, 'Z'));
  EXPECT_EQ(0, response.rv);
  EXPECT_EQ("200", response.status);
  EXPECT_EQ("answer", response.body);
  // The server logs each part of the body it took.
  const std::string log = server.Log();
  const std::string kBodyLine = "http: stream 0x0 body ";
  size_t received = 0;
  for (size_t at = log.find(kBodyLine); at != std::string::npos;
       at = log.find(kBodyLine, at + 1)) {
    received += std::stoul(log.substr(at + kBodyLine.size()));
  }
  EXPECT_EQ(4096u, received);
}

// The server's shorter idle timeout ends the session with
// NETWORK_IDLE_TIMEOUT, and the owner hears of it. The timeout is the
// client's own timer running out (the negotiated idle timeout is the
// shorter of the two), so it is recorded as closed by this side; with a
// stream still open the session also counts the streams it held.
TEST_F(Ngtcp2QuicConnectionTest, IdleTimeoutClosesTheSession) {
  ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), "answer"));
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value(), {"--timeout=1s"});
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  using Samples = std::map<int64_t, int64_t>;
  for (const bool stream_open : {false, true}) {
    SCOPED_TRACE(stream_open ? "a stream open" : "no stream");
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    OwnerForTest owner;
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(server.port(), verifier.get(), &owner);
    ASSERT_TRUE(session);
    std::unique_ptr<QuicClientSession::Handle> handle = session->CreateSessionHandle(
        url::SchemeHostPortTuple("https", kServerName, 443,
                                 url::SchemeHostPortTuple::kAlreadyCanonicalized));
    // Its headers read, its body left unread: the stream stays open.
    OpenGet get;
    if (stream_open) {
      get = StartGet(session.get(), "/a.txt");
      ASSERT_TRUE(get.stream);
    }
    base::RunLoop loop;
    owner.on_closed = loop.QuitClosure();
    // A bound on the wait, far above the timeout.
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    loop.Run();
    EXPECT_EQ(1, owner.closed);
    EXPECT_EQ(QUIC_NETWORK_IDLE_TIMEOUT, owner.close_error);
    EXPECT_FALSE(session->connection()->connected());
    NetErrorDetails details;
    handle->PopulateNetErrorDetails(&details);
    EXPECT_EQ(QUIC_NETWORK_IDLE_TIMEOUT, details.quic_connection_error);
    EXPECT_EQ(static_cast<int>(ConnectionCloseSource::kFromSelf),
              details.quic_close_source);
    EXPECT_EQ((Samples{{QUIC_NETWORK_IDLE_TIMEOUT, 1}}),
              base::GetHistogramSamplesForTesting(
                  "Net.QuicSession.ConnectionCloseErrorCodeClient"));
    EXPECT_TRUE(base::GetHistogramSamplesForTesting(
                    "Net.QuicSession.ConnectionCloseErrorCodeServer")
                    .empty());
    EXPECT_TRUE(base::GetHistogramSamplesForTesting(
                    "Net.QuicSession.ConnectionCloseErrorCodeServerIetfTransport")
                    .empty());
    // Counted only while the session wanted the connection kept alive.
    EXPECT_EQ((stream_open ? Samples{{1, 1}} : Samples{}),
              base::GetHistogramSamplesForTesting(
                  "Net.QuicSession.NumActiveStreamsOnIdleTimeout"));
    EXPECT_EQ((stream_open ? Samples{{0, 1}} : Samples{}),
              base::GetHistogramSamplesForTesting(
                  "Net.QuicSession.NumStreamsWaitingToWriteOnIdleTimeout"));
  }
}

// A stateless reset from the server (it has lost the connection) closes
// the session as a public reset from the peer, not as the peer's clean
// close: the close histograms, the handle and the connectivity monitor all
// see QUIC_PUBLIC_RESET.
TEST_F(Ngtcp2QuicConnectionTest, StatelessResetClosesAsPublicReset) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::Http3TestServer server;
  ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  // Outlives the session, which tells it of its removal.
  QuicConnectivityMonitor monitor(kInvalidNetworkHandle);
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  session->AddConnectivityObserver(&monitor);
  std::unique_ptr<QuicClientSession::Handle> handle = session->CreateSessionHandle(
      url::SchemeHostPortTuple("https", kServerName, 443,
                               url::SchemeHostPortTuple::kAlreadyCanonicalized));
  base::RunLoop loop;
  owner.on_closed = loop.QuitClosure();
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
  const Response response = Get(session.get(), "/stateless-reset");
  EXPECT_NE(OK, response.rv);
  if (owner.closed == 0) loop.Run();
  ASSERT_TRUE(server.HasLog("stateless reset"));
  EXPECT_EQ(1, owner.closed);
  EXPECT_EQ(QUIC_PUBLIC_RESET, owner.close_error);
  NetErrorDetails details;
  handle->PopulateNetErrorDetails(&details);
  EXPECT_EQ(QUIC_PUBLIC_RESET, details.quic_connection_error);
  EXPECT_EQ(static_cast<int>(ConnectionCloseSource::kFromPeer),
            details.quic_close_source);
  using Samples = std::map<int64_t, int64_t>;
  EXPECT_EQ((Samples{{QUIC_PUBLIC_RESET, 1}}),
            base::GetHistogramSamplesForTesting(
                "Net.QuicSession.ConnectionCloseErrorCodeServer"));
  // The reset names no origin: recorded, as false.
  EXPECT_EQ((Samples{{0, 1}}),
            base::GetHistogramSamplesForTesting(
                "Net.QuicSession.ClosedByPublicReset.HandshakeConfirmed"));
  EXPECT_EQ(1, monitor.QuicErrorCount(QUIC_PUBLIC_RESET));
}

// A server opens no request streams: a bidirectional stream of its own
// (not a WebTransport one) is a connection error. The session closes the
// connection with QUIC_INVALID_STREAM_ID and tells the server why in a
// CONNECTION_CLOSE; the stream alone is not just reset.
TEST_F(Ngtcp2QuicConnectionTest, ServerOpenedBidirectionalStreamClosesTheConnection) {
  test::Http3TestServer server;
  ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  std::unique_ptr<QuicClientSession::Handle> handle = session->CreateSessionHandle(
      url::SchemeHostPortTuple("https", kServerName, 443,
                               url::SchemeHostPortTuple::kAlreadyCanonicalized));
  base::RunLoop loop;
  owner.on_closed = loop.QuitClosure();
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
  // The response may come before the server's stream or not at all.
  Get(session.get(), "/open-bidi");
  if (owner.closed == 0) loop.Run();
  ASSERT_TRUE(server.HasLog("opened bidi"));
  EXPECT_EQ(1, owner.closed);
  EXPECT_EQ(QUIC_INVALID_STREAM_ID, owner.close_error);
  EXPECT_FALSE(session->connection()->connected());
  NetErrorDetails details;
  handle->PopulateNetErrorDetails(&details);
  EXPECT_EQ(QUIC_INVALID_STREAM_ID, details.quic_connection_error);
  EXPECT_EQ(static_cast<int>(ConnectionCloseSource::kFromSelf),
            details.quic_close_source);
  // The server hears the close: HTTP/3's stream-creation error, with the
  // session's reason.
  const std::string expected_close =
      "peer close application 259 Server created non write unidirectional stream";
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !server.HasLog(expected_close) && std::chrono::steady_clock::now() < deadline;) {
    base::RunLoop wait;
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE, wait.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
    wait.Run();
  }
  EXPECT_TRUE(server.HasLog(expected_close));
  EXPECT_FALSE(server.HasLog("reset 1 "));
}

// Quits its loop when the client connects or fails.
class EndingVisitor : public WebTransportClientVisitor {
 public:
  explicit EndingVisitor(base::RunLoop* loop) : loop_(loop) {}
  void OnBeforeConnectCheck(const IPEndPoint&, const SourcedNetLog&,
                            NetCompletionCallback callback) override {
    std::move(callback).Run(OK);
  }
  void OnBeforeConnect(const IPEndPoint&) override {}
  void OnConnected(std::shared_ptr<HttpResponseHeaders>) override {
    connected = true;
    loop_->Quit();
  }
  void OnConnectionFailed(const WebTransportError& e) override {
    error = e;
    loop_->Quit();
  }
  void OnClosed(const std::optional<WebTransportCloseInfo>&) override {}
  void OnError(const WebTransportError& e) override { error = e; }
  void OnIncomingBidirectionalStreamAvailable() override {}
  void OnIncomingUnidirectionalStreamAvailable() override {}
  void OnDatagramReceived(std::string_view) override {}
  void OnDatagramProcessed(std::optional<int>) override {}

  bool connected = false;
  std::optional<WebTransportError> error;

 private:
  base::RunLoop* const loop_;
};

// The WebTransport client over the real backend: its connection verifies
// the server through the client's crypto configuration (the chain, or a
// fingerprint of the leaf when fingerprints are given). gtlsserver's
// SETTINGS offer no WebTransport, so a completed handshake ends with -322;
// a refused certificate ends before that.
TEST_F(Ngtcp2QuicConnectionTest, WebTransportClientVerifiesTheServer) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::string fingerprint;
  {
    const std::string out = docroot_.GetPath().value() + "/fingerprint.txt";
    ASSERT_EQ(0, std::system(("openssl x509 -in " + certs_.cert_file() +
                              " -noout -fingerprint -sha256 > " + out)
                                 .c_str()));
    ASSERT_TRUE(base::ReadFileToString(base::FilePath(out), &fingerprint));
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    while (!fingerprint.empty() && fingerprint.back() == '\n') fingerprint.pop_back();
  }
  const std::string other_fingerprint =
      std::string(fingerprint.size() - 2, '0').replace(2, 1, ":") + "00";

  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  const struct {
    const char* name;
    bool force_origin;
    std::vector<CertificateFingerprint> fingerprints;
    int error;
    bool with_verifier = true;
  } cases[] = {
      // The test CA is not a known root: only a forced origin may use it.
      {"chain, forced origin", true, {}, ERR_METHOD_NOT_SUPPORTED},
      {"chain, not forced", false, {}, ERR_QUIC_PROTOCOL_ERROR},
      {"leaf fingerprint", false, {{"sha-256", fingerprint}},
       ERR_METHOD_NOT_SUPPORTED},
      {"other fingerprint", true, {{"sha-256", other_fingerprint}},
       ERR_QUIC_PROTOCOL_ERROR},
      // Nothing to verify a chain with: no crypto configuration, and the
      // backend makes no connection.
      {"no certificate verifier", true, {}, ERR_QUIC_PROTOCOL_ERROR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicContext quic_context;
    if (c.force_origin) {
      quic_context.params()->origins_to_force_quic_on = {
          HostAndPort(kServerName, server.port())};
    }
    test::FixedChainResolutionService proxy;
    test::ScriptedHostResolver resolver;
    ResolvedEndpointGroup group;
    group.endpoints = {test::Loopback(server.port())};
    resolver.answer.groups = {group};
    Ngtcp2QuicConnectionFactory connections;
    WebTransportClientContext context;
    context.proxy_resolution_service = &proxy;
    context.host_resolver = &resolver;
    context.socket_factory = SocketFactory::GetDefault();
    context.quic_context = &quic_context;
    context.connection_factory = &connections;
    context.crypto_stream_factory = connections.crypto_stream_factory();
    context.clock = connections.clock();
    context.net_log = &net_log_;
    if (c.with_verifier) {
      context.cert_verifier = verifier.get();
      context.transport_security_state = &security_state_;
    }
    WebTransportParameters parameters;
    parameters.enable_web_transport_http3 = true;
    parameters.server_certificate_fingerprints = c.fingerprints;

    base::RunLoop loop;
    EndingVisitor visitor(&loop);
    const std::string url =
        "https://" + std::string(kServerName) + ":" +
        std::to_string(server.port()) + "/wt";
    DedicatedWebTransportHttp3Client client(
        url::CanonicalURL(url), url::SecurityOrigin(url::CanonicalURL("https://page.test")),
        &visitor, NetworkAnonymizationKey(), context, parameters);
    EXPECT_EQ(c.with_verifier, client.crypto_config() != nullptr);
    EXPECT_EQ(!c.fingerprints.empty(), client.fingerprint_verifier() != nullptr);
    client.Connect();
    loop.Run();
    EXPECT_FALSE(visitor.connected);
    ASSERT_TRUE(visitor.error.has_value());
    EXPECT_EQ(c.error, visitor.error->net_error) << visitor.error->details;
    EXPECT_EQ(c.with_verifier ? 1 : 0, connections.connections_made());
  }
}

// With the session's retransmittable-on-wire timeout, a connection that
// has a stream open sends a PING once it has been quiet that long; one
// with nothing open stays quiet, so that its idle timeout can still end it.
TEST_F(Ngtcp2QuicConnectionTest, QuietConnectionPingsOnlyWithAStreamOpen) {
  for (const bool stream_open : {true, false}) {
    SCOPED_TRACE(stream_open ? "stream open" : "nothing open");
    test::GtlsServer server;
    server.Start(certs_, docroot_.GetPath().value());
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    SteppedClock clock;
    OwnerForTest owner;
    QuicClientSession::Config session_config;
    session_config.retransmittable_on_wire_timeout =
        base::TimeDelta::FromMilliseconds(200);
    std::unique_ptr<QuicClientSession> session = ConnectedSession(
        server.port(), verifier.get(), &owner, session_config, std::nullopt, &clock);
    ASSERT_TRUE(session);
    EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
    if (stream_open) {
      ASSERT_TRUE(session->CreateOutgoingStream(0));
    }
    auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
    // What was owed (acknowledgements) goes first.
    clock.Advance(QuicTimeDelta::FromMilliseconds(50));
    connection->FireAlarmForTesting();
    const uint64_t sent = connection->GetStats().packets_sent;
    clock.Advance(QuicTimeDelta::FromMilliseconds(250));
    connection->FireAlarmForTesting();
    EXPECT_EQ(stream_open ? sent + 1 : sent, connection->GetStats().packets_sent);
  }
}

// The STREAM frames the server sends reach the response's stream, which
// gives them to the connection logger as it closes: the logger records
// their duplicate share when the session goes.
TEST_F(Ngtcp2QuicConnectionTest, ResponseFramesReachTheLogger) {
  const std::string name = "Net.QuicSession.StreamFrameDuplicatedShortConnection";
  auto total = [&name] {
    int64_t sum = 0;
    for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
      sum += count;
    return sum;
  };
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  const int64_t before = total();
  session.reset();
  EXPECT_EQ(before + 1, total());
}

class PingCountingVisitor : public QuicConnectionDebugVisitor {
 public:
  void OnPingSent() override { ++pings; }
  int pings = 0;
};

// Each ping reaches the server, and the connection's visitor hears of it
// (the logger measures the gap to the next packet from it).
TEST_F(Ngtcp2QuicConnectionTest, SendPingReachesTheServer) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  PingCountingVisitor visitor;
  session->connection()->set_debug_visitor(&visitor);
  for (int i = 0; i < 2; ++i) {
    session->connection()->SendPing();
    // Answered only after the server read the packets sent before.
    Response next = Get(session.get(), "/1000");
    EXPECT_EQ(1000u, next.body.size());
  }
  EXPECT_EQ(2u, session->connection()->GetStats().ping_frames_sent);
  EXPECT_EQ(2, visitor.pings);
  session->connection()->set_debug_visitor(nullptr);
  const std::string log = server.Log();
  const size_t first = log.find("1RTT MAX_STREAMS(0x13) max_streams=101");
  EXPECT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos,
            log.find("1RTT MAX_STREAMS(0x13) max_streams=102", first));
}

// A key update of our own: the packets after it go in the new key phase,
// the server answers in it, and the connection counts the update as ours
// with its phase answered. The session logs its reason and, at the close,
// records the update's success. The packet sizes each way are the ones
// seen on the wire, and nothing failed to decrypt.
TEST_F(Ngtcp2QuicConnectionTest, KeyUpdateIsCountedAndReported) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  // The handshake is confirmed by a packet after the first request.
  EXPECT_EQ(1000u, Get(session.get(), "/1000").body.size());
  auto* connection = static_cast<Ngtcp2QuicConnection*>(session->connection());
  QuicConnectionStats stats = connection->GetStats();
  EXPECT_EQ(0u, stats.key_update_count);
  const int64_t reasons = HistogramCount("Net.QuicSession.KeyUpdate.Reason", 2);
  const int64_t successes = HistogramCount("Net.QuicSession.KeyUpdate.Success.Local", 1);

  ASSERT_TRUE(connection->InitiateKeyUpdateForTesting());
  EXPECT_EQ(100000u, Get(session.get(), "/100000").body.size());
  stats = connection->GetStats();
  EXPECT_EQ(1u, stats.key_update_count);
  EXPECT_FALSE(stats.last_key_update_by_peer);
  EXPECT_GT(stats.packets_sent_in_current_key_phase, 0u);
  EXPECT_TRUE(stats.current_key_phase_acknowledged);
  EXPECT_EQ(0u, stats.undecryptable_packets_received);
  EXPECT_EQ(0u, stats.potential_peer_key_update_attempt_count);
  EXPECT_EQ(Config().max_packet_length, stats.egress_mtu);
  // The server's full packets: larger than ours, no larger than a
  // loopback datagram it would send.
  EXPECT_GT(stats.ingress_mtu, 1000u);
  EXPECT_LE(stats.ingress_mtu, 65527u);
  EXPECT_EQ(reasons + 1, HistogramCount("Net.QuicSession.KeyUpdate.Reason", 2));
  const auto updates = observer.Find(NetLogEventType::QUIC_SESSION_KEY_UPDATE);
  ASSERT_EQ(1u, updates.size());
  const std::string* reason = base::DictFindString(updates[0]->params, "reason");
  ASSERT_TRUE(reason);
  EXPECT_EQ("kLocalForTests", *reason);
  // The server saw the new key phase.
  EXPECT_NE(std::string::npos, server.Log().find("k=1"));

  connection->CloseConnection(QUIC_NO_ERROR, "done",
                              ConnectionCloseBehavior::kSendConnectionClosePacket);
  EXPECT_EQ(successes + 1,
            HistogramCount("Net.QuicSession.KeyUpdate.Success.Local", 1));
  net_log_.RemoveObserver(&observer);
}

// The connection logger hears every packet: each one sealed (by level,
// with its size) and each packet that opened; its histograms and events
// follow. (The session reports each datagram received itself.)
TEST_F(Ngtcp2QuicConnectionTest, ConnectionLoggerHearsThePackets) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  const auto total = [](const char* name) {
    int64_t sum = 0;
    for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
      sum += count;
    return sum;
  };
  const int64_t initial = total("Net.QuicSession.SendPacketSize.Initial");
  const int64_t one_rtt = total("Net.QuicSession.SendPacketSize.ForwardSecure");
  const int64_t handshake = total("Net.QuicSession.SendPacketSize.Handshake");
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  EXPECT_EQ(100000u, Get(session.get(), "/100000").body.size());
  const QuicConnectionStats stats = session->connection()->GetStats();
  EXPECT_GT(total("Net.QuicSession.SendPacketSize.Initial"), initial);
  EXPECT_GT(total("Net.QuicSession.SendPacketSize.ForwardSecure"), one_rtt);
  EXPECT_GT(total("Net.QuicSession.SendPacketSize.Handshake"), handshake);
  // Several QUIC packets may share a datagram.
  EXPECT_GE(observer.Find(NetLogEventType::QUIC_SESSION_PACKET_SENT).size(),
            stats.packets_sent);
  EXPECT_EQ(stats.packets_received,
            observer.Find(NetLogEventType::QUIC_SESSION_PACKET_RECEIVED).size());
  EXPECT_GE(observer.Find(NetLogEventType::QUIC_SESSION_PACKET_AUTHENTICATED).size(),
            stats.packets_received);
  EXPECT_TRUE(observer.Find(NetLogEventType::QUIC_SESSION_DROPPED_UNDECRYPTABLE_PACKET)
                  .empty());
  // Each packet's header is read before it is opened: the server's first
  // Initial names the id it chose, before the connection follows it.
  std::set<std::string> kinds;
  bool server_id_named = false;
  const auto headers =
      observer.Find(NetLogEventType::QUIC_SESSION_UNAUTHENTICATED_PACKET_HEADER_RECEIVED);
  for (const auto* entry : headers) {
    const std::string* type = base::DictFindString(entry->params, "long_header_type");
    kinds.insert(*base::DictFindString(entry->params, "header_format") + "/" +
                 (type ? *type : std::string()));
    server_id_named |= base::DictFind(entry->params, "source_connection_id") != nullptr;
  }
  EXPECT_EQ(observer.Find(NetLogEventType::QUIC_SESSION_PACKET_AUTHENTICATED).size(),
            headers.size());
  EXPECT_EQ((std::set<std::string>{"IETF_QUIC_LONG_HEADER_PACKET/HANDSHAKE",
                                   "IETF_QUIC_LONG_HEADER_PACKET/INITIAL",
                                   "IETF_QUIC_SHORT_HEADER_PACKET/"}),
            kinds);
  EXPECT_TRUE(server_id_named);
  // The HTTP/3 layer reports its streams, our SETTINGS and both header
  // blocks of the request.
  for (NetLogEventType type :
       {NetLogEventType::HTTP3_LOCAL_CONTROL_STREAM_CREATED,
        NetLogEventType::HTTP3_LOCAL_QPACK_ENCODER_STREAM_CREATED,
        NetLogEventType::HTTP3_LOCAL_QPACK_DECODER_STREAM_CREATED,
        NetLogEventType::HTTP3_PEER_CONTROL_STREAM_CREATED,
        NetLogEventType::HTTP3_SETTINGS_SENT, NetLogEventType::HTTP3_HEADERS_SENT,
        NetLogEventType::HTTP3_HEADERS_DECODED}) {
    EXPECT_EQ(1u, observer.Find(type).size()) << static_cast<int>(type);
  }
  const auto sent = observer.Find(NetLogEventType::HTTP3_SETTINGS_SENT);
  if (!sent.empty()) {
    EXPECT_TRUE(base::DictFind(sent[0]->params, "SETTINGS_MAX_FIELD_SECTION_SIZE"));
  }
  // The version is logged once, when the handshake settles it.
  const auto versions = observer.Find(NetLogEventType::QUIC_SESSION_VERSION_NEGOTIATED);
  ASSERT_EQ(1u, versions.size());
  const std::string* version = base::DictFindString(versions[0]->params, "version");
  ASSERT_TRUE(version);
  EXPECT_EQ("RFCv1", *version);
  net_log_.RemoveObserver(&observer);
}

// A debug visitor that counts the headers it is handed and the packets
// that opened, and says whether it records headers.
class HeaderCountingVisitor : public QuicConnectionDebugVisitor {
 public:
  explicit HeaderCountingVisitor(bool records) : records_(records) {}
  bool RecordsUnauthenticatedHeaders() const override { return records_; }
  void OnUnauthenticatedHeader(const QuicPacketHeaderInfo&) override { ++headers; }
  void OnPacketHeader(QuicPacketNumber) override { ++opened; }
  int headers = 0;
  int opened = 0;

 private:
  const bool records_;
};

// A packet's header is read for a visitor that records it, one for every
// packet that opens; a visitor that records none (a logger whose net log
// captures nothing) is handed no header, and still hears the packets.
TEST_F(Ngtcp2QuicConnectionTest, HeadersAreReadOnlyForAVisitorThatRecordsThem) {
  test::GtlsServer server;
  server.Start(certs_, docroot_.GetPath().value());
  ASSERT_FALSE(HasFatalFailure());
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  for (bool records : {true, false}) {
    SCOPED_TRACE(records);
    HeaderCountingVisitor visitor(records);
    session->connection()->set_debug_visitor(&visitor);
    EXPECT_EQ(100000u, Get(session.get(), "/100000").body.size());
    session->connection()->set_debug_visitor(session->connection_logger());
    EXPECT_GT(visitor.opened, 0);
    EXPECT_EQ(records ? visitor.opened : 0, visitor.headers);
  }
}

// A request's priority reaches the server as the library sends it: the
// server's HTTP/3 layer holds the urgency and incremental flag set before
// the headers, and the default for a request given none.
TEST_F(Ngtcp2QuicConnectionTest, RequestPriorityReachesTheServer) {
  test::Http3TestServer server;
  ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  const url::SchemeHostPortTuple destination(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  const struct {
    std::optional<HttpStreamPriority> priority;
    const char* logged;  // after the stream id
  } cases[] = {
      {HttpStreamPriority{0, true}, " 0 1"},
      {std::nullopt, " 3 0"},
      {HttpStreamPriority{6, false}, " 6 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    std::unique_ptr<QuicClientSession::Handle> handle =
        session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(OK, rv);
    std::unique_ptr<QuicArgentorClientStream::Handle> stream = handle->ReleaseStream();
    if (c.priority) stream->SetPriority(*c.priority);
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    request.Insert(":scheme", "https");
    request.Insert(":authority", kServerName);
    request.Insert(":path", "/");
    EXPECT_GT(stream->WriteHeaders(std::move(request), true), 0);
    Http2HeaderBlock headers;
    rv = stream->ReadInitialHeaders(&headers, callback.callback());
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_GT(rv, 0);
    EXPECT_TRUE(server.HasLog("priority " + std::to_string(stream->StreamId()) +
                              c.logged));
  }
}

TEST_F(Ngtcp2QuicConnectionTest, ConnectUdpDatagramsGoThroughTheProxy) {
  test::Http3TestServer server;
  ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
  std::unique_ptr<CertVerifier> verifier = Verifier(true);
  OwnerForTest owner;
  std::unique_ptr<QuicClientSession> session =
      ConnectedSession(server.port(), verifier.get(), &owner);
  ASSERT_TRUE(session);
  const url::SchemeHostPortTuple destination(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  const ProxyChain chain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                        HostAndPort(kServerName, 443))},
                         0);
  const struct {
    const char* path;
    int connect_result;
  } cases[] = {
      {"/.well-known/masque/udp/target.test/53/", OK},
      {"/refuse", ERR_TUNNEL_CONNECTION_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<QuicClientSession::Handle> handle =
        session->CreateSessionHandle(destination);
    test::TestCompletionCallback callback;
    int rv = handle->RequestStream(false, callback.callback(), 0);
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(OK, rv);
    QuicProxyDatagramClientSocket socket(
        url::CanonicalURL(std::string("https://") + kServerName + c.path), chain,
        "agent/1", SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE));
    rv = socket.ConnectViaStream(test::Loopback(5000), test::Loopback(server.port()),
                                 handle->ReleaseStream(), callback.callback());
    if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
    ASSERT_EQ(c.connect_result, rv);
    EXPECT_TRUE(session->SupportsExtendedConnect());
    EXPECT_TRUE(session->SupportsH3Datagram());
    if (rv != OK) {
      auto buffer = SizedNetBuffer::Create(16);
      EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
                socket.Read(buffer.get(), 16, NetCompletionCallback()));
      continue;
    }
    // The last but one is as large a packet as the tunnel says it takes:
    // it goes out whole, in a packet of the configured length (not the
    // library's 1200 bytes before probing, which the datagram outgrows),
    // and the one after it is not held up behind it.
    const size_t largest = socket.LargestPacket();
    EXPECT_EQ(Config().max_packet_length - 52, largest);
    for (const std::string& payload :
         {std::string("first payload"), std::string(900, 'z'),
          std::string(largest, 'L'), std::string("after")}) {
      auto out = SizedNetBuffer::Create(payload.size());
      memcpy(out->data(), payload.data(), payload.size());
      EXPECT_EQ(static_cast<int>(payload.size()),
                socket.Write(out.get(), static_cast<int>(payload.size()),
                             NetCompletionCallback(), {}));
      auto in = SizedNetBuffer::Create(2000);
      rv = socket.Read(in.get(), 2000, callback.callback());
      if (rv == ERR_IO_PENDING) rv = callback.WaitForResult();
      ASSERT_GT(rv, 0);
      EXPECT_TRUE("echo:" + payload == std::string(in->data(), static_cast<size_t>(rv)))
          << payload.size() << " bytes sent, " << rv << " echoed";
      // The answer of context 1 came first and was dropped.
      EXPECT_EQ(0u, socket.queued_datagrams());
    }
    // The echo came after the server logged what it received.
    EXPECT_TRUE(server.HasLog("datagram first payload"));
  }
  const std::vector<std::string> log = server.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "request CONNECT connect-udp "
                      "/.well-known/masque/udp/target.test/53/ quic.test"),
            log.end());
  // Our SETTINGS, as nghttp3 wrote them plus SETTINGS_H3_DATAGRAM (without
  // which the proxy answers no datagram); no WebTransport on this one.
  auto settings = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("client settings");
  });
  ASSERT_NE(settings, log.end());
  EXPECT_NE(settings->find(" 51=1"), std::string::npos) << *settings;
  EXPECT_EQ(settings->find("727725890"), std::string::npos) << *settings;
}

// The handshake carries our SETTINGS in ALPS, and each ACCEPT_CH frame
// the server sends there reaches the session with the handshake: a valid
// origin's value is kept, an origin not in serialised form is not, and
// the frame's outcome is counted, an empty frame's too. A server whose
// ALPS data holds no ACCEPT_CH frame, or that does not answer ALPS,
// leaves the session without values or counts.
TEST_F(Ngtcp2QuicConnectionTest, AcceptChThroughAlpsReachesTheSession) {
  const auto frame = [](uint64_t type, const std::string& payload) {
    std::string out;
    AppendQuicVarInt(&out, type);
    AppendQuicVarInt(&out, payload.size());
    return out + payload;
  };
  const auto entry = [](const std::string& origin, const std::string& value) {
    std::string out;
    AppendQuicVarInt(&out, origin.size());
    out += origin;
    AppendQuicVarInt(&out, value.size());
    return out + value;
  };
  const url::SchemeHostPortTuple origin(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  constexpr char kOutcome[] = "Net.QuicSession.AcceptChFrameReceivedViaAlps";
  const auto outcomes = [&] {
    int64_t total = 0;
    for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(kOutcome))
      total += count;
    return total;
  };
  const struct {
    const char* name;
    std::optional<std::string> alps;
    const char* value;
    // The outcome recorded (valid and invalid entries: 3; none: 0), or -1
    // for none.
    int outcome;
  } cases[] = {
      {"valid and invalid entries",
       frame(0x04, "") + frame(0x89, entry("https://quic.test", "Sec-CH-UA-Model") +
                                         entry("https://other.test:443", "DPR")),
       "Sec-CH-UA-Model", 3},
      {"an empty frame", frame(0x04, "") + frame(0x89, ""), "", 0},
      {"settings alone", frame(0x04, ""), "", -1},
      {"server without ALPS", std::nullopt, "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Http3TestServer server;
    if (c.alps) server.SendAlps(*c.alps);
    ASSERT_TRUE(server.Start(certs_.cert_file(), certs_.key_file()));
    std::unique_ptr<CertVerifier> verifier = Verifier(true);
    OwnerForTest owner;
    const int64_t total_before = outcomes();
    const int64_t outcome_before = c.outcome < 0 ? 0 : HistogramCount(kOutcome, c.outcome);
    std::unique_ptr<QuicClientSession> session =
        ConnectedSession(server.port(), verifier.get(), &owner);
    ASSERT_TRUE(session);
    // The handshake is over once a request went through.
    EXPECT_EQ(OK, Get(session.get(), "/").rv);
    EXPECT_EQ(c.value, std::string(session->GetAcceptChViaAlps(origin)));
    EXPECT_EQ("", session->GetAcceptChViaAlps(url::SchemeHostPortTuple(
                      "https", "other.test", 443,
                      url::SchemeHostPortTuple::kAlreadyCanonicalized)));
    EXPECT_EQ(total_before + (c.outcome < 0 ? 0 : 1), outcomes());
    if (c.outcome >= 0) {
      EXPECT_EQ(outcome_before + 1, HistogramCount(kOutcome, c.outcome));
    }
    // A SETTINGS frame with SETTINGS_MAX_FIELD_SECTION_SIZE 262144, sent
    // only where the server takes ALPS.
    EXPECT_EQ(c.alps.has_value(), server.HasLog("client alps 04050680040000"));
    EXPECT_EQ(c.alps.has_value(), server.HasLog("client alps"));
  }
}

}  // namespace
}  // namespace net
