/*
 * Tests the resolver helpers in two groups. The first checks type numbers, compression pointers,
 * local host answers and field trial durations with tables of inputs and expected results. The
 * second runs the provider lookups against a small table of its own, built by a fixture, so that
 * results do not depend on the built-in providers. Its tests compare provider ids instead of whole
 * server configurations, which keeps the expected order easy to read.
 */
#include "net/dns/dns_util.h"

#include "base/metrics/field_trial.h"
#include "gtest/gtest.h"
#include "net/dns/dns_features.h"

namespace net {
namespace {

TEST(DnsUtilTest, QueryTypeNumbers) {
  struct Case {
    DnsQueryType type;
    uint16_t qtype;
  } cases[] = {{DnsQueryType::A, 1},    {DnsQueryType::AAAA, 28},
               {DnsQueryType::TXT, 16}, {DnsQueryType::PTR, 12},
               {DnsQueryType::SRV, 33}, {DnsQueryType::HTTPS, 65}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.qtype, DnsQueryTypeToQtype(c.type));
  }
}

TEST(DnsUtilTest, CreateNamePointer) {
  // Offset 12 is the first byte after the fixed DNS header, where the first name of a message
  // starts. The next line takes 0x3FFF, the largest offset the function accepts, which sets all 16
  // bits.
  EXPECT_EQ((std::array<uint8_t, 2>{0xC0, 0x0C}), CreateNamePointer(12));
  EXPECT_EQ((std::array<uint8_t, 2>{0xFF, 0xFF}), CreateNamePointer(0x3FFF));
}

TEST(DnsUtilTest, LocalhostEndpoints) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"localhost", true},       {"LOCALHOST.", true},
      {"a.b.localhost", true},   {"localhost.example", false},
      {"localhostx", false},     {"example.com", false},
  };
  for (const Case& c : cases) {
    // Starts with one endpoint in the vector to show that it is cleared either way: a local name
    // must leave exactly two entries, any other name none.
    std::vector<IPEndPoint> out = {IPEndPoint()};
    EXPECT_EQ(c.local, LocalhostEndpoints(c.host, &out)) << c.host;
    if (c.local) {
      ASSERT_EQ(2u, out.size());
      EXPECT_EQ("[::1]:0", out[0].ToString());
      EXPECT_EQ("127.0.0.1:0", out[1].ToString());
    } else {
      EXPECT_TRUE(out.empty()) << c.host;
    }
  }
}

