/*
 * Carries one node's connection to another: it sends node messages over a transport, handles the
 * messages that arrive, and maps sublink numbers to the routers whose routes cross the link. An
 * arriving parcel passes from OnParcelMessage through AcceptParcelWithObjects and AcceptParcel to
 * DeliverParcel, and may be parked on the way until its buffer, objects, route or sibling pieces
 * are here. The maps and the activation state are guarded by mutex_, which is released before
 * routers or callbacks are called, since those may call back into the link. A handler answers
 * false for a message that does not fit the protocol and true for one that merely came too late.
 */
#include "nexo/node_link.h"

#include <chrono>
#include <cstring>

#include "base/check_op.h"
#include "base/logging.h"
#include "nexo/box.h"
#include "nexo/node_connector.h"
#include "nexo/remote_router_link.h"
#include "nexo/router.h"

namespace nexo {

namespace {

namespace m = node_messages;

// Each portal of a parcel crosses as one record of the array of new routes.
static_assert(m::ParcelMessage::kNewRoutes.array_element_size ==
              sizeof(RouteRecord));

// The steady clock does not run backwards, which the unsigned subtraction in
// RetiredSublinks::RotateIfDue relies on.
uint64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// For a transport that a connector has already started: the link is made inactive, marked active
// and then put in as the listener, with no call to the transport's Activate. The listener goes
// last because messages may come in on another thread from that moment, and their handlers need
// the state and the memory's link in place.
Ref<NodeLink> NodeLink::CreateActive(Ref<Node> node, LinkSide side,
                                     NodeName local_name, NodeName remote_name,
                                     Node::Type remote_type,
                                     uint32_t remote_protocol_version,
                                     NodeFeatures remote_features,
                                     Ref<DriverTransport> transport,
                                     Ref<NodeLinkMemory> memory) {
  Ref<NodeLink> link = CreateInactive(
      std::move(node), side, local_name, remote_name, remote_type,
      remote_protocol_version, remote_features, std::move(transport),
      std::move(memory));
  {
    std::lock_guard<std::mutex> lock(link->mutex_);
    link->activation_state_ = NodeLinkState::kActive;
  }
  link->memory_->SetNodeLink(link);
  // Replaces the connector that heard the transport so far.
  link->transport_->SetListener(
      WrapRefCounted<MessageListener>(link.get()));
  return link;
}

// Gives a link that can already take routes through AddRemoteRouterLink but hears nothing until
// Activate. OnReferralAccepted uses this gap to join the initial portals first.
Ref<NodeLink> NodeLink::CreateInactive(Ref<Node> node, LinkSide side,
                                       NodeName local_name,
                                       NodeName remote_name,
                                       Node::Type remote_type,
                                       uint32_t remote_protocol_version,
                                       NodeFeatures remote_features,
                                       Ref<DriverTransport> transport,
                                       Ref<NodeLinkMemory> memory) {
  // The methods use memory_ without testing it for null, so a link without memory must not come
  // into being.
  CHECK(memory);
  return AdoptRef(new NodeLink(std::move(node), side, local_name, remote_name,
                               remote_type, remote_protocol_version,
                               remote_features, std::move(transport),
                               std::move(memory)));
}

// The features both nodes have are worked out through node_, not the parameter, which has been
// moved from by then; node_ must therefore stay declared before available_features_.
NodeLink::NodeLink(Ref<Node> node, LinkSide side, NodeName local_name,
                   NodeName remote_name, Node::Type remote_type,
                   uint32_t remote_protocol_version, NodeFeatures remote_features,
                   Ref<DriverTransport> transport, Ref<NodeLinkMemory> memory)
    : node_(std::move(node)),
      link_side_(side),
      local_node_name_(local_name),
      remote_node_name_(remote_name),
      remote_node_type_(remote_type),
      remote_protocol_version_(remote_protocol_version),
      remote_features_(remote_features),
      available_features_(node_->features() & remote_features),
      transport_(std::move(transport)),
      memory_(std::move(memory)),
      now_ns_(&SteadyNowNs) {
  // Nothing is retired yet; the call sets the start of the first generation to the present time.
  retired_sublinks_.Clear(now_ns_());
}

NodeLink::~NodeLink() = default;

NodeLink::NodeLinkState NodeLink::activation_state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return activation_state_;
}

// Starts a link made by CreateInactive, once: a link that is active or deactivated answers false.
// The listener, the memory's link and the active state are all set before the transport starts,
// because messages can arrive as soon as it does.
bool NodeLink::Activate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activation_state_ != NodeLinkState::kNotYetActivated) return false;
  }
  transport_->SetListener(WrapRefCounted(this));
  memory_->SetNodeLink(WrapRefCounted(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    activation_state_ = NodeLinkState::kActive;
  }
  if (!transport_->Activate()) {
    // The state is already active here, so this also stops the transport and clears its listener,
    // and routes added while the link waited are told of the loss.
    Deactivate();
    return false;
  }
  return true;
}

// Works with OnTransportError, which calls back into this method. The state changes first, so that
// the inner call returns at once and the recursion ends. The lock is let go before
// OnTransportError, which takes it again.
void NodeLink::Deactivate() {
  bool was_active;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activation_state_ == NodeLinkState::kDeactivated) return;
    was_active = activation_state_ == NodeLinkState::kActive;
    activation_state_ = NodeLinkState::kDeactivated;
  }
  // A link never activated may still hold routes (added while it waited):
  // they are let go all the same, but its transport was never started.
  OnTransportError();
  if (was_active) {
    // Lets go of the reference to this link that the transport was given as its listener; link and
    // transport would otherwise hold each other.
    transport_->SetListener(nullptr);
    // A transport the driver no longer knows is as good as deactivated.
    (void)transport_->Deactivate();
  }
  // The memory refers to the link; the link is done with it.
  memory_->SetNodeLink(nullptr);
}

