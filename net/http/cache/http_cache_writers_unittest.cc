// The writer group over an entry of the memory store and a network fetch
// whose reads the test completes by hand.

#include "net/http/cache/http_cache_writers.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/cache/http_cache_partial_range_data.h"
#include "net/http/cache/http_cache_stored_response.h"
#include "net/http/http_response_headers.h"

namespace net {
namespace {

using disk_cache::test::BufferOf;

// Adds the line end and the blank line that close a header block, so `text` must stop right after
// its last header value. Callers add a further header by starting it with "\r\n".
std::shared_ptr<HttpResponseHeaders> Headers(const std::string& text) {
  std::shared_ptr<HttpResponseHeaders> headers =
      HttpResponseHeaders::TryCreate(text + "\r\n\r\n");
  EXPECT_TRUE(headers);
  return headers;
}

// Has a strong ETag and a Last-Modified one day older than Date, so the stored body can be resumed
// with a range request. It ends without a line break because Headers() supplies that.
constexpr char kStrong[] =
    "ETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
    "Date: Tue, 02 Jan 2024 00:00:00 GMT";

// Time stands still until Advance() moves it, so the cache write times the group measures do not
// depend on how fast the test runs.
class ManualTicks : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::MonotonicTime now_;
};

// A network fetch whose reads wait until the test answers them.
class HeldNetworkTransaction : public HttpTransaction {
 public:
  // `destroyed` must outlive this object, since the destructor writes through it. That flag is how
  // a test sees the group let go of the fetch, as the object itself is gone by then.
  HeldNetworkTransaction(std::shared_ptr<HttpResponseHeaders> headers,
                         bool* destroyed)
      : destroyed_(destroyed) {
    response_.headers = std::move(headers);
  }
  ~HeldNetworkTransaction() override { *destroyed_ = true; }

  // Completes the waiting read with `bytes`, or with `error` when given.
  void Answer(const std::string& bytes, int error = OK) {
    // Fails the test and returns when no read is waiting, before the buffer is touched.
    ASSERT_TRUE(callback_);
    int rv = error;
    if (error == OK) {
      // Bytes beyond the reader's buffer are dropped, not kept for the next read, so tests answer
      // with no more than the active buffer holds. An empty string gives 0, which the group takes
      // as the end of the body.
      rv = std::min<int>(buffer_length_, static_cast<int>(bytes.size()));
      std::copy_n(bytes.data(), rv, buffer_->data());
    }
    // The reference goes before the callback runs, because the callback may start another Read()
    // that stores a new buffer here. It may also destroy this object, as happens at the end of the
    // body, so running it has to stay the last statement.
    buffer_ = nullptr;
    std::move(callback_).Run(rv);
  }
  bool reading() const { return static_cast<bool>(callback_); }
  NetRequestPriority priority() const { return priority_; }

  // The response is there from construction, so there is nothing to wait for and the callback is
  // dropped.
  [[nodiscard]] int Start(const HttpRequestInfo*, NetCompletionCallback,
                          const SourcedNetLog&) override {
    return OK;
  }
  [[nodiscard]] int RestartIgnoringLastError(NetCompletionCallback) override {
    return ERR_NOT_IMPLEMENTED;
  }
  [[nodiscard]] int RestartWithAuth(const UserCredentials&,
                                    NetCompletionCallback) override {
    return ERR_NOT_IMPLEMENTED;
  }
  bool CanRetryForAuth() const override { return false; }
  // Never completes at once, so a group read always stops at the network until Answer(). There is
  // room for one read: a second call before the answer would replace the first one's buffer and
  // callback.
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override {
    buffer_ = buf;
    buffer_length_ = buf_len;
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  void StopCacheWrite() override {}
  int64_t TotalReceivedBytes() const override { return 0; }
  int64_t TotalSentBytes() const override { return 0; }
  int64_t ReceivedBodyBytes() const override { return 0; }
  void MarkBodyConsumed() override {}
  const HttpResponseInfo* ResponseInfo() const override { return &response_; }
  LoadState CurrentLoadState() const override {
    return LoadState::READING_RESPONSE;
  }
  bool RemoteEndpoint(IPEndPoint*) const override { return false; }
  void FillErrorDetails(NetErrorDetails*) const override {}
  // Keeps the last value passed on by the group, which lets a test compare it with the highest
  // priority among the writers.
  void ChangePriority(NetRequestPriority priority) override {
    priority_ = priority;
  }
  void SetConnectedCallback(const ConnectedCallback&) override {}
  void SetRequestHeadersCallback(RequestHeadersCallback) override {}
  void SetEarlyResponseHeadersCallback(ResponseHeadersCallback) override {}
  void SetResponseHeadersCallback(ResponseHeadersCallback) override {}
  void SetModifyRequestHeadersCallback(ModifyRequestHeadersCallback) override {}
  ConnectionAttempts GetConnectionAttempts() const override { return {}; }
  void CloseConnectionOnDestruction() override {}

 private:
  bool* const destroyed_;
  HttpResponseInfo response_;
  NetBufferRef<NetBuffer> buffer_;
  int buffer_length_ = 0;
  NetCompletionCallback callback_;
  NetRequestPriority priority_ = NetRequestPriority::IDLE;
};

// Passes everything to a store entry, writing at most `write_limit` bytes
// of a body write.
class ShortWritingEntry : public disk_cache::DiskCacheEntry {
 public:
  // `real` is borrowed: it has to stay open for as long as this wrapper is used, and the wrapper
  // never closes it.
  explicit ShortWritingEntry(disk_cache::DiskCacheEntry* real) : real_(real) {}
  ~ShortWritingEntry() override = default;
  void set_write_limit(int limit) { write_limit_ = limit; }

