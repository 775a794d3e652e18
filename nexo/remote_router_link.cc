#include "nexo/remote_router_link.h"

#include <span>
#include <vector>

#include "nexo/box.h"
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

Ref<RemoteRouterLink> RemoteRouterLink::Create(Ref<NodeLink> node_link,
                                               SublinkId sublink,
                                               FragmentRef link_state,
                                               LinkType type, LinkSide side) {
  auto link =
      AdoptRef(new RemoteRouterLink(std::move(node_link), sublink, type, side));
  if (type == LinkType::kCentral && !link_state.is_null()) {
    link->SetLinkState(std::move(link_state));
  }
  return link;
}

namespace {

// A link state can be used only where its descriptor names a whole,
// aligned state.
bool IsUsableLinkState(const FragmentDescriptor& descriptor) {
  return !descriptor.is_null() && descriptor.size >= sizeof(RouterLinkState) &&
         descriptor.offset % 8 == 0;
}

// Where a parcel message's inline bytes start: the first array after its
// parameters.
size_t ParcelInlineDataOffset() {
  static const size_t offset =
      node_messages::ParcelMessage::Write().NextArrayDataOffset();
  return offset;
}

}  // namespace

void RemoteRouterLink::SetLinkState(FragmentRef state) {
  if (state.is_pending()) {
    const FragmentDescriptor descriptor = state.fragment().descriptor();
    // The count travels with the descriptor: it is taken again once the
    // buffer arrives.
    state.release();
    Ref<NodeLinkMemory> memory = WrapRefCounted(&node_link_->memory());
    memory->WaitForBufferAsync(descriptor.buffer_id, [self =
                                                          WrapRefCounted(this),
                                                      memory, descriptor] {
      if (!IsUsableLinkState(descriptor)) return;
      FragmentRef resolved(memory, memory->GetFragment(descriptor));
      if (!resolved.is_addressable()) return;
      self->SetLinkState(std::move(resolved));
      if (Ref<Router> router = self->node_link_->GetRouter(self->sublink_)) {
        router->Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
      }
    });
    return;
  }
  if (!state.is_addressable() ||
      !IsUsableLinkState(state.fragment().descriptor())) {
    return;
  }
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Published once; a later state is ignored.
    if (link_state_.load(std::memory_order_relaxed)) return;
    link_state_fragment_ = std::move(state);
    link_state_.store(link_state_fragment_.As<RouterLinkState>(),
                      std::memory_order_release);
    callbacks.swap(link_state_callbacks_);
  }
  for (std::function<void()>& callback : callbacks) callback();
  if (side_is_stable_.load()) MarkSideStable();
}

