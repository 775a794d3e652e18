// The vocabulary of HTTP authentication: schemes, targets and credentials.

#ifndef NET_HTTP_HTTP_AUTH_H_
#define NET_HTTP_HTTP_AUTH_H_

#include <cstdint>
#include <string>

namespace net {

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
