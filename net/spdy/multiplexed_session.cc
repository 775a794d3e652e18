#include "net/spdy/multiplexed_session.h"

#include <utility>

#include "net/base/net_errors.h"

namespace net {

MultiplexedSessionHandle::MultiplexedSessionHandle(
    base::WeakHandle<MultiplexedSession> session)
    : session_(std::move(session)) {
  SaveSSLInfo();
}

MultiplexedSessionHandle::~MultiplexedSessionHandle() = default;

void MultiplexedSessionHandle::SaveSSLInfo() {
  // A session that is gone keeps what was saved while it lived.
  if (!session_) return;
  SSLInfo info;
  if (session_->GetSSLInfo(&info)) {
    ssl_info_ = std::move(info);
    has_ssl_info_ = true;
  }
}

void MultiplexedSessionHandle::RefreshAndGetSSLInfo(SSLInfo* ssl_info) {
  if (!has_ssl_info_) {
    SaveSSLInfo();
    GetSSLInfo(ssl_info);
    return;
  }
  // The live session fills the caller's record itself and the saved one
  // takes a copy into storage it already holds: no record in between.
  *ssl_info = SSLInfo();
  if (session_ && session_->GetSSLInfo(ssl_info)) {
    ssl_info_ = *ssl_info;
    return;
  }
  *ssl_info = ssl_info_;
}

bool MultiplexedSessionHandle::GetSSLInfo(SSLInfo* ssl_info) const {
  if (!has_ssl_info_) return false;
  *ssl_info = ssl_info_;
  return true;
}

int MultiplexedSessionHandle::GetRemoteEndpoint(IPEndPoint* endpoint) const {
  if (!session_) return ERR_SOCKET_NOT_CONNECTED;
  return session_->GetRemoteEndpoint(endpoint);
}

std::string_view MultiplexedSessionHandle::GetAcceptChViaAlps(
    const url::SchemeHostPortTuple& origin) const {
  if (!session_) return {};
  return session_->GetAcceptChViaAlps(origin);
}

}  // namespace net
