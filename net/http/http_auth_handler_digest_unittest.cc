/*
 * Tests the Digest handler byte for byte, from challenge to finished header. The fixture owns a
 * factory whose client nonce can be fixed, which makes the responses repeatable; a test calls
 * SetClientNonce before it creates handlers, then takes a handler from MustCreate and a header
 * from Token. Tables cover parsing, refusals, proxy tunnels and later challenges. Expected headers
 * are whole strings, so they pin the order and quoting of the parameters as well as the digest.
 */
#include "net/http/http_auth_handler_digest.h"

#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_request_info.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {
namespace {

using Algorithm = HttpAuthHandlerDigest::DigestAlgorithm;
using Qop = HttpAuthHandlerDigest::DigestQop;

// Takes UTF-8 so that the tests can use plain literals; the handler converts back to UTF-8 before
// hashing.
AuthCredentials Credentials(std::string_view user, std::string_view password) {
  return {base::ConvertUtf8ToUtf16(user), base::ConvertUtf8ToUtf16(password)};
}

// Holds one factory per test. Handlers point at the generator that factory owns, so they have to
// be gone before SetClientNonce replaces it and before the fixture is destroyed; the tests keep
// them as locals.
class DigestTest : public testing::Test {
 protected:
  // The factory's generator gives `cnonce` every time.
  void SetClientNonce(std::string_view cnonce) {
    factory_.set_nonce_generator(
        std::make_unique<HttpAuthHandlerDigest::FixedNonceGenerator>(cnonce));
  }

  // The factory's result for `challenge`; the handler in `*handler`.
  int Create(std::string_view challenge,
             std::unique_ptr<HttpAuthHandlerDigest>* handler,
             AuthTarget target = AuthTarget::kServer,
             std::string_view origin = "http://www.example.com",
             int nonce_count = 1) {
    // The factory returns the base type; ownership moves to the typed pointer at the end.
    std::unique_ptr<HttpAuthHandler> created;
    const AuthChallengeTokenizer tokenizer(challenge);
    const SSLInfo ssl_info;
    // A nonce count of 1 stands for an answer to a challenge, any other for preemptive use. The
    // Digest factory ignores the reason and the resolver, so the count alone affects the token.
    const int rv = factory_.CreateAuthHandler(
        tokenizer, target, ssl_info, NetworkAnonymizationKey(),
        url::SchemeHostPortTuple(url::CanonicalURL(origin)),
        nonce_count == 1 ? CreateReason::kChallenge : CreateReason::kPreemptive,
        nonce_count, SourcedNetLog(), nullptr, &created);
    if (rv != OK) {
      // Every refusal in this fixture is also checked for leaving no handler behind.
      EXPECT_EQ(created, nullptr);
    }
    // The downcast holds because this factory creates nothing but HttpAuthHandlerDigest. After a
    // failure `created` is null, so `*handler` becomes null too.
    handler->reset(static_cast<HttpAuthHandlerDigest*>(created.release()));
    return rv;
  }

  // Cannot use ASSERT_EQ because it returns a value, so a failure is only recorded and null is
  // returned. Callers follow with ASSERT_TRUE(handler) before using it.
  std::unique_ptr<HttpAuthHandlerDigest> MustCreate(
      std::string_view challenge, AuthTarget target = AuthTarget::kServer,
      std::string_view origin = "http://www.example.com", int nonce_count = 1) {
    std::unique_ptr<HttpAuthHandlerDigest> handler;
    EXPECT_EQ(Create(challenge, &handler, target, origin, nonce_count), OK)
        << challenge;
    return handler;
  }

  // The token for `method` `url` with these credentials; the generation is
  // synchronous.
  static std::string Token(HttpAuthHandlerDigest* handler,
                           std::string_view method, std::string_view url,
                           const AuthCredentials& credentials) {
    HttpRequestInfo request;
    request.method = std::string(method);
    request.url = url::CanonicalURL(url);
    std::string token;
    // The callback fails the test if it runs, which would mean that the handler had completed
    // asynchronously.
    const int rv = handler->GenerateAuthToken(
        &credentials, request,
        NetCompletionCallback(base::BindSingleUse([](int) { FAIL(); })),
        &token);
    EXPECT_EQ(rv, OK);
    return token;
  }

