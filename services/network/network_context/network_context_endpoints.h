// The endpoints a network context keeps besides its own receiver: the
// remotes of the reporting observers its client adds, the receiver sets
// that own the objects it hands out, and the hook that tells the network
// service's observer before the GSSAPI library is first loaded.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_ENDPOINTS_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_ENDPOINTS_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/pending_handles.h"
#include "net/http/http_auth_preferences.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/gssapi_library_load_observer.lumom.h"
#include "services/network/public/bindings/reporting_api_observer.lumom.h"

namespace net {
class ReportingManager;
class ReportStoreObserver;
}  // namespace net

namespace network {

// The "network.lumom.ReportingApiObserver" remotes of a context, by id. An
// observer whose pipe closes leaves the set.
class ReportingObserverSet {
 public:
  ReportingObserverSet();
  ReportingObserverSet(const ReportingObserverSet&) = delete;
  ReportingObserverSet& operator=(const ReportingObserverSet&) = delete;
  ~ReportingObserverSet();

  // Binds `observer` on the current sequence under the next id; ids run
  // from 1 and are never reused.
  uint32_t Add(lumo::PendingRemoteHandle observer);
  // Runs with the id of each observer that has left through its pipe.
  void set_disconnect_callback(base::ReusableCallback<void(uint32_t)> callback) {
    disconnect_callback_ = std::move(callback);
  }

  // Calls `notify` with each observer's proxy in id order.
  template <typename Fn>
  void ForEach(Fn notify) {
    for (auto& [id, remote] : observers_) notify(*remote->operator->());
  }
  // Calls `notify` with the proxy of the observer `id`, if it is still in
  // the set.
  template <typename Fn>
  void ForOne(uint32_t id, Fn notify) {
    auto it = observers_.find(id);
    if (it != observers_.end()) notify(*it->second->operator->());
  }
  size_t size() const { return observers_.size(); }
  bool Contains(uint32_t id) const { return observers_.contains(id); }

 private:
  void OnDisconnect(uint32_t id);

  uint32_t next_id_ = 1;
  std::map<uint32_t, std::unique_ptr<lumom::ReportingApiObserverRemote>>
      observers_;
  base::ReusableCallback<void(uint32_t)> disconnect_callback_;
  base::WeakHandleFactory<ReportingObserverSet> weak_factory_{this};
};

// The network service's side of the GSSAPI hook: the observer that hears of
// the first library load only.
class GssapiLibraryLoadNotifier {
 public:
  GssapiLibraryLoadNotifier();
  GssapiLibraryLoadNotifier(const GssapiLibraryLoadNotifier&) = delete;
  GssapiLibraryLoadNotifier& operator=(const GssapiLibraryLoadNotifier&) =
      delete;
  ~GssapiLibraryLoadNotifier();

  // Binds `observer` on the current sequence, replacing one bound before;
  // an invalid pipe unbinds.
  void SetObserver(lumo::PendingRemoteHandle observer);
  // Tells the bound observer, then lets it go.
  void NotifyBeforeGssapiLibraryLoad();
  bool has_observer() const { return observer_ != nullptr; }

 private:
  std::unique_ptr<lumom::GssapiLibraryLoadObserverRemote> observer_;
};

// Keeps an observer registered with a Reporting service's report store
// while it lives. Both must outlive it.
class ReportStoreRegistration {
 public:
  ReportStoreRegistration(net::ReportingManager* service,
                          net::ReportStoreObserver* observer);
  ReportStoreRegistration(const ReportStoreRegistration&) = delete;
  ReportStoreRegistration& operator=(const ReportStoreRegistration&) = delete;
  ~ReportStoreRegistration();

 private:
  net::ReportingManager* const service_;
  net::ReportStoreObserver* const observer_;
};

// The authentication preferences of a network context: before the GSSAPI
// library is loaded the owning service (when there is one) notifies its
// observer; the answer is the preferences' own flag either way.
class ContextHttpAuthPreferences : public net::HttpAuthPreferences {
 public:
  // `service` is null for a context without an owning network service; it
  // must outlive the preferences.
  explicit ContextHttpAuthPreferences(GssapiLibraryLoadNotifier* service);
  ~ContextHttpAuthPreferences() override;

  bool AllowGssapiLibraryLoad() const override;

 private:
  GssapiLibraryLoadNotifier* const service_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_NETWORK_CONTEXT_ENDPOINTS_H_
