// WebSocketFrameCodec: the frame layer of the server end of a WebSocket
// (RFC 6455) with the optional permessage-deflate extension (RFC 7692).
//
// It decodes one client frame at a time (joining the fragments of a message
// and inflating compressed messages) and encodes unmasked, unfragmented
// server frames. Received messages are bounded in size, after inflating,
// and in fragment count; a control frame must be final, uncompressed and
// at most 125 bytes; a length must be written in its shortest form. Once
// this end has started to close, the peer's frames are skipped as they
// arrive until its close frame.
#ifndef NET_SERVER_WEB_SOCKET_FRAME_CODEC_H_
#define NET_SERVER_WEB_SOCKET_FRAME_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/websockets/websocket_compressor.h"
#include "net/websockets/websocket_decompressor.h"
#include "net/websockets/websocket_deflate_parameters.h"
#include "net/websockets/websocket_frame.h"

namespace net {

enum class FrameReadResult {
  kFinalFrame,  // A whole message is in the output.
  kFragment,    // A data frame that is not the last of its message.
  kPing,        // The ping's payload is in the output.
  kPong,
  kIncomplete,  // Not a whole frame yet; nothing consumed.
  kClose,       // A close frame, or the socket is closed.
  kError,       // A protocol error: the connection ends without a close frame.
  // A message beyond the maximum size (after inflating) or fragment count;
  // what it had sent is dropped. A frame is refused from its head alone,
  // whatever length up to 2^63 - 1 it announces.
  kMessageTooBig,
  // A frame whose 8-byte length has its top bit set, which RFC 6455
  // forbids: a protocol error the peer is told of. Nothing after it can be
  // read, since where the frame ends is unknown.
  kForbiddenLength,
};

// The endpoint's names for the wire layer's op codes.
inline constexpr int kOpCodeContinuation = kWebSocketOpCodeContinuation;
inline constexpr int kOpCodeText = kWebSocketOpCodeText;
inline constexpr int kOpCodeBinary = kWebSocketOpCodeBinary;
inline constexpr int kOpCodeClose = kWebSocketOpCodeClose;
inline constexpr int kOpCodePing = kWebSocketOpCodePing;
inline constexpr int kOpCodePong = kWebSocketOpCodePong;

class WebSocketFrameCodec {
 public:
  static constexpr size_t kDefaultMaxMessageSize = 1048576;  // 1 MiB
  static constexpr size_t kMaxFragments = 16384;
  static constexpr size_t kInflateChunkSize = 16384;

  // A codec without compression.
  static std::unique_ptr<WebSocketFrameCodec> CreateServer();
  // A codec negotiated from a client's "Sec-WebSocket-Extensions" value:
  // the first acceptable permessage-deflate offer enables compression and
  // is stored in `*parameters`; with none, a codec without compression.
  // Null, with `*failure` saying why, when the value does not parse or
  // when it offers permessage-deflate only in malformed forms (an unknown,
  // repeated or invalid parameter): that client asked for compression it
  // cannot have. A malformed offer with a sound one after it (a fallback)
  // is passed over.
  static std::unique_ptr<WebSocketFrameCodec> CreateServer(
      std::string_view extensions, DeflateParameters* parameters,
      std::string* failure);

  WebSocketFrameCodec(const WebSocketFrameCodec&) = delete;
  WebSocketFrameCodec& operator=(const WebSocketFrameCodec&) = delete;
  ~WebSocketFrameCodec();

  // Decodes the frame at the start of `bytes`. `*consumed` is set to the
  // frame's size when a whole frame was decoded, else left alone.
  [[nodiscard]] FrameReadResult DecodeFrame(std::string_view bytes,
                                            size_t* consumed,
                                            std::string* message);
  // For an end that has sent its close frame and waits for the peer's:
  // skips the frames at the start of `bytes` (a frame may continue in later
  // bytes) without holding any of them. `*consumed` is set to the bytes
  // skipped. kClose when the head of the peer's close frame is next, kError
  // for a head that does not decode, kIncomplete otherwise.
  [[nodiscard]] FrameReadResult SkipFrames(std::string_view bytes,
                                           size_t* consumed);
  // Drops the fragments of the message in progress.
  void DropMessage();
  // The payload bytes of the message in progress received so far.
  size_t pending_size() const { return pending_size_; }

  // Compressed when deflate is enabled (and succeeds).
  void EncodeTextFrame(std::string_view message, std::string* frame);
  void EncodePongFrame(std::string_view payload, std::string* frame);
  void EncodeCloseFrame(std::string_view payload, std::string* frame);

  // Replaces `*message` by its inflated form: kFinalFrame, kError when it
  // does not inflate, kMessageTooBig when it inflates beyond the maximum
  // message size (measured before anything is held for it).
  [[nodiscard]] FrameReadResult Inflate(std::string* message);
  [[nodiscard]] bool Deflate(std::string_view message, std::string* output);

  bool deflate_enabled() const { return compressor_ != nullptr; }

  // The largest message accepted, after inflating.
  void set_max_message_size(size_t size) { max_message_size_ = size; }

 private:
  WebSocketFrameCodec(std::unique_ptr<WebSocketCompressor> compressor,
                      std::unique_ptr<WebSocketDecompressor> decompressor);

  [[nodiscard]] FrameReadResult AddDataFrame(bool final, bool compressed,
                                             std::string payload,
                                             std::string* message);
  // The size of what `decompressor`, given a whole message, has still to
  // hand out (measured on a copy unless it holds it all already):
  // kFinalFrame with `*size` set, or why the message cannot be taken.
  [[nodiscard]] FrameReadResult InflatedSize(
      const WebSocketDecompressor& decompressor, size_t* size);

  std::vector<std::string> pending_fragments_;
  size_t pending_size_ = 0;
  bool current_message_compressed_ = false;
  // While skipping: the bytes of the current frame still to come.
  uint64_t skip_remaining_ = 0;
  size_t max_message_size_ = kDefaultMaxMessageSize;
  std::unique_ptr<WebSocketCompressor> compressor_;
  std::unique_ptr<WebSocketDecompressor> decompressor_;
};

}  // namespace net

#endif  // NET_SERVER_WEB_SOCKET_FRAME_CODEC_H_
