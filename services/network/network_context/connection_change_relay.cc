/*
 * Passes connection notifications on over a message pipe and ties the life of each relay to its
 * client. Add binds a relay to the pipe, stores it in the set and returns a weak handle, so the
 * notifier never owns it. When the client closes its end, the handler posts a task that runs
 * Remove, which destroys the relay and so ends the handle.
 */
#include "services/network/network_context/connection_change_relay.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"

namespace network {

ConnectionChangeRelay::ConnectionChangeRelay(lumo::PendingRemoteHandle client)
    : client_(client.PassPipe(), base::GetCurrentSequencedTaskRunner()) {}

void ConnectionChangeRelay::set_disconnect_handler(
    base::SingleUseClosure handler) {
  client_.client()->set_connection_error_handler(std::move(handler));
}

ConnectionChangeRelay::~ConnectionChangeRelay() = default;

void ConnectionChangeRelay::OnConnectionFlag(bool flag) {
  client_->ReportFlag(flag);
}

void ConnectionChangeRelay::OnConnectionFailed() { client_->ReportChange(); }

void ConnectionChangeRelay::OnConnectionEvent(int32_t kind) {
  CHECK(kind >= 0 && kind <= 3) << "connection event kind " << kind;
  client_->ReportEvent(kind);
}

ConnectionChangeRelays::ConnectionChangeRelays() = default;
ConnectionChangeRelays::~ConnectionChangeRelays() = default;

base::WeakHandle<net::ConnectionChangeObserver> ConnectionChangeRelays::Add(
    lumo::PendingRemoteHandle client) {
  if (!client.is_valid()) return {};
  auto relay = std::make_unique<ConnectionChangeRelay>(std::move(client));
  // Serves as map key and handler argument, and stays valid when ownership moves into the map.
  ConnectionChangeRelay* raw = relay.get();
  // The relay goes in a task of its own: its pipe is still reporting the
  // closure while the handler runs.
  raw->set_disconnect_handler(base::BindSingleUse(
      [](base::WeakHandle<ConnectionChangeRelays> relays,
         ConnectionChangeRelay* relay) {
        // The set is held weakly in the handler and in the posted task, so nothing is removed if
        // the set has gone by then.
        base::GetCurrentSequencedTaskRunner()->PostTask(
            FROM_HERE,
            base::BindSingleUse(&ConnectionChangeRelays::Remove, relays, relay));
      },
      weak_factory_.GetWeakHandle(), raw));
  relays_.emplace(raw, std::move(relay));
  return raw->GetWeakHandle();
}

void ConnectionChangeRelays::Remove(ConnectionChangeRelay* relay) {
  relays_.erase(relay);
}

}  // namespace network
