#include "webdriver/browser/protocol_log.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_validation.h"
#include "base/trace_event/traced_value.h"
#include "url/canonical_url.h"
#include "webdriver/browser/log_redaction.h"
#include "webdriver/common/logging.h"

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

// Where a value sits, for the secrets that are known by their place.
enum class Role {
  kPlain,
  kCookie,       // a cookie: its "value" is the secret
  kCookieList,   // a list of cookies
  kHeaders,      // HTTP headers by name, or a list of header entries
  kHeaderEntry,  // {"name", "value"}: the value of a secret header
};

Role RoleOfMember(std::string_view key) {
  if (key == "cookie") return Role::kCookie;
  if (key == "cookies") return Role::kCookieList;
  if (key == "headers" || key == "requestHeaders") return Role::kHeaders;
  return Role::kPlain;
}

// The headers that carry cookies or credentials.
bool IsSecretHeader(std::string_view name) {
  const std::string header = base::LowercaseAscii(name);
  return header == "cookie" || header == "set-cookie" ||
         header == "authorization" || header == "proxy-authorization";
}

// A secret that never reaches the log, in whatever mode: the keys of
// virtual authenticators, cookie values (also in a "cookieLine", the raw
// "Set-Cookie" text) and the headers that carry them or credentials.
bool IsSecretMember(const base::DictValue& holder, Role role,
                    std::string_view key) {
  if (key == "privateKey" || key == "cookieLine") return true;
  switch (role) {
    case Role::kCookie:
      return key == "value";
    case Role::kHeaders:
      return IsSecretHeader(key);
    case Role::kHeaderEntry: {
      const std::string* name = base::DictFindString(holder, "name");
      return key == "value" && name && IsSecretHeader(*name);
    }
    default:
      return false;
  }
}

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
         c == '.';
}

// `url` with its user name and password masked the way the URL library
// masks them in traces. `userinfo_begin` and `userinfo_end` delimit the
// user information in `url`, for the schemes the URL library does not split
// into components; there the whole of it is masked.
std::string MaskedUrl(std::string_view url, size_t userinfo_begin,
                      size_t userinfo_end) {
  const url::CanonicalURL canonical(url);
  if (canonical.parsed().username.is_nonempty() ||
      canonical.parsed().password.is_nonempty()) {
    base::trace_event::TracedValue traced;
    canonical.WriteIntoTrace(&traced, "url");
    return *traced.Find("url");
  }
  return std::string(url.substr(0, userinfo_begin)) + "***" +
         std::string(url.substr(userinfo_end));
}

// Where a URL with user information lies in a text.
struct CredentialedUrl {
  size_t begin;
  size_t userinfo_begin;
  size_t userinfo_end;  // the "@"
  size_t end;
};

// The first URL at or after `from` whose authority holds user information.
std::optional<CredentialedUrl> FindCredentialedUrl(std::string_view text,
                                                   size_t from) {
  // Characters that end a URL in running text or in JSON text; the
  // authority also ends where the path, query or fragment begins.
  constexpr std::string_view kUrlEnd = " \t\r\n\"'<>`\\";
  constexpr std::string_view kAuthorityEnd = " \t\r\n\"'<>`\\/?#";
  for (size_t separator = text.find("://", from);
       separator != std::string_view::npos;
       separator = text.find("://", separator + 3)) {
    size_t begin = separator;
    while (begin > from && IsSchemeChar(text[begin - 1])) --begin;
    while (begin < separator &&
           !std::isalpha(static_cast<unsigned char>(text[begin])))
      ++begin;
    const size_t userinfo = separator + 3;
    const size_t authority_end =
        std::min(text.find_first_of(kAuthorityEnd, userinfo), text.size());
    const size_t at =
        text.substr(userinfo, authority_end - userinfo).rfind('@');
    if (begin == separator || at == std::string_view::npos || at == 0)
      continue;
    return CredentialedUrl{
        begin, userinfo, userinfo + at,
        std::min(text.find_first_of(kUrlEnd, authority_end), text.size())};
  }
  return std::nullopt;
}

base::Value CopyForLog(const base::Value& value, bool shorten, Role role);

base::DictValue CopyDictForLog(const base::DictValue& dict, bool shorten,
                               Role role) {
  base::DictValue copy;
  for (const auto& [key, child] : dict) {
    if (shorten && base::DictSize(copy) >= kMaxLoggedChildren) {
      base::DictSetString(copy, "~~~", "...");
      break;
    }
    if (IsSecretMember(dict, role, key))
      base::DictSetString(copy, key, kRedacted);
    else
      base::DictSet(copy, key, CopyForLog(child, shorten, RoleOfMember(key)));
  }
  return copy;
}

