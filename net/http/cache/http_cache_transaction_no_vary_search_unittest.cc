// Cache transactions that answer from another URL's entry through
// No-Vary-Search: the use results, their net-log events and timings, and
// the index's settings and clears.

#include <set>

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/http/cache/http_cache_transaction_test_util.h"

namespace net {
namespace {

using namespace cache_transaction_test;

// A caller's own validators are for its own URL: its conditional request
// borrows no entry, whether or not they match the stored one, and goes out
// for the caller's URL.
TEST_F(HttpCacheTransactionTest, CallerConditionalRequestsBorrowNoEntry) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  // The header makes queries that differ only in utm equivalent, so without a validator of its own
  // utm=2 could be answered from the utm=1 entry.
  network_->Script("/q", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"q\"\nNo-Vary-Search: params=(\"utm\")",
                           "shared"},
                          {kNotModified, ""},
                          {kNotModified, ""}});
  ASSERT_EQ("shared", Run(Request("/q?utm=1")).body);
  size_t sent = network_->sent().size();
  // The first tag equals the stored ETag and the second does not, so a borrow that depended on the
  // comparison would show up in one of the two rounds.
  for (const char* etag : {"\"q\"", "\"other\""}) {
    SCOPED_TRACE(etag);
    HttpRequestInfo request = Request("/q?utm=2");
    request.extra_headers.Put("If-None-Match", etag);
    ASSERT_EQ(OK, Run(request).rv);
    // The stored entry is still fresh, so a borrow would send nothing. The count goes from 1 to 2
    // and then to 3, one request per round.
    ASSERT_EQ(++sent, network_->sent().size());
    EXPECT_EQ("http://a.test/q?utm=2", network_->sent().back().url);
  }
}

// A borrowed entry that holds the cut start of a body over 2 GiB cannot be
// resumed: a read-only request misses, any other fetches its own URL.
TEST_F(HttpCacheTransactionTest, BorrowedCutEntryOverTwoGigabytesIsLeftForTheOwnUrl) {
  // The announced 3000000000 bytes exceed 2147483647, the largest signed 32-bit value, while only
  // the four bytes of "part" arrive, which leaves a cut entry behind.
  network_->Script("/t", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"t\"\n"
                           "No-Vary-Search: params=(\"utm\")\nContent-Length: 3000000000",
                           "part"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60", "own"}});
  Run(Request("/t?utm=1"));
  ASSERT_EQ(1u, NetworkCount());
  // The requests field is the running total since the test began, not the cost of one case, so the
  // order matters: the cache-only case stays at 1 and the next one reaches 2.
  struct Case {
    const char* query;
    int32_t load_flags;
    int rv;
    const char* body;
    size_t requests;
  } cases[] = {
      {"?utm=3", kLoadOnlyFromCache, ERR_CACHE_MISS, "", 1},
      {"?utm=2", 0, OK, "own", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Outcome outcome = Run(Request(std::string("/t") + c.query, c.load_flags));
    EXPECT_EQ(c.rv, outcome.rv);
    EXPECT_EQ(c.body, outcome.body);
    ASSERT_EQ(c.requests, NetworkCount());
  }
  // The total alone would also fit a resumed download of the stored URL; the address shows that
  // the caller's own URL was fetched.
  EXPECT_EQ("http://a.test/t?utm=2", network_->sent().back().url);
}

// An entry prefetched under the restricted rule answers no request that
// may not use it, also when borrowed: such a request fetches its own URL.
TEST_F(HttpCacheTransactionTest, BorrowedRestrictedPrefetchIsLeftForTheOwnUrl) {
  network_->Script("/p", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"p\"\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "prefetched"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60", "own"}});
  // This run stores the entry and its index record; the later request carries neither flag, so it
  // may not use what was prefetched here.
  ASSERT_EQ("prefetched",
            Run(Request("/p?utm=1", kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame)).body);
  Outcome outcome = Run(Request("/p?utm=2"));
  EXPECT_EQ(OK, outcome.rv);
  EXPECT_EQ("own", outcome.body);
  // One request for the prefetch and one for the caller's URL; serving the fresh borrowed entry
  // would have left the count at 1.
  ASSERT_EQ(2u, NetworkCount());
  EXPECT_EQ("http://a.test/p?utm=2", network_->sent().back().url);
}

