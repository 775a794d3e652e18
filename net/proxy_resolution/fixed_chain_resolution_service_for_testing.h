// A proxy resolution service of the tests that answers every URL at once
// with one chain, direct unless given another. Tests only.

#ifndef NET_PROXY_RESOLUTION_FIXED_CHAIN_RESOLUTION_SERVICE_FOR_TESTING_H_
#define NET_PROXY_RESOLUTION_FIXED_CHAIN_RESOLUTION_SERVICE_FOR_TESTING_H_

#include <memory>
#include <string_view>
#include <utility>

#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_chain.h"
#include "net/proxy_resolution/proxy_chain_list.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/proxy_resolution_service.h"

namespace net::test {

class FixedChainResolutionService : public ProxyResolutionService {
 public:
  FixedChainResolutionService() = default;
  explicit FixedChainResolutionService(ProxyChain chain) : chain_(std::move(chain)) {}

  // The chain later answers carry; a direct one gives a direct answer.
  void set_chain(ProxyChain chain) { chain_ = std::move(chain); }
  // How many resolutions were asked for.
  int asked() const { return asked_; }

  int ResolveProxyForUrl(const url::CanonicalURL&, std::string_view,
                         const NetworkAnonymizationKey&, ProxyDecision* decision,
                         NetCompletionCallback, std::unique_ptr<ProxyResolveRequest>*,
                         const SourcedNetLog&, NetRequestPriority) override {
    ++asked_;
    if (!chain_.IsValid() || chain_.is_direct()) {
      decision->UseDirect();
      return OK;
    }
    ProxyChainList list;
    list.AddProxyChain(chain_);
    decision->UseProxyList(list);
    return OK;
  }
  void ReportSuccess(const ProxyDecision&) override {}
  void SetProxyDelegate(ProxyDecisionDelegate*) override {}
  void OnShutdown() override {}
  void ClearBadProxies() override {}
  const BadProxyTable& BadProxies() const override { return bad_; }
  base::DictValue ProxyNetLogValues() override { return base::DictValue(); }
  bool CastToConfiguredService(ConfiguredProxyResolutionService**) override {
    return false;
  }

 private:
  ProxyChain chain_ = ProxyChain::Direct();
  int asked_ = 0;
  BadProxyTable bad_;
};

}  // namespace net::test

#endif  // NET_PROXY_RESOLUTION_FIXED_CHAIN_RESOLUTION_SERVICE_FOR_TESTING_H_
