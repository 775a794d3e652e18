#include "webdriver/server/bidi_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/json/json_reader.h"
#include "components/version_info/version_info.h"

namespace webdriver {

namespace {

// The methods a session serves, in the order clients list them.
constexpr std::string_view kKnownBidiMethodNames[] = {
    "session.end",
    "session.subscribe",
    "session.unsubscribe",
    "browsingContext.activate",
    "browsingContext.captureScreenshot",
    "browsingContext.close",
    "browsingContext.create",
    "browsingContext.getTree",
    "browsingContext.handleUserPrompt",
    "browsingContext.navigate",
    "browsingContext.print",
    "browsingContext.reload",
    "browsingContext.setViewport",
    "network.addIntercept",
    "network.continueRequest",
    "network.continueResponse",
    "network.continueWithAuth",
    "network.failRequest",
    "network.provideResponse",
    "network.removeIntercept",
    "script.addPreloadScript",
    "script.disown",
    "script.callFunction",
    "script.evaluate",
    "script.getRealms",
    "script.removePreloadScript",
    "input.performActions",
    "input.releaseActions",
};

CommandStatus InvalidCommand(const char* what, std::string_view text) {
  return CommandStatus(kInvalidArgument, what + std::string(text));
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
  if (!parsed) return InvalidCommand("unable to parse BiDi command: ", text);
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
  return CommandStatus(kOk);
}

std::span<const std::string_view> KnownBidiMethodNames() {
  return kKnownBidiMethodNames;
}

bool IsKnownBidiMethodName(std::string_view method) {
  std::span<const std::string_view> names = KnownBidiMethodNames();
  return std::find(names.begin(), names.end(), method) != names.end();
}

void ReplyBidiSessionStatus(const base::DictValue& command,
                            const std::string& session_id,
                            const CommandReplyCallback& reply) {
  (void)command;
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
  reply.Run(CommandStatus(kOk),
            base::ValueNewOnHeap(base::ValueFromDict(std::move(result))),
            session_id, true);
}

void ExecuteBidiSessionNew(const Command& create_session,
                           const base::DictValue& command,
                           const std::string& session_id,
                           const CommandReplyCallback& reply) {
  if (!session_id.empty()) {
    reply.Run(CommandStatus(kSessionNotCreated, "session already exists"),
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
