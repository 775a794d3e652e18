/*
 * Tests the interface listing in two ways. Synthetic address tables and a fake name lookup go
 * through BuildInterfaceList, which allows exact expected lists, while GetNetworkList runs against
 * the real machine and is compared with what `ip -j addr` reports. Describe turns entries into
 * text lines in the layout the script prints, so both ways compare plain strings. The live tests
 * need python3, the ip tool and the hostname command.
 */
#include "net/base/network_interfaces.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "net/base/ip_endpoint.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// A bad literal is reported but does not end the test, since gtest's fatal ASSERT macros cannot be
// used in a function that returns a value.
IPAddress Parse(const char* text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

// The fields are filled by position, so the order here has to follow the declaration of
// InterfaceAddressRecord.
InterfaceAddressRecord Record(uint8_t family, uint32_t index,
                              uint8_t prefix = 24, uint8_t flags = 0) {
  return InterfaceAddressRecord{family, prefix, flags, 0, index};
}

// Names for the synthetic interfaces; counts the lookups.
int g_name_lookups = 0;
// Index 4 has "vnic" in the middle of its name and index 5 is in capitals, to exercise substring
// matching and letter case. Any index not listed, such as 8, has no name.
std::string FakeName(uint32_t index) {
  ++g_name_lookups;
  switch (index) {
    case 2:
      return "eth0";
    case 3:
      return "vmnet8";
    case 4:
      return "myvnic0";
    case 5:
      return "VMNET8";
    default:
      return "";
  }
}

// Address fd00::1 on eth0 with index 2, prefix length 64 and the temporary attribute becomes "eth0
// 2 fd00::1/64 1".
std::vector<std::string> Describe(const NetworkInterfaceList& list) {
  std::vector<std::string> lines;
  for (const NetworkInterface& entry : list) {
    lines.push_back(entry.name + " " +
                    base::FormatDecimal(entry.interface_index) + " " +
                    entry.address.ToString() + "/" +
                    base::FormatDecimal(entry.prefix_length) + " " +
                    base::FormatDecimal(entry.ip_address_attributes));
  }
  return lines;
}

TEST(NetworkInterfacesTest, VirtualInterfaceNames) {
  struct Case {
    const char* name;
    bool excluded_under_policy_1;
  } cases[] = {{"vmnet8", true}, {"eth0-vmnet", true}, {"vnic0", true},
               {"VMNET1", false}, {"eth0", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsExcludedVirtualInterface(c.name, EXCLUDE_VIRTUAL_INTERFACES),
              c.excluded_under_policy_1)
        << c.name;
    EXPECT_FALSE(
        IsExcludedVirtualInterface(c.name, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES))
        << c.name;
  }
}

TEST(NetworkInterfacesTest, LoopbackAndZeroAddresses) {
  struct Case {
    const char* address;
    bool skipped;
  } cases[] = {{"127.0.0.1", true}, {"0.0.0.0", true},  {"127.0.0.2", false},
               {"10.0.0.1", false}, {"::1", true},      {"::", true},
               {"::2", false},      {"fe80::1", false}, {"::ffff:127.0.0.1", false}};
  for (const Case& c : cases) {
    sockaddr_storage storage = {};
    socklen_t length = sizeof(storage);
    ASSERT_TRUE(IPEndPoint(Parse(c.address), 0)
                    .WriteSockAddr(reinterpret_cast<sockaddr*>(&storage),
                                   &length));
    EXPECT_EQ(IsLoopbackOrZeroAddress(reinterpret_cast<sockaddr*>(&storage)),
              c.skipped)
        << c.address;
  }
  sockaddr_storage unix_address = {};
  // With a family other than IPv4 and IPv6 the answer is true without a look at the address bytes.
  unix_address.ss_family = AF_UNIX;
  EXPECT_TRUE(IsLoopbackOrZeroAddress(reinterpret_cast<sockaddr*>(&unix_address)));
}

TEST(NetworkInterfacesTest, NullListFails) {
  EXPECT_FALSE(GetNetworkList(nullptr, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES));
}

TEST(NetworkInterfacesTest, BuildInterfaceListFiltersAndAnnotates) {
  using R = InterfaceAddressRecord;
  // Eighteen addresses go in, out of order. Three fail on their detection flags, four are loopback
  // or unspecified, one is on an offline link and two are on a nameless interface, which leaves
  // eight entries.
  AddressMap map;
  map[Parse("fd00::9")] = Record(AF_INET6, 2, 64);
  map[Parse("fd00::1")] = Record(AF_INET6, 2, 64, R::kTemporary);
  map[Parse("fd00::2")] = Record(AF_INET6, 2, 64, R::kDeprecated);
  map[Parse("fd00::3")] = Record(AF_INET6, 2, 64, R::kTentative);
  map[Parse("fd00::4")] = Record(AF_INET6, 2, 64, R::kOptimistic);
  map[Parse("fd00::5")] = Record(AF_INET6, 2, 64, R::kDadFailed);
  map[Parse("::1")] = Record(AF_INET6, 2, 128);
  map[Parse("::")] = Record(AF_INET6, 2, 128);
  map[Parse("127.0.0.1")] = Record(AF_INET, 2, 8);
  map[Parse("0.0.0.0")] = Record(AF_INET, 2, 8);
  map[Parse("127.0.0.2")] = Record(AF_INET, 2, 8);  // Only .1 is skipped.
  // IPv4 flags mean nothing here.
  map[Parse("192.0.2.2")] = Record(AF_INET, 2, 24, R::kTentative);
  map[Parse("198.51.100.1")] = Record(AF_INET, 9, 24);  // Offline link.
  map[Parse("198.51.100.2")] = Record(AF_INET, 8, 24);  // Has no name.
  map[Parse("198.51.100.3")] = Record(AF_INET, 8, 24);
  map[Parse("10.0.0.3")] = Record(AF_INET, 3, 16);
  map[Parse("10.0.0.4")] = Record(AF_INET, 4, 16);
  map[Parse("10.0.0.5")] = Record(AF_INET, 5, 16);
  const OnlineLinks online = {2, 3, 4, 5, 8};

  // Starts with one entry, which must still be in front afterwards, because the function appends
  // and does not clear.
  NetworkInterfaceList list(1);
  list[0].name = "kept";
  // Limits the count to the next call. Interfaces 2 to 5 are looked up once each, interface 8 once
  // for each of its two addresses, and interface 9 not at all, since its offline link is dropped
  // first.
  g_name_lookups = 0;
  ASSERT_TRUE(BuildInterfaceList(&list, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES,
                                 online, map, &FakeName));
  EXPECT_EQ(Describe(list), (std::vector<std::string>{
                                "kept 0 /0 0",
                                "vmnet8 3 10.0.0.3/16 0",
                                "myvnic0 4 10.0.0.4/16 0",
                                "VMNET8 5 10.0.0.5/16 0",
                                "eth0 2 127.0.0.2/8 0",
                                "eth0 2 192.0.2.2/24 0",
                                "eth0 2 fd00::1/64 1",
                                "eth0 2 fd00::2/64 2",
                                "eth0 2 fd00::9/64 0",
                            }));
  // One lookup per named interface; the nameless one is asked each time.
  EXPECT_EQ(g_name_lookups, 4 + 2);
  // Starts at 1 to pass over the entry put in by hand.
  for (size_t i = 1; i < list.size(); ++i) {
    const NetworkInterface& entry = list[i];
    EXPECT_EQ(entry.friendly_name, entry.name);
    EXPECT_FALSE(entry.mac_address.has_value());
  }

  NetworkInterfaceList filtered;
  BuildInterfaceList(&filtered, EXCLUDE_VIRTUAL_INTERFACES, online, map,
                     &FakeName);
  // The set folds the five eth0 entries into one. "vmnet8" and "myvnic0" go, while "VMNET8" stays
  // because the match minds letter case.
  std::set<std::string> names;
  for (const NetworkInterface& entry : filtered) names.insert(entry.name);
  EXPECT_EQ(names, (std::set<std::string>{"VMNET8", "eth0"}));
}

// Runs `command`; its output, or nothing when it fails.
std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n;
  // Reads to the end before pclose, so the command is not cut off by a closed pipe and its exit
  // status can be relied on below.
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return output;
}

