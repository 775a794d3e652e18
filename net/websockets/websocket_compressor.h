// WebSocketCompressor: raw deflate of outgoing permessage-deflate messages.
//
// A message is AddBytes (any number of times) then Finish, which ends it
// with a sync flush and drops the 4-byte tail 00 00 FF FF that the
// extension leaves implicit. Output is taken in slices with GetOutput,
// before, during or after Finish.
#ifndef NET_WEBSOCKETS_WEBSOCKET_COMPRESSOR_H_
#define NET_WEBSOCKETS_WEBSOCKET_COMPRESSOR_H_

#include <zlib.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/websockets/websocket_deflate_parameters.h"

namespace net {

class WebSocketCompressor {
 public:
  explicit WebSocketCompressor(DeflateContextMode mode);
  WebSocketCompressor(const WebSocketCompressor&) = delete;
  WebSocketCompressor& operator=(const WebSocketCompressor&) = delete;
  ~WebSocketCompressor();

  // `window_bits` 8 to 15. zlib's raw deflate refuses a window of 8 bits,
  // so 8 compresses with 9: a window of 2^9 only ever refers 2^9 bytes
  // back, which a peer that asked for 8 inflates with a window of its own
  // of at least that. False when zlib refuses.
  [[nodiscard]] bool Initialize(int window_bits);
  [[nodiscard]] bool AddBytes(const char* data, size_t size);
  // Ends the message; one without input comes out as the single byte 00.
  // In kResetEachMessage mode the window is dropped afterwards.
  [[nodiscard]] bool Finish();

  // Removes and returns the first `size` queued bytes (fewer if fewer are
  // queued).
  std::string GetOutput(size_t size);
  size_t CurrentOutputSize() const { return output_.size(); }

 private:
  static constexpr size_t kScratchSize = 4096;

  // Deflates with `flush` into the queue until zlib stops making progress;
  // the last zlib result.
  [[nodiscard]] int Deflate(int flush);
  void ResetContext();

  std::unique_ptr<z_stream> stream_;
  const DeflateContextMode mode_;
  std::deque<char> output_;
  std::vector<char> scratch_;
  bool bytes_added_ = false;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_COMPRESSOR_H_
