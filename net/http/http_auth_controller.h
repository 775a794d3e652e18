// HttpAuthController: the HTTP authentication of one request chain against
// one target, the origin server (401, "WWW-Authenticate", "Authorization")
// or a proxy (407, "Proxy-Authenticate", "Proxy-Authorization"). For every
// attempt it decides whether an authorization header goes out and what it
// holds; for every challenge it judges the current handler, picks the best
// new challenge and the identity to try next: the URL's embedded user name
// and password, the authentication cache, the platform's default
// credentials, and finally the user (the caller shows the challenge and
// calls ResetAuth).
//
// Calling order: MaybeGenerateAuthToken before each attempt, then
// AddAuthorizationHeader when HasReadyHandler; on 401/407
// HandleAuthChallenge, then HaveAuthHandler (is a restart possible?) and
// TakeAuthInfo (what to show); later ResetAuth with the user's credentials
// (or empty ones) and a new attempt.
//
// Reference counted, network thread only.

#ifndef NET_HTTP_HTTP_AUTH_CONTROLLER_H_
#define NET_HTTP_HTTP_AUTH_CONTROLLER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "net/base/auth_challenge_details.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/http_auth.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HostResolver;
class HttpAuthCache;
class HttpAuthHandler;
class HttpAuthHandlerFactory;
class HttpRequestHeaders;
class HttpResponseHeaders;
struct HttpRequestInfo;
struct SSLInfo;

// Where the identity being tried came from.
enum class IdentitySource : int32_t {
  kNone = 0,
  kPathLookup = 1,  // A cache entry found by path before any challenge.
  kUrl = 2,  // The URL's user name and password.
  kRealmLookup = 3,  // A cache entry found by realm and scheme.
  kExternal = 4,  // Given by the user through ResetAuth.
  kDefaultCredentials = 5,  // The platform's single sign-on; no credentials.
};

struct AuthIdentity {
  IdentitySource source = IdentitySource::kNone;
  bool invalid = true;
  AuthCredentials credentials;
};

class HttpAuthController {
 public:
  // The ways of discarding the handler.
  enum class DropAction : int32_t {
    kForgetCachedCredentials = 0,
    kDisableScheme = 1,
    kKeepIdentity = 2,
  };

  // None of the pointers is owned; all must outlive the controller.
  // `host_resolver` may be null.
  HttpAuthController(AuthTarget target, const url::CanonicalURL& auth_url,
                     const NetworkAnonymizationKey& anonymization_key,
                     HttpAuthCache* auth_cache,
                     HttpAuthHandlerFactory* handler_factory,
                     HostResolver* host_resolver);
  HttpAuthController(const HttpAuthController&) = delete;
  HttpAuthController& operator=(const HttpAuthController&) = delete;

  // The count starts at 0; the last Release destroys the controller.
  void AddRef();
  void Release();

  // OK when there is nothing to send or the token is ready, ERR_IO_PENDING
  // when `callback` will run, or an error. `request` must stay alive until
  // then. A token that could not be a header value is treated as
  // ERR_INVALID_AUTH_CREDENTIALS: the handler is dropped and no header goes
  // out.
  [[nodiscard]] int MaybeGenerateAuthToken(const HttpRequestInfo& request,
                                           NetCompletionCallback callback,
                                           const SourcedNetLog& caller_net_log);

  // Moves the pending token into `headers`; a token is sent once.
  void AddAuthorizationHeader(HttpRequestHeaders* headers);

  // OK, or ERR_PROXY_AUTH_UNSUPPORTED when a tunnel is being established
  // and no challenge can be answered.
  [[nodiscard]] int HandleAuthChallenge(
      std::shared_ptr<const HttpResponseHeaders> headers,
      const SSLInfo& ssl_info, bool do_not_send_server_auth,
      bool establishing_tunnel, const SourcedNetLog& caller_net_log);

  // The user's answer to the challenge (empty credentials are allowed:
  // they let an identity the controller found itself go ahead).
  void ResetAuth(const AuthCredentials& credentials);

  bool HaveAuthHandler() const;
  bool HasReadyHandler() const;
  // The handler's scheme authenticates the connection.
  bool NeedsHTTP11() const;
  // Swaps the challenge description with `*other`.
  void TakeAuthInfo(std::optional<AuthChallengeDetails>* other);

  bool IsAuthSchemeDisabled(AuthScheme scheme) const;
  void DisableAuthScheme(AuthScheme scheme);
  // The URL's credentials are never tried.
  void DisableEmbeddedIdentity();
  // A proxy connection closed between rounds: the handler goes, the
  // identity may be tried again.
  void OnConnectionClosed();

  // For tests.
  const AuthIdentity& identity_for_testing() const { return identity_; }
  HttpAuthHandler* handler_for_testing() const { return handler_.get(); }
  const SourcedNetLog& net_log_for_testing() const { return net_log_; }

 private:
  ~HttpAuthController();

  void BindNetLog(const SourcedNetLog& caller_net_log);
  bool TryPreemptiveAuth(const SourcedNetLog& caller_net_log);
  void OnTokenReady(int result);
  [[nodiscard]] int FinishTokenResult(int result);
  bool PickNextIdentity();
  void DropHandler(DropAction action);
  void FillChallengeInfo();
  // 0 start, 1 reject.
  void RecordAuthEvent(int event) const;

  int32_t ref_count_ = 0;
  const AuthTarget target_;
  const url::CanonicalURL auth_url_;
  const url::SchemeHostPortTuple origin_;
  const std::string auth_path_;
  const NetworkAnonymizationKey anonymization_key_;
  std::unique_ptr<HttpAuthHandler> handler_;
  AuthIdentity identity_;
  std::string auth_token_;
  std::optional<AuthChallengeDetails> auth_info_;
  bool embedded_identity_used_ = false;
  bool default_credentials_used_ = false;
  HttpAuthCache* const auth_cache_;
  HttpAuthHandlerFactory* const handler_factory_;
  HostResolver* const host_resolver_;
  std::set<AuthScheme> disabled_schemes_;
  NetCompletionCallback callback_;
  SourcedNetLog net_log_;
};

// A counted handle of a controller.
class HttpAuthControllerRef {
 public:
  HttpAuthControllerRef() = default;
  explicit HttpAuthControllerRef(HttpAuthController* controller)
      : controller_(controller) {
    if (controller_) controller_->AddRef();
  }
  HttpAuthControllerRef(const HttpAuthControllerRef& other)
      : HttpAuthControllerRef(other.controller_) {}
  HttpAuthControllerRef(HttpAuthControllerRef&& other) noexcept
      : controller_(other.controller_) {
    other.controller_ = nullptr;
  }
  HttpAuthControllerRef& operator=(HttpAuthControllerRef other) noexcept {
    std::swap(controller_, other.controller_);
    return *this;
  }
  ~HttpAuthControllerRef() {
    if (controller_) controller_->Release();
  }

  HttpAuthController* get() const { return controller_; }
  HttpAuthController* operator->() const { return controller_; }
  explicit operator bool() const { return controller_ != nullptr; }

 private:
  HttpAuthController* controller_ = nullptr;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_CONTROLLER_H_
