/*
 * Runs the handler under a mock time environment, so that timer ticks and posted tasks happen only
 * when a test advances the clock or drains the queue. The tests watch it from outside: reporter
 * lifetimes through a counter, timer ticks through the histogram's sample count, and persistence
 * through a real file in a temporary directory.
 */
#include "services/network/sct_auditing/sct_auditing_handler.h"

#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/important_file_writer.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace network {
namespace {

constexpr base::TimeDelta kPeriod = base::TimeDelta::FromMinutes(1);

int HighWaterMarkSamples() {
  // The histogram is absent until something records it, which counts as 0. The recorder is shared
  // by the process, so callers compare with a count taken earlier and not with an absolute number.
  base::HistogramBase* histogram = base::StatisticsRecorder::Find(
      base::Md5NameHash("Security.SCTAuditing.OptIn.ReportersHWM"));
  return histogram ? static_cast<int>(histogram->SnapshotAll()->TotalCount())
                   : 0;
}

class CountedReporter : public SCTAuditingHandler::Reporter {
 public:
  explicit CountedReporter(int* live) : live_(live) { ++*live_; }
  ~CountedReporter() override { --*live_; }

 private:
  // Not owned: the counter must stay valid until the last reporter pointing at it is destroyed.
  int* live_;
};

TEST(SCTAuditingHandlerTest, TheTimerRunsWhileTheModeIsNotZero) {
  base::MockTimeEnvironment env;
  SCTAuditingHandler handler(kPeriod, nullptr);
  int live = 0;
  handler.AddReporter("a", std::make_unique<CountedReporter>(&live));
  handler.AddReporter("b", std::make_unique<CountedReporter>(&live));
  handler.AddReporter("a", std::make_unique<CountedReporter>(&live));
  EXPECT_EQ(handler.pending_reporter_count(), 2u);
  // The second "a" was refused and its reporter destroyed with the argument, so the count went
  // from 3 back to 2.
  EXPECT_EQ(live, 2);
  EXPECT_FALSE(handler.histogram_timer_running());

  const int before = HighWaterMarkSamples();
  env.FastForwardBy(kPeriod * 3);
  EXPECT_EQ(HighWaterMarkSamples(), before);
  handler.SetMode(1);
  env.FastForwardBy(kPeriod * 3);
  EXPECT_EQ(HighWaterMarkSamples(), before + 3);
  // Setting a mode again restarts the period.
  env.FastForwardBy(kPeriod / 2);
  handler.SetMode(2);
  // With a one-minute period this is 45 seconds after the restart but 75 after the last sample, so
  // the old countdown would have fired by now. The next 15 seconds complete the new period.
  env.FastForwardBy(kPeriod * 3 / 4);
  EXPECT_EQ(HighWaterMarkSamples(), before + 3);
  env.FastForwardBy(kPeriod / 4);
  EXPECT_EQ(HighWaterMarkSamples(), before + 4);

  // Mode 0 stops the timer and drops the pending reports; the mark stays.
  handler.SetMode(0);
  EXPECT_FALSE(handler.histogram_timer_running());
  EXPECT_EQ(handler.pending_reporter_count(), 0u);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(handler.pending_reporters_size_hwm(), 2u);
  env.FastForwardBy(kPeriod * 3);
  EXPECT_EQ(HighWaterMarkSamples(), before + 4);
}

TEST(SCTAuditingHandlerTest, ClearingPersistsTheEmptyStateBeforeItReplies) {
  base::MockTimeEnvironment env;
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath path = dir.GetPath().Append("reports");
  ASSERT_TRUE(base::WriteFile(path, "[\"old\"]"));
  SCTAuditingHandler handler(
      kPeriod, std::make_unique<base::ImportantFileWriter>(
                   path, env.runner(), base::TimeDelta::FromSeconds(10)));
  int live = 0;
  handler.AddReporter("a", std::make_unique<CountedReporter>(&live));
  bool cleared = false;
  handler.ClearPendingReports(
      base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
  // The reports are gone at once; the reply waits for the write.
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(cleared);
  // Draining the tasks is enough, because the clear uses WriteNow and does not wait for the
  // 10-second interval given to the writer.
  env.RunUntilIdle();
  EXPECT_TRUE(cleared);
  std::string contents;
  ASSERT_TRUE(base::ReadFileToString(path, &contents));
  EXPECT_EQ(contents, "[]");
}

TEST(SCTAuditingHandlerTest, WithoutAWriterClearingRepliesAtOnce) {
  base::MockTimeEnvironment env;
  SCTAuditingHandler handler(kPeriod, nullptr);
  bool cleared = false;
  handler.ClearPendingReports(
      base::BindSingleUse([](bool* cleared) { *cleared = true; }, &cleared));
  // No tasks were drained, so the callback must have run inside the call.
  EXPECT_TRUE(cleared);
}

}  // namespace
}  // namespace network
