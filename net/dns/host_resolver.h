// HostResolver: what every part of the network stack that needs addresses
// for a host name talks to. A resolver hands out request objects; nothing is
// resolved before a request's Start:
//
//   std::unique_ptr<HostResolveRequest> request = resolver->CreateRequest(
//       HostAndPort("localhost", 80), NetworkAnonymizationKey(), net_log,
//       std::nullopt);
//   int rv = request->Start(std::move(callback));  // ERR_IO_PENDING: later.
//
// Also here: the request interfaces, the requests that only fail, the
// option record of a resolver manager, and the factories that the
// request-context builder calls.

#ifndef NET_DNS_HOST_RESOLVER_H_
#define NET_DNS_HOST_RESOLVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "net/base/endpoint_list.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/request_priority.h"
#include "net/dns/dns_config_overrides.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_cache.h"
#include "net/dns/https_svcb_options.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_options.h"
#include "net/dns/resolve_target.h"
#include "net/log/sourced_net_log.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class CanaryDomainService;
class ContextBoundHostResolver;
class HostResolverManager;
class NetLog;
class URLRequestContext;

// Where an answer came from and how long it took; travels with successful
// results.
struct ResolutionDetails {
  enum Source : int32_t {
    kNone = 0,
    kHostCache = 1,
    // A literal, localhost, the hosts table or a configured preset.
    kLocal = 2,
    kInsecureDns = 3,
    kSecureDns = 4,
    kSystem = 5,
    kPlatformDns = 6,
    kMdns = 7,
    kNat64 = 8,
  };

  Source source = kNone;
  base::TimeDelta resolve_duration;
  bool has_resolve_duration = false;
  bool had_secure_dns_task = false;
  // The DNS-over-HTTPS connection of the job's DNS task (the first of its
  // transactions that reported one): session source in the high 32 bits,
  // protocol family in the low 32.
  std::optional<uint64_t> dns_transaction_value;
};

// One resolution for one caller.
class HostResolveRequest {
 public:
  virtual ~HostResolveRequest() = default;

  // OK or an error: final, `callback` is dropped. ERR_IO_PENDING: the
  // callback runs once, later.
  [[nodiscard]] virtual int Start(NetCompletionCallback callback) = 0;

  virtual const EndpointList& GetAddressResults() const = 0;
  // Empty until there are results.
  virtual const std::vector<ResolvedEndpointGroup>& GetEndpointResults()
      const = 0;
  virtual const std::vector<std::string>& GetTextResults() const = 0;
  virtual const std::vector<HostAndPort>& GetHostnameResults() const = 0;
  virtual const std::set<std::string>& GetDnsAliasResults() const = 0;
  virtual ResolutionErrorInfo GetResolveErrorInfo() const = 0;
  virtual const std::optional<CacheStaleness>& GetStaleInfo() const = 0;
  virtual void ChangeRequestPriority(NetRequestPriority /*priority*/) {}
  virtual std::optional<ResolutionDetails> GetResolutionDetails() const = 0;
};

// A request that reports its endpoints as they become known, before the
// final result.
class ServiceEndpointRequest {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnServiceEndpointsUpdated() = 0;
    virtual void OnServiceEndpointRequestFinished(int rv) = 0;
  };

  virtual ~ServiceEndpointRequest() = default;

  [[nodiscard]] virtual int Start(Delegate* delegate) = 0;
  virtual const std::vector<ServiceEndpoint>& GetEndpointResults() = 0;
  virtual const std::set<std::string>& GetDnsAliasResults() = 0;
  // The HTTPS-record answer that supplies endpoint metadata has been
  // processed, or was not asked for.
  virtual bool EndpointsCryptoReady() = 0;
  virtual ResolutionErrorInfo GetResolveErrorInfo() = 0;
  virtual const std::optional<CacheStaleness>& GetStaleInfo() const = 0;
  virtual bool IsStaleWhileRefreshing() const = 0;
  virtual void ChangeRequestPriority(NetRequestPriority priority) = 0;
  virtual std::optional<ResolutionDetails> GetResolutionDetails() const = 0;
  virtual std::string DebugString() const = 0;
};

