/*
 * Exercises a host cache entry from its construction out of resolver results through to its
 * endpoint, copy, comparison and JSON forms. Helpers build results whose expirations are offsets
 * from two fixed clock readings, and a wrapper hands the set to the entry factory with those same
 * readings, so an expected TTL is simply an offset. Other tests construct entries directly and
 * then set fields on them. The tests share only constants, so their order does not matter.
 */
#include "net/dns/host_cache_entry.h"

#include <memory>
#include <string>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

using Source = HostResolverInternalResult::Source;

// The clocks read 50 s and 9 s. Because they differ, mixing them up shows in the result: 2.5 s
// from now is 52.5 s on one and 11.5 s on the other.
const base::WallTime kWallNow = base::WallTime::FromMicroseconds(50'000'000);
const base::MonotonicTime kTickNow =
    base::MonotonicTime::FromMicroseconds(9'000'000);

std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, dict).value_or("");
}

// Port 0 marks an endpoint whose port is still open; CopyWithDefaultPort and ToServiceEndpoints
// fill it in.
IPEndPoint V4(uint8_t last, uint16_t port = 0) {
  return IPEndPoint(IPAddress(192, 0, 2, last), port);
}

IPEndPoint V6(uint16_t port = 0) {
  return IPEndPoint(IPAddress::IPv6Localhost(), port);
}

EndpointMetadata Metadata(std::string target, std::string alpn) {
  EndpointMetadata metadata;
  metadata.target_name = std::move(target);
  metadata.supported_protocol_alpns = {std::move(alpn)};
  return metadata;
}

// Both expirations come from the same TTL, so the time left is equal whichever clock the entry
// consults.
std::unique_ptr<HostResolverInternalResult> Data(
    std::string name, DnsQueryType type, std::vector<IPEndPoint> endpoints,
    base::TimeDelta ttl = base::TimeDelta::FromSeconds(60)) {
  return std::make_unique<HostResolverInternalDataResult>(
      std::move(name), type, kTickNow + ttl, kWallNow + ttl, Source::DNS,
      std::move(endpoints), std::vector<std::string>{},
      std::vector<HostAndPort>{});
}

// With a TTL only the monotonic expiration is set; without one the result has no expiration at
// all.
std::unique_ptr<HostResolverInternalResult> Error(
    DnsQueryType type, NetError error,
    std::optional<base::TimeDelta> ttl = std::nullopt) {
  std::optional<base::MonotonicTime> expiration;
  if (ttl) expiration = kTickNow + *ttl;
  return std::make_unique<HostResolverInternalErrorResult>(
      "host.test", type, expiration, std::nullopt, Source::DNS, error);
}

// Only the wall clock expiration is set, 30 s ahead, so the entry has to derive its TTL from that
// clock.
std::unique_ptr<HostResolverInternalResult> MetadataResult(
    HostCacheEntry::Metadatas metadatas) {
  return std::make_unique<HostResolverInternalMetadataResult>(
      "host.test", DnsQueryType::HTTPS, std::nullopt,
      kWallNow + base::TimeDelta::FromSeconds(30), Source::DNS,
      std::move(metadatas));
}

// The set is destroyed once the call is over, yet tests go on reading the entry, so the entry must
// not depend on the results.
HostCacheEntry FromResults(
    HostResolverInternalResultSet results,
    HostCacheEntrySource empty_source = HostCacheEntrySource::kUnknown) {
  return HostCacheEntry::FromResults(results, kWallNow, kTickNow,
                                     empty_source);
}

// With no results there is no source to take over, so the caller's one is used. A missing TTL
// reads as -1 s, which keeps it apart from 0, a real TTL that has run out.
TEST(HostCacheEntryTest, EmptyResultsTakeTheGivenSource) {
  HostCacheEntry entry = FromResults({}, HostCacheEntrySource::kHosts);
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, entry.error());
  EXPECT_EQ(HostCacheEntrySource::kHosts, entry.source());
  EXPECT_FALSE(entry.has_ttl());
  EXPECT_EQ(base::TimeDelta::FromSeconds(-1), entry.ttl());
}

