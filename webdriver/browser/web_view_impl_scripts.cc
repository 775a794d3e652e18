// The page object's scripts, element look-ups and file inputs: the calls
// that run functions in one of the page's frames, redirected to the view
// that owns the frame when that is another one.

#include "webdriver/browser/web_view_impl.h"

#include <limits>
#include <map>
#include <string>
#include <utility>

#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/frame_tracker.h"
#include "webdriver/browser/page_script_helpers.h"
#include "webdriver/browser/script_call.h"
#include "webdriver/js/page_scripts.h"

namespace webdriver {

namespace {

// What the page is told when the session's script time-out is unlimited: a
// JSON value cannot hold infinity.
constexpr double kUnlimitedScriptTimeoutMs =
    static_cast<double>(std::numeric_limits<int32_t>::max());

// A 104 while reading a frame's state means the frame's target went away
// under a navigation.
CommandStatus AsNavigationAbort(const CommandStatus& status) {
  if (status.code() == kTargetDetached)
    return CommandStatus::AbortedByNavigation(status);
  // Other codes, success included, pass through unchanged, so callers can wrap a status without
  // testing it first.
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scripts

WebViewImpl* WebViewImpl::RedirectTarget(const std::string& frame,
                                         CommandStatus* status) {
  // A null return means this view handles the frame itself: the frame is empty, there is no
  // tracker, the tracker knows no view for it, or the view found is this one.
  if (frame.empty() || !frame_tracker_) return nullptr;
  WebViewImpl* owner = frame_tracker_->FindViewForFrame(frame);
  if (!owner || owner == this) return nullptr;
  // The owner is still returned when it is detached, with the error in status. Callers therefore
  // enter their redirect branch and must test status before they call the owner.
  if (owner->IsDetached()) *status = CommandStatus::TargetDetached();
  return owner;
}

// Evaluates an expression in one frame and hands back a heap copy of its value. The wait has no
// time limit, so with await_promise a promise that never settles keeps the call waiting.
CommandStatus WebViewImpl::EvalScript(const std::string& frame,
                                      const std::string& expression,
                                      bool await_promise,
                                      std::unique_ptr<base::Value>* value) {
  // Held for the whole call, a redirected one included; the owner then takes a lock on itself when
  // its own EvalScript starts.
  WebViewLock lock(this);
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->EvalScript(frame, expression, await_promise, value);
  }
  // An empty frame leaves context_id empty and needs no tracker. A named frame must have a context
  // in the tracker, otherwise the call ends here before anything is sent.
  std::string context_id;
  if (!frame.empty()) {
    if (!frame_tracker_) return CommandStatus::NoSuchExecutionContext();
    status = frame_tracker_->GetContextIdForFrame(frame, &context_id);
    if (status.IsError()) return status;
  }
  base::DictValue result;
  status = EvaluateInContext(client_.get(), context_id, expression,
                             base::TimeDelta::Max(), await_promise, &result);
  if (status.IsError()) return status;
  const std::string* type = base::DictFindString(result, "type");
  if (!type)
    return CommandStatus::UnknownError(
        "Runtime.evaluate missing string 'type'");
  // This has to come before the look-up of "value": an undefined result carries no such member and
  // would otherwise be reported as an error. The caller gets a value of kind kNone instead.
  if (*type == "undefined") {
    *value = base::ValueNewOnHeap(base::ValueFromKind(base::ValueKind::kNone));
    return CommandStatus();
  }
  const base::Value* result_value = base::DictFind(result, "value");
  if (!result_value)
    return CommandStatus::UnknownError("Runtime.evaluate missing 'value'");
  *value = base::ValueNewOnHeap(base::ValueClone(*result_value));
  return CommandStatus();
}

// Shorthand for a call with no time limit that passes false for include_shadow_root.
CommandStatus WebViewImpl::RunFunction(const std::string& frame,
                                       const std::string& function,
                                       const base::ListValue& args,
                                       std::unique_ptr<base::Value>* value) {
  return RunFunctionWithDeadline(frame, function, args, base::TimeDelta::Max(),
                                 false, value);
}

// Takes the lock and settles which view owns the frame, then leaves the work to
// CallFunctionInFrame. The redirected call passes the same frame on, and the owner finds itself in
// RedirectTarget and stops there.
CommandStatus WebViewImpl::RunFunctionWithDeadline(
    const std::string& frame, const std::string& function,
    const base::ListValue& args, base::TimeDelta timeout,
    bool include_shadow_root, std::unique_ptr<base::Value>* value) {
  WebViewLock lock(this);
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->RunFunctionWithDeadline(frame, function, args, timeout,
                                          include_shadow_root, value);
  }
  return CallFunctionInFrame(frame, function, args, timeout,
                             include_shadow_root, value);
}

// Reads the pair that identifies the frame's current document and script context.
// CallFunctionInFrame keeps both and compares them with fresh readings after resolving the
// arguments. A detached target is reported as a navigation abort in either step.
CommandStatus WebViewImpl::ReadLoaderAndContext(const std::string& frame,
                                                const Deadline& deadline,
                                                std::string* loader_id,
                                                std::string* context_id) {
  CommandStatus status =
      GetFrameLoaderId(client_.get(), frame, &deadline, loader_id);
  if (status.IsError()) return AsNavigationAbort(status);
  if (!frame_tracker_) return CommandStatus::NoSuchExecutionContext();
  return AsNavigationAbort(
      frame_tracker_->GetContextIdForFrame(frame, context_id));
}

// Runs a function in a frame this view owns. It neither locks nor redirects, so callers do both
// first, as RunFunctionWithDeadline, RunUserScript and GetFrameByFunction do. The steps are: note
// loader and context, turn element references in the arguments into browser objects, check that
// the document is still the same, call, and turn returned nodes back into references.
CommandStatus WebViewImpl::CallFunctionInFrame(
    const std::string& frame, const std::string& function,
    const base::ListValue& args, base::TimeDelta timeout,
    bool include_shadow_root, std::unique_ptr<base::Value>* value) {
  // The view's own id also serves as the id of its top frame, so an empty name becomes a real
  // frame id that can be compared with the one inside an element reference.
  const std::string frame_id = frame.empty() ? id_ : frame;
  // One deadline covers the look-ups, the resolving of references and the call itself, so time
  // spent on the arguments is taken from the time left for the function.
  Deadline deadline(timeout);
  std::string loader_id;
  std::string context_id;
  CommandStatus status =
      ReadLoaderAndContext(frame_id, deadline, &loader_id, &context_id);
  if (status.IsError()) return status;

  // The designated order matters for deadline: it points at the local above, so refs must not
  // outlive this call.
  ReferenceContext refs{
      .view = this, .frame_id = frame_id, .context_id = context_id,
      .loader_id = loader_id, .deadline = &deadline, .object_group = {}};
  // The rewrite changes the list in place, so it works on a copy and the caller's arguments stay
  // as they were. AttachFilesToInput and the script wrappers likewise never alter their inputs.
  base::ListValue rewritten = base::ListClone(args);
  base::ListValue call_args;
  // The group is released on every path once the rewrite may have filled it.
  struct GroupRelease {
    DizIrireClient* client;
    // The group name and the argument list are held by reference because both are filled after
    // this object is built. It is declared after them, so its destructor runs while they still
    // exist.
    const std::string& group;
    const base::ListValue& call_args;
    ~GroupRelease() {
      // No call arguments means that no object was put into the group, and the extra command is
      // saved.
      if (call_args.empty()) return;
      // Releasing is cleanup: a page that is gone has nothing to release.
      std::ignore = client->IssueCommandDiscardReply(
          "Runtime.releaseObjectGroup",
          base::DictValue().SetString("objectGroup", group));
    }
  } release{client_.get(), refs.object_group, call_args};

  // A kNoSuchElement result is kept back for now, since a navigation during the resolving can also
  // make a node disappear. Any other error returns at once.
  CommandStatus rewrite = ResolveReferencesInList(refs, &rewritten, &call_args);
  if (rewrite.IsError() && rewrite.code() != kNoSuchElement)
    return AsNavigationAbort(rewrite);
  std::string loader_after;
  std::string context_after;
  status = GetFrameLoaderId(client_.get(), frame_id, &deadline, &loader_after);
  if (status.IsError()) return AsNavigationAbort(status);
  // A changed loader wins over the kept-back error. If the loader was L1 before and is L2 now, the
  // caller hears of a navigation, not of a missing element.
  if (loader_after != loader_id)
    return CommandStatus::AbortedByNavigation(
        "loader has changed while resolving nodes");
  // The document is unchanged, so the element really is missing and the kept-back error is the
  // right answer.
  if (rewrite.IsError()) return rewrite;
  status = AsNavigationAbort(
      frame_tracker_->GetContextIdForFrame(frame_id, &context_after));
  if (status.IsError()) return status;
  // The script context can be replaced while the loader stays the same, so it is compared
  // separately. Objects resolved in the old context could not be used in a call to the new one.
  if (context_after != context_id)
    return CommandStatus::AbortedByNavigation(
        "context has changed while resolving nodes");

  TextPieces params_json;
  // The group is named only when there are call arguments, which is the same condition under which
  // GroupRelease frees it.
  status = BuildFunctionCallText(function, rewritten, w3c_, context_id,
                                 call_args,
                                 call_args.empty() ? std::string() : refs.ObjectGroup(),
                                 &params_json);
  if (status.IsError()) return status;
  base::DictValue reply;
  status = client_->IssueCommandTextForResultWithDeadline(
      "Runtime.callFunctionOn", params_json.Pieces(), &deadline, &reply);
  if (status.IsError()) return status;

  std::optional<base::Value> result;
  base::ListValue nodes;
  status = ReadFunctionCallReply(reply, &result, &nodes);
  // A reply without a result counts as success and leaves *value untouched. RunAsyncFunction and
  // GetFrameByFunction therefore start with a null pointer and test it afterwards.
  if (status.IsError() || !result) return status;
  // Nodes in the result become reference dictionaries tied to frame_id, the form in which a caller
  // can pass them in again as arguments.
  status =
      ConvertResultRefs(this, frame_id, nodes, include_shadow_root, &*result);
  if (status.IsError()) return status;
  *value = base::ValueNewOnHeap(std::move(*result));
  return CommandStatus();
}

CommandStatus WebViewImpl::RunUserScript(const std::string& frame,
                                         const std::string& script,
                                         const base::ListValue& args,
                                         base::TimeDelta timeout,
                                         std::unique_ptr<base::Value>* value) {
  WebViewLock lock(this);
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->RunUserScript(frame, script, args, timeout, value);
  }
  // The script travels as data, as the first argument of js::kExecuteScript, with the caller's
  // arguments after it. The wrapping is done after the redirect, so the owner receives the plain
  // script and wraps it only once.
  base::ListValue wrapped;
  wrapped.AppendString(script);
  wrapped.AppendList(base::ListClone(args));
  return CallFunctionInFrame(frame, std::string(js::kExecuteScript), wrapped,
                             timeout, false, value);
}

