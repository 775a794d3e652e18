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
#include "webdriver/browser/key_event.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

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
  // The event comes from a key action: its code is sent as it stands.
  KeyEventBuilder& SetFromAction();
  KeyEventBuilder& SetText(const std::string& unmodified_text,
                           const std::string& modified_text);

  KeyEvent Build() const { return event_; }
  // Appends a rawKeyDown, a char (only when there is text) and a keyUp.
  void Generate(std::vector<KeyEvent>* events) const;

 private:
  void UpdateKeyString();

  KeyEvent event_;
};

// `keys` as events. When `release_modifiers` is set, modifiers held at the
// end are released. `modifiers` holds the sticky modifiers in and out.
// On error (code 13) neither `modifiers` nor `events` is changed.
CommandStatus KeysToKeyEvents(const std::u16string& keys,
                              bool release_modifiers, int32_t* modifiers,
                              std::vector<KeyEvent>* events);
// Another name for KeysToKeyEvents.
inline CommandStatus ConvertKeysToKeyEvents(const std::u16string& keys,
                                            bool release_modifiers,
                                            int32_t* modifiers,
                                            std::vector<KeyEvent>* events) {
  return KeysToKeyEvents(keys, release_modifiers, modifiers, events);
}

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
[[nodiscard]] bool ControlCharToKeyCode(char16_t ch, int32_t* key_code,
                                        bool* skip);

}  // namespace webdriver

#endif  // WEBDRIVER_KEY_CONVERTER_H_
