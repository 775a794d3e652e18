#include "net/http/http_auth_handler_basic.h"

#include "base/base64.h"
#include "base/check.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "net/base/net_errors.h"
#include "net/base/network_text_conversion.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_preferences.h"

namespace net {

namespace {

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

}  // namespace

HttpAuthHandlerBasic::Factory::Factory() = default;

HttpAuthHandlerBasic::Factory::~Factory() = default;

int HttpAuthHandlerBasic::Factory::CreateAuthHandler(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, CreateReason /*reason*/,
    int /*nonce_count*/, const SourcedNetLog& net_log,
    HostResolver* /*host_resolver*/,
    std::unique_ptr<HttpAuthHandler>* handler) {
  handler->reset();
  const HttpAuthPreferences* preferences = http_auth_preferences();
  if (preferences && !preferences->basic_over_http_enabled() &&
      origin.scheme() == "http") {
    return ERR_UNSUPPORTED_AUTH_SCHEME;
  }
  auto basic = std::make_unique<HttpAuthHandlerBasic>();
  if (!basic->InitFromChallenge(challenge, target, ssl_info, anonymization_key,
                                origin, net_log)) {
    return ERR_INVALID_RESPONSE;
  }
  *handler = std::move(basic);
  return OK;
}

HttpAuthHandlerBasic::HttpAuthHandlerBasic() = default;

HttpAuthHandlerBasic::~HttpAuthHandlerBasic() = default;

bool HttpAuthHandlerBasic::ParseRealm(const AuthChallengeTokenizer& challenge,
                                      std::string* realm) {
  realm->clear();
  HttpText::PairCursor pairs = challenge.ParamPairs();
  while (pairs.GetNext()) {
    if (!SameAscii(pairs.name(), "realm")) continue;
    if (!ConvertToUtf8AndNormalize(pairs.value(), "ISO-8859-1", realm))
      return false;
  }
  return pairs.valid();
}

bool HttpAuthHandlerBasic::Init(const AuthChallengeTokenizer& challenge,
                                const SSLInfo& /*ssl_info*/,
                                const NetworkAnonymizationKey& /*key*/) {
  auth_scheme_ = AuthScheme::kBasic;
  score_ = 1;
  properties_ = 0;
  if (challenge.Scheme() != HttpAuth::SchemeToString(AuthScheme::kBasic))
    return false;
  std::string realm;
  if (!ParseRealm(challenge, &realm)) return false;
  realm_ = std::move(realm);
  return true;
}

int HttpAuthHandlerBasic::GenerateAuthTokenImpl(
    const AuthCredentials* credentials, const HttpRequestInfo& /*request*/,
    NetCompletionCallback /*callback*/, std::string* auth_token) {
  CHECK(credentials);
  const std::string user_pass =
      base::ConvertUtf16ToUtf8(credentials->username) + ":" +
      base::ConvertUtf16ToUtf8(credentials->password);
  *auth_token = "Basic " + base::EncodeBase64(user_pass);
  return OK;
}

AuthorizationResult HttpAuthHandlerBasic::HandleAnotherChallengeImpl(
    const AuthChallengeTokenizer& challenge) {
  std::string realm;
  if (!ParseRealm(challenge, &realm)) return AuthorizationResult::kInvalid;
  return realm == realm_ ? AuthorizationResult::kReject
                         : AuthorizationResult::kDifferentRealm;
}

}  // namespace net
