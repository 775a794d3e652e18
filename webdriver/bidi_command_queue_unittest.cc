#include "webdriver/bidi_command_queue.h"

#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

BidiCommandQueue::Task Record(std::vector<std::string>* log, std::string name) {
  return base::BindSingleUse(
      [](std::vector<std::string>* log, const std::string& name,
         bool inside_wait) {
        log->push_back(name + (inside_wait ? "@wait" : "@idle"));
      },
      log, std::move(name));
}

TEST(BidiCommandQueueTest, RunsEachCommandOnceInOrderWithItsPlace) {
  BidiCommandQueue queue;
  std::vector<std::string> log;
  EXPECT_TRUE(queue.IsEmpty());
  queue.Add(Record(&log, "a"));
  queue.Add(Record(&log, "b"));
  EXPECT_FALSE(queue.IsEmpty());
  queue.RunQueued(true);
  queue.Add(Record(&log, "c"));
  queue.RunQueued(false);
  // The tasks posted behind the commands find nothing left.
  queue.RunQueued(false);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ((std::vector<std::string>{"a@wait", "b@wait", "c@idle"}), log);
}

// A command that itself waits (and so reaches the interlude again) does not
// run the commands behind it out of turn: the outer run goes on with them.
TEST(BidiCommandQueueTest, NestedRunLeavesTheRestToTheOuterRun) {
  BidiCommandQueue queue;
  std::vector<std::string> log;
  queue.Add(base::BindSingleUse(
      [](BidiCommandQueue* queue, std::vector<std::string>* log, bool) {
        log->push_back("outer begins");
        queue->RunQueued(true);
        log->push_back("outer ends");
      },
      &queue, &log));
  queue.Add(Record(&log, "next"));
  queue.RunQueued(false);
  EXPECT_EQ((std::vector<std::string>{"outer begins", "outer ends",
                                      "next@idle"}),
            log);
}

// Commands added by another thread while a run goes on are all run, once
// each, in the order they were added.
TEST(BidiCommandQueueTest, CommandsAddedMeanwhileKeepTheirOrder) {
  constexpr int kCount = 2000;
  BidiCommandQueue queue;
  std::vector<int> ran;
  std::thread adder([&] {
    for (int i = 0; i < kCount; ++i) {
      queue.Add(base::BindSingleUse(
          [](std::vector<int>* ran, int i, bool) { ran->push_back(i); }, &ran,
          i));
    }
  });
  while (static_cast<int>(ran.size()) < kCount) queue.RunQueued(true);
  adder.join();
  queue.RunQueued(false);
  ASSERT_EQ(static_cast<size_t>(kCount), ran.size());
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(i, ran[i]);
}

}  // namespace
}  // namespace webdriver