// Lets go of what depends on the link: routes, held parcels, unfinished assemblies, memory
// requests and referrals. When entered first, it runs a second time through Deactivate. That pass
// finds the handled entries gone and picks up what was added in between; by then the state is
// deactivated, so AddRemoteRouterLink and RequestMemory add nothing more. DropConnection and
// DropBufferWaits also run twice on that path and must bear it.
void NodeLink::OnTransportError() {
  std::map<SublinkId, Sublink> sublinks;
  std::map<SublinkId, std::vector<std::unique_ptr<Parcel>>> early;
  std::map<std::pair<uint64_t, uint64_t>, SubparcelAssembly> partial;
  std::map<uint32_t, std::vector<Node::SharedMemoryCallback>> memory_requests;
  std::map<uint64_t, ReferralCallback> referrals;
  {
    // The maps are swapped into locals so that the calls below run unlocked. A callback that asks
    // this link for memory again, for instance, would otherwise lock mutex_ twice on one thread.
    // Swapping also means that each entry is handled by a single pass.
    std::lock_guard<std::mutex> lock(mutex_);
    referrals.swap(pending_referrals_);
    sublinks.swap(sublinks_);
    early.swap(parcels_for_unknown_sublinks_);
    partial.swap(subparcel_assemblies_);
    memory_requests.swap(pending_memory_requests_);
    num_parcels_for_unknown_sublinks_ = 0;
    retired_sublinks_.Clear(now_ns_());
  }
  for (auto& [id, route] : sublinks) {
    // The link is marked before the router is told, so the router already finds it disconnected
    // when it reacts.
    route.link->MarkPeerDisconnected();
    route.router->NotifyLinkDisconnected(*route.link);
  }
  node_->DropConnection(*this);
  memory_->DropBufferWaits();
  // Referrals no broker will answer now fail.
  for (auto& [id, callback] : referrals) callback(nullptr, 0);
  // Requests no grant will answer now: their waiters learn it at once.
  for (auto& [size, callbacks] : memory_requests) {
    for (Node::SharedMemoryCallback& callback : callbacks) {
      callback(DriverMemory());
    }
  }
  Deactivate();
}

// Binds a sublink to a router and answers null when the link is deactivated or the number is
// taken; an existing route is not replaced. Parcels that came early for this sublink stay held
// until DeliverHeldParcels is called.
Ref<RemoteRouterLink> NodeLink::AddRemoteRouterLink(SublinkId sublink,
                                                    FragmentRef link_state,
                                                    LinkType type,
                                                    LinkSide side,
                                                    Ref<Router> router) {
  // Made before the lock is taken, so a refused link is also destroyed after the lock is released.
  Ref<RemoteRouterLink> link = RemoteRouterLink::Create(
      WrapRefCounted(this), sublink, std::move(link_state), type, side);
  std::lock_guard<std::mutex> lock(mutex_);
  if (activation_state_ == NodeLinkState::kDeactivated ||
      sublinks_.count(sublink)) {
    return nullptr;
  }
  sublinks_.emplace(sublink, Sublink{link, std::move(router)});
  return link;
}

// Ends a route on this side. The number is remembered as retired even when no route was found, so
// that AcceptParcel drops parcels still under way for it and does not hold them for a route that
// is gone.
void NodeLink::RemoveRemoteRouterLink(SublinkId sublink) {
  Sublink removed;  // Released unlocked: it may hold the last router.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sublinks_.find(sublink);
  if (it != sublinks_.end()) {
    removed = std::move(it->second);
    sublinks_.erase(it);
  }
  retired_sublinks_.Insert(sublink, now_ns_());
}

// Returns a copy, whose references keep the router and its link alive after the lock is released,
// even if the route is removed meanwhile.
std::optional<NodeLink::Sublink> NodeLink::GetSublink(SublinkId sublink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sublinks_.find(sublink);
  if (it == sublinks_.end()) return std::nullopt;
  return it->second;
}

SublinkId NodeLink::AllocateSublinkId() {
  return memory_->AllocateSublinkIds(1);
}

Ref<Router> NodeLink::GetRouter(SublinkId sublink) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sublinks_.find(sublink);
  return it == sublinks_.end() ? nullptr : it->second.router;
}

size_t NodeLink::num_sublinks_for_testing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sublinks_.size();
}

// The retired sublinks are cleared because their last rotation was read from the old clock. Were
// the new clock behind that time, the unsigned difference in RotateIfDue would wrap to a huge age.
void NodeLink::SetClockForTesting(std::function<uint64_t()> now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ns_ = std::move(now_ns);
  retired_sublinks_.Clear(now_ns_());
}

// Ages ids in two sets, without a time for each id. With a generation of 10 and a clear at 0, an
// id inserted at 4 moves to previous_ on a call at 11, is still found at 21, and is forgotten on a
// call at 22. An id is thus remembered for at least one whole generation, and longer when no calls
// come.
void RetiredSublinks::RotateIfDue(uint64_t now_ns) {
  // With both sets empty there is nothing to age, so the rotation time is left as it is. An id
  // inserted after a long idle time may rotate on the very next call, but it then still has a full
  // generation in previous_.
  if (current_.empty() && previous_.empty()) return;
  if (now_ns - last_rotation_ns_ <= generation_ns_) return;
  previous_ = std::move(current_);
  current_.clear();
  last_rotation_ns_ = now_ns;
}

void RetiredSublinks::Insert(SublinkId sublink, uint64_t now_ns) {
  RotateIfDue(now_ns);
  current_.insert(sublink);
}

// Not a plain lookup: it may rotate first, so the answer depends on the time passed in, and the
// caller must hold the lock that guards the sets.
bool RetiredSublinks::Contains(SublinkId sublink, uint64_t now_ns) {
  RotateIfDue(now_ns);
  return current_.count(sublink) || previous_.count(sublink);
}

void RetiredSublinks::Clear(uint64_t now_ns) {
  previous_.clear();
  current_.clear();
  last_rotation_ns_ = now_ns;
}

// Delivers what AcceptParcel parked before the route was known. The route must be registered
// first: without it, AcceptParcel would park the parcels again, or drop them if the sublink is
// retired.
void NodeLink::DeliverHeldParcels(SublinkId sublink) {
  std::vector<std::unique_ptr<Parcel>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = parcels_for_unknown_sublinks_.find(sublink);
    if (it == parcels_for_unknown_sublinks_.end()) return;
    // The list is taken out whole and the shared count lowered with it, so the limit in
    // AcceptParcel counts just the parcels still parked. The loop then runs unlocked, as
    // AcceptParcel takes the lock itself.
    held = std::move(it->second);
    parcels_for_unknown_sublinks_.erase(it);
    num_parcels_for_unknown_sublinks_ -= held.size();
  }
  for (std::unique_ptr<Parcel>& parcel : held) {
    // A refusal now is the peer's fault, and the route learns of it
    // through the link failing.
    if (!AcceptParcel(sublink, std::move(parcel))) {
      LOG(ERROR) << "a held parcel was refused by its route";
      Deactivate();
      return;
    }
  }
}

// Sends directly or, when the transport cannot carry the message's objects, wrapped in a relay
// request through the broker. True means that the message was handed on, not that the peer has it.
bool NodeLink::Transmit(NodeMessageBuilder& message) {
  const OwnedDriverObject& transport = transport_->driver_object();
  if (!transport.is_valid()) return false;
  if (!message.CanTransmitOn(*transport.driver(), transport.handle())) {
    // Objects this transport cannot carry go round through the broker.
    Ref<NodeLink> broker = node_->GetBrokerLink();
    // On the broker link itself there is no further way round. This test also ends the recursion,
    // since RelayMessage sends its request through Transmit on the broker link.
    if (!broker || broker.get() == this) {
      LOG(ERROR) << "a node message with objects the link cannot carry was "
                    "dropped";
      return false;
    }
    return broker->RelayMessage(remote_node_name_, message);
  }
  // Numbers are given just to messages that go out on this transport. A relayed message uses none
  // here; the request around it gets its number from the broker link.
  message.SetSequenceNumber(next_sequence_number_.fetch_add(1));
  return transport_->Transmit(message);
}