TEST(DnsUtilTest, TimeDeltaForConnectionType) {
  const base::TimeDelta fallback = base::TimeDelta::FromSeconds(9);
  // No field trial at all.
  EXPECT_EQ(fallback, GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
                          "DnsUtilTestNoTrial", fallback, 1));
  // The list has to exist before the trial can be registered. The expectation above runs ahead of
  // both, so it covers the case of an empty group name.
  base::FieldTrialList list(nullptr);
  base::TaskRunnerRef<base::FieldTrial> trial(
      new base::FieldTrial("DnsUtilTestTrial", "10: 20 :x: 30"));
  EXPECT_TRUE(base::FieldTrialList::Register(trial));
  // The group splits into "10", "20", "x" and "30" once the spaces are trimmed. Type 2 falls back
  // because "x" is not a number, yet type 3 still finds its own entry; 4 is past the end and -1
  // before the start.
  struct Case {
    int connection_type;
    base::TimeDelta expected;
  } cases[] = {
      {0, base::TimeDelta::FromMilliseconds(10)},
      {1, base::TimeDelta::FromMilliseconds(20)},
      {2, fallback},
      {3, base::TimeDelta::FromMilliseconds(30)},
      {4, fallback},
      {-1, fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
                  "DnsUtilTestTrial", fallback, c.connection_type))
        << c.connection_type;
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// Each provider has its own feature, so a test can switch one without touching the others. C
// starts disabled.
constinit const base::Feature kProviderAOn{"DohProviderTestA",
                                           base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kProviderBOn{"DohProviderTestB",
                                           base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kProviderCOff{"DohProviderTestC",
                                            base::FEATURE_DISABLED_BY_DEFAULT};

// A table of three providers standing in for the built-in one.
class DohUpgradeTest : public testing::Test {
 protected:
  DohUpgradeTest()
      : a_({"A", &kProviderAOn, {"192.0.2.1", "192.0.2.2"}, {"dot.a.example"},
            "https://a.example/q{?dns}", {}, "", "", false, {}}),
        b_({"B", &kProviderBOn, {"192.0.2.2", "2001:db8::b"},
            {"dot.b.example", "dot.shared.example"},
            "https://b.example/q", {}, "", "", false, {}}),
        c_({"C", &kProviderCOff, {"192.0.2.3"}, {"dot.shared.example"},
            "https://c.example/q{?dns}", {}, "", "", false, {}}),
        list_({&a_, &b_, &c_}) {}

  static IPEndPoint Server(const char* literal, uint16_t port = 53) {
    IPAddress address;
    EXPECT_TRUE(ParseIPAddressLiteral(literal, &address));
    return IPEndPoint(address, port);
  }
  // Translates configurations back to ids through the same table. This works because the three URL
  // templates differ, and it can name C too, since that lookup ignores features.
  std::vector<std::string> IdsOf(const std::vector<DohServerConfig>& configs) {
    std::vector<std::string> ids;
    for (const DohServerConfig& config : configs) {
      ids.push_back(GetDohProviderIdForHistogramFromServerConfig(config, list_));
    }
    return ids;
  }

  DohProviderEntry a_, b_, c_;
  // Holds pointers to the three entries above, which live in the same fixture object, so the list
  // is valid for as long as the test runs.
  DohProviderEntry::List list_;
};

TEST_F(DohUpgradeTest, FromDotHostname) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(IdsOf(GetDohUpgradeServersFromDotHostname("", list_)), Ids{});
  EXPECT_EQ(IdsOf(GetDohUpgradeServersFromDotHostname("dot.a.example", list_)),
            Ids{"A"});
  // Host names are matched with their letter case, so this spelling finds nothing although the
  // lower-case one finds A.
  EXPECT_EQ(IdsOf(GetDohUpgradeServersFromDotHostname("DOT.a.example", list_)),
            Ids{});
  EXPECT_EQ(
      IdsOf(GetDohUpgradeServersFromDotHostname("dot.shared.example", list_)),
      Ids{"B"});
  // Turns C on until the end of the test. The same name that gave only B now gives both, in table
  // order.
  ScopedDnsFeatureForTesting c_on(kProviderCOff, true);
  EXPECT_EQ(
      IdsOf(GetDohUpgradeServersFromDotHostname("dot.shared.example", list_)),
      (Ids{"B", "C"}));
}

TEST_F(DohUpgradeTest, FromNameservers) {
  using Ids = std::vector<std::string>;
  struct Case {
    std::vector<IPEndPoint> servers;
    Ids expected;
  } const kCases[] = {
      {{}, {}},
      {{Server("192.0.2.9")}, {}},
      // Two servers of one provider yield it once; ports do not matter.
      {{Server("192.0.2.1"), Server("192.0.2.1", 5353)}, {"A"}},
      // Server order first, then table order.
      {{Server("2001:db8::b"), Server("192.0.2.2")}, {"B", "A"}},
      {{Server("192.0.2.2")}, {"A", "B"}},
      // A provider whose feature is off is left out.
      {{Server("192.0.2.3")}, {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IdsOf(GetDohUpgradeServersFromNameservers(c.servers, list_)),
              c.expected);
  }
}

TEST_F(DohUpgradeTest, HistogramIds) {
  EXPECT_EQ(GetDohProviderIdForHistogramFromNameserver(Server("192.0.2.2"),
                                                       list_),
            "A");
  // Disabled: the name server is "Other", its server configuration is not.
  EXPECT_EQ(GetDohProviderIdForHistogramFromNameserver(Server("192.0.2.3"),
                                                       list_),
            "Other");
  EXPECT_EQ(GetDohProviderIdForHistogramFromServerConfig(c_.doh_server_config,
                                                         list_),
            "C");
  EXPECT_EQ(GetDohProviderIdForHistogramFromServerConfig(
                *DohServerConfig::FromStrings("https://x.example/q"), list_),
            "Other");
  // The built-in table answers through the default argument.
  const DohProviderEntry& first = *DohProviderEntry::GetList()[0];
  // The search stops at the first equal configuration, so the first table entry must yield its own
  // id, even if its feature is off.
  EXPECT_EQ(GetDohProviderIdForHistogramFromServerConfig(
                first.doh_server_config),
            first.provider);
}

}  // namespace
}  // namespace net
