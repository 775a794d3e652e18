// AddressMapOwner: whoever holds a view of the kernel's interface addresses
// and online links (AddressTrackerLinux), with the record types of that
// view.

#ifndef NET_BASE_ADDRESS_MAP_OWNER_H_
#define NET_BASE_ADDRESS_MAP_OWNER_H_

#include <cstdint>
#include <map>
#include <unordered_set>

#include "net/base/ip_address.h"

namespace net {

class AddressMapCacheLinux;
class AddressTrackerLinux;

// The kernel's record of one address (struct ifaddrmsg, kept verbatim).
struct InterfaceAddressRecord {
  // IFA_F_* bits of `flags`.
  static constexpr uint8_t kTemporary = 0x01;
  static constexpr uint8_t kOptimistic = 0x04;
  static constexpr uint8_t kDadFailed = 0x08;
  static constexpr uint8_t kDeprecated = 0x20;
  static constexpr uint8_t kTentative = 0x40;

  uint8_t family;  // AF_INET or AF_INET6.
  uint8_t prefix_length;
  uint8_t flags;
  uint8_t scope;
  uint32_t interface_index;
};
static_assert(sizeof(InterfaceAddressRecord) == 8);

// Every address of the machine, IPv4 before IPv6, then in byte order.
using AddressMap = std::map<IPAddress, InterfaceAddressRecord>;
// Indexes of the interfaces that are up, running and not loopback.
using OnlineLinks = std::unordered_set<int32_t>;

class AddressMapOwner {
 public:
  AddressMapOwner() = default;
  AddressMapOwner(const AddressMapOwner&) = delete;
  AddressMapOwner& operator=(const AddressMapOwner&) = delete;
  virtual ~AddressMapOwner() = default;

  virtual AddressMap GetAddressMap() const = 0;
  virtual OnlineLinks GetOnlineLinks() const = 0;
  virtual AddressTrackerLinux* GetAddressTracker() = 0;
  // Null when the owner keeps no cache.
  virtual AddressMapCacheLinux* GetAddressMapCache() = 0;
};

}  // namespace net

#endif  // NET_BASE_ADDRESS_MAP_OWNER_H_
