/*
 * Checks both directions of the US layout against tables written as text with key names. Small
 * parsers turn the text into rows, expand ranges such as "KeyA-KeyZ 65-90" and resolve names to
 * codes through a map built from DomCodeToString. The forward tests then call UsLayoutLookup for
 * each row under several flag sets, and the reverse test repeats the search order of
 * KeyboardCodeToDomCode over the key codes. Because names are resolved that way, a wrong name in
 * the DomCode table shows up here as well.
 */
#include "keycodes/us_layout.h"

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace keycodes {
namespace {

// Name -> code map built by scanning the value spaces, so that the tables
// below can be written with the names.
const std::map<std::string, DomCode>& CodesByName() {
  // Built once, on the first call. The map is allocated and deliberately kept until the process
  // ends, so it has no destructor to run at exit.
  static const auto* codes = [] {
    auto* map = new std::map<std::string, DomCode>;
    // Scanning 0x400 ids in each of these four pages covers the names used below; the highest is
    // in page 0xC0000, below id 0x2A0. A name from another page or a higher id would not be found
    // by Code.
    for (uint32_t page : {0x0u, 0x10000u, 0x70000u, 0xC0000u})
      for (uint32_t id = 0; id < 0x400; ++id) {
        const auto code = static_cast<DomCode>(page + id);
        std::string name = DomCodeToString(code);
        // Codes without a name are left out, and the tables have to write those in hexadecimal.
        if (!name.empty()) (*map)[name] = code;
      }
    return map;
  }();
  return *codes;
}

DomCode Code(const std::string& name) {
  // Hexadecimal text bypasses the map, for codes that DomCodeToString has no name for, such as
  // 0x100A9.
  if (name.starts_with("0x"))
    return static_cast<DomCode>(std::stoul(name, nullptr, 16));
  auto it = CodesByName().find(name);
  EXPECT_NE(it, CodesByName().end()) << name;
  // A misspelt name has already been recorded as a failure, so this returns kNone instead of
  // dereferencing the end iterator and lets the test go on.
  return it == CodesByName().end() ? DomCode::kNone : it->second;
}

// Splits "a b; c d; ..." into rows of words; "X1-X24 n-m" ranges are
// expanded into one row per member.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    std::istringstream words(item);
    std::vector<std::string> row;
    // A range stays a single word at this stage: "F1-F12 112-123" becomes the row {"F1-F12",
    // "112-123"}, and Pairs expands it later.
    for (std::string word; words >> word;) row.push_back(word);
    // Blank items are dropped, so each returned row has at least one word and callers may read
    // row[0] unchecked.
    if (row.empty()) continue;
    rows.push_back(row);
  }
  return rows;
}

// Expands "KeyA-KeyZ", "Digit1-Digit9", "F13-F24" and numeric "65-90".
std::vector<std::string> Expand(const std::string& range) {
  // The search starts at index 1, so a dash in first position would not count as a separator. Text
  // without a dash, such as "Enter" or "0x100A9", comes back as its own single member.
  const size_t dash = range.find('-', 1);
  if (dash == std::string::npos) return {range};
  std::string first = range.substr(0, dash), last = range.substr(dash + 1);
  // Where the first digit stands tells the three forms apart: at 0 for "65-90", nowhere for
  // "KeyA-KeyZ", and after a prefix for "F13-F24".
  size_t digits = first.find_first_of("0123456789");
  std::vector<std::string> out;
  if (digits == 0) {
    for (int i = std::stoi(first); i <= std::stoi(last); ++i)
      out.push_back(std::to_string(i));
  } else if (digits == std::string::npos) {  // a letter run: KeyA-KeyZ
    // Only the last letter varies, so "KeyA-KeyZ" keeps the prefix "Key" and runs from 'A' to 'Z'.
    // The prefix is taken from the first name and is not compared with that of the second.
    std::string prefix = first.substr(0, first.size() - 1);
    for (char c = first.back(); c <= last.back(); ++c) out.push_back(prefix + c);
  } else {
    // "F13-F24" splits into the prefix "F" and the numbers 13 to 24, both ends included.
    std::string prefix = first.substr(0, digits);
    for (int i = std::stoi(first.substr(digits));
         i <= std::stoi(last.substr(digits)); ++i)
      out.push_back(prefix + std::to_string(i));
  }
  return out;
}

