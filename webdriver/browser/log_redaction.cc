#include "webdriver/browser/log_redaction.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <vector>

#include "base/json/json_writer.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"

namespace webdriver {

namespace {

constexpr char kRedacted[] = "<redacted>";
constexpr size_t kJsonDepth = 200;

}  // namespace

std::string RedactedLength(size_t bytes) {
  return "[redacted, " + base::FormatDecimal(uint64_t{bytes}) + " bytes]";
}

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

}  // namespace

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


// --- Names --------------------------------------------------------------

namespace {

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

}  // namespace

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

// --- Texts ----------------------------------------------------------------

namespace {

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

}  // namespace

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

bool IsCredentialName(std::string_view name) {
  const std::vector<std::string> words = NameWords(name);
  if (words.empty() || IsNotSecretLastWord(words.back())) return false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (IsCredentialWord(words[i])) return true;
    if (words[i] == "key" && i > 0 && IsKeyOwnerWord(words[i - 1])) return true;
  }
  return false;
}

// --- BiDi commands ----------------------------------------------------------

namespace {

// What of a script value is redacted.
enum class ScriptScope {
  kNone,   // only what sits under a credential name
  kTexts,  // every text (numbers, booleans and references stay)
  kAll,    // every text and number: the value of a credential
};

void RedactScriptValue(base::Value& value, ScriptScope scope);

// Every text inside `value` by its length.
void RedactTexts(base::Value& value) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    value = base::ValueFromString(RedactedLength(text->size()));
  } else if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) RedactTexts(member);
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) RedactTexts(element);
  }
}

// The members of an object or a map: [key, value] pairs, the key a text or
// itself a script value. A key is a name and stays.
void RedactScriptPairs(base::ListValue& pairs, ScriptScope scope) {
  for (base::Value& pair : pairs) {
    base::ListValue* entry = base::ValueGetIfList(pair);
    if (!entry || entry->size() != 2) {
      RedactScriptValue(pair, scope);
      continue;
    }
    base::Value& key = *entry->begin();
    base::Value& member = *std::next(entry->begin());
    const std::string* name = base::ValueGetIfString(key);
    if (!name) RedactScriptValue(key, scope);
    RedactScriptValue(member, name && IsCredentialName(*name)
                                       ? ScriptScope::kAll
                                       : scope);
  }
}

// A script value as BiDi sends it: {"type", "value"}, or a reference
// ({"handle"}, {"sharedId"}), which stays.
void RedactScriptValue(base::Value& value, ScriptScope scope) {
  base::DictValue* dict = base::ValueGetIfDict(value);
  if (!dict) {
    // Not a script value: redacted as a whole.
    if (scope == ScriptScope::kAll) RedactScalars(value);
    if (scope == ScriptScope::kTexts) RedactTexts(value);
    return;
  }
  base::Value* member = base::DictFind(*dict, "value");
  if (!member) return;
  const std::string* type = base::DictFindString(*dict, "type");
  const std::string_view kind = type ? std::string_view(*type) : "";
  base::ListValue* list = base::ValueGetIfList(*member);
  if (list && (kind == "object" || kind == "map")) {
    RedactScriptPairs(*list, scope);
  } else if (list) {
    for (base::Value& element : *list) RedactScriptValue(element, scope);
  } else if (scope == ScriptScope::kAll) {
    RedactScalars(*member);
  } else if (scope == ScriptScope::kTexts) {
    // A primitive's text, or the texts of a regular expression or a date.
    RedactTexts(*member);
  }
}

// Secrets known by their names, at any depth, and proxy settings.
void RedactBidiNames(base::Value& value) {
  if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    for (auto [name, member] : *dict) {
      if (IsCredentialName(name)) {
        RedactScalars(member);
      } else if (name == "proxy") {
        RedactProxy(member);
      } else {
        RedactBidiNames(member);
      }
    }
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) RedactBidiNames(element);
  }
}

// The script values anywhere in `value` (the results and event data the
// mapper sends) with the members of their objects and maps that have
// credential names redacted.
void RedactScriptValuesByName(base::Value& value) {
  if (base::DictValue* dict = base::ValueGetIfDict(value)) {
    const std::string* type = base::DictFindString(*dict, "type");
    base::ListValue* pairs = base::DictFindList(*dict, "value");
    if (type && pairs && (*type == "object" || *type == "map")) {
      RedactScriptPairs(*pairs, ScriptScope::kNone);
      return;
    }
    for (auto [name, member] : *dict) RedactScriptValuesByName(member);
  } else if (base::ListValue* list = base::ValueGetIfList(value)) {
    for (base::Value& element : *list) RedactScriptValuesByName(element);
  }
}

}  // namespace

void RedactBidiMessageFromMapper(base::Value& message) {
  RedactBidiNames(message);
  RedactScriptValuesByName(message);
}

void RedactBidiCommand(base::DictValue& command, bool replayable) {
  base::Value* params = base::DictFind(command, "params");
  if (!params) return;
  const std::string* method = base::DictFindString(command, "method");
  const std::string_view name = method ? std::string_view(*method) : "";
  // The script values are walked by their own rules, so that nothing is
  // redacted twice (which would count the marker's bytes).
  std::optional<base::Value> arguments;
  std::optional<base::Value> this_value;
  base::DictValue* dict = base::ValueGetIfDict(*params);
  if (dict && name == "script.callFunction") {
    arguments = base::DictExtract(*dict, "arguments");
    this_value = base::DictExtract(*dict, "this");
  } else if (name == "input.performActions") {
    // Key actions carry the typed keys in "value".
    RedactMembers(*params, "value");
  } else if (dict && (name == "storage.getCookies" ||
                      name == "storage.deleteCookies")) {
    // A filter by a cookie's value holds that value.
    base::DictValue* filter = base::DictFindDict(*dict, "filter");
    base::Value* value = filter ? base::DictFind(*filter, "value") : nullptr;
    if (value) RedactScriptValue(*value, ScriptScope::kAll);
  }
  RedactBidiNames(*params);
  const ScriptScope scope =
      replayable ? ScriptScope::kNone : ScriptScope::kTexts;
  if (arguments) {
    if (base::ListValue* list = base::ValueGetIfList(*arguments)) {
      for (base::Value& argument : *list) RedactScriptValue(argument, scope);
    }
    base::DictSet(*dict, "arguments", std::move(*arguments));
  }
  if (this_value) {
    RedactScriptValue(*this_value, scope);
    base::DictSet(*dict, "this", std::move(*this_value));
  }
}

}  // namespace webdriver
