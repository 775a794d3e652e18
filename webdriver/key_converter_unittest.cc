/*
 * Checks how typed strings and single key actions become KeyEvent lists, mostly with case tables
 * run in a loop. Tests that depend on a keyboard run their body through WithUsLayout. Describe
 * flattens a list into one string, so a case can state order, codes, modifiers and text at once.
 * What lives on between calls, the sticky modifiers of KeysToKeyEvents and the state dictionary of
 * KeyActionToKeyEvent, is owned by the tests, which check it after success and after errors.
 */
#include "webdriver/key_converter.h"

#include <string>
#include <thread>
#include <vector>

#include "base/scoped_environment_variable_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/keycode_text_conversion.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

// The conversions run on a fresh thread without a display, so the US
// fallback layout answers whatever the machine has.
template <typename Fn>
void WithUsLayout(Fn fn) {
  // The layout engine is process-wide, so installing it here also serves the new thread. DISPLAY
  // has to be unset before that thread starts, because it opens its X connection on first use.
  InstallFallbackKeyboardLayout();
  base::ScopedEnvironmentVariable display("DISPLAY", nullptr);
  std::thread thread(fn);
  // The join comes before display goes out of scope, so DISPLAY stays unset while fn runs and the
  // references fn captured stay valid.
  thread.join();
}

// "r65:8:A": type (r rawKeyDown, c char, u keyUp, d keyDown), key code,
// modifiers and the modified text; events separated by spaces.
std::string Describe(const std::vector<KeyEvent>& events) {
  std::string out;
  for (const KeyEvent& event : events) {
    if (!out.empty()) out += ' ';
    switch (event.type) {
      case KeyEvent::kRawKeyDown: out += 'r'; break;
      case KeyEvent::kChar: out += 'c'; break;
      case KeyEvent::kKeyUp: out += 'u'; break;
      case KeyEvent::kKeyDown: out += 'd'; break;
      default: out += '?';
    }
    // The text comes last and may be empty or a space. The space key ends in its own space and the
    // separator adds a second one before the next event.
    out += base::FormatDecimal(event.key_code) + ":" +
           base::FormatDecimal(event.modifiers) + ":" + event.modified_text;
  }
  return out;
}

// For "A" with nothing held, the converter wraps the key in its own Shift press: 16 goes down with
// modifiers 0, 65 is typed with 8, 16 goes up, and the sticky value stays 0. A Shift key given in
// the string is reported with its bit already set (r16:8) and stays held until it is toggled, the
// null key comes or release is true.
TEST(KeyConverterTest, KeysToKeyEvents) {
  struct Case {
    std::u16string keys;
    // When true, modifiers still held at the end get key-up events and the sticky value returns to
    // 0; compare the two cases of Shift followed by a.
    bool release;
    // Modifier bits add up: pressing Meta, Control and Shift in turn reports 4, 4+2=6 and 6+8=14,
    // and the closing key-ups carry 0.
    int32_t sticky_in;
    const char* events;
    int32_t sticky_out;
  } cases[] = {
      {u"ab", false, 0, "r65:0:a c65:0:a u65:0:a r66:0:b c66:0:b u66:0:b", 0},
      {u"A", false, 0, "r16:0: r65:8:A c65:8:A u65:8:A u16:0:", 0},
      {u"!", false, 0, "r16:0: r49:8:! c49:8:! u49:8:! u16:0:", 0},
      // Shift held by the string itself, released by the null key.
      {u"\uE008a\uE000", false, 0, "r16:8: r65:8:A c65:8:A u65:8:A u16:0:",
       0},
      {u"\uE008a", true, 0, "r16:8: r65:8:A c65:8:A u65:8:A u16:0:", 0},
      {u"\uE008a", false, 0, "r16:8: r65:8:A c65:8:A u65:8:A", 8},
      // Sticky from an earlier call: typed with Shift, then toggled off.
      {u"b", false, 8, "r66:8:B c66:8:B u66:8:B", 8},
      {u"\uE050", false, 8, "u16:0:", 0},
      // A shifted character under held Shift presses nothing extra.
      {u"!", false, 8, "r49:8:! c49:8:! u49:8:!", 8},
      // Release order is the table's (Shift, Control, Alt, Meta).
      {u"\uE03D\uE009\uE008", true, 0,
       "r91:4: r17:6: r16:14: u16:0: u17:0: u91:0:", 0},
      {u"\r", false, 0, "", 0},
      {u"\n", false, 0, "r13:0:\r c13:0:\r u13:0:\r", 0},
      {u"\uE007", false, 0, "r13:0:\r c13:0:\r u13:0:\r", 0},
      {u"\t", false, 0, "r9:0:\t c9:0:\t u9:0:\t", 0},
      {u"\uE012", false, 0, "r37:0: u37:0:", 0},
      {u"\uE01A", false, 0, "r96:0:0 c96:0:0 u96:0:0", 0},
      {u"\uE00D", false, 0, "r32:0:  c32:0:  u32:0: ", 0},
      {u"\u00e9", false, 0, "r0:0:\u00e9 c0:0:\u00e9 u0:0:\u00e9", 0},
      // Beyond the basic plane: one key stroke carrying both units' text.
      {u"\U0001F600x", false, 0,
       "r0:0:\U0001F600 c0:0:\U0001F600 u0:0:\U0001F600 "
       "r88:0:x c88:0:x u88:0:x",
       0},
      {u"\U0001D11E", false, 8,
       "r0:8:\U0001D11E c0:8:\U0001D11E u0:8:\U0001D11E", 8},
  };
  WithUsLayout([&] {
    for (const Case& test : cases) {
      SCOPED_TRACE(testing::Message() << test.events);
      int32_t sticky = test.sticky_in;
      std::vector<KeyEvent> events;
      CommandStatus status =
          KeysToKeyEvents(test.keys, test.release, &sticky, &events);
      // A failed ASSERT returns from the lambda only, which drops the remaining cases.
      ASSERT_TRUE(status.IsOk()) << status.message();
      EXPECT_EQ(test.events, Describe(events));
      EXPECT_EQ(test.sticky_out, sticky);
    }
  });
}

