// Parsing of IPv4 and IPv6 address literals into their bytes, by the host
// rules of the WHATWG URL Standard. 8-bit text; nothing allocates.

#ifndef URL_IP_LITERAL_H_
#define URL_IP_LITERAL_H_

#include <cstdint>

#include "url/url_component.h"

namespace url {

// What a host text is. The IPv4 parse yields the first three; host
// canonicalisation adds IPV6.
enum HostFamily : int32_t {
  NEUTRAL = 0,  // An ordinary name, not an IP literal.
  BROKEN = 1,   // Invalid, including a failed attempt at an IP literal.
  IPV4 = 2,
  IPV6 = 3,
};

// Dotted IPv4 with one to four parts in decimal, octal ("0" prefix) or
// hexadecimal ("0x" prefix); the last part fills the remaining bytes. On
// IPV4, `address` holds the bytes in network order and `*num_parts` 1-4.
HostFamily IPv4TextToNumber(const char* text, int32_t length,
                            uint8_t address[4], int* num_parts);

// The pieces of the text between the brackets of an IPv6 literal.
struct IPv6Components {
  URLComponent hex_pieces[8];
  uint8_t num_hex_pieces = 0;
  // How many pieces stood before the "::", or -1 without one.
  int contraction_index = -1;
  // A trailing dotted IPv4 part; absent when there is none.
  URLComponent ipv4_tail;
};

[[nodiscard]] bool ParseIPv6Components(const char* text, int32_t length,
                         IPv6Components* components);

// A bracketed IPv6 literal ("[...]") to its 16 bytes in network order.
[[nodiscard]] bool IPv6TextToNumber(const char* text, int32_t length, uint8_t address[16]);

}  // namespace url

#endif  // URL_IP_LITERAL_H_
