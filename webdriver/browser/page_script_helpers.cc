#include "webdriver/browser/page_script_helpers.h"

#include <deque>
#include <optional>

#include "base/json/json_writer.h"
#include "base/uuid.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {

const std::string& ReferenceContext::ObjectGroup() const {
  if (object_group.empty())
    object_group = base::Uuid::GenerateRandomV4().AsLowercaseString();
  return object_group;
}

namespace {

constexpr size_t kMaxJsonDepth = 200;

struct KindCodes {
  int32_t missing;
  const char* missing_text;
  int32_t stale;
  const char* stale_text;
};

constexpr KindCodes kElementCodes = {kNoSuchElement, "element not found",
                                     kStaleElementReference,
                                     "stale element not found"};
constexpr KindCodes kShadowCodes = {kNoSuchShadowRoot, "shadow root not found",
                                    kDetachedShadowRoot,
                                    "detached shadow root not found"};

void AppendObjectId(const char* key, std::string object_id,
                    base::DictValue* dict, base::ListValue* call_args) {
  base::DictSetInt(*dict, key, static_cast<int32_t>(call_args->size()));
  call_args->AppendDict(
      base::DictValue().SetString("objectId", std::move(object_id)));
}

CommandStatus ResolveWindowReference(const ReferenceContext& context,
                                     base::DictValue* dict,
                                     base::ListValue* call_args) {
  const std::string* handle = base::DictFindString(*dict, kWindowKey);
  if (!handle || *handle != context.frame_id)
    return CommandStatus::NoSuchWindow("Window with such id was not found");
  base::DictValue params;
  params.SetString("objectGroup", context.ObjectGroup())
      .SetCString("expression", "window")
      .SetBool("awaitPromise", true);
  if (!context.context_id.empty())
    params.SetString("uniqueContextId", context.context_id);
  base::DictValue result;
  CommandStatus status =
      context.view->client()->IssueCommandForResultWithDeadline(
          "Runtime.evaluate", params, context.deadline, &result);
  if (status.IsError()) return status;
  const std::string* object_id =
      base::DictFindStringByPath(result, "result.objectId");
  if (!object_id)
    return CommandStatus(
        kUnknownError,
        "object.objectId is missing in the response to Runtime.evaluate");
  AppendObjectId(kWindowKey, *object_id, dict, call_args);
  return CommandStatus();
}

CommandStatus ResolveFrameReference(const ReferenceContext& context,
                                    base::DictValue* dict,
                                    base::ListValue* call_args) {
  const std::string* frame_id = base::DictFindString(*dict, kFrameKey);
  if (!frame_id) return CommandStatus::InvalidArgument("invalid element id");
  base::DictValue result;
  CommandStatus status =
      context.view->client()->IssueCommandForResultWithDeadline(
          "DOM.getFrameOwner", base::DictValue().SetString("frameId", *frame_id),
          context.deadline, &result);
  if (status.IsError()) return status;
  std::optional<int32_t> node_id = base::DictFindInt(result, "backendNodeId");
  if (!node_id)
    return CommandStatus::UnknownError(
        "Unable to find backendNodeId for the frame");
  std::string object_id;
  status = ResolveNode(context.view->client(), *node_id, context.ObjectGroup(),
                       context.deadline, &object_id);
  if (status.code() == kNoSuchElement)
    return CommandStatus::NoSuchFrame(
        "frame was deleted while being dereferenced");
  if (status.IsError()) return status;
  AppendObjectId(kFrameKey, std::move(object_id), dict, call_args);
  return CommandStatus();
}

}  // namespace

