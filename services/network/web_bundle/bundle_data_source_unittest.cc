/*
 * Checks when reads of an arriving bundle are answered, and with what bytes, at two levels. The
 * first fixture hands bytes straight to the data source under a mock task runner, so posted
 * closures run only when a test says so. The second uses real message and data pipes with a thread
 * pool, so its tests pump both until a condition holds and only then check results. Both share a
 * counting quota, whose log of requests lives in the fixture.
 */
#include "services/network/web_bundle/bundle_data_source.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "components/web_package/web_bundle_parser.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/web_bundle/web_bundle_parser_host.h"

namespace network {
namespace {

// 10,485,760 bytes; the quota tests fill the buffer up to this limit and then go one byte over.
constexpr uint64_t kQuota = 10 * 1024 * 1024;

// Grants memory until the running total would pass kQuota. The data source owns this object, so
// the log of requests is kept outside it, where a test can still read it.
class CountingQuota : public BundleMemoryQuotaConsumer {
 public:
  explicit CountingQuota(std::vector<uint64_t>* asked) : asked_(asked) {}
  bool AllocateMemory(uint64_t n) override {
    // Logged before the decision, so refused requests count as well.
    asked_->push_back(n);
    // Reaching the limit exactly is allowed. A refusal leaves the total as it was, so a smaller
    // request could still succeed afterwards.
    if (used_ + n > kQuota) return false;
    used_ += n;
    return true;
  }

 private:
  uint64_t used_ = 0;
  std::vector<uint64_t>* asked_;
};

class BundleDataSourceTest : public ::testing::Test {
 protected:
  // `scope_` makes the mock runner the current one, and the data source posts its closures to the
  // current runner. The counters therefore change only when a test runs `runner_`.
  BundleDataSourceTest()
      : runner_(new base::MockTimeTaskRunner()), scope_(runner_) {
    source_ = std::make_unique<BundleDataSource>(
        std::make_unique<CountingQuota>(&asked_),
        base::BindSingleUse([](int* n) { ++*n; }, &quota_exceeded_),
        base::BindSingleUse([](int* n) { ++*n; }, &completed_));
  }

