#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/file_stream.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/upload/upload_data_stream.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_source_type.h"
#include "net/socket/socket_test_support.h"
#include "net/upload/failing_upload_reader_for_testing.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// Reads a whole file through a FileStream: opening and every read finish
// later.
class FileElementReader : public UploadElementReader {
 public:
  explicit FileElementReader(base::FilePath path) : path_(std::move(path)) {}

  int Init(NetCompletionCallback callback) override {
    stream_ = std::make_unique<FileStream>(
        base::CreateThreadPoolSequencedTaskRunner({base::MayBlock()}));
    return stream_->Open(
        path_, base::File::FLAG_OPEN | base::File::FLAG_READ,
        base::BindSingleUse(&FileElementReader::OnOpened, this,
                            std::move(callback)));
  }
  uint64_t GetContentLength() const override { return length_; }
  uint64_t BytesRemaining() const override { return remaining_; }
  int Read(NetBuffer* buf, int buf_length,
           NetCompletionCallback callback) override {
    const int length =
        static_cast<int>(std::min<uint64_t>(buf_length, remaining_));
    return stream_
        ->Read(buf, length,
               base::BindSingleUse(&FileElementReader::OnRead, this,
                                   std::move(callback)))
        .error();
  }

 private:
  void OnOpened(NetCompletionCallback callback, int result) {
    if (result != OK) {
      std::move(callback).Run(result);
      return;
    }
    // The stream was just opened, so the answer always comes later.
    EXPECT_EQ(ERR_IO_PENDING,
              stream_->GetFileInfo(
                  &info_, base::BindSingleUse(&FileElementReader::OnInfo, this,
                                              std::move(callback))));
  }
  void OnInfo(NetCompletionCallback callback, int result) {
    length_ = remaining_ = static_cast<uint64_t>(info_.size);
    std::move(callback).Run(result);
  }
  void OnRead(NetCompletionCallback callback, NetResultOrValue<uint64_t> rv) {
    if (rv.is_error()) {
      std::move(callback).Run(rv.error());
      return;
    }
    remaining_ -= rv.value();
    std::move(callback).Run(static_cast<int>(rv.value()));
  }

  const base::FilePath path_;
  std::unique_ptr<FileStream> stream_;
  base::FileStatus info_;
  uint64_t length_ = 0;
  uint64_t remaining_ = 0;
};

// Claims a length and is never read.
class HugeReader : public UploadElementReader {
 public:
  explicit HugeReader(uint64_t length) : length_(length) {}
  int Init(NetCompletionCallback) override { return OK; }
  uint64_t GetContentLength() const override { return length_; }
  uint64_t BytesRemaining() const override { return length_; }
  int Read(NetBuffer*, int, NetCompletionCallback) override {
    return ERR_UNEXPECTED;
  }

 private:
  const uint64_t length_;
};

// A stream with a fixed size that counts ReadInternal calls; chunked ones
// hand out one byte per read until told the last chunk came.
class CountingStream : public UploadDataStream {
 public:
  CountingStream(bool chunked, uint64_t size)
      : UploadDataStream(chunked, 0), size_(size) {}
  int read_internal_calls = 0;
  using UploadDataStream::SetIsFinalChunk;

 private:
  int InitInternal(const SourcedNetLog&) override {
    if (!is_chunked()) SetSize(size_);
    return OK;
  }
  int ReadInternal(NetBuffer* buf, int) override {
    ++read_internal_calls;
    buf->data()[0] = 'c';
    return 1;
  }
  void ResetInternal() override {}

  const uint64_t size_;
};

ElementsUploadDataStream::ReaderList Readers(
    std::unique_ptr<UploadElementReader> a,
    std::unique_ptr<UploadElementReader> b = nullptr) {
  ElementsUploadDataStream::ReaderList readers;
  readers.push_back(std::move(a));
  if (b) readers.push_back(std::move(b));
  return readers;
}

class UploadDataStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
    log_ = SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE);
  }
  void TearDown() override { net_log_.RemoveObserver(&observer_); }

  int Init(UploadDataStream* stream) {
    TestCompletionCallback callback;
    return callback.GetResult(stream->Init(callback.callback(), log_));
  }
  // One Read into a buffer of `size` bytes; the bytes go to `*data`.
  int Read(UploadDataStream* stream, int size, std::string* data = nullptr) {
    auto buf = SizedNetBuffer::Create(size);
    TestCompletionCallback callback;
    int rv = callback.GetResult(
        stream->Read(buf.get(), size, callback.callback()));
    if (data && rv > 0) *data = std::string(buf->data(), rv);
    return rv;
  }

  base::ThreadTaskExecutor executor_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  SourcedNetLog log_;
};

TEST_F(UploadDataStreamTest, NoReadersIsAnEmptyBodyInMemory) {
  ElementsUploadDataStream stream({}, 0);
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(OK, Init(&stream));
  EXPECT_EQ(0u, stream.size());
  EXPECT_TRUE(stream.IsEOF());
  EXPECT_EQ(0, Read(&stream, 4));

  CountingStream empty(/*chunked=*/false, 0);
  EXPECT_EQ(OK, Init(&empty));
  EXPECT_TRUE(empty.IsEOF());
  EXPECT_EQ(0, Read(&empty, 4));
  EXPECT_EQ(0, empty.read_internal_calls);
}

TEST_F(UploadDataStreamTest, BytesReadersFillTheBufferAcrossElements) {
  const std::string first = "abc";
  ElementsUploadDataStream stream(
      Readers(std::make_unique<UploadBytesElementReader>(first.data(), 3),
              UploadOwnedBytesElementReader::CreateWithString("defg")),
      /*identifier=*/42);
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(UploadProgress(), stream.GetUploadProgress());
  ASSERT_EQ(OK, Init(&stream));
  EXPECT_EQ(7u, stream.size());
  EXPECT_EQ(42, stream.identifier());
  std::string data;
  EXPECT_EQ(5, Read(&stream, 5, &data));
  EXPECT_EQ("abcde", data);
  EXPECT_FALSE(stream.IsEOF());
  EXPECT_EQ(2, Read(&stream, 5, &data));
  EXPECT_EQ("fg", data);
  EXPECT_TRUE(stream.IsEOF());
  EXPECT_EQ((UploadProgress{7, 7}), stream.GetUploadProgress());
  EXPECT_EQ(0, Read(&stream, 5));

  // Init starts over.
  ASSERT_EQ(OK, Init(&stream));
  EXPECT_EQ(0u, stream.position());
  EXPECT_EQ(5, Read(&stream, 5, &data));
  EXPECT_EQ("abcde", data);
}

TEST_F(UploadDataStreamTest, ReaderErrorComesAfterTheBytesAndStays) {
  ElementsUploadDataStream stream(
      Readers(
          UploadOwnedBytesElementReader::CreateWithString("ok"),
          std::make_unique<test::FailingUploadReader>(1, ERR_ACCESS_DENIED)),
      0);
  ASSERT_EQ(OK, Init(&stream));
  std::string data;
  EXPECT_EQ(3, Read(&stream, 10, &data));
  EXPECT_EQ("okf", data);
  EXPECT_EQ(ERR_ACCESS_DENIED, Read(&stream, 10));
  EXPECT_EQ(ERR_ACCESS_DENIED, Read(&stream, 10));
  // A reset clears it.
  ASSERT_EQ(OK, Init(&stream));
  EXPECT_EQ(3, Read(&stream, 10));
}

TEST_F(UploadDataStreamTest, OverflowingSizeIsFileTooBig) {
  ElementsUploadDataStream stream(
      Readers(std::make_unique<HugeReader>(
                  std::numeric_limits<uint64_t>::max()),
              std::make_unique<HugeReader>(1)),
      0);
  EXPECT_EQ(ERR_FILE_TOO_BIG, Init(&stream));
  EXPECT_EQ(UploadProgress(), stream.GetUploadProgress());
}

// Sizes above 32 bits are logged whole.
TEST_F(UploadDataStreamTest, InitLogsTheSizeAsA64BitNumber) {
  const uint64_t kSize = 5'000'000'000;
  ElementsUploadDataStream stream(Readers(std::make_unique<HugeReader>(kSize)),
                                  0);
  ASSERT_EQ(OK, Init(&stream));
  auto ends = observer_.Find(NetLogEventType::UPLOAD_DATA_STREAM_INIT,
                             NetLogEventPhase::END);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(static_cast<double>(kSize),
            base::DictFindDouble(ends[0]->params, "total_size"));
  EXPECT_EQ(OK, base::DictFindInt(ends[0]->params, "net_error"));
  EXPECT_EQ(false, base::DictFindBool(ends[0]->params, "is_chunked"));
}

