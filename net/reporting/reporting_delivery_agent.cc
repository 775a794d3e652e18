/*
 * Turns taken reports into JSON uploads through a chain of callbacks: StartDelivery asks for
 * permission, OnSendPermissionsChecked sorts the reports into deliveries, Send writes the document
 * and OnUploadComplete books the outcome. The batch timer and the direct Deliver calls both enter
 * this chain at its start. The steps share pending_groups_, where a group stands from its
 * placement until its completion, so it has at most one upload in flight. Reports travel as raw
 * pointers owned by the store, and both ways out of the chain hand them back with ReleaseReports.
 */
#include "net/reporting/reporting_delivery_agent.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"

namespace net {

constinit const base::Feature kExcludeLargeReportBodies{
    "ExcludeLargeReportBodies", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

constinit const base::FeatureParam<int32_t> kMaxReportBodySizeKb{
    &kExcludeLargeReportBodies, "max_report_body_size_kb", 1024};

constexpr size_t kDocumentMaxDepth = 200;

// Saturates instead of wrapping round: an age of 3,000,000,000 ms, about 35 days, is reported as
// 2,147,483,647 and not as a negative number.
int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

bool OptionalSourceLess(const std::optional<base::OpaqueToken>& a,
                        const std::optional<base::OpaqueToken>& b) {
  // An absent source sorts before a present one. Two absent ones are equal, so neither is less,
  // and the dereferences below run only when both hold a value.
  if (!a.has_value() || !b.has_value()) return !a.has_value() && b.has_value();
  return SourceLess(*a, *b);
}

bool IsTooLarge(size_t body_size) {
  if (!base::IsFeatureEnabled(kExcludeLargeReportBodies)) return false;
  // Widened before the multiplication, since a large parameter times 1024 would overflow 32 bits.
  // The comparison is strict, so a body of exactly the limit still goes out.
  int64_t limit =
      static_cast<int64_t>(base::ReadFeatureParam(kMaxReportBodySizeKb)) * 1024;
  return static_cast<int64_t>(body_size) > limit;
}

}  // namespace

// Orders the keys of the delivery map, field by field; a field decides only if the two sides
// differ in it. Isolation is not compared, so groups that differ only there share one delivery,
// which keeps the isolation of the first group placed.
bool ReportingDeliveryAgent::TargetLess::operator()(
    const DeliveryTarget& a, const DeliveryTarget& b) const {
  if (a.anonymization_key < b.anonymization_key) return true;
  if (b.anonymization_key < a.anonymization_key) return false;
  if (OriginLess(a.origin, b.origin)) return true;
  if (OriginLess(b.origin, a.origin)) return false;
  if (a.endpoint_url.spec() != b.endpoint_url.spec()) {
    return a.endpoint_url.spec() < b.endpoint_url.spec();
  }
  if (OptionalSourceLess(a.source, b.source)) return true;
  if (OptionalSourceLess(b.source, a.source)) return false;
  return a.target < b.target;
}

ReportingDeliveryAgent::ReportingDeliveryAgent(
    const ReportingSettings* settings, base::MonotonicClockSource* tick_clock,
    const ReportingPermissions* permissions, ReportStore* store,
    ReportUploader* uploader, EndpointChooser::RandIntCallback rand_int)
    : settings_(settings),
      tick_clock_(tick_clock),
      permissions_(permissions),
      store_(store),
      uploader_(uploader),
      batch_timer_(std::make_unique<base::OneShotTimer>(tick_clock)),
      chooser_(settings, tick_clock, permissions, store, std::move(rand_int)) {}

ReportingDeliveryAgent::~ReportingDeliveryAgent() = default;

void ReportingDeliveryAgent::ReplaceTimer(
    std::unique_ptr<base::OneShotTimer> timer) {
  batch_timer_ = std::move(timer);
}

void ReportingDeliveryAgent::DeliverSourceReports(
    const base::OpaqueToken& source) {
  std::vector<const QueuedReport*> reports =
      store_->TakeReportsToDeliverForSource(source);
  if (!reports.empty()) StartDelivery(std::move(reports));
}

void ReportingDeliveryAgent::DeliverAllReports() {
  std::vector<const QueuedReport*> reports = store_->TakeReportsToDeliver();
  if (!reports.empty()) StartDelivery(std::move(reports));
}

void ReportingDeliveryAgent::ReportsChanged() {
  if (store_->ListLiveReports().empty() || batch_timer_->IsRunning()) return;
  // The timer runs before the delivery starts, so the store's notifications
  // from inside the delivery do not start a second one.
  StartTimer();
  DeliverAllReports();
}

void ReportingDeliveryAgent::StartTimer() {
  batch_timer_->Start(
      FROM_HERE, settings_->delivery_period,
      base::BindSingleUse(&ReportingDeliveryAgent::OnTimerFired,
                          weak_factory_.GetWeakHandle()));
}

void ReportingDeliveryAgent::OnTimerFired() {
  // Letting the timer lapse here is what makes the next report leave at once, since ReportsChanged
  // delivers only when the timer is idle.
  if (store_->ListLiveReports().empty()) return;
  StartTimer();
  DeliverAllReports();
}

void ReportingDeliveryAgent::StartDelivery(
    std::vector<const QueuedReport*> reports) {
  // A set, so that many reports from one origin ask about that origin once. It must be filled
  // before the reports are moved into the callback.
  std::set<url::SecurityOrigin, OriginLessThan> origins;
  for (const QueuedReport* report : reports) {
    origins.insert(url::SecurityOrigin(report->url));
  }
  // The reports stay taken from the store until the answer comes.
  permissions_->FilterSendableOrigins(
      origins, base::BindSingleUse(&ReportingDeliveryAgent::OnSendPermissionsChecked,
                                   weak_factory_.GetWeakHandle(),
                                   std::move(reports)));
}

void ReportingDeliveryAgent::OnSendPermissionsChecked(
    std::vector<const QueuedReport*> reports,
    const std::set<url::SecurityOrigin, OriginLessThan>& allowed) {
  // Brings each group's reports together, in the order they were taken. The loop below relies on
  // this: a group split into two runs would find itself pending at its second run and have those
  // reports released unsent.
  std::stable_sort(reports.begin(), reports.end(),
                   [](const QueuedReport* a, const QueuedReport* b) {
                     return a->GroupKeyOf() < b->GroupKeyOf();
                   });
  std::map<DeliveryTarget, std::unique_ptr<Delivery>, TargetLess> deliveries;
  std::vector<const QueuedReport*> unplaced;
  for (size_t begin = 0; begin < reports.size();) {
    EndpointGroupKey key = reports[begin]->GroupKeyOf();
    size_t end = begin + 1;
    while (end < reports.size() && reports[end]->GroupKeyOf() == key) ++end;

    // A group without an origin skips the permission test. Pending groups are tested here, after
    // the answer, because another batch may have placed the same group while this one was waiting.
    bool usable = (!key.origin.has_value() || allowed.count(*key.origin) != 0) &&
                  pending_groups_.count(key) == 0;
    ReportEndpoint endpoint;
    if (usable) {
      endpoint = chooser_.ChooseEndpoint(key);
      usable = endpoint.url.is_valid();
    }
    if (!usable) {
      unplaced.insert(unplaced.end(), reports.begin() + begin,
                      reports.begin() + end);
      begin = end;
      continue;
    }
    pending_groups_.insert(key);
    DeliveryTarget target{store_->IsolationInfoForGroup(endpoint.key),
                          key.anonymization_key,
                          key.origin.value_or(url::SecurityOrigin()),
                          endpoint.url, endpoint.key.source,
                          endpoint.key.target};
    // The map copies the target as its key, so the target can be moved into the delivery
    // afterwards. Groups "a" and "b" that agree in all compared fields meet in the same entry and
    // leave in one document.
    std::unique_ptr<Delivery>& delivery = deliveries[target];
    if (!delivery) {
      delivery = std::make_unique<Delivery>();
      delivery->target = std::move(target);
    }
    for (size_t i = begin; i < end; ++i) {
      delivery->reports.push_back(PlacedReport{reports[i], endpoint.key});
    }
    begin = end;
  }
  if (!unplaced.empty()) store_->ReleaseReports(unplaced);
  for (auto& [target, delivery] : deliveries) Send(std::move(delivery));
}

void ReportingDeliveryAgent::Send(std::unique_ptr<Delivery> delivery) {
  int32_t max_depth = 0;
  base::MonotonicTime now = tick_clock_->Now();
  base::RecordHistogramCustomCounts(
      "Net.Reporting.ReportsCount",
      static_cast<int32_t>(delivery->reports.size()), 1, 100, 50);
  base::ListValue document;
  std::vector<const QueuedReport*> excluded;
  for (PlacedReport& placed : delivery->reports) {
    const QueuedReport& report = *placed.report;
    max_depth = std::max(max_depth, report.depth);
    size_t size = base::DictEstimateMemory(report.body);
    base::RecordHistogramCustomCounts("Net.Reporting.ReportBodySize",
                                      ClampToInt32(size / 1024), 1000, 500000,
                                      50);
    if (IsTooLarge(size)) {
      placed.excluded = true;
      excluded.push_back(placed.report);
      continue;
    }
    base::DictValue object;
    object.Set("age", base::ValueFromInt(ClampToInt32(
                          (now - report.queued).InMilliseconds())));
    object.Set("type", base::ValueFromString(report.type));
    object.Set("url", base::ValueFromString(report.url.spec()));
    object.Set("user_agent", base::ValueFromString(report.user_agent));
    object.Set("body", base::ValueFromDict(base::DictClone(report.body)));
    document.AppendDict(std::move(object));
  }
  base::RecordHistogramCustomCounts("Net.Reporting.FilteredReportsCount",
                                    static_cast<int32_t>(document.size()), 1,
                                    100, 50);
  base::RecordHistogramMemoryKB(
      "Net.Reporting.ReportTotalSize",
      ClampToInt32(base::ListEstimateMemory(document) / 1024));
  // A body too large to send is given up, not left to be tried again.
  if (!excluded.empty()) {
    // The excluded reports stay listed in the delivery, so OnUploadComplete still clears their
    // groups and releases them.
    store_->RemoveReportsWithOutcome(excluded, /*delivered=*/false);
  }

  if (document.empty()) {
    // Nothing was sent: the completion credits no endpoint.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&ReportingDeliveryAgent::OnUploadComplete,
                                       weak_factory_.GetWeakHandle(),
                                       std::move(delivery),
                                       UploadOutcome::SUCCESS));
    return;
  }
  std::string json;
  if (!base::JsonWrite(&json, kDocumentMaxDepth, document)) {
    // A body nested too deeply to write is not sent half-written; the
    // reports count the attempt as failed.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(&ReportingDeliveryAgent::OnUploadComplete,
                                       weak_factory_.GetWeakHandle(),
                                       std::move(delivery),
                                       UploadOutcome::FAILURE));
    return;
  }
  const DeliveryTarget& target = delivery->target;
  // Copies, because the delivery moves into the callback in the same call. An uploader that ran
  // the callback before returning would destroy the delivery while its arguments were still in
  // use.
  url::SecurityOrigin origin = target.origin;
  url::CanonicalURL endpoint_url = target.endpoint_url;
  IsolationInfo isolation = target.isolation;
  bool eligible_for_credentials = target.source.has_value();
  uploader_->StartUpload(
      origin, endpoint_url, isolation, std::move(json), max_depth,
      eligible_for_credentials,
      base::BindSingleUse(&ReportingDeliveryAgent::OnUploadComplete,
                          weak_factory_.GetWeakHandle(), std::move(delivery)));
}

