/*
 * Drives the TLS client socket over loopback TCP against three kinds of peer: openssl s_server, a
 * scripted python process and an in-process server. A test starts a peer and calls Connect or
 * ConnectTo, which replaces socket_, then reads the outcome from the socket, the fake verifier,
 * the histograms or the net log. The fixture's session cache outlives each connection, so a later
 * connection to the same server may resume unless the test flushes it. Fetch also gives the client
 * the chance to take in tickets sent after the handshake, so several tests call it before they
 * reconnect.
 */
#include "net/ssl/ssl_client_socket.h"

#include <netinet/in.h>
#include <openssl/bytestring.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/in_process_tls_server_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"
#include "net/ssl/ssl_client_socket_impl.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::OpensslServer;
using test::TestCompletionCallback;
using test::TlsTestFile;

// The extension types of a ClientHello handshake message, in order.
std::vector<uint16_t> ClientHelloExtensions(const std::vector<uint8_t>& msg) {
  std::vector<uint16_t> types;
  CBS cbs, body, skipped, extensions;
  CBS_init(&cbs, msg.data(), msg.size());
  uint8_t type = 0;
  // A handshake message is a type byte, 1 for a ClientHello, and a 24-bit length. The body starts
  // with the two-byte version and 32 random bytes; session id, cipher suites and compression
  // methods follow, each behind its own length. A failed step stops the chain, and the caller gets
  // an empty list.
  if (!CBS_get_u8(&cbs, &type) || type != 1 ||
      !CBS_get_u24_length_prefixed(&cbs, &body) || !CBS_skip(&body, 2 + 32) ||
      !CBS_get_u8_length_prefixed(&body, &skipped) ||
      !CBS_get_u16_length_prefixed(&body, &skipped) ||
      !CBS_get_u8_length_prefixed(&body, &skipped) ||
      !CBS_get_u16_length_prefixed(&body, &extensions)) {
    return types;
  }
  // Each entry is a two-byte type, a two-byte length and the data: 00 00 00 02 ab cd adds type 0
  // and moves on by six bytes. A truncated entry ends the walk and keeps the types before it.
  while (CBS_len(&extensions) > 0) {
    uint16_t extension = 0;
    CBS data;
    if (!CBS_get_u16(&extensions, &extension) ||
        !CBS_get_u16_length_prefixed(&extensions, &data)) {
      break;
    }
    types.push_back(extension);
  }
  return types;
}

