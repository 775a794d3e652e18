/*
 * Keeps remotes to a client's observers and drops them when they are done. Reporting observers sit
 * in a map by id until their pipe closes, after which a posted task erases the entry and passes
 * the id to the disconnect callback. The GSSAPI notifier holds one observer at a time, which the
 * auth preferences' load check notifies once and then releases.
 */
#include "services/network/network_context/network_context_endpoints.h"

#include "base/functional/bind.h"
#include "base/source_location.h"

namespace network {

ReportingObserverSet::ReportingObserverSet() = default;
ReportingObserverSet::~ReportingObserverSet() = default;

uint32_t ReportingObserverSet::Add(lumo::PendingRemoteHandle observer) {
  const uint32_t id = next_id_++;
  auto remote = std::make_unique<lumom::ReportingApiObserverRemote>(
      observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // The remote goes in a task of its own: its pipe is still reporting the
  // closure while the handler runs.
  remote->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::WeakHandle<ReportingObserverSet> set, uint32_t id) {
        // The weak handle is passed on to the task, which does nothing if the set is destroyed
        // before it runs.
        base::GetCurrentSequencedTaskRunner()->PostTask(
            FROM_HERE,
            base::BindSingleUse(&ReportingObserverSet::OnDisconnect, set, id));
      },
      weak_factory_.GetWeakHandle(), id));
  observers_.emplace(id, std::move(remote));
  return id;
}

void ReportingObserverSet::OnDisconnect(uint32_t id) {
  // An id that is no longer in the map is ignored, so the callback does not run for it again.
  if (observers_.erase(id) == 0) return;
  if (disconnect_callback_) disconnect_callback_.Run(id);
}

GssapiLibraryLoadNotifier::GssapiLibraryLoadNotifier() = default;
GssapiLibraryLoadNotifier::~GssapiLibraryLoadNotifier() = default;

void GssapiLibraryLoadNotifier::SetObserver(
    lumo::PendingRemoteHandle observer) {
  // Dropped first, so an invalid handle simply clears the observer.
  observer_.reset();
  if (!observer.is_valid()) return;
  observer_ = std::make_unique<lumom::GssapiLibraryLoadObserverRemote>(
      observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
}

void GssapiLibraryLoadNotifier::NotifyBeforeGssapiLibraryLoad() {
  if (!observer_) return;
  (*observer_)->OnBeforeGssapiLibraryLoad();
  observer_.reset();
}

ContextHttpAuthPreferences::ContextHttpAuthPreferences(
    GssapiLibraryLoadNotifier* service)
    : service_(service) {}

ContextHttpAuthPreferences::~ContextHttpAuthPreferences() = default;

bool ContextHttpAuthPreferences::AllowGssapiLibraryLoad() const {
  if (service_) service_->NotifyBeforeGssapiLibraryLoad();
  return net::HttpAuthPreferences::AllowGssapiLibraryLoad();
}

}  // namespace network
