#include "webdriver/command_log.h"

#include <algorithm>
#include <optional>

#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/log_redaction.h"
#include "webdriver/browser/protocol_log.h"

namespace webdriver {

namespace {

void RedactTopLevel(base::DictValue& dict, std::string_view key) {
  if (base::Value* member = base::DictFind(dict, key))
    *member = RedactedText(*member);
}

bool IsElementReferenceKey(std::string_view key) {
  return key == kW3cElementKey || key == kLegacyElementKey ||
         key == kShadowRootKey || key == kFrameKey || key == kWindowKey;
}

// --- Values -------------------------------------------------------------

// Environment variables as a dictionary of values or a list of
// "NAME=value" texts: the names stay, the values go.
void RedactEnvironment(base::Value& environment) {
  base::ListValue* list = base::ValueGetIfList(environment);
  if (!list) {
    RedactScalars(environment);
    return;
  }
  for (base::Value& element : *list) {
    const std::string* text = base::ValueGetIfString(element);
    const size_t equals = text ? text->find('=') : std::string::npos;
    if (equals == std::string::npos) {
      RedactScalars(element);
    } else {
      element = base::ValueFromString(text->substr(0, equals + 1) +
                                      RedactedLength(text->size() - equals - 1));
    }
  }
}

// A proxy setting: its user names and passwords, and the user information
// of the proxies it lists.
void RedactBrowserArguments(base::Value& arguments) {
  base::ListValue* list = base::ValueGetIfList(arguments);
  if (!list) return;
  for (base::Value& element : *list) {
    if (std::string* text = base::ValueGetIfString(element))
      *text = BrowserArgumentForLog(*text);
  }
}

// Secrets known by their names, at any depth. In capabilities (a new
// session's request or reply) also the browser's arguments, environment
// variables and proxy settings.
void RedactSecretsByName(base::Value& value, bool capabilities) {
  if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) {
      if (IsCredentialName(name)) {
        RedactScalars(member);
      } else if (capabilities && IsEnvironmentName(name)) {
        RedactEnvironment(member);
      } else if (capabilities && name == "proxy") {
        RedactProxy(member);
      } else if (capabilities && name == "args") {
        RedactBrowserArguments(member);
      } else {
        RedactSecretsByName(member, capabilities);
      }
    }
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list)
      RedactSecretsByName(element, capabilities);
  }
}

// The texts of script arguments by their lengths: a script's arguments are
// often the credentials it fills in. Element, shadow-root, frame and window
// references stay, and so do numbers, booleans and the shape; values under
// credential names go whole, numbers too. Each value is measured once,
// before anything replaced it.
void ShortenScriptArguments(base::Value& value) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    value = base::ValueFromString(RedactedLength(text->size()));
  } else if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) {
      if (IsCredentialName(name))
        RedactScalars(member);
      else if (!(IsElementReferenceKey(name) && base::ValueIsString(member)))
        ShortenScriptArguments(member);
    }
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) ShortenScriptArguments(element);
  }
}

// The commands whose parameters or result are capabilities.
bool IsCapabilitiesCommand(std::string_view command_name) {
  return command_name == "InitSession" ||
         command_name == "GetSessionCapabilities" ||
         command_name == "GetSessions";
}

// The commands that send a raw protocol command: its typed text and cookie
// values go as in the protocol lines.
void RedactProtocolCommand(base::DictValue& dict, std::string_view method_key) {
  const std::string* method = base::DictFindString(dict, method_key);
  base::DictValue* params = base::DictFindDict(dict, "params");
  if (!method || !params) return;
  if (std::optional<base::DictValue> redacted = WithoutTypedText(*method, *params))
    *params = std::move(*redacted);
}

}  // namespace

std::string BrowserArgumentForLog(std::string_view argument) {
  const size_t equals = argument.find('=');
  if (equals != std::string_view::npos) {
    std::string_view name = argument.substr(0, equals);
    name.remove_prefix(std::min(name.find_first_not_of(" \t-"), name.size()));
    const std::string_view value = argument.substr(equals + 1);
    const std::string head(argument.substr(0, equals + 1));
    if (name == "proxy-server") return head + RedactProxyList(value);
    if (IsCredentialName(name)) return head + RedactedLength(value.size());
  }
  return RedactUrlCredentials(std::string(argument));
}

std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params) {
  return CommandParamsForLog(command_name, params, ProtocolLogIsReplayable());
}

std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params, bool replayable) {
  base::Value copy = base::ValueFromDict(base::DictClone(params));
  base::DictValue& dict = base::ValueGetDict(copy);
  // Taken out of the walk by names below and redacted by rules of their
  // own, which measure each secret once.
  std::optional<base::Value> script_args;
  std::optional<base::Value> bidi_command;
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
  } else if (command_name == "ExecuteScript" ||
             command_name == "ExecuteAsyncScript") {
    // A replayable log keeps them whole, as it keeps everything else.
    if (!replayable) script_args = base::DictExtract(dict, "args");
  } else if (command_name == "ForwardBidiCommand") {
    bidi_command = base::DictExtract(dict, "bidiCommand");
  } else if (command_name == "SendCommand" ||
             command_name == "SendCommandAndGetResult" ||
             command_name == "ExecuteVDP" || command_name == "ExecuteRUVO") {
    RedactProtocolCommand(dict, "cmd");
  } else if (command_name == "SendCommandFromWebSocket") {
    RedactProtocolCommand(dict, "method");
  }
  RedactSecretsByName(copy, IsCapabilitiesCommand(command_name));
  if (script_args) {
    ShortenScriptArguments(*script_args);
    base::DictSet(dict, "args", std::move(*script_args));
  }
  if (bidi_command) {
    if (base::DictValue* command = base::ValueGetIfDict(*bidi_command))
      RedactBidiCommand(*command, replayable);
    else
      RedactSecretsByName(*bidi_command, false);
    base::DictSet(dict, "bidiCommand", std::move(*bidi_command));
  }
  return ShortenValueForLog(dict, replayable);
}

std::string CommandResultForLog(const std::string& command_name,
                                const base::Value& result) {
  base::Value copy = base::ValueClone(result);
  RedactSecretsByName(copy, IsCapabilitiesCommand(command_name));
  if (command_name == "GetCookies" || command_name == "GetNamedCookie")
    return ShortenCookiesForLog(copy);
  return ShortenValueForLog(copy);
}

}  // namespace webdriver