// Runs a series of requests against one index record and checks that each adds exactly one sample,
// in the expected bucket, to the use-result histogram. Samples are compared as differences,
// because the histogram may already hold counts from earlier transactions.
TEST_F(HttpCacheTransactionTest, NoVarySearchUseResults) {
  constexpr char kName[] = "HttpCache.NoVarySearch.UseResult2";
  // Transactions over a memory store are not counted.
  std::map<int64_t, int64_t> before = base::GetHistogramSamplesForTesting(kName);
  network_->Script("/m", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "m"}});
  EXPECT_EQ("m", Run(Request("/m")).body);
  EXPECT_EQ(before, base::GetHistogramSamplesForTesting(kName));

  UseForwardingStore(disk_cache::kDiskCacheKind);
  // Three replies serve five steps: the first fetch, the 304 for utm=3 and the full replacement
  // for utm=4. The two steps in between are answered from the store.
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"n\"\nNo-Vary-Search: params=(\"utm\")",
                           "shared"},
                          {kNotModified, ""},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "replaced"}});
  // The sample field is the bucket that must grow. The steps are a chain: utm=1 fills the index,
  // utm=2 borrows from it, and utm=1 again matches its own URL. Each advance of 120 seconds then
  // exceeds the 60 seconds of max-age, so utm=3 has to validate, and utm=4 has to do so again
  // after that renewal.
  struct Step {
    const char* query;
    base::TimeDelta advance;
    CacheEntryStatus status;
    const char* body;
    int sample;
  } steps[] = {
      {"?utm=1", base::TimeDelta(), CacheEntryStatus::kNotCached, "shared", 1},
      {"?utm=2", base::TimeDelta(), CacheEntryStatus::kUsed, "shared", 3},
      {"?utm=1", base::TimeDelta(), CacheEntryStatus::kUsed, "shared", 2},
      {"?utm=3", base::TimeDelta::FromSeconds(120), CacheEntryStatus::kValidated,
       "shared", 9},
      {"?utm=4", base::TimeDelta::FromSeconds(120), CacheEntryStatus::kUpdated,
       "replaced", 10},
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    Outcome outcome = Run(Request(std::string("/n") + step.query));
    EXPECT_EQ(step.status, outcome.cache_status) << step.query;
    EXPECT_EQ(step.body, outcome.body) << step.query;
    std::map<int64_t, int64_t> now = base::GetHistogramSamplesForTesting(kName);
    std::map<int64_t, int64_t> added;
    // Reading before[bucket] creates a zero for a bucket not seen earlier, so a bucket's first
    // sample counts as a growth of 1.
    for (const auto& [bucket, count] : now) {
      if (count != before[bucket]) added[bucket] = count - before[bucket];
    }
    // Comparing the whole map also catches a second sample, or one in another bucket.
    EXPECT_EQ((std::map<int64_t, int64_t>{{step.sample, 1}}), added) << step.query;
    // The baseline moves on with each step, otherwise the samples of earlier steps would be
    // reported again.
    before = now;
  }
  // The validation went to the stored URL, not the caller's.
  EXPECT_EQ("http://a.test/n?utm=1", network_->sent()[1].url);
  // The request set no validator itself; this one comes from the ETag of the stored response.
  EXPECT_EQ("\"n\"", network_->sent()[1].headers.GetHeader("If-None-Match"));
}

