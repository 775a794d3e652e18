// WebSocketDecompressor: raw inflate of incoming permessage-deflate
// messages, a bounded chunk at a time.
//
// Input is queued by AddBytes and inflated only as output room becomes
// free, so a caller taking the output chunk by chunk can stop a message
// that inflates beyond its limit before it is held in memory.
#ifndef NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_
#define NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace net {

class WebSocketDecompressor {
 public:
  // Inflate is fed at most `input_chunk_size` bytes at a time and holds at
  // most `output_capacity` inflated bytes.
  WebSocketDecompressor(size_t input_chunk_size, size_t output_capacity);
  WebSocketDecompressor(const WebSocketDecompressor&) = delete;
  WebSocketDecompressor& operator=(const WebSocketDecompressor&) = delete;
  ~WebSocketDecompressor();

  // `window_bits` 8 to 15. False when zlib refuses.
  bool Initialize(int window_bits);
  // Queues compressed bytes; false on an inflate error.
  bool AddBytes(std::string_view bytes);
  // Supplies the implicit tail 0x00 0x00 0xFF 0xFF that ends a message.
  bool Finish();

  // Inflated bytes waiting to be taken.
  size_t CurrentOutputSize() const { return output_.size(); }
  // Removes up to `size` bytes of output and inflates more queued input;
  // nothing on an inflate error.
  std::optional<std::string> GetOutput(size_t size);

 private:
  // Inflates queued input until the output is full or the input is used up.
  bool Inflate();

  const size_t input_chunk_size_;
  const size_t output_capacity_;
  z_stream stream_{};
  bool initialized_ = false;
  bool failed_ = false;
  std::string input_;
  size_t input_position_ = 0;
  std::string output_;
};

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_
