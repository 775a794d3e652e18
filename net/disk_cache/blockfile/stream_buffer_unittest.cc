// The stream buffer's placement and growth rules, with the backend's
// budget, and what a stream's buffer means for the entry: small writes
// stay in memory until the entry closes, a write far into an empty stream
// starts the buffer there, and a write past the size limit changes nothing.

#include "net/disk_cache/blockfile/stream_buffer.h"

#include <memory>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/entry_impl.h"
#include "net/disk_cache/disk_cache_test_support.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;

class StreamBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    Open();
  }
  void Open() {
    backend_ = BackendImpl::CreateWithOwnThread(dir_.GetPath(), kDiskCacheKind);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()), IsPending));
  }
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
  }
  template <typename F>
  void OnCacheThread(F task) {
    backend_->RunOnCacheThreadForTesting(
        base::BindSingleUse([b = backend_.get(), task] { task(b); }));
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  std::unique_ptr<BackendImpl> backend_;
};

TEST_F(StreamBufferTest, PlacementReadsAndCuts) {
  OnCacheThread([](BackendImpl* b) {
    StreamBuffer buffer(b->GetWeakHandle());
    const std::string text = "0123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // An empty buffer written far from the start starts there.
    ASSERT_TRUE(buffer.PreWrite(50000, 10));
    buffer.Write(50000, bytes, 10);
    EXPECT_EQ(50000, buffer.Start());
    EXPECT_EQ(50010, buffer.End());
    EXPECT_FALSE(buffer.PreWrite(49999, 1)) << "nothing below the start";
    // Without storage the zeros below the start are the stream's.
    int length = 20;
    EXPECT_TRUE(buffer.PreRead(/*eof=*/0, 49995, &length));
    std::vector<uint8_t> out(20, 0xFF);
    ASSERT_EQ(15, buffer.Read(49995, out.data(), length));
    EXPECT_EQ(std::string(5, '\0') + text,
              std::string(out.begin(), out.begin() + 15));
    // With storage below the buffer the read goes to disk, cut at the start.
    length = 20;
    EXPECT_FALSE(buffer.PreRead(/*eof=*/60000, 49995, &length));
    EXPECT_EQ(5, length);
    // Writes beyond the end fill the gap; cuts keep what lies below.
    buffer.Write(50012, bytes, 2);
    EXPECT_EQ(50014, buffer.End());
    int tail = 4;
    ASSERT_TRUE(buffer.PreRead(0, 50010, &tail));
    ASSERT_EQ(4, buffer.Read(50010, out.data(), tail));
    EXPECT_EQ(std::string("\0\0" "01", 4), std::string(out.begin(), out.begin() + 4));
    buffer.Truncate(50005);
    EXPECT_EQ(50005, buffer.End());
    buffer.Reset();
    EXPECT_EQ(0, buffer.Start());
    EXPECT_TRUE(buffer.Empty());
  });
}

TEST_F(StreamBufferTest, GrowthFollowsItsLimitsAndTheBudget) {
  OnCacheThread([](BackendImpl* b) {
    const int64_t before = b->buffer_bytes();
    {
      StreamBuffer buffer(b->GetWeakHandle());
      EXPECT_EQ(StreamBuffer::kFreeCapacity, buffer.Capacity());
      EXPECT_TRUE(buffer.PreWrite(0, 16384)) << "the free capacity";
      EXPECT_EQ(before, b->buffer_bytes());
      // Growth at least doubles and adds at least 64 KiB.
      EXPECT_TRUE(buffer.PreWrite(0, 16385));
      EXPECT_EQ(16384 + 65536, buffer.Capacity());
      EXPECT_EQ(before + 65536, b->buffer_bytes());
      EXPECT_TRUE(buffer.PreWrite(0, 81921));
      EXPECT_EQ(2 * 81920, buffer.Capacity());
      // A stream buffered from its start stops at 1.2 MiB.
      EXPECT_TRUE(buffer.PreWrite(0, StreamBuffer::kGrowthLimit));
      EXPECT_EQ(StreamBuffer::kGrowthLimit, buffer.Capacity());
      EXPECT_FALSE(buffer.PreWrite(0, StreamBuffer::kGrowthLimit + 1));
    }
    EXPECT_EQ(before, b->buffer_bytes()) << "the buffer gave its grant back";
    // A window far into a stream stops at 1 MiB.
    StreamBuffer window(b->GetWeakHandle());
    EXPECT_FALSE(window.PreWrite(20000, StreamBuffer::kWindowLimit + 1));
    EXPECT_TRUE(window.PreWrite(20000, StreamBuffer::kWindowLimit));
    EXPECT_LE(b->buffer_bytes() - before, BackendImpl::MaxBuffersSize());
  });
}

