/*
 * Defaults the special members out of line; as no move operations are declared, moving a struct
 * copies it.
 */
#include "net/base/auth_challenge_details.h"

namespace net {

AuthChallengeDetails::AuthChallengeDetails() = default;
AuthChallengeDetails::AuthChallengeDetails(const AuthChallengeDetails&) =
    default;
AuthChallengeDetails& AuthChallengeDetails::operator=(
    const AuthChallengeDetails&) = default;
AuthChallengeDetails::~AuthChallengeDetails() = default;

}  // namespace net
