#include "net/http/http_auth_controller.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_digest.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_auth_scripted_handler_for_testing.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {
namespace {

using Step = ScriptedAuthHandlerFactory::TokenStep;
using Script = ScriptedAuthHandlerFactory::SchemeScript;

AuthCredentials Creds(std::string_view user, std::string_view password) {
  return {base::ConvertUtf8ToUtf16(user), base::ConvertUtf8ToUtf16(password)};
}

std::string BasicToken(std::string_view user, std::string_view password) {
  return "Basic " + base::EncodeBase64(std::string(user) + ":" +
                                       std::string(password));
}

std::shared_ptr<HttpResponseHeaders> Response(int code,
                                              std::string_view lines) {
  std::string text = code == 407 ? "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 : "HTTP/1.1 401 Unauthorized\r\n";
  text += lines;
  text += "\r\n";
  auto headers = HttpResponseHeaders::TryCreate(text);
  EXPECT_TRUE(headers);
  return headers;
}

// The identity source as a name, for readable failures.
const char* SourceName(IdentitySource source) {
  switch (source) {
    case IdentitySource::kNone: return "none";
    case IdentitySource::kPathLookup: return "path";
    case IdentitySource::kUrl: return "url";
    case IdentitySource::kRealmLookup: return "realm";
    case IdentitySource::kExternal: return "external";
    case IdentitySource::kDefaultCredentials: return "default";
  }
  return "?";
}

class HttpAuthControllerTest : public testing::Test {
 protected:
  HttpAuthControllerRef Make(std::string_view url,
                             AuthTarget target = AuthTarget::kServer,
                             HttpAuthHandlerFactory* factory = nullptr) {
    return HttpAuthControllerRef(new HttpAuthController(
        target, url::CanonicalURL(url), NetworkAnonymizationKey(), &cache_,
        factory ? factory : registry_.get(), nullptr));
  }

  // One attempt: MaybeGenerateAuthToken (synchronous) and, when ready, the
  // header. Returns the header value, none when no header was added.
  std::optional<std::string> Attempt(HttpAuthController* controller,
                                     std::string_view url,
                                     int expected_result = OK) {
    request_.url = url::CanonicalURL(url);
    request_.method = "GET";
    const int rv = controller->MaybeGenerateAuthToken(
        request_, NetCompletionCallback(base::BindSingleUse([](int) { FAIL(); })),
        SourcedNetLog());
    EXPECT_EQ(rv, expected_result);
    HttpRequestHeaders headers;
    if (controller->HasReadyHandler()) controller->AddAuthorizationHeader(&headers);
    std::optional<std::string> value = headers.Lookup("Authorization");
    if (!value) value = headers.Lookup("Proxy-Authorization");
    return value;
  }

  int Challenge(HttpAuthController* controller, int code, std::string_view lines,
                bool do_not_send_server_auth = false,
                bool establishing_tunnel = false) {
    const SSLInfo ssl_info;
    return controller->HandleAuthChallenge(Response(code, lines), ssl_info,
                                           do_not_send_server_auth,
                                           establishing_tunnel, SourcedNetLog());
  }

  static std::optional<AuthChallengeDetails> TakeInfo(
      HttpAuthController* controller) {
    std::optional<AuthChallengeDetails> info;
    controller->TakeAuthInfo(&info);
    return info;
  }

  const url::SchemeHostPortTuple kOrigin{
      url::CanonicalURL("http://www.example.com")};
  HttpAuthCache cache_{false};
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  ScriptedAuthHandlerFactory scripted_;
  HttpRequestInfo request_;
};

// URL credentials, the restart with empty credentials, their
// rejection, and the user's turn.
TEST_F(HttpAuthControllerTest, UrlIdentityThenUser) {
  const char kUrl[] = "http://foo:bar@www.example.com/dir/page";
  HttpAuthControllerRef controller = Make(kUrl);
  // No header before a challenge: the URL's identity waits for one.
  EXPECT_EQ(Attempt(controller.get(), kUrl), std::nullopt);

  EXPECT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Basic realm=\"r\"\r\n"),
            OK);
  EXPECT_TRUE(controller->HaveAuthHandler());
  EXPECT_TRUE(controller->HasReadyHandler());
  EXPECT_EQ(controller->identity_for_testing().source, IdentitySource::kUrl);
  EXPECT_EQ(TakeInfo(controller.get()), std::nullopt);

  // The restart with empty credentials keeps the URL's and caches them.
  controller->ResetAuth(AuthCredentials());
  HttpAuthCache::Entry* entry =
      cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
                    NetworkAnonymizationKey());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->credentials(), Creds("foo", "bar"));
  EXPECT_EQ(entry->paths().front(), "/dir/");
  EXPECT_EQ(Attempt(controller.get(), kUrl), BasicToken("foo", "bar"));

  // The same realm again: rejected, removed, not tried again; the user is
  // asked.
  EXPECT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Basic realm=\"r\"\r\n"),
            OK);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(controller->HaveAuthHandler());
  EXPECT_FALSE(controller->HasReadyHandler());
  std::optional<AuthChallengeDetails> info = TakeInfo(controller.get());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->is_proxy);
  EXPECT_EQ(info->challenger, kOrigin);
  EXPECT_EQ(info->scheme, "basic");
  EXPECT_EQ(info->realm, "r");
  EXPECT_EQ(info->path, "/dir/page");
  EXPECT_EQ(info->challenge, "Basic realm=\"r\"");
  // Taken: swapped out.
  EXPECT_EQ(TakeInfo(controller.get()), std::nullopt);

  controller->ResetAuth(Creds("user", "pass"));
  EXPECT_EQ(controller->identity_for_testing().source, IdentitySource::kExternal);
  EXPECT_EQ(Attempt(controller.get(), kUrl), BasicToken("user", "pass"));
  entry = cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
                        NetworkAnonymizationKey());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->credentials(), Creds("user", "pass"));
}

