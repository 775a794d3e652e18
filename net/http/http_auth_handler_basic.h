// HttpAuthHandlerBasic: the Basic scheme of RFC 7617. The realm is read as
// ISO-8859-1 and kept as normalised UTF-8; the token is the base64 of the
// UTF-8 user name, ":" and the UTF-8 password.

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_BASIC_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_BASIC_H_

#include <memory>
#include <string>

#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"

namespace net {

class HttpAuthHandlerBasic : public HttpAuthHandler {
 public:
  class Factory : public HttpAuthHandlerFactory {
   public:
    Factory();
    ~Factory() override;

    // ERR_UNSUPPORTED_AUTH_SCHEME for an "http" origin when the preferences
    // disable Basic over HTTP; ERR_INVALID_RESPONSE for a malformed
    // challenge.
    [[nodiscard]] int CreateAuthHandler(
        const AuthChallengeTokenizer& challenge, AuthTarget target,
        const SSLInfo& ssl_info,
        const NetworkAnonymizationKey& anonymization_key,
        const url::SchemeHostPortTuple& origin, CreateReason reason,
        int nonce_count, const SourcedNetLog& net_log,
        HostResolver* host_resolver,
        std::unique_ptr<HttpAuthHandler>* handler) override;
  };

  HttpAuthHandlerBasic();
  ~HttpAuthHandlerBasic() override;

  // The last "realm" parameter (any ASCII case) converted from ISO-8859-1
  // to normalised UTF-8 into `*realm` (empty when none). False when a
  // conversion fails or a parameter is malformed.
  [[nodiscard]] static bool ParseRealm(const AuthChallengeTokenizer& challenge,
                                       std::string* realm);

 protected:
  [[nodiscard]] bool Init(
      const AuthChallengeTokenizer& challenge, const SSLInfo& ssl_info,
      const NetworkAnonymizationKey& anonymization_key) override;
  [[nodiscard]] int GenerateAuthTokenImpl(const AuthCredentials* credentials,
                                          const HttpRequestInfo& request,
                                          NetCompletionCallback callback,
                                          std::string* auth_token) override;
  AuthorizationResult HandleAnotherChallengeImpl(
      const AuthChallengeTokenizer& challenge) override;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_BASIC_H_
