/*
 * Runs the throttled body over an in-memory upload on mock time and checks when each read
 * completes. Read() records a result with the time since start_, whether the answer is synchronous
 * or comes later through the callback, so both kinds compare alike. The interceptor's pending
 * count shows whether a piece is being held.
 */
#include "services/network/throttling/throttling_upload_data_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/log/sourced_net_log.h"
#include "net/upload/elements_upload_data_stream.h"
#include <gtest/gtest.h>

namespace network {
namespace {

using base::TimeDelta;

class ThrottlingUploadDataStreamTest : public testing::Test {
 protected:
  void MakeStream(size_t size) {
    body_.assign(size, 'u');
    upload_ = net::ElementsUploadDataStream::CreateWithReader(
        std::make_unique<net::UploadBytesElementReader>(body_.data(),
                                                        body_.size()));
    stream_ = std::make_unique<ThrottlingUploadDataStream>(
        upload_.get(), interceptor_.GetWeakHandle());
    // An in-memory body initializes synchronously, so a null callback is enough and OK is required
    // here.
    ASSERT_EQ(stream_->Init(net::NetCompletionCallback(),
                            net::SourcedNetLog()),
              net::OK);
    EXPECT_EQ(stream_->size(), size);
  }

  // Starts a read of up to `size` bytes; a synchronous answer is recorded
  // at once.
  void Read(int size) {
    buffer_ = net::SizedNetBuffer::Create(static_cast<size_t>(size));
    const int rv = stream_->Read(
        buffer_.get(), size,
        base::BindSingleUse(
            [](ThrottlingUploadDataStreamTest* test, int result) {
              test->reads_.push_back(
                  {result, test->env_.NowTicks() - test->start_});
            },
            this));
    // The callback does not run for a synchronous answer, so such an answer is recorded here.
    if (rv != net::ERR_IO_PENDING)
      reads_.push_back({rv, env_.NowTicks() - start_});
  }

  struct ReadDone {
    int result;
    TimeDelta at;
    bool operator==(const ReadDone&) const = default;
  };

  base::MockTimeEnvironment env_;
  // Initialized from env_, which therefore has to be declared first.
  const base::MonotonicTime start_ = env_.NowTicks();
  ThrottlingNetworkInterceptor interceptor_{env_.GetMockTickClock()};
  std::string body_;
  // Declared before stream_ and so destroyed after it, as the stream needs its real body for its
  // whole life.
  std::unique_ptr<net::UploadDataStream> upload_;
  std::unique_ptr<ThrottlingUploadDataStream> stream_;
  net::NetBufferRef<net::SizedNetBuffer> buffer_;
  std::vector<ReadDone> reads_;
};

TEST_F(ThrottlingUploadDataStreamTest, TheBodyLeavesAtTheUploadThroughput) {
  // One 1500-byte packet a second upwards; downloads are not limited.
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 0, 1500));
  MakeStream(3001);
  // 2000 bytes fill one packet of 1500 and part of a second, so they take two whole seconds.
  Read(2000);
  EXPECT_TRUE(reads_.empty());
  EXPECT_EQ(interceptor_.pending_count(), 1u);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1999));
  EXPECT_TRUE(reads_.empty());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0], (ReadDone{2000, TimeDelta::FromSeconds(2)}));
  EXPECT_FALSE(stream_->IsEOF());

  Read(2000);
  env_.FastForwardBy(TimeDelta::FromSeconds(5));
  ASSERT_EQ(reads_.size(), 2u);
  // The remaining 3001 - 2000 = 1001 bytes fit one packet and end one second later, at 3 s. The
  // recorded time is that of the completion, although the clock was moved on to 7 s.
  EXPECT_EQ(reads_[1], (ReadDone{1001, TimeDelta::FromSeconds(3)}));
  EXPECT_TRUE(stream_->IsEOF());
  EXPECT_EQ(stream_->position(), 3001u);
}

TEST_F(ThrottlingUploadDataStreamTest, ConditionsThatDoNotLimitUploadsPassAtOnce) {
  // The offline case also sets an upload throughput, under which 4000 bytes would take three
  // packets and so three seconds; passing at once shows that offline wins over it.
  struct Case {
    const char* name;
    ThrottlingConditions conditions;
  } cases[] = {
      {"no conditions", ThrottlingConditions()},
      {"only downloads limited", ThrottlingConditions(false, 0, 1500, 0)},
      {"offline", ThrottlingConditions(true, 0, 0, 1500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    interceptor_.UpdateConditions(c.conditions);
    reads_.clear();
    MakeStream(4000);
    Read(4000);
    // The clock does not move in this test, so a zero time means the read was answered within the
    // call.
    EXPECT_EQ(reads_, (std::vector<ReadDone>{{4000, TimeDelta()}}));
    EXPECT_EQ(interceptor_.pending_count(), 0u);
  }
}

TEST_F(ThrottlingUploadDataStreamTest, APendingPieceIsWithdrawnWithTheStream) {
  interceptor_.UpdateConditions(ThrottlingConditions(false, 0, 0, 1500));
  MakeStream(3000);
  Read(3000);
  EXPECT_EQ(interceptor_.pending_count(), 1u);
  // A reset (a retry or redirect) withdraws it too, and reading starts over.
  ASSERT_EQ(stream_->Init(net::NetCompletionCallback(), net::SourcedNetLog()),
            net::OK);
  // Initializing again resets the stream first, and that reset takes the held piece out of the
  // interceptor.
  EXPECT_EQ(interceptor_.pending_count(), 0u);
  Read(3000);
  EXPECT_EQ(interceptor_.pending_count(), 1u);
  stream_.reset();
  EXPECT_EQ(interceptor_.pending_count(), 0u);
  env_.FastForwardBy(TimeDelta::FromSeconds(10));
  // The piece would have been due after 3000 / 1500 = 2 seconds; ten seconds without a result show
  // that no completion reaches a destroyed stream.
  EXPECT_TRUE(reads_.empty());
}

TEST_F(ThrottlingUploadDataStreamTest, AGoneInterceptorLeavesTheBodyUnthrottled) {
  auto interceptor = std::make_unique<ThrottlingNetworkInterceptor>(
      env_.GetMockTickClock());
  interceptor->UpdateConditions(ThrottlingConditions(false, 0, 0, 1500));
  body_.assign(3000, 'u');
  upload_ = net::ElementsUploadDataStream::CreateWithReader(
      std::make_unique<net::UploadBytesElementReader>(body_.data(),
                                                      body_.size()));
  stream_ = std::make_unique<ThrottlingUploadDataStream>(
      upload_.get(), interceptor->GetWeakHandle());
  ASSERT_EQ(stream_->Init(net::NetCompletionCallback(), net::SourcedNetLog()),
            net::OK);
  // The interceptor goes after Init() but before the read, so the stream finds its weak handle
  // empty when the piece arrives and passes the 3000 bytes on without the 2-second delay.
  interceptor.reset();
  Read(3000);
  EXPECT_EQ(reads_, (std::vector<ReadDone>{{3000, TimeDelta()}}));
}

}  // namespace
}  // namespace network