// Runs a function through js::kExecuteAsyncScript, which answers with a dictionary of "status" and
// "value". Failures thus arrive in two layers: the status of the call, then the status inside the
// dictionary. Lock and redirect are left to RunFunctionWithDeadline.
CommandStatus WebViewImpl::RunAsyncFunction(
    const std::string& frame, const std::string& function,
    const base::ListValue& args, base::TimeDelta timeout,
    std::unique_ptr<base::Value>* value) {
  base::ListValue wrapped;
  // The helper takes a script body, not a function, hence the wrapping: "function(a) { f(a); }"
  // becomes "return (function(a) { f(a); }).apply(null, arguments);". The order of the entries
  // appended here is the helper's parameter order.
  wrapped.AppendString("return (" + function + ").apply(null, arguments);");
  wrapped.AppendList(base::ListClone(args));
  wrapped.AppendBool(true);
  // The page gets the limit in milliseconds, so 30 seconds is sent as 30000, and no limit as
  // 2147483647. The same timeout also bounds the browser call below.
  wrapped.AppendDouble(timeout.IsInf() ? kUnlimitedScriptTimeoutMs
                                       : timeout.InMillisecondsF());
  std::unique_ptr<base::Value> info;
  CommandStatus status =
      RunFunctionWithDeadline(frame, std::string(js::kExecuteAsyncScript),
                              wrapped, timeout, false, &info);
  if (status.IsError()) return status;
  const base::DictValue* dict = info ? base::ValueGetIfDict(*info) : nullptr;
  if (!dict)
    return CommandStatus::UnknownError("async result info is not a dictionary");
  std::optional<int32_t> code = base::DictFindInt(*dict, "status");
  if (!code)
    return CommandStatus::UnknownError("async result info has no int 'status'");
  const base::Value* result_value = base::DictFind(*dict, "value");
  // On failure "value" holds the message. If it is absent or not a string, the code is still
  // reported, with an empty message.
  if (*code != kOk) {
    const std::string* message =
        result_value ? base::ValueGetIfString(*result_value) : nullptr;
    return CommandStatus(*code, message ? *message : std::string());
  }
  if (!result_value)
    return CommandStatus::JavaScriptError(
        "no value field in Runtime.callFunctionOn result");
  *value = base::ValueNewOnHeap(base::ValueClone(*result_value));
  return CommandStatus();
}

