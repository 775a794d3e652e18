#include "webdriver/browser/protocol_log.h"

#include <optional>
#include <vector>

#include "base/json/json_writer.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_validation.h"
#include "webdriver/logging.h"

namespace webdriver {

namespace {

constexpr size_t kMaxLoggedTextBytes = 200;
constexpr size_t kTruncatedTextBytes = 197;
constexpr size_t kMaxLoggedChildren = 19;
constexpr size_t kJsonDepth = 200;
constexpr char kRedacted[] = "<redacted>";

std::string IdAndSession(int id, const std::string& session_id) {
  return " (id=" + std::to_string(id) + ") (session_id=" + session_id + ")";
}

}  // namespace

namespace {

// A secret that never reaches the log, in whatever mode.
bool IsRedactedKey(const std::string& key) { return key == "privateKey"; }

base::Value CopyForLog(const base::Value& value, bool shorten);

base::DictValue CopyDictForLog(const base::DictValue& dict, bool shorten) {
  base::DictValue copy;
  for (const auto& [key, child] : dict) {
    if (shorten && base::DictSize(copy) >= kMaxLoggedChildren) {
      base::DictSetString(copy, "~~~", "...");
      break;
    }
    if (IsRedactedKey(key))
      base::DictSetString(copy, key, kRedacted);
    else
      base::DictSet(copy, key, CopyForLog(child, shorten));
  }
  return copy;
}

base::Value CopyForLog(const base::Value& value, bool shorten) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    if (!shorten || text->size() <= kMaxLoggedTextBytes)
      return base::ValueFromString(*text);
    std::string prefix;
    base::TruncateUtf8AtCharBoundary(*text, kTruncatedTextBytes, &prefix);
    return base::ValueFromString(prefix + "...");
  }
  if (const base::DictValue* dict = base::ValueGetIfDict(value))
    return base::ValueFromDict(CopyDictForLog(*dict, shorten));
  if (const base::ListValue* list = base::ValueGetIfList(value)) {
    base::ListValue copy;
    for (const base::Value& child : *list) {
      if (shorten && copy.size() >= kMaxLoggedChildren) {
        copy.AppendString("...");
        break;
      }
      base::ListAppend(copy, CopyForLog(child, shorten));
    }
    return base::ValueFromList(std::move(copy));
  }
  return base::ValueClone(value);
}

// Whether a key event names a character the user typed: it inserts text,
// or its key is one character (a key-up carries no text).
bool IsTypedKeyEvent(const base::DictValue& params) {
  const std::string* text = base::DictFindString(params, "text");
  if (text && !text->empty()) return true;
  const std::string* key = base::DictFindString(params, "key");
  if (!key || key->empty()) return false;
  size_t last = 0;
  int32_t code_point;
  base::DecodeUtf8CodePoint(*key, &last, &code_point);
  return last + 1 == key->size();
}

// For an input command that carries typed text, its parameters with that
// text replaced, so that passwords typed into pages do not reach the log;
// nothing for any other command. Named keys (Enter, Shift) stay readable.
// Replay does not read command parameters.
std::optional<base::DictValue> WithoutTypedText(const std::string& method,
                                                const base::DictValue& params) {
  std::vector<const char*> fields;
  if (method == "Input.insertText") {
    fields = {"text"};
  } else if (method == "Input.dispatchKeyEvent" && IsTypedKeyEvent(params)) {
    fields = {"text", "unmodifiedText", "key", "code", "keyIdentifier",
              "windowsVirtualKeyCode", "nativeVirtualKeyCode"};
  } else {
    return std::nullopt;
  }
  base::DictValue copy = base::DictClone(params);
  for (const char* field : fields) {
    if (base::DictContains(copy, field))
      base::DictSetString(copy, field, kRedacted);
  }
  return copy;
}

}  // namespace

base::DictValue TruncateDictForLog(const base::DictValue& dict) {
  return CopyDictForLog(dict, true);
}

base::Value TruncateValueForLog(const base::Value& value) {
  return CopyForLog(value, true);
}

std::string ShortenValueForLog(const base::Value& value, bool replayable) {
  std::optional<std::string> text = base::JsonWriteToString(
      base::JSON_WRITE_PRETTY, kJsonDepth, CopyForLog(value, !replayable));
  if (!text || text->empty()) return std::string();
  text->pop_back();
  return *text;
}

std::string ShortenValueForLog(const base::DictValue& dict, bool replayable) {
  std::optional<std::string> text = base::JsonWriteToString(
      base::JSON_WRITE_PRETTY, kJsonDepth, CopyDictForLog(dict, !replayable));
  if (!text || text->empty()) return std::string();
  text->pop_back();
  return *text;
}

std::string ShortenValueForLog(const base::Value& value) {
  return ShortenValueForLog(value, ProtocolLogIsReplayable());
}

std::string ShortenValueForLog(const base::DictValue& dict) {
  return ShortenValueForLog(dict, ProtocolLogIsReplayable());
}

bool ProtocolLogIsReplayable() { return !TruncateLongStringsInLog(); }

std::string CommandLogLine(const std::string& method, int id,
                           const std::string& session_id,
                           const std::string& client_id,
                           const base::DictValue& params) {
  const std::optional<base::DictValue> redacted =
      WithoutTypedText(method, params);
  return "DizIrire WebSocket Command: " + method + IdAndSession(id, session_id) +
         " " + client_id + " " +
         ShortenValueForLog(redacted ? *redacted : params);
}

std::string EventLogLine(const std::string& method,
                         const std::string& session_id,
                         const std::string& client_id,
                         const base::DictValue& params) {
  return "DizIrire WebSocket Event: " + method + " (session_id=" + session_id +
         ") " + client_id + " " + ShortenValueForLog(params);
}

std::string ResponseLogLine(const std::string& method, int id,
                            const std::string& session_id,
                            const std::string& client_id,
                            const base::DictValue* result,
                            const std::string& error) {
  return "DizIrire WebSocket Response: " + method + IdAndSession(id, session_id) +
         " " + client_id + " " + (result ? ShortenValueForLog(*result) : error);
}

}  // namespace webdriver
