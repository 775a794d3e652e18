// WebSocketCompressor: raw deflate of outgoing permessage-deflate messages.
//
// Each message is AddBytes (any number of times) then Finish, which ends it
// with a sync flush and drops the 4-byte tail 0x00 0x00 0xFF 0xFF that the
// extension leaves implicit.
#ifndef NET_SERVER_WEB_SOCKET_COMPRESSOR_H_
#define NET_SERVER_WEB_SOCKET_COMPRESSOR_H_

#include <zlib.h>

#include <string>
#include <string_view>

#include "net/server/web_socket_deflate_parameters.h"

namespace net {

class WebSocketCompressor {
 public:
  explicit WebSocketCompressor(ContextTakeoverMode mode);
  WebSocketCompressor(const WebSocketCompressor&) = delete;
  WebSocketCompressor& operator=(const WebSocketCompressor&) = delete;
  ~WebSocketCompressor();

  // `window_bits` 8 to 15; zlib's smallest window is 9 bits, which a peer
  // offering 8 can still read. False when zlib refuses.
  bool Initialize(int window_bits);
  bool AddBytes(std::string_view bytes);
  // Ends the message. A message with no input comes out as the single byte
  // 0x00. Without context takeover the history is reset afterwards.
  bool Finish();

  size_t CurrentOutputSize() const { return output_.size(); }
  // Removes and returns up to `size` bytes of output.
  std::string GetOutput(size_t size);

 private:
  bool Deflate(int flush);

  const ContextTakeoverMode mode_;
  z_stream stream_{};
  bool initialized_ = false;
  bool has_input_ = false;
  std::string output_;
};

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_COMPRESSOR_H_