  void DoomThisEntry() override { real_->DoomThisEntry(); }
  // Not forwarded on purpose: the fixture holds the handle to the real entry and closes it itself.
  // Passing this on would close the same handle twice.
  void CloseEntry() override {}
  std::string EntryKey() const override { return real_->EntryKey(); }
  base::WallTime LastUsedTime() const override { return real_->LastUsedTime(); }
  int32_t StreamSize(int index) const override {
    return real_->StreamSize(index);
  }
  int ReadData(int index, int64_t offset, NetBuffer* buffer, int length,
               NetCompletionCallback callback) override {
    return real_->ReadData(index, offset, buffer, length, std::move(callback));
  }
  int WriteData(int index, int64_t offset, NetBuffer* buffer, int length,
                NetCompletionCallback callback, bool truncate) override {
    // Stream 1 is the body. Stream 0, the stored response record, is written whole, so a
    // truncation mark is not cut by the limit. With a limit of 3, an 8-byte body write reaches the
    // store as 3 bytes, and the group sees a count smaller than it asked for.
    if (index == 1) length = std::min(length, write_limit_);
    return real_->WriteData(index, offset, buffer, length, std::move(callback),
                            truncate);
  }
  int ReadSparseData(int64_t offset, NetBuffer* buffer, int length,
                     NetCompletionCallback callback) override {
    return real_->ReadSparseData(offset, buffer, length, std::move(callback));
  }
  int WriteSparseData(int64_t offset, NetBuffer* buffer, int length,
                      NetCompletionCallback callback) override {
    return real_->WriteSparseData(offset, buffer, length, std::move(callback));
  }
  disk_cache::AvailableRange GetAvailableRange(
      int64_t offset, int length,
      disk_cache::AvailableRangeCallback callback) override {
    return real_->GetAvailableRange(offset, length, std::move(callback));
  }
  bool SupportsSparse() const override { return real_->SupportsSparse(); }
  void CancelSparseIO() override { real_->CancelSparseIO(); }
  int ReadyForSparseIO(NetCompletionCallback callback) override {
    return real_->ReadyForSparseIO(std::move(callback));
  }
  void SetLastUsedTime(base::WallTime time) override {
    real_->SetLastUsedTime(time);
  }