void ReportingDeliveryAgent::OnUploadComplete(std::unique_ptr<Delivery> delivery,
                                              UploadOutcome outcome) {
  const DeliveryTarget& target = delivery->target;
  std::vector<const QueuedReport*> all;
  std::vector<const QueuedReport*> sent;
  // One upload can serve several groups, so its reports are counted by endpoint key: one from "a"
  // and two from "b" credit 1 and 2, each with the same outcome.
  std::map<EndpointGroupKey, int32_t> sent_per_group;
  for (const PlacedReport& placed : delivery->reports) {
    all.push_back(placed.report);
    if (placed.excluded) continue;
    sent.push_back(placed.report);
    ++sent_per_group[placed.endpoint_key];
  }

  // Skipped when all bodies were excluded, so the SUCCESS that Send posts in that case touches
  // neither the endpoint's statistics nor its back-off.
  if (!sent.empty()) {
    bool succeeded = outcome == UploadOutcome::SUCCESS;
    for (const auto& [key, count] : sent_per_group) {
      store_->CountEndpointDelivery(key, target.endpoint_url, count, succeeded);
    }
    if (succeeded) {
      for (size_t i = 0; i < sent.size(); ++i) {
        base::RecordHistogramExactLinear("Net.Reporting.UploadHeaderType",
                                         target.source.has_value() ? 1 : 0, 2);
      }
      store_->RemoveReportsWithOutcome(sent, /*delivered=*/true);
    } else {
      // ENDPOINT_GONE lands here as well: the reports stay in the store with one more attempt and
      // can go to another endpoint later.
      store_->CountDeliveryAttempt(sent);
    }
    chooser_.RecordEndpointOutcome(target.anonymization_key,
                                   target.endpoint_url, succeeded);
    if (outcome == UploadOutcome::ENDPOINT_GONE) {
      store_->RemoveEndpointsForUrl(target.endpoint_url);
    }
  }
  for (const QueuedReport* report : all) {
    // Runs before ReleaseReports because the keys are read from the reports themselves. Several
    // reports of one group erase the same key, which does nothing after the first time.
    pending_groups_.erase(report->GroupKeyOf());
  }
  store_->ReleaseReports(all);
}

}  // namespace net
