// The two kinds of inbound debugging-protocol messages as the protocol
// client hands them on.

#ifndef WEBDRIVER_BROWSER_INSPECTOR_MESSAGE_H_
#define WEBDRIVER_BROWSER_INSPECTOR_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/values.h"

namespace webdriver {

enum class InspectorMessageType : int32_t {
  Event = 0,
  CommandResponse = 1,
};

struct InspectorEvent {
  std::string method;
  // An empty dictionary when the message had none.
  base::DictValue params;
};

struct InspectorCommandResponse {
  int32_t id = 0;
  // The JSON text of the "error" object; empty when there was none.
  std::string error;
  std::optional<base::DictValue> result;
};

// Fills `reply` from a reply object: its result, else the JSON text of its
// error, else an empty result.
void FillReply(const base::DictValue& message, int32_t id,
               InspectorCommandResponse* reply);
// The same for a message that is no longer needed: its result is moved.
void FillReply(base::DictValue&& message, int32_t id,
               InspectorCommandResponse* reply);

// Reads one inbound message: a reply when it has an integer "id", else an
// event (a "method" text is required). Calls of the mapper's bindings are
// unpacked here: tunnelled protocol traffic becomes the event or reply it
// carries, with its own session id. False when the text is no protocol
// message.
[[nodiscard]] bool ClassifyInboundMessage(const std::string& text,
                                          InspectorMessageType* type,
                                          std::string* session_id,
                                          InspectorEvent* event,
                                          InspectorCommandResponse* reply);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_INSPECTOR_MESSAGE_H_
