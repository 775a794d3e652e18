// ProxyChain: the ordered proxy hops of a connection; no hops means a direct
// connection. Chains of several hops, and single QUIC hops, exist only for
// IP-protection proxying. Only the writing direction of proxy text exists.

#ifndef NET_BASE_PROXY_CHAIN_H_
#define NET_BASE_PROXY_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/serial_buffer.h"
#include "net/base/proxy_endpoint.h"

namespace net {

class ProxyChain {
 public:
  // -1: not an IP-protection chain; 0: one without a number.
  static constexpr int32_t kNotIpProtection = -1;

  // Invalid.
  ProxyChain();
  // The chain, or the invalid chain when the hops break the rules: a
  // single hop must not be Invalid (nor QUIC outside IP protection); several
  // hops need IP protection, only HTTPS and QUIC hops, QUIC ones first.
  explicit ProxyChain(std::vector<ProxyEndpoint> hops);
  ProxyChain(std::vector<ProxyEndpoint> hops, int32_t ip_protection_chain_id,
             std::optional<int32_t> opaque_data = std::nullopt);
  ProxyChain(const ProxyChain&);
  ProxyChain& operator=(const ProxyChain&);
  ProxyChain(ProxyChain&&) noexcept;
  ProxyChain& operator=(ProxyChain&&) noexcept;
  ~ProxyChain();

  // The valid empty chain.
  static ProxyChain Direct();

  bool IsValid() const { return hops_.has_value(); }
  bool is_direct() const { return IsValid() && hops_->empty(); }
  int32_t ip_protection_chain_id() const { return ip_protection_chain_id_; }
  const std::optional<int32_t>& opaque_data() const { return opaque_data_; }

  // Accessors below are fatal on an invalid chain (and on an empty one
  // where a hop is asked for).
  const std::vector<ProxyEndpoint>& GetHopList() const;
  size_t length() const { return GetHopList().size(); }
  const ProxyEndpoint& GetHop(size_t index) const;
  const ProxyEndpoint& First() const;
  const ProxyEndpoint& Last() const;
  // The first `count` hops with the same id and opaque data; must be valid.
  ProxyChain Prefix(size_t count) const;
  // All hops but the last (must form a valid chain), and the last hop.
  std::pair<ProxyChain, ProxyEndpoint> SplitLast() const;

  // "[direct://]", "[PROXY a:80, HTTPS b:443] (IP Protection chain 2)" ...
  std::string ToDebugString() const;

  // Writes a valid chain (fatal for an invalid one); the opaque data is not
  // written.
  void Persist(base::SerialBuffer* buffer) const;
  // Nothing when the bytes do not hold a valid chain.
  static std::optional<ProxyChain> FromSerialBuffer(
      base::SerialBufferReader* reader);

  friend bool operator==(const ProxyChain&, const ProxyChain&) = default;
  // The chains' own order: the invalid chain first, then hop by hop
  // (scheme, then host and port; a shorter chain before its extensions),
  // then the IP-protection chain id and the opaque data (none first).
  // Negative, 0 or positive; 0 exactly when the chains are equal.
  static int Compare(const ProxyChain& a, const ProxyChain& b);
  friend bool operator<(const ProxyChain& a, const ProxyChain& b) {
    return Compare(a, b) < 0;
  }

 private:
  std::optional<std::vector<ProxyEndpoint>> hops_;
  int32_t ip_protection_chain_id_ = kNotIpProtection;
  std::optional<int32_t> opaque_data_;
};

}  // namespace net

#endif  // NET_BASE_PROXY_CHAIN_H_
