/*
 * Derives a family from the byte length of an address, and translates families to socket constants
 * and display names through switches that leave values outside the enumeration to a CHECK.
 */
#include "net/base/address_family.h"

#include <sys/socket.h>

#include "base/check.h"
#include "net/base/ip_address.h"

namespace net {

AddressFamily AddressFamilyOf(const IPAddress& address) {
  switch (address.size()) {
    case IPAddress::kIPv4AddressSize:
      return ADDRESS_FAMILY_IPV4;
    case IPAddress::kIPv6AddressSize:
      return ADDRESS_FAMILY_IPV6;
    // Takes every length other than 4 and 16, including the 0 of an empty address.
    default:
      return ADDRESS_FAMILY_UNSPECIFIED;
  }
}

int AddressFamilyToAf(AddressFamily family) {
  switch (family) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      return AF_UNSPEC;
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
  }
  // Reached only by a value cast into the enum, since each enumerator returns above.
  CHECK(false) << "Invalid address family " << static_cast<int>(family);
  return AF_UNSPEC;
}

const char* AddressFamilyName(AddressFamily family) {
  switch (family) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      return "Unspecified";
    case ADDRESS_FAMILY_IPV4:
      return "IPv4";
    case ADDRESS_FAMILY_IPV6:
      return "IPv6";
  }
  CHECK(false) << "Invalid address family " << static_cast<int>(family);
  return "";
}

}  // namespace net