 private:
  disk_cache::DiskCacheEntry* const real_;
  // Far larger than any buffer in these tests, so the wrapper changes nothing until a test calls
  // set_write_limit().
  int write_limit_ = 1 << 30;
};

// Each removal is appended, so comparing with a one-element vector checks both the result and that
// the group let go of the writer exactly once. An empty vector means it was never told.
struct TestWriter : CacheWriterGroup::Writer {
  void WriterAboutToBeRemovedFromEntry(int result) override {
    removed_with.push_back(result);
  }
  void AddDiskCacheWriteTime(base::TimeDelta elapsed) override {
    write_time += elapsed;
  }
  std::vector<int> removed_with;
  base::TimeDelta write_time;
};

// `done` is set by the callback alone, which separates a posted answer from a value returned by
// Read(). It also matters where the expected result is ERR_UNEXPECTED, the same value `rv` starts
// with.
struct ReadResult {
  bool done = false;
  int rv = ERR_UNEXPECTED;
};

// The fixture is the group's owner and records what it is told. Underneath, the group works on the
// short-writing wrapper while the checks read the real entry, so they see what was really stored.
class CacheWriterGroupTest : public testing::Test,
                             public CacheWriterGroup::Owner {
 protected:
  CacheWriterGroupTest()
      : backend_(disk_cache::MemBackendImpl::CreateBackend(1 << 22, nullptr)) {
    disk_cache::EntryOpenResult result =
        backend_->CreateEntry("key", NetRequestPriority{}, {});
    EXPECT_EQ(OK, result.net_error());
    // From here the fixture holds an open raw handle and has to give it back with CloseEntry().
    real_entry_ = result.ReleaseEntry();
    entry_ = std::make_unique<ShortWritingEntry>(real_entry_);
    writers_ = std::make_unique<CacheWriterGroup>(this, entry_.get(), &ticks_);
  }
  ~CacheWriterGroupTest() override {
    // The group goes first: it points at the wrapper, the clock and this owner, and destroying its
    // fetch sets network_destroyed_. That member is declared after writers_, so leaving the work
    // to the member destructors would end the flag before the fetch writes to it.
    writers_.reset();
    real_entry_->CloseEntry();
  }

  // OnWritersDone and RestartEntryTransactions as the cache would see them.
  void OnWritersDone(bool success, bool keep_entry,
                     std::set<CacheWriterGroup::Writer*> readers) override {
    ++done_calls_;
    done_success_ = success;
    done_keep_ = keep_entry;
    done_readers_ = std::move(readers);
    // This deletes the group while its own call to the owner is still on the stack. The results
    // are stored above, and nothing after this line touches the group.
    if (destroy_on_done_) writers_.reset();
  }
  void RestartEntryTransactions() override { ++restarts_; }

  // Adds a writer whose response is `headers`; the first one installs the
  // network fetch answering with the same headers.
  void Join(TestWriter* writer, const std::string& headers,
            NetRequestPriority priority = NetRequestPriority::MEDIUM,
            PartialRangeData* partial = nullptr, bool resuming = false) {
    CacheWriterGroup::WriterRecord record;
    record.partial = partial;
    record.truncated = resuming;
    record.response.headers = Headers(headers);
    // The writer has to be in the group before the fetch is handed over in its name, the order the
    // header's example shows.
    writers_->AddTransaction(writer, WriterJoinPattern::JOIN, priority, record);
    // Later joins find the pointer set and share the first fetch. It is not cleared when the group
    // destroys the fetch, so a test that builds a second group must null it first.
    if (!network_) {
      auto network = std::make_unique<HeldNetworkTransaction>(
          Headers(headers), &network_destroyed_);
      network_ = network.get();
      writers_->SetNetworkTransaction(writer, std::move(network));
    }
  }
  // Returns what Read() returns at once, while `result` is filled by the callback later. It is
  // bound as a raw pointer, so it must live until the read is answered or the group is gone.
  int StartRead(TestWriter* writer, NetBufferRef<NetBuffer> buffer,
                ReadResult* result) {
    return writers_->Read(
        buffer.get(), buffer->size(),
        base::BindSingleUse(
            [](ReadResult* out, int rv) {
              out->done = true;
              out->rv = rv;
            },
            result),
        writer);
  }
  std::string StoredBody() {
    const int size = real_entry_->StreamSize(1);
    // At least one byte is allocated so that an empty stream still has a valid buffer. The read
    // below asks for `size` bytes, 0 in that case.
    auto buffer = SizedNetBuffer::Create(std::max(size, 1));
    EXPECT_EQ(size, real_entry_->ReadData(1, 0, buffer.get(), size, {}));
    return std::string(buffer->data(), static_cast<size_t>(size));
  }
  // Whether stream 0 holds a record marked truncated.
  bool StoredAsTruncated() {
    const int size = real_entry_->StreamSize(0);
    // An empty stream has no record to parse, so false means either a record without the mark or
    // no record at all.
    if (size == 0) return false;
    auto buffer = SizedNetBuffer::Create(size);
    EXPECT_EQ(size, real_entry_->ReadData(0, 0, buffer.get(), size, {}));
    HttpResponseInfo info;
    bool truncated = false;
    EXPECT_TRUE(ParseStoredResponseInfo(buffer->span(), &info, &truncated));
    return truncated;
  }
  static void RunPosted() { base::RunLoop().RunUntilIdle(); }

  // Declared first and so destroyed last: the backend, the entry and the group all end while the
  // task environment still exists.
  disk_cache::test::CacheTaskEnvironment env_;
  ManualTicks ticks_;
  std::unique_ptr<disk_cache::MemBackendImpl> backend_;
  disk_cache::DiskCacheEntry* real_entry_ = nullptr;
  std::unique_ptr<ShortWritingEntry> entry_;
  std::unique_ptr<CacheWriterGroup> writers_;
  // Owned by the group and dangling once the fetch is destroyed; check network_destroyed_ before
  // using it after an end or an error.
  HeldNetworkTransaction* network_ = nullptr;
  bool network_destroyed_ = false;
  int done_calls_ = 0;
  bool done_success_ = false;
  bool done_keep_ = false;
  std::set<CacheWriterGroup::Writer*> done_readers_;
  bool destroy_on_done_ = false;
  int restarts_ = 0;
};

// Has no Content-Length, so an empty read counts as the true end of the body. Tests that need a
// body cut short append a length.
const std::string k200 = std::string("HTTP/1.1 200 OK\r\n") + kStrong;

TEST_F(CacheWriterGroupTest, WaitingReadersGetACopyInAPostedTask) {
  TestWriter a, b, c;
  Join(&a, k200);
  Join(&b, k200);
  Join(&c, k200);
  auto a_buf = SizedNetBuffer::Create(16);
  auto b_buf = SizedNetBuffer::Create(4);  // Smaller than the bytes read.
  auto c_buf = SizedNetBuffer::Create(16);
  ReadResult a_read, b_read, c_read;
  // The first read makes `a` the active writer and starts the network read. The next two find it
  // running and only wait, so a single Answer() serves all three.
  EXPECT_EQ(ERR_IO_PENDING, StartRead(&a, a_buf, &a_read));
  EXPECT_EQ(ERR_IO_PENDING, StartRead(&b, b_buf, &b_read));
  EXPECT_EQ(ERR_IO_PENDING, StartRead(&c, c_buf, &c_read));

  network_->Answer("0123456789");
  // The memory store finishes the cache write within the call, so the active writer has its result
  // before any posted task runs.
  EXPECT_TRUE(a_read.done);
  EXPECT_EQ(10, a_read.rv);
  EXPECT_FALSE(b_read.done);  // Never inside the loop.
  RunPosted();
  EXPECT_EQ(4, b_read.rv);
  EXPECT_EQ("0123", std::string(b_buf->data(), 4));
  EXPECT_EQ(10, c_read.rv);
  EXPECT_EQ("0123456789", std::string(c_buf->data(), 10));
  EXPECT_EQ("0123456789", StoredBody());
  EXPECT_EQ(LoadState::READING_RESPONSE, writers_->GetLoadState());

  // The end of the body: the idle writers become readers.
  ReadResult end;
  // No read is running now, so `b` becomes the active writer in place of `a`; the role is not tied
  // to the writer that brought the fetch.
  EXPECT_EQ(ERR_IO_PENDING, StartRead(&b, b_buf, &end));
  network_->Answer("");
  EXPECT_EQ(0, end.rv);
  EXPECT_EQ(std::vector<int>{0}, b.removed_with);
  EXPECT_EQ(1, done_calls_);
  EXPECT_TRUE(done_success_);
  EXPECT_TRUE(done_keep_);
  // The two idle writers are handed to the owner to go on as readers of the complete entry,
  // without a removal call. `b` has already read the end, so it is let go with 0 and is not in the
  // set.
  EXPECT_EQ((std::set<CacheWriterGroup::Writer*>{&a, &c}), done_readers_);
  EXPECT_TRUE(a.removed_with.empty());
}

// Each body stops at 40 of 100 bytes. The first case has all that resuming needs, and each of the
// others takes one condition away: strong validators, range support, or a body without content
// coding.
TEST_F(CacheWriterGroupTest, PrematureEndKeepsOnlyResumableBodies) {
  const struct {
    const char* why;
    std::string headers;
    // Whether the entry should be kept and its record marked; otherwise the owner is told not to
    // keep it.
    bool truncated;
  } kCases[] = {
      {"strong validators", k200 + "\r\nContent-Length: 100", true},
      {"weak validators",
       "HTTP/1.1 200 OK\r\nETag: W/\"w\"\r\nContent-Length: 100", false},
      {"ranges refused", k200 + "\r\nAccept-Ranges: none\r\nContent-Length: 100",
       false},
      {"content coding",
       k200 + "\r\nContent-Encoding: gzip\r\nContent-Length: 100", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // The cases share one entry. Emptying both streams keeps the first case's truncated record and
    // its 40 body bytes from showing up in the next case's checks.
    ASSERT_EQ(0, real_entry_->WriteData(0, 0, nullptr, 0, {}, true));
    ASSERT_EQ(0, real_entry_->WriteData(1, 0, nullptr, 0, {}, true));
    writers_ = std::make_unique<CacheWriterGroup>(this, entry_.get(), &ticks_);
    // The old fetch died with the previous case, and Join() installs a new one only when this is
    // null.
    network_ = nullptr;
    done_calls_ = 0;
    TestWriter a, idle;
    Join(&a, c.headers);
    Join(&idle, c.headers);
    auto buf = SizedNetBuffer::Create(64);
    ReadResult first, cut;
    ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &first));
    network_->Answer(std::string(40, 'x'));
    ASSERT_EQ(40, first.rv);
    ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &cut));
    // An empty answer with 60 bytes still owed is a cut, not an end. The reader gets 0 all the
    // same, and the idle writer is let go with 0 instead of becoming a reader; the failure shows
    // in what the owner is told.
    network_->Answer("");
    EXPECT_EQ(0, cut.rv);
    EXPECT_EQ(std::vector<int>{0}, idle.removed_with);
    EXPECT_EQ(1, done_calls_);
    EXPECT_FALSE(done_success_);
    EXPECT_EQ(c.truncated, done_keep_);
    EXPECT_EQ(c.truncated, StoredAsTruncated());
    EXPECT_TRUE(network_destroyed_);
    // The next case's fetch writes to the same flag, so a value left at true would let the check
    // above pass without a destruction.
    network_destroyed_ = false;
  }
}

