/*
 * Checks the resolver helpers with small literal inputs, covering values that must pass through as
 * well as those that must be rewritten or dropped. The tests share no fixture or state, so each
 * can run alone.
 */
#include "net/dns/host_resolver_util.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(HostResolverUtilTest, SquashErrorCodeKeepsOnlyTheReportableCodes) {
  // The first five rows map to themselves; the last three must be squashed.
  const struct {
    int in;
    int out;
  } kCases[] = {
      {OK, OK},
      {ERR_IO_PENDING, ERR_IO_PENDING},
      {ERR_DNS_NAME_HTTPS_ONLY, ERR_DNS_NAME_HTTPS_ONLY},
      {ERR_INTERNET_DISCONNECTED, ERR_INTERNET_DISCONNECTED},
      {ERR_NAME_NOT_RESOLVED, ERR_NAME_NOT_RESOLVED},
      {-803, ERR_NAME_NOT_RESOLVED},
      {ERR_DNS_TIMED_OUT, ERR_NAME_NOT_RESOLVED},
      {ERR_CONNECTION_REFUSED, ERR_NAME_NOT_RESOLVED},
  };
  for (const auto& c : kCases) {
    // Streaming the input identifies the failing row, since the expectation itself prints only the
    // two results.
    EXPECT_EQ(SquashErrorCode(c.in), c.out) << c.in;
  }
}

TEST(HostResolverUtilTest, FlagsAndFamilies) {
  ResolveOptions options;
  EXPECT_EQ(ResolveOptionsToFlags(options), 0);
  options.include_canonical_name = true;
  options.avoid_multicast_resolution = true;
  EXPECT_EQ(ResolveOptionsToFlags(options),
            host_resolver_flags::kCanonName | host_resolver_flags::kAvoidMulticast);

  EXPECT_EQ(QueryTypesToAddressFamily({DnsQueryType::A, DnsQueryType::AAAA}),
            ADDRESS_FAMILY_UNSPECIFIED);
  // HTTPS adds no address family of its own, so AAAA alone decides here.
  EXPECT_EQ(QueryTypesToAddressFamily({DnsQueryType::AAAA, DnsQueryType::HTTPS}),
            ADDRESS_FAMILY_IPV6);
  EXPECT_EQ(QueryTypesToAddressFamily({DnsQueryType::HTTPS}), ADDRESS_FAMILY_IPV4);

  const IPAddress v4(192, 0, 2, 1);
  EXPECT_TRUE(MayUseNat64ForIpv4Literal(0, HostResolverSource::kAny, v4));
  // Each refusal from here on changes one argument of the accepted call above, so a failure points
  // at a single condition.
  EXPECT_FALSE(MayUseNat64ForIpv4Literal(
      host_resolver_flags::kDefaultFamilyDueToNoIpv6, HostResolverSource::kAny, v4));
  EXPECT_FALSE(MayUseNat64ForIpv4Literal(0, HostResolverSource::kLocalOnly, v4));
  EXPECT_FALSE(MayUseNat64ForIpv4Literal(0, HostResolverSource::kAny, IPAddress::IPv6Localhost()));
}

TEST(HostResolverUtilTest, EndpointListComesFromThePlainAddressGroup) {
  ResolvedEndpointGroup h2;
  h2.endpoints = {IPEndPoint(IPAddress(192, 0, 2, 1), 443)};
  h2.metadata.supported_protocol_alpns = {"h2"};
  ResolvedEndpointGroup plain;
  plain.endpoints = {IPEndPoint(IPAddress(192, 0, 2, 2), 443),
                     IPEndPoint(IPAddress(192, 0, 2, 3), 443)};
  // The h2 group comes first, so picking a group by position instead of by metadata would fail.
  // The aliases are written in reverse and must come out sorted.
  const EndpointList list =
      EndpointGroupsToEndpointList({h2, plain}, {"b.test", "a.test"});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], plain.endpoints[0]);
  EXPECT_EQ(list.aliases(), (std::vector<std::string>{"a.test", "b.test"}));
  // With the h2 group alone nothing qualifies, and its endpoint must not serve as a substitute.
  EXPECT_TRUE(EndpointGroupsToEndpointList({h2}, {}).empty());
}

TEST(HostResolverUtilTest, FixUpDnsAliasesKeepsValidNamesCanonically) {
  // Two ordinary names survive, one of them lowercased; the local name, the address literals and
  // the name with an empty label are dropped.
  EXPECT_EQ(FixUpDnsAliases({"Alias.Test", "localhost", "127.0.0.1", "a..b",
                             "ok.test", "[::1]"}),
            (std::set<std::string>{"alias.test", "ok.test"}));
}

}  // namespace
}  // namespace net