int64_t SamplesOf(std::string_view histogram, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Adds up the counts over all buckets: {5: 1, 7: 2} gives 3. Tests take it before and after an
// action and compare the difference, whatever was recorded earlier.
int64_t TotalSamplesOf(std::string_view histogram) {
  int64_t total = 0;
  for (const auto& [bucket, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

std::vector<std::string> ServerArgs(const std::string& leaf,
                                    std::vector<std::string> extra) {
  std::vector<std::string> args = {"-cert", TlsTestFile(leaf + ".pem"),
                                   "-key", TlsTestFile(leaf + ".key"),
                                   "-www"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The scripted python peer, for what no ready-made server does (below).
std::unique_ptr<OpensslServer> StartScriptedPeer(const std::string& mode);

class SSLClientSocketTest : public testing::Test {
 protected:
  SSLClientSocketTest() { ResetContext(OK); }
  ~SSLClientSocketTest() override { context_.reset(); }

  // The old context is destroyed before the verifier it points to. The session cache and the
  // security state stay, so sessions stored under the earlier context remain in the cache; a test
  // that does not want them flushes it.
  void ResetContext(int verifier_error) {
    context_.reset();
    verifier_ = std::make_unique<FakeCertVerifier>(verifier_error);
    context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);
  }

  void StartServer(const std::string& leaf, std::vector<std::string> extra) {
    server_ = OpensslServer::Start(ServerArgs(leaf, std::move(extra)));
    ASSERT_TRUE(server_) << "openssl s_server did not start";
  }

  // Connects TCP to the server, then TLS as `host`; the result of Connect.
  int Connect(const SSLConfig& config, const std::string& host = "localhost") {
    return ConnectTo(server_->port(), config, host);
  }

  // Connects to the scripted peer that answers one written byte with the
  // records "first" and "second" in one TCP segment, and writes that byte.
  void ConnectAndAskForTwoRecords() {
    // An ASSERT ends only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE;
    // without that a test would go on with no server or socket.
    server_ = StartScriptedPeer("two-records");
    ASSERT_TRUE(server_);
    ASSERT_EQ(OK, Connect(SSLConfig()));
    auto one = MakeNetBuffer<StringNetBuffer>(std::string("x"));
    TestCompletionCallback write_callback;
    ASSERT_EQ(1, write_callback.GetResult(socket_->Write(
                     one.get(), 1, write_callback.callback(), {})));
  }

  int ConnectTo(uint16_t port, const SSLConfig& config,
                const std::string& host = "localhost") {
    auto tcp = std::make_unique<TcpClientSocket>(
        EndpointList(IPAddress::IPv4Localhost(), port), &net_log_,
        NetLogSource());
    TestCompletionCallback tcp_callback;
    int rv = tcp_callback.GetResult(tcp->Connect(tcp_callback.callback()));
    if (rv != OK) return rv;
    // The assignment destroys an earlier socket before the new handshake starts. s_server handles
    // one connection at a time, so the new one would otherwise wait in its backlog.
    socket_ = CreateSSLClientSocket(context_.get(), std::move(tcp),
                                    HostAndPort(host, port), config);
    TestCompletionCallback callback;
    return callback.GetResult(socket_->Connect(callback.callback()));
  }

  // Sends a request to the status page and reads to the end of stream.
  std::string Fetch() {
    // With HTTP/1.0 and no keep-alive the server closes after its answer, which ends the loop
    // below.
    std::string request = "GET / HTTP/1.0\r\n\r\n";
    auto buf = MakeNetBuffer<StringNetBuffer>(request);
    TestCompletionCallback write_callback;
    int rv = write_callback.GetResult(socket_->Write(
        buf.get(), buf->size(), write_callback.callback(), {}));
    EXPECT_EQ(static_cast<int>(request.size()), rv);
    std::string response;
    auto read_buf = SizedNetBuffer::Create(4096);
    for (;;) {
      TestCompletionCallback callback;
      rv = callback.GetResult(
          socket_->Read(read_buf.get(), read_buf->size(), callback.callback()));
      if (rv <= 0) break;
      response.append(read_buf->data(), rv);
    }
    // The end of the stream gives 0. A read error is negative and fails the test here, but the
    // bytes read so far are still returned.
    EXPECT_EQ(0, rv);
    return response;
  }

  SSLInfo Info() {
    SSLInfo info;
    EXPECT_TRUE(socket_->GetTlsInfo(&info));
    return info;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  // A recorder of its own gives each test empty histograms, so checks for exactly one sample hold
  // whatever ran before.
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  NetLog net_log_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  // Declared before context_, which points to it, so that it is destroyed later.
  std::unique_ptr<FakeCertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> context_;
  std::unique_ptr<OpensslServer> server_;
  std::unique_ptr<SSLClientSocket> socket_;
};

TEST_F(SSLClientSocketTest, VersionsAndAlpnAgainstOpensslServer) {
  StartServer("ec-leaf", {"-alpn", "h2"});
  const struct {
    uint16_t version;
    // The numbering of SSLConnectionStatusToVersion, which differs from the protocol's version
    // values: TLS 1.3 is 0x0304 on the wire and 6 here.
    int expected_code;
  } kCases[] = {{TLS1_3_VERSION, 6}, {TLS1_2_VERSION, 5}};
  for (const auto& c : kCases) {
    SSLConfig config;
    config.version_min_override = c.version;
    config.version_max_override = c.version;
    config.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};
    ASSERT_EQ(OK, Connect(config)) << c.version;
    EXPECT_TRUE(socket_->IsConnected());
    EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP2),
              socket_->NegotiatedProtocol());
    SSLInfo info = Info();
    EXPECT_EQ(c.expected_code,
              SSLConnectionStatusToVersion(info.connection_status));
    EXPECT_EQ(SSLHandshakeType::kFull, info.handshake_type);
    EXPECT_TRUE(info.cert->SameLeaf(*test::TlsTestCertificate("ec-leaf.der")));
    EXPECT_NE(std::string::npos, Fetch().find("HTTP/1.0 200"));
    EXPECT_TRUE(socket_->WasUsed());
    // Without this the next pass might find a stored session, and the kFull check is about a full
    // handshake.
    session_cache_.Flush();
  }
  EXPECT_EQ(2, verifier_->requests());
}

TEST_F(SSLClientSocketTest, Tls13TicketsResumeOnceEach) {
  StartServer("ec-leaf", {"-num_tickets", "2"});
  ASSERT_EQ(OK, Connect(SSLConfig()));
  Fetch();
  // One entry, although the server was told to send two tickets: the size counts servers, not
  // sessions.
  EXPECT_EQ(1u, session_cache_.size());
  ASSERT_EQ(OK, Connect(SSLConfig()));
  EXPECT_EQ(SSLHandshakeType::kResume, Info().handshake_type);
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 6));
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 7));
  // A resumed session still verifies the server.
  EXPECT_EQ(2, verifier_->requests());
  // The connection used one ticket and brought two new ones: each serves
  // one lookup.
  Fetch();
  SSLClientSessionCache::Key key;
  key.server = HostAndPort("localhost", server_->port());
  // Lookup takes a TLS 1.3 session out of the cache: two calls give two different sessions and the
  // third finds none. The cache thus does not offer one ticket twice.
  bssl::UniquePtr<SSL_SESSION> first = session_cache_.Lookup(key);
  bssl::UniquePtr<SSL_SESSION> second = session_cache_.Lookup(key);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_FALSE(session_cache_.Lookup(key));
}

