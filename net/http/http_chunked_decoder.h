// ChunkedBodyDecoder: strips the chunked transfer coding from a response
// body as its blocks arrive, rewriting each block in place so that only
// payload remains at its front.

#ifndef NET_HTTP_HTTP_CHUNKED_DECODER_H_
#define NET_HTTP_HTTP_CHUNKED_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net {

class ChunkedBodyDecoder {
 public:
  // The longest framing line held between blocks.
  static constexpr size_t kMaxLineLength = 16384;

  // The number of payload bytes now at the front of `block`, or
  // ERR_INVALID_CHUNKED_ENCODING. The rest of `block` is scratch.
  [[nodiscard]] int Decode(std::span<char> block);

  // The empty line after the last chunk has been read.
  bool end_reached() const { return end_reached_; }
  // Bytes that followed the end (the start of a next response).
  int bytes_after_end() const { return bytes_after_end_; }

 private:
  // Consumes framing from the front of `bytes`; the count, or an error.
  [[nodiscard]] int ReadFraming(std::string_view bytes);
  [[nodiscard]] int HandleLine(std::string_view line);

  int64_t chunk_remaining_ = 0;
  std::string line_buffer_;
  bool terminator_expected_ = false;
  bool last_chunk_seen_ = false;
  bool end_reached_ = false;
  int bytes_after_end_ = 0;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_CHUNKED_DECODER_H_