// Asks the peer for a region and answers through the callback, with an invalid region on failure.
// Requests wait in a queue for each size, because a grant names only the size it answers.
void NodeLink::RequestMemory(size_t num_bytes,
                             Node::SharedMemoryCallback callback) {
  // The peer refuses (and drops the link for) larger requests.
  if (!num_bytes || num_bytes > kMaxMemoryRequest) {
    callback(DriverMemory());
    return;
  }
  const uint32_t size = static_cast<uint32_t>(num_bytes);
  // The callback is moved only when it is queued, so it can still be called below when the link is
  // deactivated. That call waits until the lock is released, as the callback may use the link.
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activation_state_ != NodeLinkState::kDeactivated) {
      pending_memory_requests_[size].push_back(std::move(callback));
      queued = true;
    }
  }
  if (!queued) {
    callback(DriverMemory());
    return;
  }
  NodeMessageBuilder request = m::MemoryRequest::Write();
  request.Set(m::MemoryRequest::kSize, size);
  // A request that cannot be sent is answered when the link fails.
  TransmitBestEffort(request);
}

// Called on the broker link: wraps a message for another node, bytes and objects, into one
// request. The message gives up its driver objects and cannot be sent again as it was.
bool NodeLink::RelayMessage(const NodeName& destination,
                            NodeMessageBuilder& message) {
  using Request = m::RelayRequest;
  NodeMessageBuilder request = Request::Write();
  request.Set(Request::kNode, destination);
  request.Set(Request::kMessage, request.AppendBytes(message.bytes()));
  std::vector<OwnedDriverObject> objects = message.TakeDriverObjects();
  // Only the first index and the count are sent, so the objects must take consecutive places in
  // the request: two objects placed at 0 and 1 go as first 0, count 2. With no objects both stay
  // 0.
  uint32_t first = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const uint32_t index = request.AppendDriverObject(std::move(objects[i]));
    if (i == 0) first = index;
  }
  request.Set(Request::kDriverObjects.first, first);
  request.Set(Request::kDriverObjects.count,
              static_cast<uint32_t>(objects.size()));
  return Transmit(request);
}

// Unwraps a message that came through the broker and handles it as if it had come over this link.
// The handlers use this link's memory and sublinks, so the call belongs on the link to the node
// that wrote the inner message, not on the broker link.
bool NodeLink::DispatchRelayedMessage(const NodeMessageReader& delivery) {
  using Delivery = m::RelayedDelivery;
  std::optional<std::span<const uint8_t>> inner =
      delivery.ArrayAt(Delivery::kMessage);
  if (!inner || inner->size() < kMessageHeaderSize) return false;
  const uint32_t first = delivery.Read(Delivery::kDriverObjects.first);
  const uint32_t count = delivery.Read(Delivery::kDriverObjects.count);
  // Added in 64 bits, since a 32-bit sum could wrap: first 4294967295 with count 2 would give 1
  // and pass. An empty range is not checked, as its first index is not used.
  if (count && uint64_t{first} + count > delivery.num_driver_objects()) {
    return false;
  }
  std::optional<NodeMessageReader> message =
      NodeMessageReader::ParseNested(*inner, delivery, first, count);
  if (!message) return false;
  const NodeMessageKind kind = static_cast<NodeMessageKind>(message->kind());
  // Parameters are checked just for the two kinds handled below; other kinds are ignored and do
  // not fail the link.
  if ((kind == NodeMessageKind::kNewBlockBuffer ||
       kind == NodeMessageKind::kParcelObjects) &&
      !message->ValidateParameters(VersionsOfKind(message->kind()))) {
    return false;
  }
  switch (static_cast<NodeMessageKind>(message->kind())) {
    case NodeMessageKind::kNewBlockBuffer:
      return OnNewBlockBuffer(*message);
    case NodeMessageKind::kParcelObjects:
      return OnParcelObjects(*message);
    default:
      // Only what needs a driver object the link cannot carry is relayed:
      // new block buffers and the objects of parcels.
      return true;
  }
}

// Tells the peer of a new buffer, which its OnNewBlockBuffer maps under the same id. The region's
// driver object moves into the message. Parcels that point into the buffer may reach the peer
// first and then wait there in OnParcelMessage.
void NodeLink::AddBlockBuffer(BufferId id, uint32_t block_size,
                              DriverMemory memory) {
  using Notice = m::NewBlockBuffer;
  NodeMessageBuilder message = Notice::Write();
  message.Set(Notice::kBufferId, id);
  message.Set(Notice::kBlockSizeOfBuffer, block_size);
  message.Set(Notice::kBuffer,
              message.AppendDriverObject(memory.TakeDriverObject()));
  TransmitBestEffort(message);
}

