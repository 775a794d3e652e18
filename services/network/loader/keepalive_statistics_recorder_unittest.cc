#include "services/network/loader/keepalive_statistics_recorder.h"

#include "gtest/gtest.h"

namespace network {
namespace {

TEST(KeepaliveStatisticsRecorderTest, SharedEntriesAndProcessCounts) {
  KeepaliveStatisticsRecorder recorder;
  const base::RandomToken frame(1, 1);
  recorder.Register(frame);
  recorder.Register(frame);
  recorder.OnLoadStarted(frame, 100);
  recorder.OnLoadStarted(frame, 50);
  EXPECT_EQ(recorder.NumInflightRequestsPerTopLevelFrame(frame), 2);
  EXPECT_EQ(recorder.GetTotalRequestSizePerTopLevelFrame(frame), 150);
  recorder.OnLoadFinished(frame, 50);
  EXPECT_EQ(recorder.PeakInflightRequestsPerTopLevelFrame(frame), 2);
  recorder.Unregister(frame);
  EXPECT_EQ(recorder.NumInflightRequestsPerTopLevelFrame(frame), 1);
  ASSERT_EQ(recorder.per_frame().size(), 1u);
  EXPECT_EQ(recorder.per_frame().begin()->second.registrations, 1);
  recorder.Unregister(frame);
  EXPECT_EQ(recorder.NumInflightRequestsPerTopLevelFrame(frame), 0);
  EXPECT_TRUE(recorder.per_frame().empty());
  // The load started before the last unregistration still ends.
  recorder.OnLoadFinished(frame, 100);
  EXPECT_EQ(recorder.num_inflight_requests(), 0);
  EXPECT_EQ(recorder.peak_inflight_requests(), 2);
  // An unregistered frame counts only for the process.
  recorder.OnLoadStarted(base::RandomToken(9, 9), 10);
  EXPECT_EQ(recorder.num_inflight_requests(), 1);
  EXPECT_EQ(recorder.NumInflightRequestsPerTopLevelFrame(base::RandomToken(9, 9)),
            0);
}

TEST(KeepaliveStatisticsRecorderTest, AdmissionLimits) {
  KeepaliveStatisticsRecorder recorder;
  const base::RandomToken frame(2, 2);
  recorder.Register(frame);
  EXPECT_TRUE(recorder.MayStart(frame, 524288));
  EXPECT_FALSE(recorder.MayStart(frame, 524289));
  recorder.OnLoadStarted(frame, 524000);
  EXPECT_TRUE(recorder.MayStart(frame, 288));
  EXPECT_FALSE(recorder.MayStart(frame, 289));
  recorder.OnLoadFinished(frame, 524000);
  for (int i = 0; i < 256; ++i) recorder.OnLoadStarted(frame, 1);
  EXPECT_FALSE(recorder.MayStart(frame, 1));
  EXPECT_TRUE(recorder.MayStart(base::RandomToken(3, 3), 1));
  for (int i = 256; i < 2048; ++i)
    recorder.OnLoadStarted(base::RandomToken(4, 4), 1);
  EXPECT_FALSE(recorder.MayStart(base::RandomToken(3, 3), 1));
}

}  // namespace
}  // namespace network
