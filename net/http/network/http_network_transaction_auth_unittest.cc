// The transaction's password authentication against real servers on
// loopback (apache2 with Basic and Digest MD5, lighttpd with Digest
// SHA-256) and against the python3 canned-bytes peer where a server's
// answer must be exact (a stale nonce, a closing connection, the restart
// limit, the Digest header byte for byte).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/http/http_auth_handler_digest.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_auth_scripted_handler_for_testing.h"
#include "net/http/network/http_auth_test_servers.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_network_transaction.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::ApacheAuthServer;
using test::CannedConnection;
using test::CannedServer;
using test::ClientPortOf;
using test::LighttpdDigestServer;
using test::TestCompletionCallback;

constexpr int kLoadDoNotUseEmbeddedIdentity = 2048;

UserCredentials Credentials(const std::string& user,
                            const std::string& password) {
  return UserCredentials(std::u16string(user.begin(), user.end()),
                         std::u16string(password.begin(), password.end()));
}

HttpRequestInfo Get(const std::string& url) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(url);
  request.method = "GET";
  return request;
}

// One plain HTTP proxy, proxy.test:3128.
ProxyDecision ThroughPlainProxy() {
  ProxyChainList list;
  list.AddProxyChain(ProxyChain({ProxyEndpoint(
      ProxyEndpointScheme::Http, HostAndPort("proxy.test", 3128))}));
  ProxyDecision decision;
  decision.UseProxyList(list);
  return decision;
}

// One transaction driven step by step.
class Exchange {
 public:
  explicit Exchange(HttpNetworkLayer* layer, NetLog* net_log)
      : trans_(layer->CreateTransaction(NetRequestPriority::MEDIUM)),
        net_log_(net_log) {}

  int Start(const HttpRequestInfo* request) {
    return callback_.GetResult(trans_->Start(
        request, callback_.callback(),
        SourcedNetLog::Make(net_log_, NetLogSourceType::URL_REQUEST)));
  }
  int RestartWithAuth(const UserCredentials& credentials) {
    return callback_.GetResult(
        trans_->RestartWithAuth(credentials, callback_.callback()));
  }
  // The body, or the read error's name.
  std::string ReadAll() {
    std::string body;
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback_.GetResult(
          trans_->Read(buf.get(), buf->size(), callback_.callback()));
      if (rv < 0) return "error " + std::to_string(rv);
      if (rv == 0) return body;
      body.append(buf->data(), rv);
    }
  }
  int status() const {
    const HttpResponseInfo* info = trans_->ResponseInfo();
    return info->headers ? info->headers->response_code() : 0;
  }
  const HttpResponseInfo& response() const { return *trans_->ResponseInfo(); }
  HttpTransaction* trans() { return trans_.get(); }

 private:
  std::unique_ptr<HttpTransaction> trans_;
  NetLog* net_log_;
  TestCompletionCallback callback_;
};

// A fixed client nonce makes Digest headers exact.
constexpr char kFixedCnonce[] = "0123456789abcdef";

std::unique_ptr<HttpAuthSchemeRegistry> FixedCnonceRegistry() {
  auto registry = HttpAuthHandlerFactory::CreateDefault();
  auto digest = std::make_unique<HttpAuthHandlerDigest::Factory>();
  digest->set_nonce_generator(
      std::make_unique<HttpAuthHandlerDigest::FixedNonceGenerator>(
          kFixedCnonce));
  registry->RegisterSchemeFactory("digest", std::move(digest));
  return registry;
}

