#include "net/disk_cache/sql/sql_operation_scheduler.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/disk_cache/sql/sql_async_task_manager.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

class SchedulerTest : public testing::Test {
 protected:
  // Posts an operation named `name` that keeps its handle until Finish.
  void Post(const std::string& name, const char* key = nullptr,
            bool at_shutdown = false) {
    auto operation = base::BindSingleUse(
        [](SchedulerTest* test, std::string name, OperationHandle handle) {
          test->started_.push_back(name);
          test->handles_[name] =
              std::make_unique<OperationHandle>(std::move(handle));
        },
        this, name);
    if (key) {
      scheduler_.PostNormalOperation(SqlCacheKey(key), std::move(operation),
                                     at_shutdown);
    } else {
      scheduler_.PostExclusiveOperation(std::move(operation));
    }
  }
  void Finish(const std::string& name) {
    auto handle = std::move(handles_.at(name));
    handles_.erase(name);
    handle.reset();
  }
  bool Waiting() { return scheduler_.operations_waiting_flag()->value(); }

  SqlOperationScheduler scheduler_;
  std::vector<std::string> started_;
  std::map<std::string, std::unique_ptr<OperationHandle>> handles_;
};

TEST_F(SchedulerTest, KeysRunSideBySideAndExclusivesAlone) {
  Post("A1", "A");
  Post("A2", "A");
  Post("B1", "B");
  EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1"}));
  EXPECT_TRUE(Waiting());  // A2 waits.
  Post("E");
  Post("A3", "A");
  Finish("A1");
  EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1", "A2"}));
  Finish("A2");
  EXPECT_EQ(started_.size(), 3u);  // B1 still runs: E waits.
  Finish("B1");
  EXPECT_EQ(started_, (std::vector<std::string>{"A1", "B1", "A2", "E"}));
  EXPECT_TRUE(Waiting());  // A3 waits behind E.
  Finish("E");
  EXPECT_EQ(started_.back(), "A3");
  EXPECT_FALSE(Waiting());  // Only running now.
  Finish("A3");
}

TEST_F(SchedulerTest, EachStartRecordsItsDelayUnderItsKind) {
  const char* normal = "Net.SqlDiskCache.NormalOperationDelay";
  const char* exclusive = "Net.SqlDiskCache.ExclusiveOperationDelay";
  const int64_t normal_before = sql::test::HistogramTotal(normal);
  const int64_t exclusive_before = sql::test::HistogramTotal(exclusive);
  Post("A1", "A");  // Into an empty scheduler: runs before the post returns.
  EXPECT_EQ(started_, std::vector<std::string>{"A1"});
  EXPECT_EQ(sql::test::HistogramTotal(normal), normal_before + 1);
  Post("E");
  EXPECT_EQ(sql::test::HistogramTotal(exclusive), exclusive_before);
  Finish("A1");
  EXPECT_EQ(sql::test::HistogramTotal(exclusive), exclusive_before + 1);
  Finish("E");
  EXPECT_EQ(sql::test::HistogramTotal(normal), normal_before + 1);
}

TEST_F(SchedulerTest, AnOperationThatDropsItsHandleCompletesAtOnce) {
  std::vector<std::string> ran;
  for (const char* name : {"first", "second"}) {
    scheduler_.PostNormalOperation(
        SqlCacheKey("k"),
        base::BindSingleUse(
            [](std::vector<std::string>* out, std::string name,
               OperationHandle) { out->push_back(name); },
            &ran, std::string(name)));
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(Waiting());
}

TEST_F(SchedulerTest, DestroyingTheSchedulerRunsNothingQueued) {
  auto scheduler = std::make_unique<SqlOperationScheduler>();
  std::optional<OperationHandle> running;
  bool queued_ran = false;
  scheduler->PostExclusiveOperation(base::BindSingleUse(
      [](std::optional<OperationHandle>* out, OperationHandle handle) {
        out->emplace(std::move(handle));
      },
      &running));
  scheduler->PostNormalOperation(
      SqlCacheKey("k"),
      base::BindSingleUse([](bool* ran, OperationHandle) { *ran = true; },
                          &queued_ran));
  scheduler.reset();
  running.reset();  // No scheduler to tell: nothing happens.
  EXPECT_FALSE(queued_ran);
}

// Operations of several keys start together once an exclusive one ends;
// the first may destroy the scheduler, and the others then never start.
// At shutdown only the waiting operations posted to run then start, phase
// by phase and each key's in posting order; the running ones complete
// quietly, and nothing posted or completed afterwards starts anything.
TEST_F(SchedulerTest, ShutdownRunsOnlyTheOperationsKeptForIt) {
  Post("A1", "A");
  Post("A2", "A", /*at_shutdown=*/true);
  Post("A3", "A");
  Post("E");
  Post("B1", "B", /*at_shutdown=*/true);
  Post("A4", "A", /*at_shutdown=*/true);
  ASSERT_EQ(started_, (std::vector<std::string>{"A1"}));
  scheduler_.Shutdown();
  EXPECT_EQ(started_, (std::vector<std::string>{"A1", "A2", "A4", "B1"}));
  Finish("A1");
  Finish("A2");
  Post("A5", "A", /*at_shutdown=*/true);
  Post("C1", "C");
  scheduler_.Shutdown();
  EXPECT_EQ(started_, (std::vector<std::string>{"A1", "A2", "A4", "B1"}))
      << "A3, E and what came after the shutdown never start";
}

TEST_F(SchedulerTest, AnOperationThatDestroysTheSchedulerStopsTheOthersStarting) {
  auto scheduler = std::make_unique<SqlOperationScheduler>();
  std::optional<OperationHandle> exclusive;
  scheduler->PostExclusiveOperation(base::BindSingleUse(
      [](std::optional<OperationHandle>* out, OperationHandle handle) {
        out->emplace(std::move(handle));
      },
      &exclusive));
  int started = 0;
  for (const char* key : {"a", "b", "c"}) {
    scheduler->PostNormalOperation(
        SqlCacheKey(key),
        base::BindSingleUse(
            [](std::unique_ptr<SqlOperationScheduler>* owner, int* started,
               OperationHandle) {
              ++*started;
              owner->reset();
            },
            &scheduler, &started));
  }
  exclusive.reset();  // The three keys are ready at once.
  EXPECT_FALSE(scheduler);
  EXPECT_EQ(started, 1);
}

TEST(SqlAsyncTaskManagerTest, TheClosureRunsOnceWhenTheCountIsZero) {
  base::MockTimeEnvironment env;
  SqlAsyncTaskManager manager;
  int runs = 0;
  manager.SetCompletionClosure(
      base::BindSingleUse([](int* count) { ++*count; }, &runs));
  {
    InFlightToken first = manager.TakeToken();
    InFlightToken second = manager.TakeToken();
    EXPECT_EQ(manager.in_flight_count(), 2);
  }
  // A token taken before the posted check runs keeps the closure waiting.
  InFlightToken late = manager.TakeToken();
  env.RunUntilIdle();
  EXPECT_EQ(runs, 0);
  late = InFlightToken();
  env.RunUntilIdle();
  EXPECT_EQ(runs, 1);
  auto gone = std::make_unique<SqlAsyncTaskManager>();
  InFlightToken outliving = gone->TakeToken();
  gone.reset();
  outliving = InFlightToken();  // Releasing after the manager is harmless.
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace disk_cache
