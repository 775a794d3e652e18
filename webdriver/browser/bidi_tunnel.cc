#include "webdriver/browser/bidi_tunnel.h"

#include <optional>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

namespace {

constexpr size_t kJsonDepth = 200;
constexpr int kPayloadReadOptions = base::JSON_READ_COMMENTS |
                                    base::JSON_READ_HEX_ESCAPE |
                                    base::JSON_READ_RAW_NEWLINES;

BindingOutcome Malformed(const std::string& text, bool as_status) {
  if (as_status)
    LOG(WARNING) << CommandStatus::UnknownError(text).message();
  else
    LOG(WARNING) << text;
  return BindingOutcome::kMalformed;
}

BindingOutcome ClassifyTunneledTraffic(const base::DictValue& payload,
                                       std::string* session_id,
                                       InspectorEvent* event,
                                       InspectorCommandResponse* reply) {
  const std::string* method = base::DictFindString(payload, "method");
  if (method && base::HasPrefix(*method, "talv:vdp.")) {
    const base::DictValue* inner = base::DictFindDict(payload, "params");
    if (!inner)
      return Malformed(
          "params field is missing in the payload of Runtime.bindingCalled "
          "message",
          false);
    const std::string* inner_method = base::DictFindString(*inner, "method");
    if (!inner_method)
      return Malformed(
          "params.method is missing in the payload of Runtime.bindingCalled "
          "message",
          false);
    const std::string* session = base::DictFindString(*inner, "session");
    *session_id = session ? *session : std::string();
    event->method = *inner_method;
    const base::DictValue* inner_params = base::DictFindDict(*inner, "params");
    event->params =
        inner_params ? base::DictClone(*inner_params) : base::DictValue();
    return BindingOutcome::kTunneledEvent;
  }
  std::optional<int32_t> id = base::DictFindInt(payload, "id");
  if (!id) return Malformed("tunneled VDP response has no id", false);
  const std::string* session = base::DictFindString(payload, "session");
  *session_id = session ? *session : std::string();
  FillReply(payload, *id, reply);
  return BindingOutcome::kTunneledReply;
}

}  // namespace

bool BuildMapperExpression(const base::DictValue& message,
                           std::string* expression) {
  std::optional<std::string> text = base::JsonWriteToString(kJsonDepth, message);
  if (!text) return false;
  std::optional<std::string> literal =
      base::JsonWriteToString(kJsonDepth, base::ValueFromString(*text));
  if (!literal) return false;
  *expression = "onBidiMessage(" + *literal + ")";
  return true;
}

bool BuildMapperEvaluateParams(const base::DictValue& message,
                               std::string* params) {
  std::optional<std::string> text = base::JsonWriteToString(kJsonDepth, message);
  if (!text) return false;
  std::string literal;
  literal.reserve(text->size() + text->size() / 8 + 2);
  base::JsonEscapeString(*text, /*put_in_quotes=*/true, &literal);
  // The expression's text escaped once more as the value of "expression";
  // its ASCII frame escapes to itself.
  constexpr std::string_view kHead = "{\"expression\":\"onBidiMessage(";
  constexpr std::string_view kTail = ")\"}";
  params->clear();
  params->reserve(kHead.size() + literal.size() + literal.size() / 4 +
                  kTail.size());
  params->append(kHead);
  base::JsonEscapeString(literal, /*put_in_quotes=*/false, params);
  params->append(kTail);
  return true;
}

BindingOutcome ClassifyBindingCall(base::DictValue* params,
                                   std::string* session_id,
                                   InspectorEvent* event,
                                   InspectorCommandResponse* reply) {
  const std::string* name = base::DictFindString(*params, "name");
  if (!name)
    return Malformed("name is missing in the Runtime.bindingCalled params",
                     true);
  if (*name != "sendBidiResponse" && *name != "sendDebugMessage")
    return BindingOutcome::kOrdinary;
  const std::string* payload_text = base::DictFindString(*params, "payload");
  if (!payload_text)
    return Malformed("payload is missing in the Runtime.bindingCalled params",
                     true);
  std::optional<base::DictValue> payload =
      base::JsonReadDict(*payload_text, kPayloadReadOptions, kJsonDepth);
  if (!payload) return Malformed("unable to deserialize the BiDi payload", true);

  const std::string* channel = base::DictFindString(*payload, kChannelKey);
  if (channel && *channel == kVdpChannel)
    return ClassifyTunneledTraffic(*payload, session_id, event, reply);
  if (channel && base::HasSuffix(*channel, kBidiChannelSuffix)) {
    std::string client_channel =
        channel->substr(0, channel->size() - (sizeof(kBidiChannelSuffix) - 1));
    base::DictSetString(*payload, kChannelKey, std::move(client_channel));
  }
  base::DictSetDict(*params, "payload", std::move(*payload));
  return BindingOutcome::kBidiMessage;
}

}  // namespace webdriver