// The net log spans the use of another URL's entry: from the lookup that
// found it to the end of the transaction, or to the restart that gave it
// up, which names its reason.
TEST_F(HttpCacheTransactionTest, NoVarySearchUseIsANetLogEvent) {
  NetLog log;
  // The observer keeps events of this one type, so the exact comparisons below are not disturbed
  // by the transaction's other log entries.
  EventsOfType observer(NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"n\"\nNo-Vary-Search: params=(\"utm\")",
                           "shared"}});
  // The longer script gives utm=3 a reply of its own, yet the cache-only request below ends in a
  // miss instead of returning "own".
  network_->Script("/n?utm=3", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60",
                                 "own"}});
  EXPECT_EQ("shared", Run(Request("/n?utm=1")).body);
  // With an empty index the lookup returns kNoMatch before it logs, so a plain fetch opens no
  // event.
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ("shared", Run(Request("/n?utm=2")).body);
  // A use that succeeds ends without a restart reason, hence the empty parameters on the END
  // entry.
  EXPECT_EQ((std::vector<std::string>{
                "begin {\"cached_url\":\"http://a.test/n?utm=1\","
                "\"request_url\":\"http://a.test/n?utm=2\"}",
                "end {}"}),
            observer.events);
  observer.events.clear();

  // Stale under ONLY_FROM_CACHE: the borrowed entry would need validation.
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  // At 120 seconds the entry is past its max-age of 60. Validating it needs the network, which
  // this flag forbids, so the borrowed use is given up and the request's own URL misses as well.
  Outcome cache_only = Run(Request("/n?utm=3", kLoadOnlyFromCache));
  EXPECT_EQ(ERR_CACHE_MISS, cache_only.rv);
  // One BEGIN and one END: the restart does not open a second borrowed use.
  ASSERT_EQ(2u, observer.events.size());
  EXPECT_EQ("end {\"restart_reason\":\"ReadOnlyNeedsValidation\"}",
            observer.events[1]);
  // The observer is declared after the log and so is destroyed before it; removing it here keeps
  // the log from holding a dangling pointer.
  log.RemoveObserver(&observer);
}

// Both the borrowed use and the decompression of the borrowed entry's
// body are open when the transaction goes away mid-body: the borrowed
// use ends first, then the decompression.
TEST_F(HttpCacheTransactionTest, DroppedReaderOfABorrowedCompressedEntryEndsItsEvents) {
  // Collects both event types in one list, since the test is about their order relative to each
  // other.
  class Events : public NetLogObserverBase {
   public:
    void OnAddEntry(const NetLogEntry& entry) override {
      const char* phase = entry.phase == NetLogEventPhase::BEGIN ? "begin "
                          : entry.phase == NetLogEventPhase::END ? "end "
                                                                 : "none ";
      if (entry.type == NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL)
        seen.push_back(phase + std::string("borrowed use"));
      if (entry.type == NetLogEventType::HTTP_CACHE_DECOMPRESS)
        seen.push_back(phase + std::string("decompression"));
    }
    std::vector<std::string> seen;
  };
  const std::string body = test::CompressibleBody(30000);
  const std::string frame = test::ZstdCompress(body);
  ASSERT_FALSE(frame.empty()) << "the zstd tool is needed";
  // Content-Length gives the size of the uncompressed body, which is what the network delivers in
  // the first run.
  constexpr char kHeaders[] =
      "HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
      "No-Vary-Search: params=(\"utm\")\nContent-Length: 30000\n";
  network_->Script("/c", {{kHeaders, body}});
  const HttpRequestInfo first = Request("/c?utm=1");
  // This run creates both the entry and the index record that utm=2 will later match; the rewrite
  // below replaces only the entry's contents.
  ASSERT_EQ(body, Run(first).body);

  // The stored body becomes its compressed form.
  disk_cache::DiskCacheBackend* backend = nullptr;
  // The callback copies the backend pointer into the local variable, and running the loop below
  // gives it the chance to arrive before the pointer is checked.
  cache_->GetBackend(base::BindSingleUse(
      [](disk_cache::DiskCacheBackend** out, int, disk_cache::DiskCacheBackend* b) {
        *out = b;
      },
      &backend));
  env_.RunUntilIdle();
  ASSERT_TRUE(backend);
  // The response record is rebuilt because it must now state the decompressed length, 30000, next
  // to a body that is stored compressed. Both times are set to the current clock, so the entry
  // counts as fresh and needs no validation.
  HttpResponseInfo stored;
  stored.headers = std::make_shared<HttpResponseHeaders>(
      HttpText::JoinRawHeaderBlock(kHeaders));
  stored.request_time = stored.response_time = clock_.Now();
  stored.decompressed_content_length = 30000;
  const std::string record = SerializeStoredResponseInfo(stored, false);
  // Uses the key of the utm=1 request, so the entry being rewritten is the one the index record
  // leads to.
  disk_cache::EntryOpenResult opened = backend->OpenOrCreateEntry(
      *GenerateCacheKeyForRequest(first), NetRequestPriority::MEDIUM, {});
  ASSERT_EQ(OK, opened.net_error());
  disk_cache::DiskCacheEntry* entry = opened.ReleaseEntry();
  auto record_buf = MakeNetBuffer<StringNetBuffer>(record);
  auto frame_buf = MakeNetBuffer<StringNetBuffer>(frame);
  // Stream 0 takes the response record and stream 1 the body. The final argument truncates each
  // stream at the end of the write; without it the longer uncompressed body would leave its tail
  // behind the frame.
  ASSERT_EQ(static_cast<int>(record.size()),
            entry->WriteData(0, 0, record_buf.get(), record.size(), {}, true));
  ASSERT_EQ(static_cast<int>(frame.size()),
            entry->WriteData(1, 0, frame_buf.get(), frame.size(), {}, true));
  // ReleaseEntry handed the raw pointer to the test, which therefore has to close the entry, and
  // must not touch it afterwards.
  entry->CloseEntry();
  cache_->set_zstd_decompression(true);

  NetLog log;
  Events events;
  log.AddObserver(&events, NetLogCaptureMode::kDefault);
  const HttpRequestInfo borrowing = Request("/c?utm=2");
  {
    // The inner scope destroys the transaction while the observer is still registered, so the
    // closing events are seen.
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    const SourcedNetLog net_log =
        SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
    ASSERT_EQ(OK, Wait(trans->Start(&borrowing, Capture(), net_log)));
    // Reading 100 of 30000 bytes leaves the body unfinished, which keeps both events open until
    // the transaction is destroyed.
    auto buf = SizedNetBuffer::Create(100);
    ASSERT_EQ(100, Wait(trans->Read(buf.get(), buf->size(), Capture())));
    EXPECT_EQ(body.substr(0, 100), std::string(buf->data(), 100));
    // Checked before the scope ends, to show that neither event has been closed by the read
    // itself.
    EXPECT_EQ((std::vector<std::string>{"begin borrowed use", "begin decompression"}),
              events.seen);
  }
  EXPECT_EQ((std::vector<std::string>{"begin borrowed use", "begin decompression",
                                      "end borrowed use", "end decompression"}),
            events.seen);
  EXPECT_EQ(1u, NetworkCount()) << "served from the borrowed entry";
  log.RemoveObserver(&events);
}