// Seven events: Shift down, then raw down, char and up of A, Shift up, and Backspace down and up.
// Backspace types no text, so it gets no char event and its raw down is at index 5.
TEST(KeyConverterTest, KeysToKeyEventsFillsKeys) {
  WithUsLayout([] {
    int32_t sticky = 0;
    std::vector<KeyEvent> events;
    ASSERT_TRUE(KeysToKeyEvents(u"A\uE003", false, &sticky, &events).IsOk());
    ASSERT_EQ(7u, events.size());
    EXPECT_EQ("Shift", events[0].key);
    EXPECT_EQ("A", events[1].key);
    EXPECT_EQ("a", events[1].unmodified_text);
    EXPECT_EQ("Backspace", events[5].key);
    EXPECT_FALSE(events[5].is_code_set);
  });
}

// An unknown key fails the whole call. In the second case Shift and a come first, yet nothing is
// appended. The message gives the code unit in decimal (0xE03F is 57407) and its index counted
// from 0, here 2.
TEST(KeyConverterTest, UnknownWebDriverKeyLeavesOutputsAlone) {
  struct Case {
    std::u16string keys;
    const char* message;
  } cases[] = {
      {u"\uE02A",
       "unknown error: unknown WebDriver key(57386) at string index (0)"},
      {u"\uE008a\uE03F",
       "unknown error: unknown WebDriver key(57407) at string index (2)"},
  };
  WithUsLayout([&] {
    for (const Case& test : cases) {
      // Non-default starting values make a stray write visible: release is true, so a reset of the
      // sticky value to 0 would be caught.
      int32_t sticky = 4;
      std::vector<KeyEvent> events(1);
      CommandStatus status = KeysToKeyEvents(test.keys, true, &sticky, &events);
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(test.message, status.message());
      EXPECT_EQ(4, sticky);
      EXPECT_EQ(1u, events.size());
    }
  });
}

TEST(KeyConverterTest, ControlCharToKeyCode) {
  struct Case {
    char16_t ch;
    bool result;
    int32_t key_code;
    bool skip;
  } cases[] = {
      {u'\b', true, 8, false}, {u'\t', true, 9, false},
      {u'\n', true, 13, false}, {u' ', true, 32, false},
      {u'\r', true, 0, true},  {u'a', false, -1, false},
  };
  for (const Case& test : cases) {
    // Starting at -1 lets the 'a' case prove that key_code is left alone for an unhandled
    // character. A carriage return is handled but skipped: true, key code 0 and skip set.
    int32_t key_code = -1;
    bool skip = false;
    EXPECT_EQ(test.result, ControlCharToKeyCode(test.ch, &key_code, &skip));
    EXPECT_EQ(test.key_code, key_code);
    EXPECT_EQ(test.skip, skip);
  }
}

using test_json::Dict;

base::DictValue FreshKeyState() {
  return Dict(R"({"id": "k", "type": "key", "pressed": {}, "modifiers": 0})");
}

// The action holds no direction; the bool passed to KeyActionToKeyEvent picks key down or key up.
base::DictValue KeyAction(const std::string& value) {
  base::DictValue action;
  base::DictSetString(action, "value", value);
  return action;
}

