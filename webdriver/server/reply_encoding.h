#ifndef WEBDRIVER_SERVER_REPLY_ENCODING_H_
#define WEBDRIVER_SERVER_REPLY_ENCODING_H_

// The two JSON forms of a command's reply.
//
// W3C: {"value": result} with status 200, or for an error
// {"value": {"error", "message", "stacktrace"}} with the error's HTTP
// status. Legacy: {"sessionId", "status": code, "value"} with status 200;
// an unknown command is a plain-text 501.

#include <cstdint>
#include <memory>
#include <string>

#include "base/values.h"
#include "net/server/server_response.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// The HTTP status of a code in the W3C form.
int HttpStatusForCode(int32_t code);

// "Driver info: ziveziverovu=<version>,platform=<os> <release> <arch>".
std::string DriverInfoText();

std::unique_ptr<net::ServerResponse> BuildW3cReply(
    const CommandStatus& status, std::unique_ptr<base::Value> value);

std::unique_ptr<net::ServerResponse> BuildLegacyReply(
    const std::string& trimmed_path, const CommandStatus& status,
    std::unique_ptr<base::Value> value, const std::string& session_id);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_REPLY_ENCODING_H_