// {name or value, key code} rows with ranges expanded.
std::vector<std::pair<std::string, int>> Pairs(const std::string& text) {
  std::vector<std::pair<std::string, int>> pairs;
  for (const auto& row : Rows(text)) {
    std::string name = row[0];
    // Joins any words between the first and the last into the name. The tables passed in here have
    // two words per row, so the loop adds nothing for them.
    for (size_t i = 1; i + 1 < row.size(); ++i) name += " " + row[i];
    auto names = Expand(name);
    auto numbers = Expand(row.back());
    // Both sides must have the same length, as with "F1-F24 112-135", which gives 24 names and 24
    // numbers. On a mismatch the failure is recorded and the loop below stops at the shorter side,
    // so neither vector is read past its end.
    EXPECT_EQ(names.size(), numbers.size()) << name;
    for (size_t i = 0; i < names.size() && i < numbers.size(); ++i)
      pairs.emplace_back(names[i], std::stoi(numbers[i]));
  }
  return pairs;
}

// Key code of each non-printable key.
constexpr char kKeyCodesOfKeys[] =
    "Unidentified 0; Alt 18; AltGraph 225; CapsLock 20; Control 17; "
    "NumLock 144; Meta 91; ScrollLock 145; Shift 16; Enter 13; Tab 9; "
    "ArrowDown 40; ArrowLeft 37; ArrowRight 39; ArrowUp 38; End 35; Home 36; "
    "PageDown 34; PageUp 33; Backspace 8; Clear 12; CrSel 247; Delete 46; "
    "EraseEof 249; ExSel 248; Insert 45; Accept 30; Attn 246; "
    "ContextMenu 93; Escape 27; Execute 43; Help 47; Pause 19; Play 250; "
    "Select 41; LaunchAssistant 153; BrightnessDown 216; BrightnessUp 217; "
    "Power 152; Settings 154; PrintScreen 44; Compose 230; Convert 28; "
    "FinalMode 24; ModeChange 31; NonConvert 29; Process 229; "
    "HangulMode 21; HanjaMode 25; JunjaMode 23; Hankaku 243; KanaMode 21; "
    "KanjiMode 25; Zenkaku 244; ZenkakuHankaku 244; F1-F24 112-135; "
    "MediaPlayPause 179; MediaStop 178; MediaTrackNext 176; "
    "MediaTrackPrevious 177; Print 42; AudioVolumeDown 174; "
    "AudioVolumeMute 173; AudioVolumeUp 175; LaunchApplication2 183; "
    "LaunchMail 180; LaunchMediaPlayer 181; LaunchApplication1 182; "
    "BrowserBack 166; BrowserFavorites 171; BrowserForward 167; "
    "BrowserHome 172; BrowserRefresh 168; BrowserSearch 170; "
    "BrowserStop 169; MediaFastForward 228; MediaPause 234; MediaPlay 233; "
    "MediaRewind 227; ZoomToggle 251";

// Key code of each code, in ascending code order.
constexpr char kKeyCodesOfCodes[] =
    "Sleep 95; 0x100A9 159; KeyA-KeyZ 65-90; Digit1-Digit9 49-57; Digit0 48; "
    "Enter 13; Escape 27; Backspace 8; Tab 9; Space 32; Minus 189; "
    "Equal 187; BracketLeft 219; BracketRight 221; Backslash 220; "
    "Semicolon 186; Quote 222; Backquote 192; Comma 188; Period 190; "
    "Slash 191; CapsLock 20; F1-F12 112-123; PrintScreen 44; "
    "ScrollLock 145; Pause 19; Insert 45; Home 36; PageUp 33; Delete 46; "
    "End 35; PageDown 34; ArrowRight 39; ArrowLeft 37; ArrowDown 40; "
    "ArrowUp 38; NumLock 144; NumpadDivide 111; NumpadMultiply 106; "
    "NumpadSubtract 109; NumpadAdd 107; NumpadEnter 13; "
    "Numpad1-Numpad9 97-105; Numpad0 96; NumpadDecimal 110; "
    "IntlBackslash 226; ContextMenu 93; Power 152; F13-F24 124-135; "
    "Open 43; Help 47; Select 41; AudioVolumeMute 173; AudioVolumeUp 175; "
    "AudioVolumeDown 174; NumpadComma 188; IntlRo 226; KanaMode 21; "
    "IntlYen 220; Convert 28; NonConvert 29; Lang1 21; Lang2 25; Abort 3; "
    "NumpadBackspace 8; NumpadClear 12; NumpadClearEntry 12; "
    "ControlLeft 162; ShiftLeft 160; AltLeft 164; MetaLeft 91; "
    "ControlRight 163; ShiftRight 161; AltRight 165; MetaRight 92; "
    "BrightnessUp 217; BrightnessDown 216; 0xC0079 232; 0xC007A 218; "
    "0xC007C 184; MediaTrackNext 176; MediaTrackPrevious 177; MediaStop 178; "
    "MediaPlayPause 179; 0xC00D8 238; 0xC00D9 237; MediaSelect 181; "
    "LaunchMail 180; LaunchApp2 183; LaunchApp1 182; "
    "LaunchControlPanel 154; LaunchAssistant 153; 0xC0201 235; "
    "0xC0203 236; BrowserSearch 170; BrowserHome 172; BrowserBack 166; "
    "BrowserForward 167; BrowserStop 169; BrowserRefresh 168; "
    "BrowserFavorites 171; ZoomToggle 251; 0xC02A2 239; 0xC02D0 155";

