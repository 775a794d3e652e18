// HttpAuthMechanism: the token exchange of a connection-based scheme
// (NTLM, Negotiate), apart from the handler that ties it to a request.

#ifndef NET_HTTP_HTTP_AUTH_MECHANISM_H_
#define NET_HTTP_HTTP_AUTH_MECHANISM_H_

#include <string>

#include "net/base/net_completion_callback.h"
#include "net/http/http_auth.h"
#include "net/http/http_auth_preferences.h"
#include "net/log/sourced_net_log.h"

namespace net {

class AuthChallengeTokenizer;

class HttpAuthMechanism {
 public:
  virtual ~HttpAuthMechanism() = default;

  [[nodiscard]] virtual bool Init(const SourcedNetLog& net_log) = 0;
  virtual bool NeedsIdentity() const = 0;
  virtual bool AllowsExplicitCredentials() const = 0;
  virtual AuthorizationResult ParseChallenge(
      const AuthChallengeTokenizer& challenge) = 0;
  // The token for the next round into `*auth_token`: OK, ERR_IO_PENDING
  // (then `callback`) or an error. `credentials` may be null.
  [[nodiscard]] virtual int GenerateAuthToken(
      const AuthCredentials* credentials, const std::string& spn,
      const std::string& channel_bindings, std::string* auth_token,
      const SourcedNetLog& net_log, NetCompletionCallback callback) = 0;
  virtual void SetDelegation(DelegationType delegation_type) = 0;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_MECHANISM_H_
