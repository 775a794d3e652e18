/*
 * Tests removal and counting against a real in-memory cache backend, with mock time and no
 * network. The fixture stores four entries with fixed last-used times; tests then run a remover or
 * counter until its posted report arrives and compare the keys, sizes or No-Vary-Search records
 * that are left. Further tests cover a missing cache, a remover destroyed early, a network context
 * without a cache, and the parsing of cache keys and hosts. Tests that change the entries in a
 * loop must restore them, as later cases expect all four.
 */
#include "services/network/http_cache_data/http_cache_data_remover.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/cache/http_cache.h"
#include "net/http/cache/no_vary_search_cache.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/http/http_transaction.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/network_context/network_context.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;
using base::WallTime;

struct StoredEntry {
  // Laid out like real cache keys: two fields, each ended by a slash, then the optional isolation
  // part and the URL.
  const char* key;
  int64_t used_seconds;  // After the test's start.
};

// Four entries, one with an isolation part in its key.
constexpr StoredEntry kEntries[] = {
    {"1/0/https://a.test/1", 100},
    {"1/0/https://www.b.test/2", 200},
    {"1/0/_dk_https://top.test https://top.test https://a.test/3", 300},
    {"1/0/https://c.test/4", 400},
};

// The layer below the cache: never asked for a transaction here.
class NoNetworkLayer : public net::HttpTransactionFactory {
 public:
  std::unique_ptr<net::HttpTransaction> CreateTransaction(
      net::NetRequestPriority) override {
    // Records a failure without stopping the test, so an unexpected request shows up even if the
    // caller copes with null.
    ADD_FAILURE() << "no transaction is made";
    return nullptr;
  }
  net::HttpCache* Cache() override { return nullptr; }
  net::HttpNetworkSession* Session() override { return nullptr; }
};

class HttpCacheDataTest : public testing::Test {
 protected:
  HttpCacheDataTest()
      : cache_(std::make_unique<NoNetworkLayer>(),
               net::HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(
                   1 << 20)) {
    // Relies on the in-memory backend being delivered before GetBackend returns; the check below
    // would stop the run otherwise.
    cache_.GetBackend(base::BindSingleUse(
        [](disk_cache::DiskCacheBackend** out, int result,
           disk_cache::DiskCacheBackend* backend) {
          EXPECT_EQ(result, net::OK);
          *out = backend;
        },
        &backend_));
    // CHECK is used because the fatal ASSERT macros of the test library cannot be used in a
    // constructor.
    CHECK(backend_);
    for (const StoredEntry& stored : kEntries) {
      // No callback is passed, since the memory backend is expected to answer at once; the same
      // holds for the other direct backend calls in this fixture.
      disk_cache::EntryOpenResult result = backend_->CreateEntry(
          stored.key, net::NetRequestPriority::MEDIUM, nullptr);
      CHECK_EQ(result.net_error(), net::OK);
      disk_cache::DiskCacheEntry* entry = result.ReleaseEntry();
      // Replaces the entry's own time with a fixed one, so the range tests do not depend on when
      // the entry was made.
      entry->SetLastUsedTime(At(stored.used_seconds));
      entry->CloseEntry();
    }
  }

  WallTime At(int64_t seconds) const {
    return start_ + TimeDelta::FromSeconds(seconds);
  }

  // The keys still stored.
  std::set<std::string> Keys() {
    std::set<std::string> keys;
    std::unique_ptr<disk_cache::EntryIterator> it = backend_->NewEntryIterator();
    for (;;) {
      disk_cache::EntryOpenResult result = it->OpenNextEntry(nullptr);
      // Any result other than OK ends the walk, including the one that marks its end.
      if (result.net_error() != net::OK) break;
      disk_cache::DiskCacheEntry* entry = result.ReleaseEntry();
      keys.insert(entry->EntryKey());
      entry->CloseEntry();
    }
    return keys;
  }
  // Takes entry numbers counted from 1, in the order of kEntries: {2, 3} gives the keys of the
  // first and fourth entries. The loop bound has to follow the size of that table.
  std::set<std::string> KeysExcept(std::set<int> removed) {
    std::set<std::string> keys;
    for (int i = 0; i < 4; ++i) {
      if (!removed.contains(i + 1)) keys.insert(kEntries[i].key);
    }
    return keys;
  }

