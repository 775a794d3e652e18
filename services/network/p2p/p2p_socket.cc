/*
 * Converts endpoints between record and native form, and ties a socket's life to its pipes. Losing
 * the receiver's pipe leads to OnError, which drops both pipe ends and then has the delegate
 * destroy the object.
 */
#include "services/network/p2p/p2p_socket.h"
#include "services/network/public/bindings/record_read_checks.h"

#include <utility>

#include "base/functional/bind.h"

#include "base/task/sequenced_task_runner.h"

namespace network {

net::IPEndPoint EndpointFromRecord(const lumom::IPEndPointRecord& record) {
  const std::vector<uint8_t>& bytes = record.address.address_bytes;
  // The port is kept even when the address is unusable, so callers must look at the address to
  // notice a bad record.
  if (bytes.size() != 4 && bytes.size() != 16)
    return net::IPEndPoint(net::IPAddress(), record.port);
  return net::IPEndPoint(net::IPAddress(std::span<const uint8_t>(bytes)),
                         record.port);
}

lumom::IPEndPointRecord EndpointToRecord(const net::IPEndPoint& endpoint) {
  return lumom::IPEndPointToRecord(endpoint);
}

P2PSocket::P2PSocket(Delegate* delegate, lumo::PendingRemoteHandle client,
                     lumo::PendingReceiverHandle receiver)
    : delegate_(delegate) {
  // An invalid handle leaves its member null, and client() then returns null.
  if (client.is_valid()) {
    client_ = std::make_unique<lumom::P2PSocketClientRemote>(
        client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
  if (receiver.is_valid()) {
    receiver_ = std::make_unique<lumom::P2PSocketReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
    receiver_->client()->set_connection_error_handler(
        base::BindSingleUse([](P2PSocket* self) { self->OnError(); }, this));
  }
}

P2PSocket::~P2PSocket() = default;

void P2PSocket::OnError() {
  receiver_.reset();
  client_.reset();
  // Must stay last, since `this` is destroyed inside the call.
  delegate_->DestroySocket(this);
}

}  // namespace network
