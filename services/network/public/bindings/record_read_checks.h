#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_

// Checks that readers of shared records run on values their validators
// cannot judge; a value that fails one fails the read (error 17 at the
// stub).

namespace network::lumom {

struct IPAddressRecord;
struct ProxyServerRecord;

// 0 (empty), 4 (IPv4) or 16 (IPv6) bytes: nothing else is an address.
bool HasAddressLength(const IPAddressRecord& address);
// A hop other than the direct one needs a host to go to.
bool HasHostUnlessDirect(const ProxyServerRecord& server);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_RECORD_READ_CHECKS_H_
