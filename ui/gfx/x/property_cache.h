#ifndef UI_GFX_X_PROPERTY_CACHE_H_
#define UI_GFX_X_PROPERTY_CACHE_H_

// PropertyCache keeps the latest value of a fixed list of properties of one
// window: it fetches them all at once, fetches one again when the server
// says it changed, clears it when the server says it was deleted, and
// reports every new value to its owner. Used on the connection's thread.

#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "ui/gfx/x/event_mask_registry.h"
#include "ui/gfx/x/x11_event_observer.h"
#include "ui/gfx/x/x11_reply_future.h"
#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

class PropertyCache final : public X11EventObserver {
 public:
  using Response = X11Response<GetPropertyReply>;
  using OnChangeCallback =
      base::ReusableCallback<void(Atom atom, const Response& response)>;

  PropertyCache(X11Connection* connection, Window window,
                const std::vector<Atom>& atoms,
                OnChangeCallback on_change = OnChangeCallback());
  ~PropertyCache() override;
  PropertyCache(const PropertyCache&) = delete;
  PropertyCache& operator=(const PropertyCache&) = delete;

  void OnEvent(X11Event& event) override;

  // The latest response of `atom`, or null before it arrived (or when the
  // atom is not cached).
  const Response* Get(Atom atom) const;
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Atom atom = 0;
    X11ReplyFuture<GetPropertyReply> future;
    std::optional<Response> response;
  };

  Entry* Find(Atom atom);
  const Entry* Find(Atom atom) const;
  void Fetch(size_t index);
  void OnResponse(size_t index, Response response);

  X11Connection* connection_;
  Window window_;
  ScopedEventSelector selector_;
  std::vector<Entry> entries_;  // sorted by atom, no atom twice
  OnChangeCallback on_change_;
  base::WeakHandleFactory<PropertyCache> weak_factory_{this};
};

}  // namespace x11

#endif  // UI_GFX_X_PROPERTY_CACHE_H_
