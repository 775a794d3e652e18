/*
 * Stores the held socket and uses it, with the saved connect timing, to fill the socket's part of
 * a load timing record; without a socket the record stays untouched.
 */
#include "net/socket/pools/stream_socket_handle.h"

#include <utility>

namespace net {

StreamSocketHandle::StreamSocketHandle() = default;
StreamSocketHandle::~StreamSocketHandle() = default;

void StreamSocketHandle::SetSocket(std::unique_ptr<StreamSocket> socket) {
  socket_ = std::move(socket);
}

bool StreamSocketHandle::GetLoadTimingInfo(bool is_reused,
                                           LoadTimingRecord* record) const {
  if (!socket_) return false;
  record->socket_log_id = socket_->GetNetLog().source().id;
  record->socket_reused = is_reused;
  if (!is_reused) record->connect_timing = connect_timing_;
  return true;
}

}  // namespace net
