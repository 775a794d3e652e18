// The protocol steps the page's script calls are built from: the loader of a
// frame, a node as a remote object, the references inside script arguments,
// evaluation in an execution context, the BiDi reply callbacks and the JSON
// writing of arguments.

#ifndef WEBDRIVER_BROWSER_PAGE_SCRIPT_HELPERS_H_
#define WEBDRIVER_BROWSER_PAGE_SCRIPT_HELPERS_H_

#include <stdint.h>

#include <string>

#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

class DizIrireClient;
class WebViewImpl;

// The loader that serves `frame_id` now; `*loader_id` is left alone when the
// frame tree does not hold the frame.
CommandStatus GetFrameLoaderId(DizIrireClient* client,
                               const std::string& frame_id,
                               const Deadline* deadline,
                               std::string* loader_id);

// A backend node as a remote object id, in `group` when it is not empty.
CommandStatus ResolveNode(DizIrireClient* client, int32_t backend_node_id,
                          const std::string& group, const Deadline* deadline,
                          std::string* object_id);

// Where the references inside one call's arguments are resolved.
struct ReferenceContext {
  // The group that the call's remote objects are held in: a random name made
  // when the first reference is resolved, so that a call without references
  // makes none.
  const std::string& ObjectGroup() const;

  WebViewImpl* view = nullptr;
  std::string frame_id;
  std::string context_id;
  std::string loader_id;
  const Deadline* deadline = nullptr;
  // Empty until ObjectGroup is first asked for.
  mutable std::string object_group;
};

// Rewrites each reference object so that its value is the index of a new
// entry {"objectId": ...} of `call_args`. The first failure ends the walk.
CommandStatus ResolveReferencesInList(const ReferenceContext& context,
                                      base::ListValue* list,
                                      base::ListValue* call_args);
CommandStatus ResolveReferencesInDict(const ReferenceContext& context,
                                      base::DictValue* dict,
                                      base::ListValue* call_args);
CommandStatus ResolveElementReference(const ReferenceContext& context,
                                      const char* key, base::DictValue* dict,
                                      base::ListValue* call_args);

// "Runtime.evaluate" by value; `*result` is the remote-object description.
CommandStatus EvaluateInContext(DizIrireClient* client,
                                const std::string& context_id,
                                const std::string& expression,
                                base::TimeDelta timeout, bool await_promise,
                                base::DictValue* result);

CommandStatus StoreBidiReply(base::DictValue* target, base::DictValue message);
CommandStatus BidiReplyArrived(const base::Value* expected_id,
                               const base::DictValue* target, bool* arrived);

// JSON text of a dictionary, or a string as a quoted JSON literal.
CommandStatus SerializeAsJson(const base::DictValue& dict, std::string* json);
CommandStatus SerializeAsJson(const std::string& text, std::string* json);
// Another name for SerializeAsJson of a dictionary.
inline CommandStatus SerializeValueToJson(const base::DictValue& dict,
                                          std::string* json) {
  return SerializeAsJson(dict, json);
}

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_PAGE_SCRIPT_HELPERS_H_