class AuthTransactionTestBase : public testing::Test {
 protected:
  // Without a fixed client nonce the session makes its default schemes.
  explicit AuthTransactionTestBase(bool fixed_cnonce)
      : registry_(fixed_cnonce ? FixedCnonceRegistry() : nullptr),
        env_(HttpNetworkSessionParams(), nullptr, true, registry_.get()) {
    env_.net_log()->AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  ~AuthTransactionTestBase() override {
    env_.net_log()->RemoveObserver(&observer_);
  }

  std::unique_ptr<Exchange> NewExchange() {
    return std::make_unique<Exchange>(&layer_, env_.net_log());
  }
  // Closes the session's idle connections first: a server's stop waits
  // for them otherwise.
  template <typename Server>
  std::vector<std::string> StopAndReadAccessLog(Server& server) {
    env_.session()->CloseIdleConnections("stopping the test server");
    return server.StopAndReadAccessLog();
  }
  // Body reads made while draining a challenge for a restart.
  size_t DrainReads() const {
    return observer_
        .Find(NetLogEventType::HTTP_TRANSACTION_DRAIN_BODY_FOR_AUTH_RESTART,
              NetLogEventPhase::BEGIN)
        .size();
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  test::RecordingNetLogObserver observer_;
  std::unique_ptr<HttpAuthSchemeRegistry> registry_;
  test::SessionEnvironment env_;
  HttpNetworkLayer layer_{env_.session()};
};

// Real servers, with the session's own default schemes.
class AuthRealServerTest : public AuthTransactionTestBase {
 protected:
  AuthRealServerTest() : AuthTransactionTestBase(/*fixed_cnonce=*/false) {}
};

TEST_F(AuthRealServerTest,
       BasicRestartDrainsTheChallengeAndKeepsTheConnection) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/dir/"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  EXPECT_EQ(401, exchange->status());
  ASSERT_TRUE(exchange->response().auth_challenge);
  const AuthChallengeDetails& challenge = *exchange->response().auth_challenge;
  EXPECT_FALSE(challenge.is_proxy);
  EXPECT_EQ("basic", challenge.scheme);
  EXPECT_EQ(ApacheAuthServer::kBasicRealm, challenge.realm);
  EXPECT_EQ("/dir/", challenge.path);
  EXPECT_EQ(url::SchemeHostPortTuple(request.url), challenge.challenger);
  // Nothing known could answer it: the user must.
  EXPECT_FALSE(exchange->trans()->CanRetryForAuth());
  EXPECT_FALSE(exchange->response().did_use_http_auth);

  ASSERT_EQ(
      OK, exchange->RestartWithAuth(Credentials(
              ApacheAuthServer::kBasicUser, ApacheAuthServer::kBasicPassword)));
  EXPECT_EQ(200, exchange->status());
  EXPECT_FALSE(exchange->response().auth_challenge);
  EXPECT_TRUE(exchange->response().did_use_http_auth);
  EXPECT_EQ("basic index\n", exchange->ReadAll());
  // The 5,000-byte challenge page went through the 1,024-byte drain
  // buffer: at least five reads.
  EXPECT_GE(DrainReads(), 5u);

  const std::vector<std::string> log = StopAndReadAccessLog(server);
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[0].find(" 0 401 GET /dir/ ")) << log[0];
  EXPECT_NE(std::string::npos, log[1].find(" 1 200 GET /dir/ ")) << log[1];
  EXPECT_EQ(ClientPortOf(log[0]), ClientPortOf(log[1]));
}

TEST_F(AuthRealServerTest, BasicCredentialsGoAheadOfAChallengeBelowTheirPath) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo dir = Get(server.Url("/dir/"));
  auto first = NewExchange();
  ASSERT_EQ(OK, first->Start(&dir));
  ASSERT_EQ(401, first->status());
  ASSERT_EQ(
      OK, first->RestartWithAuth(Credentials(
              ApacheAuthServer::kBasicUser, ApacheAuthServer::kBasicPassword)));
  ASSERT_EQ(200, first->status());
  EXPECT_EQ("basic index\n", first->ReadAll());

  // /dir/page lies below the cached /dir/: its first request carries them.
  HttpRequestInfo page = Get(server.Url("/dir/page"));
  auto second = NewExchange();
  ASSERT_EQ(OK, second->Start(&page));
  EXPECT_EQ(200, second->status());
  EXPECT_TRUE(second->response().did_use_http_auth);
  EXPECT_EQ("basic page\n", second->ReadAll());

  const std::vector<std::string> log = StopAndReadAccessLog(server);
  ASSERT_EQ(3u, log.size());
  EXPECT_NE(std::string::npos, log[2].find(" 200 GET /dir/page ")) << log[2];
}

