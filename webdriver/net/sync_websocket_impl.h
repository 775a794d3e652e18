// SyncWebSocketImpl: the SyncWebSocket over a WebSocket to the browser's
// remote-debugging port. The WebSocket lives on the IO thread inside a
// SyncWebSocketCore that outlives this object until the IO thread lets go
// of it; Connect and Send hop to the IO thread and wait, and received
// messages are queued there under a lock for ReceiveNextMessage.
//
// Replies whose "id" is not a positive integer (those of commands relayed
// for WebSocket clients) are dropped on arrival.

#ifndef WEBDRIVER_NET_SYNC_WEBSOCKET_IMPL_H_
#define WEBDRIVER_NET_SYNC_WEBSOCKET_IMPL_H_

#include <array>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "webdriver/net/received_message_queue.h"
#include "webdriver/net/request_context_getter.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

class SyncWebSocketCore;

class SyncWebSocketImpl : public SyncWebSocket {
 public:
  // Must be made on a thread with a current sequence, which receives the
  // wake notifications; never on the IO thread.
  explicit SyncWebSocketImpl(
      base::TaskRunnerRef<RequestContextGetter> context_getter);
  ~SyncWebSocketImpl() override;

  // SyncWebSocket:
  void SetOwnerId(const std::string& id) override;
  bool IsOpen() override;
  // Up to three attempts, waiting 4, 8 and 16 seconds for each.
  [[nodiscard]] bool Connect(const url::CanonicalURL& url) override;
  [[nodiscard]] bool Send(const std::string& message) override;
  [[nodiscard]] ReceiveStatus ReceiveNextMessage(
      std::string* message, const Deadline& deadline) override;
  bool HasQueuedMessage() override;
  void SetWakeCallback(base::ReusableClosure callback) override;

  // Replaces the three waits of Connect, so that tests of the retries need
  // not wait for seconds.
  void SetConnectWaitsForTesting(const std::array<base::TimeDelta, 3>& waits) {
    connect_waits_ = waits;
  }

 private:
  void RunWakeCallback();

  std::array<base::TimeDelta, 3> connect_waits_ = {
      base::TimeDelta::FromSeconds(4), base::TimeDelta::FromSeconds(8),
      base::TimeDelta::FromSeconds(16)};
  base::TaskRunnerRef<SyncWebSocketCore> core_;
  base::ReusableClosure wake_callback_;
  base::WeakHandleFactory<SyncWebSocketImpl> weak_factory_{this};
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_SYNC_WEBSOCKET_IMPL_H_
