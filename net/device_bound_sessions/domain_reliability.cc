/*
 * Keeps one context per host, each with its configuration, queued beacons and a back-off per
 * collector, and clears them on request. A beacon reports its fate to a histogram when destroyed,
 * so code that drops beacons sets their outcome first. A separate dispatcher owns pending tasks
 * and runs them on demand.
 */
#include "net/device_bound_sessions/domain_reliability.h"

#include <charconv>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "base/metrics/field_trial.h"
#include "base/metrics/histogram_functions.h"

namespace domain_reliability {

namespace {

// Exclusive upper bound of the histogram, so recorded outcomes must stay below 6.
constexpr int32_t kBeaconOutcomeMax = 6;

// The whole group name must be a decimal number: "90" gives 90 seconds, while "90s", "-5" or an
// empty name logs an error and gives the default. A trial that does not exist gives the default
// silently.
base::TimeDelta SecondsFromTrial(const char* trial_name, uint64_t default_seconds) {
  if (!base::FieldTrialList::Find(trial_name))
    return base::TimeDelta::FromSeconds(static_cast<int64_t>(default_seconds));
  const std::string group = base::FieldTrialGroupName(trial_name);
  uint64_t seconds = 0;
  auto [end, error] =
      std::from_chars(group.data(), group.data() + group.size(), seconds);
  // Parsing can stop early without an error, so the end is compared too. The last test keeps the
  // cast below from turning a value above the int64_t maximum negative.
  if (group.empty() || error != std::errc() || end != group.data() + group.size() ||
      seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    LOG(ERROR) << "Expected unsigned integer for field trial " << trial_name
               << " group name, but got \"" << group << "\".";
    seconds = default_seconds;
  }
  return base::TimeDelta::FromSeconds(static_cast<int64_t>(seconds));
}

int64_t SaturatedMilliseconds(base::TimeDelta delta) {
  return delta.InMilliseconds();
}

}  // namespace

// The outcome must be set before destruction; a beacon still at kNone records nothing.
DomainReliabilityBeacon::~DomainReliabilityBeacon() {
  if (outcome != kNone) {
    base::RecordHistogramExactLinear("Net.DomainReliability.BeaconOutcome",
                                     outcome, kBeaconOutcomeMax);
  }
}

// The three trials are read independently, so a malformed one falls back alone.
DomainReliabilityScheduler::Params
DomainReliabilityScheduler::Params::GetFromFieldTrialsOrDefaults() {
  return {SecondsFromTrial("DomRel-MinimumUploadDelay", 60),
          SecondsFromTrial("DomRel-MaximumUploadDelay", 300),
          SecondsFromTrial("DomRel-UploadRetryInterval", 60)};
}

DomainReliabilityScheduler::DomainReliabilityScheduler(size_t num_collectors,
                                                       const Params& params)
    : params_(params),
      policy_{0, SaturatedMilliseconds(params.upload_retry_interval), 2.0, 0.1,
              60000000, -1, false} {
  // All the back-offs are given the address of this scheduler's policy_, so they share one retry
  // interval.
  for (size_t i = 0; i < num_collectors; ++i)
    collectors_.push_back(std::make_unique<net::RetryBackoff>(&policy_));
}

DomainReliabilityScheduler::~DomainReliabilityScheduler() = default;

// The parameter has been moved from by the time the collectors are counted, so the count is read
// through config_, which must be initialized before scheduler_ and must not be null.
DomainReliabilityContext::DomainReliabilityContext(
    std::unique_ptr<DomainReliabilityConfig> config)
    : config_(std::move(config)),
      scheduler_(config_->collectors.size(),
                 DomainReliabilityScheduler::Params::GetFromFieldTrialsOrDefaults()) {}

DomainReliabilityContext::~DomainReliabilityContext() {
  // This body runs before the members are destroyed, so the beacons' destructors see the new
  // outcome.
  for (auto& beacon : beacons_) beacon->outcome = DomainReliabilityBeacon::kContextShutDown;
}

void DomainReliabilityContext::AddBeaconForTesting(
    std::unique_ptr<DomainReliabilityBeacon> beacon) {
  beacons_.push_back(std::move(beacon));
}

void DomainReliabilityContext::ClearBeacons() {
  // Marking comes first because clear() destroys the beacons and their destructors record the
  // outcome.
  for (auto& beacon : beacons_) beacon->outcome = DomainReliabilityBeacon::kCleared;
  beacons_.clear();
  uploading_beacons_count_ = 0;
}

DomainReliabilityDispatcher::DomainReliabilityDispatcher() = default;

DomainReliabilityDispatcher::~DomainReliabilityDispatcher() {
  // Tasks left over are freed without running their callbacks.
  for (Task* task : tasks_) delete task;
}

// tasks_ holds every task and owns it; eligible_tasks_ points to the eligible ones among them.
void DomainReliabilityDispatcher::AddTask(base::SingleUseClosure callback,
                                          bool eligible) {
  Task* task = new Task{std::move(callback), eligible};
  tasks_.insert(task);
  if (eligible) eligible_tasks_.insert(task);
}

void DomainReliabilityDispatcher::RunAllTasksForTesting() {
  // Iterates over a copy because a callback may add tasks, which then wait for the next call.
  const std::set<Task*> tasks = tasks_;
  for (Task* task : tasks) {
    std::move(task->callback).Run();
    if (task->eligible) eligible_tasks_.erase(task);
    // The task leaves both sets before it is freed, so neither keeps a dangling pointer.
    CHECK(tasks_.erase(task) == 1);
    delete task;
  }
}

DomainReliabilityMonitor::DomainReliabilityMonitor() = default;
DomainReliabilityMonitor::~DomainReliabilityMonitor() = default;

DomainReliabilityContext* DomainReliabilityMonitor::AddContextForConfig(
    std::unique_ptr<DomainReliabilityConfig> config) {
  // Scheme and port are ignored, so http and https on one host share a context, as do all opaque
  // origins. If the key exists, the new config is discarded and the existing context returned.
  std::string key = config->origin.opaque() ? std::string() : config->origin.tuple().host();
  auto [it, inserted] = contexts_.try_emplace(std::move(key));
  if (inserted)
    it->second = std::make_unique<DomainReliabilityContext>(std::move(config));
  return it->second.get();
}

DomainReliabilityContext* DomainReliabilityMonitor::AddContextForTesting(
    const url::SecurityOrigin& origin, const url::CanonicalURL& collector) {
  auto config = std::make_unique<DomainReliabilityConfig>();
  config->origin = origin;
  config->collectors.push_back(std::make_unique<url::CanonicalURL>(collector));
  config->success_sample_rate = 1.0;
  config->failure_sample_rate = 1.0;
  return AddContextForConfig(std::move(config));
}

// Without a filter everything matches. An unknown mode is refused before anything changes.
bool DomainReliabilityMonitor::ClearBrowsingData(
    int32_t mode, std::optional<OriginFilter> filter) {
  if (mode != static_cast<int32_t>(ClearMode::kClearBeacons) &&
      mode != static_cast<int32_t>(ClearMode::kClearContexts)) {
    LOG(WARNING) << "domain reliability: unknown clear mode " << mode;
    return false;
  }
  auto matches = [&filter](const DomainReliabilityContext& context) {
    return !filter || filter->Run(context.config().origin);
  };
  if (mode == static_cast<int32_t>(ClearMode::kClearContexts)) {
    // Erased contexts mark their beacons kContextShutDown, not kCleared. The loop below then
    // visits the contexts that remain.
    std::erase_if(contexts_, [&](const auto& entry) { return matches(*entry.second); });
  }
  for (auto& [key, context] : contexts_) {
    if (matches(*context)) context->ClearBeacons();
  }
  return true;
}

}  // namespace domain_reliability