// Finds the frame that an element hosts. The function returns the element, its reference yields a
// backend node id, and the browser's description of that node names the frame.
CommandStatus WebViewImpl::GetFrameByFunction(const std::string& frame,
                                              const std::string& function,
                                              const base::ListValue& args,
                                              std::string* out_frame) {
  WebViewLock lock(this);
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->GetFrameByFunction(frame, function, args, out_frame);
  }
  std::unique_ptr<base::Value> result;
  status = CallFunctionInFrame(frame, function, args, base::TimeDelta::Max(),
                               false, &result);
  if (status.IsError()) return status;
  // A function that returns null or a plain value such as a number has found no frame element,
  // which is reported as a missing frame and not as a script error.
  const base::DictValue* dict =
      result ? base::ValueGetIfDict(*result) : nullptr;
  if (!dict) return CommandStatus::NoSuchFrame();
  const std::string* element_id =
      base::DictFindString(*dict, ElementKeyFor(w3c_));
  if (!element_id) element_id = base::DictFindString(*dict, kShadowRootKey);
  if (!element_id) return CommandStatus::NoSuchFrame("invalid element id");
  std::string frame_id;
  std::string loader_id;
  int32_t node_id = 0;
  // An id that cannot be parsed is to be reported as kNoSuchFrame, because the caller asked for a
  // frame and not for an element.
  status = ParseElementId(*element_id, kNoSuchFrame, &frame_id, &loader_id,
                          &node_id);
  if (status.IsError()) return status;
  base::DictValue described;
  // Only the node's own description is needed, so depth 0 leaves out its children.
  status = client_->IssueCommandForResult("DOM.describeNode",
                                          base::DictValue()
                                              .SetInt("backendNodeId", node_id)
                                              .SetInt("depth", 0)
                                              .SetBool("pierce", false),
                                          &described);
  if (status.IsError()) return status;
  const base::DictValue* node = base::DictFindDict(described, "node");
  if (!node)
    return CommandStatus::UnknownError(
        "DOM.describeNode missing dictionary 'node'");
  // The browser gives "frameId" for elements that own a frame. A paragraph, for instance, has none
  // and ends as a missing frame.
  const std::string* node_frame = base::DictFindString(*node, "frameId");
  if (!node_frame) return CommandStatus::NoSuchFrame();
  *out_frame = *node_frame;
  return CommandStatus();
}

