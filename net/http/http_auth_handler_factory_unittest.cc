/*
 * Tests handler creation from challenge text, through the real registry and through scripted
 * factories, and then the code that works on top of it: choosing among the challenges of a
 * response, judging the answer to a sent token, and parsing multi-round challenges. Many cases are
 * tables of a challenge or header block with the expected net error or result, run through
 * CreateFromString or Headers. Registries keep raw preferences pointers, so several tests change a
 * preferences object after handing it over and expect the next call to see the change.
 */
#include "net/http/http_auth_handler_factory.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_digest.h"
#include "net/http/http_auth_handler_negotiate.h"
#include "net/http/http_auth_mechanism.h"
#include "net/http/http_auth_multi_round_parse.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/http_auth_scripted_handler_for_testing.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// The same host over http and https, so swapping one for the other varies the scheme and its
// default port but not the host.
const url::SchemeHostPortTuple kOrigin(url::CanonicalURL("http://www.example.com"));
const url::SchemeHostPortTuple kSecureOrigin(
    url::CanonicalURL("https://www.example.com"));

// Each line in `lines` must bring its own CRLF; the one appended last is the empty line that ends
// the header block. An empty argument therefore gives a 401 with a status line and no headers.
std::shared_ptr<HttpResponseHeaders> Headers(std::string_view lines) {
  std::string text = "HTTP/1.1 401 Unauthorized\r\n";
  text += lines;
  text += "\r\n";
  auto headers = HttpResponseHeaders::TryCreate(text);
  EXPECT_TRUE(headers);
  return headers;
}

// Supplies fixed values for what these tests do not vary: a server target, an empty SSLInfo, an
// empty anonymization key and no host resolver. The factory can be a registry or a single scripted
// factory, since the helper it calls belongs to the base class.
int CreateFromString(HttpAuthHandlerFactory* factory, std::string_view challenge,
                     std::unique_ptr<HttpAuthHandler>* handler,
                     const url::SchemeHostPortTuple& origin = kOrigin,
                     const SourcedNetLog& net_log = SourcedNetLog()) {
  const SSLInfo ssl_info;
  return factory->CreateAuthHandlerFromString(
      challenge, AuthTarget::kServer, ssl_info, NetworkAnonymizationKey(),
      origin, net_log, nullptr, handler);
}

TEST(HttpAuthSchemeRegistryTest, DefaultSchemes) {
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  EXPECT_NE(registry->GetSchemeFactory("basic"), nullptr);
  EXPECT_NE(registry->GetSchemeFactory("Digest"), nullptr);
  EXPECT_NE(registry->GetSchemeFactory("NTLM"), nullptr);
  EXPECT_NE(registry->GetSchemeFactory("negotiate"), nullptr);

  const struct {
    const char* challenge;
    int result;
    AuthScheme scheme;
  } kCases[] = {
      {"Basic realm=\"FooBar\"", OK, AuthScheme::kBasic},
      {"BASIC realm=\"FooBar\"", OK, AuthScheme::kBasic},
      {"Digest realm=\"FooBar\", nonce=\"xyz\"", OK, AuthScheme::kDigest},
      {"dIgEsT realm=\"FooBar\", nonce=\"xyz\"", OK, AuthScheme::kDigest},
      // Malformed for its scheme.
      {"Digest realm=\"FooBar\"", ERR_INVALID_RESPONSE, AuthScheme::kNone},
      {"Basic realm", ERR_INVALID_RESPONSE, AuthScheme::kNone},
      // No scheme at all.
      {"", ERR_INVALID_RESPONSE, AuthScheme::kNone},
      {"   \t ", ERR_INVALID_RESPONSE, AuthScheme::kNone},
      // Outside the default allowed set, or without a factory.
      {"Mock realm=x", ERR_UNSUPPORTED_AUTH_SCHEME, AuthScheme::kNone},
      {"SpdyProxy realm=x", ERR_UNSUPPORTED_AUTH_SCHEME, AuthScheme::kNone},
      {"NTLM", OK, AuthScheme::kNtlm},
      // NTLM's first challenge carries no token.
      {"NTLM TlRMTVNTUAACAAAA", ERR_INVALID_RESPONSE, AuthScheme::kNone},
      // Without preferences the GSSAPI library is never loaded.
      {"Negotiate", ERR_UNSUPPORTED_AUTH_SCHEME, AuthScheme::kNone},
      {"Bearer realm=x", ERR_UNSUPPORTED_AUTH_SCHEME, AuthScheme::kNone},
  };
  // ERR_UNSUPPORTED_AUTH_SCHEME arises in two places here: Mock fails the allowed check inside the
  // registry, while Negotiate passes it and is refused by its own factory.
  for (const auto& c : kCases) {
    std::unique_ptr<HttpAuthHandler> handler;
    EXPECT_EQ(CreateFromString(registry.get(), c.challenge, &handler), c.result)
        << c.challenge;
    if (c.result == OK) {
      ASSERT_TRUE(handler) << c.challenge;
      EXPECT_EQ(handler->auth_scheme(), c.scheme);
      // NTLM challenges have no realm.
      EXPECT_EQ(handler->realm(),
                c.scheme == AuthScheme::kNtlm ? "" : "FooBar");
      EXPECT_EQ(handler->target(), AuthTarget::kServer);
      EXPECT_EQ(handler->origin(), kOrigin);
    } else {
      EXPECT_EQ(handler, nullptr) << c.challenge;
    }
  }
}

