// ConnectionChangeObserver: what the HTTP stack tells an observer of a
// preconnect about the connections it makes. Whoever notifies holds a weak
// handle, so an observer may go at any time; the stack finds it gone. It
// is the keep-alive observer a request's connection-management record
// carries (GetKeepAliveWeakHandle), under names of its own.

#ifndef NET_HTTP_CONNECTION_CHANGE_OBSERVER_H_
#define NET_HTTP_CONNECTION_CHANGE_OBSERVER_H_

#include <stdint.h>

#include "base/memory/weak_handle.h"
#include "net/http/connection_management_config.h"

namespace net {

class ConnectionChangeObserver : public ConnectionKeepAliveObserver {
 public:
  ConnectionChangeObserver();
  ConnectionChangeObserver(const ConnectionChangeObserver&) = delete;
  ConnectionChangeObserver& operator=(const ConnectionChangeObserver&) = delete;
  ~ConnectionChangeObserver() override;

  // A flag about the observed connections changed.
  virtual void OnConnectionFlag(bool flag) = 0;
  // The preconnect ended with an error or left no initialised connection.
  virtual void OnConnectionFailed() = 0;
  // An event of kind 0 to 3 happened to the observed connections.
  virtual void OnConnectionEvent(int32_t kind) = 0;

  base::WeakHandle<ConnectionChangeObserver> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  // The handle to put in a request's connection-management record.
  base::WeakHandle<ConnectionKeepAliveObserver> GetKeepAliveWeakHandle() {
    return keep_alive_weak_factory_.GetWeakHandle();
  }

  // ConnectionKeepAliveObserver:
  void OnKeepAliveSessionClosed(bool session_initiated_streams) final {
    OnConnectionFlag(session_initiated_streams);
  }
  void OnKeepAliveConnectionFailed() final { OnConnectionFailed(); }
  void OnKeepAliveNetworkEvent(int32_t event) final { OnConnectionEvent(event); }

 private:
  base::WeakHandleFactory<ConnectionChangeObserver> weak_factory_{this};
  base::WeakHandleFactory<ConnectionKeepAliveObserver> keep_alive_weak_factory_{
      this};
};

}  // namespace net

#endif  // NET_HTTP_CONNECTION_CHANGE_OBSERVER_H_
