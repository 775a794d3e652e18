#include "webdriver/send_keys.h"

#include <string>
#include <vector>

#include "base/strings/utf_string_conversions.h"
#include "components/version_info/version_info.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/key_converter.h"

namespace webdriver {

CommandStatus SendKeysToPage(WebView* web_view, const base::ListValue& keys,
                             bool release_modifiers,
                             int32_t* sticky_modifiers) {
  std::u16string text;
  for (const base::Value& key : keys) {
    const std::string* piece = base::ValueGetIfString(key);
    if (!piece) return CommandStatus::UnknownError("keys should be a string");
    std::u16string units = base::ConvertUtf8ToUtf16(*piece);
    for (char16_t unit : units) {
      if (unit >= 0xD800 && unit <= 0xDFFF)
        return CommandStatus::UnknownError(
            std::string(version_info::kProductName) +
            " only supports characters in the BMP");
    }
    text += units;
  }
  int32_t modifiers = *sticky_modifiers;
  std::vector<KeyEvent> events;
  CommandStatus status =
      KeysToKeyEvents(text, release_modifiers, &modifiers, &events);
  if (status.IsError()) return status;
  status = web_view->SendKeyEvents(events, false);
  if (status.IsOk()) *sticky_modifiers = modifiers;
  return status;
}

}  // namespace webdriver
