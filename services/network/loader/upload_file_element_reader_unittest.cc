/*
 * Runs the reader against real files in a temporary directory, with blocking work on a thread pool
 * and completions on the test's own thread. Each test makes a reader, calls Init and then usually
 * drains the range with ReadAll, comparing the bytes with a known pattern. The cases cover cutting
 * the range, detecting changed files, restarting with a second Init, opening again after a
 * failure, and the lifetime of the request body. Init must succeed before any bytes can be read.
 */
#include "services/network/loader/upload_file_element_reader.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

// Letters repeat every 26 bytes, so a range read from a slightly wrong offset doesn't match the
// expected text.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class UploadFileElementReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("UploadFileElementReaderTest");
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    path_ = temp_dir_.GetPath().Append("upload");
    ASSERT_TRUE(base::WriteFile(path_, Pattern(1000)));
    base::FileStatus info;
    ASSERT_TRUE(base::GetFileInfo(path_, &info));
    // Taken from the file itself, so the time tests can work with offsets from what the reader
    // will see.
    modified_ = info.last_modified;
  }
  void TearDown() override {
    // The reader goes while the pool still runs, since its stream uses a pool runner. The pool is
    // flushed again after the loop, for work posted by the replies.
    reader_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  base::TaskRunnerRef<base::TaskRunner> Runner() {
    // MayBlock because opening, seeking and reading files block.
    return base::CreateThreadPoolSequencedTaskRunner({base::MayBlock()});
  }
  // A reader over the file opened here, as the file opener hands it over.
  void MakeReader(uint64_t offset, uint64_t length,
                  base::WallTime expected = base::WallTime()) {
    base::File file(path_, UploadFileElementReader::kOpenFlags);
    ASSERT_TRUE(base::FileIsValid(file));
    reader_ = std::make_unique<UploadFileElementReader>(
        Runner(), std::move(file), path_, offset, length, expected);
  }
  int Init() {
    net::test::TestCompletionCallback callback;
    // Waits only if the call returned ERR_IO_PENDING, so immediate and later results look alike to
    // the tests.
    return callback.GetResult(reader_->Init(callback.callback()));
  }
  // Reads until the range is sent or a read fails; the error or OK.
  int ReadAll(std::string* out) {
    for (;;) {
      // Smaller than most ranges here, so that one range takes several reads: 800 bytes need at
      // least three.
      auto buffer = net::SizedNetBuffer::Create(300);
      net::test::TestCompletionCallback callback;
      const int rv = callback.GetResult(
          reader_->Read(buffer.get(), buffer->size(), callback.callback()));
      // Zero is the end of the range and negative values are errors; both stop the loop, and bytes
      // read earlier stay in `out`.
      if (rv <= 0) return rv;
      out->append(buffer->data(), static_cast<size_t>(rv));
    }
  }

  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir temp_dir_;
  base::FilePath path_;
  base::WallTime modified_;
  std::unique_ptr<UploadFileElementReader> reader_;
};

TEST_F(UploadFileElementReaderTest, TheRangeIsCutToTheFile) {
  struct Case {
    uint64_t offset;
    uint64_t length;
    uint64_t content_length;
  } cases[] = {
      {200, 10000, 800},
      {0, 1000, 1000},
      {0, 10, 10},
      {990, 5, 5},
  };
  // A length beyond the file is cut to what follows the offset, 1000 - 200 = 800, while 5 bytes at
  // 990 fit within the 10 left and stay 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    MakeReader(c.offset, c.length);
    ASSERT_EQ(Init(), net::OK);
    EXPECT_EQ(reader_->GetContentLength(), c.content_length);
    EXPECT_EQ(reader_->BytesRemaining(), c.content_length);
    std::string sent;
    EXPECT_EQ(ReadAll(&sent), 0);
    EXPECT_EQ(sent, Pattern(1000).substr(c.offset, c.content_length));
    EXPECT_EQ(reader_->BytesRemaining(), 0u);
    // Nothing left: answered at once, without a file operation.
    auto buffer = net::SizedNetBuffer::Create(10);
    // An empty callback is enough, because with no bytes remaining Read returns before it touches
    // the stream.
    EXPECT_EQ(reader_->Read(buffer.get(), buffer->size(),
                            net::NetCompletionCallback()),
              0);
  }
}

TEST_F(UploadFileElementReaderTest, AnOffsetPastTheEndFailsOnRead) {
  // The length stays the file's size, and the file has nothing there.
  MakeReader(1500, 10);
  ASSERT_EQ(Init(), net::OK);
  EXPECT_EQ(reader_->GetContentLength(), 1000u);
  std::string sent;
  // The 1000 bytes promised make Read go to the file, which returns 0 bytes at position 1500; that
  // counts as a changed file.
  EXPECT_EQ(ReadAll(&sent), net::ERR_UPLOAD_FILE_CHANGED);
  EXPECT_TRUE(sent.empty());

  // An offset no file position can reach is refused on Init.
  MakeReader(uint64_t{1} << 63, 10);
  EXPECT_EQ(Init(), net::ERR_INVALID_ARGUMENT);
}

