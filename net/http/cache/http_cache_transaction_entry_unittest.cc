// Cache transactions sharing entries: readers and writers of one entry,
// waits behind them and their time limits, the store's requests of one
// key, and entries the cache must not use.

#include "net/http/cache/http_cache_transaction_test_util.h"

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/http/request_priority_task_runner.h"

namespace net {
namespace {

using namespace cache_transaction_test;

// The connected callback hears of every response served from the entry,
// as cached; refusing the cached address space dooms the entry.
TEST_F(HttpCacheTransactionTest, ConnectedCallbackHearsOfCachedResponses) {
  struct Case {
    const char* name;
    int callback_result;
    int rv;
    size_t requests;  // For the second GET.
    bool entry_kept;
  } cases[] = {
      {"accepted", OK, OK, 0, true},
      // Asked of the network instead, and stored anew.
      {"address space blocked",
       ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY, OK, 1,
       true},
      {"inconsistent address space", ERR_INCONSISTENT_IP_ADDRESS_SPACE,
       ERR_INCONSISTENT_IP_ADDRESS_SPACE, 0, false},
      {"another refusal", ERR_ACCESS_DENIED, ERR_ACCESS_DENIED, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/cc" + std::to_string(&c - cases);
    network_->Script(path, {{kFreshWithValidators, "cached"}});
    ASSERT_EQ("cached", Run(Request(path)).body);
    std::vector<TransportInfo::Type> heard;
    bool refused_once = false;
    HttpRequestInfo request = Request(path);
    auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    trans->SetConnectedCallback(base::BindReusable(
        [](std::vector<TransportInfo::Type>* heard, bool* refused_once, int result,
           const TransportInfo& info, NetCompletionCallback) -> int {
          heard->push_back(info.type);
          if (*refused_once) return OK;
          *refused_once = true;
          return result;
        },
        &heard, &refused_once, c.callback_result));
    const size_t before = NetworkCount();
    int rv = Wait(trans->Start(&request, Capture(), SourcedNetLog()));
    EXPECT_EQ(c.rv, rv);
    EXPECT_EQ(std::vector<TransportInfo::Type>{TransportInfo::Type::kCached}, heard);
    EXPECT_EQ(before + c.requests, NetworkCount());
    if (rv == OK) {
      EXPECT_EQ("cached", ReadAll(trans.get(), &env_));
    }
    trans.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS,
              Run(Request(path, kLoadOnlyFromCache)).rv);
  }
  // Each stored piece of a range is announced; the one fetched between
  // them is not.
  const std::string body = PatternBody(10000);
  network_->Serve("/ccr", {"\"s1\"", body});
  ASSERT_EQ(OK, Run(RangeRequest("/ccr", "bytes=0-99")).rv);
  ASSERT_EQ(OK, Run(RangeRequest("/ccr", "bytes=8192-8291")).rv);
  const size_t before = NetworkCount();
  int heard = 0;
  HttpRequestInfo request = RangeRequest("/ccr", "bytes=0-8291");
  auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  trans->SetConnectedCallback(base::BindReusable(
      [](int* heard, const TransportInfo&, NetCompletionCallback) -> int {
        ++*heard;
        return OK;
      },
      &heard));
  ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
  EXPECT_TRUE(ReadAll(trans.get(), &env_) == body.substr(0, 8292));
  EXPECT_EQ(2, heard);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("bytes=100-8191", network_->sent().back().headers.GetHeader("Range"));
}

// A stale stored response whose validation meets an inconsistent address
// space is doomed; the caller gets the error.
TEST_F(HttpCacheTransactionTest, InconsistentAddressSpaceOnValidationDoomsTheEntry) {
  network_->Script("/ia", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"i\"",
                            "stale"},
                           {"", "", ERR_INCONSISTENT_IP_ADDRESS_SPACE}});
  ASSERT_EQ("stale", Run(Request("/ia")).body);
  EXPECT_EQ(ERR_INCONSISTENT_IP_ADDRESS_SPACE, Run(Request("/ia")).rv);
  EXPECT_EQ(ERR_CACHE_MISS,
            Run(Request("/ia", kLoadOnlyFromCache | kLoadSkipCacheValidation)).rv);
}

// Transactions for one URL share the body's one network read, also one
// that joins after the first bytes went by: it reads those from the entry.
TEST_F(HttpCacheTransactionTest, ConcurrentTransactionsShareOneNetworkRead) {
  const std::string kBody = "a body read once and shared by every writer";
  network_->Script("/s", {{kFreshWithValidators, kBody}});
  HttpRequestInfo request = Request("/s");
  int first_rv, second_rv, late_rv;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  EXPECT_EQ(ERR_IO_PENDING, first_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, first_rv);
  EXPECT_EQ(OK, second_rv);
  auto buf = SizedNetBuffer::Create(7);
  ASSERT_EQ(7, first->Read(buf.get(), buf->size(), NetCompletionCallback()));
  auto late = StartInto(cache_.get(), &request, &late_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, late_rv);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            late->ResponseInfo()->cache_status);
  EXPECT_EQ(kBody, ReadAll(late.get(), &env_));
  EXPECT_EQ(kBody.substr(7), ReadAll(first.get(), &env_));
  EXPECT_EQ(kBody, ReadAll(second.get(), &env_));
  EXPECT_EQ(1u, NetworkCount());
  EXPECT_EQ(kBody, Run(Request("/s")).body);
  EXPECT_EQ(1u, NetworkCount());
}

