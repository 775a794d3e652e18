/*
 * Runs the same US keyboard expectations against both sources of answers, the layout engine and a
 * real X display served by Xvfb. Each fixture rules out the other source: the fallback tests run
 * without DISPLAY, and the display tests set the layout engine to null. The checks run on a fresh
 * thread, and because the engine is process-wide, whoever sets it to null installs the fallback
 * again.
 */
#include "webdriver/keycode_text_conversion.h"

#include <memory>
#include <string>
#include <thread>

#include "base/scoped_environment_variable_for_testing.h"
#include "gtest/gtest.h"
#include "keycodes/keyboard_code.h"
#include "keycodes/keyboard_layout_engine.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/xvfb_for_testing.h"

namespace webdriver {
namespace {

using keycodes::KeyboardCode;

// Each thread has its own X connection, opened on first use with the
// environment's display: a fresh thread sees the display set here.
template <typename Fn>
void RunOnThreadWithDisplay(const char* display, Fn fn) {
  // A null display unsets the variable. The old value returns only after the join below.
  base::ScopedEnvironmentVariable variable("DISPLAY", display);
  std::thread thread(fn);
  thread.join();
}

struct CharCase {
  char16_t character;
  // When false, key_code and necessary are not compared.
  bool found;
  int key_code;
  int32_t necessary;
};

// Shared by the display and the fallback paths: a US keyboard either way.
constexpr CharCase kUsCharCases[] = {
    {u'a', true, 65, 0},  {u'A', true, 65, 8},  {u'!', true, 49, 8},
    {u'1', true, 49, 0},  {u' ', true, 32, 0},  {u';', true, 186, 0},
    {u':', true, 186, 8}, {u'/', true, 191, 0}, {u'~', true, 192, 8},
    {u'\u00e9', false, 0, 0},
};

void ExpectCharCases() {
  for (const CharCase& test : kUsCharCases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex
                                    << int{test.character});
    KeyboardCode key_code = KeyboardCode::kUnknown;
    // Has to start at 0, since only a match that needs Shift writes it. The stale error text below
    // proves that the call clears it even when no key is found.
    int32_t necessary = 0;
    std::string error = "stale";
    EXPECT_EQ(test.found,
              CharToKeyCode(test.character, &key_code, &necessary, &error));
    EXPECT_EQ("", error);
    if (!test.found) continue;
    EXPECT_EQ(test.key_code, static_cast<int>(key_code));
    EXPECT_EQ(test.necessary, necessary);
  }
}

struct TextCase {
  int key_code;
  int32_t modifiers;
  const char* text;
};

// 96 and 105 are keypad digits, which the display types only with Num Lock (16). Key codes 16 and
// 112 are keys without text.
constexpr TextCase kUsTextCases[] = {
    {65, 0, "a"},   {65, 8, "A"},  {49, 8, "!"},  {96, 16, "0"},
    {105, 16, "9"}, {32, 0, " "},  {188, 8, "<"}, {222, 8, "\""},
    {16, 0, ""},    {112, 0, ""},
};

void ExpectTextCases() {
  for (const TextCase& test : kUsTextCases) {
    SCOPED_TRACE(testing::Message() << test.key_code << " mods "
                                    << test.modifiers);
    std::string text = "stale";
    std::string error;
    EXPECT_TRUE(KeyCodeToText(static_cast<KeyboardCode>(test.key_code),
                              test.modifiers, &text, &error));
    EXPECT_EQ(test.text, text);
  }
}

class KeycodeTextConversionFallbackTest : public testing::Test {
 protected:
  void SetUp() override { InstallFallbackKeyboardLayout(); }
};

TEST_F(KeycodeTextConversionFallbackTest, UsLayoutAnswersWithoutDisplay) {
  RunOnThreadWithDisplay(nullptr, [] {
    // Without this check a reachable display could answer and the layout path would go untested.
    ASSERT_FALSE(x11::X11Connection::Get()->Ready());
    ExpectCharCases();
    ExpectTextCases();
  });
}

TEST_F(KeycodeTextConversionFallbackTest, NoLayoutEngineAnswersFalse) {
  RunOnThreadWithDisplay(nullptr, [] {
    keycodes::SetKeyboardLayoutEngine(nullptr);
    std::string text;
    std::string error;
    EXPECT_FALSE(KeyCodeToText(static_cast<KeyboardCode>(65), 0, &text,
                               &error));
    KeyboardCode key_code = KeyboardCode::kUnknown;
    int32_t necessary = 0;
    EXPECT_FALSE(CharToKeyCode(u'a', &key_code, &necessary, &error));
    // The next lookup succeeds at once because no answer is cached. The checks above are EXPECTs,
    // so this line is reached even if they fail, and later tests get their engine back.
    InstallFallbackKeyboardLayout();
    EXPECT_TRUE(CharToKeyCode(u'a', &key_code, &necessary, &error));
    EXPECT_EQ(65, static_cast<int>(key_code));
  });
}

class KeycodeTextConversionDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::XvfbForTesting::Installed())
      GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = std::make_unique<x11::XvfbForTesting>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    // The display must answer, not the layout engine.
    keycodes::SetKeyboardLayoutEngine(nullptr);
  }
  void TearDown() override { InstallFallbackKeyboardLayout(); }

  // Owned by the fixture, so the server outlives the thread that the test body starts and joins.
  std::unique_ptr<x11::XvfbForTesting> xvfb_;
};

TEST_F(KeycodeTextConversionDisplayTest, DisplayKeymapAnswers) {
  RunOnThreadWithDisplay(xvfb_->display().c_str(), [] {
    x11::X11Connection* connection = x11::X11Connection::Get();
    ASSERT_TRUE(connection->Ready());
    ExpectCharCases();
    ExpectTextCases();

    // A key code outside the table types nothing on the display path.
    std::string text = "stale";
    std::string error;
    EXPECT_TRUE(KeyCodeToText(static_cast<KeyboardCode>(12), 0, &text,
                              &error));
    EXPECT_EQ("", text);

    // Num Lock sits in a modifier row of the standard keymap; without it the
    // keypad key is a navigation key and types nothing.
    uint16_t mask = 0;
    // The mask is a single row bit. Rows 0 to 2 are Shift, Lock and Control, so Num Lock must be 8
    // or higher.
    EXPECT_TRUE(FindXModifierMask(connection, kNumLockKeyModifierMask, &mask));
    EXPECT_NE(0, mask);
    EXPECT_EQ(0, mask & 0x7);  // not Shift, Lock or Control
    // The same key code gives "0" in kUsTextCases, where bit 16 is set.
    EXPECT_TRUE(KeyCodeToText(static_cast<KeyboardCode>(96), 0, &text,
                              &error));
    EXPECT_EQ("", text);
  });
}

}  // namespace
}  // namespace webdriver
