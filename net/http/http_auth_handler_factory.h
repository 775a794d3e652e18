// HttpAuthHandlerFactory: turns one tokenized challenge into a scheme
// handler. HttpAuthSchemeRegistry is the factory the request context uses:
// it maps lower-case scheme names to the schemes' own factories, checks the
// allowed schemes and logs each creation.

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_FACTORY_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "net/base/network_anonymization_key.h"
#include "base/functional/callback.h"
#include "net/http/http_auth.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class AuthChallengeTokenizer;
class HostResolver;
class HttpAuthHandler;
class HttpAuthMechanism;
class HttpAuthPreferences;
class HttpAuthSchemeRegistry;
class SourcedNetLog;
struct SSLInfo;

// Makes the mechanism of each Negotiate handler in place of the GSSAPI
// one (HttpAuthHandlerNegotiate::MechanismFactory).
using NegotiateMechanismFactory = base::ReusableCallback<
    std::unique_ptr<HttpAuthMechanism>(const HttpAuthPreferences*)>;

enum class CreateReason : int32_t {
  kChallenge = 0,   // For a challenge that was received.
  kPreemptive = 1,  // From a cached challenge, before any answer.
};

class HttpAuthHandlerFactory {
 public:
  HttpAuthHandlerFactory();
  HttpAuthHandlerFactory(const HttpAuthHandlerFactory&) = delete;
  HttpAuthHandlerFactory& operator=(const HttpAuthHandlerFactory&) = delete;
  virtual ~HttpAuthHandlerFactory();

  // OK with `*handler` set, or an error with it cleared: ERR_INVALID_RESPONSE
  // for a challenge the scheme rejects, ERR_UNSUPPORTED_AUTH_SCHEME for a
  // scheme that is not offered. `nonce_count` is 1 for a challenge and the
  // cached entry's count for a preemptive handler.
  virtual int CreateAuthHandler(const AuthChallengeTokenizer& challenge,
                                AuthTarget target, const SSLInfo& ssl_info,
                                const NetworkAnonymizationKey& anonymization_key,
                                const url::SchemeHostPortTuple& origin,
                                CreateReason reason, int nonce_count,
                                const SourcedNetLog& net_log,
                                HostResolver* host_resolver,
                                std::unique_ptr<HttpAuthHandler>* handler) = 0;

  // Not owned; must outlive the factory. May be null.
  virtual void set_http_auth_preferences(const HttpAuthPreferences* preferences) {
    http_auth_preferences_ = preferences;
  }
  const HttpAuthPreferences* http_auth_preferences() const {
    return http_auth_preferences_;
  }

  // CreateAuthHandler for a received challenge text.
  int CreateAuthHandlerFromString(
      std::string_view challenge, AuthTarget target, const SSLInfo& ssl_info,
      const NetworkAnonymizationKey& anonymization_key,
      const url::SchemeHostPortTuple& origin, const SourcedNetLog& net_log,
      HostResolver* host_resolver, std::unique_ptr<HttpAuthHandler>* handler);
  // CreateAuthHandler for a cached challenge text, with an empty SSLInfo.
  int CreatePreemptiveAuthHandlerFromString(
      std::string_view challenge, AuthTarget target,
      const NetworkAnonymizationKey& anonymization_key,
      const url::SchemeHostPortTuple& origin, int nonce_count,
      const SourcedNetLog& net_log, HostResolver* host_resolver,
      std::unique_ptr<HttpAuthHandler>* handler);

  // The registry with the default schemes (HttpAuthSchemeRegistry::Create).
  static std::unique_ptr<HttpAuthSchemeRegistry> CreateDefault(
      const HttpAuthPreferences* preferences = nullptr,
      std::string gssapi_library_name = std::string(),
      NegotiateMechanismFactory negotiate_mechanism_factory =
          NegotiateMechanismFactory());

 private:
  const HttpAuthPreferences* http_auth_preferences_ = nullptr;
};

class HttpAuthSchemeRegistry : public HttpAuthHandlerFactory {
 public:
  explicit HttpAuthSchemeRegistry(
      const HttpAuthPreferences* preferences = nullptr);
  ~HttpAuthSchemeRegistry() override;

  // "basic", "digest", "ntlm" and "negotiate". Negotiate loads the GSSAPI
  // library named `gssapi_library_name` (the default candidates when
  // empty) on its first challenge the preferences allow, and takes its
  // mechanism from `negotiate_mechanism_factory` when one is given.
  // `preferences`, when given, is set on the registry and on every
  // registered factory.
  static std::unique_ptr<HttpAuthSchemeRegistry> Create(
      const HttpAuthPreferences* preferences,
      std::string gssapi_library_name = std::string(),
      NegotiateMechanismFactory negotiate_mechanism_factory =
          NegotiateMechanismFactory());

  // Also hands the preferences to every registered factory.
  void set_http_auth_preferences(
      const HttpAuthPreferences* preferences) override;

  // The name is lower-cased. A factory gets the registry's preferences and
  // replaces (and destroys) an earlier one; null erases the name.
  void RegisterSchemeFactory(std::string_view scheme,
                             std::unique_ptr<HttpAuthHandlerFactory> factory);
  // The factory of the lower-cased name, or null.
  HttpAuthHandlerFactory* GetSchemeFactory(std::string_view scheme) const;
  // Membership in the preferences' allowed set when there is one, else in
  // {"basic", "digest", "ntlm", "negotiate"}.
  bool IsSchemeAllowed(std::string_view scheme) const;

  int CreateAuthHandler(const AuthChallengeTokenizer& challenge,
                        AuthTarget target, const SSLInfo& ssl_info,
                        const NetworkAnonymizationKey& anonymization_key,
                        const url::SchemeHostPortTuple& origin,
                        CreateReason reason, int nonce_count,
                        const SourcedNetLog& net_log,
                        HostResolver* host_resolver,
                        std::unique_ptr<HttpAuthHandler>* handler) override;

 private:
  std::map<std::string, std::unique_ptr<HttpAuthHandlerFactory>, std::less<>>
      factories_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_FACTORY_H_
