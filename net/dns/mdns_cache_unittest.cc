/*
 * Drives MdnsCache with hand-built A, PTR and TXT records at times counted from a fixed start, so
 * that expirations are exact and nothing waits. The record helpers encode rdata as it stands in a
 * packet and run it through the real rdata parsers. Sweep runs a cleanup and turns its removal
 * callbacks into strings that the tests compare. The tests cover update results, lookups, the next
 * expiration with goodbyes, and the entry limit with removal by pointer.
 */
#include "net/dns/mdns_cache.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/dns/dns_response.h"
#include "net/dns/record_rdata.h"

namespace net {
namespace {

constexpr uint16_t kA = 1;
constexpr uint16_t kPtr = 12;
constexpr uint16_t kTxt = 16;
// A fixed start well past the Unix epoch; the tests count their seconds from here and do not read
// the real clock.
const base::WallTime kT0 =
    base::WallTime::UnixEpoch() + base::TimeDelta::FromHours(1000);

base::WallTime At(int seconds) {
  return kT0 + base::TimeDelta::FromSeconds(seconds);
}

std::unique_ptr<const ParsedRecord> A(const char* name, uint8_t last_byte,
                                      uint32_t ttl, base::WallTime created) {
  // Only the last byte varies, so two of these records carry the same data exactly when
  // `last_byte` is equal.
  const uint8_t data[] = {192, 0, 2, last_byte};
  DnsRecordParser parser(data, 0, 0);
  return std::make_unique<ParsedRecord>(
      name, kA, 1, ttl, ARecordRdata::Create(data, parser), created);
}

// A PTR record to "<label>.local".
std::unique_ptr<const ParsedRecord> Ptr(const char* name, const char* label,
                                        uint32_t ttl, base::WallTime created) {
  std::vector<uint8_t> data;
  // In wire form a length byte precedes each label and a zero ends the name: "one" gives 3, o, n,
  // e, then 5, l, o, c, a, l, 0. `label` must be a single label of at most 63 bytes, without dots.
  data.push_back(static_cast<uint8_t>(std::string(label).size()));
  data.insert(data.end(), label, label + std::string(label).size());
  const uint8_t local[] = {5, 'l', 'o', 'c', 'a', 'l', 0};
  data.insert(data.end(), std::begin(local), std::end(local));
  DnsRecordParser parser(data, 0, 0);
  return std::make_unique<ParsedRecord>(
      name, kPtr, 1, ttl, PtrRecordRdata::Create(data, parser), created);
}

std::unique_ptr<const ParsedRecord> Txt(const char* name, uint32_t ttl,
                                        base::WallTime created) {
  const uint8_t data[] = {1, 'x'};
  DnsRecordParser parser(data, 0, 0);
  return std::make_unique<ParsedRecord>(
      name, kTxt, 1, ttl, TxtRecordRdata::Create(data, parser), created);
}

// What the sweep reported, as "name/type".
std::vector<std::string> Sweep(MdnsCache& cache, base::WallTime now) {
  std::vector<std::string> removed;
  cache.CleanupRecords(
      now, base::BindReusable(
               [](std::vector<std::string>* out, const ParsedRecord* record) {
                 // Copies the text out, because the record is erased after the callback. The
                 // callbacks run before CleanupRecords returns, so the pointer to the local vector
                 // holds.
                 out->push_back(record->name() + "/" +
                                std::to_string(record->type()));
               },
               &removed));
  return removed;
}

TEST(MdnsCacheTest, UpdatesTellNewChangedAndRepeats) {
  MdnsCache cache;
  // A goodbye for an unknown record stores nothing.
  EXPECT_EQ(MdnsUpdateType::NoChange,
            cache.UpdateRecord(A("h.local", 1, 0, At(0))));
  EXPECT_EQ(0u, cache.size());

  EXPECT_EQ(MdnsUpdateType::Added,
            cache.UpdateRecord(A("h.local", 1, 120, At(0))));
  EXPECT_EQ(MdnsUpdateType::NoChange,
            cache.UpdateRecord(A("h.local", 1, 120, At(5))));
  // Case-folded key: the same entry, new data.
  EXPECT_EQ(MdnsUpdateType::Changed,
            cache.UpdateRecord(A("H.Local", 2, 120, At(6))));
  EXPECT_EQ(1u, cache.size());
  // Two PTR targets of one name are two entries.
  EXPECT_EQ(MdnsUpdateType::Added,
            cache.UpdateRecord(Ptr("_s._tcp.local", "one", 120, At(0))));
  EXPECT_EQ(MdnsUpdateType::Added,
            cache.UpdateRecord(Ptr("_s._tcp.local", "two", 120, At(0))));
  std::vector<const ParsedRecord*> found;
  cache.FindRecords(kPtr, "_S._tcp.local", &found, At(1));
  EXPECT_EQ(2u, found.size());
  EXPECT_TRUE(
      cache.LookupKey(MdnsCacheKey(kPtr, "_s._tcp.local", "two.local")));
}

TEST(MdnsCacheTest, FindSkipsExpiredAndTypeZeroFindsEveryType) {
  MdnsCache cache;
  cache.UpdateRecord(Txt("h.local", 10, At(0)));
  cache.UpdateRecord(A("h.local", 1, 100, At(0)));
  cache.UpdateRecord(A("other.local", 1, 100, At(0)));
  std::vector<const ParsedRecord*> found;
  cache.FindRecords(0, "h.local", &found, At(5));
  ASSERT_EQ(2u, found.size());
  // The TXT record went in first, yet A leads: results follow key order, type 1 before type 16
  // within a name.
  EXPECT_EQ(kA, found[0]->type());
  EXPECT_EQ(kTxt, found[1]->type());
  // The TXT record ran out: not found, but kept until the sweep.
  cache.FindRecords(0, "h.local", &found, At(10));
  // One, not three: FindRecords replaces what `found` held. A TTL of 10 from second 0 has run out
  // at second 10 exactly.
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(3u, cache.size());
}

TEST(MdnsCacheTest, SweepsRemoveExpiredRecordsAndGoodbyesAfterOneSecond) {
  MdnsCache cache;
  cache.UpdateRecord(A("a.local", 1, 10, At(0)));
  cache.UpdateRecord(A("b.local", 1, 100, At(0)));
  EXPECT_EQ(At(10), cache.next_expiration());
  // A longer TTL never moves the next expiration later.
  cache.UpdateRecord(A("a.local", 1, 50, At(0)));
  EXPECT_EQ(At(10), cache.next_expiration());
  EXPECT_TRUE(Sweep(cache, At(9)).empty());
  // The sweep recomputes it from what is left.
  EXPECT_TRUE(Sweep(cache, At(10)).empty());
  EXPECT_EQ(At(50), cache.next_expiration());

  // A goodbye for a cached record is no change, and it goes one second on.
  EXPECT_EQ(MdnsUpdateType::NoChange,
            cache.UpdateRecord(A("b.local", 1, 0, At(20))));
  // Created at 20, plus the one second that a TTL of 0 counts as. That is earlier than 50, so it
  // becomes the next expiration.
  EXPECT_EQ(At(21), cache.next_expiration());
  EXPECT_TRUE(Sweep(cache, At(20)).empty());
  EXPECT_EQ(std::vector<std::string>{"b.local/1"}, Sweep(cache, At(21)));
  EXPECT_EQ(std::vector<std::string>{"a.local/1"}, Sweep(cache, At(50)));
  EXPECT_TRUE(cache.next_expiration().IsNull());
}

TEST(MdnsCacheTest, OverfilledCacheIsEmptiedAndRemoveTakesOnlyThatRecord) {
  MdnsCache cache;
  cache.SetEntryLimitForTesting(2);
  cache.UpdateRecord(A("a.local", 1, 100, At(0)));
  cache.UpdateRecord(A("b.local", 1, 100, At(0)));
  EXPECT_FALSE(cache.IsOverfilled());
  std::unique_ptr<const ParsedRecord> stranger = A("a.local", 1, 100, At(0));
  // Same name, type and data, but another object: removal goes by pointer, not by key.
  EXPECT_FALSE(cache.RemoveRecord(stranger.get()));
  const ParsedRecord* stored = cache.LookupKey(MdnsCacheKey(kA, "a.local", ""));
  // The returned owner lives until the end of this statement; `stored` dangles after it.
  EXPECT_EQ(stored, cache.RemoveRecord(stored).get());
  EXPECT_EQ(1u, cache.size());

  cache.UpdateRecord(A("a.local", 1, 100, At(0)));
  cache.UpdateRecord(A("c.local", 1, 100, At(0)));
  EXPECT_TRUE(cache.IsOverfilled());
  // Three entries exceed the limit of two, so all go although each would last until second 100.
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<std::string>{"a.local/1", "b.local/1", "c.local/1"}),
            Sweep(cache, At(1)));
  EXPECT_EQ(0u, cache.size());
}

}  // namespace
}  // namespace net
