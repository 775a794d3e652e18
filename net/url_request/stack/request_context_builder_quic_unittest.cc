// A context the builder makes carries real QUIC: its session gets the
// ngtcp2 connection factory while QUIC is on, so a network transaction and
// a URL request for an origin forced onto QUIC fetch from gtlsserver on
// loopback over HTTP/3, with no backend given by the test.

#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/http/network/http_network_session.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/ngtcp2/gtlsserver_for_testing.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_factory.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_pool_test_util.h"
#include "net/quic/quic_session_request.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

constexpr char kServerName[] = "quic.test";
constexpr char kOrigin[] = "https://quic.test";

// The parts of a context the tests look at, and whether QUIC is on.
std::unique_ptr<URLRequestContextImpl> BuildContext(
    bool enable_quic, std::unique_ptr<QuicContext> quic_context = nullptr,
    std::unique_ptr<CertVerifier> verifier = nullptr,
    const std::string& host_mapping_rules = "") {
  RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
  HttpNetworkSessionParams params;
  params.enable_quic = enable_quic;
  builder.set_http_network_session_params(params);
  if (quic_context) builder.set_quic_context(std::move(quic_context));
  if (verifier) builder.set_cert_verifier(std::move(verifier));
  if (!host_mapping_rules.empty()) builder.set_host_mapping_rules(host_mapping_rules);
  return builder.BuildRequestContext();
}

TEST(RequestContextBuilderQuicTest, TheSessionGetsATransportBackendWhileQuicIsOn) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO, true);
  for (bool enable_quic : {true, false}) {
    SCOPED_TRACE(enable_quic);
    std::unique_ptr<URLRequestContextImpl> context = BuildContext(enable_quic);
    const HttpNetworkSessionContext* session_context =
        URLRequestContextSessionContext(context.get());
    ASSERT_TRUE(session_context);
    EXPECT_EQ(enable_quic, context->quic_connection_factory() != nullptr);
    EXPECT_EQ(context->quic_connection_factory(),
              session_context->quic_connection_factory);
    EXPECT_EQ(enable_quic,
              session_context->quic_crypto_client_stream_factory != nullptr);
    EXPECT_EQ(enable_quic, session_context->quic_clock != nullptr);
    EXPECT_EQ(enable_quic,
              context->http_network_session()->quic_session_pool()->can_create_sessions());
    context.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// gtlsserver with a certificate for quic.test from a test CA that the
// context's verifier trusts as an added (not a known) root; every name of
// the context is the server. Requests for https://quic.test are forced
// onto QUIC, which also lets the added root pass.
class RequestContextQuicTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(certs_.Make(kServerName)) << "the certificates were not made";
    ASSERT_TRUE(docroot_.CreateUniqueTempDir());
    for (int i = 0; i < 2000; ++i) file_ += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(base::WriteFile(docroot_.GetPath().Append("a.txt"), file_));
    base::ThreadPool::CreateAndStartInstance("RequestContextQuicTest");
    server_.Start(certs_, docroot_.GetPath().value());
    ASSERT_FALSE(HasFatalFailure());

    Build(kServerName);
  }

  // The context, with https://`forced_host` forced onto QUIC.
  void Build(const std::string& forced_host) {
    context_.reset();
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(
        pki::der::Input(certs_.ca_der()), {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    auto quic_context = std::make_unique<QuicContext>();
    quic_context->params()->origins_to_force_quic_on.insert(
        HostAndPort(forced_host, 443));
    context_ = BuildContext(
        /*enable_quic=*/true, std::move(quic_context),
        MakeVerifierChain(CertVerifyProcImplParams(), instance),
        "MAP * 127.0.0.1:" + std::to_string(server_.port()));
  }

  void TearDown() override {
    context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  QuicSessionPool* quic_pool() {
    return context_->http_network_session()->quic_session_pool();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  test::QuicTestCertificates certs_;
  base::ScopedTempDir docroot_;
  std::string file_;
  test::GtlsServer server_;
  std::unique_ptr<URLRequestContextImpl> context_;
};

// A network transaction on the context's session: the file whole, over
// HTTP/3 on a session of the context's QUIC pool.
TEST_F(RequestContextQuicTest, ATransactionOnTheSessionGoesOverQuic) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(std::string(kOrigin) + "/a.txt");
  request.method = "GET";
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM,
                               context_->http_network_session());
  test::TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                               SourcedNetLog::Unbound())))
      << server_.Log().substr(0, 3000);
  const HttpResponseInfo* response = trans.ResponseInfo();
  ASSERT_TRUE(response && response->headers);
  EXPECT_EQ(200, response->headers->response_code());
  EXPECT_EQ("h3", response->alpn_negotiated_protocol);
  EXPECT_EQ(ConnectionInfoFromQuicVersion(kQuicVersionRfcV1),
            response->connection_info);
  std::string body;
  auto buffer = SizedNetBuffer::Create(65536);
  for (;;) {
    const int rv = callback.GetResult(
        trans.Read(buffer.get(), buffer->size(), callback.callback()));
    ASSERT_GE(rv, 0);
    if (rv == 0) break;
    body.append(buffer->data(), static_cast<size_t>(rv));
  }
  EXPECT_TRUE(file_ == body) << "the body differs from the file";
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
  EXPECT_NE(std::string::npos, server_.Log().find(":path: /a.txt"));
}

