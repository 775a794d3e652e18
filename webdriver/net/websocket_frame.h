// RFC 6455 frame helpers: the frame header, its encoding, payload masking
// and an incremental decoder that turns received bytes into frame chunks.

#ifndef WEBDRIVER_NET_WEBSOCKET_FRAME_H_
#define WEBDRIVER_NET_WEBSOCKET_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webdriver {

using WebSocketMaskingKey = std::array<uint8_t, 4>;

enum WebSocketOpcode : int32_t {
  kOpcodeContinuation = 0,
  kOpcodeText = 1,
  kOpcodeBinary = 2,
  kOpcodeClose = 8,
  kOpcodePing = 9,
  kOpcodePong = 10,
};

struct FrameHeader {
  bool final = false;
  bool reserved1 = false;
  bool reserved2 = false;
  bool reserved3 = false;
  int32_t opcode = kOpcodeContinuation;
  bool masked = false;
  WebSocketMaskingKey masking_key = {};
  uint64_t payload_length = 0;
};

// 2, plus 2 for lengths 126..65535, plus 8 above, plus 4 when masked.
size_t FrameHeaderSize(const FrameHeader& header);
// Writes the header (with `masking_key` when masked) into `output`; returns
// the bytes written, or 0 when `output_size` is too small.
size_t EncodeWebSocketFrameHeader(const FrameHeader& header,
                                  const WebSocketMaskingKey& masking_key,
                                  uint8_t* output, size_t output_size);
WebSocketMaskingKey NewWebSocketMaskingKey();
// XORs byte i with key[(offset + i) % 4].
void XorMaskPayload(const WebSocketMaskingKey& key, uint64_t offset,
                    char* bytes, size_t length);

// A slice of one frame's payload; the header comes with the first slice.
struct FrameChunk {
  std::optional<FrameHeader> header;
  bool final_chunk = false;
  std::string payload;
};

class WebSocketFrameDecoder {
 public:
  static constexpr int kStatusOk = 1000;
  static constexpr int kStatusProtocolError = 1002;
  static constexpr int kStatusMessageTooBig = 1009;

  // Appends the chunks found in the bytes to `chunks`, keeping an
  // incomplete header for the next call. False once the stream is refused:
  // a length in a longer form than needed (1002) or of 2^31 bytes or more
  // (1009).
  bool Decode(const char* bytes, size_t length, std::vector<FrameChunk>* chunks);
  int status() const { return status_; }

 private:
  int status_ = kStatusOk;
  // Bytes of a header not yet complete.
  std::string header_bytes_;
  // Payload bytes of the current frame still to come.
  uint64_t remaining_ = 0;
  bool in_payload_ = false;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_WEBSOCKET_FRAME_H_
