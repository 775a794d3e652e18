// Cache transactions over byte ranges: ranges served from whole bodies and
// from the pieces of sparse entries, cut bodies and their resumption, and
// challenges and changed resources met while pieces are read.

#include <algorithm>

#include "net/base/scoped_log_capture_for_testing.h"
#include "net/base/scoped_verbose_for_testing.h"
#include "net/http/cache/http_cache_transaction_test_util.h"

namespace net {
namespace {

using namespace cache_transaction_test;

// A caller's byte range is served from a whole stored body, validated
// first when the entry must be; what cannot be served that way goes to the
// network as asked.
TEST_F(HttpCacheTransactionTest, ByteRanges) {
  const std::string kStored =
      "HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v1\"\n"
      "Content-Length: 20";
  const std::string kBody = "0123456789abcdefghij";
  const std::string kChanged =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-4/20\n"
      "Content-Length: 5\nETag: \"v2\"";
  struct Case {
    const char* name;
    const char* range;
    int32_t load_flags;
    const char* extra;  // Another "name: value" header, or null.
    Answer network;     // The answer when the network is asked.
    int rv;
    int status;
    const char* content_range;  // Null for none.
    std::string body;
    const char* sent_range;  // Null when the network was not asked.
    bool validated;          // The network request carried the validator.
    bool entry_kept;         // A later plain GET is served from the entry.
  } cases[] = {
      {"bounded", "bytes=0-4", 0, nullptr, {}, OK, 206, "bytes 0-4/20",
       "01234", nullptr, false, true},
      {"suffix", "bytes=-5", 0, nullptr, {}, OK, 206, "bytes 15-19/20", "fghij",
       nullptr, false, true},
      {"open end", "bytes=12-", 0, nullptr, {}, OK, 206, "bytes 12-19/20",
       "cdefghij", nullptr, false, true},
      // Ignoring a range is allowed: the whole body answers.
      {"unsatisfiable", "bytes=30-", 0, nullptr, {}, OK, 200, nullptr, kBody,
       nullptr, false, true},
      {"validated by a 304", "bytes=5-9", kLoadValidateCache, nullptr,
       {kNotModified, ""}, OK, 206, "bytes 5-9/20", "56789", "bytes=5-9", true,
       true},
      {"unsatisfiable and validated", "bytes=30-", kLoadValidateCache, nullptr,
       {kNotModified, ""}, OK, 416, "bytes 0-0/20", "", "bytes=30-", true, true},
      {"changed meanwhile", "bytes=0-4", kLoadValidateCache, nullptr,
       {kChanged, "ABCDE"}, OK, 206, "bytes 0-4/20", "ABCDE", "bytes=0-4", true,
       false},
      {"two ranges", "bytes=0-1,5-6", 0, nullptr,
       {"HTTP/1.1 200 OK\nContent-Length: 3", "two"}, OK, 200, nullptr, "two",
       "bytes=0-1,5-6", false, true},
      {"with the caller's validator", "bytes=0-4", 0, "If-None-Match: \"v0\"",
       {kChanged, "ABCDE"}, OK, 206, "bytes 0-4/20", "ABCDE", "bytes=0-4",
       false, true},
      {"only from the cache", "bytes=0-4", kLoadOnlyFromCache, nullptr, {},
       ERR_CACHE_MISS, 0, nullptr, "", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/range" + std::to_string(&c - cases);
    network_->Script(path, {{kStored, kBody}});
    ASSERT_EQ(kBody, Run(Request(path)).body);
    network_->Script(path, {c.network, {kStored, kBody}});
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request(path, c.load_flags);
    request.extra_headers.Put("Range", c.range);
    if (c.extra) {
      const std::string extra = c.extra;
      const size_t colon = extra.find(": ");
      request.extra_headers.Put(extra.substr(0, colon), extra.substr(colon + 2));
    }
    Outcome outcome = Run(request);
    EXPECT_EQ(c.rv, outcome.rv);
    EXPECT_EQ(c.body, outcome.body);
    if (c.rv == OK) {
      EXPECT_EQ(c.status, outcome.status);
      EXPECT_EQ(c.content_range ? std::optional<std::string>(c.content_range)
                                : std::nullopt,
                outcome.headers->JoinedValue("Content-Range"));
    }
    ASSERT_EQ(before + (c.sent_range ? 1 : 0), NetworkCount());
    if (c.sent_range) {
      const HttpRequestHeaders& sent = network_->sent().back().headers;
      EXPECT_EQ(c.sent_range, sent.GetHeader("Range").value_or(""));
      EXPECT_EQ(c.validated, sent.GetHeader("If-None-Match") == "\"v1\"");
    }
    Outcome later = Run(Request(path));
    EXPECT_EQ(c.entry_kept ? CacheEntryStatus::kUsed : CacheEntryStatus::kNotCached,
              later.cache_status);
    EXPECT_EQ(kBody, later.body);
  }
  // A miss asks the network for the range and stores nothing.
  network_->Script("/range-miss", {{kChanged, "ABCDE"}});
  HttpRequestInfo request = Request("/range-miss");
  request.extra_headers.Put("Range", "bytes=0-4");
  Outcome miss = Run(request);
  EXPECT_EQ(206, miss.status);
  EXPECT_EQ("ABCDE", miss.body);
  EXPECT_EQ("bytes=0-4", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/range-miss", kLoadOnlyFromCache)).rv);
}

// A range the cache cannot serve from its pieces (two ranges here) goes to
// the network as asked, and the verbose log says why the cache stepped
// aside.
TEST_F(HttpCacheTransactionTest, UnusableRangeIsLoggedWhenVerbose) {
  network_->Script("/two-ranges",
                   {{"HTTP/1.1 200 OK\nContent-Length: 10", "0123456789"}});
  ScopedVerbose verbose;
  ScopedLogCapture log;
  HttpRequestInfo request = Request("/two-ranges");
  request.extra_headers.Put("Range", "bytes=0-1,5-6");
  EXPECT_EQ(OK, Run(request).rv);
  EXPECT_EQ("bytes=0-1,5-6",
            network_->sent().back().headers.GetHeader("Range"));
  const std::vector<std::string> messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Invalid byte range found."),
            messages.end());
}

// An entry whose body is stored Zstandard-compressed, written into the
// store as a compressing writer would leave it.

// A body that ends before its Content-Length is cut: the entry is kept,
// marked truncated, only when the server can send the rest under the
// stored validator. The next GET first asks for the one byte after the
// stored ones under that validator; when the server still has that body,
// the stored part is served and the rest asked for.
TEST_F(HttpCacheTransactionTest, CutBodiesAndTheirResumption) {
  const std::string kCut =
      "HTTP/1.1 200 OK\nCache-Control: max-age=3600\nContent-Length: 20";
  const std::string kWhole = kCut;
  const std::string kFirstMissingByte =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 10-10/20\n"
      "Content-Length: 1\nETag: \"v1\"";
  const std::string kRest =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 10-19/20\n"
      "Content-Length: 10\nETag: \"v1\"";
  const std::string kOtherPiece =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-9/20\n"
      "Content-Length: 10\nETag: \"v1\"";
  struct Case {
    const char* name;
    std::string first_headers;
    std::vector<Answer> later;
    // The second GET: the ranges it sent ("" for none) and what the caller
    // got.
    std::vector<std::string> ranges;
    CacheEntryStatus status;
    std::string body;
    // The third GET.
    CacheEntryStatus third_status;
    size_t requests;  // In all.
  };
  const Case kCases[] = {
      {"resumed", kCut + "\nETag: \"v1\"",
       {{kFirstMissingByte, "K"}, {kRest, "KLMNOPQRST"}},
       {"bytes=10-10", "bytes=10-19"}, CacheEntryStatus::kOther,
       "0123456789KLMNOPQRST", CacheEntryStatus::kUsed, 3},
      // The server ignores the range: its whole new body replaces the cut
      // one.
      {"changed resource", kCut + "\nETag: \"v1\"",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {"bytes=10-10"},
       CacheEntryStatus::kOther, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
      // A piece that was not asked for: the entry goes and the request is
      // sent again without a range, its answer passed on unstored.
      {"another piece answered", kCut + "\nETag: \"v1\"",
       {{kOtherPiece, "0123456789"},
        {kWhole + "\nETag: \"v1\"", "abcdefghijklmnopqrst"}},
       {"bytes=10-10", ""}, CacheEntryStatus::kOther, "abcdefghijklmnopqrst",
       CacheEntryStatus::kNotCached, 4},
      {"weak validator", kCut + "\nETag: W/\"v1\"",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {""},
       CacheEntryStatus::kNotCached, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
      {"ranges refused", kCut + "\nETag: \"v1\"\nAccept-Ranges: none",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {""},
       CacheEntryStatus::kNotCached, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/cut-") + std::to_string(&c - kCases);
    std::vector<Answer> answers = {{c.first_headers, "0123456789"}};
    answers.insert(answers.end(), c.later.begin(), c.later.end());
    network_->Script(path, answers);
    const size_t before = NetworkCount();
    ASSERT_EQ("0123456789", Run(Request(path)).body);
    // A cut body is never served as the whole response.
    EXPECT_NE(OK, Run(Request(path, kLoadOnlyFromCache)).rv);

    Outcome second = Run(Request(path));
    EXPECT_EQ(OK, second.rv);
    EXPECT_EQ(200, second.status);
    EXPECT_EQ("20", second.headers->JoinedValue("Content-Length"));
    EXPECT_EQ(c.status, second.cache_status);
    EXPECT_EQ(c.body, second.body);
    ASSERT_EQ(before + 1 + c.ranges.size(), NetworkCount());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      const HttpRequestHeaders& sent = network_->sent()[before + 1 + i].headers;
      EXPECT_EQ(c.ranges[i], sent.GetHeader("Range").value_or("")) << i;
      // A piece is asked for only while the stored validator holds.
      EXPECT_EQ(c.ranges[i].empty() ? "" : "\"v1\"",
                sent.GetHeader("If-Range").value_or(""))
          << i;
    }

    Outcome third = Run(Request(path));
    EXPECT_EQ(c.third_status, third.cache_status);
    EXPECT_EQ(c.body, third.body);
    EXPECT_EQ(before + c.requests, NetworkCount());
  }
}

// Ranges are stored as the pieces of a sparse entry: what a later request
// finds stored is read from the entry, what it lacks is asked of the
// network under the stored validator and stored in turn, and a whole GET
// over the pieces is answered as the 200 of the whole resource.
TEST_F(HttpCacheTransactionTest, SparseEntriesServeStoredPiecesAndFetchTheRest) {
  const std::string body = PatternBody();
  network_->Serve("/sp", {"\"s1\"", body});
  struct Step {
    const char* name;
    const char* range;  // Null: a GET of the whole resource.
    int status;
    const char* content_range;  // Null for none.
    size_t first, last;         // The bytes the caller gets.
    // What the network was asked: "Range" and the validator sent.
    std::vector<std::pair<std::string, std::string>> sent;
  } steps[] = {
      {"a miss stores the piece", "bytes=0-99", 206, "bytes 0-99/1000", 0, 99,
       {{"bytes=0-99", ""}}},
      {"a stored piece", "bytes=10-49", 206, "bytes 10-49/1000", 10, 49, {}},
      {"stored, then fetched", "bytes=0-199", 206, "bytes 0-199/1000", 0, 199,
       {{"bytes=100-199", "If-Range"}}},
      {"across the stored end", "bytes=150-249", 206, "bytes 150-249/1000", 150,
       249, {{"bytes=200-249", "If-Range"}}},
      // The stored piece is validated first, the rest fetched.
      {"the whole resource", nullptr, 200, nullptr, 0, 999,
       {{"bytes=0-249", "If-None-Match"}, {"bytes=250-999", "If-Range"}}},
      {"all of it stored", nullptr, 200, nullptr, 0, 999, {}},
      {"a piece of it", "bytes=500-509", 206, "bytes 500-509/1000", 500, 509, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = NetworkCount();
    Outcome outcome = Run(RangeRequest("/sp", step.range));
    ASSERT_EQ(OK, outcome.rv);
    EXPECT_EQ(step.status, outcome.status);
    EXPECT_EQ(step.content_range ? std::optional<std::string>(step.content_range)
                                 : std::nullopt,
              outcome.headers->JoinedValue("Content-Range"));
    EXPECT_EQ(std::to_string(step.last - step.first + 1),
              outcome.headers->JoinedValue("Content-Length"));
    EXPECT_EQ(CacheEntryStatus::kOther, outcome.cache_status);
    EXPECT_TRUE(outcome.body == body.substr(step.first, step.last - step.first + 1))
        << outcome.body.size();
    ASSERT_EQ(before + step.sent.size(), NetworkCount());
    for (size_t i = 0; i < step.sent.size(); ++i) {
      const SentRequest& sent = network_->sent()[before + i];
      EXPECT_EQ(step.sent[i].first, sent.headers.GetHeader("Range").value_or(""));
      EXPECT_EQ(step.sent[i].second, ValidatorSent(sent));
    }
  }
  // Pieces never answer a request that may only use the cache.
  EXPECT_EQ(ERR_CACHE_MISS, Run(RangeRequest("/sp", "bytes=0-9", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(ERR_CACHE_MISS, Run(RangeRequest("/sp", nullptr, kLoadOnlyFromCache)).rv);
}

// A suffix range on a miss goes out as asked; the piece the server sends
// is stored where it belongs, and later suffixes and ranges over it are
// served from the entry.
TEST_F(HttpCacheTransactionTest, SuffixRangesAreStoredAtTheirOffset) {
  const std::string body = PatternBody();
  network_->Serve("/sx", {"\"s1\"", body});
  Outcome miss = Run(RangeRequest("/sx", "bytes=-100"));
  EXPECT_EQ(206, miss.status);
  EXPECT_EQ("bytes 900-999/1000", miss.headers->JoinedValue("Content-Range"));
  EXPECT_TRUE(miss.body == body.substr(900));
  ASSERT_EQ(1u, NetworkCount());
  EXPECT_EQ("bytes=-100", network_->sent().back().headers.GetHeader("Range"));
  for (const char* range : {"bytes=950-999", "bytes=-50", "bytes=900-"}) {
    Outcome stored = Run(RangeRequest("/sx", range));
    EXPECT_EQ(206, stored.status) << range;
    const size_t first = std::string_view(range) == "bytes=900-" ? 900 : 950;
    EXPECT_EQ("bytes " + std::to_string(first) + "-999/1000",
              stored.headers->JoinedValue("Content-Range"))
        << range;
    EXPECT_TRUE(stored.body == body.substr(first)) << range;
  }
  EXPECT_EQ(1u, NetworkCount());
}

// A stale stored piece that the server no longer has (its validation
// comes back as a piece of a changed resource) is dropped, and the
// caller's range goes out again: for the bytes the caller asked for, read
// from the range as resolved over the stored size, suffix ranges too.
TEST_F(HttpCacheTransactionTest, ChangedPieceSendsTheCallersRangeAgain) {
  struct Case {
    const char* range;
    size_t first;  // The range runs from here to the resource's end.
  } cases[] = {{"bytes=-500", 500}, {"bytes=-450", 550}, {"bytes=500-", 500}};
  const std::string old_body = PatternBody();
  std::string new_body(old_body.rbegin(), old_body.rend());
  int path_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const std::string path = "/cp" + std::to_string(path_number++);
    network_->Serve(path, {"\"v1\"", old_body});
    ASSERT_EQ(old_body.substr(500, 100),
              Run(RangeRequest(path, "bytes=500-599")).body);
    clock_.Advance(base::TimeDelta::FromSeconds(7200));
    network_->Serve(path, {"\"v2\"", new_body});
    const size_t before = NetworkCount();
    Outcome outcome = Run(RangeRequest(path, c.range));
    ASSERT_EQ(OK, outcome.rv);
    EXPECT_EQ(206, outcome.status);
    const std::string last = "-999";
    EXPECT_EQ("bytes " + std::to_string(c.first) + last + "/1000",
              outcome.headers->JoinedValue("Content-Range"));
    EXPECT_TRUE(outcome.body == new_body.substr(c.first)) << outcome.body.size();
    ASSERT_EQ(before + 2, NetworkCount());
    // The stored piece was validated, then the range asked again whole.
    EXPECT_EQ("If-None-Match", ValidatorSent(network_->sent()[before]));
    const SentRequest& again = network_->sent()[before + 1];
    EXPECT_EQ("bytes=" + std::to_string(c.first) + last,
              again.headers.GetHeader("Range").value_or(""));
    EXPECT_EQ("", ValidatorSent(again));
  }
}

// A range request meeting a cut body cannot write into it: the entry goes
// and the range is stored in a new entry as its first piece.
TEST_F(HttpCacheTransactionTest, RangeRequestReplacesACutBody) {
  const std::string body = PatternBody();
  network_->Script("/rc", {{"HTTP/1.1 200 OK\nCache-Control: max-age=3600\n"
                            "ETag: \"s1\"\nContent-Length: 1000",
                            body.substr(0, 400)}});
  ASSERT_EQ(body.substr(0, 400), Run(Request("/rc")).body);
  network_->Serve("/rc", {"\"s1\"", body});
  const size_t before = NetworkCount();
  Outcome range = Run(RangeRequest("/rc", "bytes=100-199"));
  EXPECT_EQ(206, range.status);
  EXPECT_EQ(body.substr(100, 100), range.body);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("bytes=100-199", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  // The new entry holds that piece.
  Outcome again = Run(RangeRequest("/rc", "bytes=120-129"));
  EXPECT_EQ(body.substr(120, 10), again.body);
  EXPECT_EQ(before + 1, NetworkCount());
}

// A range request does not wait long for a writer nobody may join: after
// 25 ms it goes past the cache to the network.
TEST_F(HttpCacheTransactionTest, RangeBehindAnExclusiveWriterWaits25Ms) {
  const std::string body = PatternBody();
  network_->Serve("/rw", {"\"s1\"", body});
  HttpRequestInfo first = RangeRequest("/rw", "bytes=0-99");
  HttpRequestInfo second = RangeRequest("/rw", "bytes=200-299");
  int first_rv, second_rv;
  // The first range writes the start of its piece and stops reading.
  auto writer = StartInto(cache_.get(), &first, &first_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, first_rv);
  auto buf = SizedNetBuffer::Create(7);
  ASSERT_EQ(7, writer->Read(buf.get(), buf->size(), NetCompletionCallback()));
  auto waiter = StartInto(cache_.get(), &second, &second_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_IO_PENDING, second_rv);
  // It asked for its own piece, then waited for the writer.
  const size_t sent = NetworkCount();
  EXPECT_EQ(2u, sent);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(24999));
  EXPECT_EQ(ERR_IO_PENDING, second_rv);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  ASSERT_EQ(OK, second_rv);
  // Past the cache: the range as asked, without a validator.
  ASSERT_EQ(sent + 1, NetworkCount());
  EXPECT_EQ("bytes=200-299", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  EXPECT_TRUE(ReadAll(waiter.get(), &env_) == body.substr(200, 100));
  EXPECT_TRUE(ReadAll(writer.get(), &env_) == body.substr(7, 93));
}

// A challenge to a piece fetched after the caller began reading cannot be
// put to the caller: it is answered once without credentials, else the
// read fails and the pieces go.
TEST_F(HttpCacheTransactionTest, ChallengeWhileReadingPieces) {
  const std::string body = PatternBody();
  const std::string kChallenge =
      "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"";
  const std::string kPiece =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 100-199/1000\n"
      "Content-Length: 100\nETag: \"s1\"\nCache-Control: max-age=3600";
  struct Case {
    const char* name;
    bool can_retry;
    int rv;
    std::string body;
  } cases[] = {
      {"retried", true, OK, body.substr(0, 200)},
      {"cannot be retried", false, ERR_CACHE_AUTH_FAILURE_AFTER_READ,
       body.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/auth" + std::to_string(&c - cases);
    network_->Serve(path, {"\"s1\"", body});
    ASSERT_EQ(body.substr(0, 100), Run(RangeRequest(path, "bytes=0-99")).body);
    network_->Script(path, {{kChallenge, "denied"}, {kPiece, body.substr(100, 100)}});
    network_->set_can_retry_for_auth(c.can_retry);
    const size_t before = NetworkCount();
    HttpRequestInfo request = RangeRequest(path, "bytes=0-199");
    int rv;
    auto trans = StartInto(cache_.get(), &request, &rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, rv);
    int error = OK;
    EXPECT_TRUE(ReadAll(trans.get(), &env_, &error) == c.body);
    EXPECT_EQ(c.rv, error);
    ASSERT_EQ(before + (c.can_retry ? 2 : 1), NetworkCount());
    if (c.can_retry) {
      EXPECT_TRUE(network_->sent().back().auth_retry);
      // The caller never hears of the challenge.
      EXPECT_EQ(206, trans->ResponseInfo()->headers->response_code());
    }
    trans.reset();
    env_.RunUntilIdle();
    // Retried, the piece was stored; refused, the entry went.
    network_->Serve(path, {"\"s1\"", body});
    const size_t sent = NetworkCount();
    EXPECT_EQ(body.substr(150, 10), Run(RangeRequest(path, "bytes=150-159")).body);
    EXPECT_EQ(sent + (c.can_retry ? 0 : 1), NetworkCount());
  }
  network_->set_can_retry_for_auth(false);
}

// A challenge before any data is the caller's: it sees the 401 and either
// answers it, when the answer is stored as usual, or reads the challenge's
// body, which is not stored.
TEST_F(HttpCacheTransactionTest, ChallengeIsTheCallersToAnswer) {
  const std::string kChallenge =
      "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"";
  network_->set_can_retry_for_auth(true);
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "read");
    const std::string path = answered ? "/ca" : "/cr";
    network_->Script(path, {{kChallenge, "denied"}, {kFreshWithValidators, "allowed"}});
    HttpRequestInfo request = Request(path);
    auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
    EXPECT_EQ(401, trans->ResponseInfo()->headers->response_code());
    EXPECT_TRUE(trans->CanRetryForAuth());
    if (answered) {
      ASSERT_EQ(OK, Wait(trans->RestartWithAuth(UserCredentials(u"u", u"p"),
                                                Capture())));
      EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
      EXPECT_EQ("allowed", ReadAll(trans.get(), &env_));
    } else {
      EXPECT_EQ("denied", ReadAll(trans.get(), &env_));
    }
    trans.reset();
    env_.RunUntilIdle();
    const size_t before = NetworkCount();
    Outcome later = Run(Request(path));
    EXPECT_EQ("allowed", later.body);
    EXPECT_EQ(answered ? CacheEntryStatus::kUsed : CacheEntryStatus::kNotCached,
              later.cache_status);
    EXPECT_EQ(before + (answered ? 0 : 1), NetworkCount());
  }
  network_->set_can_retry_for_auth(false);
}

// A piece that no longer fits the stored ones once the caller is reading
// ends the read with an error instead of a short body; the entry goes.
TEST_F(HttpCacheTransactionTest, ChangedResourceWhileReadingPiecesFailsTheRead) {
  const std::string body = PatternBody();
  network_->Serve("/ch", {"\"s1\"", body});
  ASSERT_EQ(body.substr(0, 100), Run(RangeRequest("/ch", "bytes=0-99")).body);
  // Changed: "If-Range" no longer matches, the whole new body comes.
  network_->Serve("/ch", {"\"s2\"", std::string(1000, 'n')});
  HttpRequestInfo request = RangeRequest("/ch", "bytes=0-199");
  int rv;
  auto trans = StartInto(cache_.get(), &request, &rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, rv);
  int error = OK;
  EXPECT_TRUE(ReadAll(trans.get(), &env_, &error) == body.substr(0, 100));
  EXPECT_EQ(ERR_CACHE_READ_FAILURE, error);
  trans.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_CACHE_MISS,
            Run(RangeRequest("/ch", "bytes=0-9", kLoadOnlyFromCache)).rv);
}

// A HEAD meeting a cut body that must be validated goes to the network and
// leaves the entry as it is: a later GET still resumes it.
TEST_F(HttpCacheTransactionTest, HeadOnACutBodyToValidateLeavesIt) {
  const std::string body = PatternBody();
  network_->Script("/hc", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\n"
                            "ETag: \"s1\"\nContent-Length: 1000",
                            body.substr(0, 400)}});
  ASSERT_EQ(body.substr(0, 400), Run(Request("/hc")).body);
  network_->Serve("/hc", {"\"s1\"", body});
  const size_t before = NetworkCount();
  Outcome head = Run(Request("/hc", 0, "HEAD"));
  EXPECT_EQ(OK, head.rv);
  EXPECT_EQ(200, head.status);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("HEAD", network_->sent().back().method);
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  Outcome get = Run(Request("/hc"));
  EXPECT_TRUE(get.body == body) << get.body.size();
  ASSERT_EQ(before + 3, NetworkCount());
  EXPECT_EQ("bytes=400-400", network_->sent()[before + 1].headers.GetHeader("Range"));
  EXPECT_EQ("bytes=400-999", network_->sent()[before + 2].headers.GetHeader("Range"));
}

}  // namespace
}  // namespace net
