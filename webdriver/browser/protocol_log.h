// The debugging-protocol lines of the server log: one line per command
// sent, event received and reply received, with protocol values written as
// pretty-printed JSON. Long values are shortened on the way into the log
// unless the server runs with "replayable"; the recorded-log reader reads
// these lines back, so their formats are fixed.

#ifndef WEBDRIVER_BROWSER_PROTOCOL_LOG_H_
#define WEBDRIVER_BROWSER_PROTOCOL_LOG_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/values.h"

namespace webdriver {

// A copy of `value` in which texts longer than 200 bytes are cut to 197
// bytes (at a character boundary) plus "...", and every dictionary and list
// keeps its first 19 children plus one "..." marker ("~~~" in a
// dictionary), at every nesting level. Secrets are replaced by
// "<redacted>": members named "privateKey" (the keys of virtual
// authenticators), the values of cookies (the "value" of a "cookie" or of
// an element of "cookies", a "cookieLine") and the cookie and credential
// headers of "headers". URL credentials are masked (WithoutUrlCredentials).
base::Value TruncateValueForLog(const base::Value& value);
base::DictValue TruncateDictForLog(const base::DictValue& dict);

// The JSON text that stands for `value` in a log line: shortened unless
// `replayable`, pretty-printed, without the final line break. Secrets are
// redacted and URL credentials masked in either mode.
std::string ShortenValueForLog(const base::Value& value, bool replayable);
std::string ShortenValueForLog(const base::DictValue& dict, bool replayable);
// As above, with the server's own "replayable" switch.
std::string ShortenValueForLog(const base::Value& value);
std::string ShortenValueForLog(const base::DictValue& dict);

// As ShortenValueForLog, for a cookie or a list of cookies (a WebDriver
// cookie reply): their values are redacted.
std::string ShortenCookiesForLog(const base::Value& cookies);

// `text` with the user name and password of every URL in it masked
// ("http://***:***@host/"), so that credentials a test puts into URLs do not
// reach the log; other text is unchanged.
std::string WithoutUrlCredentials(std::string_view text);

// For an input command that carries typed text, or the command that sets a
// cookie, its parameters with that text or the cookie's value replaced by
// "<redacted>", so that passwords typed into pages and session cookies do
// not reach the log; nothing for any other command. Named keys (Enter,
// Shift) stay readable. Replay does not read command parameters.
std::optional<base::DictValue> WithoutTypedText(const std::string& method,
                                                const base::DictValue& params);

// A message of the mapper (its payload of "Runtime.bindingCalled") as a
// log line shows it: redacted as RedactBidiMessageFromMapper and the rules
// above redact it, shortened unless replayable. The event line shows the
// payloads of mapper bindings so too.
std::string MapperMessageForLog(const base::DictValue& message);

// Whether the process was started with the "replayable" switch.
bool ProtocolLogIsReplayable();

// The three line formats. JSON texts show "<" as it is (not escaped), so
// that a search for "<redacted>" finds every marker. A "Runtime.evaluate"
// that hands a BiDi message to the mapper ("onBidiMessage(...)") shows the
// message redacted as the BiDi rules of RedactBidiCommand and the rules
// above redact it.
std::string CommandLogLine(const std::string& method, int id,
                           const std::string& session_id,
                           const std::string& client_id,
                           const base::DictValue& params);
std::string EventLogLine(const std::string& method,
                         const std::string& session_id,
                         const std::string& client_id,
                         const base::DictValue& params);
// `result` may be null; `error` is then written as received. A result is
// pretty-printed and so always spans lines, an error (compact JSON) never
// does: the recorded-log reader tells the two apart by this.
std::string ResponseLogLine(const std::string& method, int id,
                            const std::string& session_id,
                            const std::string& client_id,
                            const base::DictValue* result,
                            const std::string& error);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_PROTOCOL_LOG_H_
