// AddressSorterPosix: the platform's destination sorter. For each
// destination it connects a UDP socket (no packet is sent) to learn which
// source address the kernel would use, then orders the reachable
// destinations by the rules of RFC 6724 section 6. Source-address
// properties (deprecated, home, prefix length) come from the interface
// address map when the network change service offers one.

#ifndef NET_DNS_ADDRESS_SORTER_POSIX_H_
#define NET_DNS_ADDRESS_SORTER_POSIX_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/address_sorter.h"

namespace net {

class AddressMapOwner;
class DatagramClientSocket;
class SocketFactory;

class AddressSorterPosix final : public AddressSorter,
                                 public IPAddressChangeObserver {
 public:
  // 0 undefined, 2 link-local, 5 site-local, 14 global; an IPv6 multicast
  // address carries its own value.
  using AddressScope = int32_t;
  static constexpr AddressScope kScopeUndefined = 0;
  static constexpr AddressScope kScopeLinkLocal = 2;
  static constexpr AddressScope kScopeSiteLocal = 5;
  static constexpr AddressScope kScopeGlobal = 14;

  struct PolicyEntry {
    // IPv4 prefixes are written in their IPv4-mapped form.
    uint8_t prefix[IPAddress::kIPv6AddressSize];
    uint32_t prefix_length;
    uint32_t value;
  };
  // Longest prefix first once the sorter has sorted it.
  using PolicyTable = std::vector<PolicyEntry>;

  struct SourceAddressState {
    AddressScope scope = kScopeUndefined;
    uint32_t label = 0;
    size_t prefix_length = 0;
    bool deprecated = false;
    bool home = false;
    // Always false: nothing tells native transport apart.
    bool native = false;
  };

  // `address_map_owner` replaces the network change service's map owner
  // (tests); null asks the service.
  explicit AddressSorterPosix(SocketFactory* socket_factory,
                              AddressMapOwner* address_map_owner = nullptr);
  AddressSorterPosix(const AddressSorterPosix&) = delete;
  AddressSorterPosix& operator=(const AddressSorterPosix&) = delete;
  ~AddressSorterPosix() override;

  // The callback runs once, when the request's last probe completes: before
  // Sort returns when every probe completes at once. It always reports
  // success; unreachable destinations are left out. `endpoints` must not be
  // empty.
  void Sort(const std::vector<IPEndPoint>& endpoints,
            CallbackType callback) const override;

  // Rebuilds the source table from the interface address map.
  void OnIPAddressChanged() override;

  static AddressScope ComputeScope(const IPAddress& address);
  static uint32_t LookupPolicyValue(const PolicyTable& table,
                                    const IPAddress& address);
  static const PolicyTable& PrecedenceTable();
  static const PolicyTable& LabelTable();
  static const PolicyTable& IPv4ScopeTable();

 private:
  struct DestinationCandidate;
  class SortRequest;

  void OnProbeConnected(SortRequest* request, const IPEndPoint& destination,
                        size_t index, int result) const;
  void FinishIfComplete(SortRequest* request) const;
  static bool CompareCandidates(const DestinationCandidate& a,
                                const DestinationCandidate& b);

  std::map<IPAddress, SourceAddressState> source_map_;
  SocketFactory* const socket_factory_;
  AddressMapOwner* const address_map_owner_;
  // Sort is const for its callers, but owns its requests until they finish.
  mutable std::map<const SortRequest*, std::unique_ptr<SortRequest>>
      sort_requests_;
};

}  // namespace net

#endif  // NET_DNS_ADDRESS_SORTER_POSIX_H_
