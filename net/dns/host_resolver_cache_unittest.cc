/*
 * Checks what the cache replaces, finds and evicts, using two hand-driven clocks so that no test
 * waits. The fixture builds results whose expiry is counted from those clocks, stores them under
 * one default anonymization key, and reads them back through LookupInternal. The eviction tests
 * first fill the cache to its limit of 1000, so that the next insertion triggers a sweep, and then
 * look at the size and at which names remain.
 */
#include "net/dns/host_resolver_cache.h"

#include <memory>
#include <string>
#include <vector>

#include "base/task/sequence_manager/test/fake_thread_controller.h"
#include "gtest/gtest.h"

namespace net {
namespace {

using Source = HostResolverInternalResult::Source;

// Moves only through Advance, independently of the monotonic clock, so a test can let one kind of
// expiry pass and not the other.
class ManualWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::WallTime now_ = base::WallTime::FromMicroseconds(13'000'000'000'000);
};

base::TimeDelta Seconds(int64_t s) { return base::TimeDelta::FromSeconds(s); }

class HostResolverCacheTest : public testing::Test {
 protected:
  // The result carries both expiries, and eviction then goes by the monotonic one. `last_byte`
  // tells A results apart; it has no effect on AAAA, which gets the IPv6 loopback address.
  std::unique_ptr<HostResolverInternalResult> Data(
      std::string name, DnsQueryType type, base::TimeDelta ttl,
      uint8_t last_byte = 1) {
    std::vector<IPEndPoint> endpoints;
    if (type == DnsQueryType::AAAA) {
      endpoints.emplace_back(IPAddress::IPv6Localhost(), 0);
    } else {
      endpoints.emplace_back(IPAddress(192, 0, 2, last_byte), 0);
    }
    return std::make_unique<HostResolverInternalDataResult>(
        std::move(name), type, ticks_.Now() + ttl, wall_.Now() + ttl,
        Source::DNS, std::move(endpoints), std::vector<std::string>{},
        std::vector<HostAndPort>{});
  }

  // An error for the whole name, expiring by the wall clock only.
  std::unique_ptr<HostResolverInternalResult> NameError(std::string name,
                                                        base::TimeDelta ttl) {
    // With no monotonic expiry, EvictEntries has to take its wall-clock branch for this result.
    return std::make_unique<HostResolverInternalErrorResult>(
        std::move(name), DnsQueryType::UNSPECIFIED, std::nullopt,
        wall_.Now() + ttl, Source::DNS, ERR_NAME_NOT_RESOLVED);
  }

  std::vector<const HostResolverCache::Entry*> Find(
      std::string_view name, DnsQueryType type,
      HostResolverSource source = HostResolverSource::kAny,
      std::optional<bool> secure = std::nullopt) {
    return cache_.LookupInternal(name, key_, type, source, secure);
  }

