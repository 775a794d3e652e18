#include "webdriver/browser/protocol_log.h"

#include <optional>

#include "base/json/json_writer.h"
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
  size_t length = 1;
  const unsigned char lead = static_cast<unsigned char>((*key)[0]);
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  return key->size() == length;
}

// The parameters of an input command with the typed text replaced, so that
// passwords typed into pages do not reach the log. Named keys (Enter,
// Shift) stay readable. Replay does not read command parameters.
base::DictValue WithoutTypedText(const std::string& method,
                                 const base::DictValue& params) {
  base::DictValue copy = base::DictClone(params);
  if (method == "Input.insertText") {
    if (base::DictContains(copy, "text")) base::DictSetString(copy, "text", kRedacted);
  } else if (method == "Input.dispatchKeyEvent" && IsTypedKeyEvent(params)) {
    for (const char* key : {"text", "unmodifiedText", "key", "code",
                            "keyIdentifier", "windowsVirtualKeyCode",
                            "nativeVirtualKeyCode"}) {
      if (base::DictContains(copy, key)) base::DictSetString(copy, key, kRedacted);
    }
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
  return "DizIrire WebSocket Command: " + method + IdAndSession(id, session_id) +
         " " + client_id + " " +
         ShortenValueForLog(WithoutTypedText(method, params));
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