// Strong validators, a known length of 100 and a part of the body would make an ordinary entry
// resumable. The non-null `partial` is what rules the mark out here.
TEST_F(CacheWriterGroupTest, RangeWriterNeverMarksTruncation) {
  PartialRangeData partial;
  TestWriter a;
  Join(&a, std::string("HTTP/1.1 206 Partial Content\r\n") + kStrong +
               "\r\nContent-Length: 100",
       NetRequestPriority::MEDIUM, &partial, /*resuming=*/false);
  WriterJoinPattern pattern;
  EXPECT_TRUE(writers_->CanAcceptWriters(&pattern));
  // Written straight to the store, past the group, so that four bytes are present when the writer
  // leaves and an empty body cannot be the reason for the missing mark.
  ASSERT_EQ(4,
            real_entry_->WriteData(1, 0, BufferOf("abcd").get(), 4, {}, true));
  writers_->RemoveTransaction(&a, /*success=*/false);
  EXPECT_EQ(1, done_calls_);
  EXPECT_FALSE(StoredAsTruncated());
}

TEST_F(CacheWriterGroupTest, LastWriterLeavingACutBodyMarksItTruncated) {
  TestWriter a;
  Join(&a, k200 + "\r\nContent-Length: 100");
  auto buf = SizedNetBuffer::Create(64);
  ReadResult read;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &read));
  network_->Answer(std::string(30, 'y'));
  ASSERT_EQ(30, read.rv);
  // No read is running, so the mark comes from the removal itself: 30 of 100 bytes are stored, the
  // validators are strong, and the last writer leaves without success.
  writers_->RemoveTransaction(&a, /*success=*/false);
  EXPECT_EQ(1, done_calls_);
  EXPECT_TRUE(done_keep_);
  EXPECT_TRUE(StoredAsTruncated());
  EXPECT_TRUE(network_destroyed_);
}