TEST_F(SSLClientSocketTest, EarlyDataThenConfirmation) {
  // The status page cannot take early data: the plain server it is.
  server_ = OpensslServer::Start({"-cert", TlsTestFile("ec-leaf.pem"), "-key",
                                  TlsTestFile("ec-leaf.key"), "-early_data",
                                  "-no_anti_replay"});
  ASSERT_TRUE(server_);
  SSLConfig config;
  config.early_data_enabled = true;
  ASSERT_EQ(OK, Connect(config));
  // The post-handshake peek takes the ticket in without a reader.
  for (int i = 0; i < 100000 && session_cache_.size() == 0; ++i)
    base::RunLoop().RunUntilIdle();
  // The wait above is bounded, so a ticket that never comes fails here, with the server's output,
  // instead of hanging the test.
  ASSERT_EQ(1u, session_cache_.size()) << server_->Output();
  socket_.reset();
  // Resuming, the handshake reports done while still in early data.
  ASSERT_EQ(OK, Connect(config));
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 5));
  // In early data the client has not yet heard whether the server took it. ConfirmReady runs the
  // handshake to its real end, and only then is early_data_accepted final.
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(socket_->ConfirmReady(callback.callback())));
  SSLInfo info = Info();
  EXPECT_EQ(SSLHandshakeType::kResume, info.handshake_type);
  EXPECT_TRUE(info.early_data_accepted);
}

// The early-data reason of a handshake to one of the maker's hosts is also
// kept in the maker's own histogram.
TEST_F(SSLClientSocketTest, EarlyDataReasonOfMakerHostsHasItsOwnHistogram) {
  StartServer("ec-leaf", {});
  SSLConfig config;
  config.early_data_enabled = true;
  const char kAll[] = "Net.SSLHandshakeEarlyDataReason";
  const char kMaker[] = "Net.SSLHandshakeEarlyDataReason.Talvio";
  for (const char* host : {"localhost", "www.zivezi.example"}) {
    SCOPED_TRACE(host);
    const int64_t all_before = TotalSamplesOf(kAll);
    const int64_t maker_before = TotalSamplesOf(kMaker);
    ASSERT_EQ(OK, Connect(config, host));
    // The sample may be recorded after Connect has returned. Running pending tasks until the total
    // changes waits for it, and the limit turns a missing sample into a failed check.
    for (int i = 0; i < 100000 && TotalSamplesOf(kAll) == all_before; ++i)
      base::RunLoop().RunUntilIdle();
    EXPECT_EQ(all_before + 1, TotalSamplesOf(kAll));
    // Only the second host starts with 'w'. For "localhost" the separate histogram must stay at
    // maker_before; for the other host it must rise by one.
    EXPECT_EQ(maker_before + (host[0] == 'w' ? 1 : 0), TotalSamplesOf(kMaker));
    socket_.reset();
  }
}

TEST_F(SSLClientSocketTest, RsaKeyExchangeSessionIsBoundToThePeerAddress) {
  StartServer("rsa-leaf", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"});
  ASSERT_EQ(OK, Connect(SSLConfig()));
  // The low 16 bits of connection_status are the cipher suite; 0x009c is
  // TLS_RSA_WITH_AES_128_GCM_SHA256, the suite the server was limited to.
  EXPECT_EQ(0x009cu, Info().connection_status & 0xffff);
  Fetch();
  SSLClientSessionCache::Key key;
  key.server = HostAndPort("localhost", server_->port());
  // The session is stored under server and address together, so a key with the server alone misses
  // it.
  EXPECT_FALSE(session_cache_.Lookup(key));
  key.dest_ip_addr = IPAddress::IPv4Localhost();
  // Unlike the TLS 1.3 sessions above, a TLS 1.2 session stays in the cache after a lookup: the
  // connection below still resumes it.
  EXPECT_TRUE(session_cache_.Lookup(key));
  ASSERT_EQ(OK, Connect(SSLConfig()));
  EXPECT_EQ(SSLHandshakeType::kResume, Info().handshake_type);
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 1));
}

