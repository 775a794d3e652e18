// The rules by which secrets are kept out of the server log that several
// log lines share: credentials known by their names, proxy credentials, and
// the secrets of BiDi commands. A secret is replaced by
// "[redacted, N bytes]", N being the bytes of the secret itself; names, the
// other values and the shape stay, so that the log still says what was sent.

#ifndef WEBDRIVER_BROWSER_LOG_REDACTION_H_
#define WEBDRIVER_BROWSER_LOG_REDACTION_H_

#include <string>
#include <string_view>

#include "base/values.h"

namespace webdriver {

// "[redacted, N bytes]".
std::string RedactedLength(size_t bytes);

// Whether a member, switch or variable of this name holds a credential by
// its name: one of its words ("api_key", "authToken", "DB-PASSWORD" are
// split at separators and at lower-to-upper case changes) is a credential
// word, unless its last word makes it an identifier or a setting
// ("credentialId", "password-store").
bool IsCredentialName(std::string_view name);

// Environment variables given for a browser or a remote node: "env",
// "environment", "envVars", "environmentVariables".
bool IsEnvironmentName(std::string_view name);

// Whether a name says it holds a user name ("socksUsername", "login").
bool IsUserName(std::string_view name);

// Every text and number inside `value` by its length; names, booleans and
// nulls stay.
void RedactScalars(base::Value& value);

// "[redacted, N bytes]" for a text, or for the texts of a list, of N bytes.
base::Value RedactedText(const base::Value& value);

// Every member named `key`, at any depth, by the length of its text (or of
// the texts of its list).
void RedactMembers(base::Value& value, std::string_view key);

// `text` with the user information of every "scheme://user:pw@host" in it
// replaced by "<redacted>".
std::string RedactUrlCredentials(std::string text);

// A proxy list: "[scheme=][scheme://][user:password@]host[:port]" entries
// separated by ";", with the user information of each replaced by
// "<redacted>". A single proxy ("user:pw@host:3128") is a list of one.
std::string RedactProxyList(std::string_view list);

// A proxy setting: its user names and passwords by their lengths, and the
// user information of the proxies it lists as in RedactProxyList.
void RedactProxy(base::Value& proxy);

// A BiDi command ({"id", "method", "params"}) with its secrets redacted:
// members with credential names and proxy settings at any depth, the keys
// of "input.performActions", the cookie value a storage filter names and
// the arguments of "script.callFunction" (unless `replayable`, every text of
// them; always those under a credential name, in an object or a map as in a
// dictionary). Cookies, credential
// headers and URL credentials are left to the protocol log's rules, which
// every log line applies.
void RedactBidiCommand(base::DictValue& command, bool replayable);

// An answer or an event of the mapper with what it carries under credential
// names redacted: members at any depth, proxy settings, and the members of
// objects and maps in script values. Cookies, credential headers and URL
// credentials are again left to the protocol log's rules.
void RedactBidiMessageFromMapper(base::Value& message);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_LOG_REDACTION_H_