TEST(HttpAuthSchemeRegistryTest, IsSchemeAllowed) {
  HttpAuthSchemeRegistry registry;
  for (const char* scheme : {"basic", "digest", "ntlm", "negotiate"})
    EXPECT_TRUE(registry.IsSchemeAllowed(scheme)) << scheme;
  // "Basic" fails although basic is allowed: the function compares exactly and expects a name that
  // is already lower case.
  for (const char* scheme : {"mock", "spdyproxy", "bearer", "Basic"})
    EXPECT_FALSE(registry.IsSchemeAllowed(scheme)) << scheme;

  HttpAuthPreferences preferences;
  registry.set_http_auth_preferences(&preferences);
  EXPECT_TRUE(registry.IsSchemeAllowed("digest"));
  // Changed after the registry received the pointer and not set again: IsSchemeAllowed reads the
  // set on each call. The new set also replaces the defaults, so mock becomes allowed and digest
  // stops being so.
  preferences.set_allowed_schemes(std::set<std::string>{"basic", "mock"});
  EXPECT_TRUE(registry.IsSchemeAllowed("basic"));
  EXPECT_TRUE(registry.IsSchemeAllowed("mock"));
  EXPECT_FALSE(registry.IsSchemeAllowed("digest"));
}

// A handler asked for a token without credentials, once it no longer
// allows default ones (the allow list changed between rounds), fails the
// round rather than stopping the process.
TEST(HttpAuthHandlerTest, NoCredentialsAndNoDefaultOnesFailTheRound) {
  // Used directly, without a registry, so neither an allowed set nor a scheme lookup comes between
  // the challenge and the scripted handler.
  ScriptedAuthHandlerFactory factory;
  // The pair of false flags is the state under test: the handler asks for no identity, yet it may
  // not use default credentials either.
  factory.SetScheme(AuthScheme::kNegotiate,
                    {.score = 4, .properties = 3, .needs_identity = false,
                     .allows_default_credentials = false});
  std::unique_ptr<HttpAuthHandler> handler;
  ASSERT_EQ(CreateFromString(&factory, "Negotiate", &handler), OK);
  HttpRequestInfo request;
  std::string token;
  EXPECT_EQ(handler->GenerateAuthToken(nullptr, request,
                                       base::BindSingleUse([](int) {}), &token),
            ERR_MISSING_AUTH_CREDENTIALS);
  EXPECT_TRUE(token.empty());
  // With credentials the round goes on.
  const AuthCredentials credentials{u"user", u"password"};
  // Rules out this one error only; how the scripted handler then completes the round does not
  // matter here.
  EXPECT_NE(handler->GenerateAuthToken(&credentials, request,
                                       base::BindSingleUse([](int) {}), &token),
            ERR_MISSING_AUTH_CREDENTIALS);
}

