// ProxyDecision: the outcome of proxy resolution for one URL: the chains
// still to try, the chains found bad while trying, the traffic annotation
// of the configuration used, and timing.

#ifndef NET_PROXY_RESOLUTION_PROXY_DECISION_H_
#define NET_PROXY_RESOLUTION_PROXY_DECISION_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/proxy_chain.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/proxy_chain_list.h"

namespace net {

struct BadProxyInfo {
  // Bad while the current time is at or before this point.
  base::MonotonicTime bad_until;
  int32_t net_error = 0;
};

// Hop lists hop by hop (scheme value, port, host bytes; a prefix first),
// an invalid chain first, then the remaining fields.
struct ProxyChainOrder {
  bool operator()(const ProxyChain& a, const ProxyChain& b) const;
};

using BadProxyTable = std::map<ProxyChain, BadProxyInfo, ProxyChainOrder>;

class ProxyDecision {
 public:
  // How long a chain that failed stays bad.
  static constexpr base::TimeDelta kBadProxyTime =
      base::TimeDelta::FromSeconds(300);

  // `clock` tells the time for the bad-proxy table; the system's clock
  // when null. It must outlive the decision.
  explicit ProxyDecision(base::MonotonicClockSource* clock = nullptr);
  ProxyDecision(const ProxyDecision&);
  ProxyDecision& operator=(const ProxyDecision&);
  ~ProxyDecision();

  static ProxyDecision Direct();

  void UseDirect();
  void UseDirectWithBypassedProxy();
  void UseProxyList(const ProxyChainList& list);

  // Drops the first chain (there must be one) and, unless it was direct,
  // logs PROXY_LIST_FALLBACK and marks it bad for kBadProxyTime. True
  // while chains remain.
  [[nodiscard]] bool Fallback(int32_t net_error, const SourcedNetLog& net_log);
  // Chains that `table` says are still bad go last, or are dropped.
  void DeprioritizeBadProxyChains(const BadProxyTable& table, bool drop_bad);
  // Removes chains with a hop whose scheme bit is not in `scheme_mask`.
  void RemoveProxiesWithoutScheme(int32_t scheme_mask);

  std::string ToDebugString() const { return proxy_list_.ToDebugString(); }

  bool is_empty() const { return proxy_list_.IsEmpty(); }
  // Chains remain and the chosen one has no hops.
  bool is_direct() const {
    return !is_empty() && proxy_list_.chains().front().is_direct();
  }
  const ProxyChain& proxy_chain() const;
  const ProxyChainList& proxy_list() const { return proxy_list_; }
  const BadProxyTable& bad_proxies() const { return bad_proxies_; }
  int32_t traffic_annotation() const { return traffic_annotation_; }
  void set_traffic_annotation(int32_t hash) { traffic_annotation_ = hash; }
  // The clock that marks and tests bad chains; the system's when null.
  void set_clock(base::MonotonicClockSource* clock) { clock_ = clock; }
  bool bypassed_proxy() const { return bypassed_proxy_; }
  base::MonotonicTime resolve_started_at() const { return resolve_started_at_; }
  base::MonotonicTime resolve_ended_at() const { return resolve_ended_at_; }
  void set_resolve_times(base::MonotonicTime started,
                         base::MonotonicTime ended) {
    resolve_started_at_ = started;
    resolve_ended_at_ = ended;
  }

 private:
  void Reset();
  base::MonotonicTime Now() const;

  ProxyChainList proxy_list_;
  BadProxyTable bad_proxies_;
  int32_t traffic_annotation_ = -1;
  bool bypassed_proxy_ = false;
  base::MonotonicTime resolve_started_at_;
  base::MonotonicTime resolve_ended_at_;
  base::MonotonicClockSource* clock_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PROXY_DECISION_H_
