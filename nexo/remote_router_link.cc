#include "nexo/remote_router_link.h"

#include <span>
#include <vector>

#include "nexo/node_link.h"
#include "nexo/node_message.h"
#include "nexo/router.h"

namespace nexo {

RemoteRouterLink::RemoteRouterLink(Ref<NodeLink> node_link, SublinkId sublink,
                                   LinkType type, LinkSide side)
    : node_link_(std::move(node_link)),
      sublink_(sublink),
      type_(type),
      side_(side) {}

RemoteRouterLink::~RemoteRouterLink() = default;

void RemoteRouterLink::AllocateParcelData(size_t num_bytes, bool,
                                          Parcel& parcel) {
  // Bytes travel inline in the delivery message.
  parcel.AllocateData(num_bytes);
}

void RemoteRouterLink::AcceptParcel(std::unique_ptr<Parcel> parcel) {
  std::vector<Ref<APIObject>>& objects = parcel->objects();
  for (const Ref<APIObject>& object : objects) {
    if (!object || object->kind() != APIObject::kPortal) {
      // Only portals cross to another node in this build. Dropping only
      // the parcel would leave a hole in the sequence that stalls the
      // peer for ever, so the whole route goes instead.
      parcel.reset();
      DisconnectRoute();
      return;
    }
  }
  std::vector<RouteRecord> records(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    static_cast<Router*>(objects[i].get())
        ->SerializeNewRouterWithProxy(*node_link_, records[i]);
  }
  NodeMessageBuilder message(NodeMessageKind::kParcelMessage, 72);
  message.Set<uint64_t>(8, sublink_);
  message.Set<uint64_t>(16, parcel->sequence_number());
  message.Set<uint32_t>(24, 0);
  message.Set<uint32_t>(28, 1);
  message.Set(32, FragmentDescriptor());
  const uint32_t data = message.AppendBytes(
      std::span<const uint8_t>(parcel->data(), parcel->data_size()));
  message.Set<uint32_t>(48, data);
  if (!objects.empty()) {
    const std::vector<uint32_t> types(objects.size(), kPortalHandleType);
    message.Set<uint32_t>(52, message.AppendElements(types.data(),
                                                     sizeof(uint32_t),
                                                     types.size()));
    message.Set<uint32_t>(56, message.AppendElements(records.data(),
                                                     sizeof(RouteRecord),
                                                     records.size()));
  }
  node_link_->Transmit(message);
  for (size_t i = 0; i < objects.size(); ++i) {
    static_cast<Router*>(objects[i].get())
        ->BeginProxyingToNewRouter(*node_link_, records[i]);
  }
  // They live on as proxies: released, not closed with the parcel.
  objects.clear();
}

void RemoteRouterLink::AcceptRouteClosure(uint64_t sequence_length) {
  if (peer_disconnected_.load()) return;
  NodeMessageBuilder message(NodeMessageKind::kRouteClosure, 24);
  message.Set<uint64_t>(8, sublink_);
  message.Set<uint64_t>(16, sequence_length);
  node_link_->Transmit(message);
}

void RemoteRouterLink::AcceptRouteDisconnected() {
  if (peer_disconnected_.exchange(true)) return;
  NodeMessageBuilder message(NodeMessageKind::kRouteLoss, 16);
  message.Set<uint64_t>(8, sublink_);
  node_link_->Transmit(message);
}

void RemoteRouterLink::DisconnectRoute() {
  AcceptRouteDisconnected();
  if (Ref<Router> router = node_link_->GetRouter(sublink_)) {
    router->NotifyLinkDisconnected(*this);
  }
  Deactivate();
}

void RemoteRouterLink::Deactivate() {
  if (deactivated_.exchange(true)) return;
  node_link_->RemoveRemoteRouterLink(sublink_);
}

std::string RemoteRouterLink::Describe() const {
  return std::string(ToString(type_)) + " link on sublink " +
         std::to_string(sublink_) + " (side " + ToString(side_) + ")";
}

}  // namespace nexo
