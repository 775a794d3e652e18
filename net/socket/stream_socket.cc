#include "net/socket/stream_socket.h"

#include "base/check.h"
#include "net/base/net_errors.h"

namespace net {

StreamSocket::~StreamSocket() = default;

void StreamSocket::SetPreConnectHook(PreConnectHook /*hook*/) {
  CHECK(false) << "This socket does not support a pre-connect hook";
}

int StreamSocket::ConfirmReady(NetCompletionCallback /*callback*/) {
  return OK;
}

std::optional<std::string> StreamSocket::NegotiatedAppSettings() const {
  return std::nullopt;
}

void StreamSocket::TlsCertRequestInfo(SSLCertRequestInfo* /*record*/) {
  CHECK(false) << "Only TLS sockets have certificate requests";
}

}  // namespace net
