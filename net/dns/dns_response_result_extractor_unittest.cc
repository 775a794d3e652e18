#include "net/dns/dns_response_result_extractor.h"

#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_query.h"
#include "net/dns/dns_response.h"
#include "net/dns/dns_test_util.h"

namespace net {
namespace {

using test::HexBytes;
using Error = DnsResponseResultExtractor::ExtractionError;
using Type = HostResolverInternalResult::Type;

class FixedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::FromMicroseconds(1'000'000'000);
};
class FixedMonotonicClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(5'000'000);
};

std::vector<uint8_t> Wire(std::string_view dotted) {
  return DottedToDnsName(dotted, false).value();
}

DnsResourceRecord Record(std::string name, uint16_t type,
                         std::vector<uint8_t> rdata, uint32_t ttl = 60,
                         uint16_t klass = kDnsClassIN) {
  DnsResourceRecord record;
  record.name = std::move(name);
  record.type = type;
  record.klass = klass;
  record.ttl = ttl;
  record.SetOwnedRdata(std::move(rdata));
  return record;
}

DnsResourceRecord Cname(std::string owner, std::string_view target,
                        uint32_t ttl = 60) {
  return Record(std::move(owner), 5, Wire(target), ttl);
}

DnsResourceRecord A(std::string owner, uint8_t last, uint32_t ttl = 60) {
  return Record(std::move(owner), 1, {192, 0, 2, last}, ttl);
}

DnsResourceRecord Srv(uint16_t priority, uint16_t weight, uint16_t port,
                      std::string_view target) {
  std::vector<uint8_t> rdata = {
      static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority),
      static_cast<uint8_t>(weight >> 8),   static_cast<uint8_t>(weight),
      static_cast<uint8_t>(port >> 8),     static_cast<uint8_t>(port)};
  std::vector<uint8_t> name =
      target.empty() ? std::vector<uint8_t>{0} : Wire(target);
  rdata.insert(rdata.end(), name.begin(), name.end());
  return Record("svc.test", 33, rdata);
}

DnsResourceRecord Https(std::string owner, std::string_view rdata_hex,
                        uint32_t ttl = 60) {
  return Record(std::move(owner), 65, HexBytes(rdata_hex), ttl);
}

class ExtractorTest : public testing::Test {
 protected:
  DnsResponseResultExtractor::ResultsOrError Extract(
      std::string_view qname, DnsQueryType type,
      std::vector<DnsResourceRecord> answers,
      std::vector<DnsResourceRecord> authority = {},
      std::vector<DnsResourceRecord> additional = {}, uint8_t rcode = 0,
      uint16_t request_port = 443) {
    static const uint16_t kQtypes[] = {0, 1, 28, 16, 12, 33, 0, 65};
    std::optional<DnsQuery> query(std::in_place, 3, Wire(qname),
                                  kQtypes[static_cast<int>(type)]);
    response_ = DnsResponse(3, false, answers, authority, additional, query,
                            rcode, /*validate_records=*/false,
                            /*validate_names_as_internet_hostnames=*/false);
    EXPECT_TRUE(response_.IsValid());
    DnsResponseResultExtractor extractor(response_, clock_, tick_clock_);
    return extractor.ExtractDnsResults(type, qname, request_port);
  }

  // The results of a successful extraction.
  const HostResolverInternalResultSet& Ok(
      const DnsResponseResultExtractor::ResultsOrError& outcome) {
    static const HostResolverInternalResultSet kEmpty;
    const auto* results = std::get_if<HostResolverInternalResultSet>(&outcome);
    EXPECT_TRUE(results) << "extraction error "
                         << static_cast<int>(std::get<Error>(outcome));
    return results ? *results : kEmpty;
  }

  static std::vector<const HostResolverInternalResult*> OfType(
      const HostResolverInternalResultSet& results, Type type) {
    std::vector<const HostResolverInternalResult*> out;
    for (const auto& result : results) {
      if (result->type() == type) out.push_back(result.get());
    }
    return out;
  }

  FixedWallClock clock_;
  FixedMonotonicClock tick_clock_;
  DnsResponse response_;
};

TEST_F(ExtractorTest, CnameChain) {
  auto outcome = Extract("q.test", DnsQueryType::A,
                         {Cname("q.test", "b.test", 100),
                          Cname("b.test", "c.test", 30), A("c.test", 1, 50),
                          A("c.test", 2, 70)});
  const auto& results = Ok(outcome);
  ASSERT_EQ(3u, results.size());
  auto aliases = OfType(results, Type::ALIAS);
  ASSERT_EQ(2u, aliases.size());
  std::vector<std::pair<std::string, std::string>> chain;
  for (const auto* alias : aliases) {
    chain.emplace_back(alias->domain_name(), alias->AsAlias().alias_target());
  }
  std::sort(chain.begin(), chain.end());
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"b.test", "c.test"}, {"q.test", "b.test"}}),
            chain);
  auto data = OfType(results, Type::DATA);
  ASSERT_EQ(1u, data.size());
  EXPECT_EQ("c.test", data[0]->domain_name());
  EXPECT_EQ(2u, data[0]->AsData().endpoints().size());
  EXPECT_EQ("192.0.2.1:0", data[0]->AsData().endpoints()[0].ToString());
  // The smallest TTL of the contributing records.
  EXPECT_EQ(clock_.now + base::TimeDelta::FromSeconds(50),
            data[0]->timed_expiration());
  EXPECT_EQ(tick_clock_.now + base::TimeDelta::FromSeconds(50),
            data[0]->expiration());
  EXPECT_EQ(HostResolverInternalResult::Source::DNS, data[0]->source());
}

