// DeviceBoundSessionObserverHolder: the device-bound-session access
// observer that loads report to, the factory's or one a request brings,
// shared by every load that reports there. A load hands the request stack
// a hook bound to the holder, so each access of a session the stack makes
// for the load reaches the observer, and the holder stays alive for as
// long as any such hook does.

#ifndef SERVICES_NETWORK_LOADER_DEVICE_BOUND_SESSION_OBSERVER_HOLDER_H_
#define SERVICES_NETWORK_LOADER_DEVICE_BOUND_SESSION_OBSERVER_HOLDER_H_

#include <memory>

#include "lumo/bindings/pending_handles.h"
#include "net/url_request/device_bound_session_records.h"
#include "services/network/public/bindings/access_observers.lumom.h"

namespace network {

// The record the observer gets for one access.
lumom::DeviceBoundSessionAccess DeviceBoundSessionAccessToRecord(
    const net::SessionAccess& access);

class DeviceBoundSessionObserverHolder {
 public:
  // Binds `observer`, which must be valid, on the current sequence.
  explicit DeviceBoundSessionObserverHolder(lumo::PendingRemoteHandle observer);
  DeviceBoundSessionObserverHolder(const DeviceBoundSessionObserverHolder&) =
      delete;
  DeviceBoundSessionObserverHolder& operator=(
      const DeviceBoundSessionObserverHolder&) = delete;
  ~DeviceBoundSessionObserverHolder();

  void ReportSessionAccess(const net::SessionAccess& access);

  // The request hook that reports each access to `holder`, holding it.
  static net::SessionAccessCallback MakeAccessCallback(
      std::shared_ptr<DeviceBoundSessionObserverHolder> holder);

 private:
  lumom::DeviceBoundSessionAccessObserverRemote observer_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_DEVICE_BOUND_SESSION_OBSERVER_HOLDER_H_
