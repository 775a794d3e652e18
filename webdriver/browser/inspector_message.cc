#include "webdriver/browser/inspector_message.h"

#include <optional>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "webdriver/browser/bidi_tunnel.h"

namespace webdriver {

namespace {

constexpr size_t kJsonDepth = 200;

}  // namespace

void FillReply(const base::DictValue& message, int32_t id,
               InspectorCommandResponse* reply) {
  reply->id = id;
  reply->error.clear();
  reply->result.reset();
  if (const base::DictValue* result = base::DictFindDict(message, "result")) {
    reply->result = base::DictClone(*result);
  } else if (const base::DictValue* error =
                 base::DictFindDict(message, "error")) {
    reply->error = base::JsonWriteToString(kJsonDepth, *error).value_or("");
  } else {
    reply->result.emplace();
  }
}

void FillReply(base::DictValue&& message, int32_t id,
               InspectorCommandResponse* reply) {
  reply->id = id;
  reply->error.clear();
  reply->result.reset();
  if (base::DictValue* result = base::DictFindDict(message, "result")) {
    reply->result = std::move(*result);
  } else if (const base::DictValue* error =
                 base::DictFindDict(message, "error")) {
    reply->error = base::JsonWriteToString(kJsonDepth, *error).value_or("");
  } else {
    reply->result.emplace();
  }
}

bool ClassifyInboundMessage(const std::string& text, InspectorMessageType* type,
                            std::string* session_id, InspectorEvent* event,
                            InspectorCommandResponse* reply) {
  std::optional<base::DictValue> message =
      base::JsonReadDict(text, base::JSON_READ_REPLACE_INVALID_UTF8, kJsonDepth);
  if (!message) return false;
  session_id->clear();
  if (const std::string* session = base::DictFindString(*message, "sessionId"))
    *session_id = *session;

  if (const base::Value* id = base::DictFind(*message, "id")) {
    std::optional<int32_t> number = base::ValueGetIfInt(*id);
    if (!number) return false;
    *type = InspectorMessageType::CommandResponse;
    // The message is ours: its result moves into the reply.
    FillReply(std::move(*message), *number, reply);
    return true;
  }

  const std::string* found_method = base::DictFindString(*message, "method");
  if (!found_method) return false;
  std::string method = *found_method;
  base::DictValue* params = base::DictFindDict(*message, "params");
  // The message is ours: its parameters move into the event.
  base::DictValue params_copy = params ? std::move(*params)
                                       : base::DictValue();
  if (method == "Runtime.bindingCalled" && params) {
    switch (ClassifyBindingCall(&params_copy, session_id, event, reply)) {
      case BindingOutcome::kMalformed:
        return false;
      case BindingOutcome::kTunneledEvent:
        *type = InspectorMessageType::Event;
        return true;
      case BindingOutcome::kTunneledReply:
        *type = InspectorMessageType::CommandResponse;
        return true;
      case BindingOutcome::kOrdinary:
      case BindingOutcome::kBidiMessage:
        break;
    }
  }
  *type = InspectorMessageType::Event;
  event->method = std::move(method);
  event->params = std::move(params_copy);
  return true;
}

}  // namespace webdriver