TEST_F(CacheWriterGroupTest, NetworkErrorReachesEveryWriter) {
  TestWriter a, waiting, idle;
  Join(&a, k200);
  Join(&waiting, k200);
  Join(&idle, k200);
  auto buf = SizedNetBuffer::Create(8);
  ReadResult a_read, w_read;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &a_read));
  // The temporary buffer reference ends with this statement; the group's own reference in
  // WaitingForRead keeps the memory alive until the read is answered.
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&waiting, SizedNetBuffer::Create(8),
                                      &w_read));
  network_->Answer("", ERR_CONNECTION_RESET);
  // The three writers learn of the error in different ways: the active one through its callback
  // within Answer(), the waiting one in a posted task, and the idle one, which has no read to
  // answer, through its removal call.
  EXPECT_EQ(ERR_CONNECTION_RESET, a_read.rv);
  RunPosted();
  EXPECT_EQ(ERR_CONNECTION_RESET, w_read.rv);
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_RESET}, idle.removed_with);
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_RESET}, a.removed_with);
  EXPECT_EQ(1, done_calls_);
  EXPECT_FALSE(done_success_);
  EXPECT_FALSE(done_keep_);  // No body length: not resumable.
  EXPECT_TRUE(writers_->IsEmpty());
}

// An owner going away with the group: the running read and the one
// waiting for it are answered in posted tasks, every writer is let go with
// the error, the fetch ends, and the owner hears nothing.
TEST_F(CacheWriterGroupTest, AbandonedReadsAreAnsweredAndTheOwnerIsNotTold) {
  TestWriter a, waiting, idle;
  Join(&a, k200);
  Join(&waiting, k200);
  Join(&idle, k200);
  ReadResult a_read, w_read;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, SizedNetBuffer::Create(8), &a_read));
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&waiting, SizedNetBuffer::Create(8),
                                      &w_read));
  writers_->AbandonForOwnerGone(ERR_UNEXPECTED);
  // The fetch goes at once, although its read was never answered.
  EXPECT_TRUE(network_destroyed_);
  EXPECT_TRUE(writers_->IsEmpty());
  for (const TestWriter* writer : {&a, &waiting, &idle})
    EXPECT_EQ(std::vector<int>{ERR_UNEXPECTED}, writer->removed_with);
  EXPECT_FALSE(a_read.done);  // Never inside the owner's teardown.
  EXPECT_FALSE(w_read.done);
  // The group is destroyed before the tasks run, so the posted answers must carry all they need
  // and not reach back into it.
  writers_.reset();
  RunPosted();
  EXPECT_TRUE(a_read.done);
  EXPECT_EQ(ERR_UNEXPECTED, a_read.rv);
  EXPECT_TRUE(w_read.done);
  EXPECT_EQ(ERR_UNEXPECTED, w_read.rv);
  EXPECT_EQ(0, done_calls_);
  EXPECT_EQ(0, restarts_);
}