// Rebuilds a parcel in three steps: the handle types are walked to make its objects, counts and
// envelope are set, and the data is attached from the message or from link memory. A false on the
// way drops the parcel with what it holds so far. True may also mean that it is parked, waiting
// for objects, a buffer, a route or its other pieces.
bool NodeLink::OnParcelMessage(const NodeMessageReader& message) {
  using Delivery = m::ParcelMessage;
  if (!message.HasFieldsUpTo(Delivery::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Delivery::kSublink);
  const uint32_t index = message.Read(Delivery::kSubparcelIndex);
  const uint32_t count = message.Read(Delivery::kNumSubparcels);
  // Also refuses a count of 0, as no index is below it; a parcel sent whole is index 0 of 1. The
  // upper limit bounds the list that AcceptParcel sizes by this count.
  if (index >= count || count > kMaxSubparcels) return false;
  // Each portal takes the next route record and each box with a driver
  // object the next object; none may be left.
  const FragmentDescriptor fragment = message.Read(Delivery::kDataFragment);
  std::optional<std::span<const uint8_t>> types =
      message.ArrayAt(Delivery::kHandleTypes);
  std::optional<std::span<const uint8_t>> records =
      message.ArrayAt(Delivery::kNewRoutes);
  const uint64_t first_object = message.Read(Delivery::kDriverObjects.first);
  const uint64_t num_objects = message.Read(Delivery::kDriverObjects.count);
  if (!types || !records ||
      (num_objects &&
       first_object + num_objects > message.num_driver_objects())) {
    return false;
  }
  size_t next_record = 0;
  uint64_t next_object = 0;
  std::optional<std::span<const uint8_t>> data =
      message.ArrayAt(Delivery::kInlineData);
  if (!data) return false;
  auto parcel = std::make_unique<Parcel>();
  // The list grows with each handle and is given to the parcel again each time, so the parcel
  // already holds the objects built so far when a later handle is refused.
  std::vector<Ref<APIObject>> objects;
  std::vector<size_t> slots;
  for (size_t i = 0; i < types->size() / sizeof(uint32_t); ++i) {
    uint32_t type;
    // Copied byte by byte because the array lies in a byte buffer, where a direct read as a 32-bit
    // value could be misaligned. The route records below are read the same way.
    memcpy(&type, types->data() + sizeof(uint32_t) * i, sizeof(type));
    if (type == kRelayedDriverObjectHandleType) {
      // Filled when the ParcelObjects message arrives.
      slots.push_back(objects.size());
      objects.push_back(nullptr);
      parcel->SetObjects(objects);
      continue;
    }
    if (type == kSubparcelHandleType) {
      // Holds the place of a subparcel of this sequence number, put in
      // once every piece is here.
      objects.push_back(
          MakeRefCounted<Box>(MakeRefCounted<ParcelObject>(nullptr)));
      parcel->SetObjects(objects);
      continue;
    }
    if (type == kBoxedDriverObjectHandleType) {
      // Objects are used up in handle order: with first 2 and count 2, the first such box takes
      // object 2, the next takes object 3, and a third is refused here.
      if (next_object == num_objects) return false;
      OwnedDriverObject object = message.TakeDriverObject(
          static_cast<uint32_t>(first_object + next_object++));
      if (!object.is_valid()) return false;
      objects.push_back(AdoptRef(new Box(std::move(object))));
      parcel->SetObjects(objects);
      continue;
    }
    if (type != kPortalHandleType) return false;
    if (next_record == records->size() / sizeof(RouteRecord)) return false;
    RouteRecord record;
    memcpy(&record, records->data() + sizeof(RouteRecord) * next_record++,
           sizeof(record));
    Ref<Router> router = Router::Deserialize(record, *this, sublink);
    // Objects built so far are closed with the parcel.
    if (!router) return false;
    objects.push_back(std::move(router));
    parcel->SetObjects(objects);
  }
  // Running short was caught in the loop; this catches the opposite, records or objects that no
  // handle claimed.
  if (next_record != records->size() / sizeof(RouteRecord) ||
      next_object != num_objects) {
    return false;
  }
  parcel->set_sequence_number(message.Read(Delivery::kSequenceNumber));
  parcel->set_subparcels(index, count);
  // Whatever the transport handed over with the message lives as long as
  // the parcel.
  parcel->SetEnvelope(message.TakeEnvelope());
  if (fragment.is_null()) {
    // The bytes came inline: the parcel takes over the message's buffer and
    // views them where they lie, without a copy. Nothing is read from the
    // message after this.
    if (!data->empty()) {
      // The offset is worked out while the message still owns the bytes. Moving a vector keeps its
      // storage, so the same offset finds the data in the buffer taken over.
      const size_t offset =
          static_cast<size_t>(data->data() - message.bytes().data());
      const size_t size = data->size();
      std::vector<uint8_t> buffer = message.TakeBuffer();
      const uint8_t* start = buffer.data() + offset;
      parcel->SetDataFromMessage(std::move(buffer), start, size);
    }
    return AcceptParcelWithObjects(sublink, std::move(parcel),
                                   std::move(slots));
  }
  // The bytes are in link memory, where the sender wrote them.
  const Fragment located = memory_->GetFragment(fragment);
  if (located.is_null()) return false;
  if (located.is_addressable()) {
    if (!parcel->AdoptDataFragment(memory_, located)) return false;
    return AcceptParcelWithObjects(sublink, std::move(parcel),
                                   std::move(slots));
  }
  // The buffer is announced but not here yet: delivery goes on once it is.
  // A parcel that then cannot be read fails the link.
  auto held = std::make_shared<std::unique_ptr<Parcel>>(std::move(parcel));
  memory_->WaitForBufferAsync(
      fragment.buffer_id,
      [self = WrapRefCounted(this), held, fragment, sublink, slots] {
        const Fragment arrived = self->memory_->GetFragment(fragment);
        if (!arrived.is_addressable() ||
            !(*held)->AdoptDataFragment(self->memory_, arrived) ||
            !self->AcceptParcelWithObjects(sublink, std::move(*held),
                                           slots)) {
          LOG(ERROR) << "a parcel in link memory could not be delivered";
          // The handler returned true long ago, so there is no caller left to take a false; the
          // failure must be started from here.
          self->OnTransportError();
        }
      });
  // The message counts as accepted though its parcel still waits. Parcels that came later can
  // therefore reach the router before this one.
  return true;
}

namespace {

// Boxes the objects into the parcel's waiting slots; false when the counts
// differ.
bool FillObjectSlots(Parcel& parcel, const std::vector<size_t>& slots,
                     std::vector<OwnedDriverObject>& objects) {
  // Objects and slots are paired by position: slots {0, 2} with objects {a, b} put a at place 0
  // and b at place 2. On false some slots may already be filled, so the callers drop the parcel.
  if (objects.size() != slots.size()) return false;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!objects[i].is_valid()) return false;
    parcel.objects()[slots[i]] = AdoptRef(new Box(std::move(objects[i])));
  }
  return true;
}

}  // namespace

// One half of a meeting with OnParcelObjects: a parcel and its relayed objects travel by different
// ways and may arrive in either order. Whichever comes first is parked under sublink and sequence
// number, and the second completes the parcel. A parcel without slots goes straight on.
bool NodeLink::AcceptParcelWithObjects(SublinkId sublink,
                                       std::unique_ptr<Parcel> parcel,
                                       std::vector<size_t> slots) {
  if (slots.empty()) return AcceptParcel(sublink, std::move(parcel));
  const auto key = std::make_pair(sublink, parcel->sequence_number());
  std::vector<OwnedDriverObject> objects;
  {
    // The search for the objects and the parking of the parcel happen under one lock. With a gap
    // between them, the objects could arrive unseen and both halves would wait for each other.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = early_parcel_objects_.find(key);
    if (it == early_parcel_objects_.end()) {
      // Bounds the number of parked parcels and refuses a second one under the same key, which
      // would otherwise replace the first.
      if (partial_parcels_.size() >= kMaxPartialParcels ||
          partial_parcels_.count(key)) {
        return false;
      }
      partial_parcels_[key] =
          ParcelAwaitingObjects{std::move(parcel), std::move(slots)};
      return true;
    }
    objects = std::move(it->second);
    early_parcel_objects_.erase(it);
  }
  if (!FillObjectSlots(*parcel, slots, objects)) return false;
  return AcceptParcel(sublink, std::move(parcel));
}