  HttpAuthHandlerDigest::Factory factory_;
};

// RFC 2617 section 3.5, byte for byte (our parameter order).
TEST_F(DigestTest, Rfc2617Example) {
  SetClientNonce("0a4f113b");
  // Offers two qop values, of which only "auth" is usable, and names no algorithm: the response is
  // an MD5 digest and the expected header has no algorithm parameter.
  auto handler = MustCreate(
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  ASSERT_TRUE(handler);
  EXPECT_EQ(handler->auth_scheme(), AuthScheme::kDigest);
  EXPECT_EQ(handler->score(), 2);
  // The one property bit is the one that encrypts_identity() reads on the next line.
  EXPECT_EQ(handler->properties(), 1);
  EXPECT_TRUE(handler->encrypts_identity());
  EXPECT_FALSE(handler->is_connection_based());
  EXPECT_EQ(handler->qop(), Qop::kAuth);
  // The password has a capital "Of" here and a small "of" in the SHA-256 example below. Each
  // response depends on its exact spelling, so the two cannot share one constant.
  EXPECT_EQ(Token(handler.get(), "GET", "http://www.example.com/dir/index.html",
                  Credentials("Mufasa", "Circle Of Life")),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", "
            "response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\"");
}

// RFC 7616 section 3.9.1, SHA-256 and MD5, byte for byte.
TEST_F(DigestTest, Rfc7616Examples) {
  // Contains "/" characters, which have to come through quoting unchanged.
  SetClientNonce("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
  const struct {
    const char* algorithm;
    const char* response;
  } kCases[] = {
      {"SHA-256",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  // Both rows use the same challenge apart from the algorithm name, so a wrong hash choice shows
  // up as a wrong response with the rest of the header intact.
  for (const auto& c : kCases) {
    auto handler = MustCreate(
        std::string("Digest realm=\"http-auth@example.org\", "
                    "qop=\"auth, auth-int\", algorithm=") +
        c.algorithm +
        ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
    ASSERT_TRUE(handler);
    EXPECT_EQ(Token(handler.get(), "GET",
                    "http://www.example.org/dir/index.html",
                    Credentials("Mufasa", "Circle of Life")),
              std::string("Digest username=\"Mufasa\", "
                          "realm=\"http-auth@example.org\", "
                          "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                          "uri=\"/dir/index.html\", algorithm=") +
                  c.algorithm + ", response=\"" + c.response +
                  "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\", "
                  "qop=auth, nc=00000001, "
                  "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\"")
        << c.algorithm;
  }
}

// Each row states the complete parsed state, including defaults, so a parameter that leaks into
// another field is caught. The two realm columns differ only in the ISO-8859-1 row.
TEST_F(DigestTest, ParseChallengeTable) {
  const struct {
    const char* challenge;
    const char* realm;  // decoded
    const char* received_realm;
    const char* nonce;
    const char* domain;
    const char* opaque;
    bool stale;
    Algorithm algorithm;
    Qop qop;
    bool userhash;
  } kCases[] = {
      {"Digest nonce=\"xyz\", realm=\"Thunder Bluff\"", "Thunder Bluff",
       "Thunder Bluff", "xyz", "", "", false, Algorithm::kUnspecified,
       Qop::kUnspecified, false},
      // Names in any case, unquoted values.
      {"DIGEST NONCE=xyz, REALM=Vel, STALE=TRUE, ALGORITHM=md5-SESS, "
       "QOP=AUTH, USERHASH=True, DOMAIN=/a, OPAQUE=o",
       "Vel", "Vel", "xyz", "/a", "o", true, Algorithm::kMd5Sess,
       Qop::kAuth, true},
      {"Digest nonce=n, algorithm=MD5", "", "", "n", "", "", false,
       Algorithm::kMd5, Qop::kUnspecified, false},
      {"Digest nonce=n, algorithm=sha-256", "", "", "n", "", "", false,
       Algorithm::kSha256, Qop::kUnspecified, false},
      {"Digest nonce=n, algorithm=SHA-256-sess", "", "", "n", "", "",
       false, Algorithm::kSha256Sess, Qop::kUnspecified, false},
      // qop lists: auth-int alone is none; auth after it is chosen.
      {"Digest nonce=n, qop=\"auth-int\"", "", "", "n", "", "", false,
       Algorithm::kUnspecified, Qop::kUnspecified, false},
      {"Digest nonce=n, qop=\"auth-int, auth\"", "", "", "n", "", "",
       false, Algorithm::kUnspecified, Qop::kAuth, false},
      {"Digest nonce=n, qop=\",,auth\"", "", "", "n", "", "", false,
       Algorithm::kUnspecified, Qop::kAuth, false},
      // stale and userhash take only "true".
      {"Digest nonce=n, stale=yes, userhash=1", "", "", "n", "", "",
       false, Algorithm::kUnspecified, Qop::kUnspecified, false},
      // The last realm wins; unknown parameters are ignored.
      {"Digest realm=a, nonce=n, charset=UTF-8, realm=b", "b", "b", "n",
       "", "", false, Algorithm::kUnspecified, Qop::kUnspecified, false},
      // An ISO-8859-1 realm: decoded to UTF-8, received kept as is.
      {"Digest nonce=n, realm=\"r\xE9" "alm\"", "r\xC3\xA9" "alm",
       "r\xE9" "alm", "n", "", "", false, Algorithm::kUnspecified,
       Qop::kUnspecified, false},
      // Escapes inside a quoted value are removed.
      {"Digest nonce=\"a\\\"b\", realm=\"x\\\\y\"", "x\\y", "x\\y",
       "a\"b", "", "", false, Algorithm::kUnspecified, Qop::kUnspecified,
       false},
  };
  for (const auto& c : kCases) {
    // Adds the challenge to the message of each check below, which would otherwise not tell which
    // row failed.
    SCOPED_TRACE(c.challenge);
    std::unique_ptr<HttpAuthHandlerDigest> handler;
    // Ends the whole test on a refusal, since the handler would be null and the next line
    // dereferences it.
    ASSERT_EQ(Create(c.challenge, &handler), OK);
    EXPECT_EQ(handler->realm(), c.realm);
    EXPECT_EQ(handler->received_realm(), c.received_realm);
    EXPECT_EQ(handler->nonce(), c.nonce);
    EXPECT_EQ(handler->domain(), c.domain);
    EXPECT_EQ(handler->opaque(), c.opaque);
    EXPECT_EQ(handler->stale(), c.stale);
    EXPECT_EQ(handler->algorithm(), c.algorithm);
    EXPECT_EQ(handler->qop(), c.qop);
    EXPECT_EQ(handler->userhash(), c.userhash);
    // The challenge is kept word for word, with its case, quotes and escapes, although the parsed
    // values have theirs resolved.
    EXPECT_EQ(handler->challenge_text(), c.challenge);
  }
}

// The rows are refused at different points: an unknown algorithm while its parameter is parsed, a
// missing or empty nonce and a malformed pair once the loop has ended, and a wrong or empty scheme
// before any parameter is read.
TEST_F(DigestTest, RefusedChallenges) {
  const char* const kCases[] = {
      // An algorithm outside the table.
      "Digest nonce=n, algorithm=sha-512",
      "Digest nonce=n, algorithm=SHA-512-256",
      // No nonce, an empty nonce.
      "Digest realm=\"r\"",
      "Digest realm=\"r\", nonce=\"\"",
      // A pair without "=" makes the challenge invalid.
      "Digest nonce=n, realm",
      // Only Digest.
      "Basic realm=\"r\", nonce=n",
      "",
  };
  for (const char* challenge : kCases) {
    std::unique_ptr<HttpAuthHandlerDigest> handler;
    EXPECT_EQ(Create(challenge, &handler), ERR_INVALID_RESPONSE) << challenge;
  }
}

// Without qop the response is the hash of ha1:nonce:ha2, so the fixed client nonce must leave no
// trace in the header.
TEST_F(DigestTest, WithoutQopNoNcOrCnonce) {
  SetClientNonce("0a4f113b");
  auto handler = MustCreate("Digest realm=\"Oblivion\", nonce=\"nonce-value\"");
  ASSERT_TRUE(handler);
  // The uri keeps the query but not the fragment: "/foo?bar#frag" is signed and sent as
  // "/foo?bar".
  EXPECT_EQ(Token(handler.get(), "GET", "http://www.example.com/foo?bar#frag",
                  Credentials("FooBar", "pass")),
            "Digest username=\"FooBar\", realm=\"Oblivion\", "
            "nonce=\"nonce-value\", uri=\"/foo?bar\", "
            "response=\"3ff913f66b0dda4d765ef67effc91aec\"");
}

// In the session forms the client nonce enters twice: into the second hash of the user's secret
// and, through qop, into the final one. The response column would change if either were left out.
TEST_F(DigestTest, SessionAlgorithms) {
  SetClientNonce("abcdef0123456789");
  const struct {
    const char* algorithm;
    const char* response;
  } kCases[] = {
      {"MD5-sess", "f718e5212eb48f3bddc89e20b7adcd72"},
      {"SHA-256-sess",
       "637a0c398624385b289477b760fe42dd33590015522958f742588c5827f25df3"},
  };
  for (const auto& c : kCases) {
    // The realm and nonce arrive unquoted and are expected back in quotes, as the header's quoting
    // does not follow the challenge's.
    auto handler = MustCreate(std::string("Digest realm=realm, nonce=n0nce, "
                                          "qop=auth, algorithm=") +
                              c.algorithm);
    ASSERT_TRUE(handler);
    EXPECT_EQ(Token(handler.get(), "GET", "http://www.example.com/x",
                    Credentials("Mufasa", "pw")),
              std::string("Digest username=\"Mufasa\", realm=\"realm\", "
                          "nonce=\"n0nce\", uri=\"/x\", algorithm=") +
                  c.algorithm + ", response=\"" + c.response +
                  "\", qop=auth, nc=00000001, cnonce=\"abcdef0123456789\"");
  }
}

// userhash hashes the realm as received (issue 28's Decision), as HA1 and
// the header use it: for an ISO-8859-1 realm that is not the UTF-8 form.
TEST_F(DigestTest, UserhashUsesTheReceivedRealm) {
  SetClientNonce("0a4f113b");
  auto handler = MustCreate(
      "Digest realm=\"r\xE9" "alm\", nonce=n0nce, qop=auth, "
      "algorithm=SHA-256, userhash=true");
  ASSERT_TRUE(handler);
  // Only the decoded form is UTF-8; the expected header below has the single byte E9.
  EXPECT_EQ(handler->realm(), "r\xC3\xA9" "alm");
  // The username is the 64-digit SHA-256 of "Mufasa", a colon and the received realm. The response
  // is still computed from the plain name, so hashing the name before the digest as well would
  // break this row.
  EXPECT_EQ(
      Token(handler.get(), "GET", "http://www.example.com/dir/index.html",
            Credentials("Mufasa", "Circle of Life")),
      "Digest "
      "username=\"da5af91e08373e1586a767d52d8e575e757b870168e3c3289ff9d190c7d4ebac\", "
      "realm=\"r\xE9" "alm\", nonce=\"n0nce\", uri=\"/dir/index.html\", "
      "algorithm=SHA-256, "
      "response=\"40515fa2345467e85ff484d7b3a2837fd505c2d41bb6fb4eedef72adae849e85\", "
      "qop=auth, nc=00000001, cnonce=\"0a4f113b\", userhash=true");
}

// The request is a GET in every row. For the https and wss rows the digest has to be made with
// CONNECT and host:port instead, and the uri shows the default port 443 although the URL leaves it
// out.
TEST_F(DigestTest, ProxyTunnelUsesConnect) {
  const struct {
    AuthTarget target;
    const char* url;
    const char* uri;
    const char* response;
  } kCases[] = {
      {AuthTarget::kProxy, "https://www.example.com/path?q", "www.example.com:443",
       "77f66e8bd55f5f9bef4679fdbf35e7e7"},
      {AuthTarget::kProxy, "wss://ws.example.com:8443/socket",
       "ws.example.com:8443", "51198728869f1a1427e7ab9215432c28"},
      // An IPv6 literal keeps its brackets.
      {AuthTarget::kProxy, "https://[::1]:8443/", "[::1]:8443",
       "13935ae92c44e23dff8a4b67f88bd847"},
      // A plain HTTP request sent to the proxy keeps its method and path.
      {AuthTarget::kProxy, "http://www.example.com/a/b?c", "/a/b?c",
       "57bea7eb483dc7ed6fb7bd6647fdf046"},
  };
  for (const auto& c : kCases) {
    // No fixed client nonce is needed: without qop or a session algorithm the random one reaches
    // neither the digest nor the header. The challenge comes from the proxy's own origin, while
    // c.url is the request's destination.
    auto handler =
        MustCreate("Digest realm=proxy, nonce=pn", c.target, "http://proxy:8080");
    ASSERT_TRUE(handler);
    EXPECT_EQ(Token(handler.get(), "GET", c.url, Credentials("u", "p")),
              std::string("Digest username=\"u\", realm=\"proxy\", "
                          "nonce=\"pn\", uri=\"") +
                  c.uri + "\", response=\"" + c.response + "\"")
        << c.url;
  }
}

// A handler does not advance its count, so each row creates its own with the count it wants. The
// rows are otherwise identical, and the responses differ because nc is part of the hashed text.
TEST_F(DigestTest, PreemptiveNonceCounts) {
  SetClientNonce("0a4f113b");
  const struct {
    int nonce_count;
    const char* nc;
    const char* response;
  } kCases[] = {
      {2, "00000002", "3dc5f2f02f0c2ebb0893ff5deffff9f1"},
      {3, "00000003", "2dff39724fa9f029be3417f969e18e62"},
  };
  for (const auto& c : kCases) {
    auto handler = MustCreate("Digest realm=r, nonce=nn, qop=auth",
                              AuthTarget::kServer, "http://www.example.com",
                              c.nonce_count);
    // MustCreate only records a failure, so the null check has to stop the test before Token uses
    // the handler.
    ASSERT_TRUE(handler);
    EXPECT_EQ(Token(handler.get(), "GET", "http://www.example.com/dir/page",
                    Credentials("u", "p")),
              std::string("Digest username=\"u\", realm=\"r\", nonce=\"nn\", "
                          "uri=\"/dir/page\", response=\"") +
                  c.response + "\", qop=auth, nc=" + c.nc +
                  ", cnonce=\"0a4f113b\"");
  }
}

// The name a"b\c is escaped in the header only; the digest is taken over the unescaped name.
// Hashing the quoted form would give another response, which this expected value would reveal.
TEST_F(DigestTest, QuotesTheUserName) {
  auto handler = MustCreate("Digest realm=r, nonce=nn");
  ASSERT_TRUE(handler);
  EXPECT_EQ(Token(handler.get(), "GET", "http://www.example.com/",
                  Credentials("a\"b\\c", "p")),
            "Digest username=\"a\\\"b\\\\c\", realm=\"r\", nonce=\"nn\", "
            "uri=\"/\", response=\"db07003a52f44cfd82239529ab22a0dc\"");
}

TEST_F(DigestTest, HandleAnotherChallenge) {
  // The realm holds the byte E9, so the rows below can tell a comparison of received bytes from
  // one of decoded text.
  auto handler = MustCreate("Digest realm=\"r\xE9" "alm\", nonce=n1");
  ASSERT_TRUE(handler);
  // A true stale outranks everything else, even in a challenge with neither realm nor nonce. With
  // stale=false, or without the parameter, only the realm decides, and leaving it out counts as a
  // different realm.
  const struct {
    const char* challenge;
    AuthorizationResult result;
  } kCases[] = {
      {"Digest realm=\"r\xE9" "alm\", nonce=n2", AuthorizationResult::kReject},
      {"Digest realm=\"r\xE9" "alm\", nonce=n2, stale=TRUE",
       AuthorizationResult::kStale},
      {"Digest stale=true", AuthorizationResult::kStale},
      {"Digest realm=\"r\xE9" "alm\", nonce=n2, stale=false",
       AuthorizationResult::kReject},
      {"Digest realm=other, nonce=n2", AuthorizationResult::kDifferentRealm},
      // Compared with the realm as received, not its UTF-8 form.
      {"Digest realm=\"r\xC3\xA9" "alm\", nonce=n2",
       AuthorizationResult::kDifferentRealm},
      {"Digest nonce=n2", AuthorizationResult::kDifferentRealm},
      {"Basic realm=\"r\xE9" "alm\"", AuthorizationResult::kInvalid},
  };
  // All rows go to the same handler, so a row that altered its state could upset the rows after
  // it.
  for (const auto& c : kCases) {
    EXPECT_EQ(handler->HandleAnotherChallenge(AuthChallengeTokenizer(c.challenge)),
              c.result)
        << c.challenge;
  }
  // The handler's own state is not changed.
  EXPECT_EQ(handler->nonce(), "n1");
  // Still false although two rows announced stale=true: the flag belongs to the challenge the
  // handler was created from.
  EXPECT_FALSE(handler->stale());
}

// Checks the form of the nonce and that two in a row differ. With 64 random bits an accidental
// match is too unlikely to matter.
TEST_F(DigestTest, DynamicNonceGenerator) {
  HttpAuthHandlerDigest::DynamicNonceGenerator generator;
  const std::string a = generator.GenerateNonce();
  const std::string b = generator.GenerateNonce();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);

  // The default factory uses it.
  auto handler = MustCreate("Digest realm=r, nonce=nn, qop=auth");
  ASSERT_TRUE(handler);
  // SetClientNonce is not called in this test, so the factory still has the generator its
  // constructor made. qop=auth is needed in the challenge for the client nonce to appear at all.
  const std::string token = Token(handler.get(), "GET",
                                  "http://www.example.com/", Credentials("u", "p"));
  const size_t cnonce = token.find("cnonce=\"");
  ASSERT_NE(cnonce, std::string::npos);
  // Eight characters for cnonce=" itself, 16 for the digits and 1 for the closing quote. The sum
  // reaching the token's full size also shows that cnonce comes last in this header.
  EXPECT_EQ(token.size(), cnonce + 8 + 16 + 1);
}

// These spellings are written into the header, whatever case the challenge used: one that says
// "md5-SESS" is answered with "MD5-sess".
TEST(DigestAlgorithmTest, Names) {
  EXPECT_EQ(HttpAuthHandlerDigest::AlgorithmToString(Algorithm::kUnspecified), "");
  EXPECT_EQ(HttpAuthHandlerDigest::AlgorithmToString(Algorithm::kMd5), "MD5");
  EXPECT_EQ(HttpAuthHandlerDigest::AlgorithmToString(Algorithm::kMd5Sess),
            "MD5-sess");
  EXPECT_EQ(HttpAuthHandlerDigest::AlgorithmToString(Algorithm::kSha256),
            "SHA-256");
  EXPECT_EQ(HttpAuthHandlerDigest::AlgorithmToString(Algorithm::kSha256Sess),
            "SHA-256-sess");
}

}  // namespace
}  // namespace net