TEST(HttpAuthSchemeRegistryTest, RegisterReplaceAndErase) {
  HttpAuthPreferences preferences;
  HttpAuthSchemeRegistry registry(&preferences);
  auto scripted = std::make_unique<ScriptedAuthHandlerFactory>();
  scripted->SetScheme(AuthScheme::kNtlm, {.score = 3, .properties = 3});
  // This script matters for the Negotiate check below: the factory could serve that scheme, but
  // lookups go by registered name, and it is registered under ntlm alone.
  scripted->SetScheme(AuthScheme::kNegotiate, {.score = 4, .properties = 3});
  // Taken before the move, which leaves `scripted` null. The registry owns the factory, so `ntlm`
  // is valid only until the name is registered again below.
  ScriptedAuthHandlerFactory* ntlm = scripted.get();
  // The name is lower-cased; the factory gets the registry's preferences.
  registry.RegisterSchemeFactory("NTLM", std::move(scripted));
  EXPECT_EQ(registry.GetSchemeFactory("ntlm"), ntlm);
  EXPECT_EQ(registry.GetSchemeFactory("Ntlm"), ntlm);
  EXPECT_EQ(ntlm->http_auth_preferences(), &preferences);

  // Challenges in any letter case reach it.
  for (const char* challenge : {"NTLM", "ntlm", "NtLm"}) {
    std::unique_ptr<HttpAuthHandler> handler;
    EXPECT_EQ(CreateFromString(&registry, challenge, &handler), OK) << challenge;
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->auth_scheme(), AuthScheme::kNtlm);
    EXPECT_TRUE(handler->is_connection_based());
  }
  // Negotiate has no factory of its own here.
  std::unique_ptr<HttpAuthHandler> handler;
  EXPECT_EQ(CreateFromString(&registry, "Negotiate", &handler),
            ERR_UNSUPPORTED_AUTH_SCHEME);

  // Replacing, then erasing.
  auto other = std::make_unique<ScriptedAuthHandlerFactory>();
  ScriptedAuthHandlerFactory* replacement = other.get();
  registry.RegisterSchemeFactory("ntlm", std::move(other));
  EXPECT_EQ(registry.GetSchemeFactory("NTLM"), replacement);
  // Erasing lower-cases the name as well, so "NtLm" removes the entry stored under "ntlm".
  registry.RegisterSchemeFactory("NtLm", nullptr);
  EXPECT_EQ(registry.GetSchemeFactory("ntlm"), nullptr);

  // Preferences set later reach every registered factory.
  auto basic = std::make_unique<ScriptedAuthHandlerFactory>();
  ScriptedAuthHandlerFactory* basic_factory = basic.get();
  // Registered while the old preferences are set, so the later pointer can reach it only through
  // the registry's setter.
  registry.RegisterSchemeFactory("basic", std::move(basic));
  HttpAuthPreferences later;
  registry.set_http_auth_preferences(&later);
  EXPECT_EQ(basic_factory->http_auth_preferences(), &later);
  EXPECT_EQ(registry.http_auth_preferences(), &later);
}

TEST(HttpAuthSchemeRegistryTest, CreateHandsPreferencesToFactories) {
  HttpAuthPreferences preferences;
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthSchemeRegistry::Create(&preferences);
  EXPECT_EQ(registry->http_auth_preferences(), &preferences);
  EXPECT_EQ(registry->GetSchemeFactory("basic")->http_auth_preferences(),
            &preferences);
  EXPECT_EQ(registry->GetSchemeFactory("digest")->http_auth_preferences(),
            &preferences);
  // Basic over HTTP disabled reaches the Basic factory.
  preferences.set_basic_over_http_enabled(false);
  std::unique_ptr<HttpAuthHandler> handler;
  // The registry's allowed check passes for both origins, so the refusal over http comes from the
  // Basic factory, which reads the flag when a handler is made. The same challenge succeeds over
  // https.
  EXPECT_EQ(CreateFromString(registry.get(), "Basic realm=r", &handler),
            ERR_UNSUPPORTED_AUTH_SCHEME);
  EXPECT_EQ(CreateFromString(registry.get(), "Basic realm=r", &handler,
                             kSecureOrigin),
            OK);
}

