/*
 * Tests how a request body element is read from a data pipe that a remote getter fills. The
 * fixture joins a reader to a fake getter by a message pipe, so calls and replies arrive only as
 * tasks run, and the tests drain the run loop before they look at the fake. An Init that reaches
 * the fake leaves one producer end and one reply there, both at the same index. The tests then
 * choose the order in which bytes, size, errors and disconnects reach the reader.
 */
#include "services/network/loader/data_pipe_element_reader.h"

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

// The getter of the element: keeps each Read's pipe and reply for the test
// to write and answer.
class FakeGetter : public lumom::DataPipeGetter {
 public:
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::DataPipeGetterReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void Read(lumo::ScopedHandle pipe, ReadCallback callback) override {
    producers.push_back(std::move(pipe));
    replies.push_back(std::move(callback));
  }
  // The reader under test only ever calls Read, so this can stay empty.
  void Clone(lumo::PendingReceiverHandle) override {}
  // The getter goes away, answering nothing it still owes.
  void Close() {
    // Dropping the receiver closes the getter's end. The reader hears of it through its connection
    // error handler, which runs as a task, so the loop has to turn before a test checks the
    // outcome.
    receiver_.reset();
    replies.clear();
    base::RunLoop().RunUntilIdle();
  }

  // Writes into the newest pipe, the one the latest Init reads from.
  void Write(const std::string& bytes) {
    uint32_t size = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(lumo::SystemThunks::WriteData(producers.back().get(),
                                            bytes.data(), &size, nullptr),
              LUMO_RESULT_OK);
    base::RunLoop().RunUntilIdle();
  }
  void Answer(size_t index, int32_t status, uint64_t size) {
    // The callback is moved out but its slot stays, so later replies keep their index. Each reply
    // can be run only once.
    std::move(replies[index]).Run(status, size);
    base::RunLoop().RunUntilIdle();
  }

  std::vector<lumo::ScopedHandle> producers;
  std::vector<ReadCallback> replies;

 private:
  std::unique_ptr<lumom::DataPipeGetterReceiver> receiver_;
};

class DataPipeElementReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    body_ = std::make_shared<RequestBodyRecord>();
    reader_ = std::make_unique<DataPipeElementReader>(body_, getter_.Bind());
  }

  // Inits and answers the getter's read with `size`.
  void InitWithSize(uint64_t size) {
    net::test::TestCompletionCallback init;
    ASSERT_EQ(reader_->Init(init.callback()), net::ERR_IO_PENDING);
    base::RunLoop().RunUntilIdle();
    // The loop above delivered the getter's Read, so the last reply belongs to this Init even if
    // earlier ones are still owed.
    getter_.Answer(getter_.replies.size() - 1, net::OK, size);
    ASSERT_EQ(init.WaitForResult(), net::OK);
  }
  // Returns the reader's immediate answer. After ERR_IO_PENDING the result comes through read_
  // instead, and the bytes are in buffer_ either way. The reader insists on a length above zero.
  int Read(int length) {
    buffer_ = net::SizedNetBuffer::Create(length);
    return reader_->Read(buffer_.get(), length, read_.callback());
  }

  // Declared first so that a task runner exists before the getter and reader bind to it, and is
  // destroyed after them.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  FakeGetter getter_;
  std::shared_ptr<RequestBodyRecord> body_;
  std::unique_ptr<DataPipeElementReader> reader_;
  net::NetBufferRef<net::SizedNetBuffer> buffer_;
  net::test::TestCompletionCallback read_;
};

TEST_F(DataPipeElementReaderTest, ReadsTheToldSizeFromThePipe) {
  InitWithSize(5);
  EXPECT_EQ(reader_->GetContentLength(), 5u);
  EXPECT_FALSE(reader_->IsInMemory());
  // Nothing in the pipe yet: the read waits for the bytes.
  EXPECT_EQ(Read(3), net::ERR_IO_PENDING);
  getter_.Write("abcdefg");
  EXPECT_EQ(read_.WaitForResult(), 3);
  EXPECT_EQ(std::string(buffer_->data(), 3), "abc");
  // 10 asked, 2 left: no more than the element.
  EXPECT_EQ(Read(10), 2);
  EXPECT_EQ(std::string(buffer_->data(), 2), "de");
  EXPECT_EQ(reader_->BytesRemaining(), 0u);
  // The pipe still holds "fg", but with 5 of 5 bytes read the reader returns 0 without touching
  // it.
  EXPECT_EQ(Read(10), 0);
}

TEST_F(DataPipeElementReaderTest, AnEmptyElementEndsAtOnce) {
  InitWithSize(0);
  // The producer is still open and has written nothing, so asking the pipe would give
  // ERR_IO_PENDING. The 0 comes from the size alone.
  EXPECT_EQ(Read(8), 0);
}