// Consulted only for key codes that have no row in kKeyCodesOfCodes. That is how 225 leads to
// AltRight, whose main row says 165, while 21 stops at KanaMode in the main list and never reaches
// Lang1 here.
constexpr char kExtraKeyCodes[] =
    "AltRight 225; ContextMenu 230; Lang1 21; Lang2 25; Lang5 244; "
    "NumpadClear 254; NumpadDecimal 108; Props 247; Super 223";

// Codes whose key has the code's own name.
constexpr char kOwnNameKeys[] =
    "Again ArrowDown ArrowLeft ArrowRight ArrowUp Backspace BrightnessDown "
    "BrightnessUp BrowserBack BrowserFavorites BrowserForward BrowserHome "
    "BrowserRefresh BrowserSearch BrowserStop CapsLock ContextMenu Convert "
    "Copy Cut Delete Eject End Enter Escape F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 "
    "F11 F12 F13 F14 F15 F16 F17 F18 F19 F20 F21 F22 F23 F24 Find Fn FnLock "
    "Help Home Hyper Insert KanaMode LaunchAssistant LaunchMail "
    "LaunchScreenSaver MailForward MailReply MailSend MediaFastForward "
    "MediaPause MediaPlay MediaPlayPause MediaRecord MediaRewind MediaStop "
    "MediaTrackNext MediaTrackPrevious NonConvert NumLock Open PageDown "
    "PageUp Paste Pause Power PrintScreen Props ScrollLock Select Super Tab "
    "Undo AudioVolumeDown AudioVolumeMute AudioVolumeUp WakeUp ZoomToggle";

// Each row is a code followed by the name of the key it gives, for codes whose key is named
// differently. Hexadecimal entries are codes without a name of their own.
constexpr char kOtherNamedKeys[] =
    "Abort Cancel; AltLeft Alt; AltRight Alt; ControlLeft Control; "
    "ControlRight Control; ShiftLeft Shift; ShiftRight Shift; MetaLeft Meta; "
    "MetaRight Meta; KeyboardLayoutSelect ModeChange; Lang1 HangulMode; "
    "Lang2 HanjaMode; Lang3 Katakana; Lang4 Hiragana; Lang5 ZenkakuHankaku; "
    "LaunchApp1 LaunchApplication1; LaunchApp2 LaunchApplication2; "
    "LaunchControlPanel Settings; MediaSelect LaunchMediaPlayer; "
    "NumpadBackspace Backspace; NumpadClear Clear; NumpadEnter Enter; "
    "SelectTask AppSwitch; 0xC00E5 AudioBassBoostToggle; "
    "0xC009D ChannelDown; 0xC009C ChannelUp; 0xC0203 Close; "
    "0xC0061 ClosedCaptionToggle; 0xC0094 Exit; 0xC0060 Info; "
    "0xC01B7 LaunchMusicPlayer; 0xC018E LaunchCalendar; "
    "0xC018D LaunchContacts; 0xC0196 LaunchWebBrowser; 0xC008C LaunchPhone; "
    "0xC0186 LaunchSpreadsheet; 0xC019E LaunchScreenSaver; 0xC019C LogOff; "
    "0xC0083 MediaLast; 0xC0201 New; 0xC0208 Print; 0xC008D Guide; "
    "0xC0279 Redo; 0xC0207 Save; 0xC00CF SpeechInputToggle; "
    "0xC01AB SpellCheck; 0xC022D ZoomIn; 0xC022E ZoomOut";