TEST_F(HttpAuthControllerTest, UrlCredentialsAreUnescaped) {
  const char kUrl[] = "http://f%40o:b%20r%3A@www.example.com/";
  HttpAuthControllerRef controller = Make(kUrl);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  EXPECT_EQ(controller->identity_for_testing().credentials, Creds("f@o", "b r:"));
}

TEST_F(HttpAuthControllerTest, DisableEmbeddedIdentity) {
  const char kUrl[] = "http://foo:bar@www.example.com/";
  HttpAuthControllerRef controller = Make(kUrl);
  controller->DisableEmbeddedIdentity();
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  EXPECT_FALSE(controller->HasReadyHandler());
  EXPECT_TRUE(TakeInfo(controller.get()));
}

// The URL identity is the server's only.
TEST_F(HttpAuthControllerTest, ProxyIgnoresUrlIdentity) {
  HttpAuthControllerRef controller =
      Make("http://foo:bar@proxy.test:3128", AuthTarget::kProxy);
  ASSERT_EQ(Challenge(controller.get(), 407,
                      "Proxy-Authenticate: Basic realm=p\r\n"),
            OK);
  EXPECT_FALSE(controller->HasReadyHandler());
  std::optional<AuthChallengeDetails> info = TakeInfo(controller.get());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->is_proxy);
  controller->ResetAuth(Creds("pu", "pp"));
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"),
            BasicToken("pu", "pp"));
}

// A cached "/dir/" entry is sent for "/dir/page" before any
// challenge; a 401 of another realm keeps that entry.
TEST_F(HttpAuthControllerTest, PreemptiveFromThePathAndADifferentRealm) {
  cache_.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
             NetworkAnonymizationKey(), "Basic realm=\"r\"", Creds("c", "d"),
             "/dir/index.html");
  HttpAuthControllerRef controller = Make("http://www.example.com/dir/page");
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/dir/page"),
            BasicToken("c", "d"));
  EXPECT_EQ(controller->identity_for_testing().source,
            IdentitySource::kPathLookup);

  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Basic realm=\"other\"\r\n"),
            OK);
  EXPECT_NE(cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
                          NetworkAnonymizationKey()),
            nullptr);
  std::optional<AuthChallengeDetails> info = TakeInfo(controller.get());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->realm, "other");

  // A sibling directory gets nothing.
  HttpAuthControllerRef sibling = Make("http://www.example.com/other/page");
  EXPECT_EQ(Attempt(sibling.get(), "http://www.example.com/other/page"),
            std::nullopt);
  // A URL with a user name does not look the path up.
  HttpAuthControllerRef with_user = Make("http://x@www.example.com/dir/page");
  EXPECT_EQ(Attempt(with_user.get(), "http://x@www.example.com/dir/page"),
            std::nullopt);
}

TEST_F(HttpAuthControllerTest, PreemptiveRejectedSameRealmForgetsTheEntry) {
  cache_.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
             NetworkAnonymizationKey(), "Basic realm=\"r\"", Creds("c", "d"),
             "/dir/");
  HttpAuthControllerRef controller = Make("http://www.example.com/dir/page");
  EXPECT_TRUE(Attempt(controller.get(), "http://www.example.com/dir/page"));
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Basic realm=\"r\"\r\n"),
            OK);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(TakeInfo(controller.get()));
}