// A Negotiate mechanism that accepts every first challenge; tokens are
// never asked of it here.
class AcceptingMechanism : public HttpAuthMechanism {
 public:
  // Init succeeds and ParseChallenge accepts anything, so no step inside the mechanism keeps a
  // handler from being created; a failure then points to how the factory was configured.
  bool Init(const SourcedNetLog&) override { return true; }
  bool NeedsIdentity() const override { return false; }
  bool AllowsExplicitCredentials() const override { return false; }
  AuthorizationResult ParseChallenge(const AuthChallengeTokenizer&) override {
    return AuthorizationResult::kAccept;
  }
  int GenerateAuthToken(const AuthCredentials*, const std::string&,
                        const std::string&, std::string*, const SourcedNetLog&,
                        NetCompletionCallback) override {
    // Tokens are outside these tests; a stray request shows up as an error instead of an apparent
    // success.
    return ERR_UNEXPECTED;
  }
  void SetDelegation(DelegationType) override {}
};

// The GSSAPI library name and the mechanism factory given to the default
// registry reach its Negotiate factory: the named library is the one
// loaded (a missing one makes Negotiate unsupported, whatever library the
// machine has), and each handler's mechanism comes from the factory.
TEST(HttpAuthSchemeRegistryTest, CreateDefaultConfiguresNegotiate) {
  HttpAuthPreferences preferences;
  preferences.SetServerAllowlist("*.example.com");
  // The callback keeps a pointer to this counter for as long as the registry lives, so the counter
  // is declared before the registry.
  int mechanisms_made = 0;
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault(
          &preferences, ZV_GSSAPI_STUB_NINE,
          base::BindReusable(
              [](int* made, const HttpAuthPreferences* given)
                  -> std::unique_ptr<HttpAuthMechanism> {
                EXPECT_NE(given, nullptr);
                ++*made;
                return std::make_unique<AcceptingMechanism>();
              },
              &mechanisms_made));
  // GetSchemeFactory returns the base type. The cast holds because Create registers exactly this
  // class under "negotiate".
  auto* negotiate = static_cast<HttpAuthHandlerNegotiate::Factory*>(
      registry->GetSchemeFactory("negotiate"));
  ASSERT_NE(negotiate, nullptr);
  // The configured name, readable before any challenge; the loaded name is checked after the first
  // challenge, since loading waits for it.
  EXPECT_EQ(negotiate->library()->GetLibraryNameForTesting(),
            ZV_GSSAPI_STUB_NINE);
  std::unique_ptr<HttpAuthHandler> handler;
  ASSERT_EQ(CreateFromString(registry.get(), "Negotiate", &handler), OK);
  EXPECT_EQ(handler->auth_scheme(), AuthScheme::kNegotiate);
  EXPECT_EQ(mechanisms_made, 1);
  EXPECT_EQ(static_cast<GSSAPISharedLibrary*>(negotiate->library())
                ->loaded_library_name(),
            ZV_GSSAPI_STUB_NINE);

  // No mechanism factory is given here, and the preferences allow the server, so the library that
  // cannot be loaded is what decides the result.
  std::unique_ptr<HttpAuthSchemeRegistry> missing =
      HttpAuthSchemeRegistry::Create(&preferences, "libzv-no-such-gssapi.so");
  // `handler` still holds the handler made above, so the null check that follows proves that a
  // failed call clears it.
  EXPECT_EQ(CreateFromString(missing.get(), "Negotiate", &handler),
            ERR_UNSUPPORTED_AUTH_SCHEME);
  EXPECT_EQ(handler, nullptr);
}

// Allowed schemes against the scheme filter; a
// set without a filter restricts nothing.
TEST(HttpAuthSchemeRegistryTest, AllowedSchemesAndSchemeFilter) {
  HttpAuthPreferences preferences;
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthSchemeRegistry::Create(&preferences);
  // Stays in force for the whole test, but has no effect until the filter is set: without one, the
  // preferences grant every origin all schemes.
  preferences.set_allowed_schemes(std::set<std::string>{"basic"});
  // The real Digest factory needs a nonce, so one is included; a refusal below then comes from the
  // scheme check and not from parsing.
  const char kDigest[] = "Digest realm=r, nonce=n";
  const char kBasic[] = "Basic realm=r";
  std::unique_ptr<HttpAuthHandler> handler;

  // No filter: every scheme is allowed for every origin.
  EXPECT_EQ(CreateFromString(registry.get(), kDigest, &handler), OK);

  // The filter lets only the secure origin use every scheme.
  preferences.set_http_auth_scheme_filter(base::BindReusable(
      [](const url::SchemeHostPortTuple& origin) {
        // Origins for which this returns true skip the allowed set; the others fall back to it.
        // Digest over http thus meets {"basic"} and is refused, while over https it is created.
        return origin.scheme() == "https";
      }));
  const struct {
    const char* challenge;
    const url::SchemeHostPortTuple* origin;
    int result;
  } kCases[] = {
      {kDigest, &kOrigin, ERR_UNSUPPORTED_AUTH_SCHEME},
      {kBasic, &kOrigin, OK},
      {kDigest, &kSecureOrigin, OK},
      {kBasic, &kSecureOrigin, OK},
      // Allowed everywhere still needs a factory.
      {"Mock realm=r", &kSecureOrigin, ERR_UNSUPPORTED_AUTH_SCHEME},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CreateFromString(registry.get(), c.challenge, &handler, *c.origin),
              c.result)
        << c.challenge << " " << c.origin->Serialize();
  }
}

