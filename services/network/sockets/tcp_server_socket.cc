/*
 * Turns Accept calls from a client into connected sockets, one at a time. Each call that fits in
 * the backlog becomes a queue entry, and the front entry is the one the listen socket is working
 * on. ProcessNextAccept starts that work; OnAcceptCompleted finishes it, whether the result came
 * at once or later, and then starts the next entry. On success the delegate gets the connected
 * socket with one end of a message pipe, while the client's callback gets the other end and its
 * ends of two data pipes.
 */
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/sockets/tcp_server_socket.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/tcp_server_socket.h"

namespace network {

namespace {

}  // namespace

// Leaves backlog_ at 0, so an Accept that comes before Listen is refused: an empty queue already
// meets 0 >= 0.
TCPServerSocket::TCPServerSocket(Delegate* delegate, net::NetLog* net_log,
                                 uint32_t traffic_annotation)
    : delegate_(delegate),
      socket_(
          std::make_unique<net::TcpServerSocket>(net_log, net::NetLogSource())),
      traffic_annotation_(traffic_annotation) {}

// Listen is skipped on this path, so `backlog` alone sets how many Accepts may wait.
TCPServerSocket::TCPServerSocket(Delegate* delegate,
                                 std::unique_ptr<net::ListenSocket> socket,
                                 int backlog, uint32_t traffic_annotation)
    : delegate_(delegate),
      socket_(std::move(socket)),
      backlog_(backlog),
      traffic_annotation_(traffic_annotation) {}

TCPServerSocket::~TCPServerSocket() = default;

int TCPServerSocket::Listen(const net::IPEndPoint& local_addr, int backlog,
                            std::optional<bool> ipv6_only,
                            net::IPEndPoint* local_addr_out) {
  // A negative backlog would leave the accept queue without a bound.
  if (backlog <= 0) return net::ERR_INVALID_ARGUMENT;
  backlog_ = backlog;
  const int result = socket_->Listen(local_addr, backlog, ipv6_only);
  if (result != net::OK) return result;
  // Port 0 in `local_addr` lets the system pick a port, and this lookup tells the caller which
  // one. If the lookup fails, its error becomes the result of Listen.
  return socket_->GetLocalAddress(local_addr_out);
}

void TCPServerSocket::Accept(lumo::PendingRemoteHandle observer,
                             AcceptCallback callback) {
  // Signed, so that a negative backlog refuses every Accept.
  if (static_cast<int64_t>(pending_accepts_queue_.size()) >= backlog_) {
    std::move(callback).Run(net::ERR_INSUFFICIENT_RESOURCES, std::nullopt,
                            lumo::PendingRemoteHandle(), lumo::ScopedHandle(),
                            lumo::ScopedHandle());
    return;
  }
  auto pending = std::make_unique<PendingAccept>();
  pending->callback = std::move(callback);
  pending->observer = std::move(observer);
  pending_accepts_queue_.push_back(std::move(pending));
  // With more entries the one ahead is already being served, and its completion leads on to this
  // one.
  if (pending_accepts_queue_.size() == 1) ProcessNextAccept();
}

void TCPServerSocket::ProcessNextAccept() {
  if (pending_accepts_queue_.empty()) return;
  // The accept may finish after this method returns, so its outputs are members, and the weak
  // handle drops a completion that arrives once this object is gone.
  const int result =
      socket_->Accept(&accepted_socket_,
                      base::BindSingleUse(&TCPServerSocket::OnAcceptCompleted,
                                          weak_factory_.GetWeakHandle()),
                      &accepted_address_);
  if (result == net::ERR_IO_PENDING) return;
  OnAcceptCompleted(result);
}

// Needs a non-empty queue, because it takes the front entry; that entry stays queued, and counts
// towards the backlog, until this point.
void TCPServerSocket::OnAcceptCompleted(int result) {
  std::unique_ptr<PendingAccept> pending =
      std::move(pending_accepts_queue_.front());
  pending_accepts_queue_.erase(pending_accepts_queue_.begin());
  std::unique_ptr<net::StreamSocket> accepted = std::move(accepted_socket_);

  lumo::ScopedHandle send_producer, send_consumer;
  lumo::ScopedHandle receive_producer, receive_consumer;
  // A pipe that can't be made turns a good accept into ERR_FAILED, so the single error branch
  // below answers the client and `accepted` is destroyed on return.
  if (result == net::OK &&
      (!TCPConnectedSocket::MakePipe(&send_producer, &send_consumer) ||
       !TCPConnectedSocket::MakePipe(&receive_producer, &receive_consumer))) {
    result = net::ERR_FAILED;
  }
  lumo::ScopedHandle socket_service_end, socket_client_end;
  if (result == net::OK &&
      lumo::CreateMessagePipe(socket_service_end, socket_client_end) !=
          LUMO_RESULT_OK) {
    result = net::ERR_FAILED;
  }
  if (result != net::OK) {
    std::move(pending->callback)
        .Run(result, std::nullopt, lumo::PendingRemoteHandle(),
             lumo::ScopedHandle(), lumo::ScopedHandle());
  } else {
    // The listen socket hands out connected TCP client sockets only.
    std::unique_ptr<net::TransportStreamSocket> transport(
        static_cast<net::TcpClientSocket*>(accepted.release()));
    // The service side writes what it receives and reads what is to be sent; the client gets the
    // opposite end of each pipe.
    auto connected = std::make_unique<TCPConnectedSocket>(
        std::move(pending->observer), std::move(transport),
        std::move(receive_producer), std::move(send_consumer),
        traffic_annotation_);
    base::WeakHandle<TCPServerSocket> alive = weak_factory_.GetWeakHandle();
    delegate_->OnAccept(
        std::move(connected),
        lumo::PendingReceiverHandle(std::move(socket_service_end)));
    std::move(pending->callback)
        .Run(net::OK, lumom::IPEndPointToRecord(accepted_address_),
             lumo::PendingRemoteHandle(std::move(socket_client_end), 0),
             std::move(receive_consumer), std::move(send_producer));
    if (!alive) return;
  }
  ProcessNextAccept();
}

}  // namespace network
