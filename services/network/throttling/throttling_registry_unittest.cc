/*
 * Exercises the registry's static lookups: a source is bound to a profile, rule sets are applied
 * to that profile, and a URL or the peer-to-peer lookup then yields an interceptor or null. The
 * registry's state is process-wide, so the fixture installs the mock clock and one binding before
 * a test and resets the registry after it. The tests compare interceptor pointers as well as
 * conditions, because whether an interceptor survives a rule change decides what happens to the
 * transfers and packets waiting in it.
 */
#include "services/network/throttling/throttling_registry.h"

#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "services/network/throttling/throttling_p2p_network_interceptor.h"
#include "url/canonical_url.h"
#include <gtest/gtest.h>

namespace network {
namespace {

const base::RandomToken kProfile(1, 1);
const base::RandomToken kOtherProfile(1, 2);
const base::RandomToken kSetA(2, 1);
const base::RandomToken kSetB(2, 2);
constexpr uint32_t kSource = 40;

// The third argument is the download throughput in bytes a second, where 0 means no limit: a
// 3000-byte read under kSlow takes 3000 / 1500 = 2 seconds. The three values differ, so the
// conditions of a found interceptor tell which rule matched.
const ThrottlingConditions kSlow(false, 0, 1500, 0);
const ThrottlingConditions kSlower(false, 0, 100, 0);
const ThrottlingConditions kOffline(true, 0, 0, 0);

class ThrottlingRegistryTest : public testing::Test {
 protected:
  // The clock goes in before any rules are applied, so the interceptors run on mock time and
  // FastForwardBy() drives them.
  ThrottlingRegistryTest() {
    ThrottlingRegistry::SetClockForTesting(env_.GetMockTickClock());
    ThrottlingRegistry::BindSourceToProfile(kSource, kProfile);
  }
  ~ThrottlingRegistryTest() override {
    // env_ is destroyed after this body, so the mock clock is still valid during the reset. The
    // clock is then unset because the registry outlives the fixture and must not keep a pointer
    // into env_.
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr);
  }

  static url::CanonicalURL Url(const char* text) {
    return url::CanonicalURL(text);
  }
  // The result depends on the current binding of kSource as well as on the URL, so null can mean
  // either no profile or no matching rule.
  static ThrottlingNetworkInterceptor* Find(const char* url) {
    return ThrottlingRegistry::FindInterceptor(kSource, Url(url));
  }

  base::MockTimeEnvironment env_;
};

TEST_F(ThrottlingRegistryTest, FirstMatchingPatternDecidesInRuleSetOrder) {
  ThrottlingRegistry::ApplyRuleSet(
      kProfile, kSetA,
      {{"https://a.test/*", kSlow},
       {"not a [pattern", kOffline},
       {"https://*.b.test/*", kSlower},
       {"https://c.test/*", kSlow}});
  // The empty pattern would take the a.test URL too; that URL still gets kSlow because kSetA comes
  // first.
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetB, {{"", kOffline}});

  ThrottlingNetworkInterceptor* slow = Find("https://a.test/x");
  ASSERT_NE(slow, nullptr);
  EXPECT_EQ(slow->conditions(), kSlow);
  // Equal conditions share one rule and interceptor.
  EXPECT_EQ(Find("https://c.test/"), slow);
  // This rule stands after the pattern that does not compile, so finding it shows that a bad entry
  // does not cost the set its later rules.
  ThrottlingNetworkInterceptor* slower = Find("https://www.b.test/y");
  ASSERT_NE(slower, nullptr);
  EXPECT_EQ(slower->conditions(), kSlower);
  // Everything else falls to the second set's catch-all; the pattern that
  // did not compile made no rule.
  ThrottlingNetworkInterceptor* catch_all = Find("https://d.test/");
  ASSERT_NE(catch_all, nullptr);
  EXPECT_EQ(catch_all->conditions(), kOffline);