// Preemptive Digest: the cached entry's nonce count rises per request.
TEST_F(HttpAuthControllerTest, PreemptiveDigestNonceCounts) {
  auto* digest = static_cast<HttpAuthHandlerDigest::Factory*>(
      registry_->GetSchemeFactory("digest"));
  digest->set_nonce_generator(
      std::make_unique<HttpAuthHandlerDigest::FixedNonceGenerator>("0a4f113b"));
  cache_.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kDigest,
             NetworkAnonymizationKey(), "Digest realm=r, nonce=nn, qop=auth",
             Creds("u", "p"), "/dir/");
  for (const char* nc : {"nc=00000002", "nc=00000003", "nc=00000004"}) {
    HttpAuthControllerRef controller = Make("http://www.example.com/dir/page");
    std::optional<std::string> header =
        Attempt(controller.get(), "http://www.example.com/dir/page");
    ASSERT_TRUE(header);
    EXPECT_NE(header->find(nc), std::string::npos) << *header;
  }
}

// Stale answers keep the cached credentials and refresh the
// cached challenge.
TEST_F(HttpAuthControllerTest, StaleDigestKeepsTheCachedIdentity) {
  HttpAuthControllerRef controller = Make("http://www.example.com/x");
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"1\"\r\n"),
            OK);
  controller->ResetAuth(Creds("u", "p"));
  std::optional<std::string> first = Attempt(controller.get(), "http://www.example.com/x");
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("nonce=\"1\""), std::string::npos);

  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"2\", "
                      "stale=true\r\n"),
            OK);
  EXPECT_EQ(controller->identity_for_testing().source,
            IdentitySource::kRealmLookup);
  EXPECT_EQ(TakeInfo(controller.get()), std::nullopt);
  HttpAuthCache::Entry* entry =
      cache_.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kDigest,
                    NetworkAnonymizationKey());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->challenge(), "Digest realm=\"r\", nonce=\"2\", stale=true");
  std::optional<std::string> second = Attempt(controller.get(), "http://www.example.com/x");
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("nonce=\"2\""), std::string::npos);
  EXPECT_NE(second->find("username=\"u\""), std::string::npos);
}

TEST_F(HttpAuthControllerTest, StaleWithoutACacheEntryAsksTheUser) {
  HttpAuthControllerRef controller = Make("http://www.example.com/x");
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"1\"\r\n"),
            OK);
  controller->ResetAuth(Creds("u", "p"));
  ASSERT_TRUE(Attempt(controller.get(), "http://www.example.com/x"));
  cache_.ClearAllEntries();
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=\"r\", nonce=\"2\", "
                      "stale=true\r\n"),
            OK);
  EXPECT_FALSE(controller->HasReadyHandler());
  EXPECT_TRUE(TakeInfo(controller.get()));
}

// A second controller finds the credentials by realm without asking.
TEST_F(HttpAuthControllerTest, RealmLookup) {
  cache_.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kBasic,
             NetworkAnonymizationKey(), "Basic realm=r", Creds("c", "d"), "/a/");
  HttpAuthControllerRef controller = Make("http://www.example.com/b/c");
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/b/c"), std::nullopt);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  EXPECT_EQ(controller->identity_for_testing().source,
            IdentitySource::kRealmLookup);
  EXPECT_EQ(TakeInfo(controller.get()), std::nullopt);
  controller->ResetAuth(AuthCredentials());
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/b/c"),
            BasicToken("c", "d"));
  // The restart stored the new path too.
  HttpAuthControllerRef later = Make("http://www.example.com/b/other");
  EXPECT_EQ(Attempt(later.get(), "http://www.example.com/b/other"),
            BasicToken("c", "d"));
}

// A tunnel answered with only an unknown scheme.
TEST_F(HttpAuthControllerTest, UnsupportedProxyChallenge) {
  HttpAuthControllerRef proxy = Make("http://proxy.test:3128", AuthTarget::kProxy);
  EXPECT_EQ(Challenge(proxy.get(), 407, "Proxy-Authenticate: Fancy realm=x\r\n",
                      false, /*establishing_tunnel=*/true),
            ERR_PROXY_AUTH_UNSUPPORTED);
  EXPECT_FALSE(proxy->HaveAuthHandler());
  EXPECT_EQ(Challenge(proxy.get(), 407, "", false, true),
            ERR_PROXY_AUTH_UNSUPPORTED);

  HttpAuthControllerRef origin = Make("http://www.example.com/");
  EXPECT_EQ(Challenge(origin.get(), 401, "WWW-Authenticate: Fancy realm=x\r\n"),
            OK);
  EXPECT_FALSE(origin->HaveAuthHandler());
  EXPECT_EQ(TakeInfo(origin.get()), std::nullopt);
}

TEST_F(HttpAuthControllerTest, DoNotSendServerAuth) {
  HttpAuthControllerRef server = Make("http://www.example.com/");
  EXPECT_EQ(Challenge(server.get(), 401, "WWW-Authenticate: Basic realm=r\r\n",
                      /*do_not_send_server_auth=*/true),
            OK);
  EXPECT_FALSE(server->HaveAuthHandler());

  HttpAuthControllerRef proxy = Make("http://proxy.test:3128", AuthTarget::kProxy);
  EXPECT_EQ(Challenge(proxy.get(), 407, "Proxy-Authenticate: Basic realm=p\r\n",
                      /*do_not_send_server_auth=*/true),
            OK);
  EXPECT_TRUE(proxy->HaveAuthHandler());
}

