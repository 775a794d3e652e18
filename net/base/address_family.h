// The address families of the network stack and their system equivalents.

#ifndef NET_BASE_ADDRESS_FAMILY_H_
#define NET_BASE_ADDRESS_FAMILY_H_

namespace net {

class IPAddress;

enum AddressFamily {
  ADDRESS_FAMILY_UNSPECIFIED = 0,
  ADDRESS_FAMILY_IPV4 = 1,
  ADDRESS_FAMILY_IPV6 = 2,
};

// IPV4 for a 4-byte address, IPV6 for a 16-byte one, else UNSPECIFIED.
AddressFamily AddressFamilyOf(const IPAddress& address);

// AF_UNSPEC, AF_INET or AF_INET6. A value outside the enumeration is fatal.
int AddressFamilyToAf(AddressFamily family);

// "Unspecified", "IPv4" or "IPv6". A value outside the enumeration is fatal.
const char* AddressFamilyName(AddressFamily family);

}  // namespace net

#endif  // NET_BASE_ADDRESS_FAMILY_H_
