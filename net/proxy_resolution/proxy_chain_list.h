// ProxyChainList: the ordered proxy chains a connection tries, first one
// first. A direct connection is a chain without hops.

#ifndef NET_PROXY_RESOLUTION_PROXY_CHAIN_LIST_H_
#define NET_PROXY_RESOLUTION_PROXY_CHAIN_LIST_H_

#include <string>
#include <vector>

#include "base/values.h"
#include "net/base/proxy_chain.h"

namespace net {

class ProxyChainList {
 public:
  ProxyChainList();
  ProxyChainList(const ProxyChainList&);
  ProxyChainList& operator=(const ProxyChainList&);
  ProxyChainList(ProxyChainList&&) noexcept;
  ProxyChainList& operator=(ProxyChainList&&) noexcept;
  ~ProxyChainList();

  bool IsEmpty() const { return chains_.empty(); }
  size_t size() const { return chains_.size(); }
  const std::vector<ProxyChain>& chains() const { return chains_; }
  std::vector<ProxyChain>& mutable_chains() { return chains_; }
  void AddProxyChain(ProxyChain chain) { chains_.push_back(std::move(chain)); }
  void Clear() { chains_.clear(); }

  // "DIRECT", a hop's PAC text, or a longer chain's debug text per chain,
  // joined by ";". Fatal for an invalid chain.
  std::string ToDebugString() const;
  // One string per chain: "direct://" or the chain's debug text.
  base::ListValue ToValue() const;

  friend bool operator==(const ProxyChainList&,
                         const ProxyChainList&) = default;

 private:
  std::vector<ProxyChain> chains_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PROXY_CHAIN_LIST_H_
