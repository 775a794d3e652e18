#include "base/files/important_file_writer.h"

#include <string>
#include <vector>

#include "base/files/file_copy.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/files/undeletable_entries_for_testing.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Serializes "state <n>", n counting the calls; or nothing when told so.
class CountingSource : public WriteDataSource {
 public:
  std::optional<std::string> SerializeData() override {
    ++calls;
    if (refuse) return std::nullopt;
    return "state " + std::to_string(calls);
  }

  int calls = 0;
  bool refuse = false;
};

std::string Contents(const FilePath& path) {
  std::string contents;
  EXPECT_TRUE(ReadFileToString(path, &contents)) << path;
  return contents;
}

// The names left in `dir` that look like the writer's temporary files.
std::vector<std::string> TemporaryFilesIn(const FilePath& dir) {
  std::vector<std::string> names;
  FileEnumerator enumerator(dir, false, FileEnumerator::ENUM_FILES,
                            ".org.argentor.Argentor.*");
  for (FilePath p = enumerator.Next(); !p.empty(); p = enumerator.Next()) {
    names.push_back(p.BaseName().value());
  }
  return names;
}

int64_t SampleCount(std::string_view histogram) {
  int64_t count = 0;
  for (const auto& [sample, n] : GetHistogramSamplesForTesting(histogram)) {
    count += n;
  }
  return count;
}

class ImportantFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    path_ = temp_.GetPath().Append("prefs");
    ASSERT_TRUE(background_.Start());
  }
  void TearDown() override { background_.Stop(); }

  // Registers callbacks that record the next write and quit `run_loop`.
  void ExpectNextWrite(ImportantFileWriter& writer, RunLoop& run_loop) {
    writer.RegisterOnNextWriteCallbacks(
        BindSingleUse([](int* before) { ++*before; }, &before_calls_),
        BindSingleUse(
            [](std::vector<bool>* results, SingleUseClosure quit, bool ok) {
              results->push_back(ok);
              std::move(quit).Run();
            },
            &results_, run_loop.QuitClosure()));
  }

  // Runs the main loop for `delay`.
  void RunFor(TimeDelta delay) {
    RunLoop run_loop;
    executor_.GetTaskRunner()->PostDelayedTask(FROM_HERE,
                                               run_loop.QuitClosure(), delay);
    run_loop.Run();
  }

  // First, so that it outlives the background thread.
  const std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
  ThreadTaskExecutor executor_;
  Thread background_{"important_file_writer_test"};
  ScopedTempDir temp_;
  FilePath path_;
  int before_calls_ = 0;
  std::vector<bool> results_;
};

TEST_F(ImportantFileWriterTest, ScheduledWritesMergeIntoOne) {
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromMilliseconds(50));
  CountingSource source;
  RunLoop run_loop;
  ExpectNextWrite(writer, run_loop);
  writer.ScheduleWrite(&source);
  writer.ScheduleWrite(&source);
  writer.ScheduleWrite(&source);
  EXPECT_TRUE(writer.HasPendingWrite());
  EXPECT_EQ(source.calls, 0);  // Nothing is serialized before the timer.
  run_loop.Run();
  EXPECT_FALSE(writer.HasPendingWrite());
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(results_, std::vector<bool>{true});
  EXPECT_EQ(Contents(path_), "state 1");
  // No second write follows.
  RunFor(TimeDelta::FromMilliseconds(150));
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(SampleCount("ImportantFile.SerializationSize"), 1);
  EXPECT_EQ(SampleCount("ImportantFile.SerializationDuration"), 1);
  EXPECT_TRUE(TemporaryFilesIn(temp_.GetPath()).empty());
}

TEST_F(ImportantFileWriterTest, ScheduledWriteTakesTheLatestSource) {
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromMilliseconds(30));
  CountingSource first;
  CountingSource second;
  second.calls = 41;
  RunLoop run_loop;
  ExpectNextWrite(writer, run_loop);
  writer.ScheduleWrite(&first);
  writer.ScheduleWrite(&second);
  run_loop.Run();
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(Contents(path_), "state 42");
}

