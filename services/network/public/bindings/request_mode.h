#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_MODE_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_MODE_H_

// The values of the request records' enumerations that code outside the
// bindings names, and the text form of the fetch request mode used in log
// and error texts.

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace network::lumom {

// The `mode` of a URL request.
enum class RequestMode : int32_t {
  kSameOrigin = 0,
  kNoCors = 1,
  kCors = 2,
  kCorsWithForcedPreflight = 3,
  kNavigate = 4,
};

// The operation of a request's private-state-token parameters.
enum class TrustTokenOperationType : int32_t {
  kIssuance = 0,
  kRedemption = 1,
  kSigning = 2,
};

// "kSameOrigin" ... "kNavigate", or nothing outside 0-4.
std::optional<std::string_view> RequestModeName(int32_t mode);
// Appends the name, or "Unknown RequestMode value: " and the number.
void AppendRequestMode(int32_t mode, std::string* text);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_REQUEST_MODE_H_
