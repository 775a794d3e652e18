#include "net/dns/resolve_target.h"

#include "base/feature_list.h"
#include "gtest/gtest.h"
#include "net/dns/https_svcb_options.h"
#include "net/dns/resolve_options.h"

namespace net {
namespace {

url::SchemeHostPortTuple Tuple(const char* scheme, const char* host,
                               uint16_t port) {
  return url::SchemeHostPortTuple(
      scheme, host, port, url::SchemeHostPortTuple::kCheckCanonicalization);
}

TEST(ResolveTargetTest, BothFormsAnswerHostPortAndText) {
  const ResolveTarget with_scheme(Tuple("https", "[::1]", 8443));
  EXPECT_TRUE(with_scheme.HasScheme());
  EXPECT_EQ(with_scheme.GetScheme(), "https");
  EXPECT_EQ(with_scheme.GetHostname(), "[::1]");
  EXPECT_EQ(with_scheme.GetHostnameWithoutBrackets(), "::1");
  EXPECT_EQ(with_scheme.GetPort(), 8443);
  EXPECT_EQ(with_scheme.ToString(), "https://[::1]:8443");

  const ResolveTarget bare(HostAndPort("::1", 80));
  EXPECT_FALSE(bare.HasScheme());
  EXPECT_EQ(bare.GetHostname(), "[::1]");
  EXPECT_EQ(bare.GetHostnameWithoutBrackets(), "::1");
  EXPECT_EQ(bare.ToString(), "[::1]:80");
  EXPECT_NE(bare, ResolveTarget(HostAndPort("::1", 81)));
}

TEST(ResolveTargetDeathTest, AskingTheOtherFormStops) {
  const ResolveTarget bare(HostAndPort("a.test", 80));
  EXPECT_DEATH((void)bare.GetScheme(), "no scheme");
  const ResolveTarget with_scheme(Tuple("http", "a.test", 80));
  EXPECT_DEATH((void)with_scheme.AsHostAndPort(), "has a scheme");
}

TEST(ResolveOptionsTest, Defaults) {
  const ResolveOptions options;
  EXPECT_EQ(options.initial_priority, NetRequestPriority::LOWEST);
  EXPECT_EQ(options.dns_query_type, DnsQueryType::UNSPECIFIED);
  EXPECT_EQ(options.source, HostResolverSource::kAny);
  EXPECT_EQ(options.cache_usage, CacheUsage::kAllowed);
  EXPECT_EQ(options.secure_dns_policy, SecureDnsPolicy::kAllow);
}

TEST(HttpsSvcbOptionsTest, FeatureParametersOverrideDefaults) {
  HttpsSvcbOptions defaults = HttpsSvcbOptions::FromFeatures();
  EXPECT_EQ(defaults.insecure_extra_time_max, base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(defaults.insecure_extra_time_percent, 20);
  EXPECT_EQ(defaults.insecure_extra_time_min, base::TimeDelta::FromMilliseconds(5));
  EXPECT_EQ(defaults.secure_extra_time_max, base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(defaults.secure_extra_time_percent, 20);
  EXPECT_EQ(defaults.secure_extra_time_min, base::TimeDelta::FromMilliseconds(5));

  base::ScopedFeatureParamsForTesting params(
      kUseDnsHttpsSvcb, {{"UseDnsHttpsSvcbSecureExtraTimeMax", "80ms"},
                         {"UseDnsHttpsSvcbInsecureExtraTimePercent", "35"}});
  HttpsSvcbOptions read = HttpsSvcbOptions::FromFeatures();
  EXPECT_EQ(read.secure_extra_time_max, base::TimeDelta::FromMilliseconds(80));
  EXPECT_EQ(read.insecure_extra_time_percent, 35);
  EXPECT_EQ(read.insecure_extra_time_max, defaults.insecure_extra_time_max);
}

}  // namespace
}  // namespace net
