// ConfiguredProxyResolutionService: the proxy resolution service over a
// configuration source. It turns the source's configuration into an
// effective one (deciding PAC settings when there are any), answers
// resolutions synchronously whenever it can, applies override rules with
// DNS conditions, keeps the bad-proxy table and follows network changes.

#ifndef NET_PROXY_RESOLUTION_CONFIGURED_PROXY_RESOLUTION_SERVICE_H_
#define NET_PROXY_RESOLUTION_CONFIGURED_PROXY_RESOLUTION_SERVICE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/host_resolver.h"
#include "net/proxy_resolution/pac_poller.h"
#include "net/proxy_resolution/pac_resolver.h"
#include "net/proxy_resolution/proxy_config_source.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/proxy_resolution/resolver_initializer.h"

namespace net {

// Reloads of a PAC script that keeps failing wait longer each time.
struct ScriptReloadBackoff {
  int32_t attempts = 0;
  bool scheduled = false;
  base::OneShotTimer timer;
  // Null: no wait.
  base::MonotonicTime next_allowed;
};

class ConfiguredProxyResolutionService
    : public ProxyResolutionService,
      public IPAddressChangeObserver,
      public DnsChangeObserver,
      public ProxyConfigSource::Observer {
 public:
  enum class State : int32_t {
    kNone = 0,
    kWaitingForProxyConfig = 1,
    kWaitingForInitResolver = 2,
    kReady = 3,
  };

  static constexpr base::TimeDelta kAutoconfigStallDelay =
      base::TimeDelta::FromSeconds(2);

  // `host_resolver` (needed only for override rules with DNS conditions),
  // `net_log` and `clock` (the system clock when null) may be null and
  // must outlive the service.
  ConfiguredProxyResolutionService(
      std::unique_ptr<ProxyConfigSource> config_source,
      std::unique_ptr<PacResolverFactory> resolver_factory,
      HostResolver* host_resolver, NetLog* net_log, bool quick_check_on,
      bool reload_script_after_failure,
      base::MonotonicClockSource* clock = nullptr);
  ConfiguredProxyResolutionService(const ConfiguredProxyResolutionService&) =
      delete;
  ConfiguredProxyResolutionService& operator=(
      const ConfiguredProxyResolutionService&) = delete;
  // Completes every pending request with ERR_ABORTED's outcome.
  ~ConfiguredProxyResolutionService() override;

  // The service of every request context: no PAC engine.
  static std::unique_ptr<ConfiguredProxyResolutionService>
  CreateWithoutPacResolver(std::unique_ptr<ProxyConfigSource> config_source,
                           HostResolver* host_resolver, NetLog* net_log);

  // ProxyResolutionService.
  [[nodiscard]] int ResolveProxyForUrl(
      const url::CanonicalURL& url, std::string_view method,
      const NetworkAnonymizationKey& key, ProxyDecision* decision,
      NetCompletionCallback callback,
      std::unique_ptr<ProxyResolveRequest>* request,
      const SourcedNetLog& net_log, NetRequestPriority priority) override;
  void ReportSuccess(const ProxyDecision& decision) override;
  void SetProxyDelegate(ProxyDecisionDelegate* delegate) override;
  void OnShutdown() override;
  void ClearBadProxies() override { bad_proxies_.clear(); }
  const BadProxyTable& BadProxies() const override { return bad_proxies_; }
  base::DictValue ProxyNetLogValues() override;
  [[nodiscard]] bool CastToConfiguredService(
      ConfiguredProxyResolutionService** service) override;

  // Network changes and the configuration source.
  void OnIPAddressChanged() override;
  void OnDnsChanged() override;
  void OnProxyConfigChanged(const AnnotatedProxyConfig& config,
                            ProxyConfigSource::ConfigAvailability
                                availability) override;

  // Forgets the effective configuration and applies the fetched one again,
  // keeping the reload back-off.
  void ForceReloadProxyConfig();
  // True only while a PAC initialisation runs.
  bool GetLoadStateIfAvailable(int32_t* load_state) const;

  State state() const { return state_; }
  const std::optional<AnnotatedProxyConfig>& config() const { return config_; }
  const std::optional<AnnotatedProxyConfig>& fetched_config() const {
    return fetched_config_;
  }
  const ScriptReloadBackoff& reload_backoff() const { return reload_backoff_; }
  size_t host_resolutions_in_flight() const {
    return host_resolutions_.size();
  }

 private:
  class Request;
  struct HostResolutionOutcome {
    int net_error = 0;
    bool is_address_list_empty = true;
  };
  // One resolution of a condition host, shared by the requests waiting on
  // it under one network anonymization key.
  struct SharedHostResolution {
    url::SchemeHostPortTuple host;
    std::unique_ptr<HostResolveRequest> request;
    std::vector<std::pair<base::WeakHandle<Request>, NetRequestPriority>>
        waiters;
    NetRequestPriority highest;
  };
  using HostResolutionKey = std::pair<std::string, NetworkAnonymizationKey>;

  base::MonotonicTime Now() const { return clock_->Now(); }
  // `url` without what never reaches a resolver. A secure URL's result
  // depends on its text before the path alone, so the last one is kept and
  // handed out again for the next URL of the same server.
  url::CanonicalURL Sanitized(const url::CanonicalURL& url);
  [[nodiscard]] int TryToCompleteSynchronously(const url::CanonicalURL& url,
                                               bool consider_override_rules,
                                               ProxyDecision* decision,
                                               SourcedNetLog net_log);
  int ReloadBackoffDecision(ProxyDecision* decision) const;
  // A configuration that must not go direct when its PAC settings fail.
  bool IsMandatory() const;
  int DidFinishResolvingProxy(const url::CanonicalURL& url,
                              ProxyDecision* decision, int result,
                              SourcedNetLog net_log);
  void ApplyProxyConfigIfAvailable();
  void InitializeUsingLastFetchedConfig();
  void OnInitProxyResolverComplete(int result);
  void InitializeUsingDecidedConfig(int result, PacDecision script_data,
                                    AnnotatedProxyConfig effective_config);
  void BecomeReady();
  State ResetProxyConfig(bool reset_backoff);
  void SuspendAllPendingRequests();
  void ResetBackoff();
  void MaybeScheduleScriptReload();
  void OnScriptReloadTimer();

  // Override rules with DNS conditions.
  [[nodiscard]] int StartRequest(Request* request);
  [[nodiscard]] int RequestNextStep(Request* request);
  void StartOverrideRules(Request* request);
  std::optional<HostResolutionOutcome> ObtainHostResolution(
      Request* request, const DnsCondition& condition);
  void OnSharedHostResolved(HostResolutionKey key, int result);
  void OnHostOutcome(Request* request, const url::SchemeHostPortTuple& host,
                     const HostResolutionOutcome& outcome);
  [[nodiscard]] int DecideQueuedRules(Request* request);

  std::unique_ptr<ProxyConfigSource> config_source_;
  std::unique_ptr<PacResolverFactory> resolver_factory_;
  std::unique_ptr<PacResolver> resolver_;
  HostResolver* const host_resolver_;
  std::optional<AnnotatedProxyConfig> fetched_config_;
  std::optional<AnnotatedProxyConfig> config_;
  BadProxyTable bad_proxies_;
  std::set<Request*> pending_requests_;
  PacScriptFetcher* script_fetcher_ = nullptr;
  DhcpPacScriptFetcher* dhcp_script_fetcher_ = nullptr;
  std::unique_ptr<ResolverInitializer> initializer_;
  std::unique_ptr<PacPoller> poller_;
  State state_ = State::kNone;
  std::map<HostResolutionKey, std::unique_ptr<SharedHostResolution>>
      host_resolutions_;
  int permanent_error_ = 0;
  NetLog* const net_log_;
  base::MonotonicTime autoconfig_stall_end_;
  const bool quick_check_on_;
  ProxyDecisionDelegate* decision_delegate_ = nullptr;
  ScriptReloadBackoff reload_backoff_;
  bool keep_reload_backoff_once_ = false;
  const bool reload_script_after_failure_;
  bool destroying_ = false;
  base::MonotonicClockSource* const clock_;
  // The text before the path of the last secure URL without credentials
  // sanitised, and what it became.
  std::string last_secure_prefix_;
  url::CanonicalURL last_secure_sanitized_;
  bool has_last_secure_ = false;
  base::WeakHandleFactory<ConfiguredProxyResolutionService> weak_factory_{
      this};
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_CONFIGURED_PROXY_RESOLUTION_SERVICE_H_
