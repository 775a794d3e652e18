// Cache transactions over the memory store and a scripted network layer, on
// a mock clock: how a transaction picks its mode, what it stores, serves,
// validates and passes by; every table row says what the network was asked
// and what the caller got.

#include "net/http/cache/http_cache_transaction_test_util.h"

namespace net {
namespace {

using namespace cache_transaction_test;

TEST_F(HttpCacheTransactionTest, ModeChoice) {
  struct Case {
    const char* name;
    const char* header;  // "name: value" or null
    int32_t load_flags;
    int rv;
    CacheEntryStatus status;
    size_t network;  // Requests sent.
    const char* validator;  // If-None-Match sent, or null for none.
  } cases[] = {
      {"fresh entry", nullptr, 0, OK, CacheEntryStatus::kUsed, 0, nullptr},
      {"no-cache writes", "Cache-Control: no-cache", 0, OK,
       CacheEntryStatus::kNotCached, 1, nullptr},
      {"pragma no-cache writes", "Pragma: no-cache", 0, OK,
       CacheEntryStatus::kNotCached, 1, nullptr},
      {"max-age=0 validates", "Cache-Control: max-age=0", 0, OK,
       CacheEntryStatus::kValidated, 1, "\"v1\""},
      {"validate flag", nullptr, kLoadValidateCache, OK,
       CacheEntryStatus::kValidated, 1, "\"v1\""},
      {"if-match bypasses", "If-Match: \"v1\"", 0, OK,
       CacheEntryStatus::kUndefined, 1, nullptr},
      {"empty if-none-match bypasses", "If-None-Match: ", 0, OK,
       CacheEntryStatus::kUndefined, 1, ""},
      {"range is served from the entry", "Range: bytes=0-1", 0, OK,
       CacheEntryStatus::kOther, 0, nullptr},
      {"only from cache", nullptr, kLoadOnlyFromCache, OK,
       CacheEntryStatus::kUsed, 0, nullptr},
      {"only from cache with bypass", nullptr,
       kLoadOnlyFromCache | kLoadBypassCache, ERR_CACHE_MISS,
       CacheEntryStatus::kUndefined, 0, nullptr},
      {"disable", nullptr, kLoadDisableCache, OK, CacheEntryStatus::kUndefined,
       1, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh entry for every row.
    network_->Script("/r", {{kFreshWithValidators, "stored"}, {kNotModified, ""}});
    ASSERT_EQ(OK, Run(Request("/r", kLoadBypassCache)).rv) << c.name;
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request("/r", c.load_flags);
    if (c.header) {
      const std::string header = c.header;
      const size_t colon = header.find(':');
      request.extra_headers.Put(header.substr(0, colon),
                                header.substr(colon + 2 > header.size()
                                                  ? header.size()
                                                  : colon + 2));
    }
    network_->Script("/r", {{kNotModified, ""}});
    if (c.status == CacheEntryStatus::kNotCached ||
        c.status == CacheEntryStatus::kUndefined) {
      network_->Script("/r", {{kFreshWithValidators, "fresh"}});
    }
    Outcome outcome = Run(request);
    EXPECT_EQ(c.rv, outcome.rv) << c.name;
    EXPECT_EQ(c.status, outcome.cache_status) << c.name;
    ASSERT_EQ(before + c.network, NetworkCount()) << c.name;
    if (c.network) {
      std::optional<std::string> sent =
          network_->sent().back().headers.GetHeader("If-None-Match");
      EXPECT_EQ(c.validator ? std::optional<std::string>(c.validator)
                            : std::nullopt,
                sent)
          << c.name;
    }
  }
  // A miss that may not use the network.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/absent", kLoadOnlyFromCache)).rv);
}

// The 103 responses of the network reach the caller's callback through
// the cache transaction, for each request the network answers: a fresh
// entry served from the store has none, a validation carries those of its
// 304.
TEST_F(HttpCacheTransactionTest, EarlyHintsOfTheNetworkReachTheCaller) {
  const std::string hints =
      "HTTP/1.1 103 Early Hints\nLink: </a.css>; rel=preload\n"
      "Link: </b.js>; rel=preload";
  network_->Script("/hinted",
                   {{kFreshWithValidators, "v1"}, {kNotModified, ""}});
  network_->SetEarlyHints("/hinted", hints);
  std::vector<std::string> heard;
  auto load = [&](int32_t load_flags) {
    HttpRequestInfo request = Request("/hinted", load_flags);
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    trans->SetEarlyResponseHeadersCallback(base::BindReusable(
        [](std::vector<std::string>* heard,
           std::shared_ptr<const HttpResponseHeaders> headers) {
          std::string links;
          size_t position = 0;
          std::string_view name, value;
          while (headers->NextLine(&position, &name, &value))
            links += std::string(value) + ";";
          heard->push_back(std::to_string(headers->response_code()) + " " +
                           links);
        },
        &heard));
    EXPECT_EQ(Wait(trans->Start(&request, Capture(), run_log_)), OK);
    // The whole body, so that the entry is complete.
    auto buf = SizedNetBuffer::Create(16);
    while (Wait(trans->Read(buf.get(), buf->size(), Capture())) > 0) {
    }
    return trans->ResponseInfo()->headers->response_code();
  };
  const std::string expected =
      "103 </a.css>; rel=preload;</b.js>; rel=preload;";
  EXPECT_EQ(load(0), 200);
  EXPECT_EQ(heard, (std::vector<std::string>{expected}));
  EXPECT_EQ(load(0), 200);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(load(kLoadValidateCache), 200);
  EXPECT_EQ(heard, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(NetworkCount(), 2u);
}

// A use of a stored response records whether it is still unused since a
// prefetch; a restricted prefetch serves only requests allowed to use it,
// and another request's own answer replaces it.
TEST_F(HttpCacheTransactionTest, PrefetchBitsOfTheStoredResponse) {
  struct Step {
    int32_t load_flags;
    CacheEntryStatus status;
    size_t network;  // Requests sent by this step.
    bool read_unused;  // The bit as this use read it.
    bool read_restricted;
    const char* body = "stored";
  };
  struct Case {
    const char* name;
    int32_t first_flags;  // The request that stores the entry.
    std::vector<Step> steps;
  } cases[] = {
      {"first use after a prefetch clears the bit", kLoadPrefetch,
       {{0, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
      {"a prefetch of a used entry sets it again", 0,
       {{kLoadPrefetch, CacheEntryStatus::kUsed, 0, false, false},
        {0, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
      {"a second prefetch leaves it", kLoadPrefetch,
       {{kLoadPrefetch, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, true, false}}},
      {"restricted prefetch: a cache-only read misses, an allowed use clears it",
       kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame,
       {{kLoadOnlyFromCache, CacheEntryStatus::kUndefined, 0, false, false},
        {kLoadCanUseRestrictedPrefetchForMainFrame, CacheEntryStatus::kUsed, 0,
         true, true},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
      {"restricted prefetch: another request's answer replaces it",
       kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame,
       {{0, CacheEntryStatus::kUpdated, 1, false, false, "fetched"},
        {kLoadOnlyFromCache, CacheEntryStatus::kUsed, 0, false, false, "fetched"},
        {kLoadCanUseRestrictedPrefetchForMainFrame, CacheEntryStatus::kUsed, 0,
         false, false, "fetched"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/p" + std::to_string(n++);
    network_->Script(path, {{kFreshWithValidators, "stored"},
                            {kFreshWithValidators, "fetched"}});
    ASSERT_EQ(OK, Run(Request(path, c.first_flags)).rv) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const size_t before = NetworkCount();
      Outcome outcome = Run(Request(path, step.load_flags));
      const bool only_cache = step.load_flags & kLoadOnlyFromCache;
      EXPECT_EQ(only_cache && step.network == 0 &&
                        step.status == CacheEntryStatus::kUndefined
                    ? ERR_CACHE_MISS
                    : OK,
                outcome.rv)
          << c.name << " " << i;
      EXPECT_EQ(step.status, outcome.cache_status) << c.name << " " << i;
      EXPECT_EQ(before + step.network, NetworkCount()) << c.name << " " << i;
      if (step.network > 0) {
        // The stored response could not be used: nothing was validated.
        EXPECT_EQ("", ValidatorSent(network_->sent().back())) << c.name << " " << i;
      }
      if (outcome.rv == OK) {
        EXPECT_EQ(step.body, outcome.body) << c.name << " " << i;
        EXPECT_EQ(step.read_unused, outcome.unused_since_prefetch)
            << c.name << " " << i;
        EXPECT_EQ(step.read_restricted, outcome.restricted_prefetch)
            << c.name << " " << i;
      }
    }
  }
}

// The caller's own conditional request and a range request on a stored
// restricted prefetch go out as asked; only the first may update the
// entry, which then serves every request.
TEST_F(HttpCacheTransactionTest, RestrictedPrefetchUnderConditionalAndRangeRequests) {
  network_->Script("/c", {{kFreshWithValidators, "stored"}, {kNotModified, ""}});
  ASSERT_EQ(OK, Run(Request("/c", kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame)).rv);
  HttpRequestInfo conditional = Request("/c");
  conditional.extra_headers.Put("If-None-Match", "\"v1\"");
  Outcome validated = Run(conditional);
  EXPECT_EQ(OK, validated.rv);
  EXPECT_EQ(304, validated.status);
  EXPECT_EQ("\"v1\"", network_->sent().back().headers.GetHeader("If-None-Match"));
  Outcome used = Run(Request("/c", kLoadOnlyFromCache));
  EXPECT_EQ(OK, used.rv);
  EXPECT_EQ("stored", used.body);
  EXPECT_FALSE(used.restricted_prefetch);
  EXPECT_EQ(2u, NetworkCount());

  network_->Script("/r", {{kFreshWithValidators, "stored"},
                          {"HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-2/6\n"
                           "Content-Length: 3", "sto"}});
  ASSERT_EQ(OK, Run(Request("/r", kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame)).rv);
  Outcome piece = Run(RangeRequest("/r", "bytes=0-2"));
  EXPECT_EQ(OK, piece.rv);
  EXPECT_EQ("sto", piece.body);
  EXPECT_EQ("bytes=0-2", network_->sent().back().headers.GetHeader("Range"));
  Outcome allowed = Run(Request("/r", kLoadCanUseRestrictedPrefetchForMainFrame));
  EXPECT_EQ(CacheEntryStatus::kUsed, allowed.cache_status);
  EXPECT_TRUE(allowed.restricted_prefetch) << "the range left the prefetch stored";
  EXPECT_EQ(4u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, NotModifiedIsMergedIntoTheEntry) {
  network_->Script("/r", {{kFreshWithValidators, "stored body"}, {kNotModified, ""}});
  ASSERT_EQ("stored body", Run(Request("/r")).body);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  Outcome validated = Run(Request("/r"));
  EXPECT_EQ(CacheEntryStatus::kValidated, validated.cache_status);
  EXPECT_EQ(200, validated.status);
  EXPECT_EQ("stored body", validated.body);
  EXPECT_EQ("2", validated.headers->JoinedValue("X-Version"));
  EXPECT_EQ("Mon, 01 Jan 2024 00:00:00 GMT",
            network_->sent().back().headers.GetHeader("If-Modified-Since"));
  // The merge was stored and its time is the 304's: fresh again.
  Outcome used = Run(Request("/r"));
  EXPECT_EQ(CacheEntryStatus::kUsed, used.cache_status);
  EXPECT_EQ("2", used.headers->JoinedValue("X-Version"));
  EXPECT_EQ(2u, NetworkCount());
}

// A caller that stops the cache writing while the cache validates its
// stored response still gets that response: the 304 answers the cache's
// own conditional request, not the caller's.
TEST_F(HttpCacheTransactionTest, StoppingTheCacheWriteDuringValidationKeepsTheStoredResponse) {
  Answer not_modified = {kNotModified, ""};
  not_modified.hold = true;
  network_->Script("/s", {{kFreshWithValidators, "stored body"}, not_modified});
  ASSERT_EQ("stored body", Run(Request("/s")).body);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  HttpRequestInfo request = Request("/s");
  int rv = 1;
  auto trans = StartInto(cache_.get(), &request, &rv);
  env_.RunUntilIdle();
  ASSERT_EQ(2u, NetworkCount());
  ASSERT_EQ("If-None-Match", ValidatorSent(network_->sent()[1]));
  ASSERT_EQ(ERR_IO_PENDING, rv);

  trans->StopCacheWrite();
  network_->ReleaseHeld();
  env_.RunUntilIdle();
  ASSERT_EQ(OK, rv);
  EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
  EXPECT_EQ("stored body", ReadAll(trans.get(), &env_));
}

// A validated entry carries the connection facts of its validation, not
// those of the response first stored.
TEST_F(HttpCacheTransactionTest, NotModifiedTakesTheValidatingConnection) {
  Answer stored{kFreshWithValidators, "stored body"};
  stored.cert_status = CERT_STATUS_REV_CHECKING_ENABLED;
  Answer validated{kNotModified, ""};
  validated.cert_status = CERT_STATUS_IS_EV;
  network_->Script("/tls", {stored, validated});
  EXPECT_EQ(CERT_STATUS_REV_CHECKING_ENABLED, Run(Request("/tls")).cert_status);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  Outcome revalidated = Run(Request("/tls"));
  EXPECT_EQ(CacheEntryStatus::kValidated, revalidated.cache_status);
  EXPECT_EQ(CERT_STATUS_IS_EV, revalidated.cert_status);
}

TEST_F(HttpCacheTransactionTest, StoredResponsesThatCannotBeConditionalized) {
  struct Case {
    const char* name;
    const char* stored;
    const char* accept;  // The second request's Accept, or null.
  } cases[] = {
      {"HTTP/1.0 with only an etag",
       "HTTP/1.0 200 OK\nCache-Control: max-age=0\nETag: \"e\"", nullptr},
      {"no validators", "HTTP/1.1 200 OK\nCache-Control: max-age=0", nullptr},
      {"another variant with only a date",
       "HTTP/1.1 200 OK\nCache-Control: max-age=600\nVary: Accept\n"
       "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT",
       "text/other"},
  };
  int row = 0;
  for (const Case& c : cases) {
    const std::string path = "/row" + std::to_string(row++);
    network_->Script(path, {{c.stored, "old"}, {"HTTP/1.1 200 OK", "new"}});
    HttpRequestInfo first = Request(path);
    first.extra_headers.Put("Accept", "text/first");
    ASSERT_EQ("old", Run(first).body) << c.name;
    HttpRequestInfo second = Request(path);
    second.extra_headers.Put("Accept", c.accept ? c.accept : "text/first");
    Outcome outcome = Run(second);
    EXPECT_EQ(CacheEntryStatus::kCantConditionalize, outcome.cache_status)
        << c.name;
    EXPECT_EQ("new", outcome.body) << c.name;
    EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-None-Match"));
    EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-Modified-Since"));
  }
  // Another variant with an etag is validated by it alone.
  network_->Script("/v", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600\n"
                           "Vary: Accept\nETag: \"e\"\n"
                           "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT",
                           "old"},
                          {kNotModified, ""}});
  ASSERT_EQ(OK, Run(Request("/v")).rv);
  HttpRequestInfo other = Request("/v");
  other.extra_headers.Put("Accept", "text/other");
  EXPECT_EQ(CacheEntryStatus::kValidated, Run(other).cache_status);
  EXPECT_EQ("\"e\"", network_->sent().back().headers.GetHeader("If-None-Match"));
  EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-Modified-Since"));
}

TEST_F(HttpCacheTransactionTest, StaleWhileRevalidateWindow) {
  network_->Script("/s", {{"HTTP/1.1 200 OK\nCache-Control: max-age=10, "
                           "stale-while-revalidate=3600\nETag: \"s\"",
                           "stale ok"},
                          {kNotModified, ""}});
  ASSERT_EQ(OK, Run(Request("/s")).rv);
  clock_.Advance(base::TimeDelta::FromSeconds(20));
  struct Step {
    base::TimeDelta advance;
    int32_t load_flags;
    CacheEntryStatus status;
    size_t network;
  } steps[] = {
      // Without the caller's background revalidation the answer waits.
      {base::TimeDelta(), 0, CacheEntryStatus::kValidated, 2},
      {base::TimeDelta::FromSeconds(20), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kUsed, 2},
      {base::TimeDelta::FromSeconds(59), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kUsed, 2},
      {base::TimeDelta::FromSeconds(2), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kValidated, 3},
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    Outcome outcome = Run(Request("/s", step.load_flags));
    EXPECT_EQ(step.status, outcome.cache_status);
    EXPECT_EQ("stale ok", outcome.body);
    EXPECT_EQ(step.network, NetworkCount());
  }
}

TEST_F(HttpCacheTransactionTest, UnsafeMethodsDoomTheEntryOnlyOnSuccess) {
  struct Case {
    const char* method;
    const char* answer;
    bool entry_kept;
  } cases[] = {
      {"DELETE", "HTTP/1.1 200 OK", false},
      {"DELETE", "HTTP/1.1 500 Oops", true},
      {"PATCH", "HTTP/1.1 204 No Content", false},
      {"POST", "HTTP/1.1 200 OK", false},
      {"POST", "HTTP/1.1 500 Oops", true},
  };
  for (const Case& c : cases) {
    network_->Script("/d", {{kFreshWithValidators, "stored"}});
    ASSERT_EQ(OK, Run(Request("/d", kLoadBypassCache)).rv);
    network_->Script("/d", {{c.answer, ""}});
    EXPECT_EQ(OK, Run(Request("/d", 0, c.method)).rv) << c.method;
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS,
              Run(Request("/d", kLoadOnlyFromCache)).rv)
        << c.method << " " << c.answer;
  }
}

TEST_F(HttpCacheTransactionTest, CallersOwnValidatorsGetTheirAnswer) {
  network_->Script("/c", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600\n"
                           "ETag: \"c\"\nCross-Origin-Resource-Policy: same-site",
                           "kept"},
                          {"HTTP/1.1 304 Not Modified\nX-Version: 2", ""}});
  ASSERT_EQ(OK, Run(Request("/c")).rv);
  HttpRequestInfo conditional = Request("/c");
  conditional.extra_headers.Put("If-None-Match", "\"c\"");
  Outcome outcome = Run(conditional);
  EXPECT_EQ(304, outcome.status);
  EXPECT_EQ(CacheEntryStatus::kValidated, outcome.cache_status);
  EXPECT_EQ("same-site", outcome.headers->JoinedValue("Cross-Origin-Resource-Policy"));
  // The stored response took the 304's headers.
  Outcome used = Run(Request("/c"));
  EXPECT_EQ(200, used.status);
  EXPECT_EQ("2", used.headers->JoinedValue("X-Version"));
  EXPECT_EQ("kept", used.body);

  // Validators of another response pass by and leave the entry.
  HttpRequestInfo other = Request("/c");
  other.extra_headers.Put("If-None-Match", "\"other\"");
  network_->Script("/c", {{"HTTP/1.1 200 OK\nETag: \"other\"", "other"}});
  EXPECT_EQ(CacheEntryStatus::kOther, Run(other).cache_status);
  EXPECT_EQ("kept", Run(Request("/c")).body);
}

TEST_F(HttpCacheTransactionTest, HeadNeverCreatesAnEntry) {
  network_->Script("/h", {{kFreshWithValidators, "body"}});
  EXPECT_EQ(OK, Run(Request("/h", 0, "HEAD")).rv);
  EXPECT_EQ(OK, Run(Request("/h", kLoadBypassCache, "HEAD")).rv);
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/h", kLoadOnlyFromCache)).rv);
  // A stored GET answers HEAD without a body.
  ASSERT_EQ(OK, Run(Request("/h")).rv);
  Outcome head = Run(Request("/h", 0, "HEAD"));
  EXPECT_EQ(CacheEntryStatus::kUsed, head.cache_status);
  EXPECT_EQ("", head.body);
  EXPECT_EQ(3u, NetworkCount());
}

// A validation whose request fails ends with the failure. The caller
// still sees the stored response, with how the request went (and the
// certificate state or the certificate request the failure is about), and
// the entry stays.
TEST_F(HttpCacheTransactionTest, NetworkFailureLeavesTheEntry) {
  for (int error : {ERR_CONNECTION_RESET, ERR_CERT_DATE_INVALID,
                    ERR_SSL_CLIENT_AUTH_CERT_NEEDED}) {
    SCOPED_TRACE(error);
    const std::string path = "/f" + std::to_string(-error);
    network_->Script(path, {{kFreshWithValidators, "kept"}, {"", "", error}});
    ASSERT_EQ(OK, Run(Request(path)).rv);
    const Outcome failed = Run(Request(path, kLoadValidateCache));
    EXPECT_EQ(error, failed.rv);
    EXPECT_EQ(200, failed.status) << "the stored headers";
    ASSERT_TRUE(failed.headers);
    EXPECT_EQ("\"v1\"", failed.headers->JoinedValue("ETag"));
    EXPECT_TRUE(failed.was_cached);
    EXPECT_TRUE(failed.network_accessed);
    EXPECT_EQ(error == ERR_CERT_DATE_INVALID ? CERT_STATUS_DATE_INVALID : 0,
              failed.cert_status);
    EXPECT_EQ(error == ERR_SSL_CLIENT_AUTH_CERT_NEEDED, failed.cert_requested);
    EXPECT_EQ("kept", Run(Request(path, kLoadOnlyFromCache)).body);
  }
}

// A new entry stays with a request that asked for a client certificate:
// the answer that comes with the certificate is stored in it.
TEST_F(HttpCacheTransactionTest, AnswerAfterAClientCertificateIsStored) {
  network_->Script("/cc", {{"", "", ERR_SSL_CLIENT_AUTH_CERT_NEEDED},
                           {kFreshWithValidators, "with a certificate"}});
  HttpRequestInfo request = Request("/cc");
  std::unique_ptr<HttpTransaction> trans =
      cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  ASSERT_EQ(ERR_SSL_CLIENT_AUTH_CERT_NEEDED,
            Wait(trans->Start(&request, Capture(), run_log_)));
  EXPECT_NE(nullptr, trans->ResponseInfo()->cert_request_info);
  ASSERT_EQ(OK, Wait(trans->RestartWithCertificate(nullptr, nullptr, Capture())));
  EXPECT_EQ("with a certificate", ReadAll(trans.get(), &env_));
  trans.reset();
  env_.RunUntilIdle();
  EXPECT_EQ("with a certificate", Run(Request("/cc", kLoadOnlyFromCache)).body);
}

// A response the caller takes past a certificate error (restarting and
// ignoring it) is passed on and never stored, whether it would make a new
// entry or replace a stored one in a validation; what was stored earlier
// under a good certificate stays. Other failures leave nothing behind
// that a later restart could store either.
TEST_F(HttpCacheTransactionTest, ResponsesPastACertificateErrorAreNotStored) {
  for (int error : {ERR_CERT_DATE_INVALID, ERR_CERT_AUTHORITY_INVALID,
                    ERR_CERT_CONTAINS_ERRORS, ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN}) {
    const std::string path = "/c" + std::to_string(-error);
    network_->Script(path, {{"", "", error}});
    EXPECT_EQ(error, Run(Request(path)).rv) << error;
    network_->Script(path, {{"", "", error}, {kFreshWithValidators, "insecure"}});
    Outcome past = Run(Request(path), /*past_error=*/true);
    EXPECT_EQ(OK, past.rv) << error;
    EXPECT_EQ("insecure", past.body) << error;
    EXPECT_EQ(ERR_CACHE_MISS, Run(Request(path, kLoadOnlyFromCache)).rv) << error;
  }
  // A connection to a host whose bad certificate the caller allowed earlier
  // answers without an error, its status still naming the certificate's
  // fault: not stored either.
  network_->Script("/allowed", {{kFreshWithValidators, "allowed", OK, false,
                                 CERT_STATUS_AUTHORITY_INVALID}});
  EXPECT_EQ("allowed", Run(Request("/allowed")).body);
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/allowed", kLoadOnlyFromCache)).rv);
  // The same answer without the error is stored.
  network_->Script("/good", {{kFreshWithValidators, "secure"}});
  ASSERT_EQ(OK, Run(Request("/good")).rv);
  EXPECT_EQ("secure", Run(Request("/good", kLoadOnlyFromCache)).body);

  network_->Script("/v", {{kFreshWithValidators, "kept"}});
  ASSERT_EQ(OK, Run(Request("/v")).rv);
  network_->Script("/v", {{"", "", ERR_CERT_DATE_INVALID},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v2\"",
                           "replaced"}});
  Outcome validated = Run(Request("/v", kLoadValidateCache), /*past_error=*/true);
  EXPECT_EQ(OK, validated.rv);
  EXPECT_EQ("replaced", validated.body);
  EXPECT_EQ("kept", Run(Request("/v", kLoadOnlyFromCache)).body);
}

// A validation that fails on a certificate error leaves the entry; the
// caller's restart past the error asks for what the caller asked, without
// the cache's validators, so that no 304 of a request the caller never
// made conditional reaches it. The same for a range validation.
TEST_F(HttpCacheTransactionTest, RestartPastAFailedValidationIsUnconditional) {
  const std::string body = PatternBody(100);
  const std::string stored =
      "HTTP/1.1 200 OK\nCache-Control: max-age=3600\nETag: \"f\"\n"
      "Accept-Ranges: bytes\nContent-Length: 100";
  struct Case {
    const char* name;
    const char* range;
    int status;
    std::string body;
  } cases[] = {
      {"whole", nullptr, 200, body},
      {"range", "bytes=10-19", 206, body.substr(10, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/f") + c.name;
    // A server behind a bad certificate, once: then it answers 304 to a
    // conditional request, the range asked for or the whole body.
    std::vector<bool> conditional;
    network_->Respond(path, [&](const HttpRequestInfo& request) -> Answer {
      const HttpRequestHeaders& headers = request.extra_headers;
      conditional.push_back(headers.GetHeader("If-None-Match") || headers.GetHeader("If-Range"));
      if (conditional.size() == 2) return {"", "", ERR_CERT_DATE_INVALID};
      if (headers.GetHeader("If-None-Match") || headers.GetHeader("If-Range"))
        return {kNotModified, ""};
      if (headers.GetHeader("Range"))
        return {"HTTP/1.1 206 Partial Content\nETag: \"f\"\nContent-Range: bytes 10-19/100\n"
                "Content-Length: 10",
                body.substr(10, 10)};
      return {stored, body};
    });
    ASSERT_EQ(body, Run(Request(path)).body);
    Outcome past = Run(RangeRequest(path, c.range, kLoadValidateCache), /*past_error=*/true);
    // Stored, validated (the error), sent again past it.
    EXPECT_EQ((std::vector<bool>{false, true, false}), conditional);
    EXPECT_EQ(OK, past.rv);
    EXPECT_EQ(c.status, past.status);
    EXPECT_EQ(c.body, past.body);
  }
}

TEST_F(HttpCacheTransactionTest, CompressedEntries) {
  NetLog log;
  EventsOfType observer(NetLogEventType::HTTP_CACHE_DECOMPRESS);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  const std::string body = test::CompressibleBody(30000);
  const std::string frame = test::ZstdCompress(body);
  ASSERT_FALSE(frame.empty()) << "the zstd tool is needed";
  struct Case {
    const char* name;
    bool decompression;
    std::string stored;
    int64_t stored_length;
    int32_t load_flags;
    int rv;
    bool whole_body;  // Else the network's body, or nothing on an error.
    size_t requests;
    std::string end;  // How the decompression event ends; empty: none.
  } cases[] = {
      {"read", true, frame, 30000, 0, OK, true, 0,
       "end {\"compressed_bytes\":" + std::to_string(frame.size()) +
           ",\"decompressed_bytes\":30000}"},
      {"stored length one too long", true, frame, 30001, 0, ERR_CACHE_READ_FAILURE,
       false, 0, "end {\"reason\":\"size_mismatch\"}"},
      {"cut frame", true, frame.substr(0, frame.size() - 10), 30000, 0,
       ERR_CACHE_READ_FAILURE, false, 0, "end {\"reason\":\"truncated_frame\"}"},
      {"switched off", false, frame, 30000, 0, OK, false, 1, ""},
      {"switched off, cache only", false, frame, 30000, kLoadOnlyFromCache,
       ERR_CACHE_MISS, false, 0, ""},
  };
  disk_cache::DiskCacheBackend* backend = nullptr;
  cache_->GetBackend(base::BindSingleUse(
      [](disk_cache::DiskCacheBackend** out, int, disk_cache::DiskCacheBackend* b) {
        *out = b;
      },
      &backend));
  env_.RunUntilIdle();
  ASSERT_TRUE(backend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/z" + std::to_string(&c - cases);
    HttpRequestInfo request = Request(path, c.load_flags);
    HttpResponseInfo stored;
    stored.headers = std::make_shared<HttpResponseHeaders>(HttpText::JoinRawHeaderBlock(
        "HTTP/1.1 200 OK\nCache-Control: max-age=60\nContent-Length: 30000\n"));
    stored.request_time = stored.response_time = clock_.Now();
    stored.decompressed_content_length = c.stored_length;
    const std::string record = SerializeStoredResponseInfo(stored, false);
    disk_cache::EntryOpenResult opened =
        backend->OpenOrCreateEntry(*GenerateCacheKeyForRequest(request),
                                   NetRequestPriority::MEDIUM, {});
    ASSERT_EQ(OK, opened.net_error());
    disk_cache::DiskCacheEntry* entry = opened.ReleaseEntry();
    auto record_buf = MakeNetBuffer<StringNetBuffer>(record);
    auto body_buf = MakeNetBuffer<StringNetBuffer>(c.stored);
    ASSERT_EQ(static_cast<int>(record.size()),
              entry->WriteData(0, 0, record_buf.get(), record.size(), {}, true));
    ASSERT_EQ(static_cast<int>(c.stored.size()),
              entry->WriteData(1, 0, body_buf.get(), c.stored.size(), {}, true));
    entry->CloseEntry();
    network_->Script(path, {{kFreshWithValidators, "from the network"}});
    cache_->set_zstd_decompression(c.decompression);
    const size_t before = NetworkCount();
    observer.events.clear();
    Outcome outcome;
    if (c.rv != ERR_CACHE_READ_FAILURE) {
      outcome = Run(request);
    } else {
      // Read by hand, to read once more after the failure: it is not
      // followed by a clean end.
      std::unique_ptr<HttpTransaction> trans =
          cache_->CreateTransaction(NetRequestPriority::MEDIUM);
      ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), run_log_)));
      outcome.body = ReadAll(trans.get(), &env_, &outcome.rv);
      auto again = SizedNetBuffer::Create(7);
      EXPECT_EQ(ERR_CACHE_READ_FAILURE,
                Wait(trans->Read(again.get(), again->size(), Capture())));
    }
    EXPECT_EQ(c.rv, outcome.rv);
    EXPECT_EQ(before + c.requests, NetworkCount());
    // One event per decompressor: begun with the stored length, ended once.
    if (c.end.empty()) {
      EXPECT_TRUE(observer.events.empty()) << observer.events.size();
    } else {
      EXPECT_EQ((std::vector<std::string>{
                    "begin {\"expected_content_length\":" +
                        std::to_string(c.stored_length) + "}",
                    c.end}),
                observer.events);
    }
    if (c.whole_body) {
      EXPECT_TRUE(outcome.body == body) << outcome.body.size();
    } else if (c.requests) {
      EXPECT_EQ("from the network", outcome.body);
    }
    if (c.rv == ERR_CACHE_READ_FAILURE) {
      // A body that cannot be read is not offered again.
      EXPECT_EQ(ERR_CACHE_MISS, Run(Request(path, kLoadOnlyFromCache)).rv);
    }
  }
  // A reader dropped mid-body ends the event with its reason.
  observer.events.clear();
  cache_->set_zstd_decompression(true);
  {
    HttpRequestInfo request = Request("/z0");
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), run_log_)));
    auto buf = SizedNetBuffer::Create(100);
    EXPECT_EQ(100, Wait(trans->Read(buf.get(), buf->size(), Capture())));
  }
  EXPECT_EQ((std::vector<std::string>{
                "begin {\"expected_content_length\":30000}",
                "end {\"reason\":\"transaction_destroyed\"}"}),
            observer.events);
  run_log_ = SourcedNetLog();
  log.RemoveObserver(&observer);
}

// Validators of the caller's own that the cache cannot honour switch the
// cache off for the request, with a warning naming why.
TEST_F(HttpCacheTransactionTest, CallerValidatorsTheCacheCannotUseDisableIt) {
  struct Case {
    const char* path;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* warning;
  } cases[] = {
      {"/empty", {{"If-None-Match", ""}}, "Empty validation header value found"},
      {"/ranged",
       {{"Range", "bytes=0-1"}, {"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}},
       "Byte ranges AND validation headers found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    network_->Script(c.path,
                     {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "body"}});
    HttpRequestInfo request = Request(c.path);
    for (const auto& [name, value] : c.headers) request.extra_headers.Put(name, value);
    testing::internal::CaptureStderr();
    Outcome outcome = Run(request);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OK, outcome.rv);
    EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
    // Nothing was stored for the plain request to find.
    EXPECT_EQ(ERR_CACHE_MISS, Run(Request(c.path, kLoadOnlyFromCache)).rv);
  }
}

// Request headers that give the caller a say in the cache's use are logged
// as they came, with no request line; other requests log nothing.
TEST_F(HttpCacheTransactionTest, CallerCacheHeadersAreLogged) {
  NetLog log;
  EventsOfType observer(NetLogEventType::HTTP_CACHE_CALLER_REQUEST_HEADERS);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  struct Case {
    const char* name;
    const char* value;  // Null: no header.
    bool logged;
  } cases[] = {
      {nullptr, nullptr, false},
      {"Accept", "text/plain", false},
      {"Cache-Control", "no-cache", true},
      {"Cache-Control", "max-age=0", true},
      {"If-Match", "v", true},
      {"If-None-Match", "v", true},
      {"If-None-Match", "", true},
      {"Range", "bytes=0-1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "none");
    observer.events.clear();
    network_->Script("/h", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "body"}});
    HttpRequestInfo request = Request("/h", kLoadBypassCache);
    std::string expected;
    if (c.name) {
      request.extra_headers.Put(c.name, c.value);
      expected = std::string("none {\"headers\":[\"") + c.name + ": " + c.value +
                 "\"],\"line\":\"\"}";
    }
    ASSERT_EQ(OK, Run(request).rv);
    if (c.logged) {
      EXPECT_EQ(std::vector<std::string>{expected}, observer.events);
    } else {
      EXPECT_TRUE(observer.events.empty());
    }
  }
  run_log_ = SourcedNetLog();
  log.RemoveObserver(&observer);
}

// The caller's shared-dictionary read check reaches every network
// transaction the cache transaction makes, a validation's included.
TEST_F(HttpCacheTransactionTest, ReadAllowedCheckReachesEveryNetworkRequest) {
  network_->Script("/d", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"d\"", "d"},
                          {"HTTP/1.1 304 Not Modified", ""}});
  int asked = 0;
  for (int i = 0; i < 2; ++i) {
    HttpRequestInfo request = Request("/d");
    auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    trans->SetReadAllowedCallback(base::BindReusable([](int* n) {
      ++*n;
      return true;
    }, &asked));
    int rv = ERR_IO_PENDING;
    rv = trans->Start(&request, base::BindSingleUse([](int* out, int r) { *out = r; }, &rv),
                      SourcedNetLog());
    env_.RunUntilIdle();
    ASSERT_EQ(OK, rv);
    EXPECT_EQ("d", ReadAll(trans.get(), &env_));
  }
  EXPECT_EQ(2, asked);
  EXPECT_EQ((std::vector<std::optional<bool>>{true, true}), network_->read_allowed());
  // Without one set none is given.
  network_->Script("/n", {{"HTTP/1.1 200 OK", "n"}});
  ASSERT_EQ(OK, Run(Request("/n")).rv);
  EXPECT_EQ(std::nullopt, network_->read_allowed().back());
}