TEST(HostCacheEntryTest, AddressesOfBothFamiliesPutIpv6First) {
  HostResolverInternalResultSet results;
  results.insert(Data("host.test", DnsQueryType::A, {V4(1)},
                      base::TimeDelta::FromSeconds(40)));
  results.insert(Data("host.test", DnsQueryType::AAAA, {V6()},
                      base::TimeDelta::FromSeconds(90)));
  // An AAAA-only error beside data does not spoil the entry.
  results.insert(Error(DnsQueryType::TXT, ERR_NAME_NOT_RESOLVED));
  // The TTL is the smallest time left among results that have one: min(40, 90) = 40 s. The TXT
  // error has no expiration and takes no part.
  HostCacheEntry entry = FromResults(std::move(results));
  EXPECT_EQ(OK, entry.error());
  EXPECT_EQ((std::vector<IPEndPoint>{V6(), V4(1)}), entry.ip_endpoints());
  EXPECT_EQ(std::set<std::string>{"host.test"}, entry.aliases());
  EXPECT_EQ(std::set<std::string>{"host.test"}, entry.canonical_names());
  EXPECT_EQ(HostCacheEntrySource::kDns, entry.source());
  EXPECT_EQ(base::TimeDelta::FromSeconds(40), entry.ttl());
}

TEST(HostCacheEntryTest, AliasesCollectBothNames) {
  HostResolverInternalResultSet results;
  // The addresses belong to target.test, and host.test merely leads there. Both names become
  // aliases, but only the owner of the addresses is canonical.
  results.insert(Data("target.test", DnsQueryType::A, {V4(1)}));
  results.insert(std::make_unique<HostResolverInternalAliasResult>(
      "host.test", DnsQueryType::A, std::nullopt, kWallNow,
      Source::DNS, "target.test"));
  HostCacheEntry entry = FromResults(std::move(results));
  EXPECT_EQ((std::set<std::string>{"host.test", "target.test"}),
            entry.aliases());
  EXPECT_EQ(std::set<std::string>{"target.test"}, entry.canonical_names());
  // The alias already expired: the smallest time left wins.
  EXPECT_EQ(base::TimeDelta(), entry.ttl());
}

