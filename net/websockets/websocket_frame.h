// The RFC 6455 wire layer: frame heads and their header bytes, payload
// masking, close payloads, the opening handshake's accept key and an
// incremental decoder that cuts received bytes into frame pieces.
//
// Nothing here owns payload bytes: records and pieces are views into
// buffers their producer keeps alive.
#ifndef NET_WEBSOCKETS_WEBSOCKET_FRAME_H_
#define NET_WEBSOCKETS_WEBSOCKET_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum WebSocketOpCode : int {
  kWebSocketOpCodeContinuation = 0x0,
  kWebSocketOpCodeText = 0x1,
  kWebSocketOpCodeBinary = 0x2,
  kWebSocketOpCodeClose = 0x8,
  kWebSocketOpCodePing = 0x9,
  kWebSocketOpCodePong = 0xA,
};

inline bool IsWebSocketDataOpCode(int op_code) {
  return op_code == kWebSocketOpCodeContinuation ||
         op_code == kWebSocketOpCodeText || op_code == kWebSocketOpCodeBinary;
}
inline bool IsWebSocketControlOpCode(int op_code) {
  return op_code == kWebSocketOpCodeClose || op_code == kWebSocketOpCodePing ||
         op_code == kWebSocketOpCodePong;
}

// Close codes this layer produces.
inline constexpr int kWebSocketNormalClosure = 1000;
inline constexpr int kWebSocketErrorProtocolError = 1002;
inline constexpr int kWebSocketErrorNoStatusReceived = 1005;
inline constexpr int kWebSocketErrorMessageTooBig = 1009;

// The four key bytes in wire order; payload byte i is XORed with key[i % 4].
using WebSocketMaskKey = std::array<uint8_t, 4>;

struct WebSocketFrameHead {
  explicit WebSocketFrameHead(int op_code = kWebSocketOpCodeContinuation)
      : opcode(op_code) {}

  bool final = false;
  bool reserved1 = false;
  bool reserved2 = false;
  bool reserved3 = false;
  // Only the low four bits go on the wire.
  int opcode;
  bool masked = false;
  // Zero unless `masked`.
  WebSocketMaskKey masking_key = {};
  uint64_t payload_length = 0;

  friend bool operator==(const WebSocketFrameHead&,
                         const WebSocketFrameHead&) = default;
};

// One frame as it is passed around once decoded or before it is written.
struct WebSocketFrameRecord {
  explicit WebSocketFrameRecord(int op_code) : head(op_code) {}

  WebSocketFrameHead head;
  const char* payload = nullptr;
  uint64_t payload_size = 0;
};

// One chunk of a frame from the decoder: the head only in the first piece
// of each frame, the final-piece flag only in its last.
struct WebSocketFramePiece {
  std::unique_ptr<WebSocketFrameHead> head;
  bool final_piece = false;
  // A view into the bytes given to Decode; still masked if the frame is.
  std::string_view payload;
};

struct WebSocketClosePayload {
  uint16_t code = 0;
  std::string_view reason;
  // Present exactly when the close frame broke the rules; `code` is then
  // 1002.
  std::optional<std::string> error;
};

// 2, 4 for lengths 126 to 65,535 and 10 above, plus 4 when masked.
size_t WebSocketFrameHeaderLength(const WebSocketFrameHead& head);

// Writes the header of `head` (with `mask_key` when masked) at the start of
// `buffer` and returns its length, or -4 leaving `buffer` untouched when it
// is shorter than that. Nothing is validated: keeping lengths below 2^63 is
// the caller's duty.
[[nodiscard]] int EncodeWebSocketFrameHeader(const WebSocketFrameHead& head,
                                             const WebSocketMaskKey& mask_key,
                                             char* buffer, size_t buffer_size);

WebSocketMaskKey MakeRandomWebSocketMaskKey();

// XORs `size` bytes at `data` in place, byte i with
// key[(frame_offset + i) % 4], so a payload can be (un)masked in pieces.
void ApplyWebSocketMask(const WebSocketMaskKey& key, uint64_t frame_offset,
                        char* data, size_t size);

WebSocketClosePayload DecodeWebSocketClosePayload(const char* payload,
                                                  size_t size);

// Base64 of the SHA-1 of `key` followed by the RFC 6455 GUID; `key` is used
// exactly as given.
std::string ComputeWebSocketAcceptKey(std::string_view key);

class WebSocketFrameDecoder {
 public:
  WebSocketFrameDecoder();
  WebSocketFrameDecoder(const WebSocketFrameDecoder&) = delete;
  WebSocketFrameDecoder& operator=(const WebSocketFrameDecoder&) = delete;
  ~WebSocketFrameDecoder();

  // Consumes all `size` bytes, appending pieces whose payloads point into
  // `data`. False once a length is not in its shortest form (1002) or is
  // 2^31 or more (1009); every later call then fails as well.
  [[nodiscard]] bool Decode(const char* data, size_t size,
                            std::vector<WebSocketFramePiece>* pieces);

  // 1000 while no error was found.
  int error_code() const { return error_code_; }

 private:
  // The header length, 0 while incomplete or on an error (then recorded).
  size_t DecodeHeader(const char* data, size_t size);
  void DecodePayload(bool first_piece, const char** data, size_t* size,
                     std::vector<WebSocketFramePiece>* pieces);
  // Reads a header from the input, buffering it while incomplete. False on
  // an error; `*complete` tells whether a head was started.
  [[nodiscard]] bool StartFrame(const char** data, size_t* size,
                                bool* complete);

  static constexpr size_t kMaxHeaderLength = 14;
  std::vector<char> header_buffer_;
  std::unique_ptr<WebSocketFrameHead> current_head_;
  uint64_t frame_offset_ = 0;
  int error_code_ = kWebSocketNormalClosure;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_FRAME_H_
