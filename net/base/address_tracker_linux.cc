/*
 * Takes a snapshot of the machine's addresses and online links by asking the kernel over a netlink
 * socket. Init sends one dump request for addresses and one for links, and ReadMessages drains the
 * answers after each. HandleMessage splits every received buffer into messages and passes them to
 * the address or link handler, which update address_map_ and online_links_. The getters return
 * copies of these two containers. Interface names are looked up separately, through an ioctl on a
 * short-lived socket.
 */
#include "net/base/address_tracker_linux.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/files/file_util.h"
#include "base/logging.h"

namespace net {

namespace {

// Offsets into a netlink message: the 16-byte header, then the family
// header of the message type, then attributes.
constexpr ptrdiff_t kHeaderSize = 16;              // nlmsghdr
constexpr ptrdiff_t kAddressAttributesAt = 24;     // + ifaddrmsg
constexpr ptrdiff_t kLinkAttributesAt = 32;        // + ifinfomsg
constexpr ptrdiff_t kErrorMessageSize = 36;        // + nlmsgerr
constexpr ptrdiff_t kAttributeHeaderSize = 4;      // rtattr
constexpr ptrdiff_t kCacheInfoAttributeSize = 20;  // rtattr + ifa_cacheinfo

// IFF_LOWER_UP lives in <linux/if.h>, which clashes with <net/if.h>.
constexpr uint32_t kIffLowerUp = 0x10000;
// Online: IFF_UP, IFF_RUNNING and IFF_LOWER_UP, without IFF_LOOPBACK.
constexpr uint32_t kOnlineMask =
    IFF_UP | IFF_RUNNING | kIffLowerUp | IFF_LOOPBACK;
// Comparing the masked flags with this value tests set and clear bits at once: a running loopback
// link masks to 0x10049, which is not 0x10041.
constexpr uint32_t kOnlineFlags = IFF_UP | IFF_RUNNING | kIffLowerUp;
static_assert(kOnlineMask == 0x10049 && kOnlineFlags == 0x10041);

// Copies instead of casting the pointer, so neither alignment nor aliasing matters. It checks no
// bounds; the caller must know that the bytes are there.
template <typename T>
T ReadAt(const uint8_t* base, ptrdiff_t offset) {
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

// Netlink pads messages and attributes to 4 bytes: 17 becomes 20, and 20 stays 20.
constexpr ptrdiff_t Align4(ptrdiff_t length) { return (length + 3) & ~3; }

// Calls `visit(type, payload, payload_length)` for each well-formed
// attribute of the `length` bytes at `attributes`; stops early when `visit`
// returns false. Returns false when it was stopped.
template <typename Visit>
bool ForEachAttribute(const uint8_t* attributes, ptrdiff_t length,
                      Visit visit) {
  while (length >= kAttributeHeaderSize) {
    const ptrdiff_t attribute_length = ReadAt<uint16_t>(attributes, 0);
    // A length below 4 would not even cover the attribute's own header, and 0 would keep the loop
    // in place. Malformed data ends the walk but still returns true, so what was visited before it
    // counts.
    if (attribute_length < kAttributeHeaderSize || attribute_length > length)
      break;
    const uint16_t type = ReadAt<uint16_t>(attributes, 2);
    if (!visit(type, attributes + kAttributeHeaderSize,
               attribute_length - kAttributeHeaderSize)) {
      return false;
    }
    const ptrdiff_t step = Align4(attribute_length);
    // The last attribute may come without its padding, so the step can exceed what is left;
    // stopping here keeps the pointer inside the message.
    if (step >= length) break;
    attributes += step;
    length -= step;
  }
  return true;
}

// The address an RTM_NEWADDR / RTM_DELADDR message announces: IFA_LOCAL
// when present (the local end of a point-to-point link), else IFA_ADDRESS.
// `deprecated`, when given, tells whether the preferred lifetime is over.
bool ParseAddressMessage(const uint8_t* message, ptrdiff_t remaining,
                         IPAddress* address, bool* deprecated) {
  if (deprecated) *deprecated = false;
  size_t address_length = 0;
  switch (ReadAt<uint8_t>(message, kHeaderSize)) {
    case AF_INET:
      address_length = IPAddress::kIPv4AddressSize;
      break;
    case AF_INET6:
      address_length = IPAddress::kIPv6AddressSize;
      break;
    default:
      return false;
  }
  const ptrdiff_t message_length = ReadAt<uint32_t>(message, 0);
  // Negative for a message shorter than 24 bytes; then no attribute is visited and the function
  // fails for want of an address.
  const ptrdiff_t attributes_length = message_length - kAddressAttributesAt;
  if (attributes_length > remaining - kHeaderSize) {
    LOG(ERROR) << "ifaddrmsg length exceeds bounds";
    return false;
  }
  // Both candidates are remembered during the walk because the choice between them must not depend
  // on the order of the attributes.
  const uint8_t* ifa_address = nullptr;
  const uint8_t* ifa_local = nullptr;
  bool well_formed = ForEachAttribute(
      message + kAddressAttributesAt, attributes_length,
      [&](uint16_t type, const uint8_t* payload, ptrdiff_t payload_length) {
        if (type == IFA_ADDRESS || type == IFA_LOCAL) {
          if (payload_length < static_cast<ptrdiff_t>(address_length)) {
            LOG(ERROR) << "attr does not have enough bytes to read an address";
            return false;
          }
          (type == IFA_ADDRESS ? ifa_address : ifa_local) = payload;
        } else if (type == IFA_CACHEINFO) {
          if (payload_length + kAttributeHeaderSize < kCacheInfoAttributeSize) {
            LOG(ERROR)
                << "attr does not have enough bytes to read an ifa_cacheinfo";
            return false;
          }
          // The first field of ifa_cacheinfo is the preferred lifetime.
          if (deprecated) *deprecated = ReadAt<uint32_t>(payload, 0) == 0;
        }
        return true;
      });
  if (!well_formed) return false;
  const uint8_t* bytes = ifa_local ? ifa_local : ifa_address;
  if (!bytes) return false;
  *address = IPAddress(std::span<const uint8_t>(bytes, address_length));
  return true;
}

}  // namespace

AddressTrackerLinux::AddressTrackerLinux() = default;
AddressTrackerLinux::~AddressTrackerLinux() = default;

void AddressTrackerLinux::Init() {
  netlink_fd_.Reset(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!netlink_fd_.IsValid()) {
    PLOG(ERROR) << "Could not create NETLINK socket";
    return;
  }
  // Not bound: the snapshot joins no multicast group.
  if (!SendDumpRequest(RTM_GETADDR)) return;
  ReadMessages();
  if (!SendDumpRequest(RTM_GETLINK)) return;
  ReadMessages();
}

bool AddressTrackerLinux::SendDumpRequest(uint16_t message_type) {
  // nlmsghdr followed by one family byte (AF_UNSPEC: every family).
  struct {
    // Without packing, the struct would be padded from 17 to 20 bytes and the assertion below
    // would fail.
    nlmsghdr header;
    uint8_t family;
  } __attribute__((packed)) request = {};
  static_assert(sizeof(request) == 17);
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = message_type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.family = AF_UNSPEC;

  // The port id left at zero addresses the kernel.
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  ssize_t rv;
  do {
    rv = sendto(netlink_fd_.Get(), &request, sizeof(request), 0,
                reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
  } while (rv < 0 && errno == EINTR);
  if (rv < 0) {
    PLOG(ERROR) << "Could not send NETLINK request";
    // Closing the socket leaves the descriptor invalid, and the false result makes Init stop
    // before a read.
    netlink_fd_.Reset();
    return false;
  }
  return true;
}

// Takes over the socket, replacing any earlier one. The first read blocks, so a message should be
// queued or on its way.
void AddressTrackerLinux::ReadMessagesFromForTesting(base::ScopedFile socket) {
  netlink_fd_ = std::move(socket);
  ReadMessages();
}

void AddressTrackerLinux::ReadMessages() {
  // recv cuts off whatever part of a datagram does not fit, hence at least 8192 bytes, or a page
  // if that is larger.
  std::vector<uint8_t> buffer(std::max<size_t>(8192, base::GetPageSize()));
  // The first read waits for the kernel's answer; the rest take what is
  // queued already.
  int flags = 0;
  for (;;) {
    ssize_t rv;
    do {
      rv = recv(netlink_fd_.Get(), buffer.data(), buffer.size(), flags);
    } while (rv < 0 && errno == EINTR);
    if (rv == 0) {
      LOG(ERROR) << "Unexpected shutdown of NETLINK socket.";
      return;
    }
    if (rv < 0) {
      // EAGAIN is the normal end: once the first buffer is handled, reads no longer wait and an
      // empty queue reports it.
      if (errno != EAGAIN) PLOG(ERROR) << "Failed to recv from netlink socket";
      return;
    }
    HandleMessage(buffer.data(), static_cast<size_t>(rv));
    flags = MSG_DONTWAIT;
  }
}

void AddressTrackerLinux::HandleMessage(const uint8_t* buffer, size_t length) {
  const uint8_t* message = buffer;
  ptrdiff_t remaining = static_cast<ptrdiff_t>(length);
  while (remaining >= kHeaderSize) {
    const uint32_t message_length = ReadAt<uint32_t>(message, 0);
    // A length below the header size could stop the walk from advancing, and one beyond the buffer
    // would lead reads outside it, so the rest of the buffer is dropped.
    if (message_length < kHeaderSize ||
        message_length > static_cast<size_t>(remaining)) {
      return;
    }
    switch (ReadAt<uint16_t>(message, 4)) {
      // Ends just this buffer; ReadMessages goes on until the queue is empty.
      case NLMSG_DONE:
        return;
      case NLMSG_ERROR:
        if (remaining >= kErrorMessageSize) {
          LOG(ERROR) << "Unexpected netlink error "
                     << ReadAt<int32_t>(message, kHeaderSize) << ".";
        }
        return;
      case RTM_NEWADDR:
      case RTM_DELADDR:
        if (remaining < kAddressAttributesAt) return;
        HandleAddressMessage(message, remaining,
                             ReadAt<uint16_t>(message, 4) == RTM_NEWADDR);
        break;
      case RTM_NEWLINK:
        // Ensures that the fixed link fields, up to offset 32, lie within the buffer before they
        // are read.
        if (remaining < kLinkAttributesAt) return;
        HandleLinkMessage(message, message_length);
        break;
      case RTM_DELLINK:
        if (remaining < kLinkAttributesAt) return;
        online_links_.erase(ReadAt<int32_t>(message, 20));
        break;
      default:
        break;
    }
    const ptrdiff_t step = Align4(message_length);
    if (step >= remaining) return;
    message += step;
    remaining -= step;
  }
}

void AddressTrackerLinux::HandleAddressMessage(const uint8_t* message,
                                               ptrdiff_t remaining,
                                               bool is_new) {
  IPAddress address;
  // A removal needs just the address as key, so the lifetime is not asked for. Removing an unknown
  // address has no effect.
  if (!is_new) {
    if (ParseAddressMessage(message, remaining, &address, nullptr))
      address_map_.erase(address);
    return;
  }
  bool deprecated = false;
  if (!ParseAddressMessage(message, remaining, &address, &deprecated)) return;
  InterfaceAddressRecord record;
  // The record has the 8-byte layout of ifaddrmsg, which follows the message header directly, so
  // one copy fills every field.
  std::memcpy(&record, message + kHeaderSize, sizeof(record));
  // A preferred lifetime of 0 marks the address deprecated even if the kernel's flags lack that
  // bit.
  if (deprecated) record.flags |= InterfaceAddressRecord::kDeprecated;
  // A repeated announcement replaces the earlier record, so changed flags take effect.
  address_map_.insert_or_assign(address, record);
}

void AddressTrackerLinux::HandleLinkMessage(const uint8_t* message,
                                            uint32_t message_length) {
  // ifinfomsg: family, pad, type, index (20), flags (24), change mask (28).
  const int32_t index = ReadAt<int32_t>(message, 20);
  const uint32_t flags = ReadAt<uint32_t>(message, 24);
  const uint32_t change_mask = ReadAt<uint32_t>(message, 28);

  // Wireless extension events arrive as RTM_NEWLINK without a change mask
  // and say nothing about the link's state.
  const bool wireless_event = !ForEachAttribute(
      message + kLinkAttributesAt,
      static_cast<ptrdiff_t>(message_length) - kLinkAttributesAt,
      [&](uint16_t type, const uint8_t*, ptrdiff_t) {
        return !(type == IFLA_WIRELESS && change_mask == 0);
      });
  if (wireless_event) {
    VLOG(2) << "Ignoring RTM_NEWLINK message";
    return;
  }
  // Flags 0x11043 mask to 0x10041 and count as online. With 0x1003, up but not running, the mask
  // leaves 0x1 and the index is removed, so a link that goes down leaves the set.
  if ((flags & kOnlineMask) == kOnlineFlags)
    online_links_.insert(index);
  else
    online_links_.erase(index);
}

AddressMap AddressTrackerLinux::GetAddressMap() const { return address_map_; }

OnlineLinks AddressTrackerLinux::GetOnlineLinks() const {
  return online_links_;
}

// Gives an empty string when no socket can be opened or the index has no interface.
std::string AddressTrackerLinux::InterfaceNameForIndex(
    uint32_t interface_index) {
  base::ScopedFile socket = OpenIoctlSocket();
  if (!socket.IsValid()) return std::string();
  ifreq request = {};
  static_assert(sizeof(request) == 40);
  request.ifr_ifindex = static_cast<int>(interface_index);
  if (ioctl(socket.Get(), SIOCGIFNAME, &request) != 0) return std::string();
  // The length is capped at IFNAMSIZ - 1, so the read stays inside ifr_name even without a
  // terminator.
  return std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ - 1));
}

// Interface ioctls work on a datagram socket of either family, so IPv4 is the fallback where IPv6
// is unavailable. The result can still be invalid, and the caller has to check it.
base::ScopedFile AddressTrackerLinux::OpenIoctlSocket() {
  base::ScopedFile socket6(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket6.IsValid()) return socket6;
  return base::ScopedFile(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

}  // namespace net