TEST_F(ExtractorTest, Refusals) {
  struct Case {
    const char* name;
    std::vector<DnsResourceRecord> answers;
    Error error;
  } cases[] = {
      {"record owned by the middle of the chain",
       {Cname("q.test", "b.test"), Cname("b.test", "c.test"),
        A("b.test", 1)},
       Error::NAME_MISMATCH},
      {"loop", {Cname("q.test", "b.test"), Cname("b.test", "q.test")},
       Error::BAD_ALIAS_CHAIN},
      {"alias off the chain",
       {Cname("q.test", "b.test"), Cname("x.test", "y.test"),
        A("b.test", 1)},
       Error::BAD_ALIAS_CHAIN},
      {"two CNAMEs for one owner",
       {Cname("q.test", "b.test"), Cname("Q.test", "c.test")},
       Error::MULTIPLE_CNAMES},
      {"CNAME to an address", {Cname("q.test", "b.test"),
                               Record("b.test", 5, Wire("1.2.3.4"))},
       Error::MALFORMED_CNAME},
      {"owner is localhost", {A("localhost", 1)}, Error::MALFORMED_RECORD},
      {"A of 3 bytes", {Record("q.test", 1, {1, 2, 3})},
       Error::MALFORMED_RECORD},
      {"other name", {A("other.test", 1)}, Error::NAME_MISMATCH},
  };
  for (Case& c : cases) {
    auto outcome = Extract("q.test", DnsQueryType::A, std::move(c.answers));
    ASSERT_TRUE(std::holds_alternative<Error>(outcome)) << c.name;
    EXPECT_EQ(c.error, std::get<Error>(outcome)) << c.name;
  }
}

TEST_F(ExtractorTest, CaseAndClass) {
  auto outcome = Extract("q.test", DnsQueryType::A,
                         {A("Q.TEST", 1), Record("q.test", 1, {192, 0, 2, 2}, 60, /*CH*/ 3),
                          Record("q.test", 28, std::vector<uint8_t>(16))});
  const auto& results = Ok(outcome);
  ASSERT_EQ(1u, results.size());
  const auto& data = (*results.begin())->AsData();
  EXPECT_EQ("q.test", data.domain_name());
  ASSERT_EQ(1u, data.endpoints().size());
  EXPECT_EQ("192.0.2.1", data.endpoints()[0].address().ToString());
}

TEST_F(ExtractorTest, NegativeAnswers) {
  std::vector<uint8_t> soa_rdata = HexBytes("00 00 0000000100000002000000030000000400000e10");
  for (uint8_t rcode : {0, 3, 2}) {
    auto outcome =
        Extract("q.test", DnsQueryType::A, {},
                {Record("test", 6, soa_rdata, 300),
                 Record("test", 6, soa_rdata, 900)},
                {}, rcode);
    const auto& results = Ok(outcome);
    if (rcode == 2) {
      EXPECT_TRUE(results.empty());
      continue;
    }
    ASSERT_EQ(1u, results.size()) << int{rcode};
    const auto& error = (*results.begin())->AsError();
    EXPECT_EQ(ERR_NAME_NOT_RESOLVED, error.error());
    EXPECT_EQ("q.test", error.domain_name());
    EXPECT_EQ(clock_.now + base::TimeDelta::FromSeconds(300),
              error.timed_expiration());
  }
  EXPECT_TRUE(Ok(Extract("q.test", DnsQueryType::A, {})).empty());
}

TEST_F(ExtractorTest, TxtAndPtr) {
  auto txt = Extract("q.test", DnsQueryType::TXT,
                     {Record("q.test", 16, HexBytes("01 61 02 6263")),
                      Record("q.test", 16, HexBytes("01 64"))});
  ASSERT_EQ(1u, Ok(txt).size());
  EXPECT_EQ((std::vector<std::string>{"a", "bc", "d"}),
            (*Ok(txt).begin())->AsData().strings());

  auto ptr = Extract("4.3.2.1.in-addr.arpa", DnsQueryType::PTR,
                     {Record("4.3.2.1.in-addr.arpa", 12, Wire("host.test")),
                      Record("4.3.2.1.in-addr.arpa", 12, {0})});
  ASSERT_EQ(1u, Ok(ptr).size());
  const auto& hosts = (*Ok(ptr).begin())->AsData().hosts();
  EXPECT_EQ((std::vector<HostAndPort>{HostAndPort("host.test", 0)}), hosts);
}

