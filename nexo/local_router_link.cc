/*
 * Connects two routers of one node by plain function calls. CreatePair() builds one
 * LocalLinkSharedState and gives it to two LocalRouterLink halves, which differ only in side_. A
 * parcel, closure or disconnect accepted on one half looks up the opposite router in that state
 * and calls straight into it, or is dropped if that side has deactivated. Both halves use the same
 * RouterLinkState, so a lock or stability bit set by one is seen by the other.
 */
#include "nexo/local_router_link.h"

#include <mutex>
#include <sstream>

#include "base/check.h"
#include "base/notreached.h"
#include "nexo/router.h"

namespace nexo {

const char* ToString(LinkType type) {
  switch (type) {
    case LinkType::kCentral:
      return "central";
    case LinkType::kPeripheralInward:
      return "peripheral-inward";
    case LinkType::kPeripheralOutward:
      return "peripheral-outward";
    case LinkType::kBridge:
      return "bridge";
  }
  NOTREACHED() << "link type " << static_cast<uint32_t>(type);
}

// What the two sides of a local link share. It holds both routers until
// each side deactivates.
class LocalLinkSharedState : public RefCounted {
 public:
  LocalLinkSharedState(LinkType type, Ref<Router> router_a,
                       Ref<Router> router_b)
      : type_(type),
        router_a_(std::move(router_a)),
        router_b_(std::move(router_b)) {
    link_state_.Initialize();
  }

  LinkType type() const { return type_; }
  RouterLinkState& link_state() { return link_state_; }

  // Returns a counted reference taken under the lock, so the router outlives a Deactivate() that
  // runs while the caller still uses it. Null once `side` has deactivated.
  Ref<Router> GetRouter(LinkSide side) {
    std::lock_guard<std::mutex> lock(mutex_);
    return side == LinkSide::kA ? router_a_ : router_b_;
  }
  void Deactivate(LinkSide side) {
    // Declared outside the locked scope so that the reference is released after mutex_ is. If it
    // is the last one, the router is destroyed here, and a call from there back into this state
    // would otherwise deadlock.
    Ref<Router> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped = std::move(side == LinkSide::kA ? router_a_ : router_b_);
    }
  }

 private:
  ~LocalLinkSharedState() override {
    router_b_.reset();
    router_a_.reset();
  }

  const LinkType type_;
  std::mutex mutex_;
  RouterLinkState link_state_;
  Ref<Router> router_a_;
  Ref<Router> router_b_;
};

std::pair<Ref<LocalRouterLink>, Ref<LocalRouterLink>>
LocalRouterLink::CreatePair(LinkType type, Ref<Router> router_a,
                            Ref<Router> router_b, InitialState initial_state) {
  auto state = MakeRefCounted<LocalLinkSharedState>(type, std::move(router_a),
                                                    std::move(router_b));
  // kStable marks both sides settled before either half exists, so a lock can be taken at once.
  // Otherwise both sides must call MarkSideStable() first.
  if (initial_state == InitialState::kStable) {
    state->link_state().status.store(RouterLinkState::kStable);
  }
  Ref<LocalRouterLink> a =
      AdoptRef(new LocalRouterLink(LinkSide::kA, state));
  Ref<LocalRouterLink> b =
      AdoptRef(new LocalRouterLink(LinkSide::kB, std::move(state)));
  return {std::move(a), std::move(b)};
}

LocalRouterLink::LocalRouterLink(LinkSide side,
                                 Ref<LocalLinkSharedState> state)
    : side_(side), state_(std::move(state)) {}

LocalRouterLink::~LocalRouterLink() = default;

LinkType LocalRouterLink::GetType() const { return state_->type(); }

RouterLinkState* LocalRouterLink::GetLinkState() const {
  return &state_->link_state();
}

// The state is made along with the link, so the callback runs before this returns, on the caller's
// stack.
void LocalRouterLink::WaitForLinkStateAsync(std::function<void()> callback) {
  callback();
}

