#include "ui/gfx/x/property_cache.h"

#include <algorithm>

#include "base/functional/bind.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_event.h"

namespace x11 {

PropertyCache::PropertyCache(X11Connection* connection, Window window,
                             const std::vector<Atom>& atoms,
                             OnChangeCallback on_change)
    : connection_(connection),
      window_(window),
      selector_(connection->ScopedSelectEvent(window, kPropertyChangeMask)),
      on_change_(std::move(on_change)) {
  connection_->AddEventObserver(this);
  for (Atom atom : atoms) entries_.push_back(Entry{atom, {}, std::nullopt});
  std::ranges::stable_sort(entries_, {}, &Entry::atom);
  // std::unique, not std::ranges::unique: clang 14 cannot instantiate the
  // subrange the latter returns from this standard library.
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) {
                               return a.atom == b.atom;
                             }),
                 entries_.end());
  for (size_t i = 0; i < entries_.size(); ++i) Fetch(i);
}

PropertyCache::~PropertyCache() {
  connection_->RemoveEventObserver(this);
  weak_factory_.InvalidateAll();
  on_change_.Reset();
  entries_.clear();
  selector_.Reset();
}

PropertyCache::Entry* PropertyCache::Find(Atom atom) {
  auto it = std::ranges::lower_bound(entries_, atom, {}, &Entry::atom);
  return it != entries_.end() && it->atom == atom ? &*it : nullptr;
}

const PropertyCache::Entry* PropertyCache::Find(Atom atom) const {
  return const_cast<PropertyCache*>(this)->Find(atom);
}

const PropertyCache::Response* PropertyCache::Get(Atom atom) const {
  const Entry* entry = Find(atom);
  return entry && entry->response ? &*entry->response : nullptr;
}

void PropertyCache::Fetch(size_t index) {
  GetPropertyRequest request;
  request.window = window_;
  request.property = entries_[index].atom;
  request.long_length = 0xFFFFFFFF;
  entries_[index].future = connection_->GetProperty(request);
  // An empty future runs the handler at once, with nothing.
  entries_[index].future.OnResponse(base::BindSingleUse(
      &PropertyCache::OnResponse, weak_factory_.GetWeakHandle(), index));
}

void PropertyCache::OnResponse(size_t index, Response response) {
  Entry& entry = entries_[index];
  entry.response = std::move(response);
  if (on_change_) on_change_.Run(entry.atom, *entry.response);
}

void PropertyCache::OnEvent(X11Event& event) {
  const PropertyNotifyEvent* notify = event.AsPropertyNotify();
  if (!notify || notify->window != window_) return;
  Entry* entry = Find(notify->atom);
  if (!entry) return;
  const size_t index = static_cast<size_t>(entry - entries_.data());
  switch (notify->state) {
    case 0:  // NewValue
      Fetch(index);
      break;
    case 1:  // Delete: the value is gone, no need to ask.
      OnResponse(index, Response{std::make_unique<GetPropertyReply>(), nullptr});
      break;
    default:  // the protocol defines no other state
      break;
  }
}

}  // namespace x11