// What the interface list should hold, from `ip -j addr`: addresses of
// interfaces that are up, running and have a carrier (not loopback),
// without loopback or unspecified addresses and without IPv6 addresses
// under duplicate-address detection.
constexpr char kIpOracle[] = R"PY(
import json, subprocess
links = json.loads(subprocess.check_output(["ip", "-j", "addr"]))
for link in links:
    flags = set(link.get("flags", []))
    running = link.get("operstate") in ("UP", "UNKNOWN")
    if "LOOPBACK" in flags or not {"UP", "LOWER_UP"} <= flags or not running:
        continue
    for a in link.get("addr_info", []):
        if a["local"] in ("0.0.0.0", "127.0.0.1", "::", "::1"):
            continue
        attributes = 0
        if a["family"] == "inet6":
            if a.get("tentative") or a.get("optimistic") or a.get("dadfailed"):
                continue
            if a.get("temporary"):
                attributes |= 1
            if a.get("deprecated") or a.get("preferred_life_time") == 0:
                attributes |= 2
        print(link["ifname"], link["ifindex"],
              "%s/%d" % (a["local"], a["prefixlen"]), attributes)
)PY";

TEST(NetworkInterfacesTest, AgreesWithIpAddrOnThisMachine) {
  // The shell gets the script inside single quotes, so the script must not contain one itself.
  const std::optional<std::string> oracle =
      RunCommand("python3 -c '" + std::string(kIpOracle) + "'");
  ASSERT_TRUE(oracle.has_value()) << "python3 and ip (iproute2) are needed";
  std::vector<std::string> expected;
  size_t start = 0;
  while (start < oracle->size()) {
    // Each line the script prints ends in a newline, so one is found for every `start` inside the
    // output, and after the last line `start` equals the size.
    const size_t end = oracle->find('\n', start);
    expected.push_back(oracle->substr(start, end - start));
    start = end + 1;
  }

  NetworkInterfaceList list;
  ASSERT_TRUE(GetNetworkList(&list, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES));
  std::vector<std::string> actual = Describe(list);
  // IPv4 first, then by address bytes.
  EXPECT_TRUE(
      std::is_sorted(list.begin(), list.end(),
                     [](const NetworkInterface& a, const NetworkInterface& b) {
                       return a.address < b.address;
                     }));
  // The script goes link by link while the list goes by address, so both sides are sorted before
  // they are compared.
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(actual, expected);
}

TEST(NetworkInterfacesTest, HostNameMatchesTheSystem) {
  const std::optional<std::string> hostname = RunCommand("hostname");
  ASSERT_TRUE(hostname.has_value());
  // The command ends its output with a newline, which GetHostName does not return.
  EXPECT_EQ(GetHostName() + "\n", *hostname);
}

TEST(NetworkInterfacesTest, ProbeOfAMissingInterfaceIsUnknown) {
  EXPECT_EQ(ProbeInterfaceType("nosuchif0"), CONNECTION_UNKNOWN);
  // Unlike the name above, the loopback interface normally exists, but it is expected to answer
  // neither query.
  EXPECT_EQ(ProbeInterfaceType("lo"), CONNECTION_UNKNOWN);
}

}  // namespace
}  // namespace net