// Gives the key code as listed, with left, right and numpad forms still distinct; callers reduce
// it with Generic. Both names are resolved before comparing, so a name and a hexadecimal spelling
// of the same code would match. A code without a row, such as NumpadEqual, gives 0, which is also
// what UsLayoutLookup reports for it.
int KeyCodeOf(const std::string& code_name) {
  for (const auto& [name, key_code] : Pairs(kKeyCodesOfCodes))
    if (Code(name) == Code(code_name)) return key_code;
  return 0;
}

// States the reduction independently of the switch in the code under test, so that an error in one
// is not repeated in the other.
int Generic(int key_code) {
  if (key_code == 92) return 91;
  if (key_code >= 96 && key_code <= 105) return key_code - 48;
  // Left and right forms are adjacent, so halving the offset merges them: 163 gives 16 + 3 / 2 =
  // 17, and 164 gives 16 + 4 / 2 = 18.
  if (key_code >= 160 && key_code <= 165) return 16 + (key_code - 160) / 2;
  return key_code;
}

struct Lookup {
  bool found = false;
  DomKey key = DomKey::kNone;
  // No KeyboardCode converts to -1, so this start value cannot be mistaken for a result.
  int key_code = -1;
};

Lookup Look(DomCode code, int flags) {
  Lookup result;
  KeyboardCode key_code = KeyboardCode::kUnknown;
  result.found = UsLayoutLookup(code, flags, &result.key, &key_code);
  // Copied only on success, so a failed lookup keeps -1 and stays distinct from a key whose key
  // code is 0.
  if (result.found) result.key_code = static_cast<int>(key_code);
  return result;
}

TEST(UsLayoutLookupTest, EveryPrintableKey) {
  struct Row {
    std::string code;
    char32_t unshifted, shifted;
  };
  std::vector<Row> rows;
  // In ASCII an upper-case letter lies 32 below its lower-case form: 'a' is 97 and 'A' is 65.
  for (char c = 'a'; c <= 'z'; ++c)
    rows.push_back({std::string("Key") + char(c - 32), char32_t(c), char32_t(c - 32)});
  // Indexed by digit, so it starts with the character above 0: entry 2 is '@', the shifted form of
  // Digit2.
  const char* shifted_digits = ")!@#$%^&*(";
  for (int d = 0; d <= 9; ++d)
    rows.push_back({"Digit" + std::to_string(d), char32_t('0' + d),
                    char32_t(shifted_digits[d])});
  // Code, unshifted, shifted: one character each.
  for (const char* row :
       {"Space  ", "Minus-_", "Equal=+", "BracketLeft[{", "BracketRight]}",
        "Backslash\\|", "Semicolon;:", "Quote'\"", "Backquote`~", "Comma,<",
        "Period.>", "Slash/?", "IntlBackslash<>", "NumpadDivide//",
        "NumpadMultiply**", "NumpadSubtract--", "NumpadAdd++",
        "NumpadDecimal..", "NumpadEqual==", "NumpadComma,,",
        "NumpadParenLeft((", "NumpadParenRight))"}) {
    std::string text(row);
    // The last two characters are the unshifted and shifted results and the rest is the code name:
    // "Minus-_" splits into "Minus", '-' and '_'. For Space both are blanks, which is why its
    // string ends in two of them.
    rows.push_back({text.substr(0, text.size() - 2),
                    char32_t(text[text.size() - 2]), char32_t(text.back())});
  }
  // Numpad digits type the same character with Shift, unlike the digit row.
  for (int d = 0; d <= 9; ++d)
    rows.push_back({"Numpad" + std::to_string(d), char32_t('0' + d),
                    char32_t('0' + d)});
  rows.push_back({"IntlYen", 0xA5, '|'});
  rows.push_back({"0x700D7", 0xB1, 0xB1});
  // 26 letters, 10 digits, 22 rows from the string list, 10 numpad digits and the two rows just
  // above.
  ASSERT_EQ(rows.size(), 70u);

  for (const Row& row : rows) {
    const DomCode code = Code(row.code);
    // The list holds located values, while a lookup reports generic ones: Numpad2 is listed as 98
    // and expected as 50.
    const int key_code = Generic(KeyCodeOf(row.code));
    // The second set must give the same results as no flags at all, since only Shift matters to
    // this layout. Bit 0x100 has no kLayoutFlag constant and stands for a flag the lookup does not
    // know.
    for (int flags : {0, kLayoutFlagControl | kLayoutFlagAlt | 0x100}) {
      Lookup plain = Look(code, flags);
      EXPECT_TRUE(plain.found) << row.code;
      EXPECT_EQ(plain.key, DomKeyFromCharacter(row.unshifted)) << row.code;
      EXPECT_EQ(plain.key_code, key_code) << row.code;
      Lookup shifted = Look(code, flags | kLayoutFlagShift);
      EXPECT_EQ(shifted.key, DomKeyFromCharacter(row.shifted)) << row.code;
      // Shift changes the character but not the key code.
      EXPECT_EQ(shifted.key_code, key_code) << row.code;
    }
  }
}