TEST_F(SSLClientSocketTest, HelloRetryRequestIsCounted) {
  // The client's first hello carries no key share for P-384, so a server that accepts only that
  // group has to ask for a second hello. 0x0018 below is the code of P-384.
  StartServer("ec-leaf", {"-groups", "P-384"});
  ASSERT_EQ(OK, Connect(SSLConfig()));
  EXPECT_EQ(0x0018, Info().key_exchange_group);
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 8));
  Fetch();
  ASSERT_EQ(OK, Connect(SSLConfig()));
  EXPECT_EQ(SSLHandshakeType::kResume, Info().handshake_type);
  EXPECT_EQ(1, SamplesOf("Net.SSLHandshakeDetails", 9));
}

// The handshake's continuations (here after an asynchronous verification,
// so there always is one) are timed one in 1000, forced here either way;
// the handshake loop is a trace slice.
TEST_F(SSLClientSocketTest, HandshakeContinuationTimingIsSampled) {
  StartServer("ec-leaf", {});
  verifier_->set_async(true);
  const char kHistogram[] =
      "Net.SSLClientSocketImpl.OnHandshakeIOCompleteDuration";
  for (bool always_time : {false, true}) {
    SCOPED_TRACE(always_time);
    ScopedHandshakeTimingSamplingForTesting sampling(always_time);
    base::trace_event::ClearTraceEventsForTesting();
    base::trace_event::SetCategoryEnabledForTesting("net", true);
    const int64_t timed_before = TotalSamplesOf(kHistogram);
    ASSERT_EQ(OK, Connect(SSLConfig()));
    base::trace_event::SetCategoryEnabledForTesting("net", false);
    const int64_t timed = TotalSamplesOf(kHistogram) - timed_before;
    if (always_time) {
      // A lower bound only: how many continuations there are depends on how the server's bytes
      // arrive.
      EXPECT_GE(timed, 1);
    } else {
      EXPECT_EQ(0, timed);
    }
    int loops = 0;
    for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
      if (event.name == "SSLClientSocketImpl::DoHandshakeLoop" &&
          event.phase == base::trace_event::TracePhase::kBegin) {
        ++loops;
      }
    }
    base::trace_event::ClearTraceEventsForTesting();
    EXPECT_GE(loops, 2);  // Connect's own loop, then the continuation
    Fetch();
    session_cache_.Flush();
  }
}

TEST_F(SSLClientSocketTest, ClientCertificateRequestedThenSignedAsync) {
  // -Verify, with a capital V, makes s_server refuse a client without a certificate; -verify would
  // only ask. CAfile supplies the authority it names in the request, hence the single entry in
  // cert_authorities.
  StartServer("ec-leaf", {"-Verify", "1", "-CAfile", TlsTestFile("ca.pem")});
  ASSERT_EQ(ERR_SSL_CLIENT_AUTH_CERT_NEEDED, Connect(SSLConfig()));
  SSLCertRequestInfo request;
  socket_->TlsCertRequestInfo(&request);
  EXPECT_EQ(HostAndPort("localhost", server_->port()), request.host_and_port);
  EXPECT_FALSE(request.signature_algorithms.empty());
  EXPECT_EQ(1u, request.cert_authorities.size());

  auto key = test::TestSSLPrivateKey::FromPkcs8File(TlsTestFile("client.pk8"));
  ASSERT_TRUE(key);
  // The certificate and key go into the context, filed by host and port, so the same empty
  // SSLConfig that failed before now succeeds.
  context_->SetClientCertificate(HostAndPort("localhost", server_->port()),
                                 test::TlsTestCertificate("client.der"), key);
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  ASSERT_EQ(OK, Connect(SSLConfig()));
  net_log_.RemoveObserver(&observer);
  // The client's own certificate may identify the user: its bytes are
  // logged only where socket bytes are.
  int certificate_messages = 0;
  for (const auto* entry :
       observer.Find(NetLogEventType::SSL_HANDSHAKE_MESSAGE_SENT)) {
    // Type 11 is the Certificate message. It is still logged, without its bytes.
    if (base::DictFindInt(entry->params, "type") != 11) continue;
    ++certificate_messages;
    EXPECT_FALSE(base::DictFindString(entry->params, "bytes"));
  }
  EXPECT_EQ(1, certificate_messages);
  EXPECT_EQ(1, key->sign_count());
  EXPECT_EQ(SSL_SIGN_ECDSA_SECP256R1_SHA256, key->last_algorithm());
  EXPECT_TRUE(Info().client_cert_sent);
  EXPECT_NE(std::string::npos, Fetch().find("HTTP/1.0 200"));
}

