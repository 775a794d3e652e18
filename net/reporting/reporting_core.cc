/*
 * Builds the Reporting components, ties them together and relays the store's notifications to a
 * list of observers. The store gets the core as its observer, and each notification goes through
 * Walk, which calls the registered observers in order. Walk and RemoveStoreObserver share the
 * depth counter, so that the list may change while it is being walked. Destruction undoes the
 * construction step by step and demands that every other observer has been removed beforehand.
 */
#include "net/reporting/reporting_core.h"

#include <algorithm>
#include <utility>

#include "base/check.h"

namespace net {

// The initializers depend on the order in which the members are declared. PersistsClients() reads
// the settings and the persistent store pointer, and the agent, collector and cleaner take the
// store's address, so those members must be set up earlier.
ReportingCore::ReportingCore(const ReportingSettings& settings,
                             base::WallClockSource* clock,
                             base::MonotonicClockSource* tick_clock,
                             std::unique_ptr<ReportUploader> uploader,
                             std::unique_ptr<ReportingPermissions> permissions,
                             EndpointChooser::RandIntCallback rand_int,
                             PersistentClientStore* persistent_store)
    : settings_(settings),
      clock_(clock != nullptr
                 ? clock
                 : base::DefaultClocks::Get<base::WallClockSource>()),
      tick_clock_(tick_clock != nullptr
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      uploader_(std::move(uploader)),
      permissions_(std::move(permissions)),
      persistent_store_(persistent_store),
      store_(std::make_unique<ReportStore>(
          &settings_, clock_, this,
          PersistsClients() ? persistent_store_ : nullptr)),
      delivery_agent_(std::make_unique<ReportingDeliveryAgent>(
          &settings_, tick_clock_, permissions_.get(), store_.get(),
          uploader_.get(), std::move(rand_int))),
      garbage_collector_(std::make_unique<ReportingGarbageCollector>(
          &settings_, tick_clock_, store_.get())),
      network_change_observer_(
          std::make_unique<NetworkChangeCleaner>(&settings_, store_.get())) {
  AddStoreObserver(delivery_agent_.get());
  AddStoreObserver(garbage_collector_.get());
}

ReportingCore::~ReportingCore() {
  // Each component that uses the store is destroyed before it, and the two observers are taken off
  // the list before they are freed.
  network_change_observer_.reset();
  RemoveStoreObserver(garbage_collector_.get());
  garbage_collector_.reset();
  RemoveStoreObserver(delivery_agent_.get());
  delivery_agent_.reset();
  store_.reset();
  // Fails if an outside observer is still registered. It would also fail during a walk, when
  // removal leaves null entries behind.
  CHECK(observers_.empty()) << "observers_.empty()";
}

void ReportingCore::AddStoreObserver(ReportStoreObserver* observer) {
  CHECK(std::find(observers_.begin(), observers_.end(), observer) ==
        observers_.end())
      << "Observers can only be added once!";
  observers_.push_back(observer);
}

void ReportingCore::RemoveStoreObserver(ReportStoreObserver* observer) {
  auto it = std::find(observers_.begin(), observers_.end(), observer);
  if (it == observers_.end()) return;
  // Erasing during a walk would shift later observers. With A, B, C, if B removed A, C would move
  // to index 1 and the walk, going on at 2, would miss it. A null entry keeps the indexes steady.
  if (walk_depth_ > 0) {
    *it = nullptr;
  } else {
    observers_.erase(it);
  }
}

template <typename Notify>
void ReportingCore::Walk(Notify notify) {
  ++walk_depth_;
  // Indexes, not iterators: observers may be added during the walk.
  for (size_t i = 0; i < observers_.size(); ++i) {
    // Read anew at each step, so an observer removed by an earlier one is passed over.
    if (observers_[i] != nullptr) notify(observers_[i]);
  }
  // A notification may set off another, which nests a walk. Only the outermost one brings the
  // depth back to 0 and may compact the list; an inner one would shift the indexes still in use
  // outside it.
  if (--walk_depth_ == 0) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr),
                     observers_.end());
  }
}

void ReportingCore::NotifyReportsChanged() {
  Walk([](ReportStoreObserver* o) { o->ReportsChanged(); });
}

void ReportingCore::NotifyReportQueued(const QueuedReport* report) {
  Walk([report](ReportStoreObserver* o) { o->ReportQueued(report); });
}

void ReportingCore::NotifyReportChanged(const QueuedReport* report) {
  Walk([report](ReportStoreObserver* o) { o->ReportChanged(report); });
}

void ReportingCore::NotifyClientsChanged() {
  Walk([](ReportStoreObserver* o) { o->ClientsChanged(); });
}

void ReportingCore::NotifyOriginEndpointsChanged(
    const std::vector<ReportEndpoint>& endpoints) {
  Walk([&endpoints](ReportStoreObserver* o) {
    o->OriginEndpointsChanged(endpoints);
  });
}

}  // namespace net
