// WebSocketFrameInterceptor: holds back the frames of one WebSocket
// connection while emulated network conditions apply to it. The endpoint
// makes one when its connection belongs to a throttling profile: the
// interceptor registers the opening handshake's event-log source with that
// profile for as long as it lives, and the endpoint offers it each frame
// before passing the frame on. Under conditions that limit the frame's
// direction the frame waits in the throttling interceptor for as long as
// its bytes take; offline, frames are held until the conditions change.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_INTERCEPTOR_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_INTERCEPTOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/token.h"
#include "services/network/throttling/throttling_registration.h"
#include "services/network/throttling/throttling_network_interceptor.h"
#include "url/canonical_url.h"

namespace network {

class WebSocketFrameInterceptor {
 public:
  enum class FrameDirection : int32_t {
    // Frames the channel received, on their way to the client.
    kIncoming = 0,
    // Frames the client sends, on their way to the channel.
    kOutgoing = 1,
  };

  enum class InterceptResult : int32_t {
    kContinue = 0,
    // The frame waits; the retry callback runs when it may go.
    kWait = 1,
  };

  // Registers `net_log_source_id` (the opening handshake's request) with
  // `throttling_profile` until destruction.
  WebSocketFrameInterceptor(uint32_t net_log_source_id,
                            const url::CanonicalURL& url,
                            const base::RandomToken& throttling_profile);
  WebSocketFrameInterceptor(const WebSocketFrameInterceptor&) = delete;
  WebSocketFrameInterceptor& operator=(const WebSocketFrameInterceptor&) =
      delete;
  ~WebSocketFrameInterceptor();

  // Offers a frame of `size` bytes going in `direction`. kWait keeps
  // `retry` and runs it once the emulated network lets the frame through;
  // a direction holds one waiting frame at a time.
  [[nodiscard]] InterceptResult Intercept(
      FrameDirection direction, size_t size,
      base::SingleUseCallback<void()> retry);

  uint32_t net_log_source_id() const { return net_log_source_id_; }

 private:
  static size_t Index(FrameDirection direction) {
    return static_cast<size_t>(direction);
  }
  void OnThrottled(FrameDirection direction);

  // One per direction; each runs that direction's retry.
  std::array<ThrottleCallback, 2> throttle_callbacks_;
  const uint32_t net_log_source_id_;
  const url::CanonicalURL url_;
  std::unique_ptr<ThrottlingEmulationToken> emulation_token_;
  std::array<base::SingleUseCallback<void()>, 2> pending_callbacks_;
  // The interceptor each direction's waiting frame is held by, so that the
  // wait can be withdrawn there even when the rules changed since.
  std::array<base::WeakHandle<ThrottlingNetworkInterceptor>, 2> held_by_;
  base::WeakHandleFactory<WebSocketFrameInterceptor> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_INTERCEPTOR_H_
