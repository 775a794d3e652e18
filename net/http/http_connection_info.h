// The protocol of the connection that carried a response: its text name and
// its coarse family.

#ifndef NET_HTTP_HTTP_CONNECTION_INFO_H_
#define NET_HTTP_HTTP_CONNECTION_INFO_H_

#include <cstdint>
#include <string_view>

namespace net {

enum class HttpConnectionFamily : uint32_t {
  kHttp1 = 0,
  kHttp2 = 1,
  kQuic = 2,
  kOther = 3,
};

// The largest connection protocol value a response can carry.
inline constexpr int32_t kMaxConnectionProtocol = 42;

// Connection protocol values with their names (ConnectionProtocolName).
namespace connection_protocol {
inline constexpr int32_t kUnknown = 0;            // "unknown"
inline constexpr int32_t kHttp11 = 1;             // "http/1.1"
inline constexpr int32_t kHttp2 = 4;              // "h2"
inline constexpr int32_t kQuicUnknownVersion = 5;  // "http/2+quic"
inline constexpr int32_t kQuic46 = 25;            // "http/2+quic/46"
inline constexpr int32_t kQuic999 = 27;           // "http2+quic/999"
inline constexpr int32_t kQuicDraft29 = 38;       // "h3-29"
inline constexpr int32_t kQuicRfcV1 = 40;         // "h3"
inline constexpr int32_t kQuic2Draft8 = 42;       // "h3/quic2draft08"
}  // namespace connection_protocol

// The family of connection protocol value `connection_protocol`
// (0..kMaxConnectionProtocol); any other value stops the process.
HttpConnectionFamily ConnectionProtocolFamily(int32_t connection_protocol);

// The protocol's text name ("http/1.1", "h2", "h3", ...). Value 2 has no
// name and, like values outside 0..kMaxConnectionProtocol, stops the
// process.
std::string_view ConnectionProtocolName(int32_t connection_protocol);

// "Http1", "Http2", "Http3", "Other".
std::string_view ProtocolFamilyName(HttpConnectionFamily family);

}  // namespace net

#endif  // NET_HTTP_HTTP_CONNECTION_INFO_H_