CommandStatus GetFrameLoaderId(DizIrireClient* client,
                               const std::string& frame_id,
                               const Deadline* deadline,
                               std::string* loader_id) {
  base::DictValue result;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      "Page.getFrameTree", base::DictValue(), deadline, &result);
  if (status.IsError()) return status;
  const base::DictValue* root = base::DictFindDict(result, "frameTree");
  if (!root)
    return CommandStatus::UnknownError(
        "no frameTree in the response to Page.getFrameTree");
  std::deque<const base::DictValue*> queue = {root};
  while (!queue.empty()) {
    const base::DictValue* node = queue.front();
    queue.pop_front();
    const std::string* id = base::DictFindStringByPath(*node, "frame.id");
    if (!id)
      return CommandStatus::UnknownError(
          "no frame.id in one of the nodes of the "
          "Page.getFrameTree response");
    const std::string* loader =
        base::DictFindStringByPath(*node, "frame.loaderId");
    if (!loader)
      return CommandStatus::UnknownError(
          "no frame.loaderId in one of the nodes of the "
          "Page.getFrameTree response");
    if (loader->empty())
      return CommandStatus::AbortedByNavigation(
          "no loaderId found for the current frame");
    if (*id == frame_id) {
      *loader_id = *loader;
      return CommandStatus();
    }
    if (const base::ListValue* children =
            base::DictFindList(*node, "childFrames")) {
      for (const base::Value& child : *children) {
        const base::DictValue* child_dict = base::ValueGetIfDict(child);
        if (!child_dict)
          return CommandStatus::UnknownError(
              "child frame is not a dictionary in one of the "
              "nodes of the Page.getFrameTree response");
        queue.push_back(child_dict);
      }
    }
  }
  return CommandStatus();
}

CommandStatus ResolveNode(DizIrireClient* client, int32_t backend_node_id,
                          const std::string& group, const Deadline* deadline,
                          std::string* object_id) {
  base::DictValue params;
  params.SetInt("backendNodeId", backend_node_id);
  if (!group.empty()) params.SetString("objectGroup", group);
  base::DictValue result;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      "DOM.resolveNode", params, deadline, &result);
  if (status.IsError()) return status;
  const std::string* id = base::DictFindStringByPath(result, "object.objectId");
  if (!id)
    return CommandStatus(
        kUnknownError,
        "object.objectId is missing in the response to DOM.resolveNode");
  *object_id = *id;
  return CommandStatus();
}