// A lone error passes on its code and its TTL. Without an expiration the entry gets kNoTtl rather
// than zero, so it does not look like one that has just expired.
TEST(HostCacheEntryTest, ErrorOnlyResults) {
  struct Case {
    const char* name;
    NetError error;
    std::optional<base::TimeDelta> ttl;
    int expected_error;
    base::TimeDelta expected_ttl;
  } cases[] = {
      {"servfail with expiry", ERR_DNS_SERVER_FAILURE,
       base::TimeDelta::FromSeconds(5), ERR_DNS_SERVER_FAILURE,
       base::TimeDelta::FromSeconds(5)},
      {"servfail without expiry", ERR_DNS_SERVER_FAILURE, std::nullopt,
       ERR_DNS_SERVER_FAILURE, HostCacheEntry::kNoTtl},
      {"nodata with expiry", ERR_NAME_NOT_RESOLVED,
       base::TimeDelta::FromSeconds(7), ERR_NAME_NOT_RESOLVED,
       base::TimeDelta::FromSeconds(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostResolverInternalResultSet results;
    results.insert(Error(DnsQueryType::A, c.error, c.ttl));
    HostCacheEntry entry = FromResults(std::move(results));
    EXPECT_EQ(c.expected_error, entry.error());
    EXPECT_EQ(c.expected_ttl, entry.ttl());
  }
}

// An entry holds a single error code, so two different ones cannot be merged and end the process.
// EXPECT_DEATH runs the statement in a child process, so the crash does not reach the test itself.
TEST(HostCacheEntryDeathTest, TwoDifferentErrorsAreFatal) {
  HostResolverInternalResultSet results;
  results.insert(Error(DnsQueryType::A, ERR_DNS_SERVER_FAILURE));
  results.insert(Error(DnsQueryType::AAAA, ERR_NAME_NOT_RESOLVED));
  EXPECT_DEATH(FromResults(std::move(results)), "");
}

// ERR_NAME_NOT_RESOLVED beside data is tolerated, as the address test above shows; a server
// failure is not dropped in the same way.
TEST(HostCacheEntryDeathTest, AnErrorOtherThanNoDataBesideDataIsFatal) {
  HostResolverInternalResultSet results;
  results.insert(Data("host.test", DnsQueryType::A, {V4(1)}));
  results.insert(Error(DnsQueryType::AAAA, ERR_DNS_SERVER_FAILURE));
  EXPECT_DEATH(FromResults(std::move(results)), "");
}

// Metadata alone is enough for OK, but a metadata result with nothing in it counts as no data.
TEST(HostCacheEntryTest, MetadataWithoutAddresses) {
  HostResolverInternalResultSet empty;
  empty.insert(MetadataResult({}));
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, FromResults(std::move(empty)).error());

  HostResolverInternalResultSet some;
  some.insert(MetadataResult({{1, Metadata("host.test", "h2")}}));
  HostCacheEntry entry = FromResults(std::move(some));
  EXPECT_EQ(OK, entry.error());
  EXPECT_EQ(1u, entry.GetMetadatas().size());
  EXPECT_EQ(base::TimeDelta::FromSeconds(30), entry.ttl());
}

// The metadata is keyed by weight and listed out of order (2, 1, 3). The target other.test is in
// neither set of canonical names used below, so it must not surface in endpoints.
HostCacheEntry EntryWithMetadata(std::set<std::string> canonical_names) {
  HostCacheEntry entry(OK, {V4(1), V6()}, {}, HostCacheEntrySource::kDns);
  entry.set_endpoint_metadatas({{2, Metadata("a.test", "h2")},
                                {1, Metadata("b.test", "h3")},
                                {3, Metadata("other.test", "h2")}});
  entry.set_canonical_names(std::move(canonical_names));
  return entry;
}

TEST(HostCacheEntryTest, EndpointGroupsNeedOneCanonicalName) {
  HostCacheEntry one = EntryWithMetadata({"a.test"});
  // The a.test metadata matches the sole canonical name, and a plain group with default metadata
  // follows it, hence 2. Both groups carry the full address list.
  std::vector<ResolvedEndpointGroup> groups = one.GetEndpoints();
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ("a.test", groups[0].metadata.target_name);
  EXPECT_EQ(one.ip_endpoints(), groups[0].endpoints);
  EXPECT_EQ(EndpointMetadata(), groups[1].metadata);
  EXPECT_EQ(one.ip_endpoints(), groups[1].endpoints);

  // With two canonical names no metadata group is made, although both names have matching
  // metadata. Only the plain group is left.
  HostCacheEntry two = EntryWithMetadata({"a.test", "b.test"});
  groups = two.GetEndpoints();
  ASSERT_EQ(1u, groups.size());
  EXPECT_EQ(EndpointMetadata(), groups[0].metadata);

  // Service endpoints match any canonical name, in weight order.
  std::vector<ServiceEndpoint> service = two.ToServiceEndpoints(443);
  // Weights 1 and 2 match, weight 3 is dropped, and the plain endpoint comes last: 2 + 1 = 3.
  ASSERT_EQ(3u, service.size());
  EXPECT_EQ("b.test", service[0].metadata.target_name);
  EXPECT_EQ("a.test", service[1].metadata.target_name);
  EXPECT_EQ(EndpointMetadata(), service[2].metadata);
  EXPECT_EQ(std::vector<IPEndPoint>{V4(1, 443)}, service[0].ipv4_endpoints);
  EXPECT_EQ(std::vector<IPEndPoint>{V6(443)}, service[0].ipv6_endpoints);

  // An error entry gives empty lists, without even the plain group.
  HostCacheEntry none(ERR_NAME_NOT_RESOLVED, HostCacheEntrySource::kDns);
  EXPECT_TRUE(none.GetEndpoints().empty());
  EXPECT_TRUE(none.ToServiceEndpoints(80).empty());
}

TEST(HostCacheEntryTest, CopyWithDefaultPortFillsOnlyPortZero) {
  HostCacheEntry entry(OK, {V4(1), V4(2, 8080)}, {}, HostCacheEntrySource::kDns);
  entry.set_hostnames({HostAndPort("a.test", 0), HostAndPort("b.test", 99)});
  HostCacheEntry copy = entry.CopyWithDefaultPort(443);
  EXPECT_EQ((std::vector<IPEndPoint>{V4(1, 443), V4(2, 8080)}),
            copy.ip_endpoints());
  EXPECT_EQ((std::vector<HostAndPort>{HostAndPort("a.test", 443),
                                      HostAndPort("b.test", 99)}),
            copy.hostnames());
  EXPECT_EQ(V4(1), entry.ip_endpoints()[0]);
}

// Source, TTL, pinning, expiry and network change count may all differ between entries whose
// contents are equal.
TEST(HostCacheEntryTest, ContentsEqualIgnoresBookkeeping) {
  HostCacheEntry a(OK, {V4(1)}, {"a.test"}, HostCacheEntrySource::kDns,
                   base::TimeDelta::FromSeconds(1));
  HostCacheEntry b(OK, {V4(1)}, {"a.test"}, HostCacheEntrySource::kHosts);
  b.set_pinning(true);
  EXPECT_TRUE(a.ContentsEqual(b));
  EXPECT_TRUE(a.ContentsEqual(
      HostCacheEntry::WithExpiry(b, kTickNow, base::TimeDelta(), 4)));

  // Each of these differs from the first entry in one content field: text records, error code or
  // hostnames. One such difference must be enough.
  HostCacheEntry texts = b;
  texts.set_text_records({"t"});
  HostCacheEntry error(ERR_FAILED, {V4(1)}, {"a.test"},
                       HostCacheEntrySource::kDns);
  HostCacheEntry order(OK, {V4(1)}, {"a.test"}, HostCacheEntrySource::kDns);
  order.set_hostnames({HostAndPort("h", 1)});
  for (const HostCacheEntry* other : {&texts, &error, &order})
    EXPECT_FALSE(a.ContentsEqual(*other));
}

TEST(HostCacheEntryTest, WithExpirySaturatesAndResetsCounts) {
  HostCacheEntry entry(OK, HostCacheEntrySource::kDns);
  entry.CountHit(/*stale=*/true);
  // Adding the maximum delta clamps to the infinite time instead of overflowing, so time never
  // makes the entry stale. A network change count of 4 against the stored 3 still does. The hit
  // counted above stays with the source entry.
  HostCacheEntry stored =
      HostCacheEntry::WithExpiry(entry, kTickNow, base::TimeDelta::Max(), 3);
  EXPECT_TRUE(stored.expires().IsMax());
  EXPECT_EQ(3, stored.network_changes());
  EXPECT_EQ(0, stored.total_hits());
  EXPECT_EQ(0, stored.stale_hits());
  EXPECT_FALSE(stored.IsStale(kTickNow + base::TimeDelta::FromDays(9999), 3));
  EXPECT_TRUE(stored.IsStale(kTickNow, 4));
}

TEST(HostCacheEntryTest, ValueForms) {
  HostCacheEntry entry(OK, {V4(1, 80)}, {"a.test"}, HostCacheEntrySource::kDns,
                       base::TimeDelta::FromMilliseconds(2500));
  entry.set_text_records({"txt"});
  entry.set_hostnames({HostAndPort("h.test", 81)});
  entry.set_canonical_names({"a.test"});
  entry.set_endpoint_metadatas({{5, Metadata("", "h2")}});
  entry.set_pinning(false);
  HostCacheEntry stored = HostCacheEntry::WithExpiry(
      entry, kTickNow, base::TimeDelta::FromMilliseconds(2500), 2);

  // Keys are written in sorted order, so the whole text can be compared. The expiration is
  // monotonic and in milliseconds: 9000 + 2500 = 11500. Hostnames are split into parallel lists of
  // names and ports.
  EXPECT_EQ(
      R"({"aliases":["a.test"],"canonical_names":["a.test"],)"
      R"("endpoint_metadatas":[{"endpoint_metadata_value":)" +
          Json(Metadata("", "h2").ToValue()) +
          R"(,"endpoint_metadata_weight":5}],"expiration":"11500",)"
          R"("host_ports":[81],"hostname_results":["h.test"],)"
          R"("ip_endpoints":[{"endpoint_address":"192.0.2.1",)"
          R"("endpoint_port":80}],"network_changes":2,"pinned":false,)"
          R"("text_records":["txt"],"ttl":2500})",
      Json(stored.ToValue(true, kWallNow, kTickNow)));

  // Without staleness the expiry is moved onto the wall clock.
  base::DictValue wall = stored.ToValue(false, kWallNow, kTickNow);
  // This form counts in microseconds: 50'000'000 + 2'500'000 = 52'500'000.
  EXPECT_EQ("52500000", *base::DictFindString(wall, "expiration"));
  EXPECT_FALSE(base::DictFind(wall, "ttl"));
  EXPECT_FALSE(base::DictFind(wall, "pinned"));
}

TEST(HostCacheEntryTest, ErrorValueFormHoldsOnlyExpiryAndError) {
  HostCacheEntry entry(ERR_NAME_NOT_RESOLVED, {V4(1)}, {"a.test"},
                       HostCacheEntrySource::kDns);
  // The entry was never given an expiry, so it shows the zero tick, a TTL of -1 s and a change
  // count of -1. Addresses and aliases are left out because of the error.
  EXPECT_EQ(R"({"expiration":"0","net_error":-105,"network_changes":-1,)"
            R"("ttl":-1000})",
            Json(entry.ToValue(true, kWallNow, kTickNow)));
  // The zero tick lies 9 s before now, which on the wall clock is 50'000'000 - 9'000'000 =
  // 41'000'000.
  EXPECT_EQ(R"({"expiration":"41000000","net_error":-105})",
            Json(entry.ToValue(false, kWallNow, kTickNow)));
}

TEST(HostCacheEntryTest, InfiniteTtlSaturatesInValueForm) {
  HostCacheEntry entry(ERR_FAILED, HostCacheEntrySource::kDns,
                       base::TimeDelta::Max());
  // The ttl field is an int, too small for an infinite delta, so the value is clamped instead of
  // wrapping.
  EXPECT_EQ(2147483647,
            *base::DictFindInt(entry.ToValue(true, kWallNow, kTickNow), "ttl"));
}

TEST(HostCacheEntryTest, HitCountsStopAtTheLargestInt) {
  HostCacheEntry entry(OK, HostCacheEntrySource::kDns);
  entry.CountHit(/*stale=*/false);
  entry.CountHit(/*stale=*/true);
  EXPECT_EQ(2, entry.total_hits());
  EXPECT_EQ(1, entry.stale_hits());
  entry.set_hit_counts_for_testing(2147483646, 2147483646);
  // The first of these hits reaches the int maximum and the second must leave both counters there,
  // since going further would be signed overflow.
  for (int i = 0; i < 2; ++i) entry.CountHit(/*stale=*/true);
  EXPECT_EQ(2147483647, entry.total_hits());
  EXPECT_EQ(2147483647, entry.stale_hits());
}

}  // namespace
}  // namespace net
