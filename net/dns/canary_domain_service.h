// CanaryDomainService: checks through the insecure resolver whether the
// configured canary domain resolves, and keeps the outcome in the resolve
// context's canary status for its secure-DNS logic. It probes again when a
// DNS-over-HTTPS server becomes unavailable and goes back to idle when the
// context's DNS session changes. One per resolve context; its owner starts
// it and destroys it before the resolver and the context.

#ifndef NET_DNS_CANARY_DOMAIN_SERVICE_H_
#define NET_DNS_CANARY_DOMAIN_SERVICE_H_

#include <cstdint>
#include <memory>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "net/base/host_port_pair.h"
#include "net/dns/resolve_context.h"
#include "net/log/sourced_net_log.h"

namespace net {

class HostResolveRequest;
class HostResolver;

// Enabled by default; its string parameter "canary_domain_host" names the
// canary host (probing is off when it is empty).
extern const base::Feature kProbeSecureDnsCanaryDomain;

class CanaryDomainService final : public ResolveContext::DohStatusObserver {
 public:
  // The canary status kept in the resolve context.
  enum Status : int32_t {
    kDisabled = 0,
    kIdle = 1,
    kProbing = 2,
    kResolved = 3,
    kNotResolved = 4,
  };
  // The recorded outcome of one probe.
  enum Outcome : int32_t {
    kOutcomeResolved = 1,
    kOutcomeNoAddress = 2,
    kOutcomeNameNotResolved = 3,
    kOutcomeOtherError = 4,
  };

  static constexpr char kDefaultCanaryHost[] = "canary.dns.test";

  // Both must be alive.
  CanaryDomainService(base::WeakHandle<HostResolver> resolver,
                      base::WeakHandle<ResolveContext> resolve_context);
  CanaryDomainService(const CanaryDomainService&) = delete;
  CanaryDomainService& operator=(const CanaryDomainService&) = delete;
  ~CanaryDomainService() override;

  // Registers for the context's notifications and probes once, when
  // enabled.
  void Start();

  // ResolveContext::DohStatusObserver.
  void OnSessionChanged() override;
  void OnDohServerUnavailable(bool network_change) override;

  bool enabled() const { return enabled_; }
  const HostAndPort& canary_host() const { return canary_host_; }

 private:
  void StartCanaryProbe();
  void OnCanaryProbeComplete(int result);

  base::WeakHandle<HostResolver> resolver_;
  base::WeakHandle<ResolveContext> resolve_context_;
  const HostAndPort canary_host_;
  const bool enabled_;
  bool registered_ = false;
  const SourcedNetLog net_log_;
  std::unique_ptr<HostResolveRequest> request_;
  base::WeakHandleFactory<CanaryDomainService> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_CANARY_DOMAIN_SERVICE_H_
