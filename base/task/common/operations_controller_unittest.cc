/*
 * Checks the controller through its raw state word and by running entries against a shutdown. The
 * first three tests stay on one thread and compare exact words or counts. The last two start
 * threads: one shows that shutdown blocks on a held ticket, the other looks for operations that
 * outlive it.
 */
#include "base/task/common/operations_controller.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

using Controller = OperationsController;

TEST(OperationsControllerTest, RefusesUntilOpenedAndUnwindsRefusals) {
  Controller controller;
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(controller.TryEnter());
  // No phase bit is set yet, so the word is simply the three refused attempts.
  EXPECT_EQ(controller.StateForTesting(), 3u);

  controller.OpenForOperations();
  EXPECT_EQ(controller.StateForTesting(), Controller::kAcceptingBit);

  {
    OperationTicket ticket = controller.TryEnter();
    EXPECT_TRUE(ticket);
    EXPECT_EQ(controller.StateForTesting() & Controller::kCountMask, 1u);
    OperationTicket moved = std::move(ticket);
    // The move hands over the controller pointer and leaves the count at 1, so just one of the two
    // destructors releases.
    EXPECT_FALSE(ticket);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(controller.StateForTesting() & Controller::kCountMask, 0u);
}

TEST(OperationsControllerTest, ShutdownWithoutOperationsReturnsAtOnce) {
  Controller controller;
  controller.OpenForOperations();
  controller.ShutdownAndWaitForZeroOperations();
  EXPECT_FALSE(controller.TryEnter());
  // A refusal while shutting down is unwound at once.
  EXPECT_EQ(controller.StateForTesting() & Controller::kCountMask, 0u);
  // A second shutdown does nothing.
  controller.ShutdownAndWaitForZeroOperations();
}

TEST(OperationsControllerTest, ShutdownOfNeverOpenedControllerDoesNotWait) {
  Controller controller;
  EXPECT_FALSE(controller.TryEnter());
  EXPECT_FALSE(controller.TryEnter());
  controller.ShutdownAndWaitForZeroOperations();
  // The word goes from 2 to 0x80000002 and back to 0x80000000 once the two refusals are
  // subtracted.
  EXPECT_EQ(controller.StateForTesting(), Controller::kShuttingDownBit);
}

TEST(OperationsControllerTest, ShutdownWaitsForOutstandingTicket) {
  Controller controller;
  controller.OpenForOperations();
  OperationTicket ticket = controller.TryEnter();
  ASSERT_TRUE(ticket);

  std::atomic<bool> shutdown_returned{false};
  std::thread owner([&] {
    controller.ShutdownAndWaitForZeroOperations();
    shutdown_returned = true;
  });
  // Wait until the owner has started shutting down.
  while (!(controller.StateForTesting() & Controller::kShuttingDownBit))
    std::this_thread::yield();
  // A late attempt fails and does not add to what the owner waits for.
  EXPECT_FALSE(controller.TryEnter());
  // Gives a shutdown that fails to wait the time to return and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(shutdown_returned.load());

  // Takes the count from 1 to 0 with the shutdown bit set, which signals the owner; joining before
  // this would hang.
  ticket.Release();
  owner.join();
  EXPECT_TRUE(shutdown_returned.load());
}

TEST(OperationsControllerTest, ConcurrentOperationsAndShutdown) {
  Controller controller;
  controller.OpenForOperations();
  std::atomic<int> in_operation{0};
  std::atomic<bool> after_shutdown{false};
  std::atomic<int> violations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // Declared inside the loop body, so it is released after the decrement of in_operation
        // below. That order lets the owner expect zero.
        OperationTicket ticket = controller.TryEnter();
        if (!ticket)
          continue;
        in_operation.fetch_add(1);
        if (after_shutdown.load())
          violations.fetch_add(1);
        in_operation.fetch_sub(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  controller.ShutdownAndWaitForZeroOperations();
  // Once shutdown returned, no operation is in progress and none begins.
  EXPECT_EQ(in_operation.load(), 0);
  // Set only after shutdown returned, so a ticket holder that reads true has overlapped the end of
  // the shutdown.
  after_shutdown = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(violations.load(), 0);
  // Read after the joins because a late refused attempt holds a count for a moment.
  EXPECT_EQ(controller.StateForTesting() & Controller::kCountMask, 0u);
}

}  // namespace
}  // namespace base
