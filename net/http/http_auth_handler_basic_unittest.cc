/*
 * Tests the Basic scheme's handler through its factory: which challenges are accepted, what realm
 * and properties follow from them, and what token the credentials give. Create parses a challenge
 * string and asks the factory for a handler; Token then draws a token from that handler and
 * expects it to be ready when the call returns. Where a test loops over a table, the row's
 * challenge or expected token is streamed into the failure message, so that a failing row can be
 * told apart.
 */
#include "net/http/http_auth_handler_basic.h"

#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/strings/utf_string_conversions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_preferences.h"
#include "net/http/http_request_info.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// Returns the factory's net error code and leaves the handler in `*handler`. The target is fixed
// to the server, the nonce count to 1 and the host resolver to null; `origin` decides whether the
// request counts as plain HTTP.
int Create(HttpAuthHandlerBasic::Factory* factory, std::string_view challenge,
           std::string_view origin, std::unique_ptr<HttpAuthHandler>* handler,
           CreateReason reason = CreateReason::kChallenge) {
  const AuthChallengeTokenizer tokenizer(challenge);
  const SSLInfo ssl_info;
  return factory->CreateAuthHandler(
      tokenizer, AuthTarget::kServer, ssl_info, NetworkAnonymizationKey(),
      url::SchemeHostPortTuple(url::CanonicalURL(origin)), reason, 1,
      SourcedNetLog(), nullptr, handler);
}

// Expects synchronous generation: the callback fails the test if it is ever run. EXPECT_EQ rather
// than ASSERT_EQ is used because a function that returns a value cannot hold an ASSERT macro, so
// after a failure the token is still returned and compared by the caller.
std::string Token(HttpAuthHandler* handler, std::u16string user,
                  std::u16string password) {
  HttpRequestInfo request;
  request.method = "GET";
  request.url = url::CanonicalURL("http://www.example.com/");
  const AuthCredentials credentials{std::move(user), std::move(password)};
  std::string token;
  EXPECT_EQ(handler->GenerateAuthToken(
                &credentials, request,
                NetCompletionCallback(base::BindSingleUse([](int) { FAIL(); })),
                &token),
            OK);
  return token;
}

// The token is the base64 form of user name, colon and password. With both empty only ":" is left,
// which encodes to "Og==", so empty credentials still give a well-formed token.
TEST(HttpAuthHandlerBasicTest, Tokens) {
  const struct {
    const char16_t* user;
    const char16_t* password;
    const char* token;
  } kCases[] = {
      {u"Aladdin", u"open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {u"", u"", "Basic Og=="},
      {u"user", u"", "Basic dXNlcjo="},
      {u"", u"pass", "Basic OnBhc3M="},
      // A colon in the password stays; the user name's colon is the user's.
      {u"a:b", u"c:d", "Basic YTpiOmM6ZA=="},
      // The credentials' UTF-8 form, whatever the realm's charset.
      {u"test", u"123\u00A3", "Basic dGVzdDoxMjPCow=="},
      {u"\u00E9", u"\u4E2D", "Basic w6k65Lit"},
  };
  HttpAuthHandlerBasic::Factory factory;
  for (const auto& c : kCases) {
    std::unique_ptr<HttpAuthHandler> handler;
    // The literal is split after \xE9 because a hex escape takes in every hex digit that follows,
    // and the "a" of "alm" is one. The non-ASCII realm is there to show that it has no effect on
    // how the credentials are encoded.
    ASSERT_EQ(Create(&factory, "Basic realm=\"r\xE9" "alm\"",
                     "http://www.example.com", &handler),
              OK);
    EXPECT_EQ(Token(handler.get(), c.user, c.password), c.token) << c.token;
  }
}

// The realm column counts only for rows whose result is OK; the loop leaves a refused row before
// comparing it. A missing realm and an empty one both give "", and of two realms the last is kept.
TEST(HttpAuthHandlerBasicTest, InitFromChallenge) {
  const struct {
    const char* challenge;
    int result;
    const char* realm;
  } kCases[] = {
      {"Basic realm=\"Thunder Bluff\"", OK, "Thunder Bluff"},
      {"basic realm=\"Thunder Bluff\"", OK, "Thunder Bluff"},
      {"BASIC REALM=Hello", OK, "Hello"},
      {"Basic", OK, ""},
      {"Basic realm=\"\"", OK, ""},
      {"Basic realm=first, realm=second", OK, "second"},
      {"Basic charset=UTF-8, realm=x", OK, "x"},
      // ISO-8859-1 bytes above 0x7F become UTF-8.
      {"Basic realm=\"foo-\xE5\"", OK, "foo-\xC3\xA5"},
      {"Basic realm=\"\xFF\xE9t\xE9\"", OK, "\xC3\xBF\xC3\xA9t\xC3\xA9"},
      // A realm pair without "=" and value.
      {"Basic realm", ERR_INVALID_RESPONSE, ""},
      {"Basic realm=x, y", ERR_INVALID_RESPONSE, ""},
      {"Digest realm=x, nonce=y", ERR_INVALID_RESPONSE, ""},
      {"", ERR_INVALID_RESPONSE, ""},
  };
  HttpAuthHandlerBasic::Factory factory;
  for (const auto& c : kCases) {
    std::unique_ptr<HttpAuthHandler> handler;
    EXPECT_EQ(Create(&factory, c.challenge, "http://www.example.com", &handler),
              c.result)
        << c.challenge;
    if (c.result != OK) {
      EXPECT_EQ(handler, nullptr);
      continue;
    }
    // Stops the test here on null, since the checks below dereference the handler.
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->realm(), c.realm) << c.challenge;
    EXPECT_EQ(handler->auth_scheme(), AuthScheme::kBasic);
    EXPECT_EQ(handler->score(), 1);
    EXPECT_EQ(handler->properties(), 0);
    // The text is kept exactly as sent, so "BASIC REALM=Hello" keeps its capitals although the
    // scheme and parameter names match in any case.
    EXPECT_EQ(handler->challenge_text(), c.challenge);
    EXPECT_TRUE(handler->NeedsIdentity());
    EXPECT_FALSE(handler->AllowsDefaultCredentials());
    EXPECT_TRUE(handler->AllowsExplicitCredentials());
  }
}

