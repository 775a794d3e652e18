#ifndef NEXO_MESSAGE_LISTENER_H_
#define NEXO_MESSAGE_LISTENER_H_

#include <cstdint>
#include <span>

#include "nexo/api.h"
#include "nexo/node_message.h"
#include "nexo/ref.h"

namespace nexo {

class DriverTransport;

// What a driver transport delivers to: a node connector during the
// handshake, the node link after it. A raw message is checked and decoded,
// then handed to the handler of its kind; every handler refuses by
// default, so a listener overrides only the kinds it takes. False rejects
// the message, which the driver reports as bad activity of the peer.
class MessageListener : public RefCounted {
 public:
  // Checks and decodes one message that `transport` delivered; the
  // listener owns `handles` and `envelope` (a driver object the transport
  // handed over with the message, 0 for none) from here on: handles no
  // driver object claims are closed, and so is an envelope no parcel
  // keeps. A message too short for a header is refused; one of an id that
  // names no kind passes only the generic checks and is then ignored.
  [[nodiscard]] virtual bool AcceptRawMessage(
      std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
      DriverTransport& transport, NexoDriverHandle envelope = 0);
  // The entry the transport's activity handler calls with a message.
  [[nodiscard]] bool OnTransportMessage(
      std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
      DriverTransport& transport, NexoDriverHandle envelope) {
    return AcceptRawMessage(bytes, handles, transport, envelope);
  }
  virtual void OnTransportError() = 0;
  // The driver will deliver nothing more.
  virtual void OnTransportDeactivated() {}

  // A decoded message: dispatched by kind.
  [[nodiscard]] virtual bool DeliverNodeMessage(
      const NodeMessageReader& message);
  // The same, under the name the driver's transports know it by.
  [[nodiscard]] bool OnMessage(const NodeMessageReader& message) {
    return DeliverNodeMessage(message);
  }
  // The handler of the message's kind; true for an id that names none.
  [[nodiscard]] virtual bool DispatchByKind(const NodeMessageReader& message);

  // One handler per kind, in id order.
  [[nodiscard]] virtual bool OnBrokerGreeting(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnNodeGreeting(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnReferNode(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnReferredNodeHello(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnReferredNodeWelcome(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnReferralAccepted(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnReferralRejected(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnBrokerPeerGreeting(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnIntroductionRequest(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnIntroduction(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnIntroductionFailure(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnIndirectIntroductionRequest(
      const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnNewBlockBuffer(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnParcelMessage(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnParcelObjects(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnRouteClosed(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnRouteDisconnected(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnBypassRequest(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnBypassLinkOffer(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnProxyStop(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnProxyStopping(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnBypassRequestWithLink(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnLocalPeerProxyStop(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnRouterFlush(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnMemoryRequest(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnMemoryGrant(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnRelayRequest(const NodeMessageReader&) {
    return false;
  }
  [[nodiscard]] virtual bool OnRelayedDelivery(const NodeMessageReader&) {
    return false;
  }

  // The handshake handlers under the names of the greetings' other names.
  [[nodiscard]] bool OnBrokerHello(const NodeMessageReader& message) {
    return OnBrokerGreeting(message);
  }
  [[nodiscard]] bool OnNonBrokerHello(const NodeMessageReader& message) {
    return OnNodeGreeting(message);
  }
  [[nodiscard]] bool OnBrokerPeerHello(const NodeMessageReader& message) {
    return OnBrokerPeerGreeting(message);
  }

 protected:
  ~MessageListener() override = default;
};

// The interface under the name the driver's transports know it by.
using DriverTransportListener = MessageListener;

}  // namespace nexo

#endif  // NEXO_MESSAGE_LISTENER_H_
