// The range walk over entries of the memory store: sparse entries hold
// stored 206 bodies by offset, plain entries a prefix in stream 1; and
// whether a block-file entry may serve a stored 206 at all.

#include "net/http/cache/http_cache_partial_range_data.h"

#include <memory>
#include <string>
#include <tuple>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/http_response_headers.h"

namespace net {
namespace {

using disk_cache::test::BufferOf;

// Takes the status line and header lines joined by "\r\n" with none at the end, since the blank
// line that closes the block is added here. A block that fails to parse is reported but still
// returned as null, and callers dereference the result at once, so the text passed in must be well
// formed.
std::shared_ptr<HttpResponseHeaders> Headers(const std::string& text) {
  std::shared_ptr<HttpResponseHeaders> headers =
      HttpResponseHeaders::TryCreate(text + "\r\n\r\n");
  EXPECT_TRUE(headers);
  return headers;
}

// Ends without a line break, so a case that adds a header must begin its own text with "\r\n".
// Last-Modified lies one day before Date, and the ETag has no "W/" prefix, in contrast to the weak
// tags used in the refusal cases.
constexpr char kStrong[] =
    "ETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
    "Date: Tue, 02 Jan 2024 00:00:00 GMT";

// An empty `range` leaves the "Range" header out altogether rather than sending an empty one.
// "Accept" is there as a marker: NextPiece() looks for it to prove that the caller's other headers
// reach each piece's request.
HttpRequestHeaders RangeHeaders(const std::string& range) {
  HttpRequestHeaders headers;
  headers.Put("Accept", "*/*");
  if (!range.empty()) headers.Put("Range", range);
  return headers;
}

// Gives every test one open, empty entry in a fresh memory store. Tests fill it through
// StorePrefix() for a plain body or StoreSparse() for bytes at an offset, then walk it with a
// PartialRangeData of their own.
class PartialRangeDataTest : public testing::Test {
 protected:
  PartialRangeDataTest()
      : backend_(disk_cache::MemBackendImpl::CreateBackend(1 << 22, nullptr)) {
    // No callback is passed, so the entry has to come back synchronously. The check is an EXPECT
    // because gtest's ASSERT macros return from the function and cannot be used in a constructor.
    disk_cache::EntryOpenResult result =
        backend_->CreateEntry("key", NetRequestPriority{}, {});
    EXPECT_EQ(OK, result.net_error());
    entry_ = result.ReleaseEntry();
  }
  // The destructor body runs before the members are destroyed, so the entry is closed while its
  // backend still exists.
  ~PartialRangeDataTest() override { entry_->CloseEntry(); }

  // Fills bytes 0 to `length` - 1 of stream 1. A failed ASSERT here leaves only this helper, and
  // the test carries on with whatever was stored.
  void StorePrefix(int length) {
    auto buffer = BufferOf(std::string(static_cast<size_t>(length), 'p'));
    ASSERT_EQ(length, entry_->WriteData(1, 0, buffer.get(), length, {}, true));
  }
  // The bytes go into the entry's sparse data at `offset`, separate from stream 1, so a test can
  // store a stretch that does not start at 0.
  void StoreSparse(int64_t offset, const std::string& bytes) {
    auto buffer = BufferOf(bytes);
    const int length = static_cast<int>(bytes.size());
    ASSERT_EQ(length,
              entry_->WriteSparseData(offset, buffer.get(), length, {}));
  }
  // Asks for the next piece; answers its "Range" header.
  std::string NextPiece(PartialRangeData* partial) {
    // The piece has to be found before its headers can be built, so the two calls stay in this
    // order. The empty callback means the answer must be 1 at once, not ERR_IO_PENDING. A test
    // using this helper must have called SetExtraHeaders() first, or the "Accept" check below
    // fails.
    EXPECT_EQ(1, partial->FindNextCachedRange(entry_, {}));
    HttpRequestHeaders headers;
    partial->PreparePieceRequestHeaders(entry_, &headers);
    EXPECT_EQ("*/*", headers.GetHeader("Accept").value_or(""));
    return headers.GetHeader("Range").value_or("");
  }

