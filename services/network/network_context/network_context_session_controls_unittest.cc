// The network context's HTTP session controls on the server's own request
// context: forgetting every client certificate over the context's pipe, and
// the settings a network service applies to the context when it registers
// it (called directly: this program has no network service).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_network_session.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_test_support.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"
#include "services/network/network_context/auth_cache_copier.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace network {
namespace {

class NetworkContextSessionControlsTest
    : public NetworkContextOverServerStackTest {
 protected:
  net::HttpNetworkSession* session() {
    return request_context()->http_network_session();
  }
  // A round trip over the context's pipe: everything sent before has run.
  void Flush() {
    bool done = false;
    (*remote_)->ClearBadProxies(
        base::BindSingleUse([](bool* done) { *done = true; }, &done));
    SettleUntil(done);
  }
  static url::SchemeHostPortTuple Origin(const std::string& url) {
    return url::SchemeHostPortTuple(url::CanonicalURL(url));
  }
};

TEST_F(NetworkContextSessionControlsTest,
       ForgetAllClientCertificatesEmptiesTheCache) {
  net::SSLClientContext* tls = session()->ssl_client_context();
  const net::HostAndPort servers[] = {{"a.test", 443}, {"b.test", 8443}};
  for (const net::HostAndPort& server : servers) {
    tls->SetClientCertificate(server,
                              net::test::TlsTestCertificate("client.der"),
                              nullptr);
  }
  (*remote_)->ForgetAllClientCertificates();
  Flush();
  for (const net::HostAndPort& server : servers) {
    net::X509CertificateRef certificate;
    net::SSLPrivateKeyRef key;
    EXPECT_FALSE(tls->GetClientCertificate(server, &certificate, &key))
        << server.ToString();
  }
  // With nothing cached the call is harmless.
  (*remote_)->ForgetAllClientCertificates();
  Flush();
}

TEST_F(NetworkContextSessionControlsTest,
       SavedProxyCredentialsLoadIntoAnotherContextOnce) {
  const url::SchemeHostPortTuple proxy = Origin("http://proxy.test:3128/");
  const url::SchemeHostPortTuple server = Origin("https://site.test/");
  const net::AuthCredentials proxy_user{u"proxy-user", u"secret"};
  session()->http_auth_cache()->Add(
      proxy, net::AuthTarget::kProxy, "proxy realm", net::AuthScheme::kBasic,
      net::NetworkAnonymizationKey(), "Basic realm=\"proxy realm\"",
      proxy_user, "/");
  session()->http_auth_cache()->Add(
      server, net::AuthTarget::kServer, "site realm", net::AuthScheme::kBasic,
      net::NetworkAnonymizationKey(), "Basic realm=\"site realm\"",
      {u"site-user", u"secret"}, "/");
  const size_t waiting = NetworkServiceAuthCacheCopier().size();

  std::optional<lumom::TokenRecord> token;
  bool saved_reply = false;
  (*remote_)->SaveProxyAuthCacheEntries(base::BindSingleUse(
      [](std::optional<lumom::TokenRecord>* token, bool* replied,
         const lumom::TokenRecord& saved) {
        *token = saved;
        *replied = true;
      },
      &token, &saved_reply));
  SettleUntil(saved_reply);
  ASSERT_TRUE(token);
  EXPECT_NE(token->high | token->low, 0u);
  EXPECT_EQ(NetworkServiceAuthCacheCopier().size(), waiting + 1);

  // A second context over a request context of its own.
  net::RequestContextBuilder builder;
  ConfigureAsTheServer(builder);
  std::unique_ptr<net::URLRequestContextImpl> other_request_context =
      builder.BuildRequestContext();
  Pipe pipe;
  auto other = std::make_unique<NetworkContext>(std::move(pipe.theirs),
                                                other_request_context.get(),
                                                std::vector<std::string>());
  lumom::NetworkContextRemote other_remote(std::move(pipe.ours),
                                           executor_.GetTaskRunner());
  net::HttpAuthCache* other_cache =
      other_request_context->http_network_session()->http_auth_cache();
  auto load = [&] {
    bool loaded = false;
    other_remote->LoadProxyAuthCacheEntries(
        *token, base::BindSingleUse([](bool* loaded) { *loaded = true; },
                                    &loaded));
    SettleUntil(loaded);
  };
  load();
  // Only the proxy entry moves.
  EXPECT_EQ(other_cache->size(), 1u);
  net::HttpAuthCache::Entry* entry = other_cache->Lookup(
      proxy, net::AuthTarget::kProxy, "proxy realm", net::AuthScheme::kBasic,
      net::NetworkAnonymizationKey());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->credentials(), proxy_user);
  EXPECT_EQ(NetworkServiceAuthCacheCopier().size(), waiting);
  // The first load spent the token.
  EXPECT_TRUE(other_cache->ClearAllEntries());
  load();
  EXPECT_EQ(other_cache->size(), 0u);

