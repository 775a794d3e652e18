/*
 * Turns the kernel's address and link tables into one list entry per usable address, and reads the
 * host name. GetNetworkList obtains the tables, from a shared owner if there is one and otherwise
 * from a snapshot of its own, and passes them to BuildInterfaceList. That function filters by
 * link, address, address state and name, in that order, and calls ProbeInterfaceType for every
 * entry it keeps. Apart from that probe it works on its arguments, so synthetic tables can be fed
 * to it.
 */
#include "net/base/network_interfaces.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/check.h"
#include "base/feature_list.h"
#include "net/base/address_tracker_linux.h"
#include "net/base/ip_endpoint.h"

namespace net {

namespace {

constinit const base::Feature kAddressTrackerLinuxIsProxied{
    "AddressTrackerLinuxIsProxied", base::FEATURE_ENABLED_BY_DEFAULT};

constexpr unsigned long kSiocGiwName = 0x8B01;  // SIOCGIWNAME
constexpr unsigned long kSiocEthtool = 0x8946;  // SIOCETHTOOL
constexpr uint32_t kEthtoolGset = 1;            // ETHTOOL_GSET

// Converts the address so that the rule for raw socket addresses decides here too; the port plays
// no part in it, so 0 will do.
bool IsLoopbackOrUnspecifiedAddress(const IPAddress& address) {
  sockaddr_storage storage = {};
  socklen_t length = sizeof(storage);
  if (!IPEndPoint(address, 0)
           .WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length)) {
    return true;  // Not convertible: skipped like a loopback address.
  }
  return IsLoopbackOrZeroAddress(reinterpret_cast<const sockaddr*>(&storage));
}

// IPv6 addresses under (or failed) duplicate-address detection are not
// usable yet; nullopt skips them.
std::optional<int> AddressAttributes(const InterfaceAddressRecord& record) {
  if (record.family != AF_INET6) return ADDRESS_ATTRIBUTE_NONE;
  constexpr uint8_t kNotUsable = InterfaceAddressRecord::kOptimistic |
                                 InterfaceAddressRecord::kDadFailed |
                                 InterfaceAddressRecord::kTentative;
  if (record.flags & kNotUsable) return std::nullopt;
  // The bits add up: an address both temporary and deprecated gets 1 | 2 = 3.
  int attributes = ADDRESS_ATTRIBUTE_NONE;
  if (record.flags & InterfaceAddressRecord::kTemporary)
    attributes |= ADDRESS_ATTRIBUTE_TEMPORARY;
  if (record.flags & InterfaceAddressRecord::kDeprecated)
    attributes |= ADDRESS_ATTRIBUTE_DEPRECATED;
  return attributes;
}

// Copies `name` and its terminating NUL into a 16-byte name field.
void CopyInterfaceName(std::string_view name, char (&field)[IFNAMSIZ]) {
  // A name of 15 bytes puts the NUL at index 15, the last byte of the field; one of 16 bytes would
  // put it past the end. A string_view need not end in a NUL, so the terminator is written
  // separately.
  CHECK(name.size() < IFNAMSIZ) << "interface name too long: " << name;
  std::memcpy(field, name.data(), name.size());
  field[name.size()] = '\0';
}

}  // namespace

bool IsLoopbackOrZeroAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return v4->sin_addr.s_addr == htonl(INADDR_ANY) ||
           v4->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return IN6_IS_ADDR_UNSPECIFIED(&v6->sin6_addr) ||
           IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return true;
}

bool IsExcludedVirtualInterface(std::string_view name, int policy) {
  if (!(policy & EXCLUDE_VIRTUAL_INTERFACES)) return false;
  return name.find("vmnet") != std::string_view::npos ||
         name.find("vnic") != std::string_view::npos;
}

bool GetNetworkList(NetworkInterfaceList* networks, int policy) {
  if (!networks) return false;
  AddressMapOwner* owner = nullptr;
  if (base::IsFeatureEnabled(kAddressTrackerLinuxIsProxied))
    owner = NetworkChangeNotifier::CurrentAddressMapOwner();
  // Declared outside the `if` because `owner` may point to it until the list is built.
  // CurrentAddressMapOwner returns null in this program, so the snapshot is the path taken.
  AddressTrackerLinux snapshot;
  if (!owner) {
    snapshot.Init();
    owner = &snapshot;
  }
  BuildInterfaceList(networks, policy, owner->GetOnlineLinks(),
                     owner->GetAddressMap(),
                     &AddressTrackerLinux::InterfaceNameForIndex);
  return true;
}

bool BuildInterfaceList(NetworkInterfaceList* networks, int policy,
                        const OnlineLinks& online_links,
                        const AddressMap& addresses,
                        InterfaceNameFunction get_name) {
  // Names already found, by interface index: three listed addresses on interface 2 cost one call
  // of `get_name`.
  std::map<uint32_t, std::string> names;
  for (const auto& [address, record] : addresses) {
    if (!online_links.contains(static_cast<int32_t>(record.interface_index)))
      continue;
    if (IsLoopbackOrUnspecifiedAddress(address)) continue;
    const std::optional<int> attributes = AddressAttributes(record);
    if (!attributes) continue;

    auto name_it = names.find(record.interface_index);
    if (name_it == names.end()) {
      std::string name = get_name(record.interface_index);
      if (name.empty()) continue;  // Not cached: asked again next time.
      name_it = names.emplace(record.interface_index, std::move(name)).first;
    }
    const std::string& name = name_it->second;
    if (IsExcludedVirtualInterface(name, policy)) continue;

    NetworkInterface entry;
    entry.name = name;
    entry.friendly_name = name;
    entry.interface_index = record.interface_index;
    entry.type = ProbeInterfaceType(name);
    entry.address = address;
    entry.prefix_length = record.prefix_length;
    entry.ip_address_attributes = *attributes;
    networks->push_back(std::move(entry));
  }
  return true;
}

ConnectionType ProbeInterfaceType(std::string_view name) {
  base::ScopedFile socket = AddressTrackerLinux::OpenIoctlSocket();
  if (!socket.IsValid()) return CONNECTION_UNKNOWN;

  // struct iwreq: the interface name, then a 16-byte union.
  struct {
    char name[IFNAMSIZ];
    uint8_t data[16];
  } wireless_request = {};
  static_assert(sizeof(wireless_request) == 32);
  CopyInterfaceName(name, wireless_request.name);
  // Asked first, so an interface that answers both queries counts as Wi-Fi.
  if (ioctl(socket.Get(), kSiocGiwName, &wireless_request) == 0)
    return CONNECTION_WIFI;

  // struct ethtool_cmd, of which only the command is set.
  uint32_t settings[11] = {kEthtoolGset};
  // Eleven 4-byte words make 44 bytes. The kernel writes its answer back over the buffer, so it
  // needs the full size although only the first word is set.
  static_assert(sizeof(settings) == 44);
  ifreq request = {};
  CopyInterfaceName(name, request.ifr_name);
  request.ifr_data = reinterpret_cast<char*>(settings);
  if (ioctl(socket.Get(), kSiocEthtool, &request) == 0)
    return CONNECTION_ETHERNET;
  return CONNECTION_UNKNOWN;
}

std::string GetHostName() {
  char buffer[256] = {};
  if (gethostname(buffer, sizeof(buffer)) != 0) return std::string();
  // gethostname may leave a truncated name without a NUL, so the search for the end stays within
  // the buffer.
  return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

}  // namespace net