TEST_F(StreamBufferTest, ARefusedGrantStopsGrowthUntilReset) {
  OnCacheThread([](BackendImpl* b) {
    // Use up the budget but for 1,000 bytes.
    const int64_t spare = 1000;
    const int64_t taken = BackendImpl::MaxBuffersSize() - b->buffer_bytes() - spare;
    ASSERT_TRUE(b->IsAllocAllowed(0, static_cast<int>(taken)));
    StreamBuffer buffer(b->GetWeakHandle());
    EXPECT_FALSE(buffer.PreWrite(0, 20000)) << "64 KiB more is not granted";
    EXPECT_EQ(StreamBuffer::kFreeCapacity, buffer.Capacity());
    b->BufferDeleted(static_cast<int>(taken));
    buffer.Reset();
    EXPECT_TRUE(buffer.PreWrite(0, 20000)) << "granted again after a reset";
  });
}

TEST_F(StreamBufferTest, EntryStreamsStayInMemoryUntilClose) {
  EntryOpenResult made;
  {
    ResultWaiter<EntryOpenResult> waiter;
    made = waiter.Get(backend_->CreateEntry("entry", {}, waiter.callback()),
                      [](const EntryOpenResult& r) {
                        return r.net_error() == net::ERR_IO_PENDING;
                      });
  }
  ASSERT_EQ(net::OK, made.net_error());
  DiskCacheEntry* entry = made.entry();
  auto write = [&](int index, int offset, const std::string& data,
                   bool truncate) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(index, offset, buffer.get(),
                                       static_cast<int>(data.size()),
                                       waiter.callback(), truncate),
                      IsPending);
  };
  auto read = [&](int index, int offset, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(
        entry->ReadData(index, offset, buffer.get(), length, waiter.callback()),
        IsPending);
    return rv < 0 ? "error " + std::to_string(rv)
                  : std::string(buffer->data(), static_cast<size_t>(rv));
  };
  auto stored = [&](int index) {
    CacheAddress address;
    OnCacheThread([&](BackendImpl*) {
      address = static_cast<EntryImpl*>(entry)->record().data_addr(index);
    });
    return address;
  };

  ASSERT_EQ(100, write(0, 0, std::string(100, 'a'), false));
  EXPECT_FALSE(stored(0).is_initialized()) << "100 bytes stay in the buffer";
  // Far into an empty stream: the buffer starts there; below it, zeros.
  ASSERT_EQ(4, write(1, 50000, "tail", false));
  EXPECT_EQ(std::string(6, '\0') + "ta", read(1, 49994, 8));
  // Past the size limit (an eighth of the store): nothing changes.
  EXPECT_EQ(net::ERR_FAILED, write(2, 1024 * 1024, "x", false));
  EXPECT_EQ(0, entry->StreamSize(2));
  // A truncating empty write at 0 empties the stream.
  ASSERT_EQ(0, write(1, 0, "", true));
  EXPECT_EQ(0, entry->StreamSize(1));
  // 20000 bytes in 1000-byte pieces stay buffered until the close.
  std::string pieces;
  for (int i = 0; i < 20; ++i) {
    const std::string piece(1000, static_cast<char>('a' + i));
    ASSERT_EQ(1000, write(2, i * 1000, piece, false));
    pieces += piece;
  }
  EXPECT_FALSE(stored(2).is_initialized());
  EXPECT_EQ(20000, entry->StreamSize(2));

  made = EntryOpenResult();
  backend_.reset();
  env_.RunUntilIdle();
  Open();
  ResultWaiter<EntryOpenResult> waiter;
  made = waiter.Get(backend_->OpenEntry("entry", {}, waiter.callback()),
                    [](const EntryOpenResult& r) {
                      return r.net_error() == net::ERR_IO_PENDING;
                    });
  ASSERT_EQ(net::OK, made.net_error());
  entry = made.entry();
  // Closing put the 100 bytes into one 256-byte block.
  const CacheAddress address = stored(0);
  ASSERT_TRUE(address.is_block_file());
  EXPECT_EQ(2, static_cast<int>(address.file_type()));
  EXPECT_EQ(1, address.num_blocks());
  EXPECT_EQ(std::string(100, 'a'), read(0, 0, 200));
  EXPECT_EQ(0, entry->StreamSize(1));
  // ... and were flushed into an external file of their size.
  const CacheAddress external = stored(2);
  ASSERT_TRUE(external.is_separate_file());
  EXPECT_EQ(20000, entry->StreamSize(2));
  EXPECT_EQ(pieces, read(2, 0, 30000));
}

}  // namespace
}  // namespace disk_cache