TEST_F(HttpAuthControllerTest, HeaderIsSentOnce) {
  HttpAuthControllerRef controller = Make("http://www.example.com/");
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  controller->ResetAuth(Creds("a", "b"));
  request_.url = url::CanonicalURL("http://www.example.com/");
  request_.method = "GET";
  ASSERT_EQ(controller->MaybeGenerateAuthToken(
                request_, NetCompletionCallback(base::BindSingleUse([](int) {})),
                SourcedNetLog()),
            OK);
  HttpRequestHeaders first;
  controller->AddAuthorizationHeader(&first);
  HttpRequestHeaders second;
  controller->AddAuthorizationHeader(&second);
  EXPECT_EQ(first.Lookup("Authorization"), BasicToken("a", "b"));
  EXPECT_TRUE(second.empty());

  // A proxy's header has the proxy's name.
  HttpAuthControllerRef proxy = Make("http://proxy.test:3128", AuthTarget::kProxy);
  ASSERT_EQ(Challenge(proxy.get(), 407, "Proxy-Authenticate: Basic realm=p\r\n"),
            OK);
  proxy->ResetAuth(Creds("p", "q"));
  ASSERT_EQ(proxy->MaybeGenerateAuthToken(
                request_, NetCompletionCallback(base::BindSingleUse([](int) {})),
                SourcedNetLog()),
            OK);
  HttpRequestHeaders proxy_headers;
  proxy->AddAuthorizationHeader(&proxy_headers);
  EXPECT_EQ(proxy_headers.Lookup("Proxy-Authorization"), BasicToken("p", "q"));
  EXPECT_EQ(proxy_headers.Lookup("Authorization"), std::nullopt);
}

// Every row of the token-result table, with the
// token produced at once and later.
TEST_F(HttpAuthControllerTest, TokenResultTable) {
  enum class Effect { kNone, kForget, kDisable };
  const struct {
    int token_result;
    bool allows_explicit;
    int returned;
    Effect effect;
  } kCases[] = {
      {OK, true, OK, Effect::kNone},
      {ERR_INVALID_AUTH_CREDENTIALS, true, OK, Effect::kForget},
      {ERR_INVALID_HANDLE, true, OK, Effect::kForget},
      {ERR_MISSING_AUTH_CREDENTIALS, true, OK, Effect::kForget},
      {ERR_MISSING_AUTH_CREDENTIALS, false, OK, Effect::kDisable},
      {ERR_UNSUPPORTED_AUTH_SCHEME, true, OK, Effect::kDisable},
      {ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS, true, OK, Effect::kDisable},
      {ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS, true, OK, Effect::kDisable},
      {ERR_MISCONFIGURED_AUTH_ENVIRONMENT, true, OK, Effect::kDisable},
      {ERR_FAILED, true, ERR_FAILED, Effect::kNone},
      {ERR_CONNECTION_RESET, true, ERR_CONNECTION_RESET, Effect::kNone},
  };
  for (const bool async : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << NetErrorToName(c.token_result) << " explicit "
                   << c.allows_explicit << " async " << async);
      HttpAuthCache cache(false);
      ScriptedAuthHandlerFactory factory;
      factory.SetScheme(AuthScheme::kMock,
                        {.allows_explicit_credentials = c.allows_explicit});
      HttpAuthControllerRef controller(new HttpAuthController(
          AuthTarget::kServer, url::CanonicalURL("http://www.example.com/"),
          NetworkAnonymizationKey(), &cache, &factory, nullptr));
      // An identity from the cache, so that forgetting it shows.
      cache.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kMock,
                NetworkAnonymizationKey(), "Mock realm=r", Creds("u", "p"), "/");
      // Not found by path: the challenge comes first.
      cache.ClearAllEntries();
      cache.Add(kOrigin, AuthTarget::kServer, "r", AuthScheme::kMock,
                NetworkAnonymizationKey(), "Mock realm=r", Creds("u", "p"),
                "/elsewhere/");
      ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Mock realm=r\r\n"),
                OK);
      ASSERT_EQ(controller->identity_for_testing().source,
                IdentitySource::kRealmLookup);

      factory.AddTokenStep(Step{.result = c.token_result, .async = async});
      request_.url = url::CanonicalURL("http://www.example.com/");
      request_.method = "GET";
      std::optional<int> callback_result;
      int rv = controller->MaybeGenerateAuthToken(
          request_,
          NetCompletionCallback(base::BindSingleUse(
              [](std::optional<int>* out, int result) { *out = result; },
              &callback_result)),
          SourcedNetLog());
      if (async) {
        ASSERT_EQ(rv, ERR_IO_PENDING);
        ASSERT_NE(factory.pending_handler(), nullptr);
        EXPECT_FALSE(callback_result);
        factory.pending_handler()->CompleteToken(c.token_result);
        ASSERT_TRUE(callback_result);
        rv = *callback_result;
      } else {
        EXPECT_FALSE(callback_result);
      }
      EXPECT_EQ(rv, c.returned);

      HttpRequestHeaders headers;
      controller->AddAuthorizationHeader(&headers);
      const bool forgotten =
          cache.Lookup(kOrigin, AuthTarget::kServer, "r", AuthScheme::kMock,
                       NetworkAnonymizationKey()) == nullptr;
      const bool disabled = controller->IsAuthSchemeDisabled(AuthScheme::kMock);
      switch (c.effect) {
        case Effect::kNone:
          EXPECT_TRUE(controller->HaveAuthHandler());
          EXPECT_FALSE(forgotten);
          EXPECT_FALSE(disabled);
          EXPECT_EQ(headers.Lookup("Authorization"),
                    c.token_result == OK ? std::optional<std::string>("mock u:p")
                                         : std::nullopt);
          break;
        case Effect::kForget:
          EXPECT_FALSE(controller->HaveAuthHandler());
          EXPECT_TRUE(forgotten);
          EXPECT_FALSE(disabled);
          EXPECT_TRUE(headers.empty());
          break;
        case Effect::kDisable:
          EXPECT_FALSE(controller->HaveAuthHandler());
          EXPECT_FALSE(forgotten);
          EXPECT_TRUE(disabled);
          EXPECT_TRUE(headers.empty());
          break;
      }
      EXPECT_EQ(controller->identity_for_testing().source,
                c.effect == Effect::kNone ? IdentitySource::kRealmLookup
                                          : IdentitySource::kNone);
    }
  }
}