  // Unknown source, or a source of a profile without rules: none.
  EXPECT_EQ(ThrottlingRegistry::FindInterceptor(kSource + 1,
                                                Url("https://a.test/x")),
            nullptr);
  // A binding alone yields nothing: kOtherProfile has no rules, and those of kProfile do not reach
  // it.
  ThrottlingRegistry::BindSourceToProfile(kSource + 1, kOtherProfile);
  EXPECT_EQ(ThrottlingRegistry::FindInterceptor(kSource + 1,
                                                Url("https://a.test/x")),
            nullptr);
  ThrottlingRegistry::UnbindSource(kSource);
  // The rules of kProfile are still in place; the lookup fails because the source no longer leads
  // to a profile.
  EXPECT_EQ(Find("https://a.test/x"), nullptr);
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(kSource), std::nullopt);
}

TEST_F(ThrottlingRegistryTest, SameConditionsKeepTheInterceptorAndItsTransfers) {
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"https://a.test/*", kSlow}});
  ThrottlingNetworkInterceptor* interceptor = Find("https://a.test/");
  ASSERT_NE(interceptor, nullptr);
  std::vector<int> results;
  // One reusable callback serves both transfers, so results gains one entry per completion, in
  // order.
  ThrottleCallback callback(base::BindReusable(
      [](std::vector<int>* results, int result, int64_t) {
        results->push_back(result);
      },
      &results));
  EXPECT_EQ(interceptor->ThrottleTransfer(3000, 3000, env_.NowTicks(), false,
                                          false, callback),
            net::ERR_IO_PENDING);
  // A quarter of the read's 2 seconds passes before the rules change. A read restarted by the
  // change would end at 2500 ms and fail the checks below.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(500));

  // The same conditions under another pattern: same interceptor, the read
  // goes on and ends on its own schedule.
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"https://z.test/*", kSlow}});
  EXPECT_EQ(Find("https://z.test/"), interceptor);
  EXPECT_EQ(Find("https://a.test/"), nullptr);
  EXPECT_TRUE(results.empty());
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1499));
  EXPECT_TRUE(results.empty());
  // 500 + 1499 + 1 = 2000 ms since the read began, exactly what 3000 bytes need at 1500 bytes a
  // second.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(results, std::vector<int>{3000});

  // Other conditions replace the interceptor and release its transfers.
  EXPECT_EQ(interceptor->ThrottleTransfer(3000, 3000, env_.NowTicks(), false,
                                          false, callback),
            net::ERR_IO_PENDING);
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA,
                                   {{"https://z.test/*", kSlower}});
  // The clock has not moved since the second read began, so its 3000 comes from the replacement
  // and not from the schedule. From here on the interceptor is looked up again, as the old pointer
  // no longer counts.
  EXPECT_EQ(results, (std::vector<int>{3000, 3000}));
  ASSERT_NE(Find("https://z.test/"), nullptr);
  EXPECT_EQ(Find("https://z.test/")->conditions(), kSlower);

  // An empty list removes the set, the last one removes the profile.
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {});
  EXPECT_EQ(Find("https://z.test/"), nullptr);
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"https://z.test/*", kSlow}});
  EXPECT_NE(Find("https://z.test/"), nullptr);
}

