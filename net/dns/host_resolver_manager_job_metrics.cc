// What a resolution job records about itself: how long its tasks took, how
// it ended and which fallbacks led there.

#include <algorithm>

#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_features.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_manager_job_impl.h"
#include "net/dns/https_svcb_options.h"

namespace net {

namespace {

// The built-in DNS client as a whole (enabled by default).
constinit const base::Feature kAsyncDns{"AsyncDns",
                                        base::FEATURE_ENABLED_BY_DEFAULT};

// How a job ended, for "Net.DNS.ResolveCategory".
enum ResolveCategory : int32_t {
  // The numbers go into the histogram as they stand, and the job tests look them up by value (0,
  // 1, 2 and 4), so a new category belongs before kCategoryCount, with the old ones left
  // unchanged.
  kSuccess = 0,
  kFailure = 1,
  kSpeculativeSuccess = 2,
  kSpeculativeFailure = 3,
  kAborted = 4,
  kSpeculativeAborted = 5,
  kCategoryCount = 6,
};

// Why an address job that succeeded did not ask for HTTPS records.
enum HttpsNotAttemptedReason : int32_t {
  // Stays in place when none of the checks in RecordHttpsHistograms matches.
  kUnknownReason = 0,
  kFeatureDisabled = 1,
  kAsyncDnsDisabled = 2,
  kNoDnsClient = 3,
  kInsecureFallbackPreferred = 4,
  kHttpsSkipped = 5,
  kSystemFallbackUsed = 6,
  kReasonCount = 7,
};

// RecordFallbackPath assigns 0 to 10, so a new path has to raise this as well.
constexpr int32_t kFallbackPathCount = 11;
// The comparison is strict: a job of exactly 10 ms counts as slow.
constexpr base::TimeDelta kFastResolveLimit =
    base::TimeDelta::FromMilliseconds(10);

}  // namespace

void HostResolverManagerJobImpl::RecordSystemTaskTime(
    int net_error, base::TimeDelta duration) const {
  base::RecordHistogramLongTimes(net_error == OK
                                     ? "Net.DNS.SystemTask.SuccessTime"
                                     : "Net.DNS.SystemTask.FailureTime",
                                 duration);
}

void HostResolverManagerJobImpl::RecordDnsTaskTime(
    bool success, DnsMode mode, base::MonotonicTime task_start) const {
  // Only kSecure is told apart here, so a kPlatform task is recorded under "Insecure".
  const std::string name =
      std::string("Net.DNS.DnsTask.") +
      (mode == DnsMode::kSecure ? "Secure" : "Insecure") +
      (success ? ".SuccessTime" : ".FailureTime");
  // Measured from the start passed in for this task, not from start_time_, which belongs to the
  // whole job.
  base::RecordHistogramLongTimes(name, tick_clock_->Now() - task_start);
}

void HostResolverManagerJobImpl::RecordJobQueueTime(bool success) const {
  base::RecordHistogramLongTimes(success ? "Net.DNS.JobQueueTime.Success"
                                         : "Net.DNS.JobQueueTime.Failure",
                                 total_transaction_time_queued_);
}

// Sorts the ending into a category first and lets the category decide what else is recorded. An
// ordinary job evicted while queued gives category 4 and nothing more; one that fails before it
// starts gives category 1 and a "Fast" error, since its zero duration is below 10 ms.
void HostResolverManagerJobImpl::RecordJobHistograms(
    int error, std::optional<ResolveTaskKind> task) const {
  if (error == ERR_DNS_REQUEST_CANCELLED) return;
  // A job evicted or aborted before it started has no duration.
  const bool started = !start_time_.IsNull();
  const base::TimeDelta duration =
      started ? tick_clock_->Now() - start_time_ : base::TimeDelta();
  ResolveCategory category;
  if (error == OK) {
    category = had_non_speculative_request_ ? kSuccess : kSpeculativeSuccess;
    if (category == kSuccess && started) {
      base::RecordHistogramLongTimes("Net.DNS.ResolveSuccessTime", duration);
    }
  } else if (error == ERR_HOST_RESOLVER_QUEUE_TOO_LARGE ||
             error == ERR_NETWORK_CHANGED) {
    // Just these two errors count as aborts. Others, such as ERR_CONTEXT_SHUT_DOWN, fall through
    // to the failure branch.
    category = had_non_speculative_request_ ? kAborted : kSpeculativeAborted;
  } else {
    category = had_non_speculative_request_ ? kFailure : kSpeculativeFailure;
    if (category == kFailure && started) {
      base::RecordHistogramLongTimes("Net.DNS.ResolveFailureTime", duration);
    }
  }
  base::RecordHistogramExactLinear("Net.DNS.ResolveCategory", category,
                                   kCategoryCount);
  // A failure is recorded even when no task ever started (its duration is
  // then zero); an eviction or abort only when the job had started.
  if (category == kFailure || (category == kAborted && started)) {
    // Net errors are negative, so the histogram holds them with the sign removed.
    base::RecordHistogramSparse(duration < kFastResolveLimit
                                    ? "Net.DNS.ResolveError.Fast"
                                    : "Net.DNS.ResolveError.Slow",
                                std::abs(error));
    return;
  }
  // Speculative successes, and successes that no task produced, have no path.
  if (category == kSuccess && task) RecordFallbackPath(*task);
}

// Derives the path from the task that answered and from the modes that left a failed entry in
// completion_results_. A system answer after secure and insecure failures is path 4; after a
// platform failure alone it is 9.
void HostResolverManagerJobImpl::RecordFallbackPath(
    ResolveTaskKind task) const {
  auto failed_in = [this](DnsMode mode) {
    // An empty list yields false for each mode, which is how a job that went straight to the
    // system resolver gets path 10.
    return std::any_of(completion_results_.begin(), completion_results_.end(),
                       [mode](const CompletionResult& result) {
                         return result.mode == mode &&
                                result.entry.error() != OK;
                       });
  };
  const bool secure = failed_in(DnsMode::kSecure);
  const bool insecure = failed_in(DnsMode::kInsecure);
  const bool platform = failed_in(DnsMode::kPlatform);
  int32_t path;
  switch (task) {
    case ResolveTaskKind::kSystem:
      // An insecure failure takes precedence over a platform one: with both present the path is 4
      // or 8, not 5 or 9.
      if (secure) {
        path = insecure ? 4 : platform ? 5 : 3;
      } else {
        path = insecure ? 8 : platform ? 9 : 10;
      }
      break;
    case ResolveTaskKind::kDns:
      path = secure ? 1 : 6;
      break;
    case ResolveTaskKind::kSecureDns:
      path = 0;
      break;
    case ResolveTaskKind::kInsecureDnsAlternate:
      path = secure ? 2 : 7;
      break;
    default:
      return;  // Other tasks have no fallback path of their own.
  }
  base::RecordHistogramExactLinear("Net.DNS.ResolveFallbackPath", path,
                                   kFallbackPathCount);
}

// Records first whether HTTPS was attempted. If it was, that is all; otherwise one reason follows,
// and the order of the checks matters because the first match wins.
void HostResolverManagerJobImpl::RecordHttpsHistograms() const {
  if (key_.query_types.Has(DnsQueryType::HTTPS) && dns_task_started_) {
    base::RecordHistogramBoolean("Net.DNS.JobAttemptedHttps", !https_skipped_);
    if (!https_skipped_) return;
  } else {
    base::RecordHistogramBoolean("Net.DNS.JobAttemptedHttps", false);
  }
  // The handle is weak: once the manager is gone there is no client to ask, and with both features
  // on the reason becomes kNoDnsClient.
  const DnsClient* client = resolver_ ? resolver_->dns_client() : nullptr;
  HttpsNotAttemptedReason reason = kUnknownReason;
  if (!IsDnsFeatureEnabled(kUseDnsHttpsSvcb)) {
    reason = kFeatureDisabled;
  } else if (!base::IsFeatureEnabled(kAsyncDns)) {
    reason = kAsyncDnsDisabled;
  } else if (!client) {
    reason = kNoDnsClient;
  } else if (client->FallbackFromInsecureTransactionPreferred()) {
    reason = kInsecureFallbackPreferred;
  } else if (https_skipped_) {
    reason = kHttpsSkipped;
  } else if (system_fallback_used_) {
    reason = kSystemFallbackUsed;
  }
  base::RecordHistogramExactLinear("Net.DNS.JobHttpsNotAttemptedReason",
                                   reason, kReasonCount);
}

}  // namespace net
