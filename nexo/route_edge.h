#ifndef NEXO_ROUTE_EDGE_H_
#define NEXO_ROUTE_EDGE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "nexo/ref.h"
#include "nexo/router_link.h"

namespace nexo {

// How a router reaches one neighbour on its route. While the route is being
// shortened the old link keeps carrying what was already promised to it,
// bounded by two sequence lengths, while new traffic may take the
// replacement. Guarded by the owning router's mutex.
class RouteEdge {
 public:
  RouteEdge() = default;
  RouteEdge(const RouteEdge&) = delete;
  RouteEdge& operator=(const RouteEdge&) = delete;
  // The decaying link goes before the primary one.
  ~RouteEdge();

  const Ref<RouterLink>& primary_link() const { return primary_link_; }
  bool is_stable() const { return !decaying_; }
  RouterLink* decaying_link() const {
    return decaying_ ? decaying_->link.get() : nullptr;
  }

  // A decay begun without a link takes this one as its decaying link;
  // otherwise it replaces the primary link.
  void SetPrimaryLink(Ref<RouterLink> link);
  Ref<RouterLink> ReleasePrimaryLink();
  // Ends a decay early; its lengths are forgotten.
  Ref<RouterLink> ReleaseDecayingLink();
  Ref<Router> GetLocalPeer();
  Ref<Router> GetDecayingLocalPeer();

  // Moves the primary link (or nothing, for a deferred decay) into decay.
  // False, with nothing changed, when a link already decays.
  [[nodiscard]] bool BeginPrimaryLinkDecay();
  // Parcels below these lengths still leave / may still arrive over the
  // decaying link. False when nothing decays.
  [[nodiscard]] bool SetLengthToDecayingLink(uint64_t length);
  [[nodiscard]] bool SetLengthFromDecayingLink(uint64_t length);
  std::optional<uint64_t> length_to_decaying_link() const;
  std::optional<uint64_t> length_from_decaying_link() const;

  bool ShouldTransmitOnDecayingLink(uint64_t n) const;
  // The link parcel `n` goes out on, or null when it has to wait.
  RouterLink* LinkForParcel(uint64_t n) const;
  // Retires the decaying link once everything bound for it was sent and
  // everything that may come over it was received.
  [[nodiscard]] bool TryToFinishDecaying(uint64_t sequence_length_sent,
                                         uint64_t sequence_length_received);

 private:
  struct DecayingLink {
    Ref<RouterLink> link;
    std::optional<uint64_t> length_to_decaying_link;
    std::optional<uint64_t> length_from_decaying_link;
  };

  Ref<RouterLink> primary_link_;
  std::unique_ptr<DecayingLink> decaying_;
};

}  // namespace nexo

#endif  // NEXO_ROUTE_EDGE_H_
