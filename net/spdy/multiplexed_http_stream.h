// The common base of HTTP streams over multiplexed sessions. The session
// handle answers TLS and address questions even after the session has
// gone; connection reuse and draining belong to the session, not to one
// stream, so their answers are fixed here.

#ifndef NET_SPDY_MULTIPLEXED_HTTP_STREAM_H_
#define NET_SPDY_MULTIPLEXED_HTTP_STREAM_H_

#include <memory>

#include "net/http/http_stream.h"
#include "net/spdy/multiplexed_session.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

class MultiplexedHttpStream : public HttpStream {
 public:
  explicit MultiplexedHttpStream(
      std::unique_ptr<MultiplexedSessionHandle> session);
  ~MultiplexedHttpStream() override;

  // HttpStream:
  void SetConnectionReused() override {}
  bool CanReuseConnection() const override { return false; }
  void GetSSLInfo(SSLInfo* ssl_info) override;
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint* endpoint) override;
  // A multiplexed connection is never handed to a body drainer.
  void Drain(HttpNetworkSession* session) override;
  std::unique_ptr<HttpStream> RenewStreamForAuth() override { return nullptr; }
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override;
  void SetRequestIdempotency(Idempotency) override {}
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override {
    return std::nullopt;
  }

 protected:
  void SaveSSLInfo() { session_->SaveSSLInfo(); }
  MultiplexedSessionHandle* session() const { return session_.get(); }
  // Hands the header block as sent, pseudo-headers included, to the
  // request-headers callback.
  void DispatchRequestHeadersCallback(const Http2HeaderBlock& headers);

 private:
  const std::unique_ptr<MultiplexedSessionHandle> session_;
  RequestHeadersCallback request_headers_callback_;
};

}  // namespace net

#endif  // NET_SPDY_MULTIPLEXED_HTTP_STREAM_H_
