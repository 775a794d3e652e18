#include "net/base/port_util.h"

#include <memory>

#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/socket/restricted_port_settings.h"

namespace net {
namespace {

// Loopback ports listed in "localhost_restrict_ports" are refused unless
// explicitly allowed; other addresses and unlisted ports pass.
TEST(PortUtilTest, LocalhostPortsFollowTheRestrictList) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  // The list is otherwise read once per process.
  base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  base::ScopedFeatureParamsForTesting restrict(
      kRestrictAbusePortsOnLocalhost,
      {{"localhost_restrict_ports", " 4444, 5555 ,x,"}});
  const struct {
    IPEndPoint endpoint;
    bool allowed;
  } cases[] = {
      {IPEndPoint(IPAddress(127, 0, 0, 1), 4444), false},
      {IPEndPoint(IPAddress(127, 9, 8, 7), 5555), false},
      {IPEndPoint(IPAddress::IPv6Localhost(), 4444), false},
      {IPEndPoint(IPAddress(127, 0, 0, 1), 4445), true},
      {IPEndPoint(IPAddress(10, 0, 0, 1), 4444), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.ToString());
    EXPECT_EQ(c.allowed, IsLocalhostPortAllowed(c.endpoint));
    EXPECT_EQ(c.allowed, RestrictedPortSettings::IsPortAllowed(c.endpoint))
        << "socket connects use the same check";
  }
  EXPECT_EQ(4, base::GetHistogramSamplesForTesting(
                   "Net.RestrictedLocalhostPorts")[4444]);
  {
    ScopedPortException allow(4444);
    EXPECT_TRUE(IsLocalhostPortAllowed(IPEndPoint(IPAddress(127, 0, 0, 1), 4444)));
  }
  EXPECT_FALSE(IsLocalhostPortAllowed(IPEndPoint(IPAddress(127, 0, 0, 1), 4444)));
}

// With "RestrictAbusePorts" on, the restrict list refuses its ports and
// the monitor list only records its own; each refusal and each monitored
// use is one "Net.RestrictedPorts" sample. The built-in list and the
// explicitly allowed ports still come first.
TEST(PortUtilTest, AbusePortListsWhileTheFeatureIsOn) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  base::ScopedFeatureStateForTesting on("RestrictAbusePorts", true);
  base::ScopedFeatureParamsForTesting restrict(
      kRestrictAbusePorts,
      {{"restrict_ports", "8080 , x, 8081,08083,+8084,99999"},
       {"monitor_ports", " 9090,"}});
  const struct {
    int port;
    bool allowed;
    int64_t samples;
  } cases[] = {
      {8080, false, 1}, {8081, false, 1}, {9090, true, 1}, {443, true, 0},
      {7, false, 0},    {8082, true, 0},
      // Written with a leading zero or a sign: not on the list.
      {8083, true, 0},  {8084, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(c.allowed, IsPortAllowed(c.port));
    EXPECT_EQ(c.samples, base::GetHistogramSamplesForTesting(
                             "Net.RestrictedPorts")[c.port]);
  }
  {
    ScopedPortException allow(8080);
    EXPECT_TRUE(IsPortAllowed(8080));
  }
  EXPECT_FALSE(IsPortAllowed(8080));
  EXPECT_EQ(2, base::GetHistogramSamplesForTesting("Net.RestrictedPorts")[8080]);
}

// The loopback list is read on first use and kept: a list attached later
// refuses nothing until parameter caching is off. (Every other test that
// attaches a list turns caching off, so the kept list is the empty
// default.)
TEST(PortUtilTest, LocalhostListIsReadOncePerProcess) {
  const IPEndPoint listed(IPAddress(127, 0, 0, 1), 4444);
  EXPECT_TRUE(IsLocalhostPortAllowed(listed));
  base::ScopedFeatureParamsForTesting restrict(
      kRestrictAbusePortsOnLocalhost, {{"localhost_restrict_ports", "4444"}});
  EXPECT_TRUE(IsLocalhostPortAllowed(listed));
  base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  EXPECT_FALSE(IsLocalhostPortAllowed(listed));
}

// With no parameter nothing on the loopback is refused, not even a port
// of the built-in list (that list is the other check's).
TEST(PortUtilTest, NoLocalhostListRefusesNothing) {
  EXPECT_TRUE(IsLocalhostPortAllowed(IPEndPoint(IPAddress(127, 0, 0, 1), 6000)));
  EXPECT_FALSE(IsPortAllowed(6000));
  {
    ScopedPortException allow(6000);
    EXPECT_TRUE(IsPortAllowed(6000));
  }
  EXPECT_FALSE(IsPortAllowed(65536));
  EXPECT_FALSE(IsPortAllowed(-1));
  EXPECT_TRUE(IsPortAllowed(80));
}

}  // namespace
}  // namespace net
