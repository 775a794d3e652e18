/*
 * Tests the endpoint value through its public interface: text and family, writing and reading
 * socket addresses, rejected input, ordering and the dictionary form. The socket tests write an
 * endpoint into a sockaddr_storage, inspect the raw fields and then read the same bytes back into
 * a second endpoint. Lengths one byte short of each structure check both directions. The interface
 * name test relies on the running system having a loopback interface.
 */
#include "net/base/ip_endpoint.h"

#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

// A failed parse is reported with its text but does not stop the test, since a function that
// returns a value can't use the ASSERT macros.
IPAddress Parse(std::string_view text) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(text, &address)) << text;
  return address;
}

TEST(IPEndPointTest, Basics) {
  const IPEndPoint empty;
  EXPECT_TRUE(empty.address().empty());
  EXPECT_EQ(empty.port(), 0);
  EXPECT_FALSE(empty.scope_id());
  EXPECT_EQ(empty.GetFamily(), ADDRESS_FAMILY_UNSPECIFIED);
  EXPECT_EQ(empty.ToString(), "");

  const IPEndPoint v4(IPAddress(1, 2, 3, 4), 443);
  EXPECT_EQ(v4.GetFamily(), ADDRESS_FAMILY_IPV4);
  EXPECT_EQ(v4.SockAddrFamily(), AF_INET);
  EXPECT_EQ(v4.ToString(), "1.2.3.4:443");
  EXPECT_EQ(v4.ToStringWithoutPort(), "1.2.3.4");

  const IPEndPoint v6(IPAddress::IPv6Localhost(), 80);
  EXPECT_EQ(v6.SockAddrFamily(), AF_INET6);
  EXPECT_EQ(v6.ToString(), "[::1]:80");
  EXPECT_EQ(v6.ToStringWithoutPort(), "::1");

  // An empty address is neither IPv4 nor IPv6, so SockAddrFamily reaches its failing CHECK and
  // ends the process.
  EXPECT_DEATH(empty.SockAddrFamily(), "");
}

