#include "webdriver/command_log.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/json/json_writer.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/protocol_log.h"

namespace webdriver {

namespace {

constexpr char kRedacted[] = "<redacted>";
constexpr size_t kJsonDepth = 200;

std::string RedactedLength(size_t bytes) {
  return "[redacted, " + base::FormatDecimal(uint64_t{bytes}) + " bytes]";
}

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
  return base::ValueFromString(RedactedLength(TextLength(value)));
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

// --- Names --------------------------------------------------------------

// The lower-case words of a name: split at every character that is not a
// letter or a digit, and where a lower-case letter is followed by an
// upper-case one ("socksPassword", "API_TOKEN", "x-api-key").
std::vector<std::string> NameWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  char previous = 0;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool separator = !std::isalnum(byte);
    const bool case_change =
        std::isupper(byte) && std::islower(static_cast<unsigned char>(previous));
    if ((separator || case_change) && !word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
    if (!separator) word += static_cast<char>(std::tolower(byte));
    previous = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

bool IsCredentialWord(std::string_view word) {
  return IsOneOf(word, {"accesskey", "apikey", "auth", "authorization",
                        "bearer", "credential", "credentials", "jwt", "otp",
                        "pass", "passphrase", "passwd", "password", "passwords",
                        "privatekey", "pwd", "secret", "secretkey", "secrets",
                        "token", "tokens"});
}

// A "key" after one of these words is a credential ("apiKey",
// "SECRET_KEY"); a key alone is not (storage keys, key actions).
bool IsKeyOwnerWord(std::string_view word) {
  return IsOneOf(word, {"access", "api", "auth", "client", "encryption",
                        "license", "master", "private", "secret", "session",
                        "signing"});
}

// A last word that makes the name an identifier or a setting about
// credentials rather than a credential ("credentialId", "password-store").
bool IsNotSecretLastWord(std::string_view word) {
  return IsOneOf(word, {"enabled", "id", "ids", "store", "type"});
}

// Environment variables given for a browser or a remote node: "env",
// "environment", "envVars", "environmentVariables".
bool IsEnvironmentName(std::string_view name) {
  const std::vector<std::string> words = NameWords(name);
  return !words.empty() && IsOneOf(words.front(), {"env", "environment"});
}

// The user of a proxy is as secret as its password: together they log in.
bool IsUserName(std::string_view name) {
  for (const std::string& word : NameWords(name)) {
    if (IsOneOf(word, {"login", "user", "username"})) return true;
  }
  return false;
}

bool IsElementReferenceKey(std::string_view key) {
  return key == kW3cElementKey || key == kLegacyElementKey ||
         key == kShadowRootKey || key == kFrameKey || key == kWindowKey;
}

// --- Texts ----------------------------------------------------------------

// Replaces the user information of the authority that starts at `start`
// ("user:password@host") by kRedacted.
void RedactAuthority(std::string* text, size_t start) {
  const size_t end = text->find_first_of("/?#;, ", start);
  const std::string_view authority =
      std::string_view(*text).substr(start, end == std::string::npos
                                                ? std::string::npos
                                                : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return;
  text->replace(start, at, kRedacted);
}

// Every "scheme://user:password@host" in `text`.
std::string RedactUrlCredentials(std::string text) {
  size_t from = 0;
  while (true) {
    const size_t scheme_end = text.find("://", from);
    if (scheme_end == std::string::npos) return text;
    RedactAuthority(&text, scheme_end + 3);
    from = scheme_end + 3;
  }
}

// A proxy list: "[scheme=][scheme://][user:password@]host[:port]" entries
// separated by ";". A single proxy ("user:pw@host:3128") is a list of one.
std::string RedactProxyList(std::string_view list) {
  std::string redacted;
  bool first = true;
  for (std::string_view entry :
       base::SplitTextViews(list, ";", base::WhitespaceHandling::kKeepWhitespace,
                            base::SplitResultMode::kKeepEmpty)) {
    if (!first) redacted += ';';
    first = false;
    std::string piece(entry);
    size_t start = 0;
    const size_t scheme_end = piece.find("://");
    const size_t equals = piece.find('=');
    if (scheme_end != std::string::npos)
      start = scheme_end + 3;
    else if (equals != std::string::npos)
      start = equals + 1;
    RedactAuthority(&piece, start);
    redacted += piece;
  }
  return redacted;
}

// --- Values -------------------------------------------------------------

// Every text and number inside `value` by its length; names, booleans and
// nulls stay, so the reader still sees what was given.
void RedactScalars(base::Value& value) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    value = base::ValueFromString(RedactedLength(text->size()));
  } else if (value.kind() == base::ValueKind::kInt ||
             value.kind() == base::ValueKind::kDouble) {
    const std::optional<std::string> json =
        base::JsonWriteToString(kJsonDepth, value);
    value = base::ValueFromString(RedactedLength(json ? json->size() : 0));
  } else if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) RedactScalars(member);
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) RedactScalars(element);
  }
}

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
void RedactProxy(base::Value& proxy) {
  if (std::string* text = base::ValueGetIfString(proxy)) {
    if (text->find('@') != std::string::npos) *text = RedactProxyList(*text);
  } else if (base::DictValue* dict = base::ValueGetIfDict(proxy)) {
    for (auto [name, member] : *dict) {
      if (IsCredentialName(name) || IsUserName(name)) {
        RedactScalars(member);
      } else {
        RedactProxy(member);
      }
    }
  } else if (base::ListValue* list = base::ValueGetIfList(proxy)) {
    for (base::Value& element : *list) RedactProxy(element);
  }
}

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
// references stay, and so do numbers, booleans and the shape.
void ShortenScriptArguments(base::Value& value) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    value = base::ValueFromString(RedactedLength(text->size()));
  } else if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) {
      if (!(IsElementReferenceKey(name) && base::ValueIsString(member)))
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

bool IsCredentialName(std::string_view name) {
  const std::vector<std::string> words = NameWords(name);
  if (words.empty() || IsNotSecretLastWord(words.back())) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (IsCredentialWord(words[i])) return true;
    if (words[i] == "key" && i > 0 && IsKeyOwnerWord(words[i - 1])) return true;
  }
  return false;
}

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
    base::Value* args = base::DictFind(dict, "args");
    if (args && !replayable) ShortenScriptArguments(*args);
  } else if (command_name == "SendCommand" ||
             command_name == "SendCommandAndGetResult" ||
             command_name == "ExecuteVDP" || command_name == "ExecuteRUVO") {
    RedactProtocolCommand(dict, "cmd");
  } else if (command_name == "SendCommandFromWebSocket") {
    RedactProtocolCommand(dict, "method");
  }
  RedactSecretsByName(copy, IsCapabilitiesCommand(command_name));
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
