/*
 * Holds the ordered chains to try for one URL and steps through them as they fail. The Use methods
 * each start a fresh outcome through Reset; Fallback then takes the front chain off and enters it
 * in the bad-proxy table, and DeprioritizeBadProxyChains applies such a table to a list.
 * ProxyChainOrder decides which chains share an entry in that table. Marking and testing both read
 * the time through Now(), so both follow the clock that was set.
 */
#include "net/proxy_resolution/proxy_decision.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/check.h"
#include "net/base/proxy_endpoint.h"

namespace net {

namespace {

// -1, 0 or 1 for one hop against another.
int CompareHops(const ProxyEndpoint& a, const ProxyEndpoint& b) {
  if (a.scheme() != b.scheme()) return a.scheme() < b.scheme() ? -1 : 1;
  const HostAndPort& x = a.host_and_port();
  const HostAndPort& y = b.host_and_port();
  // The port decides before the host: with equal schemes, b.test:80 sorts before a.test:443.
  if (x.port() != y.port()) return x.port() < y.port() ? -1 : 1;
  const int c = x.host().compare(y.host());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// std::map treats two chains as one key when neither sorts before the other, so a field left out
// here would merge the entries of chains that differ only in it.
bool ProxyChainOrder::operator()(const ProxyChain& a,
                                 const ProxyChain& b) const {
  if (a.IsValid() != b.IsValid()) return !a.IsValid();
  // Past the line above, both are valid or both are invalid. Two invalid chains skip the hops and
  // are told apart by the remaining fields.
  if (a.IsValid()) {
    const std::vector<ProxyEndpoint>& x = a.GetHopList();
    const std::vector<ProxyEndpoint>& y = b.GetHopList();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (int c = CompareHops(x[i], y[i]); c != 0) return c < 0;
    }
    if (x.size() != y.size()) return x.size() < y.size();
  }
  if (a.ip_protection_chain_id() != b.ip_protection_chain_id()) {
    return a.ip_protection_chain_id() < b.ip_protection_chain_id();
  }
  return a.opaque_data() < b.opaque_data();
}

ProxyDecision::ProxyDecision(base::MonotonicClockSource* clock)
    : clock_(clock) {}
ProxyDecision::ProxyDecision(const ProxyDecision&) = default;
ProxyDecision& ProxyDecision::operator=(const ProxyDecision&) = default;
ProxyDecision::~ProxyDecision() = default;

ProxyDecision ProxyDecision::Direct() {
  ProxyDecision decision;
  decision.UseDirect();
  return decision;
}

// The traffic annotation and the clock are kept, so they can be set before a Use method is called.
void ProxyDecision::Reset() {
  resolve_started_at_ = base::MonotonicTime();
  resolve_ended_at_ = base::MonotonicTime();
  proxy_list_.Clear();
  bad_proxies_.clear();
  bypassed_proxy_ = false;
}

void ProxyDecision::UseDirect() {
  Reset();
  proxy_list_.AddProxyChain(ProxyChain::Direct());
}

void ProxyDecision::UseDirectWithBypassedProxy() {
  UseDirect();
  // Must follow UseDirect, whose Reset clears the flag.
  bypassed_proxy_ = true;
}

// `list` must not be this decision's own proxy_list(), which Reset empties before the copy.
void ProxyDecision::UseProxyList(const ProxyChainList& list) {
  Reset();
  proxy_list_ = list;
}

const ProxyChain& ProxyDecision::proxy_chain() const {
  CHECK(!proxy_list_.IsEmpty());
  return proxy_list_.chains().front();
}

base::MonotonicTime ProxyDecision::Now() const {
  return (clock_ ? clock_
                 : base::DefaultClocks::Get<base::MonotonicClockSource>())
      ->Now();
}

bool ProxyDecision::Fallback(int32_t net_error, const SourcedNetLog& net_log) {
  std::vector<ProxyChain>& chains = proxy_list_.mutable_chains();
  CHECK(!chains.empty()) << "no proxy chain to fall back from";
  // Moved out before the erase, because the chain is still needed for the log and the table.
  ProxyChain failed = std::move(chains.front());
  chains.erase(chains.begin());
  if (failed.is_direct()) return !chains.empty();
  SourcedNetLog log = net_log;
  log.AddEventWithStringParams(NetLogEventType::PROXY_LIST_FALLBACK,
                               "bad_proxy_chain", failed.ToDebugString());
  const base::MonotonicTime bad_until = Now() + kBadProxyTime;
  auto it = bad_proxies_.find(failed);
  if (it == bad_proxies_.end()) {
    bad_proxies_.emplace(std::move(failed), BadProxyInfo{bad_until, net_error});
  } else if (it->second.bad_until < bad_until) {
    it->second = BadProxyInfo{bad_until, net_error};
  }
  return !chains.empty();
}

void ProxyDecision::DeprioritizeBadProxyChains(const BadProxyTable& table,
                                               bool drop_bad) {
  // Read once, so all chains are judged against the same moment.
  const base::MonotonicTime now = Now();
  std::vector<ProxyChain> good, bad;
  for (ProxyChain& chain : proxy_list_.mutable_chains()) {
    auto it = table.find(chain);
    // The end point is included: a chain whose time equals now is still bad. The lookup must come
    // before the chain is moved away below.
    const bool is_bad = it != table.end() && it->second.bad_until >= now;
    (is_bad ? bad : good).push_back(std::move(chain));
  }
  if (!drop_bad) {
    for (ProxyChain& chain : bad) good.push_back(std::move(chain));
  }
  proxy_list_.mutable_chains() = std::move(good);
}

void ProxyDecision::RemoveProxiesWithoutScheme(int32_t scheme_mask) {
  // Scheme values are tested as bits, and one hop outside the mask removes its whole chain. A
  // direct chain has no hops, so any_of is false and it stays even with mask 0.
  std::erase_if(proxy_list_.mutable_chains(), [&](const ProxyChain& chain) {
    return std::any_of(
        chain.GetHopList().begin(), chain.GetHopList().end(),
        [&](const ProxyEndpoint& hop) {
          return (static_cast<int32_t>(hop.scheme()) & scheme_mask) == 0;
        });
  });
}

}  // namespace net
