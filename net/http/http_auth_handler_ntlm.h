// HttpAuthHandlerNTLM: the "NTLM" scheme. Connection based: the negotiate
// message, then the authenticate message answering the server's
// challenge, on one connection. Never preemptive and never with the
// platform's default credentials. Over TLS the authenticate message binds
// the server certificate ("tls-server-end-point").

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_NTLM_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_NTLM_H_

#include <memory>
#include <string>

#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_auth_ntlm_mechanism.h"

namespace net {

class HttpAuthHandlerNTLM : public HttpAuthHandler {
 public:
  class Factory : public HttpAuthHandlerFactory {
   public:
    Factory();
    ~Factory() override;

    // ERR_UNSUPPORTED_AUTH_SCHEME for a preemptive request;
    // ERR_INVALID_RESPONSE for a challenge the handler refuses.
    [[nodiscard]] int CreateAuthHandler(
        const AuthChallengeTokenizer& challenge, AuthTarget target,
        const SSLInfo& ssl_info,
        const NetworkAnonymizationKey& anonymization_key,
        const url::SchemeHostPortTuple& origin, CreateReason reason,
        int nonce_count, const SourcedNetLog& net_log,
        HostResolver* host_resolver,
        std::unique_ptr<HttpAuthHandler>* handler) override;
  };

  explicit HttpAuthHandlerNTLM(const HttpAuthPreferences* preferences);
  ~HttpAuthHandlerNTLM() override;

  bool NeedsIdentity() override;
  bool AllowsDefaultCredentials() override;
  bool AllowsExplicitCredentials() override;

  // "HTTP/host", with ":port" unless the port is the scheme's default.
  static std::string CreateSPN(const url::SchemeHostPortTuple& origin);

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

 private:
  HttpAuthNtlmMechanism mechanism_;
  std::string channel_bindings_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_NTLM_H_
