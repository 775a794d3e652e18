// HttpStreamPool: the per-destination stream pool used when the feature
// "HappyEyeballsV3" is on. Only a shell until it is built:
// the HTTP session constructs it, tells it of shutdown and flushes and
// closes it; it never holds a stream, and the job controller never hands
// it a request (the feature is off by default).

#ifndef NET_HTTP_HTTP_STREAM_POOL_H_
#define NET_HTTP_HTTP_STREAM_POOL_H_

#include <string_view>

namespace net {

class HttpNetworkSession;

class HttpStreamPool {
 public:
  HttpStreamPool(HttpNetworkSession* session, bool cleanup_on_ip_address_change)
      : session_(session),
        cleanup_on_ip_address_change_(cleanup_on_ip_address_change) {}
  HttpStreamPool(const HttpStreamPool&) = delete;
  HttpStreamPool& operator=(const HttpStreamPool&) = delete;
  ~HttpStreamPool() = default;

  void OnShuttingDown() { shutting_down_ = true; }
  // `close_reason` is a StreamCloseReason value (1: close all connections).
  void FlushWithError(int /*error*/, int /*close_reason*/,
                      std::string_view /*reason*/) {}
  void CloseIdleStreams(std::string_view /*reason*/) {}

  HttpNetworkSession* session() const { return session_; }
  bool cleanup_on_ip_address_change() const {
    return cleanup_on_ip_address_change_;
  }
  bool shutting_down() const { return shutting_down_; }

 private:
  HttpNetworkSession* const session_;
  const bool cleanup_on_ip_address_change_;
  bool shutting_down_ = false;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_STREAM_POOL_H_
