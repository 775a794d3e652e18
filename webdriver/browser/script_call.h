#ifndef WEBDRIVER_BROWSER_SCRIPT_CALL_H_
#define WEBDRIVER_BROWSER_SCRIPT_CALL_H_

// The two ends of calling a page function through the call wrapper script:
// the Runtime.callFunctionOn command that runs it, and the reading of its
// reply into the page's status, the result and the nodes it refers to.

#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// The Runtime.callFunctionOn parameters that run `function` with `args`
// (already rewritten so that element references are wrapper arguments) in
// the wrapper script. `call_args` are the remote objects those references
// stand for, held in `object_group`; an empty `context_id` means the page's
// main context. `args` go into the declaration as a script literal that
// keeps every member, "__proto__" included.
CommandStatus BuildFunctionCall(const std::string& function,
                                const base::ListValue& args, bool w3c,
                                const std::string& context_id,
                                const base::ListValue& call_args,
                                const std::string& object_group,
                                base::DictValue* params);

// A text in consecutive pieces: text of its own, and texts that last for
// the life of the process, referred to where they lie instead of copied.
class TextPieces {
 public:
  TextPieces() = default;
  TextPieces(const TextPieces&) = delete;
  TextPieces& operator=(const TextPieces&) = delete;

  // Where text of its own is appended, after every piece so far.
  std::string* Tail();
  // Adds `text`, which outlives these pieces, without a copy.
  void AppendLasting(std::string_view text);
  // The pieces in order; valid while this lives, and appending more leaves
  // the pieces so far where they are.
  std::span<const std::string_view> Pieces();
  std::string Join();

 private:
  void SealTail();

  // Element addresses in a deque stay put as it grows.
  std::deque<std::string> own_;
  bool tail_open_ = false;
  std::vector<std::string_view> pieces_;
};

// The same parameters as BuildFunctionCall, written as the JSON text the
// writer would give for them, in pieces. The wrapper and the page scripts
// are escaped once per process and their escaped texts go in as lasting
// pieces, so that a call escapes and copies only what changes between
// calls.
CommandStatus BuildFunctionCallText(const std::string& function,
                                    const base::ListValue& args, bool w3c,
                                    const std::string& context_id,
                                    const base::ListValue& call_args,
                                    const std::string& object_group,
                                    TextPieces* params_json);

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