// ERR_MISSING_AUTH_CREDENTIALS from a Negotiate token disables
// Negotiate; the next challenge picks the next best scheme.
TEST_F(HttpAuthControllerTest, MissingCredentialsDisableNegotiate) {
  scripted_.SetScheme(AuthScheme::kNegotiate,
                      {.score = 4,
                       .properties = 3,
                       .allows_default_credentials = true,
                       .allows_explicit_credentials = false});
  scripted_.SetScheme(AuthScheme::kBasic, {.score = 1});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  const char kChallenges[] =
      "WWW-Authenticate: Basic realm=r\r\nWWW-Authenticate: Negotiate\r\n";
  ASSERT_EQ(Challenge(controller.get(), 401, kChallenges), OK);
  ASSERT_TRUE(controller->HaveAuthHandler());
  EXPECT_EQ(controller->handler_for_testing()->auth_scheme(),
            AuthScheme::kNegotiate);
  EXPECT_TRUE(controller->NeedsHTTP11());
  EXPECT_EQ(controller->identity_for_testing().source,
            IdentitySource::kDefaultCredentials);

  scripted_.AddTokenStep(Step{.result = ERR_MISSING_AUTH_CREDENTIALS});
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"), std::nullopt);
  EXPECT_FALSE(controller->HaveAuthHandler());
  EXPECT_TRUE(controller->IsAuthSchemeDisabled(AuthScheme::kNegotiate));

  ASSERT_EQ(Challenge(controller.get(), 401, kChallenges), OK);
  ASSERT_TRUE(controller->HaveAuthHandler());
  EXPECT_EQ(controller->handler_for_testing()->auth_scheme(), AuthScheme::kBasic);
  EXPECT_FALSE(controller->NeedsHTTP11());
  std::optional<AuthChallengeDetails> info = TakeInfo(controller.get());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->scheme, "basic");
}

// Default credentials are tried once, with no credentials handed over, and
// never cached.
TEST_F(HttpAuthControllerTest, DefaultCredentialsOnce) {
  scripted_.SetScheme(AuthScheme::kNegotiate,
                      {.score = 4, .allows_default_credentials = true});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Negotiate\r\n"), OK);
  EXPECT_EQ(controller->identity_for_testing().source,
            IdentitySource::kDefaultCredentials);
  controller->ResetAuth(AuthCredentials());
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"),
            "negotiate default");
  auto* handler = static_cast<ScriptedAuthHandlerFactory::Handler*>(
      controller->handler_for_testing());
  EXPECT_TRUE(handler->last_credentials_were_null());

  // Rejected: the user is asked, since the handler takes explicit ones.
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Negotiate\r\n"), OK);
  EXPECT_FALSE(controller->HasReadyHandler());
  EXPECT_TRUE(TakeInfo(controller.get()));
  controller->ResetAuth(Creds("u", "p"));
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"),
            "negotiate u:p");
}

