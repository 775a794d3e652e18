/*
 * Checks how endpoint lists are built, renumbered, stripped of duplicates and logged. The Endpoint
 * helper turns address literals into expected values, while the resolver test links its addrinfo
 * entries by hand on the stack, so it needs no name lookup. Several cases pair endpoints with
 * aliases, because operations on one must leave the other intact.
 */
#include "net/base/endpoint_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "gtest/gtest.h"

namespace net {
namespace {

// A literal that does not parse fails the test through EXPECT_TRUE, but the helper still returns
// an endpoint.
IPEndPoint Endpoint(const char* address, uint16_t port) {
  IPAddress ip;
  EXPECT_TRUE(ParseIPAddressLiteral(address, &ip)) << address;
  return IPEndPoint(ip, port);
}

TEST(EndpointListTest, Constructors) {
  EndpointList one(Endpoint("1.2.3.4", 80));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front(), Endpoint("1.2.3.4", 80));
  EndpointList from_address(IPAddress(10, 0, 0, 1), 443);
  EXPECT_EQ(from_address[0], Endpoint("10.0.0.1", 443));
  EXPECT_TRUE(EndpointList().empty());
}

TEST(EndpointListTest, SetAliases) {
  EndpointList list;
  list.SetAliases({""});
  EXPECT_TRUE(list.aliases().empty());
  // Only a lone empty name is dropped; two empty names are stored as given.
  list.SetAliases({"", ""});
  EXPECT_EQ(list.aliases(), std::vector<std::string>({"", ""}));
  list.SetAliases({"canonical.test", "alias.test"});
  EXPECT_EQ(list.aliases(),
            std::vector<std::string>({"canonical.test", "alias.test"}));
}

TEST(EndpointListTest, FromAddressesAndWithPort) {
  IPAddress v4(1, 2, 3, 4);
  EndpointList list =
      EndpointList::FromAddresses({v4, IPAddress::IPv6Localhost()}, {"a.test"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], IPEndPoint(v4, 0));
  EXPECT_EQ(list[1], IPEndPoint(IPAddress::IPv6Localhost(), 0));
  EXPECT_EQ(list.aliases(), std::vector<std::string>({"a.test"}));

  // Gives the second endpoint port 9 and scope id 3, so the copy below has both a port to replace
  // and a scope to lose.
  list[1] = IPEndPoint(IPAddress::IPv6Localhost(), 9, 3u);
  EndpointList moved = EndpointList::WithPort(list, 8080);
  EXPECT_EQ(moved[0], IPEndPoint(v4, 8080));
  // The scope id does not survive.
  EXPECT_EQ(moved[1], IPEndPoint(IPAddress::IPv6Localhost(), 8080));
  EXPECT_EQ(moved.aliases(), list.aliases());
}

TEST(EndpointListTest, RemoveDuplicatesKeepsFirstOccurrences) {
  EndpointList list;
  for (auto [address, port] :
       std::vector<std::pair<const char*, uint16_t>>{{"1.2.3.4", 80},
                                                     {"::1", 80},
                                                     {"1.2.3.4", 80},
                                                     {"1.2.3.4", 81},
                                                     {"::1", 80},
                                                     {"1.2.3.4", 80}}) {
    list.push_back(Endpoint(address, port));
  }
  // Set before the removal so that the final comparison, which covers aliases too, proves they are
  // untouched.
  list.SetAliases({"kept.test"});
  list.RemoveDuplicates();
  EndpointList expected;
  expected.push_back(Endpoint("1.2.3.4", 80));
  expected.push_back(Endpoint("::1", 80));
  expected.push_back(Endpoint("1.2.3.4", 81));
  expected.SetAliases({"kept.test"});
  EXPECT_EQ(list, expected);

  // Same address with another scope id is another endpoint.
  EndpointList scoped;
  scoped.push_back(IPEndPoint(IPAddress::IPv6Localhost(), 1, 1u));
  scoped.push_back(IPEndPoint(IPAddress::IPv6Localhost(), 1, 2u));
  scoped.RemoveDuplicates();
  EXPECT_EQ(scoped.size(), 2u);
}

TEST(EndpointListTest, FromAddrinfoKeepsInternetEntriesAndCanonicalName) {
  // The chain runs IPv4, AF_UNIX, IPv6. With the unsupported entry in the middle, finding the IPv6
  // endpoint proves that a skipped entry does not end the walk.
  sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  // Socket addresses hold ports in network byte order, hence htons; the expected endpoints below
  // use plain 80 and 443.
  v4.sin_port = htons(80);
  inet_pton(AF_INET, "192.0.2.1", &v4.sin_addr);
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(443);
  inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
  sockaddr unix_address = {};
  unix_address.sa_family = AF_UNIX;

  char canonical[] = "canonical.test";
  addrinfo third = {};
  third.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  third.ai_addrlen = sizeof(v6);
  addrinfo second = {};
  second.ai_addr = &unix_address;
  second.ai_addrlen = sizeof(unix_address);
  second.ai_next = &third;
  addrinfo first = {};
  first.ai_canonname = canonical;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  first.ai_addrlen = sizeof(v4);
  first.ai_next = &second;

  EndpointList list = EndpointList::FromAddrinfo(&first);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Endpoint("192.0.2.1", 80));
  EXPECT_EQ(list[1], Endpoint("2001:db8::1", 443));
  EXPECT_EQ(list.aliases(), std::vector<std::string>({"canonical.test"}));

