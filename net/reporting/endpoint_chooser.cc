/*
 * Narrows a group's delivery candidates by permission, priority and back-off, then draws one at
 * random by weight. Outcomes recorded after an attempt feed the per-URL back-off state that later
 * choices consult. That state is a list in order of use plus a map of iterators into it, so the
 * two must change together.
 */
#include "net/reporting/endpoint_chooser.h"

#include <vector>

#include "base/check.h"
#include "base/rand_util.h"

namespace net {

// Works in unsigned arithmetic because max - min can overflow int64_t. For the full range span + 1
// would wrap to 0, so that case takes a raw 64-bit value. With min -2 and max 3, span is 5, the
// offset is 0 to 5, and the result is -2 to 3.
int64_t EndpointChooser::UniformRandInt(int64_t min, int64_t max) {
  CHECK_LE(min, max);
  uint64_t span = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
  uint64_t offset =
      span == UINT64_MAX ? base::RandUint64() : base::RandGenerator(span + 1);
  return static_cast<int64_t>(static_cast<uint64_t>(min) + offset);
}

EndpointChooser::EndpointChooser(const ReportingSettings* settings,
                                 base::MonotonicClockSource* tick_clock,
                                 const ReportingPermissions* permissions,
                                 ReportStore* store, RandIntCallback rand_int)
    : settings_(settings),
      tick_clock_(tick_clock),
      permissions_(permissions),
      store_(store),
      rand_int_(std::move(rand_int)) {}

EndpointChooser::~EndpointChooser() = default;

RetryBackoff* EndpointChooser::Lookup(const BackoffKey& key) {
  auto it = backoff_index_.find(key);
  if (it == backoff_index_.end()) return nullptr;
  // splice relinks the node without copying it, so the iterators held in backoff_index_ stay
  // valid.
  backoff_by_endpoint_.splice(backoff_by_endpoint_.begin(), backoff_by_endpoint_, it->second);
  return backoff_by_endpoint_.front().backoff.get();
}

ReportEndpoint EndpointChooser::ChooseEndpoint(const EndpointGroupKey& key) {
  std::vector<ReportEndpoint> best;
  int64_t weight_sum = 0;
  for (ReportEndpoint& candidate : store_->CandidateEndpointsForDelivery(key)) {
    if (candidate.key.target == ReportTarget::site &&
        (!candidate.key.origin.has_value() ||
         !permissions_->MayUseClient(*candidate.key.origin, candidate.url))) {
      continue;
    }
    // A larger number is less preferred. Testing this before Lookup leaves the order of use alone
    // for a candidate already beaten.
    if (!best.empty() && candidate.priority > best.front().priority) continue;
    RetryBackoff* backoff =
        Lookup(BackoffKey(key.anonymization_key, candidate.url.spec()));
    if (backoff != nullptr && backoff->ShouldReject()) continue;
    if (!best.empty() && candidate.priority < best.front().priority) {
      best.clear();
      weight_sum = 0;
    }
    weight_sum += candidate.weight;
    best.push_back(std::move(candidate));
  }
  if (best.empty()) return ReportEndpoint();
  // With only zero weights the draw below would ask for the range 0 to -1, so each endpoint gets
  // an equal chance instead.
  if (weight_sum == 0) {
    int64_t index =
        rand_int_.Run(0, static_cast<int64_t>(best.size()) - 1);
    return best[static_cast<size_t>(index)];
  }
  // Weights 1 and 3 give a draw of 0 to 3: 0 picks the first endpoint, 1 to 3 the second. A zero
  // weight never raises the running sum past the draw, so it is not picked here.
  int64_t draw = rand_int_.Run(0, weight_sum - 1);
  int64_t running = 0;
  for (const ReportEndpoint& endpoint : best) {
    running += endpoint.weight;
    if (running > draw) return endpoint;
  }
  return best.back();
}

void EndpointChooser::RecordEndpointOutcome(const NetworkAnonymizationKey& key,
                                            const url::CanonicalURL& url,
                                            bool succeeded) {
  BackoffKey backoff_key(key, url.spec());
  RetryBackoff* backoff = Lookup(backoff_key);
  if (backoff == nullptr) {
    // The least recently used record makes room, and its endpoint starts again without back-off
    // history. The map entry goes first because its key is read from the list node.
    if (backoff_by_endpoint_.size() >= kMaxBackoffEntries) {
      backoff_index_.erase(backoff_by_endpoint_.back().key);
      backoff_by_endpoint_.pop_back();
    }
    backoff_by_endpoint_.push_front(Entry{backoff_key, std::make_unique<RetryBackoff>(
                                               &settings_->endpoint_retry_policy,
                                               tick_clock_)});
    backoff_index_[backoff_key] = backoff_by_endpoint_.begin();
    backoff = backoff_by_endpoint_.front().backoff.get();
  }
  backoff->RecordAttempt(succeeded);
}

std::vector<std::string> EndpointChooser::backoff_by_endpoint() const {
  std::vector<std::string> urls;
  for (const Entry& entry : backoff_by_endpoint_) urls.push_back(entry.key.second);
  return urls;
}

}  // namespace net
