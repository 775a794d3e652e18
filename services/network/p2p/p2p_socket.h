// P2PSocket: the base of every peer-to-peer socket that the socket manager
// hands to a client. It serves "network.lumom.P2PSocket", reports through
// "network.lumom.P2PSocketClient", and on any fatal error closes both pipes
// and asks its delegate (the manager) to destroy it.

#ifndef SERVICES_NETWORK_P2P_P2P_SOCKET_H_
#define SERVICES_NETWORK_P2P_P2P_SOCKET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/token.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/ip_endpoint.h"
#include "net/base/network_anonymization_key.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"

namespace network {

using P2PSocketType = lumom::P2PSocketType;
using P2PSocketOption = lumom::P2PSocketOption;
using P2PPortRange = lumom::P2PPortRange;
using P2PHostAndIPEndPoint = lumom::P2PHostAndIPEndPoint;
using P2PPacketInfo = lumom::P2PPacketInfo;
using P2PSendPacket = lumom::P2PSendPacket;
using P2PSendPacketMetrics = lumom::P2PSendPacketMetrics;
using P2PReceivedPacket = lumom::P2PReceivedPacket;

// Conversions between the interfaces' endpoint records and endpoints. A
// record whose address has neither 4 nor 16 bytes gives the empty address.
net::IPEndPoint EndpointFromRecord(const lumom::IPEndPointRecord& record);
lumom::IPEndPointRecord EndpointToRecord(const net::IPEndPoint& endpoint);

class P2PSocket : public lumom::P2PSocket {
 public:
  class Delegate {
   public:
    // Destroys `socket`, which must be one of the delegate's.
    virtual void DestroySocket(P2PSocket* socket) = 0;
    // Every packet delivered to the client (incoming) or put on the wire.
    virtual void DumpPacket(std::span<const uint8_t> packet, bool incoming) = 0;
    virtual ~Delegate() = default;
  };

  P2PSocket(const P2PSocket&) = delete;
  P2PSocket& operator=(const P2PSocket&) = delete;
  ~P2PSocket() override;

  // Opens the socket. Success is reported with SocketCreated, failure by
  // the socket destroying itself through OnError.
  virtual void Init(const net::IPEndPoint& local_address, uint16_t min_port,
                    uint16_t max_port,
                    const P2PHostAndIPEndPoint& remote_address,
                    const net::NetworkAnonymizationKey& key) = 0;

 protected:
  // Binds both pipes; closing the socket's pipe ends in OnError.
  P2PSocket(Delegate* delegate, lumo::PendingRemoteHandle client,
            lumo::PendingReceiverHandle receiver);

  // Closes both pipes and has the delegate destroy this socket: the caller
  // must not touch the socket afterwards.
  void OnError();

  Delegate* delegate() const { return delegate_; }
  // Null once OnError has run.
  lumom::P2PSocketClientProxy* client() {
    return client_ ? client_->operator->() : nullptr;
  }
  bool client_bound() const { return client_ != nullptr; }

 private:
  Delegate* const delegate_;
  std::unique_ptr<lumom::P2PSocketClientRemote> client_;
  std::unique_ptr<lumom::P2PSocketReceiver> receiver_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_P2P_SOCKET_H_