TEST_F(AuthRealServerTest, RejectedCredentialsAreAskedForAgain) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/dir/"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  ASSERT_EQ(401, exchange->status());
  ASSERT_EQ(OK, exchange->RestartWithAuth(
                    Credentials(ApacheAuthServer::kBasicUser, "wrong")));
  EXPECT_EQ(401, exchange->status());
  ASSERT_TRUE(exchange->response().auth_challenge);
  EXPECT_FALSE(exchange->trans()->CanRetryForAuth());
  // The rejected entry left the cache: a new request gets the challenge.
  HttpRequestInfo other = Get(server.Url("/dir/page"));
  auto probe = NewExchange();
  ASSERT_EQ(OK, probe->Start(&other));
  EXPECT_EQ(401, probe->status());
  EXPECT_FALSE(probe->response().did_use_http_auth);

  ASSERT_EQ(
      OK, exchange->RestartWithAuth(Credentials(
              ApacheAuthServer::kBasicUser, ApacheAuthServer::kBasicPassword)));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("basic index\n", exchange->ReadAll());
}

TEST_F(AuthRealServerTest, UrlCredentialsAnswerTheFirstChallenge) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  // "wonder land" with its space escaped.
  const std::string url =
      "http://alice:wonder%20land@127.0.0.1:" + std::to_string(server.port()) +
      "/dir/";
  HttpRequestInfo request = Get(url);
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  // The URL's identity is only used after a challenge.
  EXPECT_EQ(401, exchange->status());
  EXPECT_FALSE(exchange->response().did_use_http_auth);
  // The controller found the identity itself: no question for the user.
  EXPECT_FALSE(exchange->response().auth_challenge);
  EXPECT_TRUE(exchange->trans()->CanRetryForAuth());
  ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("", "")));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("basic index\n", exchange->ReadAll());

  // With the embedded identity disabled the user is asked.
  HttpRequestInfo refused = Get(url);
  refused.load_flags = kLoadDoNotUseEmbeddedIdentity;
  // A path outside the cached one, so that the cache cannot answer.
  refused.url = url::CanonicalURL("http://alice:wonder%20land@127.0.0.1:" +
                                  std::to_string(server.port()) + "/digest/");
  auto second = NewExchange();
  ASSERT_EQ(OK, second->Start(&refused));
  EXPECT_EQ(401, second->status());
  ASSERT_TRUE(second->response().auth_challenge);
  EXPECT_EQ("digest", second->response().auth_challenge->scheme);
  EXPECT_FALSE(second->trans()->CanRetryForAuth());
}

TEST_F(AuthRealServerTest, PrivacyModeSendsNoCredentials) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo dir = Get(server.Url("/dir/"));
  auto first = NewExchange();
  ASSERT_EQ(OK, first->Start(&dir));
  ASSERT_EQ(
      OK, first->RestartWithAuth(Credentials(
              ApacheAuthServer::kBasicUser, ApacheAuthServer::kBasicPassword)));
  ASSERT_EQ(200, first->status());
  EXPECT_EQ("basic index\n", first->ReadAll());

  // The cache would answer /dir/page, but a private request uses neither
  // the cache nor a challenge.
  HttpRequestInfo page = Get(server.Url("/dir/page"));
  page.privacy_mode = PrivacyMode::kEnabled;
  auto second = NewExchange();
  ASSERT_EQ(OK, second->Start(&page));
  EXPECT_EQ(401, second->status());
  EXPECT_FALSE(second->response().did_use_http_auth);
  EXPECT_FALSE(second->response().auth_challenge);
  EXPECT_FALSE(second->trans()->CanRetryForAuth());
  EXPECT_EQ(ERR_UNEXPECTED, second->RestartWithAuth(
                                Credentials(ApacheAuthServer::kBasicUser,
                                            ApacheAuthServer::kBasicPassword)));
  EXPECT_EQ(std::string(ApacheAuthServer::kErrorPageSize, 'u'),
            second->ReadAll());

  // apache2 logs each request when it is done with it, so the private
  // request on its own connection may come before the other connection's
  // second line.
  const std::vector<std::string> log = StopAndReadAccessLog(server);
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(1, std::count_if(log.begin(), log.end(), [](const std::string& line) {
              return line.find(" 401 GET /dir/page ") != std::string::npos;
            })) << log[0] << "\n" << log[1] << "\n" << log[2];
}

