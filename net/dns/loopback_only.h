// Whether the machine has no usable address besides loopback (and IPv6
// link-local) ones. The resolver asks at start-up and after every address
// change: on such a machine getaddrinfo must not filter by the configured
// address families, or it would answer nothing at all.

#ifndef NET_DNS_LOOPBACK_ONLY_H_
#define NET_DNS_LOOPBACK_ONLY_H_

#include <ifaddrs.h>

#include "base/functional/callback.h"

namespace net {

// Runs `finished` later on the calling sequence (never synchronously) with
// the answer: from the network change service's address map when it has
// one, else from the interface list read on a worker thread.
void RunHaveOnlyLoopbackAddressesJob(
    base::SingleUseCallback<void(bool)> finished);

// Blocking: reads the interface list. False when it cannot be read.
bool HaveOnlyLoopbackAddressesUsingGetifaddrs();

// The walk over one interface list: interfaces that are down or loopback
// and entries without an address are skipped; any IPv4 address, or an IPv6
// address other than ::1 and fe80::/10, answers false.
bool HaveOnlyLoopbackAddressesInList(const ifaddrs* interfaces);

}  // namespace net

#endif  // NET_DNS_LOOPBACK_ONLY_H_
