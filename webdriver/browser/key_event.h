// A synthetic key event, sent to a page as "Input.dispatchKeyEvent".

#ifndef WEBDRIVER_BROWSER_KEY_EVENT_H_
#define WEBDRIVER_BROWSER_KEY_EVENT_H_

#include <stdint.h>

#include <string>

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

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_KEY_EVENT_H_
