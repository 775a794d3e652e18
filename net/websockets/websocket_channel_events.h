// WebSocketChannelEvents: how a WebSocket channel tells its owner what
// happened. After ChannelDropped or ChannelFailed the owner destroys the
// channel (the channel's call that led there answers kChannelDeleted).
#ifndef NET_WEBSOCKETS_WEBSOCKET_CHANNEL_EVENTS_H_
#define NET_WEBSOCKETS_WEBSOCKET_CHANNEL_EVENTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/websockets/websocket_handshake_info.h"

namespace net {

class WebSocketChannelEvents {
 public:
  virtual ~WebSocketChannelEvents() = default;

  virtual void OnAddChannelResponse(
      std::unique_ptr<WebSocketHandshakeResponseInfo> response,
      const std::string& sub_protocol, const std::string& extensions) = 0;
  // `type` is 0 (continuation), 1 (text) or 2 (binary); `payload` lasts
  // only for the call.
  virtual void DataFrameReceived(bool final, int type,
                                 std::string_view payload) = 0;
  // Whether the owner still holds data frames not yet passed on; while it
  // does the channel reads nothing more.
  virtual bool PendingDataFramesExist() = 0;
  virtual void SendFrameDone() = 0;
  virtual void ClosingHandshakeStarted() = 0;
  virtual void ChannelDropped(bool was_clean, uint16_t code,
                              const std::string& reason) = 0;
  virtual void ChannelFailed(const std::string& message, int net_error,
                             std::optional<int> response_code) = 0;
  virtual void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo> request) = 0;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_CHANNEL_EVENTS_H_
