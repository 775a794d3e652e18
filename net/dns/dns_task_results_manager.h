// DnsTaskResultsManager: turns the answers of a job's DNS task, one
// transaction at a time, into the ordered service endpoints that connection
// attempts may use before the resolution has finished. Addresses and
// connection metadata are kept per domain name; IPv4 answers that arrive
// while IPv6 is outstanding wait a short resolution delay first, so that a
// connection is not started on IPv4 just because A answered a little
// sooner. Used on the resolver's network sequence only.

#ifndef NET_DNS_DNS_TASK_RESULTS_MANAGER_H_
#define NET_DNS_DNS_TASK_RESULTS_MANAGER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_target.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DnsTaskResultsManager {
 public:
  class Delegate {
   public:
    // The published endpoints changed, or the metadata became ready while
    // endpoints were already published.
    virtual void OnServiceEndpointsUpdated() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // How long IPv4 answers wait for the IPv6 answer when the
  // "resolution_delay" parameter of kHappyEyeballsV3 does not say.
  static constexpr base::TimeDelta kDefaultResolutionDelay =
      base::TimeDelta::FromMilliseconds(50);

  // `delegate` and `tick_clock` (null: the process clock) are not owned and
  // must outlive the manager.
  DnsTaskResultsManager(Delegate* delegate, ResolveTarget host,
                        DnsQueryTypeSet query_types,
                        const SourcedNetLog& net_log,
                        base::MonotonicClockSource* tick_clock = nullptr);
  DnsTaskResultsManager(const DnsTaskResultsManager&) = delete;
  DnsTaskResultsManager& operator=(const DnsTaskResultsManager&) = delete;
  ~DnsTaskResultsManager();

  // The results of one finished transaction of `query_type`, which must be
  // one of the job's types; HTTPS may come only once.
  void ProcessDnsTransactionResults(
      DnsQueryType query_type,
      const std::set<const HostResolverInternalResult*>& results);

  const std::vector<ServiceEndpoint>& current_endpoints() const {
    return current_endpoints_;
  }
  const std::set<std::string>& aliases() const { return aliases_; }
  // True when HTTPS is not queried, else once its answer was processed.
  bool IsMetadataReady() const;

 private:
  struct PerDomainResult {
    PerDomainResult();
    ~PerDomainResult();

    bool HasEndpoints() const {
      return !ipv4_endpoints.empty() || !ipv6_endpoints.empty();
    }

    std::vector<IPEndPoint> ipv4_endpoints;
    std::vector<IPEndPoint> ipv6_endpoints;
    // Ascending priority; equal priorities in arrival order.
    std::multimap<uint16_t, EndpointMetadata> metadatas;
  };

  PerDomainResult& GetOrCreatePerDomainResult(const std::string& domain_name);
  // Whether the result changed what could be published.
  [[nodiscard]] bool AddResult(DnsQueryType query_type,
                               const HostResolverInternalResult& result,
                               bool& alias_added);
  [[nodiscard]] bool AddData(const HostResolverInternalDataResult& data);
  [[nodiscard]] bool AddMetadata(
      const HostResolverInternalMetadataResult& metadata);
  [[nodiscard]] bool AddError(DnsQueryType query_type,
                              const HostResolverInternalErrorResult& error);
  bool IsWaitingForAaaa() const;
  void StartResolutionDelay();
  void OnAaaaResolutionTimedout();
  void RecordResolutionDelayResult(bool timed_out);
  void UpdateEndpoints();

  Delegate* const delegate_;
  const ResolveTarget host_;
  const DnsQueryTypeSet query_types_;
  SourcedNetLog net_log_;
  base::MonotonicClockSource* const tick_clock_;

  std::vector<ServiceEndpoint> current_endpoints_;
  bool is_metadata_ready_ = false;
  bool aaaa_response_received_ = false;
  std::set<std::string> aliases_;
  std::map<std::string, std::unique_ptr<PerDomainResult>> per_domain_results_;
  base::MonotonicTime resolution_delay_start_time_;
  base::OneShotTimer resolution_delay_timer_;
  bool resolution_delay_timed_out_ = false;
};

}  // namespace net

#endif  // NET_DNS_DNS_TASK_RESULTS_MANAGER_H_
