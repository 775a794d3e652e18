#include "net/dns/resolution_records.h"

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/dns/dns_query_type.h"

namespace net {
namespace {

url::SchemeHostPortTuple Tuple(const char* scheme, uint16_t port) {
  return url::SchemeHostPortTuple(
      scheme, "host.test", port,
      url::SchemeHostPortTuple::kCheckCanonicalization);
}

TEST(ResolutionRecordsTest, HttpsQueryName) {
  struct Case {
    const char* scheme;
    uint16_t port;
    const char* name;
    uint16_t used_port;
  } cases[] = {
      {"https", 443, "host.test", 443},
      {"http", 80, "host.test", 443},
      {"ws", 80, "host.test", 443},
      {"wss", 80, "_80._https.host.test", 80},
      {"https", 80, "_80._https.host.test", 80},
      {"https", 8443, "_8443._https.host.test", 8443},
      {"http", 8080, "_8080._https.host.test", 8080},
  };
  for (const Case& c : cases) {
    url::SchemeHostPortTuple tuple = Tuple(c.scheme, c.port);
    ASSERT_TRUE(tuple.IsValid()) << c.scheme;
    uint16_t port = 0;
    EXPECT_EQ(c.name, HttpsQueryName(tuple, &port)) << c.scheme << c.port;
    EXPECT_EQ(c.used_port, port) << c.scheme << c.port;
  }
}

TEST(ResolutionRecordsTest, ServiceEndpointValue) {
  ServiceEndpoint endpoint;
  EXPECT_EQ(R"({"ipv4_endpoints":[],"ipv6_endpoints":[],)"
            R"("metadata":{"ech_config_list":"","supported_protocol_alpns":[]}})",
            base::JsonWriteToString(base::JSON_MAX_DEPTH, endpoint.ToValue())
                .value_or(""));
  endpoint.ipv6_endpoints.emplace_back(IPAddress::IPv6Localhost(), 443);
  EXPECT_EQ(1u, base::DictFindList(endpoint.ToValue(), "ipv6_endpoints")
                    ->size());
}

TEST(ResolutionRecordsTest, SmallHelpers) {
  EXPECT_EQ("allow", SecureDnsPolicyName(SecureDnsPolicy::kAllow));
  EXPECT_EQ("disable", SecureDnsPolicyName(SecureDnsPolicy::kDisable));
  EXPECT_EQ("bootstrap", SecureDnsPolicyName(SecureDnsPolicy::kBootstrap));

  EXPECT_EQ("224.0.0.251:5353",
            MdnsGroupAddress(ADDRESS_FAMILY_IPV4).ToString());
  EXPECT_EQ("[ff02::fb]:5353",
            MdnsGroupAddress(ADDRESS_FAMILY_IPV6).ToString());

  ResolutionErrorInfo info(ERR_NAME_NOT_RESOLVED, true);
  info.Clear();
  EXPECT_EQ(ResolutionErrorInfo(), info);
  EXPECT_EQ(OK, info.error);
  EXPECT_FALSE(info.is_secure_network_error);

  EXPECT_FALSE(HasAddressType({DnsQueryType::HTTPS, DnsQueryType::TXT,
                               DnsQueryType::PTR}));
  EXPECT_TRUE(HasAddressType({DnsQueryType::AAAA}));
  EXPECT_EQ(uint64_t{1} << 7,
            DnsQueryTypeSet{DnsQueryType::HTTPS}.ToEnumBitmask());

  ResolvedEndpointGroup group;
  group.endpoints.emplace_back(IPAddress(1, 2, 3, 4), 80);
  ResolvedEndpointGroup moved(std::move(group));
  EXPECT_EQ(1u, moved.endpoints.size());
}

}  // namespace
}  // namespace net