// Collects the parameters of creation results as JSON text. Entries of other types are dropped, so
// the expected lists hold one string per creation attempt.
class EntryRecorder : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type != NetLogEventType::AUTH_HANDLER_CREATE_RESULT) return;
    // A failed conversion is stored as an empty string rather than skipped, so it shows up as a
    // mismatch in the comparison.
    params.push_back(
        base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params).value_or(""));
  }
  std::vector<std::string> params;
};

TEST(HttpAuthSchemeRegistryTest, CreateResultEvent) {
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  NetLog log;
  EntryRecorder plain;
  EntryRecorder sensitive;
  // Both observers see the same two creations; only the capture mode differs, and with it whether
  // the challenge text is included.
  log.AddObserver(&plain, NetLogCaptureMode::kDefault);
  log.AddObserver(&sensitive, NetLogCaptureMode::kIncludeSensitive);
  const SourcedNetLog net_log =
      SourcedNetLog::Make(&log, NetLogSourceType::HTTP_AUTH_CONTROLLER);
  std::unique_ptr<HttpAuthHandler> handler;
  EXPECT_EQ(CreateFromString(registry.get(), "Basic realm=\"x\"", &handler,
                             kOrigin, net_log),
            OK);
  EXPECT_EQ(CreateFromString(registry.get(), "Mock realm=x", &handler, kOrigin,
                             net_log),
            ERR_UNSUPPORTED_AUTH_SCHEME);
  // The observers are destroyed before `log`, which was declared first, so they are detached while
  // they still exist.
  log.RemoveObserver(&plain);
  log.RemoveObserver(&sensitive);
  // Keys come out in sorted order, not in the order the code sets them. A success carries
  // allows_default_credentials and no net_error; the failure has net_error -339, the
  // ERR_UNSUPPORTED_AUTH_SCHEME returned above, and no handler to ask.
  EXPECT_EQ(plain.params,
            (std::vector<std::string>{
                R"({"allows_default_credentials":false,"origin":"http://www.example.com","scheme":"basic"})",
                R"({"net_error":-339,"origin":"http://www.example.com","scheme":"mock"})"}));
  // The challenge text keeps its original letter case, while the scheme field holds the
  // tokenizer's lower-case form.
  EXPECT_EQ(sensitive.params,
            (std::vector<std::string>{
                R"({"allows_default_credentials":false,"challenge":"Basic realm=\"x\"","origin":"http://www.example.com","scheme":"basic"})",
                R"({"challenge":"Mock realm=x","net_error":-339,"origin":"http://www.example.com","scheme":"mock"})"}));
}

TEST(HttpAuthHandlerFactoryTest, PreemptiveCreation) {
  ScriptedAuthHandlerFactory factory;
  factory.SetScheme(AuthScheme::kDigest, {.score = 2, .properties = 1});
  std::unique_ptr<HttpAuthHandler> handler;
  // The count 7 must arrive unchanged, where the helper for received challenges passes 1. The
  // proxy target shows that the target is forwarded as well.
  EXPECT_EQ(factory.CreatePreemptiveAuthHandlerFromString(
                "Digest realm=r, nonce=n", AuthTarget::kProxy,
                NetworkAnonymizationKey(), kOrigin, 7, SourcedNetLog(), nullptr,
                &handler),
            OK);
  ASSERT_EQ(factory.created.size(), 1u);
  EXPECT_EQ(factory.created[0].reason, CreateReason::kPreemptive);
  EXPECT_EQ(factory.created[0].nonce_count, 7);
  EXPECT_EQ(handler->target(), AuthTarget::kProxy);
  // The scripted factory accepts a Digest challenge without a nonce; the real one answers
  // ERR_INVALID_RESPONSE. Its record goes to index 1, after the preemptive one.
  EXPECT_EQ(CreateFromString(&factory, "Digest realm=r", &handler), OK);
  EXPECT_EQ(factory.created[1].reason, CreateReason::kChallenge);
  EXPECT_EQ(factory.created[1].nonce_count, 1);
}

// HttpAuth::ChooseBestChallenge over the real registry.
TEST(HttpAuthTest, ChooseBestChallenge) {
  // Each row gives a whole header block and the handler expected from it. Challenges that fail to
  // create a handler drop out, and the highest score among the rest wins: Basic (1) beside a
  // Digest that lacks its nonce leaves only Basic, although Digest would score 2.
  const struct {
    const char* headers;
    std::set<AuthScheme> disabled;
    AuthScheme scheme;  // kNone: no handler
    const char* realm;
  } kCases[] = {
      // Digest (score 2) beats Basic (score 1), in either order.
      {"WWW-Authenticate: Basic realm=\"BasicRealm\"\r\n"
       "WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"aaa\"\r\n",
       {}, AuthScheme::kDigest, "DigestRealm"},
      {"WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"aaa\"\r\n"
       "WWW-Authenticate: Basic realm=\"BasicRealm\"\r\n",
       {}, AuthScheme::kDigest, "DigestRealm"},
      // A malformed Digest (no nonce) leaves Basic.
      {"WWW-Authenticate: Basic realm=\"BasicRealm\"\r\n"
       "WWW-Authenticate: Digest realm=\"DigestRealm\"\r\n",
       {}, AuthScheme::kBasic, "BasicRealm"},
      // Two Basic challenges: the first one.
      {"WWW-Authenticate: Basic realm=\"first\"\r\n"
       "WWW-Authenticate: Basic realm=\"second\"\r\n",
       {}, AuthScheme::kBasic, "first"},
      // A disabled scheme is passed over.
      {"WWW-Authenticate: Basic realm=\"BasicRealm\"\r\n"
       "WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"aaa\"\r\n",
       {AuthScheme::kDigest}, AuthScheme::kBasic, "BasicRealm"},
      {"WWW-Authenticate: Basic realm=\"BasicRealm\"\r\n",
       {AuthScheme::kBasic}, AuthScheme::kNone, ""},
      // Unknown and unsupported schemes are skipped.
      {"WWW-Authenticate: Fake realm=\"x\"\r\n"
       "WWW-Authenticate: Mock realm=\"x\"\r\n"
       "WWW-Authenticate: Basic realm=\"b\"\r\n",
       {}, AuthScheme::kBasic, "b"},
      {"WWW-Authenticate: Fake realm=\"x\"\r\n", {}, AuthScheme::kNone, ""},
      {"WWW-Authenticate:\r\n", {}, AuthScheme::kNone, ""},
      // The proxy's header does not count for the server.
      {"Proxy-Authenticate: Basic realm=\"p\"\r\n", {}, AuthScheme::kNone, ""},
      {"", {}, AuthScheme::kNone, ""},
      // Header name in any case.
      {"www-authenticate: basic realm=\"lower\"\r\n", {}, AuthScheme::kBasic,
       "lower"},
  };
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  const SSLInfo ssl_info;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    std::unique_ptr<HttpAuthHandler> handler;
    // The outcome is read from `handler` alone: null means that no challenge could be used.
    HttpAuth::ChooseBestChallenge(registry.get(), *Headers(c.headers), ssl_info,
                                  NetworkAnonymizationKey(), AuthTarget::kServer,
                                  kOrigin, c.disabled, SourcedNetLog(), nullptr,
                                  &handler);
    if (c.scheme == AuthScheme::kNone) {
      EXPECT_EQ(handler, nullptr);
      continue;
    }
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->auth_scheme(), c.scheme);
    EXPECT_EQ(handler->realm(), c.realm);
  }
}

TEST(HttpAuthTest, ChooseBestChallengeForTheProxy) {
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  const SSLInfo ssl_info;
  std::unique_ptr<HttpAuthHandler> handler;
  // Both headers offer Basic, so only the realm tells which one was read. For kProxy it must be
  // Proxy-Authenticate.
  HttpAuth::ChooseBestChallenge(
      registry.get(),
      *Headers("WWW-Authenticate: Basic realm=\"server\"\r\n"
               "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"),
      ssl_info, NetworkAnonymizationKey(), AuthTarget::kProxy, kOrigin, {},
      SourcedNetLog(), nullptr, &handler);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->realm(), "proxy");
  EXPECT_EQ(handler->target(), AuthTarget::kProxy);
}

TEST(HttpAuthTest, ChooseBestChallengeEqualScoresKeepTheFirst) {
  ScriptedAuthHandlerFactory factory;
  // Basic is scripted before Digest, but Digest comes first in the headers, so the tie at 5 shows
  // that header order decides.
  factory.SetScheme(AuthScheme::kBasic, {.score = 5});
  factory.SetScheme(AuthScheme::kDigest, {.score = 5});
  // The highest score, yet creation fails with ERR_FAILED, so NTLM cannot win and must not end the
  // search either.
  factory.SetScheme(AuthScheme::kNtlm, {.score = 9, .create_error = ERR_FAILED});
  const SSLInfo ssl_info;
  std::unique_ptr<HttpAuthHandler> handler;
  HttpAuth::ChooseBestChallenge(
      &factory,
      *Headers("WWW-Authenticate: NTLM\r\n"
               "WWW-Authenticate: Digest realm=d\r\n"
               "WWW-Authenticate: Basic realm=b\r\n"),
      ssl_info, NetworkAnonymizationKey(), AuthTarget::kServer, kOrigin, {},
      SourcedNetLog(), nullptr, &handler);
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->auth_scheme(), AuthScheme::kDigest);
  // Every challenge was initialised on the way.
  EXPECT_EQ(factory.created.size(), 2u);
}

