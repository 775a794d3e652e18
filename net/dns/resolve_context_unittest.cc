#include "net/dns/resolve_context.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/rand_util.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_session.h"

namespace net {
namespace {

class CountingObserver : public ResolveContext::DohStatusObserver {
 public:
  void OnSessionChanged() override { ++session_changes; }
  void OnDohServerUnavailable(bool network_change) override {
    unavailable.push_back(network_change);
  }
  int session_changes = 0;
  std::vector<bool> unavailable;
};

DnsSessionRef DohSession(size_t servers) {
  DnsConfig config;
  std::vector<DohServerConfig> doh_servers;
  for (size_t i = 0; i < servers; ++i) {
    doh_servers.push_back(*DohServerConfig::FromStrings(
        "https://doh" + std::to_string(i) + ".test/dns-query"));
  }
  config.doh_config = DohConfig(std::move(doh_servers));
  config.secure_dns_mode = SecureDnsMode::kAutomatic;
  return DnsSessionRef(new DnsSession(
      config, base::BindReusable(&base::RandIntInRange), nullptr));
}

// Observers hear when a failure takes a DNS-over-HTTPS server out of the
// available set, and only then.
TEST(ResolveContextTest, FailuresThatMakeADohServerUnavailableAreReported) {
  base::MockTimeEnvironment env;
  ResolveContext context(static_cast<URLRequestContext*>(nullptr),
                         /*enable_caching=*/false, env.GetMockTickClock());
  DnsSessionRef session = DohSession(2);
  CountingObserver observer;
  context.RegisterDohStatusObserver(&observer);
  context.InvalidateCachesAndPerSessionData(session.get(), false);
  context.RecordServerSuccess(0, /*is_doh_server=*/true, session.get());
  observer.unavailable.clear();

  // Server 1 never counted as available: its failures change nothing.
  context.RecordServerFailure(1, true, ERR_CONNECTION_REFUSED, session.get());
  for (int i = 1; i < ResolveContext::kAutomaticModeFailureLimit; ++i) {
    context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, session.get());
  }
  EXPECT_TRUE(observer.unavailable.empty());
  EXPECT_TRUE(context.GetDohServerAvailability(0, session.get()));
  context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, session.get());
  EXPECT_FALSE(context.GetDohServerAvailability(0, session.get()));
  EXPECT_EQ(observer.unavailable, std::vector<bool>{false});

  // A report about another session is ignored.
  DnsSessionRef other = DohSession(2);
  context.RecordServerSuccess(0, true, session.get());
  context.RecordServerFailure(0, true, ERR_CONNECTION_REFUSED, other.get());
  EXPECT_EQ(observer.unavailable.size(), 1u);
  context.UnregisterDohStatusObserver(&observer);
}

}  // namespace
}  // namespace net
