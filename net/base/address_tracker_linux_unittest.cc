#include "net/base/address_tracker_linux.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Datagrams are built by hand from the netlink layout: a 16-byte nlmsghdr
// (length, type, flags, sequence, port id), the family header of the
// message type (ifaddrmsg, 8 bytes, or ifinfomsg, 16 bytes), then rtattr
// attributes (length, type, payload), every piece padded to 4 bytes. All
// fields are in host byte order, as the kernel sends them.
class Datagram {
 public:
  // ifaddrmsg: family, prefix length, flags, scope, index.
  Datagram& Address(uint16_t type, uint8_t family, uint8_t prefix,
                    uint8_t flags, uint32_t index) {
    Begin(type);
    Put<uint8_t>(family);
    Put<uint8_t>(prefix);
    Put<uint8_t>(flags);
    Put<uint8_t>(RT_SCOPE_UNIVERSE);
    Put<uint32_t>(index);
    return *this;
  }
  // ifinfomsg: family, pad, device type, index, flags, change mask.
  Datagram& Link(uint16_t type, int32_t index, uint32_t flags,
                 uint32_t change = 0xFFFFFFFF) {
    Begin(type);
    Put<uint8_t>(AF_UNSPEC);
    Put<uint8_t>(0);
    Put<uint16_t>(1);  // ARPHRD_ETHER
    Put<int32_t>(index);
    Put<uint32_t>(flags);
    Put<uint32_t>(change);
    return *this;
  }
  // A bare message of `type` with `payload_size` zero bytes.
  Datagram& Bare(uint16_t type, size_t payload_size = 0) {
    Begin(type);
    bytes_.resize(bytes_.size() + payload_size);
    return *this;
  }
  Datagram& Error(int32_t error) {
    Begin(NLMSG_ERROR);
    Put<int32_t>(error);
    bytes_.resize(bytes_.size() + 16);  // The offending request's header.
    return *this;
  }
  Datagram& Attribute(uint16_t type, std::vector<uint8_t> payload) {
    Put<uint16_t>(static_cast<uint16_t>(4 + payload.size()));
    Put<uint16_t>(type);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    Pad();
    return *this;
  }
  Datagram& IPv4(uint16_t type, const char* text) {
    std::vector<uint8_t> bytes(4);
    inet_pton(AF_INET, text, bytes.data());
    return Attribute(type, bytes);
  }
  Datagram& IPv6(uint16_t type, const char* text) {
    std::vector<uint8_t> bytes(16);
    inet_pton(AF_INET6, text, bytes.data());
    return Attribute(type, bytes);
  }
  // ifa_cacheinfo: preferred and valid lifetimes, two time stamps.
  Datagram& CacheInfo(uint32_t preferred, uint32_t valid) {
    std::vector<uint8_t> payload(16);
    std::memcpy(payload.data(), &preferred, 4);
    std::memcpy(payload.data() + 4, &valid, 4);
    return Attribute(IFA_CACHEINFO, payload);
  }
  // Overwrites the length field of the last message.
  Datagram& SetLastLength(uint32_t length) {
    Finish();
    std::memcpy(bytes_.data() + last_, &length, 4);
    return *this;
  }

  const std::vector<uint8_t>& bytes() {
    Finish();
    return bytes_;
  }

 private:
  template <typename T>
  void Put(T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof(T));
  }
  void Pad() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void Begin(uint16_t type) {
    Finish();
    last_ = bytes_.size();
    open_ = true;
    Put<uint32_t>(0);  // Length, set by Finish.
    Put<uint16_t>(type);
    Put<uint16_t>(NLM_F_MULTI);
    Put<uint32_t>(1);  // Sequence.
    Put<uint32_t>(0);  // Port id.
  }
  void Finish() {
    if (!open_) return;
    open_ = false;
    const uint32_t length = static_cast<uint32_t>(bytes_.size() - last_);
    std::memcpy(bytes_.data() + last_, &length, 4);
    Pad();
  }

  std::vector<uint8_t> bytes_;
  size_t last_ = 0;
  bool open_ = false;
};