  // A too-short IPv4 address is dropped as well.
  first.ai_addrlen = sizeof(v4) - 1;
  // Cuts the chain after this entry; otherwise the valid IPv6 address would still be added and the
  // list would not be empty.
  first.ai_next = nullptr;
  EndpointList short_list = EndpointList::FromAddrinfo(&first);
  EXPECT_TRUE(short_list.empty());

  // The AF_UNIX entry now serves as the head and carries the name, so the alias must survive
  // although its own address is rejected.
  second.ai_canonname = canonical;
  second.ai_next = nullptr;
  EndpointList only_unix = EndpointList::FromAddrinfo(&second);
  EXPECT_TRUE(only_unix.empty());
  EXPECT_EQ(only_unix.aliases(), std::vector<std::string>({"canonical.test"}));
}

TEST(EndpointListTest, ToLogParams) {
  base::DictValue empty = EndpointList().ToLogParams();
  // Both keys must exist even for an empty list; the assertions also guard the dereferences that
  // follow.
  ASSERT_NE(base::DictFindList(empty, "address_list"), nullptr);
  ASSERT_NE(base::DictFindList(empty, "aliases"), nullptr);
  EXPECT_TRUE(base::DictFindList(empty, "address_list")->empty());
  EXPECT_TRUE(base::DictFindList(empty, "aliases")->empty());
  EXPECT_EQ(base::DictSize(empty), 2u);

  EndpointList list;
  list.push_back(Endpoint("1.2.3.4", 80));
  list.push_back(Endpoint("::1", 443));
  // Deliberately not in alphabetical order, so the checks below would notice sorting.
  list.SetAliases({"b.test", "a.test"});
  base::DictValue params = list.ToLogParams();
  const base::ListValue* addresses = base::DictFindList(params, "address_list");
  ASSERT_EQ(addresses->size(), 2u);
  EXPECT_EQ(base::ValueGetString(base::ListAt(*addresses, 0)), "1.2.3.4:80");
  // Brackets keep the colons of an IPv6 address apart from the port separator.
  EXPECT_EQ(base::ValueGetString(base::ListAt(*addresses, 1)), "[::1]:443");
  const base::ListValue* aliases = base::DictFindList(params, "aliases");
  ASSERT_EQ(aliases->size(), 2u);
  EXPECT_EQ(base::ValueGetString(base::ListAt(*aliases, 0)), "b.test");
  EXPECT_EQ(base::ValueGetString(base::ListAt(*aliases, 1)), "a.test");
}

}  // namespace
}  // namespace net
