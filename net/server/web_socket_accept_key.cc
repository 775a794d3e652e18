/*
 * Derives the handshake reply in one stateless step; the raw 20-byte SHA-1 digest becomes 28
 * Base64 characters.
 */
#include "net/server/web_socket_accept_key.h"

#include "base/base64.h"
#include "base/hash/sha1.h"

namespace net {

std::string ComputeWebSocketAcceptKey(std::string_view key) {
  static constexpr std::string_view kGuid =
      "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string keyed(key);
  keyed += kGuid;
  return base::EncodeBase64(base::SHA1HashString(keyed));
}

}  // namespace net