  // Runs a removal to its report.
  void Remove(std::optional<lumom::ClearDataFilter> filter, WallTime begin,
              WallTime end) {
    bool done = false;
    // The remover is held in a local until the tasks have run, because destroying it earlier would
    // suppress the report.
    std::unique_ptr<HttpCacheDataRemover> remover =
        HttpCacheDataRemover::CreateAndStart(
            &cache_, nullptr, std::move(filter), begin, end,
            base::BindSingleUse([](bool* done, HttpCacheDataRemover*) { *done = true; },
                                &done));
    // Reports come from posted tasks, never from inside CreateAndStart.
    EXPECT_FALSE(done);
    env_.RunUntilIdle();
    EXPECT_TRUE(done);
  }

  struct Count {
    bool upper_bound = false;
    // Starts at -1 so that a missing report cannot pass for a size of 0.
    int64_t result = -1;
  };
  // Takes the cache as a parameter so that a test can pass null.
  Count Size(net::HttpCache* cache, WallTime begin, WallTime end) {
    Count count;
    bool done = false;
    std::unique_ptr<HttpCacheDataCounter> counter =
        HttpCacheDataCounter::CreateAndStart(
            cache, begin, end,
            base::BindSingleUse(
                [](Count* count, bool* done, HttpCacheDataCounter*,
                   bool upper_bound, int64_t result) {
                  *count = {upper_bound, result};
                  *done = true;
                },
                &count, &done));
    EXPECT_FALSE(done);
    env_.RunUntilIdle();
    EXPECT_TRUE(done);
    return count;
  }

  // Declared before the cache so that the task runner exists when the cache is built and is still
  // there when it is destroyed.
  base::MockTimeEnvironment env_;
  const WallTime start_ = base::MockTimeTaskRunner::kStartWallTime;
  net::HttpCache cache_;
  // Borrowed from `cache_`, which must stay alive while the tests use it directly.
  disk_cache::DiskCacheBackend* backend_ = nullptr;
};

// Domains come before origins here, so `Filter(0, {"b.test"}, {})` lists a domain.
lumom::ClearDataFilter Filter(int32_t type, std::vector<std::string> domains,
                              std::vector<lumom::OriginRecord> origins) {
  lumom::ClearDataFilter filter;
  filter.type = type;
  filter.domains = std::move(domains);
  filter.origins = std::move(origins);
  return filter;
}

TEST_F(HttpCacheDataTest, RemovalKeepsWhatTheTimeRangeAndFilterLeave) {
  // Matches entries 1 and 3, as the default https port is the same origin as a URL without a port.
  const lumom::OriginRecord a{"https", "a.test", 443, {}};
  struct Case {
    const char* name;
    std::optional<lumom::ClearDataFilter> filter;
    int64_t begin;  // Seconds after the start; -1 for a null begin.
    int64_t end;    // -1 for the largest time.
    // Entry numbers counted from 1, as KeysExcept takes them.
    std::set<int> removed;
  } cases[] = {
      {"everything", std::nullopt, -1, -1, {1, 2, 3, 4}},
      // The begin is inside the range, the end outside it.
      {"between", std::nullopt, 200, 400, {2, 3}},
      {"keep nothing, between", Filter(1, {}, {}), 200, 400, {2, 3}},
      {"domain and its subdomains", Filter(0, {"b.test"}, {}), -1, -1, {2}},
      {"origin, also behind an isolation part", Filter(0, {}, {a}), -1, -1,
       {1, 3}},
      {"keep an origin", Filter(1, {}, {a}), -1, -1, {2, 4}},
      {"origin in a range", Filter(0, {}, {a}), 150, 301, {3}},
  };
  // In the last case, the range 150 to 301 leaves out entry 1 (used at 100) and entry 4 (400);
  // entry 2 (200) is in range but has another origin, so only entry 3 (300) goes.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filter is moved out, so each case can run only once.
    Remove(std::move(c.filter), c.begin < 0 ? WallTime() : At(c.begin),
           c.end < 0 ? WallTime::Max() : At(c.end));
    EXPECT_EQ(Keys(), KeysExcept(c.removed));
    // Put back what went, for the next case.
    for (int i : c.removed) {
      disk_cache::EntryOpenResult result = backend_->CreateEntry(
          kEntries[i - 1].key, net::NetRequestPriority::MEDIUM, nullptr);
      // Stops the test if an entry cannot be restored, since every later case would then compare
      // against a wrong starting set.
      ASSERT_EQ(result.net_error(), net::OK);
      disk_cache::DiskCacheEntry* entry = result.ReleaseEntry();
      // The old time must be restored too, or the range cases that follow would select other
      // entries.
      entry->SetLastUsedTime(At(kEntries[i - 1].used_seconds));
      entry->CloseEntry();
    }
  }
}

