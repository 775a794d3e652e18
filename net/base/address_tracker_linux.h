// AddressTrackerLinux: a snapshot of the kernel's interface addresses and
// online links, read over a NETLINK_ROUTE socket.
//
//   AddressTrackerLinux tracker;
//   tracker.Init();  // Blocks until the kernel has answered both dumps.
//   AddressMap addresses = tracker.GetAddressMap();
//
// Only the one-shot snapshot exists: the tracker joins no multicast group
// and never hears of later changes. Failures are logged; the results then
// hold whatever had been read. Used by one thread; takes no locks.

#ifndef NET_BASE_ADDRESS_TRACKER_LINUX_H_
#define NET_BASE_ADDRESS_TRACKER_LINUX_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/files/scoped_file.h"
#include "net/base/address_map_owner.h"
#include "net/base/ip_address.h"

namespace net {

class AddressTrackerLinux : public AddressMapOwner {
 public:
  // Opens nothing; both results start empty.
  AddressTrackerLinux();
  ~AddressTrackerLinux() override;

  // Sends the address dump request and reads the answer, then the same for
  // links.
  void Init();

  AddressMap GetAddressMap() const override;
  OnlineLinks GetOnlineLinks() const override;
  AddressTrackerLinux* GetAddressTracker() override { return this; }
  AddressMapCacheLinux* GetAddressMapCache() override { return nullptr; }

  // Applies the netlink messages of one datagram to the results.
  void HandleMessage(const uint8_t* buffer, size_t length);

  // Reads datagrams from `socket` as Init reads the kernel's answers: the
  // first read blocks, later ones stop when nothing is queued.
  void ReadMessagesFromForTesting(base::ScopedFile socket);

  // The interface's name (at most 15 bytes), or empty text.
  static std::string InterfaceNameForIndex(uint32_t interface_index);
  // A datagram socket for interface ioctls (IPv6, else IPv4); may be
  // invalid.
  static base::ScopedFile OpenIoctlSocket();

 private:
  // Sends a dump request of `message_type`; false (logged) on failure.
  [[nodiscard]] bool SendDumpRequest(uint16_t message_type);
  void ReadMessages();
  void HandleAddressMessage(const uint8_t* message, ptrdiff_t remaining,
                            bool is_new);
  void HandleLinkMessage(const uint8_t* message, uint32_t message_length);

  base::ScopedFile netlink_fd_;
  AddressMap address_map_;
  OnlineLinks online_links_;
};

}  // namespace net

#endif  // NET_BASE_ADDRESS_TRACKER_LINUX_H_
