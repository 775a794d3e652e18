#include "webdriver/server/bidi_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/json/json_reader.h"
#include "base/json/json_text_parser.h"
#include "base/strings/utf_validation.h"
#include "components/version_info/version_info.h"
#include "webdriver/server/server_commands.h"

namespace webdriver {

namespace {

// The methods the mapper serves, by module. "session.status" and
// "session.new" are answered by the server itself before any session.
constexpr std::string_view kKnownBidiMethodNames[] = {
    "session.end",
    "session.new",
    "session.status",
    "session.subscribe",
    "session.unsubscribe",
    "browser.close",
    "browser.createUserContext",
    "browser.getClientWindows",
    "browser.getUserContexts",
    "browser.removeUserContext",
    "browser.setClientWindowState",
    "browser.setDownloadBehavior",
    "browsingContext.activate",
    "browsingContext.captureScreenshot",
    "browsingContext.close",
    "browsingContext.create",
    "browsingContext.getTree",
    "browsingContext.handleUserPrompt",
    "browsingContext.locateNodes",
    "browsingContext.navigate",
    "browsingContext.print",
    "browsingContext.reload",
    "browsingContext.setBypassCSP",
    "browsingContext.setViewport",
    "browsingContext.startScreencast",
    "browsingContext.stopScreencast",
    "browsingContext.traverseHistory",
    "script.addPreloadScript",
    "script.callFunction",
    "script.disown",
    "script.evaluate",
    "script.getRealms",
    "script.removePreloadScript",
    "input.performActions",
    "input.releaseActions",
    "input.setFiles",
    "network.addDataCollector",
    "network.addIntercept",
    "network.continueRequest",
    "network.continueResponse",
    "network.continueWithAuth",
    "network.disownData",
    "network.failRequest",
    "network.getData",
    "network.provideResponse",
    "network.removeDataCollector",
    "network.removeIntercept",
    "network.setCacheBehavior",
    "network.setExtraHeaders",
    "storage.deleteCookies",
    "storage.getCookies",
    "storage.setCookie",
    "permissions.setPermission",
    "emulation.setForcedColorsModeThemeOverride",
    "emulation.setGeolocationOverride",
    "emulation.setLocaleOverride",
    "emulation.setMediaFeaturesOverride",
    "emulation.setNetworkConditions",
    "emulation.setScreenOrientationOverride",
    "emulation.setScreenSettingsOverride",
    "emulation.setScriptingEnabled",
    "emulation.setScrollbarTypeOverride",
    "emulation.setTimezoneOverride",
    "emulation.setTouchOverride",
    "emulation.setUserAgentOverride",
    "emulation.setViewportMetaOverride",
    "webExtension.install",
    "webExtension.uninstall",
};

// Error messages quote the command so that a client can tell which one
// failed, but never more than a short prefix: a reply that echoed a huge
// command whole would cost as much as the command itself.
constexpr size_t kMaxQuotedBytes = 200;
constexpr size_t kQuotedPrefixBytes = 197;  // followed by "..."

CommandStatus InvalidCommand(const char* what, std::string_view text) {
  std::string quoted;
  if (text.size() <= kMaxQuotedBytes) {
    quoted = text;
  } else {
    base::TruncateUtf8AtCharBoundary(text, kQuotedPrefixBytes, &quoted);
    quoted += "...";
  }
  return CommandStatus::InvalidArgument(what + quoted);
}

// A builder for the JSON text parser that keeps only the scalar value of
// the top-level object's "id" member, as far as the text was read; a later
// duplicate replaces an earlier one, as in a parsed dictionary.
class IdRecorder {
 public:
  struct Target {
    size_t depth = 0;  // 1 for the members of the top-level value
    bool is_id = false;
  };

  bool OpenList(Target& target, Target* elements) {
    return Open(target, elements);
  }
  bool OpenDict(Target& target, Target* members) {
    return Open(target, members);
  }
  void SetKey(Target& members, std::string_view key) {
    members.is_id = members.depth == 1 && key == "id";
  }
  void Null(Target& target) {
    Record(target, base::ValueFromKind(base::ValueKind::kNone));
  }
  void Bool(Target& target, bool value) {
    Record(target, base::ValueFromBool(value));
  }
  void Int(Target& target, int32_t value) {
    Record(target, base::ValueFromInt(value));
  }
  void Double(Target& target, double value) {
    Record(target, base::ValueFromDouble(value));
  }
  void String(Target& target, std::string_view value) {
    Record(target, base::ValueFromStringView(value));
  }

