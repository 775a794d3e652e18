#ifndef WEBDRIVER_SEND_KEYS_H_
#define WEBDRIVER_SEND_KEYS_H_

// Typing into a page: the keys texts of a key command as key events.

#include <cstdint>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class WebView;

// Sends the texts of `keys` as key events; `sticky_modifiers` is updated
// only when the events were sent. Characters outside the Basic
// Multilingual Plane are refused.
CommandStatus SendKeysToPage(WebView* web_view, const base::ListValue& keys,
                             bool release_modifiers, int32_t* sticky_modifiers);
// Another name for SendKeysToPage.
inline CommandStatus SendKeysOnWindow(WebView* web_view,
                                      const base::ListValue& keys,
                                      bool release_modifiers,
                                      int32_t* sticky_modifiers) {
  return SendKeysToPage(web_view, keys, release_modifiers, sticky_modifiers);
}

}  // namespace webdriver

#endif  // WEBDRIVER_SEND_KEYS_H_
