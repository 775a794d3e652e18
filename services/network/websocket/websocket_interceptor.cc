/*
 * Decides for each offered frame whether it goes on or waits for emulated network conditions.
 * Intercept looks up the conditions and, when the transfer is pending, stores the retry and a weak
 * handle to the holder under the frame's direction. The throttle later calls OnThrottled, which
 * empties that direction's slots and runs the retry. The two directions share no slot, so incoming
 * and outgoing frames can wait side by side.
 */
#include "services/network/websocket/websocket_interceptor.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {

WebSocketFrameInterceptor::WebSocketFrameInterceptor(
    uint32_t net_log_source_id, const url::CanonicalURL& url,
    const base::RandomToken& throttling_profile)
    : net_log_source_id_(net_log_source_id),
      url_(url),
      emulation_token_(ThrottlingEmulationToken::MaybeCreate(
          static_cast<int32_t>(net_log_source_id), throttling_profile)) {
  for (FrameDirection direction :
       {FrameDirection::kIncoming, FrameDirection::kOutgoing}) {
    // A throttle the interceptor outlives finds it gone and does nothing.
    throttle_callbacks_[Index(direction)] = ThrottleCallback(base::BindReusable(
        [](const base::WeakHandle<WebSocketFrameInterceptor>& self,
           FrameDirection direction, int /*result*/,
           int64_t /*remaining_bytes*/) {
          if (WebSocketFrameInterceptor* interceptor = self.get())
            interceptor->OnThrottled(direction);
        },
        weak_factory_.GetWeakHandle(), direction));
  }
}

WebSocketFrameInterceptor::~WebSocketFrameInterceptor() {
  // A holder that is already gone has nothing left to cancel. Waiting retries are then dropped
  // without being run.
  for (size_t i = 0; i < held_by_.size(); ++i) {
    if (ThrottlingNetworkInterceptor* conditions = held_by_[i].get())
      conditions->CancelThrottle(throttle_callbacks_[i]);
  }
  for (auto& callback : pending_callbacks_) callback.Reset();
  emulation_token_.reset();
}

WebSocketFrameInterceptor::InterceptResult
WebSocketFrameInterceptor::Intercept(FrameDirection direction, size_t size,
                                     base::SingleUseCallback<void()> retry) {
  // Looked up again for each frame, so a changed rule set applies from the next frame on.
  ThrottlingNetworkInterceptor* conditions =
      ThrottlingRegistry::FindInterceptor(net_log_source_id_, url_);
  if (!conditions) return InterceptResult::kContinue;
  // Offline, frames wait for the network to come back instead of failing.
  conditions->HoldDownloadsWhenOffline(true);
  const size_t index = Index(direction);
  const int result = conditions->ThrottleTransfer(
      net::OK, static_cast<int64_t>(size), base::MonotonicTime(),
      /*start=*/false, direction == FrameDirection::kOutgoing,
      throttle_callbacks_[index]);
  // The frame may go at once, so `retry` is dropped unrun and the caller passes the frame on
  // itself.
  if (result != net::ERR_IO_PENDING) return InterceptResult::kContinue;
  // A second waiting frame in this direction would overwrite the first one's retry, so callers
  // must wait for the retry before offering another.
  pending_callbacks_[index] = std::move(retry);
  held_by_[index] = conditions->GetWeakHandle();
  return InterceptResult::kWait;
}

void WebSocketFrameInterceptor::OnThrottled(FrameDirection direction) {
  const size_t index = Index(direction);
  held_by_[index] = base::WeakHandle<ThrottlingNetworkInterceptor>();
  // The retry is moved out and the slots are cleared before it runs, because it may offer the next
  // frame and fill them again. Nothing here touches a member after the call.
  base::SingleUseCallback<void()> retry = std::move(pending_callbacks_[index]);
  pending_callbacks_[index].Reset();
  if (retry) std::move(retry).Run();
}

}  // namespace network