TEST_F(ImportantFileWriterTest, RefusingSourceCancelsTheWrite) {
  ASSERT_TRUE(WriteFile(path_, "old"));
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromSeconds(100));
  CountingSource source;
  source.refuse = true;
  writer.ScheduleWrite(&source);
  writer.DoScheduledWrite();
  EXPECT_FALSE(writer.HasPendingWrite());
  EXPECT_EQ(source.calls, 1);
  background_.Stop();  // Runs out whatever was posted.
  EXPECT_EQ(Contents(path_), "old");
  EXPECT_EQ(SampleCount("ImportantFile.SerializationSize"), 0);
}

TEST_F(ImportantFileWriterTest, WriteNowCancelsThePendingWrite) {
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromMilliseconds(30));
  CountingSource source;
  writer.ScheduleWrite(&source);
  RunLoop run_loop;
  ExpectNextWrite(writer, run_loop);
  writer.WriteNow("direct");
  EXPECT_FALSE(writer.HasPendingWrite());
  run_loop.Run();
  RunFor(TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(source.calls, 0);
  EXPECT_EQ(Contents(path_), "direct");
}

TEST_F(ImportantFileWriterTest, CallbacksServeTheNextWriteOnly) {
  ASSERT_TRUE(WriteFile(path_, "old"));
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromSeconds(100));
  // `before` runs on the writer's runner, before the file changes.
  std::string seen_before;
  PlatformThreadId before_thread = 0;
  RunLoop run_loop;
  writer.RegisterOnNextWriteCallbacks(
      BindSingleUse(
          [](const FilePath& path, std::string* seen, PlatformThreadId* id) {
            EXPECT_TRUE(ReadFileToString(path, seen));
            *id = CurrentThreadId();
          },
          path_, &seen_before, &before_thread),
      BindSingleUse(
          [](std::vector<bool>* results, SingleUseClosure quit, bool ok) {
            results->push_back(ok);
            std::move(quit).Run();
          },
          &results_, run_loop.QuitClosure()));
  writer.WriteNow("first");
  run_loop.Run();
  EXPECT_EQ(seen_before, "old");
  EXPECT_EQ(before_thread, background_.GetThreadId());
  EXPECT_EQ(results_, std::vector<bool>{true});

  writer.WriteNow("second");
  background_.Stop();
  EXPECT_EQ(Contents(path_), "second");
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(ImportantFileWriterTest, ProducerThatGivesNothingWritesNothing) {
  ASSERT_TRUE(WriteFile(path_, "old"));
  ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                             TimeDelta::FromSeconds(100));
  RunLoop unused;
  ExpectNextWrite(writer, unused);
  writer.WriteNowWithBackgroundDataProducer(BindSingleUse(
      []() -> std::optional<std::string> { return std::nullopt; }));
  background_.Stop();
  EXPECT_EQ(Contents(path_), "old");
  EXPECT_EQ(before_calls_, 0);
  EXPECT_TRUE(results_.empty());
}

TEST_F(ImportantFileWriterTest, WriterMayGoAwayWhileItsWriteIsInFlight) {
  {
    ImportantFileWriter writer(path_, background_.GetTaskRunner(),
                               TimeDelta::FromSeconds(100));
    writer.WriteNow(std::string(1 << 20, 'x'));
  }
  background_.Stop();
  EXPECT_EQ(GetFileSize(path_), 1 << 20);
}

TEST_F(ImportantFileWriterTest, HistogramNamesFollowTheSuffix) {
  const ImportantFileWriter::ReplaceFileFunction replace =
      BindReusable(&ReplaceFile);
  ASSERT_TRUE(
      ImportantFileWriter::WriteFileAtomicallyImpl(path_, "a", "", replace));
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration"), 1);
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration.All"), 1);
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomicallyImpl(
      path_, "b", "TransportSecurityPersister", replace));
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration"), 1);
  EXPECT_EQ(
      SampleCount("ImportantFile.WriteDuration.TransportSecurityPersister"), 1);
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration.All"), 2);
  EXPECT_EQ(Contents(path_), "b");
}

