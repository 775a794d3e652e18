// What cache transactions record of themselves: their state trace, their
// net-log events and the histograms of their disk use and patterns.

#include <map>
#include <set>

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/http/cache/http_cache_transaction_test_util.h"

namespace net {
namespace {

using namespace cache_transaction_test;

// The state handlers a transaction runs are instant events on the
// transaction's own track, which spans the transaction and names its URL;
// each carries what its handler ran on or decided, and the steps of the
// walk that only lead to others show nothing.
TEST_F(HttpCacheTransactionTest, StatesAreTracedOnTheTransactionsTrack) {
  network_->Script("/t", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "t"}});
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  EXPECT_EQ("t", Run(Request("/t")).body);
  // Served from the entry the first one stored.
  EXPECT_EQ("t", Run(Request("/t")).body);
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  const base::trace_event::ParsedTrace trace =
      base::trace_event::GetParsedTraceForTesting();
  base::trace_event::ClearTraceEventsForTesting();
  std::set<uint64_t> tracks;
  for (const auto& [uuid, name] : trace.track_names) {
    if (name == "HttpCacheTransactionState") tracks.insert(uuid);
  }
  ASSERT_FALSE(tracks.empty());
  std::vector<std::string> states;
  std::map<std::string, base::trace_event::TracedValue> args;
  int begins = 0;
  int ends = 0;
  for (const auto& event : trace.events) {
    if (!tracks.count(event.track_uuid)) continue;
    using base::trace_event::TracePhase;
    if (event.phase == TracePhase::kInstant) {
      states.push_back(event.name);
      args.emplace(event.name, event.args);
    }
    if (event.phase == TracePhase::kBegin) {
      ++begins;
      const std::string* url = event.args.Find("url");
      ASSERT_NE(nullptr, url);
      EXPECT_NE(std::string::npos, url->find("/t"));
    }
    if (event.phase == TracePhase::kEnd) ++ends;
  }
  EXPECT_EQ(2, begins);
  EXPECT_EQ(2, ends);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ("DoGetBackendComplete", states.front());
  EXPECT_EQ(states.end(), std::find(states.begin(), states.end(), "DoGetBackend"));
  EXPECT_EQ(states.end(),
            std::find(states.begin(), states.end(), "DoNotifyConnected"));
  struct Expected {
    const char* state;
    const char* arg;
    const char* value;  // null: any value
  } expected[] = {
      {"DoGetBackendComplete", "should_pass_through", "false"},
      {"DoGetBackendComplete", "mode", nullptr},
      {"DoInitEntry", nullptr, nullptr},
      {"DoOpenOrCreateEntryComplete", "result", "created"},
      {"DoSendRequest", nullptr, nullptr},
      {"DoSendRequestComplete", "result", "0"},
      {"DoSendRequestComplete", "elapsed", nullptr},
      {"DoSuccessfulSendRequest", "response_code", "200"},
      {"WriteResponseInfoToEntry", "truncated", "false"},
      {"DoCacheWriteResponseComplete", "result", nullptr},
      {"DoFinishHeaders", "result", "0"},
      {"Read", "buf_len", nullptr},
      {"DoNetworkReadCacheWrite", "read_buf_len", nullptr},
      {"WriterAboutToBeRemovedFromEntry", "result", "0"},
      {"DoCacheReadResponseComplete", "io_buf_len", nullptr},
      {"DoCacheReadData", "read_offset", "0"},
      {"DoCacheReadDataComplete", "result", "1"},
      {"DoneWithEntry", "entry_is_complete", "true"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.state);
    auto it = args.find(e.state);
    ASSERT_NE(args.end(), it);
    if (!e.arg) continue;
    const std::string* value = it->second.Find(e.arg);
    ASSERT_NE(nullptr, value) << e.arg;
    if (e.value) {
      EXPECT_EQ(e.value, *value) << e.arg;
    }
  }
}

