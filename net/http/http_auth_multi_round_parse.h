// Challenge parsing shared by the multi-round schemes (NTLM, Negotiate):
// a first challenge carries no token, a later one carries the server's
// base64 token.

#ifndef NET_HTTP_HTTP_AUTH_MULTI_ROUND_PARSE_H_
#define NET_HTTP_HTTP_AUTH_MULTI_ROUND_PARSE_H_

#include <string>

#include "net/http/http_auth.h"

namespace net {

class AuthChallengeTokenizer;

// The challenge's scheme is `scheme`'s name.
bool SchemeIsValid(AuthScheme scheme, const AuthChallengeTokenizer& challenge);

// Accept for a challenge of the scheme without a token, else invalid.
AuthorizationResult ParseFirstRoundChallenge(
    AuthScheme scheme, const AuthChallengeTokenizer& challenge);

// Accept with the token in `*encoded_token` and its bytes in
// `*decoded_token`; reject when the challenge carries no token (the server
// refused the last one); invalid for another scheme or undecodable base64.
AuthorizationResult ParseLaterRoundChallenge(
    AuthScheme scheme, const AuthChallengeTokenizer& challenge,
    std::string* encoded_token, std::string* decoded_token);

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_MULTI_ROUND_PARSE_H_
