#include "webdriver/browser/element_reference.h"

#include <vector>

#include "base/strings/pattern.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "webdriver/browser/frame_tracker.h"
#include "webdriver/browser/web_view_impl.h"

namespace webdriver {

std::string MakeElementId(const std::string& frame_id,
                          const std::string& loader_id,
                          int32_t backend_node_id) {
  return "f." + frame_id + ".d." + loader_id + ".e." +
         base::FormatDecimal(backend_node_id);
}

CommandStatus ParseElementId(const std::string& id, int32_t failure_code,
                             std::string* frame_id, std::string* loader_id,
                             int32_t* backend_node_id) {
  if (!base::MatchWildcardPattern(id, "f.*.d.*.e.*"))
    return CommandStatus(failure_code, "the element id string is malformed");
  std::vector<std::string> fields =
      base::SplitText(id, ".", base::WhitespaceHandling::kKeepWhitespace,
                      base::SplitResultMode::kKeepEmpty);
  if (fields.size() != 6)
    return CommandStatus(failure_code, "too many components in element id");
  int32_t node_id = 0;
  if (!base::ParseDecimalInt32(fields[5], &node_id))
    return CommandStatus(failure_code, "backendNodeId is not integer");
  *frame_id = fields[1];
  *loader_id = fields[3];
  *backend_node_id = node_id;
  return CommandStatus();
}

namespace {

// The texts reported when a serialised node or its shadow root lacks a field.
struct MissingFieldTexts {
  const char* backend_node_id;
  const char* loader_id;
};

constexpr MissingFieldTexts kNodeTexts = {
    "backendNodeId is missing in the node", "loaderId is missing in the node"};
constexpr MissingFieldTexts kShadowRootTexts = {
    "backendNodeId is missing in the node's shadowRoot",
    "loaderId is missing in the node's shadowRoot"};

CommandStatus IdOfSerializedNode(const base::DictValue& node,
                                 const std::string& frame_id,
                                 const MissingFieldTexts& texts,
                                 std::string* id) {
  std::optional<int32_t> backend_node_id =
      base::DictFindIntByPath(node, "value.backendNodeId");
  if (!backend_node_id)
    return CommandStatus::UnknownError(texts.backend_node_id);
  const std::string* loader_id =
      base::DictFindStringByPath(node, "value.loaderId");
  if (!loader_id) return CommandStatus::UnknownError(texts.loader_id);
  *id = MakeElementId(frame_id, *loader_id, *backend_node_id);
  return CommandStatus();
}

CommandStatus ConvertReference(WebViewImpl* view, const std::string& frame_id,
                               const base::ListValue& nodes,
                               bool include_shadow_root, const char* key,
                               base::DictValue* dict) {
  std::optional<int32_t> index = base::DictFindInt(*dict, key);
  if (!index) return CommandStatus::UnknownError("node index is missing");
  if (*index < 0 || static_cast<size_t>(*index) >= nodes.size())
    return CommandStatus::UnknownError("node index is out of range");
  const base::DictValue* node =
      base::ValueGetIfDict(base::ListAt(nodes, *index));
  if (!node)
    return CommandStatus::UnknownError("serialized node is not a dictionary");

  if (std::string(key) == kWindowKey) {
    const std::string* context =
        base::DictFindStringByPath(*node, "value.context");
    if (!context)
      return CommandStatus::UnknownError("context is missing in a node");
    std::string context_id = *context;
    base::DictRemove(*dict, kWindowKey);
    FrameContextTracker* tracker = view->FrameTracker();
    bool is_frame = context_id != view->client()->IdText() && tracker &&
                    tracker->FindViewForFrame(context_id) != nullptr;
    base::DictSetString(*dict, is_frame ? kFrameKey : kWindowKey,
                        std::move(context_id));
    return CommandStatus();
  }

  std::string id;
  CommandStatus status = IdOfSerializedNode(*node, frame_id, kNodeTexts, &id);
  if (status.IsError()) return status;
  base::DictSetString(*dict, key, std::move(id));
  const base::DictValue* shadow =
      base::DictFindDictByPath(*node, "value.shadowRoot");
  if (include_shadow_root && shadow) {
    std::string shadow_id;
    status = IdOfSerializedNode(*shadow, frame_id, kShadowRootTexts,
                                &shadow_id);
    if (status.IsError()) return status;
    base::DictSetDict(*dict, "shadowRoot",
                      base::DictValue().SetString(kShadowRootKey,
                                                  std::move(shadow_id)));
  }
  return CommandStatus();
}

}  // namespace

CommandStatus ConvertResultRefs(WebViewImpl* view, const std::string& frame_id,
                                const base::ListValue& nodes,
                                bool include_shadow_root, base::Value* value) {
  if (base::ListValue* list = base::ValueGetIfList(*value)) {
    for (base::Value& item : *list) {
      CommandStatus status =
          ConvertResultRefs(view, frame_id, nodes, include_shadow_root, &item);
      if (status.IsError()) return status;
    }
    return CommandStatus();
  }
  base::DictValue* dict = base::ValueGetIfDict(*value);
  if (!dict) return CommandStatus();
  const char* keys[] = {ElementKeyFor(view->w3c()), kShadowRootKey,
                        kWindowKey, kFrameKey};
  for (const char* key : keys) {
    if (base::DictFind(*dict, key))
      return ConvertReference(view, frame_id, nodes, include_shadow_root, key,
                              dict);
  }
  for (auto [key, member] : *dict) {
    CommandStatus status =
        ConvertResultRefs(view, frame_id, nodes, include_shadow_root, &member);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

}  // namespace webdriver
