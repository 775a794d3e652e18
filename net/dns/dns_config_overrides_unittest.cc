/*
 * Checks how DnsConfigOverrides combines with a base configuration. BaseWithHosts supplies a base
 * that differs from the defaults, and AllFieldsPresent a set of overrides that lacks only
 * clear_hosts. The tests go from no override through some and all fields to a full replacement,
 * and end with equality.
 */
#include "net/dns/dns_config_overrides.h"

#include "gtest/gtest.h"

namespace net {
namespace {

DnsConfig BaseWithHosts() {
  DnsConfig base;
  base.nameservers = {IPEndPoint(IPAddress(192, 0, 2, 53), 53)};
  base.search = {"corp.test"};
  // No override exists for this field, so its value in a result tells whether the base or a
  // default configuration was the starting point.
  base.unhandled_options = true;
  base.hosts[DnsHostsKey{"printer.test", ADDRESS_FAMILY_IPV4}] =
      IPAddress(192, 0, 2, 7);
  return base;
}

// clear_hosts stays false, which is all that keeps OverridesEverything from being true. Several
// values are false or empty and still count as present.
DnsConfigOverrides AllFieldsPresent() {
  DnsConfigOverrides overrides;
  overrides.nameservers = std::vector<IPEndPoint>{
      IPEndPoint(IPAddress(127, 0, 0, 1), 5353)};
  overrides.dns_over_tls_active = false;
  overrides.dns_over_tls_hostname = "";
  overrides.search = std::vector<std::string>{};
  overrides.append_to_multi_label_name = false;
  overrides.ndots = 3;
  overrides.timeout = base::TimeDelta::FromMilliseconds(250);
  overrides.attempts = 4;
  overrides.doh_attempts = 2;
  overrides.rotate = true;
  overrides.use_local_ipv6 = true;
  overrides.doh_config = DohConfig();
  overrides.secure_dns_mode = SecureDnsMode::kSecure;
  overrides.allow_dns_over_https_upgrade = false;
  overrides.fallback_doh_nameservers = std::vector<IPEndPoint>{};
  return overrides;
}

TEST(DnsConfigOverridesTest, EmptyOverridesKeepTheBase) {
  const DnsConfig base = BaseWithHosts();
  EXPECT_EQ(DnsConfigOverrides().ApplyOverrides(base), base);
  EXPECT_FALSE(DnsConfigOverrides().OverridesEverything());
}

TEST(DnsConfigOverridesTest, PresentFieldsReplaceTheirs) {
  DnsConfigOverrides overrides;
  overrides.ndots = 5;
  overrides.timeout = base::TimeDelta::FromSeconds(3);
  const DnsConfig result = overrides.ApplyOverrides(BaseWithHosts());
  EXPECT_EQ(result.ndots, 5);
  EXPECT_EQ(result.fallback_period, base::TimeDelta::FromSeconds(3));
  // search has no override here and must come through from the base.
  EXPECT_EQ(result.search, BaseWithHosts().search);
}

TEST(DnsConfigOverridesTest, AllFieldsWithoutClearHostsStillKeepTheBaseHosts) {
  const DnsConfigOverrides overrides = AllFieldsPresent();
  EXPECT_FALSE(overrides.OverridesEverything());
  const DnsConfig result = overrides.ApplyOverrides(BaseWithHosts());
  // The printer.test entry survives, since overriding the other fields does not empty the hosts.
  EXPECT_EQ(result.hosts.size(), 1u);
  // Not everything overridden: unhandled options come from the base.
  EXPECT_TRUE(result.unhandled_options);
  EXPECT_EQ(result.attempts, 4);
  EXPECT_EQ(result.secure_dns_mode, SecureDnsMode::kSecure);
}

TEST(DnsConfigOverridesTest, OverridingEverythingIgnoresTheBase) {
  DnsConfigOverrides overrides = AllFieldsPresent();
  // With this flag the result starts from a default configuration instead of the base.
  overrides.clear_hosts = true;
  EXPECT_TRUE(overrides.OverridesEverything());
  const DnsConfig result = overrides.ApplyOverrides(BaseWithHosts());
  EXPECT_TRUE(result.hosts.empty());
  // The base holds true here, so false shows that its value was not carried over.
  EXPECT_FALSE(result.unhandled_options);
  EXPECT_EQ(result.nameservers, *overrides.nameservers);
}

TEST(DnsConfigOverridesTest, EqualityCountsPresence) {
  DnsConfigOverrides a;
  DnsConfigOverrides b;
  EXPECT_EQ(a, b);
  b.rotate = false;  // Present with the default value is still different.
  EXPECT_NE(a, b);
  a.rotate = false;
  EXPECT_EQ(a, b);
  a.clear_hosts = true;
  // The two now differ in clear_hosts alone.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace net
