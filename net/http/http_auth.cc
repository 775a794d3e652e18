/*
 * Translates authentication enums to and from their text and works through a response's challenge
 * headers. ChooseBestChallenge turns each challenge into a handler and keeps one; after a round
 * with that handler, HandleChallengeResponse lets it judge the challenges of the next response.
 * Both walk the headers under the name ChallengeHeaderName gives for the target, with a position
 * that NextValue moves along. The class holds no state, so whatever lasts between rounds lives in
 * the handler the caller owns.
 */
#include "net/http/http_auth.h"

#include <array>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_response_headers.h"

namespace net {

namespace {

// Indexed by the value of AuthScheme, so the order must follow the enum: "ntlm" sits at 2 because
// kNtlm is 2. kNone, 6, lies one past the end.
constexpr std::array<std::string_view, 6> kSchemeNames = {
    "basic", "digest", "ntlm", "negotiate", "spdyproxy", "mock"};

}  // namespace

std::string_view HttpAuth::SchemeToString(AuthScheme scheme) {
  const auto index = static_cast<size_t>(scheme);
  CHECK(index < kSchemeNames.size())
      << "auth scheme " << static_cast<int32_t>(scheme);
  return kSchemeNames[index];
}

std::optional<AuthScheme> HttpAuth::StringToScheme(std::string_view name) {
  for (size_t i = 0; i < kSchemeNames.size(); ++i) {
    if (kSchemeNames[i] == name) return static_cast<AuthScheme>(i);
  }
  return std::nullopt;
}

std::string_view HttpAuth::TargetToString(AuthTarget target) {
  return target == AuthTarget::kProxy ? "proxy" : "server";
}

std::string_view HttpAuth::ChallengeHeaderName(AuthTarget target) {
  return target == AuthTarget::kProxy ? "Proxy-Authenticate"
                                      : "WWW-Authenticate";
}

std::string_view HttpAuth::AuthorizationHeaderName(AuthTarget target) {
  return target == AuthTarget::kProxy ? "Proxy-Authorization"
                                      : "Authorization";
}

std::string_view HttpAuth::AuthorizationResultToString(AuthorizationResult result) {
  switch (result) {
    case AuthorizationResult::kAccept:
      return "accept";
    case AuthorizationResult::kReject:
      return "reject";
    case AuthorizationResult::kStale:
      return "stale";
    case AuthorizationResult::kInvalid:
      return "invalid";
    case AuthorizationResult::kDifferentRealm:
      return "different_realm";
  }
  // The switch has no default, so a value outside the enum, such as one cast from an integer, ends
  // up here.
  CHECK(false) << "authorization result " << static_cast<int32_t>(result);
  return "";
}

base::DictValue HttpAuth::AuthorizationResultParams(
    std::string_view name, AuthorizationResult result) {
  base::DictValue dict;
  dict.SetStringView(name, AuthorizationResultToString(result));
  return dict;
}

void HttpAuth::ChooseBestChallenge(
    HttpAuthHandlerFactory* factory, const HttpResponseHeaders& headers,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    AuthTarget target, const url::SchemeHostPortTuple& origin,
    const std::set<AuthScheme>& disabled_schemes, const SourcedNetLog& net_log,
    HostResolver* host_resolver, std::unique_ptr<HttpAuthHandler>* handler) {
  CHECK(factory);
  CHECK(handler->get() == nullptr);
  const std::string_view header_name = ChallengeHeaderName(target);
  std::unique_ptr<HttpAuthHandler> best;
  size_t position = 0;
  while (std::optional<std::string_view> challenge =
             headers.NextValue(&position, header_name)) {
    std::unique_ptr<HttpAuthHandler> current;
    const int result = factory->CreateAuthHandlerFromString(
        *challenge, target, ssl_info, anonymization_key, origin, net_log,
        host_resolver, &current);
    if (result != OK) {
      VLOG(1) << "Unable to create AuthHandler. Status: "
              << NetErrorToName(result) << " Challenge: " << *challenge;
      continue;
    }
    // With scores 1, 4 and 4 the second challenge wins, since a tie keeps the earlier one. A
    // disabled scheme is dropped only now because the scheme is read from the finished handler.
    if (current && (!best || best->score() < current->score()) &&
        disabled_schemes.count(current->auth_scheme()) == 0) {
      best = std::move(current);
    }
  }
  *handler = std::move(best);
}

AuthorizationResult HttpAuth::HandleChallengeResponse(
    HttpAuthHandler* handler, const HttpResponseHeaders& headers,
    AuthTarget target, const std::set<AuthScheme>& disabled_schemes,
    std::string* challenge_used) {
  CHECK(handler);
  challenge_used->clear();
  const AuthScheme scheme = handler->auth_scheme();
  // Tested after the clearing above, so a rejection here leaves no challenge text from an earlier
  // round.
  if (disabled_schemes.count(scheme) != 0) return AuthorizationResult::kReject;
  const std::string_view scheme_name = SchemeToString(scheme);
  const std::string_view header_name = ChallengeHeaderName(target);
  size_t position = 0;
  while (std::optional<std::string_view> challenge =
             headers.NextValue(&position, header_name)) {
    const AuthChallengeTokenizer tokenizer(*challenge);
    if (tokenizer.Scheme() != scheme_name) continue;
    const AuthorizationResult result = handler->HandleAnotherChallenge(tokenizer);
    // An invalid answer moves on to the next challenge of the scheme: a malformed one followed by
    // a stale one yields kStale with the second one's text. If all are invalid the loop runs out
    // and the result is kReject, not kInvalid.
    if (result != AuthorizationResult::kInvalid) {
      *challenge_used = std::string(*challenge);
      return result;
    }
  }
  // Finding no challenge of the scheme is a rejection.
  return AuthorizationResult::kReject;
}

}  // namespace net