TEST_F(UploadDataStreamTest, ChunkedStreamEndsOnlyAtTheFinalChunk) {
  CountingStream stream(/*chunked=*/true, 0);
  ASSERT_EQ(OK, Init(&stream));
  EXPECT_FALSE(stream.IsEOF());
  EXPECT_EQ(1, Read(&stream, 4));
  EXPECT_EQ(1, Read(&stream, 4));
  EXPECT_EQ(2u, stream.position());
  EXPECT_FALSE(stream.IsEOF());
  stream.SetIsFinalChunk();
  EXPECT_TRUE(stream.IsEOF());
  EXPECT_EQ(0, Read(&stream, 4));
  EXPECT_EQ(2, stream.read_internal_calls);
}

class UploadFromFileTest : public UploadDataStreamTest {
 protected:
  void SetUp() override {
    UploadDataStreamTest::SetUp();
    base::ThreadPool::CreateAndStartInstance("UploadFromFileTest");
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    path_ = temp_dir_.GetPath().Append("body");
    base::File file(path_, base::File::FLAG_CREATE_OR_TRUNCATE |
                               base::File::FLAG_WRITE);
    ASSERT_EQ(10, file.WriteAtCurrentPos("0123456789", 10));
  }
  void TearDown() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
    UploadDataStreamTest::TearDown();
  }

  base::ScopedTempDir temp_dir_;
  base::FilePath path_;
};

TEST_F(UploadFromFileTest, BytesAndAFileReadInOrder) {
  ElementsUploadDataStream stream(
      Readers(UploadOwnedBytesElementReader::CreateWithString("head:"),
              std::make_unique<FileElementReader>(path_)),
      0);
  EXPECT_FALSE(stream.IsInMemory());
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, stream.Init(callback.callback(), log_));
  ASSERT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(15u, stream.size());

  std::string body;
  while (!stream.IsEOF()) {
    std::string piece;
    int rv = Read(&stream, 4, &piece);
    ASSERT_GT(rv, 0);
    body += piece;
  }
  EXPECT_EQ("head:0123456789", body);
  EXPECT_EQ(0, Read(&stream, 4));

  // And once more from the start.
  ASSERT_EQ(OK, Init(&stream));
  std::string again;
  // The bytes element, then the file continues the same read later.
  EXPECT_EQ(8, Read(&stream, 8, &again));
  EXPECT_EQ("head:012", again);
}

TEST_F(UploadFromFileTest, InitDuringAPendingReadAbortsIt) {
  ElementsUploadDataStream stream(
      Readers(std::make_unique<FileElementReader>(path_)), 0);
  ASSERT_EQ(OK, Init(&stream));
  auto buf = SizedNetBuffer::Create(4);
  TestCompletionCallback read_callback;
  ASSERT_EQ(ERR_IO_PENDING,
            stream.Read(buf.get(), 4, read_callback.callback()));

  ASSERT_EQ(OK, Init(&stream));
  auto reads = observer_.Find(NetLogEventType::UPLOAD_DATA_STREAM_READ,
                              NetLogEventPhase::END);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(ERR_ABORTED, base::DictFindInt(reads[0]->params, "net_error"));

  // The abandoned read never reports back; the fresh stream reads from 0.
  std::string data;
  EXPECT_EQ(4, Read(&stream, 4, &data));
  EXPECT_EQ("0123", data);
  test::RunFor(base::TimeDelta::FromMilliseconds(20));
  EXPECT_FALSE(read_callback.have_result());
}

TEST_F(UploadFromFileTest, MissingFileFailsInit) {
  ElementsUploadDataStream stream(
      Readers(std::make_unique<FileElementReader>(
          temp_dir_.GetPath().Append("missing"))),
      0);
  EXPECT_EQ(ERR_FILE_NOT_FOUND, Init(&stream));
}

}  // namespace
}  // namespace net