// A scheme that takes no explicit credentials and has no identity left is
// disabled, and the next challenge is tried in the same call.
TEST_F(HttpAuthControllerTest, NoIdentityAndNoExplicitCredentialsDisables) {
  scripted_.SetScheme(AuthScheme::kNegotiate,
                      {.score = 4, .allows_explicit_credentials = false});
  scripted_.SetScheme(AuthScheme::kBasic, {.score = 1});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Negotiate\r\n"
                      "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  EXPECT_TRUE(controller->IsAuthSchemeDisabled(AuthScheme::kNegotiate));
  ASSERT_TRUE(controller->HaveAuthHandler());
  EXPECT_EQ(controller->handler_for_testing()->auth_scheme(), AuthScheme::kBasic);
  EXPECT_TRUE(TakeInfo(controller.get()));

  // Only that scheme: no handler is left.
  HttpAuthControllerRef alone =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  EXPECT_EQ(Challenge(alone.get(), 401, "WWW-Authenticate: Negotiate\r\n"), OK);
  EXPECT_FALSE(alone->HaveAuthHandler());
  EXPECT_EQ(TakeInfo(alone.get()), std::nullopt);
}

// The rounds of a connection-based scheme (NTLM's shape) go on with the
// same handler and identity; a later challenge without a token ends them.
TEST_F(HttpAuthControllerTest, ConnectionBasedRounds) {
  scripted_.SetScheme(AuthScheme::kNtlm,
                      {.score = 3,
                       .properties = 3,
                       .another_challenge_result = AuthorizationResult::kAccept,
                       .needs_identity_only_first_round = true});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: NTLM\r\n"), OK);
  EXPECT_TRUE(controller->NeedsHTTP11());
  EXPECT_TRUE(TakeInfo(controller.get()));
  controller->ResetAuth(Creds("dom\\user", "pw"));
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"),
            "ntlm dom\\user:pw");
  HttpAuthHandler* const handler = controller->handler_for_testing();

  // The server's second-round token: accepted, same handler, no question.
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n"),
            OK);
  EXPECT_EQ(controller->handler_for_testing(), handler);
  EXPECT_TRUE(controller->HasReadyHandler());
  EXPECT_EQ(TakeInfo(controller.get()), std::nullopt);
  EXPECT_EQ(controller->identity_for_testing().source, IdentitySource::kExternal);
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"),
            "ntlm dom\\user:pw");
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(HttpAuthControllerTest, ConnectionBasedRejectionForgets) {
  scripted_.SetScheme(AuthScheme::kNtlm,
                      {.score = 3,
                       .properties = 3,
                       .another_challenge_result = AuthorizationResult::kReject});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: NTLM\r\n"), OK);
  controller->ResetAuth(Creds("u", "p"));
  ASSERT_TRUE(Attempt(controller.get(), "http://www.example.com/"));
  EXPECT_EQ(cache_.size(), 1u);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: NTLM\r\n"), OK);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(TakeInfo(controller.get()));
}

TEST_F(HttpAuthControllerTest, InvalidAnswerForgets) {
  scripted_.SetScheme(AuthScheme::kMock,
                      {.another_challenge_result = AuthorizationResult::kInvalid});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Mock realm=r\r\n"),
            OK);
  controller->ResetAuth(Creds("u", "p"));
  ASSERT_TRUE(Attempt(controller.get(), "http://www.example.com/"));
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Mock realm=r\r\n"),
            OK);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(TakeInfo(controller.get()));
}

// A closed proxy connection between rounds drops the handler but lets the
// identity be tried again.
TEST_F(HttpAuthControllerTest, OnConnectionClosedKeepsTheIdentityUsable) {
  const char kUrl[] = "http://foo:bar@www.example.com/";
  HttpAuthControllerRef controller = Make(kUrl);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  ASSERT_EQ(controller->identity_for_testing().source, IdentitySource::kUrl);
  controller->OnConnectionClosed();
  EXPECT_FALSE(controller->HaveAuthHandler());
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Basic realm=r\r\n"),
            OK);
  EXPECT_EQ(controller->identity_for_testing().source, IdentitySource::kUrl);
  // Nothing happens without a handler.
  controller->OnConnectionClosed();
  controller->OnConnectionClosed();
}

TEST_F(HttpAuthControllerTest, AsyncTokenCompletes) {
  scripted_.SetScheme(AuthScheme::kMock, {});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Mock realm=r\r\n"),
            OK);
  controller->ResetAuth(Creds("u", "p"));
  scripted_.AddTokenStep(Step{.async = true});
  request_.url = url::CanonicalURL("http://www.example.com/");
  request_.method = "GET";
  int result = 1;
  ASSERT_EQ(controller->MaybeGenerateAuthToken(
                request_,
                NetCompletionCallback(base::BindSingleUse(
                    [](int* out, int rv) { *out = rv; }, &result)),
                SourcedNetLog()),
            ERR_IO_PENDING);
  scripted_.pending_handler()->CompleteToken(OK);
  EXPECT_EQ(result, OK);
  HttpRequestHeaders headers;
  controller->AddAuthorizationHeader(&headers);
  EXPECT_EQ(headers.Lookup("Authorization"), "mock u:p");
}

