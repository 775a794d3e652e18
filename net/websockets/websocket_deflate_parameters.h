// The parameters of the permessage-deflate extension (RFC 7692), read from
// an extension record with exact error texts and written back into one.
#ifndef NET_WEBSOCKETS_WEBSOCKET_DEFLATE_PARAMETERS_H_
#define NET_WEBSOCKETS_WEBSOCKET_DEFLATE_PARAMETERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "net/websockets/websocket_extension.h"

namespace net {

enum class DeflateContextMode {
  // What the no_context_takeover parameters ask for.
  kResetEachMessage = 0,
  // The default: the window survives from one message to the next.
  kKeepBetweenMessages = 1,
};

struct WindowBitsSetting {
  int16_t bits = 15;
  // The parameter was named, with or without a value.
  bool specified = false;
  bool has_value = false;
};

// The server's settings govern what the server compresses, the client's
// the other direction.
struct PermessageDeflateParameters {
  // False with "client_max_window_bits must have value" when that
  // parameter is named without one: a server must say what the client is
  // to use.
  bool IsValidAsResponse(std::string* failure) const;
  // "permessage-deflate" with exactly the parameters that apply, in the
  // order server_no_context_takeover, client_no_context_takeover,
  // server_max_window_bits, client_max_window_bits.
  WebSocketExtensionRecord ToExtension() const;

  DeflateContextMode server_context_mode =
      DeflateContextMode::kKeepBetweenMessages;
  DeflateContextMode client_context_mode =
      DeflateContextMode::kKeepBetweenMessages;
  WindowBitsSetting server_max_window_bits;
  WindowBitsSetting client_max_window_bits;
};

// Resets `*parameters` to the defaults and fills it from `extension`. False
// with `*failure` set at the first fault: another name, or a parameter that
// is unknown, repeated or has an invalid value.
[[nodiscard]] bool ParsePermessageDeflateParameters(
    const WebSocketExtensionRecord& extension,
    PermessageDeflateParameters* parameters, std::string* failure);

// Decimal digits without a leading zero that fit an int.
[[nodiscard]] bool ParseWindowBitsValue(std::string_view text, int* value);

// The names the server endpoint has always used for the same things.
using DeflateParameters = PermessageDeflateParameters;
inline WebSocketExtensionRecord DeflateParametersToExtension(
    const PermessageDeflateParameters& parameters) {
  return parameters.ToExtension();
}

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_DEFLATE_PARAMETERS_H_
