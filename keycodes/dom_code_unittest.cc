/*
 * Checks DomCodeToString against expectations written out by hand rather than taken from the data
 * file. One test walks a text list of named codes, one recomputes the names formed by rule, and
 * one probes codes that must have no name. They share a small helper that turns a raw number into
 * a DomCode, which also allows values without an enumerator.
 */
#include "keycodes/dom_code.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace keycodes {
namespace {

// The named codes outside the rule-formed runs, as "name value;" pairs.
constexpr char kNamedCodes[] =
    "Hyper 0x10; Super 0x11; FnLock 0x13; Suspend 0x14; Resume 0x15; "
    "Turbo 0x16; Sleep 0x10082; WakeUp 0x10083; Fn 0x10097; "
    "DisplayToggleIntExt 0x100B5; Enter 0x70028; Escape 0x70029; "
    "Backspace 0x7002A; Tab 0x7002B; Space 0x7002C; Minus 0x7002D; "
    "Equal 0x7002E; BracketLeft 0x7002F; BracketRight 0x70030; "
    "Backslash 0x70031; Semicolon 0x70033; Quote 0x70034; Backquote 0x70035; "
    "Comma 0x70036; Period 0x70037; Slash 0x70038; CapsLock 0x70039; "
    "PrintScreen 0x70046; ScrollLock 0x70047; Pause 0x70048; Insert 0x70049; "
    "Home 0x7004A; PageUp 0x7004B; Delete 0x7004C; End 0x7004D; "
    "PageDown 0x7004E; ArrowRight 0x7004F; ArrowLeft 0x70050; "
    "ArrowDown 0x70051; ArrowUp 0x70052; NumLock 0x70053; "
    "NumpadDivide 0x70054; NumpadMultiply 0x70055; NumpadSubtract 0x70056; "
    "NumpadAdd 0x70057; NumpadEnter 0x70058; NumpadDecimal 0x70063; "
    "IntlBackslash 0x70064; ContextMenu 0x70065; Power 0x70066; "
    "NumpadEqual 0x70067; Open 0x70074; Help 0x70075; Select 0x70077; "
    "Again 0x70079; Undo 0x7007A; Cut 0x7007B; Copy 0x7007C; Paste 0x7007D; "
    "Find 0x7007E; AudioVolumeMute 0x7007F; AudioVolumeUp 0x70080; "
    "AudioVolumeDown 0x70081; NumpadComma 0x70085; IntlRo 0x70087; "
    "KanaMode 0x70088; IntlYen 0x70089; Convert 0x7008A; NonConvert 0x7008B; "
    "Lang1 0x70090; Lang2 0x70091; Lang3 0x70092; Lang4 0x70093; "
    "Lang5 0x70094; Abort 0x7009B; Props 0x700A3; NumpadParenLeft 0x700B6; "
    "NumpadParenRight 0x700B7; NumpadBackspace 0x700BB; "
    "NumpadMemoryStore 0x700D0; NumpadMemoryRecall 0x700D1; "
    "NumpadMemoryClear 0x700D2; NumpadMemoryAdd 0x700D3; "
    "NumpadMemorySubtract 0x700D4; NumpadClear 0x700D8; "
    "NumpadClearEntry 0x700D9; ControlLeft 0x700E0; ShiftLeft 0x700E1; "
    "AltLeft 0x700E2; MetaLeft 0x700E3; ControlRight 0x700E4; "
    "ShiftRight 0x700E5; AltRight 0x700E6; MetaRight 0x700E7; "
    "BrightnessUp 0xC006F; BrightnessDown 0xC0070; MediaPlay 0xC00B0; "
    "MediaPause 0xC00B1; MediaRecord 0xC00B2; MediaFastForward 0xC00B3; "
    "MediaRewind 0xC00B4; MediaTrackNext 0xC00B5; MediaTrackPrevious 0xC00B6; "
    "MediaStop 0xC00B7; Eject 0xC00B8; MediaPlayPause 0xC00CD; "
    "MediaSelect 0xC0183; LaunchMail 0xC018A; LaunchApp2 0xC0192; "
    "LaunchApp1 0xC0194; LaunchControlPanel 0xC019F; SelectTask 0xC01A2; "
    "LaunchScreenSaver 0xC01B1; LaunchAssistant 0xC01CB; "
    "BrowserSearch 0xC0221; BrowserHome 0xC0223; BrowserBack 0xC0224; "
    "BrowserForward 0xC0225; BrowserStop 0xC0226; BrowserRefresh 0xC0227; "
    "BrowserFavorites 0xC022A; ZoomToggle 0xC0232; MailReply 0xC0289; "
    "MailForward 0xC028B; MailSend 0xC028C; KeyboardLayoutSelect 0xC029D; "
    "ShowAllWindows 0xC029F;";

// The enum has a fixed uint32_t underlying type, so casting a number that has no enumerator is
// well defined.
std::string Name(uint32_t value) {
  return DomCodeToString(static_cast<DomCode>(value));
}

TEST(DomCodeToStringTest, EveryNamedCode) {
  std::istringstream rows(kNamedCodes);
  std::string name, value;
  int count = 0;
  // Extraction splits on whitespace, so "Hyper 0x10;" is read as the name "Hyper" and the value
  // "0x10;". The last pair also ends in a semicolon, which the unconditional pop_back below relies
  // on.
  while (rows >> name >> value) {
    value.pop_back();  // the ";"
    // Base 16 accepts the "0x" prefix.
    EXPECT_EQ(Name(std::stoul(value, nullptr, 16)), name) << value;
    ++count;
  }
  // Catches a list that lost or gained a pair, and a loop that stopped early and so compared too
  // little.
  EXPECT_EQ(count, 127);
}

TEST(DomCodeToStringTest, RuleFormedRuns) {
  for (int i = 0; i < 26; ++i)
    EXPECT_EQ(Name(0x70004 + i), std::string("Key") + char('A' + i));
  // Both bases lie one below the run's first code, so i is the digit itself: 0x7001D + 1 = 0x7001E
  // is "Digit1".
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(Name(0x7001D + i), "Digit" + std::to_string(i));
    EXPECT_EQ(Name(0x70058 + i), "Numpad" + std::to_string(i));
  }
  // Zero closes each digit run instead of opening it, so it falls outside the loop above.
  EXPECT_EQ(Name(0x70027), "Digit0");
  EXPECT_EQ(Name(0x70062), "Numpad0");
  for (int i = 1; i <= 12; ++i)
    EXPECT_EQ(Name(0x70039 + i), "F" + std::to_string(i));
  // The function keys form two separate runs. F13 does not follow F12 at 0x70046, which is
  // PrintScreen, but starts at 0x7005B + 13 = 0x70068.
  for (int i = 13; i <= 24; ++i)
    EXPECT_EQ(Name(0x7005B + i), "F" + std::to_string(i));
  EXPECT_EQ(Name(0x70045), "F12");
  EXPECT_EQ(Name(0x70068), "F13");
}

TEST(DomCodeToStringTest, CodesWithoutNameAreEmpty) {
  // Several of these sit in gaps between named codes: 0x12 lies between Super and FnLock, 0x70032
  // between Backslash and Semicolon. A search that returned the nearest entry without comparing it
  // would give the neighbour's name here.
  for (uint32_t value : {0x0u, 0x12u, 0x1009Bu, 0x12345u, 0x70032u, 0x70076u,
                         0xC00E5u})
    EXPECT_EQ(Name(value), "") << std::hex << value;
}

}  // namespace
}  // namespace keycodes
