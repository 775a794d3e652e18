// HttpAuthHandlerNegotiate: the "Negotiate" scheme (SPNEGO tokens, usually
// Kerberos) with the platform's default credentials only. It forms the
// service principal name once, after an optional canonical-name lookup
// (so DNS picks the Kerberos service), and asks its mechanism for every
// token. The factory loads the system GSSAPI library on the first
// Negotiate challenge the preferences allow; a failed load makes the
// scheme unsupported for the factory's lifetime.

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_NEGOTIATE_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_NEGOTIATE_H_

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_auth_gssapi.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"

namespace net {

class HttpAuthHandlerNegotiate : public HttpAuthHandler {
 public:
  using MechanismFactory = NegotiateMechanismFactory;

  class Factory : public HttpAuthHandlerFactory {
   public:
    // An empty `gssapi_library_name` tries the default candidates.
    explicit Factory(std::string gssapi_library_name = std::string(),
                     MechanismFactory mechanism_factory = MechanismFactory());
    ~Factory() override;

    [[nodiscard]] int CreateAuthHandler(
        const AuthChallengeTokenizer& challenge, AuthTarget target,
        const SSLInfo& ssl_info,
        const NetworkAnonymizationKey& anonymization_key,
        const url::SchemeHostPortTuple& origin, CreateReason reason,
        int nonce_count, const SourcedNetLog& net_log,
        HostResolver* host_resolver,
        std::unique_ptr<HttpAuthHandler>* handler) override;

    // Replaces the library, for tests.
    void set_library_for_testing(std::unique_ptr<GSSAPILibrary> library) {
      library_ = std::move(library);
    }
    GSSAPILibrary* library() const { return library_.get(); }

   private:
    MechanismFactory mechanism_factory_;
    bool is_unsupported_ = false;
    std::unique_ptr<GSSAPILibrary> library_;
  };

  HttpAuthHandlerNegotiate(std::unique_ptr<HttpAuthMechanism> mechanism,
                           const HttpAuthPreferences* preferences,
                           HostResolver* host_resolver);
  ~HttpAuthHandlerNegotiate() override;

  bool NeedsIdentity() override;
  bool AllowsDefaultCredentials() override;
  bool AllowsExplicitCredentials() override;

  // "HTTP@server", with ":port" for ports other than 80 and 443 when the
  // preferences include ports.
  std::string CreateSPN(const std::string& server) const;
  const std::string& spn_for_testing() const { return spn_; }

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
  enum class State : int32_t {
    kResolveCanonicalName = 0,
    kResolveCanonicalNameComplete = 1,
    kGenerateAuthToken = 2,
    kGenerateAuthTokenComplete = 3,
    kNone = 4,
  };

  // "AUTH_CHANNEL_BINDINGS", with the bindings as upper-case hex only for
  // logs that capture everything.
  void LogChannelBindings() const;
  void OnIOComplete(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoResolveCanonicalName();
  [[nodiscard]] int DoResolveCanonicalNameComplete(int result);
  [[nodiscard]] int DoGenerateAuthToken();
  [[nodiscard]] int DoGenerateAuthTokenComplete(int result);

  std::unique_ptr<HttpAuthMechanism> mechanism_;
  HostResolver* const host_resolver_;
  NetworkAnonymizationKey anonymization_key_;
  std::unique_ptr<HostResolveRequest> resolve_request_;
  bool already_called_ = false;
  bool has_credentials_ = false;
  AuthCredentials credentials_;
  std::string spn_;
  std::string channel_bindings_;
  NetCompletionCallback callback_;
  std::string* auth_token_ = nullptr;
  State next_state_ = State::kNone;
  const HttpAuthPreferences* const http_auth_preferences_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_NEGOTIATE_H_