  std::optional<base::Value> TakeId() { return std::move(id_); }

 private:
  bool Open(const Target& target, Target* inner) {
    // An id that is a container is not kept.
    if (target.is_id) id_.reset();
    *inner = Target{target.depth + 1, false};
    return inner->depth < base::JSON_MAX_DEPTH;
  }
  void Record(const Target& target, base::Value value) {
    if (target.is_id) id_ = std::move(value);
  }

  std::optional<base::Value> id_;
};

// The "id" of a command text that is not JSON, when the fault comes after
// it: the client waiting on that id still gets its answer.
std::optional<base::Value> ReadIdBeforeFault(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  base::JsonParserOptions options;  // strict, as the command was read
  IdRecorder recorder;
  base::JsonTextParser<IdRecorder> parser(text, options, recorder);
  // The command already parsed with these options; only the id is wanted.
  (void)parser.Parse(IdRecorder::Target());
  return recorder.TakeId();
}

bool IsNumber(const base::Value* value) {
  return value && (value->kind() == base::ValueKind::kInt ||
                   value->kind() == base::ValueKind::kDouble);
}

}  // namespace

CommandStatus ValidateBidiCommand(std::string_view text,
                                  base::DictValue* command) {
  std::optional<base::Value> parsed =
      base::JsonReadValue(text, base::JSON_READ_STRICT, base::JSON_MAX_DEPTH);
  if (!parsed) {
    if (std::optional<base::Value> id = ReadIdBeforeFault(text))
      base::DictSet(*command, "id", std::move(*id));
    return InvalidCommand("unable to parse BiDi command: ", text);
  }
  if (parsed->kind() != base::ValueKind::kDict) {
    return InvalidCommand("a JSON dictionary is expected as a BiDi command: ",
                          text);
  }
  *command = base::ValueTakeDict(*parsed);
  if (!IsNumber(base::DictFind(*command, "id")))
    return InvalidCommand("BiDi command has no 'id' of type js-uint: ", text);
  if (!base::DictFindString(*command, "method")) {
    return InvalidCommand("BiDi command has no 'method' of type string: ",
                          text);
  }
  if (!base::DictFindDict(*command, "params")) {
    return InvalidCommand("BiDi command has no 'params' of type dictionary: ",
                          text);
  }
  return CommandStatus::Ok();
}

std::span<const std::string_view> KnownBidiMethodNames() {
  return kKnownBidiMethodNames;
}

bool IsKnownBidiMethodName(std::string_view method) {
  std::span<const std::string_view> names = KnownBidiMethodNames();
  return std::find(names.begin(), names.end(), method) != names.end();
}

void ReplyBidiStatus(const base::DictValue& /*command*/,
                     const std::string& session_id,
                     const CommandReplyCallback& reply) {
  base::DictValue result;
  if (session_id.empty()) {
    base::DictSetBool(result, "ready", true);
    base::DictSetString(result, "message",
                        std::string(version_info::kProductName) +
                            " ready for new sessions.");
  } else {
    base::DictSetBool(result, "ready", false);
    base::DictSetCString(result, "message", "already connected");
  }
  AddBuildAndOsInfo(&result);
  reply.Run(CommandStatus::Ok(),
            base::ValueNewOnHeap(base::ValueFromDict(std::move(result))),
            session_id, true);
}

void ExecuteBidiSessionNew(const Command& create_session,
                           const base::DictValue& command,
                           const std::string& session_id,
                           const CommandReplyCallback& reply) {
  if (!session_id.empty()) {
    reply.Run(CommandStatus::SessionNotCreated("session already exists"),
              nullptr, session_id, true);
    return;
  }
  base::DictValue params;
  if (const base::DictValue* capabilities =
          base::DictFindDictByPath(command, "params.capabilities")) {
    base::DictSetDict(params, "capabilities", base::DictClone(*capabilities));
  }
  base::DictSetBoolByPath(params, "capabilities.alwaysMatch.webSocketUrl",
                          true);
  create_session.Run(params, "", reply);
}

}  // namespace webdriver