  // `answered` is kept apart from `bytes`, so a read still waiting is not mistaken for one
  // answered without a value.
  struct ReadResult {
    bool answered = false;
    std::optional<std::vector<uint8_t>> bytes;
  };
  ReadResult* Read(uint64_t offset, uint64_t length) {
    // Each result has its own allocation, because the callback keeps its address while later reads
    // may make the vector reallocate.
    results_.push_back(std::make_unique<ReadResult>());
    ReadResult* result = results_.back().get();
    source_->Read(offset, length,
                  base::BindSingleUse(
                      [](ReadResult* r, std::optional<std::vector<uint8_t>> b) {
                        r->answered = true;
                        r->bytes = std::move(b);
                      },
                      result));
    return result;
  }
  void Deliver(const std::string& text) {
    source_->OnDataAvailable({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  // The order matters: `scope_` is built from `runner_`, and the log and counters are declared
  // before `source_` so that they outlive the callbacks and quota pointing at them.
  base::TaskRunnerRef<base::MockTimeTaskRunner> runner_;
  base::CurrentSequencedRunnerScope scope_;
  std::vector<uint64_t> asked_;
  int quota_exceeded_ = 0;
  int completed_ = 0;
  std::unique_ptr<BundleDataSource> source_;
  std::vector<std::unique_ptr<ReadResult>> results_;
};

// Keeps a missing vector distinct from an empty one, which prints as "".
std::string Text(const std::optional<std::vector<uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(null)";
}

TEST_F(BundleDataSourceTest, ReadsWaitForTheirBytesOrTheEnd) {
  // Covers bytes 2 to 5, so it needs six bytes in all: "abc" is not enough, "def" completes it.
  ReadResult* early = Read(2, 4);
  // Starts exactly where the delivered text will stop, so only the end of the download can answer
  // it.
  ReadResult* past_end = Read(6, 10);
  Deliver("abc");
  EXPECT_FALSE(early->answered);
  Deliver("def");
  ASSERT_TRUE(early->answered);
  EXPECT_EQ(Text(early->bytes), "cdef");
  EXPECT_FALSE(past_end->answered);
  // A complete range is answered inside the call, even with another read still queued.
  EXPECT_EQ(Text(Read(0, 2)->bytes), "ab");
  source_->OnDataComplete();
  // After the end: what exists, and a present empty array past it.
  ASSERT_TRUE(past_end->answered);
  EXPECT_EQ(Text(past_end->bytes), "");
  // The length is cut to the two bytes that exist from offset 4.
  EXPECT_EQ(Text(Read(4, 100)->bytes), "ef");
  EXPECT_EQ(completed_, 0);  // posted, not run
  runner_->RunUntilIdle();
  EXPECT_EQ(completed_, 1);

  int64_t length = 0;
  bool random = true;
  // Both answers are given inline, so the locals can be checked without running any task.
  source_->Length(base::BindSingleUse([](int64_t* out, int64_t v) { *out = v; }, &length));
  source_->IsRandomAccess(base::BindSingleUse([](bool* out, bool v) { *out = v; }, &random));
  EXPECT_EQ(length, -1);
  EXPECT_FALSE(random);
}

TEST_F(BundleDataSourceTest, QuotaRefusalFailsWaitersAndEveryLaterDelivery) {
  // One byte short of the limit, so that the next single byte lands exactly on it.
  const std::string big(kQuota - 1, 'x');
  Deliver(big);
  Deliver("y");  // exactly the quota
  EXPECT_EQ(source_->buffer().size(), kQuota);
  // The first byte of this range, the "y", is there, but the other four are not, so the read
  // waits. The refusal then answers it with nothing at all, not with that one byte.
  ReadResult* waiting = Read(kQuota - 1, 5);
  Deliver("z");  // one byte more: refused
  ASSERT_TRUE(waiting->answered);
  EXPECT_EQ(Text(waiting->bytes), "");
  EXPECT_EQ(source_->buffer().size(), kQuota);
  // A later delivery is refused too, without asking the quota again, so no
  // byte lands at the position of the dropped one.
  Deliver("w");
  // The three requests are for the big text, "y" and "z"; "w" is refused before the quota is
  // consulted.
  EXPECT_EQ(asked_.size(), 3u);
  EXPECT_EQ(source_->buffer().size(), kQuota);
  runner_->RunUntilIdle();
  // Two deliveries were refused, but the closure was used up by the first.
  EXPECT_EQ(quota_exceeded_, 1);
}

// The bundle parser reading through the data source while bytes trickle in.
TEST_F(BundleDataSourceTest, FeedsTheBundleParser) {
  // A separate data source, because the parser takes ownership of the one it reads. The closures
  // are empty, which the data source accepts.
  auto owned = std::make_unique<BundleDataSource>(
      std::make_unique<CountingQuota>(&asked_), base::SingleUseClosure(),
      base::SingleUseClosure());
  // Kept to feed bytes after the move; valid as long as `parser` lives.
  BundleDataSource* source = owned.get();
  web_package::WebBundleParser parser(std::move(owned), url::CanonicalURL(),
                                      base::BindReusable([](std::string_view) {}));
  std::optional<web_package::BundleParseError> error;
  bool answered = false;
  parser.ParseMetadata(std::nullopt,
                       base::BindSingleUse(
                           [](bool* a, std::optional<web_package::BundleParseError>* e,
                              std::optional<web_package::BundleMetadata>,
                              std::optional<web_package::BundleParseError> err) {
                             *a = true;
                             *e = std::move(err);
                           },
                           &answered, &error));
  // Not random access: the head is read from offset 0 and waits.
  EXPECT_FALSE(answered);
  // A single byte does not complete the parser's first read, so it goes on waiting.
  const uint8_t head[] = {0x84};
  source->OnDataAvailable(head);
  EXPECT_FALSE(answered);
  // The end releases the waiting read with just that byte, and the parser reports the short head
  // as an error.
  source->OnDataComplete();
  ASSERT_TRUE(answered);
  EXPECT_EQ(error->message, "Wrong magic bytes.");
}


// The data source over real pipes: the body drained from a data pipe, the
// parser's interface on a message pipe, inner-response bodies written into
// data pipes by a producer on the thread pool.
class BundleDataSourcePipeTest : public ::testing::Test,
                                 public lumo::DataPipeDrainer::Client {
 protected:
  // The thread pool has to run before any pipe read, since the producers copy on it. The fixture
  // keeps the body's producing end and the remote end of the interface, and the data source gets
  // the opposite ends.
  void SetUp() override {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("BundleDataSourcePipeTest");
    lumo::ScopedHandle body_consumer;
    CreateDataPipe(&body_, &body_consumer);
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    remote_ = std::make_unique<web_package::lumom::BundleDataSourceRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
    source_ = std::make_unique<BundleDataSource>(
        lumo::PendingReceiverHandle(std::move(theirs)), std::move(body_consumer),
        std::make_unique<CountingQuota>(&asked_),
        base::BindSingleUse([](int* n) { ++*n; }, &quota_exceeded_),
        base::BindSingleUse([](int* n) { ++*n; }, &completed_));
  }
  // The data source goes first, which stops its drainer and closes its pipe end. Work still under
  // way on the pool, and whatever it posted back here, is then run out before the pool itself is
  // removed.
  void TearDown() override {
    source_.reset();
    remote_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  static void CreateDataPipe(lumo::ScopedHandle* producer,
                             lumo::ScopedHandle* consumer) {
    const uint32_t options[4] = {16, 0, 1, 64 * 1024};
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    producer->reset(p);
    consumer->reset(c);
  }

  // `n` goes in as the size wanted and comes back as the size written. A partial write fails the
  // test, so the text must fit into the room the pipe has at that moment.
  void WriteBody(const std::string& text) {
    uint32_t n = static_cast<uint32_t>(text.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(body_.get(), text.data(), &n,
                                            nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(n, text.size());
  }

  // Runs this sequence and the thread pool until `done` holds; bounded.
  template <typename Done>
  bool Pump(Done done) {
    // The condition is tested before the first round, so one that already holds costs nothing. The
    // bound turns a condition that never holds into a test failure instead of a hang.
    for (int i = 0; i < 10'000 && !done(); ++i) {
      // The pool is flushed before this sequence runs, so that replies posted by pool work are
      // handled in the same round.
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    return done();
  }

  // Collects the two separate signals of one pipe read: `result` is what the data source reports
  // to its callback, `ended` is what the reader sees when the stream closes.
  struct PipeRead : public lumo::DataPipeDrainer::Client {
    std::optional<LumoResult> result;
    std::string bytes;
    bool ended = false;
    // Declared last and so destroyed first, because it holds a raw pointer to this object as its
    // client.
    std::unique_ptr<lumo::DataPipeDrainer> drainer;
    void OnDataAvailable(const void* data, size_t n) override {
      bytes.append(static_cast<const char*>(data), n);
    }
    void OnDataComplete() override { ended = true; }
  };
  // Starts a pipe read whose consumer end is drained into the result.
  PipeRead* ReadToPipe(uint64_t offset, uint64_t length) {
    // Allocated singly, because both the drainer and the callback keep the address while the
    // vector may grow.
    pipe_reads_.push_back(std::make_unique<PipeRead>());
    PipeRead* read = pipe_reads_.back().get();
    lumo::ScopedHandle producer, consumer;
    CreateDataPipe(&producer, &consumer);
    read->drainer =
        std::make_unique<lumo::DataPipeDrainer>(read, std::move(consumer));
    source_->ReadToDataPipe(
        std::move(producer), offset, length,
        base::BindSingleUse([](PipeRead* r, LumoResult v) { r->result = v; },
                            read));
    return read;
  }

  void OnDataAvailable(const void*, size_t) override {}
  void OnDataComplete() override {}

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  lumo::ScopedHandle body_;
  std::vector<uint64_t> asked_;
  int quota_exceeded_ = 0;
  int completed_ = 0;
  std::unique_ptr<web_package::lumom::BundleDataSourceRemote> remote_;
  std::unique_ptr<BundleDataSource> source_;
  std::vector<std::unique_ptr<PipeRead>> pipe_reads_;
};

TEST_F(BundleDataSourcePipeTest, ThePipeEndServesReadsAsTheBodyArrives) {
  // The outer optional says whether a reply came, the inner one whether that reply carried a
  // value.
  std::optional<std::optional<std::vector<uint8_t>>> empty, middle;
  int64_t length = 0;
  bool random = true;
  (*remote_)->Read(0, 0, base::BindSingleUse(
                             [](decltype(empty)* out,
                                const std::optional<std::vector<uint8_t>>& b) {
                               *out = b;
                             },
                             &empty));
  (*remote_)->Read(10, 10, base::BindSingleUse(
                               [](decltype(middle)* out,
                                  const std::optional<std::vector<uint8_t>>& b) {
                                 *out = b;
                               },
                               &middle));
  (*remote_)->Length(
      base::BindSingleUse([](int64_t* out, int64_t v) { *out = v; }, &length));
  (*remote_)->IsRandomAccess(
      base::BindSingleUse([](bool* out, bool v) { *out = v; }, &random));
  // A zero-length read answers before any byte arrived.
  ASSERT_TRUE(Pump([&] { return empty.has_value() && !random; }));
  EXPECT_EQ(Text(*empty), "");
  // Requests on one pipe are handled in order and these are answered inline, so once the
  // random-access reply is in, the length reply that precedes it is in too.
  EXPECT_EQ(length, -1);
  WriteBody("0123456789abcde");  // 15 bytes: the read of 10..19 waits
  // Waiting for all 15 bytes to be buffered makes the next check meaningful: the read is still
  // open although half its range has arrived.
  ASSERT_TRUE(Pump([&] { return source_->buffer().size() == 15; }));
  EXPECT_FALSE(middle.has_value());
  WriteBody("fghij");
  ASSERT_TRUE(Pump([&] { return middle.has_value(); }));
  EXPECT_EQ(Text(*middle), "abcdefghij");
  // Closing the producing end is what ends the body: the drainer reports completion, and the data
  // source posts its closure.
  body_.reset();
  ASSERT_TRUE(Pump([&] { return completed_ == 1; }));
}

TEST_F(BundleDataSourcePipeTest, RangesStreamIntoPipesOnceTheyArrive) {
  // An empty range needs no bytes, so its callback runs inside the call and its stream closes
  // although nothing was received.
  PipeRead* empty = ReadToPipe(5, 0);
  PipeRead* waiting = ReadToPipe(2, 6);
  // Reaches beyond the 100-byte body: of bytes 90 to 109 only the first ten will exist.
  PipeRead* past_end = ReadToPipe(90, 20);
  PipeRead* beyond = ReadToPipe(150, 20);
  ASSERT_TRUE(Pump([&] { return empty->ended; }));
  EXPECT_EQ(empty->result, LUMO_RESULT_OK);
  EXPECT_EQ(empty->bytes, "");
  EXPECT_FALSE(waiting->result);
  std::string body(100, '\0');
  // A repeating alphabet makes a wrong offset visible: bytes 2 to 7 are "CDEFGH", and the last ten
  // are "MNOPQRSTUV".
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 26);
  WriteBody(body.substr(0, 50));
  ASSERT_TRUE(Pump([&] { return waiting->ended; }));
  EXPECT_EQ(waiting->result, LUMO_RESULT_OK);
  EXPECT_EQ(waiting->bytes, body.substr(2, 6));
  // Fifty bytes satisfy neither the range at 90 nor the one at 150, so both went back into the
  // queue when it was replayed.
  EXPECT_EQ(source_->waiting_pipe_reads(), 2u);
  WriteBody(body.substr(50));
  body_.reset();
  // After the end: the bytes that exist, and an empty stream past them.
  ASSERT_TRUE(Pump([&] { return past_end->ended && beyond->ended; }));
  EXPECT_EQ(past_end->result, LUMO_RESULT_OK);
  EXPECT_EQ(past_end->bytes, body.substr(90));
  EXPECT_EQ(beyond->result, LUMO_RESULT_OK);
  EXPECT_EQ(beyond->bytes, "");
}

TEST_F(BundleDataSourcePipeTest, AQuotaRefusalEndsTheWaitingPipeReads) {
  PipeRead* first = ReadToPipe(0, 4);
  // This byte lies just past the quota and can never be stored, so the read waits until a refusal
  // ends it.
  PipeRead* second = ReadToPipe(kQuota, 1);
  WriteBody(std::string(60000, 'x'));
  ASSERT_TRUE(Pump([&] { return first->ended; }));
  EXPECT_EQ(first->result, LUMO_RESULT_OK);
  // Fill up to the quota, then one byte more.
  const std::string chunk(60000, 'y');
  uint64_t written = 60000;
  // Stops after 174 chunks, at 10,440,000 bytes, since a further 60,000 would pass the limit of
  // 10,485,760.
  while (written + chunk.size() <= kQuota) {
    WriteBody(chunk);
    written += chunk.size();
    // Also leaves the pipe drained, so that the next chunk is accepted whole by WriteBody.
    ASSERT_TRUE(Pump([&] { return source_->buffer().size() == written; }));
  }
  // 45,761 bytes with these numbers: the 45,760 that remain and one too many.
  WriteBody(std::string(kQuota - written + 1, 'z'));
  ASSERT_TRUE(Pump([&] { return second->ended && quota_exceeded_ == 1; }));
  // An error result, unlike the OK of a range that is merely empty, though the reader's stream is
  // empty in both cases.
  EXPECT_EQ(second->result, LUMO_RESULT_NOT_FOUND);
  EXPECT_EQ(second->bytes, "");
  // The drainer may hand the last write over in two pieces, the first of
  // which still fits.
  EXPECT_GE(source_->buffer().size(), written);
  EXPECT_LE(source_->buffer().size(), kQuota);
}


// The parser bound to its own pipe, reading through the data source's pipe:
// its answers arrive as records, and closing it ends its pipe.
TEST_F(BundleDataSourcePipeTest, TheParserAnswersOverItsPipeUntilClosed) {
  lumo::ScopedHandle parser_ours, parser_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(parser_ours, parser_theirs), LUMO_RESULT_OK);
  // A data source of its own, whose pipe end goes to the parser.
  lumo::ScopedHandle body_consumer, body_producer;
  CreateDataPipe(&body_producer, &body_consumer);
  lumo::ScopedHandle ds_ours, ds_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ds_ours, ds_theirs), LUMO_RESULT_OK);
  // Kept in the test, while the parser holds only the other end of its pipe. Reads thus cross one
  // pipe and the parser's answers another.
  auto source = std::make_unique<BundleDataSource>(
      lumo::PendingReceiverHandle(std::move(ds_theirs)), std::move(body_consumer),
      std::make_unique<CountingQuota>(&asked_), base::SingleUseClosure(),
      base::SingleUseClosure());
  BindWebBundleParser(lumo::PendingReceiverHandle(std::move(parser_theirs)),
                      lumo::PendingRemoteHandle(std::move(ds_ours), 0),
                      url::CanonicalURL("https://bundle.test/b.wbn"));
  web_package::lumom::WebBundleParserRemote parser(
      std::move(parser_ours), base::GetCurrentSequencedTaskRunner());
  bool disconnected = false;
  // The disconnect is the only signal the test gets for the close, so the handler is installed
  // before any call is made.
  parser.client()->set_connection_error_handler(
      base::BindSingleUse([](bool* d) { *d = true; }, &disconnected));

  std::optional<std::string> error;
  // The lambda stores "no error" for an answer without one, so that an unexpected success ends the
  // wait and fails the comparison instead of timing out.
  parser->ParseMetadata(
      std::nullopt,
      base::BindSingleUse(
          [](std::optional<std::string>* out,
             const std::optional<web_package::lumom::BundleMetadataRecord>&,
             const std::optional<web_package::lumom::BundleParseErrorRecord>& e) {
            *out = e ? e->error_message : "no error";
          },
          &error));
  const uint8_t not_a_bundle[] = {0x84, 0x00};
  uint32_t n = sizeof(not_a_bundle);
  ASSERT_EQ(lumo::SystemThunks::WriteData(body_producer.get(), not_a_bundle, &n,
                                          nullptr),
            LUMO_RESULT_OK);
  // Ending the body after two bytes releases the parser's waiting read of the head with only those
  // two.
  body_producer.reset();
  ASSERT_TRUE(Pump([&] { return error.has_value(); }));
  EXPECT_EQ(*error, "Wrong magic bytes.");

  bool closed = false;
  parser->Close(base::BindSingleUse([](bool* c) { *c = true; }, &closed));
  // The parser's close waits for the data source's, which this data source
  // drops unanswered; a reply dropped unrun closes its pipe, and with it
  // the parser's.
  ASSERT_TRUE(Pump([&] { return disconnected; }));
  // The reply to Close was dropped, not run, so the flag must still be false after the disconnect.
  EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace network