void RemoteRouterLink::WaitForLinkStateAsync(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!link_state_.load(std::memory_order_relaxed)) {
      link_state_callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void RemoteRouterLink::MarkSideStable() {
  side_is_stable_.store(true);
  if (RouterLinkState* state = GetLinkState()) state->SetSideStable(side_);
}

bool RemoteRouterLink::TryLockForBypass(const NodeName& bypass_request_source) {
  RouterLinkState* state = GetLinkState();
  if (!state || !state->TryLock(side_)) return false;
  state->allowed_bypass_request_source = bypass_request_source;
  return true;
}

bool RemoteRouterLink::TryLockForClosure() {
  if (type_ != LinkType::kCentral) return true;
  RouterLinkState* state = GetLinkState();
  return state && state->TryLock(side_);
}

void RemoteRouterLink::Unlock() {
  if (RouterLinkState* state = GetLinkState()) state->Unlock(side_);
}

bool RemoteRouterLink::FlushOtherSideIfWaiting() {
  RouterLinkState* state = GetLinkState();
  if (!state || !state->ResetWaitingBit(Opposite(side_))) return false;
  NodeMessageBuilder message = node_messages::RouterFlush::Write();
  message.Set(node_messages::RouterFlush::kSublink, sublink_);
  node_link_->TransmitBestEffort(message);
  return true;
}

bool RemoteRouterLink::CanNodeRequestBypass(
    const NodeName& bypass_request_source) {
  RouterLinkState* state = GetLinkState();
  if (!state) return false;
  const uint32_t other_lock = side_ == LinkSide::kA
                                  ? RouterLinkState::kLockedBySideB
                                  : RouterLinkState::kLockedBySideA;
  return (state->status.load() & other_lock) &&
         state->allowed_bypass_request_source == bypass_request_source;
}

void RemoteRouterLink::AllocateParcelData(size_t num_bytes, bool allow_partial,
                                          Parcel& parcel) {
  // Bytes written into the link's memory cross it as a descriptor.
  parcel.AllocateData(num_bytes, allow_partial, node_link_->memory());
}

void RemoteRouterLink::CopyParcelData(std::span<const uint8_t> bytes,
                                     Parcel& parcel) {
  parcel.CopyData(bytes, node_link_->memory(), ParcelInlineDataOffset());
}

void RemoteRouterLink::AcceptParcel(std::unique_ptr<Parcel> parcel) {
  std::vector<Ref<APIObject>>& objects = parcel->objects();
  const OwnedDriverObject& transport = node_link_->transport().driver_object();
  const bool is_subparcel = parcel->subparcel_index() != 0;
  std::vector<uint32_t> types;
  std::vector<std::unique_ptr<Parcel>> subparcels;
  bool relay_objects = false;
  bool sendable = true;
  for (const Ref<APIObject>& object : objects) {
    if (object && object->kind() == APIObject::kPortal) {
      types.push_back(kPortalHandleType);
      continue;
    }
    Box* box = object && object->kind() == APIObject::kBox
                   ? static_cast<Box*>(object.get())
                   : nullptr;
    const OwnedDriverObject* boxed = box ? box->driver_object() : nullptr;
    if (boxed && transport.is_valid() &&
        transport.driver()->Serialize(boxed->handle(), transport.handle(), 0,
                                      nullptr, nullptr, nullptr, nullptr,
                                      nullptr) ==
            NEXO_RESULT_RESOURCE_EXHAUSTED) {
      types.push_back(kBoxedDriverObjectHandleType);
    } else if (boxed && boxed->IsSerializable() && CanRelayObjects()) {
      // The broker carries what this link cannot: every driver object of
      // the parcel then goes apart, in one ParcelObjects message.
      types.push_back(kBoxedDriverObjectHandleType);
      relay_objects = true;
    } else if (box && !is_subparcel &&
               (box->application_object() || box->subparcel())) {
      // An application object travels as the parcel its serializer
      // makes, a received subparcel as its own parcel; either follows as
      // a subparcel of this one. Their contents may not hold subparcels
      // in turn: the receiver fills only the main parcel's boxes.
      std::unique_ptr<Parcel> subparcel;
      if (const ApplicationObject* application = box->application_object()) {
        if (Ref<ParcelObject> serialized =
                application->SerializeIntoParcel(&node_link_->memory())) {
          subparcel = serialized->TakeParcel();
        }
      } else {
        subparcel = box->subparcel()->TakeParcel();
      }
      if (!subparcel || !CanSendAsSubparcel(*subparcel)) {
        // A subparcel taken out goes back, to be closed with the box.
        if (subparcel && box->subparcel()) {
          box->subparcel()->SetParcel(std::move(subparcel));
        }
        sendable = false;
        break;
      }
      types.push_back(kSubparcelHandleType);
      subparcels.push_back(std::move(subparcel));
    } else {
      sendable = false;
      break;
    }
  }
  const uint64_t num_subparcels =
      is_subparcel ? parcel->num_subparcels() : subparcels.size() + 1;
  // Driver objects sent apart are matched to their parcel by sequence
  // number alone, which the pieces of a split parcel share.
  if (num_subparcels > kMaxSubparcels || (relay_objects && num_subparcels > 1)) {
    sendable = false;
  }
  if (!sendable) {
    // Dropping only the parcel would leave a hole in the sequence that
    // stalls the peer for ever, so the whole route goes instead; what the
    // parcel held is closed with it.
    subparcels.clear();
    parcel.reset();
    DisconnectRoute();
    return;
  }
  if (relay_objects) {
    for (uint32_t& type : types) {
      if (type == kBoxedDriverObjectHandleType) {
        type = kRelayedDriverObjectHandleType;
      }
    }
  }
  // The subparcels go first; the receiver holds them until the main
  // parcel arrives.
  for (size_t i = 0; i < subparcels.size(); ++i) {
    subparcels[i]->set_sequence_number(parcel->sequence_number());
    subparcels[i]->set_subparcels(i + 1, num_subparcels);
    AcceptParcel(std::move(subparcels[i]));
  }
  std::vector<RouteRecord> records;
  std::vector<Ref<Router>> portals;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (types[i] != kPortalHandleType) continue;
    portals.push_back(WrapRefCounted(static_cast<Router*>(objects[i].get())));
    records.emplace_back();
    portals.back()->SerializeNewRouter(*node_link_, records.back());
  }
  using Delivery = node_messages::ParcelMessage;
  NodeMessageBuilder message = Delivery::Write();
  message.Set(Delivery::kSublink, sublink_);
  message.Set(Delivery::kSequenceNumber, parcel->sequence_number());
  message.Set(Delivery::kSubparcelIndex,
              static_cast<uint32_t>(parcel->subparcel_index()));
  message.Set(Delivery::kNumSubparcels, static_cast<uint32_t>(num_subparcels));
  if (parcel->HasDataFragmentIn(node_link_->memory())) {
    // The receiver adopts the fragment and frees it once read.
    message.Set(Delivery::kDataFragment,
                parcel->ReleaseDataFragment().descriptor());
  } else {
    message.Set(Delivery::kDataFragment, FragmentDescriptor());
    // Bytes a put left where this message carries them become its storage;
    // any others are copied in.
    const size_t size = parcel->data_size();
    const uint32_t data =
        parcel->HeapBytesStartAt(message.NextArrayDataOffset())
            ? message.AppendBytesInPlace(parcel->TakeHeapStorage(), size)
            : message.AppendBytes(
                  std::span<const uint8_t>(parcel->data(), size));
    message.Set(Delivery::kInlineData, data);
  }
  if (!objects.empty()) {
    message.Set(
        Delivery::kHandleTypes,
        message.AppendElements(types.data(), sizeof(uint32_t), types.size()));
    message.Set(Delivery::kNewRoutes,
                message.AppendElements(records.data(), sizeof(RouteRecord),
                                       records.size()));
    uint32_t first = 0;
    uint32_t count = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
      if (types[i] != kBoxedDriverObjectHandleType) continue;
      const uint32_t index = message.AppendDriverObject(
          static_cast<Box*>(objects[i].get())->TakeDriverObject());
      if (!count++) first = index;
    }
    message.Set(Delivery::kDriverObjects.first, first);
    message.Set(Delivery::kDriverObjects.count, count);
  }
  if (relay_objects) {
    // Sent first; the link's Transmit routes it through the broker.
    using Objects = node_messages::ParcelObjects;
    NodeMessageBuilder apart = Objects::Write();
    apart.Set(Objects::kSublink, sublink_);
    apart.Set(Objects::kSequenceNumber, parcel->sequence_number());
    uint32_t first = 0;
    uint32_t count = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
      if (types[i] != kRelayedDriverObjectHandleType) continue;
      const uint32_t index = apart.AppendDriverObject(
          static_cast<Box*>(objects[i].get())->TakeDriverObject());
      if (!count++) first = index;
    }
    apart.Set(Objects::kDriverObjects.first, first);
    apart.Set(Objects::kDriverObjects.count, count);
    node_link_->TransmitBestEffort(apart);
  }
  node_link_->TransmitBestEffort(message);
  for (size_t i = 0; i < portals.size(); ++i) {
    portals[i]->BeginProxyingToNewRouter(*node_link_, records[i]);
  }
  // Portals live on as proxies: released, not closed with the parcel. The
  // boxes are empty now, or hold what went as a subparcel: an application
  // object is destroyed with its box.
  objects.clear();
}