TEST(HttpAuthTest, HandleChallengeResponse) {
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  std::unique_ptr<HttpAuthHandler> digest;
  // The handler stands for one whose token was already sent: the responses below are judged
  // against its scheme and its realm "DigestRealm".
  ASSERT_EQ(CreateFromString(registry.get(),
                             "Digest realm=\"DigestRealm\", nonce=\"1\"", &digest),
            OK);
  // challenge_used is the text of the challenge that decided the result, empty when none did. With
  // the handler's own realm, a new nonce alone is kReject; stale=true turns it into kStale;
  // another realm gives kDifferentRealm.
  const struct {
    const char* headers;
    std::set<AuthScheme> disabled;
    AuthorizationResult result;
    const char* challenge_used;
  } kCases[] = {
      // Only Basic challenges: a rejection.
      {"WWW-Authenticate: Basic realm=\"DigestRealm\"\r\n", {},
       AuthorizationResult::kReject, ""},
      {"", {}, AuthorizationResult::kReject, ""},
      {"WWW-Authenticate: Basic realm=\"x\"\r\n"
       "WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"2\"\r\n",
       {}, AuthorizationResult::kReject,
       "Digest realm=\"DigestRealm\", nonce=\"2\""},
      {"WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"2\", stale=true\r\n",
       {}, AuthorizationResult::kStale,
       "Digest realm=\"DigestRealm\", nonce=\"2\", stale=true"},
      {"WWW-Authenticate: Digest realm=\"Other\", nonce=\"2\"\r\n", {},
       AuthorizationResult::kDifferentRealm,
       "Digest realm=\"Other\", nonce=\"2\""},
      // A disabled scheme is a rejection whatever the headers say.
      {"WWW-Authenticate: Digest realm=\"DigestRealm\", nonce=\"2\", stale=true\r\n",
       {AuthScheme::kDigest}, AuthorizationResult::kReject, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    // Starts non-empty, so rows that expect "" also prove that the call clears the output.
    std::string used = "stale";
    EXPECT_EQ(HttpAuth::HandleChallengeResponse(digest.get(), *Headers(c.headers),
                                                AuthTarget::kServer, c.disabled,
                                                &used),
              c.result);
    EXPECT_EQ(used, c.challenge_used);
  }
}

// An invalid answer lets a later challenge of the scheme decide.
TEST(HttpAuthTest, HandleChallengeResponseSkipsInvalidAnswers) {
  std::unique_ptr<HttpAuthSchemeRegistry> registry =
      HttpAuthHandlerFactory::CreateDefault();
  std::unique_ptr<HttpAuthHandler> basic;
  ASSERT_EQ(CreateFromString(registry.get(), "Basic realm=\"r\"", &basic), OK);
  std::string used;
  // "Basic realm" has a parameter without a value and is passed over; the next challenge names
  // realm "s" where the handler has "r", hence kDifferentRealm and its text in `used`.
  EXPECT_EQ(HttpAuth::HandleChallengeResponse(
                basic.get(),
                *Headers("WWW-Authenticate: Basic realm\r\n"
                         "WWW-Authenticate: Basic realm=\"s\"\r\n"),
                AuthTarget::kServer, {}, &used),
            AuthorizationResult::kDifferentRealm);
  EXPECT_EQ(used, "Basic realm=\"s\"");
  // With only the invalid answer left, the result is a rejection. `used` still holds the text from
  // the call above, so the empty value shows that it was cleared.
  EXPECT_EQ(HttpAuth::HandleChallengeResponse(
                basic.get(), *Headers("WWW-Authenticate: Basic realm\r\n"),
                AuthTarget::kServer, {}, &used),
            AuthorizationResult::kReject);
  EXPECT_EQ(used, "");
}

TEST(HttpAuthMultiRoundParseTest, Rounds) {
  EXPECT_TRUE(SchemeIsValid(AuthScheme::kNtlm, AuthChallengeTokenizer("NTLM")));
  EXPECT_FALSE(SchemeIsValid(AuthScheme::kNtlm, AuthChallengeTokenizer("Basic")));

  // In the first round the scheme name must stand alone. Trailing spaces do not count as a token,
  // but a real token makes the challenge kInvalid, as does another scheme.
  const struct {
    const char* challenge;
    AuthorizationResult result;
  } kFirst[] = {
      {"NTLM", AuthorizationResult::kAccept},
      {"ntlm   ", AuthorizationResult::kAccept},
      {"NTLM TlRMTVNTUAACAAAADAAMADgAAAA=", AuthorizationResult::kInvalid},
      {"Negotiate", AuthorizationResult::kInvalid},
  };
  for (const auto& c : kFirst) {
    EXPECT_EQ(ParseFirstRoundChallenge(AuthScheme::kNtlm,
                                       AuthChallengeTokenizer(c.challenge)),
              c.result)
        << c.challenge;
  }

  // In later rounds a token is expected, and a bare scheme name changes from kAccept to kReject.
  // "Zm9vYg===" has 9 characters; dropping one leaves 8, which decode to "foob". "Zm9vY" has 5 and
  // no padding to drop, so it stays as it is and fails to decode.
  const struct {
    const char* challenge;
    AuthorizationResult result;
    const char* encoded;
    const char* decoded;
  } kLater[] = {
      // A later challenge without a token: the server refused the last one.
      {"NTLM", AuthorizationResult::kReject, "", ""},
      {"NTLM Zm9vYmFy", AuthorizationResult::kAccept, "Zm9vYmFy", "foobar"},
      // Padding beyond a multiple of four is dropped first.
      {"NTLM Zm9vYg===", AuthorizationResult::kAccept, "Zm9vYg==", "foob"},
      // Undecodable base64.
      {"NTLM !!!!", AuthorizationResult::kInvalid, "!!!!", ""},
      {"NTLM Zm9vY", AuthorizationResult::kInvalid, "Zm9vY", ""},
      {"Negotiate Zm9vYmFy", AuthorizationResult::kInvalid, "", ""},
  };
  for (const auto& c : kLater) {
    std::string encoded;
    std::string decoded;
    EXPECT_EQ(ParseLaterRoundChallenge(AuthScheme::kNtlm,
                                       AuthChallengeTokenizer(c.challenge),
                                       &encoded, &decoded),
              c.result)
        << c.challenge;
    // The token text is handed out even when it cannot be decoded: "!!!!" gives kInvalid with
    // `encoded` set and `decoded` empty. A challenge of another scheme sets neither.
    EXPECT_EQ(encoded, c.encoded) << c.challenge;
    EXPECT_EQ(decoded, c.decoded) << c.challenge;
  }
}

}  // namespace
}  // namespace net