TEST_F(CacheWriterGroupTest, ShortCacheWriteFailsTheOthersOnly) {
  TestWriter a, waiting, idle;
  Join(&a, k200);
  Join(&waiting, k200);
  Join(&idle, k200);
  // Of the 8 bytes answered below, 3 are stored. A short count is treated as a failed write, since
  // the entry would otherwise miss bytes in the middle.
  entry_->set_write_limit(3);
  auto buf = SizedNetBuffer::Create(8);
  ReadResult a_read, w_read;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &a_read));
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&waiting, SizedNetBuffer::Create(8),
                                      &w_read));
  network_->Answer("abcdefgh");
  EXPECT_EQ(8, a_read.rv);  // The active writer keeps its bytes.
  RunPosted();
  // The waiting read gets the error, not a copy of the bytes: it was counting on the entry, which
  // is now given up. Transactions queued at the owner are told to start over for the same reason.
  EXPECT_EQ(ERR_CACHE_WRITE_FAILURE, w_read.rv);
  EXPECT_EQ(std::vector<int>{ERR_CACHE_WRITE_FAILURE}, idle.removed_with);
  EXPECT_EQ(1, restarts_);
  EXPECT_TRUE(writers_->network_read_only());
  EXPECT_FALSE(writers_->ShouldKeepEntry());
  WriterJoinPattern pattern;
  // A newcomer could not get the bytes that were never stored, so the group stays closed to others
  // while `a` reads on.
  EXPECT_FALSE(writers_->CanAcceptWriters(&pattern));

  // It reads on from the network without writing.
  ReadResult more;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &more));
  network_->Answer("ijk");
  EXPECT_EQ(3, more.rv);
  EXPECT_EQ("ijk", std::string(buf->data(), 3));
  // The limit of 3 would have let "ijk" through whole, so an unchanged body proves that no write
  // was tried, not that one was cut.
  EXPECT_EQ("abc", StoredBody());
}