  other.reset();
  Settle();
  base::ThreadPool::Get()->FlushForTesting();
  Settle();
  other_request_context.reset();
  Settle();
}

TEST_F(NetworkContextSessionControlsTest, DisableQuicClearsTheSessionSwitch) {
  ASSERT_TRUE(session()->IsQuicEnabled());
  context_->DisableQuic();
  EXPECT_FALSE(session()->IsQuicEnabled());
  // The session's parameters dump shows the switch.
  const base::DictValue info = session()->QuicInfoToValue();
  EXPECT_EQ(base::DictFindBool(info, "quic_enabled"),
            std::optional<bool>(false));
}

// The shared flag is the session's early-data switch, read by the pools
// through the session's parameters; it goes both ways.
TEST_F(NetworkContextSessionControlsTest, SessionSharedFlagSetsEarlyData) {
  const bool initial = session()->params().enable_early_data;
  for (bool enabled : {!initial, initial}) {
    context_->SetSessionSharedFlag(enabled);
    EXPECT_EQ(session()->params().enable_early_data, enabled);
    EXPECT_EQ(*session()->CreateCommonConnectJobParams(false).enable_early_data,
              enabled);
  }
}

TEST_F(NetworkContextSessionControlsTest,
       DynamicAuthParamsReplaceThePreferences) {
  const net::HttpAuthPreferences& preferences =
      context_->http_auth_preferences();
  // Before any parameters every origin may use every scheme.
  EXPECT_TRUE(preferences.IsAllowedToUseAllHttpAuthSchemes(
      Origin("https://any.test/")));

  NetworkContext::HttpAuthDynamicParams params;
  params.server_allowlist = "*.intranet.test";
  params.delegate_allowlist = "kdc.intranet.test";
  params.delegate_by_kdc_policy = true;
  params.negotiate_disable_cname_lookup = true;
  params.enable_negotiate_port = false;
  params.ntlm_v2_enabled = false;
  params.basic_over_http_enabled = false;
  params.allow_gssapi_library_load = false;
  params.allow_default_credentials = false;
  params.allowed_schemes = std::vector<std::string>{"negotiate", "basic",
                                                    "basic"};
  params.patterns_allowed_to_use_all_schemes = {"https://all.test"};
  context_->ApplyHttpAuthDynamicParams(params);

  // The allowlist admits the host, but the switch is off.
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(
      Origin("https://www.intranet.test/")));
  EXPECT_FALSE(preferences.allow_default_credentials());
  EXPECT_EQ(preferences.GetDelegationType(Origin("https://kdc.intranet.test/")),
            net::DelegationType::kByKdcPolicy);
  EXPECT_EQ(preferences.GetDelegationType(Origin("https://www.intranet.test/")),
            net::DelegationType::kNone);
  EXPECT_TRUE(preferences.delegate_by_kdc_policy());
  EXPECT_TRUE(preferences.NegotiateDisableCnameLookup());
  EXPECT_FALSE(preferences.NegotiateEnablePort());
  EXPECT_FALSE(preferences.NtlmV2Enabled());
  EXPECT_FALSE(preferences.basic_over_http_enabled());
  EXPECT_FALSE(preferences.AllowGssapiLibraryLoad());
  // Sorted, each name once.
  EXPECT_EQ(preferences.allowed_schemes(),
            (std::set<std::string>{"basic", "negotiate"}));
  EXPECT_TRUE(preferences.IsAllowedToUseAllHttpAuthSchemes(
      Origin("https://all.test/")));
  EXPECT_FALSE(preferences.IsAllowedToUseAllHttpAuthSchemes(
      Origin("https://other.test/")));

  // With the switch on, the allowlist decides.
  params.allow_default_credentials = true;
  context_->ApplyHttpAuthDynamicParams(params);
  EXPECT_TRUE(preferences.CanUseDefaultCredentials(
      Origin("https://www.intranet.test/")));
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(
      Origin("https://outside.test/")));

  // Empty texts clear the allowlists; absent schemes clear the set; an
  // empty pattern list leaves a matcher that matches nothing.
  context_->ApplyHttpAuthDynamicParams(NetworkContext::HttpAuthDynamicParams());
  EXPECT_FALSE(preferences.CanUseDefaultCredentials(
      Origin("https://www.intranet.test/")));
  EXPECT_EQ(preferences.GetDelegationType(Origin("https://kdc.intranet.test/")),
            net::DelegationType::kNone);
  EXPECT_FALSE(preferences.allowed_schemes().has_value());
  EXPECT_TRUE(preferences.NtlmV2Enabled());
  for (const char* url : {"https://all.test/", "https://other.test/"}) {
    EXPECT_FALSE(preferences.IsAllowedToUseAllHttpAuthSchemes(Origin(url)))
        << url;
  }
}

