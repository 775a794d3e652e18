/*
 * Turns counted selections into event-mask requests. AddMask and RemoveMask note the old union,
 * change the counts and pass the old union to Update, which sends a request only if the union
 * differs and drops the entry when it reaches 0. ScopedEventSelector holds one AddMask and pays it
 * back through Reset; it keeps a plain pointer, so the registry must outlive it.
 */
#include "ui/gfx/x/event_mask_registry.h"

#include <utility>

#include "base/check_op.h"
#include "ui/gfx/x/x11_connection.h"

namespace x11 {

EventMaskRegistry::EventMaskRegistry(X11Connection* connection)
    : connection_(connection) {}

EventMaskRegistry::~EventMaskRegistry() {
  for (const auto& [window, counts] : counts_) SendMask(window, 0);
}

uint32_t EventMaskRegistry::Union(const Counts& counts) {
  uint32_t mask = 0;
  for (int bit = 0; bit < kEventMaskBits; ++bit)
    if (counts[bit]) mask |= 1u << bit;
  return mask;
}

uint32_t EventMaskRegistry::MaskOf(Window window) const {
  auto it = counts_.find(window);
  return it == counts_.end() ? 0 : Union(*it->second);
}

namespace {

// Bits 0 to 24 set, 0x1FFFFFF.
constexpr uint32_t kDefinedBits = (1u << EventMaskRegistry::kEventMaskBits) - 1;

}  // namespace

void EventMaskRegistry::AddMask(Window window, uint32_t mask) {
  // A selection of no defined bit counts nothing. It keeps no entry either:
  // others may clear the window's entry, and removing it later must not
  // find the entry gone.
  if (!(mask & kDefinedBits)) return;
  auto& counts = counts_[window];
  if (!counts) counts = std::make_unique<Counts>();
  // Taken before counting, because Update can tell a change only by comparison. If the count of
  // bit 22 goes from 1 to 2, the union stays the same and nothing is sent.
  const uint32_t old_mask = Union(*counts);
  for (int bit = 0; bit < kEventMaskBits; ++bit)
    if (mask & (1u << bit)) ++(*counts)[bit];
  Update(window, old_mask);
}

void EventMaskRegistry::RemoveMask(Window window, uint32_t mask) {
  if (!(mask & kDefinedBits)) return;
  auto it = counts_.find(window);
  CHECK(it != counts_.end()) << "no selection on window " << window;
  Counts& counts = *it->second;
  const uint32_t old_mask = Union(counts);
  for (int bit = 0; bit < kEventMaskBits; ++bit) {
    if (!(mask & (1u << bit))) continue;
    CHECK_GT(counts[bit], 0u) << "event-mask bit " << bit << " not selected";
    --counts[bit];
  }
  Update(window, old_mask);
}

void EventMaskRegistry::Update(Window window, uint32_t old_mask) {
  auto it = counts_.find(window);
  const uint32_t new_mask = Union(*it->second);
  if (new_mask == old_mask) return;
  SendMask(window, new_mask);
  // This frees the Counts that RemoveMask still refers to, so callers must not touch the counts
  // after Update.
  if (new_mask == 0) counts_.erase(it);
}

void EventMaskRegistry::SendMask(Window window, uint32_t mask) {
  // Without a connection only the counting takes place.
  if (!connection_) return;
  ChangeWindowAttributesRequest request;
  request.window = window;
  request.values.event_mask = mask;
  connection_->ChangeWindowAttributes(request).IgnoreError();
}

ScopedEventSelector::ScopedEventSelector(EventMaskRegistry* registry,
                                         Window window, uint32_t mask)
    : window_(window), mask_(mask), registry_(registry) {
  registry_->AddMask(window_, mask_);
}

ScopedEventSelector::ScopedEventSelector(ScopedEventSelector&& other) noexcept
    : window_(other.window_),
      mask_(other.mask_),
      registry_(std::exchange(other.registry_, nullptr)) {}

ScopedEventSelector& ScopedEventSelector::operator=(
    ScopedEventSelector&& other) noexcept {
  // Without this, Reset would release the very selection that is about to be taken over.
  if (this == &other) return *this;
  Reset();
  window_ = other.window_;
  mask_ = other.mask_;
  registry_ = std::exchange(other.registry_, nullptr);
  return *this;
}

void ScopedEventSelector::Reset() {
  if (!registry_) return;
  // The pointer is cleared first, so a later Reset or the destructor does not release twice.
  std::exchange(registry_, nullptr)->RemoveMask(window_, mask_);
}

}  // namespace x11
