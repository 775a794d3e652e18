// The machine's network interfaces: one NetworkInterface per usable address
// of every online interface, and the local host name.
//
//   NetworkInterfaceList interfaces;
//   GetNetworkList(&interfaces, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES);
//
// Each call takes a fresh snapshot of the kernel's tables (blocking while
// the kernel answers) and shares nothing with other calls, so any thread
// may call these functions.

#ifndef NET_BASE_NETWORK_INTERFACES_H_
#define NET_BASE_NETWORK_INTERFACES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/address_map_owner.h"
#include "net/base/ip_address.h"
#include "net/base/network_change_notifier.h"

struct sockaddr;

namespace net {

// Bits of NetworkInterface::ip_address_attributes.
enum IPAddressAttributes : int {
  ADDRESS_ATTRIBUTE_NONE = 0,
  ADDRESS_ATTRIBUTE_TEMPORARY = 1,   // An IPv6 privacy address.
  ADDRESS_ATTRIBUTE_DEPRECATED = 2,  // Its preferred lifetime is over.
};

// Bits of the listing policy.
enum HostAddressSelectionPolicy : int {
  INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES = 0,
  // Leaves out host-only virtual machine interfaces ("vmnet", "vnic").
  EXCLUDE_VIRTUAL_INTERFACES = 1,
};

struct NetworkInterface {
  std::string name;           // The kernel's name, at most 15 bytes.
  std::string friendly_name;  // The same as `name` on this platform.
  uint32_t interface_index = 0;
  ConnectionType type = CONNECTION_UNKNOWN;
  IPAddress address;
  uint32_t prefix_length = 0;
  int ip_address_attributes = ADDRESS_ATTRIBUTE_NONE;
  // Never filled on this platform.
  std::optional<std::array<uint8_t, 6>> mac_address;
};

using NetworkInterfaceList = std::vector<NetworkInterface>;

// Appends the entries (those already in `networks` stay) and returns true;
// false only for a null list. A failed snapshot gives fewer or no entries.
bool GetNetworkList(NetworkInterfaceList* networks, int policy);

using InterfaceNameFunction = std::string (*)(uint32_t interface_index);

// The filtering step of GetNetworkList: appends an entry for each address of
// `addresses`, in map order, whose interface is online, that is neither
// loopback nor unspecified, that is not an IPv6 address still (or failed)
// under duplicate-address detection, whose interface has a name and that
// the policy keeps. Names are asked of `get_name` once per interface.
bool BuildInterfaceList(NetworkInterfaceList* networks, int policy,
                        const OnlineLinks& online_links,
                        const AddressMap& addresses,
                        InterfaceNameFunction get_name);

// CONNECTION_WIFI for a wireless interface, CONNECTION_ETHERNET for one
// whose driver answers the ethtool settings query, else CONNECTION_UNKNOWN.
// `name` must be shorter than 16 bytes.
ConnectionType ProbeInterfaceType(std::string_view name);

// The two filters of the listing. An address is skipped when it is 0.0.0.0,
// 127.0.0.1, :: or ::1, or of a family other than IPv4 and IPv6 (the rest
// of 127.0.0.0/8 is listed). An interface is skipped under
// EXCLUDE_VIRTUAL_INTERFACES when its name contains "vmnet" or "vnic", in
// that letter case.
bool IsLoopbackOrZeroAddress(const sockaddr* address);
bool IsExcludedVirtualInterface(std::string_view name, int policy);
// Other names for the two filters.
inline bool IsLoopbackOrUnspecified(const sockaddr* address) {
  return IsLoopbackOrZeroAddress(address);
}
inline bool IsIgnoredInterfaceName(std::string_view name, int policy) {
  return IsExcludedVirtualInterface(name, policy);
}

// The machine's host name, or empty text when it cannot be read.
std::string GetHostName();

}  // namespace net

#endif  // NET_BASE_NETWORK_INTERFACES_H_