TEST(UsLayoutLookupTest, EveryNamedKey) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream own(kOwnNameKeys);
  // These codes share their name with the key they give, so one word serves as both.
  for (std::string name; own >> name;) rows.emplace_back(name, name);
  for (const auto& row : Rows(kOtherNamedKeys)) rows.emplace_back(row[0], row[1]);
  // Guards the two lists above against lost or added entries before any of them is used.
  ASSERT_EQ(rows.size(), 140u);
  std::map<std::string, int> key_codes;
  for (const auto& [key, key_code] : Pairs(kKeyCodesOfKeys))
    key_codes[key] = key_code;
  ASSERT_EQ(key_codes.size(), 103u);  // plus the row of no key

  for (const auto& [code, key] : rows) {
    auto it = key_codes.find(key);
    // A key without a listed key code must report 0, as Copy does.
    const int expected = it == key_codes.end() ? 0 : it->second;
    // Named keys have no shifted form, so both flag values must give the same result.
    for (int flags : {0, kLayoutFlagShift}) {
      Lookup result = Look(Code(code), flags);
      EXPECT_TRUE(result.found) << code;
      // Comparing names also works for Enter, Tab and the other named character keys, since
      // DomKeyToString returns their names and not their characters.
      EXPECT_EQ(DomKeyToString(result.key), key) << code;
      EXPECT_EQ(result.key_code, expected) << code;
    }
  }
}

TEST(UsLayoutLookupTest, NamedCases) {
  Lookup a = Look(DomCode::kKeyA, kLayoutFlagControl);
  EXPECT_EQ(DomKeyToString(a.key), "a");
  EXPECT_EQ(a.key_code, 65);
  Lookup at = Look(DomCode::kDigit2, kLayoutFlagShift);
  EXPECT_EQ(DomKeyToString(at.key), "@");
  EXPECT_EQ(at.key_code, 50);
  // NumLock-style switching is not modelled: with Shift, Numpad2 still gives "2" rather than an
  // arrow key.
  Lookup numpad = Look(DomCode::kNumpad2, kLayoutFlagShift);
  EXPECT_EQ(DomKeyToString(numpad.key), "2");
  EXPECT_EQ(numpad.key_code, 50);
  EXPECT_EQ(Look(DomCode::kNumpad7, 0).key_code, 55);
  // A key may type a character and still have no key code, which is reported as 0 with a
  // successful lookup.
  EXPECT_EQ(Look(DomCode::kNumpadEqual, 0).key_code, 0);
  EXPECT_EQ(Look(DomCode::kIntlYen, 0).key_code, 220);
  EXPECT_EQ(Look(DomCode::kControlRight, 0).key, DomKey::kControl);
  EXPECT_EQ(Look(DomCode::kControlRight, 0).key_code, 17);
  EXPECT_EQ(Look(DomCode::kShiftLeft, kLayoutFlagShift).key_code, 16);
  EXPECT_EQ(Look(DomCode::kAbort, 0).key, DomKey::kCancel);
  // The physical key Abort is listed with key code 3, but a named key takes its key code from its
  // meaning, and Cancel has none, so the result is 0.
  EXPECT_EQ(Look(DomCode::kAbort, 0).key_code, 0);

  // Codes in neither table leave the outputs untouched.
  DomKey key = DomKey::kF5;
  KeyboardCode key_code = KeyboardCode::kMenu;
  EXPECT_FALSE(UsLayoutLookup(DomCode::kNumpadMemoryStore, 0, &key, &key_code));
  EXPECT_FALSE(UsLayoutLookup(DomCode::kNone, 0, &key, &key_code));
  // Sleep has a key code row, 95, but no printable or named key. The row alone does not make a
  // lookup succeed.
  EXPECT_FALSE(UsLayoutLookup(DomCode::kSleep, 0, &key, &key_code));
  // Both outputs were preset to values that differ from the zero defaults, so a failed lookup that
  // cleared them would be noticed.
  EXPECT_EQ(key, DomKey::kF5);
  EXPECT_EQ(key_code, KeyboardCode::kMenu);
}

