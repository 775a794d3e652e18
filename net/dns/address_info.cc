#include "net/dns/address_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace net {

namespace {

void FreeNothing(addrinfo*) {}

// Only 127/8 and ::1 count as loopback here: other ::ffff: or v4-mapped
// forms are not what a loopback-only resolver answer looks like.
bool IsLoopbackEntry(const addrinfo& entry, int* family) {
  if (!entry.ai_addr) return false;
  *family = entry.ai_family;
  if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
    return std::memcmp(&address->sin6_addr, &in6addr_loopback,
                       sizeof(in6_addr)) == 0;
  }
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address->sin_addr);
    return bytes[0] == 127;
  }
  return false;
}

}  // namespace

AddrInfoGetter::AddrInfoGetter() = default;
AddrInfoGetter::~AddrInfoGetter() = default;

AddrInfoList AddrInfoGetter::getaddrinfo(const std::string& host,
                                         const addrinfo* hints, int* os_error,
                                         NetworkHandle network) {
  if (network != kInvalidNetworkHandle) {
    // Binding a lookup to one network is not supported here.
    errno = ENOSYS;
    *os_error = EAI_SYSTEM;
    return AddrInfoList(nullptr, &FreeNothing);
  }
  addrinfo* head = nullptr;
  // Unqualified: binds to the process's own getaddrinfo when the program
  // exports one, which forwards to the C library.
  *os_error = ::getaddrinfo(host.c_str(), nullptr, hints, &head);
  if (*os_error != 0) head = nullptr;
  return AddrInfoList(head, &::freeaddrinfo);
}

NetError AddrInfoErrorToNetError(int os_error) {
  if (os_error == EAI_NONAME || os_error == EAI_NODATA) {
    return ERR_NAME_NOT_RESOLVED;
  }
  return ERR_NAME_RESOLUTION_FAILED;
}

AddressInfo::AddressInfo(AddrInfoList list,
                         std::unique_ptr<AddrInfoGetter> getter)
    : list_(std::move(list)), getter_(std::move(getter)) {}

AddressInfo::AddressInfo(AddressInfo&&) noexcept = default;
AddressInfo& AddressInfo::operator=(AddressInfo&&) noexcept = default;

AddressInfo::~AddressInfo() {
  // The list goes first: a fake getter may own what it points into.
  list_.reset();
}

AddressInfo::GetResult AddressInfo::Get(const std::string& host,
                                        const addrinfo& hints,
                                        std::unique_ptr<AddrInfoGetter> getter,
                                        NetworkHandle network) {
  if (!getter) getter = std::make_unique<AddrInfoGetter>();
  int os_error = 0;
  AddrInfoList list = getter->getaddrinfo(host, &hints, &os_error, network);
  GetResult result;
  if (list) {
    result.info.emplace(AddressInfo(std::move(list), std::move(getter)));
    return result;
  }
  // A null list with a zero code would otherwise read as success.
  result.os_error = os_error;
  result.error = AddrInfoErrorToNetError(os_error);
  return result;
}

EndpointList AddressInfo::CreateAddressList() const {
  return EndpointList::FromAddrinfo(list_.get());
}

bool AddressInfo::IsAllLocalhostOfOneFamily() const {
  bool saw_ipv4 = false;
  bool saw_ipv6 = false;
  for (const addrinfo& entry : *this) {
    int family = AF_UNSPEC;
    if (!IsLoopbackEntry(entry, &family)) return false;
    (family == AF_INET ? saw_ipv4 : saw_ipv6) = true;
  }
  return saw_ipv4 != saw_ipv6;
}

}  // namespace net
