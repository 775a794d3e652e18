// WebSocketDecompressor: raw inflate of incoming permessage-deflate
// messages, one whole message at a time.
//
// A message is inflated twice: a first pass on a copy of the inflate state
// only counts the bytes it yields, into a small scratch buffer, so that a
// message beyond its limit is refused before anything is held for it; the
// second pass then inflates straight into a buffer of exactly that size.
// A message therefore costs its inflated size once, plus the scratch buffer
// and a copy of the inflate window.
#ifndef NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_
#define NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_

#include <zlib.h>

#include <string>
#include <string_view>

namespace net {

class WebSocketDecompressor {
 public:
  // Inflate is fed at most `input_chunk_size` bytes at a time; the counting
  // pass writes into a scratch buffer of `scratch_size` bytes.
  WebSocketDecompressor(size_t input_chunk_size, size_t scratch_size);
  WebSocketDecompressor(const WebSocketDecompressor&) = delete;
  WebSocketDecompressor& operator=(const WebSocketDecompressor&) = delete;
  ~WebSocketDecompressor();

  // `window_bits` 8 to 15. False when zlib refuses.
  bool Initialize(int window_bits);

  enum class Result { kOk, kTooLarge, kError };
  // Replaces `*message` by the inflation of `compressed`, one message's
  // bytes without the implicit tail 0x00 0x00 0xFF 0xFF, which is supplied
  // here. kTooLarge when it would inflate beyond `max_size` bytes (the
  // inflate state and `*message` are then left as they were); kError on an
  // inflate error, after which every call fails.
  Result InflateMessage(std::string_view compressed, size_t max_size,
                        std::string* message);

 private:
  // Runs `stream` over `compressed` and the tail. Output goes to `out` (which
  // has room for `limit` bytes) and, beyond that or with `out` null, into the
  // scratch buffer, where it is only counted. kTooLarge as soon as more than
  // `limit` bytes came out. `*produced` is the number of bytes inflated.
  Result Run(z_stream* stream, std::string_view compressed, char* out,
           size_t limit, size_t* produced);
  // One inflate call over `*input` into `out_size` bytes at `out`; false on
  // an inflate error. `*progress` tells whether it used input or made output.
  bool Step(z_stream* stream, std::string_view* input, char* out,
            size_t out_size, size_t* written, bool* progress);

  const size_t input_chunk_size_;
  z_stream stream_{};
  bool initialized_ = false;
  bool failed_ = false;
  std::string scratch_;
};

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_DECOMPRESSOR_H_
