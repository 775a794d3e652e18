// IPAddress: an IPv4 (4 bytes) or IPv6 (16 bytes) address in network order,
// with parsing from text, classification, prefix matching and the NAT64
// helpers of the network stack. A plain copyable value; every function here
// is pure and may run on any thread.
//
// Parse functions report failure by returning false (or nothing) and never
// stop the process. Broken preconditions (asking an IPv6 address for its
// IPv4 bytes, a prefix longer than its address) are fatal checks: callers
// test the family first.

#ifndef NET_BASE_IP_ADDRESS_H_
#define NET_BASE_IP_ADDRESS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/values.h"

namespace net {

class IPAddress {
 public:
  static constexpr size_t kIPv4AddressSize = 4;
  static constexpr size_t kIPv6AddressSize = 16;

  // The empty address: size 0, not valid.
  IPAddress() = default;
  // The IPv4 address b0.b1.b2.b3.
  IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
  // An address made of `bytes`, which must hold 4 or 16 of them.
  explicit IPAddress(std::span<const uint8_t> bytes);

  static IPAddress IPv4Localhost();  // 127.0.0.1
  static IPAddress IPv6Localhost();  // ::1
  static IPAddress IPv4Any();        // 0.0.0.0
  static IPAddress IPv6Any();        // ::
  // `count` zero bytes; `count` must not exceed 16. The only way to make an
  // address of a size other than 0, 4 or 16.
  static IPAddress Zeros(size_t count);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool IsValid() const { return IsIPv4() || IsIPv6(); }
  bool IsIPv4() const { return size_ == kIPv4AddressSize; }
  bool IsIPv6() const { return size_ == kIPv6AddressSize; }

  // The bytes in use, in network order.
  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  // Fatal unless the address has that family.
  std::span<const uint8_t, kIPv4AddressSize> IPv4Bytes() const;
  std::span<const uint8_t, kIPv6AddressSize> IPv6Bytes() const;

  // Dotted decimal for IPv4; lower-case hexadecimal groups with the longest
  // (first on a tie) run of two or more zero groups written "::" for IPv6;
  // the empty string for any other size.
  std::string ToString() const;
  // ToString as a string Value.
  base::Value ToTextValue() const;

  // Equal sizes and bytes.
  friend bool operator==(const IPAddress& a, const IPAddress& b);
  // The smaller size first, then the bytes in use, unsigned.
  friend bool operator<(const IPAddress& a, const IPAddress& b);

 private:
  std::array<uint8_t, kIPv6AddressSize> bytes_ = {};
  uint8_t size_ = 0;
};

// a.b.c.d to ::ffff:a.b.c.d; the input must be IPv4.
IPAddress ConvertIPv4ToMapped(const IPAddress& address);
// ::ffff:a.b.c.d to a.b.c.d; the input must be IPv4-mapped.
IPAddress ConvertMappedToIPv4(const IPAddress& address);

// Text with a ":" is IPv6 (without brackets): eight groups of one to four
// hexadecimal digits, one "::" standing for one or more zero groups, and
// optionally a dotted IPv4 tail of four parts in place of the last two
// groups. Other text is IPv4 of one to four dot-separated parts, each
// decimal, octal ("0" prefix) or hexadecimal ("0x" prefix), the last one
// filling the remaining bytes ("1.2" is 1.0.0.2), with one trailing "."
// allowed. On false `*address` holds nothing usable.
[[nodiscard]] bool ParseIPAddressLiteral(std::string_view text,
                                         IPAddress* address);

// A host as written in a URL: "[...]" must hold IPv6, anything else must be
// IPv4. A parse failure clears `*address`; a family mismatch only returns
// false.
[[nodiscard]] bool ParseUrlHostAddress(std::string_view text,
                                       IPAddress* address);

// "address/bits", white space allowed around either part; the bit count is
// decimal digits only and at most the address size times 8.
[[nodiscard]] bool ParseAddressPrefix(std::string_view text, IPAddress* address,
                                      size_t* prefix_length_in_bits);
// The same with the address read by ParseUrlHostAddress (IPv6 in brackets).
// Nothing on any failure.
std::optional<IPAddress> ParseUrlHostPrefix(std::string_view text,
                                            size_t* prefix_length_in_bits);

// False for the special-purpose IPv4 blocks (private, loopback, link-local,
// documentation, multicast and reserved ranges) and for IPv6 outside
// 2000::/3 and ff00::/8, IPv4-mapped addresses judged by their IPv4 part.
// True for an address of any other size.
bool IsGloballyRoutable(const IPAddress& address);
// 127.0.0.0/8 or exactly ::1.
bool IsLoopbackAddress(const IPAddress& address);
// 169.254.0.0/16, fe80::/10, or IPv4-mapped 169.254.0.0/16.
bool IsLinkLocalAddress(const IPAddress& address);
// 224.0.0.0/4 or ff00::/8.
bool IsMulticastAddress(const IPAddress& address);
// Non-empty and all bytes zero.
bool IsZeroAddress(const IPAddress& address);
// ::ffff:0:0/96.
bool IsIPv4Mapped(const IPAddress& address);

// Whether the first `prefix_length_in_bits` bits of `address` equal those of
// `prefix`. An IPv4 address and an IPv6 prefix (or the reverse) are compared
// in the IPv4-mapped form. Both must be valid and the length may not exceed
// the prefix's size times 8.
bool AddressMatchesPrefix(const IPAddress& address, const IPAddress& prefix,
                          size_t prefix_length_in_bits);
// The same bit test against raw bytes; the length may reach past neither the
// bytes given nor the address.
bool AddressStartsWithPrefixBytes(const IPAddress& address,
                                  std::span<const uint8_t> prefix,
                                  size_t prefix_length_in_bits);
// The number of leading bits two addresses of the same size share.
size_t SharedPrefixBits(const IPAddress& a, const IPAddress& b);

// Where an IPv6 address carries an embedded IPv4 address (RFC 6052).
enum class Nat64PrefixLength : int32_t {
  PREFIX_32 = 0,
  PREFIX_40 = 1,
  PREFIX_48 = 2,
  PREFIX_56 = 3,
  PREFIX_64 = 4,
  PREFIX_96 = 5,
  PREFIX_NONE = 6,  // No prefix found.
};

// The prefix length at which `address` (IPv6) embeds the well-known IPv4
// address 192.0.0.170 or 192.0.0.171, trying /96, /64, /56, /48, /40 and /32
// in that order.
Nat64PrefixLength FindNat64PrefixLength(const IPAddress& address);
// `ipv4` embedded after the first bytes of `prefix` as RFC 6052 places it;
// PREFIX_NONE gives `ipv4` unchanged.
IPAddress EmbedIPv4InNat64Prefix(const IPAddress& ipv4,
                                 const IPAddress& prefix,
                                 Nat64PrefixLength prefix_length);
// The name host resolution's NAT64 synthesis uses for the same embedding.
inline IPAddress EmbedIPv4InIPv6(const IPAddress& ipv4,
                                 const IPAddress& ipv6,
                                 Nat64PrefixLength prefix_length) {
  return EmbedIPv4InNat64Prefix(ipv4, ipv6, prefix_length);
}

// "[addr]:port" for IPv6, "addr:port" for IPv4, "" for an address without
// text.
std::string AddressWithPortText(const IPAddress& address, uint16_t port);

}  // namespace net

#endif  // NET_BASE_IP_ADDRESS_H_