TEST_F(AuthRealServerTest, DigestMd5RestartOnTheSameConnection) {
  ApacheAuthServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/digest/"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  EXPECT_EQ(401, exchange->status());
  ASSERT_TRUE(exchange->response().auth_challenge);
  EXPECT_EQ("digest", exchange->response().auth_challenge->scheme);
  EXPECT_EQ(ApacheAuthServer::kDigestRealm,
            exchange->response().auth_challenge->realm);
  ASSERT_EQ(OK, exchange->RestartWithAuth(
                    Credentials(ApacheAuthServer::kDigestUser,
                                ApacheAuthServer::kDigestPassword)));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("digest index\n", exchange->ReadAll());

  const std::vector<std::string> log = StopAndReadAccessLog(server);
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[1].find(" 1 200 GET /digest/ ")) << log[1];
  EXPECT_EQ(ClientPortOf(log[0]), ClientPortOf(log[1]));
}

TEST_F(AuthRealServerTest, DigestSha256RestartOnTheSameConnection) {
  LighttpdDigestServer server;
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/dir/page"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  EXPECT_EQ(401, exchange->status());
  ASSERT_TRUE(exchange->response().auth_challenge);
  EXPECT_EQ("digest", exchange->response().auth_challenge->scheme);
  EXPECT_NE(
      std::string::npos,
      exchange->response().auth_challenge->challenge.find("algorithm=SHA-256"));
  ASSERT_EQ(OK,
            exchange->RestartWithAuth(Credentials(
                LighttpdDigestServer::kUser, LighttpdDigestServer::kPassword)));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("sha page\n", exchange->ReadAll());
  // lighttpd's 401 page was drained, not read by the caller.
  EXPECT_GE(DrainReads(), 1u);

  const std::vector<std::string> log = StopAndReadAccessLog(server);
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[0].find(" 0 401 GET /dir/page ")) << log[0];
  EXPECT_NE(std::string::npos, log[1].find(" 1 200 GET /dir/page ")) << log[1];
  EXPECT_EQ(ClientPortOf(log[0]), ClientPortOf(log[1]));
}

class AuthScriptedPeerTest : public AuthTransactionTestBase {
 protected:
  AuthScriptedPeerTest() : AuthTransactionTestBase(/*fixed_cnonce=*/true) {}

  static std::string Challenge(const std::string& nonce, bool stale) {
    const std::string body = "log in";
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest "
           "realm=\"Stale Realm\", nonce=\"" +
           nonce + "\", qop=\"auth\", opaque=\"opq\"" +
           (stale ? ", stale=true" : "") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  }
};

// The Authorization header of a logged request line, up to its CRLF.
std::string AuthorizationOf(const std::string& log_line) {
  const std::string key = "\\r\\nAuthorization: ";
  const size_t start = log_line.find(key);
  if (start == std::string::npos) return "";
  const size_t from = start + key.size();
  return log_line.substr(from, log_line.find("\\r\\n", from) - from);
}

