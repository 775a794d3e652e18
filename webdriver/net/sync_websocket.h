// SyncWebSocket: the message channel to the browser as the session thread
// sees it. One text message goes out per Send; ReceiveNextMessage blocks
// until the next incoming message, the close of the channel or the
// deadline. Implementations receive on threads of their own and hand
// messages over through a locked queue.

#ifndef WEBDRIVER_NET_SYNC_WEBSOCKET_H_
#define WEBDRIVER_NET_SYNC_WEBSOCKET_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "webdriver/net/deadline.h"

namespace url {
class CanonicalURL;
}

namespace webdriver {

enum class [[nodiscard]] ReceiveStatus : int32_t{
    // A message was taken from the queue.
    Ok = 0,
    // The deadline passed while the queue stayed empty.
    TimedOut = 1,
    // The channel is closed (or has nothing left to deliver).
    Disconnected = 2,
};

// The message that `pieces` make together, in one string.
inline std::string JoinMessagePieces(std::span<const std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string message;
  message.reserve(size);
  for (std::string_view piece : pieces) message.append(piece);
  return message;
}

class SyncWebSocket {
 public:
  virtual ~SyncWebSocket() = default;

  // The id of the protocol client that took the channel over.
  virtual void SetOwnerId(const std::string& id) = 0;
  virtual bool IsOpen() = 0;
  [[nodiscard]] virtual bool Connect(const url::CanonicalURL& url) = 0;
  // True when the message was accepted for sending (not that it arrived).
  [[nodiscard]] virtual bool Send(const std::string& message) = 0;
  // Sends the concatenation of `pieces` as one message, as Send does. A
  // channel that can write the pieces where they lie does so without
  // joining them first.
  [[nodiscard]] virtual bool SendPieces(
      std::span<const std::string_view> pieces) {
    return Send(JoinMessagePieces(pieces));
  }
  // Returns TimedOut at once when the deadline has passed and the queue is
  // empty; messages leave in arrival order.
  [[nodiscard]] virtual ReceiveStatus ReceiveNextMessage(
      std::string* message, const Deadline& deadline) = 0;
  virtual bool HasQueuedMessage() = 0;
  // Posted to the creating sequence when the queue becomes non-empty and
  // when the connection closes; an empty closure removes it.
  virtual void SetWakeCallback(base::ReusableClosure callback) = 0;
};

// Makes a new, unconnected channel for each browser connection.
using ChannelFactory =
    base::ReusableCallback<std::unique_ptr<SyncWebSocket>()>;
// Another name for ChannelFactory.
using SyncWebSocketFactory = ChannelFactory;

}  // namespace webdriver

#endif  // WEBDRIVER_NET_SYNC_WEBSOCKET_H_