base::Value CopyForLog(const base::Value& value, bool shorten, Role role) {
  if (const std::string* text = base::ValueGetIfString(value)) {
    // A cookie given as text ("cookie": "a=b") is the secret itself.
    if (role == Role::kCookie) return base::ValueFromString(kRedacted);
    // Masked before shortening, which could cut a URL inside its
    // credentials and so hide them from the masking.
    std::string masked = WithoutUrlCredentials(*text);
    if (!shorten || masked.size() <= kMaxLoggedTextBytes)
      return base::ValueFromString(std::move(masked));
    return base::ValueFromString(
        base::CutUtf8Text(masked, kTruncatedTextBytes) + "...");
  }
  if (const base::DictValue* dict = base::ValueGetIfDict(value))
    return base::ValueFromDict(CopyDictForLog(*dict, shorten, role));
  if (const base::ListValue* list = base::ValueGetIfList(value)) {
    const Role element_role = role == Role::kCookieList ? Role::kCookie
                              : role == Role::kHeaders  ? Role::kHeaderEntry
                                                        : Role::kPlain;
    base::ListValue copy;
    for (const base::Value& child : *list) {
      if (shorten && copy.size() >= kMaxLoggedChildren) {
        copy.AppendString("...");
        break;
      }
      base::ListAppend(copy, CopyForLog(child, shorten, element_role));
    }
    return base::ValueFromList(std::move(copy));
  }
  return base::ValueClone(value);
}

// JSON text with the writer's "\u003C" escapes turned back into "<": the
// writer escapes it for texts bound for pages, but in the log it would hide
// the "<redacted>" markers from a search. JSON allows "<" as it is, so the
// text reads back the same. An escaped backslash is copied as a pair, so
// that a text holding a backslash and "u003C" stays as it was.
std::string WithPlainLessThan(const std::string& json) {
  constexpr std::string_view kEscape = "\\u003C";
  if (json.find(kEscape) == std::string::npos) return json;
  std::string plain;
  plain.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\') {
      plain += json[i];
    } else if (json.compare(i, kEscape.size(), kEscape) == 0) {
      plain += '<';
      i += kEscape.size() - 1;
    } else {
      plain.append(json, i, 2);
      ++i;
    }
  }
  return plain;
}

std::string WriteForLog(const base::Value& copy) {
  std::optional<std::string> text =
      base::JsonWriteToString(base::JSON_WRITE_PRETTY, kJsonDepth, copy);
  if (!text || text->empty()) return std::string();
  text->pop_back();
  return WithPlainLessThan(*text);
}

constexpr std::string_view kMapperCall = "onBidiMessage(";

// The BiDi message inside `expression` ("onBidiMessage(" + a JSON string of
// the message + ")") redacted as its COMMAND line redacts it, with the
// protocol log's rules besides, and written back in the same form; nothing
// when `expression` is of another form.
std::optional<std::string> MapperCallForLog(std::string_view expression,
                                            bool replayable) {
  if (!expression.starts_with(kMapperCall) || !expression.ends_with(')'))
    return std::nullopt;
  const std::string_view literal = expression.substr(
      kMapperCall.size(), expression.size() - kMapperCall.size() - 1);
  std::optional<base::Value> text = base::JsonReadValue(literal, 0, kJsonDepth);
  const std::string* message_text = text ? base::ValueGetIfString(*text) : nullptr;
  std::optional<base::DictValue> message =
      message_text ? base::JsonReadDict(*message_text, 0, kJsonDepth)
                   : std::nullopt;
  if (!message) return std::nullopt;
  RedactBidiCommand(*message, replayable);
  const base::Value redacted = CopyForLog(
      base::ValueFromDict(std::move(*message)), /*shorten=*/false, Role::kPlain);
  std::optional<std::string> json = base::JsonWriteToString(kJsonDepth, redacted);
  if (!json) return std::nullopt;
  std::optional<std::string> quoted = base::JsonWriteToString(
      kJsonDepth, base::ValueFromString(WithPlainLessThan(*json)));
  if (!quoted) return std::nullopt;
  return std::string(kMapperCall) + WithPlainLessThan(*quoted) + ")";
}

