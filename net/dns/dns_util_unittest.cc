#include "net/dns/dns_util.h"

#include "base/metrics/field_trial.h"
#include "gtest/gtest.h"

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
  base::FieldTrialList list(nullptr);
  base::TaskRunnerRef<base::FieldTrial> trial(
      new base::FieldTrial("DnsUtilTestTrial", "10: 20 :x: 30"));
  base::FieldTrialList::Register(trial);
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
