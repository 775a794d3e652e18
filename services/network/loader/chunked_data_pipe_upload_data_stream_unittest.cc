#include "services/network/loader/chunked_data_pipe_upload_data_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

using ReplayCacheState = ChunkedDataPipeUploadDataStream::ReplayCacheState;

// The client's side of the body: answers the size query when the test
// says, and keeps the producer ends it is given.
class FakeChunkedGetter : public lumom::ChunkedDataPipeGetter {
 public:
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::ChunkedDataPipeGetterReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }

  void QueryBodySize(QueryBodySizeCallback callback) override {
    size_callback = std::move(callback);
  }
  void StartBodyTransfer(lumo::ScopedHandle pipe) override {
    ++transfers;
    producer = std::move(pipe);
  }

  // Answers the size query; the stream sees the reply once tasks run.
  void AnswerSize(int32_t status, uint64_t size) {
    ASSERT_TRUE(size_callback);
    std::move(size_callback).Run(status, size);
    base::RunLoop().RunUntilIdle();
  }
  void Write(const std::string& bytes) {
    uint32_t size = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(producer.get(), bytes.data(), &size,
                                            nullptr),
              LUMO_RESULT_OK);
    ASSERT_EQ(size, bytes.size());
    base::RunLoop().RunUntilIdle();
  }
  void CloseProducer() {
    producer.reset();
    base::RunLoop().RunUntilIdle();
  }
  void Disconnect() {
    receiver_.reset();
    base::RunLoop().RunUntilIdle();
  }

  ChunkedDataPipeGetter::QueryBodySizeCallback size_callback;
  lumo::ScopedHandle producer;
  int transfers = 0;

 private:
  std::unique_ptr<lumom::ChunkedDataPipeGetterReceiver> receiver_;
};

class ChunkedDataPipeUploadDataStreamTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A stream over the fake getter; the size query is on its way.
  void MakeStream(bool read_only_once = false, bool allow_http1 = true) {
    auto body = std::make_shared<RequestBodyRecord>();
    body->body_value = 31;
    body->body_flag_2 = allow_http1;
    stream_ = std::make_unique<ChunkedDataPipeUploadDataStream>(
        body, getter_.Bind(), read_only_once);
    if (read_only_once) stream_->EnableReplayCache();
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(getter_.size_callback);
  }

  int Init() {
    net::test::TestCompletionCallback callback;
    const int rv = stream_->Init(callback.callback(), net::SourcedNetLog());
    base::RunLoop().RunUntilIdle();
    return rv;
  }

  // Starts a read of up to `length` bytes into `buffer_`.
  int StartRead(int length) {
    buffer_ = net::SizedNetBuffer::Create(length);
    return stream_->Read(buffer_.get(), length, read_.callback());
  }
  std::string ReadBytes(int count) const {
    return std::string(buffer_->data(), static_cast<size_t>(count));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  FakeChunkedGetter getter_;
  std::unique_ptr<ChunkedDataPipeUploadDataStream> stream_;
  net::NetBufferRef<net::SizedNetBuffer> buffer_;
  net::test::TestCompletionCallback read_;
};

// The stream answers the HTTP layer's HTTP/1 question with the body's flag,
// whichever way it is set.
TEST_F(ChunkedDataPipeUploadDataStreamTest, Http1AnswerIsTheBodysFlag) {
  for (bool allow : {false, true}) {
    MakeStream(/*read_only_once=*/false, allow);
    EXPECT_EQ(stream_->AllowsHttp1ForStreaming(), allow);
    EXPECT_EQ(static_cast<const net::UploadDataStream&>(*stream_).AllowsHttp1(),
              allow);
  }
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, IsAChunkedStreamOfTheBody) {
  MakeStream();
  EXPECT_TRUE(stream_->is_chunked());
  EXPECT_EQ(stream_->identifier(), 31);
  EXPECT_TRUE(stream_->AllowsHttp1());
  EXPECT_FALSE(stream_->has_null_source());
  EXPECT_EQ(stream_->replay_cache_state(), ReplayCacheState::Disabled);
  EXPECT_EQ(getter_.transfers, 0);
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(getter_.transfers, 1);
  EXPECT_TRUE(getter_.producer.is_valid());
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, AnEmptyBodyEndsAtOnce) {
  // The size comes first.
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 0);
  getter_.CloseProducer();
  EXPECT_EQ(StartRead(8), 0);
  EXPECT_TRUE(stream_->IsEOF());

  // The pipe closes first: the read waits for the size.
  getter_ = FakeChunkedGetter();
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.CloseProducer();
  EXPECT_EQ(StartRead(8), net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(read_.have_result());
  getter_.AnswerSize(net::OK, 0);
  EXPECT_EQ(read_.WaitForResult(), 0);
  EXPECT_TRUE(stream_->IsEOF());
}

