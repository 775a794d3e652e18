/*
 * Exercises falling back, reordering, filtering and resetting of proxy decisions. Where time
 * matters, a clock set by hand stands still between steps, so end times can be compared exactly
 * and the boundary tested to the microsecond. The fallback test also listens to a real NetLog to
 * see which failures leave an event. Three shared one-hop chains with different schemes serve as
 * the sample proxies.
 */
#include "net/proxy_resolution/proxy_decision.h"

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace net {
namespace {

// Time changes only when a test assigns `now`. It starts an hour past the default MonotonicTime,
// which leaves room to step back.
class ManualClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now =
      base::MonotonicTime() + base::TimeDelta::FromHours(1);
};

// Both vectors grow together, so the same index in each belongs to one entry. Parameters are kept
// as JSON text, which can be compared whole.
class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    types.push_back(entry.type);
    params.push_back(base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params)
                         .value_or(""));
  }
  std::vector<NetLogEventType> types;
  std::vector<std::string> params;
};

ProxyChain Hop(ProxyEndpointScheme scheme, const char* host, uint16_t port) {
  return ProxyChain({ProxyEndpoint(scheme, HostAndPort(host, port))});
}

// Keeps the given order, which is the order in which the chains are tried.
ProxyChainList ListOf(std::vector<ProxyChain> chains) {
  ProxyChainList list;
  for (ProxyChain& chain : chains) list.AddProxyChain(std::move(chain));
  return list;
}

// The schemes differ so that the mask test can remove one chain and keep another.
const ProxyChain kA = Hop(ProxyEndpointScheme::Http, "a.test", 80);
const ProxyChain kB = Hop(ProxyEndpointScheme::Socks5, "b.test", 1080);
const ProxyChain kC = Hop(ProxyEndpointScheme::Https, "c.test", 443);

TEST(ProxyDecisionTest, FallbackMarksTheFailedChainBadForFiveMinutes) {
  ManualClock clock;
  NetLog log;
  RecordingObserver observer;
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  SourcedNetLog net_log =
      SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);

  ProxyDecision decision(&clock);
  // The direct chain at the end gives the first fallback something to move on to, hence the true
  // result.
  decision.UseProxyList(ListOf({kA, ProxyChain::Direct()}));
  EXPECT_TRUE(decision.Fallback(ERR_PROXY_CONNECTION_FAILED, net_log));
  EXPECT_EQ("DIRECT", decision.ToDebugString());
  ASSERT_EQ(1u, decision.bad_proxies().size());
  const BadProxyInfo& info = decision.bad_proxies().at(kA);
  // The clock has not moved since the fallback, so the end is exactly 300 seconds from its present
  // time.
  EXPECT_EQ(clock.now + base::TimeDelta::FromSeconds(300), info.bad_until);
  EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED, info.net_error);
  ASSERT_EQ(1u, observer.types.size());
  EXPECT_EQ(NetLogEventType::PROXY_LIST_FALLBACK, observer.types[0]);
  EXPECT_EQ("{\"bad_proxy_chain\":\"" + kA.ToDebugString() + "\"}",
            observer.params[0]);

  // A direct chain falls back without an event or an entry.
  EXPECT_FALSE(decision.Fallback(ERR_CONNECTION_RESET, net_log));
  EXPECT_EQ(1u, observer.types.size());
  EXPECT_EQ(1u, decision.bad_proxies().size());
  // The observer is declared after the log and so destroyed before it; it must be taken off while
  // both exist.
  log.RemoveObserver(&observer);
}

TEST(ProxyDecisionTest, ALaterFallbackKeepsTheLaterTime) {
  ManualClock clock;
  ProxyDecision decision(&clock);
  // The same chain three times gives three failures under one table key.
  decision.UseProxyList(ListOf({kA, kA, kA}));
  const base::MonotonicTime first = clock.now;
  // The test reads the bad-proxy table, not what remains.
  (void)decision.Fallback(ERR_PROXY_CONNECTION_FAILED, SourcedNetLog());
  // One second back, the new end would be 299 seconds after `first`, earlier than the stored 300,
  // so the first error stays.
  clock.now = first - base::TimeDelta::FromSeconds(1);
  (void)decision.Fallback(ERR_TIMED_OUT, SourcedNetLog());
  EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED,
            decision.bad_proxies().at(kA).net_error);
  // One second past the first failure, the end becomes 301 seconds after `first`, which is later,
  // so time and error are both replaced.
  clock.now = first + base::TimeDelta::FromSeconds(1);
  (void)decision.Fallback(ERR_TIMED_OUT, SourcedNetLog());
  EXPECT_EQ(ERR_TIMED_OUT, decision.bad_proxies().at(kA).net_error);
  EXPECT_EQ(clock.now + ProxyDecision::kBadProxyTime,
            decision.bad_proxies().at(kA).bad_until);
}