// The other half of AcceptParcelWithObjects: it completes a parcel that waits for these objects,
// or parks them until the parcel comes.
bool NodeLink::OnParcelObjects(const NodeMessageReader& message) {
  using Objects = m::ParcelObjects;
  if (!message.HasFieldsUpTo(Objects::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Objects::kSublink);
  const uint64_t sequence_number = message.Read(Objects::kSequenceNumber);
  const uint64_t first = message.Read(Objects::kDriverObjects.first);
  const uint64_t count = message.Read(Objects::kDriverObjects.count);
  // An empty set is refused because a parcel without slots does not wait for objects, so nothing
  // would ever collect it.
  if (!count || first + count > message.num_driver_objects()) return false;
  std::vector<OwnedDriverObject> objects;
  // Each object is taken and checked before anything is parked, so an entry in
  // early_parcel_objects_ holds only valid objects.
  for (uint64_t i = 0; i < count; ++i) {
    objects.push_back(
        message.TakeDriverObject(static_cast<uint32_t>(first + i)));
    if (!objects.back().is_valid()) return false;
  }
  const auto key = std::make_pair(sublink, sequence_number);
  ParcelAwaitingObjects awaiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = partial_parcels_.find(key);
    if (it == partial_parcels_.end()) {
      // The same limit as for waiting parcels, and again one entry for each key.
      if (early_parcel_objects_.size() >= kMaxPartialParcels ||
          early_parcel_objects_.count(key)) {
        return false;
      }
      early_parcel_objects_[key] = std::move(objects);
      return true;
    }
    awaiting = std::move(it->second);
    partial_parcels_.erase(it);
  }
  if (!FillObjectSlots(*awaiting.parcel, awaiting.slots, objects)) {
    return false;
  }
  return AcceptParcel(sublink, std::move(awaiting.parcel));
}

// Finds the route for a parcel whose objects are in place, joins subparcels, and delivers. A
// parcel for a retired sublink is dropped with true, as the peer may have sent it before it knew
// the route was gone. One for an unknown sublink is held until the route is added, up to a limit
// for the whole link.
bool NodeLink::AcceptParcel(SublinkId sublink, std::unique_ptr<Parcel> parcel) {
  Sublink route;
  // Destroyed after unlocking.
  std::unique_ptr<Parcel> discarded;
  SubparcelAssembly complete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sublinks_.find(sublink);
    if (it == sublinks_.end()) {
      if (retired_sublinks_.Contains(sublink, now_ns_())) {
        // Destroying a parcel closes its objects, which may lead back into this link, so that must
        // not happen under the lock.
        discarded = std::move(parcel);
        return true;
      }
      if (num_parcels_for_unknown_sublinks_ >= kMaxEarlyParcels) return false;
      parcels_for_unknown_sublinks_[sublink].push_back(std::move(parcel));
      ++num_parcels_for_unknown_sublinks_;
      return true;
    }
    // A copy, so the route's router and link stay alive for the delivery after the lock is
    // released.
    route = it->second;
    const uint64_t num_subparcels = parcel->num_subparcels();
    // Pieces may come in any order. For a count of 3, the first to arrive makes a list of three
    // empty places; the first two answer true and wait, and the third takes the list out of the
    // map to be joined below.
    if (num_subparcels > 1) {
      const auto key = std::make_pair(sublink, parcel->sequence_number());
      auto entry = subparcel_assemblies_.find(key);
      if (entry == subparcel_assemblies_.end()) {
        if (subparcel_assemblies_.size() >= kMaxPartialParcels) return false;
        entry = subparcel_assemblies_.emplace(key, SubparcelAssembly()).first;
        entry->second.parts.resize(num_subparcels);
      }
      SubparcelAssembly& partial = entry->second;
      const uint64_t index = parcel->subparcel_index();
      // Each piece must name the same count as the first one did, and each index may come once.
      // The index lies within the list because OnParcelMessage checked it against the count.
      if (partial.parts.size() != num_subparcels || partial.parts[index]) {
        return false;
      }
      partial.parts[index] = std::move(parcel);
      if (++partial.received < num_subparcels) return true;
      complete = std::move(partial);
      subparcel_assemblies_.erase(entry);
    }
  }
  // Empty for a parcel sent in one piece, which is then delivered as it is.
  if (!complete.parts.empty()) {
    // Subparcels 1, 2, ... fill the main parcel's placeholders in order.
    parcel = std::move(complete.parts[0]);
    size_t next = 1;
    for (const Ref<APIObject>& object : parcel->objects()) {
      // Portals, boxes with driver objects and placeholders already filled are passed over. With
      // objects {portal, placeholder, driver box, placeholder}, subparcel 1 goes to the second
      // place and subparcel 2 to the fourth.
      if (!object || object->kind() != APIObject::kBox) continue;
      ParcelObject* placeholder = static_cast<Box*>(object.get())->subparcel();
      if (!placeholder || placeholder->parcel()) continue;
      // More placeholders than subparcels is refused here, and subparcels left over are refused
      // after the loop.
      if (next == complete.parts.size()) return false;
      // Set here for each nested parcel, because DeliverParcel marks just the main one.
      complete.parts[next]->set_remote_source(WrapRefCounted(this));
      placeholder->SetParcel(std::move(complete.parts[next++]));
    }
    if (next != complete.parts.size()) return false;
  }
  return DeliverParcel(route, std::move(parcel));
}

// The type of the link it came over decides a parcel's direction: central and peripheral outward
// links bring parcels inbound to the router, while peripheral inward and bridge links bring
// parcels it has to pass on outbound.
bool NodeLink::DeliverParcel(const Sublink& route,
                             std::unique_ptr<Parcel> parcel) {
  // A parcel knows where it came from: a reader may report its sender.
  parcel->set_remote_source(WrapRefCounted(this));
  switch (route.link->GetType()) {
    case LinkType::kCentral:
    case LinkType::kPeripheralOutward:
      return route.router->AcceptInboundParcel(std::move(parcel));
    case LinkType::kPeripheralInward:
    case LinkType::kBridge:
      return route.router->AcceptOutboundParcel(std::move(parcel));
  }
  return false;
}

// Passes the final sequence length on with the type of the link that reported it, from which the
// router can tell which direction of the route has ended.
bool NodeLink::OnRouteClosed(const NodeMessageReader& message) {
  using Notice = m::RouteClosure;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Notice::kSublink);
  Sublink route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sublinks_.find(sublink);
    // A closure for a route already gone here needs nothing more.
    if (it == sublinks_.end()) return true;
    route = it->second;
  }
  return route.router->AcceptRouteClosureFrom(
      route.link->GetType(), message.Read(Notice::kSequenceLength));
}