// One handler, made for realm "First", judges every row. Quotes around the realm make no
// difference but letter case does, and a challenge with no realm counts as a different one.
TEST(HttpAuthHandlerBasicTest, HandleAnotherChallenge) {
  const struct {
    const char* challenge;
    AuthorizationResult result;
  } kCases[] = {
      {"Basic realm=\"First\"", AuthorizationResult::kReject},
      {"Basic realm=First", AuthorizationResult::kReject},
      {"Basic realm=\"Second\"", AuthorizationResult::kDifferentRealm},
      {"Basic realm=\"first\"", AuthorizationResult::kDifferentRealm},
      {"Basic", AuthorizationResult::kDifferentRealm},
      {"Basic realm", AuthorizationResult::kInvalid},
  };
  HttpAuthHandlerBasic::Factory factory;
  std::unique_ptr<HttpAuthHandler> handler;
  ASSERT_EQ(Create(&factory, "Basic realm=\"First\"", "http://www.example.com",
                   &handler),
            OK);
  for (const auto& c : kCases) {
    EXPECT_EQ(handler->HandleAnotherChallenge(AuthChallengeTokenizer(c.challenge)),
              c.result)
        << c.challenge;
  }
}

TEST(HttpAuthHandlerBasicTest, BasicOverHttpPreference) {
  // Declared before the factory, which is given its address, so that it is destroyed after the
  // factory.
  HttpAuthPreferences preferences;
  HttpAuthHandlerBasic::Factory factory;
  std::unique_ptr<HttpAuthHandler> handler;
  // Allowed by default, with or without preferences.
  EXPECT_EQ(Create(&factory, "Basic realm=r", "http://www.example.com", &handler),
            OK);
  factory.set_http_auth_preferences(&preferences);
  EXPECT_EQ(Create(&factory, "Basic realm=r", "http://www.example.com", &handler),
            OK);

  // Changed after the factory received the pointer: the next call must see the new value, so the
  // factory may not work from a copy taken earlier.
  preferences.set_basic_over_http_enabled(false);
  EXPECT_EQ(Create(&factory, "Basic realm=r", "http://www.example.com", &handler),
            ERR_UNSUPPORTED_AUTH_SCHEME);
  // The handler still held the result of the earlier successful call, so null here shows that a
  // refusal clears it.
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(Create(&factory, "Basic realm=r", "https://www.example.com", &handler),
            OK);
  // ws is not "http".
  EXPECT_EQ(Create(&factory, "Basic realm=r", "ws://www.example.com", &handler),
            OK);
  // Preemptive creation is refused the same way, and otherwise allowed.
  EXPECT_EQ(Create(&factory, "Basic realm=r", "http://www.example.com", &handler,
                   CreateReason::kPreemptive),
            ERR_UNSUPPORTED_AUTH_SCHEME);
  EXPECT_EQ(Create(&factory, "Basic realm=r", "https://www.example.com",
                   &handler, CreateReason::kPreemptive),
            OK);
}

TEST(HttpAuthHandlerBasicTest, ParseRealm) {
  // A non-empty start value, so that the checks below show the realm being replaced, even by an
  // empty one when the challenge has no realm.
  std::string realm = "stale";
  EXPECT_TRUE(HttpAuthHandlerBasic::ParseRealm(
      AuthChallengeTokenizer("Basic REALM=\"a\\\"b\""), &realm));
  EXPECT_EQ(realm, "a\"b");
  EXPECT_TRUE(
      HttpAuthHandlerBasic::ParseRealm(AuthChallengeTokenizer("Basic"), &realm));
  EXPECT_EQ(realm, "");
  EXPECT_FALSE(HttpAuthHandlerBasic::ParseRealm(
      AuthChallengeTokenizer("Basic realm"), &realm));
}

}  // namespace
}  // namespace net