TEST_F(CacheWriterGroupTest, StopWritingToCacheNeedsASingleWriter) {
  TestWriter a, b;
  Join(&a, k200);
  Join(&b, k200);
  // A refusal must leave the group as it was, because the other writer still depends on the cached
  // bytes; the next two checks hold it to that.
  EXPECT_FALSE(writers_->StopWritingToCache(false));
  EXPECT_FALSE(writers_->network_read_only());
  EXPECT_TRUE(writers_->ShouldKeepEntry());
  writers_->RemoveTransaction(&b, true);
  EXPECT_TRUE(writers_->StopWritingToCache(false));
  EXPECT_TRUE(writers_->network_read_only());
  EXPECT_FALSE(writers_->ShouldKeepEntry());
  // Counted once, for the call that succeeded; the refused one did not restart anything.
  EXPECT_EQ(1, restarts_);
}

TEST_F(CacheWriterGroupTest, RemovingEveryWriterBeforeAReadEndsTheFetch) {
  TestWriter a, b;
  Join(&a, k200, NetRequestPriority::LOW);
  Join(&b, k200, NetRequestPriority::HIGHEST);
  EXPECT_EQ(NetRequestPriority::HIGHEST, network_->priority());
  writers_->RemoveTransaction(&b, true);
  // The priority is worked out again from the writers that remain, so it can fall as well as rise.
  // The fetch goes on until the last of them leaves.
  EXPECT_EQ(NetRequestPriority::LOW, network_->priority());
  EXPECT_FALSE(network_destroyed_);
  writers_->RemoveTransaction(&a, true);
  EXPECT_TRUE(network_destroyed_);
  EXPECT_EQ(1, done_calls_);
  EXPECT_TRUE(done_success_);
}

TEST_F(CacheWriterGroupTest, ReadWithoutANetworkFetchFails) {
  // Join() would install a fetch, so the writer is added by hand.
  TestWriter a;
  CacheWriterGroup::WriterRecord record;
  record.response.headers = Headers(k200);
  writers_->AddTransaction(&a, WriterJoinPattern::JOIN,
                           NetRequestPriority::MEDIUM, record);
  ReadResult read;
  // The failure is the return value and the callback never runs, so the caller hears of it once.
  // The group still ends and tells its owner.
  EXPECT_EQ(ERR_FAILED, StartRead(&a, SizedNetBuffer::Create(4), &read));
  EXPECT_EQ(1, done_calls_);
  EXPECT_FALSE(read.done);
}

TEST_F(CacheWriterGroupTest, ExclusiveFirstWriterRefusesOthers) {
  TestWriter a;
  CacheWriterGroup::WriterRecord record;
  record.response.headers = Headers(k200);
  WriterJoinPattern pattern;
  EXPECT_TRUE(writers_->CanAcceptWriters(&pattern));
  writers_->AddTransaction(&a, WriterJoinPattern::NO_JOIN_RANGE,
                           NetRequestPriority::MEDIUM, record);
  EXPECT_FALSE(writers_->CanAcceptWriters(&pattern));
  // The refusal hands back the first writer's pattern, so the caller learns why it cannot join.
  EXPECT_EQ(WriterJoinPattern::NO_JOIN_RANGE, pattern);
}

// The stored callback has to be taken out of the group before the owner is told. Here the owner
// deletes the group inside that call, and the reader must still get its 0 afterwards.
TEST_F(CacheWriterGroupTest, OwnerMayDestroyTheGroupWhenDone) {
  destroy_on_done_ = true;
  TestWriter a;
  Join(&a, k200 + "\r\nContent-Length: 3");
  auto buf = SizedNetBuffer::Create(8);
  ReadResult first, end;
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &first));
  network_->Answer("abc");
  ASSERT_EQ(3, first.rv);
  ASSERT_EQ(ERR_IO_PENDING, StartRead(&a, buf, &end));
  // All 3 promised bytes have arrived, so this is a complete end and the owner is told of success.
  // From here `network_` dangles, as the fetch went with the group.
  network_->Answer("");
  EXPECT_FALSE(writers_);
  EXPECT_TRUE(end.done);
  EXPECT_EQ(0, end.rv);
  EXPECT_TRUE(done_success_);
  EXPECT_EQ("abc", StoredBody());
}

}  // namespace
}  // namespace net