// With the request-priority runners switched on for the cache and its
// transactions, queued work and the wait for an entry still run: the body
// is shared, and a waiter behind a held headers phase gives up after 20 s.
TEST_F(HttpCacheTransactionTest, PriorityRunnersCarryQueuedWorkAndLockTimeouts) {
  base::ScopedFeatureStateForTesting on("NetTaskScheduler2", true);
  base::ScopedFeatureParamsForTesting params(
      kNetTaskScheduler2, {{"http_cache", "true"}, {"http_cache_transaction", "true"}});
  const std::string kBody = "one network read for both";
  network_->Script("/s", {{kFreshWithValidators, kBody}});
  HttpRequestInfo shared = Request("/s");
  int first_rv, second_rv;
  auto first = StartInto(cache_.get(), &shared, &first_rv);
  auto second = StartInto(cache_.get(), &shared, &second_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, first_rv);
  ASSERT_EQ(OK, second_rv);
  EXPECT_EQ(kBody, ReadAll(first.get(), &env_));
  EXPECT_EQ(kBody, ReadAll(second.get(), &env_));
  EXPECT_EQ(1u, NetworkCount());

  Answer held{kFreshWithValidators, "locked"};
  held.hold = true;
  network_->Script("/l", {held, {kFreshWithValidators, "locked"}});
  HttpRequestInfo locked = Request("/l");
  int holder_rv, waiter_rv;
  auto holder = StartInto(cache_.get(), &locked, &holder_rv);
  env_.RunUntilIdle();
  auto waiter = StartInto(cache_.get(), &locked, &waiter_rv);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(19999999));
  EXPECT_EQ(ERR_IO_PENDING, waiter_rv);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(OK, waiter_rv);
  EXPECT_EQ(3u, NetworkCount()) << "past the cache to the network";
}

// What those waiting behind a writer get when it goes away mid-body.
TEST_F(HttpCacheTransactionTest, WriterGoingAwayMidBody) {
  const std::string kBody = "twenty-eight bytes of a body";
  const std::string kNoValidators = "HTTP/1.1 200 OK\nCache-Control: max-age=60";
  struct Case {
    const char* name;
    std::string headers;
    const char* method;
    int32_t waiter_flags;
    int waiter_rv;      // The waiter's start.
    std::string body;   // What the waiter reads.
    size_t requests;    // Network requests in all.
  } cases[] = {
      // A joined writer reads on alone.
      {"joined writer", kNoValidators, "GET", 0, OK, kBody, 1},
      // A reader waiting for the body starts over; the entry is gone.
      {"reader, entry doomed", kNoValidators, "GET", kLoadOnlyFromCache,
       ERR_CACHE_MISS, "", 1},
      // A HEAD cannot join the writers: it waits, then starts over and is
      // answered by the fresh headers of the kept, truncated entry.
      {"head, entry kept truncated",
       kFreshWithValidators + std::string("\nContent-Length: 28"), "HEAD", 0,
       OK, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/g" + std::to_string(&c - cases);
    network_->Script(path, {{c.headers, kBody}});
    HttpRequestInfo request = Request(path);
    HttpRequestInfo waiting = Request(path, c.waiter_flags, c.method);
    const size_t before = NetworkCount();
    int writer_rv, waiter_rv;
    auto writer = StartInto(cache_.get(), &request, &writer_rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, writer_rv);
    auto buf = SizedNetBuffer::Create(7);
    ASSERT_EQ(7, writer->Read(buf.get(), buf->size(), NetCompletionCallback()));
    auto waiter = StartInto(cache_.get(), &waiting, &waiter_rv);
    env_.RunUntilIdle();
    writer.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(c.waiter_rv, waiter_rv);
    if (waiter_rv == OK) {
      EXPECT_EQ(c.body, ReadAll(waiter.get(), &env_));
    }
    EXPECT_EQ(before + c.requests, NetworkCount());
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(200, waiter->ResponseInfo()->headers->response_code());
      EXPECT_EQ("28", waiter->ResponseInfo()->headers->JoinedValue("Content-Length"));
    }
    waiter.reset();
    env_.RunUntilIdle();
    if (std::string_view(c.method) == "HEAD") {
      // The cut entry is still there to be resumed: its first missing byte
      // is asked for under its validator.
      network_->Script(path, {{"HTTP/1.1 206 Partial Content\n"
                               "Content-Range: bytes 7-7/28\n"
                               "Content-Length: 1\nETag: \"v1\"",
                               "b"},
                              {"HTTP/1.1 206 Partial Content\n"
                               "Content-Range: bytes 7-27/28\n"
                               "Content-Length: 21\nETag: \"v1\"",
                               kBody.substr(7)}});
      EXPECT_EQ(kBody, Run(Request(path)).body);
      ASSERT_EQ(before + c.requests + 2, NetworkCount());
      EXPECT_EQ("bytes=7-7", network_->sent()[before + c.requests]
                                 .headers.GetHeader("Range")
                                 .value_or(""));
    }
  }
}

TEST_F(HttpCacheTransactionTest, DestroyedWaiterAndCacheAreSafe) {
  network_->Script("/q", {{kFreshWithValidators, "queued"}});
  HttpRequestInfo request = Request("/q");
  int first_rv, second_rv, third_rv;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  auto third = StartInto(cache_.get(), &request, &third_rv);
  second.reset();  // Leaves the queue.
  env_.RunUntilIdle();
  EXPECT_EQ(OK, first_rv);
  EXPECT_EQ(OK, third_rv);
  EXPECT_EQ("queued", ReadAll(first.get(), &env_));
  first.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            third->ResponseInfo()->cache_status);
  EXPECT_EQ(1u, NetworkCount());
  // The cache goes while the transaction still holds the entry.
  cache_.reset();
  auto buf = SizedNetBuffer::Create(100);
  EXPECT_EQ(ERR_UNEXPECTED, third->Read(buf.get(), buf->size(), NetCompletionCallback()));
  third.reset();
  env_.RunUntilIdle();
}

