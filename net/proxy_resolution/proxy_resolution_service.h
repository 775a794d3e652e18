// ProxyResolutionService: what the network stack asks which proxy chains
// to try for a URL, and tells which proxies failed on a connection that
// then succeeded.

#ifndef NET_PROXY_RESOLUTION_PROXY_RESOLUTION_SERVICE_H_
#define NET_PROXY_RESOLUTION_PROXY_RESOLUTION_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/values.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/request_priority.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "url/canonical_url.h"

namespace net {

class ConfiguredProxyResolutionService;
// Told about decisions; the program has none.
class ProxyDecisionDelegate;

// Load states a resolution reports (the request load-state numbering).
inline constexpr int32_t kLoadStateDownloadingPacFile = 6;
inline constexpr int32_t kLoadStateResolvingProxyForUrl = 7;

// A resolution that did not finish at once. Destroying it cancels it.
class ProxyResolveRequest {
 public:
  virtual ~ProxyResolveRequest() = default;
  virtual int32_t GetLoadState() const = 0;
};

class ProxyResolutionService {
 public:
  virtual ~ProxyResolutionService() = default;

  // ERR_IO_PENDING: `callback` brings the result later and `request` holds
  // the handle. Any other result is final: `decision` is filled, the
  // callback is dropped and `request` is left alone.
  [[nodiscard]] virtual int ResolveProxyForUrl(
      const url::CanonicalURL& url, std::string_view method,
      const NetworkAnonymizationKey& key, ProxyDecision* decision,
      NetCompletionCallback callback,
      std::unique_ptr<ProxyResolveRequest>* request,
      const SourcedNetLog& net_log, NetRequestPriority priority) = 0;
  // The chains `decision` found bad before its connection succeeded.
  virtual void ReportSuccess(const ProxyDecision& decision) = 0;
  virtual void SetProxyDelegate(ProxyDecisionDelegate* delegate) = 0;
  virtual void OnShutdown() = 0;
  virtual void ClearBadProxies() = 0;
  virtual const BadProxyTable& BadProxies() const = 0;
  // "proxySettings" and "badProxies" for the event log's information.
  virtual base::DictValue ProxyNetLogValues() = 0;
  [[nodiscard]] virtual bool CastToConfiguredService(
      ConfiguredProxyResolutionService** service) = 0;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PROXY_RESOLUTION_SERVICE_H_
