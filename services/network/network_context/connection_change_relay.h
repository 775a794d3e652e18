// ConnectionChangeRelay: passes the HTTP stack's connection-change
// notifications for one preconnect on to the client that asked for them,
// over "network.lumom.ConnectionChangeObserverClient". The network context
// keeps its relays in a ConnectionChangeRelays set, which destroys a relay
// once its client has gone.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_CHANGE_RELAY_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_CHANGE_RELAY_H_

#include <stdint.h>

#include <map>
#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/http/connection_change_observer.h"
#include "services/network/public/bindings/connection_change_observer_client.lumom.h"

namespace network {

class ConnectionChangeRelay : public net::ConnectionChangeObserver {
 public:
  // Binds `client` (a valid pipe) on the current sequence.
  explicit ConnectionChangeRelay(lumo::PendingRemoteHandle client);
  ~ConnectionChangeRelay() override;

  // Runs once when the client closes its end.
  void set_disconnect_handler(base::SingleUseClosure handler);

  // net::ConnectionChangeObserver: the flag as ReportFlag, a failed
  // preconnect as ReportChange, an event (0 to 3; anything else is a
  // programming error) as ReportEvent.
  void OnConnectionFlag(bool flag) override;
  void OnConnectionFailed() override;
  void OnConnectionEvent(int32_t kind) override;

 private:
  lumom::ConnectionChangeObserverClientRemote client_;
};

// The relays of one network context, keyed by their address.
class ConnectionChangeRelays {
 public:
  ConnectionChangeRelays();
  ConnectionChangeRelays(const ConnectionChangeRelays&) = delete;
  ConnectionChangeRelays& operator=(const ConnectionChangeRelays&) = delete;
  ~ConnectionChangeRelays();

  // A relay to `client`, for the preconnect to notify; none for an invalid
  // pipe. The relay is destroyed (and the handle dies) once the client has
  // gone.
  base::WeakHandle<net::ConnectionChangeObserver> Add(
      lumo::PendingRemoteHandle client);

  size_t size() const { return relays_.size(); }

 private:
  void Remove(ConnectionChangeRelay* relay);

  std::map<ConnectionChangeRelay*, std::unique_ptr<ConnectionChangeRelay>>
      relays_;
  base::WeakHandleFactory<ConnectionChangeRelays> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_CONNECTION_CHANGE_RELAY_H_
