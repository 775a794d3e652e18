// HostResolverNat64Task: the addresses by which an IPv4 literal is reached
// behind a NAT64 gateway. It learns the network's NAT64 prefix from the
// AAAA answers for "ipv4only.arpa" (where the well-known IPv4 addresses sit
// inside them) and embeds the literal's bytes at the same place. Without a
// prefix the literal itself is the answer, so the task never fails. Network
// sequence only; destroying the task cancels it.

#ifndef NET_DNS_HOST_RESOLVER_NAT64_TASK_H_
#define NET_DNS_HOST_RESOLVER_NAT64_TASK_H_

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/host_resolver.h"
#include "net/dns/host_resolver_internal_result.h"
#include "net/log/sourced_net_log.h"

namespace net {

class HostResolverManager;
class ResolveContext;

class HostResolverNat64Task {
 public:
  using Callback = base::SingleUseCallback<void(
      std::unique_ptr<HostResolverInternalResult> result)>;

  // The name the prefix is discovered with.
  static constexpr char kPrefixDiscoveryHost[] = "ipv4only.arpa";

  // `host_name` must be an IPv4 literal; `resolve_context` must outlive the
  // task.
  HostResolverNat64Task(std::string host_name,
                        NetworkAnonymizationKey network_anonymization_key,
                        SourcedNetLog net_log, ResolveContext* resolve_context,
                        base::WeakHandle<HostResolverManager> resolver);
  HostResolverNat64Task(const HostResolverNat64Task&) = delete;
  HostResolverNat64Task& operator=(const HostResolverNat64Task&) = delete;
  ~HostResolverNat64Task();

  // Once. `callback` always runs later, never inside Start.
  void Start(Callback callback);

 private:
  enum class State : int {
    LOOKUP_PREFIX = 0,
    LOOKUP_PREFIX_DONE = 1,
    SYNTHESIZE = 2,
    IDLE = 3,
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoLookupPrefix();
  [[nodiscard]] int DoLookupPrefixDone(int rv);
  [[nodiscard]] int DoSynthesize();
  void OnIOComplete(int rv);
  void RunCallback();
  void SetResult(std::vector<IPEndPoint> endpoints);

  const std::string host_name_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const SourcedNetLog net_log_;
  ResolveContext* const resolve_context_;
  Callback callback_;
  base::WeakHandle<HostResolverManager> resolver_;
  State next_state_ = State::IDLE;
  std::unique_ptr<HostResolveRequest> prefix_request_;
  std::unique_ptr<HostResolverInternalResult> result_;
  base::WeakHandleFactory<HostResolverNat64Task> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_NAT64_TASK_H_
