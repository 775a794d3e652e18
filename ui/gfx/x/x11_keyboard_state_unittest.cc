#include "ui/gfx/x/x11_keyboard_state.h"

#include <unicode/uloc.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace x11 {
namespace {

constexpr KeySym kA = 0x61, kUpperA = 0x41, kAUmlaut = 0xE4,
                 kUpperAUmlaut = 0xC4;
constexpr KeySym kKpHome = 0xFF95, kKp7 = 0xFFB7;

// A core mapping of key codes 8.. with `per` keysyms each and a modifier map
// of one key code per row (0 for none).
CoreKeyboardState Core(uint8_t per, std::vector<KeySym> keysyms,
                       std::vector<KeyCode> modifier_rows) {
  const auto keys = static_cast<KeyCode>(keysyms.size() / per);
  return CoreKeyboardState(8, static_cast<KeyCode>(8 + keys - 1), per,
                           std::move(keysyms), 1, modifier_rows);
}

TEST(CoreKeyboardStateTest, ShiftLockAndCase) {
  // Key 8: [a, A]; key 9: [a, NoSymbol]; key 10: Caps_Lock on the Lock row.
  auto state = Core(2, {kA, kUpperA, kA, kNoSymbol, kCapsLockKeysym, 0},
                    {0, 10, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(state.lock_meaning(), kCapsLockKeysym);
  EXPECT_EQ(state.KeycodeToKeysym(8, 0), kA);
  EXPECT_EQ(state.KeycodeToKeysym(8, kShiftMask), kUpperA);
  EXPECT_EQ(state.KeycodeToKeysym(8, kLockMask), kUpperA);
  EXPECT_EQ(state.KeycodeToKeysym(8, kShiftMask | kLockMask), kUpperA);
  EXPECT_EQ(state.KeycodeToKeysym(9, 0), kA);
  EXPECT_EQ(state.KeycodeToKeysym(9, kShiftMask), kUpperA);
  // Outside the key range.
  EXPECT_EQ(state.KeycodeToKeysym(7, 0), kNoSymbol);
  EXPECT_EQ(state.KeycodeToKeysym(11, 0), kNoSymbol);
  EXPECT_EQ(state.KeysymToKeycode(kUpperA), 8);
  EXPECT_EQ(state.KeysymToKeycode(0x62), 0);

  // Without a Lock key, Lock changes nothing; Shift_Lock acts as Shift.
  auto no_lock = Core(2, {kA, kUpperA}, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(no_lock.lock_meaning(), kNoSymbol);
  EXPECT_EQ(no_lock.KeycodeToKeysym(8, kLockMask), kA);
  auto shift_lock = Core(2, {kA, kUpperA, kShiftLockKeysym, 0},
                         {0, 9, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(shift_lock.lock_meaning(), kShiftLockKeysym);
  EXPECT_EQ(shift_lock.KeycodeToKeysym(8, kLockMask), kUpperA);
}

TEST(CoreKeyboardStateTest, NumLockOnKeypadKeys) {
  // Key 8: [KP_Home, KP_7]; key 9: Num_Lock on Mod2.
  auto state = Core(2, {kKpHome, kKp7, kNumLockKeysym, 0},
                    {0, 0, 0, 0, 9, 0, 0, 0});
  EXPECT_EQ(state.num_lock_mask(), kMod2Mask);
  EXPECT_EQ(state.KeycodeToKeysym(8, kMod2Mask), kKp7);
  EXPECT_EQ(state.KeycodeToKeysym(8, kMod2Mask | kShiftMask), kKpHome);
  EXPECT_EQ(state.KeycodeToKeysym(8, 0), kKpHome);
}

TEST(CoreKeyboardStateTest, ModeSwitchSelectsTheSecondGroup) {
  // Key 8: [a, A, ä, Ä]; key 9: [a, A, NoSymbol, NoSymbol]; key 10:
  // Mode_switch on Mod5; key 11 holds VoidSymbol.
  auto state = Core(4,
                    {kA, kUpperA, kAUmlaut, kUpperAUmlaut,  //
                     kA, kUpperA, kNoSymbol, kNoSymbol,     //
                     kModeSwitchKeysym, 0, 0, 0,            //
                     kVoidSymbol, 0, 0, 0},
                    {0, 0, 0, 0, 0, 0, 0, 10});
  EXPECT_EQ(state.mode_switch_mask(), kMod5Mask);
  EXPECT_EQ(state.KeycodeToKeysym(8, 0x80), kAUmlaut);
  EXPECT_EQ(state.KeycodeToKeysym(8, 0x81), kUpperAUmlaut);
  EXPECT_EQ(state.KeycodeToKeysym(9, 0x80), kA);
  EXPECT_EQ(state.KeycodeToKeysym(11, 0), kNoSymbol);
  // Columns follow the core rules for missing entries.
  EXPECT_EQ(state.KeycodeColumnToKeysym(9, 2), kA);
  EXPECT_EQ(state.KeycodeColumnToKeysym(9, 3), kUpperA);
  EXPECT_EQ(state.KeycodeColumnToKeysym(8, 5), kNoSymbol);
}

TEST(CoreKeyboardStateTest, ShortTablesAreNotOverrun) {
  // Claims keys 8-20 with 2 keysyms each but holds only one key.
  CoreKeyboardState state(8, 20, 2, {kA, kUpperA}, 3, {10});
  EXPECT_EQ(state.KeycodeToKeysym(8, kShiftMask), kUpperA);
  EXPECT_EQ(state.KeycodeToKeysym(15, 0), kNoSymbol);
  EXPECT_EQ(state.KeycodeColumnToKeysym(15, 0), kNoSymbol);
  EXPECT_EQ(state.KeysymToKeycode(kUpperA), 8);
  CoreKeyboardState empty(8, 255, 0, {}, 0, {});
  EXPECT_EQ(empty.KeycodeToKeysym(8, 0), kNoSymbol);
}

Xkb::GetMapReply XkbMap(uint8_t group_info) {
  Xkb::GetMapReply map;
  map.first_key_sym = 10;
  map.n_key_syms = 1;
  // Type 0: one level. Type 1: Shift gives level 1.
  Xkb::KeyType one_level;
  one_level.num_levels = 1;
  Xkb::KeyType two_level;
  two_level.mods_mask = kShiftMask;
  two_level.num_levels = 2;
  two_level.map.push_back({1, kShiftMask, 1, kShiftMask, 0});
  map.types_rtrn.emplace();
  map.types_rtrn->push_back(one_level);
  map.types_rtrn->push_back(two_level);
  Xkb::KeySymMap key;
  key.kt_index[0] = 1;
  key.kt_index[1] = 1;
  key.group_info = group_info;
  key.width = 2;
  key.syms = {kA, kUpperA, kAUmlaut, kUpperAUmlaut};
  map.syms_rtrn.emplace();
  map.syms_rtrn->push_back(key);
  return map;
}

KeySym XkbLookup(uint8_t group_info, KeyCode keycode, uint32_t state) {
  return XkbKeyboardState(XkbMap(group_info)).KeycodeToKeysym(keycode, state);
}

TEST(XkbKeyboardStateTest, GroupsAndLevels) {
  constexpr uint32_t kGroup1 = 1 << 13, kGroup3 = 3 << 13;
  constexpr uint8_t kTwoGroups = 2;
  EXPECT_EQ(XkbLookup(kTwoGroups, 10, 0), kA);
  EXPECT_EQ(XkbLookup(kTwoGroups, 10, kShiftMask), kUpperA);
  EXPECT_EQ(XkbLookup(kTwoGroups, 10, kGroup1 | kShiftMask), kUpperAUmlaut);
  // Group 3 of two groups: wrap to 1, clamp to 1, redirect to the target.
  EXPECT_EQ(XkbLookup(kTwoGroups | 0x00, 10, kGroup3), kAUmlaut);
  EXPECT_EQ(XkbLookup(kTwoGroups | 0x40, 10, kGroup3), kAUmlaut);
  EXPECT_EQ(XkbLookup(kTwoGroups | 0x80, 10, kGroup3), kA);
  EXPECT_EQ(XkbLookup(kTwoGroups | 0x80 | 0x10, 10, kGroup3), kAUmlaut);
  // Redirection to a group that does not exist gives group 0.
  EXPECT_EQ(XkbLookup(kTwoGroups | 0x80 | 0x30, 10, kGroup3), kA);
  // Keys outside the map, keys without groups.
  EXPECT_EQ(XkbLookup(kTwoGroups, 9, 0), kNoSymbol);
  EXPECT_EQ(XkbLookup(kTwoGroups, 11, 0), kNoSymbol);
  EXPECT_EQ(XkbLookup(0, 10, 0), kNoSymbol);
}

TEST(XkbKeyboardStateTest, OutOfRangeTypesAndLevels) {
  Xkb::GetMapReply map = XkbMap(1);
  map.syms_rtrn->at(0).kt_index[0] = 7;  // no such type
  EXPECT_EQ(XkbKeyboardState(map).KeycodeToKeysym(10, 0), kNoSymbol);

  map = XkbMap(1);
  map.syms_rtrn->at(0).syms = {kA};  // level 1 is missing
  XkbKeyboardState keyboard(map);
  EXPECT_EQ(keyboard.KeycodeToKeysym(10, 0), kA);
  EXPECT_EQ(keyboard.KeycodeToKeysym(10, kShiftMask), kNoSymbol);
  EXPECT_EQ(keyboard.KeysymToKeycode(kA), 10);
  EXPECT_EQ(keyboard.KeysymToKeycode(0x62), 0);

  EXPECT_EQ(XkbKeyboardState(Xkb::GetMapReply()).KeycodeToKeysym(10, 0),
            kNoSymbol);
}

TEST(ConvertCaseTest, Ranges) {
  using Pair = std::pair<KeySym, KeySym>;
  EXPECT_EQ(ConvertCase(0x41), Pair(0x61, 0x41));
  EXPECT_EQ(ConvertCase(0x7A), Pair(0x7A, 0x5A));
  EXPECT_EQ(ConvertCase(0xFF), Pair(0xFF, 0xFF));
  EXPECT_EQ(ConvertCase(0xD7), Pair(0xD7, 0xD7));
  EXPECT_EQ(ConvertCase(0xC0), Pair(0xE0, 0xC0));
  EXPECT_EQ(ConvertCase(0x13BE), Pair(0xFF, 0x13BE));
  EXPECT_EQ(ConvertCase(0x13BC), Pair(0x13BD, 0x13BC));
  EXPECT_EQ(ConvertCase(0x1A1), Pair(0x1B1, 0x1A1));
  EXPECT_EQ(ConvertCase(0x1A3), Pair(0x1B3, 0x1A3));
  EXPECT_EQ(ConvertCase(0x3BD), Pair(0x3BF, 0x3BD));
  // Cyrillic capitals sit above their small letters.
  EXPECT_EQ(ConvertCase(0x6C1), Pair(0x6C1, 0x6E1));
  EXPECT_EQ(ConvertCase(0x6E1), Pair(0x6C1, 0x6E1));
  EXPECT_EQ(ConvertCase(0x6A3), Pair(0x6A3, 0x6B3));
  // Greek final small sigma (0x7F3) has no capital in the table.
  EXPECT_EQ(ConvertCase(0x7F3), Pair(0x7F3, 0x7F3));
  EXPECT_EQ(ConvertCase(0x7E1), Pair(0x7E1, 0x7C1));
  // Unicode keysyms go through the Unicode case mappings.
  EXPECT_EQ(ConvertCase(0x01000000 + 0x0444), Pair(0x01000444, 0x01000424));
  EXPECT_EQ(ConvertCase(0x01000000 + 0x00DF), Pair(0x010000DF, 0x01000053));
  EXPECT_EQ(ConvertCase(0x01000000 + 0x1D400),
            Pair(0x0101D400, 0x0101D400));
  EXPECT_EQ(ConvertCase(0xFF95), Pair(0xFF95, 0xFF95));
}

// Unicode keysyms follow the process's default locale.
TEST(ConvertCaseTest, UnicodeKeysymsFollowTheDefaultLocale) {
  using Pair = std::pair<KeySym, KeySym>;
  const std::string before = uloc_getDefault();
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  const Pair capital_i = ConvertCase(0x01000049);
  status = U_ZERO_ERROR;
  uloc_setDefault(before.c_str(), &status);
  EXPECT_EQ(capital_i, Pair(0x01000131, 0x01000049));
}

}  // namespace
}  // namespace x11