// Two requests that must replace the entry (no-cache) and want a range each
// doom the entry the other has just made and waits in. Each goes on in the
// entry it made, doomed or not: neither is sent back to start over, which
// made them doom each other's entries without end.
TEST_F(HttpCacheTransactionTest, ReplacingRangeRequestsDoNotStartEachOtherOver) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  store_->set_hold(true);
  const std::string body = PatternBody(100);
  network_->Serve("/d", {"\"d\"", body});
  HttpRequestInfo request = RangeRequest("/d", "bytes=0-9");
  request.extra_headers.Put("Cache-Control", "no-cache");
  int first_rv = 1, second_rv = 1;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  // Each round answers the store's open, create and doom requests held
  // so far; a few rounds are all two requests need.
  for (int round = 0; round < 8 && (first_rv == ERR_IO_PENDING || second_rv == ERR_IO_PENDING);
       ++round) {
    store_->Release();
    env_.RunUntilIdle();
  }
  ASSERT_EQ(OK, first_rv);
  ASSERT_EQ(OK, second_rv);
  EXPECT_EQ(body.substr(0, 10), ReadAll(first.get(), &env_));
  EXPECT_EQ(body.substr(0, 10), ReadAll(second.get(), &env_));
}

// A writer that lags behind the others reads what they stored first, also
// when, left alone, it stops the cache writing: only the bytes after the
// stored ones come from the network.
TEST_F(HttpCacheTransactionTest, LaggingWriterThatStopsTheCacheWriteReadsTheStoredBytesFirst) {
  const std::string body = PatternBody(300);
  network_->Script("/l", {{kFreshWithValidators, body}});
  HttpRequestInfo request = Request("/l");
  int lagging_rv = 1, leading_rv = 1;
  auto lagging = StartInto(cache_.get(), &request, &lagging_rv);
  auto leading = StartInto(cache_.get(), &request, &leading_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, lagging_rv);
  ASSERT_EQ(OK, leading_rv);
  auto read = [this](HttpTransaction* trans, int length) {
    auto buf = SizedNetBuffer::Create(length);
    int rv = ERR_IO_PENDING;
    const int now = trans->Read(
        buf.get(), length,
        base::BindSingleUse([](int* out, int result) { *out = result; }, &rv));
    if (now != ERR_IO_PENDING) rv = now;
    env_.RunUntilIdle();
    return rv > 0 ? std::string(buf->data(), rv) : std::string();
  };
  ASSERT_EQ(body.substr(0, 100), read(leading.get(), 100));
  ASSERT_EQ(body.substr(0, 5), read(lagging.get(), 5));
  leading.reset();
  env_.RunUntilIdle();

  lagging->StopCacheWrite();
  std::string rest;
  for (std::string piece; !(piece = read(lagging.get(), 64)).empty();) rest += piece;
  EXPECT_EQ(body.substr(5), rest);
}

// A range request that could not validate one entry (it had no validators)
// and starts over, to meet another entry that has one, validates that one:
// its 304 keeps the stored body rather than replacing the entry, and the
// caller, who asked nothing conditional, never sees it.
TEST_F(HttpCacheTransactionTest, RestartedValidationTakesItsNotModifiedAsValidation) {
  const std::string body = PatternBody(40);
  network_->Script("/c", {{"HTTP/1.1 200 OK\nContent-Length: 4294967296", body},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=3600\n"
                           "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\n"
                           "Accept-Ranges: bytes\nContent-Length: 40",
                           body},
                          {kNotModified, ""}});
  // The first writer's entry has no validators; the range request waits
  // in it while a request that must replace the entry makes another.
  HttpRequestInfo plain = Request("/c");
  HttpRequestInfo range = RangeRequest("/c", "bytes=0-");
  range.extra_headers.Put("Cache-Control", "max-age=0");
  HttpRequestInfo replacing = Request("/c");
  replacing.extra_headers.Put("Cache-Control", "no-cache");
  int plain_rv = 1, range_rv = 1, replacing_rv = 1;
  auto first = StartInto(cache_.get(), &plain, &plain_rv);
  auto ranged = StartInto(cache_.get(), &range, &range_rv);
  auto second = StartInto(cache_.get(), &replacing, &replacing_rv);
  env_.RunUntilIdle();
  // The range request waits for the replacing writer's body.
  ASSERT_EQ(OK, replacing_rv);
  ASSERT_EQ(body, ReadAll(second.get(), &env_));
  env_.RunUntilIdle();
  ASSERT_EQ(OK, range_rv);
  ASSERT_EQ(3u, NetworkCount());
  ASSERT_TRUE(network_->sent()[2].headers.GetHeader("If-Modified-Since"));
  EXPECT_EQ(206, ranged->ResponseInfo()->headers->response_code());
  EXPECT_EQ(body, ReadAll(ranged.get(), &env_));
}

// A validating transaction whose entry fails while its conditional request
// is out starts its headers phase again when the answer comes; when the
// cache went meanwhile, that restart answers ERR_UNEXPECTED.
TEST_F(HttpCacheTransactionTest, RestartAfterTheCacheWentAnswersUnexpected) {
  // The network outlives the cache, as the transactions here do.
  ScriptedNetwork network(&clock_);
  cache_ = std::make_unique<HttpCache>(
      std::make_unique<ForwardingNetwork>(&network),
      HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(1 << 20), &clock_);
  cache_->set_tick_clock(env_.GetMockTickClock());
  Answer validation = {kNotModified, ""};
  validation.hold = true;
  network.Script("/v", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"v1\"\n"
                         "Content-Length: 8",
                         "unfinish"},
                        validation});
  HttpRequestInfo request = Request("/v");
  int writer_rv = 1, validator_rv = 1;
  auto writer = StartInto(cache_.get(), &request, &writer_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, writer_rv);
  auto validator = StartInto(cache_.get(), &request, &validator_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(2u, network.sent().size());
  ASSERT_EQ("If-None-Match", ValidatorSent(network.sent()[1]));
  ASSERT_EQ(ERR_IO_PENDING, validator_rv);

  // The writer goes before any byte of the body: the entry is given up and
  // the validator must start over; then the cache goes too.
  writer.reset();
  cache_.reset();
  network.ReleaseHeld();
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_UNEXPECTED, validator_rv);
  validator.reset();
  env_.RunUntilIdle();
}

