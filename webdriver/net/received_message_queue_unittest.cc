#include "webdriver/net/received_message_queue.h"

#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

using AfterClose = ReceivedMessageQueue::AfterClose;

// A deadline that has passed already: a wait on an empty queue ends at once.
Deadline Passed() { return Deadline(base::TimeDelta()); }

TEST(ReceivedMessageQueueTest, DeliversAcceptedMessagesInOrder) {
  ReceivedMessageQueue queue(AfterClose::kDropQueued, FROM_HERE, FROM_HERE);
  queue.SetConnected(true);
  queue.Push(R"({"id":-3,"result":{}})");  // a relayed command's reply
  EXPECT_FALSE(queue.HasQueuedMessage());
  queue.Push("first");
  queue.Push(R"({"id":2})");
  std::string message;
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ("first", message);
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ(R"({"id":2})", message);
  EXPECT_EQ(ReceiveStatus::TimedOut, queue.Receive(&message, Passed()));
}

// The pipe hands over what it read before it closed; the WebSocket channel
// gives nothing once its socket has closed.
TEST(ReceivedMessageQueueTest, AfterCloseDecidesOverQueuedMessages) {
  struct Case {
    AfterClose after_close;
    ReceiveStatus first;
  } cases[] = {
      {AfterClose::kDeliverQueued, ReceiveStatus::Ok},
      {AfterClose::kDropQueued, ReceiveStatus::Disconnected},
  };
  for (const Case& c : cases) {
    ReceivedMessageQueue queue(c.after_close, FROM_HERE, FROM_HERE);
    queue.SetConnected(true);
    queue.Push("last words");
    queue.Close(false);
    EXPECT_FALSE(queue.IsConnected());
    std::string message;
    EXPECT_EQ(c.first, queue.Receive(&message, Deadline()));
    EXPECT_EQ(ReceiveStatus::Disconnected, queue.Receive(&message, Deadline()));
  }
}

// The owner's wake task is posted for every message that arrives in an
// empty queue, also one that a waiting Receive takes at once: the wake then
// runs after the owner's current task, which may have left the message's
// news (a page gone, say) for it. A message behind another gets none.
TEST(ReceivedMessageQueueTest, WakesTheOwnerForEveryMessageIntoAnEmptyQueue) {
  base::ThreadTaskExecutor executor;
  ReceivedMessageQueue queue(AfterClose::kDeliverQueued, FROM_HERE, FROM_HERE);
  int wakes = 0;
  queue.SetWake(base::GetCurrentSequencedTaskRunner(),
                base::BindReusable([&wakes] { ++wakes; }));
  queue.SetConnected(true);
  std::thread pusher([&queue] {
    // Until the Receive below waits (or a generous bound passes, and the
    // Receive fails the test by timing out).
    for (int i = 0; i < 300000 && queue.WaitingReceiversForTesting() == 0; ++i)
      base::SleepFor(base::TimeDelta::FromMicroseconds(100));
    queue.Push("reply");
  });
  std::string message;
  EXPECT_EQ(ReceiveStatus::Ok,
            queue.Receive(&message, Deadline(base::TimeDelta::FromSeconds(30))));
  pusher.join();
  EXPECT_EQ("reply", message);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, wakes);

  // Filtered out: no message, no wake. Then one wake for two messages.
  queue.Push(R"({"id":-3,"result":{}})");
  EXPECT_FALSE(queue.HasQueuedMessage());
  queue.Push("event");
  queue.Push("second event");
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(2, wakes);
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ("event", message);
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ("second event", message);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(2, wakes);
  EXPECT_EQ(ReceiveStatus::TimedOut, queue.Receive(&message, Passed()));
  queue.Push("later");
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(3, wakes);
}

// Only a well-formed object whose top-level "id" is not a positive 32-bit
// integer is dropped; keys and braces inside strings and nested values must
// not be taken for the top level.
TEST(ShouldQueueMessageTest, DropsOnlyRepliesWithoutPositiveIds) {
  struct Case {
    const char* text;
    bool queued;
  } cases[] = {
      {R"({"id":-3,"result":{}})", false},
      {R"({"id":0})", false},
      {R"({"id":"x"})", false},
      {R"({"id":null})", false},
      {R"({"id":1.0})", false},
      {R"({"id":1e2})", false},
      {R"({"id":2147483648})", false},
      {R"({"id":2147483647})", true},
      {R"({"id":7})", true},
      {R"( { "id" : 7 , "result" : { } } )", true},
      {R"({"method":"A.b"})", true},
      {R"({})", true},
      {R"({"params":{"id":0},"id":5})", true},
      {R"({"params":{"id":5},"id":0})", false},
      {R"({"s":"\"}","id":0})", false},
      {R"({"s":"\\","id":0})", false},
      {R"({"s":"]}{[","t":["}",{"u":"{"}],"id":3})", true},
      {R"({"\u0069d":0})", false},
      {R"({"id":0,"method":"x"})", false},
      {R"({"id":0)", true},
      {R"({"id":0}})", true},
      {"[1]", true},
      {"", true},
      {"not json", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.queued, ShouldQueueMessage(c.text)) << c.text;
}

}  // namespace
}  // namespace webdriver