TEST_F(DataPipeElementReaderTest, GetterAnswersThatAreNoSize) {
  struct Case {
    int32_t status;
    int init_result;
    bool bad_message;
  } cases[] = {
      {net::ERR_ACCESS_DENIED, net::ERR_ACCESS_DENIED, false},
      {1, net::ERR_INVALID_ARGUMENT, true},
      {net::ERR_IO_PENDING, net::ERR_INVALID_ARGUMENT, true},
  };
  // One reader serves all the cases: a refused answer fails only its own Init, and the next Init
  // asks the getter again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    net::test::TestCompletionCallback init;
    ASSERT_EQ(reader_->Init(init.callback()), net::ERR_IO_PENDING);
    base::RunLoop().RunUntilIdle();
    // A new fake for each case, so bad_messages holds only what this answer caused.
    lumo::test::FakeSystemThunks fake;
    getter_.Answer(getter_.replies.size() - 1, c.status, 4);
    EXPECT_EQ(init.WaitForResult(), c.init_result);
    EXPECT_EQ(fake.bad_messages,
              c.bad_message
                  ? std::vector<std::string>{"Only net::Errors allowed."}
                  : std::vector<std::string>());
  }
}

TEST_F(DataPipeElementReaderTest, APipeClosedEarlyFailsTheRead) {
  InitWithSize(8);
  getter_.Write("abc");
  EXPECT_EQ(Read(8), 3);
  // 3 of 8 bytes are read and the pipe is empty but open, so this read waits. Closing the producer
  // then means the missing 5 can never come.
  EXPECT_EQ(Read(8), net::ERR_IO_PENDING);
  getter_.producers.back().reset();
  EXPECT_EQ(read_.WaitForResult(), net::ERR_FAILED);
}

// A getter that goes before it answers fails the Init it owes, and every
// later one; one that answered and then went leaves its bytes readable.
TEST_F(DataPipeElementReaderTest, AGetterThatGoesFailsTheInitsItCannotAnswer) {
  net::test::TestCompletionCallback owed;
  ASSERT_EQ(reader_->Init(owed.callback()), net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(getter_.replies.size(), 1u);
  getter_.Close();
  ASSERT_TRUE(owed.have_result());
  EXPECT_EQ(owed.WaitForResult(), net::ERR_FAILED);
  net::test::TestCompletionCallback later;
  EXPECT_EQ(reader_->Init(later.callback()), net::ERR_FAILED);

  FakeGetter answering;
  reader_ = std::make_unique<DataPipeElementReader>(body_, answering.Bind());
  net::test::TestCompletionCallback init;
  ASSERT_EQ(reader_->Init(init.callback()), net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  answering.Write("abc");
  // The answer uses up the reader's pending Init callback before the disconnect arrives, so losing
  // the getter has nothing left to fail.
  answering.Answer(0, net::OK, 3);
  answering.Close();
  EXPECT_EQ(init.WaitForResult(), net::OK);
  EXPECT_EQ(Read(8), 3);
  EXPECT_EQ(std::string(buffer_->data(), 3), "abc");
}

TEST_F(DataPipeElementReaderTest, ANewInitStartsOverAndIgnoresOldReplies) {
  // An Init whose reply is still owed, then one answered and partly read.
  net::test::TestCompletionCallback unanswered;
  // The next Init replaces this callback in the reader, so it never runs.
  ASSERT_EQ(reader_->Init(unanswered.callback()), net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  InitWithSize(4);
  getter_.Write("abcd");
  EXPECT_EQ(Read(2), 2);

  net::test::TestCompletionCallback third;
  ASSERT_EQ(reader_->Init(third.callback()), net::ERR_IO_PENDING);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(getter_.replies.size(), 3u);
  EXPECT_EQ(reader_->GetContentLength(), 0u);
  // The first reply comes late and counts for nothing.
  getter_.Answer(0, net::OK, 100);
  // Each Init invalidates the weak handles bound to earlier replies, so the late 100 neither
  // completes this Init nor sets the size.
  EXPECT_FALSE(third.have_result());
  EXPECT_EQ(reader_->GetContentLength(), 0u);
  getter_.Answer(2, net::OK, 4);
  EXPECT_EQ(third.WaitForResult(), net::OK);
  // The 2 bytes read before the third Init no longer count: 4 told less 0 read.
  EXPECT_EQ(reader_->BytesRemaining(), 4u);
  // The new pipe carries the element from its start.
  getter_.Write("wxyz");
  EXPECT_EQ(Read(16), 4);
  EXPECT_EQ(std::string(buffer_->data(), 4), "wxyz");
}

// The fixture gives up its reference first, which leaves the reader as the only owner, so the body
// must go exactly when the reader does.
TEST_F(DataPipeElementReaderTest, TheReaderKeepsTheBodyAlive) {
  std::weak_ptr<RequestBodyRecord> watched = body_;
  body_.reset();
  EXPECT_FALSE(watched.expired());
  reader_.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace network