// Keeps a context's DNS-over-HTTPS servers probed while it lives.
class DohProbeRequest {
 public:
  virtual ~DohProbeRequest() = default;
  [[nodiscard]] virtual int Start() = 0;
};

// Multicast DNS results as they come and go, numbered as the mDNS record
// updates are: 0 added, 1 changed, 2 removed.
enum class MdnsListenerUpdateType { kAdded, kChanged, kRemoved };

// The user of a resolver's mDNS listener.
class ResolverMdnsListenerDelegate {
 public:
  using UpdateType = MdnsListenerUpdateType;

  virtual ~ResolverMdnsListenerDelegate() = default;
  virtual void OnAddressUpdate(UpdateType update, DnsQueryType type,
                               IPEndPoint address) = 0;
  virtual void OnTextUpdate(UpdateType update, DnsQueryType type,
                            std::vector<std::string> text) = 0;
  virtual void OnHostnameUpdate(UpdateType update, DnsQueryType type,
                                HostAndPort host) = 0;
  // A result this interface has no shape for.
  virtual void OnUnhandledUpdate(UpdateType update, DnsQueryType type) = 0;

  // The same calls under the names the network service's listen object
  // forwards them by.
  void OnAddressResult(UpdateType update, DnsQueryType type,
                       IPEndPoint address) {
    OnAddressUpdate(update, type, std::move(address));
  }
  void OnTextResult(UpdateType update, DnsQueryType type,
                    std::vector<std::string> text) {
    OnTextUpdate(update, type, std::move(text));
  }
  void OnHostnameResult(UpdateType update, DnsQueryType type,
                        HostAndPort host) {
    OnHostnameUpdate(update, type, std::move(host));
  }
  void OnUnhandledResult(UpdateType update, DnsQueryType type) {
    OnUnhandledUpdate(update, type);
  }
};

// Results of one query type for one host over multicast DNS, as they come
// and go.
class MdnsListener {
 public:
  using UpdateType = MdnsListenerUpdateType;
  using Delegate = ResolverMdnsListenerDelegate;

  virtual ~MdnsListener() = default;
  // OK, or the error that kept the listener from being set up.
  [[nodiscard]] virtual int Start(Delegate* delegate) = 0;
};

// How a HostResolverManager is set up.
struct HostResolverManagerOptions {
  HostResolverManagerOptions();
  HostResolverManagerOptions(const HostResolverManagerOptions&);
  HostResolverManagerOptions& operator=(const HostResolverManagerOptions&);
  ~HostResolverManagerOptions();

  // 0: the manager chooses.
  size_t max_concurrent_resolves = 0;
  // All ones: the system task chooses.
  size_t max_system_retry_attempts = static_cast<size_t>(-1);
  bool insecure_dns_client_enabled = false;
  // Whether a name the built-in DNS client failed to resolve is then asked
  // of the system resolver (the "AsyncDns" trial can still turn that off).
  // A caller whose DNS client asks a server of its own choosing, such as a
  // test's loopback server, turns it off: the name would otherwise go on to
  // the machine's name server.
  bool allow_fallback_to_system = true;
  // Asks for an insecure-client mode this program does not support; the
  // manager refuses it.
  bool use_unsupported_insecure_mode = false;
  bool additional_types_via_insecure_dns_enabled = true;
  bool check_ipv6_on_wifi = true;
  // Absent: read from the parameters of the feature "UseDnsHttpsSvcb".
  std::optional<HttpsSvcbOptions> https_svcb_options;
  // Applied to the built-in DNS client's configuration; only overrides
  // that replace everything give the client a configuration of its own.
  DnsConfigOverrides dns_config_overrides;
};

class HostResolver {
 public:
  virtual ~HostResolver();

  // The resolver stops: later requests fail with ERR_CONTEXT_SHUT_DOWN.
  virtual void OnShutdown() = 0;