// Uses four queries that differ only in utm to see, after each clear, whether the index record
// still leads to the entry stored for utm=1.
TEST_F(HttpCacheTransactionTest, ClearedNoVarySearchRecordsNoLongerAnswer) {
  network_->Script("/v", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "v"}});
  EXPECT_EQ("v", Run(Request("/v?utm=1")).body);
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/v?utm=2")).cache_status);
  // Another origin's clear leaves the record; its own origin's removes it.
  cache_->ClearNoVarySearchEntries(
      0, {url::SecurityOrigin(url::CanonicalURL("http://b.test/"))}, {},
      base::WallTime(), base::WallTime::Max());
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/v?utm=3")).cache_status);
  // The time range covers everything, as in the call before, so the origin is the only thing that
  // differs between the two clears.
  cache_->ClearNoVarySearchEntries(
      0, {url::SecurityOrigin(url::CanonicalURL("http://a.test/"))}, {},
      base::WallTime(), base::WallTime::Max());
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/v?utm=4")).cache_status);
  // The fetches for utm=1 and utm=4; utm=2 and utm=3 were answered from the stored entry.
  EXPECT_EQ(2u, NetworkCount());
}

// Counts samples before and after two cache-only requests, one that finds an unusable record and
// one that finds none, to separate the lookup timings from the lost time.
TEST_F(HttpCacheTransactionTest, NoVarySearchLookupAndLostTimeAreMeasured) {
  // Adds up all buckets, because the measured duration, and with it the bucket, varies from run to
  // run.
  auto count = [](const char* name) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name))
      total += n;
    return total;
  };
  network_->Script("/t", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "t"}});
  EXPECT_EQ("t", Run(Request("/t?utm=1")).body);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  // Baselines are needed because the first request above has already recorded a lookup, and
  // earlier tests in the process may have recorded more.
  const int64_t hits = count("HttpCache.NoVarySearch.LookupTime.Hit");
  const int64_t misses = count("HttpCache.NoVarySearch.LookupTime.Miss");
  const int64_t lookups = count("HttpCache.NoVarySearch.LookupTime");
  const int64_t lost = count("HttpCache.NoVarySearch.NotUsableLostTime2");
  // The borrowed entry needs validation, which a cache-only read cannot
  // make: the request starts over with its own URL, which misses, and no
  // second lookup is made.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/t?utm=2", kLoadOnlyFromCache)).rv);
  // A hit is counted although the request fails: the lookup did find a record, and only the entry
  // behind it was unusable.
  EXPECT_EQ(hits + 1, count("HttpCache.NoVarySearch.LookupTime.Hit"));
  EXPECT_EQ(misses, count("HttpCache.NoVarySearch.LookupTime.Miss"));
  // One lookup for the whole request, since the restart turns nvs_enabled off before the
  // transaction tries its own URL.
  EXPECT_EQ(lookups + 1, count("HttpCache.NoVarySearch.LookupTime"));
  EXPECT_EQ(lost + 1, count("HttpCache.NoVarySearch.NotUsableLostTime2"));
  // A plain miss costs no lost time.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/u", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(misses + 1, count("HttpCache.NoVarySearch.LookupTime.Miss"));
  // Nothing was borrowed for this URL, so the count stays where the first request left it.
  EXPECT_EQ(lost + 1, count("HttpCache.NoVarySearch.NotUsableLostTime2"));
}