  ManualWallClock wall_;
  base::ManualClock ticks_;
  NetworkAnonymizationKey key_;
  // Declared after the clocks because it keeps pointers to them: members are destroyed in reverse
  // order, so the cache goes first. The limit must agree with the loop in Fill.
  HostResolverCache cache_{1000, &wall_, &ticks_};
};

TEST_F(HostResolverCacheTest, SecondResultReplacesTheFirst) {
  cache_.Set(Data("a.test", DnsQueryType::A, Seconds(10), 1), key_,
             HostResolverSource::kDns, false);
  cache_.Set(Data("a.test", DnsQueryType::A, Seconds(10), 2), key_,
             HostResolverSource::kDns, false);
  EXPECT_EQ(1u, cache_.size());
  auto found = Find("a.test", DnsQueryType::A);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(IPAddress(192, 0, 2, 2),
            found[0]->result->AsData().endpoints()[0].address());
}

TEST_F(HostResolverCacheTest, TypesAreKeptApartAndListedLatestFirst) {
  cache_.Set(Data("a.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  cache_.Set(Data("a.test", DnsQueryType::AAAA, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  EXPECT_EQ(2u, cache_.size());
  auto found = Find("A.Test", DnsQueryType::UNSPECIFIED);
  ASSERT_EQ(2u, found.size());
  EXPECT_EQ(DnsQueryType::AAAA, found[0]->result->query_type());
  EXPECT_EQ(DnsQueryType::A, found[1]->result->query_type());
  EXPECT_EQ(1u, Find("a.test", DnsQueryType::A).size());
  EXPECT_TRUE(Find("a.test", DnsQueryType::TXT).empty());
  EXPECT_TRUE(Find("b.test", DnsQueryType::A).empty());
  EXPECT_TRUE(cache_.LookupInternal("a.test",
                                    NetworkAnonymizationKey::CreateTransient(),
                                    DnsQueryType::A, HostResolverSource::kAny,
                                    std::nullopt)
                  .empty());
}

TEST_F(HostResolverCacheTest, UnspecifiedResultMatchesEveryType) {
  cache_.Set(NameError("e.test", Seconds(10)), key_, HostResolverSource::kDns,
             false);
  for (DnsQueryType type : {DnsQueryType::A, DnsQueryType::AAAA,
                            DnsQueryType::HTTPS, DnsQueryType::UNSPECIFIED}) {
    EXPECT_EQ(1u, Find("e.test", type).size());
  }
  // A later A result replaces the error it matches.
  cache_.Set(Data("e.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  // The error matched type A and was erased whole, so AAAA and HTTPS questions for this name no
  // longer find it either.
  EXPECT_EQ(1u, cache_.size());
  EXPECT_EQ(HostResolverInternalResult::Type::DATA,
            Find("e.test", DnsQueryType::A)[0]->result->type());
}

TEST_F(HostResolverCacheTest, SourceAndSecureFilter) {
  cache_.Set(Data("s.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, true);
  cache_.Set(Data("s.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kSystem, false);
  EXPECT_EQ(2u, cache_.size());
  // Of the two stored results, the system one is insecure, so asking for a secure system result
  // gives 0, and asking for an insecure one from any source gives 1.
  struct Case {
    HostResolverSource source;
    std::optional<bool> secure;
    size_t expected;
  } cases[] = {
      {HostResolverSource::kAny, std::nullopt, 2},
      {HostResolverSource::kDns, std::nullopt, 1},
      {HostResolverSource::kSystem, true, 0},
      {HostResolverSource::kAny, false, 1},
      {HostResolverSource::kMulticastDns, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Find("s.test", DnsQueryType::A, c.source, c.secure)
                              .size());
  }
}

TEST_F(HostResolverCacheTest, MakeAllResultsStaleBumpsTheGeneration) {
  cache_.Set(Data("g.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  cache_.MakeAllResultsStale();
  EXPECT_EQ(1, cache_.staleness_generation());
  auto found = Find("g.test", DnsQueryType::A);
  ASSERT_EQ(1u, found.size());
  // The entry is still found but keeps generation 0 against the cache's 1; that difference is what
  // marks it stale.
  EXPECT_EQ(0, found[0]->staleness_generation);
}

class HostResolverCacheEvictionTest : public HostResolverCacheTest {
 protected:
  // Fills the cache to its limit with A results for n<i>.test, each
  // expiring 100 + i seconds from now.
  void Fill() {
    // Expiries run from 100 seconds for n0 to 1099 for n999. Eviction needs a size above the
    // limit, so the thousandth insertion does not yet cause one.
    for (int i = 0; i < 1000; ++i) {
      cache_.Set(Data("n" + std::to_string(i) + ".test", DnsQueryType::A,
                      Seconds(100 + i)),
                 key_, HostResolverSource::kDns, /*secure=*/true);
    }
    // A failed ASSERT returns from Fill only; the calling test would go on.
    ASSERT_EQ(1000u, cache_.size());
  }

  bool Has(std::string_view name, std::optional<bool> secure = std::nullopt) {
    return !Find(name, DnsQueryType::A, HostResolverSource::kAny, secure)
                .empty();
  }
};

TEST_F(HostResolverCacheEvictionTest, SoonestToExpireGoes) {
  Fill();
  // This is the 1001st entry; nothing has expired, so n0 with 100 seconds left goes.
  cache_.Set(Data("late.test", DnsQueryType::A, Seconds(5000)), key_,
             HostResolverSource::kDns, false);
  EXPECT_EQ(1000u, cache_.size());
  EXPECT_FALSE(Has("n0.test"));
  EXPECT_TRUE(Has("n1.test"));
  EXPECT_TRUE(Has("late.test"));
}

TEST_F(HostResolverCacheEvictionTest, InsecureGoesOnATie) {
  Fill();
  // Ties with the secure n0.test, which sorts first.
  cache_.Set(Data("tie.test", DnsQueryType::A, Seconds(100)), key_,
             HostResolverSource::kDns, false);
  // n0 is met first and becomes the candidate; tie.test has the same 100 seconds but is insecure,
  // so it takes over and the entry just stored is the one erased.
  EXPECT_EQ(1000u, cache_.size());
  EXPECT_TRUE(Has("n0.test"));
  EXPECT_FALSE(Has("tie.test"));
}

TEST_F(HostResolverCacheEvictionTest, ExpiredAndStaleGoAndNothingElse) {
  Fill();
  ticks_.Advance(Seconds(102));
  wall_.Advance(Seconds(102));
  // n0 and n1 expired by ticks; n2 expires at exactly now and stays.
  cache_.Set(Data("new.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  // 1001 entries less the two expired. Having erased something, the sweep spares n2 although it
  // has zero seconds left.
  EXPECT_EQ(999u, cache_.size());
  EXPECT_FALSE(Has("n0.test"));
  EXPECT_FALSE(Has("n1.test"));
  EXPECT_TRUE(Has("n2.test"));

  // A wall-clock-only result expires by the wall clock.
  cache_.Set(NameError("w.test", Seconds(1)), key_, HostResolverSource::kDns,
             false);
  // Only the wall clock moves, so w.test is one second past its expiry while the monotonic
  // expiries come no nearer.
  wall_.Advance(Seconds(2));
  cache_.Set(Data("new2.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  EXPECT_EQ(1000u, cache_.size());
  EXPECT_FALSE(Has("w.test"));
  EXPECT_TRUE(Has("n2.test"));

  // After MakeAllResultsStale every older entry goes at the next eviction.
  cache_.MakeAllResultsStale();
  cache_.Set(Data("fresh.test", DnsQueryType::A, Seconds(10)), key_,
             HostResolverSource::kDns, false);
  // 1001 entries were present; 1000 carry generation 0 and go, whatever time they had left,
  // leaving the one stored under generation 1.
  EXPECT_EQ(1u, cache_.size());
  EXPECT_TRUE(Has("fresh.test"));
}

}  // namespace
}  // namespace net