TEST_F(ThrottlingRegistryTest, EmptyPatternSetsThePeerToPeerConditions) {
  EXPECT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), nullptr);
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"https://a.test/*", kSlow}});
  // A rule with a URL pattern does not create a peer-to-peer interceptor.
  EXPECT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), nullptr);

  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetB, {{"", kSlower}});
  ThrottlingP2PNetworkInterceptor* p2p =
      ThrottlingRegistry::FindPeerToPeerInterceptor(kSource);
  ASSERT_NE(p2p, nullptr);
  EXPECT_EQ(p2p->conditions(), kSlower);
  // kSlower limits downloads only; its upload throughput of 0 becomes an absent capacity on the
  // send side, not a capacity of zero bits.
  EXPECT_EQ(p2p->send_network().config().link_capacity_bps, std::nullopt);

  // The first catch-all in rule-set order wins.
  const ThrottlingConditions uplink(false, 20, 0, 1000, 5, 3, true);
  // kSetA was applied before kSetB and keeps its place when its rules are replaced, so its
  // catch-all now goes ahead of kSlower.
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"", uplink}});
  // The existing interceptor takes the new conditions in place, which is why p2p can still be used
  // below.
  ASSERT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), p2p);
  EXPECT_EQ(p2p->conditions(), uplink);
  // Conditions count bytes a second, the emulated network bits: 1000 * 8 = 8000.
  EXPECT_EQ(p2p->send_network().config().link_capacity_bps, 8000);
  EXPECT_EQ(p2p->send_network().config().queue_delay_ms, 20);
  EXPECT_EQ(p2p->send_network().config().queue_length_packets, 3);
  EXPECT_TRUE(p2p->send_network().config().allow_reordering);
  // The receive side takes the download throughput and never a queue.
  EXPECT_EQ(p2p->receive_network().config().link_capacity_bps, std::nullopt);
  EXPECT_EQ(p2p->receive_network().config().queue_length_packets, 0);

  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetA, {{"https://a.test/*", kSlow}});
  ASSERT_NE(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), nullptr);
  // kSetA no longer has an empty pattern, so the one in kSetB, applied all along, decides again.
  EXPECT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource)->conditions(),
            kSlower);
  // Removing the last rule with an empty pattern destroys it.
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetB, {});
  EXPECT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), nullptr);
  // An empty list for an unknown profile does nothing.
  ThrottlingRegistry::ApplyRuleSet(kOtherProfile, kSetA, {});
  ThrottlingRegistry::BindSourceToProfile(kSource, kOtherProfile);
  // kProfile still holds the a.test rule, so null here shows that the second binding replaced the
  // first.
  EXPECT_EQ(Find("https://a.test/"), nullptr);
}

// Counts what the emulated networks hand on.
class CountingSocket : public ThrottlingP2PNetworkInterceptor::Socket {
 public:
  void SendCompletionNow(const lumom::P2PSendPacketMetrics&) override {}
  void SendFromInterceptor(const PendingPacket&) override { ++sent; }
  void ReceiveFromInterceptor(const lumom::P2PReceivedPacket&) override {
    ++received;
  }
  // Marks the moment the interceptor lets go of the socket, after which a real socket must not
  // call it any more.
  void ForgetInterceptor() override { forgotten = true; }

  int sent = 0;
  int received = 0;
  bool forgotten = false;
};

// Packets still in the emulated networks when the peer-to-peer conditions
// are removed are lost with them; the sockets go on without emulation.
TEST_F(ThrottlingRegistryTest, RemovedPeerToPeerConditionsLoseHeldPackets) {
  // There is a latency of 500 ms and no throughput limit, so the three packets in each direction
  // wait on the delay alone.
  const ThrottlingConditions late(false, 500, 0, 0);
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetB, {{"", late}});
  ThrottlingP2PNetworkInterceptor* p2p =
      ThrottlingRegistry::FindPeerToPeerInterceptor(kSource);
  ASSERT_NE(p2p, nullptr);
  CountingSocket socket;
  p2p->AddSocket(&socket);
  for (uint64_t id = 1; id <= 3; ++id) {
    p2p->EnqueueSend(
        PendingPacket(net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 9),
                      std::vector<uint8_t>(10, 0x80), lumom::P2PSendOptions(),
                      id),
        &socket);
    lumom::P2PReceivedPacket incoming;
    incoming.data.bytes = {1, 2, 3};
    p2p->EnqueueReceive(incoming, &socket);
  }
  ThrottlingRegistry::ApplyRuleSet(kProfile, kSetB, {});
  EXPECT_EQ(ThrottlingRegistry::FindPeerToPeerInterceptor(kSource), nullptr);
  EXPECT_TRUE(socket.forgotten);
  // Two seconds is four times the latency, so a packet that had outlived the removal would have
  // arrived by now.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  EXPECT_EQ(socket.sent, 0);
  EXPECT_EQ(socket.received, 0);
}

}  // namespace
}  // namespace network