TEST(ProxyDecisionTest, BadChainsGoLastOrAreDropped) {
  ManualClock clock;
  BadProxyTable table;
  // Ends exactly now, which still counts as bad. The next entry ended one microsecond ago and
  // counts as good again.
  table[kB] = BadProxyInfo{clock.now, ERR_PROXY_CONNECTION_FAILED};
  table[kC] = BadProxyInfo{clock.now - base::TimeDelta::FromMicroseconds(1),
                           ERR_PROXY_CONNECTION_FAILED};
  // kC is in the table too but has expired, so it keeps its place among the good chains. Only kB
  // moves to the end or disappears.
  struct {
    bool drop;
    std::vector<ProxyChain> expected;
  } cases[] = {{false, {kA, kC, kB}}, {true, {kA, kC}}};
  for (const auto& c : cases) {
    ProxyDecision decision(&clock);
    decision.UseProxyList(ListOf({kA, kB, kC}));
    decision.DeprioritizeBadProxyChains(table, c.drop);
    EXPECT_EQ(c.expected, decision.proxy_list().chains()) << c.drop;
  }
}

TEST(ProxyDecisionTest, DirectAndListDecisions) {
  ManualClock clock;
  ProxyDecision decision(&clock);
  // Set before the Use calls to show that their reset leaves the annotation alone.
  decision.set_traffic_annotation(7);
  decision.UseProxyList(ListOf({kA, kB}));
  // The test reads the decision that follows, not what remained.
  (void)decision.Fallback(ERR_PROXY_CONNECTION_FAILED, SourcedNetLog());
  decision.UseDirectWithBypassedProxy();
  EXPECT_TRUE(decision.bypassed_proxy());
  // The fallback above had entered kA; starting a new outcome empties the table.
  EXPECT_TRUE(decision.bad_proxies().empty());
  EXPECT_EQ(7, decision.traffic_annotation());
  EXPECT_EQ("DIRECT", decision.ToDebugString());
  decision.UseProxyList(ListOf({ProxyChain::Direct(), kA}));
  // Choosing a list clears the bypass mark left by the earlier direct outcome.
  EXPECT_FALSE(decision.bypassed_proxy());
  EXPECT_EQ("DIRECT;PROXY a.test:80", decision.ToDebugString());

  ProxyDecision direct = ProxyDecision::Direct();
  // Direct() builds a new decision, so it carries the default annotation and not the 7 set above.
  EXPECT_EQ(-1, direct.traffic_annotation());
  EXPECT_TRUE(direct.proxy_chain().is_direct());
  EXPECT_EQ("", ProxyChainList().ToDebugString());
}

TEST(ProxyDecisionTest, RemovesChainsWithUnwantedSchemes) {
  // Mask 0 accepts no scheme, yet the direct chain stays because it has no hop to reject. The
  // SOCKS5 chain kB fits none of the masks, and the survivors keep their order.
  struct {
    int32_t mask;
    std::vector<ProxyChain> expected;
  } cases[] = {
      {0, {ProxyChain::Direct()}},
      {static_cast<int32_t>(ProxyEndpointScheme::Http),
       {kA, ProxyChain::Direct()}},
      {static_cast<int32_t>(ProxyEndpointScheme::Http) |
           static_cast<int32_t>(ProxyEndpointScheme::Https),
       {kA, ProxyChain::Direct(), kC}},
  };
  for (const auto& c : cases) {
    // No clock is passed, as filtering by scheme does not read the time.
    ProxyDecision decision;
    decision.UseProxyList(ListOf({kA, kB, ProxyChain::Direct(), kC}));
    decision.RemoveProxiesWithoutScheme(c.mask);
    EXPECT_EQ(c.expected, decision.proxy_list().chains()) << c.mask;
  }
}

}  // namespace
}  // namespace net
