/*
 * Passes TLS and address questions to the session handle it owns, and converts an outgoing header
 * block to raw name and value pairs for an optional callback.
 */
#include "net/spdy/multiplexed_http_stream.h"

#include <utility>

#include "base/check.h"

namespace net {

MultiplexedHttpStream::MultiplexedHttpStream(
    std::unique_ptr<MultiplexedSessionHandle> session)
    : session_(std::move(session)) {
  // The methods use the handle without testing it, so a null one has to stop here.
  CHECK(session_);
}

MultiplexedHttpStream::~MultiplexedHttpStream() = default;

void MultiplexedHttpStream::GetSSLInfo(SSLInfo* ssl_info) {
  session_->RefreshAndGetSSLInfo(ssl_info);
}

int MultiplexedHttpStream::GetRemoteEndpoint(IPEndPoint* endpoint) {
  return session_->GetRemoteEndpoint(endpoint);
}

void MultiplexedHttpStream::Drain(HttpNetworkSession*) {
  CHECK(false) << "a multiplexed stream cannot be drained";
}

void MultiplexedHttpStream::SetRequestHeadersCallback(
    RequestHeadersCallback callback) {
  request_headers_callback_ = std::move(callback);
}

void MultiplexedHttpStream::DispatchRequestHeadersCallback(
    const Http2HeaderBlock& headers) {
  // Returns before any header is copied when no callback is set.
  if (!request_headers_callback_) return;
  RawRequestHeaders raw;
  for (const auto& [name, value] : headers) raw.headers.emplace_back(name, value);
  request_headers_callback_.Run(raw);
}

}  // namespace net