TEST_F(SSLClientSocketTest, VerifierResultsAndPolicy) {
  StartServer("ec-leaf", {});
  const std::string kHost = "localhost";
  // Each row sets what the verifier and the policy say and gives the expected result. In "ignore
  // does not cover pins" the verifier accepts and errors are ignored, yet the violated pin fails
  // Connect. expected_requests is 0 only where the allowed leaf is accepted before the verifier is
  // asked.
  const struct {
    const char* name;
    int verifier_error;
    bool async;
    bool ignore_errors;
    bool allow_leaf;
    std::optional<PinValidity> pins;
    bool fatal_host;
    int expected;
    int expected_requests;
  } kCases[] = {
      {"sync ok", OK, false, false, false, {}, false, OK, 1},
      {"async ok", OK, true, false, false, {}, false, OK, 1},
      {"rejected", ERR_CERT_AUTHORITY_INVALID, true, false, false, {}, false,
       ERR_CERT_AUTHORITY_INVALID, 1},
      {"pins violated", OK, false, false, false, PinValidity::kViolated, false,
       ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN, 1},
      {"ignored error", ERR_CERT_AUTHORITY_INVALID, false, true, false, {},
       false, OK, 1},
      {"ignore does not cover pins", OK, false, true, false,
       PinValidity::kViolated, false, ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN, 1},
      {"ignore does not cover fatal hosts", ERR_CERT_AUTHORITY_INVALID, false,
       true, false, {}, true, ERR_CERT_AUTHORITY_INVALID, 1},
      {"allowed leaf skips the verifier", ERR_CERT_AUTHORITY_INVALID, false,
       false, true, {}, false, OK, 0},
      {"allowed leaf not on a fatal host", ERR_CERT_AUTHORITY_INVALID, false,
       false, true, {}, true, ERR_CERT_AUTHORITY_INVALID, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, since the contexts hold a pointer to this member; pins and fatal hosts of
    // the row before are gone.
    security_state_ = FakeTransportSecurityState();
    if (c.pins) security_state_.SetPinValidity(kHost, *c.pins);
    if (c.fatal_host) security_state_.AddFatalErrorHost(kHost);
    ResetContext(c.verifier_error);
    verifier_->set_async(c.async);
    // A verifier error carries the status bit it stands for.
    CertVerifyResult result;
    result.verified_cert = test::TlsTestCertificate("ec-leaf.der");
    result.cert_status =
        c.verifier_error == OK ? 0 : CERT_STATUS_AUTHORITY_INVALID;
    verifier_->AddResultForCertAndHost(result.verified_cert, kHost, result,
                                       c.verifier_error);
    SSLConfig config;
    config.ignore_certificate_errors = c.ignore_errors;
    if (c.allow_leaf) {
      // An exception is a leaf together with the status accepted for it. That stored status is
      // what GetTlsInfo reports below, as the verifier was not asked.
      config.allowed_bad_certs.push_back(
          {test::TlsTestCertificate("ec-leaf.der"),
           CERT_STATUS_AUTHORITY_INVALID});
    }
    EXPECT_EQ(c.expected, Connect(config, kHost));
    EXPECT_EQ(c.expected_requests, verifier_->requests());
    SSLInfo info;
    // The socket keeps the server's chain whatever the outcome.
    ASSERT_TRUE(socket_->GetTlsInfo(&info) || c.expected != OK);
    if (c.pins == PinValidity::kViolated) {
      EXPECT_TRUE(info.cert_status & CERT_STATUS_PINNED_KEY_MISSING);
    }
    if (c.allow_leaf && c.expected == OK) {
      EXPECT_EQ(CERT_STATUS_AUTHORITY_INVALID, info.cert_status);
    }
    // Pinned hosts count as hosts whose errors are fatal.
    EXPECT_EQ(c.fatal_host || c.pins == PinValidity::kViolated,
              info.is_fatal_cert_error);
    // Has to go before the next row's ResetContext destroys the context it points to.
    socket_.reset();
    session_cache_.Flush();
  }
}

TEST_F(SSLClientSocketTest, InitRefusals) {
  StartServer("ec-leaf", {});
  SSLConfig old_min;
  // 0x0302 is TLS 1.1, below what the socket accepts as a minimum.
  old_min.version_min_override = 0x0302;
  EXPECT_EQ(ERR_UNEXPECTED, Connect(old_min));
  EXPECT_EQ(ERR_UNEXPECTED, Connect(SSLConfig(), std::string(256, 'a')));
  SSLConfig anchors;
  anchors.trust_anchor_ids = std::vector<uint8_t>{1, 2};
  EXPECT_EQ(ERR_UNEXPECTED, Connect(anchors));
  SSLConfig bad_ech;
  // An ECHConfigList opens with a two-byte length: 01 02 announces 258 bytes, but a single byte
  // follows.
  bad_ech.ech_config_list = {1, 2, 3};
  EXPECT_EQ(ERR_INVALID_ECH_CONFIG_LIST, Connect(bad_ech));
  // An address literal is not sent as a server name, and the certificate
  // is still checked for it.
  EXPECT_EQ(OK, Connect(SSLConfig(), "127.0.0.1"));
}

TEST_F(SSLClientSocketTest, ServerNameOnlyForHostNames) {
  StartServer("ec-leaf", {});
  const struct {
    const char* host;
    bool sends_server_name;
  } kCases[] = {{"localhost", true}, {"127.0.0.1", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    ASSERT_EQ(OK, Connect(SSLConfig(), c.host));
    net_log_.RemoveObserver(&observer);
    std::vector<uint16_t> extensions;
    for (const auto* entry :
         observer.Find(NetLogEventType::SSL_HANDSHAKE_MESSAGE_SENT)) {
      // Type 1 is the ClientHello. If there were two, the later one's extensions would remain.
      if (base::DictFindInt(entry->params, "type") != 1) continue;
      const std::string* bytes = base::DictFindString(entry->params, "bytes");
      ASSERT_TRUE(bytes);
      extensions = ClientHelloExtensions(
          base::DecodeBase64(*bytes).value_or(std::vector<uint8_t>()));
    }
    // An empty list means no hello was logged or it did not parse; the address case would then
    // pass without having looked at anything.
    ASSERT_FALSE(extensions.empty());
    // Extension type 0 is server_name; its place in the hello is not fixed, so the list is
    // searched.
    EXPECT_EQ(c.sends_server_name,
              std::find(extensions.begin(), extensions.end(), 0) !=
                  extensions.end());
  }
}

TEST_F(SSLClientSocketTest, ExportKeyingMaterial) {
  StartServer("ec-leaf", {});
  // TLS 1.3 treats a missing context as an empty one; TLS 1.2 does not.
  SSLConfig config;
  config.version_max_override = TLS1_2_VERSION;
  ASSERT_EQ(OK, Connect(config));
  std::vector<uint8_t> a(32), b(32), c(32);
  EXPECT_EQ(OK, socket_->ExportKeyingMaterial("label", std::nullopt, a));
  // C++ has no arrays of size zero, so one byte backs the empty span and gives it a non-null
  // pointer.
  const uint8_t kEmpty[1] = {0};
  EXPECT_EQ(OK, socket_->ExportKeyingMaterial(
                    "label", std::span<const uint8_t>(kEmpty, 0), b));
  EXPECT_EQ(OK, socket_->ExportKeyingMaterial("label", std::nullopt, c));
  EXPECT_EQ(a, c);
  // No context and an empty context are different inputs.
  EXPECT_NE(a, b);
  socket_->Disconnect();
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket_->ExportKeyingMaterial("label", std::nullopt, a));
}

// The scripted python peer, for what no ready-made server does.
std::unique_ptr<OpensslServer> StartScriptedPeer(const std::string& mode) {
  return OpensslServer::StartCommand(
      {ZV_PYTHON3, std::string(ZV_TLS_TESTDATA_DIR) + "/scripted_tls_peer.py",
       mode, TlsTestFile("ec-leaf.pem"), TlsTestFile("ec-leaf.key")},
      "PORT ");
}

// Alerts that answer the ClientHello: handshake_failure there means no
// common cipher; access_denied without a certificate request is a blocked
// page, not a client-certificate problem; unknown_ca is about the client
// certificate.
TEST_F(SSLClientSocketTest, AlertsAnsweringTheClientHello) {
  // The number in a mode is the alert the peer sends: 40 handshake_failure, 49 access_denied, 48
  // unknown_ca and 51 decrypt_error.
  const struct {
    const char* mode;
    int expected;
  } kCases[] = {
      {"alert-40", ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {"alert-49", ERR_SSL_PROTOCOL_ERROR},
      {"alert-48", ERR_BAD_SSL_CLIENT_AUTH_CERT},
      {"alert-51", ERR_SSL_DECRYPT_ERROR_ALERT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    server_ = StartScriptedPeer(c.mode);
    ASSERT_TRUE(server_);
    EXPECT_EQ(c.expected, Connect(SSLConfig()));
    socket_.reset();
    server_.reset();
  }
}

TEST_F(SSLClientSocketTest, CloseWithoutCloseNotifyEndsTheStream) {
  server_ = StartScriptedPeer("no-close-notify");
  ASSERT_TRUE(server_);
  ASSERT_EQ(OK, Connect(SSLConfig()));
  auto buf = SizedNetBuffer::Create(64);
  TestCompletionCallback callback;
  ASSERT_EQ(5, callback.GetResult(
                   socket_->Read(buf.get(), buf->size(), callback.callback())));
  EXPECT_EQ("hello", std::string(buf->data(), 5));
  // The peer has closed TCP without the closing alert; the socket reports that as the end of the
  // stream, 0, and not as an error.
  EXPECT_EQ(0, callback.GetResult(
                   socket_->Read(buf.get(), buf->size(), callback.callback())));
}

TEST_F(SSLClientSocketTest, RecordsOfOneSegmentAreReadTogether) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndAskForTwoRecords());
  // The first record fills a five-byte read; the second waits in the
  // adapter, so the socket is not idle though the TCP connection is.
  auto small = SizedNetBuffer::Create(5);
  TestCompletionCallback callback;
  ASSERT_EQ(5, callback.GetResult(socket_->Read(small.get(), small->size(),
                                                callback.callback())));
  EXPECT_EQ("first", std::string(small->data(), 5));
  EXPECT_FALSE(socket_->IsConnectedAndNoData());
  auto buf = SizedNetBuffer::Create(64);
  ASSERT_EQ(6, callback.GetResult(
                   socket_->Read(buf.get(), buf->size(), callback.callback())));
  EXPECT_EQ("second", std::string(buf->data(), 6));
}

// After Disconnect a read gets the plaintext the library still holds of a
// record it had decrypted, without the adapter; the next read needs the
// transport and fails.
TEST_F(SSLClientSocketTest, ReadAfterDisconnectServesOnlyHeldPlaintext) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndAskForTwoRecords());
  // Three of the five bytes of "first": the library has decrypted the whole record and keeps "st".
  auto small = SizedNetBuffer::Create(3);
  TestCompletionCallback callback;
  ASSERT_EQ(3, callback.GetResult(socket_->Read(small.get(), small->size(),
                                                callback.callback())));
  socket_->Disconnect();
  auto buf = SizedNetBuffer::Create(64);
  // Called without GetResult: the answer has to come at once, as nothing would complete a pending
  // read after Disconnect.
  ASSERT_EQ(2, socket_->Read(buf.get(), buf->size(), callback.callback()));
  EXPECT_EQ("st", std::string(buf->data(), 2));
  EXPECT_EQ(ERR_UNEXPECTED,
            socket_->Read(buf.get(), buf->size(), callback.callback()));
}