  virtual std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple host,
      NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, std::optional<ResolveOptions> optional_parameters) =
      0;
  virtual std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host,
      const NetworkAnonymizationKey& network_anonymization_key,
      const SourcedNetLog& net_log,
      const std::optional<ResolveOptions>& optional_parameters) = 0;
  virtual std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget host, NetworkAnonymizationKey network_anonymization_key,
      SourcedNetLog net_log, ResolveOptions parameters) = 0;
  // The operations below without a body here stop the process when a
  // resolver that does not provide them is asked.
  virtual std::unique_ptr<DohProbeRequest> CreateDohProbeRequest();
  virtual std::unique_ptr<MdnsListener> CreateMdnsListener(
      const HostAndPort& host, DnsQueryType query_type);
  virtual HostCache* GetHostCache();
  virtual base::DictValue GetDnsConfigAsValue() const;
  virtual void SetRequestContextForProbes(
      URLRequestContext* url_request_context);
  virtual bool IsHappyEyeballsV3Enabled() const = 0;
  virtual HostResolverManager* GetManager();
  virtual URLRequestContext* GetRequestContext();
  virtual NetworkHandle GetTargetNetwork() const;
  virtual std::unique_ptr<CanaryDomainService> CreateCanaryDomainService();

  // A resolver over a manager that outlives it, with a context of its own.
  // `enable_stale` lets expired cache entries answer while the network is
  // slow; non-empty `host_mapping_rules` rewrite every request first.
  static std::unique_ptr<HostResolver> CreateForManager(
      HostResolverManager* manager, std::string_view host_mapping_rules,
      bool enable_caching, bool enable_stale);
  // A resolver that owns a new manager; the same wrappers on request.
  static std::unique_ptr<HostResolver> CreateStandalone(
      NetLog* net_log, std::optional<HostResolverManagerOptions> options,
      std::string_view host_mapping_rules, bool enable_caching,
      bool enable_stale);
  static std::unique_ptr<ContextBoundHostResolver>
  CreateStandaloneContextBound(NetLog* net_log,
                               HostResolverManagerOptions options,
                               bool enable_caching);

  // Puts the stale layer (when asked) and then the mapping layer (when
  // there are rules) around `resolver`.
  static std::unique_ptr<HostResolver> WrapContextBound(
      std::unique_ptr<ContextBoundHostResolver> resolver,
      std::string_view host_mapping_rules, bool enable_stale);

  // Requests whose Start returns `error` at once.
  static std::unique_ptr<HostResolveRequest> CreateFailingRequest(int error);
  static std::unique_ptr<DohProbeRequest> CreateFailingProbeRequest(int error);
  static std::unique_ptr<ServiceEndpointRequest>
  CreateFailingServiceEndpointRequest(int error);

 protected:
  HostResolver() = default;
};

// A request that carries only an error: both a resolve request and a probe
// request.
class FailingRequest final : public HostResolveRequest, public DohProbeRequest {
 public:
  explicit FailingRequest(int error) : error_(error) {}

  [[nodiscard]] int Start(NetCompletionCallback callback) override;
  const EndpointList& GetAddressResults() const override;
  const std::vector<ResolvedEndpointGroup>& GetEndpointResults() const override;
  const std::vector<std::string>& GetTextResults() const override;
  const std::vector<HostAndPort>& GetHostnameResults() const override;
  const std::set<std::string>& GetDnsAliasResults() const override;
  ResolutionErrorInfo GetResolveErrorInfo() const override;
  const std::optional<CacheStaleness>& GetStaleInfo() const override;
  std::optional<ResolutionDetails> GetResolutionDetails() const override;

  [[nodiscard]] int Start() override;

 private:
  const int error_;
};

class FailingServiceEndpointRequest final : public ServiceEndpointRequest {
 public:
  explicit FailingServiceEndpointRequest(int error) : error_(error) {}

  [[nodiscard]] int Start(Delegate* delegate) override;
  const std::vector<ServiceEndpoint>& GetEndpointResults() override;
  const std::set<std::string>& GetDnsAliasResults() override;
  bool EndpointsCryptoReady() override;
  ResolutionErrorInfo GetResolveErrorInfo() override;
  const std::optional<CacheStaleness>& GetStaleInfo() const override;
  bool IsStaleWhileRefreshing() const override;
  void ChangeRequestPriority(NetRequestPriority priority) override;
  std::optional<ResolutionDetails> GetResolutionDetails() const override;
  std::string DebugString() const override;

 private:
  const int error_;
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_H_