// Each value is pressed once on a fresh state and gives a single kKeyDown event that carries its
// text, with no separate char event. The modifiers include what the character itself needs, so "A"
// reports 8 with no Shift held, and a modifier key reports its own bit at once.
TEST(KeyConverterTest, KeyActionEvents) {
  struct Case {
    const char* value;
    int32_t type;
    int32_t key_code;
    int32_t modifiers;
    const char* key;
    const char* code;
    int32_t location;
    const char* text;
  } cases[] = {
      {"a", KeyEvent::kKeyDown, 65, 0, "a", "KeyA", 0, "a"},
      {"A", KeyEvent::kKeyDown, 65, 8, "A", "KeyA", 0, "A"},
      {"<", KeyEvent::kKeyDown, 188, 8, "<", "Comma", 0, "<"},
      {">", KeyEvent::kKeyDown, 190, 8, ">", "IntlBackslash", 0, ">"},
      {"\u00e9", KeyEvent::kKeyDown, 0, 0, "\u00e9", "", 0, "\u00e9"},
      {"\U0001F600", KeyEvent::kKeyDown, 0, 0, "\U0001F600", "", 0,
       "\U0001F600"},
      {"\uE053", KeyEvent::kKeyDown, 92, 4, "Meta", "MetaRight", 2, ""},
      {"\uE008", KeyEvent::kKeyDown, 16, 8, "Shift", "ShiftLeft", 1, ""},
      {"\uE007", KeyEvent::kKeyDown, 13, 0, "Enter", "NumpadEnter", 1, "\r"},
      {"\uE01A", KeyEvent::kKeyDown, 96, 0, "0", "Numpad0", 3, "0"},
      {"\uE05C", KeyEvent::kKeyDown, 45, 0, "Insert", "Numpad0", 3, ""},
      {"\uE00D", KeyEvent::kKeyDown, 32, 0, " ", "Space", 0, " "},
      {"\uE000", KeyEvent::kKeyDown, 0, 0, "Unidentified", "", 0, ""},
  };
  WithUsLayout([&] {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.value);
      base::DictValue state = FreshKeyState();
      std::vector<KeyEvent> events;
      CommandStatus status =
          KeyActionToKeyEvent(KeyAction(test.value), &state, true, &events);
      ASSERT_TRUE(status.IsOk()) << status.message();
      ASSERT_EQ(1u, events.size());
      const KeyEvent& event = events[0];
      EXPECT_EQ(test.type, event.type);
      EXPECT_EQ(test.key_code, event.key_code);
      EXPECT_EQ(test.modifiers, event.modifiers);
      EXPECT_EQ(test.key, event.key);
      EXPECT_EQ(test.code, event.code);
      EXPECT_TRUE(event.is_code_set);
      EXPECT_EQ(test.location, event.location);
      EXPECT_EQ(test.text, event.modified_text);
      // The held key is recorded under its key string, for example pressed.Shift; value_or(false)
      // turns a missing entry into a failure.
      EXPECT_TRUE(base::DictFindBoolByPath(state,
                                           std::string("pressed.") + test.key)
                      .value_or(false));
    }
  });
}

TEST(KeyConverterTest, KeyActionStateAcrossActions) {
  WithUsLayout([] {
    base::DictValue state = FreshKeyState();
    std::vector<KeyEvent> events;
    // Up of a key that is not held: nothing at all.
    ASSERT_TRUE(
        KeyActionToKeyEvent(KeyAction("a"), &state, false, &events).IsOk());
    EXPECT_TRUE(events.empty());
    // "\r" types nothing and is not recorded as held.
    ASSERT_TRUE(
        KeyActionToKeyEvent(KeyAction("\r"), &state, true, &events).IsOk());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(0u, base::DictSize(*base::DictFindDict(state, "pressed")));

    // Shift is let go while b is still down. The modifiers held at each action decide the text, so
    // b goes down as B with 8 and comes up as b with 0, and pressed must still end up empty.
    ASSERT_TRUE(
        KeyActionToKeyEvent(KeyAction("\uE008"), &state, true, &events).IsOk());
    ASSERT_TRUE(
        KeyActionToKeyEvent(KeyAction("b"), &state, true, &events).IsOk());
    ASSERT_TRUE(KeyActionToKeyEvent(KeyAction("\uE008"), &state, false,
                                    &events).IsOk());
    ASSERT_TRUE(
        KeyActionToKeyEvent(KeyAction("b"), &state, false, &events).IsOk());
    EXPECT_EQ("d16:8: d66:8:B u16:0: u66:0:b", Describe(events));
    EXPECT_EQ(0, base::DictFindInt(state, "modifiers").value_or(-1));
    EXPECT_EQ(0u, base::DictSize(*base::DictFindDict(state, "pressed")));
  });
}

