// Periodically drops reports that are too old or failed too often, and
// forgets retired reporting sources once none of their reports is left.
// The timer is one-shot: after a sweep it restarts only on the next change.

#ifndef NET_REPORTING_REPORTING_GARBAGE_COLLECTOR_H_
#define NET_REPORTING_REPORTING_GARBAGE_COLLECTOR_H_

#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/reporting/report_store.h"
#include "net/reporting/report_store_observer.h"
#include "net/reporting/reporting_settings.h"

namespace net {

class ReportingGarbageCollector : public ReportStoreObserver {
 public:
  // Everything passed in must outlive the collector. The owner routes the
  // store's notifications to it; those caused by the collector's own sweep
  // are ignored, so the removals do not restart its timer.
  ReportingGarbageCollector(const ReportingSettings* settings,
                            base::MonotonicClockSource* tick_clock,
                            ReportStore* store);
  ReportingGarbageCollector(const ReportingGarbageCollector&) = delete;
  ReportingGarbageCollector& operator=(const ReportingGarbageCollector&) =
      delete;
  virtual ~ReportingGarbageCollector();

  virtual void ReplaceTimer(std::unique_ptr<base::OneShotTimer> timer);

  // ReportStoreObserver:
  void ReportsChanged() override;
  void OriginEndpointsChanged(
      const std::vector<ReportEndpoint>& endpoints) override;

  void SweepStore();

 private:
  void EnsureTimerIsRunning();

  const ReportingSettings* settings_;
  base::MonotonicClockSource* tick_clock_;
  ReportStore* store_;
  std::unique_ptr<base::OneShotTimer> timer_;
  bool sweeping_ = false;
  base::WeakHandleFactory<ReportingGarbageCollector> weak_factory_{this};
};

}  // namespace net

#endif  // NET_REPORTING_REPORTING_GARBAGE_COLLECTOR_H_