bool RemoteRouterLink::CanSendAsSubparcel(const Parcel& subparcel) const {
  const OwnedDriverObject& transport = node_link_->transport().driver_object();
  for (const Ref<APIObject>& object : subparcel.objects()) {
    if (!object) return false;
    if (object->kind() == APIObject::kPortal) continue;
    if (object->kind() != APIObject::kBox) return false;
    // Only driver objects this link carries itself: the pieces of a split
    // parcel share one sequence number, by which objects sent apart are
    // found.
    const OwnedDriverObject* boxed =
        static_cast<Box*>(object.get())->driver_object();
    if (!boxed || !transport.is_valid() ||
        transport.driver()->Serialize(boxed->handle(), transport.handle(), 0,
                                      nullptr, nullptr, nullptr, nullptr,
                                      nullptr) !=
            NEXO_RESULT_RESOURCE_EXHAUSTED) {
      return false;
    }
  }
  return true;
}

bool RemoteRouterLink::CanRelayObjects() const {
  // Only a broker other than the peer can carry objects round this link.
  Ref<NodeLink> broker = node_link_->node().GetBrokerLink();
  return broker && broker.get() != node_link_.get() &&
         node_link_->remote_node_type() == Node::Type::kNormal;
}

void RemoteRouterLink::AcceptRouteClosure(uint64_t sequence_length) {
  if (peer_disconnected_.load()) return;
  using Notice = node_messages::RouteClosure;
  NodeMessageBuilder message = Notice::Write();
  message.Set(Notice::kSublink, sublink_);
  message.Set(Notice::kSequenceLength, sequence_length);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::AcceptRouteDisconnected() {
  if (peer_disconnected_.exchange(true)) return;
  NodeMessageBuilder message = node_messages::RouteLoss::Write();
  message.Set(node_messages::RouteLoss::kSublink, sublink_);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::BypassPeer(const NodeName& bypass_target_node,
                                  uint64_t bypass_target_sublink) {
  if (peer_disconnected_.load()) return;
  using Request = node_messages::BypassRequest;
  NodeMessageBuilder message = Request::Write();
  message.Set(Request::kSublink, sublink_);
  message.Set(Request::kReserved, 0);
  message.Set(Request::kTargetNode, bypass_target_node);
  message.Set(Request::kTargetSublink, bypass_target_sublink);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::StopProxying(uint64_t inbound_sequence_length,
                                    uint64_t outbound_sequence_length) {
  if (peer_disconnected_.load()) return;
  using Notice = node_messages::ProxyStop;
  NodeMessageBuilder message = Notice::Write();
  message.Set(Notice::kSublink, sublink_);
  message.Set(Notice::kInboundSequenceLength, inbound_sequence_length);
  message.Set(Notice::kOutboundSequenceLength, outbound_sequence_length);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::ProxyWillStop(uint64_t inbound_sequence_length) {
  if (peer_disconnected_.load()) return;
  using Notice = node_messages::ProxyStopping;
  NodeMessageBuilder message = Notice::Write();
  message.Set(Notice::kSublink, sublink_);
  message.Set(Notice::kSequenceLength, inbound_sequence_length);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::BypassPeerWithLink(uint64_t new_sublink,
                                          FragmentRef link_state,
                                          uint64_t inbound_sequence_length) {
  if (peer_disconnected_.load()) return;
  using Request = node_messages::BypassRequestWithLink;
  NodeMessageBuilder message = Request::Write();
  message.Set(Request::kSublink, sublink_);
  message.Set(Request::kNewSublink, new_sublink);
  // The state's count goes with its descriptor to the peer.
  message.Set(Request::kLinkState, link_state.release().descriptor());
  message.Set(Request::kInboundSequenceLength, inbound_sequence_length);
  node_link_->TransmitBestEffort(message);
}

void RemoteRouterLink::StopProxyingToLocalPeer(
    uint64_t outbound_sequence_length) {
  if (peer_disconnected_.load()) return;
  using Notice = node_messages::LocalPeerProxyStop;
  NodeMessageBuilder message = Notice::Write();
  message.Set(Notice::kSublink, sublink_);
  message.Set(Notice::kSequenceLength, outbound_sequence_length);
  node_link_->TransmitBestEffort(message);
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
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  return std::string(ToString(type_)) + " link from " +
         node_link_->local_node_name().ToString() + " to " +
         node_link_->remote_node_name().ToString() + " via sublink " +
         std::to_string(sublink_ & ~kTopBit) +
         (sublink_ & kTopBit ? ".B" : ".A");
}

}  // namespace nexo