// Checks how the max_entries parameter is read: zero turns the index off, values up to 2147483647
// are taken as given, and anything larger or not a number falls back to 1000.
TEST(HttpCacheNoVarySearchTest, MaxEntriesSetting) {
  struct Case {
    const char* value;
    uint64_t max_entries;  // 0: no index.
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"2147483647", 2147483647},
      // Beyond what the index takes: the default, not a stopped process.
      {"2147483648", 1000},
      {"4294967295", 1000},
      {"many", 1000},
  };
  for (const Case& c : cases) {
    // The parameter has to be in force before the cache is constructed, so each round sets it
    // first and then builds a new cache.
    base::ScopedFeatureParamsForTesting params(kHttpCacheNoVarySearch,
                                               {{"max_entries", c.value}});
    ManualClock clock;
    HttpCache cache(std::make_unique<ScriptedNetwork>(&clock), nullptr, &clock);
    NoVarySearchCache* index = cache.no_vary_search_cache();
    // A missing index is a null pointer, which is mapped to 0 here to fit the table.
    EXPECT_EQ(c.max_entries, index ? index->max_entries() : 0) << c.value;
  }
}

// A store that only records the keys it is told were used elsewhere, and
// those it is asked to doom.
class ExternalHitStore : public disk_cache::DiskCacheBackend {
 public:
  // The list is borrowed, not owned, and must outlive the store; the tests declare it before the
  // cache for that reason.
  explicit ExternalHitStore(std::vector<std::string>* hits)
      : DiskCacheBackend(disk_cache::kMemoryCacheKind), hits_(hits) {}
  int32_t CountEntries(NetCompletionCallback) override { return 0; }
  disk_cache::EntryOpenResult OpenOrCreateEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    // Opening and creating both fail, so no entry can come from this store and the recorded keys
    // are its only visible effect.
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  disk_cache::EntryOpenResult OpenEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  disk_cache::EntryOpenResult CreateEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  int DoomEntry(const std::string& key, NetRequestPriority,
                NetCompletionCallback) override {
    // The prefix tells dooms from external hits, which share the list so that their order can be
    // checked as well.
    hits_->push_back("doom " + key);
    return OK;
  }
  int DoomAllEntries(NetCompletionCallback) override { return OK; }
  int DoomEntriesBetween(base::WallTime, base::WallTime,
                         NetCompletionCallback) override {
    return OK;
  }
  int DoomEntriesSince(base::WallTime, NetCompletionCallback) override {
    return OK;
  }
  int64_t CalculateSizeOfAllEntries(
      disk_cache::SizeCompletionCallback) override {
    return 0;
  }
  std::unique_ptr<disk_cache::EntryIterator> NewEntryIterator() override {
    return nullptr;
  }
  void ReportStats(std::vector<std::pair<std::string, std::string>>*) override {}
  void OnExternalCacheHit(const std::string& key) override {
    hits_->push_back(key);
  }
  int64_t MaxEntryFileSize() const override { return 1 << 20; }

