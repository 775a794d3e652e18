// StaleHostResolver: may answer a request from an expired host-cache entry
// while a fresh resolution runs. Each request first looks in the cache,
// stale entries allowed; a fresh hit answers at once. Otherwise a network
// resolution that bypasses the cache races a timer: when the timer wins and
// the stale entry is usable, the caller gets the stale answer and the
// network resolution goes on, detached, so that it still refreshes the
// cache.

#ifndef NET_DNS_STALE_HOST_RESOLVER_H_
#define NET_DNS_STALE_HOST_RESOLVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/dns/context_bound_host_resolver.h"
#include "net/dns/host_resolver.h"

namespace net {

class StaleHostResolver final : public HostResolver {
 public:
  struct StaleOptions {
    // How long the network may take before a stale entry answers.
    base::TimeDelta stale_delay;
    // When not zero: an entry expired longer ago than this is not used.
    base::TimeDelta max_expiry_overrun = base::TimeDelta::FromHours(6);
    // When false: an entry cached before a network change is not used.
    bool allow_stale_from_other_network = true;
    // When above zero: an entry already served stale more often than this
    // is not used.
    int32_t max_stale_hits = 1;
    // A network answer of ERR_NAME_NOT_RESOLVED gives way to a stale entry.
    bool stale_on_name_not_resolved = true;
  };

  StaleHostResolver(std::unique_ptr<ContextBoundHostResolver> inner_resolver,
                    const StaleOptions& stale_options);
  StaleHostResolver(const StaleHostResolver&) = delete;
  StaleHostResolver& operator=(const StaleHostResolver&) = delete;
  // Cancels every detached resolution; outstanding requests never complete.
  ~StaleHostResolver() override;

  void OnShutdown() override;
  // Resolved by host and port: the scheme is dropped.
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host,
      NetworkAnonymizationKey network_anonymization_key, SourcedNetLog net_log,
      std::optional<ResolveOptions> optional_parameters) override;
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host,
      const NetworkAnonymizationKey& network_anonymization_key,
      const SourcedNetLog& net_log,
      const std::optional<ResolveOptions>& optional_parameters) override;
  // Not offered: no request object comes back.
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, ResolveOptions parameters) override;
  std::unique_ptr<DohProbeRequest> CreateDohProbeRequest() override;
  // Forwarded: a client's mDNS listener must not find a resolver that
  // cannot make one.
  std::unique_ptr<MdnsListener> CreateMdnsListener(
      const HostAndPort& host, DnsQueryType query_type) override;
  HostCache* GetHostCache() override;
  base::DictValue GetDnsConfigAsValue() const override;
  void SetRequestContextForProbes(
      URLRequestContext* url_request_context) override;
  bool IsHappyEyeballsV3Enabled() const override;
  std::unique_ptr<CanaryDomainService> CreateCanaryDomainService() override;

  // The clock of the requests' timers; null is the process's clock.
  void SetTickClockForTesting(base::MonotonicClockSource* tick_clock) {
    tick_clock_ = tick_clock;
  }
  size_t detached_request_count_for_testing() const {
    return detached_requests_.size();
  }

 private:
  class StaleHostResolverRequest;

  // The network resolution `network_request` finished; `stale_request` is
  // the request it was started for.
  void OnNetworkRequestDone(
      HostResolveRequest* network_request,
      base::WeakHandle<StaleHostResolverRequest> stale_request, int error);
  // Keeps a resolution whose stale request has answered until it ends.
  void DetachNetworkRequest(std::unique_ptr<HostResolveRequest> request);

  const std::unique_ptr<ContextBoundHostResolver> inner_resolver_;
  base::MonotonicClockSource* tick_clock_ = nullptr;
  const StaleOptions options_;
  std::unordered_map<HostResolveRequest*, std::unique_ptr<HostResolveRequest>>
      detached_requests_;
  base::WeakHandleFactory<StaleHostResolver> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_STALE_HOST_RESOLVER_H_
