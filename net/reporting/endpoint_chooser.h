// Picks the endpoint a batch of reports goes to: the most preferred priority
// among the endpoints that are allowed and not backing off, then by weight.

#ifndef NET_REPORTING_ENDPOINT_CHOOSER_H_
#define NET_REPORTING_ENDPOINT_CHOOSER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/retry_backoff.h"
#include "net/reporting/report_store.h"
#include "net/reporting/reporting_permissions.h"
#include "net/reporting/reporting_records.h"
#include "net/reporting/reporting_settings.h"

namespace net {

class EndpointChooser {
 public:
  // An inclusive uniform integer in [min, max]. 64 bits wide because the
  // weights of one priority are summed: each fits 32 bits, their sum may not.
  using RandIntCallback = base::ReusableCallback<int64_t(int64_t, int64_t)>;

  // The draw used outside tests, over the full 64-bit range.
  static int64_t UniformRandInt(int64_t min, int64_t max);

  static constexpr size_t kMaxBackoffEntries = 200;

  EndpointChooser(const ReportingSettings* settings,
                  base::MonotonicClockSource* tick_clock,
                  const ReportingPermissions* permissions, ReportStore* store,
                  RandIntCallback rand_int);
  EndpointChooser(const EndpointChooser&) = delete;
  EndpointChooser& operator=(const EndpointChooser&) = delete;
  virtual ~EndpointChooser();

  // An endpoint with an invalid URL when none qualifies.
  virtual ReportEndpoint ChooseEndpoint(const EndpointGroupKey& key);
  virtual void RecordEndpointOutcome(const NetworkAnonymizationKey& key,
                                     const url::CanonicalURL& url,
                                     bool succeeded);

  size_t BackoffEntryCountForTesting() const { return backoff_by_endpoint_.size(); }
  // The endpoint URLs with a back-off record, most recently used first.
  std::vector<std::string> backoff_by_endpoint() const;

 private:
  using BackoffKey = std::pair<NetworkAnonymizationKey, std::string>;
  struct Entry {
    BackoffKey key;
    std::unique_ptr<RetryBackoff> backoff;
  };

  // Moves the entry to the front (most recent); null when absent.
  RetryBackoff* Lookup(const BackoffKey& key);

  const ReportingSettings* settings_;
  base::MonotonicClockSource* tick_clock_;
  const ReportingPermissions* permissions_;
  ReportStore* store_;
  RandIntCallback rand_int_;
  // Most recently used first.
  std::list<Entry> backoff_by_endpoint_;
  std::map<BackoffKey, std::list<Entry>::iterator> backoff_index_;
};

}  // namespace net

#endif  // NET_REPORTING_ENDPOINT_CHOOSER_H_