// The cache goes while the writers of an entry read its body: the read
// that is running on the network and the one waiting for it are both
// answered, as every read after the cache is gone is.
TEST_F(HttpCacheTransactionTest, ReadsOfTheWritersAreAnsweredWhenTheCacheGoes) {
  network_->Script("/w", {{kFreshWithValidators, "0123456789"}});
  HttpRequestInfo request = Request("/w");
  int first_rv = 1, second_rv = 1;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, first_rv);
  ASSERT_EQ(OK, second_rv);
  ASSERT_EQ(1u, NetworkCount());
  network_->set_hold_reads(true);
  auto first_buf = SizedNetBuffer::Create(4);
  auto second_buf = SizedNetBuffer::Create(4);
  int first_read = 1, second_read = 1;
  auto into = [](int* out) {
    return base::BindSingleUse([](int* rv, int result) { *rv = result; }, out);
  };
  ASSERT_EQ(ERR_IO_PENDING, first->Read(first_buf.get(), 4, into(&first_read)));
  ASSERT_EQ(ERR_IO_PENDING, second->Read(second_buf.get(), 4, into(&second_read)));
  ASSERT_EQ(1u, network_->held_reads());

  cache_.reset();
  network_ = nullptr;  // It went with the cache.
  // Answered in posted tasks, not inside the cache's destruction.
  EXPECT_EQ(1, first_read);
  EXPECT_EQ(1, second_read);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_UNEXPECTED, first_read);
  EXPECT_EQ(ERR_UNEXPECTED, second_read);
  EXPECT_EQ(ERR_UNEXPECTED, first->Read(first_buf.get(), 4, into(&first_read)));
  first.reset();
  second.reset();
  env_.RunUntilIdle();
}

// Waits for another transaction's use of the entry end after 20 s: then
// the request goes past the cache. One that had ended its headers phase
// and may have changed the entry (it did not only read) takes the entry
// with it; the holder still gets its whole answer.
TEST_F(HttpCacheTransactionTest, EntryLockTimesOutAfterTwentySeconds) {
  struct Case {
    const char* name;
    // The holder's network answer waits (it holds the headers phase), or
    // it is answered and reads its body only after the wait (it holds the
    // writers).
    bool hold_headers;
    const char* method;
    int32_t load_flags;
    int rv;
    bool entry_kept;
  } cases[] = {
      {"queued for the headers phase", true, "GET", 0, OK, true},
      {"a head behind the writers", false, "HEAD", 0, OK, false},
      {"a reader behind the writers", false, "GET", kLoadOnlyFromCache,
       ERR_CACHE_MISS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/l" + std::to_string(&c - cases);
    Answer holder_answer{kFreshWithValidators, "locked"};
    holder_answer.hold = c.hold_headers;
    network_->Script(path, {holder_answer, {kFreshWithValidators, "locked"}});
    HttpRequestInfo request = Request(path);
    HttpRequestInfo waiting = Request(path, c.load_flags, c.method);
    int holder_rv, waiter_rv;
    auto holder = StartInto(cache_.get(), &request, &holder_rv);
    env_.RunUntilIdle();
    auto waiter = StartInto(cache_.get(), &waiting, &waiter_rv);
    env_.RunUntilIdle();
    const size_t sent = NetworkCount();
    // Behind the headers phase it waits for the cache; behind the writers,
    // for their network read (which the scripted one reports as idle).
    EXPECT_EQ(c.hold_headers ? LoadState::WAITING_FOR_CACHE : LoadState::IDLE,
              waiter->CurrentLoadState());
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(19999999));
    EXPECT_EQ(ERR_IO_PENDING, waiter_rv);
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(c.rv, waiter_rv);
    EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUndefined),
              waiter->ResponseInfo()->cache_status);
    // Past the cache to the network, unless the cache was all it may use.
    EXPECT_EQ(sent + (c.rv == OK ? 1 : 0), NetworkCount());
    waiter.reset();
    network_->ReleaseHeld();
    env_.RunUntilIdle();
    ASSERT_EQ(OK, holder_rv);
    EXPECT_EQ("locked", ReadAll(holder.get(), &env_));
    holder.reset();
    env_.RunUntilIdle();
    const Outcome stored = Run(Request(path, kLoadOnlyFromCache));
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS, stored.rv);
    if (c.entry_kept) {
      EXPECT_EQ("locked", stored.body);
    }
  }
  // A wait that ends in time is not cut off later.
  network_->Script("/l", {{kFreshWithValidators, "locked"}});
  HttpRequestInfo request = Request("/l");
  HttpRequestInfo reading = Request("/l", kLoadOnlyFromCache);
  int holder_rv, reader_rv;
  auto holder = StartInto(cache_.get(), &request, &holder_rv);
  env_.RunUntilIdle();
  auto reader = StartInto(cache_.get(), &reading, &reader_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_IO_PENDING, reader_rv);
  EXPECT_EQ("locked", ReadAll(holder.get(), &env_));
  EXPECT_EQ(OK, reader_rv);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(30));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            reader->ResponseInfo()->cache_status);
  EXPECT_EQ("locked", ReadAll(reader.get(), &env_));
}

