/*
 * Decides whether every usable address of the machine is a loopback or IPv6 link-local one. The
 * job prefers the network change service's address map, which it reads at once, and otherwise has
 * a pool thread call getifaddrs; both sources go through a walk that stops at the first other
 * address. Either way the answer reaches the callback through a posted task.
 */
#include "net/dns/loopback_only.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/threading/scoped_blocking_call.h"
#include "net/base/address_map_owner.h"
#include "net/base/ip_address.h"
#include "net/base/network_change_notifier.h"

namespace net {

namespace {

// The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
bool IsLinkLocalV6(const uint8_t* bytes) {
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

// The answer from an address map: only the interfaces that are online
// count, loopback addresses are ignored and IPv6 link-local ones too.
bool HaveOnlyLoopbackAddressesInMap(const AddressMap& map,
                                    const OnlineLinks& online) {
  for (const auto& [address, record] : map) {
    if (!online.contains(static_cast<int32_t>(record.interface_index))) {
      continue;
    }
    if (IsLoopbackAddress(address)) continue;
    if (!address.IsIPv6() || !IsLinkLocalAddress(address)) return false;
  }
  return true;
}

}  // namespace

bool HaveOnlyLoopbackAddressesInList(const ifaddrs* interfaces) {
  for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) ||
        !entry->ifa_addr) {
      continue;
    }
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET) return false;
    if (family != AF_INET6) continue;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    const uint8_t* bytes = v6->sin6_addr.s6_addr;
    // ::1 is tested by address as well, since it can sit on an interface without IFF_LOOPBACK.
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) || IsLinkLocalV6(bytes)) continue;
    return false;
  }
  return true;
}

bool HaveOnlyLoopbackAddressesUsingGetifaddrs() {
  base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::MAY_BLOCK);
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  const bool only_loopback = HaveOnlyLoopbackAddressesInList(interfaces);
  // The list belongs to the caller after success, so it is freed once the walk is done; a failed
  // call leaves nothing to free.
  freeifaddrs(interfaces);
  return only_loopback;
}

void RunHaveOnlyLoopbackAddressesJob(
    base::SingleUseCallback<void(bool)> finished) {
  if (AddressMapOwner* owner = NetworkChangeNotifier::CurrentAddressMapOwner()) {
    const bool answer = HaveOnlyLoopbackAddressesInMap(owner->GetAddressMap(),
                                                       owner->GetOnlineLinks());
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(std::move(finished), answer));
    return;
  }
  // Shared by both closures: the worker writes it and the reply reads it only after the worker is
  // done, so it needs no lock.
  auto answer = std::make_shared<bool>(false);
  base::PostTaskToThreadPoolAndReply(
      FROM_HERE,
      base::TaskTraits(base::MayBlock(),
                       base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN),
      base::BindSingleUse(
          [](std::shared_ptr<bool> answer) {
            *answer = HaveOnlyLoopbackAddressesUsingGetifaddrs();
          },
          answer),
      base::BindSingleUse(
          [](base::SingleUseCallback<void(bool)> finished,
             std::shared_ptr<bool> answer) { std::move(finished).Run(*answer); },
          std::move(finished), answer));
}

}  // namespace net
