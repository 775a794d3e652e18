/*
 * Exercises a cache that answers a request with an earlier recorded URL when the two differ just
 * in ways the stored No-Vary-Search rule ignores. Entries go in through InsertFromResponse with a
 * header block, or through ReplayInsertion with parts that are already parsed, and come out
 * through Lookup. Lookup results carry an erase handle, which the tests keep across evictions,
 * moves and destruction to see what became of an entry. Because a hit also refreshes an entry's
 * recency, the order of lookups decides later evictions and is part of several tests.
 */
#include "net/http/cache/no_vary_search_cache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "net/http/cache/http_cache_key.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/http/cache/no_vary_search_journal.h"

namespace net {
namespace {

// The URL is canonicalised here, so expected strings in the tests must be in canonical form too.
HttpRequestInfo Request(const std::string& url) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL(url);
  request.method = "GET";
  return request;
}

// The rule text is spliced into one raw header line, so it must not contain a line break, and the
// quotes around parameter names belong to the header's own syntax.
HttpResponseHeaders Headers(const std::string& no_vary_search) {
  return HttpResponseHeaders(HttpText::JoinRawHeaderBlock(
      "HTTP/1.1 200 OK\nNo-Vary-Search: " + no_vary_search + "\n"));
}

// The recorded URL that answers `url`, or "" for none.
std::string Found(NoVarySearchCache& cache, const std::string& url) {
  // This form of Lookup wants somewhere to report a base URL match. The value is dropped here, and
  // tests that care about it call Lookup themselves.
  bool base_matched = false;
  auto result = cache.Lookup(Request(url), &base_matched);
  return result ? result->original_url.spec() : "";
}

// One entry is stored under a rule that ignores `utm`, and every probe is judged against that
// entry.
TEST(NoVarySearchCacheTest, LookupUnderTheStoredRule) {
  NoVarySearchCache cache(10);
  cache.InsertFromResponse(Request("https://a.test/p?utm=1&id=5"),
                           Headers("params=(\"utm\")"));
  // With `utm` dropped, the stored query is id=5. The probe ?id=5&utm=9 also reduces to id=5 and
  // hits, while ?id=5&x=1 keeps an extra x=1 and misses. Another path or credentials in the URL
  // miss whatever the query says.
  struct Case {
    const char* url;
    const char* found;
  } cases[] = {
      {"https://a.test/p?utm=2&id=5", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=5", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=6", ""},
      {"https://a.test/p?id=5&utm=9", "https://a.test/p?utm=1&id=5"},
      {"https://a.test/p?id=5&x=1", ""},
      {"https://a.test/q?id=5", ""},
      {"https://u:p@a.test/p?id=5", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, Found(cache, c.url)) << c.url;
  bool base_matched = false;
  // The query misses, yet /p does hold an entry, so the flag tells "known page, wrong query" apart
  // from "unknown page".
  EXPECT_FALSE(cache.Lookup(Request("https://a.test/p?id=6"), &base_matched));
  EXPECT_TRUE(base_matched);
  // The flag is still true from the call before, so this also shows that Lookup writes false
  // rather than leaving the variable alone.
  EXPECT_FALSE(cache.Lookup(Request("https://a.test/other"), &base_matched));
  EXPECT_FALSE(base_matched);

  // Responses without a usable rule are not recorded.
  cache.InsertFromResponse(Request("https://a.test/r?x=1"), Headers("params=()"));
  // This rule does ignore a parameter; it is the user name in the URL that keeps the request out.
  cache.InsertFromResponse(Request("https://u@a.test/r?x=1"),
                           Headers("params=(\"x\")"));
  // The one entry counted is the `utm` one from the top of the test.
  EXPECT_EQ(1u, cache.size());
}

TEST(NoVarySearchCacheTest, LimitReplacementAndHandles) {
  NoVarySearchCache cache(1);
  // A bare `params` ignores the whole query, which is why ?z=9 below finds the entry recorded for
  // ?a=1.
  cache.InsertFromResponse(Request("https://a.test/p?a=1"), Headers("params"));
  bool matched = false;
  auto first = cache.Lookup(Request("https://a.test/p?z=9"), &matched);
  ASSERT_TRUE(first);
  // With a limit of one, recording /q pushes out /p while `first` still holds the handle to it.
  cache.InsertFromResponse(Request("https://a.test/q?b=1"), Headers("params"));
  EXPECT_EQ(1u, cache.size());
  EXPECT_EQ("", Found(cache, "https://a.test/p?a=1"));
  // The evicted entry's handle does nothing.
  cache.EraseByHandle(first->erase_handle);
  // A stale handle must not remove /q, the entry now in the evicted one's place.
  EXPECT_EQ(1u, cache.size());

  // The same canonical query spelt another way replaces the entry.
  NoVarySearchCache unordered(5);
  // Under `key-order`, a=2&b=1 and b=1&a=2 are the same query, so the second insertion meets the
  // first one's entry.
  unordered.InsertFromResponse(Request("https://a.test/p?a=2&b=1"),
                               Headers("key-order"));
  unordered.InsertFromResponse(Request("https://a.test/p?b=1&a=2"),
                               Headers("key-order"));
  EXPECT_EQ(1u, unordered.size());
  // The lookup uses the first spelling but gets the second back: a replacement also updates the
  // recorded URL.
  EXPECT_EQ("https://a.test/p?b=1&a=2", Found(unordered, "https://a.test/p?a=2&b=1"));
  auto found = unordered.Lookup(Request("https://a.test/p?a=2&b=1"), &matched);
  ASSERT_TRUE(found);
  unordered.EraseByHandle(found->erase_handle);
  EXPECT_EQ(0u, unordered.size());
  EXPECT_EQ("", Found(unordered, "https://a.test/p?a=2&b=1"));
}

// Checks both ends of the accepted range and the first value outside each: 0 below, and
// 2147483648, one more than a signed 32-bit integer can hold, above.
TEST(NoVarySearchCacheTest, MaximumIsOneTo2147483647) {
  for (const uint64_t max : {uint64_t{1}, uint64_t{2147483647}}) {
    NoVarySearchCache cache(max);
    EXPECT_EQ(max, cache.max_entries());
    EXPECT_EQ(0u, cache.size());
  }
  // EXPECT_DEATH runs the constructor in a child process, so its abort does not end the test run.
  EXPECT_DEATH(NoVarySearchCache(0), "");
  EXPECT_DEATH(NoVarySearchCache(uint64_t{2147483648}), "");
}

// Remembers what it is told, as one line per call.
class RecordingJournal : public NoVarySearchJournal {
 public:
  void OnEntryInserted(const std::string& partition_key,
                       const std::string& base_url, const NoVarySearchRule&,
                       const std::optional<std::string>& stored_query,
                       base::WallTime) override {
    // A URL without a query prints "(none)", while one ending in a bare "?" prints nothing after
    // the last space. The expected lines for /q and /r rely on that difference. The rule and the
    // time are not recorded.
    calls.push_back("insert " + partition_key + " " + base_url + " " +
                    stored_query.value_or("(none)"));
  }
  void OnEntryErased(const std::string& partition_key,
                     const std::string& base_url, const NoVarySearchRule&,
                     const std::optional<std::string>& stored_query) override {
    calls.push_back("erase " + partition_key + " " + base_url + " " +
                    stored_query.value_or("(none)"));
  }
  std::vector<std::string> calls;
};

// The journal is told of insertions, repeated ones included, and of erasures by handle. Entries
// dropped for lack of room are not reported.
TEST(NoVarySearchCacheTest, JournalHearsInsertionsAndErasuresNotEvictions) {
  RecordingJournal journal;
  NoVarySearchCache cache(2);
  cache.AttachJournal(&journal);
  cache.InsertFromResponse(Request("https://a.test/p?a=1"), Headers("params"));
  // This replaces the entry just made, so it takes no extra room, but it is still reported as a
  // second insertion.
  cache.InsertFromResponse(Request("https://a.test/p?a=1"), Headers("params"));
  cache.InsertFromResponse(Request("https://a.test/q"), Headers("params"));
  // Evicts /p, unreported.
  cache.InsertFromResponse(Request("https://a.test/r?"), Headers("params"));
  EXPECT_EQ(2u, cache.size());
  // The stored query is empty and the probe's is z; `params` makes them equal.
  auto found = cache.Lookup(Request("https://a.test/r?z"));
  ASSERT_TRUE(found);
  cache.EraseByHandle(found->erase_handle);
  // After detaching, the insertion of /s goes unheard, so the expected list ends with the erasure.
  cache.AttachJournal(nullptr);
  cache.InsertFromResponse(Request("https://a.test/s"), Headers("params"));
  EXPECT_EQ((std::vector<std::string>{
                "insert 1/0/ https://a.test/p a=1",
                "insert 1/0/ https://a.test/p a=1",
                "insert 1/0/ https://a.test/q (none)",
                "insert 1/0/ https://a.test/r ",
                "erase 1/0/ https://a.test/r ",
            }),
            journal.calls);
}

// Fills `cache` with entries under two base URLs and two rules.
void Fill(NoVarySearchCache& cache) {
  cache.InsertFromResponse(Request("https://a.test/p?utm=1&id=5"),
                           Headers("params=(\"utm\")"));
  cache.InsertFromResponse(Request("https://a.test/p?id=6&x=1"),
                           Headers("params=(\"x\")"));
  // `key-order` forgives order but not absence: ?j=2&k=1 matches this entry, ?k=1 does not.
  cache.InsertFromResponse(Request("https://b.test/x?k=1&j=2"),
                           Headers("key-order"));
}

// Four of these hit after Fill: the first, the second, the fourth (id=6 with x ignored) and the
// fifth (reordered keys). The rest miss through a lacking query, a lacking key, an unknown host
// and a user name. ShortLookupAnswersAsTheFullOne counts on exactly four.
const char* const kProbes[] = {
    "https://a.test/p?utm=2&id=5", "https://a.test/p?id=6&x=9",
    "https://a.test/p",            "https://a.test/p?id=6",
    "https://b.test/x?j=2&k=1",    "https://b.test/x?k=1",
    "https://c.test/x",            "https://u@a.test/p?id=5",
};

TEST(NoVarySearchCacheTest, MoveTakesTheEntriesButNotTheJournal) {
  RecordingJournal journal;
  NoVarySearchCache source(3);
  Fill(source);
  // Attached after Fill, so anything in `journal.calls` later would come from the move or from use
  // of the new cache.
  source.AttachJournal(&journal);
  std::vector<std::string> before;
  // These lookups also set the recency order, leaving the utm entry as the least recently found.
  for (const char* probe : kProbes) before.push_back(Found(source, probe));

  NoVarySearchCache moved(std::move(source));
  // The moved-from cache is inspected on purpose: it must be empty at every level, not merely
  // unspecified.
  EXPECT_EQ(0u, source.size());
  EXPECT_EQ(0u, source.partition_count());
  EXPECT_TRUE(source.recency_list_empty());
  EXPECT_EQ(nullptr, moved.journal());
  EXPECT_EQ(3u, moved.size());
  EXPECT_EQ(3u, moved.max_entries());
  for (size_t i = 0; i < std::size(kProbes); ++i)
    EXPECT_EQ(before[i], Found(moved, kProbes[i])) << kProbes[i];

  // The recency order came along: the least recently found goes first.
  Found(moved, "https://a.test/p?id=5");
  // Finding id=5 just now made the utm entry the most recent, so of the three it is the id=6 entry
  // that gives way to d.test.
  moved.InsertFromResponse(Request("https://d.test/"), Headers("params"));
  EXPECT_EQ(3u, moved.size());
  EXPECT_EQ("", Found(moved, "https://a.test/p?id=6"));
  EXPECT_EQ("https://a.test/p?utm=1&id=5", Found(moved, "https://a.test/p?id=5"));
  // Checked before the source is used again, so the test says nothing about whether the source
  // still reports to the journal.
  EXPECT_TRUE(journal.calls.empty());

  // The emptied source works on its own.
  source.InsertFromResponse(Request("https://e.test/?a"), Headers("params"));
  EXPECT_EQ(1u, source.size());
  EXPECT_EQ("https://e.test/?a", Found(source, "https://e.test/"));
  EXPECT_EQ(3u, moved.size());
}

// Uses the erase handles as witnesses: a handle tests false once its entry is gone, so one still
// true would reveal an entry that outlived its cache.
TEST(NoVarySearchCacheTest, DestroyingAFullCacheDestroysEveryEntry) {
  for (const bool moved_first : {false, true}) {
    // Declared outside the inner block so that the handles survive the cache.
    std::vector<NoVarySearchCache::NoVarySearchEraseHandle> handles;
    {
      auto cache = std::make_unique<NoVarySearchCache>(3);
      Fill(*cache);
      // The new cache is built from the old one before the assignment frees the old one, so the
      // moved entries end up with a single owner.
      if (moved_first)
        cache = std::make_unique<NoVarySearchCache>(std::move(*cache));
      for (const char* probe : {"https://a.test/p?id=5", "https://a.test/p?id=6&x=2",
                                "https://b.test/x?j=2&k=1"}) {
        auto found = cache->Lookup(Request(probe));
        ASSERT_TRUE(found) << probe;
        handles.push_back(found->erase_handle);
      }
      EXPECT_EQ(3u, cache->size());
    }
    for (const auto& handle : handles) EXPECT_FALSE(handle) << moved_first;
  }
}

TEST(NoVarySearchCacheTest, ShortLookupAnswersAsTheFullOne) {
  NoVarySearchCache cache(10);
  Fill(cache);
  int matches = 0;
  for (const char* probe : kProbes) {
    bool base_url_matched = false;
    auto full = cache.Lookup(Request(probe), &base_url_matched);
    auto short_form = cache.Lookup(Request(probe));
    // An ASSERT, because both results are dereferenced below.
    ASSERT_EQ(full.has_value(), short_form.has_value()) << probe;
    if (!full) continue;
    ++matches;
    EXPECT_EQ(full->original_url.spec(), short_form->original_url.spec());
    // Comparing the pointers shows that both forms found the same entry, not just equal URLs.
    EXPECT_EQ(full->erase_handle.get(), short_form->erase_handle.get());
  }
  EXPECT_EQ(4, matches);
}

// Journal records come back only as an insertion could have made them.
TEST(NoVarySearchCacheTest, ReplayAndMerge) {
  // Replay takes the partition key as given, so it must equal the one Lookup derives for a
  // Request, or every Found below would miss.
  const std::string partition =
      *GenerateCacheKeyForRequest(Request("https://a.test/p"), /*with_url=*/false);
  const NoVarySearchRule rule =
      std::get<NoVarySearchRule>(ParseNoVarySearchText("params=(\"utm\")"));
  NoVarySearchCache cache(10);
  const base::WallTime t1 = base::WallTime::FromMicroseconds(1000);
  struct Case {
    const char* base_url;
    std::optional<std::string> stored_query;
    bool kept;
  } cases[] = {
      {"https://a.test/p", "utm=1&id=5", true},
      {"https://A.test/q", "id=5", false},         // Not canonical.
      {"https://a.test/r?x=1", "id=5", false},     // A query in the base.
      {"https://u:p@a.test/s", "id=5", false},     // Credentials.
      {"https://a.test/t", "id=5#f", false},       // A fragment.
      {"https://a.test/u", std::nullopt, true},
  };
  for (const Case& c : cases)
    cache.ReplayInsertion(partition, c.base_url, rule, c.stored_query, t1);
  EXPECT_EQ(2u, cache.size());
  // The URL is put together again from the base and the stored query. For /u, whose query is
  // absent, no "?" is added.
  EXPECT_EQ("https://a.test/p?utm=1&id=5", Found(cache, "https://a.test/p?id=5"));
  EXPECT_EQ("https://a.test/u", Found(cache, "https://a.test/u?utm=3"));
  // An erasure finds the entry by its canonical query, whatever its spelling.
  cache.ReplayErasure(partition, "https://a.test/p", rule, "id=5&utm=7");
  EXPECT_EQ("", Found(cache, "https://a.test/p?id=5"));
  // Erasing under an unknown base URL changes nothing; the entry left is /u.
  cache.ReplayErasure(partition, "https://a.test/none", rule, "id=5");
  EXPECT_EQ(1u, cache.size());

  // Merged entries become the most recent, in their order: with room for
  // two, the oldest of this cache goes first.
  NoVarySearchCache target(2);
  target.InsertFromResponse(Request("https://a.test/own?id=1"), Headers("params=(\"utm\")"));
  NoVarySearchCache other(10);
  other.ReplayInsertion(partition, "https://a.test/old", rule, "id=1", t1);
  other.ReplayInsertion(partition, "https://a.test/new", rule, "id=1",
                        t1 + base::TimeDelta::FromSeconds(1));
  // Three entries now compete for two places, and the target's own is the oldest in recency.
  target.MergeEntriesFrom(other);
  EXPECT_EQ(2u, target.size());
  EXPECT_EQ("", Found(target, "https://a.test/own?id=1"));
  // The order of these two lookups matters: /new is found last, so it is the one that survives the
  // limit of one below.
  EXPECT_EQ("https://a.test/old?id=1", Found(target, "https://a.test/old?id=1"));
  EXPECT_EQ("https://a.test/new?id=1", Found(target, "https://a.test/new?id=1"));
  // A lower bound keeps the most recent.
  target.SetEntryLimit(1);
  EXPECT_EQ(1u, target.size());
  EXPECT_EQ("https://a.test/new?id=1", Found(target, "https://a.test/new?id=1"));
}

TEST(NoVarySearchCacheTest, ClearMatchingRemovesWhatTheFilterAndTimesSelect) {
  const std::string partition =
      *GenerateCacheKeyForRequest(Request("https://a.test/p"), /*with_url=*/false);
  const NoVarySearchRule rule =
      std::get<NoVarySearchRule>(ParseNoVarySearchText("params=(\"utm\")"));
  auto at = [](int64_t seconds) {
    return base::WallTime::FromMicroseconds(seconds * 1000000);
  };
  const char* kUrls[] = {"https://a.test/p?id=1", "https://a.test/p?id=2",
                         "https://b.test/q?id=1"};
  // `removed` is the expected return value, true when at least one entry went. A default `begin`
  // with a maximal `end` leaves the time range open.
  struct Case {
    const char* name;
    // In these cases 0 removes what the lists name and 1 removes what they do not name.
    int32_t filter_type;
    std::vector<url::SecurityOrigin> origins;
    std::vector<std::string> domains;
    base::WallTime begin;
    base::WallTime end;
    bool removed;
    std::vector<bool> kept;  // One per URL of kUrls.
  } cases[] = {
      {"one origin, any time", 0, {url::SecurityOrigin(url::CanonicalURL("https://a.test/"))},
       {}, base::WallTime(), base::WallTime::Max(), true, {false, false, true}},
      {"one origin, from 150 s", 0,
       {url::SecurityOrigin(url::CanonicalURL("https://a.test/"))}, {}, at(150),
       base::WallTime::Max(), true, {true, false, true}},
      {"one origin, before 150 s", 0,
       {url::SecurityOrigin(url::CanonicalURL("https://a.test/"))}, {},
       base::WallTime(), at(150), true, {false, true, true}},
      {"all but one origin", 1,
       {url::SecurityOrigin(url::CanonicalURL("https://a.test/"))}, {},
       base::WallTime(), base::WallTime::Max(), true, {true, true, false}},
      {"a domain", 0, {}, {"b.test"}, base::WallTime(), base::WallTime::Max(),
       true, {true, true, false}},
      {"the same host over plain HTTP is another origin", 0,
       {url::SecurityOrigin(url::CanonicalURL("http://a.test/"))}, {},
       base::WallTime(), base::WallTime::Max(), false, {true, true, true}},
  };
  for (const Case& c : cases) {
    NoVarySearchCache cache(10);
    // The a.test entries lie at 100 s and 200 s, either side of the 150 s bound, so the table does
    // not settle whether a bound is inclusive.
    cache.ReplayInsertion(partition, "https://a.test/p", rule, "id=1", at(100));
    cache.ReplayInsertion(partition, "https://a.test/p", rule, "id=2", at(200));
    cache.ReplayInsertion(partition, "https://b.test/q", rule, "id=1", at(150));
    EXPECT_EQ(c.removed, cache.ClearMatching(c.filter_type, c.origins, c.domains,
                                             c.begin, c.end))
        << c.name;
    for (size_t i = 0; i < std::size(kUrls); ++i) {
      EXPECT_EQ(c.kept[i] ? kUrls[i] : "", Found(cache, kUrls[i]))
          << c.name << " " << kUrls[i];
    }
    // Emptied levels go: a cleared base URL no longer matches at all.
    bool base_matched = true;
    // id=9 matches no entry, so the flag depends just on whether /p still has any. It starts as
    // true, so Lookup has to clear it itself.
    cache.Lookup(Request("https://a.test/p?id=9"), &base_matched);
    EXPECT_EQ(c.kept[0] || c.kept[1], base_matched) << c.name;
  }
}

}  // namespace
}  // namespace net
