/*
 * Builds a connection around an accepted socket with its own read and write buffers, and takes in
 * the parts that come later: the socket completions, the peer address when first asked for and the
 * WebSocket after an upgrade.
 */
#include "net/server/http_connection.h"

#include <utility>

#include "net/base/net_errors.h"
#include "net/server/server_web_socket.h"
#include "net/socket/stream_socket.h"

namespace net {

HttpConnection::HttpConnection(int id, std::unique_ptr<StreamSocket> socket)
    : id_(id),
      socket_(std::move(socket)),
      read_buf_(MakeNetBuffer<ConnectionReadBuffer>()),
      write_buf_(MakeNetBuffer<ConnectionWriteQueue>()) {}

HttpConnection::~HttpConnection() = default;

void HttpConnection::SetWebSocket(std::unique_ptr<ServerWebSocket> web_socket) {
  web_socket_ = std::move(web_socket);
}

void HttpConnection::SetCompletions(
    base::ReusableCallback<void(int)> read_done,
    base::ReusableCallback<void(int)> write_done) {
  read_done_ = std::move(read_done);
  write_done_ = std::move(write_done);
}

const IPEndPoint& HttpConnection::peer() {
  if (!peer_) {
    IPEndPoint address;
    // A failure is kept as an empty address too, so the socket is not asked again.
    if (socket_->GetPeerAddress(&address) != OK) address = IPEndPoint();
    peer_ = address;
  }
  return *peer_;
}

}  // namespace net