// A cancelled ReadWhenReady runs no callback when the transport becomes
// readable; the data waits for the next read.
TEST_F(SSLClientSocketTest, CancelledReadWhenReadyRunsNoCallback) {
  // ConnectAndAskForTwoRecords does not fit here: it would make the peer answer at once, whereas
  // this read must first find nothing and wait.
  server_ = StartScriptedPeer("two-records");
  ASSERT_TRUE(server_);
  ASSERT_EQ(OK, Connect(SSLConfig()));
  auto buf = SizedNetBuffer::Create(64);
  bool cancelled_ran = false;
  ASSERT_EQ(ERR_IO_PENDING,
            socket_->ReadWhenReady(
                buf.get(), buf->size(),
                base::BindSingleUse([](bool* ran, int) { *ran = true; },
                                    &cancelled_ran)));
  EXPECT_EQ(OK, socket_->CancelReadWhenReady());
  auto one = MakeNetBuffer<StringNetBuffer>(std::string("x"));
  TestCompletionCallback write_callback;
  ASSERT_EQ(1, write_callback.GetResult(socket_->Write(
                   one.get(), 1, write_callback.callback(), {})));
  TestCompletionCallback callback;
  int total = 0;
  // "first" and "second" make 5 + 6 = 11 bytes, in one read or several. The ASSERT stops the loop
  // on 0 or an error, which would otherwise never reach 11.
  while (total < 11) {
    int rv = callback.GetResult(socket_->Read(
        buf.get(), buf->size(), callback.callback()));
    ASSERT_GT(rv, 0);
    total += rv;
  }
  EXPECT_EQ(11, total);
  EXPECT_FALSE(cancelled_ran);
}