// A clear of the entries written before a run makes them unreadable to a
// request that names that run; entries of the run or later are read.
TEST_F(HttpCacheTransactionTest, EntriesOfEarlierRunsAreNotRead) {
  network_->Script("/r", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "r"}});
  network_->Script("/plain",
                   {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "p"}});
  auto in_run = [](const std::string& path, std::optional<int64_t> current,
                   std::optional<int64_t> cleared) {
    HttpRequestInfo request = Request(path);
    request.current_run_id = current;
    request.clear_run_id = cleared;
    return request;
  };
  ASSERT_EQ(CacheEntryStatus::kNotCached,
            Run(in_run("/r", 5, std::nullopt)).cache_status);
  ASSERT_EQ(CacheEntryStatus::kNotCached, Run(Request("/plain")).cache_status);
  struct Case {
    const char* path;
    std::optional<int64_t> cleared;
    CacheEntryStatus status;
  } cases[] = {
      {"/r", std::nullopt, CacheEntryStatus::kUsed},
      {"/r", 5, CacheEntryStatus::kUsed},
      {"/r", 4, CacheEntryStatus::kUsed},
      // Written in run 5, cleared up to run 6: fetched again, written
      // without a run this time.
      {"/r", 6, CacheEntryStatus::kNotCached},
      {"/r", 1, CacheEntryStatus::kNotCached},
      // Written in no run: any clear refuses it.
      {"/plain", 1, CacheEntryStatus::kNotCached},
      {"/plain", std::nullopt, CacheEntryStatus::kUsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " +
                 std::to_string(c.cleared.value_or(-1)));
    const size_t sent = NetworkCount();
    Outcome outcome = Run(in_run(c.path, std::nullopt, c.cleared));
    ASSERT_EQ(OK, outcome.rv);
    EXPECT_EQ(c.status, outcome.cache_status);
    EXPECT_EQ(NetworkCount(),
              sent + (c.status == CacheEntryStatus::kUsed ? 0 : 1));
  }
}

// A body decoded with a shared dictionary is stored as decoded; the stored
// record keeps how many bytes the network delivered.
TEST_F(HttpCacheTransactionTest, SharedDictionaryBodiesKeepTheirReceivedLength) {
  network_->Script("/dict", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600",
                              "0123456789"}});
  network_->Script("/plain", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600",
                               "0123456789"}});
  network_->set_shared_dictionary(true);
  ASSERT_EQ("0123456789", Run(Request("/dict")).body);
  network_->set_shared_dictionary(false);
  ASSERT_EQ("0123456789", Run(Request("/plain")).body);
  Outcome dict = Run(Request("/dict"));
  EXPECT_EQ(CacheEntryStatus::kUsed, dict.cache_status);
  EXPECT_EQ("0123456789", dict.body);
  EXPECT_EQ(std::optional<int64_t>(5), dict.received_length);
  Outcome plain = Run(Request("/plain"));
  EXPECT_EQ(CacheEntryStatus::kUsed, plain.cache_status);
  EXPECT_EQ(std::nullopt, plain.received_length);
}

}  // namespace
}  // namespace net