CommandStatus ResolveReferencesInList(const ReferenceContext& context,
                                      base::ListValue* list,
                                      base::ListValue* call_args) {
  for (base::Value& item : *list) {
    CommandStatus status;
    if (base::DictValue* dict = base::ValueGetIfDict(item))
      status = ResolveReferencesInDict(context, dict, call_args);
    else if (base::ListValue* sublist = base::ValueGetIfList(item))
      status = ResolveReferencesInList(context, sublist, call_args);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus ResolveReferencesInDict(const ReferenceContext& context,
                                      base::DictValue* dict,
                                      base::ListValue* call_args) {
  for (const char* key : {kW3cElementKey, kLegacyElementKey, kShadowRootKey}) {
    if (base::DictFind(*dict, key))
      return ResolveElementReference(context, key, dict, call_args);
  }
  if (base::DictFind(*dict, kWindowKey))
    return ResolveWindowReference(context, dict, call_args);
  if (base::DictFind(*dict, kFrameKey))
    return ResolveFrameReference(context, dict, call_args);
  for (auto [key, member] : *dict) {
    CommandStatus status;
    if (base::DictValue* sub = base::ValueGetIfDict(member))
      status = ResolveReferencesInDict(context, sub, call_args);
    else if (base::ListValue* list = base::ValueGetIfList(member))
      status = ResolveReferencesInList(context, list, call_args);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus ResolveElementReference(const ReferenceContext& context,
                                      const char* key, base::DictValue* dict,
                                      base::ListValue* call_args) {
  const KindCodes& codes =
      std::string(key) == kShadowRootKey ? kShadowCodes : kElementCodes;
  const std::string* id = base::DictFindString(*dict, key);
  if (!id) return CommandStatus::InvalidArgument("invalid element id");
  std::string frame_id;
  std::string loader_id;
  int32_t node_id = 0;
  CommandStatus status =
      ParseElementId(*id, codes.missing, &frame_id, &loader_id, &node_id);
  if (status.IsError()) return status;
  if (frame_id != context.frame_id)
    return CommandStatus(codes.missing, codes.missing_text);
  if (loader_id != context.loader_id)
    return CommandStatus(codes.stale, codes.stale_text);
  std::string object_id;
  status = ResolveNode(context.view->client(), node_id, context.ObjectGroup(),
                       context.deadline, &object_id);
  if (status.code() == kNoSuchElement)
    return CommandStatus(codes.stale, codes.stale_text);
  if (status.IsError()) return status;
  AppendObjectId(key, std::move(object_id), dict, call_args);
  return CommandStatus();
}

CommandStatus EvaluateInContext(DizIrireClient* client,
                                const std::string& context_id,
                                const std::string& expression,
                                base::TimeDelta timeout, bool await_promise,
                                base::DictValue* result) {
  base::DictValue params;
  params.SetString("expression", expression);
  if (!context_id.empty()) params.SetString("uniqueContextId", context_id);
  params.SetBool("returnByValue", true).SetBool("awaitPromise", await_promise);
  Deadline deadline(timeout);
  base::DictValue reply;
  CommandStatus status = client->IssueCommandForResultWithDeadline(
      "Runtime.evaluate", params, &deadline, &reply);
  if (status.IsError()) return status;
  if (base::DictFind(reply, "exceptionDetails")) {
    const std::string* description =
        base::DictFindStringByPath(reply, "result.description");
    return CommandStatus::UnknownError(
        "Runtime.evaluate threw exception: " +
        (description ? *description : "unknown"));
  }
  base::DictValue* inner = base::DictFindDict(reply, "result");
  if (!inner)
    return CommandStatus::UnknownError("evaluate missing dictionary 'result'");
  *result = std::move(*inner);
  return CommandStatus();
}

CommandStatus StoreBidiReply(base::DictValue* target, base::DictValue message) {
  *target = std::move(message);
  return CommandStatus();
}

namespace {

// The same kind and the same content (5 and "5" differ); dictionaries in
// key order and lists entry by entry. Walked with a stack of its own, so
// any nesting compares.
bool ValuesEqual(const base::Value& a, const base::Value& b) {
  std::vector<std::pair<base::ValueRef, base::ValueRef>> pending;
  pending.emplace_back(a, b);
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case base::ValueKind::kDict: {
        const base::DictValue& dx = *std::get<const base::DictValue*>(x.payload());
        const base::DictValue& dy = *std::get<const base::DictValue*>(y.payload());
        if (base::DictSize(dx) != base::DictSize(dy)) return false;
        for (auto ix = dx.begin(), iy = dy.begin(); ix != dx.end(); ++ix, ++iy) {
          const auto [key_x, value_x] = *ix;
          const auto [key_y, value_y] = *iy;
          if (key_x != key_y) return false;
          pending.emplace_back(value_x, value_y);
        }
        break;
      }
      case base::ValueKind::kList: {
        const base::ListValue& lx = *std::get<const base::ListValue*>(x.payload());
        const base::ListValue& ly = *std::get<const base::ListValue*>(y.payload());
        if (lx.size() != ly.size()) return false;
        for (auto ix = lx.begin(), iy = ly.begin(); ix != lx.end(); ++ix, ++iy)
          pending.emplace_back(*ix, *iy);
        break;
      }
      case base::ValueKind::kBlob:
        if (*std::get<const std::vector<uint8_t>*>(x.payload()) !=
            *std::get<const std::vector<uint8_t>*>(y.payload())) {
          return false;
        }
        break;
      default:
        if (x.payload() != y.payload()) return false;
        break;
    }
  }
  return true;
}

}  // namespace

CommandStatus BidiReplyArrived(const base::Value* expected_id,
                               const base::DictValue* target, bool* arrived) {
  const base::Value* id = base::DictFind(*target, "id");
  *arrived = id && ValuesEqual(*id, *expected_id);
  return CommandStatus();
}

CommandStatus SerializeAsJson(const base::DictValue& dict, std::string* json) {
  std::optional<std::string> text = base::JsonWriteToString(kMaxJsonDepth, dict);
  if (!text)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  *json = std::move(*text);
  return CommandStatus();
}

CommandStatus SerializeAsJson(const std::string& text, std::string* json) {
  base::Value value = base::ValueFromString(text);
  std::optional<std::string> written =
      base::JsonWriteToString(kMaxJsonDepth, value);
  if (!written)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  *json = std::move(*written);
  return CommandStatus();
}

}  // namespace webdriver
