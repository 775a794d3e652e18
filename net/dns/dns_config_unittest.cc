/*
 * Checks the JSON form of a DnsConfig, its validity and its two comparisons. The first test
 * compares the whole dump of a default configuration, then looks for single parts of a changed
 * one. The second compares configurations that differ in hosts alone, then applies one mutation at
 * a time to a fresh copy and expects EqualsIgnoreHosts to notice it.
 */
#include "net/dns/dns_config.h"

#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

std::string Json(const base::DictValue& value) {
  // A value the writer refuses comes back as a question mark, which is not JSON and so cannot be
  // mistaken for a real result.
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, value).value_or("?");
}

TEST(DnsConfigTest, DefaultsAndValueForm) {
  DnsConfig config;
  EXPECT_FALSE(config.IsValid());
  // The whole string is compared, so a new key in ToValue or a changed default must be repeated
  // here, with the keys in alphabetical order.
  EXPECT_EQ(
      Json(config.ToValue()),
      R"({"allow_dns_over_https_upgrade":false,"append_to_multi_label_name":true,)"
      R"("attempts":2,"dns_over_tls_active":false,"dns_over_tls_hostname":"",)"
      R"("doh_attempts":1,"doh_config":{"servers":[]},)"
      R"("fallback_doh_nameservers":[],"nameservers":[],"ndots":1,)"
      R"("num_hosts":0,"rotate":false,"search":[],"secure_dns_mode":0,)"
      R"("should_perform_doh_fallback_upgrade":false,"timeout":1.0,)"
      R"("unhandled_options":false,"use_local_ipv6":false})");

  config.nameservers = {IPEndPoint(IPAddress(192, 0, 2, 1), 53)};
  // 1500000 microseconds divided by 1000000 give the 1.5 looked for below.
  config.fallback_period = base::TimeDelta::FromMicroseconds(1500000);
  config.hosts[{"a.example", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 9);
  config.secure_dns_mode = SecureDnsMode::kSecure;
  const std::string json = Json(config.ToValue());
  EXPECT_NE(json.find(R"("timeout":1.5)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("nameservers":["192.0.2.1:53"])"), std::string::npos);
  EXPECT_NE(json.find(R"("num_hosts":1)"), std::string::npos);
  EXPECT_NE(json.find(R"("secure_dns_mode":2)"), std::string::npos);
  // The dump carries the number of hosts entries, not their names.
  EXPECT_EQ(json.find("a.example"), std::string::npos);
  EXPECT_TRUE(config.IsValid());

  // A saturated period still has a finite value form.
  config.fallback_period = base::TimeDelta::Max();
  EXPECT_NE(Json(config.ToValue()), "?");
}

TEST(DnsConfigTest, Equality) {
  DnsConfig base_config;
  base_config.nameservers = {IPEndPoint(IPAddress(192, 0, 2, 1), 53)};
  base_config.search = {"a.example"};

  DnsConfig hosts_only = base_config;
  hosts_only.hosts[{"h.example", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 2);
  // The tables hold zero and one entries, a difference that only Equals looks at.
  EXPECT_TRUE(base_config.EqualsIgnoreHosts(hosts_only));
  EXPECT_FALSE(base_config.Equals(hosts_only));

  // Insertion order does not matter; the family is part of the key.
  DnsConfig one = base_config, two = base_config;
  one.hosts[{"h.example", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 2);
  one.hosts[{"h.example", ADDRESS_FAMILY_IPV6}] = IPAddress::IPv6Localhost();
  two.hosts[{"h.example", ADDRESS_FAMILY_IPV6}] = IPAddress::IPv6Localhost();
  two.hosts[{"h.example", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 2);
  EXPECT_EQ(one.hosts.size(), 2u);
  EXPECT_TRUE(one.Equals(two));
  DnsConfig copy(one);
  EXPECT_TRUE(copy == one);
  // Replaces the address under an existing key: sizes and keys still match, so only the address
  // comparison in Equals can tell the two apart.
  two.hosts[{"h.example", ADDRESS_FAMILY_IPV4}] = IPAddress(192, 0, 2, 3);
  EXPECT_FALSE(one.Equals(two));

  using Mutation = void (*)(DnsConfig&);
  // The loop below picks out the second entry by its index, so new mutations go after it.
  const Mutation kMutations[] = {
      [](DnsConfig& c) { c.nameservers[0] = IPEndPoint(IPAddress(192, 0, 2, 1), 54); },
      [](DnsConfig& c) {
        // Keeps address and port and changes only the scope id, to 7.
        c.nameservers = {IPEndPoint(c.nameservers[0].address(), 53, 7)};
      },
      [](DnsConfig& c) { c.search.push_back("b.example"); },
      [](DnsConfig& c) { c.ndots = 2; },
      [](DnsConfig& c) { c.fallback_period = base::TimeDelta::FromMilliseconds(999); },
      [](DnsConfig& c) { c.attempts = 3; },
      [](DnsConfig& c) { c.rotate = true; },
      [](DnsConfig& c) { c.secure_dns_mode = SecureDnsMode::kAutomatic; },
      [](DnsConfig& c) {
        c.doh_config = DohConfig(
            {*DohServerConfig::FromStrings("https://d.example/q{?dns}")});
      },
      [](DnsConfig& c) { c.should_perform_doh_fallback_upgrade = true; },
  };
  // Scope ids are kept for link-local addresses only.
  IPAddress link_local;
  ASSERT_TRUE(ParseIPAddressLiteral("fe80::1", &link_local));
  DnsConfig v6 = base_config;
  v6.nameservers = {IPEndPoint(link_local, 53)};
  for (size_t i = 0; i < std::size(kMutations); ++i) {
    // Mutation 1 sets a scope id, which the IPv4 address of base_config would not keep, leaving
    // both sides equal. It therefore starts from the link-local address.
    DnsConfig changed = i == 1 ? v6 : base_config;
    kMutations[i](changed);
    EXPECT_FALSE((i == 1 ? v6 : base_config).EqualsIgnoreHosts(changed)) << i;
  }
}

}  // namespace
}  // namespace net