TEST_F(AuthScriptedPeerTest, StaleNonceGoesOnWithTheCachedIdentity) {
  CannedServer server(std::vector<CannedConnection>{{
      {Challenge("nonce-one-0001", false)},
      {Challenge("nonce-two-0002", true)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin"},
  }});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/stale/"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  ASSERT_EQ(401, exchange->status());
  ASSERT_TRUE(exchange->response().auth_challenge);
  ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("dave", "stale bread")));
  // The stale answer keeps the identity: no question for the user, a
  // restart with what the cache holds.
  EXPECT_EQ(401, exchange->status());
  EXPECT_FALSE(exchange->response().auth_challenge);
  EXPECT_TRUE(exchange->trans()->CanRetryForAuth());
  ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("", "")));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("in", exchange->ReadAll());

  // The headers, byte for byte; the responses were computed separately
  // as MD5(HA1:nonce:00000001:cnonce:auth:HA2) with
  // HA1 = MD5("dave:Stale Realm:stale bread") and HA2 = MD5("GET:/stale/").
  const std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("", AuthorizationOf(log[0]));
  EXPECT_EQ(
      "Digest username=\\\"dave\\\", realm=\\\"Stale Realm\\\", "
      "nonce=\\\"nonce-one-0001\\\", uri=\\\"/stale/\\\", "
      "response=\\\"f55f0859b24cc11dfff2c3655572164f\\\", "
      "opaque=\\\"opq\\\", qop=auth, nc=00000001, "
      "cnonce=\\\"0123456789abcdef\\\"",
      AuthorizationOf(log[1]));
  EXPECT_EQ(
      "Digest username=\\\"dave\\\", realm=\\\"Stale Realm\\\", "
      "nonce=\\\"nonce-two-0002\\\", uri=\\\"/stale/\\\", "
      "response=\\\"c3f679dd850086492ca4777c97c0824e\\\", "
      "opaque=\\\"opq\\\", qop=auth, nc=00000001, "
      "cnonce=\\\"0123456789abcdef\\\"",
      AuthorizationOf(log[2]));
  // All three on the peer's first connection.
  for (const std::string& line : log)
    EXPECT_NE(std::string::npos, line.find("\"conn\": 0")) << line;
}

TEST_F(AuthScriptedPeerTest, ChallengeOnAClosingConnectionRestartsOnANewOne) {
  CannedServer server(std::vector<CannedConnection>{
      {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
        "realm=\"r\"\r\nConnection: close\r\nContent-Length: 3\r\n\r\nno!",
        "close"}},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes"}},
  });
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/closing"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  ASSERT_EQ(401, exchange->status());
  ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("erin", "pw")));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("yes", exchange->ReadAll());
  EXPECT_EQ(0u, DrainReads());
  const std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[1].find("\"conn\": 1")) << log[1];
  // "erin:pw" in base64.
  EXPECT_EQ("Basic ZXJpbjpwdw==", AuthorizationOf(log[1]));
}

// A scheme that authenticates the connection rather than the request
// needs the same connection for all its rounds: the server is remembered
// as needing HTTP/1.1 when such a restart begins.
TEST_F(AuthScriptedPeerTest, ConnectionBasedSchemeMarksTheServerAsHttp11Only) {
  struct Case {
    const char* challenge;
    bool http11_required;
  } const kCases[] = {{"NTLM", true}, {"Basic realm=\"r\"", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.challenge);
    CannedServer server(std::vector<CannedConnection>{{
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " +
         std::string(c.challenge) + "\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin"},
    }});
    ASSERT_TRUE(server.ok());
    HttpRequestInfo request = Get(server.Url("/connection-based"));
    const url::SchemeHostPortTuple origin(request.url);
    HttpServerProperties* properties = env_.session()->http_server_properties();
    auto exchange = NewExchange();
    ASSERT_EQ(OK, exchange->Start(&request));
    ASSERT_EQ(401, exchange->status());
    EXPECT_FALSE(properties->RequiresHttp11(origin, NetworkAnonymizationKey()));
    ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("frank", "pw")));
    EXPECT_EQ(200, exchange->status());
    EXPECT_EQ(c.http11_required,
              properties->RequiresHttp11(origin, NetworkAnonymizationKey()));
  }
}