TEST_F(ChunkedDataPipeUploadDataStreamTest,
       TheReadThatReachesTheSizeEndsTheBody) {
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 5);
  // Nothing written yet: the read waits and gets the bytes once they come.
  EXPECT_EQ(StartRead(3), net::ERR_IO_PENDING);
  getter_.Write("abc");
  EXPECT_EQ(read_.WaitForResult(), 3);
  EXPECT_EQ(ReadBytes(3), "abc");
  EXPECT_FALSE(stream_->IsEOF());
  // More than announced: the reads stop at the size.
  getter_.Write("defgh");
  EXPECT_EQ(StartRead(10), 2);
  EXPECT_EQ(ReadBytes(2), "de");
  EXPECT_TRUE(stream_->IsEOF());
  EXPECT_EQ(stream_->position(), 5u);
  EXPECT_EQ(StartRead(10), 0);
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, AnEarlyCloseIsDecidedByTheSize) {
  struct Case {
    const char* name;
    int32_t status;
    uint64_t size;
    int result;
    const char* log_line;
  } cases[] = {
      {"size equal to what was read", net::OK, 4, 0, nullptr},
      {"size larger than what was read", net::OK, 9, net::ERR_FAILED,
       "OnSizeReceived failed with Error: -2"},
      {"size smaller than what was read", net::OK, 3, net::ERR_FAILED,
       "OnSizeReceived failed with Error: -2"},
      {"an error of the getter", net::ERR_ACCESS_DENIED, 0,
       net::ERR_ACCESS_DENIED, "OnSizeReceived failed with Error: -10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    getter_ = FakeChunkedGetter();
    MakeStream();
    ASSERT_EQ(Init(), net::OK);
    getter_.Write("abcd");
    EXPECT_EQ(StartRead(16), 4);
    getter_.CloseProducer();
    // The size is unknown, so the closed pipe leaves the read waiting.
    EXPECT_EQ(StartRead(16), net::ERR_IO_PENDING);
    base::RunLoop().RunUntilIdle();
    EXPECT_FALSE(read_.have_result());
    lumo::test::ErrorLogCapture log;
    getter_.AnswerSize(c.status, c.size);
    EXPECT_EQ(read_.WaitForResult(), c.result);
    if (c.log_line) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.log_line});
    } else {
      EXPECT_TRUE(log.lines().empty());
      EXPECT_TRUE(stream_->IsEOF());
    }
  }
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, AnnouncedSizesThatTheBodyBreaks) {
  // The pipe closes before the announced size arrived.
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 10);
  getter_.Write("abc");
  EXPECT_EQ(StartRead(16), 3);
  getter_.CloseProducer();
  EXPECT_EQ(StartRead(16), net::ERR_FAILED);

  // The same while a read waits: the failure completes it, and is logged.
  getter_ = FakeChunkedGetter();
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 10);
  EXPECT_EQ(StartRead(16), net::ERR_IO_PENDING);
  {
    lumo::test::ErrorLogCapture log;
    getter_.CloseProducer();
    EXPECT_EQ(read_.WaitForResult(), net::ERR_FAILED);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "OnHandleReadable failed with Error: -2"});
  }

  // A size below what was already read fails the next read.
  getter_ = FakeChunkedGetter();
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.Write("abcdef");
  EXPECT_EQ(StartRead(16), 6);
  getter_.AnswerSize(net::OK, 4);
  EXPECT_EQ(StartRead(16), net::ERR_FAILED);
  // The failure is final: a rewind fails too.
  EXPECT_EQ(Init(), net::ERR_FAILED);
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, APositiveSizeStatusIsABadMessage) {
  for (const int32_t status : {int32_t{5}, int32_t{net::ERR_IO_PENDING}}) {
    SCOPED_TRACE(status);
    getter_ = FakeChunkedGetter();
    MakeStream();
    ASSERT_EQ(Init(), net::OK);
    EXPECT_EQ(StartRead(16), net::ERR_IO_PENDING);
    lumo::test::FakeSystemThunks fake;
    getter_.AnswerSize(status, 16);
    EXPECT_EQ(read_.WaitForResult(), net::ERR_INVALID_ARGUMENT);
    EXPECT_EQ(fake.bad_messages,
              std::vector<std::string>{"Only net::Errors allowed."});
  }
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, AGetterGoneBeforeItsSizeFails) {
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(StartRead(16), net::ERR_IO_PENDING);
  getter_.Disconnect();
  EXPECT_EQ(read_.WaitForResult(), net::ERR_FAILED);

  // Gone after its size: the body still ends normally.
  getter_ = FakeChunkedGetter();
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 2);
  getter_.Write("xy");
  getter_.Disconnect();
  EXPECT_EQ(StartRead(16), 2);
  EXPECT_TRUE(stream_->IsEOF());
  // But nothing can be sent again without it.
  EXPECT_EQ(Init(), net::ERR_FAILED);
}

