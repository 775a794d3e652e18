/*
 * Checks how messages are built: which buffer a node-layer message gets, how the classic headers
 * are filled in, how many handles fit and how a payload grows. The cases sit on both sides of each
 * limit, and results are read back through the header views or from the raw bytes. Misuse ends the
 * process, so it is covered by death tests. Default-constructed handles are enough, since only
 * their number matters here.
 */
#include "lumo/core/channel_message.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace lumo::core {
namespace {

TEST(ChannelMessageTest, NexoMessagesStayInlineOnlyWhenSmallAndWithoutHandles) {
  struct Case {
    size_t payload;
    size_t handles;
    bool inline_message;
  };
  // The inline buffer has 232 bytes, 16 of them header: a payload of 216 just fits and 217 goes to
  // the heap. One handle also forces the heap, whatever the size.
  for (const Case& c : {Case{0, 0, true}, Case{216, 0, true},
                        Case{217, 0, false}, Case{1, 1, false}}) {
    std::vector<uint8_t> bytes(c.payload, 0x5a);
    std::vector<PlatformHandle> handles(c.handles);
    std::unique_ptr<ChannelMessage> message =
        MakeNexoMessage(bytes, std::move(handles));
    ASSERT_TRUE(message);
    EXPECT_EQ(c.inline_message,
              dynamic_cast<InlineMessage*>(message.get()) != nullptr)
        << c.payload;
    EXPECT_EQ(c.payload + 16, message->size());
    if (!c.inline_message) {
      EXPECT_EQ(c.payload + 16, message->Data().second);
    }
    NexoFrameHeader header;
    std::memcpy(&header, message->Data().first, sizeof(header));
    EXPECT_EQ(16, header.size);
    EXPECT_EQ(c.handles, header.num_handles);
    EXPECT_EQ(c.payload + 16, header.num_bytes);
    EXPECT_GT(header.creation_time, 0);
    if (c.payload) {
      EXPECT_EQ(0x5a, message->Data().first[16 + c.payload - 1]);
    }
  }
}

TEST(ChannelMessageTest, HandlesNeedBytesToRideOn) {
  // One byte per batch of 128 descriptors.
  EXPECT_TRUE(CanCarryHandles(16, 16 * 128));
  EXPECT_FALSE(CanCarryHandles(16, 16 * 128 + 1));
  // An empty payload still leaves the 16 header bytes to carry handles, so the limit is 16 * 128 =
  // 2048.
  EXPECT_TRUE(MakeNexoMessage({}, std::vector<PlatformHandle>(2048)));
  EXPECT_FALSE(MakeNexoMessage({}, std::vector<PlatformHandle>(2049)));
}

TEST(ChannelMessageTest, FramedHeaders) {
  std::unique_ptr<FramedMessage> legacy =
      MakeFramedMessage(4, 4, 2, ChannelMessageType::LEGACY_DATA);
  EXPECT_TRUE(legacy->IsLegacy());
  EXPECT_EQ(12u, legacy->ShortHeaderView()->num_bytes);
  // The count is announced from construction on, before any handle is attached.
  EXPECT_EQ(2, legacy->ShortHeaderView()->num_handles);
  EXPECT_EQ(legacy->Data().first + 8, legacy->payload());

  std::unique_ptr<FramedMessage> data = MakeFramedMessage(10, 3);
  EXPECT_FALSE(data->IsLegacy());
  const FullHeader* header = data->FullHeaderView();
  EXPECT_EQ(26u, header->num_bytes);
  EXPECT_EQ(16, header->num_header_bytes);
  EXPECT_EQ(1, header->type);
  EXPECT_EQ(0, header->num_handles);
  EXPECT_EQ(10u, data->payload_size());
  data->AttachHandles(std::vector<PlatformHandle>(3));
  EXPECT_EQ(3, data->FullHeaderView()->num_handles);
  EXPECT_EQ(3u, data->TakeHandles().size());
  EXPECT_FALSE(data->HasHandles());
}

TEST(ChannelMessageTest, GrowPayloadKeepsTheBytesAndAtLeastDoubles) {
  std::unique_ptr<FramedMessage> message = MakeFramedMessage(4, 0);
  std::memcpy(message->payload(), "abcd", 4);
  message->GrowPayload(4);
  EXPECT_EQ(4u, message->PayloadCapacity());
  // Doubling 4 gives 8, which is enough for 5, while num_bytes counts only the bytes in use: 16 +
  // 5 = 21. The later request for 100 exceeds the doubled 16 and is taken as it is.
  message->GrowPayload(5);
  EXPECT_EQ(8u, message->PayloadCapacity());
  EXPECT_EQ(21u, message->FullHeaderView()->num_bytes);
  EXPECT_EQ(0, std::memcmp(message->payload(), "abcd", 4));
  message->GrowPayload(100);
  EXPECT_EQ(100u, message->PayloadCapacity());
}

TEST(ChannelMessageTest, MisuseIsFatal) {
  EXPECT_DEATH(MakeFramedMessage(4, 1)->AttachHandles(
                   std::vector<PlatformHandle>(2)),
               "");
  EXPECT_DEATH(MakeFramedMessage(4, 0)->AttachHandles(
                   std::vector<PlatformHandle>(1)),
               "");
  EXPECT_DEATH(MakeFramedMessage(4, 4, 2, ChannelMessageType::LEGACY_DATA)
                   ->AttachHandles(std::vector<PlatformHandle>(1)),
               "");
  // The expected death is GrowPayload's: node-layer messages do not override it.
  EXPECT_DEATH(MakeFramedMessage(0, 0, 0, ChannelMessageType::DATA)
                   ->AttachHandles(std::vector<PlatformHandle>(0));
               MakeNexoMessage({}, {})->GrowPayload(4), "NOTREACHED");
}

}  // namespace
}  // namespace lumo::core