// The No-Vary-Search records of every listed origin go, whatever order the
// caller lists them in; orders by text (":10" before ":9", "a.test" before
// "a.test:79") are not the order the index searches in.
TEST_F(HttpCacheDataTest, RemovalClearsTheNoVarySearchRecordsOfListedOrigins) {
  net::NoVarySearchCache* index = cache_.no_vary_search_cache();
  ASSERT_TRUE(index);
  // The first two lists hold the same ports in opposite orders. The third includes port 80, the
  // http default, which a canonical URL leaves out of its text.
  const std::vector<std::vector<lumom::OriginRecord>> lists = {
      {{"http", "a.test", 10, {}}, {"http", "a.test", 9, {}}},
      {{"http", "a.test", 9, {}}, {"http", "a.test", 10, {}}},
      {{"http", "a.test", 80, {}}, {"http", "a.test", 79, {}}},
  };
  for (const std::vector<lumom::OriginRecord>& origins : lists) {
    for (const lumom::OriginRecord& origin : origins) {
      net::HttpRequestInfo request;
      request.url = url::CanonicalURL(origin.scheme + "://" + origin.host +
                                      ":" + std::to_string(origin.port) +
                                      "/p?utm=1");
      request.method = "GET";
      // The response has to carry the No-Vary-Search header, as that is what makes the index keep
      // a record.
      index->InsertFromResponse(
          request, net::HttpResponseHeaders(net::HttpText::JoinRawHeaderBlock(
                       "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"utm\")\n")));
    }
    // Shows that each origin got its own record, so the zero expected below cannot come from
    // failed inserts. It also needs the previous round to have left the index empty.
    ASSERT_EQ(index->size(), origins.size());
    Remove(Filter(0, {}, origins), WallTime(), WallTime::Max());
    EXPECT_EQ(index->size(), 0u) << origins[0].port << " " << origins[1].port;
  }
}

TEST_F(HttpCacheDataTest, CountingGivesZeroForAnEmptyOrReversedRange) {
  const Count all = Size(&cache_, WallTime(), WallTime::Max());
  EXPECT_FALSE(all.upper_bound);
  // Only the sign is checked, so the test does not depend on how many bytes the backend counts for
  // an entry.
  EXPECT_GT(all.result, 0);
  // The counter answers a reversed range itself, before asking the backend for any size.
  const Count reversed = Size(&cache_, At(300), At(200));
  EXPECT_FALSE(reversed.upper_bound);
  EXPECT_EQ(reversed.result, 0);
  // The memory store sizes a time range itself: two of the four entries.
  const Count part = Size(&cache_, At(150), At(350));
  // A false flag shows that the backend sized the range and the whole-cache fallback was not used.
  EXPECT_FALSE(part.upper_bound);
  EXPECT_GT(part.result, 0);
  EXPECT_LT(part.result, all.result);
}

