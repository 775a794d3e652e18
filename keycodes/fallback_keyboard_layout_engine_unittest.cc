/*
 * Exercises the fallback engine both through the process-wide engine pointer and as a separate
 * object with overrides. The fixture installs the shared engine before each test and clears the
 * pointer afterwards. Text is checked along the full path from key code to physical key, to key
 * meaning, to UTF-8, so a failure here can come from the US tables as well as from the engine.
 */
#include "keycodes/fallback_keyboard_layout_engine.h"

#include <string>

#include "base/strings/utf_string_conversion_utils.h"
#include "gtest/gtest.h"
#include "keycodes/us_layout.h"

namespace keycodes {
namespace {

// The text a key code types through the installed engine, as the WebDriver
// key converter asks for it: the key code's physical key, the lookup, and the
// character of a character key.
std::string TextOf(int key_code, int flags) {
  DomKey key = DomKey::kNone;
  KeyboardCode out_code = KeyboardCode::kUnknown;
  const DomCode code = KeyboardCodeToDomCode(static_cast<KeyboardCode>(key_code));
  // Two cases give no text: the layout has no key for the code, as for key code 7, or the key is a
  // named one that types nothing, as for Shift. The order matters, since key is only filled in
  // when Lookup succeeds.
  if (!GetKeyboardLayoutEngine()->Lookup(code, flags, &key, &out_code) ||
      !DomKeyIsCharacter(key))
    return "";
  std::string text;
  // Encodes the code point directly instead of calling DomKeyToString, which would give "Enter"
  // for key code 13 where this gives "\r".
  base::AppendUtf8CodePoint(static_cast<int32_t>(DomKeyToCodePoint(key)), &text);
  return text;
}

class FallbackKeyboardLayoutEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    SetKeyboardLayoutEngine(GetFallbackKeyboardLayoutEngine());
  }
  // Only the pointer is cleared. The engine is a function-local static that outlives the test, so
  // nothing is deleted.
  void TearDown() override { SetKeyboardLayoutEngine(nullptr); }
};

TEST_F(FallbackKeyboardLayoutEngineTest, TextOfKeyCodesWithAndWithoutShift) {
  // Repeated calls must return the same object, not a fresh engine.
  EXPECT_EQ(GetFallbackKeyboardLayoutEngine(), GetFallbackKeyboardLayoutEngine());
  const struct {
    int key_code;
    const char* plain;
    const char* shifted;
  } kCases[] = {
      {65, "a", "A"},   {90, "z", "Z"},   {50, "2", "@"},   {49, "1", "!"},
      {48, "0", ")"},   {96, "0", "0"},   {105, "9", "9"},  {32, " ", " "},
      {186, ";", ":"},  {222, "'", "\""}, {192, "`", "~"},  {226, "<", ">"},
      {107, "+", "+"},  {110, ".", "."},  {13, "\r", "\r"}, {9, "\t", "\t"},
      {8, "\b", "\b"},  {27, "\x1B", "\x1B"}, {46, "\x7F", "\x7F"},
      {16, "", ""},     {17, "", ""},     {112, "", ""},    {37, "", ""},
      {0, "", ""},      {7, "", ""},
  };
  // Key code 96 stands for Numpad0, which ignores Shift and stays "0", while 48 is the digit row
  // and turns into ")". Codes 0 and 7 have no physical key, so their lookup is made with
  // DomCode::kNone and fails.
  for (const auto& c : kCases) {
    EXPECT_EQ(TextOf(c.key_code, 0), c.plain) << c.key_code;
    EXPECT_EQ(TextOf(c.key_code, kLayoutFlagShift), c.shifted) << c.key_code;
  }
  // Control and Alt do not change a US-layout result.
  EXPECT_EQ(TextOf(50, kLayoutFlagControl), "2");
  EXPECT_EQ(TextOf(65, kLayoutFlagAlt | kLayoutFlagControl), "a");
}

TEST_F(FallbackKeyboardLayoutEngineTest, LookupOfNamedKeys) {
  DomKey key = DomKey::kNone;
  KeyboardCode key_code = KeyboardCode::kUnknown;
  // ASSERT rather than EXPECT, because the checks that follow read outputs that are filled only on
  // success.
  ASSERT_TRUE(GetKeyboardLayoutEngine()->Lookup(DomCode::kKeyA, kLayoutFlagShift,
                                                &key, &key_code));
  EXPECT_EQ(static_cast<uint32_t>(key), 0x400041u);
  EXPECT_EQ(static_cast<int>(key_code), 65);
  ASSERT_TRUE(GetKeyboardLayoutEngine()->Lookup(DomCode::kEnter, 0, &key,
                                                &key_code));
  EXPECT_EQ(key, DomKey::kEnter);
  // Enter is both a named enumerator and a character key, so it still types text.
  EXPECT_TRUE(DomKeyIsCharacter(key));
  ASSERT_TRUE(GetKeyboardLayoutEngine()->Lookup(DomCode::kShiftLeft, 0, &key,
                                                &key_code));
  EXPECT_EQ(key, DomKey::kShift);
  EXPECT_EQ(static_cast<int>(key_code), 16);
  // This code has a name in the DomCode table, but the US layout assigns it no key.
  EXPECT_FALSE(GetKeyboardLayoutEngine()->Lookup(DomCode::kNumpadMemoryStore,
                                                 0, &key, &key_code));
}

// Uses its own engine object, so the installed one keeps its empty override list. KeyQ is listed
// twice to show that the earlier entry is used.
TEST_F(FallbackKeyboardLayoutEngineTest, OverridesComeBeforeTheUsLayout) {
  FallbackKeyboardLayoutEngine engine(
      {{DomCode::kKeyQ, DomKeyFromCharacter(U'a'), DomKeyFromCharacter(U'A'),
        static_cast<KeyboardCode>(65)},
       {DomCode::kKeyQ, DomKeyFromCharacter(U'x'), DomKeyFromCharacter(U'X'),
        static_cast<KeyboardCode>(88)}});
  DomKey key = DomKey::kNone;
  KeyboardCode key_code = KeyboardCode::kUnknown;
  // Shift selects shifted_key, but an entry has just one key code, so 65 is reported either way.
  ASSERT_TRUE(engine.Lookup(DomCode::kKeyQ, kLayoutFlagShift, &key, &key_code));
  EXPECT_EQ(key, DomKeyFromCharacter(U'A'));
  EXPECT_EQ(static_cast<int>(key_code), 65);
  ASSERT_TRUE(engine.Lookup(DomCode::kKeyQ, 0, &key, &key_code));
  EXPECT_EQ(key, DomKeyFromCharacter(U'a'));
  // KeyW has no entry, so the lookup passes on to the US layout and gives "w".
  ASSERT_TRUE(engine.Lookup(DomCode::kKeyW, 0, &key, &key_code));
  EXPECT_EQ(key, DomKeyFromCharacter(U'w'));
}

}  // namespace
}  // namespace keycodes
