#include "webdriver/command_log.h"

#include <string_view>

#include "base/strings/string_number_conversions.h"
#include "webdriver/browser/protocol_log.h"

namespace webdriver {

namespace {

// The bytes of the text, or of the texts of a list (typed keys come as
// either).
size_t TextLength(const base::Value& value) {
  if (const std::string* text = base::ValueGetIfString(value))
    return text->size();
  size_t length = 0;
  if (const base::ListValue* list = base::ValueGetIfList(value)) {
    for (const base::Value& element : *list) length += TextLength(element);
  }
  return length;
}

base::Value RedactedText(const base::Value& value) {
  return base::ValueFromString(
      "[redacted, " + base::FormatDecimal(uint64_t{TextLength(value)}) +
      " bytes]");
}

// Replaces every member named `key` at any depth.
void RedactMembers(base::Value& value, std::string_view key) {
  if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) {
      if (name == key) {
        member = RedactedText(member);
      } else {
        RedactMembers(member, key);
      }
    }
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) RedactMembers(element, key);
  }
}

void RedactTopLevel(base::DictValue& dict, std::string_view key) {
  if (base::Value* member = base::DictFind(dict, key))
    *member = RedactedText(*member);
}

}  // namespace

std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params) {
  base::Value copy = base::ValueFromDict(base::DictClone(params));
  base::DictValue& dict = base::ValueGetDict(copy);
  if (command_name == "TypeElement" || command_name == "Type") {
    RedactTopLevel(dict, "text");
    RedactTopLevel(dict, "value");
  } else if (command_name == "SetAlertPrompt") {
    RedactTopLevel(dict, "text");
  } else if (command_name == "PerformActions") {
    // Key actions carry the typed keys in "value".
    RedactMembers(copy, "value");
  } else if (command_name == "UploadFile") {
    RedactTopLevel(dict, "file");
  }
  return ShortenValueForLog(dict);
}

std::string CommandResultForLog(const std::string& command_name,
                                const base::Value& result) {
  if (command_name == "GetCookies" || command_name == "GetNamedCookie")
    return ShortenCookiesForLog(result);
  return ShortenValueForLog(result);
}

}  // namespace webdriver
