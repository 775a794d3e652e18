/*
 * Decides which of up to two links carries a given parcel while one of them is being retired.
 * BeginPrimaryLinkDecay moves the primary link into a separate record, SetPrimaryLink then fills
 * whichever slot is waiting, and LinkForParcel compares the sequence number with the outgoing
 * bound. The record's existence is itself the decaying state, so destroying it, early or through
 * TryToFinishDecaying, makes the edge stable again.
 */
#include "nexo/route_edge.h"

#include <utility>

#include "nexo/router.h"

namespace nexo {

RouteEdge::~RouteEdge() {
  decaying_.reset();
  primary_link_ = nullptr;
}

void RouteEdge::SetPrimaryLink(Ref<RouterLink> link) {
  // Setting null while a decay still waits for its link also returns here if there is no primary
  // link, so the decay goes on waiting.
  if (link.get() == primary_link_.get()) return;
  if (decaying_ && !decaying_->link) {
    decaying_->link = std::move(link);
    return;
  }
  primary_link_ = std::move(link);
}

Ref<RouterLink> RouteEdge::ReleasePrimaryLink() {
  return std::move(primary_link_);
}

Ref<RouterLink> RouteEdge::ReleaseDecayingLink() {
  if (!decaying_) return nullptr;
  Ref<RouterLink> link = std::move(decaying_->link);
  decaying_.reset();
  return link;
}

Ref<Router> RouteEdge::GetLocalPeer() {
  return primary_link_ ? primary_link_->GetLocalPeer() : nullptr;
}

Ref<Router> RouteEdge::GetDecayingLocalPeer() {
  return decaying_ && decaying_->link ? decaying_->link->GetLocalPeer()
                                      : nullptr;
}

bool RouteEdge::BeginPrimaryLinkDecay() {
  if (decaying_) return false;
  decaying_ = std::make_unique<DecayingLink>();
  // With no primary link this stores null, which SetPrimaryLink later recognises as a decay still
  // waiting for its link.
  decaying_->link = std::move(primary_link_);
  return true;
}

bool RouteEdge::SetLengthToDecayingLink(uint64_t length) {
  if (!decaying_) return false;
  decaying_->length_to_decaying_link = length;
  return true;
}

bool RouteEdge::SetLengthFromDecayingLink(uint64_t length) {
  if (!decaying_) return false;
  decaying_->length_from_decaying_link = length;
  return true;
}

std::optional<uint64_t> RouteEdge::length_to_decaying_link() const {
  return decaying_ ? decaying_->length_to_decaying_link : std::nullopt;
}

std::optional<uint64_t> RouteEdge::length_from_decaying_link() const {
  return decaying_ ? decaying_->length_from_decaying_link : std::nullopt;
}

bool RouteEdge::ShouldTransmitOnDecayingLink(uint64_t n) const {
  if (!decaying_) return false;
  // An unset length means no bound yet, so everything goes to the old link. The bound is
  // exclusive: with length 10, parcel 9 takes the old link and 10 does not.
  return !decaying_->length_to_decaying_link ||
         n < *decaying_->length_to_decaying_link;
}

RouterLink* RouteEdge::LinkForParcel(uint64_t n) const {
  // A parcel promised to a decay that has no link yet waits for it rather
  // than overtaking on the primary link.
  if (ShouldTransmitOnDecayingLink(n)) return decaying_->link.get();
  return primary_link_.get();
}

bool RouteEdge::TryToFinishDecaying(uint64_t sequence_length_sent,
                                    uint64_t sequence_length_received) {
  if (!decaying_ || !decaying_->link) return false;
  const DecayingLink& d = *decaying_;
  if (!d.length_to_decaying_link || !d.length_from_decaying_link) return false;
  if (sequence_length_sent < *d.length_to_decaying_link ||
      sequence_length_received < *d.length_from_decaying_link) {
    return false;
  }
  decaying_.reset();
  return true;
}

}  // namespace nexo