// A transaction that goes away after its headers phase, while it waits
// for the writers, takes the entry with it unless it only read.
TEST_F(HttpCacheTransactionTest, WaiterGoingAwayAfterItsHeadersPhase) {
  const struct {
    const char* method;
    int32_t load_flags;
    bool entry_kept;
  } kCases[] = {{"HEAD", 0, false}, {"GET", kLoadOnlyFromCache, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.method);
    const std::string path = std::string("/w") + c.method;
    network_->Script(path, {{kFreshWithValidators, "written"}});
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request(path);
    HttpRequestInfo waiting = Request(path, c.load_flags, c.method);
    int holder_rv, waiter_rv;
    auto holder = StartInto(cache_.get(), &request, &holder_rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, holder_rv);
    auto waiter = StartInto(cache_.get(), &waiting, &waiter_rv);
    env_.RunUntilIdle();
    ASSERT_EQ(ERR_IO_PENDING, waiter_rv) << "behind the writers";
    waiter.reset();
    env_.RunUntilIdle();
    EXPECT_EQ("written", ReadAll(holder.get(), &env_));
    holder.reset();
    env_.RunUntilIdle();
    const Outcome stored = Run(Request(path, kLoadOnlyFromCache));
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS, stored.rv);
    EXPECT_EQ(before + 1, NetworkCount()) << "only the holder's request";
  }
}

// The cache may already have told a waiter to start over when the
// waiter's own lock timeout falls due: the waiter hears once, from
// whichever came first, and goes on as a plain request. The writer's
// announced body is too big for anyone to join it, so the waiters stay
// queued behind it until their time runs out.
TEST_F(HttpCacheTransactionTest, LockTimeoutAndAQueuedRestartAnswerOnce) {
  constexpr char kTooBigToJoin[] =
      "HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v1\"\n"
      "Content-Length: 100000000";
  struct Heard {
    int rv = ERR_IO_PENDING;
    int calls = 0;
  };
  struct Case {
    const char* name;
    // Two waiters whose timeouts fall due together: the first one's
    // leaving fails the entry and tells the second to start over.
    // Otherwise one waiter, and the writer goes away in a task due at
    // the waiter's timeout but run before it.
    bool two_waiters;
    // The waiters' network requests wait until released.
    bool hold_retry;
  } cases[] = {
      {"timeouts due together", true, false},
      {"timeouts due together, retry held", true, true},
      {"writer gone at the timeout", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/x" + std::to_string(&c - cases);
    Answer retry{kFreshWithValidators, "again"};
    retry.hold = c.hold_retry;
    network_->Script(path, {{kTooBigToJoin, "locked"}, retry});
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request(path);
    HttpRequestInfo head = Request(path, 0, "HEAD");
    int holder_rv;
    auto holder = StartInto(cache_.get(), &request, &holder_rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, holder_rv);
    if (!c.two_waiters) {
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE,
          base::BindSingleUse(
              [](std::unique_ptr<HttpTransaction>* t) { t->reset(); }, &holder),
          base::TimeDelta::FromSeconds(20));
    }
    std::vector<Heard> heard(c.two_waiters ? 2 : 1);
    std::vector<std::unique_ptr<HttpTransaction>> waiters;
    for (Heard& h : heard) {
      waiters.push_back(cache_->CreateTransaction(NetRequestPriority::MEDIUM));
      ASSERT_EQ(ERR_IO_PENDING,
                waiters.back()->Start(
                    &head,
                    base::BindSingleUse(
                        [](Heard* out, int result) {
                          out->rv = result;
                          ++out->calls;
                        },
                        &h),
                    SourcedNetLog()));
    }
    env_.RunUntilIdle();
    ASSERT_EQ(before + 1, NetworkCount());
    for (const Heard& h : heard) ASSERT_EQ(0, h.calls) << "behind the writer";

    env_.FastForwardBy(base::TimeDelta::FromSeconds(20));
    EXPECT_EQ(before + 1 + heard.size(), NetworkCount())
        << "each waiter asks the network once";
    for (const Heard& h : heard) {
      EXPECT_EQ(c.hold_retry ? 0 : 1, h.calls);
    }
    network_->ReleaseHeld();
    env_.RunUntilIdle();
    EXPECT_EQ(before + 1 + heard.size(), NetworkCount());
    for (size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(1, heard[i].calls);
      EXPECT_EQ(OK, heard[i].rv);
      ASSERT_TRUE(waiters[i]->ResponseInfo()->headers);
      EXPECT_EQ("1", waiters[i]->ResponseInfo()->headers->JoinedValue("X-Version"))
          << "the network's answer";
    }
    waiters.clear();
    holder.reset();
    env_.RunUntilIdle();
  }
}

