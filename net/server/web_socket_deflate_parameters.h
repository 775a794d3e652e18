// DeflateParameters: the parameters of the permessage-deflate extension
// (RFC 7692), read from an offer and written back into a response.
#ifndef NET_SERVER_WEB_SOCKET_DEFLATE_PARAMETERS_H_
#define NET_SERVER_WEB_SOCKET_DEFLATE_PARAMETERS_H_

#include <cstdint>
#include <string>

#include "net/server/web_socket_extension.h"

namespace net {

enum class ContextTakeoverMode {
  kTakeOver,
  kDoNotTakeOver,
};

struct DeflateParameters {
  struct WindowBits {
    int16_t bits = 15;
    // The parameter was named, with or without a value.
    bool specified = false;
    bool has_value = false;
  };

  ContextTakeoverMode server_context_takeover_mode =
      ContextTakeoverMode::kTakeOver;
  ContextTakeoverMode client_context_takeover_mode =
      ContextTakeoverMode::kTakeOver;
  WindowBits server_max_window_bits;
  WindowBits client_max_window_bits;
};

// Reads `extension` as a permessage-deflate offer into `*parameters`
// (starting from the defaults). False with `*failure` set when the name is
// not "permessage-deflate" or a parameter is unknown, repeated or invalid.
bool ParsePermessageDeflateParameters(const WebSocketExtension& extension,
                                      DeflateParameters* parameters,
                                      std::string* failure);

// The "permessage-deflate" extension naming `parameters`, its parameters
// in the fixed order server_no_context_takeover, client_no_context_takeover,
// server_max_window_bits, client_max_window_bits.
WebSocketExtension DeflateParametersToExtension(
    const DeflateParameters& parameters);

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_DEFLATE_PARAMETERS_H_
