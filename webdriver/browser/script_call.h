#ifndef WEBDRIVER_BROWSER_SCRIPT_CALL_H_
#define WEBDRIVER_BROWSER_SCRIPT_CALL_H_

// The two ends of calling a page function through the call wrapper script:
// the Runtime.callFunctionOn command that runs it, and the reading of its
// reply into the page's status, the result and the nodes it refers to.

#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// The Runtime.callFunctionOn parameters that run `function` with `args`
// (already rewritten so that element references are wrapper arguments) in
// the wrapper script. `call_args` are the remote objects those references
// stand for, held in `object_group`; an empty `context_id` means the page's
// main context.
CommandStatus BuildFunctionCall(const std::string& function,
                                const base::ListValue& args, bool w3c,
                                const std::string& context_id,
                                const base::ListValue& call_args,
                                const std::string& object_group,
                                base::DictValue* params);

// The same parameters as BuildFunctionCall, written as the JSON text the
// writer would give for them. The wrapper and the page scripts are escaped
// once per process and their text kept, so that a call escapes only what
// changes between calls.
CommandStatus BuildFunctionCallText(const std::string& function,
                                    const base::ListValue& args, bool w3c,
                                    const std::string& context_id,
                                    const base::ListValue& call_args,
                                    const std::string& object_group,
                                    std::string* params_json);

// Reads the reply of a call that BuildFunctionCall made. A status other than
// ok that the page reported is returned with the page's message. Otherwise
// `result` receives the function's value (none when it gave none) and
// `nodes` the serialised nodes the value refers to, each weak reference
// replaced by the node's full serialisation.
CommandStatus ReadFunctionCallReply(base::DictValue& reply,
                                    std::optional<base::Value>* result,
                                    base::ListValue* nodes);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_SCRIPT_CALL_H_