TEST_F(AuthScriptedPeerTest, BytesAfterTheChallengeBodyCostTheConnection) {
  // Bytes beyond the 401's body that are no response: the drained
  // connection cannot carry the next attempt, which goes on a new one.
  CannedServer server(std::vector<CannedConnection>{
      {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
        "realm=\"r\"\r\nContent-Length: 3\r\n\r\nno!stray bytes"},
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nkept!"}},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes"}},
  });
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/stray"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  ASSERT_EQ(401, exchange->status());
  ASSERT_EQ(OK, exchange->RestartWithAuth(Credentials("erin", "pw")));
  EXPECT_EQ(200, exchange->status());
  EXPECT_EQ("yes", exchange->ReadAll());
  const std::vector<std::string> log = server.LogLines();
  ASSERT_EQ(2u, log.size());
  EXPECT_NE(std::string::npos, log[1].find("\"conn\": 1")) << log[1];
}

TEST_F(AuthScriptedPeerTest, ThirtySecondRestartIsTooMany) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
      "realm=\"r\"\r\nContent-Length: 0\r\n\r\n";
  CannedConnection connection(32, test::CannedStep{challenge});
  CannedServer server(std::vector<CannedConnection>{connection});
  ASSERT_TRUE(server.ok());
  HttpRequestInfo request = Get(server.Url("/limit"));
  auto exchange = NewExchange();
  ASSERT_EQ(OK, exchange->Start(&request));
  for (int i = 1; i < 32; ++i) {
    ASSERT_EQ(OK, exchange->RestartWithAuth(
                      Credentials("u", "wrong " + std::to_string(i))))
        << "restart " << i;
    ASSERT_EQ(401, exchange->status());
  }
  EXPECT_EQ(ERR_TOO_MANY_RETRIES,
            exchange->RestartWithAuth(Credentials("u", "last")));
  EXPECT_EQ(32u, server.LogLines().size());
}

// Through a plain HTTP proxy the proxy's challenge is answered in
// Proxy-Authorization; the proxy is the one stream-request script here,
// since the session has no proxy resolution of its own.
TEST_F(AuthScriptedPeerTest, PlainProxyChallengeIsAnsweredToTheProxy) {
  const ProxyDecision through_proxy = ThroughPlainProxy();
  test::ScriptedStreamRequests requests(
      through_proxy,
      {{OK,
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: "
        "Basic realm=\"gate\"\r\nContent-Length: 4\r\n\r\nstop"},
       {OK, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nthrough"}});
  HttpRequestInfo request = Get("http://origin.test/page");
  HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
  trans.set_stream_request_factory_for_testing(requests.Factory());
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                               SourcedNetLog())));
  EXPECT_EQ(407, trans.ResponseInfo()->headers->response_code());
  ASSERT_TRUE(trans.ResponseInfo()->auth_challenge);
  const AuthChallengeDetails& challenge = *trans.ResponseInfo()->auth_challenge;
  EXPECT_TRUE(challenge.is_proxy);
  EXPECT_EQ("gate", challenge.realm);
  EXPECT_EQ(
      url::SchemeHostPortTuple(url::CanonicalURL("http://proxy.test:3128")),
      challenge.challenger);
  ASSERT_EQ(OK, callback.GetResult(trans.RestartWithAuth(
                    Credentials("pat", "pw"), callback.callback())));
  EXPECT_EQ(200, trans.ResponseInfo()->headers->response_code());

  const std::vector<std::string>& sent = requests.sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(std::string::npos, sent[0].find("Authorization")) << sent[0];
  // "pat:pw" in base64, after the proxy's keep-alive header; nothing for
  // the origin.
  EXPECT_NE(std::string::npos,
            sent[1].find("Proxy-Connection: keep-alive\r\n"
                         "Proxy-Authorization: Basic cGF0OnB3\r\n"))
      << sent[1];
  EXPECT_EQ(std::string::npos, sent[1].find("\nAuthorization:")) << sent[1];
}