 private:
  std::vector<std::string>* const hits_;
};

// Passes the caller's list on to the store it makes, so a test can read what the store was told
// without holding a pointer to the store.
class ExternalHitStoreFactory : public HttpCacheBackendFactory {
 public:
  explicit ExternalHitStoreFactory(std::vector<std::string>* hits)
      : HttpCacheBackendFactory(disk_cache::kMemoryCacheKind,
                                disk_cache::BackendChoice::kDefault, nullptr,
                                base::FilePath(), 0, false),
        hits_(hits) {}
  disk_cache::BackendCreationResult CreateBackend(
      NetLog*, disk_cache::BackendCreationCallback) override {
    // The result is returned at once rather than through the callback, which is why the tests can
    // pass an empty callback to CreateBackend and expect OK directly.
    return disk_cache::BackendCreationResult::Made(
        std::make_unique<ExternalHitStore>(hits_));
  }

 private:
  std::vector<std::string>* const hits_;
};

// An external hit reports the key of the URL that was used and, if the index finds a match for it,
// the key of the stored URL too.
TEST(HttpCacheNoVarySearchTest, ExternalHitAlsoTouchesTheEntryThatAnswers) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  // Declared before the cache, so it is still alive when the cache and its store are destroyed.
  std::vector<std::string> hits;
  HttpCache cache(std::make_unique<ScriptedNetwork>(&clock),
                  std::make_unique<ExternalHitStoreFactory>(&hits), &clock);
  // Without a store nothing is told.
  cache.OnExternalCacheHit(url::CanonicalURL("http://a.test/n"), "GET",
                           NetworkIsolationKey(), true);
  EXPECT_TRUE(hits.empty());
  ASSERT_EQ(OK, cache.CreateBackend(NetCompletionCallback()));

  HttpRequestInfo stored;
  stored.url = url::CanonicalURL("http://a.test/n?utm=1&id=5");
  stored.method = "GET";
  // Writes the record straight into the index. No entry needs to exist, because an external hit
  // only passes keys on.
  cache.no_vary_search_cache()->InsertFromResponse(
      stored, HttpResponseHeaders(HttpText::JoinRawHeaderBlock(
                  "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"utm\")\n")));
  // With utm ignored, utm=2&id=5 matches the record and yields two keys, its own first. The
  // recorded URL matches itself, so its key appears twice. A different id or path finds no record
  // and yields one key.
  struct Case {
    const char* url;
    std::vector<std::string> hits;
  } cases[] = {
      {"http://a.test/n?utm=2&id=5",
       {"1/0/http://a.test/n?utm=2&id=5", "1/0/http://a.test/n?utm=1&id=5"}},
      {"http://a.test/n?utm=1&id=5",
       {"1/0/http://a.test/n?utm=1&id=5", "1/0/http://a.test/n?utm=1&id=5"}},
      {"http://a.test/n?id=6", {"1/0/http://a.test/n?id=6"}},
      {"http://a.test/other", {"1/0/http://a.test/other"}},
  };
  for (const Case& c : cases) {
    hits.clear();
    cache.OnExternalCacheHit(url::CanonicalURL(c.url), "GET",
                             NetworkIsolationKey(), true);
    EXPECT_EQ(c.hits, hits) << c.url;
  }
  // A disabled cache tells nobody.
  hits.clear();
  // The URL used next gave two keys in the table above, so an empty list can only come from the
  // mode.
  cache.set_mode(HttpCache::Mode::kDisabled);
  cache.OnExternalCacheHit(url::CanonicalURL("http://a.test/n?utm=2&id=5"),
                           "GET", NetworkIsolationKey(), true);
  EXPECT_TRUE(hits.empty());
}