// Hands a transport to the broker, whose answer comes back through OnReferralAccepted or
// OnReferralRejected under the id chosen here. The callback gets a null link and 0 portals on
// failure.
void NodeLink::ReferNode(OwnedDriverObject transport,
                         uint32_t num_initial_portals,
                         ReferralCallback callback) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    do {
      // The callback is copied into the map, not moved, because the loop may need it again when an
      // id is still in use.
      id = next_referral_id_++;
    } while (!pending_referrals_.emplace(id, callback).second);
  }
  using Request = m::ReferNode;
  NodeMessageBuilder message = Request::Write();
  message.Set(Request::kReferralId, id);
  message.Set(Request::kNumInitialPortals, num_initial_portals);
  message.Set(Request::kTransport,
              message.AppendDriverObject(std::move(transport)));
  if (!Transmit(message)) {
    ReferralCallback failed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_referrals_.find(id);
      // The link may have failed during the send, in which case OnTransportError has taken the
      // entry and called the callback. Only the one who removes the entry calls it.
      if (it == pending_referrals_.end()) return;
      failed = std::move(it->second);
      pending_referrals_.erase(it);
    }
    failed(nullptr, 0);
  }
}

// The broker's side of ReferNode: it prepares link memory and leaves the handshake with the
// referred node to a connector.
bool NodeLink::OnReferNode(const NodeMessageReader& message) {
  using Request = m::ReferNode;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  // Only a broker takes referrals, and only from its own normal nodes.
  if (node_->type() != Node::Type::kBroker ||
      remote_node_type_ != Node::Type::kNormal) {
    return false;
  }
  const uint64_t id = message.Read(Request::kReferralId);
  OwnedDriverObject transport =
      message.TakeDriverObject(message.Read(Request::kTransport));
  if (!transport.is_valid()) return false;
  // Two regions, because two links come of a referral: one between the broker and the referred
  // node, and one between the referrer and the referred node.
  DriverMemoryWithMapping broker_memory =
      NodeLinkMemory::AllocateMemory(node_->driver());
  DriverMemoryWithMapping referrer_memory =
      NodeLinkMemory::AllocateMemory(node_->driver());
  if (!broker_memory.is_valid() || !referrer_memory.is_valid()) {
    NodeMessageBuilder failed = m::ReferralFailed::Write();
    failed.Set(m::ReferralFailed::kReferralId, id);
    TransmitBestEffort(failed);
    // Lack of memory is no error of the peer, so the referrer is told under its own id and this
    // link stays up.
    return true;
  }
  return NodeConnector::CreateForReferral(
      node_, id, message.Read(Request::kNumInitialPortals),
      WrapRefCounted(this),
      MakeRefCounted<DriverTransport>(std::move(transport)),
      std::move(broker_memory), std::move(referrer_memory));
}

// Turns the broker's answer into a link to the referred node, with this node on side A. The
// pending entry is removed before anything else is read, so a second answer with the same id finds
// none and is refused.
bool NodeLink::OnReferralAccepted(const NodeMessageReader& message) {
  using Accepted = m::ReferralAccepted;
  // The bound is kFirstVersionEnd, not the kBlockSize used by most handlers, so a message that
  // ends there is still read. A feature set that cannot be read then counts as no features.
  if (!message.HasFieldsUpTo(Accepted::kFirstVersionEnd)) return false;
  if (remote_node_type_ != Node::Type::kBroker) return false;
  ReferralCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_referrals_.find(message.Read(Accepted::kReferralId));
    if (it == pending_referrals_.end()) return false;
    callback = std::move(it->second);
    pending_referrals_.erase(it);
  }
  const uint32_t remote_portals = message.Read(Accepted::kNumInitialPortals);
  const NodeName name = message.Read(Accepted::kReferredName);
  OwnedDriverObject transport =
      message.TakeDriverObject(message.Read(Accepted::kTransport));
  DriverMemory memory(
      message.TakeDriverObject(message.Read(Accepted::kBuffer)));
  const uint64_t features =
      message.FeatureSetAt(Accepted::kFeatures).value_or(0);
  Ref<NodeLinkMemory> link_memory =
      transport.is_valid() && memory.is_valid() && name.is_valid()
          ? NodeLinkMemory::Create(node_, LinkSide::kA,
                                   node_->features() & features, memory.Map())
          : nullptr;
  if (!link_memory) {
    // What the broker sent cannot make a link: the referral fails here.
    callback(nullptr, 0);
    return true;
  }
  // Inactive, because this transport is new and not yet started, unlike the one a connector hands
  // to CreateActive.
  Ref<NodeLink> link = NodeLink::CreateInactive(
      node_, LinkSide::kA, local_node_name_, name, Node::Type::kNormal,
      message.Read(Accepted::kProtocolVersion), features,
      MakeRefCounted<DriverTransport>(std::move(transport)),
      std::move(link_memory));
  // The referrer joins its initial portals to the link before anything
  // can arrive on it.
  callback(link, remote_portals);
  // A transport the driver refuses deactivates the link, which fails the
  // portals just joined to it.
  (void)link->Activate();
  return true;
}

bool NodeLink::OnReferralRejected(const NodeMessageReader& message) {
  using Rejected = m::ReferralRejected;
  if (!message.HasFieldsUpTo(Rejected::kBlockSize)) return false;
  if (remote_node_type_ != Node::Type::kBroker) return false;
  ReferralCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_referrals_.find(message.Read(Rejected::kReferralId));
    // The broker answers each referral once; a second answer, or one for a
    // referral never asked for, is a peer out of step.
    if (it == pending_referrals_.end()) return false;
    callback = std::move(it->second);
    pending_referrals_.erase(it);
  }
  callback(nullptr, 0);
  return true;
}

bool NodeLink::OnBypassRequest(const NodeMessageReader& message) {
  using Request = m::BypassRequest;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Request::kSublink);
  std::optional<Sublink> route = GetSublink(sublink);
  // A route already gone here has nothing to bypass.
  if (!route) return true;
  return route->router->BypassPeer(*route->link,
                                   message.Read(Request::kTargetNode),
                                   message.Read(Request::kTargetSublink));
}

// Both final lengths go to the router, one for each direction it still forwards. A router no
// longer here has already stopped, so the notice is accepted without effect.
bool NodeLink::OnProxyStop(const NodeMessageReader& message) {
  using Notice = m::StopProxyingNotice;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  Ref<Router> router = GetRouter(message.Read(Notice::kSublink));
  if (!router) return true;
  return router->StopProxying(message.Read(Notice::kInboundSequenceLength),
                              message.Read(Notice::kOutboundSequenceLength));
}