TEST_F(SSLClientSocketTest, BufferedRecordsFillOneRead) {
  ASSERT_NO_FATAL_FAILURE(ConnectAndAskForTwoRecords());
  auto buf = SizedNetBuffer::Create(64);
  TestCompletionCallback callback;
  // 5 + 6 bytes: the read goes on into the second record, which is already buffered, instead of
  // stopping at the record boundary.
  ASSERT_EQ(11, callback.GetResult(
                    socket_->Read(buf.get(), buf->size(), callback.callback())));
  EXPECT_EQ("firstsecond", std::string(buf->data(), 11));
}

test::InProcessTlsServerOptions LibraryServerOptions() {
  test::InProcessTlsServerOptions options;
  options.cert_chain_file = TlsTestFile("ec-leaf.pem");
  options.key_file = TlsTestFile("ec-leaf.key");
  return options;
}

TEST_F(SSLClientSocketTest, EncryptedClientHello) {
  const test::EchKey server_key = test::EchKey::Make(1, "public.test");
  // Made with the same arguments but as a key of its own, so a hello sealed to it cannot be opened
  // with server_key.
  const test::EchKey stale_key = test::EchKey::Make(1, "public.test");
  auto options = LibraryServerOptions();
  // The options keep a pointer, so server_key has to live as long as the server uses it.
  options.ech_keys = {&server_key};
  options.connections = 2;
  auto server = test::InProcessTlsServer::Start(options);
  ASSERT_TRUE(server);

  SSLConfig config;
  config.ech_config_list = server_key.config_list;
  ASSERT_EQ(OK, ConnectTo(server->port(), config));
  EXPECT_TRUE(Info().encrypted_client_hello);
  // The origin's name was verified, not the public name.
  EXPECT_EQ(1, verifier_->requests());
  socket_.reset();

  // A configuration the server no longer has: it answers with the outer
  // hello, authenticated for the public name, and sends its current
  // configuration to retry with.
  config.ech_config_list = stale_key.config_list;
  CertVerifyResult result;
  result.verified_cert = test::TlsTestCertificate("ec-leaf.der");
  verifier_->AddResultForCertAndHost(result.verified_cert, "public.test",
                                     result, OK);
  EXPECT_EQ(ERR_ECH_NOT_NEGOTIATED, ConnectTo(server->port(), config));
  // This is the server's present list, byte for byte; put into ech_config_list it would serve a
  // new attempt. The verifier's second request was for the public name.
  EXPECT_EQ(server_key.config_list, socket_->EchRetryConfigs());
  EXPECT_EQ(2, verifier_->requests());
  socket_.reset();
  server.reset();
}