TEST_F(ChunkedDataPipeUploadDataStreamTest,
       ARewindWithoutCacheAsksForTheBodyAgain) {
  MakeStream();
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 3);
  getter_.Write("abc");
  EXPECT_EQ(StartRead(2), 2);
  EXPECT_EQ(getter_.transfers, 1);
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(getter_.transfers, 2);
  // The old pipe is gone: the new one carries the body from its start.
  getter_.Write("abc");
  EXPECT_EQ(StartRead(16), 3);
  EXPECT_EQ(ReadBytes(3), "abc");
  EXPECT_TRUE(stream_->IsEOF());
}

TEST_F(ChunkedDataPipeUploadDataStreamTest, AReadOnceBodyReplaysFromItsCache) {
  MakeStream(/*read_only_once=*/true);
  EXPECT_TRUE(stream_->has_null_source());
  ASSERT_EQ(Init(), net::OK);
  getter_.AnswerSize(net::OK, 10);
  getter_.Write("abcdef");
  EXPECT_EQ(StartRead(4), 4);
  EXPECT_EQ(StartRead(4), 2);
  // Rewound: the same pipe stays, the cached bytes come first.
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(getter_.transfers, 1);
  EXPECT_EQ(StartRead(4), 4);
  EXPECT_EQ(ReadBytes(4), "abcd");
  EXPECT_EQ(StartRead(16), 2);
  EXPECT_EQ(ReadBytes(2), "ef");
  // Then the pipe where it stands.
  getter_.Write("ghij");
  EXPECT_EQ(StartRead(16), 4);
  EXPECT_EQ(ReadBytes(4), "ghij");
  EXPECT_TRUE(stream_->IsEOF());
  EXPECT_EQ(stream_->position(), 10u);
}

TEST_F(ChunkedDataPipeUploadDataStreamTest,
       TheCacheLimitIsCheckedBeforeEachRead) {
  MakeStream(/*read_only_once=*/true);
  ASSERT_EQ(Init(), net::OK);
  getter_.Write(std::string(65534, 'p'));
  EXPECT_EQ(StartRead(65534), 65534);
  // One read may carry the cache past its limit of 65,535 bytes.
  getter_.Write("abcdefghij");
  EXPECT_EQ(StartRead(10), 10);
  EXPECT_EQ(stream_->replay_cache_state(), ReplayCacheState::Active);
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(StartRead(70000), 65544);
  EXPECT_EQ(ReadBytes(65544), std::string(65534, 'p') + "abcdefghij");

  // The next new bytes find the cache full: it is exhausted, and the
  // upload can no longer be rewound.
  getter_.Write("z");
  EXPECT_EQ(StartRead(16), 1);
  EXPECT_EQ(ReadBytes(1), "z");
  EXPECT_EQ(stream_->replay_cache_state(), ReplayCacheState::Exhausted);
  EXPECT_EQ(Init(), net::ERR_FAILED);
}

}  // namespace
}  // namespace network