// URL requests through the context: the file, then a missing one on the
// same QUIC session.
TEST_F(RequestContextQuicTest, URLRequestsGoOverQuic) {
  struct Case {
    const char* path;
    int status;
    bool reused;
  } cases[] = {
      {"/a.txt", 200, false},
      {"/missing.txt", 404, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test::TestDelegate delegate;
    auto request = CreateURLRequest(
        context_.get(), url::CanonicalURL(std::string(kOrigin) + c.path),
        NetRequestPriority::MEDIUM, &delegate, {});
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    // A bound far above the handshake on loopback.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
    request->Start();
    loop.Run();
    ASSERT_TRUE(delegate.done()) << server_.Log().substr(0, 3000);
    EXPECT_EQ(OK, delegate.final_result.value_or(ERR_UNEXPECTED));
    EXPECT_EQ(c.status, request->GetResponseCode());
    EXPECT_EQ("h3", request->http_response_info().alpn_negotiated_protocol);
    EXPECT_EQ(c.reused, request->load_timing().socket_reused);
    if (c.status == 200) {
      EXPECT_TRUE(file_ == delegate.body) << "the body differs from the file";
    }
  }
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
}

// The chain ends at the added root, which the pool's crypto configuration
// lets pass for hosts forced onto QUIC only. The pool hands out a session
// only once the verifier has accepted its chain: for the forced host a
// stream then opens on it, while for quic.test with another host forced
// the handshake fails on the certificate (QUIC_PROOF_INVALID, the TLS
// alert bad_certificate on the wire), the request with it, and the session
// goes.
TEST_F(RequestContextQuicTest, TheAddedRootPassesOnlyForAForcedHost) {
  const url::SchemeHostPortTuple destination(
      "https", kServerName, 443, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  for (const char* forced : {"other.test", kServerName}) {
    SCOPED_TRACE(forced);
    Build(forced);
    ASSERT_FALSE(HasFatalFailure());
    auto* factory =
        static_cast<Ngtcp2QuicConnectionFactory*>(context_->quic_connection_factory());
    const bool allowed = std::string(forced) == kServerName;
    QuicSessionRequest request(quic_pool());
    NetErrorDetails details;
    test::TestCompletionCallback callback;
    // Bounded by the handshake limit.
    const int connect_rv = callback.GetResult(test::RequestWithKey(
        request, destination, kQuicVersionRfcV1, test::KeyFor(kServerName),
        NetRequestPriority::MEDIUM, SourcedNetLog::Unbound(), &details,
        callback.callback()));
    EXPECT_EQ(1, factory->connections_made());
    if (!allowed) {
      EXPECT_NE(OK, connect_rv);
      EXPECT_EQ(QUIC_PROOF_INVALID, details.quic_connection_error)
          << NetErrorToName(connect_rv);
      // The pool lets go of the closed session on a later task.
      for (int i = 0; i < 100 && quic_pool()->num_all_sessions() > 0; ++i) {
        base::RunLoop loop;
        base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
            FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(10));
        loop.Run();
      }
      EXPECT_EQ(0u, quic_pool()->num_all_sessions());
      continue;
    }
    ASSERT_EQ(OK, connect_rv);
    std::unique_ptr<QuicClientSession::Handle> handle =
        request.ReleaseSessionHandle();
    ASSERT_TRUE(handle);
    SSLInfo ssl_info;
    EXPECT_TRUE(handle->GetSSLInfo(&ssl_info));
    EXPECT_TRUE(ssl_info.cert);
    EXPECT_EQ(OK, callback.GetResult(handle->RequestStream(
                      /*requires_confirmation=*/false, callback.callback(), 0)));
    EXPECT_TRUE(handle->ReleaseStream());
    EXPECT_TRUE(handle->OneRttKeysAvailable());
    EXPECT_EQ(1u, quic_pool()->num_all_sessions());
  }
}

}  // namespace
}  // namespace net
