// WebSocketDeflateFrameStream: permessage-deflate over another frame
// stream. Outgoing data messages are compressed and their first frame
// marked with RSV1; incoming messages whose first frame has RSV1 are
// inflated and handed out in frames of at most 32,768 bytes, so that one
// highly compressed message never needs its whole size in memory. Control
// frames pass through in their place.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_FRAME_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_FRAME_STREAM_H_

#include <memory>
#include <string>
#include <vector>

#include "net/websockets/websocket_compressor.h"
#include "net/websockets/websocket_decompressor.h"
#include "net/websockets/websocket_deflate_parameters.h"
#include "net/websockets/client/websocket_deflate_predictor.h"
#include "net/websockets/client/websocket_frame_stream.h"

namespace net {

class WebSocketDeflateFrameStream : public WebSocketFrameStream {
 public:
  static constexpr size_t kChunkSize = 32768;

  // `parameters` as the server answered them.
  WebSocketDeflateFrameStream(std::unique_ptr<WebSocketFrameStream> stream,
                              const PermessageDeflateParameters& parameters,
                              std::unique_ptr<DeflatePredictor> predictor);
  WebSocketDeflateFrameStream(const WebSocketDeflateFrameStream&) = delete;
  WebSocketDeflateFrameStream& operator=(const WebSocketDeflateFrameStream&) =
      delete;
  ~WebSocketDeflateFrameStream() override;

  [[nodiscard]] int ReadFrameChunks(WebSocketFrameRecords* frames,
                                    NetCompletionCallback callback) override;
  [[nodiscard]] int WriteFrameChunks(WebSocketFrameRecords* frames,
                                     NetCompletionCallback callback) override;
  void CloseStream() override;
  std::string SubProtocol() const override;
  std::string Extensions() const override;
  const SourcedNetLog& NetLogSource() const override;

 private:
  enum DeflateReadState {
    kReadingCompressed = 0,
    kReadingUncompressed = 1,
    kReadBetweenMessages = 2,
  };
  enum DeflateWriteState {
    kWritingCompressed = 0,
    kWriteBetweenMessages = 3,
  };

  [[nodiscard]] int Compress(WebSocketFrameRecords* frames);
  [[nodiscard]] int AppendCompressedFrame(const WebSocketFrameHead& head,
                                          WebSocketFrameRecords* out);
  [[nodiscard]] int Decompress(WebSocketFrameRecords* frames);
  [[nodiscard]] int DecompressAndReadIfNeeded(WebSocketFrameRecords* frames);
  void OnReadComplete(WebSocketFrameRecords* frames, int result);

  std::unique_ptr<WebSocketFrameStream> stream_;
  WebSocketCompressor compressor_;
  WebSocketDecompressor decompressor_;
  DeflateReadState read_state_ = kReadBetweenMessages;
  DeflateWriteState write_state_ = kWriteBetweenMessages;
  int current_read_opcode_ = kWebSocketOpCodeText;
  int current_write_opcode_ = kWebSocketOpCodeText;
  std::unique_ptr<DeflatePredictor> predictor_;
  NetCompletionCallback read_callback_;
  // Compressed payloads of the last write and inflated payloads of the last
  // read; a string's bytes stay put while its owner lives.
  std::vector<std::unique_ptr<std::string>> write_storage_;
  std::vector<std::unique_ptr<std::string>> read_storage_;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_DEFLATE_FRAME_STREAM_H_
