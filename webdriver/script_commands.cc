#include "webdriver/script_commands.h"

#include <string>

#include "webdriver/browser/web_view.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

namespace {

// A line comment at the end of the body would swallow the wrapper's closing
// brace.
std::string GuardTrailingComment(const std::string& script) {
  return script.find("//") == std::string::npos ? script : script + "\n";
}

CommandStatus ReadScriptParams(const base::DictValue& params,
                               const std::string** script,
                               const base::ListValue** args) {
  *script = base::DictFindString(params, "script");
  if (!*script)
    return CommandStatus::InvalidArgument("'script' must be a string");
  *args = base::DictFindList(params, "args");
  if (!*args) return CommandStatus::InvalidArgument("'args' must be a list");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteExecuteScript(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline*) {
  const std::string* script = base::DictFindString(params, "script");
  if (!script)
    return CommandStatus::InvalidArgument("'script' must be a string");
  if (*script == ":startProfile") return web_view->BeginCpuProfile();
  if (*script == ":endProfile") return web_view->FinishCpuProfile(value);
  if (*script == ":takeHeapSnapshot")
    return web_view->CollectHeapSnapshot(value);
  const base::ListValue* args = nullptr;
  CommandStatus status = ReadScriptParams(params, &script, &args);
  if (status.IsError()) return status;
  status = web_view->RunUserScript(session->GetCurrentFrameId(),
                                   GuardTrailingComment(*script), *args,
                                   session->script_timeout, value);
  if (status.code() == kTargetDetached || status.code() == kTimeout)
    return CommandStatus::ScriptTimeout();
  return status;
}

CommandStatus ExecuteExecuteAsyncScript(Session* session, WebView* web_view,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>* value,
                                        Deadline*) {
  const std::string* script = nullptr;
  const base::ListValue* args = nullptr;
  CommandStatus status = ReadScriptParams(params, &script, &args);
  if (status.IsError()) return status;
  status = web_view->RunAsyncFunction(
      session->GetCurrentFrameId(),
      "async function(){" + GuardTrailingComment(*script) + "}", *args,
      session->script_timeout, value);
  if (status.code() == kAbortedByNavigation || status.code() == kTimeout)
    return CommandStatus::ScriptTimeout();
  return status;
}

}  // namespace webdriver