IPAddress Parse(const char* text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

constexpr uint32_t kIffLowerUp = 0x10000;
constexpr uint32_t kOnline = IFF_UP | IFF_RUNNING | kIffLowerUp;

// Collects the ERROR lines written while it is alive.
class LogCollector {
 public:
  LogCollector() {
    lines().clear();
    base::SetLogHook(&Hook);
  }
  ~LogCollector() { base::SetLogHook(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }
  bool Contains(const std::string& text) const {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static bool Hook(base::LogSeverity severity, const char*, int,
                   size_t message_start, const std::string& line) {
    if (severity == base::LOGGING_ERROR)
      lines().push_back(line.substr(message_start));
    return true;
  }
};

void Feed(AddressTrackerLinux& tracker, Datagram& datagram) {
  const std::vector<uint8_t>& bytes = datagram.bytes();
  tracker.HandleMessage(bytes.data(), bytes.size());
}

TEST(AddressTrackerLinuxTest, NewAddressesAreRecordedVerbatim) {
  AddressTrackerLinux tracker;
  Datagram datagram;
  datagram.Address(RTM_NEWADDR, AF_INET, 24, 0x80, 4)
      .IPv4(IFA_ADDRESS, "192.0.2.2")
      .Address(RTM_NEWADDR, AF_INET6, 64, 0x01, 4)
      .IPv6(IFA_ADDRESS, "fd00::2")
      .CacheInfo(100, 200)
      // Announced again: the later record wins.
      .Address(RTM_NEWADDR, AF_INET, 16, 0x80, 5)
      .IPv4(IFA_ADDRESS, "192.0.2.2");
  Feed(tracker, datagram);

  const AddressMap map = tracker.GetAddressMap();
  ASSERT_EQ(map.size(), 2u);
  const InterfaceAddressRecord& v4 = map.at(Parse("192.0.2.2"));
  EXPECT_EQ(v4.family, AF_INET);
  EXPECT_EQ(v4.prefix_length, 16);
  EXPECT_EQ(v4.flags, 0x80);
  EXPECT_EQ(v4.interface_index, 5u);
  const InterfaceAddressRecord& v6 = map.at(Parse("fd00::2"));
  EXPECT_EQ(v6.prefix_length, 64);
  EXPECT_EQ(v6.flags, 0x01);  // Preferred lifetime left: not deprecated.
  // IPv4 before IPv6.
  EXPECT_TRUE(map.begin()->first.IsIPv4());
}

TEST(AddressTrackerLinuxTest, AddressParsingRules) {
  AddressTrackerLinux tracker;
  LogCollector log;
  Datagram datagram;
  datagram
      // Preferred lifetime 0 marks the address deprecated.
      .Address(RTM_NEWADDR, AF_INET6, 64, 0, 4)
      .CacheInfo(0, 300)
      .IPv6(IFA_ADDRESS, "2001:db8::5")
      // Point-to-point: IFA_LOCAL is this end, whatever comes first.
      .Address(RTM_NEWADDR, AF_INET, 32, 0, 6)
      .IPv4(IFA_LOCAL, "10.0.0.1")
      .IPv4(IFA_ADDRESS, "10.0.0.2")
      // Another family: skipped silently.
      .Address(RTM_NEWADDR, AF_PACKET, 0, 0, 7)
      .IPv4(IFA_ADDRESS, "10.9.9.9")
      // No address attribute at all.
      .Address(RTM_NEWADDR, AF_INET, 8, 0, 7);
  Feed(tracker, datagram);

  const AddressMap map = tracker.GetAddressMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(Parse("2001:db8::5")).flags,
            InterfaceAddressRecord::kDeprecated);
  EXPECT_EQ(map.at(Parse("10.0.0.1")).interface_index, 6u);
  EXPECT_FALSE(map.contains(Parse("10.0.0.2")));
  EXPECT_TRUE(LogCollector::lines().empty());

  Datagram removal;
  removal.Address(RTM_DELADDR, AF_INET6, 64, 0, 4)
      .IPv6(IFA_ADDRESS, "2001:db8::5");
  Feed(tracker, removal);
  EXPECT_EQ(tracker.GetAddressMap().size(), 1u);
}

TEST(AddressTrackerLinuxTest, MalformedAttributesSkipTheMessage) {
  AddressTrackerLinux tracker;
  LogCollector log;
  Datagram datagram;
  datagram.Address(RTM_NEWADDR, AF_INET6, 64, 0, 4)
      .Attribute(IFA_ADDRESS, {0xfd, 0, 0, 0})  // 4 of 16 bytes.
      .Address(RTM_NEWADDR, AF_INET, 24, 0, 4)
      .IPv4(IFA_ADDRESS, "192.0.2.7")
      .Attribute(IFA_CACHEINFO, {0, 0, 0, 0, 1, 0, 0, 0})  // Too short.
      .Address(RTM_NEWADDR, AF_INET, 24, 0, 4)
      .IPv4(IFA_ADDRESS, "192.0.2.8");
  Feed(tracker, datagram);
  const AddressMap map = tracker.GetAddressMap();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains(Parse("192.0.2.8")));
  EXPECT_TRUE(
      log.Contains("attr does not have enough bytes to read an address"));
  EXPECT_TRUE(
      log.Contains("attr does not have enough bytes to read an ifa_cacheinfo"));
}

TEST(AddressTrackerLinuxTest, LinkRules) {
  AddressTrackerLinux tracker;
  Datagram datagram;
  datagram
      .Link(RTM_NEWLINK, 1, kOnline | IFF_LOOPBACK)  // Loopback: never.
      .Link(RTM_NEWLINK, 4, kOnline)
      .Link(RTM_NEWLINK, 5, kOnline)
      .Link(RTM_NEWLINK, 6, kOnline)
      .Link(RTM_NEWLINK, 7, IFF_UP | IFF_RUNNING);  // No carrier.
  Feed(tracker, datagram);
  EXPECT_EQ(tracker.GetOnlineLinks(), (OnlineLinks{4, 5, 6}));

  Datagram changes;
  changes
      .Link(RTM_NEWLINK, 4, IFF_UP | kIffLowerUp)  // Not running.
      .Link(RTM_DELLINK, 5, 0)
      // A wireless event without a change mask says nothing about the link.
      .Link(RTM_NEWLINK, 6, 0, /*change=*/0)
      .Attribute(IFLA_WIRELESS, {1, 2, 3, 4});
  Feed(tracker, changes);
  EXPECT_EQ(tracker.GetOnlineLinks(), (OnlineLinks{6}));

  // With a change mask the same message is a real state change.
  Datagram down;
  down.Link(RTM_NEWLINK, 6, 0, /*change=*/1).Attribute(IFLA_WIRELESS, {1});
  Feed(tracker, down);
  EXPECT_TRUE(tracker.GetOnlineLinks().empty());
}

TEST(AddressTrackerLinuxTest, DatagramWalkStops) {
  struct Case {
    const char* name;
    Datagram datagram;
    size_t expected_links;
    const char* expected_log;
  };
  std::vector<Case> cases;
  {
    Case c{"done ends the datagram", {}, 1, nullptr};
    c.datagram.Link(RTM_NEWLINK, 4, kOnline)
        .Bare(NLMSG_DONE, 4)
        .Link(RTM_NEWLINK, 5, kOnline);
    cases.push_back(std::move(c));
  }
  {
    Case c{"error ends the datagram", {}, 1, "Unexpected netlink error -13."};
    c.datagram.Link(RTM_NEWLINK, 4, kOnline)
        .Error(-13)
        .Link(RTM_NEWLINK, 5, kOnline);
    cases.push_back(std::move(c));
  }
  {
    // The second message claims more bytes than the datagram holds.
    Case c{"truncated message", {}, 1, nullptr};
    c.datagram.Link(RTM_NEWLINK, 4, kOnline)
        .Link(RTM_NEWLINK, 5, kOnline)
        .SetLastLength(4096);
    cases.push_back(std::move(c));
  }
  {
    Case c{"length below the header", {}, 0, nullptr};
    c.datagram.Link(RTM_NEWLINK, 4, kOnline).SetLastLength(15);
    cases.push_back(std::move(c));
  }
  {
    // Unknown types are skipped, the walk goes on.
    Case c{"unknown type", {}, 2, nullptr};
    c.datagram.Link(RTM_NEWLINK, 4, kOnline)
        .Bare(RTM_NEWROUTE, 12)
        .Link(RTM_NEWLINK, 5, kOnline);
    cases.push_back(std::move(c));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddressTrackerLinux tracker;
    LogCollector log;
    Feed(tracker, c.datagram);
    EXPECT_EQ(tracker.GetOnlineLinks().size(), c.expected_links);
    if (c.expected_log)
      EXPECT_TRUE(log.Contains(c.expected_log));
    else
      EXPECT_TRUE(LogCollector::lines().empty());
  }
}

TEST(AddressTrackerLinuxTest, ReadingStopsWhenNothingIsQueued) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  base::ScopedFile peer(fds[1]);
  Datagram first, second;
  first.Link(RTM_NEWLINK, 4, kOnline);
  second.Link(RTM_NEWLINK, 5, kOnline);
  ASSERT_GT(send(peer.Get(), first.bytes().data(), first.bytes().size(), 0), 0);

  AddressTrackerLinux tracker;
  tracker.ReadMessagesFromForTesting(base::ScopedFile(fds[0]));
  // The second datagram came too late for this snapshot.
  ASSERT_GT(send(peer.Get(), second.bytes().data(), second.bytes().size(), 0),
            0);
  EXPECT_EQ(tracker.GetOnlineLinks(), (OnlineLinks{4}));
}

