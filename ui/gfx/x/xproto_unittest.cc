#include "ui/gfx/x/xproto.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "ui/gfx/x/x11_read_buffer.h"
#include "ui/gfx/x/x11_write_buffer.h"

namespace x11 {
namespace {

// A raw reply: 32 header bytes and `extra` 4-byte units, with the reply
// length field set to `length`.
std::vector<uint8_t> Reply(uint32_t length, size_t extra) {
  std::vector<uint8_t> bytes(32 + 4 * extra, 0);
  bytes[0] = 1;
  bytes[2] = 9;  // sequence 9
  std::memcpy(&bytes[4], &length, 4);
  return bytes;
}

SharedBytesRef Shared(std::vector<uint8_t> bytes) {
  return std::make_shared<VectorBytes>(std::move(bytes));
}

std::unique_ptr<GetPropertyReply> ReadProperty(std::vector<uint8_t> bytes) {
  X11ReadBuffer buffer(Shared(std::move(bytes)));
  return GetPropertyReply::Read(buffer);
}

TEST(GetPropertyReplyTest, ValuesFormatsAndLengths) {
  // A missing property: type 0, format 0, no value.
  auto missing = ReadProperty(Reply(0, 0));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->sequence, 9);
  EXPECT_EQ(missing->format, 0);
  EXPECT_EQ(missing->value_len, 0u);

  // Five 8-bit items, padded to two units; the value shares the reply.
  auto text = Reply(2, 2);
  text[1] = 8;
  text[8] = 31;  // type STRING
  const uint32_t five = 5;
  std::memcpy(&text[16], &five, 4);
  std::memcpy(&text[32], "hello", 5);
  auto reply = ReadProperty(text);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, 31u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->value->data()), 5),
            "hello");

  auto bad_format = text;
  bad_format[1] = 24;
  EXPECT_FALSE(ReadProperty(bad_format));

  // A value longer than the reply's bytes, and a length field that
  // disagrees with what the fields add up to.
  auto overrun = text;
  const uint32_t many = 1000;
  std::memcpy(&overrun[16], &many, 4);
  EXPECT_FALSE(ReadProperty(overrun));
  auto long_reply = Reply(3, 3);
  EXPECT_FALSE(ReadProperty(long_reply));
}

TEST(ReplyReaderTest, ListsAreSizedByTheirCounts) {
  // Two keysyms per key code; reply length 4 gives four keysyms.
  auto keyboard = Reply(4, 4);
  keyboard[1] = 2;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t keysym = 0x61 + i;
    std::memcpy(&keyboard[32 + 4 * i], &keysym, 4);
  }
  X11ReadBuffer buffer(Shared(keyboard));
  auto reply = GetKeyboardMappingReply::Read(buffer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->keysyms_per_keycode, 2);
  EXPECT_EQ(reply->keysyms, (std::vector<KeySym>{0x61, 0x62, 0x63, 0x64}));

  // Two key codes per modifier: 16 bytes after the header.
  auto modifiers = Reply(4, 4);
  modifiers[1] = 2;
  modifiers[32] = 50;
  modifiers[47] = 108;
  X11ReadBuffer modifier_buffer(Shared(modifiers));
  auto mapping = GetModifierMappingReply::Read(modifier_buffer);
  ASSERT_TRUE(mapping);
  ASSERT_EQ(mapping->keycodes.size(), 16u);
  EXPECT_EQ(mapping->keycodes[0], 50);
  EXPECT_EQ(mapping->keycodes[15], 108);

  // A count the bytes cannot hold is refused, not read past.
  auto short_modifiers = Reply(0, 0);
  short_modifiers[1] = 200;
  X11ReadBuffer short_buffer(Shared(short_modifiers));
  EXPECT_FALSE(GetModifierMappingReply::Read(short_buffer));
}

TEST(X11WriteBufferTest, FieldsPaddingAndPieces) {
  X11WriteBuffer buffer;
  buffer.Write(uint8_t{16});
  buffer.Write(uint8_t{0});
  buffer.Write(uint16_t{0});
  buffer.Write(uint16_t{7});
  buffer.Pad(2);
  buffer.WriteBytes("WM_NAME");
  buffer.AlignTo4();
  EXPECT_EQ(buffer.offset(), 16u);
  const auto& pieces = buffer.GetPieces();
  ASSERT_EQ(pieces.size(), 1u);
  ASSERT_EQ(pieces[0].size, 16u);
  const uint8_t expected[16] = {16,  0,   0,   0,   7,   0,   0,   0,
                                'W', 'M', '_', 'N', 'A', 'M', 'E', 0};
  EXPECT_EQ(std::memcmp(pieces[0].data, expected, 16), 0);
  buffer.SkipFirstBytes(4);
  EXPECT_EQ(buffer.GetPieces()[0].size, 12u);
  EXPECT_EQ(buffer.GetPieces()[0].data[0], 7);
}

}  // namespace
}  // namespace x11
