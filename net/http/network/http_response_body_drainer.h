// HttpResponseBodyDrainer: reads and drops the rest of an abandoned
// response body, so that its HTTP/1 connection can go back to the pool.
// It reads at most 16,384 bytes and waits at most 5 seconds; then it
// closes the stream (reusable only when the body ended and the stream
// allows it) and asks the session to destroy it.
//
//   session->StartResponseDrainer(
//       std::make_unique<HttpResponseBodyDrainer>(std::move(stream)));

#ifndef NET_HTTP_NETWORK_HTTP_RESPONSE_BODY_DRAINER_H_
#define NET_HTTP_NETWORK_HTTP_RESPONSE_BODY_DRAINER_H_

#include <memory>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/net_buffer.h"

namespace net {

class HttpNetworkSession;
class HttpStream;

class HttpResponseBodyDrainer {
 public:
  static constexpr int kDrainBodyBufferSize = 16384;
  static constexpr base::TimeDelta kTimeout = base::TimeDelta::FromSeconds(5);

  // `tick_clock` (the session's, null for the default) drives the limit.
  explicit HttpResponseBodyDrainer(std::unique_ptr<HttpStream> stream);
  HttpResponseBodyDrainer(const HttpResponseBodyDrainer&) = delete;
  HttpResponseBodyDrainer& operator=(const HttpResponseBodyDrainer&) = delete;
  ~HttpResponseBodyDrainer();

  // The outcome is only the drainer's removal from `session`.
  void Start(HttpNetworkSession* session);

 private:
  enum State { STATE_DRAIN = 0, STATE_DRAIN_COMPLETE = 1, STATE_NONE = 2 };

  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int ReadMore();
  [[nodiscard]] int DoDrainComplete(int result);
  void OnIoComplete(int result);
  void OnTimeout();
  void Finish(int result);

  NetBufferRef<NetBuffer> read_buf_;
  std::unique_ptr<HttpStream> stream_;
  State next_state_ = STATE_NONE;
  int total_read_ = 0;
  std::unique_ptr<base::OneShotTimer> timer_;
  HttpNetworkSession* session_ = nullptr;
  base::WeakHandleFactory<HttpResponseBodyDrainer> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_RESPONSE_BODY_DRAINER_H_