// The store's requests of one key go one at a time; those queued behind
// one that cannot serve them start over.
TEST_F(HttpCacheTransactionTest, RequestsQueuedOnAKeyAreAnsweredInOrder) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/q", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "one"}});
  HttpRequestInfo plain = Request("/q");
  HttpRequestInfo no_cache = Request("/q");
  no_cache.extra_headers.Put("Cache-Control", "no-cache");
  store_->set_hold(true);
  int rv[3];
  // An open, a doom queued behind it, and an open queued behind the doom.
  auto first = StartInto(cache_.get(), &plain, &rv[0]);
  auto writer = StartInto(cache_.get(), &no_cache, &rv[1]);
  auto third = StartInto(cache_.get(), &plain, &rv[2]);
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/q"}),
            store_->calls());
  for (int round = 0; round < 5 && store_->held() > 0; ++round) {
    store_->Release();
    env_.RunUntilIdle();
  }
  store_->set_hold(false);
  env_.RunUntilIdle();
  for (int r : rv) EXPECT_EQ(OK, r);
  // The doom and the open behind it were answered ERR_CACHE_RACE: the doom
  // went again, to the entry the first open made, and a new entry was
  // made. The first had sent its request while joining its new entry:
  // with that entry doomed it went on without the cache.
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/q",
                                      "create 1/0/http://a.test/q"}),
            store_->calls());
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kNotCached),
            writer->ResponseInfo()->cache_status);
  EXPECT_FALSE(first->ResponseInfo()->was_cached);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            third->ResponseInfo()->cache_status);
  EXPECT_EQ("one", ReadAll(first.get(), &env_));
  EXPECT_EQ("one", ReadAll(writer.get(), &env_));
  EXPECT_EQ("one", ReadAll(third.get(), &env_));
}

// A transaction that goes away while its open is outstanding leaves the
// created entry doomed, and the request behind it starts over.
TEST_F(HttpCacheTransactionTest, OpenerGoingAwayDoomsTheCreatedEntry) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/g", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "g"}});
  HttpRequestInfo request = Request("/g");
  store_->set_hold(true);
  int rv[2];
  auto gone = StartInto(cache_.get(), &request, &rv[0]);
  auto waiter = StartInto(cache_.get(), &request, &rv[1]);
  gone.reset();
  store_->Release();
  env_.RunUntilIdle();
  store_->set_hold(false);
  store_->Release();
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv[1]);
  EXPECT_EQ("g", ReadAll(waiter.get(), &env_));
  // The waiter asked again for itself: a second open-or-create.
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/g",
                                      "open-or-create 1/0/http://a.test/g"}),
            store_->calls());
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kNotCached),
            waiter->ResponseInfo()->cache_status);
}

// A waiter whose restart the store answers at once, and whose callback
// then destroys a transaction queued behind it: the destroyed one is not
// told anything.
TEST_F(HttpCacheTransactionTest, WaiterDestroyedAfterANestedAnswerIsNotTold) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  HttpRequestInfo plain = Request("/k");
  HttpRequestInfo cached_only = Request("/k", kLoadOnlyFromCache);
  store_->set_hold(true);
  int rv_a = ERR_UNEXPECTED;
  int rv_d = ERR_UNEXPECTED;
  auto a = StartInto(cache_.get(), &plain, &rv_a);
  std::unique_ptr<HttpTransaction> d;
  int rv_c = ERR_UNEXPECTED;
  auto c = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  rv_c = c->Start(&cached_only,
                  base::BindSingleUse(
                      [](int* out, std::unique_ptr<HttpTransaction>* victim,
                         int result) {
                        *out = result;
                        victim->reset();
                      },
                      &rv_c, &d),
                  SourcedNetLog());
  d = StartInto(cache_.get(), &plain, &rv_d);
  ASSERT_EQ(ERR_IO_PENDING, rv_c);
  ASSERT_EQ(ERR_IO_PENDING, rv_d);
  a.reset();
  store_->set_hold(false);
  store_->Release();
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_CACHE_MISS, rv_c);
  EXPECT_EQ(nullptr, d);
  EXPECT_EQ(ERR_IO_PENDING, rv_d) << "the destroyed transaction was told";
  // The cache still serves the key.
  network_->Script("/k", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "k"}});
  EXPECT_EQ("k", Run(plain).body);
}

// With logical clears on, an opened entry used within a cleared range
// whose URL the filter selects is gone for the cache.
TEST_F(HttpCacheTransactionTest, LogicallyClearedEntriesAreNotUsed) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/l", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "old"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=600", "new"}});
  EXPECT_EQ("old", Run(Request("/l")).body);
  HttpCache::LogicalClearRecord all;
  all.delete_begin = base::WallTime();
  all.delete_end = base::WallTime::Max();
  all.origins = {url::SecurityOrigin(url::CanonicalURL("http://a.test/"))};
  cache_->AddLogicalClear(all);
  // Off by default: the records do nothing.
  EXPECT_EQ("old", Run(Request("/l")).body);
  cache_ = nullptr;
  UseForwardingStore(disk_cache::kDiskCacheKind);
  cache_->set_logical_clear_enabled(true);
  network_->Script("/l", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "old"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=600", "new"}});
  EXPECT_EQ("old", Run(Request("/l")).body);
  struct Case {
    uint32_t filter_mode;
    const char* origin;
    const char* path;
    const char* body;
  } cases[] = {
      // Another origin's clear leaves the entry.
      {0, "http://c.test", "/l", "old"},
      // The filter of "all but a.test" leaves it too.
      {1, "http://a.test", "/l", "old"},
      // A clear of its origin makes the next use go to the network.
      {0, "http://a.test", "/l", "new"},
  };
  for (const Case& c : cases) {
    HttpCache::LogicalClearRecord record;
    record.delete_begin = base::WallTime();
    record.delete_end = base::WallTime::Max();
    record.filter_mode = c.filter_mode;
    record.origins = {url::SecurityOrigin(url::CanonicalURL(c.origin))};
    cache_->AddLogicalClear(record);
    EXPECT_EQ(c.body, Run(Request(c.path)).body) << c.origin << c.filter_mode;
  }
}