// A value of the wrong type is reported as missing, as with the number 1 for value or the string
// "0" for modifiers. The last case presses Shift, which would change modifiers, and must still add
// no entry.
TEST(KeyConverterTest, KeyActionErrorsChangeNothing) {
  struct Case {
    const char* action;
    const char* state;
    const char* message;
  } cases[] = {
      {R"({})", R"({"pressed": {}, "modifiers": 0})",
       "unknown error: missing 'value'"},
      {R"({"value": 1})", R"({"pressed": {}, "modifiers": 0})",
       "unknown error: missing 'value'"},
      {R"({"value": "a"})", R"({"modifiers": 0})",
       "unknown error: missing 'pressed'"},
      {R"({"value": "a"})", R"({"pressed": {}, "modifiers": "0"})",
       "unknown error: missing 'modifiers'"},
      {R"({"value": "\uE008"})", R"({"pressed": {}})",
       "unknown error: missing 'modifiers'"},
  };
  WithUsLayout([&] {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.message);
      base::DictValue state = Dict(test.state);
      const size_t state_size = base::DictSize(state);
      std::vector<KeyEvent> events;
      CommandStatus status =
          KeyActionToKeyEvent(Dict(test.action), &state, true, &events);
      EXPECT_EQ(kUnknownError, status.code());
      EXPECT_EQ(test.message, status.message());
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(state_size, base::DictSize(state));
      // One case has no pressed dictionary, so the lookup may give null.
      if (const base::DictValue* pressed =
              base::DictFindDict(state, "pressed")) {
        EXPECT_EQ(0u, base::DictSize(*pressed));
      }
    }
  });
}

// Setting the key code or the modifiers computes the key string again, and SetDefaultKey acts only
// while that string is empty.
TEST(KeyEventBuilderTest, KeyFollowsKeyCodeAndModifiers) {
  KeyEventBuilder builder;
  const KeyEvent fresh = builder.Build();
  EXPECT_EQ(KeyEvent::kInvalid, fresh.type);
  EXPECT_EQ("", fresh.key);
  EXPECT_FALSE(fresh.is_code_set);

  // 0x41 is the "A" key: the key string follows the modifiers set later.
  builder.SetKeyCode(0x41);
  EXPECT_EQ("a", builder.Build().key);
  builder.SetModifiers(8);  // Shift
  EXPECT_EQ("A", builder.Build().key);
  builder.SetModifiers(2);  // Control alone types the unshifted key
  EXPECT_EQ("a", builder.Build().key);
  // A computed key stays; the default only fills an empty key.
  builder.SetDefaultKey("x");
  EXPECT_EQ("a", builder.Build().key);

  // A key code the US layout has no key for leaves the key empty.
  builder.SetKeyCode(0xFF);
  EXPECT_EQ("", builder.Build().key);
  builder.SetDefaultKey("Unidentified");
  EXPECT_EQ("Unidentified", builder.Build().key);
}

// A press is raw down, char and up, with the char event present when either text is non-empty.
// Text does not touch the key string, so key stays "a" for code 0x41 even when the modified text
// is "A".
TEST(KeyEventBuilderTest, GenerateMakesOnePress) {
  struct Case {
    const char* unmodified;
    const char* text;
    std::vector<int32_t> types;
  } cases[] = {
      {"", "", {KeyEvent::kRawKeyDown, KeyEvent::kKeyUp}},
      {"a", "", {KeyEvent::kRawKeyDown, KeyEvent::kChar, KeyEvent::kKeyUp}},
      {"", "A", {KeyEvent::kRawKeyDown, KeyEvent::kChar, KeyEvent::kKeyUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unmodified) + "/" + c.text);
    KeyEventBuilder builder;
    builder.SetKeyCode(0x41).SetText(c.unmodified, c.text).SetLocation(1);
    std::vector<KeyEvent> events(1);  // appended to, not replaced
    builder.Generate(&events);
    // The event that was there before moves the new ones up by one index.
    ASSERT_EQ(c.types.size() + 1, events.size());
    for (size_t i = 0; i < c.types.size(); ++i) {
      EXPECT_EQ(c.types[i], events[i + 1].type);
      EXPECT_EQ("a", events[i + 1].key);
      EXPECT_EQ(c.unmodified, events[i + 1].unmodified_text);
      EXPECT_EQ(c.text, events[i + 1].modified_text);
      EXPECT_EQ(1, events[i + 1].location);
    }
  }
}

}  // namespace
}  // namespace webdriver
