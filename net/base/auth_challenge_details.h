// AuthChallengeDetails: what a server or proxy asked for when it demanded
// authentication.

#ifndef NET_BASE_AUTH_CHALLENGE_DETAILS_H_
#define NET_BASE_AUTH_CHALLENGE_DETAILS_H_

#include <string>

#include "url/scheme_host_port_tuple.h"

namespace net {

struct AuthChallengeDetails {
  AuthChallengeDetails();
  AuthChallengeDetails(const AuthChallengeDetails&);
  AuthChallengeDetails& operator=(const AuthChallengeDetails&);
  ~AuthChallengeDetails();

  // The challenge came from a proxy rather than the server.
  bool is_proxy = false;
  url::SchemeHostPortTuple challenger;
  // The authentication scheme's name ("basic", "digest" ...).
  std::string scheme;
  std::string realm;
  // The text of the challenge header.
  std::string challenge;
  // The path of the request that was challenged.
  std::string path;
};

}  // namespace net

#endif  // NET_BASE_AUTH_CHALLENGE_DETAILS_H_
