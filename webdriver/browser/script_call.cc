#include "webdriver/browser/script_call.h"

#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "webdriver/js/page_scripts.h"

namespace webdriver {

namespace {

constexpr size_t kMaxJsonDepth = 200;

std::string ReplaceFormat(std::string format,
                          std::initializer_list<std::string_view> values) {
  std::string out;
  size_t pos = 0;
  for (std::string_view value : values) {
    size_t at = format.find("%s", pos);
    if (at == std::string::npos) break;
    out.append(format, pos, at - pos);
    out.append(value);
    pos = at + 2;
  }
  out.append(format, pos, std::string::npos);
  return out;
}

// The page scripts' texts escaped for JSON strings, kept for the life of
// the process: found by where the text lies (the embedded text itself, as
// the call wrapper is passed, without reading it) or else by its content (a
// copy of a page script).
struct EscapedPageScripts {
  std::unordered_map<std::string_view, std::string> by_content;
  std::unordered_map<const char*, std::pair<size_t, const std::string*>>
      by_address;
};

// A page script's text escaped for a JSON string; null for any other text.
const std::string* EscapedPageScript(std::string_view text) {
  static const EscapedPageScripts* const kEscaped = [] {
    auto* escaped = new EscapedPageScripts();
    for (const js::PageScript& script : js::AllPageScripts())
      base::JsonEscapeString(script.text, /*put_in_quotes=*/false,
                             &escaped->by_content[script.text]);
    // Node addresses in an unordered_map stay put as it grows.
    for (const js::PageScript& script : js::AllPageScripts())
      escaped->by_address[script.text.data()] = {
          script.text.size(), &escaped->by_content[script.text]};
    return escaped;
  }();
  auto at = kEscaped->by_address.find(text.data());
  if (at != kEscaped->by_address.end() && at->second.first == text.size())
    return at->second.second;
  auto it = kEscaped->by_content.find(text);
  return it == kEscaped->by_content.end() ? nullptr : &it->second;
}

void AppendEscaped(std::string_view text, std::string* out) {
  if (const std::string* escaped = EscapedPageScript(text)) {
    out->append(*escaped);
  } else {
    base::JsonEscapeString(text, /*put_in_quotes=*/false, out);
  }
}

// ReplaceFormat's result, escaped and quoted for JSON. Escaping goes
// character by character, so the escaped pieces joined are the escaped
// whole.
void AppendEscapedFormat(std::string_view format,
                         std::initializer_list<std::string_view> values,
                         std::string* out) {
  out->push_back('"');
  size_t pos = 0;
  for (std::string_view value : values) {
    size_t at = format.find("%s", pos);
    if (at == std::string_view::npos) break;
    AppendEscaped(format.substr(pos, at - pos), out);
    AppendEscaped(value, out);
    pos = at + 2;
  }
  AppendEscaped(format.substr(pos), out);
  out->push_back('"');
}

// Full serialisations carry the node's backend id; later mentions of the
// same node carry only its weak reference number.
CommandStatus ResolveWeakReferences(base::ListValue* nodes) {
  std::map<int32_t, size_t> full_entries;
  size_t index = 0;
  for (const base::Value& node : *nodes) {
    if (const base::DictValue* dict = base::ValueGetIfDict(node)) {
      std::optional<int32_t> ref =
          base::DictFindInt(*dict, "weakLocalObjectReference");
      if (ref && base::DictFindIntByPath(*dict, "value.backendNodeId"))
        full_entries[*ref] = index;
    }
    ++index;
  }
  for (base::Value& node : *nodes) {
    base::DictValue* dict = base::ValueGetIfDict(node);
    if (!dict) continue;
    std::optional<int32_t> ref =
        base::DictFindInt(*dict, "weakLocalObjectReference");
    if (!ref || base::DictFindIntByPath(*dict, "value.backendNodeId")) continue;
    auto it = full_entries.find(*ref);
    if (it == full_entries.end())
      return CommandStatus::UnknownError(
          "Unable to resolve weakLocalObjectReference=" + std::to_string(*ref));
    node = base::ValueClone(base::ListAt(*nodes, it->second));
  }
  return CommandStatus();
}

}  // namespace

CommandStatus BuildFunctionCall(const std::string& function,
                                const base::ListValue& args, bool w3c,
                                const std::string& context_id,
                                const base::ListValue& call_args,
                                const std::string& object_group,
                                base::DictValue* params) {
  std::optional<std::string> args_json =
      base::JsonWriteToString(kMaxJsonDepth, args);
  if (!args_json)
    return CommandStatus::UnknownError(
        "cannot serialize the script arguments as JSON");
  std::string declaration = ReplaceFormat(
      std::string(js::kCallFunctionDeclaration),
      {js::kCallFunction, function, *args_json, w3c ? "true" : "false"});

  params->SetString("functionDeclaration", std::move(declaration));
  if (!context_id.empty()) params->SetString("uniqueContextId", context_id);
  params->SetList("arguments", base::ListClone(call_args));
  params->SetBool("awaitPromise", true);
  if (!call_args.empty()) params->SetString("objectGroup", object_group);
  params->SetDict("serializationOptions",
                  base::DictValue().SetCString("serialization", "deep"));
  return CommandStatus();
}

CommandStatus BuildFunctionCallText(const std::string& function,
                                    const base::ListValue& args, bool w3c,
                                    const std::string& context_id,
                                    const base::ListValue& call_args,
                                    const std::string& object_group,
                                    std::string* params_json) {
  std::optional<std::string> args_json =
      base::JsonWriteToString(kMaxJsonDepth, args);
  if (!args_json)
    return CommandStatus::UnknownError(
        "cannot serialize the script arguments as JSON");
  std::optional<std::string> call_args_json =
      base::JsonWriteToString(kMaxJsonDepth, call_args);
  if (!call_args_json)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  // The keys in the writer's order.
  std::string& out = *params_json;
  out.assign("{\"arguments\":");
  out.append(*call_args_json);
  out.append(",\"awaitPromise\":true,\"functionDeclaration\":");
  AppendEscapedFormat(
      js::kCallFunctionDeclaration,
      {js::kCallFunction, function, *args_json, w3c ? "true" : "false"}, &out);
  if (!call_args.empty()) {
    out.append(",\"objectGroup\":");
    base::JsonEscapeString(object_group, /*put_in_quotes=*/true, &out);
  }
  out.append(",\"serializationOptions\":{\"serialization\":\"deep\"}");
  if (!context_id.empty()) {
    out.append(",\"uniqueContextId\":");
    base::JsonEscapeString(context_id, /*put_in_quotes=*/true, &out);
  }
  out.push_back('}');
  return CommandStatus();
}

CommandStatus ReadFunctionCallReply(base::DictValue& reply,
                                    std::optional<base::Value>* result,
                                    base::ListValue* nodes) {
  CommandStatus status;
  if (base::DictFind(reply, "exceptionDetails")) {
    const std::string* description =
        base::DictFindStringByPath(reply, "result.description");
    return CommandStatus::UnknownError(
        "Runtime.callFunctionOn threw exception: " +
        (description ? *description : "unknown"));
  }
  base::ListValue* list =
      base::DictFindListByPath(reply, "result.deepSerializedValue.value");
  if (!list || list->empty())
    return CommandStatus::UnknownError(
        "result.deepSerializedValue.value list is missing or "
        "empty in Runtime.callFunctionOn response");
  const base::DictValue* first = base::ValueGetIfDict(base::ListAt(*list, 0));
  if (!first)
    return CommandStatus::UnknownError(
        "first element in result.deepSerializedValue.value "
        "list must be a dictionary");
  const std::string* text = base::DictFindString(*first, "value");
  if (!text)
    return CommandStatus::UnknownError(
        "first element in result.deepSerializedValue.value "
        "list must contain a string");
  std::optional<base::Value> parsed =
      base::JsonReadValue(*text, base::JSON_READ_STRICT, kMaxJsonDepth);
  if (!parsed)
    return CommandStatus::UnknownError(
        "cannot deserialize the result value received from "
        "Runtime.callFunctionOn");
  base::DictValue* outcome = base::ValueGetIfDict(*parsed);
  if (!outcome)
    return CommandStatus::UnknownError(
        "deserialized Runtime.callFunctionOn result is not a "
        "dictionary");
  std::optional<int32_t> code = base::DictFindInt(*outcome, "status");
  if (!code)
    return CommandStatus::UnknownError(
        "call function result missing int 'status'");
  base::ListErase(*list, base::ListBegin(*list));
  base::Value* result_value = base::DictFind(*outcome, "value");
  if (*code != kOk) {
    const std::string* message =
        result_value ? base::ValueGetIfString(*result_value) : nullptr;
    return CommandStatus(*code, message ? *message : std::string());
  }
  if (!result_value) return CommandStatus();
  status = ResolveWeakReferences(list);
  if (status.IsError()) return status;
  *result = std::move(*result_value);
  *nodes = std::move(*list);
  return CommandStatus();
}

}  // namespace webdriver