TEST(IPEndPointTest, WriteAndReadIPv4) {
  const IPEndPoint endpoint(IPAddress(192, 168, 1, 2), 0x1234);
  sockaddr_storage storage;
  // The non-zero fill gives the sin_zero check below its meaning: zeros there can only come from
  // WriteSockAddr.
  std::memset(&storage, 0xAB, sizeof(storage));
  socklen_t length = sizeof(storage);
  ASSERT_TRUE(
      endpoint.WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
  EXPECT_EQ(length, sizeof(sockaddr_in));
  const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
  EXPECT_EQ(in->sin_family, AF_INET);
  EXPECT_EQ(in->sin_port, htons(0x1234));
  EXPECT_EQ(in->sin_addr.s_addr, htonl(0xC0A80102));
  // The padding is zeroed.
  EXPECT_TRUE(std::all_of(std::begin(in->sin_zero), std::end(in->sin_zero),
                          [](unsigned char c) { return c == 0; }));

  IPEndPoint read;
  ASSERT_TRUE(read.ReadSockAddr(reinterpret_cast<sockaddr*>(&storage), length));
  EXPECT_EQ(read, endpoint);
  EXPECT_FALSE(
      read.ReadSockAddr(reinterpret_cast<sockaddr*>(&storage), length - 1));

  length = sizeof(sockaddr_in) - 1;
  EXPECT_FALSE(
      endpoint.WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
}

TEST(IPEndPointTest, WriteAndReadIPv6WithScopeIds) {
  // Each row gives the endpoint's scope id and the sin6_scope_id expected in the written
  // structure. A 0 there stands for no id, so the second row reads back as absent.
  const struct {
    const char* address;
    std::optional<uint32_t> scope_id;
    uint32_t written_scope_id;
  } kCases[] = {
      {"fe80::1", 3, 3},
      {"fe80::1", std::nullopt, 0},
      // Only link-local addresses carry a scope id.
      {"2001:db8::1", 3, 0},
      {"::ffff:169.254.0.1", 3, 0},
  };
  for (const auto& c : kCases) {
    const IPEndPoint endpoint(Parse(c.address), 8080, c.scope_id);
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    ASSERT_TRUE(
        endpoint.WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
    ASSERT_EQ(length, sizeof(sockaddr_in6));
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(in6->sin6_port, htons(8080));
    EXPECT_EQ(in6->sin6_scope_id, c.written_scope_id) << c.address;
    EXPECT_EQ(in6->sin6_flowinfo, 0u);
    EXPECT_EQ(
        std::memcmp(&in6->sin6_addr, endpoint.address().bytes().data(), 16), 0);

    IPEndPoint read;
    ASSERT_TRUE(
        read.ReadSockAddr(reinterpret_cast<sockaddr*>(&storage), length));
    EXPECT_EQ(read.address(), endpoint.address());
    EXPECT_EQ(read.port(), 8080);
    // value_or(0) lets one expected number cover both cases, because ReadSockAddr never stores an
    // id of 0.
    EXPECT_EQ(read.scope_id().value_or(0), c.written_scope_id) << c.address;
  }

  // A scope id on a global address is ignored when reading, too.
  sockaddr_in6 in6 = {};
  in6.sin6_family = AF_INET6;
  in6.sin6_scope_id = 9;
  // A first byte of 0x20 makes the address 2000::, which is not link-local, so the id 9 is
  // dropped.
  in6.sin6_addr.s6_addr[0] = 0x20;
  IPEndPoint read;
  ASSERT_TRUE(
      read.ReadSockAddr(reinterpret_cast<sockaddr*>(&in6), sizeof(in6)));
  EXPECT_FALSE(read.scope_id());

  const IPEndPoint endpoint(IPAddress::IPv6Localhost(), 1);
  sockaddr_storage storage;
  // sockaddr_in6 takes 28 bytes, so 27 is one too few for writing and for reading.
  socklen_t length = 27;
  EXPECT_FALSE(
      endpoint.WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
  EXPECT_FALSE(read.ReadSockAddr(reinterpret_cast<sockaddr*>(&in6), 27));
}

TEST(IPEndPointTest, RejectsOtherFamiliesAndInvalidAddresses) {
  sockaddr_storage storage = {};
  storage.ss_family = AF_UNIX;
  IPEndPoint read;
  EXPECT_FALSE(read.ReadSockAddr(reinterpret_cast<sockaddr*>(&storage),
                                 sizeof(storage)));
  socklen_t length = sizeof(storage);
  EXPECT_FALSE(IPEndPoint().WriteSockAddr(reinterpret_cast<sockaddr*>(&storage),
                                          &length));
  // Five bytes fit neither family, so this address is not empty and still can't be written.
  EXPECT_FALSE(
      IPEndPoint(IPAddress::Zeros(5), 1)
          .WriteSockAddr(reinterpret_cast<sockaddr*>(&storage), &length));
}

TEST(IPEndPointTest, EqualityAndOrder) {
  const IPAddress v4 = IPAddress(9, 9, 9, 9);
  const IPAddress v6 = Parse("fe80::1");
  EXPECT_EQ(IPEndPoint(v6, 1, 2), IPEndPoint(v6, 1, 2));
  EXPECT_NE(IPEndPoint(v6, 1, 2), IPEndPoint(v6, 1, std::nullopt));
  EXPECT_NE(IPEndPoint(v6, 1, 2), IPEndPoint(v6, 1, 3));
  EXPECT_NE(IPEndPoint(v4, 1), IPEndPoint(v4, 2));

  // Listed out of order so that each sort key decides at least one pair: address size, address,
  // port and then scope id, with the absent id ahead of 5.
  std::vector<IPEndPoint> endpoints = {
      IPEndPoint(v6, 1, 5),
      IPEndPoint(v6, 1, std::nullopt),
      IPEndPoint(Parse("::1"), 99),
      IPEndPoint(v4, 80),
      IPEndPoint(IPAddress(1, 1, 1, 1), 443),
      IPEndPoint(v4, 79),
      IPEndPoint(v6, 0, 1),
  };
  std::sort(endpoints.begin(), endpoints.end());
  std::vector<std::string> order;
  // ToString leaves the scope id out, so it is appended here, with "-" for an absent one.
  for (const IPEndPoint& e : endpoints)
    order.push_back(e.ToString() + "%" +
                    (e.scope_id() ? std::to_string(*e.scope_id()) : "-"));
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "1.1.1.1:443%-", "9.9.9.9:79%-", "9.9.9.9:80%-", "[::1]:99%-",
                "[fe80::1]:0%1", "[fe80::1]:1%-", "[fe80::1]:1%5"}));
}

TEST(IPEndPointTest, ToDictAndInterfaceNames) {
  base::DictValue dict = IPEndPoint(IPAddress(1, 2, 3, 4), 80).ToDict();
  EXPECT_EQ(*base::DictFindString(dict, "address"), "1.2.3.4");
  EXPECT_EQ(base::DictFindInt(dict, "port"), 80);
  EXPECT_FALSE(base::DictFind(dict, "interface_name"));

  EXPECT_FALSE(ScopeIdToInterfaceName(std::nullopt));
  // Index 0 never names an interface.
  EXPECT_FALSE(ScopeIdToInterfaceName(0));

  // The loopback interface exists on every Linux machine and network
  // namespace.
  const unsigned loopback = if_nametoindex("lo");
  // Fatal, because with an index of 0 the lookups below could not succeed.
  ASSERT_NE(loopback, 0u);
  EXPECT_EQ(ScopeIdToInterfaceName(loopback), "lo");
  // fe80::1 need not be assigned to the loopback interface; ToDict looks up only the index.
  dict = IPEndPoint(Parse("fe80::1"), 22, loopback).ToDict();
  EXPECT_EQ(*base::DictFindString(dict, "address"), "fe80::1");
  EXPECT_EQ(*base::DictFindString(dict, "interface_name"), "lo");
}

}  // namespace
}  // namespace net