TEST(AddressTrackerLinuxTest, PeerShutdownIsLogged) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  Datagram datagram;
  datagram.Link(RTM_NEWLINK, 4, kOnline);
  ASSERT_GT(send(fds[1], datagram.bytes().data(), datagram.bytes().size(), 0),
            0);
  close(fds[1]);
  AddressTrackerLinux tracker;
  LogCollector log;
  tracker.ReadMessagesFromForTesting(base::ScopedFile(fds[0]));
  EXPECT_EQ(tracker.GetOnlineLinks(), (OnlineLinks{4}));
  EXPECT_TRUE(log.Contains("Unexpected shutdown of NETLINK socket."));
}

TEST(AddressTrackerLinuxTest, SnapshotOfThisMachine) {
  AddressTrackerLinux tracker;
  LogCollector log;
  tracker.Init();
  EXPECT_TRUE(LogCollector::lines().empty());
  const AddressMap map = tracker.GetAddressMap();
  // Loopback addresses are in the map, but the loopback link is never
  // online.
  ASSERT_TRUE(map.contains(IPAddress::IPv4Localhost()));
  const uint32_t lo = map.at(IPAddress::IPv4Localhost()).interface_index;
  EXPECT_EQ(map.at(IPAddress::IPv4Localhost()).prefix_length, 8);
  EXPECT_FALSE(tracker.GetOnlineLinks().contains(static_cast<int32_t>(lo)));

  char name[IF_NAMESIZE] = {};
  ASSERT_NE(if_indextoname(lo, name), nullptr);
  EXPECT_EQ(AddressTrackerLinux::InterfaceNameForIndex(lo), name);
  EXPECT_EQ(AddressTrackerLinux::InterfaceNameForIndex(0x7FFFFFF0), "");
}

}  // namespace
}  // namespace net