TEST_F(HttpCacheDataTest, WithoutACacheBothAnswerWithoutABackend) {
  Count none = Size(nullptr, WallTime(), WallTime::Max());
  EXPECT_FALSE(none.upper_bound);
  EXPECT_EQ(none.result, 0);
  bool done = false;
  std::unique_ptr<HttpCacheDataRemover> remover =
      HttpCacheDataRemover::CreateAndStart(
          static_cast<net::HttpCache*>(nullptr), nullptr, std::nullopt,
          WallTime(), WallTime::Max(),
          base::BindSingleUse([](bool* done, HttpCacheDataRemover*) { *done = true; },
                              &done));
  env_.RunUntilIdle();
  EXPECT_TRUE(done);
  // The fixture's own cache was not passed in, so its four entries must be untouched.
  EXPECT_EQ(Keys().size(), 4u);

  // A remover destroyed before its report reports nothing.
  done = false;
  // Only the report matters from here on: the backend can answer at once, so entries may already
  // be gone when the remover is destroyed.
  remover = HttpCacheDataRemover::CreateAndStart(
      &cache_, nullptr, Filter(1, {}, {}), WallTime(), WallTime::Max(),
      base::BindSingleUse([](bool* done, HttpCacheDataRemover*) { *done = true; },
                          &done));
  // Destroyed before the task runner gets a turn, so a posted report finds its weak handle dead.
  remover.reset();
  env_.RunUntilIdle();
  EXPECT_FALSE(done);
}

TEST(NetworkContextHttpCacheTest, AContextWithoutACacheAnswersBothRequests) {
  lumo::test::UseCoreThunks();
  base::MockTimeEnvironment env;
  // Both ends are declared before the context, and `ours` stays open until after the context is
  // destroyed.
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  NetworkContext context(std::move(theirs), nullptr, {});
  bool cleared = false;
  // Empty until the answer comes, which tells "no answer" apart from an answer of false and 0.
  std::optional<std::pair<bool, int64_t>> size;
  context.ClearHttpCache(lumom::TimeRecord{0}, lumom::TimeRecord{INT64_MAX},
                         Filter(0, {"a.test"}, {}),
                         base::BindSingleUse([](bool* cleared) { *cleared = true; },
                                             &cleared));
  context.ComputeHttpCacheSize(
      lumom::TimeRecord{0}, lumom::TimeRecord{INT64_MAX},
      base::BindSingleUse(
          [](std::optional<std::pair<bool, int64_t>>* size, bool upper,
             int64_t result) { *size = {upper, result}; },
          &size));
  // Checked before the tasks run: the context too must not answer from inside the call.
  EXPECT_FALSE(cleared);
  env.RunUntilIdle();
  EXPECT_TRUE(cleared);
  // Without a cache the size is an exact 0, in line with the counter's answer for a null cache.
  EXPECT_EQ(size, std::make_pair(false, int64_t{0}));
}

// The leading fields are skipped by their slashes alone, whatever they contain. The fourth key has
// a number between its sites and its URL, which shows that the last blank decides where the URL
// starts, not a fixed count of parts.
TEST(CacheKeyUrlTest, TheUrlFollowsTheFieldsAndTheIsolationPart) {
  struct Case {
    const char* key;
    const char* url;
  } cases[] = {
      {"1/0/https://a.test/x", "https://a.test/x"},
      {"0/77/https://a.test/x?y=1", "https://a.test/x?y=1"},
      // The isolation text has blanks of its own, between its sites.
      {"1/0/_dk_https://t.test https://f.test https://a.test/", "https://a.test/"},
      {"1/0/_dk_s_https://t.test https://t.test 2 https://a.test/",
       "https://a.test/"},
      {"1/0/_dk_nourl", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlTextOfCacheKey(c.key), c.url) << c.key;
  }
  EXPECT_EQ(RegistrableDomainOrHost("www.b.test"), "b.test");
  // An IP address and a single-label name have no registrable domain, so both come back as given.
  EXPECT_EQ(RegistrableDomainOrHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(RegistrableDomainOrHost("localhost"), "localhost");
}

}  // namespace
}  // namespace network
