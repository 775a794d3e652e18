#include "net/server/connection_read_buffer.h"

#include <cstring>

#include "gtest/gtest.h"

namespace net {
namespace {

// Writes `text` into the visible window, as a socket read would.
void Receive(ConnectionReadBuffer* buffer, std::string_view text) {
  ASSERT_LE(text.size(), static_cast<size_t>(buffer->RemainingCapacity()));
  std::memcpy(buffer->data(), text.data(), text.size());
  buffer->DidRead(static_cast<int>(text.size()));
}

TEST(ConnectionReadBufferTest, GrowsKeepingDataUpToTheMaximum) {
  auto buffer = MakeNetBuffer<ConnectionReadBuffer>();
  buffer->set_max_size(3000);
  EXPECT_EQ(1024, buffer->capacity());
  EXPECT_EQ(1024, buffer->size());
  Receive(buffer.get(), std::string(1024, 'x'));
  EXPECT_EQ(0, buffer->RemainingCapacity());

  ASSERT_TRUE(buffer->IncreaseCapacity());
  EXPECT_EQ(2048, buffer->capacity());
  ASSERT_TRUE(buffer->IncreaseCapacity());
  EXPECT_EQ(3000, buffer->capacity());  // Bounded by the maximum.
  EXPECT_FALSE(buffer->IncreaseCapacity());
  EXPECT_EQ(std::string(1024, 'x'), buffer->ReadData());
  // The window is the free tail, right after the received bytes.
  EXPECT_EQ(buffer->ReadData().data() + 1024, buffer->data());
  EXPECT_EQ(3000 - 1024, buffer->RemainingCapacity());
}

TEST(ConnectionReadBufferTest, ConsumeMovesTheRestToTheFrontAndShrinks) {
  auto buffer = MakeNetBuffer<ConnectionReadBuffer>();
  Receive(buffer.get(), "GET / HTTP/1.1\r\n\r\nPOST");
  buffer->DidConsume(18);
  EXPECT_EQ("POST", buffer->ReadData());
  // 1024 is more than twice the 22 bytes held before: halved.
  EXPECT_EQ(512, buffer->capacity());
  EXPECT_EQ(508, buffer->RemainingCapacity());

  buffer->DidConsume(4);
  EXPECT_EQ("", buffer->ReadData());
  buffer->DidConsume(0);
  buffer->DidConsume(0);
  buffer->DidConsume(0);
  EXPECT_EQ(128, buffer->capacity());  // Never below the minimum.
  EXPECT_EQ(128, buffer->RemainingCapacity());
}

}  // namespace
}  // namespace net
