// The vocabulary of HTTP authentication: schemes, targets and credentials.

#ifndef NET_HTTP_HTTP_AUTH_H_
#define NET_HTTP_HTTP_AUTH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/values.h"

namespace url {
class SchemeHostPortTuple;
}

namespace net {

class HostResolver;
class HttpAuthHandler;
class HttpAuthHandlerFactory;
class HttpResponseHeaders;
class NetworkAnonymizationKey;
class SourcedNetLog;
struct SSLInfo;

enum class AuthScheme : int32_t {
  kBasic = 0,
  kDigest = 1,
  kNtlm = 2,
  kNegotiate = 3,
  kSpdyProxy = 4,
  kMock = 5,
  kNone = 6,  // No scheme chosen yet.
};

enum class AuthTarget : int32_t {
  kProxy = 0,
  kServer = 1,
};

// How a server or proxy judged the credentials of the last round.
enum class AuthorizationResult : int32_t {
  kAccept = 0,  // More rounds may follow.
  kReject = 1,
  kStale = 2,  // Only the nonce expired.
  kInvalid = 3,  // The challenge is malformed.
  kDifferentRealm = 4,
};

class HttpAuth {
 public:
  HttpAuth() = delete;

  // "basic", "digest", "ntlm", "negotiate", "spdyproxy", "mock"; kNone has
  // no name and stops the process.
  static std::string_view SchemeToString(AuthScheme scheme);
  // The scheme of one of those names (exact, lower case); none for any
  // other name, so that no scheme is invented from outside input.
  static std::optional<AuthScheme> StringToScheme(std::string_view name);
  // "proxy", "server".
  static std::string_view TargetToString(AuthTarget target);
  // "Proxy-Authenticate" / "WWW-Authenticate".
  static std::string_view ChallengeHeaderName(AuthTarget target);
  // "Proxy-Authorization" / "Authorization".
  static std::string_view AuthorizationHeaderName(AuthTarget target);
  // "accept", "reject", "stale", "invalid", "different_realm".
  static std::string_view AuthorizationResultToString(
      AuthorizationResult result);
  // {name: the result's name}, for the event log.
  static base::DictValue AuthorizationResultParams(std::string_view name,
                                                   AuthorizationResult result);

  // The handler of the best challenge in the target's challenge headers:
  // each is created through `factory` in header order; one replaces the
  // best so far when there is none yet or its score is strictly greater,
  // and its scheme is not disabled. Challenges that fail to make a handler
  // are skipped with a log line. `*handler` is null when none is usable.
  static void ChooseBestChallenge(
      HttpAuthHandlerFactory* factory, const HttpResponseHeaders& headers,
      const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
      AuthTarget target, const url::SchemeHostPortTuple& origin,
      const std::set<AuthScheme>& disabled_schemes,
      const SourcedNetLog& net_log, HostResolver* host_resolver,
      std::unique_ptr<HttpAuthHandler>* handler);

  // How the target's challenge headers judge the handler's last round: the
  // first answer other than invalid from a challenge of the handler's
  // scheme, with that challenge's text in `*challenge_used`; reject when
  // the scheme is disabled or no challenge of it answers.
  static AuthorizationResult HandleChallengeResponse(
      HttpAuthHandler* handler, const HttpResponseHeaders& headers,
      AuthTarget target, const std::set<AuthScheme>& disabled_schemes,
      std::string* challenge_used);
};

// A user name and password as the user typed them.
struct AuthCredentials {
  friend bool operator==(const AuthCredentials&,
                         const AuthCredentials&) = default;
  bool empty() const { return username.empty() && password.empty(); }

  std::u16string username;
  std::u16string password;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_H_
