// The shell of domain reliability monitoring: per-origin configurations,
// the registry of contexts keyed by host, clearing of beacons and contexts,
// the upload scheduler's parameters and back-off, and the dispatcher's
// run-all step. Nothing here records or uploads beacons.

#ifndef NET_DEVICE_BOUND_SESSIONS_DOMAIN_RELIABILITY_H_
#define NET_DEVICE_BOUND_SESSIONS_DOMAIN_RELIABILITY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/base/retry_backoff.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace domain_reliability {

struct DomainReliabilityConfig {
  url::SecurityOrigin origin;
  bool include_subdomains = false;
  std::vector<std::unique_ptr<url::CanonicalURL>> collectors;
  double success_sample_rate = -1.0;
  double failure_sample_rate = -1.0;
  std::vector<std::unique_ptr<std::string>> path_prefixes;
};

// Records its outcome in "Net.DomainReliability.BeaconOutcome" when
// destroyed, unless the outcome is none.
struct DomainReliabilityBeacon {
  enum Outcome : int32_t { kNone = 0, kCleared = 4, kContextShutDown = 5 };

  DomainReliabilityBeacon() = default;
  DomainReliabilityBeacon(const DomainReliabilityBeacon&) = delete;
  DomainReliabilityBeacon& operator=(const DomainReliabilityBeacon&) = delete;
  ~DomainReliabilityBeacon();

  url::CanonicalURL url;
  int32_t outcome = kNone;
};

class DomainReliabilityScheduler {
 public:
  struct Params {
    // From the field trials "DomRel-MinimumUploadDelay" (60 s),
    // "DomRel-MaximumUploadDelay" (300 s) and "DomRel-UploadRetryInterval"
    // (60 s); a group name that is not an unsigned integer is logged and
    // the default used.
    static Params GetFromFieldTrialsOrDefaults();

    base::TimeDelta minimum_upload_delay;
    base::TimeDelta maximum_upload_delay;
    base::TimeDelta upload_retry_interval;
  };

  DomainReliabilityScheduler(size_t num_collectors, const Params& params);
  DomainReliabilityScheduler(const DomainReliabilityScheduler&) = delete;
  DomainReliabilityScheduler& operator=(const DomainReliabilityScheduler&) =
      delete;
  ~DomainReliabilityScheduler();

  const Params& params() const { return params_; }
  const net::RetryBackoffPolicy& backoff_policy() const { return policy_; }
  size_t collector_count() const { return collectors_.size(); }

 private:
  Params params_;
  net::RetryBackoffPolicy policy_;
  std::vector<std::unique_ptr<net::RetryBackoff>> collectors_;
};

class DomainReliabilityContext {
 public:
  explicit DomainReliabilityContext(
      std::unique_ptr<DomainReliabilityConfig> config);
  DomainReliabilityContext(const DomainReliabilityContext&) = delete;
  DomainReliabilityContext& operator=(const DomainReliabilityContext&) = delete;
  // Pending beacons end with the outcome "context shut down".
  ~DomainReliabilityContext();

  const DomainReliabilityConfig& config() const { return *config_; }
  const DomainReliabilityScheduler& scheduler() const { return scheduler_; }
  // For tests: no beacon is recorded in this system otherwise.
  void AddBeaconForTesting(std::unique_ptr<DomainReliabilityBeacon> beacon);
  size_t pending_beacon_count() const { return beacons_.size(); }
  // Pending beacons end with the outcome "cleared".
  void ClearBeacons();

 private:
  std::unique_ptr<DomainReliabilityConfig> config_;
  DomainReliabilityScheduler scheduler_;
  std::vector<std::unique_ptr<DomainReliabilityBeacon>> beacons_;
  size_t uploading_beacons_count_ = 0;
};

class DomainReliabilityDispatcher {
 public:
  DomainReliabilityDispatcher();
  ~DomainReliabilityDispatcher();

  void AddTask(base::SingleUseClosure callback, bool eligible);
  // Runs every task once and forgets it.
  void RunAllTasksForTesting();
  size_t task_count() const { return tasks_.size(); }

 private:
  struct Task {
    base::SingleUseClosure callback;
    bool eligible = false;
  };
  std::set<Task*> tasks_;
  std::set<Task*> eligible_tasks_;
};

class DomainReliabilityMonitor {
 public:
  enum class ClearMode : int32_t { kClearBeacons = 0, kClearContexts = 1 };
  // Which origins a clear applies to; none means all.
  using OriginFilter = base::ReusableCallback<bool(const url::SecurityOrigin&)>;

  DomainReliabilityMonitor();
  ~DomainReliabilityMonitor();

  // The context registered under the config origin's host: the new one,
  // or the one already there (the new one is then dropped).
  DomainReliabilityContext* AddContextForConfig(
      std::unique_ptr<DomainReliabilityConfig> config);
  // A test helper of the network context: one collector, both rates 1.
  DomainReliabilityContext* AddContextForTesting(const url::SecurityOrigin& origin,
                                                 const url::CanonicalURL& collector);
  // False, and nothing cleared, for a mode outside the two (a client's
  // value is not trusted).
  [[nodiscard]] bool ClearBrowsingData(int32_t mode,
                                       std::optional<OriginFilter> filter);
  void ForceUploadsForTesting() { dispatcher_.RunAllTasksForTesting(); }

  DomainReliabilityDispatcher& dispatcher() { return dispatcher_; }
  size_t context_count() const { return contexts_.size(); }

 private:
  DomainReliabilityDispatcher dispatcher_;
  std::map<std::string, std::unique_ptr<DomainReliabilityContext>> contexts_;
};

}  // namespace domain_reliability

#endif  // NET_DEVICE_BOUND_SESSIONS_DOMAIN_RELIABILITY_H_
