#include "net/server/connection_write_queue.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

std::string Window(const ConnectionWriteQueue& queue) {
  return std::string(queue.data(), queue.SizeToWrite());
}

TEST(ConnectionWriteQueueTest, SendsChunksInOrder) {
  auto queue = MakeNetBuffer<ConnectionWriteQueue>();
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_EQ(0, queue->SizeToWrite());
  EXPECT_TRUE(queue->Append(""));
  EXPECT_TRUE(queue->IsEmpty());

  ASSERT_TRUE(queue->Append("first"));
  ASSERT_TRUE(queue->Append("second"));
  EXPECT_EQ(11, queue->total_size());
  EXPECT_EQ("first", Window(*queue));
  queue->DidConsume(2);
  EXPECT_EQ("rst", Window(*queue));
  queue->DidConsume(3);
  EXPECT_EQ("second", Window(*queue));
  EXPECT_EQ(6, queue->total_size());
  queue->DidConsume(6);
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_EQ(0, queue->total_size());
}

TEST(ConnectionWriteQueueTest, RefusesChunksBeyondTheMaximum) {
  auto queue = MakeNetBuffer<ConnectionWriteQueue>();
  queue->set_max_size(10);
  ASSERT_TRUE(queue->Append("123456"));
  EXPECT_FALSE(queue->Append("12345"));
  EXPECT_EQ(6, queue->total_size());
  EXPECT_TRUE(queue->Append("1234"));
  EXPECT_EQ(10, queue->total_size());
  EXPECT_EQ("123456", Window(*queue));
}

TEST(ConnectionWriteQueueTest, SendsSharedChunksInPlaceAndInOrder) {
  auto queue = MakeNetBuffer<ConnectionWriteQueue>();
  queue->set_max_size(12);
  auto shared = std::make_shared<const std::string>("shared");
  EXPECT_TRUE(queue->AppendShared(nullptr));
  EXPECT_TRUE(queue->AppendShared(std::make_shared<const std::string>()));
  EXPECT_TRUE(queue->IsEmpty());

  ASSERT_TRUE(queue->Append("own"));
  ASSERT_TRUE(queue->AppendShared(shared));
  // Shared bytes count against the maximum like any others.
  EXPECT_FALSE(queue->AppendShared(shared));
  EXPECT_EQ(9, queue->total_size());
  queue->DidConsume(3);
  // The window is the shared string itself, not a copy of it.
  EXPECT_EQ(shared->data(), queue->data());
  queue->DidConsume(2);
  EXPECT_EQ("ared", Window(*queue));
  shared.reset();
  // The queue keeps the bytes alive while they wait.
  EXPECT_EQ("ared", Window(*queue));
  queue->DidConsume(4);
  EXPECT_TRUE(queue->IsEmpty());
  EXPECT_EQ(0, queue->total_size());
}

// Appends may move the queued chunks, short owned bytes with them: the
// window still shows the unsent rest of the first chunk. A queue that never
// drains keeps every chunk in order while sent ones are dropped.
TEST(ConnectionWriteQueueTest, WindowSurvivesGrowthAndALongBacklog) {
  auto queue = MakeNetBuffer<ConnectionWriteQueue>();
  ASSERT_TRUE(queue->Append("short"));
  queue->DidConsume(2);
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(queue->Append("chunk " + std::to_string(i)));
  EXPECT_EQ("ort", Window(*queue));
  queue->DidConsume(3);
  // Sends one chunk and appends another, so the queue never drains.
  int next_sent = 0;
  int next_appended = 100;
  for (int round = 0; round < 300; ++round) {
    const std::string expected = "chunk " + std::to_string(next_sent++);
    ASSERT_EQ(expected, Window(*queue)) << round;
    queue->DidConsume(queue->SizeToWrite());
    ASSERT_TRUE(queue->Append("chunk " + std::to_string(next_appended++)));
  }
  while (!queue->IsEmpty()) {
    ASSERT_EQ("chunk " + std::to_string(next_sent++), Window(*queue));
    queue->DidConsume(queue->SizeToWrite());
  }
  EXPECT_EQ(next_appended, next_sent);
  EXPECT_EQ(0, queue->total_size());
  // Used again after draining.
  ASSERT_TRUE(queue->Append("again"));
  EXPECT_EQ("again", Window(*queue));
}

}  // namespace
}  // namespace net
