#include "services/network/loader/upload_progress_tracker.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/log/sourced_net_log.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/url_request/url_request_test_util.h"

namespace network {
namespace {

constexpr uint64_t kBodySize = 1000000;

class NoDelegate : public net::URLRequestDelegate {
 public:
  void OnResponseStarted(net::URLRequest*, int) override {}
  void OnReadCompleted(net::URLRequest*, int) override {}
};

// A request with a 1,000,000-byte upload that the test hands out to the
// "network" by reading it, and a tracker on the mock clock.
class UploadProgressTrackerTest : public testing::Test {
 protected:
  void SetUp() override {
    request_ = context_.CreateRequest(
        url::CanonicalURL("http://127.0.0.1:1/upload"),
        net::NetRequestPriority::MEDIUM, &delegate_, net::TrafficAnnotation{},
        false, net::NetLogSource());
    auto stream = net::ElementsUploadDataStream::CreateWithReader(
        net::UploadOwnedBytesElementReader::CreateWithString(
            std::string(kBodySize, 'u')));
    upload_ = stream.get();
    ASSERT_EQ(upload_->Init(net::NetCompletionCallback(), net::SourcedNetLog()),
              net::OK);
    request_->set_upload(std::move(stream));
    tracker_ = std::make_unique<UploadProgressTracker>(
        FROM_HERE,
        base::BindReusable(
            [](UploadProgressTrackerTest* test, uint64_t position,
               uint64_t size) { test->reports_.emplace_back(position, size); },
            this),
        request_.get(), env_.runner(), env_.GetMockTickClock());
  }

  // Hands `count` more bytes to the network.
  void Send(int count) {
    auto buffer = net::SizedNetBuffer::Create(count);
    ASSERT_EQ(upload_->Read(buffer.get(), count, net::NetCompletionCallback()),
              count);
  }
  void Tick() {
    env_.FastForwardBy(UploadProgressTracker::kUploadProgressInterval);
  }
  using Report = std::pair<uint64_t, uint64_t>;

  base::MockTimeEnvironment env_;
  net::test::FakeURLRequestContext context_;
  NoDelegate delegate_;
  std::unique_ptr<net::URLRequest> request_;
  net::UploadDataStream* upload_ = nullptr;
  std::unique_ptr<UploadProgressTracker> tracker_;
  std::vector<Report> reports_;
};

TEST_F(UploadProgressTrackerTest, ReportsOnlyProgressWorthTelling) {
  // Nothing sent: nothing to report.
  Tick();
  EXPECT_TRUE(reports_.empty());
  Send(1);
  Tick();
  ASSERT_EQ(reports_, (std::vector<Report>{{1, kBodySize}}));
  tracker_->OnAckReceived();
  // 5,000 bytes within a second is not more than 1/200 of the body.
  Send(5000);
  Tick();
  EXPECT_EQ(reports_.size(), 1u);
  // 5,001 is.
  Send(1);
  Tick();
  EXPECT_EQ(reports_.back(), Report(5002, kBodySize));
  tracker_->OnAckReceived();
  // Little progress is still told once a second went by.
  Send(10);
  for (int i = 0; i < 10; ++i) Tick();
  EXPECT_EQ(reports_.size(), 2u);
  Tick();
  EXPECT_EQ(reports_.back(), Report(5012, kBodySize));
}

TEST_F(UploadProgressTrackerTest, WithoutAnAckNothingMoreIsReported) {
  Send(100000);
  Tick();
  ASSERT_EQ(reports_.size(), 1u);
  Send(500000);
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_EQ(reports_.size(), 1u);
  // The end of the body is told on the first tick after the ack, however
  // recent the last report.
  Send(400000);
  tracker_->OnAckReceived();
  Tick();
  EXPECT_EQ(reports_.back(), Report(kBodySize, kBodySize));
}

TEST_F(UploadProgressTrackerTest, CompletionTellsTheLastProgressOnceAndStops) {
  Send(100000);
  Tick();
  ASSERT_EQ(reports_.size(), 1u);
  // Unacknowledged, yet completion reports the final progress.
  Send(900000);
  Tick();
  EXPECT_EQ(reports_.size(), 1u);
  tracker_->OnUploadCompleted();
  EXPECT_EQ(reports_, (std::vector<Report>{{100000, kBodySize},
                                           {kBodySize, kBodySize}}));
  // Polling stopped: nothing follows, acknowledged or not.
  tracker_->OnAckReceived();
  for (int i = 0; i < 20; ++i) Tick();
  tracker_->OnAckReceived();
  EXPECT_EQ(reports_.size(), 2u);
  EXPECT_EQ(env_.GetPendingTaskCount(), 0u);
}

}  // namespace
}  // namespace network
