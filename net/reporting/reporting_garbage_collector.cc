/*
 * Waits one sweep period after a store change, then removes reports that have reached the attempt
 * limit or the maximum age, along with expired sources that no surviving live report names. Both
 * observer callbacks arm the timer, which runs SweepStore; that method reads the store first and
 * changes it afterwards. The sweeping_ flag spans the removals, so their notifications do not arm
 * the timer again.
 */
#include "net/reporting/reporting_garbage_collector.h"

#include <set>
#include <utility>

#include "base/functional/bind.h"

namespace net {

ReportingGarbageCollector::ReportingGarbageCollector(
    const ReportingSettings* settings, base::MonotonicClockSource* tick_clock,
    ReportStore* store)
    : settings_(settings),
      tick_clock_(tick_clock),
      store_(store),
      timer_(std::make_unique<base::OneShotTimer>(tick_clock)) {}

ReportingGarbageCollector::~ReportingGarbageCollector() = default;

void ReportingGarbageCollector::ReplaceTimer(
    std::unique_ptr<base::OneShotTimer> timer) {
  timer_ = std::move(timer);
}

void ReportingGarbageCollector::ReportsChanged() { EnsureTimerIsRunning(); }

void ReportingGarbageCollector::OriginEndpointsChanged(
    const std::vector<ReportEndpoint>&) {
  EnsureTimerIsRunning();
}

void ReportingGarbageCollector::EnsureTimerIsRunning() {
  // A running timer is left alone, so a burst of changes cannot keep pushing the sweep back.
  if (sweeping_ || timer_->IsRunning()) return;
  timer_->Start(FROM_HERE, settings_->sweep_period,
                base::BindSingleUse(&ReportingGarbageCollector::SweepStore,
                                    weak_factory_.GetWeakHandle()));
}

void ReportingGarbageCollector::SweepStore() {
  base::MonotonicTime now = tick_clock_->Now();
  std::set<base::OpaqueToken, OpaqueTokenLess> sources_to_remove =
      store_->ExpiredSources();
  std::vector<const QueuedReport*> failed;
  std::vector<const QueuedReport*> expired;
  for (const QueuedReport* report : store_->ListLiveReports()) {
    if (report->attempts >= settings_->report_attempt_limit) {
      failed.push_back(report);
    } else if (now - report->queued >= settings_->report_max_age) {
      expired.push_back(report);
    } else if (report->source.has_value()) {
      // Failed and overage reports do not get here, so a source whose last reports are dropped in
      // this sweep goes with them.
      sources_to_remove.erase(*report->source);
    }
  }
  sweeping_ = true;
  store_->RemoveReports(failed);
  store_->RemoveReports(expired);
  for (const base::OpaqueToken& source : sources_to_remove) {
    store_->RemoveSourceAndEndpoints(source);
  }
  sweeping_ = false;
}

}  // namespace net
