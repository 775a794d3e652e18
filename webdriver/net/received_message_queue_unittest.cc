#include "webdriver/net/received_message_queue.h"

#include <string>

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

}  // namespace
}  // namespace webdriver