// The mended fault (issue 28's Decision): credentials that cannot travel in
// a header value. Without the mend the Digest header below reaches
// HttpRequestHeaders::Put and stops the process.
TEST_F(HttpAuthControllerTest, TokenThatIsNoHeaderValueIsNotSent) {
  const struct {
    const char* user;
    const char* password;
  } kCases[] = {
      {"a\r\nX-Injected: 1", "p"},
      {"a\nb", "p"},
      {"a\rb", "p"},
  };
  for (const auto& c : kCases) {
    HttpAuthCache cache(false);
    HttpAuthControllerRef controller(new HttpAuthController(
        AuthTarget::kServer, url::CanonicalURL("http://www.example.com/"),
        NetworkAnonymizationKey(), &cache, registry_.get(), nullptr));
    ASSERT_EQ(Challenge(controller.get(), 401,
                        "WWW-Authenticate: Digest realm=r, nonce=n\r\n"),
              OK);
    controller->ResetAuth(Creds(c.user, c.password));
    ASSERT_EQ(cache.size(), 1u);
    // The token is refused as ERR_INVALID_AUTH_CREDENTIALS: the attempt goes
    // on without a header, the handler and the cached credentials go.
    EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"), std::nullopt);
    EXPECT_FALSE(controller->HaveAuthHandler());
    EXPECT_EQ(cache.size(), 0u);
    // The next challenge starts over and asks the user.
    ASSERT_EQ(Challenge(controller.get(), 401,
                        "WWW-Authenticate: Digest realm=r, nonce=n\r\n"),
              OK);
    EXPECT_TRUE(TakeInfo(controller.get()));
  }
}

// A NUL in a scheme's raw token (the scripted handler writes credentials
// as they are).
TEST_F(HttpAuthControllerTest, TokenWithNulIsNotSent) {
  scripted_.SetScheme(AuthScheme::kMock, {});
  HttpAuthControllerRef controller =
      Make("http://www.example.com/", AuthTarget::kServer, &scripted_);
  ASSERT_EQ(Challenge(controller.get(), 401, "WWW-Authenticate: Mock realm=r\r\n"),
            OK);
  controller->ResetAuth(
      AuthCredentials{std::u16string(u"a\0b", 3), std::u16string(u"p")});
  EXPECT_EQ(Attempt(controller.get(), "http://www.example.com/"), std::nullopt);
  EXPECT_FALSE(controller->HaveAuthHandler());
}

// URL credentials with CR, LF or NUL after unescaping are no identity.
// Canonical URLs escape such bytes and UnescapeIdentityText leaves escaped
// control bytes undecoded, so the URL is adopted as it is to carry them.
TEST_F(HttpAuthControllerTest, UrlCredentialsWithLineBreaksAreNoIdentity) {
  for (const char bad : {'\r', '\n', '\0'}) {
    for (const bool in_password : {false, true}) {
      const url::CanonicalURL canonical("http://aXb:pXw@www.example.com/");
      std::string spec = canonical.spec();
      spec[spec.find('X', in_password ? spec.find(':', 5) : 0)] = bad;
      spec[spec.find('X')] = 'x';
      const url::CanonicalURL adopted(spec, canonical.parsed(), true);
      SCOPED_TRACE(testing::Message() << "byte " << int{bad} << " in "
                                      << (in_password ? "password" : "user"));
      std::u16string user;
      std::u16string password;
      CredentialsFromUrl(adopted, &user, &password);
      ASSERT_NE((in_password ? password : user).find(static_cast<char16_t>(bad)),
                std::u16string::npos);

      HttpAuthCache cache(false);
      ScriptedAuthHandlerFactory factory;
      factory.SetScheme(AuthScheme::kMock, {});
      HttpAuthControllerRef controller(new HttpAuthController(
          AuthTarget::kServer, adopted, NetworkAnonymizationKey(), &cache,
          &factory, nullptr));
      ASSERT_EQ(Challenge(controller.get(), 401,
                          "WWW-Authenticate: Mock realm=r\r\n"),
                OK);
      EXPECT_NE(controller->identity_for_testing().source, IdentitySource::kUrl)
          << SourceName(controller->identity_for_testing().source);
      EXPECT_FALSE(controller->HasReadyHandler());
      EXPECT_TRUE(TakeInfo(controller.get()));
    }
  }
}

