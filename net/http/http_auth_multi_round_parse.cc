#include "net/http/http_auth_multi_round_parse.h"

#include "base/base64.h"
#include "net/http/http_auth_challenge_tokenizer.h"

namespace net {

bool SchemeIsValid(AuthScheme scheme, const AuthChallengeTokenizer& challenge) {
  return challenge.Scheme() == HttpAuth::SchemeToString(scheme);
}

AuthorizationResult ParseFirstRoundChallenge(
    AuthScheme scheme, const AuthChallengeTokenizer& challenge) {
  if (!SchemeIsValid(scheme, challenge)) return AuthorizationResult::kInvalid;
  if (!challenge.Base64Param().empty()) return AuthorizationResult::kInvalid;
  return AuthorizationResult::kAccept;
}

AuthorizationResult ParseLaterRoundChallenge(
    AuthScheme scheme, const AuthChallengeTokenizer& challenge,
    std::string* encoded_token, std::string* decoded_token) {
  if (!SchemeIsValid(scheme, challenge)) return AuthorizationResult::kInvalid;
  *encoded_token = std::string(challenge.Base64Param());
  if (encoded_token->empty()) return AuthorizationResult::kReject;
  if (!base::DecodeBase64(*encoded_token, decoded_token))
    return AuthorizationResult::kInvalid;
  return AuthorizationResult::kAccept;
}

}  // namespace net
