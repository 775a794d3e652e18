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
  ReceivedMessageQueue queue(AfterClose::kDropQueued);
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
    ReceivedMessageQueue queue(c.after_close);
    queue.SetConnected(true);
    queue.Push("last words");
    queue.Close(false);
    EXPECT_FALSE(queue.IsConnected());
    std::string message;
    EXPECT_EQ(c.first, queue.Receive(&message, Deadline()));
    EXPECT_EQ(ReceiveStatus::Disconnected, queue.Receive(&message, Deadline()));
  }
}

// The owner's wake task is posted for what arrives while nobody waits in
// Receive, never for a message that a waiting Receive takes, and once for
// what such a Receive leaves behind: no message is left without one or the
// other.
TEST(ReceivedMessageQueueTest, WakesTheOwnerOnlyForMessagesNobodyWaitsFor) {
  struct Case {
    const char* name;
    std::vector<std::string> pushed_while_waiting;
    int wakes;
    bool left_queued;
  } cases[] = {
      {"one message into a waiting Receive", {"reply"}, 0, false},
      {"two messages, one left behind", {"reply", "event"}, 1, true},
  };
  base::ThreadTaskExecutor executor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceivedMessageQueue queue(AfterClose::kDeliverQueued);
    int wakes = 0;
    queue.SetWake(base::GetCurrentSequencedTaskRunner(),
                  base::BindReusable([&wakes] { ++wakes; }));
    queue.SetConnected(true);
    std::thread pusher([&queue, &c] {
      // Until the Receive below waits (or a generous bound passes, and the
      // Receive fails the test by timing out).
      for (int i = 0; i < 300000 && queue.WaitingReceiversForTesting() == 0; ++i)
        base::SleepFor(base::TimeDelta::FromMicroseconds(100));
      for (const std::string& text : c.pushed_while_waiting) queue.Push(text);
    });
    std::string message;
    EXPECT_EQ(ReceiveStatus::Ok,
              queue.Receive(&message, Deadline(base::TimeDelta::FromSeconds(30))));
    pusher.join();
    EXPECT_EQ("reply", message);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.wakes, wakes);
    EXPECT_EQ(c.left_queued, queue.HasQueuedMessage());
    // Nobody waits now: the next message into the empty queue wakes.
    // Draining: what the messages say was checked above.
    while (queue.HasQueuedMessage()) (void)queue.Receive(&message, Passed());
    queue.Push("idle event");
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.wakes + 1, wakes);
  }
}

// What the owner reads itself while it receives goes without a wake, is
// filtered like any other push, and what the next Receive leaves behind
// still gets one.
TEST(ReceivedMessageQueueTest, MessagesTheReceiverReadItselfGetNoWake) {
  base::ThreadTaskExecutor executor;
  ReceivedMessageQueue queue(AfterClose::kDeliverQueued);
  int wakes = 0;
  queue.SetWake(base::GetCurrentSequencedTaskRunner(),
                base::BindReusable([&wakes] { ++wakes; }));
  queue.SetConnected(true);
  queue.PushForReceiver(R"({"id":-3,"result":{}})");
  EXPECT_FALSE(queue.HasQueuedMessage());
  queue.PushForReceiver("reply");
  queue.PushForReceiver("event");
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(0, wakes);
  std::string message;
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ("reply", message);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, wakes);
  ASSERT_EQ(ReceiveStatus::Ok, queue.Receive(&message, Passed()));
  EXPECT_EQ("event", message);
  EXPECT_EQ(ReceiveStatus::TimedOut, queue.Receive(&message, Passed()));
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
