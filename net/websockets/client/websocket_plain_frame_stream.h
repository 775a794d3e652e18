// WebSocketPlainFrameStream: the frame layer of a WebSocket connection
// without compression. Decodes what the transport reads into frame records
// and writes outgoing records as masked client frames.
//
// Data payloads handed out point into the read buffer (no copy); control
// payloads, at most 125 bytes, are copied so that a control frame split
// over reads still comes out whole.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_PLAIN_FRAME_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_PLAIN_FRAME_STREAM_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "net/base/net_buffer.h"
#include "net/websockets/websocket_frame.h"
#include "net/websockets/client/websocket_frame_stream.h"
#include "net/websockets/client/websocket_read_buffer_size_manager.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace base {
class DictValue;
}

namespace net {

// The result a connection ends with for a close code: OK for 1000, the
// WebSocket protocol error for the protocol codes, and so on.
[[nodiscard]] int WebSocketCloseCodeToNetError(int close_code);

// The net-log parameters of a frame header.
base::DictValue FrameHeadNetLogParams(const WebSocketFrameHead& head);

class WebSocketPlainFrameStream : public WebSocketFrameStream {
 public:
  using MaskKeyGenerator = std::function<WebSocketMaskKey()>;

  // `leftover` holds, before its offset, bytes the handshake read past the
  // response headers (may be null). `clock` times reads for the buffer
  // size choice and must outlive the stream; null means the system clock.
  WebSocketPlainFrameStream(std::unique_ptr<WebSocketTransportAdapter> transport,
                            NetBufferRef<ResizableNetBuffer> leftover,
                            std::string sub_protocol, std::string extensions,
                            SourcedNetLog net_log,
                            base::MonotonicClockSource* clock = nullptr,
                            TrafficAnnotation traffic_annotation = {});
  WebSocketPlainFrameStream(const WebSocketPlainFrameStream&) = delete;
  WebSocketPlainFrameStream& operator=(const WebSocketPlainFrameStream&) =
      delete;
  ~WebSocketPlainFrameStream() override;

  [[nodiscard]] int ReadFrameChunks(WebSocketFrameRecords* frames,
                                    NetCompletionCallback callback) override;
  // Every frame is masked with a fresh key and all go out in one buffer.
  // A batch over 2^31 - 1 bytes is refused with ERR_INVALID_ARGUMENT.
  [[nodiscard]] int WriteFrameChunks(WebSocketFrameRecords* frames,
                                     NetCompletionCallback callback) override;
  void CloseStream() override;
  std::string SubProtocol() const override;
  std::string Extensions() const override;
  const SourcedNetLog& NetLogSource() const override;

  // For tests: fixed keys in place of random ones.
  void SetMaskKeyGeneratorForTesting(MaskKeyGenerator generator);

 private:
  // Collects the pieces of one frame into records.
  class FrameAssembler {
   public:
    // ERR_IO_PENDING while nothing is to be handed out, an error, or OK
    // with `*record` set.
    [[nodiscard]] int Add(WebSocketFramePiece piece,
                          std::unique_ptr<WebSocketFrameRecord>* record);

   private:
    enum State { kBetweenFrames, kFirstPiece, kInsideData, kInsideControl };
    std::unique_ptr<WebSocketFrameRecord> MakeRecord(const char* payload,
                                                     size_t size);
    State state_ = kBetweenFrames;
    std::unique_ptr<WebSocketFrameHead> head_;
    uint64_t unmasked_offset_ = 0;
    std::vector<char> control_body_;
  };

  [[nodiscard]] int ReadFrameChunksInternal(WebSocketFrameRecords* frames);
  [[nodiscard]] int HandleReadResult(int result, WebSocketFrameRecords* frames);
  [[nodiscard]] int ConvertPiecesToFrames(
      std::vector<WebSocketFramePiece> pieces, WebSocketFrameRecords* frames);
  void OnReadComplete(WebSocketFrameRecords* frames, int result);
  void UpdateReadBufferSize();

  [[nodiscard]] int WriteAll();
  void OnWriteComplete(int result);

  NetBufferRef<SizedNetBuffer> read_buffer_;
  int read_buffer_size_ = 0;
  std::unique_ptr<WebSocketTransportAdapter> transport_;
  std::vector<std::unique_ptr<char[]>> control_payloads_;
  NetBufferRef<ResizableNetBuffer> leftover_;
  bool leftover_consumed_ = false;
  WebSocketFrameDecoder decoder_;
  const std::string sub_protocol_;
  const std::string extensions_;
  SourcedNetLog net_log_;
  // What every frame write goes out with.
  const TrafficAnnotation traffic_annotation_;
  ReadBufferSizeManager size_manager_;
  ReadBufferSizeManager::BufferSize allocated_size_ =
      ReadBufferSizeManager::BufferSize::kSmall;
  MaskKeyGenerator mask_key_generator_;
  NetCompletionCallback write_callback_;
  NetCompletionCallback read_callback_;
  NetBufferRef<ConsumableNetBuffer> write_buffer_;
  FrameAssembler assembler_;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_PLAIN_FRAME_STREAM_H_