// An external hit names the entry by the credentials the use carried; a
// doom by URL names the plain GET entry, whatever the unsafe request's own
// flags, and nothing when the isolation key cannot be stored under.
TEST(HttpCacheNoVarySearchTest, ExternalHitsAndUrlDoomsNameTheirKeys) {
  base::MockTimeEnvironment env;
  // With this feature on, the credentials become part of the key, so the two hits below differ in
  // their first digit: 0 for false and 1 for true.
  base::ScopedFeatureStateForTesting credentials("SplitCacheByIncludeCredentials", true);
  ManualClock clock;
  std::vector<std::string> hits;
  HttpCache cache(std::make_unique<ScriptedNetwork>(&clock),
                  std::make_unique<ExternalHitStoreFactory>(&hits), &clock);
  const url::CanonicalURL url("http://a.test/c");
  cache.DoomEntryForUrl(url, NetworkIsolationKey(), false, false, std::nullopt);
  EXPECT_TRUE(hits.empty()) << "no store yet";
  ASSERT_EQ(OK, cache.CreateBackend(NetCompletionCallback()));
  cache.OnExternalCacheHit(url, "GET", NetworkIsolationKey(), false);
  cache.OnExternalCacheHit(url, "GET", NetworkIsolationKey(), true);
  cache.DoomEntryForUrl(url, NetworkIsolationKey(), false, false, std::nullopt);
  // Lets any work the doom has posted finish before the list is compared.
  env.RunUntilIdle();
  // The doom names the same key as the hit with credentials, although its own call passed false
  // for both flags.
  EXPECT_EQ((std::vector<std::string>{"0/0/http://a.test/c", "1/0/http://a.test/c",
                                      "doom 1/0/http://a.test/c"}),
            hits);
  hits.clear();
  {
    // Splitting by isolation key is confined to this block. An empty key is transient, so no cache
    // key can be made from it and the doom ends without reaching the store.
    base::ScopedFeatureStateForTesting split("SplitCacheByNetworkIsolationKey", true);
    ASSERT_TRUE(NetworkIsolationKey().IsTransient());
    cache.DoomEntryForUrl(url, NetworkIsolationKey(), false, false, std::nullopt);
    env.RunUntilIdle();
  }
  EXPECT_TRUE(hits.empty()) << "a transient isolation key names no entry";
}

// Installing a store, an external hit and the index lookup it makes are
// slices of the network trace.
TEST(HttpCacheNoVarySearchTest, StoreCreationAndExternalHitsAreTraced) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  std::vector<std::string> hits;
  HttpCache cache(std::make_unique<ScriptedNetwork>(&clock),
                  std::make_unique<ExternalHitStoreFactory>(&hits), &clock);
  // Drops events left by earlier tests, which could otherwise satisfy the checks below.
  base::trace_event::ClearTraceEventsForTesting();
  // Tracing is switched on after the cache is constructed but before the store is made, so that
  // the installation is captured.
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  ASSERT_EQ(OK, cache.CreateBackend(NetCompletionCallback()));
  cache.OnExternalCacheHit(url::CanonicalURL("http://a.test/n?id=6"), "GET",
                           NetworkIsolationKey(), true);
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  std::set<std::string> begun;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // A slice has a begin and an end event; taking only the begins into a set is enough to show
    // that each one was opened, however often.
    if (event.phase == base::trace_event::TracePhase::kBegin) begun.insert(event.name);
  }
  base::trace_event::ClearTraceEventsForTesting();
  for (const char* name : {"HttpCache::OnBackendCreated",
                           "HttpCache::OnExternalCacheHit",
                           "NoVarySearchCache::Lookup"}) {
    EXPECT_TRUE(begun.count(name)) << name;
  }
  // The index is empty, so the lookup is traced but adds no second key.
  EXPECT_EQ(std::vector<std::string>{"1/0/http://a.test/n?id=6"}, hits);
}

}  // namespace
}  // namespace net