TEST_F(ImportantFileWriterTest, FailedRenameLeavesNoTemporaryFile) {
  // A directory cannot be replaced by a file.
  const FilePath target = temp_.GetPath().Append("target");
  ASSERT_TRUE(CreateDirectory(target));
  ASSERT_TRUE(WriteFile(target.Append("inside"), "kept"));
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomicallyImpl(
      target, "data", "", BindReusable(&ReplaceFile)));
  EXPECT_TRUE(TemporaryFilesIn(temp_.GetPath()).empty());
  EXPECT_EQ(Contents(target.Append("inside")), "kept");
  // The duration of the attempt is recorded all the same.
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration"), 1);

  // Through a replace function that refuses.
  int replace_calls = 0;
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomicallyImpl(
      path_, "data", "",
      BindReusable(
          [](int* calls, const FilePath& from, const FilePath&, FileError*) {
            ++*calls;
            EXPECT_TRUE(PathExists(from));
            return false;
          },
          &replace_calls)));
  EXPECT_EQ(replace_calls, 1);
  EXPECT_TRUE(TemporaryFilesIn(temp_.GetPath()).empty());
  EXPECT_FALSE(PathExists(path_));
}

TEST_F(ImportantFileWriterTest, UnwritableDirectoryKeepsTheOldFile) {
  ASSERT_TRUE(WriteFile(path_, "old"));
  ScopedUndeletableEntries locked(temp_.GetPath());
  if (!locked.active()) GTEST_SKIP() << "cannot lock a directory here";
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomicallyImpl(
      path_, "new", "", BindReusable(&ReplaceFile)));
  locked.Undo();
  EXPECT_EQ(Contents(path_), "old");
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration"), 0);
  EXPECT_TRUE(TemporaryFilesIn(temp_.GetPath()).empty());

  // A missing directory likewise.
  EXPECT_FALSE(ImportantFileWriter::WriteFileAtomicallyImpl(
      temp_.GetPath().Append("missing/file"), "new", "",
      BindReusable(&ReplaceFile)));
  EXPECT_EQ(SampleCount("ImportantFile.WriteDuration"), 0);
}

TEST_F(ImportantFileWriterTest, LargeWritesArriveWhole) {
  std::string data(20 * 1000 * 1000, '\0');
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i);
  ASSERT_TRUE(ImportantFileWriter::WriteFileAtomicallyImpl(
      path_, data, "", BindReusable(&ReplaceFile)));
  EXPECT_EQ(Contents(path_), data);
}

TEST_F(ImportantFileWriterTest, TemporaryFileDeletionIsRetried) {
  const FilePath stuck = temp_.GetPath().Append("stuck");
  ASSERT_TRUE(CreateDirectory(stuck));
  const FilePath file = stuck.Append(".org.argentor.Argentor.abcdef");
  ASSERT_TRUE(WriteFile(file, "x"));
  ScopedUndeletableEntries locked(stuck);
  if (!locked.active()) GTEST_SKIP() << "cannot lock a directory here";
  internal::DeleteTmpFileWithRetry(File(), file, 0);
  EXPECT_TRUE(PathExists(file));  // The first attempt failed.
  locked.Undo();
  // The retry comes 250 ms later on this sequence.
  RunFor(TimeDelta::FromMilliseconds(100));
  EXPECT_TRUE(PathExists(file));
  RunFor(TimeDelta::FromMilliseconds(400));
  EXPECT_FALSE(PathExists(file));
}

TEST(ImportantFileWriterDeathTest, ScheduledWriteNeedsASource) {
  ThreadTaskExecutor executor;
  ImportantFileWriter writer(FilePath("unused"), executor.GetTaskRunner(),
                             TimeDelta::FromSeconds(1));
  EXPECT_DEATH(writer.DoScheduledWrite(), "");
}

}  // namespace
}  // namespace base
