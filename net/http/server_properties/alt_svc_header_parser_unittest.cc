/*
 * Tests the parsing of an Alt-Svc value and the step from its entries to records with an absolute
 * expiration. The first test runs strings through ParseAltSvcHeader(); the second starts from
 * hand-built entries, so it does not depend on the parser, and covers the protocol filters and the
 * time arithmetic from a fixed `now`. The last one pins the text forms and the sort order of the
 * plain values.
 */
#include "net/http/server_properties/alt_svc_header_parser.h"

#include <limits>

#include "gtest/gtest.h"
#include "net/http/server_properties/alternative_service.h"

namespace net {
namespace {

TEST(AltSvcHeaderParserTest, Values) {
  struct Case {
    const char* value;
    bool valid;
    std::vector<AltSvcEntry> entries;
  };
  // Each row gives the text, whether it parses, and the entries, which are compared only for valid
  // rows. An entry lists its fields in declaration order: protocol id, host, port, max age,
  // versions.
  const Case cases[] = {
      {"clear", true, {}},
      {" clear ", true, {}},
      {"h2=\":443\"", true, {{"h2", "", 443, 86400, {}}}},
      {"h3=\"alt.example:8443\"; ma=60", true,
       {{"h3", "alt.example", 8443, 60, {}}}},
      {"h2=\"[::1]:443\";persist=1", true, {{"h2", "[::1]", 443, 86400, {}}}},
      {"h2=\":443\", h3=\":444\";ma=4294967295", true,
       {{"h2", "", 443, 86400, {}}, {"h3", "", 444, 4294967295u, {}}}},
      {"h3=\":443\";ma=99999999999", true,
       {{"h3", "", 443, std::numeric_limits<uint32_t>::max(), {}}}},
      {"quic=\":443\";v=\"46,43\"", true, {{"quic", "", 443, 86400, {46, 43}}}},
      {"w%3Dx=\":80\";unknown=\"x;y\"", true, {{"w=x", "", 80, 86400, {}}}},
      {"h2=\":443\",,", true, {{"h2", "", 443, 86400, {}}}},
      {"", false, {}},
      {"h2", false, {}},
      {"h2=:443", false, {}},
      {"h2=\"443\"", false, {}},
      {"h2=\":65536\"", false, {}},
      {"h2=\":\"", false, {}},
      {"h2=\"::1:443\"", false, {}},
      {"h2=\":443\";ma=-1", false, {}},
      {"h2=\":443\";ma", false, {}},
      {"h2=\":443", false, {}},
      {"h2=\":443\" h3=\":443\"", false, {}},
      {"clear, h2=\":443\"", false, {}},
      {"x%4=\":443\"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto parsed = ParseAltSvcHeader(c.value);
    // ASSERT, because dereferencing an empty optional below is undefined; it also ends the test at
    // the first mismatch, leaving later rows unrun.
    ASSERT_EQ(c.valid, parsed.has_value());
    if (c.valid) {
      EXPECT_EQ(c.entries, *parsed);
    }
  }
}

TEST(AlternativeServiceTest, ProcessAlternativeServices) {
  const base::WallTime now = base::WallTime::UnixEpoch() +
                             base::TimeDelta::FromDays(20000);
  const std::vector<QuicVersion> supported = {kQuicVersionRfcV1};
  const std::vector<AltSvcEntry> h2 = {{"h2", "", 443, 60, {}}};
  // The first flag is HTTP/2 and the second QUIC, so h2 disappears with the first one off.
  EXPECT_TRUE(ProcessAlternativeServices(h2, false, true, supported, now).empty());
  const auto http2 = ProcessAlternativeServices(h2, true, true, supported, now);
  ASSERT_EQ(1u, http2.size());
  EXPECT_EQ(AlternativeService(NextProto::kProtoHTTP2, "", 443),
            http2[0].alternative_service());
  EXPECT_EQ(now + base::TimeDelta::FromSeconds(60), http2[0].expiration());
  EXPECT_TRUE(http2[0].advertised_versions().empty());

  // The legacy ids are dropped; h3 names version 1, kept while QUIC is on.
  const std::vector<AltSvcEntry> quic = {{"quic", "", 443, 60, {1}},
                                         {"hq", "", 443, 60, {}},
                                         {"h3", "q.example", 8443, 60, {}},
                                         {"h3-29", "", 443, 60, {}}};
  const auto quic_infos =
      ProcessAlternativeServices(quic, true, true, supported, now);
  // Of four entries one survives: "quic" and "hq" are skipped by name, even with version 1 listed,
  // and "h3-29" equals no supported ALPN.
  ASSERT_EQ(1u, quic_infos.size());
  EXPECT_EQ(AlternativeService(NextProto::kProtoQUIC, "q.example", 8443),
            quic_infos[0].alternative_service());
  EXPECT_EQ(std::vector<QuicVersion>{kQuicVersionRfcV1},
            quic_infos[0].advertised_versions());
  EXPECT_TRUE(ProcessAlternativeServices(quic, true, false, supported, now).empty());
  // With no supported versions, "h3" matches nothing and is dropped too.
  EXPECT_TRUE(ProcessAlternativeServices(quic, true, true, {}, now).empty());

  // The largest max age saturates nothing and overflows nothing.
  const auto far = ProcessAlternativeServices(
      {{"h2", "", 443, 4294967295u, {}}}, true, true, supported, now);
  ASSERT_EQ(1u, far.size());
  EXPECT_EQ(now + base::TimeDelta::FromSeconds(4294967295LL),
            far[0].expiration());
  // Starting one second below Max, the sum would pass the end of the range; it must stop at Max
  // instead of wrapping to an early time.
  EXPECT_EQ(base::WallTime::Max(),
            ProcessAlternativeServices({{"h2", "", 443, 4294967295u, {}}}, true,
                                       true, supported,
                                       base::WallTime::Max() -
                                           base::TimeDelta::FromSeconds(1))[0]
                .expiration());
}

TEST(AlternativeServiceTest, TextsAndOrder) {
  EXPECT_EQ("h2 :443",
            AlternativeService(NextProto::kProtoHTTP2, "", 443).ToString());
  EXPECT_EQ("quic a.example:8443",
            AlternativeService(NextProto::kProtoQUIC, "a.example", 8443)
                .ToString());
  EXPECT_EQ("RFCv1", QuicVersionToString(kQuicVersionRfcV1));
  EXPECT_EQ("h3", QuicVersionToAlpn(kQuicVersionRfcV1));
  // The protocol decides before the host, although "b" sorts after "a"; in the next check the host
  // decides before the port, although 9 is above 1.
  EXPECT_LT(AlternativeService(NextProto::kProtoHTTP2, "b", 1),
            AlternativeService(NextProto::kProtoQUIC, "a", 1));
  EXPECT_LT(AlternativeService(NextProto::kProtoQUIC, "a", 9),
            AlternativeService(NextProto::kProtoQUIC, "ab", 1));
  EXPECT_TRUE(IsPersistableAlternateProtocol(NextProto::kProtoHTTP2));
  EXPECT_TRUE(IsPersistableAlternateProtocol(NextProto::kProtoQUIC));
  // HTTP/1.1 and the unknown protocol are valid arguments that give false; they do not reach the
  // fatal path.
  EXPECT_FALSE(IsPersistableAlternateProtocol(NextProto::kProtoHTTP11));
  EXPECT_FALSE(IsPersistableAlternateProtocol(NextProto::kProtoUnknown));
}

}  // namespace
}  // namespace net