TEST_F(UploadFileElementReaderTest,
       TheModificationTimeMayBeLessThanASecondOff) {
  struct Case {
    base::TimeDelta off;
    int result;
  } cases[] = {
      {base::TimeDelta(), net::OK},
      {base::TimeDelta::FromMilliseconds(500), net::OK},
      {base::TimeDelta::FromMilliseconds(-999), net::OK},
      {base::TimeDelta::FromSeconds(1), net::ERR_UPLOAD_FILE_CHANGED},
      {base::TimeDelta::FromSeconds(-1), net::ERR_UPLOAD_FILE_CHANGED},
  };
  // The limit works in both directions: 999 ms early still passes, and exactly one second early or
  // late fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off.InMicroseconds());
    MakeReader(0, 1000, modified_ + c.off);
    EXPECT_EQ(Init(), c.result);
    // A refused file reports length 0, because the length is stored only after the time check.
    EXPECT_EQ(reader_->GetContentLength(), c.result == net::OK ? 1000u : 0u);
  }
  // Times too far apart to subtract count as changed, and do not stop the
  // process.
  MakeReader(0, 1000, base::WallTime::Min());
  EXPECT_EQ(Init(), net::ERR_UPLOAD_FILE_CHANGED);
  MakeReader(0, 1000, base::WallTime::Max());
  EXPECT_EQ(Init(), net::ERR_UPLOAD_FILE_CHANGED);
}

TEST_F(UploadFileElementReaderTest, AFileCutShortAfterInitFailsTheRead) {
  MakeReader(0, 1000);
  ASSERT_EQ(Init(), net::OK);
  // The reader still counts on 1000 bytes. It delivers the 400 that are left, and the next read
  // finds the end of the file with 600 outstanding.
  ASSERT_EQ(truncate(path_.value().c_str(), 400), 0);
  std::string sent;
  EXPECT_EQ(ReadAll(&sent), net::ERR_UPLOAD_FILE_CHANGED);
  EXPECT_EQ(sent, Pattern(400));
}

TEST_F(UploadFileElementReaderTest, AnInitAgainSendsTheRangeFromItsStart) {
  // Offset 0 matters on its own: the first open skips the seek for it, but a repeated Init must
  // not.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{100}}) {
    SCOPED_TRACE(offset);
    MakeReader(offset, 500);
    ASSERT_EQ(Init(), net::OK);
    std::string first;
    EXPECT_EQ(ReadAll(&first), 0);
    // The existing stream is moved back to the range's start, even to 0.
    ASSERT_EQ(Init(), net::OK);
    std::string second;
    EXPECT_EQ(ReadAll(&second), 0);
    // Without the seek the second pass would start where the first one stopped, at offset + 500.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second, Pattern(1000).substr(offset, 500));
  }
}

TEST_F(UploadFileElementReaderTest, AnInitDuringAReadRestartsWhenItEnds) {
  MakeReader(100, 300);
  ASSERT_EQ(Init(), net::OK);
  auto buffer = net::SizedNetBuffer::Create(50);
  net::test::TestCompletionCallback read;
  // The read has to be pending here, or the Init below would find no operation to interrupt.
  ASSERT_EQ(reader_->Read(buffer.get(), buffer->size(), read.callback()),
            net::ERR_IO_PENDING);
  // The read's callback is dropped; the Init's gets the restart.
  net::test::TestCompletionCallback init;
  ASSERT_EQ(reader_->Init(init.callback()), net::ERR_IO_PENDING);
  EXPECT_EQ(init.WaitForResult(), net::OK);
  // Init replaced the stored callback, so the read's completion had nothing left to call.
  EXPECT_FALSE(read.have_result());
  // The full 300 and not 250: the interrupted read's bytes aren't counted against the new pass.
  EXPECT_EQ(reader_->BytesRemaining(), 300u);
  std::string sent;
  EXPECT_EQ(ReadAll(&sent), 0);
  EXPECT_EQ(sent, Pattern(1000).substr(100, 300));
}

TEST_F(UploadFileElementReaderTest,
       AReaderThatOpensItsFileOpensAgainAfterAFailure) {
  const base::FilePath missing = temp_dir_.GetPath().Append("later");
  // This constructor takes only a path, so a missing file shows up at Init and not when the reader
  // is made.
  reader_ = std::make_unique<UploadFileElementReader>(Runner(), missing, 0, 4,
                                                      base::WallTime());
  EXPECT_EQ(Init(), net::ERR_FILE_NOT_FOUND);
  ASSERT_TRUE(base::WriteFile(missing, std::string_view("wxyz")));
  // The failed open discarded its stream, which makes this Init open the path again instead of
  // seeking.
  ASSERT_EQ(Init(), net::OK);
  std::string sent;
  EXPECT_EQ(ReadAll(&sent), 0);
  EXPECT_EQ(sent, "wxyz");
}

TEST_F(UploadFileElementReaderTest, TheBodyReaderKeepsTheBodyAlive) {
  auto body = std::make_shared<RequestBodyRecord>();
  std::weak_ptr<RequestBodyRecord> watched = body;
  base::File file(path_, UploadFileElementReader::kOpenFlags);
  // The body is moved in, so the test keeps no counted reference and `watched` shows whether the
  // reader holds one.
  reader_ = std::make_unique<BodyFileElementReader>(std::move(body), Runner(),
                                                    std::move(file), path_, 0,
                                                    1000, base::WallTime());
  EXPECT_FALSE(watched.expired());
  ASSERT_EQ(Init(), net::OK);
  reader_.reset();
  // The reader held the last reference, so the body goes with it.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace network