TEST_F(HttpAuthControllerTest, Histograms) {
  const auto before_count = base::GetHistogramSamplesForTesting("Net.HttpAuthCount");
  const auto before_target =
      base::GetHistogramSamplesForTesting("Net.HttpAuthTarget");
  HttpAuthControllerRef controller = Make("https://www.example.com/");
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=r, nonce=n\r\n"),
            OK);
  controller->ResetAuth(Creds("u", "p"));
  ASSERT_TRUE(Attempt(controller.get(), "https://www.example.com/"));
  ASSERT_EQ(Challenge(controller.get(), 401,
                      "WWW-Authenticate: Digest realm=r, nonce=n\r\n"),
            OK);
  auto delta = [](const std::map<int64_t, int64_t>& before,
                  const std::map<int64_t, int64_t>& after) {
    std::map<int64_t, int64_t> d;
    for (const auto& [bucket, count] : after) {
      const auto it = before.find(bucket);
      const int64_t old = it == before.end() ? 0 : it->second;
      if (count != old) d[bucket] = count - old;
    }
    return d;
  };
  // Digest is scheme 1: start 2, reject 3; two starts (the second
  // challenge makes a new handler).
  EXPECT_EQ(delta(before_count,
                  base::GetHistogramSamplesForTesting("Net.HttpAuthCount")),
            (std::map<int64_t, int64_t>{{2, 2}, {3, 1}}));
  // 1 * 4 + server 2 + https 1.
  EXPECT_EQ(delta(before_target,
                  base::GetHistogramSamplesForTesting("Net.HttpAuthTarget")),
            (std::map<int64_t, int64_t>{{7, 2}}));
}

class EventRecorder : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    events.push_back({entry.type, entry.phase, entry.source.id});
  }
  struct Event {
    NetLogEventType type;
    NetLogEventPhase phase;
    uint32_t source;
  };
  std::vector<Event> events;
};

TEST_F(HttpAuthControllerTest, NetLogSourceAndEvents) {
  NetLog log;
  EventRecorder recorder;
  log.AddObserver(&recorder, NetLogCaptureMode::kDefault);
  const SourcedNetLog caller =
      SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  {
    HttpAuthControllerRef controller = Make("http://www.example.com/");
    const SSLInfo ssl_info;
    ASSERT_EQ(controller->HandleAuthChallenge(
                  Response(401, "WWW-Authenticate: Basic realm=r\r\n"), ssl_info,
                  false, false, caller),
              OK);
    const uint32_t own = controller->net_log_for_testing().source().id;
    EXPECT_NE(own, caller.source().id);
    controller->ResetAuth(Creds("u", "p"));
    request_.url = url::CanonicalURL("http://www.example.com/");
    request_.method = "GET";
    ASSERT_EQ(controller->MaybeGenerateAuthToken(
                  request_, NetCompletionCallback(base::BindSingleUse([](int) {})),
                  caller),
              OK);
  }
  log.RemoveObserver(&recorder);
  auto count = [&](NetLogEventType type, NetLogEventPhase phase, bool own) {
    int n = 0;
    for (const auto& e : recorder.events) {
      if (e.type == type && e.phase == phase &&
          (e.source == caller.source().id) != own)
        ++n;
    }
    return n;
  };
  EXPECT_EQ(count(NetLogEventType::AUTH_CONTROLLER, NetLogEventPhase::BEGIN, true), 1);
  EXPECT_EQ(count(NetLogEventType::AUTH_CONTROLLER, NetLogEventPhase::END, true), 1);
  EXPECT_EQ(count(NetLogEventType::AUTH_BOUND_TO_CONTROLLER,
                  NetLogEventPhase::NONE, false),
            1);
  EXPECT_EQ(count(NetLogEventType::AUTH_HANDLE_CHALLENGE, NetLogEventPhase::BEGIN,
                  true),
            1);
  EXPECT_EQ(count(NetLogEventType::AUTH_HANDLE_CHALLENGE, NetLogEventPhase::END,
                  true),
            1);
  EXPECT_EQ(count(NetLogEventType::AUTH_HANDLER_CREATE_RESULT,
                  NetLogEventPhase::NONE, true),
            1);
  // The controller's and the handler's token events.
  EXPECT_EQ(count(NetLogEventType::AUTH_GENERATE_TOKEN, NetLogEventPhase::BEGIN,
                  true),
            2);
  EXPECT_EQ(count(NetLogEventType::AUTH_GENERATE_TOKEN, NetLogEventPhase::END,
                  true),
            2);
}

TEST_F(HttpAuthControllerTest, ReferenceCounting) {
  HttpAuthControllerRef first = Make("http://www.example.com/");
  HttpAuthControllerRef copy = first;
  HttpAuthControllerRef moved = std::move(copy);
  EXPECT_FALSE(copy);
  EXPECT_EQ(moved.get(), first.get());
  first = HttpAuthControllerRef();
  // Still alive through `moved`.
  EXPECT_FALSE(moved->HaveAuthHandler());
}

}  // namespace
}  // namespace net