// Joining an entry is one net-log event, and over a disk store its wait is
// measured.
TEST_F(HttpCacheTransactionTest, AddingToAnEntryIsLoggedAndTimedOnDisk) {
  NetLog log;
  EventsOfType observer(NetLogEventType::HTTP_CACHE_ADD_TO_ENTRY);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  auto samples = [] {
    int64_t total = 0;
    for (const auto& [bucket, n] :
         base::GetHistogramSamplesForTesting("HttpCache.AddTransactionToEntry"))
      total += n;
    return total;
  };
  const int64_t before = samples();
  network_->Script("/m", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "m"}});
  EXPECT_EQ("m", Run(Request("/m")).body);
  EXPECT_EQ(before, samples()) << "not timed over a memory store";
  EXPECT_EQ((std::vector<std::string>{"begin {}", "end {}"}), observer.events);
  observer.events.clear();
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/d", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "d"}});
  EXPECT_EQ("d", Run(Request("/d")).body);
  EXPECT_EQ("d", Run(Request("/d")).body);
  EXPECT_EQ(before + 2, samples());
  EXPECT_EQ(4u, observer.events.size());
  log.RemoveObserver(&observer);
}

// Waiting for the store, opening or creating the entry, and the doom and
// create of a request that replaces what is stored are net-log events from
// start to end; the end of an open says what it found.
TEST_F(HttpCacheTransactionTest, EntryStepsAreLoggedFromStartToEnd) {
  NetLog log;
  EventsOfType backend(NetLogEventType::HTTP_CACHE_GET_BACKEND);
  EventsOfType open(NetLogEventType::HTTP_CACHE_OPEN_OR_CREATE_ENTRY);
  EventsOfType doom(NetLogEventType::HTTP_CACHE_DOOM_ENTRY);
  EventsOfType create(NetLogEventType::HTTP_CACHE_CREATE_ENTRY);
  for (EventsOfType* o : {&backend, &open, &doom, &create})
    log.AddObserver(o, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  network_->Script("/s", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "s"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60", "t"}});
  const std::vector<std::string> begin_end = {"begin {}", "end {}"};
  struct Case {
    int32_t load_flags;
    std::vector<std::string> open;
    std::vector<std::string> doom_and_create;
  } cases[] = {
      {0, {"begin {}", "end {\"result\":\"created\"}"}, {}},
      {0, {"begin {}", "end {\"result\":\"opened\"}"}, {}},
      {kLoadBypassCache, {}, begin_end},
  };
  for (const Case& c : cases) {
    for (EventsOfType* o : {&backend, &open, &doom, &create}) o->events.clear();
    ASSERT_EQ(OK, Run(Request("/s", c.load_flags)).rv);
    EXPECT_EQ(begin_end, backend.events) << c.load_flags;
    EXPECT_EQ(c.open, open.events) << c.load_flags;
    EXPECT_EQ(c.doom_and_create, doom.events) << c.load_flags;
    EXPECT_EQ(c.doom_and_create, create.events) << c.load_flags;
  }
  // A read-only request for a key nobody stored: the open fails.
  open.events.clear();
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/none", kLoadOnlyFromCache)).rv);
  EXPECT_EQ((std::vector<std::string>{"begin {}", "end {\"net_error\":-2}"}),
            open.events);
  run_log_ = SourcedNetLog();
  for (EventsOfType* o : {&backend, &open, &doom, &create}) log.RemoveObserver(o);
}

int64_t TotalSamples(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name)) total += n;
  return total;
}

// Every body read from the entry records the entry's sizes; storing an
// answer that has no validators records once whether it is fresh at all.
TEST_F(HttpCacheTransactionTest, BodyReadsRecordTheEntrySizes) {
  const char* kSizes[] = {"HttpCache.Experimental.Read.EntryResponseInfoSize",
                          "HttpCache.Experimental.Read.EntryContentSize",
                          "HttpCache.Experimental.Read.EntryTotalSize"};
  constexpr char kFresh[] = "HttpCache.ResponseFreshnessIsZero";
  network_->Script("/z", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "12345"}});
  std::map<int64_t, int64_t> fresh = base::GetHistogramSamplesForTesting(kFresh);
  EXPECT_EQ("12345", Run(Request("/z")).body);
  EXPECT_EQ(fresh[0] + 1, base::GetHistogramSamplesForTesting(kFresh)[0])
      << "a minute of freshness";
  std::vector<int64_t> before;
  for (const char* name : kSizes) before.push_back(TotalSamples(name));
  std::map<int64_t, int64_t> content =
      base::GetHistogramSamplesForTesting("HttpCache.Experimental.Read.EntryContentSize");
  Outcome read = Run(Request("/z"));
  ASSERT_EQ(CacheEntryStatus::kUsed, read.cache_status);
  const int64_t reads = TotalSamples(kSizes[0]) - before[0];
  EXPECT_GE(reads, 1);
  for (size_t i = 1; i < std::size(kSizes); ++i)
    EXPECT_EQ(reads, TotalSamples(kSizes[i]) - before[i]) << kSizes[i];
  EXPECT_EQ(content[5] + reads,
            base::GetHistogramSamplesForTesting("HttpCache.Experimental.Read.EntryContentSize")[5]);

  fresh = base::GetHistogramSamplesForTesting(kFresh);
  network_->Script("/y", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0", "y"}});
  EXPECT_EQ("y", Run(Request("/y")).body);
  EXPECT_EQ(fresh[1] + 1, base::GetHistogramSamplesForTesting(kFresh)[1]);
}

