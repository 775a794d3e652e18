#include "ui/gfx/x/keysym_to_unicode.h"

#include "gtest/gtest.h"

namespace x11 {
namespace {

TEST(KeysymToUnicodeTest, Conversions) {
  const struct {
    KeySym keysym;
    char16_t unit;
  } kCases[] = {
      {0x41, u'A'},         {0x20, u' '},       {0xE9, 0xE9},
      {0x7F, 0},            {0x9F, 0},          {0xFFFF, 0x7F},
      {0x0100263A, 0x263A}, {0x0101F600, 0},    {0xFE51, 0x0301},
      {0xFE8C, 0x037E},     {0x0AD5, 0},        {0x08A2, 0x250C},
      {0xFFE1, 0},          {0xFFB7, u'7'},     {0xFF8D, 0x0D},
      {0xFFAC, u','},       {0x01A1, 0x0104},   {0x06C1, 0x0430},
      {0x07CB, 0x039B},     {0x20AC, 0x20AC},   {0, 0},
      // Hangul letters have no row; the won sign beside them has one.
      {0x0EA1, 0},          {0x0EFA, 0},        {0x0EFF, 0x20A9},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(int{KeysymToUnicode(c.keysym)}, int{c.unit}) << std::hex
                                                           << c.keysym;
}

}  // namespace
}  // namespace x11