// ---------------------------------------------------------------------------
// Element lookup and file inputs

CommandStatus WebViewImpl::NodeIdForElement(const std::string& frame,
                                            const base::Value& element,
                                            int32_t* backend_node_id) {
  // A named frame must belong to a live view. This method does not redirect: it asks its own
  // client below, so it has to be called on the view that owns the frame, as AttachFilesToInput
  // does after its redirect.
  if (!frame.empty()) {
    WebViewImpl* owner =
        frame_tracker_ ? frame_tracker_->FindViewForFrame(frame) : nullptr;
    if (!owner || owner->IsDetached())
      return CommandStatus::NoSuchWindow("frame not found");
  }
  const base::DictValue* dict = base::ValueGetIfDict(element);
  if (!dict)
    return CommandStatus::UnknownError("'element' is not a dictionary");
  const char* element_key = ElementKeyFor(w3c_);
  bool is_shadow = false;
  // The element key is tried first, so a dictionary with both keys counts as an element. Which key
  // matched decides between the element and shadow root error codes from here on.
  const std::string* id = base::DictFindString(*dict, element_key);
  if (!id) {
    id = base::DictFindString(*dict, kShadowRootKey);
    is_shadow = id != nullptr;
  }
  if (!id) {
    // A key that is present with a value other than a string, such as 7, is a malformed argument.
    // A dictionary with neither key simply refers to nothing.
    if (base::DictFind(*dict, element_key) ||
        base::DictFind(*dict, kShadowRootKey))
      return CommandStatus::InvalidArgument("invalid element id");
    return CommandStatus::NoSuchElement(
        "element id does not refer an element or a shadow root");
  }
  const int32_t missing = is_shadow ? kNoSuchShadowRoot : kNoSuchElement;
  std::string frame_id;
  std::string loader_id;
  int32_t node_id = 0;
  CommandStatus status =
      ParseElementId(*id, missing, &frame_id, &loader_id, &node_id);
  if (status.IsError()) return status;
  const std::string expected = frame.empty() ? id_ : frame;
  // A reference is valid only in the frame it was made for. One made in another frame is reported
  // as not found, even if its node still exists there.
  if (frame_id != expected)
    return CommandStatus(
        missing, is_shadow ? "shadow root not found" : "element not found");
  std::string current_loader;
  status = GetFrameLoaderId(client_.get(), expected, nullptr, &current_loader);
  if (status.IsError()) return status;
  // The loader id in the reference stands for the document it came from. After a navigation from
  // loader L1 to L2, a reference holding L1 is stale or detached, and its node id must not be
  // used, since it belongs to the old document.
  if (loader_id != current_loader) {
    return is_shadow ? CommandStatus::DetachedShadowRoot(
                           "detached shadow root not found")
                     : CommandStatus::StaleElementReference(
                           "stale element not found");
  }
  *backend_node_id = node_id;
  return CommandStatus();
}