namespace {

// A new link's state must be a whole, aligned state in link memory.
bool IsUsableLinkStateDescriptor(const FragmentDescriptor& descriptor) {
  // The offset must be a multiple of 8: 16 passes and 12 does not. A larger fragment than the
  // state needs is accepted.
  return !descriptor.is_null() && descriptor.size >= sizeof(RouterLinkState) &&
         descriptor.offset % 8 == 0;
}

}  // namespace

// Gives the router on an existing sublink a new link in place of its present one. The new link
// runs over this same node link, under the new sublink and with the state found in this link's
// memory.
bool NodeLink::OnBypassRequestWithLink(const NodeMessageReader& message) {
  using Request = m::BypassRequestWithLink;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Request::kSublink);
  const SublinkId new_sublink = message.Read(Request::kNewSublink);
  const FragmentDescriptor descriptor = message.Read(Request::kLinkState);
  const uint64_t inbound_length = message.Read(Request::kInboundSequenceLength);
  if (!IsUsableLinkStateDescriptor(descriptor)) return false;
  Ref<Router> router = GetRouter(sublink);
  // A route already gone here has nothing to bypass.
  if (!router) return true;
  FragmentRef state(WrapRefCounted(memory_.get()),
                    memory_->GetFragment(descriptor));
  if (state.is_null()) return false;
  return router->AcceptBypassLink(*this, new_sublink, std::move(state),
                                  inbound_length);
}

// Two node links are involved: the proxy's sublink is a number on the link to the proxy's node,
// while the new sublink and the state belong to the link this offer came over. Mixing them up
// would reach a different route.
bool NodeLink::OnBypassLinkOffer(const NodeMessageReader& message) {
  using Offer = m::BypassLinkOffer;
  if (!message.HasFieldsUpTo(Offer::kBlockSize)) return false;
  const NodeName proxy_node = message.Read(Offer::kCurrentPeerNode);
  const SublinkId proxy_sublink = message.Read(Offer::kCurrentPeerSublink);
  const uint64_t inbound_length = message.Read(Offer::kInboundSequenceLength);
  const SublinkId new_sublink = message.Read(Offer::kNewSublink);
  const FragmentDescriptor descriptor = message.Read(Offer::kLinkState);
  if (!IsUsableLinkStateDescriptor(descriptor)) return false;
  // The router offered the link is the one whose route runs to the proxy
  // over this node's link to the proxy's node.
  Ref<NodeLink> link_to_proxy = node_->GetLink(proxy_node);
  // With the link or the route to the proxy gone there is nothing left to bypass, which is no
  // error of the peer that made the offer.
  if (!link_to_proxy) return true;
  Ref<Router> router = link_to_proxy->GetRouter(proxy_sublink);
  if (!router) return true;
  FragmentRef state(WrapRefCounted(memory_.get()),
                    memory_->GetFragment(descriptor));
  if (state.is_null()) return false;
  return router->AcceptBypassLink(*this, new_sublink, std::move(state),
                                  inbound_length);
}

bool NodeLink::OnProxyStopping(const NodeMessageReader& message) {
  using Notice = m::ProxyStoppingNotice;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  Ref<Router> router = GetRouter(message.Read(Notice::kSublink));
  if (!router) return true;
  return router->NotifyProxyWillStop(message.Read(Notice::kSequenceLength));
}

bool NodeLink::OnLocalPeerProxyStop(const NodeMessageReader& message) {
  using Notice = m::LocalPeerProxyStop;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  Ref<Router> router = GetRouter(message.Read(Notice::kSublink));
  if (!router) return true;
  return router->StopProxyingToLocalPeer(message.Read(Notice::kSequenceLength));
}

// Does for a single route what OnTransportError does for all of them: marks the link, then tells
// the router. The link is deactivated last, after the router has reacted to the loss.
bool NodeLink::OnRouteDisconnected(const NodeMessageReader& message) {
  using Notice = m::RouteLoss;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  const SublinkId sublink = message.Read(Notice::kSublink);
  Sublink route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sublinks_.find(sublink);
    if (it == sublinks_.end()) return true;
    route = it->second;
  }
  route.link->MarkPeerDisconnected();
  route.router->NotifyLinkDisconnected(*route.link);
  route.link->Deactivate();
  return true;
}

bool NodeLink::OnRouterFlush(const NodeMessageReader& message) {
  using Request = m::RouterFlush;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  // The other side saw this side waiting on the shared state and cleared
  // the bit: flush as if a bypass were due.
  if (Ref<Router> router = GetRouter(message.Read(Request::kSublink))) {
    router->Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
  }
  return true;
}

bool NodeLink::OnIntroductionRequest(const NodeMessageReader& message) {
  using Request = m::IntroductionRequest;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  if (node_->type() != Node::Type::kBroker) return false;
  node_->HandleIntroductionRequest(*this, message.Read(Request::kName));
  return true;
}

// A broker's introduction to another node: it brings the transport and buffer for a direct link.
// Everything is checked and the memory mapped before the node hears of it.
bool NodeLink::OnIntroduction(const NodeMessageReader& message) {
  using Intro = m::Introduction;
  if (!message.HasFieldsUpTo(Intro::kFirstVersionEnd)) return false;
  if (remote_node_type_ != Node::Type::kBroker) return false;
  const uint8_t side = message.Read(Intro::kLinkSide);
  const uint8_t type = message.Read(Intro::kNodeType);
  // Checked before the casts below, so that the enums hold only values they define.
  if (side > Intro::kLinkSide.max_value || type > Intro::kNodeType.max_value) {
    return false;
  }
  std::optional<uint64_t> features = message.FeatureSetAt(Intro::kFeatures);
  if (!features) return false;
  const NodeName name = message.Read(Intro::kName);
  OwnedDriverObject transport =
      message.TakeDriverObject(message.Read(Intro::kTransport));
  DriverMemory buffer(message.TakeDriverObject(message.Read(Intro::kBuffer)));
  if (!transport.is_valid() || !buffer.is_valid() || !name.is_valid()) {
    return false;
  }
  // A buffer too small for the layout, or one that does not map, makes no
  // link memory.
  Ref<NodeLinkMemory> memory =
      NodeLinkMemory::Create(node_, static_cast<LinkSide>(side),
                             node_->features() & *features, buffer.Map());
  if (!memory) return false;
  node_->AcceptIntroduction(
      *this, name, static_cast<LinkSide>(side), static_cast<Node::Type>(type),
      message.Read(Intro::kProtocolVersion), *features,
      MakeRefCounted<DriverTransport>(std::move(transport)), std::move(memory));
  return true;
}

bool NodeLink::OnIntroductionFailure(const NodeMessageReader& message) {
  using Rejected = m::IntroductionRejected;
  if (!message.HasFieldsUpTo(Rejected::kBlockSize)) return false;
  if (remote_node_type_ != Node::Type::kBroker) return false;
  node_->NotifyIntroductionFailed(*this, message.Read(Rejected::kName));
  return true;
}