Ref<Router> LocalRouterLink::GetLocalPeer() {
  return state_->GetRouter(Opposite(side_));
}

void LocalRouterLink::AllocateParcelData(size_t num_bytes, bool,
                                         Parcel& parcel) {
  parcel.AllocateData(num_bytes);
}

void LocalRouterLink::CopyParcelData(std::span<const uint8_t> bytes,
                                    Parcel& parcel) {
  parcel.CopyData(bytes);
}

void LocalRouterLink::AcceptParcel(std::unique_ptr<Parcel> parcel) {
  Ref<Router> peer = GetLocalPeer();
  if (!peer) return;  // The parcel and its attachments go with it.
  // A central link hands the parcel to the peer as inbound; peripheral and bridge links hand it
  // over as outbound.
  if (state_->type() == LinkType::kCentral) {
    // A refused parcel is destroyed by the peer, as a remote link's
    // would be; the sender has nothing more to do with it.
    (void)peer->AcceptInboundParcel(std::move(parcel));
  } else {
    // As above: a refused parcel is destroyed by the peer.
    (void)peer->AcceptOutboundParcel(std::move(parcel));
  }
}

void LocalRouterLink::AcceptRouteClosure(uint64_t sequence_length) {
  if (Ref<Router> peer = GetLocalPeer()) {
    // Nothing is left to fail on a local link: a closure the peer refuses
    // changes nothing on this side.
    (void)peer->AcceptRouteClosureFrom(state_->type(), sequence_length);
  }
}

void LocalRouterLink::AcceptRouteDisconnected() {
  if (Ref<Router> peer = GetLocalPeer()) {
    peer->AcceptRouteDisconnectedFrom(state_->type());
  }
}

void LocalRouterLink::MarkSideStable() {
  state_->link_state().SetSideStable(side_);
}

bool LocalRouterLink::TryLockForBypass(const NodeName& bypass_request_source) {
  if (!state_->link_state().TryLock(side_)) return false;
  // Written only once the lock is held, so a failed attempt leaves the name stored by the holder
  // in place.
  state_->link_state().allowed_bypass_request_source = bypass_request_source;
  return true;
}

bool LocalRouterLink::TryLockForClosure() {
  return state_->link_state().TryLock(side_);
}

void LocalRouterLink::Unlock() { state_->link_state().Unlock(side_); }

bool LocalRouterLink::FlushOtherSideIfWaiting() {
  // Clearing the bit claims the flush, so a second call returns false. The answer is true even if
  // the peer has deactivated and there was no router to flush.
  if (!state_->link_state().ResetWaitingBit(Opposite(side_))) return false;
  if (Ref<Router> peer = GetLocalPeer()) {
    peer->Flush(Router::FlushBehaviour::kForceProxyBypassAttempt);
  }
  return true;
}

bool LocalRouterLink::CanNodeRequestBypass(
    const NodeName& bypass_request_source) {
  // The other side's lock is what counts: if A locked naming node n, B answers true for n and
  // false for another node, while A looks for B's bit and answers false.
  const uint32_t other_lock = side_ == LinkSide::kA
                                  ? RouterLinkState::kLockedBySideB
                                  : RouterLinkState::kLockedBySideA;
  RouterLinkState& link_state = state_->link_state();
  return (link_state.status.load() & other_lock) &&
         link_state.allowed_bypass_request_source == bypass_request_source;
}

// Drops this side's own router, so it is the other half whose GetLocalPeer() turns null. This half
// still reaches its peer until that side deactivates too.
void LocalRouterLink::Deactivate() { state_->Deactivate(side_); }

std::string LocalRouterLink::Describe() const {
  Ref<Router> peer = state_->GetRouter(Opposite(side_));
  std::ostringstream out;
  out << ToString(side_) << "-side link to local peer "
      << static_cast<const void*>(peer.get()) << " on "
      << ToString(Opposite(side_)) << " side";
  return out.str();
}

}  // namespace nexo
