/*
 * Turns the raw bytes a driver transport delivers into a call of one handler. AcceptRawMessage
 * parses the message, checks its fields against the versions known for its kind and passes it to
 * DeliverNodeMessage, which goes through DispatchByKind to the virtual method for that kind. The
 * handler's result travels back unchanged to the transport's call, where false refuses the
 * message. Nothing is remembered between messages.
 */
#include "nexo/message_listener.h"

#include <optional>

#include "nexo/driver_object.h"

namespace nexo {

bool MessageListener::AcceptRawMessage(
    std::span<const uint8_t> bytes, std::span<const NexoDriverHandle> handles,
    DriverTransport& transport, NexoDriverHandle envelope) {
  const OwnedDriverObject& object = transport.driver_object();
  const NexoDriver* driver = object.driver();
  if (!driver) return false;
  // An unusable table closes the handles and the envelope with it.
  std::optional<NodeMessageReader> message = NodeMessageReader::Parse(
      bytes, handles, *driver, object.handle(), envelope);
  if (!message) return false;
  // A kind's fields are checked before any handler reads them. An id that
  // names no kind (a newer peer's message) passes on the header and driver
  // objects alone and is then ignored: it must not end the link.
  const std::span<const VersionMetadata> versions =
      VersionsOfKind(message->kind());
  if (versions.empty()) return true;
  if (!message->ValidateParameters(versions)) return false;
  // A virtual call: a subclass that overrides DeliverNodeMessage gets a raw message here only
  // after both the parse and the field checks have passed.
  return DeliverNodeMessage(*message);
}

// Also reached through OnMessage with a message decoded elsewhere. Nothing here repeats the field
// checks of AcceptRawMessage, so such a caller must have made them already.
bool MessageListener::DeliverNodeMessage(const NodeMessageReader& message) {
  return DispatchByKind(message);
}

bool MessageListener::DispatchByKind(const NodeMessageReader& message) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a kind without a case. A known kind whose handler is not overridden gives false, while an
  // unmatched id falls out of the switch and gives true.
  switch (static_cast<NodeMessageKind>(message.kind())) {
    case NodeMessageKind::kBrokerGreeting:
      return OnBrokerGreeting(message);
    case NodeMessageKind::kNodeGreeting:
      return OnNodeGreeting(message);
    case NodeMessageKind::kReferNode:
      return OnReferNode(message);
    // Some handlers carry another word than their kind: this greeting goes to a Hello method, and
    // below kReferralDone goes to OnReferralAccepted and kRouteLoss to OnRouteDisconnected.
    case NodeMessageKind::kReferredNodeGreeting:
      return OnReferredNodeHello(message);
    case NodeMessageKind::kReferredNodeWelcome:
      return OnReferredNodeWelcome(message);
    case NodeMessageKind::kReferralDone:
      return OnReferralAccepted(message);
    case NodeMessageKind::kReferralFailed:
      return OnReferralRejected(message);
    case NodeMessageKind::kBrokerPeerGreeting:
      return OnBrokerPeerGreeting(message);
    case NodeMessageKind::kIntroductionRequest:
      return OnIntroductionRequest(message);
    case NodeMessageKind::kIntroduction:
      return OnIntroduction(message);
    case NodeMessageKind::kIntroductionFailure:
      return OnIntroductionFailure(message);
    case NodeMessageKind::kIndirectIntroductionRequest:
      return OnIndirectIntroductionRequest(message);
    case NodeMessageKind::kNewBlockBuffer:
      return OnNewBlockBuffer(message);
    case NodeMessageKind::kParcelMessage:
      return OnParcelMessage(message);
    case NodeMessageKind::kParcelObjects:
      return OnParcelObjects(message);
    case NodeMessageKind::kRouteClosure:
      return OnRouteClosed(message);
    case NodeMessageKind::kRouteLoss:
      return OnRouteDisconnected(message);
    case NodeMessageKind::kBypassRequest:
      return OnBypassRequest(message);
    case NodeMessageKind::kBypassLinkOffer:
      return OnBypassLinkOffer(message);
    case NodeMessageKind::kProxyStop:
      return OnProxyStop(message);
    case NodeMessageKind::kProxyStopping:
      return OnProxyStopping(message);
    case NodeMessageKind::kBypassRequestWithLink:
      return OnBypassRequestWithLink(message);
    case NodeMessageKind::kLocalPeerProxyStop:
      return OnLocalPeerProxyStop(message);
    case NodeMessageKind::kRouterFlush:
      return OnRouterFlush(message);
    case NodeMessageKind::kMemoryRequest:
      return OnMemoryRequest(message);
    case NodeMessageKind::kMemoryGrant:
      return OnMemoryGrant(message);
    case NodeMessageKind::kRelayRequest:
      return OnRelayRequest(message);
    case NodeMessageKind::kRelayedDelivery:
      return OnRelayedDelivery(message);
  }
  // An id that names no kind: accepted and ignored.
  return true;
}

}  // namespace nexo
