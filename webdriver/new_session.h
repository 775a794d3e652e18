#ifndef WEBDRIVER_NEW_SESSION_H_
#define WEBDRIVER_NEW_SESSION_H_

// The new-session command ("InitSession"), on the new session's thread:
// decides the protocol, selects and parses the capabilities, has the
// launcher start the browser, finds the first window, builds the returned
// capabilities and, for a BiDi session, starts the mapper.

#include <memory>

#include "base/values.h"
#include "webdriver/browser_launcher.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Capabilities;
struct Session;

// Whether the request speaks W3C WebDriver (true) or the legacy protocol.
bool IsW3cRequest(const base::DictValue& params);

// The command body of "InitSession": InitSessionHelper, and on failure the
// session is marked for ending and its browser closed.
CommandStatus ExecuteInitSession(const InitSessionParams& binding,
                                 Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value);

CommandStatus InitSessionHelper(const InitSessionParams& binding,
                                Session* session,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value);

// The first stage: the driver log, the protocol, the selected capabilities
// (`*desired_caps` points into `params` or at `merged_caps`) and the session
// settings copied from the parsed record.
CommandStatus ConfigureSessionFromRequest(Session* session,
                                          const base::DictValue& params,
                                          const base::DictValue** desired_caps,
                                          base::DictValue* merged_caps,
                                          Capabilities* capabilities);

// W3C capability processing: validates "alwaysMatch" and every "firstMatch"
// entry, merges them and takes the first merged set that matches.
CommandStatus ProcessW3cCapabilities(const base::DictValue& params,
                                     base::DictValue* result);
// False when a key is in both.
[[nodiscard]] bool MergeCapabilities(const base::DictValue& always_match,
                                     const base::DictValue& first_match,
                                     base::DictValue* merged);
bool MatchCapabilities(const base::DictValue& capabilities);

// The capabilities a new session returns.
std::unique_ptr<base::DictValue> CreateCapabilities(
    Session* session, const Capabilities& capabilities,
    const base::DictValue& desired_caps);

CommandStatus SetUpDownloadDirectory(Session* session,
                                     const Capabilities& capabilities);

}  // namespace webdriver

#endif  // WEBDRIVER_NEW_SESSION_H_