// A new entry is joined while its request is already out; the answer is
// taken in once the cache has answered, with the entry or without it.
TEST_F(HttpCacheTransactionTest, NewEntryIsJoinedWhileTheRequestRuns) {
  network_->Script("/w", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "w"}});
  HttpRequestInfo request = Request("/w");
  int rv = 1;
  auto trans = StartInto(cache_.get(), &request, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  // Sent before the entry's queue task ran.
  EXPECT_EQ(1u, NetworkCount());
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv);
  EXPECT_EQ("w", ReadAll(trans.get(), &env_));
  trans.reset();
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/w")).cache_status);

  // The entry is doomed before the cache answers: the answer passes by.
  network_->Script("/x", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "x"}});
  HttpRequestInfo other = Request("/x");
  auto passed = StartInto(cache_.get(), &other, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  cache_->DoomEntryForUrl(other.url, other.network_isolation_key, false, false,
                          std::nullopt);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv);
  EXPECT_EQ("x", ReadAll(passed.get(), &env_));
  passed.reset();
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/x")).cache_status);
}

TEST_F(HttpCacheTransactionTest, EntryHintsAndNoStoreKeysSkipTheStore) {
  constexpr char kName[] = "HttpCache.EntryRejectionStatus";
  UseForwardingStore(disk_cache::kDiskCacheKind);
  const std::string key = "1/0/http://a.test/h";
  network_->Script("/h", {{kFreshWithValidators, "h"}});
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/h")).cache_status);
  store_->set_hints(key, 1);
  struct Case {
    const char* name;
    int32_t load_flags;
    int status;  // Of the histogram.
    CacheEntryStatus cache_status;
    bool doomed;
  } cases[] = {
      {"validation skipped: hints not looked at", kLoadSkipCacheValidation, 4,
       CacheEntryStatus::kUsed, false},
      {"only from the cache: hints not looked at", kLoadOnlyFromCache, 3,
       CacheEntryStatus::kUsed, false},
      // Rejected: doomed without being read, fetched again and stored anew.
      {"rejected", 0, 0, CacheEntryStatus::kCantConditionalize, true},
  };
  for (const Case& c : cases) {
    // The entry leaves the active ones once its queue task has run.
    env_.RunUntilIdle();
    std::map<int64_t, int64_t> before = base::GetHistogramSamplesForTesting(kName);
    const size_t calls = store_->calls().size();
    EXPECT_EQ(c.cache_status, Run(Request("/h", c.load_flags)).cache_status) << c.name;
    std::map<int64_t, int64_t> after = base::GetHistogramSamplesForTesting(kName);
    EXPECT_EQ(before[c.status] + 1, after[c.status]) << c.name;
    const bool doomed = store_->calls().size() > calls &&
                        store_->calls()[calls] == "doom " + key;
    EXPECT_EQ(c.doomed, doomed) << c.name;
  }

  // A key whose answer was "no-store" makes no entry next time.
  cache_->set_avoid_entry_creation_for_no_store(true);
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: no-store", "n"}});
  EXPECT_EQ("n", Run(Request("/n")).body);
  env_.RunUntilIdle();
  const size_t calls = store_->calls().size();
  Outcome again = Run(Request("/n"));
  EXPECT_EQ("n", again.body);
  EXPECT_EQ(calls, store_->calls().size()) << "the store was asked";
  EXPECT_EQ(4u, NetworkCount());
  // Under ONLY_FROM_CACHE such a key is a miss, never a network request.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/n", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(4u, NetworkCount());
}

// A validation answered with another response while a reader still reads
// the stored body: the old entry stays with the reader, and the answer is
// stored in a new entry.
TEST_F(HttpCacheTransactionTest, ChangedAnswerWhileReadingGoesToANewEntry) {
  network_->Script("/c", {{kFreshWithValidators, "the old body"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"v2\"",
                           "the new body"}});
  EXPECT_EQ("the old body", Run(Request("/c")).body);
  HttpRequestInfo request = Request("/c");
  int reader_rv, validator_rv;
  auto reader = StartInto(cache_.get(), &request, &reader_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, reader_rv);
  auto buf = SizedNetBuffer::Create(4);
  ASSERT_EQ(4, reader->Read(buf.get(), buf->size(), NetCompletionCallback()));
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  auto validator = StartInto(cache_.get(), &request, &validator_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, validator_rv);
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ("\"v1\"", network_->sent()[1].headers.GetHeader("If-None-Match"));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUpdated),
            validator->ResponseInfo()->cache_status);
  EXPECT_EQ("the new body", ReadAll(validator.get(), &env_));
  EXPECT_EQ("old body", ReadAll(reader.get(), &env_));
  reader.reset();
  validator.reset();
  Outcome later = Run(Request("/c"));
  EXPECT_EQ(CacheEntryStatus::kUsed, later.cache_status);
  EXPECT_EQ("the new body", later.body);
  EXPECT_EQ(2u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, NoStoreKeysAreRememberedMostRecentFirst) {
  cache_->MarkKeyNoStore("1/0/http://a.test/x");
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  EXPECT_FALSE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/y"));
  // The default capacity is 1000: the oldest goes first, a lookup refreshes.
  for (int i = 0; i < 999; ++i) cache_->MarkKeyNoStore("k" + std::to_string(i));
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  cache_->MarkKeyNoStore("one more");
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  EXPECT_FALSE(cache_->KeyHadNoStoreResponse("k0"));
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("k1"));
}