TEST_F(SSLClientSocketTest, CompressedCertificatesAndApplicationSettings) {
  auto options = LibraryServerOptions();
  options.compress_certificates = true;
  options.alpn = "h2";
  options.alps_settings = "server settings";
  auto server = test::InProcessTlsServer::Start(options);
  ASSERT_TRUE(server);
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);

  SSLConfig config;
  config.alpn_protos = {NextProto::kProtoHTTP2};
  // Settings are filed by protocol and count only if ALPN picks that protocol; each side sends its
  // own value, and NegotiatedAppSettings returns the server's.
  config.application_settings[NextProto::kProtoHTTP2] = {'c'};
  ASSERT_EQ(OK, ConnectTo(server->port(), config));
  EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP2),
            socket_->NegotiatedProtocol());
  EXPECT_EQ("server settings", socket_->NegotiatedAppSettings());
  EXPECT_TRUE(Info().cert->SameLeaf(*test::TlsTestCertificate("ec-leaf.der")));
  // The certificate came as a CompressedCertificate message.
  bool compressed = false;
  // Type 25 is CompressedCertificate; a plain Certificate would be type 11.
  for (const auto* entry :
       observer.Find(NetLogEventType::SSL_HANDSHAKE_MESSAGE_RECEIVED)) {
    compressed |= base::DictFindInt(entry->params, "type") == 25;
  }
  EXPECT_TRUE(compressed);
  net_log_.RemoveObserver(&observer);
  socket_.reset();
}

TEST(SSLClientSocketStaticTest, SerializeAlpnList) {
  // Each name follows a byte with its length, 2 for h2 and 8 for http/1.1, which makes 12 bytes in
  // all with no outer length.
  EXPECT_EQ((std::vector<uint8_t>{0x02, 'h', '2', 0x08, 'h', 't', 't', 'p',
                                  '/', '1', '.', '1'}),
            SSLClientSocket::SerializeAlpnList(
                {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11}));
  EXPECT_TRUE(SSLClientSocket::SerializeAlpnList({}).empty());
  // An unknown protocol has no wire name: it is left out, not sent as
  // "unknown".
  EXPECT_EQ((std::vector<uint8_t>{0x02, 'h', '2'}),
            SSLClientSocket::SerializeAlpnList(
                {NextProto::kProtoUnknown, NextProto::kProtoHTTP2}));
}

}  // namespace
}  // namespace net
