#include "net/proxy_resolution/proxy_chain_list.h"

#include <utility>

#include "base/check.h"
#include "net/base/proxy_endpoint.h"

namespace net {

ProxyChainList::ProxyChainList() = default;
ProxyChainList::ProxyChainList(const ProxyChainList&) = default;
ProxyChainList& ProxyChainList::operator=(const ProxyChainList&) = default;
ProxyChainList::ProxyChainList(ProxyChainList&&) noexcept = default;
ProxyChainList& ProxyChainList::operator=(ProxyChainList&&) noexcept = default;
ProxyChainList::~ProxyChainList() = default;

std::string ProxyChainList::ToDebugString() const {
  std::string text;
  for (const ProxyChain& chain : chains_) {
    CHECK(chain.IsValid()) << "an invalid proxy chain has no text";
    if (!text.empty()) text += ";";
    if (chain.is_direct()) {
      text += "DIRECT";
    } else if (chain.length() == 1) {
      text += ProxyEndpointToPacText(chain.First());
    } else {
      text += chain.ToDebugString();
    }
  }
  return text;
}

base::ListValue ProxyChainList::ToValue() const {
  base::ListValue list;
  for (const ProxyChain& chain : chains_) {
    list.AppendString(chain.is_direct() ? "direct://" : chain.ToDebugString());
  }
  return list;
}

}  // namespace net