bool NodeLink::OnIndirectIntroductionRequest(const NodeMessageReader& message) {
  using Request = m::IndirectIntroductionRequest;
  if (!message.HasFieldsUpTo(Request::kBlockSize)) return false;
  // Between brokers only, and only their side A takes it, so that two
  // brokers never both work on one pair.
  if (remote_node_type_ != Node::Type::kBroker ||
      node_->type() != Node::Type::kBroker || link_side_ != LinkSide::kA) {
    return false;
  }
  return node_->HandleIndirectIntroductionRequest(
      *this, message.Read(Request::kRequesterName),
      message.Read(Request::kTargetName));
}

// Keeps no record in the link; the answer names the node again, and OnIntroduction passes that
// name on to this node.
void NodeLink::RequestIntroduction(const NodeName& name) {
  NodeMessageBuilder message = m::IntroductionRequest::Write();
  message.Set(m::IntroductionRequest::kName, name);
  TransmitBestEffort(message);
}

// The side and type are meant for the receiver: its OnIntroduction takes the side as its own and
// the type as that of the named node. Transport and memory move into the message.
void NodeLink::SendIntroduction(const NodeName& name, LinkSide side,
                                Node::Type remote_type,
                                uint32_t protocol_version,
                                OwnedDriverObject transport,
                                DriverMemory memory, uint64_t features) {
  using Intro = m::Introduction;
  NodeMessageBuilder message = Intro::Write();
  message.Set(Intro::kName, name);
  message.Set(Intro::kLinkSide, static_cast<uint8_t>(side));
  message.Set(Intro::kNodeType, static_cast<uint8_t>(remote_type));
  message.Set(Intro::kProtocolVersion, protocol_version);
  message.Set(Intro::kTransport,
              message.AppendDriverObject(std::move(transport)));
  message.Set(Intro::kBuffer,
              message.AppendDriverObject(memory.TakeDriverObject()));
  message.Set(Intro::kFeatures, message.AppendFeatureSet(features));
  TransmitBestEffort(message);
}

void NodeLink::RejectIntroduction(const NodeName& name) {
  NodeMessageBuilder message = m::IntroductionFailure::Write();
  message.Set(m::IntroductionFailure::kName, name);
  TransmitBestEffort(message);
}

// The counterpart of OnBypassLinkOffer. The peer finds its router by the node and sublink of its
// current peer, while the new sublink and the state belong to this link.
void NodeLink::OfferBypassLink(const NodeName& current_peer,
                               SublinkId current_peer_sublink,
                               uint64_t inbound_sequence_length,
                               SublinkId new_sublink, FragmentRef link_state) {
  using Offer = m::BypassLinkOffer;
  NodeMessageBuilder message = Offer::Write();
  message.Set(Offer::kCurrentPeerNode, current_peer);
  message.Set(Offer::kCurrentPeerSublink, current_peer_sublink);
  message.Set(Offer::kInboundSequenceLength, inbound_sequence_length);
  message.Set(Offer::kNewSublink, new_sublink);
  // The state's count goes with its descriptor to the peer.
  message.Set(Offer::kLinkState, link_state.release().descriptor());
  TransmitBestEffort(message);
}

bool NodeLink::OnRelayRequest(const NodeMessageReader& message) {
  if (!message.HasFieldsUpTo(m::RelayRequest::kBlockSize)) return false;
  // Only a broker relays.
  if (node_->type() != Node::Type::kBroker) return false;
  // The sender's name is taken from this link, not from the message, so the request cannot name
  // another node as its source.
  return node_->RelayMessage(remote_node_name_, message);
}

bool NodeLink::OnRelayedDelivery(const NodeMessageReader& message) {
  if (!message.HasFieldsUpTo(m::RelayedDelivery::kBlockSize)) return false;
  if (remote_node_type_ != Node::Type::kBroker) return false;
  return node_->AcceptRelayedMessage(message);
}

// Answers each valid request with one grant that repeats the requested size, by which the
// requester's OnMemoryGrant finds who asked. The limit is the one RequestMemory applies before it
// sends.
bool NodeLink::OnMemoryRequest(const NodeMessageReader& message) {
  if (!message.HasFieldsUpTo(m::MemoryRequest::kBlockSize)) return false;
  // Only a broker hands out memory, and never a large region to a peer
  // that merely asks.
  if (node_->type() != Node::Type::kBroker) return false;
  const uint32_t size = message.Read(m::MemoryRequest::kSize);
  if (!size || size > kMaxMemoryRequest) return false;
  NodeMessageBuilder grant = m::MemoryGrant::Write();
  grant.Set(m::MemoryGrant::kSize, size);
  // A region the driver cannot make goes as no object: the requester's
  // callback then gets an invalid region instead of waiting for ever.
  grant.Set(
      m::MemoryGrant::kBuffer,
      grant.AppendDriverObject(
          DriverMemory::Allocate(node_->driver(), size).TakeDriverObject()));
  TransmitBestEffort(grant);
  return true;
}

// Gives the region to the oldest request of that size: of two waiting for 65536 bytes, the first
// grant serves the earlier. A grant nobody waits for is refused.
bool NodeLink::OnMemoryGrant(const NodeMessageReader& message) {
  using Grant = m::MemoryGrant;
  if (!message.HasFieldsUpTo(Grant::kBlockSize)) return false;
  const uint32_t size = message.Read(Grant::kSize);
  Node::SharedMemoryCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_memory_requests_.find(size);
    if (it == pending_memory_requests_.end()) return false;
    callback = std::move(it->second.front());
    it->second.erase(it->second.begin());
    // A size stays in the map only while someone waits for it, which is what lets front() above be
    // called without a test for an empty list.
    if (it->second.empty()) pending_memory_requests_.erase(it);
  }
  DriverMemory memory(message.TakeDriverObject(message.Read(Grant::kBuffer)));
  // A region smaller than asked for would let this side write past it.
  if (memory.is_valid() && memory.size() < size) memory = DriverMemory();
  callback(std::move(memory));
  return true;
}

// Reached directly or, when the link could not carry the region, through DispatchRelayedMessage. A
// region that does not map is refused before the link memory sees it.
bool NodeLink::OnNewBlockBuffer(const NodeMessageReader& message) {
  using Notice = m::NewBlockBuffer;
  if (!message.HasFieldsUpTo(Notice::kBlockSize)) return false;
  DriverMemory memory(message.TakeDriverObject(message.Read(Notice::kBuffer)));
  DriverMemoryMapping mapping = memory.Map();
  if (!mapping.is_valid()) return false;
  return memory_->AddBlockBuffer(message.Read(Notice::kBufferId),
                                 message.Read(Notice::kBlockSizeOfBuffer),
                                 std::move(mapping));
}

}  // namespace nexo