// With its switch on, the entry-hint check is also recorded by whether the
// request's main-frame origin was visited recently.
TEST_F(HttpCacheTransactionTest, EntryRejectionSplitsByRecentMainFrameAccess) {
  constexpr char kRecent[] = "HttpCache.EntryRejectionStatus.MainFrameOriginRecentlyAccessed";
  constexpr char kNotRecent[] =
      "HttpCache.EntryRejectionStatus.MainFrameOriginNotRecentlyAccessed";
  network_->Script("/r", {{kFreshWithValidators, "r"}});
  const int64_t recent = TotalSamples(kRecent);
  const int64_t not_recent = TotalSamples(kNotRecent);
  EXPECT_EQ("r", Run(Request("/r")).body);
  EXPECT_EQ(recent, TotalSamples(kRecent)) << "switched off";
  EXPECT_EQ(not_recent, TotalSamples(kNotRecent)) << "switched off";
  base::ScopedFeatureStateForTesting on("UpdateIsMainFrameOriginRecentlyAccessed", true);
  env_.RunUntilIdle();
  EXPECT_EQ("r", Run(Request("/r", kLoadIsMainFrameOriginRecentlyAccessed)).body);
  env_.RunUntilIdle();
  EXPECT_EQ("r", Run(Request("/r")).body);
  EXPECT_EQ(recent + 1, TotalSamples(kRecent));
  EXPECT_EQ(not_recent + 1, TotalSamples(kNotRecent));
}

// The network transaction of a validation goes away once the 304 is
// merged; what it sent and received stays the transaction's.
TEST_F(HttpCacheTransactionTest, DroppedNetworkTransactionLeavesItsCounts) {
  network_->Script("/c", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"c\"",
                           "body"},
                          {kNotModified, ""}});
  EXPECT_EQ("body", Run(Request("/c")).body);
  HttpRequestInfo request = Request("/c");
  std::unique_ptr<HttpTransaction> trans =
      cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kValidated),
            trans->ResponseInfo()->cache_status);
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ(100, trans->TotalReceivedBytes());
  EXPECT_EQ(10, trans->TotalSentBytes());
}

// The disk time of a transaction that went to the network is recorded
// whenever it touched the disk ("...2"), and in the plain histograms only
// when some time passed; range transactions are not timed.
TEST_F(HttpCacheTransactionTest, DiskTimeOfTransactionsThatSentARequest) {
  constexpr char kRead2[] = "HttpCache.TotalDiskCacheTimePerTransaction.Read2";
  constexpr char kRead[] = "HttpCache.TotalDiskCacheTimePerTransaction.Read";
  constexpr char kWrite2[] = "HttpCache.TotalDiskCacheTimePerTransaction.Write2";
  auto count = [](const char* name) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name))
      total += n;
    return total;
  };
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/dt", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"d\"",
                            "timed"},
                           {kNotModified, ""}});
  const int64_t read2 = count(kRead2), read = count(kRead), write2 = count(kWrite2);
  // A new entry: its headers and body are written.
  ASSERT_EQ("timed", Run(Request("/dt")).body);
  EXPECT_EQ(read2, count(kRead2));
  EXPECT_EQ(write2 + 1, count(kWrite2));
  // A validation: the stored headers are read, the merged ones written, the
  // body read; no time passes on the mock clock.
  ASSERT_EQ("timed", Run(Request("/dt")).body);
  EXPECT_EQ(read2 + 1, count(kRead2));
  EXPECT_EQ(read, count(kRead));
  EXPECT_EQ(write2 + 2, count(kWrite2));
  // Pieces of a range are not timed.
  network_->Serve("/dtr", {"\"r\"", PatternBody()});
  ASSERT_EQ(OK, Run(RangeRequest("/dtr", "bytes=0-9")).rv);
  EXPECT_EQ(read2 + 1, count(kRead2));
  EXPECT_EQ(write2 + 2, count(kWrite2));
}