// A proxy's 407 on a direct connection is refused; an origin's 401 over a
// plain proxy goes to the server's controller.
TEST_F(AuthScriptedPeerTest, ChallengesGoToTheirOwnTarget) {
  struct Case {
    const char* name;
    bool via_proxy;
    std::string response;
    int rv;
    bool is_proxy;
  } const kCases[] = {
      {"407 direct", false,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: "
       "Basic realm=\"gate\"\r\nContent-Length: 0\r\n\r\n",
       ERR_UNEXPECTED_PROXY_AUTH, false},
      {"401 via proxy", true,
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
       "realm=\"site\"\r\nContent-Length: 0\r\n\r\n",
       OK, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProxyDecision decision =
        c.via_proxy ? ThroughPlainProxy() : ProxyDecision::Direct();
    test::ScriptedStreamRequests requests(decision, {{OK, c.response}});
    HttpRequestInfo request = Get("http://origin.test/page");
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env_.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    ASSERT_EQ(c.rv, callback.GetResult(trans.Start(
                        &request, callback.callback(), SourcedNetLog())));
    if (c.rv != OK) continue;
    ASSERT_TRUE(trans.ResponseInfo()->auth_challenge);
    EXPECT_EQ(c.is_proxy, trans.ResponseInfo()->auth_challenge->is_proxy);
    EXPECT_EQ(url::SchemeHostPortTuple(request.url),
              trans.ResponseInfo()->auth_challenge->challenger);
  }
}

// Token generation as the transaction sees it, with scripted handlers: a
// pending token holds the attempt in SENDING_REQUEST until it is ready;
// errors the controller absorbs send the request without a header; others
// end the attempt.
TEST(AuthTokenResultTest, TokenResultsReachTheTransaction) {
  struct Case {
    const char* name;
    ScriptedAuthHandlerFactory::TokenStep step;
    int restart_rv;
    const char* sent_authorization;  // null: no header
  } const kCases[] = {
      {"async token", {OK, /*async=*/true}, OK, "mock u:p"},
      {"sync token", {OK, false}, OK, "mock u:p"},
      {"credentials refused",
       {ERR_INVALID_AUTH_CREDENTIALS, false},
       OK,
       nullptr},
      {"other error", {ERR_UNEXPECTED, false}, ERR_UNEXPECTED, nullptr},
  };
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedAuthHandlerFactory factory;
    factory.SetScheme(AuthScheme::kMock, {});
    factory.AddTokenStep(c.step);
    test::SessionEnvironment env(HttpNetworkSessionParams(), nullptr, true,
                                 &factory);
    test::ScriptedStreamRequests requests(
        ProxyDecision::Direct(),
        {{OK,
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Mock "
          "realm=\"m\"\r\nContent-Length: 0\r\n\r\n"},
         {OK, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    HttpRequestInfo request = Get("http://tokens.test/");
    HttpNetworkTransaction trans(NetRequestPriority::MEDIUM, env.session());
    trans.set_stream_request_factory_for_testing(requests.Factory());
    TestCompletionCallback callback;
    ASSERT_EQ(OK, callback.GetResult(trans.Start(&request, callback.callback(),
                                                 SourcedNetLog())));
    ASSERT_EQ(401, trans.ResponseInfo()->headers->response_code());
    int rv = trans.RestartWithAuth(Credentials("u", "p"), callback.callback());
    if (c.step.async) {
      ASSERT_EQ(ERR_IO_PENDING, rv);
      base::RunLoop().RunUntilIdle();
      ASSERT_TRUE(factory.pending_handler());
      EXPECT_EQ(LoadState::SENDING_REQUEST, trans.CurrentLoadState());
      factory.pending_handler()->CompleteToken(OK);
    }
    rv = callback.GetResult(rv);
    EXPECT_EQ(c.restart_rv, rv);
    if (rv != OK) {
      EXPECT_EQ(1u, requests.sent().size());
      continue;
    }
    EXPECT_EQ(200, trans.ResponseInfo()->headers->response_code());
    ASSERT_EQ(2u, requests.sent().size());
    const std::string& sent = requests.sent()[1];
    if (c.sent_authorization) {
      EXPECT_NE(std::string::npos,
                sent.find(std::string("\r\nAuthorization: ") +
                          c.sent_authorization + "\r\n"))
          << sent;
    } else {
      EXPECT_EQ(std::string::npos, sent.find("Authorization")) << sent;
    }
  }
}

}  // namespace
}  // namespace net