TEST(KeyboardCodeToDomCodeTest, EveryKeyCode) {
  const auto rows = Pairs(kKeyCodesOfCodes);
  // Counted after expansion, so "KeyA-KeyZ" contributes 26 rows.
  ASSERT_EQ(rows.size(), 167u);
  const auto extra = Pairs(kExtraKeyCodes);
  for (int value = 0; value <= 0xFFFF; ++value) {
    // The list has no rows for 16, 17 and 18, so they are looked up as the left-hand forms.
    const int located = value == 16 ? 160 : value == 17 ? 162 : value == 18 ? 164 : value;
    DomCode expected = DomCode::kNone;
    for (const auto& [name, key_code] : rows)
      if (key_code == located) {
        expected = Code(name);
        // Stopping at the first match relies on the list's ascending code order: 13 belongs to
        // both Enter and NumpadEnter, and the lower code, Enter, is expected.
        break;
      }
    // The extra list counts only when the main list gave nothing, the same precedence as in
    // KeyboardCodeToDomCode.
    if (expected == DomCode::kNone)
      for (const auto& [name, key_code] : extra)
        if (key_code == located) {
          expected = Code(name);
          break;
        }
    ASSERT_EQ(KeyboardCodeToDomCode(static_cast<KeyboardCode>(value)), expected)
        << value;
    // Jumps ahead after 300: the loop's increment turns 0xFFFE into 0xFFFF, so the largest 16-bit
    // value is still tested without going through the tens of thousands between.
    if (value == 300) value = 0xFFFE;  // nothing lies beyond 255
  }
}

TEST(KeyboardCodeToDomCodeTest, NamedCases) {
  auto to_code = [](int key_code) {
    return KeyboardCodeToDomCode(static_cast<KeyboardCode>(key_code));
  };
  EXPECT_EQ(to_code(16), DomCode::kShiftLeft);
  EXPECT_EQ(to_code(17), DomCode::kControlLeft);
  EXPECT_EQ(to_code(18), DomCode::kAltLeft);
  // A located code keeps its side; only the generic 16, 17 and 18 are mapped to the left key.
  EXPECT_EQ(to_code(161), DomCode::kShiftRight);
  EXPECT_EQ(to_code(92), DomCode::kMetaRight);
  // The reverse lookup keeps numpad codes apart from the digit row, although a forward lookup of
  // Numpad0 reports 48. A round trip through both functions therefore ends at Digit0.
  EXPECT_EQ(to_code(96), DomCode::kNumpad0);
  EXPECT_EQ(to_code(13), DomCode::kEnter);
  EXPECT_EQ(to_code(8), DomCode::kBackspace);
  // NumpadClear and NumpadClearEntry share 12, and the lower code wins. The same rule prefers
  // Comma to NumpadComma for 188, Backslash to IntlYen for 220, and IntlBackslash to IntlRo for
  // 226.
  EXPECT_EQ(to_code(12), DomCode::kNumpadClear);
  EXPECT_EQ(to_code(188), DomCode::kComma);
  EXPECT_EQ(to_code(220), DomCode::kBackslash);
  EXPECT_EQ(to_code(226), DomCode::kIntlBackslash);
  EXPECT_EQ(to_code(21), DomCode::kKanaMode);
  // This and the next two key codes have no row in the main list and are answered by the extra
  // one.
  EXPECT_EQ(to_code(223), DomCode::kSuper);
  EXPECT_EQ(to_code(225), DomCode::kAltRight);
  EXPECT_EQ(to_code(108), DomCode::kNumpadDecimal);
  // Zero also serves as the key code of keys that have none, so it must not lead back to a
  // physical key.
  EXPECT_EQ(to_code(0), DomCode::kNone);
  EXPECT_EQ(to_code(7), DomCode::kNone);
}

}  // namespace
}  // namespace keycodes
