// How much of a resolution may, or must, go over DNS-over-HTTPS.

#ifndef NET_DNS_SECURE_DNS_MODE_H_
#define NET_DNS_SECURE_DNS_MODE_H_

#include <cstdint>

namespace net {

enum class SecureDnsMode : int32_t {
  // Classic DNS only.
  kOff = 0,
  // DNS-over-HTTPS where a server is known to work, classic DNS otherwise.
  kAutomatic = 1,
  // DNS-over-HTTPS only; every server is tried whatever its record.
  kSecure = 2,
};

}  // namespace net

#endif  // NET_DNS_SECURE_DNS_MODE_H_