// The size parameter bounds the keys remembered; 0 remembers none, and a
// value that is not a count leaves the default.
TEST(HttpCacheNoStoreKeysTest, CapacitySetting) {
  struct Case {
    const char* value;
    int capacity;
  } cases[] = {{"0", 0}, {"1", 1}, {"3", 3}, {"-1", 1000}, {"many", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    base::ScopedFeatureStateForTesting on("AvoidEntryCreationForNoStore", true);
    base::ScopedFeatureParamsForTesting params(
        kAvoidEntryCreationForNoStore,
        {{"AvoidEntryCreationForNoStoreCacheSize", c.value}});
    ManualClock clock;
    HttpCache cache(std::make_unique<ScriptedNetwork>(&clock), nullptr, &clock);
    for (int i = 0; i <= c.capacity; ++i) cache.MarkKeyNoStore("k" + std::to_string(i));
    // One more than the capacity: the first key went.
    EXPECT_FALSE(cache.KeyHadNoStoreResponse("k0"));
    for (int i = 1; i <= c.capacity; ++i)
      ASSERT_TRUE(cache.KeyHadNoStoreResponse("k" + std::to_string(i))) << i;
    if (c.capacity == 0) {
      cache.MarkKeyNoStore("again");
      EXPECT_FALSE(cache.KeyHadNoStoreResponse("again"));
    }
  }
}

TEST_F(HttpCacheTransactionTest, GetBackendAnswersAtOnceOnceItExists) {
  int rv = 1;
  disk_cache::DiskCacheBackend* backend = nullptr;
  cache_->GetBackend(base::BindSingleUse(
      [](int* rv_out, disk_cache::DiskCacheBackend** out, int result,
         disk_cache::DiskCacheBackend* b) {
        *rv_out = result;
        *out = b;
      },
      &rv, &backend));
  // The memory store is made at once.
  EXPECT_EQ(OK, rv);
  ASSERT_NE(nullptr, backend);
  EXPECT_EQ(backend, cache_->HttpCacheCurrentBackend());
}

// A store factory whose creation completes when the test says so.
class PendingBackendFactory : public HttpCacheBackendFactory {
 public:
  explicit PendingBackendFactory(disk_cache::BackendCreationCallback* slot)
      : HttpCacheBackendFactory(disk_cache::kMemoryCacheKind,
                                disk_cache::BackendChoice::kDefault, nullptr,
                                base::FilePath(), 0, false),
        slot_(slot) {}
  disk_cache::BackendCreationResult CreateBackend(
      NetLog*, disk_cache::BackendCreationCallback callback) override {
    *slot_ = std::move(callback);
    return disk_cache::BackendCreationResult::Error(ERR_IO_PENDING);
  }

 private:
  disk_cache::BackendCreationCallback* const slot_;
};

// Asked while the store is still being made, the caller hears once, with
// the store, when it is made.
TEST(HttpCacheBackendTest, GetBackendWhileTheStoreIsMadeAnswersWithIt) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  disk_cache::BackendCreationCallback complete;
  HttpCache cache(std::make_unique<ScriptedNetwork>(&clock),
                  std::make_unique<PendingBackendFactory>(&complete), &clock);
  std::vector<int> answers;
  disk_cache::DiskCacheBackend* backend = nullptr;
  cache.GetBackend(base::BindSingleUse(
      [](std::vector<int>* out, disk_cache::DiskCacheBackend** backend_out,
         int rv, disk_cache::DiskCacheBackend* b) {
        out->push_back(rv);
        *backend_out = b;
      },
      &answers, &backend));
  env.RunUntilIdle();
  EXPECT_TRUE(answers.empty());
  std::move(complete).Run(disk_cache::BackendCreationResult::Made(
      disk_cache::MemBackendImpl::CreateBackend(1 << 20, nullptr)));
  env.RunUntilIdle();
  EXPECT_EQ(answers, std::vector<int>{OK});
  ASSERT_NE(nullptr, backend);
  EXPECT_EQ(backend, cache.HttpCacheCurrentBackend());
}

TEST(HttpCacheBackendTest, FailedCreationAnswersEachWaiterInItsOwnTask) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  disk_cache::BackendCreationCallback complete;
  auto network = std::make_unique<ScriptedNetwork>(&clock);
  network->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "net"}});
  ScriptedNetwork* scripted = network.get();
  HttpCache cache(std::move(network),
                  std::make_unique<PendingBackendFactory>(&complete), &clock);
  std::vector<std::pair<int, size_t>> answers;  // {waiter, tasks still queued}
  auto waiter = [&](int id) {
    return base::BindSingleUse(
        [](std::vector<std::pair<int, size_t>>* out, base::MockTimeEnvironment* env,
           int id, int rv) {
          EXPECT_EQ(ERR_FAILED, rv);
          out->push_back({id, env->GetPendingTaskCount()});
        },
        &answers, &env, id);
  };
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(1)));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(NetCompletionCallback()));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(2)));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(3)));

  // A transaction waiting for the store goes to the network without it.
  HttpRequestInfo request;
  request.url = url::CanonicalURL(std::string_view("http://a.test/n"));
  request.method = "GET";
  auto trans = cache.CreateTransaction(NetRequestPriority::MEDIUM);
  int trans_rv = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            trans->Start(&request,
                         base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                             &trans_rv),
                         SourcedNetLog()));

  std::move(complete).Run(disk_cache::BackendCreationResult::Error(ERR_FAILED));
  EXPECT_TRUE(answers.empty());  // Nobody is answered inside the completion.
  env.RunUntilIdle();
  ASSERT_EQ(3u, answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i) + 1, answers[i].first);
    // One answer per task: the next one's task was still queued.
    if (i + 1 < answers.size()) {
      EXPECT_GE(answers[i].second, 1u);
    }
  }
  EXPECT_EQ(OK, trans_rv);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUndefined),
            trans->ResponseInfo()->cache_status);
  EXPECT_EQ(1u, scripted->sent().size());
  // Without a factory nothing more can be created.
  EXPECT_EQ(ERR_FAILED, cache.CreateBackend(waiter(4)));
  EXPECT_EQ(nullptr, cache.HttpCacheCurrentBackend());
}

}  // namespace
}  // namespace net