// The params of a "Runtime.evaluate" that hands a BiDi message to the
// mapper, with the message redacted; one that cannot be read back shows
// only its length. Nothing for any other command.
std::optional<base::DictValue> WithoutBidiSecrets(const std::string& method,
                                                  const base::DictValue& params,
                                                  bool replayable) {
  const std::string* expression =
      method == "Runtime.evaluate" ? base::DictFindString(params, "expression")
                                   : nullptr;
  if (!expression || !expression->starts_with(kMapperCall)) return std::nullopt;
  std::optional<std::string> shown = MapperCallForLog(*expression, replayable);
  base::DictValue copy = base::DictClone(params);
  base::DictSetString(copy, "expression",
                      shown ? *shown : RedactedLength(expression->size()));
  return copy;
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
  // Only the length of the first character counts: an ill-formed one is
  // still a single key when it spans the whole text.
  (void)base::DecodeUtf8CodePoint(*key, &last, &code_point);
  return last + 1 == key->size();
}

}  // namespace

std::optional<base::DictValue> WithoutTypedText(const std::string& method,
                                                const base::DictValue& params) {
  std::vector<const char*> fields;
  if (method == "Input.insertText") {
    fields = {"text"};
  } else if (method == "Input.dispatchKeyEvent" && IsTypedKeyEvent(params)) {
    fields = {"text", "unmodifiedText", "key", "code", "keyIdentifier",
              "windowsVirtualKeyCode", "nativeVirtualKeyCode"};
  } else if (method == "Network.setCookie") {
    fields = {"value"};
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

std::string WithoutUrlCredentials(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::string(text);
  std::string result;
  size_t copied = 0;
  while (std::optional<CredentialedUrl> url =
             FindCredentialedUrl(text, copied)) {
    result.append(text, copied, url->begin - copied);
    result += MaskedUrl(text.substr(url->begin, url->end - url->begin),
                        url->userinfo_begin - url->begin,
                        url->userinfo_end - url->begin);
    copied = url->end;
  }
  result.append(text, copied);
  return result;
}

base::DictValue TruncateDictForLog(const base::DictValue& dict) {
  return CopyDictForLog(dict, true, Role::kPlain);
}

base::Value TruncateValueForLog(const base::Value& value) {
  return CopyForLog(value, true, Role::kPlain);
}

std::string ShortenValueForLog(const base::Value& value, bool replayable) {
  return WriteForLog(CopyForLog(value, !replayable, Role::kPlain));
}

std::string ShortenValueForLog(const base::DictValue& dict, bool replayable) {
  return WriteForLog(
      base::ValueFromDict(CopyDictForLog(dict, !replayable, Role::kPlain)));
}

std::string ShortenCookiesForLog(const base::Value& cookies) {
  const Role role =
      base::ValueGetIfList(cookies) ? Role::kCookieList : Role::kCookie;
  return WriteForLog(CopyForLog(cookies, !ProtocolLogIsReplayable(), role));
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
  std::optional<base::DictValue> redacted = WithoutTypedText(method, params);
  if (!redacted)
    redacted = WithoutBidiSecrets(method, params, ProtocolLogIsReplayable());
  return "DizIrire WebSocket Command: " + method + IdAndSession(id, session_id) +
         " " + client_id + " " +
         ShortenValueForLog(redacted ? *redacted : params);
}

std::string MapperMessageForLog(const base::DictValue& message) {
  base::Value copy = base::ValueFromDict(base::DictClone(message));
  RedactBidiMessageFromMapper(copy);
  return ShortenValueForLog(copy);
}

std::string EventLogLine(const std::string& method,
                         const std::string& session_id,
                         const std::string& client_id,
                         const base::DictValue& params) {
  std::optional<base::DictValue> redacted;
  if (method == "Runtime.bindingCalled" &&
      base::DictFindDict(params, "payload")) {
    redacted = base::DictClone(params);
    RedactBidiMessageFromMapper(*base::DictFind(*redacted, "payload"));
  }
  return "DizIrire WebSocket Event: " + method + " (session_id=" + session_id +
         ") " + client_id + " " +
         ShortenValueForLog(redacted ? *redacted : params);
}

std::string ResponseLogLine(const std::string& method, int id,
                            const std::string& session_id,
                            const std::string& client_id,
                            const base::DictValue* result,
                            const std::string& error) {
  return "DizIrire WebSocket Response: " + method + IdAndSession(id, session_id) +
         " " + client_id + " " +
         (result ? ShortenValueForLog(*result) : WithoutUrlCredentials(error));
}

}  // namespace webdriver