// Makes a reference to the element in the parent document that hosts child_frame, so the redirect
// and the loader both go by the parent frame.
CommandStatus WebViewImpl::ElementIdForFrame(const std::string& child_frame,
                                             const std::string& parent_frame,
                                             std::string* element_id) {
  const std::string frame = parent_frame.empty() ? id_ : parent_frame;
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->ElementIdForFrame(child_frame, parent_frame, element_id);
  }
  std::string loader_id;
  // The loader is read before the node. If the parent navigates in between, the reference carries
  // the old loader, and NodeIdForElement rejects it as stale.
  status = GetFrameLoaderId(client_.get(), frame, nullptr, &loader_id);
  if (status.IsError()) return status;
  base::DictValue result;
  status = client_->IssueCommandForResult(
      "DOM.getFrameOwner", base::DictValue().SetString("frameId", child_frame),
      &result);
  if (status.IsError()) return status;
  std::optional<int32_t> node_id = base::DictFindInt(result, "backendNodeId");
  if (!node_id)
    return CommandStatus::UnknownError(
        "DOM.getFrameOwner did not return backendNodeId");
  *element_id = MakeElementId(frame, loader_id, *node_id);
  return CommandStatus();
}

// Sets the files of a file input. Each check and look-up comes before the single command that
// changes the input, so an error on the way leaves its selection as it was.
CommandStatus WebViewImpl::AttachFilesToInput(
    const std::string& frame, const base::Value& element,
    const std::vector<base::FilePath>& files, bool append) {
  WebViewLock lock(this);
  if (!base::ValueGetIfDict(element))
    return CommandStatus::UnknownError("'element' is not a dictionary");
  CommandStatus status;
  if (WebViewImpl* owner = RedirectTarget(frame, &status)) {
    if (status.IsError()) return status;
    return owner->AttachFilesToInput(frame, element, files, append);
  }
  int32_t node_id = 0;
  status = NodeIdForElement(frame, element, &node_id);
  if (status.IsError()) return status;
  base::ListValue names;
  // The final command replaces the whole selection, so appending means reading the present paths
  // back first. With /tmp/a selected and /tmp/b given, the list sent is /tmp/a, /tmp/b.
  if (append) {
    std::string object_id;
    // Calling a function on the input takes an object id, while the reference only yields a
    // backend node id.
    status = ResolveNode(client_.get(), node_id, "", nullptr, &object_id);
    if (status.IsError()) return status;
    base::DictValue result;
    status = client_->IssueCommandForResult(
        "Runtime.callFunctionOn",
        base::DictValue()
            .SetCString("functionDeclaration",
                        "function() { return this.files.length }")
            .SetString("objectId", object_id),
        &result);
    if (status.IsError()) return status;
    std::optional<int32_t> count =
        base::DictFindIntByPath(result, "result.value");
    if (!count)
      return CommandStatus::UnknownError("DizIrire didn't return value");
    // Each file is fetched as a remote object, not by value, because DOM.getFileInfo needs an
    // object id to tell the path. That costs two commands per file. An input with no files skips
    // the loop.
    for (int32_t i = 0; i < *count; ++i) {
      base::DictValue file;
      status = client_->IssueCommandForResult(
          "Runtime.callFunctionOn",
          base::DictValue()
              .SetString(
                  "functionDeclaration",
                  "function() { return this.files[" + std::to_string(i) + "] }")
              .SetString("objectId", object_id),
          &file);
      if (status.IsError()) return status;
      const std::string* file_object =
          base::DictFindStringByPath(file, "result.objectId");
      if (!file_object)
        return CommandStatus::UnknownError("DizIrire didn't return objectId");
      base::DictValue info;
      status = client_->IssueCommandForResult(
          "DOM.getFileInfo",
          base::DictValue().SetString("objectId", *file_object), &info);
      if (status.IsError()) return status;
      const std::string* path = base::DictFindString(info, "path");
      if (!path)
        return CommandStatus::UnknownError("DizIrire didn't return path");
      names.AppendString(*path);
    }
  }
  // New paths follow the existing ones in the given order. "notes.txt" fails as not absolute and
  // "/tmp/../a" as not canonical, and one bad path rejects the whole call.
  for (const base::FilePath& path : files) {
    if (!path.IsAbsolute())
      return CommandStatus::UnknownError("path is not absolute: " +
                                         path.ToUtf8());
    if (path.HasParentReference())
      return CommandStatus::UnknownError("path is not canonical: " +
                                         path.ToUtf8());
    names.AppendString(path.ToUtf8());
  }
  // With append false and no files given, the list sent is empty.
  return client_->IssueCommand("DOM.setFileInputFiles",
                               base::DictValue()
                                   .SetInt("backendNodeId", node_id)
                                   .SetList("files", std::move(names)));
}

}  // namespace webdriver
