// The wire forms of the BiDi tunnel. BiDi messages reach the mapper script
// in the mapper's page as "onBidiMessage(" + a JSON string + ")"; the
// mapper answers through the page bindings "sendBidiResponse" and
// "sendDebugMessage", which the browser reports as "Runtime.bindingCalled".
// Debugging-protocol traffic of a tunnelled client travels inside BiDi
// messages on the channel "/vdp".

#ifndef WEBDRIVER_BROWSER_BIDI_TUNNEL_H_
#define WEBDRIVER_BROWSER_BIDI_TUNNEL_H_

#include <string>

#include "base/values.h"
#include "webdriver/browser/inspector_message.h"

namespace webdriver {

// The channel of tunnelled protocol traffic.
inline constexpr char kVdpChannel[] = "/vdp";
// Appended to a client channel on the way to the mapper, removed on the way
// back.
inline constexpr char kBidiChannelSuffix[] = "/bidi";
inline constexpr char kChannelKey[] = "talv:channel";

// "onBidiMessage(" + `message` as a JSON string of its JSON text + ")";
// false when either JSON step fails.
[[nodiscard]] bool BuildMapperExpression(const base::DictValue& message,
                                         std::string* expression);
// The params of the "Runtime.evaluate" that carries `message`, as the JSON
// text the writer gives for {"expression": BuildMapperExpression(...)},
// written in one go without the intermediate copies; false when the
// message does not write.
[[nodiscard]] bool BuildMapperEvaluateParams(const base::DictValue& message,
                                             std::string* params);

enum class BindingOutcome {
  // Not a mapper binding: an ordinary event, params untouched.
  kOrdinary,
  // The call is malformed; a warning has been logged.
  kMalformed,
  // Tunnelled protocol traffic: `event` or `reply` and `session_id` are set.
  kTunneledEvent,
  kTunneledReply,
  // A BiDi message: "payload" in `params` is now the parsed object, its
  // "/bidi" channel suffix removed.
  kBidiMessage,
};

// Applies the binding rules to the params of a "Runtime.bindingCalled".
[[nodiscard]] BindingOutcome ClassifyBindingCall(
    base::DictValue* params, std::string* session_id, InspectorEvent* event,
    InspectorCommandResponse* reply);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_BIDI_TUNNEL_H_
