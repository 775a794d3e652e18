// WebSocketFrameStream: the frame layer of an established WebSocket
// connection, as the channel sees it.
//
// Results: OK, ERR_IO_PENDING (the callback runs later, exactly once, on
// the same sequence, with the final result) or a negative error. Records
// are owned by the vector; their payload views stay valid until the next
// ReadFrameChunks (frames read) or until the write completes (frames
// written: the caller's storage).
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_FRAME_STREAM_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_FRAME_STREAM_H_

#include <memory>
#include <string>
#include <vector>

#include "net/base/net_completion_callback.h"
#include "net/log/sourced_net_log.h"
#include "net/websockets/websocket_frame.h"

namespace net {

using WebSocketFrameRecords = std::vector<std::unique_ptr<WebSocketFrameRecord>>;

class WebSocketFrameStream {
 public:
  virtual ~WebSocketFrameStream() = default;

  // `frames` must be empty; OK comes with at least one record appended.
  [[nodiscard]] virtual int ReadFrameChunks(WebSocketFrameRecords* frames,
                                            NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int WriteFrameChunks(
      WebSocketFrameRecords* frames, NetCompletionCallback callback) = 0;
  virtual void CloseStream() = 0;
  virtual std::string SubProtocol() const = 0;
  virtual std::string Extensions() const = 0;
  virtual const SourcedNetLog& NetLogSource() const = 0;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_FRAME_STREAM_H_