// Style sheets, scripts and fonts loaded under a top frame of another
// origin are also counted apart; a sibling host of the same site is another
// origin, and so is the same host over another scheme.
TEST_F(HttpCacheTransactionTest, ThirdPartySubresourcesAreCountedApart) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  auto total = [](const char* name) {
    int64_t n = 0;
    for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
      n += count;
    return n;
  };
  struct Case {
    const char* type;
    const char* name;
    const char* third_party_name;
  } cases[] = {
      {"text/css", "HttpCache.Pattern.CSS", "HttpCache.Pattern.CSSThirdParty"},
      {"text/javascript", "HttpCache.Pattern.JavaScript",
       "HttpCache.Pattern.JavaScriptThirdParty"},
      {"font/woff2", "HttpCache.Pattern.Font", "HttpCache.Pattern.FontThirdParty"},
  };
  struct Top {
    const char* origin;  // "" for a request without a top frame.
    bool third_party;
  } tops[] = {
      {"", false},
      {"http://a.test", false},
      {"http://www.a.test", true},
      {"https://a.test", true},
      {"http://other.test", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (const Top& top : tops) {
      const std::string path = "/sub" + std::to_string(n++);
      network_->Script(path, {{std::string("HTTP/1.1 200 OK\nCache-Control: "
                                           "max-age=60\nContent-Type: ") +
                                   c.type,
                               "x"}});
      HttpRequestInfo request = Request(path);
      if (*top.origin) {
        const url::CanonicalURL top_url{std::string_view(top.origin)};
        request.top_frame_origin = url::SecurityOrigin(top_url);
        const SchemefulSite site{top_url};
        request.network_isolation_key = NetworkIsolationKey(site, site);
      }
      const int64_t plain = total(c.name);
      const int64_t third = total(c.third_party_name);
      ASSERT_EQ(OK, Run(request).rv);
      EXPECT_EQ(plain + 1, total(c.name));
      EXPECT_EQ(third + (top.third_party ? 1 : 0), total(c.third_party_name))
          << top.origin;
    }
  }
}

TEST_F(HttpCacheTransactionTest, PatternHistogramsCountDiskStoresOnly) {
  constexpr char kPattern[] = "HttpCache.Pattern";
  constexpr char kReason[] = "HttpCache.Pattern.NotCoveredReason";
  auto added = [](const char* name, std::map<int64_t, int64_t>* before) {
    std::map<int64_t, int64_t> now = base::GetHistogramSamplesForTesting(name);
    std::map<int64_t, int64_t> diff;
    for (const auto& [bucket, count] : now) {
      if (count != (*before)[bucket]) diff[bucket] = count - (*before)[bucket];
    }
    *before = now;
    return diff;
  };
  std::map<int64_t, int64_t> pattern = base::GetHistogramSamplesForTesting(kPattern);
  std::map<int64_t, int64_t> reason = base::GetHistogramSamplesForTesting(kReason);
  network_->Script("/p", {{kFreshWithValidators, "p"}});
  Run(Request("/p"));
  EXPECT_TRUE(added(kPattern, &pattern).empty()) << "a memory store";

  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/p", {{kFreshWithValidators, "p"}});
  struct Case {
    const char* header;  // Or null.
    const char* method;
    std::map<int64_t, int64_t> pattern;
    std::map<int64_t, int64_t> reason;
  } cases[] = {
      {nullptr, "GET", {{2, 1}}, {}},                // NotCached
      {nullptr, "GET", {{3, 1}}, {}},                // Used
      {"If-None-Match: \"other\"", "GET", {{1, 1}}, {{9, 1}}},  // Other
      {"Range: bytes=0-0", "GET", {{1, 1}}, {{6, 1}}},
      {nullptr, "HEAD", {}, {}},                     // Only GET counts.
  };
  for (const Case& c : cases) {
    HttpRequestInfo request = Request("/p", 0, c.method);
    if (c.header) {
      const std::string header = c.header;
      const size_t colon = header.find(':');
      request.extra_headers.Put(header.substr(0, colon), header.substr(colon + 2));
    }
    Run(request);
    EXPECT_EQ(c.pattern, added(kPattern, &pattern)) << (c.header ? c.header : c.method);
    EXPECT_EQ(c.reason, added(kReason, &reason)) << (c.header ? c.header : c.method);
  }
}

}  // namespace
}  // namespace net
