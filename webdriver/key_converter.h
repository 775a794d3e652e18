#ifndef WEBDRIVER_KEY_CONVERTER_H_
#define WEBDRIVER_KEY_CONVERTER_H_

// Typed input as key events. KeysToKeyEvents turns a whole send-keys string
// (UTF-16, WebDriver special keys in U+E000-U+E05D) into events, with
// modifier keys that stay pressed from one call to the next; the W3C actions
// command turns one key action at a time into one event with
// KeyActionToKeyEvent, which also keeps the key input source's state.
// Session thread only; which key types what comes from
// keycode_text_conversion.h.

#include <cstdint>
#include <string>
#include <vector>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// One key event for the page object to dispatch.
struct KeyEvent {
  enum Type : int32_t {
    kKeyDown = 0,
    kKeyUp = 1,
    kRawKeyDown = 2,
    kChar = 3,
    kInvalid = 5,
  };

  int32_t type = kInvalid;
  // Alt 1, Control 2, Meta 4, Shift 8; 16 marks numeric-keypad input.
  int32_t modifiers = 0;
  std::string modified_text;    // with the modifiers applied
  std::string unmodified_text;  // without them
  std::string key;              // DOM key value
  int32_t key_code = 0;         // Windows virtual key code
  int32_t location = 0;         // 0 standard, 1 left, 2 right, 3 keypad
  std::string code;             // DOM code value
  // When clear, the dispatcher derives the code from the key code.
  bool is_code_set = false;
};

// Builds key events. Setting the key code or the modifiers recomputes the
// key from both through the US layout; a default key fills the key only
// while it is empty.
class KeyEventBuilder {
 public:
  KeyEventBuilder& SetType(int32_t type);
  KeyEventBuilder& SetModifiers(int32_t modifiers);
  KeyEventBuilder& SetKeyCode(int32_t key_code);
  KeyEventBuilder& SetLocation(int32_t location);
  KeyEventBuilder& SetDefaultKey(const std::string& key);
  KeyEventBuilder& SetCode(const std::string& code);
  KeyEventBuilder& SetCodeSet(bool is_code_set);
  KeyEventBuilder& SetText(const std::string& unmodified_text,
                           const std::string& modified_text);

  KeyEvent Build() const { return event_; }
  // Appends a rawKeyDown, a char (only when there is text) and a keyUp.
  void Generate(std::vector<KeyEvent>* events) const;

 private:
  void UpdateKey();

  KeyEvent event_;
};

// `keys` as events. When `release_modifiers` is set, modifiers held at the
// end are released. `modifiers` holds the sticky modifiers in and out.
// On error (code 13) neither `modifiers` nor `events` is changed.
CommandStatus KeysToKeyEvents(const std::u16string& keys,
                              bool release_modifiers, int32_t* modifiers,
                              std::vector<KeyEvent>* events);

// One "keyDown" or "keyUp" action (its "value" a one-code-point string) as
// an event appended to `events`; `input_state` is the key source's state
// ("pressed" keys and "modifiers"). A key up of a key not pressed, or a
// "\r", is ok and produces nothing. Changes nothing on error (code 13).
CommandStatus KeyActionToKeyEvent(const base::DictValue& action,
                                  base::DictValue* input_state,
                                  bool is_key_down,
                                  std::vector<KeyEvent>* events);

// The key code of a control character: "\b" 8, "\t" 9, "\n" 13, " " 32;
// "\r" sets `skip` (it types nothing). False for any other unit.
bool ControlCharToKeyCode(char16_t ch, int32_t* key_code, bool* skip);

}  // namespace webdriver

#endif  // WEBDRIVER_KEY_CONVERTER_H_
