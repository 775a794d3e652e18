// The coarse protocol family of the connection that carried a response.

#ifndef NET_HTTP_HTTP_CONNECTION_INFO_H_
#define NET_HTTP_HTTP_CONNECTION_INFO_H_

#include <cstdint>

namespace net {

enum class HttpConnectionFamily : uint32_t {
  kHttp1 = 0,
  kHttp2 = 1,
  kQuic = 2,
  kOther = 3,
};

// The largest connection protocol value a response can carry.
inline constexpr int32_t kMaxConnectionProtocol = 42;

// The family of connection protocol value `connection_protocol`
// (0..kMaxConnectionProtocol); any other value stops the process.
HttpConnectionFamily ConnectionProtocolFamily(int32_t connection_protocol);

}  // namespace net

#endif  // NET_HTTP_HTTP_CONNECTION_INFO_H_