// One GET of `url` through the request context under the context, run to
// its end: the delegate's events (an "auth" when the challenge was put to
// it, which declines) and the status code.
std::string LoadThroughTheSession(net::URLRequestContextImpl* context,
                                  const std::string& url) {
  net::test::TestDelegate delegate;
  auto request = FetchWithin10Seconds(context, url, &delegate);
  if (!delegate.done()) return "no answer within 10 s";
  std::string result;
  for (const std::string& event : delegate.events) result += event + ", ";
  const int code = request->response_headers()
                       ? request->response_headers()->response_code()
                       : 0;
  return result + std::to_string(code);
}

// The preferences that ApplyHttpAuthDynamicParams changes are the ones the
// session's loads consult: a Basic challenge of a python3 server is put to
// the delegate only while Basic is allowed for that origin.
TEST_F(NetworkContextSessionControlsTest,
       DynamicAuthParamsDecideWhatALoadAsksFor) {
  net::HttpAuthHandlerFactory* factory = session()->http_auth_handler_factory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->http_auth_preferences(),
            &context_->http_auth_preferences());

  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({ZV_PYTHON3, ZV_ROAD_SERVER, "300"}));
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);
  const std::string url = "http://127.0.0.1:" + *port + "/auth";
  const std::string asked = "auth, started 0, done 0, 401";
  const std::string not_asked = "started 0, done 0, 401";

  // By default every scheme is allowed.
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), asked);

  NetworkContext::HttpAuthDynamicParams params;
  params.allowed_schemes = std::vector<std::string>{"digest", "negotiate"};
  context_->ApplyHttpAuthDynamicParams(params);
  // Basic is not in the allowed set: the 401 arrives as it is.
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), not_asked);

  // An origin allowed every scheme is asked again, another one is not.
  params.patterns_allowed_to_use_all_schemes = {"http://127.0.0.1"};
  context_->ApplyHttpAuthDynamicParams(params);
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), asked);
  params.patterns_allowed_to_use_all_schemes = {"http://elsewhere.test"};
  context_->ApplyHttpAuthDynamicParams(params);
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), not_asked);

  // Basic back in the set, but not over plain HTTP.
  params.allowed_schemes = std::vector<std::string>{"basic"};
  params.basic_over_http_enabled = false;
  context_->ApplyHttpAuthDynamicParams(params);
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), not_asked);
  params.basic_over_http_enabled = true;
  context_->ApplyHttpAuthDynamicParams(params);
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), asked);

  // The request context outlives the context: when the context goes, the
  // factory no longer points at its preferences, and loads ask as before.
  remote_.reset();
  context_.reset();
  EXPECT_EQ(factory->http_auth_preferences(), nullptr);
  EXPECT_EQ(LoadThroughTheSession(request_context(), url), asked);
}

}  // namespace
}  // namespace network