TEST_F(ExtractorTest, SrvPriorityOrder) {
  // Whatever the draw, priority 5 comes before priority 10, and the lone
  // record of priority 1 comes first.
  for (int round = 0; round < 20; ++round) {
    auto outcome = Extract("svc.test", DnsQueryType::SRV,
                           {Srv(10, 1000, 1, "ten-a.test"),
                            Srv(5, 0, 2, "five-a.test"),
                            Srv(10, 0, 3, "ten-b.test"),
                            Srv(5, 65535, 4, "five-b.test"),
                            Srv(1, 7, 5, "one.test"), Srv(3, 1, 6, "")});
    const auto& results = Ok(outcome);
    ASSERT_EQ(1u, results.size());
    const auto& hosts = (*results.begin())->AsData().hosts();
    ASSERT_EQ(5u, hosts.size());
    EXPECT_EQ("one.test", hosts[0].host());
    for (size_t i : {1, 2}) EXPECT_EQ(0u, hosts[i].host().find("five-"));
    for (size_t i : {3, 4}) EXPECT_EQ(0u, hosts[i].host().find("ten-"));
  }
}

constexpr char kServiceH2[] = "0001 00 0001 0003 02 6832";  // alpn=h2
constexpr char kServiceNoDefault[] = "0001 00 0001 0003 02 6832 0002 0000";
constexpr char kAlias[] = "0000 05 6f74686572 00";             // other

TEST_F(ExtractorTest, HttpsMetadata) {
  auto outcome =
      Extract("q.test", DnsQueryType::HTTPS,
              {Https("q.test", "0002 00 0001 0003 02 6833", 80),
               Https("q.test", kServiceH2, 40),
               Https("q.test", "0001 00 0000 0002 0007", 10)});  // mandatory 7
  const auto& results = Ok(outcome);
  ASSERT_EQ(1u, results.size());
  const auto& metadata = (*results.begin())->AsMetadata();
  ASSERT_EQ(2u, metadata.metadatas().size());
  auto first = metadata.metadatas().begin();
  EXPECT_EQ(1, first->first);
  EXPECT_EQ((std::vector<std::string>{"h2", "http/1.1"}),
            first->second.supported_protocol_alpns);
  EXPECT_EQ("q.test", first->second.target_name);
  EXPECT_EQ(2, std::next(first)->first);
  // The incompatible record contributes no TTL.
  EXPECT_EQ(clock_.now + base::TimeDelta::FromSeconds(40),
            metadata.timed_expiration());
}

TEST_F(ExtractorTest, HttpsEmptyMetadata) {
  struct Case {
    const char* name;
    std::vector<DnsResourceRecord> answers;
    uint16_t request_port;
    std::optional<uint32_t> ttl;  // Of the empty result; none: no result.
  } cases[] = {
      {"no default ALPN", {Https("q.test", kServiceNoDefault, 20)}, 443, 20},
      {"alias form", {Https("q.test", kAlias, 33), Https("q.test", kServiceH2)},
       443, 33},
      {"other port", {Https("q.test", "0001 00 0003 0002 1f90", 25)}, 443, 25},
      {"other target", {Https("q.test", "0001 05 6f74686572 00", 26)}, 443,
       26},
      {"only incompatible", {Https("q.test", "0001 00 0000 0002 0007")}, 443,
       std::nullopt},
  };
  for (Case& c : cases) {
    auto outcome = Extract("q.test", DnsQueryType::HTTPS,
                           std::move(c.answers), {}, {}, 0, c.request_port);
    const auto& results = Ok(outcome);
    if (!c.ttl) {
      EXPECT_TRUE(results.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, results.size()) << c.name;
    const auto& metadata = (*results.begin())->AsMetadata();
    EXPECT_TRUE(metadata.metadatas().empty()) << c.name;
    EXPECT_EQ(clock_.now + base::TimeDelta::FromSeconds(*c.ttl),
              metadata.timed_expiration())
        << c.name;
  }
  // The port the request uses matches.
  auto matching = Extract("q.test", DnsQueryType::HTTPS,
                          {Https("q.test", "0001 00 0003 0002 1f90")}, {}, {},
                          0, 8080);
  ASSERT_EQ(1u, Ok(matching).size());
  EXPECT_EQ(1u, (*Ok(matching).begin())->AsMetadata().metadatas().size());
}

TEST_F(ExtractorTest, AdditionalHttpsRecordsAreCounted) {
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  const char kHistogram[] = "Net.DNS.DnsTask.AdditionalHttps.Requested";
  Ok(Extract("q.test", DnsQueryType::A, {A("q.test", 1)}, {},
             {Https("q.test", kServiceH2)}));
  EXPECT_TRUE(base::GetHistogramSamplesForTesting(kHistogram).empty());
  Ok(Extract("q.test", DnsQueryType::HTTPS, {}, {},
             {Https("q.test", kServiceH2), Https("q.test", kAlias),
              Https("q.test", kServiceH2, 60)}));
  EXPECT_EQ((std::map<int64_t, int64_t>{{1, 1}, {2, 2}}),
            base::GetHistogramSamplesForTesting(kHistogram));
}

}  // namespace
}  // namespace net
