/*
 * Drives the host cache through storing, looking up, invalidating, evicting, clearing and listing,
 * and checks the histograms, trace slices and persistence calls that come with them. Time is
 * passed into each store and lookup, so tests age an entry by asking with a later time rather than
 * by waiting. An entry goes stale in two ways, by reaching its expiry or by a network change after
 * it was stored, and many cases set these against each other. Histograms and trace events outlive
 * a single cache, so tests compare counts before and after, or clear the events first.
 */
#include "net/dns/host_cache.h"

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_reader.h"
#include "base/task/sequence_manager/test/fake_thread_controller.h"
#include "gtest/gtest.h"

namespace net {
namespace {

const base::MonotonicTime kNow =
    base::MonotonicTime::FromMicroseconds(1'000'000'000);
const base::TimeDelta kTtl = base::TimeDelta::FromSeconds(10);

base::TimeDelta Seconds(int64_t s) { return base::TimeDelta::FromSeconds(s); }

// Fields other than host and secure get neutral values, so two of these keys differ only in what a
// test names.
HostCacheKey Key(std::string host, bool secure = false) {
  return HostCacheKey(std::move(host), DnsQueryType::UNSPECIFIED, 0,
                      HostResolverSource::kAny, NetworkAnonymizationKey(),
                      secure);
}

// The last address byte lets a test store entries with equal or different contents. No pinning is
// set, which is not the same as pinning set to false: only an unset one can take over an existing
// pin.
HostCacheEntry OkEntry(uint8_t last = 1) {
  return HostCacheEntry(OK, {IPEndPoint(IPAddress(192, 0, 2, last), 0)}, {},
                        HostCacheEntrySource::kDns);
}

HostCacheEntry PinnedEntry() {
  HostCacheEntry entry = OkEntry();
  entry.set_pinning(true);
  return entry;
}

// The names come out in key order, not in the order of storing, and the expected lists below rely
// on that.
std::vector<std::string> Hosts(const HostCache& cache) {
  std::vector<std::string> hosts;
  for (const auto& [key, entry] : cache.entries())
    hosts.push_back(key.HostText());
  return hosts;
}

// A sample value that was never recorded is absent from the map and reads as 0. Samples from
// earlier tests may be included, so callers look at the difference.
int64_t Count(std::string_view histogram, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

class CountingDelegate : public HostCache::PersistenceDelegate {
 public:
  void ScheduleWrite() override { ++writes; }
  int writes = 0;
};

// Pins down which key fields outweigh others. Keys with a scheme precede plain hosts. A secure
// a.test still precedes an insecure b.test, so the host outweighs the secure flag. The flagged
// a.test follows z.test, so flags outweigh the host, and the AAAA key follows the flagged one, so
// the query type outweighs flags.
TEST(HostCacheKeyTest, Order) {
  const url::SchemeHostPortTuple https("https", "b.test", 443,
                                       url::SchemeHostPortTuple::kCheckCanonicalization);
  const url::SchemeHostPortTuple http("http", "a.test", 80,
                                      url::SchemeHostPortTuple::kCheckCanonicalization);
  HostCacheKey aaaa = Key("a.test");
  aaaa.dns_query_type = DnsQueryType::AAAA;
  HostCacheKey flagged = Key("a.test");
  flagged.host_resolver_flags = host_resolver_flags::kCanonName;
  HostCacheKey dns = Key("z.test");
  dns.host_resolver_source = HostResolverSource::kDns;
  // Each key sorts before the next; the fields weigh in the key's order.
  const HostCacheKey ordered[] = {
      HostCacheKey(http, DnsQueryType::UNSPECIFIED, 0,
                   HostResolverSource::kAny, NetworkAnonymizationKey()),
      HostCacheKey(https, DnsQueryType::UNSPECIFIED, 0,
                   HostResolverSource::kAny, NetworkAnonymizationKey()),
      Key("a.test"),
      Key("a.test", /*secure=*/true),
      Key("b.test"),
      dns,
      flagged,
      aaaa,
  };
  // Both directions are checked, since an operator that answers true both ways would pass the
  // first test and still break an ordered container.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ordered[i] < ordered[i + 1]);
    EXPECT_FALSE(ordered[i + 1] < ordered[i]);
    EXPECT_FALSE(ordered[i] == ordered[i + 1]);
  }
  EXPECT_TRUE(Key("a.test") == Key("a.test"));
}

TEST(HostCacheTest, ZeroTtlIsStaleAtOnce) {
  HostCache cache(10);
  const HostCacheKey key = Key("zero.test");
  cache.Set(key, OkEntry(), kNow, base::TimeDelta());
  const std::string lookup = "Net.DNS.HostCache.Lookup";
  // Sample 1 is a lookup that found only a stale entry. The count is taken first because the
  // histogram is shared.
  const int64_t stale_misses = Count(lookup, 1);
  EXPECT_FALSE(cache.Lookup(key, kNow));
  EXPECT_EQ(stale_misses + 1, Count(lookup, 1));

  CacheStaleness staleness;
  const auto* hit = cache.LookupStale(key, kNow, &staleness);
  ASSERT_TRUE(hit);
  // Expired by exactly 0 already counts as stale. The stale hit count is 1, not 2, because the
  // failed Lookup above did not count as a hit.
  EXPECT_EQ(base::TimeDelta(), staleness.expired_by);
  EXPECT_EQ(0, staleness.network_changes);
  EXPECT_EQ(1, staleness.stale_hits);
  EXPECT_TRUE(staleness.is_stale());
}

TEST(HostCacheTest, FreshHitsCount) {
  HostCache cache(10);
  const HostCacheKey key = Key("fresh.test");
  cache.Set(key, OkEntry(), kNow, kTtl);
  // The entry expires at kNow + 10 s, so it is still fresh at 9 s. At exactly 10 s, further down,
  // it no longer is.
  const auto* hit = cache.Lookup(key, kNow + Seconds(9));
  ASSERT_TRUE(hit);
  EXPECT_EQ(1, hit->second.total_hits());
  CacheStaleness staleness;
  hit = cache.LookupStale(key, kNow + Seconds(1), &staleness);
  EXPECT_EQ(2, hit->second.total_hits());
  EXPECT_EQ(0, hit->second.stale_hits());
  // Time to expiry shows as a negative value: 1 - 10 = -9 s.
  EXPECT_EQ(Seconds(-9), staleness.expired_by);
  EXPECT_FALSE(staleness.is_stale());
  EXPECT_FALSE(cache.Lookup(key, kNow + kTtl));
  EXPECT_FALSE(cache.Lookup(Key("absent.test"), kNow));
  // Passing no staleness object is allowed.
  EXPECT_FALSE(cache.LookupStale(Key("absent.test"), kNow, nullptr));
}

TEST(HostCacheTest, InvalidateLeavesOnlyStaleLookups) {
  HostCache cache(10);
  const HostCacheKey key = Key("net.test");
  cache.Set(key, OkEntry(), kNow, kTtl);
  // The entry stays in the cache and keeps its expiry; only the cache's change counter moves on.
  // The entry is then one change behind, which makes it stale although it has 10 s left.
  cache.Invalidate();
  EXPECT_EQ(1, cache.network_changes());
  EXPECT_FALSE(cache.Lookup(key, kNow));
  CacheStaleness staleness;
  ASSERT_TRUE(cache.LookupStale(key, kNow, &staleness));
  EXPECT_EQ(1, staleness.network_changes);
  EXPECT_EQ(-kTtl, staleness.expired_by);
  EXPECT_TRUE(staleness.is_stale());
}

TEST(HostCacheTest, HitCountsStopAtTheLargestInt) {
  HostCache cache(10);
  const HostCacheKey key = Key("busy.test");
  cache.Set(key, OkEntry(), kNow, base::TimeDelta());
  // The entries are exposed as const, so the cast is needed to preset the counters in place. The
  // zero TTL makes the next lookup a stale hit, which touches both counters.
  auto& entry = const_cast<HostCacheEntry&>(cache.entries().begin()->second);
  entry.set_hit_counts_for_testing(2147483647, 2147483647);
  CacheStaleness staleness;
  const auto* hit = cache.LookupStale(key, kNow, &staleness);
  EXPECT_EQ(2147483647, hit->second.total_hits());
  EXPECT_EQ(2147483647, staleness.stale_hits);
}

// The entry behind by fewer network changes wins first, then a fresh one over an expired one, and
// on a tie the secure one. In the last case the secure entry has 10 s left but is one change
// behind, so the expired insecure entry is chosen.
TEST(HostCacheTest, IgnoreSecurePicksOneOfTwo) {
  struct Case {
    const char* name;
    base::TimeDelta secure_ttl;
    base::TimeDelta insecure_ttl;
    bool invalidate_between;  // the insecure one stored after a change
    bool expect_secure;
  } cases[] = {
      {"both fresh", kTtl, kTtl, false, true},
      {"both expired", Seconds(0), Seconds(0), false, true},
      {"secure expired", Seconds(0), kTtl, false, false},
      {"insecure expired", kTtl, Seconds(0), false, true},
      {"insecure newer network", kTtl, Seconds(0), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostCache cache(10);
    cache.Set(Key("s.test", true), OkEntry(1), kNow, c.secure_ttl);
    if (c.invalidate_between) cache.Invalidate();
    cache.Set(Key("s.test", false), OkEntry(2), kNow, c.insecure_ttl);
    // The secure flag of the key asked for must not influence the choice.
    for (bool asked_secure : {false, true}) {
      const auto* found =
          cache.LookupStale(Key("s.test", asked_secure), kNow, nullptr,
                            /*ignore_secure=*/true);
      ASSERT_TRUE(found);
      EXPECT_EQ(c.expect_secure, found->first.secure);
    }
  }
  HostCache one(10);
  one.Set(Key("s.test", true), OkEntry(), kNow, kTtl);
  EXPECT_TRUE(one.Lookup(Key("s.test"), kNow, /*ignore_secure=*/true));
  // Without ignore_secure the flag is part of the match, so the secure entry is not found.
  EXPECT_FALSE(one.Lookup(Key("s.test"), kNow));
}

TEST(HostCacheTest, ActivePinsGrowTheCacheUntilInvalidated) {
  HostCache cache(2);
  cache.Set(Key("a.test"), PinnedEntry(), kNow, kTtl);
  cache.Set(Key("b.test"), PinnedEntry(), kNow, kTtl);
  // Both stored entries are pinned, so none can make room and the cache grows to 3 with a capacity
  // of 2.
  cache.Set(Key("c.test"), OkEntry(), kNow, kTtl);
  EXPECT_EQ(3u, cache.size());

  // A network change ends the pins, so the next store can shrink the cache again. It has to evict
  // two of the three entries to end at 2 with the new one.
  cache.Invalidate();
  cache.Set(Key("d.test"), OkEntry(), kNow, kTtl);
  EXPECT_EQ(2u, cache.size());
  // The first two go in key order: all expire together.
  EXPECT_EQ((std::vector<std::string>{"c.test", "d.test"}), Hosts(cache));
}

TEST(HostCacheTest, ReplacingKeepsAnActivePin) {
  HostCache cache(10);
  cache.Set(Key("pin.test"), PinnedEntry(), kNow, kTtl);
  // The new entry has no pinning of its own and takes over the active one.
  cache.Set(Key("pin.test"), OkEntry(2), kNow, kTtl);
  EXPECT_EQ(std::optional<bool>(true),
            cache.entries().begin()->second.pinning());

  // An entry's own pinning wins; a pin that ended does not carry over.
  HostCacheEntry unpinned = OkEntry();
  unpinned.set_pinning(false);
  cache.Set(Key("pin.test"), unpinned, kNow, kTtl);
  EXPECT_EQ(std::optional<bool>(false),
            cache.entries().begin()->second.pinning());
  cache.Set(Key("pin.test"), PinnedEntry(), kNow, kTtl);
  // The pin was set before the change and is no longer active, so the replacement ends up with
  // false.
  cache.Invalidate();
  cache.Set(Key("pin.test"), OkEntry(), kNow, kTtl);
  EXPECT_EQ(std::optional<bool>(false),
            cache.entries().begin()->second.pinning());
}

// Eviction follows its rule: a later entry replaces the candidate only when
// it expires strictly earlier and is stale itself or the candidate is not
// stale by network changes.
TEST(HostCacheTest, EvictOneFollowsItsRule) {
  struct Stored {
    const char* host;
    base::TimeDelta ttl;
    // Makes this entry and those stored before it stale by network, while later ones stay fresh.
    // In the "both stale" case a single change after the second store covers both.
    bool invalidate_after;
  };
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    // Added to the time of the final store only, so it decides which entries count as expired when
    // the eviction runs.
    base::TimeDelta now_offset;
    const char* evicted;
  } cases[] = {
      {"earliest expiry", {{"a", Seconds(30), false}, {"b", Seconds(20), false},
                           {"c", Seconds(25), false}}, {}, "b"},
      {"equal expiry keeps the first", {{"a", Seconds(20), false},
                                        {"b", Seconds(20), false}}, {}, "a"},
      // b is stale by network but expires later: a, fresh, still goes.
      {"stale but later stays", {{"b", Seconds(40), true},
                                 {"a", Seconds(20), false}}, {}, "a"},
      // a is stale by network; fresh b expiring earlier does not replace it.
      {"stale candidate kept over earlier fresh", {{"a", Seconds(40), true},
                                                   {"b", Seconds(20), false}},
       {}, "a"},
      // Both stale by network: the earlier expiry wins.
      {"both stale", {{"a", Seconds(40), false}, {"b", Seconds(20), true}}, {},
       "b"},
      // b expired by time replaces the network-stale candidate.
      {"expired replaces network-stale", {{"a", Seconds(40), true},
                                          {"b", Seconds(5), false}},
       Seconds(6), "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capacity equals the number of stored entries, so the final store evicts exactly one.
    // Candidates are visited in key order, whatever the order of storing.
    HostCache cache(c.stored.size());
    for (const Stored& s : c.stored) {
      cache.Set(Key(s.host), OkEntry(), kNow, s.ttl);
      if (s.invalidate_after) cache.Invalidate();
    }
    cache.Set(Key("new"), OkEntry(), kNow + c.now_offset, kTtl);
    EXPECT_EQ(c.stored.size(), cache.size());
    bool still_there = false;
    for (const std::string& host : Hosts(cache))
      still_there |= host == c.evicted;
    EXPECT_FALSE(still_there) << c.evicted;
  }
}

TEST(HostCacheTest, EvictionSkipsActivePins) {
  HostCache cache(2);
  // The pinned entry has the earliest expiry, 1 s against 50 s, and would go first without its
  // pin.
  cache.Set(Key("a.test"), PinnedEntry(), kNow, Seconds(1));
  cache.Set(Key("b.test"), OkEntry(), kNow, Seconds(50));
  cache.Set(Key("c.test"), OkEntry(), kNow, Seconds(60));
  EXPECT_EQ((std::vector<std::string>{"a.test", "c.test"}), Hosts(cache));
}

// A capacity of 0 turns the cache off: stores are dropped, and lookups miss without recording a
// histogram sample.
TEST(HostCacheTest, DisabledCacheStoresNothing) {
  HostCache cache(0);
  const std::string lookup = "Net.DNS.HostCache.Lookup";
  const auto before = base::GetHistogramSamplesForTesting(lookup);
  cache.Set(Key("off.test"), OkEntry(), kNow, kTtl);
  EXPECT_EQ(0u, cache.size());
  EXPECT_FALSE(cache.Lookup(Key("off.test"), kNow));
  EXPECT_FALSE(cache.LookupStale(Key("off.test"), kNow, nullptr));
  EXPECT_EQ(before, base::GetHistogramSamplesForTesting(lookup));
}

// Every store is one "HostCache::Set" slice in the "net" category, also
// when the cache is disabled.
TEST(HostCacheTest, StoresAreTraceSlices) {
  namespace te = base::trace_event;
  // Trace events are collected outside the cache, so earlier ones must be cleared for the counts
  // below to hold.
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net", true);
  HostCache cache(1);
  cache.Set(Key("one.test"), OkEntry(), kNow, kTtl);
  cache.Set(Key("two.test"), OkEntry(), kNow, kTtl);  // Evicts one.test.
  HostCache(0).Set(Key("off.test"), OkEntry(), kNow, kTtl);
  te::SetCategoryEnabledForTesting("net", false);
  int begins = 0;
  int ends = 0;
  for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
    if (event.phase == te::TracePhase::kBegin) {
      begins += event.category == "net" && event.name == "HostCache::Set";
    } else if (event.phase == te::TracePhase::kEnd) {
      // End events are matched by category alone, so a count of 3 also means that no other "net"
      // slice ended during the stores.
      ends += event.category == "net";
    }
  }
  te::ClearTraceEventsForTesting();
  EXPECT_EQ(begins, 3);
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(cache.size(), 1u);
}

// A first store or a changed success schedules a write, and storing equal contents again does not.
// An error replaces the entry without a write, and the success after it schedules one.
TEST(HostCacheTest, PersistenceIsToldOfChangedResults) {
  HostCache cache(10);
  CountingDelegate delegate;
  cache.set_persistence_delegate(&delegate);
  cache.Set(Key("p.test"), OkEntry(1), kNow, kTtl);
  EXPECT_EQ(1, delegate.writes);
  cache.Set(Key("p.test"), OkEntry(1), kNow, kTtl);
  EXPECT_EQ(1, delegate.writes);
  cache.Set(Key("p.test"),
            HostCacheEntry(ERR_NAME_NOT_RESOLVED, HostCacheEntrySource::kDns),
            kNow, kTtl);
  EXPECT_EQ(1, delegate.writes);
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, cache.entries().begin()->second.error());
  cache.Set(Key("p.test"), OkEntry(2), kNow, kTtl);
  EXPECT_EQ(2, delegate.writes);

  cache.ClearForHosts(base::BindReusable(
      [](const std::string& host) { return host == "other.test"; }));
  // Clearing schedules a write only if something was removed: not for a filter without a match,
  // and not for a cache that is already empty.
  EXPECT_EQ(2, delegate.writes);
  EXPECT_EQ(1u, cache.size());
  cache.Clear();
  EXPECT_EQ(3, delegate.writes);
  cache.Clear();
  EXPECT_EQ(3, delegate.writes);
  // The delegate is declared after the cache and so is destroyed first. Detaching it keeps the
  // cache from holding a dangling pointer in its destructor.
  cache.set_persistence_delegate(nullptr);
}

TEST(HostCacheTest, ClearForHostsUsesTheHostText) {
  HostCache cache(10);
  cache.Set(Key("x.test"), OkEntry(), kNow, kTtl);
  cache.Set(Key("y.test"), OkEntry(), kNow, kTtl);
  // This key has a scheme and port, yet the filter sees just its host, so it goes together with
  // the plain x.test key. That makes the 2 clears counted below.
  cache.Set(HostCacheKey(url::SchemeHostPortTuple(
                             "https", "x.test", 8443,
                             url::SchemeHostPortTuple::kCheckCanonicalization),
                         DnsQueryType::A, 0, HostResolverSource::kAny,
                         NetworkAnonymizationKey()),
            OkEntry(), kNow, kTtl);
  const std::string erase = "Net.DNS.HostCache.Erase";
  const int64_t cleared = Count(erase, 1);
  cache.ClearForHosts(base::BindReusable(
      [](const std::string& host) { return host == "x.test"; }));
  EXPECT_EQ((std::vector<std::string>{"y.test"}), Hosts(cache));
  EXPECT_EQ(cleared + 2, Count(erase, 1));
  // A null filter matches every host and empties the cache.
  cache.ClearForHosts(HostCache::HostFilter());
  EXPECT_EQ(0u, cache.size());
}

TEST(HostCacheTest, EraseHistogramsOnEvictionAndDestruction) {
  const std::string erase = "Net.DNS.HostCache.Erase";
  const std::string valid_for = "Net.DNS.HostCache.EraseValid.ValidFor";
  const int64_t evicted = Count(erase, 0);
  const int64_t destructed = Count(erase, 2);
  // Declared outside the block so that it outlives the cache that points to it. It never advances,
  // so both entries still have their full TTL when they are erased.
  base::ManualClock clock;
  {
    HostCache cache(1);
    cache.set_tick_clock_for_testing(&clock);
    cache.Set(Key("a.test"), OkEntry(), clock.Now(), kTtl);
    cache.Set(Key("b.test"), OkEntry(), clock.Now(), kTtl);
    EXPECT_EQ(evicted + 1, Count(erase, 0));
  }
  // Leaving the block destroys the cache with one entry in it, which is recorded as sample 2,
  // apart from sample 0 for evictions.
  EXPECT_EQ(destructed + 1, Count(erase, 2));
  EXPECT_FALSE(base::GetHistogramSamplesForTesting(valid_for).empty());
}

// The mixed-case www host gets the suffix while another subdomain does not, so sharing the parent
// domain is not enough.
TEST(HostCacheTest, MakerHostHistogramsCarryTheSuffix) {
  EXPECT_EQ("Net.DNS.HostCache.Lookup.TalvioHost",
            HostCache::HistogramName("Lookup", Key("WWW.Zivezi.Example")));
  EXPECT_EQ("Net.DNS.HostCache.Lookup",
            HostCache::HistogramName("Lookup", Key("sub.zivezi.example")));
}

TEST(HostCacheTest, ListFormAndNetInfo) {
  base::ManualClock clock;
  HostCache cache(5);
  cache.set_tick_clock_for_testing(&clock);
  HostCacheKey tuple_key(
      url::SchemeHostPortTuple("https", "t.test", 443,
                               url::SchemeHostPortTuple::kCheckCanonicalization),
      DnsQueryType::HTTPS, host_resolver_flags::kCanonName,
      HostResolverSource::kDns, NetworkAnonymizationKey(), true);
  cache.Set(tuple_key, OkEntry(), clock.Now(), kTtl);
  HostCacheKey transient = Key("n.test");
  transient.network_anonymization_key =
      NetworkAnonymizationKey::CreateTransient();
  cache.Set(transient, OkEntry(), clock.Now(), kTtl);
  // The change comes after both stores, so the entries keep a count of 0 while the cache itself
  // reports 1.
  cache.Invalidate();

  base::ListValue list;
  cache.WriteList(&list, true, HostCacheSerialization::kRestorable);
  // The key with a transient anonymization key cannot be restored later, so the restorable form
  // leaves it out. The debug form further down has both.
  ASSERT_EQ(1u, list.size());
  const base::DictValue& tuple = base::ValueGetDict(*list.begin());
  EXPECT_EQ("t.test", *base::DictFindString(tuple, "hostname"));
  EXPECT_EQ("https", *base::DictFindString(tuple, "scheme"));
  EXPECT_EQ(443, *base::DictFindInt(tuple, "port"));
  // The 7, 1 and 2 are the written forms of HTTPS, kCanonName and kDns from the key above, so
  // renumbering those constants would change the list.
  EXPECT_EQ(7, *base::DictFindInt(tuple, "dns_query_type"));
  EXPECT_EQ(1, *base::DictFindInt(tuple, "flags"));
  EXPECT_EQ(2, *base::DictFindInt(tuple, "host_resolver_source"));
  EXPECT_EQ(true, *base::DictFindBool(tuple, "secure"));
  EXPECT_EQ(false, *base::DictFindBool(tuple, "pinned"));
  EXPECT_EQ(0, *base::DictFindInt(tuple, "network_changes"));
  EXPECT_TRUE(base::DictFindList(tuple, "network_anonymization_key"));

  base::DictValue info = HostResolverInfoValue(cache, base::DictValue());
  EXPECT_EQ(5, *base::DictFindIntByPath(info, "cache.capacity"));
  EXPECT_EQ(1, *base::DictFindIntByPath(info, "cache.network_changes"));
  const base::ListValue* entries =
      base::DictFindListByPath(info, "cache.entries");
  ASSERT_TRUE(entries);
  ASSERT_EQ(2u, entries->size());
  // The n.test entry comes first although keys with a scheme precede plain hosts, because its
  // query type and flags weigh more than the host.
  const base::DictValue& debug = base::ValueGetDict(*entries->begin());
  EXPECT_EQ("n.test", *base::DictFindString(debug, "hostname"));
  EXPECT_FALSE(base::DictFind(debug, "scheme"));
  // The debug form writes this key as a string, where the restorable form writes a list.
  EXPECT_EQ(transient.network_anonymization_key.ToDebugString(),
            *base::DictFindString(debug, "network_anonymization_key"));
  EXPECT_TRUE(base::DictFindDict(info, "dns_config"));

  // The extra element shows that WriteList replaces the old contents instead of appending to them.
  list.AppendInt(1);
  cache.Clear();
  cache.WriteList(&list, false, HostCacheSerialization::kDebug);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace net
