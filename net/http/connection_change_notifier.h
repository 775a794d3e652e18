// ConnectionChangeNotifier: the observers that want to hear what happens to
// the sessions of one session key (the QUIC session pool keeps one per
// key): network changes, a session that closed, a connection that could
// not be made. Observers that went away are skipped.

#ifndef NET_HTTP_CONNECTION_CHANGE_NOTIFIER_H_
#define NET_HTTP_CONNECTION_CHANGE_NOTIFIER_H_

#include <cstdint>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/http/connection_management_config.h"

namespace net {

class ConnectionChangeNotifier {
 public:
  enum class Event : int32_t {
    kSoonToDisconnect = 0,
    kDisconnected = 1,
    kConnected = 2,
    kDefaultNetworkChanged = 3,
  };

  ConnectionChangeNotifier() = default;
  ConnectionChangeNotifier(const ConnectionChangeNotifier&) = delete;
  ConnectionChangeNotifier& operator=(const ConnectionChangeNotifier&) = delete;

  // Once per observer: adding it again changes nothing.
  void AddObserver(base::WeakHandle<ConnectionKeepAliveObserver> observer) {
    ConnectionKeepAliveObserver* raw = observer.get();
    if (!raw) return;
    for (const base::WeakHandle<ConnectionKeepAliveObserver>& known : observers_)
      if (known.get() == raw) return;
    observers_.push_back(std::move(observer));
  }
  void OnNetworkEvent(Event event) {
    ForEach([event](ConnectionKeepAliveObserver* observer) {
      observer->OnKeepAliveNetworkEvent(static_cast<int32_t>(event));
    });
  }
  void OnSessionClosed(bool handshake_confirmed) {
    ForEach([handshake_confirmed](ConnectionKeepAliveObserver* observer) {
      observer->OnKeepAliveSessionClosed(handshake_confirmed);
    });
  }
  void OnConnectionFailed() {
    ForEach([](ConnectionKeepAliveObserver* observer) {
      observer->OnKeepAliveConnectionFailed();
    });
  }
  size_t num_observers() const { return observers_.size(); }

 private:
  // An observer may go away, add others or end this notifier while it is
  // told: a copy of the list is walked.
  template <typename Notify>
  void ForEach(Notify notify) {
    const std::vector<base::WeakHandle<ConnectionKeepAliveObserver>> observers =
        observers_;
    for (const base::WeakHandle<ConnectionKeepAliveObserver>& observer : observers)
      if (ConnectionKeepAliveObserver* live = observer.get()) notify(live);
  }

  std::vector<base::WeakHandle<ConnectionKeepAliveObserver>> observers_;
};

}  // namespace net

#endif  // NET_HTTP_CONNECTION_CHANGE_NOTIFIER_H_
