// HttpAuthHandler: the common frame of every authentication scheme's
// handler. A handler is made for one challenge (or, preemptively, for a
// cached one), produces the authorization token of each request, and
// judges the later challenges of the same exchange. The scheme fills in
// Init, GenerateAuthTokenImpl and HandleAnotherChallengeImpl.

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_H_

#include <string>

#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/http_auth.h"
#include "net/log/sourced_net_log.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class AuthChallengeTokenizer;
struct HttpRequestInfo;
struct SSLInfo;

class HttpAuthHandler {
 public:
  // Property bits.
  static constexpr int kEncryptsIdentity = 1 << 0;
  static constexpr int kConnectionBased = 1 << 1;

  HttpAuthHandler();
  HttpAuthHandler(const HttpAuthHandler&) = delete;
  HttpAuthHandler& operator=(const HttpAuthHandler&) = delete;
  virtual ~HttpAuthHandler();

  // Keeps the origin, target, log and challenge text, then runs Init
  // between the "AUTH_HANDLER_INIT" events.
  [[nodiscard]] bool InitFromChallenge(
      const AuthChallengeTokenizer& challenge, AuthTarget target,
      const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
      const url::SchemeHostPortTuple& origin, const SourcedNetLog& net_log);

  // The token for `request` into `*auth_token`: OK, ERR_IO_PENDING (then
  // `callback` runs once with the result) or an error. `credentials` is
  // null for schemes that use the platform's default credentials.
  // `auth_token` must stay alive until the callback has run.
  [[nodiscard]] int GenerateAuthToken(const AuthCredentials* credentials,
                                      const HttpRequestInfo& request,
                                      NetCompletionCallback callback,
                                      std::string* auth_token);

  // Judges a later challenge of this handler's scheme.
  AuthorizationResult HandleAnotherChallenge(
      const AuthChallengeTokenizer& challenge);

  AuthScheme auth_scheme() const { return auth_scheme_; }
  // Decoded (UTF-8); may be empty.
  const std::string& realm() const { return realm_; }
  // The whole challenge as received.
  const std::string& challenge_text() const { return auth_challenge_; }
  int score() const { return score_; }
  int properties() const { return properties_; }
  AuthTarget target() const { return target_; }
  const url::SchemeHostPortTuple& origin() const { return origin_; }
  bool encrypts_identity() const {
    return properties_ != -1 && (properties_ & kEncryptsIdentity) != 0;
  }
  bool is_connection_based() const {
    return properties_ != -1 && (properties_ & kConnectionBased) != 0;
  }

  // Whether the next round needs a user name and password (false between
  // the rounds of connection-based schemes).
  virtual bool NeedsIdentity();
  // Whether the platform's default credentials may be used.
  virtual bool AllowsDefaultCredentials();
  // Whether the user may be asked for credentials.
  virtual bool AllowsExplicitCredentials();

 protected:
  // Sets the scheme, score and properties (and the realm, when there is
  // one); false rejects the challenge.
  [[nodiscard]] virtual bool Init(
      const AuthChallengeTokenizer& challenge, const SSLInfo& ssl_info,
      const NetworkAnonymizationKey& anonymization_key) = 0;
  [[nodiscard]] virtual int GenerateAuthTokenImpl(
      const AuthCredentials* credentials, const HttpRequestInfo& request,
      NetCompletionCallback callback, std::string* auth_token) = 0;
  virtual AuthorizationResult HandleAnotherChallengeImpl(
      const AuthChallengeTokenizer& challenge) = 0;

  const SourcedNetLog& net_log() const { return net_log_; }

  AuthScheme auth_scheme_ = AuthScheme::kNone;
  std::string realm_;
  std::string auth_challenge_;
  url::SchemeHostPortTuple origin_;
  int score_ = -1;
  AuthTarget target_ = static_cast<AuthTarget>(-1);
  int properties_ = -1;

 private:
  void OnGenerateAuthTokenComplete(int result);

  SourcedNetLog net_log_;
  NetCompletionCallback callback_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_H_