  // Declared first and so destroyed last: the task environment outlives the backend, which may
  // still need it while shutting down.
  disk_cache::test::CacheTaskEnvironment env_;
  std::unique_ptr<disk_cache::MemBackendImpl> backend_;
  disk_cache::DiskCacheEntry* entry_ = nullptr;
};

TEST_F(PartialRangeDataTest, ParseRangeRequest) {
  // `parsed` and `requested` differ on purpose: a missing header gives false for both, while a
  // header that is present but malformed, reversed or holding two ranges gives false and true. For
  // "bytes=-500" the start is -1, because the first byte of a suffix is unknown until the resource
  // size is.
  const struct {
    const char* range;
    bool parsed;
    bool requested;
    int64_t start;
  } kCases[] = {
      {"", false, false, 0},
      {"bytes=10-20", true, true, 10},
      {"bytes=10-", true, true, 10},
      {"bytes=-500", true, true, -1},
      {"bytes=0-1,5-9", false, true, 0},
      {"bytes=20-10", false, true, 0},
      {"items=0-9", false, true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.range);
    PartialRangeData partial;
    EXPECT_EQ(c.parsed, partial.ParseRangeRequest(RangeHeaders(c.range)));
    EXPECT_EQ(c.requested, partial.IsRangeRequested());
    EXPECT_EQ(c.start, partial.current_range_start());
  }
}

TEST_F(PartialRangeDataTest, RestoreRangeHeadersDropsTheCallersRange) {
  PartialRangeData suffix;
  ASSERT_TRUE(suffix.ParseRangeRequest(RangeHeaders("bytes=-500")));
  suffix.SetExtraHeaders(RangeHeaders("bytes=-500"));
  HttpRequestHeaders out;
  suffix.RestoreRangeHeaders(&out);
  EXPECT_EQ("bytes=-500", out.GetHeader("Range").value_or(""));
  EXPECT_EQ("*/*", out.GetHeader("Accept").value_or(""));

  PartialRangeData bounded;
  ASSERT_TRUE(bounded.ParseRangeRequest(RangeHeaders("bytes=10-20")));
  bounded.SetExtraHeaders(RangeHeaders("bytes=10-20"));
  // Five bytes delivered move the start from 10 to 15 while the end stays at 20, so what remains
  // to be asked for is 15-20.
  bounded.AdvanceAfterNetworkRead(5);
  // `out` still holds "bytes=-500" from the first part, so the check also shows that an old
  // "Range" value is replaced.
  bounded.RestoreRangeHeaders(&out);
  EXPECT_EQ("bytes=15-20", out.GetHeader("Range").value_or(""));

  // A suffix placed by the network's answer, partly read: the rest of it
  // runs to the resource's last byte.
  PartialRangeData placed;
  ASSERT_TRUE(placed.ParseRangeRequest(RangeHeaders("bytes=-100")));
  placed.SetExtraHeaders(RangeHeaders("bytes=-100"));
  // No stored entry is involved here: the answer itself places the suffix. The last 100 of 1000
  // bytes start at 900, and after 40 of them are read the rest starts at 940.
  ASSERT_TRUE(placed.CheckNetworkRangeResponse(*Headers(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-999/1000\r\n"
      "Content-Length: 100")));
  placed.AdvanceAfterNetworkRead(40);
  placed.RestoreRangeHeaders(&out);
  EXPECT_EQ("bytes=940-999", out.GetHeader("Range").value_or(""));
}

TEST_F(PartialRangeDataTest, SuffixRangeResolvesAgainstTheStoredSize) {
  StorePrefix(1000);
  PartialRangeData partial;
  ASSERT_TRUE(partial.ParseRangeRequest(RangeHeaders("bytes=-500")));
  partial.SetExtraHeaders(RangeHeaders("bytes=-500"));
  ASSERT_TRUE(partial.ApplyStoredHeaders(
      *Headers("HTTP/1.1 200 OK\r\nContent-Length: 1000"), entry_, false,
      false));
  // The last 500 of 1000 bytes run from 1000 - 500 = 500 to 999. Until this call the range is
  // still a suffix without a first byte.
  ASSERT_TRUE(partial.ResolveRequestedRange());
  EXPECT_EQ(500, partial.byte_range().first_byte_position());
  EXPECT_EQ(999, partial.byte_range().last_byte_position());
  EXPECT_EQ(500, partial.current_range_start());
  // Asked again of the network, the range is the resolved one.
  HttpRequestHeaders again;
  partial.RestoreRangeHeaders(&again);
  EXPECT_EQ("bytes=500-999", again.GetHeader("Range").value_or(""));

  // The stored prefix serves the whole piece.
  EXPECT_EQ("bytes=500-999", NextPiece(&partial));
  EXPECT_TRUE(partial.IsCurrentPieceCached());
  EXPECT_TRUE(partial.IsLastPiece());

  // Rewriting changes the headers in place, so it gets a fresh copy of the stored 200. The status
  // becomes 206 and the length 999 - 500 + 1 = 500.
  auto headers = Headers("HTTP/1.1 200 OK\r\nContent-Length: 1000");
  partial.RewriteResponseHeaders(headers.get(), true);
  EXPECT_EQ(206, headers->response_code());
  EXPECT_EQ("bytes 500-999/1000", headers->JoinedValue("Content-Range"));
  EXPECT_EQ(500, headers->BodyLength());
}

TEST_F(PartialRangeDataTest, RangeBeyondTheResourceIsRefusedWith416) {
  StorePrefix(100);
  PartialRangeData partial;
  ASSERT_TRUE(partial.ParseRangeRequest(RangeHeaders("bytes=100-")));
  // These headers carry no length, so the 100 bytes in stream 1 are what gives the resource size.
  // The last valid position is then 99, and a range starting at 100 has nothing to cover.
  ASSERT_TRUE(partial.ApplyStoredHeaders(*Headers("HTTP/1.1 200 OK"), entry_,
                                         false, false));
  EXPECT_FALSE(partial.ResolveRequestedRange());
  auto headers = Headers("HTTP/1.1 200 OK\r\nContent-Length: 100");
  partial.RewriteResponseHeaders(headers.get(), false);
  EXPECT_EQ(416, headers->response_code());
  EXPECT_EQ("bytes 0-0/100", headers->JoinedValue("Content-Range"));
  EXPECT_EQ(0, headers->BodyLength());
}

TEST_F(PartialRangeDataTest, WholeResourceFromASparseEntryBecomesA200) {
  StoreSparse(0, std::string(1000, 's'));
  const std::string stored = std::string("HTTP/1.1 206 Partial Content\r\n") +
                             kStrong +
                             "\r\nContent-Range: bytes 0-999/1000"
                             "\r\nContent-Length: 1000";
  PartialRangeData partial;
  // False here means that no range was asked for, not that the walk is unusable. The object still
  // serves the whole resource, and this is what later turns the stored 206 into a 200 without
  // "Content-Range".
  EXPECT_FALSE(partial.ParseRangeRequest(RangeHeaders("")));
  partial.SetExtraHeaders(RangeHeaders(""));
  ASSERT_TRUE(partial.ApplyStoredHeaders(*Headers(stored), entry_, false,
                                         false));
  ASSERT_TRUE(partial.ResolveRequestedRange());
  EXPECT_EQ(0, partial.current_range_start());
  EXPECT_EQ(999, partial.byte_range().last_byte_position());
  EXPECT_EQ("bytes=0-999", NextPiece(&partial));
  EXPECT_TRUE(partial.IsCurrentPieceCached());

  auto headers = Headers(stored);
  partial.RewriteResponseHeaders(headers.get(), true);
  EXPECT_EQ("HTTP/1.1 200 OK", headers->StatusLine());
  EXPECT_FALSE(headers->Contains("Content-Range"));
  EXPECT_EQ(1000, headers->BodyLength());
}

TEST_F(PartialRangeDataTest, SparseEntryNeedsStrongValidatorsAndALength) {
  // The entry holds sparse bytes in every case, so a refusal below can only come from the headers:
  // a weak tag, a missing length or a length of 0.
  StoreSparse(0, "abc");
  const struct {
    std::string headers;
    bool usable;
  } kCases[] = {
      {std::string("HTTP/1.1 206 Partial Content\r\n") + kStrong +
           "\r\nContent-Length: 3",
       true},
      {"HTTP/1.1 206 Partial Content\r\nETag: W/\"weak\"\r\nContent-Length: 3",
       false},
      {std::string("HTTP/1.1 206 Partial Content\r\n") + kStrong, false},
      {std::string("HTTP/1.1 206 Partial Content\r\n") + kStrong +
           "\r\nContent-Length: 0",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    PartialRangeData partial;
    EXPECT_EQ(c.usable,
              partial.ApplyStoredHeaders(*Headers(c.headers), entry_, false,
                                         false));
  }
}

TEST_F(PartialRangeDataTest, TruncatedEntryValidatesWithTheNextByte) {
  StorePrefix(400);
  const std::string stored =
      std::string("HTTP/1.1 200 OK\r\n") + kStrong + "\r\nContent-Length: 1000";
  PartialRangeData partial;
  // ParseRangeRequest() is not called, so the walk counts as one without a requested range. That
  // matters because a truncated entry is not resumed for a range request.
  partial.SetExtraHeaders(RangeHeaders(""));
  ASSERT_TRUE(partial.ApplyStoredHeaders(*Headers(stored), entry_, true,
                                         false));
  // Bytes 0-399 are stored, so byte 400 is the first one missing. It is fetched alone to confirm
  // that the resource is unchanged, and the position after it, 401, is where the walk goes on
  // afterwards.
  EXPECT_EQ(400, partial.current_range_start());
  EXPECT_EQ(401, partial.cached_start());
  EXPECT_EQ(1000, partial.resource_size());
  EXPECT_TRUE(partial.IsInitialValidation());
  ASSERT_TRUE(partial.ResolveRequestedRange());
  EXPECT_EQ("bytes=400-400", NextPiece(&partial));
  EXPECT_FALSE(partial.IsCurrentPieceCached());

  // Only the asked byte confirms the validator.
  EXPECT_FALSE(partial.CheckNetworkRangeResponse(*Headers(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-999/1000\r\n"
      "Content-Length: 600")));
  EXPECT_FALSE(partial.CheckNetworkRangeResponse(
      *Headers("HTTP/1.1 200 OK\r\nContent-Length: 1000")));
  EXPECT_TRUE(partial.CheckNetworkRangeResponse(*Headers(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 400-400/1000\r\n"
      "Content-Length: 1")));
  // The caller sees the stored 200 untouched.
  auto headers = Headers(stored);
  partial.RewriteResponseHeaders(headers.get(), true);
  EXPECT_EQ(200, headers->response_code());

  // Restarting drops both the position and the validation state: the start goes from 400 back to
  // 0, and the next request is no longer the one-byte check.
  partial.RestartFromFirstByte();
  EXPECT_EQ(0, partial.current_range_start());
  EXPECT_FALSE(partial.IsInitialValidation());
}

TEST_F(PartialRangeDataTest, TruncatedEntryIsNotResumedWhen) {
  StorePrefix(400);
  // Each case spoils one thing about an entry that could otherwise be resumed, as in the test
  // above: 400 of 1000 bytes stored, strong validators, a known length and no range asked for.
  const struct {
    const char* why;
    std::string headers;
    const char* range;
  } kCases[] = {
      {"a range request", std::string("HTTP/1.1 200 OK\r\n") + kStrong +
                              "\r\nContent-Length: 1000",
       "bytes=0-9"},
      {"weak validators",
       "HTTP/1.1 200 OK\r\nETag: W/\"x\"\r\nContent-Length: 1000", ""},
      {"no length", std::string("HTTP/1.1 200 OK\r\n") + kStrong, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    PartialRangeData partial;
    // An empty Range header asks for no range: that parses as false.
    EXPECT_EQ(*c.range != '\0',
              partial.ParseRangeRequest(RangeHeaders(c.range)));
    EXPECT_FALSE(
        partial.ApplyStoredHeaders(*Headers(c.headers), entry_, true, false));
  }
}

TEST_F(PartialRangeDataTest, CachedStretchThenNetworkPiece) {
  StoreSparse(0, std::string(100, 'c'));
  const std::string stored = std::string("HTTP/1.1 206 Partial Content\r\n") +
                             kStrong +
                             "\r\nContent-Range: bytes 0-99/1000"
                             "\r\nContent-Length: 1000";
  PartialRangeData partial;
  // The request covers 0-199 but only 0-99 is stored, so the walk has to split into a cached piece
  // and a network piece at byte 100.
  ASSERT_TRUE(partial.ParseRangeRequest(RangeHeaders("bytes=0-199")));
  partial.SetExtraHeaders(RangeHeaders("bytes=0-199"));
  ASSERT_TRUE(partial.ApplyStoredHeaders(*Headers(stored), entry_, false,
                                         false));
  ASSERT_TRUE(partial.ResolveRequestedRange());

  EXPECT_EQ("bytes=0-99", NextPiece(&partial));
  EXPECT_TRUE(partial.IsCurrentPieceCached());
  EXPECT_FALSE(partial.IsLastPiece());
  // A buffer larger than the stretch reads the stretch only.
  auto buffer = BufferOf(std::string(500, '\0'));
  EXPECT_EQ(100, partial.ReadPiece(entry_, buffer.get(), 500, {}));
  EXPECT_EQ(std::string(100, 'c'), std::string(buffer->data(), 100));
  // The position moves only when the caller reports what it read. Afterwards the stretch is used
  // up, so the next read gives 0, which tells the caller to look for the next piece, not that the
  // whole range is served.
  partial.AdvanceAfterCacheRead(100);
  EXPECT_EQ(0, partial.ReadPiece(entry_, buffer.get(), 500, {}));

  EXPECT_EQ("bytes=100-199", NextPiece(&partial));
  EXPECT_FALSE(partial.IsCurrentPieceCached());
  EXPECT_TRUE(partial.IsLastPiece());
  EXPECT_TRUE(partial.CheckNetworkRangeResponse(*Headers(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n"
      "Content-Length: 100")));
  auto network = BufferOf(std::string(100, 'n'));
  // WritePiece() takes no offset: the bytes go where the walk currently stands, at 100. It must
  // therefore run before AdvanceAfterNetworkRead(), which moves the position to 200.
  EXPECT_EQ(100, partial.WritePiece(entry_, network.get(), 100, {}));
  partial.AdvanceAfterNetworkRead(100);
  EXPECT_EQ(200, partial.current_range_start());

  // One stretch of 200 bytes from 0 shows that the network piece was stored directly behind the
  // cached one, with neither gap nor overlap.
  const disk_cache::AvailableRange range =
      entry_->GetAvailableRange(0, 1000, {});
  EXPECT_EQ(disk_cache::AvailableRange::Found(0, 200), range);

  // The stored headers still describe 0-99. The caller must see the range it asked for across both
  // pieces, 0-199, with a length of 200.
  auto headers = Headers(stored);
  partial.RewriteResponseHeaders(headers.get(), true);
  EXPECT_EQ("bytes 0-199/1000", headers->JoinedValue("Content-Range"));
  EXPECT_EQ(200, headers->BodyLength());
}

TEST_F(PartialRangeDataTest, NetworkAnswerMustMatchThePiece) {
  // Every refused answer departs from the accepted one in a single respect. In the length case,
  // 100-199 is 100 bytes, so a "Content-Length" of 99 contradicts the range. The status line is
  // added at the check below.
  const struct {
    const char* why;
    const char* answer;
    bool accepted;
  } kCases[] = {
      {"the piece", "Content-Range: bytes 100-199/1000\r\nContent-Length: 100",
       true},
      {"other start", "Content-Range: bytes 101-199/1000", false},
      {"other end", "Content-Range: bytes 100-198/1000", false},
      {"other total", "Content-Range: bytes 100-199/2000", false},
      {"inconsistent length",
       "Content-Range: bytes 100-199/1000\r\nContent-Length: 99", false},
      {"no total", "Content-Range: bytes 100-199/*", false},
      {"no range", "Content-Length: 100", false},
  };
  // The entry holds 100 bytes while its headers state a length of 1000. That stated length is the
  // size the "other total" case, with 2000, conflicts with.
  StoreSparse(0, std::string(100, 'c'));
  const std::string stored = std::string("HTTP/1.1 206 Partial Content\r\n") +
                             kStrong + "\r\nContent-Length: 1000";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // A new object for each case, because checking an answer can change the walk, as when a
    // network answer places a suffix range.
    PartialRangeData partial;
    ASSERT_TRUE(partial.ParseRangeRequest(RangeHeaders("bytes=100-199")));
    partial.SetExtraHeaders(RangeHeaders("bytes=100-199"));
    ASSERT_TRUE(partial.ApplyStoredHeaders(*Headers(stored), entry_, false,
                                           false));
    ASSERT_TRUE(partial.ResolveRequestedRange());
    EXPECT_EQ("bytes=100-199", NextPiece(&partial));
    EXPECT_EQ(c.accepted,
              partial.CheckNetworkRangeResponse(*Headers(
                  std::string("HTTP/1.1 206 Partial Content\r\n") + c.answer)));
  }
}

TEST_F(PartialRangeDataTest, NotModifiedAnswersToRanges) {
  // ResolveRequestedRange() is not called in this test, so "bytes=100-" still has no last byte
  // when the 304 arrives, and it is refused. The bounded range and both cases without a range are
  // accepted.
  const struct {
    const char* range;
    bool truncated;
    bool accepted;
  } kCases[] = {
      {"bytes=100-199", false, true},
      {"bytes=100-", false, false},
      {"", true, true},
      {"", false, true},
  };
  StorePrefix(400);
  const std::string stored =
      std::string("HTTP/1.1 200 OK\r\n") + kStrong + "\r\nContent-Length: 1000";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.range);
    PartialRangeData partial;
    EXPECT_EQ(*c.range != '\0',
              partial.ParseRangeRequest(RangeHeaders(c.range)));
    // Whether the entry serves the range is asked elsewhere; this test
    // asks only how a 304 answer to the validation is taken.
    std::ignore =
        partial.ApplyStoredHeaders(*Headers(stored), entry_, c.truncated, false);
    EXPECT_EQ(c.accepted, partial.CheckNetworkRangeResponse(
                              *Headers("HTTP/1.1 304 Not Modified")));
  }
}

TEST_F(PartialRangeDataTest, OffsetsPastTheStreamLimitAreInvalid) {
  PartialRangeData partial;
  ASSERT_TRUE(partial.ParseRangeRequest(RangeHeaders("bytes=3000000000-")));
  // Nothing is stored in the entry, so the size must come from the stated length of 4000000000.
  // Without it the range starting at 3000000000 could not be resolved and the test would not reach
  // the reads.
  ASSERT_TRUE(partial.ApplyStoredHeaders(
      *Headers("HTTP/1.1 200 OK\r\nContent-Length: 4000000000"), entry_, false,
      true));
  ASSERT_TRUE(partial.ResolveRequestedRange());
  ASSERT_EQ(1, partial.FindNextCachedRange(entry_, {}));
  auto buffer = BufferOf(std::string(10, 'x'));
  // 3000000000 is above 2^31 - 1 = 2147483647, the largest 32-bit stream offset. Narrowed, it
  // would turn into -1294967296, so both calls must report an error instead of touching the entry.
  EXPECT_EQ(ERR_INVALID_ARGUMENT,
            partial.ReadPiece(entry_, buffer.get(), 10, {}));
  EXPECT_EQ(ERR_INVALID_ARGUMENT,
            partial.WritePiece(entry_, buffer.get(), 10, {}));
}

// A stored 206 is used piecewise only from an entry that holds sparse
// data: on a block-file entry whose body sits in stream 1 it is refused,
// after a reopen too.
TEST(PartialRangeDataBlockFileTest, Stored206NeedsSparseData) {
  // A plain TEST without the fixture: the block-file store works on its own thread and answers
  // later, so each operation here goes through a ResultWaiter instead of returning its result
  // directly.
  disk_cache::test::CacheTaskEnvironment env;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string stored = std::string("HTTP/1.1 206 Partial Content\r\n") +
                             kStrong + "\r\nContent-Length: 1000";
  using disk_cache::test::ResultWaiter;
  // Each call opens the same directory, so the second call finds what the first store wrote. The
  // lambda returns a value, which rules out ASSERT macros inside it.
  auto open_store = [&] {
    std::unique_ptr<disk_cache::BackendImpl> backend =
        disk_cache::BackendImpl::CreateWithOwnThread(dir.GetPath(),
                                                     disk_cache::kDiskCacheKind);
    ResultWaiter<int> waiter;
    EXPECT_EQ(OK, waiter.Get(backend->Init(waiter.callback()),
                             disk_cache::test::IsPending));
    return backend;
  };
  // Creates the entry in the first pass and opens it in the second. An entry lost in between would
  // come back new and empty without an error here, and the sparse check below is what would notice
  // it.
  auto entry_of = [](disk_cache::BackendImpl* backend, const std::string& key) {
    ResultWaiter<disk_cache::EntryOpenResult> waiter;
    return waiter.Get(backend->OpenOrCreateEntry(key, NetRequestPriority{},
                                                 waiter.callback()),
                      disk_cache::test::IsPendingOpen);
  };
  // The same stored 206 headers are applied to both entries, so a different outcome can only come
  // from where the entry keeps its bytes.
  auto usable = [&](disk_cache::DiskCacheEntry* entry) {
    PartialRangeData partial;
    return partial.ApplyStoredHeaders(*Headers(stored), entry, false, false);
  };
  // The order matters: the first pass writes the bodies and the second only reads them back, which
  // shows that the sparse state survives on disk.
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "as written");
    std::unique_ptr<disk_cache::BackendImpl> backend = open_store();
    disk_cache::EntryOpenResult plain = entry_of(backend.get(), "plain");
    disk_cache::EntryOpenResult sparse = entry_of(backend.get(), "sparse");
    ASSERT_EQ(OK, plain.net_error());
    ASSERT_EQ(OK, sparse.net_error());
    if (!reopened) {
      auto body = BufferOf(std::string(1000, 'b'));
      ResultWaiter<int> write;
      // Waiting for each write before going on keeps `body` alive while the store's thread uses
      // it, and makes sure the data is in place before the entries are examined.
      ASSERT_EQ(1000, write.Get(plain.entry()->WriteData(1, 0, body.get(), 1000,
                                                         write.callback(), true),
                                disk_cache::test::IsPending));
      ResultWaiter<int> sparse_write;
      ASSERT_EQ(1000, sparse_write.Get(
                          sparse.entry()->WriteSparseData(0, body.get(), 1000,
                                                          sparse_write.callback()),
                          disk_cache::test::IsPending));
    }
    EXPECT_FALSE(usable(plain.entry())) << "a body in stream 1 is not sparse";
    EXPECT_TRUE(usable(sparse.entry()));
    // The entries are let go before their backend, and the loop then runs the tasks still queued,
    // so that the next pass opens the directory after this store has finished with it.
    plain = disk_cache::EntryOpenResult();
    sparse = disk_cache::EntryOpenResult();
    backend.reset();
    env.RunUntilIdle();
  }
}

}  // namespace
}  // namespace net
